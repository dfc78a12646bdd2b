// The FSR 3.1.5 Vulkan bridge and the FSR 3.1.6 frame-generation context on
// the installed driver (lavapipe here), run by the tests' own optical-flow
// and interpolation effects; a child run repeats the cases under the
// validation layer.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "gpu/upscaling/fsr3/ffx_vk_fsr3_frame_generation.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "host_shaders/fake_interpolation_comp.h"
#include "host_shaders/fake_optical_flow_comp.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/fake_entry.h"
#include "upscaling/fake_fsr3_effects.h"
#include "upscaling/fsr3_gpu.h"

namespace Fsr3BridgeTests {
namespace {

using namespace Fsr3Gpu;
using Vulkan::FakeEntry;
namespace DeviceTest = Vulkan::DeviceTest;

// The display is exactly twice the render size on each axis, so an image made at the wrong one of
// the two sizes shows up in the memory sum and in the pixel comparison. At 32 by 24, one motion
// vector for each 8 by 8 block gives a 4 by 3 vector image, and a four-byte colour image fills
// 3072 bytes of staging.
constexpr std::uint32_t DISPLAY_W = 32, DISPLAY_H = 24;
constexpr std::uint32_t RENDER_W = 16, RENDER_H = 12;

// Holds the raw Vulkan handles that the C interfaces of the bridge and the context take, plus one
// command helper for the test body. Bridges, contexts and images are locals of the tests, so they
// are gone before TearDown runs.
class Fsr3BridgeTest : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip inside the base SetUp returns from the base function alone, so it has to be
        // tested here before instance and device are used.
        if (IsSkipped()) {
            return;
        }
        gpu = instance->GetPhysicalDevice();
        dev = device;
        commands = std::make_unique<Commands>(dev, instance->GetGraphicsQueue(),
                                              instance->GetQueueFamilyIndex());
    }
    void TearDown() override {
        // The helper was built on the device, so it goes before the base fixture takes the device
        // down. GoogleTest runs TearDown after a skipped SetUp as well; resetting the empty
        // pointer then does nothing.
        commands.reset();
        DeviceFixture::TearDown();
    }

    std::unique_ptr<GpuImage> MakeImage(VkFormat format, std::uint32_t w, std::uint32_t h,
                                     VkImageUsageFlags usage) {
        return std::make_unique<GpuImage>(gpu, dev, format, w, h, usage);
    }

    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkDevice dev = VK_NULL_HANDLE;
    std::unique_ptr<Commands> commands;
};

// Copies image.layout as it stands at the call, so a description has to be taken after the
// Transition or Upload that settles the layout. One taken earlier would tell the context a stale
// layout.
FfxVkFsr3_3_1_6FrameGenerationImage Record(const GpuImage& image) {
    return {image.image, image.format, image.width, image.height, image.layout, image.usage, 0};
}

// Counts occupied slots by asking for handles 1 to 255 and counting those that resolve to a
// back-end resource. Handle 0 is left out because it does not stand for a resource. Owned and
// registered resources count alike, so comparing two calls shows whether a step kept or gave back
// its imports.
std::uint32_t LiveSlots(FfxVkFsr3_3_1_5Bridge* bridge) {
    Fsr3Sdk::BackendInterface b;
    // A second interface table on the same bridge reads the same slots, so the count needs nothing
    // from the table the caller may already hold.
    ffxVkFsr3_3_1_5BridgeInstallInterface(bridge, &b);
    std::uint32_t live = 0;
    for (std::uint32_t handle = 1; handle < 256; ++handle) {
        live += b.get_resource(&b, handle).backend_resource != nullptr ? 1 : 0;
    }
    return live;
}

// ---- The bridge on its own ----

struct BridgeHandle {
    // Ties the bridge and its interface table to one scope. The interface functions take the table
    // itself as their first argument, which is why tests pass the address of iface, or of a
    // reference to it, on each call.
    explicit BridgeHandle(FfxVkFsr3_3_1_5Bridge* b) : bridge{b} {
        ffxVkFsr3_3_1_5BridgeInstallInterface(bridge, &iface);
    }
    // Destroys the bridge with whatever is still in its slots. Tests rely on this and leave
    // resources behind; images they imported stay their own to destroy.
    ~BridgeHandle() { ffxVkFsr3_3_1_5DestroyBridge(bridge); }
    FfxVkFsr3_3_1_5Bridge* bridge;
    Fsr3Sdk::BackendInterface iface;
};

// Describes a four-byte colour texture that starts in the unordered-access state. A mip count of 0
// asks for the full chain, which the bridge works out from the size.
Fsr3Sdk::CreateResourceDescription Texture(std::uint32_t w, std::uint32_t h, std::uint32_t mips,
                                           std::uint32_t usage = Fsr3Sdk::USAGE_UAV) {
    Fsr3Sdk::CreateResourceDescription desc;
    desc.description.format = Fsr3Sdk::SurfaceFormat::R8G8B8A8_UNORM;
    desc.description.width = w;
    desc.description.height = h;
    desc.description.mip_count = mips;
    desc.description.usage = usage;
    desc.initial_state = Fsr3Sdk::ResourceState::UnorderedAccess;
    return desc;
}

