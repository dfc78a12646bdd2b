// The swapchain on a game window of its own X server, on lavapipe: what it
// chooses there, 120 cleared frames through the scheduler with a resize
// between them and the window's pixels read back from the X server, and
// the results of acquire and present through wrapped dispatcher entries.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "platform/window/window_sdl.h"
#include "recorded_calls.h"
#include "support/process.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/renderer_vulkan/presenter/vk_swapchain.h"
#include "support/test_time.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A colour as whole channel values, comparable with the 8-bit numbers that the tests clear to.
struct Rgb {
    unsigned red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// Lets a failed comparison print the three channels instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
    return out << rgb.red << "," << rgb.green << "," << rgb.blue;
}

/// The pixel at (x, y) of the window as the X server holds it.
Rgb WindowPixel(const Frontend::WindowSystemInfo& info, int x, int y) {
    auto* display = static_cast<Display*>(info.display_connection);
    // The X window is a number carried in a pointer member, so it goes back through uintptr_t
    // before it is narrowed to the X type.
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(info.render_surface));
    // Sends buffered requests and waits until the server has handled them, so the read does not
    // overtake them. False keeps queued events for the window's own polling.
    XSync(display, False);
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // 999 is outside an 8-bit channel, so a failed read cannot pass for a real colour such as
    // black.
    if (image == nullptr) {
        return {999, 999, 999};
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Works from the image's own masks, whatever the channel order. With mask 0x00FF00 and pixel
    // 0x336699 the mask is shifted 8 times to 0xFF, and (pixel >> 8) & 0xFF gives 0x66, which is
    // 102.
    const auto channel = [pixel](unsigned long mask) {
        unsigned shift = 0;
        // The test for zero ends the loop for an empty mask, which has no set bit to stop at; such
        // a channel then reads 0.
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<unsigned>((pixel >> shift) & mask);
    };
    const Rgb rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
    // Freed after the masks have been read, since they are members of the image.
    XDestroyImage(image);
    return rgb;
}

} // namespace

#undef None
#undef Bool
#undef Status
#undef Success
#undef Always

