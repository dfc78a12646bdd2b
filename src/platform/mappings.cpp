#include "platform/mappings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace Platform {

namespace {

bool ParseHex(const char*& p, const char* end, std::uint64_t& value) {
    value = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = value << 4 | digit;
        ++p;
    }
    return p != start;
}

void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
}

struct MapsLine {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    bool readable = false;
    const char* path = nullptr;
    std::size_t path_length = 0;
};

// "begin-end perms offset dev inode   path"
bool ParseMapsLine(const char* p, const char* end, MapsLine& line) {
    if (!ParseHex(p, end, line.begin) || p >= end || *p++ != '-' ||
        !ParseHex(p, end, line.end)) {
        return false;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    line.readable = p < end && *p == 'r';
    SkipField(p, end); // perms
    if (!ParseHex(p, end, line.offset)) {
        return false;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    SkipField(p, end); // device
    SkipField(p, end); // inode
    line.path = p;
    line.path_length = static_cast<std::size_t>(end - p);
    return true;
}

void CopyPath(char (&out)[256], const char* path, std::size_t length) {
    if (length >= sizeof(out)) {
        length = sizeof(out) - 1;
    }
    std::memcpy(out, path, length);
    out[length] = '\0';
}

} // namespace

bool FindMapping(std::uint64_t address, MappingInfo& out) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[2048];
    char line[640];
    std::size_t line_length = 0;
    bool found = false;
    char base_path[256] = {};
    std::uint64_t base = 0;

    auto take_line = [&]() {
        MapsLine parsed;
        if (!ParseMapsLine(line, line + line_length, parsed)) {
            return;
        }
        const bool file_backed = parsed.path_length > 0 && parsed.path[0] == '/';
        char path[256];
        CopyPath(path, parsed.path, parsed.path_length);
        if (address >= parsed.begin && address < parsed.end) {
            out.begin = parsed.begin;
            out.end = parsed.end;
            out.file_backed = file_backed;
            out.readable = parsed.readable;
            std::memcpy(out.path, path, sizeof(path));
            out.module_base = (file_backed && std::strcmp(path, base_path) == 0)
                                  ? base
                                  : parsed.begin - parsed.offset;
            found = true;
            return;
        }
        if (file_backed && parsed.offset == 0) {
            base = parsed.begin;
            std::memcpy(base_path, path, sizeof(path));
        }
    };

    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (chunk[i] == '\n') {
                take_line();
                line_length = 0;
            } else if (line_length < sizeof(line)) {
                line[line_length++] = chunk[i];
            }
        }
        if (found) {
            break;
        }
    }
    if (!found && line_length > 0) {
        take_line();
    }
    ::close(fd);
    return found;
}

std::vector<LoadedModule> LoadedModules() {
    std::vector<LoadedModule> modules;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& list = *static_cast<std::vector<LoadedModule>*>(data);
            LoadedModule module;
            module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            module.begin = ~std::uint64_t{0};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) {
                    continue;
                }
                const std::uint64_t begin = info->dlpi_addr + segment.p_vaddr;
                const std::uint64_t end = begin + segment.p_memsz;
                module.begin = begin < module.begin ? begin : module.begin;
                module.end = end > module.end ? end : module.end;
            }
            if (module.end > module.begin) {
                list.push_back(std::move(module));
            }
            return 0;
        },
        &modules);
    return modules;
}

} // namespace Platform
