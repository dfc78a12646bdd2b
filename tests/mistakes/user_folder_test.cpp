// One qm-runner per user folder: while a game runs on a folder, a second
// qm-runner on it is refused with the folder and the first one's process
// named, with or without the application folder and the GPU side; another
// folder is free; once the first ends, even killed, the folder is free
// again. A run without the application folder keeps its saves in the user
// folder it was given too, and a file in the way of the save folder is named.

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
#include "support/test_time.h"

namespace {

namespace fs = std::filesystem;

QmTest::ProcessOptions RunOptions() {
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    return options;
}

/// A CPU-only run of `boot` on `user`, with the sample's application folder
/// or (`app0` false) the bare boot file.
std::vector<std::string> Runner(const char* boot, const fs::path& user, bool app0 = true) {
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"), boot, "--cpu-only", "--user",
                                     user.string()};
    if (app0) {
        argv.insert(argv.end(), {"--app0", QM_SAMPLE_APP0});
    }
    return argv;
}

// The waiting guest on `user`, run on a thread of its own until it ends.
class Holder {
public:
    explicit Holder(const fs::path& user, bool app0 = true) {
        QmTest::ProcessOptions options = RunOptions();
        options.started_pid = &pid_;
        running_ = std::thread([this, user, app0, options] {
            result_ = QmTest::RunProcess(Runner(QM_WAITS_BOOT, user, app0), options);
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
        for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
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

// The first and the second each with the game's folders mounted or as a
// bare boot file alone: all of them use the folder's saves.
TEST(UserFolder, ASecondRunnerIsRefusedUntilTheFirstEnds) {
    for (const bool first_app0 : {true, false}) {
        SCOPED_TRACE(first_app0 ? "the first with --app0" : "the first without --app0");
        QmTest::TempDir dir;
        const fs::path user = dir / "user";
        Holder first(user, first_app0);
        ASSERT_TRUE(first.Took(user)) << "the first qm-runner never took " << user;
        const int holder = first.pid();

        for (const bool app0 : {true, false}) {
            const QmTest::ProcessResult second =
                QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user, app0), RunOptions());
            EXPECT_EQ(second.exit_code, 1) << app0 << "\n" << second.out << second.err;
            EXPECT_EQ(second.err, "ERROR: the user folder " + user.string() +
                                      " (--user) is in use by qm-runner process " + std::to_string(holder) +
                                      "; end that one first, or give this one another folder with --user\n")
                << app0;
            EXPECT_EQ(second.out.find("Entering original x86-64 code"), std::string::npos) << second.out;
        }

        const QmTest::ProcessResult elsewhere =
            QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, dir / "other", first_app0), RunOptions());
        EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;

        // However the first ends, the kernel lets the folder go with it.
        const QmTest::ProcessResult& ended = first.End(SIGKILL);
        EXPECT_EQ(ended.exit_code, 128 + SIGKILL);
        EXPECT_NE(ended.out.find("Waits: running\n"), std::string::npos) << ended.out;
        const QmTest::ProcessResult after = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
        EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
        EXPECT_NE(after.out.find("Hello: save file written and read back\n"), std::string::npos) << after.out;
    }
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end a run in order and
// then as the signal would: the parent sees the signal, and the folder is
// free afterwards.
TEST(UserFolder, StopSignalsEndTheRunByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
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

// Without --app0 the save still goes to the folder --user names (here a
// relative one, as a user types it), and the working folder holds nothing
// else: no ./user beside it.
TEST(UserFolder, ARunWithoutTheApplicationFolderSavesInTheUserFolder) {
    QmTest::TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work);
    QmTest::ProcessOptions options = RunOptions();
    options.working_dir = work.string();
    const QmTest::ProcessResult r = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_SAMPLE_BOOT, "--cpu-only", "--user", "saves"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Hello: save file written and read back\n"), std::string::npos) << r.out;
    EXPECT_EQ(QmTest::ReadFile(work / "saves" / "savedata" / "1" / "CUSA99901" / "SAMPLE0001" / "sample.txt"),
              "Quillmoor sample save\n");
    EXPECT_FALSE(fs::exists(work / "user"));
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"saves"});
}

// A file where the save folder, or a folder on its way, should be: the save
// cannot be made, and the runtime says which file is in the way.
TEST(UserFolder, AFileWhereTheSaveFolderShouldBeIsNamed) {
    for (const char* in_the_way : {"savedata", "savedata/1/CUSA99901"}) {
        SCOPED_TRACE(in_the_way);
        QmTest::TempDir dir;
        const fs::path user = dir / "user";
        fs::create_directories((user / in_the_way).parent_path());
        QmTest::WriteFile(user / in_the_way, "not a folder\n");
        const QmTest::ProcessResult r = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
        EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
        EXPECT_NE(r.out.find("Hello: the save data could not be mounted\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Runtime: save data 'SAMPLE0001' cannot be created: " +
                             (user / in_the_way).string() + " is a file, not a folder; move it away\n"),
                  std::string::npos)
            << r.err;
    }
}

// A link in the place of the lock file or of custom_trophy/Notice.txt (a
// folder shared with someone else, say) is never written through: the file
// it points to stays as it was. The lock is refused with the link named and
// what to do; the notice, which is the program's own text, is put in the
// link's place.
TEST(UserFolder, ALinkInPlaceOfTheLockFileOrTheNoticeIsNotWrittenThrough) {
    const std::string kept = "someone else's file\n";
    for (const char* file : {".qm-runner.lock", "custom_trophy/Notice.txt"}) {
        SCOPED_TRACE(file);
        QmTest::TempDir dir;
        const fs::path user = dir / "user";
        const fs::path target = dir / "elsewhere.txt";
        QmTest::WriteFile(target, kept);
        fs::create_directories((user / file).parent_path());
        fs::create_symlink(target, user / file);
        const QmTest::ProcessResult r = QmTest::RunProcess(Runner(QM_SAMPLE_BOOT, user), RunOptions());
        EXPECT_EQ(QmTest::ReadFile(target), kept) << r.err;
        if (std::string(file) == ".qm-runner.lock") {
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(r.err, "ERROR: the lock file " + (user / file).string() +
                                 " is a symbolic link, which qm-runner does not follow; remove it "
                                 "(qm-runner makes the file itself)\n");
            EXPECT_TRUE(fs::is_symlink(user / file));
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_FALSE(fs::is_symlink(user / file));
            EXPECT_EQ(QmTest::ReadFile(user / file).size(), 615u);
        }
    }
}

} // namespace
