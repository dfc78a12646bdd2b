/*
 * Checks a provider folder against a table of names, sizes and SHA-256 digests, and hands back an
 * open descriptor of the first file listed. Check opens the folder, then walks the rows, opening
 * each file relative to a folder descriptor and examining and hashing it through that same
 * descriptor. The first mismatch ends the walk with a reason in the result. OpenFile owns the
 * descriptors, so each early return closes what was opened.
 */
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace Vulkan::Fsr4VkPackage {
namespace {

constexpr size_t kReadSize = 65536;

/// Opens a sub-folder (or the folder itself when `parent` is AT_FDCWD) without
/// following a symbolic link, and refuses one that anybody may write to.
OpenFile OpenFolder(int parent, const std::string& path, std::string& reason) {
    const int fd = ::openat(parent, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the fstatat call below may overwrite errno.
        int error = errno;
        // With O_DIRECTORY a symbolic link to a folder fails as "not a folder".
        struct stat link{};
        if (error == ENOTDIR && ::fstatat(parent, path.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            error = ELOOP;
        }
        reason = error == ELOOP    ? fmt::format("folder {} is a symbolic link", path)
                 : error == ENOENT ? fmt::format("folder {} is missing", path)
                 : error == ENOTDIR
                     ? fmt::format("{} is not a folder", path)
                     : fmt::format("folder {} cannot be opened ({})", path, std::strerror(error));
        return {};
    }
    // From here the descriptor has an owner, so the refusals below close it on return.
    OpenFile folder{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        reason = fmt::format("folder {} cannot be examined", path);
        return {};
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        reason = fmt::format("folder {} is world-writable", path);
        return {};
    }
    return folder;
}

// Writes two lowercase digits per byte, high half first: 0xA7 becomes "a7". A 32-byte digest gives
// 64 characters.
std::string DigestHex(const unsigned char* bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

/// Hashes the open file from its start to its end; false on a read error or
/// when it holds another number of bytes than `size`.
bool HashFile(int fd, std::uint64_t size, std::string& digest) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(kReadSize);
    std::uint64_t total = 0;
    for (;;) {
        // Reading at an explicit offset leaves the file position untouched, so the descriptor
        // Check keeps is still at its start. A 70000-byte file arrives in at most 65536 bytes per
        // read, and an interrupted read is repeated at the same offset.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        total += static_cast<std::uint64_t>(got);
    }
    // Catches a file that grew or shrank after Check compared its size; the digest is left unset
    // then.
    if (total != size) {
        return false;
    }
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    digest = DigestHex(out, sizeof(out));
    return true;
}

CheckResult RefusePackage(std::string reason) {
    CheckResult result;
    result.reason = std::move(reason);
    return result;
}

} // namespace

OpenFile::~OpenFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The source is left at -1, which the destructor skips, so one descriptor is never closed twice.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd{std::exchange(other.fd, -1)} {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

// The handler belongs to the whole function, so an exception, such as a failed allocation, also
// becomes a refusal. The locals are destroyed before it runs, which closes their descriptors.
CheckResult Check(const std::filesystem::path& folder, std::span<const Row> table) try {
    // A negative value means failure; libsodium returns 1 when it was already initialised, which
    // is fine here.
    if (sodium_init() < 0) {
        return RefusePackage("the hash library cannot start");
    }
    if (folder.empty()) {
        return RefusePackage("no provider folder");
    }
    std::string reason;
    const OpenFile root = OpenFolder(AT_FDCWD, folder.string(), reason);
    if (!root.IsOpen()) {
        return RefusePackage(reason);
    }
    CheckResult result;
    for (size_t row_index = 0; row_index < table.size(); ++row_index) {
        const Row& row = table[row_index];
        const std::string_view name{row.name};
        // Every folder on the way is opened like the package folder itself.
        OpenFile parent;
        // This number is borrowed from root or parent. Parent is declared outside the branch below
        // so that it stays open until the file has been opened.
        int at = root.Get();
        const size_t slash = name.rfind('/');
        if (slash != std::string_view::npos) {
            parent = OpenFolder(root.Get(), std::string{name.substr(0, slash)}, reason);
            if (!parent.IsOpen()) {
                return RefusePackage(reason);
            }
            at = parent.Get();
        }
        const std::string leaf{slash == std::string_view::npos ? name : name.substr(slash + 1)};
        const int fd = ::openat(at, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const int error = errno;
            return RefusePackage(error == ENOENT  ? fmt::format("{} is missing", name)
                                 : error == ELOOP ? fmt::format("{} is a symbolic link", name)
                                                  : fmt::format("{} cannot be opened ({})", name,
                                                                std::strerror(error)));
        }
        OpenFile file{fd};
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return RefusePackage(fmt::format("{} is not a regular file", name));
        }
        // Anybody could change such a file between its hash and its load.
        if ((st.st_mode & S_IWOTH) != 0) {
            return RefusePackage(fmt::format("{} is world-writable", name));
        }
        // Comparing sizes first avoids hashing a file that cannot match and lets the reason name
        // both sizes.
        if (static_cast<std::uint64_t>(st.st_size) != row.size) {
            return RefusePackage(fmt::format("{} has {} bytes, expected {}", name,
                                      static_cast<std::uint64_t>(st.st_size), row.size));
        }
        std::string digest;
        if (!HashFile(fd, row.size, digest)) {
            return RefusePackage(fmt::format("{} cannot be read whole", name));
        }
        // The comparison is textual, so the table has to hold its digests in lowercase hex.
        if (digest != row.sha256) {
            return RefusePackage(fmt::format("{} does not match its SHA-256", name));
        }
        // Row 0 must be the library. The caller receives the very descriptor whose bytes were
        // hashed, so it need not open the name again; the other files close at the end of their
        // round.
        if (row_index == 0) {
            result.library = std::move(file);
        }
    }
    // An empty table passes through the loop without a check, and would otherwise succeed with no
    // library open.
    if (table.empty()) {
        return RefusePackage("empty package table");
    }
    result.ok = true;
    return result;
} catch (...) {
    return RefusePackage("the package check failed");
}

// The result is dropped here, closing the library, so the answer describes the folder at the time
// of the call.
bool Verified(const std::filesystem::path& folder) {
    return Check(folder, BuiltTable()).ok;
}

} // namespace Vulkan::Fsr4VkPackage
