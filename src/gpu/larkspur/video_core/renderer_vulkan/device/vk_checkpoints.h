#pragma once

// GPU checkpoints: numbered breadcrumbs around the draws and dispatches in
// the command stream, with a readable note per number, so that a lost
// device (or every 600th frame, on request) can say which work the GPU had
// started and finished last. NVIDIA diagnostic checkpoints when the device
// has them, else AMD buffer markers, else off. QM_GPU_CHECKPOINTS switches
// them on ('1', or '2' for the report every 600 frames).
//
// All state is process-wide. Note, Start and Finish may run on any
// recording thread; with checkpoints off they cost one comparison.

#include <functional>

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace vk {
class CommandBuffer;
class Queue;
} // namespace vk

namespace Vulkan {
class Instance;
}

namespace Vulkan::Checkpoints {

/// QM_GPU_CHECKPOINTS set with a first character of '1' or '2' (read once):
/// device creation then asks for one of the two extensions.
bool Wanted();

/// Device creation, once the allocator exists: picks the mode from the
/// switch and the device's extensions and prints it.
void Init(const Instance& instance);
/// Frees the marker buffer of `instance`'s device, if its Init made one, and
/// turns the checkpoints off; the instance calls it before its allocator goes.
void Release(const Instance& instance);

/// The AMD mode's buffer: its handle and its two mapped marker words
/// (started at word 0, finished at word 1).
struct MarkerBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    u32* words = nullptr;
};

/// What Init works from.
struct DeviceInfo {
    bool nv_diagnostic_checkpoints = false;
    bool amd_buffer_marker = false;
    VkQueue queue = VK_NULL_HANDLE;  ///< the queue the 600-frame report reads
    /// Makes the marker buffer for the AMD mode (null words: it failed).
    std::function<MarkerBuffer()> make_markers;
};
/// Init for a switch text (null when unset) and a device. Starts the counts
/// and the notes over.
void InitWith(const char* setting, const DeviceInfo& device);

/// The current mode: 0 off, 1 NVIDIA diagnostic checkpoints, 2 AMD buffer markers.
u32 Mode();

/// Files the note "frame F label a b c" (a and b in 16 hexadecimal digits,
/// cut to 119 characters) and returns its id (1, 2, ...), or 0 when off.
u32 Note(const char* label, u64 a, u64 b, u64 c);
/// Records the start and the finish marker of a noted work item; id 0 (or
/// checkpoints off) records nothing.
void Start(vk::CommandBuffer cmdbuf, u32 id);
void Finish(vk::CommandBuffer cmdbuf, u32 id);
/// One presented frame; every 600th dumps when asked for.
void NextFrame();
/// Prints the report for the queue: what the GPU started and finished last,
/// and the notes around it. Nothing while off.
void Dump(vk::Queue queue);

} // namespace Vulkan::Checkpoints
