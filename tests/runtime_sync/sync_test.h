#pragma once

// Helpers of the synchronisation tests: the console codes they expect, calls
// on another thread, and bounds for tests whose failure mode is a hang (the
// body runs on its own thread; when it has not finished in time the test
// process reports the failure and ends instead of stalling the suite).

#include <chrono>
#include <cstdint>
#include <functional>

namespace SyncTest {

constexpr int32_t Code(uint32_t value) {
    return static_cast<int32_t>(value);
}
inline constexpr int32_t kPerm = Code(0x80020001u);
inline constexpr int32_t kNoSuchSema = Code(0x80020003u);
inline constexpr int32_t kDeadlock = Code(0x8002000Bu);
inline constexpr int32_t kDeleted = Code(0x8002000Du);
inline constexpr int32_t kBusy = Code(0x80020010u);
inline constexpr int32_t kInvalid = Code(0x80020016u);
inline constexpr int32_t kNoMoreIds = Code(0x8002001Cu);
inline constexpr int32_t kTimedOut = Code(0x8002003Cu);
inline constexpr int32_t kCancelled = Code(0x80020055u);

/// Runs the call on a new thread and returns its result.
int32_t OnOtherThread(const std::function<int32_t()>& call);

/// Runs the body on a new thread; when it has not ended by the time the test
/// gives up (a lost wake-up or a deadlock), says so and ends the program.
void RunBounded(const std::function<void()>& body);

/// Spins (yielding) until the condition holds; used inside bounded bodies.
void WaitFor(const std::function<bool()>& condition);

} // namespace SyncTest
