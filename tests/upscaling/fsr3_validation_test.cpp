// Validation of the portable FSR 3.1 API's records, the issue names and the
// mapping of SDK results: pure functions, no device.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr3/portable_internal.h"
#include "upscaling/fsr3_records.h"

namespace {

using namespace Fsr3Test;

// Checks each validator by the whole mask it returns, so a stray bit fails a case as surely as a
// missing one. The helper records pass validation as built; a case changes one and expects the sum
// of the bits from 1 to 16384 that apply, with 0 for a valid record. Call records are checked
// together with the create info whose maximum sizes bound them. The last two tests cover the text
// given for a bit and the result codes that SDK errors turn into.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The table tests below depend on this baseline: a bit set by an unchanged record would turn up in
// the masks of their rows too.
TEST(Fsr3Validation, ValidRecordsHaveNoIssues) {
    const auto create = UpscaleCreate();
    const auto dispatch = UpscaleDispatch();
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), 0u);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch), 0u);
    const auto fg = FrameGenCreate();
    const auto prepare = FrameGenPrepare();
    const auto fg_dispatch = FrameGenDispatch();
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&fg), 0u);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&fg, &prepare), 0u);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&fg, &fg_dispatch), 0u);
}

TEST(Fsr3Validation, CreateInfos) {
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(nullptr), 1u);
    auto create = UpscaleCreate();
    create.size = 23;
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), 1u);
    create = UpscaleCreate();
    create.max_render_size.height = 0;
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), 4u);
    create = UpscaleCreate();
    // One pixel narrower than the maximum render width of 960: an output below the render size
    // sets the output bit, 16.
    create.upscale_size.width = 959;
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), 16u);
    // Upscaling 1:1 is allowed.
    create.upscale_size = {960, 540};
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&create), 0u);

    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(nullptr), 1u);
    auto fg = FrameGenCreate();
    fg.size = 31;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&fg), 1u);
    fg = FrameGenCreate();
    // Bits add up across fields: the undefined format gives 64, and the zero height gives both 4
    // and 16, since 0 also lies below the maximum render height. The sum is 84.
    fg.present_format = VK_FORMAT_UNDEFINED;
    fg.display_size.height = 0;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&fg), 64u | 4u | 16u);
}

// One row of a table test: change edits a valid record, mask is everything the validator may then
// report, and what names the row on failure. The std::function lets generic lambdas of different
// types sit in one array.
struct UpscaleCase {
    const char* what;
    std::function<void(FfxVkPortableUpscaleDispatchInfo&)> change;
    std::uint64_t mask;
};

