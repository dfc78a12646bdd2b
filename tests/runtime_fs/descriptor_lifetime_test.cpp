// A guest thread that closes a descriptor while another of its threads is
// inside an operation on it: the operation acts on the file it was given, and
// close waits for it before the descriptor's host number can name another
// file. The host calls are held open by the gate in host_call_gate.cpp.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "host_call_gate.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "support/test_time.h"

namespace QmTest {
namespace {

struct Operation {
    const char* name;
    std::function<int64_t(int fd)> run;
};

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

const Operation kOperations[] = {
    {"pwrite", [](int fd) { return Runtime::Fs::DoPwrite(fd, "X", 1, 0); }},
    {"ftruncate", [](int fd) { return int64_t{Runtime::Fs::DoFtruncate(fd, 1)}; }},
    {"fsync", [](int fd) { return int64_t{Runtime::Fs::DoFsync(fd)}; }},
    {"fstat",
     [](int fd) {
         unsigned char record[120];
         return int64_t{runtime_file_fstat(fd, record)};
     }},
};

std::atomic<ino_t> inode_at_call{0};
void NoteInode(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    inode_at_call.store(st.st_ino);
}

ino_t InodeOf(const std::filesystem::path& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class DescriptorLifetime : public FsTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(DescriptorLifetime, CloseWaitsForAnOperationInProgress) {
    const auto one = dir_ / "user/temp0/one";
    const auto two = dir_ / "user/temp0/two";
    const int fd = runtime_file_open("/temp0/one", kReadWrite | kCreate, 0);
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(GuestWrite(fd, "first file"));

    HostCallGate::Reset();
    HostCallGate::on_release = NoteInode;
    std::atomic<bool> op_entered{false};
    int64_t result = -1;
    std::thread op([&] {
        HostCallGate::Arm();
        result = GetParam().run(fd);
    });
    const auto until = QmTest::GiveUpTime();
    while (!HostCallGate::Entered() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    op_entered = HostCallGate::Entered();

    // The guest closes the descriptor and opens another file, which takes the
    // lowest free numbers again.
    std::atomic<bool> reopened{false};
    int other = -1;
    std::thread closer([&] {
        EXPECT_EQ(runtime_file_close(fd), 0);
        other = runtime_file_open("/temp0/two", kReadWrite | kCreate, 0);
        EXPECT_TRUE(GuestWrite(other, "precious"));
        reopened = true;
    });
    // A close that does not wait for the operation finishes at once; one that
    // waits cannot finish before the operation is let go.
    WaitFor(reopened, std::chrono::milliseconds(300));
    HostCallGate::Release();
    op.join();
    closer.join();
    HostCallGate::on_release = nullptr;

    ASSERT_TRUE(op_entered) << "the operation never reached the host";
    EXPECT_GE(result, 0);
    EXPECT_EQ(inode_at_call.load(), InodeOf(one)) << "acted on the file it was given";
    EXPECT_EQ(ReadFile(two), "precious") << "the other file is untouched";
    ASSERT_GE(other, 3);
    EXPECT_EQ(runtime_file_close(other), 0);
    EXPECT_EQ(GetParam().run(fd), -EBADF) << "a closed descriptor";
}

INSTANTIATE_TEST_SUITE_P(Operations, DescriptorLifetime, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace QmTest