TEST_F(Fsr3BridgeTest, MipChainsAndSlotReuseFirstFreeFirst) {
    BridgeHandle h{ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr)};
    ASSERT_NE(h.bridge, nullptr);
    auto& b = h.iface;
    // Pairs of edge length and expected mip count, with each level halved and rounded down: 4 goes
    // 4, 2, 1 for three levels, while 3 goes 3, 1 for two.
    const std::pair<std::uint32_t, std::uint32_t> chains[] = {{1, 1}, {4, 3}, {3, 2}};
    std::vector<std::uint32_t> handles;
    for (const auto& [size, mips] : chains) {
        const auto desc = Texture(size, size, 0);
        std::uint32_t handle = 0;
        ASSERT_EQ(b.create_resource(&b, &desc, 1, &handle), Fsr3Sdk::OK);
        EXPECT_EQ(b.get_resource_description(&b, handle).mip_count, mips) << size;
        handles.push_back(handle);
    }
    EXPECT_EQ(handles, (std::vector<std::uint32_t>{1, 2, 3}));
    // Handle 0 is never a resource; destroying it does nothing.
    EXPECT_EQ(b.destroy_resource(&b, 0, 1), Fsr3Sdk::OK);
    EXPECT_EQ(b.get_resource(&b, 0).backend_resource, nullptr);
    // Freed mid-run: the first free slot is taken first, by a created or an
    // imported resource alike.
    EXPECT_EQ(b.destroy_resource(&b, 3, 1), Fsr3Sdk::OK);
    // Slot 2 stays in use, so slots 1 and 3 are free. The next created texture must land in 1 and
    // the registered import after it in 3; a bridge that appended would hand out 4, which is
    // checked to be still empty.
    EXPECT_EQ(b.destroy_resource(&b, 1, 1), Fsr3Sdk::OK);
    EXPECT_EQ(b.get_resource(&b, 1).backend_resource, nullptr);
    std::uint32_t again = 0;
    const auto desc = Texture(8, 8, 1);
    ASSERT_EQ(b.create_resource(&b, &desc, 1, &again), Fsr3Sdk::OK);
    EXPECT_EQ(again, 1u);
    auto image = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_USAGE_SAMPLED_BIT);
    BridgeImageImport import{image->image, image->format, 8, 8, 1, 1, VK_IMAGE_LAYOUT_GENERAL,
                             static_cast<std::uint32_t>(Fsr3Sdk::ResourceState::ComputeRead),
                             image->usage};
    // An image reaches a job handle in three steps: importing yields the bridge's own record,
    // resolving turns that into an SDK resource, and registering the resource gives the handle.
    // The record stays useful afterwards, for asking after the native image or the layout.
    BridgeResource* imported = ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &import);
    ASSERT_NE(imported, nullptr);
    const Fsr3Sdk::Resource resolved = ffxVkFsr3_3_1_5BridgeResolveResource(h.bridge, imported);
    std::uint32_t handle = 0;
    ASSERT_EQ(b.register_resource(&b, &resolved, 1, &handle), Fsr3Sdk::OK);
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(b.get_resource(&b, 4).backend_resource, nullptr);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetNativeImage(h.bridge, imported), image->image);
    // An undefined layout, a missing sampled usage or an unknown format is refused.
    BridgeImageImport broken[3] = {import, import, import};
    broken[0].layout = VK_IMAGE_LAYOUT_UNDEFINED;
    broken[1].usage = VK_IMAGE_USAGE_STORAGE_BIT;
    broken[2].format = VK_FORMAT_B8G8R8A8_UNORM;
    // Each copy differs in one field from the import that was accepted above, so a refusal can be
    // put down to that field.
    for (const BridgeImageImport& refused : broken) {
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &refused), nullptr);
    }
}

// Vulkan entry points carry no user data, so the replacement finds the real function and its log
// in variables at namespace scope.
PFN_vkDestroyImage real_destroy_image = nullptr;
std::vector<VkImage> destroyed_images;
// Logs the handle and still forwards the call, so images are really destroyed while the test
// counts them.
VKAPI_ATTR void VKAPI_CALL CountingDestroyImage(VkDevice device, VkImage image,
                                                const VkAllocationCallbacks* allocator) {
    destroyed_images.push_back(image);
    real_destroy_image(device, image, allocator);
}

TEST_F(Fsr3BridgeTest, ImportsAreNeverDestroyedByTheBridge) {
    auto image = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    destroyed_images.clear();
    // The real pointer has to be read before FakeEntry swaps the dispatcher's entry. Read
    // afterwards, it would be the counting function itself, which would then call itself without
    // end.
    real_destroy_image = VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyImage;
    {
        const FakeEntry<&vk::DispatchLoaderDynamic::vkDestroyImage, PFN_vkDestroyImage> fake{
            CountingDestroyImage};
        // Declared after the fake in the same scope, so it is destroyed first and the bridge's own
        // clean-up still passes through the counting function.
        BridgeHandle h{ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr)};
        BridgeImageImport import{image->image, image->format, 8, 8, 1, 1, VK_IMAGE_LAYOUT_GENERAL,
                                 static_cast<std::uint32_t>(Fsr3Sdk::ResourceState::UnorderedAccess),
                                 image->usage};
        BridgeResource* released = ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &import);
        ASSERT_NE(released, nullptr);
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(h.bridge, released);
        // The record of a released import can still be asked for its image and answers with a null
        // handle.
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetNativeImage(h.bridge, released), VK_NULL_HANDLE);
        ASSERT_NE(ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &import), nullptr);
        const auto owned_desc = Texture(4, 4, 1);
        std::uint32_t owned = 0;
        ASSERT_EQ(h.iface.create_resource(&h.iface, &owned_desc, 1, &owned), Fsr3Sdk::OK);
        // The bridge goes with one import still in place and one image of its own.
    }
    // The test's image outlives the scope and is destroyed when the function ends, with the fake
    // already gone. The log should therefore hold one handle, that of the 4 by 4 texture the
    // bridge created, and not the imported image.
    EXPECT_EQ(std::count(destroyed_images.begin(), destroyed_images.end(), image->image), 0);
    EXPECT_EQ(destroyed_images.size(), 1u);
}

