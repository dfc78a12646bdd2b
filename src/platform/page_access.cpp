#include "platform/page_access.h"

#include <sys/mman.h>

namespace Platform {

namespace {

int ToProt(PageAccess access) {
    switch (access) {
    case PageAccess::None:
        return PROT_NONE;
    case PageAccess::Read:
        return PROT_READ;
    case PageAccess::ReadWrite:
        return PROT_READ | PROT_WRITE;
    case PageAccess::Execute:
        return PROT_READ | PROT_EXEC;
    case PageAccess::ExecuteReadWrite:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    }
    return PROT_NONE;
}

} // namespace

void* MapPages(void* address, std::size_t size, PageAccess access) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (address != nullptr) {
        flags |= MAP_FIXED_NOREPLACE;
    }
    void* p = ::mmap(address, size, ToProt(access), flags, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    if (address != nullptr && p != address) {
        // Kernels before 4.17 treat the flag as a hint only.
        ::munmap(p, size);
        return nullptr;
    }
    return p;
}

bool ProtectPages(void* address, std::size_t size, PageAccess access) {
    return ::mprotect(address, size, ToProt(access)) == 0;
}

void UnmapPages(void* address, std::size_t size) {
    if (address != nullptr) {
        ::munmap(address, size);
    }
}

void FlushInstructionCache(void* address, std::size_t size) {
    auto* begin = static_cast<char*>(address);
    __builtin___clear_cache(begin, begin + size);
}

} // namespace Platform
