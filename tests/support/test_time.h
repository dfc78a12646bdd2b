#pragma once

// How long a test may wait: until shortly before the test runner ends the
// test. A test waits for the event it expects (a child's end, a line, a
// frame), never for a fixed time of its own: a machine shared with other
// work runs it several times slower, and the runner's per-test limit is the
// one limit that ends a hung test.
//
// qm_test passes the runner's limit in as QM_TEST_TIMEOUT (seconds); the
// program's start is when the runner's clock started. Each process hands
// the moment it gives up to the processes it starts (QM_TEST_GIVE_UP, the
// steady clock's nanoseconds), so that a child gives up before its parent
// and the parent can still say what the child printed. A program run by hand
// without either variable gives each wait kUnknownLimit.

#include <chrono>

namespace QmTest {

using TestClock = std::chrono::steady_clock;

/// The time a wait gets when the runner's limit is not known.
inline constexpr std::chrono::seconds kUnknownLimit{300};

/// The moment this process's waits give up: a little before the runner ends
/// the test, so that the case still reports what it waited for; without a
/// known limit, kUnknownLimit from now.
TestClock::time_point GiveUpTime();

/// The time left until GiveUpTime(), at least a millisecond (for
/// condition_variable::wait_for, future::wait_for, poll).
std::chrono::milliseconds TimeToGiveUp();

/// Whether the runner's limit is known, so GiveUpTime() is one moment for
/// the whole process.
bool TestLimitKnown();

/// Reads the limit the process was given and hands its own give-up moment to
/// the processes it starts (it sets the environment: call it while the
/// process has one thread). The test programs' start-up calls it before the
/// first case. A helper program that does not call it reads the limit at its
/// first wait, and its children inherit its parent's moment.
void StartTestClock();

/// Polls `done` until it holds or the test gives up; true when it held.
template <typename Done>
bool PollUntil(Done&& done, std::chrono::milliseconds step = std::chrono::milliseconds(10));

} // namespace QmTest

#include <thread>

template <typename Done>
bool QmTest::PollUntil(Done&& done, std::chrono::milliseconds step) {
    const auto give_up = GiveUpTime();
    while (!done()) {
        if (TestClock::now() >= give_up) {
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}
