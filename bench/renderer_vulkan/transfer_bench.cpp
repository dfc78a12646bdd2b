// The transfer layer's bookkeeping and staging, on the installed driver, in
// one run:
// - ns per AccessBuffer, IsBufferAccessed and FlushBarriers of the runtime
//   over one recorded trace of draw-like accesses, beside a Boost.ICL
//   interval_set per buffer and kind doing the same bookkeeping (reads
//   widened to pages, sets emptied at a flush);
// - a staging ring Request beside a memcpy of the same bytes.
// The "allocs" counters count heap allocations (a counting operator new)
// inside the timed blocks, per iteration, after a warm-up pass: the runtime's
// steady state allocates nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/icl/interval_set.hpp>

#include "support/counting_new.h"

#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/transfers/vk_staging_buffer_pool.h"
#include "support/report_main.h"

namespace {

using namespace Vulkan;
using Clock = std::chrono::steady_clock;
using A = vk::AccessFlagBits2;
using S = vk::PipelineStageFlagBits2;

constexpr u32 BUFFERS = 16;
constexpr u32 DRAWS = 600;  ///< draws between two flushes

/// One access or check of the trace.
struct Op {
    u32 buffer;
    u64 offset;
    u64 size;
    vk::PipelineStageFlags2 stages;
    vk::AccessFlags2 access;
};

/// What draws touch between two flushes: per draw, checks of its vertex,
/// index and uniform ranges, then those reads and now and then a storage
/// write. Vertex data streams forward, uniforms come from a small ring
/// (repeats), storage writes land anywhere.
struct Trace {
    std::vector<Op> checks;
    std::vector<Op> accesses;

    Trace() {
        std::mt19937_64 random{29};
        u64 vertex_cursor = 0;
        for (u32 draw = 0; draw < DRAWS; ++draw) {
            const Op vertex{draw % 4, vertex_cursor, 0x600, S::eVertexAttributeInput,
                            A::eVertexAttributeRead};
            vertex_cursor = (vertex_cursor + 0x600) % 0x800000;
            const Op index{4 + draw % 2, (random() % 0x4000) * 0x40, 0x200, S::eIndexInput,
                           A::eIndexRead};
            const Op uniform{6, (random() % 32) * 0x100, 0x100,
                             S::eVertexShader | S::eFragmentShader, A::eUniformRead};
            for (const Op& op : {vertex, index, uniform}) {
                checks.push_back(op);
                accesses.push_back(op);
            }
            if (random() % 5 == 0) {
                accesses.push_back(Op{static_cast<u32>(7 + random() % 9),
                                      (random() % 0x10000) * 0x100, 0x80 + random() % 0x400,
                                      S::eComputeShader, A::eShaderWrite | A::eShaderRead});
            }
        }
    }
};

const Trace& TheTrace() {
    static const Trace trace;
    return trace;
}

/// The device, a scheduler recording directly, the runtime on it and the
/// trace's buffers.
struct Device {
    Device()
        : instance{std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                              FormatLists::Renderer())},
          scheduler{std::make_unique<Scheduler>(*instance)},
          runtime{std::make_unique<Runtime>(*instance, *scheduler)} {
        for (u32 i = 0; i < BUFFERS; ++i) {
            buffers.push_back(std::make_unique<VideoCore::Buffer>(
                *instance, 0, 0x10000, VideoCore::MemoryType::DeviceLocal, "trace buffer"));
        }
    }
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<VideoCore::Buffer>> buffers;
};

/// Lives for the process: the copy pool, which a submission waits for, is a
/// static that may be gone before any static of this file.
Device& TheDevice() {
    static Device* const device = new Device;
    return *device;
}

/// Runs `work` between two clock readings: the iteration's time. Adds the
/// nanoseconds and the heap allocations it made.
template <typename F>
void Timed(benchmark::State& state, double& ns, u64& allocations, F&& work) {
    const u64 before = QmBench::allocations.load(std::memory_order_relaxed);
    const auto start = Clock::now();
    work();
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    allocations += QmBench::allocations.load(std::memory_order_relaxed) - before;
    ns += elapsed;
    state.SetIterationTime(elapsed / 1e9);
}

void Report(benchmark::State& state, double ns, u64 allocations, size_t ops_per_iteration) {
    state.counters["ns_per_op"] =
        ns / static_cast<double>(state.iterations() * ops_per_iteration);
    state.counters["allocs"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops_per_iteration));
}

// The runtime. Each benchmark times one kind of call and keeps the others
// outside its clock readings; the command buffer the flushes record into is
// submitted now and then, outside them too.

void ReplayAccesses(Runtime& runtime,
                    const std::vector<std::unique_ptr<VideoCore::Buffer>>& buffers) {
    for (const Op& op : TheTrace().accesses) {
        runtime.AccessBuffer(*buffers[op.buffer], op.offset, op.size, op.stages, op.access);
    }
}

void BM_Runtime_AccessBuffer(benchmark::State& state) {
    Device& device = TheDevice();
    ReplayAccesses(*device.runtime, device.buffers);  // warm-up: the node pool grows once
    device.runtime->FlushBarriers();
    double ns = 0;
    u64 allocations = 0;
    u64 round = 0;
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] { ReplayAccesses(*device.runtime, device.buffers); });
        device.runtime->FlushBarriers();
        if (++round % 256 == 0) {
            device.scheduler->Finish();
        }
    }
    Report(state, ns, allocations, TheTrace().accesses.size());
}
BENCHMARK(BM_Runtime_AccessBuffer)->UseManualTime();

