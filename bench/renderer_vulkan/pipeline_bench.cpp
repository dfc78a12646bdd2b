// The pipeline cache's per-draw lookup on a hit, against its floor in the
// same run: GetGraphicsPipeline for a draw of a vertex and a fragment program
// whose pipeline is built (key formation from the registers, both program
// lookups with the table walk that gathers their descriptors and their
// permutation match, the map lookup), and the XXH3-64 hash plus memcmp of
// one 352-byte key alone. The programs are the pipeline tests' (assembled by
// llvm-mc), copied into guest memory with their table: each stage reads eight
// buffers and eight images whose V#s and T#s lie in the table that its user
// data points at, so every lookup reads 16 descriptors per stage.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "runtime_memory/test_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {

using namespace Vulkan;

/// The resource programs' table: eight V#s of 64 records of 16 bytes (32-bit
/// float), then eight T#s of 2D 16 x 16 8_8_8_8 unorm images, over host memory
/// (guest addresses are host addresses). The pipeline lookup reads the
/// descriptors only (from the table's copy in guest memory), never the memory
/// behind them.
struct ResourceTable {
    ResourceTable() {
        for (u32 i = 0; i < 8; ++i) {
            const u64 address = reinterpret_cast<u64>(&backing[i * 1024]);
            words[4 * i] = static_cast<u32>(address);
            words[4 * i + 1] = static_cast<u32>(address >> 32) | 16u << 16;
            words[4 * i + 2] = 64;
            words[4 * i + 3] = 0xFAC | 4u << 12 | 14u << 15;  // xyzw, 32_32_32_32 float
        }
        for (u32 i = 0; i < 8; ++i) {
            u32* t = &words[32 + 8 * i];
            const u64 address = reinterpret_cast<u64>(&backing[8192 + i * 1024]);
            t[0] = static_cast<u32>(address >> 8);
            t[1] = static_cast<u32>(address >> 40) | 10u << 20;  // 8_8_8_8, unorm
            t[2] = 15u | 15u << 14;                               // 16 x 16
            t[3] = 0xFAC | 8u << 20 | 9u << 28;                   // xyzw, linear, 2D
            t[4] = 15u << 13;                                     // pitch 16
        }
    }
    alignas(256) std::array<u32, 96> words{};
    alignas(256) std::array<u8, 16384> backing{};
};

/// The programs, then the table, copied into guest memory mapped through the
/// runtime's memory services, as a game's programs and tables lie: the
/// record search asks the runtime's memory map for their protection.
class GuestCopy {
public:
    static constexpr u64 kSize = 256 * 1024;

    GuestCopy(const PipelineTest::Programs& programs, const ResourceTable& table) {
        void* at = nullptr;
        if (programs.Size() + sizeof(table.words) > kSize || runtime_fault_install() != 0 ||
            Runtime::Memory::direct_map(&at, kSize, MemoryTest::kReadWrite, 0, block.offset(),
                                        64 * 1024) != 0) {
            return;
        }
        base = static_cast<u8*>(at);
        std::memcpy(base, reinterpret_cast<const void*>(programs.Address(0)), programs.Size());
        table_offset = (programs.Size() + 255) & ~u64{255};
        std::memcpy(base + table_offset, table.words.data(), sizeof(table.words));
    }
    bool Mapped() const { return base != nullptr; }
    u64 Program(u32 offset) const { return reinterpret_cast<u64>(base) + offset; }
    u64 Table() const { return reinterpret_cast<u64>(base) + table_offset; }

private:
    MemoryTest::DirectBlock block{kSize, 64 * 1024};
    u8* base = nullptr;
    u64 table_offset = 0;
};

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
        set(0x2C48, guest.Program(PipelineTest::kVsResources));
        set(0x2C08, guest.Program(PipelineTest::kPsResources));
        // Two user-data registers (RSRC2) holding the table's address, from
        // user data 0 of each stage.
        for (const u32 rsrc2 : {0x2C4Bu, 0x2C0Bu}) {
            regs[rsrc2] = 2u << 1;
            regs[rsrc2 + 1] = static_cast<u32>(guest.Table());
            regs[rsrc2 + 2] = static_cast<u32>(guest.Table() >> 32);
        }
        regs[0xC242] = 4;  // triangle list
    }

    /// Empty when the lookup hits a pipeline whose two stages hold the
    /// eight buffers and eight images each, else what differs.
    std::string CheckHit() {
        if (!programs.Loaded()) {
            return "the test programs are missing";
        }
        if (!guest.Mapped()) {
            return "no guest memory for the programs";
        }
        const GraphicsPipeline* pipeline = cache->GetGraphicsPipeline();
        if (pipeline == nullptr || pipeline != cache->GetGraphicsPipeline()) {
            return "the test programs did not build a pipeline";
        }
        for (const Shader::SwStage stage : {Shader::SwStage::Vertex, Shader::SwStage::Fragment}) {
            const Shader::Info* info = pipeline->GetStages()[static_cast<size_t>(stage)];
            const auto guest = info == nullptr ? 0 : std::ranges::count_if(info->buffers, [](const auto& b) {
                return b.buffer_type == Shader::BufferType::Guest;
            });
            if (info == nullptr || guest != 8 || info->images.size() != 8) {
                return "a stage does not read eight buffers and eight images";
            }
        }
        return {};
    }
    ~Device() {
        (void)instance->GetDevice().waitIdle();
        cache.reset();
        scheduler.reset();
    }

    PipelineTest::Programs programs;
    std::unique_ptr<ResourceTable> table = std::make_unique<ResourceTable>();
    GuestCopy guest{programs, *table};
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
    if (const std::string problem = d.CheckHit(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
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
