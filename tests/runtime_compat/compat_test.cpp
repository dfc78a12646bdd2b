#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/compat.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Win32Case {
    uint32_t win32;
    int host_errno;
};

class Win32Errors : public ::testing::TestWithParam<Win32Case> {};

TEST_P(Win32Errors, MapByMeaning) {
    EXPECT_EQ(compat_errno_from_win32(GetParam().win32), GetParam().host_errno)
        << GetParam().win32;
}

// Codes 0 and 38 both expect 0, so 38 must not reach a caller as an error. Several codes can share
// one errno, as 2 and 123 do with ENOENT, so the mapping cannot be turned round.
INSTANTIATE_TEST_SUITE_P(
    Table, Win32Errors,
    ::testing::Values(Win32Case{0, 0}, Win32Case{38, 0}, Win32Case{2, ENOENT},
                      Win32Case{123, ENOENT}, Win32Case{4, EMFILE}, Win32Case{32, EACCES},
                      Win32Case{6, EBADF}, Win32Case{1455, ENOMEM}, Win32Case{112, ENOSPC},
                      Win32Case{183, EEXIST}, Win32Case{131, EINVAL},
                      Win32Case{206, ENAMETOOLONG}, Win32Case{145, ENOTEMPTY},
                      Win32Case{267, ENOTDIR}, Win32Case{998, EFAULT}, Win32Case{9999, EIO}));

class Positioned : public ::testing::Test {
protected:
    // The digit at offset i is i itself, so a test can tell from the bytes where a read began. If
    // the open fails, the assertion keeps the test body from running on a bad descriptor.
    void SetUp() override {
        path_ = dir_ / "data.bin";
        QmTest::WriteFile(path_, "0123456789");
        fd_ = ::open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }

    QmTest::TempDir dir_;
    fs::path path_;
    int fd_ = -1;
};

TEST_F(Positioned, ReadsAtOrPastTheEndGiveZero) {
    char buffer[8] = {};
    // The bytes sit at offsets 0 to 9, so offset 10 is the first one past the end. Reading there
    // gives 0, not -1.
    EXPECT_EQ(compat_read_at(fd_, buffer, sizeof(buffer), 10), 0);
    EXPECT_EQ(compat_pread(fd_, buffer, sizeof(buffer), 1'000'000), 0);
    // Eight bytes are asked for, but only 10 - 6 = 4 remain, so the count comes back short.
    EXPECT_EQ(compat_read_at(fd_, buffer, sizeof(buffer), 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
}

TEST_F(Positioned, WritePastTheEndExtendsTheFile) {
    // The file grows from 10 to 20 + 2 = 22 bytes. Offsets 10 to 19 were never written and read as
    // zeros, which the check of offset 15 samples.
    EXPECT_EQ(compat_write_at(fd_, "AB", 2, 20), 2);
    const std::string content = QmTest::ReadFile(path_);
    ASSERT_EQ(content.size(), 22u);
    EXPECT_EQ(content.substr(20), "AB");
    EXPECT_EQ(content[15], '\0');
}

TEST_F(Positioned, PreadKeepsThePositionReadAtMovesIt) {
    ASSERT_EQ(::lseek(fd_, 3, SEEK_SET), 3);
    char buffer[4];
    EXPECT_EQ(compat_pread(fd_, buffer, 4, 5), 4);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), 3);
    EXPECT_EQ(compat_pwrite(fd_, "zz", 2, 0), 2);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), 3);
    // Unlike the pread above, this call leaves the position behind the bytes it read: 5 + 4 = 9.
    EXPECT_EQ(compat_read_at(fd_, buffer, 4, 5), 4);
    EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), 9);
}

