// TraceQueue::Push from one and from eight threads while the first thread
// drains the queue as the writer would, beside one lock and unlock of an
// uncontended std::mutex: the floor a push cannot go under.

#include <chrono>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "model/rules/trace_files.h"
#include "model/rules/trace_record.h"
#include "support/report_main.h"

namespace {

using namespace Core::Quillmoor;

TraceQueue& Queue() {
    static TraceQueue queue{kTraceQueueLines};
    return queue;
}

void BM_TraceQueuePush(benchmark::State& state) {
    const std::string line = EncodeTraceRecord(
        {1700000000123, "place", {{"from-state", "Loading"}, {"to-map", "1c000000"}, {"cause", "Load"}}});
    TraceQueue& queue = Queue();
    u64 pushed = 0;
    u64 refused = 0;
    for (auto _ : state) {
        std::string copy = line;
        (queue.Push(std::move(copy)) ? pushed : refused) += 1;
        // The writer's part: the first thread takes everything now and then.
        if (state.thread_index() == 0 && (pushed + refused) % 64 == 0) {
            benchmark::DoNotOptimize(queue.Take(std::chrono::milliseconds{0}));
        }
    }
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        queue.Take(std::chrono::milliseconds{0});
        queue.TakeDropped();
    }
}
BENCHMARK(BM_TraceQueuePush)->Threads(1)->Threads(8)->UseRealTime();

void BM_UncontendedMutex(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_UncontendedMutex);

} // namespace

QM_BENCHMARK_MAIN();