TEST_F(Fsr3BridgeTest, LayoutsFollowEachJobAndFailedJobsDropTheRest) {
    BridgeHandle h{ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr)};
    auto& b = h.iface;
    auto previous = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    auto current = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    auto output = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    // All jobs up to the unregistering are recorded into this one command buffer, which is
    // submitted near the end. The layouts checked in between are thus the ones the bridge keeps
    // track of while recording, not something read back from the GPU.
    VkCommandBuffer cmd = commands->Begin();
    for (GpuImage* image : {previous.get(), current.get(), output.get()}) {
        Transition(cmd, *image, VK_IMAGE_LAYOUT_GENERAL);
    }
    // Reads image.layout at the time of the call, so the transitions above must come first. All
    // three images enter in the general layout, even the two whose state is a compute read. The
    // record is returned for layout queries and the handle for use in jobs.
    const auto import_of = [&](GpuImage& image, Fsr3Sdk::ResourceState state) {
        BridgeImageImport import{image.image, image.format, 8, 8, 1, 1, image.layout,
                                 static_cast<std::uint32_t>(state), image.usage};
        BridgeResource* r = ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &import);
        const Fsr3Sdk::Resource resolved = ffxVkFsr3_3_1_5BridgeResolveResource(h.bridge, r);
        std::uint32_t handle = 0;
        EXPECT_EQ(b.register_resource(&b, &resolved, 1, &handle), Fsr3Sdk::OK);
        return std::pair{r, handle};
    };
    const auto [prev_r, prev_h] = import_of(*previous, Fsr3Sdk::ResourceState::ComputeRead);
    const auto [cur_r, cur_h] = import_of(*current, Fsr3Sdk::ResourceState::ComputeRead);
    const auto [out_r, out_h] = import_of(*output, Fsr3Sdk::ResourceState::UnorderedAccess);
    Fsr3Sdk::PipelineState pipeline;
    Fsr3Sdk::PipelineDescription pd;
    // The description carries shader words and no pass name, so the binding counts and names
    // checked next can come only from the module itself.
    pd.blob.data = FAKE_INTERPOLATION_COMP;
    pd.blob.size = sizeof(FAKE_INTERPOLATION_COMP);
    ASSERT_EQ(b.create_pipeline(&b, 0, 0, 0, &pd, 1, &pipeline), Fsr3Sdk::OK);
    EXPECT_EQ(pipeline.srv_texture_count, 2u);
    EXPECT_EQ(pipeline.uav_texture_count, 1u);
    EXPECT_EQ(pipeline.uav_buffer_count, 1u);
    EXPECT_EQ(std::u16string(pipeline.srv_textures[1].name), u"r_present_backbuffer");
    EXPECT_EQ(std::u16string(pipeline.name), u"FSR3.1.5 Vulkan");
    Fsr3Sdk::CreateResourceDescription counter_desc;
    counter_desc.heap = Fsr3Sdk::HeapType::Upload;
    counter_desc.description.type = Fsr3Sdk::ResourceType::Buffer;
    // For a buffer the width is its size in bytes. The interpolation shader declares one storage
    // buffer, so a job without this counter would not supply all the pipeline's bindings.
    counter_desc.description.width = 16;
    std::uint32_t counter = 0;
    ASSERT_EQ(b.create_resource(&b, &counter_desc, 1, &counter), Fsr3Sdk::OK);

    // Clear: transfer destination, the state copy destination.
    Fsr3Sdk::GpuJob clear;
    clear.type = Fsr3Sdk::GpuJobType::Clear;
    clear.clear.target = prev_h;
    // Scheduling puts the job in a queue; commands are recorded when execute_gpu_jobs runs. The
    // tracked layout is therefore checked after the execute call.
    ASSERT_EQ(b.schedule_gpu_job(&b, &clear), Fsr3Sdk::OK);
    ASSERT_EQ(b.execute_gpu_jobs(&b, cmd, 1), Fsr3Sdk::OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, prev_r),
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(b.get_resource(&b, prev_h).state, Fsr3Sdk::ResourceState::CopyDest);
    // Compute: sampled images read-only, the storage image general.
    Fsr3Sdk::GpuJob average;
    average.type = Fsr3Sdk::GpuJobType::Compute;
    average.compute.pipeline = &pipeline;
    average.compute.dimensions[0] = average.compute.dimensions[1] = average.compute.dimensions[2] = 1;
    average.compute.srv_texture_count = 2;
    // The order follows the pipeline's texture list, where index 1 is the present back buffer, so
    // the current image goes second. The previous image is still in the transfer layout from the
    // clear, and with no barrier job in between, the compute job has to move it to the read-only
    // layout itself.
    average.compute.srv_textures[0] = prev_h;
    average.compute.srv_textures[1] = cur_h;
    average.compute.uav_texture_count = 1;
    average.compute.uav_textures[0] = out_h;
    average.compute.uav_buffer_count = 1;
    average.compute.uav_buffers[0] = counter;
    ASSERT_EQ(b.schedule_gpu_job(&b, &average), Fsr3Sdk::OK);
    ASSERT_EQ(b.execute_gpu_jobs(&b, cmd, 1), Fsr3Sdk::OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, prev_r),
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, out_r), VK_IMAGE_LAYOUT_GENERAL);
    // Copy image to image: both back to the layouts of their states.
    Fsr3Sdk::GpuJob copy;
    copy.type = Fsr3Sdk::GpuJobType::Copy;
    copy.copy.source = cur_h;
    copy.copy.destination = prev_h;
    ASSERT_EQ(b.schedule_gpu_job(&b, &copy), Fsr3Sdk::OK);
    // Barrier: the layout of the new state.
    Fsr3Sdk::GpuJob barrier;
    barrier.type = Fsr3Sdk::GpuJobType::Barrier;
    barrier.barrier.resource = prev_h;
    barrier.barrier.new_state = Fsr3Sdk::ResourceState::UnorderedAccess;
    ASSERT_EQ(b.schedule_gpu_job(&b, &barrier), Fsr3Sdk::OK);
    // The copy and the barrier run in one call, in the order they were scheduled. For the previous
    // image the checks see the barrier's result, the general layout; the current image shows what
    // the copy leaves behind for a source in the compute-read state.
    ASSERT_EQ(b.execute_gpu_jobs(&b, cmd, 1), Fsr3Sdk::OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, cur_r),
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, prev_r), VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(b.get_resource(&b, prev_h).state, Fsr3Sdk::ResourceState::UnorderedAccess);

    // One sampled image more than the pipeline declares: the back-end error,
    // and the clear after it is dropped.
    Fsr3Sdk::GpuJob extra = average;
    extra.compute.srv_texture_count = 3;
    extra.compute.srv_textures[2] = cur_h;
    Fsr3Sdk::GpuJob later = clear;
    // A clear moves its target to the transfer-destination layout, as the first job showed. The
    // output still being general after the failed call is thus the sign that this job was not
    // recorded.
    later.clear.target = out_h;
    ASSERT_EQ(b.schedule_gpu_job(&b, &extra), Fsr3Sdk::OK);
    ASSERT_EQ(b.schedule_gpu_job(&b, &later), Fsr3Sdk::OK);
    EXPECT_EQ(b.execute_gpu_jobs(&b, cmd, 1), Fsr3Sdk::ERROR_BACKEND_API_ERROR);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, out_r), VK_IMAGE_LAYOUT_GENERAL);
    // A second call with nothing newly scheduled succeeds and leaves the output alone, which shows
    // that the failure emptied the queue instead of holding the clear for later.
    EXPECT_EQ(b.execute_gpu_jobs(&b, cmd, 1), Fsr3Sdk::OK);
    EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, out_r), VK_IMAGE_LAYOUT_GENERAL);
    Fsr3Sdk::GpuJob unknown;
    unknown.type = static_cast<Fsr3Sdk::GpuJobType>(5);
    // An unsupported job type is turned away when it is scheduled, so it cannot make a later
    // execute call fail and drop the jobs queued with it.
    EXPECT_EQ(b.schedule_gpu_job(&b, &unknown), Fsr3Sdk::ERROR_INVALID_ARGUMENT);

    // Unregistering returns every registered import to the layout it came in.
    ASSERT_EQ(b.unregister_resources(&b, cmd, 1), Fsr3Sdk::OK);
    for (BridgeResource* r : std::vector<BridgeResource*>{prev_r, cur_r, out_r}) {
        EXPECT_EQ(ffxVkFsr3_3_1_5BridgeGetImageLayout(h.bridge, r), VK_IMAGE_LAYOUT_GENERAL);
    }
    // Submitted before the pipeline is destroyed, since the recorded commands refer to it.
    commands->Submit();
    EXPECT_EQ(b.destroy_pipeline(&b, &pipeline, 1), Fsr3Sdk::OK);
    EXPECT_EQ(pipeline.pipeline, nullptr);
}

