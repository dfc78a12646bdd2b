/*
 * Runs test bodies on other threads and turns a hang into a reported failure: RunBounded waits on
 * a future that the body's thread fulfils at its end.
 */
#include "sync_test.h"
#include "support/test_time.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace SyncTest {

int32_t OnOtherThread(const std::function<int32_t()>& call) {
    int32_t result = 0;
    std::thread([&] { result = call(); }).join();
    return result;
}

void RunBounded(const std::function<void()>& body) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(QmTest::TimeToGiveUp()) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: bounded section did not finish before the test's time ran out "
                             "(lost wake-up or deadlock)\n");
        std::fflush(stderr);
        // The stuck thread cannot be joined, and destroying a joinable std::thread would call
        // std::terminate, so the process ends here without destructors or exit handlers.
        std::_Exit(1);
    }
    runner.join();
}

void WaitFor(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

} // namespace SyncTest
