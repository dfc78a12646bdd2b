// The pipeline cache's per-draw lookup on a hit, against its floor in the
// same run: GetGraphicsPipeline for a draw of a vertex and a fragment program
// whose pipeline is built (key formation from the registers, both program
// lookups with their permutation match, the map lookup), and the XXH3-64 hash
// plus memcmp of one 352-byte key alone. The programs are the pipeline
// tests' (assembled by llvm-mc); they hold no resources yet, so the
// permutation match compares no buffer or image entries.

#include <cstdlib>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace Vulkan;

struct Device {
    Device()
        : instance{std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                              FormatLists::Renderer())},
          liverpool{std::make_unique<AmdGpu::Liverpool>()},
          scheduler{std::make_unique<Scheduler>(*instance, false)},
          cache{std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 12)} {
        AmdGpu::Regs& regs = liverpool->registers;
        const auto set = [&](u32 lo, u64 address) {
            regs[lo] = static_cast<u32>(address >> 8);
            regs[lo + 1] = static_cast<u32>(address >> 40);
        };
        set(0x2C48, programs.Address(PipelineTest::kVsEmpty));
        set(0x2C08, programs.Address(PipelineTest::kPsEmpty));
        regs[0xC242] = 4;  // triangle list
    }
    ~Device() {
        (void)instance->GetDevice().waitIdle();
        cache.reset();
        scheduler.reset();
    }

    PipelineTest::Programs programs;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
};

Device& TheDevice() {
    static Device device;
    return device;
}

void BM_GetGraphicsPipelineHit(benchmark::State& state) {
    Device& d = TheDevice();
    if (!d.programs.Loaded() || d.cache->GetGraphicsPipeline() == nullptr) {
        state.SkipWithError("the test programs did not build a pipeline");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.cache->GetGraphicsPipeline());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGraphicsPipelineHit);

void BM_KeyHashAndCompare(benchmark::State& state) {
    GraphicsPipelineKey key{};
    key.Clear();
    key.stage_keys[0] = 0x9E4778C9;
    key.raster_state = 0x284;
    GraphicsPipelineKey stored = key;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&key);
        const u64 hash = XXH3_64bits(&key, sizeof(key));
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(std::memcmp(&key, &stored, sizeof(key)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyHashAndCompare);

} // namespace

int main(int argc, char** argv) {
    // The assembled programs of the build tree, unless the caller names others.
    setenv("QM_PIPELINE_PROGRAMS", QM_PIPELINE_PROGRAMS_PATH, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
