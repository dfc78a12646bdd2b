/*
 * Keeps the one process-wide game description and refuses its title before initialization.
 */
#include "common/elf_info.h"

#include "common/assert.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    static ElfInfo info;
    return info;
}

const std::string& ElfInfo::Title() const {
    ASSERT(initialized);
    return title;
}

} // namespace Common
