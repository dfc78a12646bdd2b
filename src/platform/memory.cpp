#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* ReservePages(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool CommitPages(void* address, std::size_t size) {
    return address != nullptr && ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

void ReleasePages(void* address, std::size_t size) {
    if (address != nullptr) {
        ::munmap(address, size);
    }
}

} // namespace Platform
