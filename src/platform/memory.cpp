#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/page_access.h"

namespace Platform {

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* ReservePages(std::size_t size) {
    return MapPages(nullptr, size, PageAccess::None);
}

bool CommitPages(void* address, std::size_t size) {
    return address != nullptr && ProtectPages(address, size, PageAccess::ReadWrite);
}

void ReleasePages(void* address, std::size_t size) {
    UnmapPages(address, size);
}

void HoldFreedHeapMemory() {
#if defined(__GLIBC__)
    const char* const tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && (std::strstr(tunables, "glibc.malloc.trim_threshold") != nullptr ||
                                std::strstr(tunables, "glibc.malloc.mmap_threshold") != nullptr)) {
        return;
    }
    // The largest mapping threshold the heap takes on 64-bit systems (half
    // the size of a thread's heap), and a trim threshold of the same.
    constexpr int kHeld = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kHeld);
    ::mallopt(M_TRIM_THRESHOLD, kHeld);
#endif
}

} // namespace Platform
