/*
 * Forwards the slot vector's reserve, commit and release requests to the platform's page
 * functions, asserting that the first two succeeded, so callers get no error result to check.
 */
#include "common/slot_vector_pages.h"

#include "common/assert.h"
#include "platform/memory.h"

namespace Common {

void* SlotVectorReservePages(std::size_t size) {
    void* address = Platform::ReservePages(size);
    ASSERT_MSG(address != nullptr, "SlotVector: reserving address space failed");
    return address;
}

void SlotVectorCommitPages(void* address, std::size_t size) {
    ASSERT_MSG(Platform::CommitPages(address, size), "SlotVector: committing memory failed");
}

void SlotVectorReleasePages(void* address, std::size_t size) {
    Platform::ReleasePages(address, size);
}

} // namespace Common
