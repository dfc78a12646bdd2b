// The pipeline cache's answer for a draw that reads what the last draw read
// (the last bind): the same pipeline without a selection; and for every
// change the selection reads (a descriptor in a table, a register, a program
// or fetch shader rewritten at its address), the pipeline that a full
// selection gives. Over the pipeline tests' programs on the installed driver,
// the pipelines built in the background as the test target sets it.

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace LastBindTest {
namespace {

using namespace Vulkan;

constexpr u32 kPgmLoPs = 0x2C08;
constexpr u32 kPgmLoVs = 0x2C48;
constexpr u32 kTriangleList = 4;
constexpr u32 kPrimitiveType = 0xC242;
constexpr u32 kPaClClipCntl = 0xA204;
constexpr u32 kSpiPsInputCntl0 = 0xA191;
constexpr u32 kSpiPsInControl = 0xA1B6;
constexpr u32 kCbColorControl = 0xA202;
constexpr u32 kCbTargetMask = 0xA08E;
constexpr u32 kCbBlend0Control = 0xA1E0;
constexpr u32 kSpiShaderColFormat = 0xA1C5;
constexpr u32 kCbColor0Base = 0xA318;
constexpr u32 kCbColor0Info = 0xA318 + 4;

/// The resource programs' table: eight V#s of 64 records of 16 bytes, then
/// eight T#s of 2D 16 x 16 8_8_8_8 unorm images (host addresses stand for
/// guest ones; nothing behind the descriptors is read).
struct ResourceTable {
    ResourceTable() { Reset(); }
    void Reset() {
        words.fill(0);
        for (u32 i = 0; i < 8; ++i) {
            words[4 * i] = 0x100000u + 0x1000u * i;
            words[4 * i + 1] = 16u << 16;
            words[4 * i + 2] = 64;
            words[4 * i + 3] = 0xFAC | 4u << 12 | 14u << 15;  // xyzw, 32_32_32_32 float
        }
        for (u32 i = 0; i < 8; ++i) {
            u32* t = &words[32 + 8 * i];
            t[0] = (0x200000u + 0x1000u * i) >> 8;
            t[1] = 10u << 20;  // 8_8_8_8, unorm
            t[2] = 15u | 15u << 14;
            t[3] = 0xFAC | 8u << 20 | 9u << 28;  // xyzw, linear, 2D
            t[4] = 15u << 13;
        }
    }
    u64 Address() const { return reinterpret_cast<u64>(words.data()); }
    u32* Image(u32 i) { return &words[32 + 8 * i]; }
    u32* Buffer(u32 i) { return &words[4 * i]; }

    alignas(256) std::array<u32, 96> words{};
};

class LastBind : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(programs.Loaded());
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, false);
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 12);
        const u8* const start = reinterpret_cast<const u8*>(programs.Address(0));
        original.assign(start, start + programs.Size());
    }
    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
        }
        cache.reset();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }

    AmdGpu::Regs& Regs() { return liverpool->registers; }

    void SetProgram(u32 pgm_lo, u32 offset) {
        const u64 address = programs.Address(offset);
        Regs()[pgm_lo] = static_cast<u32>(address >> 8);
        Regs()[pgm_lo + 1] = static_cast<u32>(address >> 40);
    }
    void SetUserData(u32 pgm_lo, u32 slot, u64 value) {
        Regs()[pgm_lo + 4 + slot] = static_cast<u32>(value);
        Regs()[pgm_lo + 4 + slot + 1] = static_cast<u32>(value >> 32);
    }

    /// Both stages of eight buffers and eight images through the table, the
    /// programs' bytes as loaded.
    void ResourceDraw() {
        std::memcpy(reinterpret_cast<void*>(programs.Address(0)), original.data(), original.size());
        table.Reset();
        SetProgram(kPgmLoVs, PipelineTest::kVsResources);
        SetProgram(kPgmLoPs, PipelineTest::kPsResources);
        for (const u32 pgm_lo : {kPgmLoVs, kPgmLoPs}) {
            Regs()[pgm_lo + 3] = 2u << 1;  // RSRC2: two user-data registers
            SetUserData(pgm_lo, 0, table.Address());
        }
        Regs()[kPrimitiveType] = kTriangleList;
    }

    /// A vertex program calling the two-attribute fetch shader (its V# in
    /// user data 8-11) and a pixel program writing two colour targets.
    void FetchDraw() {
        std::memcpy(reinterpret_cast<void*>(programs.Address(0)), original.data(), original.size());
        SetProgram(kPgmLoVs, PipelineTest::kVsFetch);
        SetProgram(kPgmLoPs, PipelineTest::kPsTwoTargets);
        Regs()[kPgmLoVs + 3] = 12u << 1;
        SetUserData(kPgmLoVs, 4, programs.Address(PipelineTest::kFetch2));
        const std::array<u32, 4> sharp{0x10000, 16u << 16, 64, 0xFAC | 4u << 12 | 14u << 15};
        std::copy(sharp.begin(), sharp.end(), &Regs().reg_array[kPgmLoVs + 4 + 8]);
        Regs()[kPrimitiveType] = kTriangleList;
    }

    /// Two 8_8_8_8 colour targets written (exported as 16-bit floats, the
    /// colour copied) and the first blended.
    void ColourTargets() {
        Regs()[kCbColorControl] = 1u << 4 | 0xCCu << 16;
        Regs()[kCbTargetMask] = 0xFF;
        Regs()[kSpiShaderColFormat] = 0x99;
        for (u32 i = 0; i < 2; ++i) {
            Regs()[kCbColor0Base + 15 * i] = 0x1000 + i;
            Regs()[kCbColor0Info + 15 * i] = 10u << 2;
        }
        Regs()[kCbBlend0Control] = 1u << 30 | 1u << 8 | 2u;
    }

    /// The pipeline of the current draw once its background build is done.
    const GraphicsPipeline* Ready() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        const GraphicsPipeline* pipeline = cache->GetGraphicsPipeline();
        while (pipeline == nullptr && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            pipeline = cache->GetGraphicsPipeline();
        }
        return pipeline;
    }
    /// The pipeline a full selection gives for the current draw: what the
    /// selection was given away first ends the last bind's answer.
    const GraphicsPipeline* FullSelection() {
        (void)cache->Selection();
        return Ready();
    }

    PipelineTest::Programs programs;
    std::vector<u8> original;
    ResourceTable table;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
};

