/*
 * These tests drive guest opens, closes and folder listings against real files that each test lays
 * out in the fixture's app and save folders. Calls answer with a descriptor of 3 or more, or with
 * a negative host errno, and Open leaves closing what is still open to the fixture. The tests
 * share no state with each other, but inside a test the order counts, because descriptor numbers
 * depend on what is open at that moment.
 */
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "runtime/fs/file_system.h"

namespace fs = std::filesystem;

namespace QmTest {
namespace {

class OpenTest : public FsTest {};

struct OpenCase {
    const char* path;
    int flags;
    int result;  ///< negative host errno, or 0 for success
};

TEST_F(OpenTest, OpenOutcomes) {
    WriteFile(App("game.dat"), "data");
    fs::create_directories(App("folder"));
    WriteFile(Save("slot"), "old");
    const OpenCase cases[] = {
        {"/app0/game.dat", kRead, 0},
        {"game.dat", kRead, 0},
        {"/app0", kRead, 0},
        {"/app0/game.dat", kWrite, -EROFS},
        {"/app0/game.dat", kRead | kAppend, -EROFS},
        {"/app0/new", kRead | kCreate, -EROFS},
        {"game.dat", kReadWrite, -EROFS},
        {"/hostapp/game.dat", kWrite, -EROFS},
        {"/app0/missing", kRead, -ENOENT},
        {"/app0/folder", kWrite, -EROFS},
        {"/data", kWrite, -EISDIR},
        {"/data", kReadWrite | kCreate, -EISDIR},
        {"/app0/folder", kRead | kDirectory, 0},
        {"/app0/game.dat", kRead | kDirectory, -ENOTDIR},
        {"/app0/missing", kRead | kDirectory, -ENOENT},
        {"/savedata0/slot", kWrite | kCreate | kExclusive, -EEXIST},
        {"/savedata0/none", kWrite, -ENOENT},
        {"/savedata0/none/x", kRead, -ENOENT},
        {"/nomount/x", kRead, -ENOENT},
        {"/app0/../x", kRead, -EACCES},
    };
    for (const OpenCase& c : cases) {
        const int fd = Open(c.path, c.flags);
        if (c.result == 0) {
            // Numbers 0 to 2 belong to the standard streams, so the first descriptor a guest open
            // can get is 3.
            EXPECT_GE(fd, 3) << c.path;
        } else {
            EXPECT_EQ(fd, c.result) << c.path;
        }
    }
    // Refused opens of a save for writing must not leave a half-made copy behind.
    EXPECT_TRUE(Copies().empty());
}

TEST_F(OpenTest, DescriptorsStartAtThreeAndAreReused) {
    WriteFile(App("f"), "x");
    const int a = Open("/app0/f", kRead);
    const int b = Open("/app0/f", kRead);
    EXPECT_EQ(b, a + 1);
    Close(a);
    // The lowest free number is handed out: with b still open above it, a is the gap that gets
    // filled.
    EXPECT_EQ(Open("/app0/f", kRead), a);
    for (int fd : {0, 1, 2}) {
        EXPECT_EQ(runtime_file_close(fd), 0);
    }
    EXPECT_EQ(fcntl(1, F_GETFD), 0) << "stdout stays open";
    // 1023 is the last slot of the table and free here, while 5000 lies outside it; both get the
    // same error.
    EXPECT_EQ(runtime_file_close(1023), -EBADF);
    EXPECT_EQ(runtime_file_close(5000), -EBADF);
}

TEST_F(OpenTest, TheLastFreeDescriptorIsTheLimit) {
    fs::create_directories(App("d"));
    WriteFile(Save("slot"), "old");
    // Folder descriptors hold no host descriptor, so the table fills without host limits.
    int opened = 0;
    while (Open("/app0/d", kRead) >= 0) {
        ++opened;
    }
    // 1024 slots less the three standard ones leave 3 to 1023, which makes 1021.
    EXPECT_EQ(opened, 1021);
    EXPECT_EQ(Open("/savedata0/slot", kWrite), -EMFILE);
    EXPECT_EQ(Open("/app0/d", kRead), -EMFILE);
    EXPECT_TRUE(Copies().empty());
    EXPECT_EQ(ReadFile(Save("slot")), "old");
}

TEST_F(OpenTest, FolderListingHasTheHostEntries) {
    fs::create_directories(App("d/sub"));
    WriteFile(App("d/file"), "x");
    const int fd = Open("/app0/d", kRead);
    ASSERT_GE(fd, 3);
    char buffer[1024];
    int64_t base = -1;
    const int filled = runtime_file_getdents(fd, buffer, sizeof(buffer), &base);
    EXPECT_EQ(base, 0);
    std::set<std::pair<std::string, int>> seen;
    for (int at = 0; at < filled;) {
        uint16_t length;
        // Each record holds its length at byte 4, type at 6, name length at 7 and the name from 8.
        std::memcpy(&length, buffer + at + 4, 2);
        const auto type = static_cast<uint8_t>(buffer[at + 6]);
        const auto name_length = static_cast<uint8_t>(buffer[at + 7]);
        seen.insert({std::string(buffer + at + 8, name_length), type});
        // This has to stop the test, since a length of 0 would keep the loop at the same record
        // forever.
        ASSERT_GE(length, 8 + name_length + 1);
        EXPECT_EQ(length % 8, 0);
        at += length;
    }
    const std::set<std::pair<std::string, int>> expected = {
        {".", 4}, {"..", 4}, {"sub", 4}, {"file", 8}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(runtime_file_getdents(fd, buffer, sizeof(buffer), nullptr), 0);
    EXPECT_EQ(runtime_file_lseek(fd, 0, 0), 0);
    // 512 bytes is the smallest buffer accepted; one byte less is refused.
    EXPECT_EQ(runtime_file_getdents(fd, buffer, 512, nullptr), filled) << "seek 0 restarts";
    EXPECT_EQ(runtime_file_getdents(fd, buffer, 511, nullptr), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, 0, 1), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, -1, 0), -EINVAL);
}

} // namespace
} // namespace QmTest