namespace Vulkan {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using RecordedCalls::Hook;
using D = vk::DispatchLoaderDynamic;

// Builds a real window, device and scheduler for each test but leaves the swapchain to the test,
// so that hooks, settings and the call recorder can be in place before its constructor runs.
class SwapchainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style starts the binary anew for a death test instead of carrying on in a
        // bare fork, where the threads of the driver and scheduler would be missing.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        if (!DeviceTest::VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        // The two window variables are cleared before this, so settings of the calling shell
        // cannot change the window the tests expect.
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "Quillmoor");
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        Pump();
        // The validation flag comes from the settings, which is how a child process can run the
        // same tests under the validation layer.
        instance = std::make_unique<Instance>(window->GetWindowInfo(), -1,
                                              EmulatorSettingsImpl::IsVkValidationEnabled(),
                                              false, FormatLists::Renderer());
        ASSERT_TRUE(instance->HasDevice());
        scheduler = std::make_unique<Scheduler>(*instance);
    }
    // Tears down users before what they use: the swapchain needs the instance and the window, and
    // the scheduler the instance. This also runs after a skip in SetUp, where resetting a null
    // pointer does nothing.
    void TearDown() override {
        swapchain.reset();
        scheduler.reset();
        instance.reset();
        window.reset();
        QmFrameGen::SelectFrameGen(QmFrameGen::Off);
    }

    // Window events arrive from the X server with a delay, so each poll is followed by a
    // millisecond's pause.
    void Pump(int times = 3) {
        for (int i = 0; i < times; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
    }
    u32 WindowWidth() const { return static_cast<u32>(window->GetWidth()); }
    u32 WindowHeight() const { return static_cast<u32>(window->GetHeight()); }

    /// Records a clear of the acquired image to the colour and its move to
    /// the present layout, and submits it waiting on the acquire semaphore
    /// and signalling the image's present semaphore.
    void Draw(const std::array<float, 4>& colour) {
        // The index is meaningful after an acquire that obtained an image, so Draw has to come
        // between acquire and present.
        const vk::Image image = swapchain->Images()[swapchain->ImageIndex()];
        // Image and colour are captured by value, so the recorded work does not refer back to the
        // caller's array.
        scheduler->Record([image, colour](vk::CommandBuffer cmdbuf) {
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // An undefined old layout discards the former contents, which suits both a new image
            // and one shown before, since the clear overwrites all of it.
            const vk::ImageMemoryBarrier to_clear{{},
                                                  vk::AccessFlagBits::eTransferWrite,
                                                  vk::ImageLayout::eUndefined,
                                                  vk::ImageLayout::eTransferDstOptimal,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  VK_QUEUE_FAMILY_IGNORED,
                                                  image,
                                                  range};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                   vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_clear);
            cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                                   vk::ClearColorValue{colour}, range);
            // No destination access is named because the presentation engine is synchronised by
            // the semaphore signalled below, not by this barrier.
            const vk::ImageMemoryBarrier to_present{vk::AccessFlagBits::eTransferWrite,
                                                    {},
                                                    vk::ImageLayout::eTransferDstOptimal,
                                                    vk::ImageLayout::ePresentSrcKHR,
                                                    VK_QUEUE_FAMILY_IGNORED,
                                                    VK_QUEUE_FAMILY_IGNORED,
                                                    image,
                                                    range};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eBottomOfPipe, {}, {}, {},
                                   to_present);
        });
        SubmitInfo info;
        // The acquire semaphore goes by frame index because the image is not known until the
        // acquire returns. The present semaphore goes by image index, since it is free again once
        // that same image comes back from an acquire.
        info.AddWait(swapchain->ImageAcquired()[swapchain->FrameIndex()]);
        info.AddSignal(swapchain->PresentReady()[swapchain->ImageIndex()]);
        scheduler->Flush(info);
    }

    /// One frame as the presenter runs it: acquire (recreating at the
    /// window's size and acquiring again when told to), draw, present.
    /// Returns what the present answered.
    bool Frame(const std::array<float, 4>& colour = {0.0f, 0.0f, 0.0f, 1.0f}) {
        if (!swapchain->AcquireNextImage()) {
            swapchain->Recreate(WindowWidth(), WindowHeight());
            // A swapchain just made at the window's size should give an image at once; a second
            // refusal is a failure, not a reason to loop.
            EXPECT_TRUE(swapchain->AcquireNextImage());
        }
        Draw(colour);
        // The null queue selects the instance's present queue, and 0 stands for no present id.
        return swapchain->Present(vk::Queue{}, 0);
    }

    // Images, views and both semaphore lists must have one entry per image, and the frame index
    // must stay below that count because it indexes the acquire semaphores.
    void ExpectInvariant() const {
        const u32 count = swapchain->ImageCount();
        EXPECT_EQ(swapchain->Images().size(), count);
        EXPECT_EQ(swapchain->ImageViews().size(), count);
        EXPECT_EQ(swapchain->ImageAcquired().size(), count);
        EXPECT_EQ(swapchain->PresentReady().size(), count);
        EXPECT_LT(swapchain->FrameIndex(), count);
    }

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Instance> instance;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Swapchain> swapchain;
};

// Recorded call arguments are compared as doubles, so a handle takes the same form before it is
// compared with one.
double Handle(vk::Semaphore semaphore) {
    return static_cast<double>(reinterpret_cast<std::uintptr_t>(static_cast<VkSemaphore>(semaphore)));
}

