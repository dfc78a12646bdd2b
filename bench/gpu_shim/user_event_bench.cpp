// Trigger-to-wake latency of a user event, beside a bare condition variable
// doing the same hand-off.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/libraries/kernel/equeue.h"
#include "support/report_main.h"

namespace {

using namespace Libraries::Kernel;

// A round trip: the main thread triggers a user event on one queue, the
// waiter wakes and triggers one on a second queue, on which the main thread
// waits. Two trigger-to-wake hand-offs per iteration, as in the
// condition-variable version below.
void BM_UserEventTriggerToWake(benchmark::State& state) {
    s64 request = 0;
    s64 answer = 0;
    sceKernelCreateEqueue(&request, "request");
    sceKernelCreateEqueue(&answer, "answer");
    sceKernelAddUserEventEdge(request, 1);
    sceKernelAddUserEventEdge(answer, 2);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        OrbisKernelEvent event;
        int count = 0;
        while (sceKernelWaitEqueue(request, &event, 1, &count, nullptr) == 0 && !stop.load()) {
            sceKernelTriggerUserEvent(answer, 2, nullptr);
        }
    });
    for (auto _ : state) {
        sceKernelTriggerUserEvent(request, 1, nullptr);
        OrbisKernelEvent event;
        int count = 0;
        sceKernelWaitEqueue(answer, &event, 1, &count, nullptr);
    }
    stop = true;
    sceKernelTriggerUserEvent(request, 1, nullptr);
    waiter.join();
    sceKernelDeleteEqueue(request);
    sceKernelDeleteEqueue(answer);
}

void BM_ConditionVariableHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool request = false;
    bool answer = false;
    bool stop = false;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        while (true) {
            cv.wait(lock, [&] { return request || stop; });
            if (stop) {
                return;
            }
            request = false;
            answer = true;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        request = true;
        cv.notify_all();
        cv.wait(lock, [&] { return answer; });
        answer = false;
    }
    {
        std::scoped_lock lock(mutex);
        stop = true;
    }
    cv.notify_all();
    waiter.join();
}

} // namespace

BENCHMARK(BM_UserEventTriggerToWake)->UseRealTime();
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();

QM_BENCHMARK_MAIN();
