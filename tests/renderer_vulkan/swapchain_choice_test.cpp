// The swapchain's choices over fake surfaces: the format and colour space
// (undefined entry, list order, HDR gamma, HDR support), the present mode
// (exact names, VRR), and the surface properties of each creation (image
// counts with frame generation and its fall-backs, the free-extent clamp,
// transform and alpha), with the frame-generation settings they read.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/renderer_vulkan/presenter/vk_swapchain.h"

namespace Vulkan {
namespace {

using F = vk::Format;
using CS = vk::ColorSpaceKHR;
using PM = vk::PresentModeKHR;

// Each of these five entries carries the sRGB non-linear colour space, so a case that needs
// another one spells the pair out in its own row.
const vk::SurfaceFormatKHR B8_UNORM{F::eB8G8R8A8Unorm, CS::eSrgbNonlinear};
const vk::SurfaceFormatKHR B8_SRGB{F::eB8G8R8A8Srgb, CS::eSrgbNonlinear};
const vk::SurfaceFormatKHR R8_UNORM{F::eR8G8B8A8Unorm, CS::eSrgbNonlinear};
const vk::SurfaceFormatKHR TEN_BIT{F::eA2B10G10R10UnormPack32, CS::eSrgbNonlinear};
const vk::SurfaceFormatKHR UNDEFINED{F::eUndefined, CS::eSrgbNonlinear};

// One row of the format table: the list and the three switches go in, and the last two fields are
// the expected answer. Rows are brace-initialised by position, so a field added in the middle
// shifts the three neighbouring bools without a compile error.
struct FormatCase {
    const char* name;
    std::vector<vk::SurfaceFormatKHR> formats;
    bool hdr_allowed;
    bool display_hdr;
    bool hdr_gamma;
    // Holds nullopt when the list has no usable entry, as in the rows with an empty list or
    // without an 8-bit UNORM format.
    std::optional<vk::SurfaceFormatKHR> chosen;
    bool supports_hdr;
};

TEST(SwapchainChoice, PresentFormat) {
    // The 10-bit entry wins when display_hdr and hdr_gamma are both true, even if it comes later
    // in the list. HDR support is a separate answer: the row where HDR10 is offered and allowed
    // still picks B8_UNORM. An undefined first entry wins over both rules and gives R8_UNORM
    // without HDR.
    const FormatCase cases[] = {
        {"what lavapipe offers", {B8_SRGB, B8_UNORM}, false, false, true, B8_UNORM, false},
        {"undefined takes anything", {UNDEFINED}, false, false, true, R8_UNORM, false},
        {"undefined even on an HDR display", {UNDEFINED, TEN_BIT}, true, true, true, R8_UNORM,
         false},
        {"surface order decides", {R8_UNORM, B8_UNORM}, false, false, true, R8_UNORM, false},
        {"colour space of the entry", {{F::eB8G8R8A8Unorm, CS::eDisplayP3NonlinearEXT}},
         false, false, true, vk::SurfaceFormatKHR{F::eB8G8R8A8Unorm, CS::eDisplayP3NonlinearEXT},
         false},
        {"HDR display prefers 10 bits", {B8_UNORM, TEN_BIT}, false, true, true, TEN_BIT, false},
        {"unless QM_HDR_GAMMA is off", {B8_UNORM, TEN_BIT}, false, true, false, B8_UNORM, false},
        {"SDR display keeps 8 bits", {TEN_BIT, B8_UNORM}, false, false, true, B8_UNORM, false},
        {"HDR display without the 10-bit entry", {B8_SRGB, B8_UNORM}, false, true, true,
         B8_UNORM, false},
        {"HDR10 offered, HDR not allowed", {B8_UNORM, HDR_SURFACE_FORMAT}, false, false, true,
         B8_UNORM, false},
        {"HDR10 offered and allowed", {B8_UNORM, HDR_SURFACE_FORMAT}, true, false, true, B8_UNORM,
         true},
        {"HDR10 format in another colour space",
         {B8_UNORM, {F::eA2B10G10R10UnormPack32, CS::eExtendedSrgbLinearEXT}}, true, false, true,
         B8_UNORM, false},
        {"no 8-bit format", {B8_SRGB, TEN_BIT}, false, false, true, std::nullopt, false},
        {"an empty list", {}, true, false, true, std::nullopt, false},
    };
    for (const FormatCase& c : cases) {
        const PresentFormatChoice choice =
            ChoosePresentFormat(c.formats, c.hdr_allowed, c.display_hdr, c.hdr_gamma);
        // The row's name is streamed because a failure in a loop would otherwise not say which
        // case broke; EXPECT lets the later rows still run.
        EXPECT_EQ(choice.format, c.chosen) << c.name;
        // Support needs both the format and the colour space of the HDR10 entry: the same 10-bit
        // format with the extended linear space counts as no HDR.
        EXPECT_EQ(choice.supports_hdr, c.supports_hdr) << c.name;
    }
}

// The present draws through an sRGB view of the swapchain image only when
// the surface lists the sRGB form of its format and the device lets
// swapchain images be viewed in another format.
TEST(SwapchainChoice, SrgbViewOfTheSdrFormat) {
    const std::vector<vk::SurfaceFormatKHR> lavapipe{B8_SRGB, B8_UNORM};
    EXPECT_EQ(SrgbViewFormat(F::eB8G8R8A8Unorm, lavapipe, true), F::eB8G8R8A8Srgb);
    // Same format and same list as above, so the false device flag alone turns the view off.
    EXPECT_EQ(SrgbViewFormat(F::eB8G8R8A8Unorm, lavapipe, false), F::eUndefined);
    EXPECT_EQ(SrgbViewFormat(F::eR8G8B8A8Unorm, lavapipe, true), F::eUndefined)
        << "R8G8B8A8 sRGB is not listed";
    const std::vector<vk::SurfaceFormatKHR> ten_bit{TEN_BIT, B8_SRGB};
    // The list does hold an sRGB entry, but of another format. Undefined here shows that the match
    // is made against the swapchain's own format.
    EXPECT_EQ(SrgbViewFormat(F::eA2B10G10R10UnormPack32, ten_bit, true), F::eUndefined);
}

// One row of the mode table; a null request stands for an unset switch.
struct ModeCase {
    const char* requested;
    std::vector<PM> supported;
    PM chosen;
    const char* logged;  ///< a text of the log, or "" for none
};

TEST(SwapchainChoice, PresentModeTakesTheExactName) {
    // Mailbox is not first in this list, so getting it for an unset, empty or unknown name shows a
    // real default and not the first entry.
    const std::vector<PM> lavapipe{PM::eImmediate, PM::eMailbox, PM::eFifo, PM::eFifoRelaxed};
    const std::vector<PM> no_mailbox{PM::eImmediate, PM::eFifo};
    // An unknown name turns into Mailbox first, and the support check follows: "fifo" on a surface
    // without Mailbox ends at Fifo through the fall-back, not through its name. An unknown name
    // repeated is not reported again, so a new row that expects that text should bring a name no
    // earlier row has used.
    const ModeCase cases[] = {
        {nullptr, lavapipe, PM::eMailbox, ""},
        {"Mailbox", lavapipe, PM::eMailbox, ""},
        {"Immediate", lavapipe, PM::eImmediate, ""},
        {"Fifo", lavapipe, PM::eFifo, ""},
        {"", lavapipe, PM::eMailbox, ""},
        {"fifo", lavapipe, PM::eMailbox,
         "QM_PRESENT_MODE: \"fifo\" is not one of Immediate, Mailbox or Fifo (as written here); "
         "using Mailbox\n"},
        {"FifoRelaxed", lavapipe, PM::eMailbox,
         "QM_PRESENT_MODE: \"FifoRelaxed\" is not one of Immediate, Mailbox or Fifo (as written "
         "here); using Mailbox\n"},
        {"fifo", no_mailbox, PM::eFifo,
         "Requested present mode Mailbox is not supported, falling back to Fifo."},
        {nullptr, {PM::eFifo}, PM::eFifo,
         "Requested present mode Mailbox is not supported, falling back to Fifo."},
        {"Immediate", {PM::eFifo}, PM::eFifo,
         "Requested present mode Immediate is not supported, falling back to Fifo."},
    };
    for (const ModeCase& c : cases) {
        ::testing::internal::CaptureStderr();
        // The false argument keeps VRR out of the choice, which would otherwise override the
        // requested name.
        EXPECT_EQ(ChoosePresentMode(c.supported, false, c.requested), c.chosen)
            << (c.requested ? c.requested : "unset");
        const std::string log = ::testing::internal::GetCapturedStderr();
        // An empty text demands complete silence on stderr; any other text has to appear somewhere
        // in the output, so log prefixes around it do not matter.
        if (*c.logged == '\0') {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
    ::testing::internal::CaptureStderr();
    // One call takes both steps here: the upper-case name is unknown and becomes Mailbox, which
    // this surface lacks, so Fifo is used. The spelling is new to the process, so its message is
    // still due.
    ChoosePresentMode(no_mailbox, false, "MAILBOX");
    const std::string both = ::testing::internal::GetCapturedStderr();
    // The unknown name first, as the switch's value, then the fall-back.
    EXPECT_EQ(both.find("QM_PRESENT_MODE: \"MAILBOX\" is not one of "), 0u) << both;
    // The fall-back goes through the log and carries its class and level, unlike the message about
    // the switch, which begins the output at position 0.
    EXPECT_NE(both.find("GPU [Render] <Warning>"), std::string::npos) << both;
    // A swapchain made again says the same value no more.
    ::testing::internal::CaptureStderr();
    ChoosePresentMode(no_mailbox, false, "MAILBOX");
    // Checks just the message about the name; the fall-back warning may be printed again.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("QM_PRESENT_MODE"), std::string::npos);
}

TEST(SwapchainChoice, VrrForcesFifoAndPrintsItsLineOnce) {
    const std::vector<PM> lavapipe{PM::eImmediate, PM::eMailbox, PM::eFifo};
    ::testing::internal::CaptureStdout();
    // Immediate is both asked for and supported, so Fifo can come from the VRR argument alone.
    EXPECT_EQ(ChoosePresentMode(lavapipe, true, "Immediate"), PM::eFifo);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "VRR: V-Sync (FIFO), frame cap ";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    // Searching again from one past the first hit finds a second copy of the line if there is one.
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
    // The frame cap and display rate themselves are left unchecked; the test looks for the fixed
    // text around them, in order after the start of the line.
    EXPECT_NE(out.find(" FPS (display ", at), std::string::npos) << out;
    EXPECT_NE(out.find(" Hz)\n", at), std::string::npos) << out;
}

// A plain surface of fixed size with identity transform and opaque alpha. Tests take it as the
// base and change just the members they are about; the image limits are parameters because the
// count tests vary them.
vk::SurfaceCapabilitiesKHR Capabilities(u32 min_images, u32 max_images) {
    vk::SurfaceCapabilitiesKHR caps{};
    caps.minImageCount = min_images;
    caps.maxImageCount = max_images;
    caps.currentExtent = vk::Extent2D{1280, 720};
    caps.minImageExtent = vk::Extent2D{1, 1};
    caps.maxImageExtent = vk::Extent2D{4096, 4096};
    caps.supportedTransforms = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    caps.currentTransform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    caps.supportedCompositeAlpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
    return caps;
}

// The frame-generation settings are shared by the whole process, so this fixture puts them back to
// Off after each test, even when an assertion ended it early.
class FrameGenSettings : public ::testing::Test {
protected:
    void TearDown() override { QmFrameGen::SelectFrameGen(QmFrameGen::Off); }
    // Goes through EffectiveMode and not the selected mode, so a recorded failure or fallback
    // changes the count just as a new selection does.
    static u32 Images(const vk::SurfaceCapabilitiesKHR& caps) {
        return ChooseSurfaceProperties(caps, 1280, 720,
                                       QmFrameGen::EffectiveMode(QmFrameGen::Get()))
            .image_count;
    }
};

TEST_F(FrameGenSettings, ImageCountsFollowFrameGenerationAndItsFallBacks) {
    const auto unbounded = Capabilities(2, 0);  // a maximum of 0: no upper limit
    // Without frame generation one image is added to the minimum: 2 + 1 = 3.
    EXPECT_EQ(Images(unbounded), 3u);
    for (const s32 mode : {QmFrameGen::Fsr3, QmFrameGen::Dlss, QmFrameGen::Fsr401,
                           QmFrameGen::Fsr402}) {
        QmFrameGen::SelectFrameGen(mode);
        // With frame generation two are added, for each of the four modes: 2 + 2 = 4.
        EXPECT_EQ(Images(unbounded), 4u) << mode;
    }
    // The two extra images follow the surface's minimum: 3 + 2 = 5.
    EXPECT_EQ(Images(Capabilities(3, 0)), 5u);
    EXPECT_EQ(Images(Capabilities(2, 3)), 3u);  // lowered to the maximum
    // 2 + 2 = 4 lies below the maximum of 8, so the limit changes nothing.
    EXPECT_EQ(Images(Capabilities(2, 8)), 4u);

    // fsr401 failed and FSR 3.1 frame generation took over: still on.
    QmFrameGen::SelectFrameGen(QmFrameGen::Fsr401);
    // The failure is recorded beside the selection: fallback becomes 1 and the mode acts as Fsr3,
    // which keeps the two extra images.
    QmFrameGen::FrameGenFailure(QmFrameGen::Fsr401);
    EXPECT_EQ(QmFrameGen::Get().fallback.load(), 1);
    EXPECT_EQ(QmFrameGen::Get().failed_mode.load(), QmFrameGen::Fsr401);
    EXPECT_EQ(Images(unbounded), 4u);

    // A failure that turned frame generation off.
    QmFrameGen::SelectFrameGen(QmFrameGen::Fsr402);
    // With -1 the failure is charged to the selected mode, and fallback 0 makes the effective mode
    // Off: 2 + 1 = 3 images.
    QmFrameGen::FrameGenFailure(-1);
    EXPECT_EQ(QmFrameGen::Get().fallback.load(), 0);
    EXPECT_EQ(QmFrameGen::Get().failed_mode.load(), QmFrameGen::Fsr402);
    EXPECT_EQ(Images(unbounded), 3u);

    // The failure of the other ML mode leaves this one on; choosing again
    // forgets the failure.
    QmFrameGen::SelectFrameGen(QmFrameGen::Fsr401);
    // The reported mode differs from the selected one, so it must not cost the selected mode its
    // extra images.
    QmFrameGen::FrameGenFailure(QmFrameGen::Fsr402);
    EXPECT_EQ(Images(unbounded), 4u);
    QmFrameGen::SelectFrameGen(QmFrameGen::Off);
    // Here -1 means that no failure is on record, which is different from 0, a failure without a
    // fallback.
    EXPECT_EQ(QmFrameGen::Get().fallback.load(), -1);
    EXPECT_EQ(QmFrameGen::Get().failed_mode.load(), -1);
    EXPECT_EQ(Images(unbounded), 3u);

    // A failure of FSR 3.1 frame generation outside the ML modes switches
    // frame generation off, without a fallback.
    QmFrameGen::SelectFrameGen(QmFrameGen::Fsr3);
    QmFrameGen::FrameGenFailure(QmFrameGen::Fsr3, "context creation failed");
    EXPECT_EQ(QmFrameGen::Get().failed_mode.load(), -1);
    // Unlike the ML modes, the selection itself is changed to Off here, so no failed mode has to
    // be remembered.
    EXPECT_EQ(QmFrameGen::Get().frame_gen.load(), QmFrameGen::Off);
    EXPECT_EQ(Images(unbounded), 3u);

    // The arguments are the selected mode, the fallback and the failed mode. For a failed ML mode,
    // fallback 0 gives Off and 1 gives Fsr3; the last check shows that Fsr3 ignores such a record.
    EXPECT_EQ(QmFrameGen::EffectiveMode(QmFrameGen::Fsr401, 0, QmFrameGen::Fsr401),
              QmFrameGen::Off);
    EXPECT_EQ(QmFrameGen::EffectiveMode(QmFrameGen::Fsr401, 1, QmFrameGen::Fsr401),
              QmFrameGen::Fsr3);
    EXPECT_EQ(QmFrameGen::EffectiveMode(QmFrameGen::Fsr3, 0, QmFrameGen::Fsr3), QmFrameGen::Fsr3);
}

TEST(SwapchainChoice, ExtentTransformAndAlpha) {
    auto caps = Capabilities(3, 0);
    SurfaceProperties p = ChooseSurfaceProperties(caps, 5000, 100, 0);
    EXPECT_EQ(p.extent, (vk::Extent2D{1280, 720}));  // the surface's own extent wins

    // All bits set is Vulkan's marker for a surface whose size the swapchain decides, so from here
    // on the requested size counts, limited to the surface's range.
    caps.currentExtent = vk::Extent2D{0xFFFFFFFF, 0xFFFFFFFF};
    p = ChooseSurfaceProperties(caps, 5000, 100, 0);
    // The two sides are clamped separately: 5000 comes down to 4096, while 100 is in range and
    // stays.
    EXPECT_EQ(p.extent, (vk::Extent2D{4096, 100}));
    caps.minImageExtent = vk::Extent2D{16, 16};
    p = ChooseSurfaceProperties(caps, 0, 20000, 0);
    // A zero width rises to the minimum of 16 and 20000 comes down to 4096, so even an empty
    // request gives a valid extent.
    EXPECT_EQ(p.extent, (vk::Extent2D{16, 4096}));
    EXPECT_EQ(p.transform, vk::SurfaceTransformFlagBitsKHR::eIdentity);
    EXPECT_EQ(p.composite_alpha, vk::CompositeAlphaFlagBitsKHR::eOpaque);

    // Identity is no longer supported, so the surface's current transform has to be used in its
    // place.
    caps.supportedTransforms = vk::SurfaceTransformFlagBitsKHR::eRotate90;
    caps.currentTransform = vk::SurfaceTransformFlagBitsKHR::eRotate90;
    caps.supportedCompositeAlpha = vk::CompositeAlphaFlagBitsKHR::ePreMultiplied;
    p = ChooseSurfaceProperties(caps, 640, 360, 0);
    EXPECT_EQ(p.transform, vk::SurfaceTransformFlagBitsKHR::eRotate90);
    EXPECT_EQ(p.composite_alpha, vk::CompositeAlphaFlagBitsKHR::eInherit);
}

TEST(SwapchainChoice, PresentIdOnlyForANonZeroIdOnADeviceWithPresentIds) {
    // An id of 0 means no id in Vulkan's present-id extension, so both a non-zero id and device
    // support are needed; the four lines cover each combination.
    EXPECT_TRUE(ChainsPresentId(7, true));
    EXPECT_FALSE(ChainsPresentId(0, true));
    EXPECT_FALSE(ChainsPresentId(7, false));
    EXPECT_FALSE(ChainsPresentId(0, false));
}

} // namespace
} // namespace Vulkan
