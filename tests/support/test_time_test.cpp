// The time a test's processes get, read where it shows: in the processes
// this program starts. A child that waits for an event that never comes
// gives up by itself, from the limit it was handed or the one CTest's
// variable names; a child that never ends is killed by the process that
// started it, which still reports it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/test_time.h"

namespace {

constexpr const char* kRole = "QM_TEST_TIME_ROLE";

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string Nanoseconds(QmTest::TestClock::time_point moment) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count());
}

QmTest::ProcessResult Play(const std::string& role, std::map<std::string, std::string> env,
                           std::vector<std::string> unset = {}) {
    QmTest::ProcessOptions options;
    options.set_env = std::move(env);
    options.set_env[kRole] = role;
    options.unset_env = std::move(unset);
    return QmTest::RunProcess({Self(), "--gtest_filter=TestTimeRoles.Play"}, options);
}

// The roles the cases below start this program in, each asserting what it
// is there to show (its exit code tells the case); not a case of its own.
TEST(TestTimeRoles, Play) {
    const char* role = std::getenv(kRole);
    if (role == nullptr) {
        GTEST_SKIP() << "a role of the TestTime cases' children, run by them";
    }
    const std::string name = role;
    if (name == "wait") {
        // The limit handed in (or CTest's) is known, the wait gives up, and
        // not before the moment it was given.
        EXPECT_TRUE(QmTest::TestLimitKnown());
        const auto give_up = QmTest::GiveUpTime();
        const bool came = QmTest::PollUntil([] { return false; });
        EXPECT_FALSE(came);
        EXPECT_GE(QmTest::TestClock::now(), give_up);
        if (const char* handed = std::getenv("QM_TEST_GIVE_UP")) {
            // A child gives up before the process that started it.
            const QmTest::TestClock::time_point parent{std::chrono::nanoseconds(std::stoll(handed))};
            EXPECT_TRUE(give_up <= parent) << Nanoseconds(give_up) << " after " << handed;
        }
        std::printf("the wait gave up: %s\n", came ? "no" : "yes");
    } else if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::hours(1));
        ADD_FAILURE() << "the sleep ended";
        std::printf("the sleep ended\n");
    } else if (name == "start") {
        const QmTest::ProcessResult sleeper = Play("sleep", {});
        EXPECT_EQ(sleeper.exit_code, 137) << sleeper.err;
        EXPECT_NE(sleeper.err.find("was killed after"), std::string::npos) << sleeper.err;
        std::printf("the sleeper ended with %d\n%s", sleeper.exit_code, sleeper.err.c_str());
    } else {
        ADD_FAILURE() << "no role " << name;
    }
    std::fflush(stdout);
}

TEST(TestTime, AChildGivesUpItsWaitsByTheLimitItIsHanded) {
    const auto inherited =
        Play("wait", {{"QM_TEST_GIVE_UP", Nanoseconds(QmTest::TestClock::now() + std::chrono::seconds(4))}});
    EXPECT_EQ(inherited.exit_code, 0) << inherited.out << inherited.err;
    EXPECT_NE(inherited.out.find("the wait gave up: yes"), std::string::npos) << inherited.out;

    // Started by CTest: the limit counts from the program's start.
    const auto from_ctest = Play("wait", {{"QM_TEST_TIMEOUT", "4"}}, {"QM_TEST_GIVE_UP"});
    EXPECT_EQ(from_ctest.exit_code, 0) << from_ctest.out << from_ctest.err;
    EXPECT_NE(from_ctest.out.find("the wait gave up: yes"), std::string::npos) << from_ctest.out;
}

TEST(TestTime, AChildThatNeverEndsIsKilledByItsStarterWhichStillReports) {
    const auto starter =
        Play("start", {{"QM_TEST_GIVE_UP", Nanoseconds(QmTest::TestClock::now() + std::chrono::seconds(4))}});
    EXPECT_EQ(starter.exit_code, 0) << starter.out << starter.err;
    EXPECT_NE(starter.out.find("the sleeper ended with 137\n"), std::string::npos) << starter.out;
    EXPECT_NE(starter.out.find("was killed after"), std::string::npos) << starter.out;
    EXPECT_NE(starter.out.find("the test's time limit was near"), std::string::npos) << starter.out;
    EXPECT_EQ(starter.out.find("the sleep ended"), std::string::npos) << starter.out;
}

} // namespace
