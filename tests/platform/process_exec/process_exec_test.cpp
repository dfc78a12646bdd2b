#include <cerrno>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_exec.h"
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

TEST(ExecutablePath, IsThisProgram) {
    const std::string path = Platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("process_exec_tests"), std::string::npos);
}

} // namespace