// Also run in a child process by the VRR test further down, so its expectations have to hold with
// VRR on as well.
TEST_F(SwapchainWindow, ChoosesUnormSrgbMailboxAndFourImages) {
    // Opened before the construction so that the calls made by the constructor are counted.
    RecordedCalls::Scope calls;
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    const vk::SurfaceFormatKHR unorm{vk::Format::eB8G8R8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    EXPECT_EQ(swapchain->SurfaceFormat(), unorm);
    // VRR takes precedence over the default of Mailbox.
    const vk::PresentModeKHR expected =
        EmulatorSettingsImpl::IsVrr() ? vk::PresentModeKHR::eFifo : vk::PresentModeKHR::eMailbox;
    EXPECT_EQ(swapchain->PresentMode(), expected);
    // Asked for the surface's minimum of 3 plus one (the create info below);
    // Mesa's X11 presentation gives mailbox swapchains at least 5.
    EXPECT_GE(swapchain->ImageCount(), 4u);
    EXPECT_EQ(swapchain->Extent(), (vk::Extent2D{WindowWidth(), WindowHeight()}));
    EXPECT_EQ(swapchain->Width(), WindowWidth());
    EXPECT_FALSE(swapchain->NeedsRecreation());
    EXPECT_FALSE(swapchain->SupportsHdr());
    EXPECT_FALSE(swapchain->IsHdr());
    EXPECT_EQ(swapchain->FrameIndex(), 0u);
    ExpectInvariant();

    // The first destruction, inside the first creation, finds no swapchain and only waits.
    EXPECT_EQ(calls.Count("vkDeviceWaitIdle"), 1u);
    EXPECT_EQ(calls.Count("vkDestroySwapchainKHR"), 0u);
    const auto created = calls.Calls("vkCreateSwapchainKHR");
    // Stops here on a wrong count, because the first entry is read below.
    ASSERT_EQ(created.size(), 1u);
    // The device lets swapchain images be viewed in another format: each
    // image has an sRGB view too, and the format list is chained.
    const bool srgb_views = instance->Flags().swapchain_mutable_format;
    EXPECT_EQ(swapchain->SrgbFormat(),
              srgb_views ? vk::Format::eB8G8R8A8Srgb : vk::Format::eUndefined);
    EXPECT_EQ(swapchain->SrgbViews().size(), srgb_views ? swapchain->ImageCount() : 0u);
    // device, then the create info: images, format, colour space, size, usage, mode, chain.
    const std::vector<double> info(created[0].args.begin() + 1, created[0].args.begin() + 9);
    // 4 is the surface's minimum of 3 plus 1, without frame generation. Usage 0x13 is transfer
    // source 0x1, transfer destination 0x2 and colour attachment 0x10. The last value is 1 when
    // the format list for the sRGB views is chained.
    EXPECT_EQ(info, (std::vector<double>{4, VK_FORMAT_B8G8R8A8_UNORM,
                                         VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                                         static_cast<double>(WindowWidth()),
                                         static_cast<double>(WindowHeight()), 0x13,
                                         static_cast<double>(expected), srgb_views ? 1.0 : 0.0}));
}

TEST_F(SwapchainWindow, ClearsAndPresentsOneHundredTwentyFramesAcrossAResize) {
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    // Starts after the first creation, so a creation counted below comes from the resize or from a
    // recreation the driver asked for.
    RecordedCalls::Scope calls;
    std::array<float, 4> colour{};
    for (u32 frame = 0; frame < 120; ++frame) {
        if (frame == 60) {
            SDL_SetWindowSize(window->GetSdlWindow(), 800, 450);
            // The resize takes effect through events, so the loop polls until the new width is
            // seen; the limit of 2000 rounds ends it if the X server does not comply.
            for (int i = 0; i < 2000 && WindowWidth() != 800; ++i) {
                Pump(1);
            }
            ASSERT_EQ(WindowWidth(), 800u);
        }
        // The presenter recreates when the window's size differs from the swapchain's.
        if (swapchain->Width() != WindowWidth() || swapchain->Height() != WindowHeight()) {
            swapchain->Recreate(WindowWidth(), WindowHeight());
        }
        // Changes the colour from frame to frame within 0 to 1: frame 59 has red 3/7 and blue
        // 59/255.
        colour = {static_cast<float>(frame % 7) / 7.0f, 102.0f / 255.0f,
                  static_cast<float>(frame) / 255.0f, 1.0f};
        // The answer is ignored because a present may ask for recreation around the resize; the
        // next frame deals with that.
        Frame(colour);
    }
    // These fractions fall on whole 8-bit steps, 51, 102 and 153, and a UNORM image stores them
    // without an sRGB curve, so the pixels can be compared exactly.
    colour = {51.0f / 255.0f, 102.0f / 255.0f, 153.0f / 255.0f, 1.0f};
    Frame(colour);
    // The scheduler's work is finished first, then the device is idled.
    scheduler->Finish();
    ASSERT_TRUE(instance->GetDevice().waitIdle() == vk::Result::eSuccess);

    EXPECT_GE(calls.Count("vkCreateSwapchainKHR"), 1u);  // the resize recreated it
    EXPECT_EQ(swapchain->Extent(), (vk::Extent2D{800, 450}));
    ExpectInvariant();
    // Every present waited on the present semaphore of the image it showed.
    const auto presents = calls.Calls("vkQueuePresentKHR");
    // 120 frames in the loop and one after it; recreations add none, because Frame presents once
    // however often it acquires.
    EXPECT_EQ(presents.size(), 121u);
    for (const auto& present : presents) {
        EXPECT_EQ(present.args[1], 1);  // one wait
        EXPECT_EQ(present.args[3], 1);  // one swapchain
    }

    // The last clear reaches the window; the driver may show it a moment later.
    const Rgb wanted{51, 102, 153};
    Rgb seen{};
    // Repeats the read until the colour appears or the time is up. Only the last value seen is
    // judged, so a slow display does not fail the test.
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        // The centre of the 800 by 450 window.
        seen = WindowPixel(window->GetWindowInfo(), 400, 225);
        if (seen == wanted) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(seen, wanted);
    // This point and the next lie one pixel in from opposite corners, so a swapchain left at 640
    // by 360 or an image that does not fill the window would show.
    EXPECT_EQ(WindowPixel(window->GetWindowInfo(), 1, 1), wanted);
    EXPECT_EQ(WindowPixel(window->GetWindowInfo(), 798, 448), wanted);
}

TEST_F(SwapchainWindow, TheFrameLoopIsCleanUnderTheValidationLayer) {
    // Stops a run that already has validation on from starting another child.
    if (EmulatorSettingsImpl::IsVkValidationEnabled()) {
        GTEST_SKIP() << "this is the child run";
    }
    // The two tests named here cover the ordinary loop, the resize and the recreations after
    // forced results.
    DeviceTest::ExpectCleanValidationRun(
        "SwapchainWindow.ClearsAndPresentsOneHundredTwentyFramesAcrossAResize:"
        "SwapchainWindow.ResultsOfAcquireAndPresent",
        2);
}

TEST_F(SwapchainWindow, VrrTakesFifoAndPrintsItsLineOnceAtConstruction) {
    if (EmulatorSettingsImpl::IsVrr()) {
        GTEST_SKIP() << "this is the child run";
    }
    QmTest::ProcessOptions options;
    // Immediate is requested on purpose, so that Fifo in the child shows VRR overriding the name.
    options.set_env = {{"QM_VRR", "1"}, {"QM_PRESENT_MODE", "Immediate"}};
    // Starts this same binary with one test; the switches are set in the child's environment, so
    // this process keeps its own settings.
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=SwapchainWindow.ChoosesUnormSrgbMailboxAndFourImages"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // A skipped test also exits with 0, so the exit code alone would not show that the child
    // really checked anything.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    const std::string line = "VRR: V-Sync (FIFO), frame cap ";
    const size_t at = result.out.find(line);
    ASSERT_NE(at, std::string::npos) << result.out;
    // A second copy would mean that one construction printed the line twice.
    EXPECT_EQ(result.out.find(line, at + 1), std::string::npos) << result.out;
}

// Stand-ins that let the driver do its work and then answer another result.
VkResult acquire_answer = VK_SUCCESS;
// When false the driver is not called: no image is acquired and no semaphore signalled, which
// matches what a failed acquire leaves behind.
bool acquire_forwards = true;
VKAPI_ATTR VkResult VKAPI_CALL AcquireAnswering(VkDevice device, VkSwapchainKHR swapchain,
                                                uint64_t timeout, VkSemaphore semaphore,
                                                VkFence fence, uint32_t* index) {
    if (acquire_forwards) {
        const VkResult result = Hook<&D::vkAcquireNextImageKHR>::original(
            device, swapchain, timeout, semaphore, fence, index);
        // A real result other than success goes through unchanged, so the prepared answer cannot
        // hide it.
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    return acquire_answer;
}
// Given in place of the driver's success, after the present has really happened.
VkResult present_answer = VK_SUCCESS;
VKAPI_ATTR VkResult VKAPI_CALL PresentAnswering(VkQueue queue, const VkPresentInfoKHR* info) {
    // The driver is called first so that the semaphore is waited on and the image handed back;
    // otherwise later frames would find both still in use.
    const VkResult result = Hook<&D::vkQueuePresentKHR>::original(queue, info);
    return result != VK_SUCCESS ? result : present_answer;
}

TEST_F(SwapchainWindow, ResultsOfAcquireAndPresent) {
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    RecordedCalls::Scope calls;
    Hook<&D::vkAcquireNextImageKHR>::replacement = &AcquireAnswering;
    Hook<&D::vkQueuePresentKHR>::replacement = &PresentAnswering;

    // Suboptimal at acquire: an image was acquired, yet recreation is asked for.
    acquire_forwards = true;
    acquire_answer = VK_SUBOPTIMAL_KHR;
    // The image is held and its semaphore will be signalled although the answer is false, which is
    // why the test goes on to draw and present it.
    EXPECT_FALSE(swapchain->AcquireNextImage());
    EXPECT_TRUE(swapchain->NeedsRecreation());
    acquire_answer = VK_SUCCESS;
    Draw({1.0f, 0.0f, 0.0f, 1.0f});
    // The driver's present succeeds, so false comes from the request left by the acquire.
    EXPECT_FALSE(swapchain->Present(vk::Queue{}, 0));  // presented, but still to recreate
    EXPECT_EQ(swapchain->FrameIndex(), 1u);
    swapchain->Recreate(WindowWidth(), WindowHeight());
    EXPECT_FALSE(swapchain->NeedsRecreation());
    // Recreation keeps the frame index as long as it fits the new count, and clears the request.
    EXPECT_EQ(swapchain->FrameIndex(), 1u);
    EXPECT_TRUE(Frame());
    EXPECT_EQ(swapchain->FrameIndex(), 2u);

    // Out of date, surface lost and the unknown error at acquire acquire
    // nothing and ask for recreation.
    acquire_forwards = false;
    for (const VkResult answer :
         {VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_UNKNOWN}) {
        acquire_answer = answer;
        EXPECT_FALSE(swapchain->AcquireNextImage()) << answer;
        EXPECT_TRUE(swapchain->NeedsRecreation()) << answer;
        swapchain->Recreate(WindowWidth(), WindowHeight());
    }
    // Real acquires are needed again for the present cases, which draw into the image.
    acquire_forwards = true;
    acquire_answer = VK_SUCCESS;

    // Suboptimal and out of date at present still move the frame index on.
    for (const VkResult answer : {VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR}) {
        present_answer = answer;
        // Remembered before the acquire, so the check below holds wherever the earlier steps left
        // the index.
        const u32 before = swapchain->FrameIndex();
        ASSERT_TRUE(swapchain->AcquireNextImage());
        Draw({0.0f, 1.0f, 0.0f, 1.0f});
        EXPECT_FALSE(swapchain->Present(vk::Queue{}, 0)) << answer;
        // The modulo covers the wrap: with 5 images, index 4 is followed by 0.
        EXPECT_EQ(swapchain->FrameIndex(), (before + 1) % swapchain->ImageCount());
        EXPECT_TRUE(swapchain->NeedsRecreation());
        // Clears the request so that the next answer is tested from a fresh state.
        swapchain->Recreate(WindowWidth(), WindowHeight());
    }
    present_answer = VK_SUCCESS;

    // A null queue presents on the instance's present queue; without present
    // ids on the device no present id is chained, whatever the id.
    calls.Clear();
    // The calls were cleared just before, so exactly one present is expected below.
    ASSERT_TRUE(swapchain->AcquireNextImage());
    Draw({0.0f, 0.0f, 1.0f, 1.0f});
    // 77 is a non-zero id, so an empty chain below must come from the device's lack of present ids
    // and not from the id.
    EXPECT_TRUE(swapchain->Present(vk::Queue{}, 77));
    const auto presents = calls.Calls("vkQueuePresentKHR");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0].args[0],
              static_cast<double>(reinterpret_cast<std::uintptr_t>(
                  static_cast<VkQueue>(instance->GetPresentQueue()))));
    EXPECT_FALSE(instance->Flags().present_id);
    EXPECT_EQ(presents[0].args[5], 0);
    scheduler->Finish();
}

