// The pipeline cache's per-draw lookup on a hit, against its floor in the
// same run: GetGraphicsPipeline for a draw of a vertex and a fragment program
// whose pipeline is built (key formation from the registers, both program
// lookups with the table walk that gathers their descriptors and their
// permutation match, the map lookup), and the XXH3-64 hash plus memcmp of
// one 352-byte key alone. The programs are the pipeline tests' (assembled by
// llvm-mc), copied into guest memory with their tables: each stage reads
// eight buffers and eight images whose V#s and T#s lie in the table that its
// user data points at, so every lookup reads 16 descriptors per stage.
//
// Three draws: the same draw again (the same table each call); the same
// programs with another table each call, as a game's consecutive draws are
// (64 tables of other buffers and images, of other sizes, in the same
// formats: one pipeline); and tables that change what the programs'
// specialisations read (their images read as unsigned integers every other
// call: two pipelines in turn, each call checked to get its own).

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

/// The resource programs' table: eight V#s of 16-byte records (32-bit
/// float), then eight T#s of 2D 8_8_8_8 images, over host memory (guest
/// addresses are host addresses). The pipeline lookup reads the descriptors
/// only (from the table's copy in guest memory), never the memory behind
/// them. Table `n` of a run of tables takes other addresses, record counts
/// and image sizes; `uint_images` reads the images as unsigned integers
/// (another specialisation of both programs).
struct ResourceTable {
    explicit ResourceTable(u32 n = 0, bool uint_images = false) {
        for (u32 i = 0; i < 8; ++i) {
            const u64 address = reinterpret_cast<u64>(&backing[i * 1024 + 16 * (n % 4)]);
            words[4 * i] = static_cast<u32>(address);
            words[4 * i + 1] = static_cast<u32>(address >> 32) | 16u << 16;
            words[4 * i + 2] = 64 - (n % 8);
            words[4 * i + 3] = 0xFAC | 4u << 12 | 14u << 15;  // xyzw, 32_32_32_32 float
        }
        for (u32 i = 0; i < 8; ++i) {
            u32* t = &words[32 + 8 * i];
            const u64 address = reinterpret_cast<u64>(&backing[8192 + i * 1024]) + 256 * (n % 2);
            const u32 size = 15u - (n % 4);
            t[0] = static_cast<u32>(address >> 8);
            t[1] = static_cast<u32>(address >> 40) | 10u << 20 | (uint_images ? 4u : 0u) << 26;
            t[2] = size | size << 14;                 // (16 - n % 4) squared
            t[3] = 0xFAC | 8u << 20 | 9u << 28;       // xyzw, linear, 2D
            t[4] = size << 13;                        // pitch
        }
    }
    alignas(256) std::array<u32, 96> words{};
    alignas(256) std::array<u8, 16384> backing{};
};

/// The programs, then the tables, copied into guest memory mapped through
/// the runtime's memory services, as a game's programs and tables lie: the
/// record search asks the runtime's memory map for their protection.
class GuestCopy {
public:
    static constexpr u64 kSize = 256 * 1024;
    static constexpr u64 kTableStride = 512;

    GuestCopy(const PipelineTest::Programs& programs, std::span<const std::unique_ptr<ResourceTable>> tables) {
        void* at = nullptr;
        table_offset = (programs.Size() + 255) & ~u64{255};
        if (table_offset + tables.size() * kTableStride > kSize || runtime_fault_install() != 0 ||
            Runtime::Memory::direct_map(&at, kSize, MemoryTest::kReadWrite, 0, block.offset(),
                                        64 * 1024) != 0) {
            return;
        }
        base = static_cast<u8*>(at);
        std::memcpy(base, reinterpret_cast<const void*>(programs.Address(0)), programs.Size());
        for (size_t i = 0; i < tables.size(); ++i) {
            std::memcpy(base + table_offset + i * kTableStride, tables[i]->words.data(),
                        sizeof(tables[i]->words));
        }
    }
    bool Mapped() const { return base != nullptr; }
    u64 Program(u32 offset) const { return reinterpret_cast<u64>(base) + offset; }
    u64 Table(size_t i = 0) const { return reinterpret_cast<u64>(base) + table_offset + i * kTableStride; }

private:
    MemoryTest::DirectBlock block{kSize, 64 * 1024};
    u8* base = nullptr;
    u64 table_offset = 0;
};

