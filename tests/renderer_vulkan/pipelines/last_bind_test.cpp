// The pipeline cache's answer for a draw that reads what the last draw read
// (the last bind): the same pipeline without a selection; and for every
// change the selection reads (a descriptor in a table, a register, a program
// or fetch shader rewritten at its address), the pipeline that a full
// selection gives. Over the pipeline tests' programs on the installed driver,
// the pipelines built in the background as the test target sets it.

#include <algorithm>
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
#include "shader_recompiler/motion_vectors.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/srt_walker.h"
#include "video_core/amdgpu/resource.h"
#include "support/test_time.h"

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
        const auto deadline = QmTest::GiveUpTime();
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

    struct Reselection {
        const GraphicsPipeline* before = nullptr;
        const GraphicsPipeline* after = nullptr;
        bool by_last_bind = false;
    };
    /// The current draw's pipeline by a full selection (the last bind then
    /// answers it), the pipeline once `change` is made, and whether the last
    /// bind answered that first lookup. Null pipelines where one failed.
    Reselection SelectAround(const std::function<void()>& change) {
        Reselection r;
        const GraphicsPipeline* const before = FullSelection();
        if (before == nullptr || cache->GetGraphicsPipeline() != before) {
            ADD_FAILURE() << "the first draw was not built or not answered by the last bind";
            return r;
        }
        r.before = before;
        change();
        const u64 hits = cache->LastBindHits();
        const GraphicsPipeline* const first = cache->GetGraphicsPipeline();
        r.by_last_bind = cache->LastBindHits() != hits;
        r.after = first != nullptr ? first : Ready();
        return r;
    }

    /// Both stages' user data pointed at `other`, reset and then changed.
    void UseOtherTable(const std::function<void(ResourceTable&)>& change) {
        other.Reset();
        change(other);
        for (const u32 pgm_lo : {kPgmLoVs, kPgmLoPs}) {
            SetUserData(pgm_lo, 0, other.Address());
        }
    }

    /// Material m of a frame's many: raster operation m / 2 (of the 16) of
    /// the colour control, the images read as floats (m even, through
    /// `table`) or as unsigned integers (m odd, through `uint_table`), a
    /// triangle list below 32 and a strip from 32 on; over the resource
    /// draw.
    void Material(u32 m) {
        Regs()[kCbColorControl] = 1u << 4 | 0x11u * ((m / 2) % 16) << 16;
        Regs()[kPrimitiveType] = m < 32 ? kTriangleList : 5;
        const u64 address = (m & 1) != 0 ? uint_table.Address() : table.Address();
        for (const u32 pgm_lo : {kPgmLoVs, kPgmLoPs}) {
            SetUserData(pgm_lo, 0, address);
        }
    }
    /// The resource draw with `uint_table` made afresh.
    void MaterialDraw() {
        ResourceDraw();
        uint_table.Reset();
        for (u32 i = 0; i < 8; ++i) {
            uint_table.Image(i)[1] |= 4u << 26;
        }
    }

    /// The material draw with the pipelines of materials 0 to count - 1,
    /// each built by a full selection and of its own.
    std::vector<const GraphicsPipeline*> MaterialPipelines(u32 count) {
        MaterialDraw();
        std::vector<const GraphicsPipeline*> pipelines(count);
        for (u32 m = 0; m < count; ++m) {
            Material(m);
            pipelines[m] = Ready();
            EXPECT_NE(pipelines[m], nullptr) << m;
            EXPECT_EQ(std::ranges::count(pipelines, pipelines[m]), 1) << "material " << m << " of its own";
        }
        return pipelines;
    }

    PipelineTest::Programs programs;
    std::vector<u8> original;
    ResourceTable table;
    ResourceTable uint_table;
    ResourceTable other;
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

