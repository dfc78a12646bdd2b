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

// A command that names nothing is said as what it is, and nothing starts.
TEST(Restart, ACommandThatNamesNothingEndsWithCode1AndSaysWhy) {
    struct Case {
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {"", "runtime_restart: QM_RESTART_COMMAND is empty; name the command that starts the game "
             "again, or unset it to start this program again\n"},
        {" \t ", "runtime_restart: QM_RESTART_COMMAND holds only blanks (\" \\t \"); name the "
                 "command that starts the game again, or unset it to start this program again\n"},
        {"run.py 'unclosed\x1b[2J", "runtime_restart: QM_RESTART_COMMAND cannot be split into a "
                                    "command: a quote in \"run.py 'unclosed\\x1b[2J\" is not "
                                    "closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto r = RunProcess({Probe(), "restart"}, {.set_env = {{"QM_RESTART_COMMAND", c.command}}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "Runtime: restarting through run.py\n");
        EXPECT_EQ(r.err, c.line);
    }
}

// Without the variable the program itself starts again in place: the same
// process, the same executable and arguments (blanks and quotes kept as they
// were), the environment it was started with (not what it set since), the
// signal mask and ignored signals it started with, only the standard streams
// and the folder lock, which another process finds held by it all along.
TEST(Restart, WithoutCommandThisProcessStartsAgainAsItWasStarted) {
    QmTest::TempDir dir;
    const auto record = dir / "record.txt";
    const auto r = RunProcess({Probe(), "restart-once", record.string(), "two words", "$HOME", "q\"x"},
                              {.set_env = {{"QM_PROBE_MARK", "kept"}},
                               .unset_env = {"QM_RESTART_COMMAND", "QM_PROBE_LATE"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Runtime: restarting through run.py\nRuntime: QM_RESTART_COMMAND is not set; " +
                         Probe() + " starts again with the same arguments\n");
    EXPECT_EQ(r.err, "");
    // The run ended with the program started again: its record is there.
    EXPECT_EQ(QmTest::ReadFile(record), "arg:two words\narg:$HOME\narg:q\"x\nenv:kept\nfd:probe.lock\n");
    EXPECT_EQ(QmTest::ReadFile(dir / "record.txt.copy"),
              QmTest::ReadFile(dir / "record.txt.started") +
                  "lock before:this process\nlock:taken\n");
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