/// The tables in guest memory: table 0 (the repeated draw's), then
/// kOtherTables of other resources in the same formats, then as many whose
/// images read as unsigned integers.
constexpr size_t kOtherTables = 64;

std::vector<std::unique_ptr<ResourceTable>> MakeTables() {
    std::vector<std::unique_ptr<ResourceTable>> tables;
    tables.push_back(std::make_unique<ResourceTable>());
    for (const bool uint_images : {false, true}) {
        for (u32 n = 0; n < kOtherTables; ++n) {
            tables.push_back(std::make_unique<ResourceTable>(n + 1, uint_images));
        }
    }
    return tables;
}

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
        }
        UseTable(0);
        regs[0xC242] = 4;  // triangle list
    }

    /// Points both stages' user data 0-1 at table i of the guest copy.
    void UseTable(size_t i) {
        AmdGpu::Regs& regs = liverpool->registers;
        const u64 address = guest.Table(i);
        for (const u32 rsrc2 : {0x2C4Bu, 0x2C0Bu}) {
            regs[rsrc2 + 1] = static_cast<u32>(address);
            regs[rsrc2 + 2] = static_cast<u32>(address >> 32);
        }
    }
    /// Table n (0 to kOtherTables - 1) of the other tables of one format.
    static size_t OtherTable(size_t n, bool uint_images) {
        return 1 + (uint_images ? kOtherTables : 0) + n % kOtherTables;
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
    std::vector<std::unique_ptr<ResourceTable>> tables = MakeTables();
    GuestCopy guest{programs, tables};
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
    d.UseTable(0);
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

/// The pipelines of the other tables of each format (images read as floats,
/// then as unsigned integers), each built before the timing, every table of
/// a format checked to give its format's one; else what differs.
std::string PipelinesOfTables(Device& d, std::array<const GraphicsPipeline*, 2>& out) {
    if (std::string problem = d.CheckHit(); !problem.empty()) {
        return problem;
    }
    for (const bool uint_images : {false, true}) {
        d.UseTable(Device::OtherTable(0, uint_images));
        out[uint_images] = d.cache->GetGraphicsPipeline();
        if (out[uint_images] == nullptr) {
            return "a table of other resources did not build a pipeline";
        }
    }
    if (out[0] == out[1]) {
        return "tables whose images read as integers got the pipeline of float images";
    }
    for (size_t n = 0; n < 2 * kOtherTables; ++n) {
        const bool uint_images = (n & 1) != 0;
        d.UseTable(Device::OtherTable(n / 2, uint_images));
        if (d.cache->GetGraphicsPipeline() != out[uint_images]) {
            return "a table got another pipeline than the others of its format";
        }
    }
    return {};
}

// The same programs, another table each call, one pipeline: a game's
// consecutive draws of one material.
void BM_GetGraphicsPipelineOtherTable(benchmark::State& state) {
    Device& d = TheDevice();
    std::array<const GraphicsPipeline*, 2> pipelines{};
    if (const std::string problem = PipelinesOfTables(d, pipelines); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        d.UseTable(Device::OtherTable(n++, false));
        const GraphicsPipeline* const pipeline = d.cache->GetGraphicsPipeline();
        benchmark::DoNotOptimize(pipeline);
        if (pipeline != pipelines[0]) [[unlikely]] {
            state.SkipWithError("a table got another pipeline");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGraphicsPipelineOtherTable);

// Tables that change what the specialisations read every call: the images
// read as floats, then as unsigned integers, two pipelines in turn.
void BM_GetGraphicsPipelineOtherSpecialisation(benchmark::State& state) {
    Device& d = TheDevice();
    std::array<const GraphicsPipeline*, 2> pipelines{};
    if (const std::string problem = PipelinesOfTables(d, pipelines); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        const bool uint_images = (n & 1) != 0;
        d.UseTable(Device::OtherTable(n++ / 2, uint_images));
        const GraphicsPipeline* const pipeline = d.cache->GetGraphicsPipeline();
        benchmark::DoNotOptimize(pipeline);
        if (pipeline != pipelines[uint_images]) [[unlikely]] {
            state.SkipWithError("a table got the pipeline of the other format");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGraphicsPipelineOtherSpecialisation);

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
