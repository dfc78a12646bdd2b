#include "platform/page_access.h"

#include <sys/mman.h>

#include "platform/address_space.h"

namespace Platform {

namespace {

// The access bits of the address-space layer for a page access.
unsigned AccessBits(PageAccess access) {
    switch (access) {
    case PageAccess::None:
        return kAccessNone;
    case PageAccess::Read:
        return kAccessRead;
    case PageAccess::ReadWrite:
        return kAccessRead | kAccessWrite;
    case PageAccess::Execute:
        return kAccessRead | kAccessExecute;
    case PageAccess::ExecuteReadWrite:
        return kAccessRead | kAccessWrite | kAccessExecute;
    }
    return kAccessNone;
}

int HostProtection(PageAccess access) {
    const unsigned bits = AccessBits(access);
    return ((bits & kAccessRead) ? PROT_READ : 0) | ((bits & kAccessWrite) ? PROT_WRITE : 0) |
           ((bits & kAccessExecute) ? PROT_EXEC : 0);
}

} // namespace

void* MapPages(void* address, std::size_t size, PageAccess access) {
    if (address != nullptr) {
        return MapAnonymousAt(reinterpret_cast<std::uintptr_t>(address), size, AccessBits(access));
    }
    void* p = ::mmap(nullptr, size, HostProtection(access),
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool ProtectPages(void* address, std::size_t size, PageAccess access) {
    return ProtectRange(reinterpret_cast<std::uintptr_t>(address), size, AccessBits(access));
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
