/*
 * Copies the platform's process counters into a result whose zero defaults remain when the query
 * yields nothing.
 */
#include "common/process_memory.h"

#include "platform/process.h"

QmProcessMemory QmProcessMemory::Get() {
    QmProcessMemory result;
    if (const auto memory = Platform::QueryProcessMemory()) {
        result.private_bytes = memory->private_bytes;
        result.working_set_bytes = memory->working_set;
    }
    return result;
}