TEST_F(LastBind, ARepeatedDrawGetsItsPipelineWithoutASelection) {
    ResourceDraw();
    const GraphicsPipeline* const built = Ready();
    ASSERT_NE(built, nullptr);
    const u64 hits = cache->LastBindHits();
    EXPECT_EQ(cache->GetGraphicsPipeline(), built);
    EXPECT_EQ(cache->GetGraphicsPipeline(), built);
    EXPECT_EQ(cache->LastBindHits(), hits + 2);
    // Another indirect slot is another runtime record: selected afresh.
    EXPECT_NE(cache->GetGraphicsPipeline(DrawIndirectParams{5, 6}), built);
    EXPECT_EQ(cache->LastBindHits(), hits + 2);
}

// Each change the selection reads ends the last bind's answer: the draw gets
// the pipeline that a full selection gives, another one where the change
// makes another pipeline and the same one where it does not.
TEST_F(LastBind, EveryChangeTheSelectionReadsGetsTheFullSelectionsPipeline) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<void()> change;
        bool same_pipeline;
    };
    const auto resource = [this] { ResourceDraw(); };
    const auto fetch = [this] {
        FetchDraw();
        ColourTargets();
    };
    const Case cases[] = {
        {"nothing", resource, [] {}, true},
        {"an image's format in the table", resource, [this] { table.Image(3)[1] = 4u << 20; }, false},
        {"a buffer's stride in the table", resource,
         [this] { table.Buffer(5)[1] = 4u << 16; }, false},
        {"a buffer's address in the table", resource,
         [this] { table.Buffer(5)[0] += 0x100; }, true},
        {"the primitive type", resource, [this] { Regs()[kPrimitiveType] = 5; }, false},
        {"the clip control", resource, [this] { Regs()[kPaClClipCntl] = 1u << 19; }, false},
        {"the pixel inputs", resource,
         [this] {
             Regs()[kSpiPsInControl] = 1;
             Regs()[kSpiPsInputCntl0] = 3;
         },
         false},
        {"the pixel program rewritten at its address", resource,
         [this] {
             std::memcpy(reinterpret_cast<void*>(programs.Address(PipelineTest::kPsResources)),
                         original.data() + PipelineTest::kPsEmpty, 0x100);
         },
         false},
        {"the fetch shader rewritten at its address", fetch,
         [this] {
             // The second load's destination: v8 becomes v12.
             reinterpret_cast<u8*>(programs.Address(PipelineTest::kFetch2))[13] = 12;
         },
         false},
        {"the fetched V#'s format", fetch,
         [this] { Regs()[kPgmLoVs + 4 + 11] = 0xFAC | 4u << 12 | 4u << 15; }, false},
        {"a colour target's format", fetch,
         [this] { Regs()[kCbColor0Info + 15] = 4u << 2; }, false},
        {"the blend of target 0", fetch, [this] { Regs()[kCbBlend0Control] = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const GraphicsPipeline* const before = FullSelection();
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(cache->GetGraphicsPipeline(), before) << "answered by the last bind";
        c.change();
        const GraphicsPipeline* const after = Ready();
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after, FullSelection());
        EXPECT_EQ(after == before, c.same_pipeline);
    }
}