// Rows with mask 0 mark the accepted side of a limit: state 8 passes and 9 fails, sharpness 1
// passes and 1.01 fails. As floats, 3.1415927 lies just above pi and 3.1415925 just below, so the
// field of view must stay under pi. An exposure image may be absent or a single pixel, but not
// empty.
TEST(Fsr3Validation, UpscaleDispatch) {
    // Some rows expect two bits, because one bad value breaks two rules: a render width of 961
    // exceeds the maximum of 960 (8), and the 960-wide images no longer cover it (32). In the same
    // way a NaN frame time fails the finite check (256) and its own range check (512).
    const UpscaleCase cases[] = {
        {"431 bytes", [](auto& d) { d.size = 431; }, 1},
        {"null command buffer", [](auto& d) { d.command_buffer = VK_NULL_HANDLE; }, 2},
        {"null colour", [](auto& d) { d.color.image = VK_NULL_HANDLE; }, 2},
        {"short image record", [](auto& d) { d.depth.size = 47; }, 1},
        {"zero render size", [](auto& d) { d.render_size = {0, 540}; }, 4},
        {"render above maximum", [](auto& d) { d.render_size = {961, 540}; }, 8 | 32},
        {"upscale above create", [](auto& d) { d.upscale_size = {1920, 1081}; }, 16 | 32},
        {"colour smaller", [](auto& d) { d.color.width = 959; }, 32},
        {"undefined format", [](auto& d) { d.motion_vectors.format = VK_FORMAT_UNDEFINED; }, 64},
        {"no sampled usage", [](auto& d) { d.color.usage = STORAGE; }, 128},
        {"output without storage", [](auto& d) { d.output.usage = SAMPLED; }, 128},
        {"two layers", [](auto& d) { d.depth.array_layers = 2; }, 128},
        {"no mips", [](auto& d) { d.depth.mip_levels = 0; }, 128},
        {"no aspect", [](auto& d) { d.depth.aspect = 0; }, 128},
        {"state 9", [](auto& d) { d.color.state = 9; }, 128},
        {"state 8", [](auto& d) { d.color.state = 8; }, 0},
        {"exposure absent", [](auto& d) { d.exposure = Absent(); }, 0},
        {"exposure of one pixel",
         [](auto& d) { d.exposure = Image(0x14, VK_FORMAT_R32G32_SFLOAT, 1, 1, SAMPLED); }, 0},
        {"exposure of width 0",
         [](auto& d) { d.exposure = Image(0x14, VK_FORMAT_R32G32_SFLOAT, 0, 1, SAMPLED); }, 32},
        {"reactive smaller than render",
         [](auto& d) { d.reactive = Image(0x15, VK_FORMAT_R8_UNORM, 960, 539, SAMPLED); }, 32},
        {"NaN jitter", [](auto& d) { d.jitter_offset[1] = NaN; }, 256},
        {"infinite scale",
         [](auto& d) { d.motion_vector_scale[0] = std::numeric_limits<float>::infinity(); }, 256},
        {"zero frame time", [](auto& d) { d.frame_time_ms = 0.0f; }, 512},
        {"NaN frame time", [](auto& d) { d.frame_time_ms = NaN; }, 256 | 512},
        {"zero pre-exposure", [](auto& d) { d.pre_exposure = 0.0f; }, 1024},
        {"sharpness above 1", [](auto& d) { d.sharpness = 1.01f; }, 2048},
        {"sharpness 1", [](auto& d) { d.sharpness = 1.0f; }, 0},
        {"field of view pi", [](auto& d) { d.vertical_fov = 3.1415927f; }, 4096},
        {"field of view just below", [](auto& d) { d.vertical_fov = 3.1415925f; }, 0},
        {"near equal to far", [](auto& d) { d.camera_far = d.camera_near; }, 4096},
        {"zero near", [](auto& d) { d.camera_near = 0.0f; }, 4096},
        {"zero metres factor", [](auto& d) { d.view_space_to_meters = 0.0f; }, 4096},
        {"NaN far", [](auto& d) { d.camera_far = NaN; }, 256 | 4096},
    };
    const auto create = UpscaleCreate();
    for (const UpscaleCase& c : cases) {
        // Each row edits a new record, so no change carries over to the next.
        auto dispatch = UpscaleDispatch();
        c.change(dispatch);
        EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch), c.mask) << c.what;
    }
}

// With the infinite-depth flag a far plane equal to the near one is accepted. Clearing the flag on
// the same create info makes the same prepare record fail with 4096, so the flag alone decides.
TEST(Fsr3Validation, InfiniteDepthAllowsNearEqualToFar) {
    auto dispatch = UpscaleDispatch();
    dispatch.camera_far = dispatch.camera_near;
    const auto infinite = UpscaleCreate(33 | FFX_VK_PORTABLE_FLAG_DEPTH_INFINITE);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&infinite, &dispatch), 0u);
    auto fg = FrameGenCreate(FFX_VK_PORTABLE_FLAG_DEPTH_INFINITE);
    auto prepare = FrameGenPrepare();
    prepare.camera_far = prepare.camera_near;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&fg, &prepare), 0u);
    fg.flags = 0;
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&fg, &prepare), 4096u);
}