TEST_F(SwapchainWindow, SurfaceLostAtPresentStops) {
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    // The statement runs in the child process, which has built its own window and swapchain
    // through SetUp and the line above; the parent just checks the exit code and the stderr text.
    EXPECT_EXIT(
        {
            RecordedCalls::Scope calls;
            Hook<&D::vkQueuePresentKHR>::replacement = [](VkQueue, const VkPresentInfoKHR*) {
                // Fails without calling the driver. The same result at acquire asks for
                // recreation, while at present it ends the process.
                return VK_ERROR_SURFACE_LOST_KHR;
            };
            swapchain->AcquireNextImage();
            Draw({0.0f, 0.0f, 0.0f, 1.0f});
            swapchain->Present(vk::Queue{}, 0);
        },
        ExitedWithCode(23), HasSubstr("Swapchain presentation failed: ErrorSurfaceLostKHR"));
}

TEST_F(SwapchainWindow, AnUnknownAcquireResultStops) {
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    EXPECT_EXIT(
        {
            RecordedCalls::Scope calls;
            Hook<&D::vkAcquireNextImageKHR>::replacement =
                [](VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t*) {
                    // Device lost is not among the acquire results answered with recreation, so it
                    // takes the fatal path.
                    return VK_ERROR_DEVICE_LOST;
                };
            swapchain->AcquireNextImage();
        },
        ExitedWithCode(23), HasSubstr("Swapchain acquire returned unknown result ErrorDeviceLost"));
}

