#pragma once

// One presentation frame of the presenter's pool: an R8G8B8A8 image of the
// game size with its view, the fence of the submission that presented it,
// the timeline point its content is ready at, and the slots of the
// in-between pictures of frame generation. A frame presented straight from
// the display picture has no picture of its own: `direct` says what the
// present draws.

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

namespace Vulkan {

class Allocation;

struct Frame {
    struct GeneratedSlot {
        Allocation* allocation = nullptr;
        vk::Image image{};
        vk::ImageView image_view{};
    };

    u32 width = 0;
    u32 height = 0;
    Allocation* allocation = nullptr;
    vk::Image image{};
    vk::ImageView image_view{};
    /// The image in the sRGB format of its layout: drawing through it
    /// encodes.
    vk::ImageView srgb_view{};
    /// Signalled when the submission that presented the real image finished;
    /// made signalled.
    vk::Fence present_done{};
    /// Waited on at `ready_tick` before the image is read for presenting.
    vk::Semaphore ready_semaphore{};
    u64 ready_tick = 0;
    /// The swapchain's HDR state when the image was made.
    bool is_hdr = false;
    /// Position in the pool; used in debug names.
    u8 index = 0;
    std::array<GeneratedSlot, 3> generated{};
    u32 generated_count = 0;
    /// `ready_semaphore` is the frame generator's; presented on the
    /// completion queue.
    bool waits_on_generator = false;
    /// The low-latency mark of the game frame, 0 when none.
    u64 submit_end_mark = 0;
    /// A blank frame (its picture cleared to black): the present clears the
    /// swapchain image to black instead of blitting the picture onto it.
    bool blank = false;

    /// What the present draws into the swapchain image when the frame has no
    /// picture of its own (`view` set): the display picture's view, in the
    /// shader-read-only layout at `ready_tick`, its size, the
    /// post-processing settings of the flip, whether they leave the picture
    /// as it is (`identity`), and the frame's display-read ticket.
    struct Direct {
        vk::ImageView view{};
        vk::Extent2D size{};
        HostPasses::PostProcessingPass::Settings settings{};
        bool identity = false;
        u64 ticket = 0;
    };
    Direct direct{};
};

} // namespace Vulkan
