// A draw's target steps on the installed driver (lavapipe here), through a
// real rasterizer over guest memory mapped through the runtime: the
// render-target lookup answered by each target's slot (the same registers as
// the last draw) and by the shared cache (two target sets in turn), and the
// pass setup answered by the memo beside the full setup.

#include <benchmark/benchmark.h>

#include <memory>

#include "common/disabled_optimizations.h"
#include "rasterizer_bench_setup.h"
#include "video_core/amdgpu/tiling.h"
#include "support/report_main.h"

namespace {

constexpr u64 kGuestSize = 16ull << 20;

struct Setup : Vulkan::Bench::RasterizerSetup {
    bool ready = false;

    /// Four 256 x 256 colour targets and a depth target from `offset` on.
    void SetTargets(u64 offset) {
        AmdGpu::Regs& regs = liverpool->registers;
        for (u32 i = 0; i < 4; ++i) {
            const u32 at = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * i;
            regs[at + 0] = static_cast<u32>((base + offset + i * 0x40000ull) >> 8);
            regs[at + 1] = 256 / 8 - 1;
            regs[at + 2] = 256 * 256 / 64 - 1;
            regs[at + 4] = 10u << 2;
            regs[at + 5] = static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned);
        }
        const u32 z_base = static_cast<u32>((base + offset + 0x100000) >> 8);
        regs[AmdGpu::Reg::DbDepthInfo + 1] = 3;
        regs[AmdGpu::Reg::DbDepthInfo + 3] = z_base;
        regs[AmdGpu::Reg::DbDepthInfo + 5] = z_base;
        regs[AmdGpu::Reg::DbDepthInfo + 7] = (256 / 8 - 1) | (256 / 8 - 1) << 11;
        regs[AmdGpu::Reg::DbDepthInfo + 8] = 256 * 256 / 64 - 1;
        regs[AmdGpu::Reg::DbDepthControl] = 0x6;
    }
};

Setup& Ready() {
    static Setup* setup = [] {
        auto* s = new Setup;  // lives for the process
        if (!s->Make(kGuestSize)) {
            return s;
        }
        AmdGpu::Regs& regs = s->liverpool->registers;
        regs.SetDefaults();
        regs[AmdGpu::Reg::CbColorControl] = 1u << 4;
        regs[0xA08E] = 0xFFFFFFFF;  // CB_TARGET_MASK
        s->ready = true;
        return s;
    }();
    return *setup;
}

Vulkan::PassPipeline FourTargets() {
    Vulkan::PassPipeline pipeline;
    pipeline.mrt_mask = 0xF;
    for (u32 i = 0; i < 4; ++i) {
        pipeline.color_samples[i] = 1;
    }
    return pipeline;
}

void BM_LookupSlotHit(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    s.SetTargets(0);
    const Vulkan::PassPipeline pipeline = FourTargets();
    for (auto _ : state) {
        s.rasterizer->PrepareRenderState(pipeline);
        s.rasterizer->ReleaseBoundImages();
    }
}
BENCHMARK(BM_LookupSlotHit);

void BM_LookupCacheHit(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const Vulkan::PassPipeline pipeline = FourTargets();
    u64 turn = 0;
    for (auto _ : state) {
        s.SetTargets((turn++ & 1) * 0x400000);
        s.rasterizer->PrepareRenderState(pipeline);
        s.rasterizer->ReleaseBoundImages();
    }
}
BENCHMARK(BM_LookupCacheHit);

void BeginRendering(benchmark::State& state, bool memo) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    s.SetTargets(0);
    const Vulkan::PassPipeline pipeline = FourTargets();
    Common::DisabledOptimizations::Set(Common::DisabledOptimizations::Bit::BeginMemo, !memo);
    s.rasterizer->PrepareRenderState(pipeline);
    s.scheduler->BeginRendering(s.rasterizer->BeginRendering(pipeline));
    s.runtime->FlushBarriers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.rasterizer->BeginRendering(pipeline));
    }
    s.rasterizer->ReleaseBoundImages();
    s.scheduler->Finish();
    Common::DisabledOptimizations::Set(Common::DisabledOptimizations::Bit::BeginMemo, false);
}

void BM_BeginRenderingMemoHit(benchmark::State& state) {
    BeginRendering(state, true);
}
BENCHMARK(BM_BeginRenderingMemoHit);

void BM_BeginRenderingFull(benchmark::State& state) {
    BeginRendering(state, false);
}
BENCHMARK(BM_BeginRenderingFull);

} // namespace

QM_BENCHMARK_MAIN();