TEST_F(SwapchainWindow, ASurfaceWithoutFormatsStops) {
    // The swapchain is constructed inside the statement because the stop happens in its
    // constructor.
    EXPECT_EXIT(
        {
            RecordedCalls::Scope calls;
            Hook<&D::vkGetPhysicalDeviceSurfaceFormatsKHR>::replacement =
                [](VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkSurfaceFormatKHR*) {
                    *count = 0;
                    // Success with a count of 0 gives an empty list, for which the format choice
                    // has no answer.
                    return VK_SUCCESS;
                };
            const Swapchain made(*instance, *window);
        },
        ExitedWithCode(23), HasSubstr("Unreachable code!\nUnable to find required swapchain format!"));
}

// Plays a driver that makes more images than requested, which Vulkan allows because the create
// info states a minimum.
VKAPI_ATTR VkResult VKAPI_CALL CreateWithMoreImages(VkDevice device,
                                                    const VkSwapchainCreateInfoKHR* info,
                                                    const VkAllocationCallbacks* allocator,
                                                    VkSwapchainKHR* swapchain) {
    // The caller's structure is const, so a copy is changed; its pointers still refer to the
    // caller's data, which lives through the call.
    VkSwapchainCreateInfoKHR more = *info;
    more.minImageCount += 2;
    return Hook<&D::vkCreateSwapchainKHR>::original(device, &more, allocator, swapchain);
}

