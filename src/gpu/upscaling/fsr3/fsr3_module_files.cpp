// Compiled passes supplied as files: each read from one folder without
// following links, refused with its name logged unless it is a regular file
// of at most the size limit, a whole number of words and SPIR-V.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"

namespace Fsr3Bridge {
namespace {

constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;

/// One file of the folder as words: opened without following a link, a
/// regular file of at most the limit, a multiple of 4 bytes, SPIR-V magic.
std::vector<std::uint32_t> ReadModule(int folder_fd, const char* folder, const char* file) {
    const int fd = ::openat(folder_fd, file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            std::fprintf(stderr, "FSR3 bridge: module %s/%s refused (%s)\n", folder, file,
                         std::strerror(errno));
        }
        return {};
    }
    std::vector<std::uint32_t> words;
    struct stat info{};
    const char* problem = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > MODULE_FILE_LIMIT) {
        problem = "size over the limit or empty";
    } else if (info.st_size % 4 != 0) {
        problem = "size not a multiple of 4";
    } else {
        words.resize(static_cast<std::size_t>(info.st_size) / 4);
        std::size_t done = 0;
        const std::size_t want = words.size() * 4;
        auto* bytes = reinterpret_cast<char*>(words.data());
        while (done < want) {
            const ssize_t got = ::read(fd, bytes + done, want - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        if (done != want) {
            problem = "short read";
        } else if (words[0] != SPIRV_MAGIC) {
            problem = "not SPIR-V";
        }
    }
    ::close(fd);
    if (problem != nullptr) {
        std::fprintf(stderr, "FSR3 bridge: module %s/%s refused (%s)\n", folder, file, problem);
        return {};
    }
    return words;
}

} // namespace

std::size_t LoadModuleFolder(const char* folder, Module* modules, std::size_t count) {
    if (folder == nullptr || folder[0] == '\0' || modules == nullptr) {
        return 0;
    }
    const int folder_fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) {
        std::fprintf(stderr, "FSR3 bridge: module folder %s refused (%s)\n", folder,
                     std::strerror(errno));
        return 0;
    }
    std::size_t loaded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint32_t> words = ReadModule(folder_fd, folder, modules[i].file);
        if (words.empty()) {
            continue;
        }
        // The words live as long as the process: the tables hand out pointers.
        auto* kept = new (std::nothrow) std::uint32_t[words.size()];
        if (kept == nullptr) {
            continue;
        }
        std::memcpy(kept, words.data(), words.size() * 4);
        modules[i].words = kept;
        modules[i].word_count = words.size();
        ++loaded;
    }
    ::close(folder_fd);
    return loaded;
}

} // namespace Fsr3Bridge