TEST_F(Fsr3BridgeTest, PerFrameObjectsLiveUntilTheirFrameRetires) {
    BridgeHandle h{ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr)};
    auto& b = h.iface;
    auto output = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    VkCommandBuffer cmd = commands->Begin();
    Transition(cmd, *output, VK_IMAGE_LAYOUT_GENERAL);
    Fsr3Sdk::PipelineState pipeline;
    Fsr3Sdk::PipelineDescription pd;
    pd.blob.data = FAKE_INTERPOLATION_COMP;
    pd.blob.size = sizeof(FAKE_INTERPOLATION_COMP);
    ASSERT_EQ(b.create_pipeline(&b, 0, 0, 0, &pd, 1, &pipeline), Fsr3Sdk::OK);
    // A pass with a uniform block: the tests' optical flow.
    ffxVkFsr3_3_1_5BridgeBeginFrame(h.bridge, 5);
    const std::uint32_t words[4] = {1, 2, 3, 4};
    Fsr3Sdk::ConstantBuffer cb;
    // Sixteen bytes make four 32-bit entries. Sizes have to be a whole, non-zero number of 32-bit
    // words, so 6 and 0 are refused below as bad arguments, while a null source gets the pointer
    // error.
    ASSERT_EQ(b.stage_constant_buffer(&b, words, sizeof(words), &cb), Fsr3Sdk::OK);
    EXPECT_EQ(cb.num_32bit_entries, 4u);
    EXPECT_EQ(b.stage_constant_buffer(&b, words, 6, &cb), Fsr3Sdk::ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.stage_constant_buffer(&b, words, 0, &cb), Fsr3Sdk::ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.stage_constant_buffer(&b, nullptr, 4, &cb), Fsr3Sdk::ERROR_INVALID_POINTER);
    // Staged afresh because the refused calls were handed the same cb, and the flow job below
    // needs a block that is known to be good.
    ASSERT_EQ(b.stage_constant_buffer(&b, words, sizeof(words), &cb), Fsr3Sdk::OK);

    // The flow pass binds the constant block: it is usable until frame 5 retires.
    Fsr3Sdk::PipelineState flow;
    Fsr3Sdk::PipelineDescription fd;
    fd.blob.data = FAKE_OPTICAL_FLOW_COMP;
    fd.blob.size = sizeof(FAKE_OPTICAL_FLOW_COMP);
    ASSERT_EQ(b.create_pipeline(&b, 0, 0, 0, &fd, 1, &flow), Fsr3Sdk::OK);
    EXPECT_EQ(flow.constant_buffer_count, 1u);
    auto color = MakeImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_USAGE_SAMPLED_BIT);
    // One vector covers an 8 by 8 block, so the 8 by 8 colour image needs a single texel here and
    // the job a single work group.
    auto vectors = MakeImage(VK_FORMAT_R16G16_SINT, 1, 1,
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    Transition(cmd, *color, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    Transition(cmd, *vectors, VK_IMAGE_LAYOUT_GENERAL);
    // Takes the size from the image, as the two images differ in size. Both are already in the
    // layouts that suit their states when they are imported.
    const auto import_of = [&](GpuImage& image, Fsr3Sdk::ResourceState state) {
        BridgeImageImport import{image.image, image.format, image.width, image.height, 1, 1,
                                 image.layout, static_cast<std::uint32_t>(state), image.usage};
        BridgeResource* r = ffxVkFsr3_3_1_5BridgeImportImage(h.bridge, &import);
        const Fsr3Sdk::Resource resolved = ffxVkFsr3_3_1_5BridgeResolveResource(h.bridge, r);
        std::uint32_t handle = 0;
        EXPECT_EQ(b.register_resource(&b, &resolved, 1, &handle), Fsr3Sdk::OK);
        return handle;
    };
    const std::uint32_t color_h = import_of(*color, Fsr3Sdk::ResourceState::ComputeRead);
    const std::uint32_t vectors_h = import_of(*vectors, Fsr3Sdk::ResourceState::UnorderedAccess);
    Fsr3Sdk::GpuJob job;
    job.type = Fsr3Sdk::GpuJobType::Compute;
    job.compute.pipeline = &flow;
    job.compute.dimensions[0] = job.compute.dimensions[1] = job.compute.dimensions[2] = 1;
    job.compute.srv_texture_count = 1;
    job.compute.srv_textures[0] = color_h;
    job.compute.uav_texture_count = 1;
    job.compute.uav_textures[0] = vectors_h;
    job.compute.constant_buffer_count = 1;
    job.compute.constant_buffers[0] = cb;
    // Captures cmd by reference, so each run records into the command buffer begun last. The job
    // itself stays the same in all three runs; just the retirements between them change the
    // outcome.
    const auto run = [&] {
        EXPECT_EQ(b.schedule_gpu_job(&b, &job), Fsr3Sdk::OK);
        return b.execute_gpu_jobs(&b, cmd, 1);
    };
    EXPECT_EQ(run(), Fsr3Sdk::OK);
    ASSERT_EQ(b.unregister_resources(&b, cmd, 1), Fsr3Sdk::OK);
    // Submitted before frames are retired, because retiring may free objects that the recorded
    // commands still use.
    commands->Submit();
    ffxVkFsr3_3_1_5BridgeRetireFrame(h.bridge, 0);  // tag 0 frees nothing
    ffxVkFsr3_3_1_5BridgeRetireFrame(h.bridge, 4);  // an earlier frame keeps frame 5's
    cmd = commands->Begin();
    // Runs with the same handles and the same constant block, nothing staged again. Success shows
    // that frame 5's objects outlived both the unregistering and the retirements of 0 and 4.
    EXPECT_EQ(run(), Fsr3Sdk::OK);
    b.unregister_resources(&b, cmd, 1);
    commands->Submit();
    ffxVkFsr3_3_1_5BridgeRetireFrame(h.bridge, 5);  // the current tag frees the frame's objects
    cmd = commands->Begin();
    // No new frame was begun, so 5 is still the current tag, and retiring it frees its objects all
    // the same. The unchanged job now has nothing valid to bind and ends in the back-end error.
    EXPECT_EQ(run(), Fsr3Sdk::ERROR_BACKEND_API_ERROR);
    b.unregister_resources(&b, cmd, 1);
    commands->Submit();
    b.destroy_pipeline(&b, &flow, 1);
    b.destroy_pipeline(&b, &pipeline, 1);
}

TEST_F(Fsr3BridgeTest, EmbeddedPassesAreAbsentWithoutTheSdkFolder) {
    BridgeHandle h{ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(gpu, dev, nullptr)};
    // The lookup goes by both arguments together: pass 7 has a module name for 39 and none for 7.
    // A name can be found even when the words are not built in, which is why the embedded lookup
    // after it fails with -7 for a pair that has a name.
    EXPECT_STREQ(ffxVkFsr3_3_1_5GetModule(6, 7), "fsr3_3_1_5_accumulate.spv");
    EXPECT_STREQ(ffxVkFsr3_3_1_5GetModule(7, 39), "fsr3_3_1_5_accumulate_sharpen.spv");
    EXPECT_EQ(ffxVkFsr3_3_1_5GetModule(7, 7), nullptr);
    const std::uint32_t* words = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(ffxVkFsr3_3_1_5GetEmbeddedModule(6, 7, &words, &count), -7);
    Fsr3Sdk::PipelineState state;
    Fsr3Sdk::PipelineDescription named;
    // With no blob in the description, the name selects the module. A known name fails here
    // because its words are absent, and the test leaves the exact code open; an unknown name is a
    // bad argument.
    named.name = u"FSR3-ACCUMULATE";
    EXPECT_NE(h.iface.create_pipeline(&h.iface, 0, 0, 0, &named, 1, &state), Fsr3Sdk::OK);
    named.name = u"NOT-A-PASS";
    EXPECT_EQ(h.iface.create_pipeline(&h.iface, 0, 0, 0, &named, 1, &state),
              Fsr3Sdk::ERROR_INVALID_ARGUMENT);
    Fsr3Sdk::ShaderBlob blob;
    EXPECT_EQ(ffxVk316OpticalflowGetPermutationBlobByIndex(0, 0, &blob),
              Fsr3Sdk::ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316FrameInterpolationGetPermutationBlobByIndex(0, 0, &blob),
              Fsr3Sdk::ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ffxVk316FrameInterpolationGetPermutationBlobByIndex(0, 1, nullptr),
              Fsr3Sdk::ERROR_INVALID_POINTER);
    EXPECT_TRUE(ffxVk316FrameInterpolationIsWave64(8));
    EXPECT_FALSE(ffxVk316OpticalflowIsWave64(2));
    EXPECT_EQ(h.iface.get_sdk_version(&h.iface), 0x803000u);
}

PFN_vkCreateSampler real_create_sampler = nullptr;
std::vector<VkFilter> sampler_filters;
// Notes the magnification filter and forwards the call, so the pipeline gets a real sampler that
// it can later destroy.
VKAPI_ATTR VkResult VKAPI_CALL RecordingCreateSampler(VkDevice device,
                                                      const VkSamplerCreateInfo* info,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkSampler* out) {
    sampler_filters.push_back(info->magFilter);
    return real_create_sampler(device, info, allocator, out);
}

TEST_F(Fsr3BridgeTest, PipelineRecordsFromSpirv) {
    // Kept as a vector because it is copied and patched further down. The create info stores just
    // a pointer to these words, so the vector must live as long as the info is used.
    const std::vector<std::uint32_t> flow(std::begin(FAKE_OPTICAL_FLOW_COMP),
                                          std::end(FAKE_OPTICAL_FLOW_COMP));
    FfxVkFsr3_3_1_5PipelineCreateInfo info{sizeof(info), dev, nullptr, flow.data(), flow.size()};
    FfxVkFsr3_3_1_5Pipeline pipeline{};
    // "s_PointClamp" samples with nearest filtering.
    sampler_filters.clear();
    real_create_sampler = VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateSampler;
    {
        const FakeEntry<&vk::DispatchLoaderDynamic::vkCreateSampler, PFN_vkCreateSampler> fake{
            RecordingCreateSampler};
        ASSERT_EQ(ffxVkFsr3_3_1_5CreatePipeline(&info, &pipeline), 0);
    }
    EXPECT_EQ(sampler_filters, std::vector<VkFilter>{VK_FILTER_NEAREST});
    // One sampled image, one storage image, one constant block and one sampler make four.
    EXPECT_EQ(pipeline.binding_count, 4u);
    EXPECT_NE(pipeline.samplers[1], VK_NULL_HANDLE);
    ffxVkFsr3_3_1_5DestroyPipeline(&pipeline);
    // Destroying clears the handle in the record, so the same record can be passed to the refused
    // creations below.
    EXPECT_EQ(pipeline.pipeline, VK_NULL_HANDLE);

    FfxVkFsr3_3_1_5PipelineCreateInfo short_info = info;
    // This copy differs from the accepted info only in the size it states for itself; a size too
    // small for the record is refused with -2.
    short_info.size = 39;
    EXPECT_EQ(ffxVkFsr3_3_1_5CreatePipeline(&short_info, &pipeline), -2);
    // A binding in descriptor set 1, and 33 bindings, are unsupported.
    std::vector<std::uint32_t> set1 = flow;
    // Walks the SPIR-V instructions after the five header words. The high half of an instruction's
    // first word is its length in words, which gives the step, and the low half is the opcode.
    // Opcode 71 is OpDecorate and decoration 34 is DescriptorSet, so each set number in the module
    // becomes 1 while its length stays the same.
    for (std::size_t i = 5; i < set1.size(); i += set1[i] >> 16) {
        if ((set1[i] & 0xFFFF) == 71 && set1[i + 2] == 34) {
            set1[i + 3] = 1;
        }
    }
    info.words = set1.data();
    EXPECT_EQ(ffxVkFsr3_3_1_5CreatePipeline(&info, &pipeline), -6);
    // Starts a module by hand with the five header words: magic number, version 1.3, generator, id
    // bound and schema. The ids used are 1 for the sampler type, 2 for the pointer type and 3 to
    // 35 for the variables, all below the bound of 64.
    std::vector<std::uint32_t> many{0x07230203, 0x00010300, 0, 64, 0};
    const auto op = [&many](std::uint32_t code, std::vector<std::uint32_t> operands) {
        // The length counts the opcode word too: a decoration with three operands becomes 4 in the
        // high half and 71 in the low half.
        many.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | code);
        many.insert(many.end(), operands.begin(), operands.end());
    };
    // Gives each variable a binding of its own, 0 to 32, in descriptor set 0. The set is one that
    // is supported, which leaves the number of bindings as the ground for the refusal. SPIR-V
    // wants decorations ahead of the types and variables, so they are written first.
    for (std::uint32_t i = 0; i < 33; ++i) {
        op(71, {3 + i, 33, i});
        op(71, {3 + i, 34, 0});
    }
    // Opcode 26 declares a sampler type as id 1 and opcode 32 a pointer to it in storage class 0,
    // UniformConstant. The variables of opcode 59 that follow are all of this pointer type.
    op(26, {1});
    op(32, {2, 0, 1});
    for (std::uint32_t i = 0; i < 33; ++i) {
        op(59, {2, 3 + i, 0});
    }
    info.words = many.data();
    // The hand-made module differs in length from the flow shader, so the count has to change
    // along with the pointer.
    info.word_count = many.size();
    EXPECT_EQ(ffxVkFsr3_3_1_5CreatePipeline(&info, &pipeline), -6);
}

