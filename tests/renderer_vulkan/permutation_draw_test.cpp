// One pixel program drawn again and again into targets whose export formats
// keep different user-data registers alive: every format makes (or finds) a
// permutation of its own, translated on its own, and each draw must push the
// user data in the layout of the permutation it binds. The expected texels
// are the exported registers in the target's format.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {
namespace permutation_draw_test {

using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

// Offsets in shaded/pixel_checks.s: the fetch and vertex programs of the
// quad, and two copies of the program exporting s[0:3] (hashes of their
// own, so each sequence below starts from a program never compiled).
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsConstant = 0x400;
constexpr u64 kPsConstantOwn = 0xB00;

constexpr u32 CbInfo(u32 format, u32 number_type, u32 swap = 0) {
    return format << 2 | number_type << 8 | swap << 11;
}
constexpr u32 kFloat = 7;

/// One draw: the export format of target 0, the target's format and the
/// words every texel must hold.
struct Step {
    const char* name;
    u32 col_format;
    u32 cb_info;
    std::vector<float> expected;
};

// The exported registers are s0-s3 = (0.25, 0.5, 0.75, 1.0), four values
// apart, so a component read from another register's push slot shows.
const Step kAbgr{"ABGR32 (s0-s3)", 9, CbInfo(14, kFloat), {0.25f, 0.5f, 0.75f, 1.0f}};
const Step kAr{"AR32 (s0 and s3)", 3, CbInfo(11, kFloat, 1), {0.25f, 1.0f}};
const Step kGr{"GR32 (s0 and s1)", 2, CbInfo(11, kFloat), {0.25f, 0.5f}};
const Step kR{"R32 (s0)", 1, CbInfo(4, kFloat), {0.25f}};

class PermutationDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    PermutationDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    /// A frame of the quad and program `ps` exporting s0-s3 in the step's format.
    void Draw(u64 ps, const Step& step) {
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = ps;
        s.ps_user_data = {FloatBits(0.25f), FloatBits(0.5f), FloatBits(0.75f), FloatBits(1.0f)};
        s.col_format = step.col_format;
        s.cb_info = step.cb_info;
        Run(s);
    }

    struct PreparedInfos {
        bool found = false;
        u32 copy = 0;  ///< the user-data mask of the preview's Info copy
        u32 live = 0;  ///< and of the live Info the prepared draw would bind
    };

    /// A preview of the current registers' draw; its pixel-stage entry.
    PreparedInfos PreviewPixelStage() {
        Vulkan::PipelineSelection sel;
        sel.regs = &liverpool->registers;
        Vulkan::PreparedPrograms record;
        sel.prepared = &record;
        PreparedInfos infos;
        if (!rasterizer->GetPipelineCache().PrepareGraphicsPipeline(sel)) {
            ADD_FAILURE() << "the preview did not find the draw's programs";
            return infos;
        }
        for (u32 k = 0; k < record.count; ++k) {
            const Vulkan::PreparedPrograms::Entry& entry = record.entries[k];
            if (entry.hw_stage == 0 && entry.copy != nullptr && entry.live != nullptr) {
                infos = {true, entry.copy->ud_mask, entry.live->ud_mask};
            }
        }
        return infos;
    }

    /// The first texel whose words differ from `expected`, as text; empty
    /// when none does.
    std::string Difference(const std::vector<float>& expected) {
        const auto texel = static_cast<u32>(expected.size() * 4);
        const std::vector<u8> pixels = Picture(texel);
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                for (u32 c = 0; c < expected.size(); ++c) {
                    const u32 got = Read(pixels, x, y, texel, c);
                    if (got != FloatBits(expected[c])) {
                        return fmt::format("({}, {}) word {}: {:#x}, not {:#x}", x, y, c, got,
                                           FloatBits(expected[c]));
                    }
                }
            }
        }
        return {};
    }
};

// Each sequence runs on one pipeline cache: the first step compiles the
// program, every new format a permutation, and a repeated format finds its
// permutation again (the last one used or, after another, by the scan).
TEST_F(PermutationDraw, EveryPermutationPushesItsOwnUserData) {
    const struct {
        const char* name;
        u64 ps;
        std::vector<Step> steps;
    } sequences[] = {
        {"from all four registers down to fewer and back", kPsConstant,
         {kAbgr, kAr, kGr, kR, kAr, kAr, kAbgr, kGr}},
        {"from two registers up to all four and back", kPsConstantOwn, {kAr, kAbgr, kR, kAr, kAbgr}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(fmt::format("draw {}: {}", i, step.name));
            Draw(sequence.ps, step);
            EXPECT_EQ(Difference(step.expected), "");
        }
    }
}

// The draw-preparation lookup of the registers a draw left (a preview that
// never compiles) binds the matched permutation's Info too: the record's
// copy and the live Info it names read the user-data registers of that
// permutation (s0 to s3 for ABGR32, s0 and s3 for AR32).
TEST_F(PermutationDraw, PreviewsBindTheMatchedPermutationsInfo) {
    const struct {
        const Step* step;
        u32 ud_mask;
    } steps[] = {{&kAbgr, 0xF}, {&kAr, 0x9}, {&kAbgr, 0xF}, {&kAr, 0x9}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step->name);
        Draw(kPsConstant, *step.step);
        PreparedInfos masks;
        OnGpuThread([&] { masks = PreviewPixelStage(); });
        ASSERT_TRUE(masks.found);
        EXPECT_EQ(masks.copy, step.ud_mask);
        EXPECT_EQ(masks.live, step.ud_mask);
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(PermutationDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("PermutationDraw.*", 2);
}

} // namespace permutation_draw_test
} // namespace