TEST_F(SwapchainWindow, MoreImagesThanAskedForSetTheCount) {
    RecordedCalls::Scope calls;
    Hook<&D::vkCreateSwapchainKHR>::replacement = &CreateWithMoreImages;
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    const auto created = calls.Calls("vkCreateSwapchainKHR");
    ASSERT_EQ(created.size(), 1u);
    // The recorder holds the swapchain's own request of 4, not the number raised by the
    // replacement.
    const u32 asked = static_cast<u32>(created[0].args[1]);
    EXPECT_EQ(asked, 4u);
    // At least 4 + 2 = 6 images must be reported, taken from the driver and not from the request.
    EXPECT_GE(swapchain->ImageCount(), asked + 2);
    ExpectInvariant();
    const u32 count = swapchain->ImageCount();
    // One frame more than there are images: with 6 images the 7 frames take the index through 1 to
    // 5, back to 0 and on to 1.
    for (u32 i = 0; i <= count; ++i) {
        Frame();
    }
    EXPECT_EQ(swapchain->FrameIndex(), 1u);  // wrapped at the driver's number
    scheduler->Finish();
}

VKAPI_ATTR VkResult VKAPI_CALL CapabilitiesWithMinimumTwo(VkPhysicalDevice gpu,
                                                          VkSurfaceKHR surface,
                                                          VkSurfaceCapabilitiesKHR* caps) {
    const VkResult result =
        Hook<&D::vkGetPhysicalDeviceSurfaceCapabilitiesKHR>::original(gpu, surface, caps);
    // A minimum of 2 makes the count 3 without frame generation and 4 with it, so switching it off
    // shrinks the swapchain.
    caps->minImageCount = 2;
    return result;
}