TEST(Fsr3Validation, CallRecordsStartWithTheCreateInfo) {
    auto create = UpscaleCreate();
    create.max_render_size.width = 0;
    auto dispatch = UpscaleDispatch();
    dispatch.size = 100;
    // The create's own bits, then the short call record ends it.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch), 4u | 1u);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, nullptr), 4u | 1u);
    dispatch = UpscaleDispatch();
    // The null command buffer would add 2; the expected 1 shows that a missing create info stops
    // the checks before the call record's handles are looked at.
    dispatch.command_buffer = VK_NULL_HANDLE;
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(nullptr, &dispatch), 1u);
    const auto prepare = FrameGenPrepare();
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(nullptr, &prepare), 1u);
    const auto fg_dispatch = FrameGenDispatch();
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(nullptr, &fg_dispatch), 1u);
}

struct PrepareCase {
    const char* what;
    std::function<void(FfxVkPortableFrameGenerationPrepareInfo&)> change;
    std::uint64_t mask;
};

TEST(Fsr3Validation, FrameGenerationPrepare) {
    // 960 by 541 sets 8 for exceeding the maximum and 32 because the images are only 540 high. A
    // negative frame time is finite, so it sets 512 without 256, while a NaN luminance sets both
    // 256 and 16384. The minimum luminance must not be negative and must stay strictly below the
    // maximum; transfer function 2 is accepted, 3 is not.
    const PrepareCase cases[] = {
        {"231 bytes", [](auto& p) { p.size = 231; }, 1},
        {"null command buffer", [](auto& p) { p.command_buffer = VK_NULL_HANDLE; }, 2},
        {"render above maximum", [](auto& p) { p.render_size = {960, 541}; }, 8 | 32},
        {"depth smaller", [](auto& p) { p.depth.height = 500; }, 32},
        {"NaN jitter", [](auto& p) { p.jitter_offset[0] = NaN; }, 256},
        {"negative frame time", [](auto& p) { p.frame_time_ms = -1.0f; }, 512},
        {"NaN luminance", [](auto& p) { p.max_luminance = NaN; }, 256 | 16384},
        {"negative minimum", [](auto& p) { p.min_luminance = -0.1f; }, 16384},
        {"minimum at maximum", [](auto& p) { p.min_luminance = 1.0f; }, 16384},
        {"transfer function 2", [](auto& p) { p.transfer_function = 2; }, 0},
        {"transfer function 3", [](auto& p) { p.transfer_function = 3; }, 16384},
        {"field of view pi", [](auto& p) { p.vertical_fov = 3.1415927f; }, 4096},
    };
    const auto create = FrameGenCreate();
    for (const PrepareCase& c : cases) {
        auto prepare = FrameGenPrepare();
        c.change(prepare);
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&create, &prepare), c.mask)
            << c.what;
    }
}

struct DispatchCase {
    const char* what;
    std::function<void(FfxVkPortableFrameGenerationDispatchInfo&)> change;
    std::uint64_t mask;
};

