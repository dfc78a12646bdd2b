#pragma once

// Bounds for tests whose failure mode is a hang: the body runs on its own
// thread, and when it has not finished in time the test process reports the
// failure and ends instead of stalling the suite.

#include <chrono>
#include <functional>

namespace SyncTest {

void RunBounded(const std::function<void()>& body, std::chrono::seconds bound = std::chrono::seconds(30));

/// Spins (yielding) until the condition holds; used inside bounded bodies.
void WaitFor(const std::function<bool()>& condition);

} // namespace SyncTest
