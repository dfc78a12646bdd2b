// The draw pipe's costs, in one run beside a mutex-and-condition-variable
// queue carrying the same bytes:
// - PostDraw: packing one packet with eight changed register blocks through
//   a real rasterizer (the pipe on), the draw-record thread replaying it;
// - the hand-off of one record of that size, producer to consumer and back
//   (the producer waits until the consumer took it), through the ring and
//   through the locked queue;
// - 1024 such records pushed, then waited for, through both.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rasterizer_bench_setup.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "support/report_main.h"

namespace {

constexpr u64 kGuestSize = 4ull << 20;
// A packet of eight changed register blocks: header, indices and blocks.
constexpr u32 kPacketBytes = 88 + 16 + 8 * 128;
constexpr u32 kBatch = 1024;

struct Setup : Vulkan::Bench::RasterizerSetup {
    bool ready = false;
};

Setup& Ready() {
    static Setup* setup = [] {
        auto* s = new Setup;  // lives for the process
        setenv("QM_DRAW_PIPE", "1", 0);
        if (!s->Make(kGuestSize)) {
            return s;
        }
        // Primitive type 0: every packet is a filter pass, which needs no pipeline.
        s->liverpool->registers.SetDefaults();
        s->ready = s->rasterizer->HasDrawPipe();
        return s;
    }();
    return *setup;
}

// This thread stands in for the command processor's: the only producer.
void BM_PostDrawPacking(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no Vulkan device or no draw pipe");
        return;
    }
    Vulkan::DrawPipe& pipe = *s.rasterizer->GetDrawPipe();
    AmdGpu::RegDirty& dirty = s.liverpool->dirty_blocks;
    u32 n = 0;
    for (auto _ : state) {
        for (u32 b = 0; b < 8; ++b) {
            dirty.Set(0x500 + b * 3);
        }
        s.rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
        if (++n % kBatch == 0) {
            pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "bench");
        }
    }
    pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "bench");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostDrawPacking);

// The consumer of both queues: touches every byte like a replay would.
struct Sink {
    std::atomic<u64> taken{0};
    std::atomic<u64> sum{0};

    void Take(const u8* bytes, u32 length) {
        u64 total = 0;
        for (u32 i = 0; i < length; i += 64) {
            total += bytes[i];
        }
        sum.fetch_add(total, std::memory_order_relaxed);
        taken.fetch_add(1, std::memory_order_release);
    }
    static void Consume(void* user, const u8* payload, u32 length) {
        static_cast<Sink*>(user)->Take(payload, length);
    }
    void WaitFor(u64 count) const {
        while (taken.load(std::memory_order_acquire) < count) {
            _mm_pause();
        }
    }
};

/// A locked queue of byte records with one consumer thread.
class LockedQueue {
public:
    explicit LockedQueue(Sink& sink_) : sink{sink_}, thread{[this](std::stop_token stop) {
        Run(stop);
    }} {}
    ~LockedQueue() {
        thread.request_stop();
        {
            std::scoped_lock lock{mutex};
        }
        cv.notify_one();
    }
    void Push(const u8* bytes, u32 length) {
        {
            std::scoped_lock lock{mutex};
            records.emplace_back(bytes, bytes + length);
        }
        cv.notify_one();
    }

private:
    void Run(std::stop_token stop) {
        std::unique_lock lock{mutex};
        while (!stop.stop_requested()) {
            cv.wait(lock, [&] { return !records.empty() || stop.stop_requested(); });
            while (!records.empty()) {
                std::vector<u8> record = std::move(records.front());
                records.pop_front();
                lock.unlock();
                sink.Take(record.data(), static_cast<u32>(record.size()));
                lock.lock();
            }
        }
    }

    Sink& sink;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<u8>> records;
    std::jthread thread;
};

std::vector<u8> Packet() {
    std::vector<u8> bytes(kPacketBytes);
    for (u32 i = 0; i < kPacketBytes; ++i) {
        bytes[i] = static_cast<u8>(i * 7);
    }
    return bytes;
}

void BM_RingHandoff(benchmark::State& state) {
    Sink sink;
    Vulkan::DrawPipe pipe(&Sink::Consume, &sink);
    const std::vector<u8> bytes = Packet();
    u64 sent = 0;
    for (auto _ : state) {
        std::memcpy(pipe.Begin(kPacketBytes), bytes.data(), kPacketBytes);
        pipe.Commit(kPacketBytes);
        sink.WaitFor(++sent);
    }
}
BENCHMARK(BM_RingHandoff)->UseRealTime();

void BM_LockedQueueHandoff(benchmark::State& state) {
    Sink sink;
    LockedQueue queue{sink};
    const std::vector<u8> bytes = Packet();
    u64 sent = 0;
    for (auto _ : state) {
        queue.Push(bytes.data(), kPacketBytes);
        sink.WaitFor(++sent);
    }
}
BENCHMARK(BM_LockedQueueHandoff)->UseRealTime();

void BM_RingBatch(benchmark::State& state) {
    Sink sink;
    Vulkan::DrawPipe pipe(&Sink::Consume, &sink);
    const std::vector<u8> bytes = Packet();
    u64 sent = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < kBatch; ++i) {
            std::memcpy(pipe.Begin(kPacketBytes), bytes.data(), kPacketBytes);
            pipe.Commit(kPacketBytes);
        }
        sent += kBatch;
        sink.WaitFor(sent);
    }
    state.SetItemsProcessed(static_cast<s64>(sent));
}
BENCHMARK(BM_RingBatch)->UseRealTime();

void BM_LockedQueueBatch(benchmark::State& state) {
    Sink sink;
    LockedQueue queue{sink};
    const std::vector<u8> bytes = Packet();
    u64 sent = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < kBatch; ++i) {
            queue.Push(bytes.data(), kPacketBytes);
        }
        sent += kBatch;
        sink.WaitFor(sent);
    }
    state.SetItemsProcessed(static_cast<s64>(sent));
}
BENCHMARK(BM_LockedQueueBatch)->UseRealTime();

} // namespace

QM_BENCHMARK_MAIN();