TEST(Fsr3Validation, FrameGenerationDispatch) {
    // The rectangle must end inside the display: left 100 plus width 1820 gives 1920 and passes,
    // 1821 gives 1921 and sets 8192. Moving only the top to 1 fails too, as the default rectangle
    // already spans the full 1080 lines. The HUD-less image and the distortion field are measured
    // against the display size, so 1280 by 720 and 960 by 540 are too small.
    const DispatchCase cases[] = {
        {"279 bytes", [](auto& d) { d.size = 279; }, 1},
        {"null command buffer", [](auto& d) { d.command_buffer = VK_NULL_HANDLE; }, 2},
        {"display above create", [](auto& d) { d.display_size = {1921, 1080}; }, 16 | 32},
        {"rectangle at the edge",
         [](auto& d) {
             d.rect_left = 100;
             d.rect_width = 1820;
         },
         0},
        {"rectangle one pixel past",
         [](auto& d) {
             d.rect_left = 100;
             d.rect_width = 1821;
         },
         8192},
        {"rectangle from the top past",
         [](auto& d) {
             d.rect_top = 1;
         },
         8192},
        {"negative left", [](auto& d) { d.rect_left = -1; }, 8192},
        {"zero height", [](auto& d) { d.rect_height = 0; }, 8192},
        {"present without transfer source",
         [](auto& d) { d.present_color.usage = SAMPLED; }, 128},
        // The HUD-less image, when set, is the interpolation source instead.
        {"HUD-less image is checked instead",
         [](auto& d) {
             d.present_color.usage = SAMPLED;
             d.hudless_color = Image(0x32, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, SOURCE);
         },
         0},
        {"HUD-less image too small",
         [](auto& d) { d.hudless_color = Image(0x32, VK_FORMAT_R8G8B8A8_UNORM, 1280, 720, SOURCE); },
         32},
        {"output without storage", [](auto& d) { d.output.usage = SAMPLED; }, 128},
        {"distortion field too small",
         [](auto& d) {
             d.distortion_field = Image(0x33, VK_FORMAT_R16G16_SFLOAT, 960, 540, SAMPLED);
         },
         32},
        {"zero frame time", [](auto& d) { d.frame_time_ms = 0.0f; }, 512},
        {"transfer function 3", [](auto& d) { d.transfer_function = 3; }, 16384},
        {"near equal to far", [](auto& d) { d.camera_far = d.camera_near; }, 4096},
    };
    const auto create = FrameGenCreate();
    for (const DispatchCase& c : cases) {
        auto dispatch = FrameGenDispatch();
        c.change(dispatch);
        EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&create, &dispatch), c.mask)
            << c.what;
    }
}

TEST(Fsr3Validation, IssueNamesNameSingleBits) {
    // Only single known bits have a name: 3 is two bits at once, and 32768 is the first bit past
    // the last known one, 16384, so both come back as unknown. A mask has to be split into bits
    // before asking for names.
    const struct {
        std::uint64_t issue;
        const char* name;
    } names[] = {{0, "none"},
                 {1, "struct size"},
                 {2, "null handle"},
                 {4, "zero extent"},
                 {8, "render size exceeds maximum"},
                 {16, "output size exceeds maximum"},
                 {32, "resource too small"},
                 {64, "resource format undefined"},
                 {128, "resource usage"},
                 {256, "non-finite value"},
                 {512, "frame time"},
                 {1024, "pre-exposure"},
                 {2048, "sharpness"},
                 {4096, "camera"},
                 {8192, "interpolation rectangle"},
                 {16384, "luminance range"},
                 {3, "unknown"},
                 {32768, "unknown"},
                 {std::uint64_t{1} << 63, "unknown"}};
    for (const auto& n : names) {
        EXPECT_STREQ(ffxVkPortableValidationIssueName(n.issue), n.name) << n.issue;
    }
}

TEST(Fsr3Validation, SdkErrorsMapToResultCodes) {
    EXPECT_EQ(Fsr3Portable::MapSdkError(0), 0);
    // Expected results for the errors at index 0 to 14, in order. The mapping is many to one:
    // index 0 and 12 both give -1, and index 7 and 14 both give -5.
    const std::int32_t by_index[] = {-1, -7, -4, -7, -7, -7, -7, -5, -7, -4, -4, -4, -1, -7, -5};
    for (std::uint32_t index = 0; index < std::size(by_index); ++index) {
        EXPECT_EQ(Fsr3Portable::MapSdkError(Fsr3Sdk::ErrorIndex(index)), by_index[index]) << index;
    }
    // Codes outside the fifteen listed fall to -7: the first index past the table, a code with all
    // bits set, and a plain 5 not built by ErrorIndex.
    EXPECT_EQ(Fsr3Portable::MapSdkError(Fsr3Sdk::ErrorIndex(15)), -7);
    EXPECT_EQ(Fsr3Portable::MapSdkError(static_cast<Fsr3Sdk::ErrorCode>(0xFFFFFFFFu)), -7);
    EXPECT_EQ(Fsr3Portable::MapSdkError(5), -7);
}

} // namespace
