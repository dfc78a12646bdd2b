/*
 * Exercises the file functions on real files in a temporary folder, through guest paths such as
 * /app0 and /data. The functions tested here return a negative errno on failure, and many checks
 * compare the guest's view with the host file underneath. The tests cover the shared file
 * position, append mode, stat records, the read-only application area and changes in writable
 * areas.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"

namespace fs = std::filesystem;
using namespace Runtime::Fs;

namespace QmTest {
namespace {
namespace file_ops_test {

class FileOpsTest : public FsTest {};

// Copies the bytes out, so the offset needs no alignment and the byte array is not read through a
// pointer of another type.
template <typename T>
T Field(const unsigned char* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

TEST_F(FileOpsTest, ReadsMoveThePositionAndPreadsDoNot) {
    WriteFile(App("f"), "0123456789");
    const int fd = Open("/app0/f", kRead);
    char buffer[16] = {};
    EXPECT_EQ(runtime_file_read(fd, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(runtime_file_pread(fd, buffer, 3, 7), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(runtime_file_lseek(fd, 0, 1), 4) << "pread leaves the position";
    EXPECT_EQ(runtime_file_pread(fd, buffer, 3, -1), -EINVAL);
    // The position is still 4, so a request for 16 bytes gets the 6 that are left.
    EXPECT_EQ(runtime_file_read(fd, buffer, 16), 6);
    EXPECT_EQ(runtime_file_read(fd, buffer, 16), 0) << "end of file";
    EXPECT_EQ(runtime_file_lseek(fd, 0, 1), 10);
    // The end is at 10, and 10 - 11 would be -1, before the start of the file.
    EXPECT_EQ(runtime_file_lseek(fd, -11, 2), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, 0, 1), 10) << "a refused seek leaves the position";
    EXPECT_EQ(runtime_file_lseek(fd, 0, 3), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, -3, 2), 7);
}

TEST_F(FileOpsTest, ConcurrentReadsShareOnePosition) {
    std::string content;
    // The values repeat every 251 bytes, so the content has many different bytes and a lost or
    // doubled one changes the counts below.
    for (int i = 0; i < 4000; ++i) content.push_back(static_cast<char>(i % 251));
    WriteFile(App("f"), content);
    const int fd = Open("/app0/f", kRead);
    std::vector<std::string> got(4);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            char byte;
            std::vector<char> probe(16);
            while (runtime_file_read(fd, &byte, 1) == 1) {
                // Each thread appends to its own string, so the results need no lock. Only the
                // descriptor is shared.
                got[t].push_back(byte);
                runtime_file_pread(fd, probe.data(), probe.size(), 100);  // never moves the position
            }
        });
    }
    for (auto& reader : readers) reader.join();
    // Which thread gets which byte is up to the scheduler, so the bytes are compared as a
    // multiset, ignoring order. The total alone would miss one byte lost and another read twice.
    std::multiset<char> all;
    size_t total = 0;
    for (const auto& part : got) {
        total += part.size();
        all.insert(part.begin(), part.end());
    }
    EXPECT_EQ(total, content.size()) << "every byte read exactly once";
    EXPECT_EQ(all, std::multiset<char>(content.begin(), content.end()));
}

TEST_F(FileOpsTest, AppendWritesLandAtTheEnd) {
    const int fd = Open("/temp0/log", kWrite | kCreate | kAppend);
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(GuestWrite(fd, "abc"));
    // The seek succeeds, yet the next write still goes to the end: "def" lands at offset 3 and
    // leaves the position at 6.
    EXPECT_EQ(runtime_file_lseek(fd, 0, 0), 0);
    ASSERT_TRUE(GuestWrite(fd, "def"));
    EXPECT_EQ(runtime_file_lseek(fd, 0, 1), 6);
    EXPECT_EQ(ReadFile(dir_ / "user/temp0/log"), "abcdef");
}

// Append moves only the descriptor's own writes to the end: a positioned
// write lands at its offset, on a plain file and on a save being replaced.
TEST_F(FileOpsTest, PositionedWritesOnAnAppendDescriptorLandAtTheirOffset) {
    // The save has its six bytes before it is opened. The log starts empty and gets the same bytes
    // through the descriptor, so both paths continue from "abcdef".
    WriteFile(Save("slot"), "abcdef");
    for (const char* path : {"/temp0/log", "/savedata0/slot"}) {
        const int fd = Open(path, kReadWrite | kCreate | kAppend);
        ASSERT_GE(fd, 3) << path;
        if (std::string(path) == "/temp0/log") {
            ASSERT_TRUE(GuestWrite(fd, "abcdef"));
        }
        EXPECT_EQ(DoPwrite(fd, "X", 1, 1), 1) << path;
        // The X has replaced the b at offset 1, and this write must still go to offset 6, behind
        // the old end. That gives the seven bytes "aXcdefg".
        ASSERT_TRUE(GuestWrite(fd, "g")) << path;
        char buffer[16] = {};
        EXPECT_EQ(runtime_file_pread(fd, buffer, sizeof(buffer), 0), 7) << path;
        EXPECT_EQ(std::string(buffer), "aXcdefg") << path;
        Close(fd);
    }
    EXPECT_EQ(ReadFile(dir_ / "user/temp0/log"), "aXcdefg");
    EXPECT_EQ(ReadFile(Save("slot")), "aXcdefg");
}

TEST_F(FileOpsTest, AReadDuringAPreadIsReportedOnce) {
    WriteFile(App("f"), "0123456789");
    const int fd = Open("/app0/f", kRead);
    char buffer[4];
    testing::internal::CaptureStdout();
    // The counter belongs to the descriptor number, so it must be lowered again below or later
    // users of that number would seem to have a pread running.
    state().preads[fd].fetch_add(1);  // as if another thread's pread were running
    runtime_file_read(fd, buffer, 1);
    runtime_file_lseek(fd, 0, 0);
    state().preads[fd].fetch_sub(1);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Runtime: /app0/f is read with pread and with seek + read at once";
    const size_t first = out.find(line);
    EXPECT_NE(first, std::string::npos) << out;
    // The search starts again one character after the first hit, so a second copy of the message
    // is found. The read and the seek both ran with the counter raised, and only one message may
    // result.
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "printed once";
}

TEST_F(FileOpsTest, StatRecordsCarryTheHostValues) {
    WriteFile(App("f"), std::string(1000, 'x'));
    unsigned char record[120];
    // The record is filled with a nonzero pattern first, so a field that the call leaves unwritten
    // cannot pass as zero.
    std::memset(record, 0xAA, sizeof(record));
    ASSERT_EQ(runtime_file_stat("/app0/f", record), 0);
    struct stat st;
    ASSERT_EQ(::stat(App("f").c_str(), &st), 0);
    EXPECT_EQ(Field<uint32_t>(record, 0), static_cast<uint32_t>(st.st_dev));
    // The record keeps 32 bits of the inode number, so the host's value is cut to the same width
    // before comparing.
    EXPECT_EQ(Field<uint32_t>(record, 4), static_cast<uint32_t>(st.st_ino));
    // 0x81A4 is 0x8000 for a regular file plus 0x1A4, which is octal 0644.
    EXPECT_EQ(Field<uint16_t>(record, 8), 0x81A4);
    EXPECT_EQ(Field<uint16_t>(record, 10), 1);
    EXPECT_EQ(Field<int64_t>(record, 40), st.st_mtime);
    EXPECT_EQ(Field<int64_t>(record, 72), 1000);
    // 1000 bytes need two blocks of 512, rounded up from 1.95.
    EXPECT_EQ(Field<int64_t>(record, 80), 2);
    EXPECT_EQ(Field<uint32_t>(record, 88), 4096u);
    EXPECT_EQ(Field<int64_t>(record, 104), st.st_ctime);
    for (size_t zero : {12, 16, 20, 32, 48, 64, 92, 96, 100, 112}) {
        EXPECT_EQ(Field<uint32_t>(record, zero), 0u) << zero;
    }
    const int folder = Open("/app0", kRead);
    ASSERT_EQ(runtime_file_fstat(folder, record), 0);
    // 0x41ED is 0x4000 for a folder plus 0x1ED, which is octal 0755.
    EXPECT_EQ(Field<uint16_t>(record, 8), 0x41ED);
    const int file = Open("/app0/f", kRead);
    ASSERT_EQ(runtime_file_fstat(file, record), 0);
    EXPECT_EQ(Field<int64_t>(record, 72), 1000);
}

TEST_F(FileOpsTest, ReadOnlyAreaRefusesEveryChange) {
    WriteFile(App("f"), "x");
    fs::create_directories(App("d"));
    // The same area is named in four ways: by either prefix, by a relative path and by its root.
    // Each has to be refused.
    for (const char* path : {"/app0/f", "/hostapp/f", "f", "/app0"}) {
        EXPECT_EQ(DoPathOp(path, PathOp::RemoveFile), -EROFS) << path;
        // The file already exists, yet the answer is EROFS and not EEXIST, so the area is judged
        // before the file.
        EXPECT_EQ(DoPathOp(path, PathOp::MakeFolder), -EROFS) << path;
        EXPECT_EQ(DoPathOp(path, PathOp::RemoveFolder), -EROFS) << path;
        EXPECT_EQ(DoTruncate(path, 0), -EROFS) << path;
        EXPECT_EQ(DoRename(path, "/temp0/moved"), -EROFS) << path;
        // A rename changes both ends, so the read-only area is refused as target too. /temp0/x
        // does not exist, and EROFS must still win over ENOENT.
        EXPECT_EQ(DoRename("/temp0/x", path), -EROFS) << path;
    }
    EXPECT_EQ(ReadFile(App("f")), "x");
    // /app0x is not the application folder.
    EXPECT_EQ(DoPathOp("/app0x/d", PathOp::MakeFolder), -ENOENT);
}

TEST_F(FileOpsTest, PathOperationsWorkInWritableAreas) {
    EXPECT_EQ(DoPathOp("/data/dir", PathOp::MakeFolder), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "user/data/dir"));
    EXPECT_EQ(DoPathOp("/data/dir", PathOp::MakeFolder), -EEXIST);
    const int fd = Open("/data/dir/f", kWrite | kCreate);
    ASSERT_TRUE(GuestWrite(fd, "hello"));
    // Only "he" remains of "hello". The rename below carries those two bytes along although the
    // descriptor is still open.
    EXPECT_EQ(DoFtruncate(fd, 2), 0);
    EXPECT_EQ(DoFsync(fd), 0);
    // The folder still holds f. After the rename has moved it out, the same removal succeeds at
    // the end of the test.
    EXPECT_EQ(DoPathOp("/data/dir", PathOp::RemoveFolder), -ENOTEMPTY);
    EXPECT_EQ(DoRename("/data/dir/f", "/data/g"), 0);
    EXPECT_EQ(ReadFile(dir_ / "user/data/g"), "he");
    EXPECT_EQ(DoTruncate("/data/g", 1), 0);
    EXPECT_EQ(ReadFile(dir_ / "user/data/g"), "h");
    EXPECT_EQ(DoAccess("/data/g", 4 | 2 | 1), 0);
    EXPECT_EQ(DoAccess("/data/none", 0), -ENOENT);
    EXPECT_EQ(DoPathOp("/data/g", PathOp::RemoveFile), 0);
    EXPECT_EQ(DoPathOp("/data/dir", PathOp::RemoveFolder), 0);
    EXPECT_FALSE(fs::exists(dir_ / "user/data/dir"));
}

TEST_F(FileOpsTest, StandardStreamsAreUsedDirectly) {
    // A write of zero bytes checks that descriptor 1 is accepted without adding to the test's
    // output.
    EXPECT_EQ(runtime_file_write(1, "", 0), 0);
    unsigned char record[120];
    EXPECT_EQ(runtime_file_fstat(1, record), 0);
    EXPECT_EQ(DoLseek(1, 0, 0), -EBADF);
}

} // namespace file_ops_test
} // namespace
} // namespace QmTest