// Plain arithmetic on descriptions, so it is outside the device fixture and runs without a Vulkan
// device.
TEST(Fsr3BridgeSizes, ResourceSizesOfDescriptions) {
    struct Case {
        Fsr3Sdk::ResourceType type;
        Fsr3Sdk::SurfaceFormat format;
        std::uint32_t width, height, mips;
        std::int32_t result;
        std::uint64_t bytes;
    };
    using F = Fsr3Sdk::SurfaceFormat;
    using T = Fsr3Sdk::ResourceType;
    // Mip count 0 means the full chain here too. The 4 by 4 image at four bytes a texel adds up
    // 16, 4 and 1 texels to 84 bytes; the 3 by 3 image at one byte has levels of 9 and 1 texels,
    // 10 bytes; the 2 by 2 image at 16 bytes a texel takes 64.
    const Case cases[] = {
        {T::Buffer, F::Unknown, 1000, 1, 1, 0, 1000},
        {T::Texture2D, F::R8G8B8A8_UNORM, 4, 4, 1, Fsr3Sdk::ERROR_INVALID_ARGUMENT, 0},
        {T::Texture2D, F::R32G32B32A32_FLOAT, 2, 2, 1, 0, 64},
        {T::Texture2D, F::R16G16_FLOAT, 4, 4, 0, 0, 4 * (16 + 4 + 1)},
        {T::Texture2D, F::R8_UNORM, 3, 3, 0, 0, 9 + 1},
        {T::Texture2D, F::R16_FLOAT, 1, 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        Fsr3Sdk::ResourceDescription d;
        d.type = c.type;
        d.format = c.format;
        d.width = c.width;
        d.height = c.height;
        d.mip_count = c.mips;
        std::uint64_t size = 0, alignment = 0;
        EXPECT_EQ(GetResourceSizeFromDescription(&d, &size, &alignment), c.result) << c.width;
        // The outputs are compared only where the call is expected to succeed, so the table makes
        // no demand on what a refusal leaves in them.
        if (c.result == 0) {
            EXPECT_EQ(size, c.bytes) << c.width;
            EXPECT_EQ(alignment, 1u);
        }
    }
}

// ---- The frame-generation context over the tests' effects ----

struct FrameSet {
    // Makes the images one frame needs, with two colour images so that consecutive frames have
    // different content. Colour and output have the display size, depth and motion the render
    // size. The single staging buffer holds one colour image and serves both the uploads and the
    // readback, one at a time.
    FrameSet(VkPhysicalDevice gpu, VkDevice dev) {
        const VkImageUsageFlags colour_usage = VK_IMAGE_USAGE_SAMPLED_BIT |
                                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        for (auto& c : colour) {
            c = std::make_unique<GpuImage>(gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, DISPLAY_W, DISPLAY_H,
                                        colour_usage);
        }
        output = std::make_unique<GpuImage>(gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, DISPLAY_W, DISPLAY_H,
                                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
        depth = std::make_unique<GpuImage>(gpu, dev, VK_FORMAT_R32_SFLOAT, RENDER_W, RENDER_H,
                                        VK_IMAGE_USAGE_SAMPLED_BIT);
        motion = std::make_unique<GpuImage>(gpu, dev, VK_FORMAT_R16G16_SFLOAT, RENDER_W, RENDER_H,
                                         VK_IMAGE_USAGE_SAMPLED_BIT);
        staging = std::make_unique<GpuBuffer>(gpu, dev, DISPLAY_W * DISPLAY_H * 4);
    }

    // Has to run before Prepare and Dispatch are called, since both copy the layouts set here into
    // their descriptions. Depth and motion get a layout but no contents; the pixel check depends
    // on colour alone.
    void Fill(Commands& commands) {
        VkCommandBuffer cmd = commands.Begin();
        for (std::uint32_t i = 0; i < 2; ++i) {
            Upload(cmd, *colour[i], *staging, Pattern(DISPLAY_W, DISPLAY_H, i + 1),
                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            // Both uploads go through the same staging buffer, so the first must have been copied
            // before the second pattern is written over it. Submitting once after the loop could
            // leave both images with the second pattern.
            commands.Submit();
            cmd = commands.Begin();
        }
        Transition(cmd, *output, VK_IMAGE_LAYOUT_GENERAL);
        Transition(cmd, *depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        Transition(cmd, *motion, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        commands.Submit();
    }

    // Builds a prepare call the context accepts, so a test can spoil one field and know why it was
    // refused. The camera axes are unit vectors at right angles, and minimum luminance stays at
    // the zero from the initialiser, which is the lowest value accepted.
    FfxVkFsr3_3_1_6FrameGenerationPrepareInfo Prepare(VkCommandBuffer cmd, int which,
                                                      std::uint64_t frame) const {
        FfxVkFsr3_3_1_6FrameGenerationPrepareInfo p{};
        p.command_buffer = cmd;
        p.color = Record(*colour[which]);
        p.depth = Record(*depth);
        p.motion_vectors = Record(*motion);
        p.render_width = RENDER_W;
        p.render_height = RENDER_H;
        p.motion_vector_scale_x = p.motion_vector_scale_y = 1.0f;
        p.frame_time_ms = 16.6f;
        p.max_luminance = 1.0f;
        p.camera_near = 0.1f;
        p.camera_far = 100.0f;
        p.view_space_to_meters = 1.0f;
        p.vertical_fov = 1.0f;
        p.camera_up[1] = 1.0f;
        p.camera_right[0] = 1.0f;
        p.camera_forward[2] = 1.0f;
        p.frame_id = frame;
        return p;
    }

    // Matches Prepare when it gets the same image index and frame number; the context refuses a
    // dispatch that differs from the prepared frame in either. The rectangle is left at zeros.
    FfxVkFsr3_3_1_6FrameGenerationDispatchInfo Dispatch(VkCommandBuffer cmd, int which,
                                                        std::uint64_t frame) const {
        FfxVkFsr3_3_1_6FrameGenerationDispatchInfo d{};
        d.command_buffer = cmd;
        d.present_color = Record(*colour[which]);
        d.output = Record(*output);
        d.display_width = DISPLAY_W;
        d.display_height = DISPLAY_H;
        d.frame_time_ms = 16.6f;
        d.camera_near = 0.1f;
        d.camera_far = 100.0f;
        d.view_space_to_meters = 1.0f;
        d.vertical_fov = 1.0f;
        d.max_luminance = 1.0f;
        d.frame_id = frame;
        return d;
    }

    std::unique_ptr<GpuImage> colour[2];
    std::unique_ptr<GpuImage> output, depth, motion;
    std::unique_ptr<GpuBuffer> staging;
};

FfxVkFsr3_3_1_6FrameGenerationCreateInfo CreateInfo(VkPhysicalDevice gpu, VkDevice dev) {
    return {gpu, dev, RENDER_W, RENDER_H, DISPLAY_W, DISPLAY_H, VK_FORMAT_R8G8B8A8_UNORM};
}

struct ContextHandle {
    // Also runs after a failed creation, when the pointer is still null. Tests declare the handle
    // after the installed effects and the images, so the context is destroyed while those still
    // exist.
    ~ContextHandle() { ffxVkFsr3_3_1_6FrameGenerationContextDestroy(context); }
    FfxVkFsr3_3_1_6FrameGenerationContext* context = nullptr;
};

PFN_vkCmdPipelineBarrier real_barrier = nullptr;
int shared_start_barriers = 0;
// Forwards each barrier unchanged and counts just the kind that takes exactly five images from
// undefined to general, from the top of the pipe to the compute stage.
VKAPI_ATTR void VKAPI_CALL CountingBarrier(VkCommandBuffer cmd, VkPipelineStageFlags source,
                                           VkPipelineStageFlags destination,
                                           VkDependencyFlags flags, std::uint32_t memory_count,
                                           const VkMemoryBarrier* memory,
                                           std::uint32_t buffer_count,
                                           const VkBufferMemoryBarrier* buffers,
                                           std::uint32_t image_count,
                                           const VkImageMemoryBarrier* images) {
    // The count is compared first, so the five-element range is read only when the call really
    // brought five barriers.
    const bool all_start = image_count == 5 && std::all_of(images, images + 5, [](const auto& b) {
                               return b.oldLayout == VK_IMAGE_LAYOUT_UNDEFINED &&
                                      b.newLayout == VK_IMAGE_LAYOUT_GENERAL;
                           });
    if (all_start && source == VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT &&
        destination == VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT) {
        ++shared_start_barriers;
    }
    real_barrier(cmd, source, destination, flags, memory_count, memory, buffer_count, buffers,
                 image_count, images);
}

TEST_F(Fsr3BridgeTest, InterpolatedFrameIsTheAverageOfTwoFrames) {
    // The counter sits at namespace scope, so it is set back to zero in case the test runs more
    // than once in a process.
    shared_start_barriers = 0;
    real_barrier = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPipelineBarrier;
    const FakeEntry<&vk::DispatchLoaderDynamic::vkCmdPipelineBarrier, PFN_vkCmdPipelineBarrier>
        counting{CountingBarrier};
    // Must be in place before the context is created, as creation without the effects fails. Being
    // declared before the handle, it also stays installed until the context has been destroyed.
    const FakeFsr3Effects::Installed effects;
    FrameSet frames{gpu, dev};
    frames.Fill(*commands);
    ContextHandle h;
    const auto create = CreateInfo(gpu, dev);
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &h.context), 0);
    FfxVkFsr3_3_1_5Bridge* bridge = ffxVkFsr3_3_1_6FrameGenerationContextBridge(h.context);
    // The five shared images, the effect's previous frame and counter, and
    // the previous frame's upload buffer.
    const std::uint32_t at_rest = LiveSlots(bridge);
    EXPECT_EQ(at_rest, 8u);

    for (std::uint64_t frame = 1; frame <= 2; ++frame) {
        const int which = static_cast<int>(frame - 1);
        VkCommandBuffer cmd = commands->Begin();
        const auto prepare = frames.Prepare(cmd, which, frame);
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &prepare), 0);
        // Only the first prepare takes the five shared images out of undefined.
        EXPECT_EQ(shared_start_barriers, 1);
        const auto dispatch = frames.Dispatch(cmd, which, frame);
        // A dispatch needs a prepare for the same frame and colour image recorded before it. The
        // effects run between the two frames' images, and their result is what the readback below
        // copies out.
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(h.context, &dispatch), 0);
        // Colour, depth, motion and output stay imported until the frame retires.
        EXPECT_EQ(LiveSlots(bridge), at_rest + 4);
        Readback(cmd, *frames.output, *frames.staging);
        commands->Submit();
        // Retired after the submission, since the recorded commands use the frame's imports until
        // then.
        ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(h.context, frame), 0);
        EXPECT_EQ(LiveSlots(bridge), at_rest);
        const auto current = Pattern(DISPLAY_W, DISPLAY_H, static_cast<std::uint32_t>(frame));
        // Pattern seeds match the frame numbers, as Fill gave image 0 seed 1 and image 1 seed 2.
        // Frame 1 has no predecessor and is averaged with zeros.
        const auto previous = frame == 1 ? std::vector<std::uint8_t>(current.size(), 0)
                                         : Pattern(DISPLAY_W, DISPLAY_H, 1);
        const auto* got = static_cast<const std::uint8_t*>(frames.staging->mapped);
        int worst = 0;
        for (std::size_t i = 0; i < current.size(); ++i) {
            // A byte of 200 in frame 1 should come out as 100. If the same byte were 101 in frame
            // 1 and 200 in frame 2, the second result would be 301 / 2 = 150 in whole numbers. One
            // step of difference is allowed for the rounding in the shader and the image format.
            const int want = (previous[i] + current[i]) / 2;
            worst = std::max(worst, std::abs(got[i] - want));
        }
        // Reports the largest difference once a frame, not one failure for each wrong byte.
        EXPECT_LE(worst, 1) << "frame " << frame;
    }
    EXPECT_EQ(FakeFsr3Effects::Controls().interpolation_dispatches, 2);

    // Memory: the bridge's owned resources plus the five shared images.
    Fsr3Sdk::BackendInterface b;
    ffxVkFsr3_3_1_5BridgeInstallInterface(bridge, &b);
    std::uint64_t bridge_total = 0, aliasable = 0;
    ASSERT_EQ(b.effect_memory_usage(&b, 1, &bridge_total, &aliasable), Fsr3Sdk::OK);
    std::uint64_t shared = 0;
    // Format and size of the five shared images. The first holds a vector for each 8 by 8 block,
    // rounded up: (32 + 7) / 8 = 4 by (24 + 7) / 8 = 3.
    const struct {
        VkFormat format;
        std::uint32_t w, h;
    } images[] = {{VK_FORMAT_R16G16_SINT, (DISPLAY_W + 7) / 8, (DISPLAY_H + 7) / 8},
                  {VK_FORMAT_R32_UINT, 3, 1},
                  {VK_FORMAT_R32_SFLOAT, RENDER_W, RENDER_H},
                  {VK_FORMAT_R16G16_SFLOAT, RENDER_W, RENDER_H},
                  {VK_FORMAT_R32_UINT, RENDER_W, RENDER_H}};
    for (const auto& i : images) {
        // Memory sizes depend on the driver, so a twin of each image is made and asked for its
        // requirements. The usage flags have to agree with the context's own, because they can
        // change the size.
        GpuImage same{gpu, dev, i.format, i.w, i.h,
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT};
        VkMemoryRequirements requirements{};
        D().vkGetImageMemoryRequirements(dev, same.image, &requirements);
        shared += requirements.size;
    }
    FfxVkFsr3_3_1_6FrameGenerationMemoryUsage usage{};
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(h.context, &usage), 0);
    EXPECT_GT(bridge_total, 0u);
    // An exact sum, so a shared image that was left out or counted twice would show.
    EXPECT_EQ(usage.total_bytes, bridge_total + shared);
    EXPECT_EQ(usage.aliasable_bytes, 0u);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(h.context, nullptr), -1);
}