// A dispatch's key is made in the command thread's selection: the next draw
// is selected afresh, so the fetch shader the rasterizer binds its vertex
// buffers from is the draw's again.
TEST_F(LastBind, ADispatchBetweenDrawsLeavesTheDrawItsFetchShader) {
    FetchDraw();
    const GraphicsPipeline* const built = Ready();
    ASSERT_NE(built, nullptr);
    ASSERT_NE(cache->DrawFetchShader(), nullptr);
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    const u64 compute = programs.Address(PipelineTest::kCsStore);
    cs.regs[12] = static_cast<u32>(compute >> 8);
    cs.regs[13] = static_cast<u32>(compute >> 40);
    cs.regs[7] = 64;
    cs.regs[8] = 1;
    cs.regs[9] = 1;
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(cache->DrawFetchShader(), nullptr) << "the dispatch's";
    const u64 hits = cache->LastBindHits();
    EXPECT_EQ(cache->GetGraphicsPipeline(), built);
    EXPECT_EQ(cache->LastBindHits(), hits);
    ASSERT_NE(cache->DrawFetchShader(), nullptr);
    EXPECT_EQ(cache->DrawFetchShader()->attributes.size(), 2u);
}

/// What a selection chose: the key, the stages and the runtime records of
/// the two stages.
struct Chosen {
    GraphicsPipelineKey key{};
    std::array<const Shader::Info*, Shader::NumSwStages> infos{};
    std::array<vk::ShaderModule, Shader::NumSwStages> modules{};
    Shader::RuntimeInfo vertex;
    Shader::RuntimeInfo fragment;
    std::optional<Shader::Gcn::FetchShaderData> fetch;

    explicit Chosen(const PipelineSelection& sel)
        : key{sel.key}, infos{sel.infos}, modules{sel.modules},
          vertex{sel.runtime_infos[static_cast<size_t>(Shader::SwStage::Vertex)]},
          fragment{sel.runtime_infos[static_cast<size_t>(Shader::SwStage::Fragment)]},
          fetch{sel.fetch_shader} {}
    bool operator==(const Chosen& other) const {
        return std::memcmp(&key, &other.key, sizeof(key)) == 0 && infos == other.infos &&
               modules == other.modules && vertex == other.vertex &&
               fragment == other.fragment && fetch == other.fetch;
    }
};

// The last bind compares the registers of its runs only: the selection of a
// draw of a vertex and a pixel program reads no register outside them. Every
// register outside the runs filled with noise, the selection chooses what it
// chose before.
TEST_F(LastBind, TheSelectionReadsNoRegisterOutsideTheLastBindsRuns) {
    std::vector<bool> in_runs(AmdGpu::Regs::NumRegs, false);
    for (const auto& [first, count] : PipelineCache::LastBindRegisterRuns()) {
        for (u32 i = 0; i < count; ++i) {
            in_runs[first + i] = true;
        }
    }
    const std::function<void()> draws[] = {
        [this] { ResourceDraw(); },
        [this] {
            ResourceDraw();
            ColourTargets();
            Regs()[kSpiPsInControl] = 2;
            Regs()[kSpiPsInputCntl0 + 1] = 1u << 5;
        },
        [this] {
            FetchDraw();
            ColourTargets();
        },
    };
    for (size_t d = 0; d < std::size(draws); ++d) {
        SCOPED_TRACE(d);
        draws[d]();
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        const Chosen clean{cache->Selection()};
        auto saved = std::make_unique<AmdGpu::Regs>(Regs());
        std::mt19937 noise{static_cast<u32>(7 + d)};
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            for (u32 r = 0; r < AmdGpu::Regs::NumRegs; ++r) {
                if (!in_runs[r]) {
                    Regs()[r] = noise();
                }
            }
            bool selected = false;
            EXPECT_NO_THROW(selected = cache->RefreshGraphicsKey(cache->Selection()));
            EXPECT_TRUE(selected);
            EXPECT_TRUE(Chosen{cache->Selection()} == clean);
        }
        Regs() = *saved;
    }
}

} // namespace
} // namespace LastBindTest
