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
//
// Then a frame's materials: N of them (2 to 32) drawn in turn or in shuffled
// order, each of its own colour control or its own specialisation, another
// table each draw; and a colour target's mask toggled each draw under a
// pixel program that writes it.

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
#include "support/report_main.h"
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

/// The registers a frame's materials set, as they were once it ends.
class MaterialState {
public:
    static constexpr u32 kCbColorControl = 0xA202;
    static constexpr u32 kCbTargetMask = 0xA08E;
    static constexpr u32 kSpiShaderColFormat = 0xA1C5;
    static constexpr u32 kCbColor0Base = 0xA318;
    static constexpr u32 kCbColor0Info = 0xA318 + 4;
    static constexpr u32 kPsPgmLo = 0x2C08;

    explicit MaterialState(Device& device) : d{device}, regs{device.liverpool->registers} {
        for (const u32 reg : kRegs) {
            saved.push_back(regs[reg]);
        }
    }
    ~MaterialState() {
        for (size_t i = 0; i < kRegs.size(); ++i) {
            regs[kRegs[i]] = saved[i];
        }
    }
    MaterialState(const MaterialState&) = delete;
    MaterialState& operator=(const MaterialState&) = delete;

    /// Material m: raster operation m / 2 of the 16 of the colour control (no
    /// target bound: the programs read resources only), images read as
    /// floats (m even) or as unsigned integers (m odd), through table `n` of
    /// that format; materials that differ in a register and materials that
    /// differ only in what their specialisations read.
    void Material(u32 m, size_t n) {
        regs[kCbColorControl] = 1u << 4 | 0x11u * ((12 + m / 2) % 16) << 16;
        d.UseTable(Device::OtherTable(n, (m & 1) != 0));
    }
    /// The pixel program of two colour exports, writing target 0 (8_8_8_8,
    /// exported as 16-bit floats) under `mask`.
    void MaskedTarget(u32 mask) {
        const u64 address = d.guest.Program(PipelineTest::kPsTwoTargets);
        regs[kPsPgmLo] = static_cast<u32>(address >> 8);
        regs[kPsPgmLo + 1] = static_cast<u32>(address >> 40);
        regs[kCbColorControl] = 1u << 4 | 0xCCu << 16;
        regs[kSpiShaderColFormat] = 0x99;
        regs[kCbColor0Base] = 0x1000;
        regs[kCbColor0Info] = 10u << 2;
        regs[kCbTargetMask] = mask;
    }

private:
    static constexpr std::array<u32, 7> kRegs{kCbColorControl, kCbTargetMask, kSpiShaderColFormat,
                                               kCbColor0Base,   kCbColor0Info, kPsPgmLo,
                                               kPsPgmLo + 1};
    Device& d;
    AmdGpu::Regs& regs;
    std::vector<u32> saved;
};

/// The order materials are drawn in: 0, 1, ..., N - 1 in turn, or drawn at
/// random (a fixed seed) with each of the N in every run of N.
std::vector<u32> MaterialOrder(u32 materials, bool shuffled) {
    std::vector<u32> order;
    u64 seed = 0x9E3779B97F4A7C15ull;
    for (u32 round = 0; round < 64; ++round) {
        std::vector<u32> run(materials);
        for (u32 m = 0; m < materials; ++m) {
            run[m] = m;
        }
        if (shuffled) {
            for (u32 i = materials; i > 1; --i) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                std::swap(run[i - 1], run[(seed >> 33) % i]);
            }
        }
        order.insert(order.end(), run.begin(), run.end());
    }
    return order;
}

// N materials drawn in turn (or shuffled, every one of the N in each run of
// N), another table each draw: each material's pipeline built before the
// timing, each checked distinct, each call checked to get its own.
void BM_GetGraphicsPipelineMaterials(benchmark::State& state) {
    Device& d = TheDevice();
    const u32 materials = static_cast<u32>(state.range(0));
    const bool shuffled = state.range(1) != 0;
    if (const std::string problem = d.CheckHit(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    MaterialState material{d};
    std::vector<const GraphicsPipeline*> pipelines(materials);
    for (u32 m = 0; m < materials; ++m) {
        material.Material(m, m);
        pipelines[m] = d.cache->GetGraphicsPipeline();
        if (pipelines[m] == nullptr ||
            std::find(pipelines.begin(), pipelines.begin() + m, pipelines[m]) != pipelines.begin() + m) {
            state.SkipWithError("a material did not build a pipeline of its own");
            return;
        }
    }
    const std::vector<u32> order = MaterialOrder(materials, shuffled);
    size_t n = 0;
    for (auto _ : state) {
        const u32 m = order[n % order.size()];
        material.Material(m, n++);
        const GraphicsPipeline* const pipeline = d.cache->GetGraphicsPipeline();
        benchmark::DoNotOptimize(pipeline);
        if (pipeline != pipelines[m]) [[unlikely]] {
            state.SkipWithError("a material got another material's pipeline");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGraphicsPipelineMaterials)
    ->ArgNames({"pipelines", "shuffled"})
    ->ArgsProduct({{2, 4, 8, 16, 32}, {0, 1}});

// One pipeline's colour target mask toggled between 0xF and 0x7 each draw
// (two pipelines), another table each draw.
void BM_GetGraphicsPipelineMaskToggle(benchmark::State& state) {
    Device& d = TheDevice();
    if (const std::string problem = d.CheckHit(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    MaterialState material{d};
    std::array<const GraphicsPipeline*, 2> pipelines{};
    for (u32 i = 0; i < 2; ++i) {
        material.MaskedTarget(i == 0 ? 0xF : 0x7);
        d.UseTable(Device::OtherTable(i, false));
        pipelines[i] = d.cache->GetGraphicsPipeline();
    }
    if (pipelines[0] == nullptr || pipelines[1] == nullptr || pipelines[0] == pipelines[1]) {
        state.SkipWithError("the masks did not build two pipelines");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        const u32 i = n & 1;
        material.MaskedTarget(i == 0 ? 0xF : 0x7);
        d.UseTable(Device::OtherTable(n++, false));
        const GraphicsPipeline* const pipeline = d.cache->GetGraphicsPipeline();
        benchmark::DoNotOptimize(pipeline);
        if (pipeline != pipelines[i]) [[unlikely]] {
            state.SkipWithError("a mask got the other mask's pipeline");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGraphicsPipelineMaskToggle);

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
    return QmBench::RunReportingOnStdout(argc, argv);
}
