#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {

using QmTest::RunProcess;

const std::string& Probe() {
    static const std::string path = QmTest::BuiltProgram("qm-range-probe");
    return path;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits for a condition that another process brings about; false when the
// test gives up, so a broken restart fails instead of hanging.
template <typename Condition>
bool Eventually(Condition condition) {
    return QmTest::PollUntil(condition);
}

TEST(RangeReservation, IsOneHostMapping) {
    const auto r = RunProcess({Probe(), "maps"}, {.unset_env = {"QM_RANGE_RESERVED"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "count=1 whole=1 mark=[(unset)]\n");
}

TEST(RangeReservation, MarkSetByTheUserIsClearedAndTheRangeReservedAnyway) {
    const auto r = RunProcess({Probe(), "maps"}, {.set_env = {{"QM_RANGE_RESERVED", "1"}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "count=1 whole=1 mark=[]\n");
    EXPECT_FALSE(Contains(r.out, "reserved before"));
}

TEST(RangeReservation, TakenRangeRestartsOnceAndPassesTheExitCodeOn) {
    const auto r = RunProcess({Probe(), "occupy", "24"}, {.unset_env = {"QM_RANGE_RESERVED"}});
    EXPECT_EQ(r.exit_code, 24) << r.err;
    EXPECT_TRUE(Contains(r.err, "Runtime: in the PS4 range: 0x2000000000, 16 KiB, memory\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "Runtime: the PS4 range is taken in this process; the game starts again "
                         "with it reserved first\n"))
        << r.err;
    // Only the copy got past the reservation.
    EXPECT_EQ(r.out, "probe: reserved, restarted=1\n");
}

TEST(RangeReservation, MarkSetByTheUserPreventsARestartWhenTheRangeIsTaken) {
    const auto r = RunProcess({Probe(), "occupy-always"}, {.set_env = {{"QM_RANGE_RESERVED", "1"}}});
    EXPECT_EQ(r.exit_code, 21);
    EXPECT_FALSE(Contains(r.err, "starts again")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Runtime: the restarted game could not reserve the PS4 range "
                                "either (error 17)\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "STOP: reserving the PS4 address range (link with "
                         "--disable-high-entropy-va) failed at 0x1000000000 (+0xec00000000), "
                         "error 17\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(RangeReservation, CopyEndsWithItsParent) {
    QmTest::TempDir dir;
    const auto pid_file = dir / "copy.pid";
    // The parent waits for its copy forever; once the copy is there, the
    // parent is killed.
    std::atomic<int> parent{0};
    QmTest::ProcessResult r;
    std::thread run([&] {
        r = RunProcess({Probe(), "occupy-wait", pid_file.string()},
                       {.unset_env = {"QM_RANGE_RESERVED"}, .started_pid = &parent});
    });
    int pid = 0;
    const bool copied = Eventually([&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(in >> pid);
    });
    // The pid is stored as soon as the child is forked.
    if (Eventually([&] { return parent.load() > 0; })) {
        kill(parent.load(), SIGKILL);
    }
    run.join();
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    ASSERT_TRUE(copied);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, name, state;
        return !(stat >> id >> name >> state) || state == "Z";
    })) << "the copy outlived its parent";
}

TEST(Restart, EmptyCommandEndsWithCode1) {
    const auto r = RunProcess({Probe(), "restart"}, {.set_env = {{"QM_RESTART_COMMAND", ""}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Runtime: restarting through run.py\n");
    EXPECT_EQ(r.err, "runtime_restart: QM_RESTART_COMMAND is not set\n");
}

// Without the variable the program itself starts again: the same executable,
// the same arguments (blanks and quotes kept as they were), the same
// environment, only the standard streams, and this one ends with 0.
TEST(Restart, WithoutCommandStartsThisProgramAgainWithItsArguments) {
    QmTest::TempDir dir;
    const auto record = dir / "record.txt";
    const auto r = RunProcess({Probe(), "restart-once", record.string(), "two words", "$HOME", "q\"x"},
                              {.set_env = {{"QM_PROBE_MARK", "kept"}},
                               .unset_env = {"QM_RESTART_COMMAND"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Runtime: restarting through run.py\nRuntime: QM_RESTART_COMMAND is not set; " +
                         Probe() + " starts again with the same arguments\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(QmTest::ReadFile(record), "arg:two words\narg:$HOME\narg:q\"x\nenv:kept\n");
    // A process of its own, not the first one going on.
    EXPECT_NE(QmTest::ReadFile(dir / "record.txt.copy"), QmTest::ReadFile(dir / "record.txt.started"));
}

TEST(Restart, StartsTheCommandAsArgumentsWithOnlyTheStandardStreams) {
    QmTest::TempDir dir;
    const auto record = dir / "record.txt";
    const std::string command = Probe() + " record '" + record.string() +
                                "' 'two words' $HOME \"q\\\"x\" `id` ;echo";
    const auto r = RunProcess({Probe(), "restart"}, {.set_env = {{"QM_RESTART_COMMAND", command}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Runtime: restarting through run.py\n");
    std::string text;
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(record); }));
    text = QmTest::ReadFile(record);
    EXPECT_EQ(text, "arg:two words\narg:$HOME\narg:q\"x\narg:`id`\narg:;echo\n");
}

TEST(Restart, CommandThatCannotStartEndsWithCode1) {
    const auto r = RunProcess({Probe(), "restart"},
                              {.set_env = {{"QM_RESTART_COMMAND", "/nonexistent/qm-program -x"}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "runtime_restart: CreateProcess failed (2)\n");
}

} // namespace