void BM_Runtime_IsBufferAccessed(benchmark::State& state) {
    Device& device = TheDevice();
    ReplayAccesses(*device.runtime, device.buffers);
    double ns = 0;
    u64 allocations = 0;
    u64 hits = 0;
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] {
            for (const Op& op : TheTrace().checks) {
                hits += device.runtime->IsBufferAccessed(*device.buffers[op.buffer], op.offset,
                                                         op.size, true);
            }
        });
    }
    benchmark::DoNotOptimize(hits);
    device.runtime->FlushBarriers();
    Report(state, ns, allocations, TheTrace().checks.size());
}
BENCHMARK(BM_Runtime_IsBufferAccessed)->UseManualTime();

void BM_Runtime_FlushBarriers(benchmark::State& state) {
    Device& device = TheDevice();
    double ns = 0;
    u64 allocations = 0;
    u64 round = 0;
    for (auto _ : state) {
        ReplayAccesses(*device.runtime, device.buffers);
        Timed(state, ns, allocations, [&] { device.runtime->FlushBarriers(); });
        if (++round % 256 == 0) {
            device.scheduler->Finish();
        }
    }
    Report(state, ns, allocations, 1);
}
BENCHMARK(BM_Runtime_FlushBarriers)->UseManualTime();

// The same bookkeeping with Boost.ICL: one interval_set per buffer and kind.

struct IclTracker {
    using Set = boost::icl::interval_set<u64>;
    using Interval = boost::icl::discrete_interval<u64>;
    std::array<std::array<Set, 2>, BUFFERS> sets;

    void Access(const Op& op) {
        const bool writes = static_cast<bool>(op.access & vk::AccessFlags2{Runtime::WRITE_ACCESS});
        u64 begin = op.offset;
        u64 end = op.offset + op.size - 1;
        if (writes) {
            sets[op.buffer][1].add(Interval::closed(begin, end));
        } else {
            begin &= ~u64{0xFFF};
            end |= 0xFFF;
        }
        if (op.access & vk::AccessFlags2{Runtime::READ_ACCESS}) {
            sets[op.buffer][0].add(Interval::closed(begin, end));
        }
    }
    bool Accessed(const Op& op, bool writes) const {
        const Interval range = Interval::closed(op.offset, op.offset + op.size - 1);
        return boost::icl::intersects(sets[op.buffer][1], range) ||
               (writes && boost::icl::intersects(sets[op.buffer][0], range));
    }
    void Flush() {
        for (auto& kinds : sets) {
            kinds[0].clear();
            kinds[1].clear();
        }
    }
    void Replay() {
        for (const Op& op : TheTrace().accesses) {
            Access(op);
        }
    }
};

void BM_IntervalSet_Access(benchmark::State& state) {
    IclTracker tracker;
    double ns = 0;
    u64 allocations = 0;
    tracker.Replay();
    tracker.Flush();
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] { tracker.Replay(); });
        tracker.Flush();
    }
    Report(state, ns, allocations, TheTrace().accesses.size());
}
BENCHMARK(BM_IntervalSet_Access)->UseManualTime();

void BM_IntervalSet_Accessed(benchmark::State& state) {
    IclTracker tracker;
    tracker.Replay();
    double ns = 0;
    u64 allocations = 0;
    u64 hits = 0;
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] {
            for (const Op& op : TheTrace().checks) {
                hits += tracker.Accessed(op, true);
            }
        });
    }
    benchmark::DoNotOptimize(hits);
    Report(state, ns, allocations, TheTrace().checks.size());
}
BENCHMARK(BM_IntervalSet_Accessed)->UseManualTime();

void BM_IntervalSet_Flush(benchmark::State& state) {
    IclTracker tracker;
    double ns = 0;
    u64 allocations = 0;
    for (auto _ : state) {
        tracker.Replay();
        Timed(state, ns, allocations, [&] { tracker.Flush(); });
    }
    Report(state, ns, allocations, 1);
}
BENCHMARK(BM_IntervalSet_Flush)->UseManualTime();

// A ring request of the staging pool beside copying the same bytes. The GPU
// passes the requests' ticks now and then (outside the clock), so the ring
// reuses its blocks instead of growing.

void BM_StagingRingRequest(benchmark::State& state) {
    Device& device = TheDevice();
    StagingBufferPool& staging = device.runtime->Staging();
    const u64 size = static_cast<u64>(state.range(0));
    double ns = 0;
    u64 allocations = 0;
    u64 round = 0;
    u64 offsets = 0;
    for (int i = 0; i < 1024; ++i) {
        staging.Request(size, VideoCore::MemoryType::HostUncached, 256);
    }
    device.scheduler->Finish();
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] {
            offsets += staging.Request(size, VideoCore::MemoryType::HostUncached, 256).offset;
        });
        if (++round % 1024 == 0) {
            device.scheduler->Finish();
        }
    }
    benchmark::DoNotOptimize(offsets);
    Report(state, ns, allocations, 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_StagingRingRequest)->Arg(256)->Arg(4096)->Arg(65536)->UseManualTime();

void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<u8> from(size, 0x5A);
    std::vector<u8> to(size);
    double ns = 0;
    u64 allocations = 0;
    for (auto _ : state) {
        Timed(state, ns, allocations, [&] { std::memcpy(to.data(), from.data(), size); });
        benchmark::ClobberMemory();
    }
    Report(state, ns, allocations, 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpySameBytes)->Arg(256)->Arg(4096)->Arg(65536)->UseManualTime();

} // namespace

QM_BENCHMARK_MAIN();
