// One qm-runner per user folder: while a game runs on a folder, a second
// qm-runner on it is refused with the folder and the first one's process
// named; another folder is free; once the first ends, even killed, the
// folder is free again.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

QmTest::ProcessOptions RunOptions() {
    QmTest::ProcessOptions options;
    options.timeout_seconds = 150;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    return options;
}

std::vector<std::string> Runner(const char* boot, const fs::path& user) {
    return {QmTest::BuiltProgram("qm-runner"), boot, "--cpu-only", "--app0", QM_SAMPLE_APP0,
            "--user", user.string()};
}

// The waiting guest on `user`, run on a thread of its own until it ends.
class Holder {
public:
    explicit Holder(const fs::path& user) {
        QmTest::ProcessOptions options = RunOptions();
        options.started_pid = &pid_;
        running_ = std::thread([this, user, options] {
            result_ = QmTest::RunProcess(Runner(QM_WAITS_BOOT, user), options);
        });
    }
    ~Holder() {
        if (running_.joinable()) {
            ::kill(pid_.load(), SIGKILL);
            running_.join();
        }
    }
    /// The lock file names its holder once the folder is taken.
    bool Took(const fs::path& user) {
        const fs::path lock = user / ".qm-runner.lock";
        for (int i = 0; i < 600; ++i) {
            if (pid_.load() != 0 && fs::exists(lock) &&
                QmTest::ReadFile(lock) == std::to_string(pid_.load()) + "\n") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
        return false;
    }
    int pid() const { return pid_.load(); }
    const QmTest::ProcessResult& End(int signal) {
        ::kill(pid_.load(), signal);
        running_.join();
        return result_;
    }

private:
    std::atomic<int> pid_{0};
    QmTest::ProcessResult result_;
    std::thread running_;
};

TEST(UserFolder, ASecondRunnerIsRefusedUntilTheFirstEnds) {
    QmTest::TempDir dir;
    const fs::path user = dir / "user";
    Holder first(user);
    ASSERT_TRUE(first.Took(user)) << "the first qm-runner never took " << user;
    const int holder = first.pid();

    const QmTest::ProcessResult second = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
    EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
    EXPECT_EQ(second.err, "ERROR: the user folder " + user.string() + " (--user) is in use by qm-runner process " +
                              std::to_string(holder) +
                              "; end that one first, or give this one another folder with --user\n");
    EXPECT_EQ(second.out.find("Entering original x86-64 code"), std::string::npos) << second.out;

    const QmTest::ProcessResult elsewhere =
        QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, dir / "other"), RunOptions());
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;

    // However the first ends, the kernel lets the folder go with it.
    const QmTest::ProcessResult& ended = first.End(SIGKILL);
    EXPECT_EQ(ended.exit_code, 128 + SIGKILL);
    EXPECT_NE(ended.out.find("Waits: running\n"), std::string::npos) << ended.out;
    const QmTest::ProcessResult after = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("Hello: save file written and read back\n"), std::string::npos) << after.out;
}

// SIGINT and SIGTERM end a run in order and then as the signal would: the
// parent sees the signal, and the folder is free afterwards.
TEST(UserFolder, StopSignalsEndTheRunByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        QmTest::TempDir dir;
        const fs::path user = dir / "user";
        Holder run(user);
        ASSERT_TRUE(run.Took(user)) << signal;
        const QmTest::ProcessResult& ended = run.End(signal);
        EXPECT_EQ(ended.exit_code, 128 + signal) << ended.out << ended.err;
        const QmTest::ProcessResult after = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
        EXPECT_EQ(after.exit_code, 0) << after.err;
    }
}

} // namespace
