#pragma once

// A small disk of a test's own: a child process that has a mount namespace
// of its own (and a user namespace when the test does not run as root)
// mounts a tmpfs of a given size on a folder, so that writes meet a full
// disk or a read-only folder as on a real one. Nothing outside the child
// sees the mount.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace QmTest {

/// The mounted tmpfs, inside the child.
class SmallDisk {
public:
    explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }
    /// Takes every byte still free with one file; false when that failed.
    bool Fill();
    /// Mounts the disk again read-only; false when that failed.
    bool MakeReadOnly();

private:
    std::filesystem::path folder_;
};

struct SmallDiskRun {
    int exit_code = -1;      ///< the body's value, or -1 when the child did not end by itself
    std::string setup_error; ///< why the disk could not be made (the body did not run)
    std::string out;         ///< the child's standard output
    std::string err;         ///< and its standard error
};

/// Runs body in a forked child on a tmpfs of `bytes` mounted on `folder`
/// (an existing folder); body's value is the child's exit code. The child
/// ends with _exit, so the parent's at-exit work does not run in it.
SmallDiskRun RunOnSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                            const std::function<int(SmallDisk&)>& body);

} // namespace QmTest
