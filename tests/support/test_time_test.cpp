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

// The roles the cases below start this program in; nothing when run plainly.
TEST(TestTimeRoles, Play) {
    const char* role = std::getenv(kRole);
    if (role == nullptr) {
        return;
    }
    const std::string name = role;
    if (name == "wait") {
        const bool came = QmTest::PollUntil([] { return false; });
        std::printf("the wait gave up: %s\n", came ? "no" : "yes");
    } else if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::hours(1));
        std::printf("the sleep ended\n");
    } else if (name == "start") {
        const QmTest::ProcessResult sleeper = Play("sleep", {});
        std::printf("the sleeper ended with %d\n%s", sleeper.exit_code, sleeper.err.c_str());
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
