/*
 * Holds address ranges and fills them through the Linux mapping calls. A range is first reserved
 * without access, section views then replace parts of it, and returning a part maps the
 * reservation over it again. Reserving and anonymous mapping refuse occupied addresses, while a
 * return or a view at a given address overwrites what is there, so the caller must own that range.
 * Queries read the kernel's list afresh, as no record is kept here.
 */
#include "platform/address_space.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

namespace {

int HostProtection(unsigned access) {
    int prot = PROT_NONE;
    if (access & kAccessRead) {
        prot |= PROT_READ;
    }
    if (access & kAccessWrite) {
        prot |= PROT_WRITE;
    }
    if (access & kAccessExecute) {
        prot |= PROT_EXEC;
    }
    return prot;
}

// Kernels before 4.17 ignore MAP_FIXED_NOREPLACE and treat the address as a
// hint; a mapping placed elsewhere means the range was taken.
void* MapNoReplace(std::uintptr_t start, std::size_t size, int prot, int flags) {
    void* want = reinterpret_cast<void*>(start);
    void* got = ::mmap(want, size, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
        return nullptr;
    }
    if (got != want) {
        ::munmap(got, size);
        // The call itself succeeded, so errno is set by hand to the code that newer kernels give
        // for a taken range.
        errno = EEXIST;
        return nullptr;
    }
    return got;
}

} // namespace

bool ReserveAddressRange(std::uintptr_t start, std::size_t size) {
    return MapNoReplace(start, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE) !=
           nullptr;
}

bool ReturnToReserved(std::uintptr_t start, std::size_t size) {
    // MAP_FIXED swaps the old pages for the reservation in one call; munmap followed by a new
    // reservation would leave a gap that another thread's mmap could take.
    void* got = ::mmap(reinterpret_cast<void*>(start), size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return got != MAP_FAILED;
}

void* MapAnonymousAt(std::uintptr_t start, std::size_t size, unsigned access) {
    return MapNoReplace(start, size, HostProtection(access), MAP_PRIVATE | MAP_ANONYMOUS);
}

int CreateMemorySection(std::uint64_t size) {
    const int fd = ::memfd_create("qm-guest-memory", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // close may overwrite errno, and the caller is to see why ftruncate failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void* MapSectionView(int section, std::uint64_t offset, std::size_t size, std::uintptr_t at,
                     unsigned access) {
    // Address 0 leaves the place to the system, so MAP_FIXED must stay off then; with it, mmap
    // would try to map page zero.
    const int flags = MAP_SHARED | (at != 0 ? MAP_FIXED : 0);
    void* got = ::mmap(reinterpret_cast<void*>(at), size, HostProtection(access), flags, section,
                       static_cast<off_t>(offset));
    return got == MAP_FAILED ? nullptr : got;
}

bool ProtectRange(std::uintptr_t start, std::size_t size, unsigned access) {
    return ::mprotect(reinterpret_cast<void*>(start), size, HostProtection(access)) == 0;
}

bool ZeroSection(int section, std::uint64_t offset, std::uint64_t size) {
    // fallocate rejects a length of zero with EINVAL, but clearing nothing counts as success.
    if (size == 0) {
        return true;
    }
    return ::fallocate(section, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                       static_cast<off_t>(offset), static_cast<off_t>(size)) == 0;
}

std::vector<HostMapping> ReadHostMappings() {
    std::vector<HostMapping> out;
    std::FILE* file = std::fopen("/proc/self/maps", "re");
    if (file == nullptr) {
        return out;
    }
    char line[4096 + 256];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[8] = {};
        unsigned long long offset = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        int consumed = 0;
        // %n is not counted among the conversions, so a full line gives 7. The blank before it
        // skips the padding, leaving `consumed` at the first letter of the path, or at the line's
        // end when there is none.
        if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset,
                        &major, &minor, &inode, &consumed) < 7) {
            continue;
        }
        HostMapping m;
        m.start = static_cast<std::uintptr_t>(start);
        m.end = static_cast<std::uintptr_t>(end);
        m.access = (perms[0] == 'r' ? kAccessRead : 0) | (perms[1] == 'w' ? kAccessWrite : 0) |
                   (perms[2] == 'x' ? kAccessExecute : 0);
        m.shared = perms[3] == 's';
        m.inode = inode;
        m.path = line + consumed;
        while (!m.path.empty() && (m.path.back() == '\n' || m.path.back() == ' ')) {
            m.path.pop_back();
        }
        out.push_back(std::move(m));
    }
    std::fclose(file);
    return out;
}

std::optional<HostMapping> FindHostMapping(std::uintptr_t address) {
    for (auto& m : ReadHostMappings()) {
        // The end is exclusive: 0x1000-0x2000 holds 0x1fff but not 0x2000.
        if (m.start <= address && address < m.end) {
            return std::move(m);
        }
    }
    return std::nullopt;
}

} // namespace Platform