TEST_F(SwapchainWindow, FromFourImagesToThreeTheNextAcquireUsesTheFirstSemaphore) {
    // Fifo, where the driver gives what is asked for (mailbox gets at least 5).
    ::setenv("QM_PRESENT_MODE", "Fifo", 1);
    RecordedCalls::Scope calls;
    // Set before the construction so that both the creation and the later recreation see the
    // lowered minimum.
    Hook<&D::vkGetPhysicalDeviceSurfaceCapabilitiesKHR>::replacement = &CapabilitiesWithMinimumTwo;
    QmFrameGen::SelectFrameGen(QmFrameGen::Fsr3);
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    ::unsetenv("QM_PRESENT_MODE");
    // The minimum of 2 plus 2 for frame generation. The rest of the test depends on this exact
    // number, hence the assertion.
    ASSERT_EQ(swapchain->ImageCount(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Frame());
    }
    // Index 3 is valid for four images but past the end for three, which is the situation the
    // recreation has to handle.
    ASSERT_EQ(swapchain->FrameIndex(), 3u);

    QmFrameGen::SelectFrameGen(QmFrameGen::Off);  // frame generation switched off
    calls.Clear();
    // Asks for the same size, so the new image count is the reason for a different swapchain.
    swapchain->Recreate(swapchain->Width(), swapchain->Height());
    ASSERT_EQ(swapchain->ImageCount(), 3u);
    // 3 is outside 0 to 2 and goes back to 0; keeping it would index past the three acquire
    // semaphores.
    EXPECT_EQ(swapchain->FrameIndex(), 0u);
    ExpectInvariant();
    // At an unchanged size everything was made again.
    EXPECT_EQ(calls.Count("vkDestroySwapchainKHR"), 1u);
    EXPECT_EQ(calls.Count("vkCreateSwapchainKHR"), 1u);
    // Three acquire and three present semaphores, one of each per image.
    EXPECT_EQ(calls.Count("vkCreateSemaphore"), 6u);
    EXPECT_FALSE(swapchain->NeedsRecreation());

    calls.Clear();
    ASSERT_TRUE(swapchain->AcquireNextImage());
    const auto acquires = calls.Calls("vkAcquireNextImageKHR");
    ASSERT_EQ(acquires.size(), 1u);
    // Argument 3 is the semaphore, after device, swapchain and timeout. It has to be the new
    // list's first, in line with the frame index of 0.
    EXPECT_EQ(acquires[0].args[3], Handle(swapchain->ImageAcquired()[0]));
    Draw({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(swapchain->Present(vk::Queue{}, 0));
    scheduler->Finish();
}

// HDR is off after construction, so setting it off again must return early and leave the swapchain
// as it is.
TEST_F(SwapchainWindow, SwitchingHdrOffWhileOffNeitherWaitsNorRecreates) {
    swapchain = std::make_unique<Swapchain>(*instance, *window);
    RecordedCalls::Scope calls;
    swapchain->SetHDR(false);
    // Destroying a swapchain waits for the device, so a count of 0 shows that no teardown was
    // begun.
    EXPECT_EQ(calls.Count("vkDeviceWaitIdle"), 0u);
    EXPECT_EQ(calls.Count("vkCreateSwapchainKHR"), 0u);
}

} // namespace
} // namespace Vulkan