TEST_F(Fsr3BridgeTest, ContextRefusesAndKeepsItsState) {
    const FakeFsr3Effects::Installed effects;
    FrameSet frames{gpu, dev};
    frames.Fill(*commands);
    ContextHandle h;
    auto create = CreateInfo(gpu, dev);
    create.format = VK_FORMAT_B8G8R8A8_UNORM;
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &h.context), -1);
    create = CreateInfo(gpu, dev);
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &h.context), 0);
    FfxVkFsr3_3_1_5Bridge* bridge = ffxVkFsr3_3_1_6FrameGenerationContextBridge(h.context);
    const std::uint32_t at_rest = LiveSlots(bridge);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(nullptr, 1), -1);

    VkCommandBuffer cmd = commands->Begin();
    // A failed import: the two that were imported are released, -2.
    auto broken = frames.Prepare(cmd, 0, 1);
    // Motion is the input spoiled here, so colour and depth have already been imported when it
    // fails. The slot count afterwards shows that they were given back.
    broken.motion_vectors.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &broken), -2);
    EXPECT_EQ(LiveSlots(bridge), at_rest);
    auto negative = frames.Prepare(cmd, 0, 1);
    negative.min_luminance = -0.01f;
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &negative), -1);

    const auto prepare = frames.Prepare(cmd, 0, 1);  // minimum luminance exactly 0
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &prepare), 0);
    // The frame is already prepared, and a second prepare is refused until it has been dispatched
    // or retired.
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &prepare), -1);

    struct Case {
        const char* what;
        // A plain function pointer, which lambdas without captures convert to; the frame images
        // are therefore passed in as an argument.
        void (*change)(FfxVkFsr3_3_1_6FrameGenerationDispatchInfo&, const FrameSet&);
    };
    const Case refused[] = {
        {"another frame", [](auto& d, const FrameSet&) { d.frame_id = 2; }},
        {"display one wider", [](auto& d, const FrameSet&) { d.display_width += 1; }},
        {"output is the depth", [](auto& d, const FrameSet& f) {
             // All other fields are dressed up as a proper output, so what remains wrong is that
             // the image is the same one as the prepared depth.
             d.output = Record(*f.depth);
             d.output.format = VK_FORMAT_R8G8B8A8_UNORM;
             d.output.width = DISPLAY_W;
             d.output.height = DISPLAY_H;
             d.output.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
         }},
        {"rectangle from the display width",
         [](auto& d, const FrameSet&) {
             // Columns run from 0 to 31, so a rectangle starting at 32 lies wholly outside even
             // with a width of 1.
             d.rect_left = DISPLAY_W;
             d.rect_width = 1;
             d.rect_height = 1;
         }},
        {"another present colour",
         [](auto& d, const FrameSet& f) { d.present_color = Record(*f.colour[1]); }},
    };
    for (const Case& c : refused) {
        // Starts from a fresh, good dispatch each time, so one change cannot leak into the next
        // case. All of them run against the same prepared frame, which the refusals must leave as
        // it was.
        auto d = frames.Dispatch(cmd, 0, 1);
        c.change(d, frames);
        EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(h.context, &d), -1) << c.what;
    }
    // A failed dispatch keeps the context prepared: the next one may follow.
    FakeFsr3Effects::Controls().interpolation_dispatch = Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    auto whole = frames.Dispatch(cmd, 0, 1);  // a rectangle of zeros: the whole display
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(h.context, &whole), -3);
    FakeFsr3Effects::Controls().interpolation_dispatch = Fsr3Sdk::OK;
    // Being refused is the proof that the frame is still prepared after the failed dispatch.
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &prepare), -1);
    // The failed dispatch's output import stays with the frame.
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(h.context, &whole), 0);
    commands->Submit();
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(h.context, 1);
    // The output was given to two dispatches, one failed and one recorded, and retiring the frame
    // must release what both brought in.
    EXPECT_EQ(LiveSlots(bridge), at_rest);

    // Retiring an earlier frame keeps the prepared one; its own ID releases it.
    cmd = commands->Begin();
    const auto second = frames.Prepare(cmd, 1, 2);
    ASSERT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &second), 0);
    commands->Submit();
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(h.context, 1);
    // Three imports remain: colour, depth and motion. There is no output because frame 2 was not
    // dispatched.
    EXPECT_EQ(LiveSlots(bridge), at_rest + 3);
    cmd = commands->Begin();
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &second), -1);
    commands->Submit();
    // Retiring a frame that was prepared but not dispatched also ends its prepared state; without
    // that, the prepare of frame 3 would be refused like the one just above.
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(h.context, 2);
    EXPECT_EQ(LiveSlots(bridge), at_rest);
    cmd = commands->Begin();
    const auto third = frames.Prepare(cmd, 1, 3);
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(h.context, &third), 0);
    // Frame 3 is not retired, so the context is destroyed here with a prepared frame and its
    // imports still in place.
    commands->Submit();
}