// The same programs with another resource table, as a game's consecutive
// draws have: a table whose descriptors the specialisations read alike (other
// addresses, sizes, levels of images read at one level) gets the last bind's
// pipeline without a selection, its stages reading the new table; one that
// changes what a specialisation reads gets the pipeline a full selection
// gives, another one where the specialisation changes, and the first table
// again gets the first pipeline again.
TEST_F(LastBind, AnotherTableGetsTheLastBindsPipelineOnlyWhereTheSpecialisationsReadItAlike) {
    struct Case {
        const char* name;
        std::function<void(ResourceTable&)> change;
        bool same_pipeline;
        bool by_last_bind;
    };
    const Case cases[] = {
        {"the same descriptors", [](ResourceTable&) {}, true, true},
        {"other addresses",
         [](ResourceTable& t) {
             for (u32 i = 0; i < 8; ++i) {
                 t.Buffer(i)[0] += 0x40000 + 0x100 * i;
                 t.Buffer(i)[1] |= 0x12;  // address bits 32-39
                 t.Image(i)[0] += 0x3000 + i;  // address bits 8-39
             }
         },
         true, true},
        {"other record counts and image sizes",
         [](ResourceTable& t) {
             for (u32 i = 0; i < 8; ++i) {
                 t.Buffer(i)[2] = 1 + 7 * i;
                 t.Image(i)[2] = (3 + i) | (5 + i) << 14;
                 t.Image(i)[4] = 2u | (3 + i) << 13;  // depth, pitch
             }
         },
         true, true},
        {"other levels, tiling, minimum level of detail, layers and selects of images read at "
         "one level",
         [](ResourceTable& t) {
             for (u32 i = 0; i < 8; ++i) {
                 u32* image = t.Image(i);
                 image[1] |= 0x30u << 8;                                  // MIN_LOD
                 image[3] = 0xF2E | 2u << 12 | 5u << 16 | 14u << 20 | 9u << 28;  // selects z y x w
                 image[5] = 3u | 7u << 13;
             }
         },
         true, true},
        {"an image read as unsigned integers", [](ResourceTable& t) { t.Image(2)[1] |= 4u << 26; },
         false, false},
        {"an sRGB image", [](ResourceTable& t) { t.Image(5)[1] |= 9u << 26; }, false, false},
        {"a 3D image", [](ResourceTable& t) { t.Image(0)[3] = (t.Image(0)[3] & 0x0FFFFFFF) | 10u << 28; },
         false, false},
        {"a buffer's stride", [](ResourceTable& t) { t.Buffer(6)[1] = 32u << 16; }, false, false},
        {"a buffer's swizzle", [](ResourceTable& t) { t.Buffer(1)[1] |= 1u << 31; }, false, false},
        // Changes the comparison cannot tell from ones the specialisation
        // reads: the full selection answers, with the same pipeline.
        {"a 2D array image read as 2D",
         [](ResourceTable& t) { t.Image(4)[3] = (t.Image(4)[3] & 0x0FFFFFFF) | 13u << 28; }, true,
         false},
        {"the format of a buffer read unformatted",
         [](ResourceTable& t) { t.Buffer(3)[3] = 0xFAC | 4u << 12 | 10u << 15; }, true, false},
        {"a buffer without records", [](ResourceTable& t) { t.Buffer(4)[2] = 0; }, true, false},
        {"an image without an address", [](ResourceTable& t) { t.Image(7)[0] = 0; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceDraw();
        const Reselection r = SelectAround([&] { UseOtherTable(c.change); });
        const GraphicsPipeline* const before = r.before;
        const GraphicsPipeline* const after = r.after;
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(r.by_last_bind, c.by_last_bind);
        EXPECT_EQ(after == before, c.same_pipeline);
        // The stages bound read the other table's descriptors.
        for (const Shader::SwStage stage : {Shader::SwStage::Vertex, Shader::SwStage::Fragment}) {
            const Shader::Info* info = after->GetStages()[static_cast<size_t>(stage)];
            ASSERT_NE(info, nullptr);
            ASSERT_EQ(info->images.size(), 8u);
            const auto guest = std::ranges::find(info->buffers, Shader::BufferType::Guest,
                                                 &Shader::BufferResource::buffer_type);
            ASSERT_NE(guest, info->buffers.end());
            EXPECT_EQ(guest->GetSharp(*info).words[0], other.Buffer(0)[0]);
            EXPECT_EQ(info->images[7].GetSharp(*info).words[0], other.Image(7)[0]);
        }
        EXPECT_EQ(after, FullSelection());
        // The first table again: the first pipeline.
        for (const u32 pgm_lo : {kPgmLoVs, kPgmLoPs}) {
            SetUserData(pgm_lo, 0, table.Address());
        }
        EXPECT_EQ(Ready(), before);
    }
}

// A motion-draw candidate decides by its vertex buffers' sizes: another
// table whose buffers make the same decision keeps the last bind's answer,
// one that makes the other decision gets the pipeline of the other draw.
TEST_F(LastBind, AnotherTableOfAMotionCandidateDecidesByItsBuffersAgain) {
    const u64 saved = Shader::MotionVectors::positions_address.exchange(0x123400000);
    const auto candidate = [this] {
        ResourceDraw();
        // Five targets take part, target 7 unbound, a single-sampled depth
        // buffer, clipping on, vertex and fragment only.
        Regs()[kCbColorControl] = 1u << 4 | 0xCCu << 16;
        Regs()[kCbTargetMask] = 0xFFFFF;
        Regs()[kSpiShaderColFormat] = 0x99999;
        for (u32 i = 0; i < 5; ++i) {
            Regs()[kCbColor0Base + 15 * i] = 0x100;
            Regs()[kCbColor0Info + 15 * i] = 10u << 2;
        }
        Regs()[0xA012] = 0x200;  // DB_Z_READ_BASE
        Regs()[0xA010] = 3;      // 32-bit float Z, one sample
    };
    const auto records = [](u32 n) {
        return [n](ResourceTable& t) {
            for (u32 i = 0; i < 8; ++i) {
                t.Buffer(i)[2] = n;
            }
        };
    };
    struct Case {
        const char* name;
        u32 records;
        bool same_pipeline;
        bool by_last_bind;
    };
    // 64 records of 16 bytes (the first table's) and 60 make a motion draw;
    // 54 (864 bytes) do not.
    const Case cases[] = {{"960 bytes", 60, true, true}, {"864 bytes", 54, false, false}};
    ::testing::internal::CaptureStdout();  // the motion-select lines of this program
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        candidate();
        const Reselection r = SelectAround([&] { UseOtherTable(records(c.records)); });
        const GraphicsPipeline* const before = r.before;
        const GraphicsPipeline* const after = r.after;
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(r.by_last_bind, c.by_last_bind);
        EXPECT_EQ(after == before, c.same_pipeline);
        EXPECT_EQ(after, FullSelection());
        EXPECT_EQ(cache->Selection().key.motion_target, c.same_pipeline ? 1u : 0u);
        for (const u32 pgm_lo : {kPgmLoVs, kPgmLoPs}) {
            SetUserData(pgm_lo, 0, table.Address());
        }
        EXPECT_EQ(Ready(), before);
    }
    (void)::testing::internal::GetCapturedStdout();
    Shader::MotionVectors::positions_address.store(saved);
}

// A fetched V# in another place with another record count keeps the last
// bind's answer; one without records (read as zeros, another
// specialisation) or in another format is selected afresh.
TEST_F(LastBind, AnotherVertexBufferGetsTheLastBindsPipelineOnlyInTheSameFormat) {
    struct Case {
        const char* name;
        std::array<u32, 4> sharp;
        bool same_pipeline;
        bool by_last_bind;
    };
    const Case cases[] = {
        {"another address and record count", {0x7F000, 0x3 | 16u << 16, 9, 0xFAC | 4u << 12 | 14u << 15}, true, true},
        {"no records", {0x10000, 16u << 16, 0, 0xFAC | 4u << 12 | 14u << 15}, false, false},
        {"another format", {0x10000, 16u << 16, 64, 0xFAC | 4u << 12 | 4u << 15}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchDraw();
        ColourTargets();
        const Reselection r = SelectAround([&] { std::copy(c.sharp.begin(), c.sharp.end(), &Regs().reg_array[kPgmLoVs + 4 + 8]); });
        const GraphicsPipeline* const before = r.before;
        const GraphicsPipeline* const after = r.after;
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(r.by_last_bind, c.by_last_bind);
        EXPECT_EQ(after == before, c.same_pipeline);
        EXPECT_EQ(after, FullSelection());
    }
}

// The pipelines of as many materials as there are recent binds, each built
// by a full selection, are found again in any order without a selection;
// more materials than that drawn in turn each get their own pipeline (each
// selected afresh: the least recently used bind is the one replaced).
TEST_F(LastBind, RecentMaterialsInAnyOrderGetTheirPipelinesWithoutASelection) {
    constexpr u32 kRecent = PipelineCache::kRecentBinds;
    constexpr u32 kMaterials = kRecent + 8;
    const std::vector<const GraphicsPipeline*> pipelines = MaterialPipelines(kMaterials);
    ASSERT_FALSE(HasFailure());
    (void)cache->Selection();
    // The last kRecent remembered again by a full selection each.
    for (u32 m = kMaterials - kRecent; m < kMaterials; ++m) {
        Material(m);
        ASSERT_EQ(cache->GetGraphicsPipeline(), pipelines[m]);
    }
    std::mt19937 random{210};
    u64 hits = cache->LastBindHits();
    for (u32 draw = 0; draw < 20 * kRecent; ++draw) {
        const u32 m = kMaterials - kRecent + random() % kRecent;
        Material(m);
        ASSERT_EQ(cache->GetGraphicsPipeline(), pipelines[m]) << "draw " << draw;
        ASSERT_EQ(cache->LastBindHits(), ++hits) << "draw " << draw << " answered by its bind";
    }
    // Every material in turn, more than there are binds: each its own
    // pipeline, and once a round has put the binds in the order of the
    // turn, every draw selected afresh.
    for (u32 round = 0; round < 3; ++round) {
        hits = cache->LastBindHits();
        for (u32 m = 0; m < kMaterials; ++m) {
            Material(m);
            ASSERT_EQ(cache->GetGraphicsPipeline(), pipelines[m]) << "round " << round << " material " << m;
        }
    }
    EXPECT_EQ(cache->LastBindHits(), hits);
}

// A draw answered by its bind leaves every Info its pipeline binds from
// (the program's own, or a permutation's own whose walker is the
// program's) holding the tables the draw's user data point at now, as
// walking them afresh gives: materials of both kinds in a shuffled order,
// each draw with other addresses in its table (which the specialisations
// do not compare).
TEST_F(LastBind, AnAnsweredDrawLeavesItsPipelinesInfosTheDrawsTables) {
    constexpr u32 kMaterials = 8;
    const std::vector<const GraphicsPipeline*> pipelines = MaterialPipelines(kMaterials);
    ASSERT_FALSE(HasFailure());
    std::mt19937 random{4};
    u32 walked_infos = 0;
    for (u32 draw = 0; draw < 12 * kMaterials; ++draw) {
        const u32 m = random() % kMaterials;
        ResourceTable& t = (m & 1) != 0 ? uint_table : table;
        t.Buffer(draw % 8)[0] = 0x100000u + 0x40u * draw;
        t.Buffer((draw + 3) % 8)[1] = (t.Buffer((draw + 3) % 8)[1] & ~0xFFu) | (draw & 0xFF);
        t.Image(draw % 8)[0] = (0x200000u >> 8) + 0x10u * (draw + 1);
        Material(m);
        const u64 hits = cache->LastBindHits();
        const GraphicsPipeline* const got = cache->GetGraphicsPipeline();
        ASSERT_EQ(got, pipelines[m]) << "draw " << draw;
        ASSERT_EQ(cache->LastBindHits(), hits + 1) << "draw " << draw << " answered by its bind";
        for (const Shader::Info* const info : got->GetStages()) {
            if (info == nullptr || info->srt_info.walker_entry == nullptr) {
                continue;
            }
            std::vector<u32> walked(info->flattened_ud_buf.size(), 0);
            std::copy(info->user_data.begin(), info->user_data.end(), walked.begin());
            Shader::RunSrtWalker(info->srt_info, info->user_data, walked.data());
            EXPECT_EQ(info->flattened_ud_buf, walked) << "draw " << draw << " material " << m;
            EXPECT_EQ(info->user_data.data(), &Regs().reg_array[info->l_stage == Shader::SwStage::Vertex
                                                                    ? kPgmLoVs + 4
                                                                    : kPgmLoPs + 4])
                << "draw " << draw;
            ++walked_infos;
        }
    }
    EXPECT_GT(walked_infos, 0u);
}

// With many materials remembered, each change the selection reads gives
// every material the pipeline a full selection gives it: for a register of
// a run, another program, a descriptor that a specialisation reads, a
// program rewritten at its address and a program at an address that nothing
// is mapped at.
TEST_F(LastBind, EachChangeGivesEveryRecentMaterialTheFullSelectionsPipeline) {
    constexpr u32 kMaterials = 16;
    struct Case {
        const char* name;
        std::function<void()> change;
        bool skipped;  ///< the draw is skipped: no pipeline
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the clip control", [this] { Regs()[kPaClClipCntl] = 1u << 19; }, false},
        {"the pixel inputs",
         [this] {
             Regs()[kSpiPsInControl] = 1;
             Regs()[kSpiPsInputCntl0] = 3;
         },
         false},
        {"another vertex program", [this] { SetProgram(kPgmLoVs, PipelineTest::kVsEmpty); }, false},
        {"an image of both tables read as unsigned integers",
         [this] {
             table.Image(3)[1] |= 4u << 26;
             uint_table.Image(3)[1] &= ~(7u << 26);
         },
         false},
        {"a buffer's stride in both tables",
         [this] {
             table.Buffer(5)[1] = 4u << 16;
             uint_table.Buffer(5)[1] = 4u << 16;
         },
         false},
        {"the pixel program rewritten at its address",
         [this] {
             std::memcpy(reinterpret_cast<void*>(programs.Address(PipelineTest::kPsResources)),
                         original.data() + PipelineTest::kPsEmpty, 0x100);
         },
         false},
        {"the pixel program at an address nothing is mapped at",
         [this] {
             Regs()[kPgmLoPs] = 0x10;  // 0x1000
             Regs()[kPgmLoPs + 1] = 0;
         },
         true},
    };
    // Each case from the same registers, programs and tables.
    const auto clean = std::make_unique<AmdGpu::Regs>(Regs());
    const auto start = [&] {
        Regs() = *clean;
        MaterialDraw();
    };
    std::mt19937 random{7};
    std::vector<u32> order(kMaterials);
    for (u32 m = 0; m < kMaterials; ++m) {
        order[m] = m;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What a full selection gives each material after the change.
        std::vector<const GraphicsPipeline*> expected(kMaterials);
        for (u32 m = 0; m < kMaterials; ++m) {
            start();
            Material(m);
            c.change();
            (void)cache->Selection();
            expected[m] = c.skipped ? cache->GetGraphicsPipeline() : Ready();
            ASSERT_EQ(expected[m] == nullptr, c.skipped) << m;
        }
        // Every material remembered before the change, each found again.
        start();
        (void)cache->Selection();
        std::vector<const GraphicsPipeline*> before(kMaterials);
        for (u32 m = 0; m < kMaterials; ++m) {
            Material(m);
            before[m] = Ready();
            ASSERT_NE(before[m], nullptr) << m;
        }
        std::shuffle(order.begin(), order.end(), random);
        const u64 hits = cache->LastBindHits();
        for (const u32 m : order) {
            Material(m);
            ASSERT_EQ(cache->GetGraphicsPipeline(), before[m]) << m;
        }
        ASSERT_EQ(cache->LastBindHits(), hits + kMaterials);
        // The change, then every material in another order.
        std::shuffle(order.begin(), order.end(), random);
        for (const u32 m : order) {
            Material(m);
            c.change();
            const GraphicsPipeline* const got = c.skipped ? cache->GetGraphicsPipeline() : Ready();
            EXPECT_EQ(got, expected[m]) << "material " << m;
        }
        // The change made a pipeline of its own for each material (but
        // where it changes nothing).
        for (u32 m = 0; m < kMaterials; ++m) {
            EXPECT_EQ(expected[m] == before[m], std::string_view{c.name} == "nothing") << m;
        }
    }
}

// A dispatch's key is made in the command thread's selection: the next draw
// keeps its pipeline, and the fetch shader the rasterizer binds its vertex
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
    EXPECT_EQ(cache->GetGraphicsPipeline(), built);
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

// Each register the last bind compares, changed alone, ends its answer: the
// draw is selected afresh; with the register put back the bind answers again.
// The change flips bit 31, which the selection of most registers does not
// read, so that most changes give the same pipeline and build none.
TEST_F(LastBind, EachComparedRegisterChangedAloneEndsTheLastBindsAnswer) {
    ResourceDraw();
    const GraphicsPipeline* const built = FullSelection();
    ASSERT_NE(built, nullptr);
    u32 compared = 0;
    for (const auto& [first, count] : PipelineCache::LastBindRegisterRuns()) {
        // A stage's block of 20: its 16 user-data registers are compared
        // through what the selection reads through them, not as registers.
        const bool stage_block = first == kPgmLoVs || first == kPgmLoPs;
        for (u32 i = 0; i < (stage_block ? 4 : count); ++i) {
            const u32 reg = first + i;
            SCOPED_TRACE(::testing::Message() << "register " << std::hex << reg);
            u64 hits = cache->LastBindHits();
            ASSERT_EQ(cache->GetGraphicsPipeline(), built);
            ASSERT_EQ(cache->LastBindHits(), hits + 1) << "answered before the change";
            Regs()[reg] ^= 1u << 31;
            hits = cache->LastBindHits();
            (void)cache->GetGraphicsPipeline();
            EXPECT_EQ(cache->LastBindHits(), hits) << "answered by the last bind";
            Regs()[reg] ^= 1u << 31;
            ++compared;
        }
    }
    EXPECT_EQ(compared, PipelineCache::kLastBindRegisters);
}

// --- What a specialisation reads of its flat table ---------------------------

/// An Info of every kind of resource a specialisation reads, at their places
/// in a flat table of 86 words (not a multiple of four): buffers plain,
/// formatted, with word 3 constant under a stride patch, and relative to the
/// code; images plain, written with its levels read, a cube read as an
/// array, a depth image and a 128-bit one; an FMask; samplers plain and
/// with the fix-up that reads an image's levels.
struct ReadsInfo {
    static constexpr size_t kWords = 86;

    ReadsInfo() {
        info.pgm_base = 0x1234500;
        const auto located = [](auto& fetch, u16 at, u8 word_mask) {
            for (size_t i = 0; i < fetch.NumWords; ++i) {
                fetch.flatbuf_off_dw[i] = static_cast<u16>(at + i);
            }
            fetch.flatbuf_word_mask = word_mask;
        };
        Shader::BufferResource plain;
        located(plain, 16, 0xF);
        Shader::BufferResource formatted = plain;
        located(formatted, 20, 0xF);
        formatted.is_formatted = true;
        Shader::BufferResource patched = plain;
        located(patched, 24, 0x7);
        patched.inline_cbuf[3] = 0xFAC | 4u << 12 | 10u << 15;
        patched.base_kind = Shader::SharpPatch::StridePatch;
        patched.patch_value = 4u << 16;
        Shader::BufferResource relative = plain;
        located(relative, 28, 0xF);
        relative.base_kind = Shader::SharpPatch::InlineCbuf;
        info.buffers = {plain, formatted, patched, relative};

        Shader::ImageResource image;
        located(image, 32, 0xFF);
        Shader::ImageResource written = image;
        located(written, 40, 0xFF);
        written.is_written = true;
        written.mip_fallback = 1;
        Shader::ImageResource cube = image;
        located(cube, 48, 0xFF);
        cube.is_array = true;
        cube.sharp_patch = Shader::SharpPatch::CubeTo2DArray;
        Shader::ImageResource depth = image;
        located(depth, 56, 0xFF);
        depth.is_depth = true;
        Shader::ImageResource r128 = image;
        located(r128, 64, 0x0F);
        r128.is_r128 = true;
        info.images = {image, written, cube, depth, r128};

        Shader::FMaskResource fmask;
        fmask.flatbuf_off_dw = 70;
        info.fmasks = {fmask};

        Shader::SamplerResource sampler;
        located(sampler, 74, 0xF);
        Shader::SamplerResource lod0 = sampler;
        located(lod0, 78, 0xF);
        lod0.sharp_patch = Shader::SharpPatch::DisableAnisoLod0;
        lod0.patch_source_off_dw = 35;  // word 3 of the plain image
        info.samplers = {sampler, lod0};
    }

    /// A table of valid descriptors (some invalid by `seed`, and samplers
    /// of nearly all zeros), their addresses, sizes and formats drawn from
    /// `seed`.
    std::vector<u32> Table(u32 seed) const {
        std::mt19937 random{seed};
        std::vector<u32> t(kWords);
        for (u32& word : t) {
            word = random();
        }
        const auto pick = [&](std::initializer_list<u32> values) {
            return *(values.begin() + random() % values.size());
        };
        const bool some_invalid = seed % 3 == 2;
        for (const u16 at : {16, 20, 24, 28}) {
            t[at + 1] = (t[at + 1] & 0xFF) | pick({4, 16, 32}) << 16 | (random() & 1) << 31;
            t[at + 2] = some_invalid && at == 20 ? 0 : 1 + random() % 5000;
            t[at + 3] = (random() & 0xFFF) | pick({0, 4, 7}) << 12 | pick({4, 10, 14}) << 15 |
                        (random() & 0xF) << 19;
        }
        for (const u16 at : {32, 40, 48, 56, 64}) {
            t[at] = some_invalid && at == 40 ? 0 : t[at];
            t[at + 1] = (t[at + 1] & (some_invalid && at == 40 ? 0xFFFFFFC0u : 0xFFFFFFFFu) & 0xFFFFF) |
                        (at == 56 ? pick({4, 2}) : pick({4, 10, 38, 40})) << 20 | pick({0, 4, 7, 9, 10}) << 26;
            t[at + 3] = (t[at + 3] & 0x0FFFFFFF) | pick({9, 11, 13, 10}) << 28;
        }
        t[70] = some_invalid ? 0 : t[70];
        t[71] &= some_invalid ? 0xFFFFFFC0u : 0xFFFFFFFFu;
        if (seed % 4 == 0) {
            // A sampler of all zeros, one of no more than an anisotropy
            // ratio and a flag.
            std::fill(&t[74], &t[82], 0u);
            t[78] = 1u << 15 | 7u << 9;
        }
        return t;
    }

    /// The specialisation of the Info over `table`, and the binding count
    /// of each mip-fallback image (read of every such image, valid or not).
    struct Built {
        Shader::StageSpecialization spec;
        std::vector<u32> mip_bindings;
    };
    Built Build(const std::vector<u32>& table) {
        info.flattened_ud_buf = table;
        Built built{Shader::StageSpecialization{info, Shader::RuntimeInfo{}, Shader::Profile{},
                                                Shader::Backend::Bindings{}},
                    {}};
        for (const Shader::ImageResource& image : info.images) {
            if (image.mip_fallback == 1) {
                const AmdGpu::Image sharp = image.GetSharp(info);
                built.mip_bindings.push_back(sharp.LastLevel() - std::min(sharp.BaseLevel(), sharp.LastLevel()) + 1);
            }
        }
        return built;
    }

    Shader::Info info;
};

/// Whether two specialisations agree in every element built from the table.
bool SameElements(const ReadsInfo::Built& a, const ReadsInfo::Built& b) {
    const auto bytes = [](const auto& x, const auto& y) {
        return x.size() == y.size() &&
               std::memcmp(x.data(), y.data(), x.size() * sizeof(*x.data())) == 0;
    };
    return a.spec.bitset == b.spec.bitset && bytes(a.spec.buffers, b.spec.buffers) &&
           bytes(a.spec.images, b.spec.images) && bytes(a.spec.fmasks, b.spec.fmasks) &&
           bytes(a.spec.samplers, b.spec.samplers) && a.mip_bindings == b.mip_bindings;
}

// Every bit of the table that the comparison lets change leaves the
// specialisation as it was: each bit flipped alone, and the addresses,
// record counts and every other bit it does not compare drawn anew together
// (valid bits kept valid). Over tables of several seeds, some with invalid
// descriptors.
TEST(SpecializationReads, WhatTheComparisonLetsChangeTheSpecialisationDoesNotRead) {
    ReadsInfo reads_info;
    const Shader::SpecializationReads::Layout layout =
        Shader::SpecializationReads::Layout::Of(reads_info.info, ReadsInfo::kWords);
    // The compared bits of each word as the layout gives them, and the
    // words compared by whether they are 0.
    std::vector<u32> compared(ReadsInfo::kWords, 0);
    std::vector<u32> validity(ReadsInfo::kWords, 0);
    for (size_t p = 0; p < layout.pieces.size(); ++p) {
        for (size_t k = 0; k < 4; ++k) {
            compared[layout.pieces[p] + k] |= layout.bits[8 * p + k];
            validity[layout.pieces[p] + k] |= layout.bits[8 * p + 4 + k];
        }
    }
    u32 same_flips = 0;
    u32 other_flips = 0;
    for (u32 seed = 1; seed <= 9; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<u32> base = reads_info.Table(seed);
        const ReadsInfo::Built built = reads_info.Build(base);
        Shader::SpecializationReads reads;
        reads.Bind(layout, base);
        ASSERT_TRUE(reads.Same(base));
        for (size_t w = 0; w < ReadsInfo::kWords; ++w) {
            for (u32 bit = 0; bit < 32; ++bit) {
                std::vector<u32> flipped = base;
                flipped[w] ^= 1u << bit;
                if (!reads.Same(flipped)) {
                    ++other_flips;
                    continue;
                }
                ++same_flips;
                EXPECT_TRUE(SameElements(reads_info.Build(flipped), built)) << "word " << w << " bit " << bit;
            }
        }
        std::mt19937 random{seed * 77};
        for (u32 round = 0; round < 64; ++round) {
            std::vector<u32> drawn = base;
            for (size_t w = 0; w < ReadsInfo::kWords; ++w) {
                const u32 free = ~compared[w] & ~validity[w];
                drawn[w] = (base[w] & ~free) | (random() & free);
                if ((base[w] & validity[w]) != 0) {
                    u32 valid = 0;
                    while (valid == 0) {
                        valid = random() & validity[w];
                    }
                    drawn[w] = (drawn[w] & ~validity[w]) | valid;
                }
            }
            EXPECT_TRUE(reads.Same(drawn)) << round;
            EXPECT_TRUE(SameElements(reads_info.Build(drawn), built)) << round;
        }
    }
    // Both kinds of flip occur: the comparison is neither blind nor all.
    EXPECT_GT(same_flips, 0u);
    EXPECT_GT(other_flips, 0u);
}

// Whichever piece a table last differed in, a table that differs in any
// one piece is not the same and one that differs in none is: each pair of
// pieces, the first then the second, then the bound table again.
TEST(SpecializationReads, AnyPieceDifferingIsFoundWhicheverDifferedLast) {
    ReadsInfo reads_info;
    const Shader::SpecializationReads::Layout layout =
        Shader::SpecializationReads::Layout::Of(reads_info.info, ReadsInfo::kWords);
    ASSERT_GE(layout.pieces.size(), 3u);
    const std::vector<u32> base = reads_info.Table(1);
    Shader::SpecializationReads reads;
    reads.Bind(layout, base);
    // A table differing from the bound one in piece p only: a bit it
    // compares flipped.
    const auto differing_in = [&](size_t p) {
        std::vector<u32> t = base;
        for (size_t k = 0; k < 4; ++k) {
            const u32 bits = layout.bits[8 * p + k];
            if (bits != 0) {
                t[layout.pieces[p] + k] ^= bits & (~bits + 1);
                return t;
            }
        }
        // Only validity words in the piece: one not 0 made 0, or 0 made 1.
        for (size_t k = 0; k < 4; ++k) {
            if (layout.bits[8 * p + 4 + k] != 0) {
                u32& w = t[layout.pieces[p] + k];
                w = w != 0 ? 0u : 1u;
                return t;
            }
        }
        ADD_FAILURE() << "piece " << p << " compares nothing";
        return t;
    };
    for (size_t first = 0; first < layout.pieces.size(); ++first) {
        for (size_t second = 0; second < layout.pieces.size(); ++second) {
            ASSERT_FALSE(reads.Same(differing_in(first))) << first;
            EXPECT_FALSE(reads.Same(differing_in(second))) << first << " then " << second;
            EXPECT_TRUE(reads.Same(base)) << first << " then " << second;
        }
    }
}

// A T#'s validity (an address not 0): its low address word may take any
// value but 0 while it is not 0, and must stay 0 while it is; the high
// address bits in the word after it are compared as they are.
TEST(SpecializationReads, AnImageKeepsItsValidityByItsAddressWords) {
    ReadsInfo reads_info;
    const Shader::SpecializationReads::Layout layout =
        Shader::SpecializationReads::Layout::Of(reads_info.info, ReadsInfo::kWords);
    const std::vector<u32> base = reads_info.Table(1);  // the plain image valid, at word 32
    Shader::SpecializationReads reads;
    reads.Bind(layout, base);
    const auto same_with = [&](std::vector<u32> table, size_t word, u32 value) {
        table[word] = value;
        return reads.Same(table);
    };
    ASSERT_NE(base[32], 0u);
    EXPECT_TRUE(same_with(base, 32, base[32] ^ 0x80000001u));
    EXPECT_FALSE(same_with(base, 32, 0));
    EXPECT_FALSE(same_with(base, 33, base[33] ^ 0x20));  // address bits 45
    EXPECT_TRUE(same_with(base, 33, base[33] ^ 0x40));   // MIN_LOD, not read
    std::vector<u32> invalid = base;
    invalid[32] = 0;
    invalid[33] &= ~0x3Fu;
    reads.Bind(layout, invalid);
    EXPECT_TRUE(reads.Same(invalid));
    EXPECT_FALSE(same_with(invalid, 32, 0x100));
    EXPECT_FALSE(same_with(invalid, 33, invalid[33] | 0x1));
}

} // namespace
} // namespace LastBindTest
