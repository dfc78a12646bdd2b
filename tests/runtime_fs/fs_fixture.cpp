/*
 * Builds a fresh guest file system for each test: host folders for the application and a save,
 * mounted under guest prefixes. The fixture records what it opens and mounts, because the
 * runtime's state outlives a single test and TearDown has to undo it. Small helpers wrap the guest
 * calls.
 */
#include "fs_fixture.h"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "runtime/fs/file_system.h"

namespace fs = std::filesystem;

namespace QmTest {

void FsTest::SetUp() {
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "save");
    runtime_file_configure((dir_ / "app").c_str(), (dir_ / "user").c_str());
    // These prefixes are listed by hand for unmounting. The list must be set before Mount, which
    // appends to it.
    prefixes_ = {"/app0", "/hostapp", "/temp0", "/download0", "/data"};
    Mount("/savedata0", (dir_ / "save").string());
}

void FsTest::TearDown() {
    for (int fd : open_) {
        runtime_file_close(fd);
    }
    for (const std::string& prefix : prefixes_) {
        runtime_file_unmount(prefix.c_str());
    }
}

void FsTest::Mount(const std::string& prefix, const std::string& folder) {
    ASSERT_EQ(runtime_file_mount(prefix.c_str(), folder.c_str()), 0) << prefix;
    prefixes_.push_back(prefix);
}

int FsTest::Open(const std::string& path, int flags) {
    const int fd = runtime_file_open(path.c_str(), flags, 0);
    // A failed open is returned but not recorded, so a test can check the error.
    if (fd >= 0) open_.push_back(fd);
    return fd;
}

void FsTest::Close(int fd) {
    EXPECT_EQ(runtime_file_close(fd), 0);
    // The number is forgotten, or TearDown would close it again.
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

std::string FsTest::Translated(const std::string& guest) const {
    char host[PATH_MAX];
    if (runtime_file_translate(guest.c_str(), host, sizeof(host)) != 0) {
        return "<refused>";
    }
    return host;
}

std::vector<std::string> FsTest::Copies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "save")) {
        if (entry.path().extension() == ".qmtmp") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

bool GuestWrite(int fd, const std::string& text) {
    // A short write counts as failure, just like an error.
    return runtime_file_write(fd, text.data(), text.size()) == static_cast<int64_t>(text.size());
}

std::string GuestReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const int64_t got = runtime_file_read(fd, buffer, sizeof(buffer));
        // End of file and a read error both stop the loop, so an error yields the text read so
        // far.
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace QmTest
