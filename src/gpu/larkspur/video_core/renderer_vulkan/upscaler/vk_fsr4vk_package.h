#pragma once

// The FSR 4 provider package: a folder holding the provider library and its
// three licence texts, each of an exact size and SHA-256. Nothing of the
// folder is loaded before the check has passed, and the library that is
// loaded is the very file that was hashed (its descriptor is kept open).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Vulkan::Fsr4VkPackage {

/// One file of the package: its name relative to the folder, its size in
/// bytes and its SHA-256 as 64 lowercase hexadecimal characters.
struct Row {
    const char* name;
    std::uint64_t size;
    const char* sha256;
};

/// The table of the package built together with this program, generated at
/// build time from the built files. The library is the first row.
std::span<const Row> BuiltTable();

/// An open file descriptor, closed with the object.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd_) : fd{fd_} {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }

private:
    int fd = -1;
};

struct CheckResult {
    bool ok = false;
    /// Why the package was refused (empty when it passed).
    std::string reason;
    /// The first row's file, open for reading, when the package passed.
    OpenFile library;
};

/// Checks `folder` against `table`. The folder and its sub-folders must be
/// real folders (not symbolic links) that are not world-writable; every file
/// must be a regular file reached without a symbolic link, not world-writable, of the row's size,
/// with the row's SHA-256 over its bytes read in 64 KiB pieces until the end.
/// The first failing row ends the check. Never throws.
CheckResult Check(const std::filesystem::path& folder, std::span<const Row> table);

/// Check against the built table, as a yes or no.
bool Verified(const std::filesystem::path& folder);

} // namespace Vulkan::Fsr4VkPackage
