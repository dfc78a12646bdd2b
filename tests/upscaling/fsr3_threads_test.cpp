// Two recording threads at once: each drives a frame-generation context of
// its own on the same device, and two threads share one bridge's lists and
// frame tag. Built with the bridge's units under the thread sanitizer.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "gpu/upscaling/fsr3/ffx_vk_fsr3_frame_generation.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "renderer_vulkan/device_test_support.h"
#include "upscaling/fake_fsr3_effects.h"
#include "upscaling/fsr3_gpu.h"

namespace Fsr3ThreadTests {
namespace {

using namespace Fsr3Gpu;

// Calls the frame-generation and bridge entry points from two threads at once, so that the
// sanitizer can watch them while the assertions check the results. In the first test each thread
// owns its recorder, images, staging buffer and context; the device, the queue with its mutex and
// the installed fake effects are shared. In the second, one thread begins frames, stages constants
// and creates buffers while the other retires frames and runs jobs on the same bridge. The main
// thread touches that bridge again only after both have joined.
constexpr std::uint32_t W = 16, H = 16;

// Reads image.layout at the moment of the call, so the record describes the image as it stands
// then; the frame loop builds new records for each frame.
FfxVkFsr3_3_1_6FrameGenerationImage Record(const GpuImage& image) {
    return {image.image, image.format, image.width, image.height, image.layout, image.usage, 0};
}

class Fsr3ThreadsTest : public Vulkan::DeviceTest::DeviceFixture {};

/// One thread's frames through its own context; the worst channel error of
/// the last generated frame against the average of its two real frames.
int RecordFrames(VkPhysicalDevice gpu, VkDevice dev, VkQueue queue, std::uint32_t family,
                 std::mutex& queue_mutex, std::uint32_t seed, int frames) {
    // Both threads submit to one VkQueue, which Vulkan requires to be externally synchronised,
    // hence the mutex shared by the two recorders.
    Commands commands{dev, queue, family, &queue_mutex};
    const VkImageUsageFlags colour_usage = VK_IMAGE_USAGE_SAMPLED_BIT |
                                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                           VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    GpuImage colour0{gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, W, H, colour_usage};
    GpuImage colour1{gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, W, H, colour_usage};
    GpuImage* colour[2] = {&colour0, &colour1};
    GpuImage output{gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT};
    GpuImage depth{gpu, dev, VK_FORMAT_R32_SFLOAT, W, H, VK_IMAGE_USAGE_SAMPLED_BIT};
    GpuImage motion{gpu, dev, VK_FORMAT_R16G16_SFLOAT, W, H, VK_IMAGE_USAGE_SAMPLED_BIT};
    // 16 * 16 texels of 4 bytes, 1024 in all. The two uploads and the readbacks share this buffer,
    // which relies on each Submit having completed before the next use.
    GpuBuffer staging{gpu, dev, W * H * 4};
    for (int i = 0; i < 2; ++i) {
        VkCommandBuffer cmd = commands.Begin();
        Upload(cmd, *colour[i], staging, Pattern(W, H, seed + static_cast<std::uint32_t>(i)),
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        commands.Submit();
    }
    VkCommandBuffer cmd = commands.Begin();
    Transition(cmd, output, VK_IMAGE_LAYOUT_GENERAL);
    Transition(cmd, depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    Transition(cmd, motion, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    commands.Submit();

    FfxVkFsr3_3_1_6FrameGenerationCreateInfo create{gpu, dev, W, H, W, H, VK_FORMAT_R8G8B8A8_UNORM};
    FfxVkFsr3_3_1_6FrameGenerationContext* context = nullptr;
    // 1000 here and 2000 below exceed 255, the largest difference between two 8-bit channels, so a
    // failed call cannot be mistaken for a measured error.
    if (ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &context) != 0) {
        return 1000;
    }
    int worst = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        // Frames 1, 2, 3 use images 0, 1, 0, so from frame 2 on the other image holds the previous
        // real frame.
        const int which = (frame - 1) % 2;
        cmd = commands.Begin();
        FfxVkFsr3_3_1_6FrameGenerationPrepareInfo p{};
        p.command_buffer = cmd;
        p.color = Record(*colour[which]);
        p.depth = Record(depth);
        p.motion_vectors = Record(motion);
        p.render_width = W;
        p.render_height = H;
        p.frame_time_ms = 16.0f;
        p.max_luminance = 1.0f;
        p.camera_near = 0.1f;
        p.camera_far = 10.0f;
        p.view_space_to_meters = 1.0f;
        p.vertical_fov = 1.0f;
        p.frame_id = static_cast<std::uint64_t>(frame);
        FfxVkFsr3_3_1_6FrameGenerationDispatchInfo d{};
        d.command_buffer = cmd;
        d.present_color = p.color;
        d.output = Record(output);
        d.display_width = W;
        d.display_height = H;
        d.frame_time_ms = 16.0f;
        d.camera_near = 0.1f;
        d.camera_far = 10.0f;
        d.view_space_to_meters = 1.0f;
        d.vertical_fov = 1.0f;
        d.max_luminance = 1.0f;
        d.frame_id = p.frame_id;
        if (ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(context, &p) != 0 ||
            ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(context, &d) != 0) {
            worst = 2000;
            // Ends the recording opened by Begin before the loop is left; the context is still
            // destroyed after the loop.
            commands.Submit();
            break;
        }
        Readback(cmd, output, staging);
        commands.Submit();
        ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(context, p.frame_id);
        // Frame 1 has no earlier real frame to average with, so the comparison starts at frame 2,
        // where which is 1: current uses seed + 1 and previous uses seed.
        if (frame >= 2) {
            const auto current = Pattern(W, H, seed + static_cast<std::uint32_t>(which));
            const auto previous = Pattern(W, H, seed + static_cast<std::uint32_t>(1 - which));
            const auto* got = static_cast<const std::uint8_t*>(staging.mapped);
            worst = 0;
            for (std::size_t i = 0; i < current.size(); ++i) {
                // The halving truncates: 10 and 13 give 11 for an exact 11.5, so a generated 12 is
                // off by 1, which is the tolerance the test allows.
                worst = std::max(worst, std::abs(got[i] - (previous[i] + current[i]) / 2));
            }
        }
    }
    ffxVkFsr3_3_1_6FrameGenerationContextDestroy(context);
    return worst;
}

TEST_F(Fsr3ThreadsTest, TwoThreadsRecordIntoTwoContexts) {
    const FakeFsr3Effects::Installed effects;
    std::mutex queue_mutex;
    const VkPhysicalDevice gpu = instance->GetPhysicalDevice();
    const VkDevice dev = device;
    const VkQueue queue = instance->GetGraphicsQueue();
    const std::uint32_t family = instance->GetQueueFamilyIndex();
    int worst[2] = {-1, -1};
    // Seeds 1 and 4 give the threads patterns 1, 2 and 4, 5, with none in common. Each thread
    // writes its own element of worst, read only after the joins.
    std::thread first{[&] { worst[0] = RecordFrames(gpu, dev, queue, family, queue_mutex, 1, 6); }};
    std::thread second{[&] { worst[1] = RecordFrames(gpu, dev, queue, family, queue_mutex, 4, 6); }};
    first.join();
    second.join();
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 1);
    // 2 threads * 6 frames: the first frame of a context dispatches too, though RecordFrames has
    // nothing to compare it with.
    EXPECT_EQ(FakeFsr3Effects::Controls().interpolation_dispatches, 12);
}

TEST_F(Fsr3ThreadsTest, TwoThreadsShareOneBridge) {
    const VkPhysicalDevice gpu = instance->GetPhysicalDevice();
    const VkDevice dev = device;
    FfxVkFsr3_3_1_5Bridge* bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr);
    ASSERT_NE(bridge, nullptr);
    Fsr3Sdk::BackendInterface b;
    ffxVkFsr3_3_1_5BridgeInstallInterface(bridge, &b);
    // No queue mutex here: the main thread alone begins and submits, and only the retiring thread
    // records into cmd between the two.
    Commands commands{dev, instance->GetGraphicsQueue(), instance->GetQueueFamilyIndex()};
    VkCommandBuffer cmd = commands.Begin();
    constexpr int ROUNDS = 100;
    std::atomic<int> failures{0};
    std::thread staging{[&] {
        for (int i = 1; i <= ROUNDS; ++i) {
            ffxVkFsr3_3_1_5BridgeBeginFrame(bridge, static_cast<std::uint64_t>(i));
            const std::uint32_t words[4] = {1, 2, 3, static_cast<std::uint32_t>(i)};
            Fsr3Sdk::ConstantBuffer cb;
            failures += b.stage_constant_buffer(&b, words, sizeof(words), &cb) != Fsr3Sdk::OK;
            Fsr3Sdk::CreateResourceDescription desc;
            desc.heap = Fsr3Sdk::HeapType::Upload;
            desc.description.type = Fsr3Sdk::ResourceType::Buffer;
            desc.description.width = 64;
            std::uint32_t handle = 0;
            failures += b.create_resource(&b, &desc, 1, &handle) != Fsr3Sdk::OK;
            // Even rounds destroy their buffer and odd rounds keep it. That leaves 50 of the 100
            // buffers at the end, which is why the final total must be above zero.
            if (i % 2 == 0) {
                b.destroy_resource(&b, handle, 1);
            }
        }
    }};
    std::thread retiring{[&] {
        for (int i = 1; i <= ROUNDS; ++i) {
            // i / 2 gives 0, 1, 1, 2 up to 50, so retirement trails the loop; nothing orders it
            // against the other thread, which may not have begun that frame yet.
            ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, static_cast<std::uint64_t>(i / 2));
            const std::uint32_t words[2] = {5, static_cast<std::uint32_t>(i)};
            Fsr3Sdk::ConstantBuffer cb;
            failures += b.stage_constant_buffer(&b, words, sizeof(words), &cb) != Fsr3Sdk::OK;
            Fsr3Sdk::GpuJob nothing;
            nothing.type = Fsr3Sdk::GpuJobType::Discard;
            failures += b.schedule_gpu_job(&b, &nothing) != Fsr3Sdk::OK;
            failures += b.execute_gpu_jobs(&b, cmd, 1) != Fsr3Sdk::OK;
            std::uint64_t total = 0, aliasable = 0;
            failures += b.effect_memory_usage(&b, 1, &total, &aliasable) != Fsr3Sdk::OK;
            // Handles 1 to 7 may be live, destroyed or not yet created at this moment, so the
            // answer is discarded and only the concurrent lookup matters.
            for (std::uint32_t handle = 1; handle < 8; ++handle) {
                (void)b.get_resource_description(&b, handle);
            }
        }
    }};
    staging.join();
    retiring.join();
    EXPECT_EQ(failures, 0);
    commands.Submit();
    // Retires frame 100, the last one begun; the thread above reached only 50.
    ffxVkFsr3_3_1_5BridgeRetireFrame(bridge, ROUNDS);
    std::uint64_t total = 0, aliasable = 0;
    ASSERT_EQ(b.effect_memory_usage(&b, 1, &total, &aliasable), Fsr3Sdk::OK);
    EXPECT_GT(total, 0u);
    ffxVkFsr3_3_1_5DestroyBridge(bridge);
}

} // namespace
} // namespace Fsr3ThreadTests
