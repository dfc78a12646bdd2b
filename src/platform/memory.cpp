#include "platform/memory.h"

#include <unistd.h>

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

} // namespace Platform