TEST_F(Positioned, BadArguments) {
    char buffer[4];
    // errno is cleared before each call, so a value left by an earlier failure cannot satisfy the
    // check.
    errno = 0;
    EXPECT_EQ(compat_read_at(fd_, buffer, 4, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(compat_pread(-1, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(compat_read_at(987654, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(PositionedLoop, LargeTransfersGoInPiecesOfOneGiB) {
    std::vector<size_t> pieces;
    // Each piece must start where the full pieces before it ended: 0, then 1 GiB, then 2 GiB. The
    // buffer is never touched, which is why the null pointer below does no harm.
    const auto transfer = [&](int, void*, size_t length, int64_t offset) -> ssize_t {
        EXPECT_EQ(static_cast<size_t>(offset), pieces.size() * Runtime::Compat::kMaxTransfer);
        pieces.push_back(length);
        return static_cast<ssize_t>(length);
    };
    const size_t three_gib = 3 * Runtime::Compat::kMaxTransfer;
    EXPECT_EQ(Runtime::Compat::Positioned(0, nullptr, three_gib, 0, true, transfer),
              static_cast<ssize_t>(three_gib));
    EXPECT_EQ(pieces, (std::vector<size_t>{Runtime::Compat::kMaxTransfer,
                                           Runtime::Compat::kMaxTransfer,
                                           Runtime::Compat::kMaxTransfer}));
}

TEST(PositionedLoop, FailureAfterProgressReturnsTheBytesDone) {
    int calls = 0;
    const auto transfer = [&](int, void*, size_t length, int64_t) -> ssize_t {
        // The first piece succeeds and the second fails. The 1 GiB already done is returned
        // instead of -1, since the caller would otherwise not learn of it.
        if (++calls == 2) {
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(length);
    };
    const size_t two_gib = 2 * Runtime::Compat::kMaxTransfer;
    EXPECT_EQ(Runtime::Compat::Positioned(0, nullptr, two_gib, 0, true, transfer),
              static_cast<ssize_t>(Runtime::Compat::kMaxTransfer));
    // Starting the count at 1 makes the very next call the failing one. With no bytes done, the
    // result is -1 and errno keeps the EIO of the transfer.
    calls = 1;
    errno = 0;
    EXPECT_EQ(Runtime::Compat::Positioned(0, nullptr, 10, 0, true, transfer), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(RemoveTree, NeverFollowsLinksOutOfTheTree) {
    QmTest::TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    QmTest::WriteFile(outside / "keep.txt", "keep");
    const fs::path tree = dir / "tree";
    // The tree holds a read-only file and a folder with mode 0500. A folder without write
    // permission does not let an ordinary user delete its entries, so removal has to get past that
    // as well.
    fs::create_directories(tree / "sub" / "locked");
    QmTest::WriteFile(tree / "sub" / "readonly.txt", "ro");
    ::chmod((tree / "sub" / "readonly.txt").c_str(), 0444);
    QmTest::WriteFile(tree / "sub" / "locked" / "inner", "x");
    ::chmod((tree / "sub" / "locked").c_str(), 0500);
    fs::create_directory_symlink(outside, tree / "sub" / "link");
    fs::create_symlink(outside / "keep.txt", tree / "file_link");

    EXPECT_EQ(compat_remove_tree(tree.c_str()), 0);
    // symlink_status looks at the path itself, so a link left in its place would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(QmTest::ReadFile(outside / "keep.txt"), "keep");
}

TEST(RemoveTree, MissingPathAndSingleFile) {
    QmTest::TempDir dir;
    // A path that does not exist counts as removed and gives 0.
    EXPECT_EQ(compat_remove_tree((dir / "nothing").c_str()), 0);
    QmTest::WriteFile(dir / "f", "x");
    EXPECT_EQ(compat_remove_tree((dir / "f").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "f"));
    // The link points at the folder that contains it. Following it would delete the whole test
    // folder, so only the link may go.
    fs::create_directory_symlink(dir.path(), dir / "self");
    EXPECT_EQ(compat_remove_tree((dir / "self").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(UtcOffset, FollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // The value is copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    EXPECT_EQ(compat_utc_offset(1'700'000'000), 3600);   // November: CET
    EXPECT_EQ(compat_utc_offset(1'690'000'000), 7200);   // July: CEST
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    EXPECT_EQ(compat_utc_offset(1'700'000'000), -5 * 3600);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(compat_utc_offset(0), 0);
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(Random, FillsTheBuffer) {
    std::vector<unsigned char> a(4096, 0);
    std::vector<unsigned char> b(4096, 0);
    EXPECT_EQ(compat_random(a.data(), a.size()), 0);
    EXPECT_EQ(compat_random(b.data(), b.size()), 0);
    // Two fills of 4096 random bytes are equal with negligible probability, while a call that left
    // its buffer at zero twice would fail here.
    EXPECT_NE(a, b);
    EXPECT_EQ(compat_random(nullptr, 0), 0);
}

TEST(Sleep, WaitsInUnitsOf100Nanoseconds) {
    // Counts are rounded up, so 101 ns becomes 2 units and even 1 ns becomes 1, never 0.
    EXPECT_EQ(Runtime::Compat::SleepUnits(1000), 10u);
    EXPECT_EQ(Runtime::Compat::SleepUnits(1), 1u);
    EXPECT_EQ(Runtime::Compat::SleepUnits(101), 2u);
    compat_sleep_ns(0);
    compat_sleep_ns(1000);
}

TEST(CpuTimes, ProcessAndThread) {
    uint64_t user = 0;
    uint64_t system = 0;
    // volatile keeps the compiler from dropping the loop, whose work gives the process CPU time to
    // report.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 5'000'000; ++i) {
        sink = sink + static_cast<uint64_t>(i);
    }
    EXPECT_EQ(compat_cpu_times(0, &user, &system), 0);
    EXPECT_GT(user + system, 0u);
    EXPECT_EQ(compat_cpu_times(1, &user, &system), 0);
}

} // namespace
