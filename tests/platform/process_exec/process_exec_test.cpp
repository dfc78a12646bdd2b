#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_exec.h"
#include "platform/stop_signals.h"
#include "support/temp_dir.h"

namespace {

TEST(SpawnProgram, RunsInTheWorkingFolder) {
    QmTest::TempDir dir;
    Platform::SpawnOptions options;
    options.working_folder = dir.path().string();
    QmTest::WriteFile(dir / "here", "");
    const auto child = Platform::SpawnProgram("/bin/sh", {"sh", "-c", "test -f here"}, options);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(Platform::WaitForExit(*child), 0);
}

TEST(SpawnProgram, WorkingFolderThatCannotBeEnteredFailsTheStart) {
    QmTest::TempDir dir;
    Platform::SpawnOptions options;
    options.working_folder = (dir / "missing").string();
    errno = 0;
    const auto child = Platform::SpawnProgram("/bin/true", {"true"}, options);
    EXPECT_FALSE(child.has_value());
    EXPECT_EQ(errno, ENOENT);
}

// The ignored-signal mask (SigIgn) that /proc shows for a process's status.
unsigned long long IgnoredMask(const std::string& status) {
    const std::size_t at = status.find("SigIgn:");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + 7), nullptr, 16);
}

// A program started after the runner took SIGPIPE and SIGXFSZ as failed
// writes gets them as this program got them at its start (a shell's `cmd |
// head` ends cmd by SIGPIPE as it expects), as the kernel shows the child.
TEST(SpawnProgram, WriteSignalsIgnoredSinceTheStartAreAtTheirDefaultInTheChild) {
    const unsigned long long bits = (1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1));
    const unsigned long long at_start = IgnoredMask(QmTest::ReadFile("/proc/self/status")) & bits;
    Platform::IgnoreWriteSignals();
    ASSERT_EQ(IgnoredMask(QmTest::ReadFile("/proc/self/status")) & bits, bits);
    QmTest::TempDir dir;
    Platform::SpawnOptions options;
    options.working_folder = dir.path().string();
    const auto child = Platform::SpawnProgram(
        "/bin/sh", {"sh", "-c", "exec cat /proc/self/status > status"}, options);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(Platform::WaitForExit(*child), 0);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(IgnoredMask(QmTest::ReadFile(dir / "status")) & bits, at_start);
}

TEST(ExecutablePath, IsThisProgram) {
    const std::string path = Platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("process_exec_tests"), std::string::npos);
}

} // namespace