TEST_F(Fsr3BridgeTest, OpticalFlowFailureAtCreationFreesEverything) {
    const FakeFsr3Effects::Installed effects;
    // Creation gets past the check that the effects exist and then fails inside one of them, which
    // gives -2 where missing effects give -3.
    FakeFsr3Effects::Controls().optical_flow_create = Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    ContextHandle h;
    const auto create = CreateInfo(gpu, dev);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &h.context), -2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.context, nullptr);
    // The SDK error is printed as an unsigned decimal: 2147483655 is 0x80000007. The messages are
    // searched for, not compared whole, so other output may stand beside them.
    EXPECT_NE(err.find("FSR3.1.6 public FI/OF scheduler context create failed (FFX 2147483655)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("FSR3.1.6 FI/OF public context failed at allocate dilated motion vectors "
                       "(FFX 2147483655)"),
              std::string::npos)
        << err;
}

TEST_F(Fsr3BridgeTest, WithoutTheEffectsCreationSaysSoOnce) {
    // No effects are installed in this test, so creation relies on earlier tests having removed
    // theirs when their Installed object went out of scope.
    ContextHandle h;
    const auto create = CreateInfo(gpu, dev);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ffxVkFsr3_3_1_6FrameGenerationContextCreate(&create, &h.context), -3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.context, nullptr);
    // Compares the whole of the captured output, so a repeated message or another line on stderr
    // would fail the test.
    EXPECT_EQ(err,
              "FSR3.1.6 FI/OF public context failed at optical-flow and frame-interpolation "
              "effects (not in this build) (FFX 2147483656)\n");
}

TEST(Fsr3BridgeValidation, CasesAreCleanUnderTheValidationLayer) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The variable marks a process that is already running under the layer; starting a further
    // child from there would repeat without end.
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    // The filter picks the fixture's tests, ten in this file, and leaves out this test and the
    // size table, which belong to other suites.
    DeviceTest::ExpectCleanValidationRun("Fsr3BridgeTest.*", 10);
}

} // namespace
} // namespace Fsr3BridgeTests
