#pragma once

// The transfer and barrier layer of the GPU side. Every copy, fill, upload,
// download, resolve and clear of the caches, the rasterizer and the presenter
// is recorded here, and here it is decided when a pipeline barrier goes in:
// buffer ranges read or written since the last barrier are kept in the
// barrier tracker, image layout changes are queued, and one flush records
// them as a single global memory barrier plus the image barriers.
//
// One thread at a time (the one recording into the scheduler) uses it, without
// locks. The optimisation mask's bits 9 (no recent-access cache) and 11 (no
// page widening of reads) are read at each use.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/transfers/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/transfers/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class BlitHelper;
class Buffer;
} // namespace VideoCore

namespace Vulkan {

class GpuProfiler;
class Instance;
class Scheduler;
class SceneTargets;

/// Bytes of a buffer that one buffer-image copy region spans, from its offset
/// to the end of its last block, with rows and slices in whole blocks; 0 for
/// a format without a known block size.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format);

/// The Vulkan image type of a guest image type (Cube, Color2DMsaaArray and
/// Invalid are a fatal stop).
using VideoCore::ConvertImageType;

/// The layer counts a copy between the two images can use (source,
/// destination), coerced with a warning where they disagree; `depth` is the
/// 3D side's depth.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src,
                                       const VideoCore::ImageInfo& dst, u32 depth);

class Runtime final : public VideoCore::ImageRuntime {
public:
    using BarrierHook = void (*)(void* data);

    /// Access bits that write, and those that read.
    static constexpr u64 WRITE_ACCESS = 0x2011540;
    static constexpr u64 READ_ACCESS = 0x8AAE;
    static constexpr u32 RECENT_ACCESS_SLOTS = 512;

    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// One submission on: ages the staging pool.
    void TickFrame();
    StagingBufferPool& Staging() { return *staging; }
    Scheduler& GetScheduler() { return scheduler; }

    // Buffers.

    void CopyBuffer(const VideoCore::Buffer& src, const VideoCore::Buffer& dst,
                    std::span<const vk::BufferCopy> regions);
    void FillBuffer(const VideoCore::Buffer& buffer, u64 offset, u64 size, u32 value);
    /// Writes the 4 bytes of `value` at the offset.
    void InlineData(const VideoCore::Buffer& buffer, u64 offset, u32 value) {
        InlineData(buffer, offset, std::span{&value, 1});
    }
    /// Writes the words at the offset (a multiple of 4) in the command
    /// stream, in pieces of at most 64 KiB.
    void InlineData(const VideoCore::Buffer& buffer, u64 offset, std::span<const u32> words);
    /// Notes an access of the range since the last barrier.
    void AccessBuffer(const VideoCore::Buffer& buffer, u64 offset, u64 size,
                      vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    /// Whether the range was written since the last barrier, or, for a
    /// coming write, read.
    bool IsBufferAccessed(const VideoCore::Buffer& buffer, u64 offset, u64 size,
                          bool writes) const;
    /// Records what was gathered since the last flush as one barrier.
    void FlushBarriers();

    // Images (the current backing of each).

    /// Queues the barriers to the layout, stage and access; true when any was
    /// queued. Nothing is recorded until the next flush.
    bool Transit(VideoCore::Image& image, vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                 vk::AccessFlags2 access,
                 std::optional<VideoCore::SubresourceRange> range = std::nullopt);
    /// Buffer to image; the image is clean afterwards.
    void UploadImage(VideoCore::Image& image, const VideoCore::Buffer& buffer,
                     std::span<const vk::BufferImageCopy> regions);
    /// Image to buffer.
    void DownloadImage(VideoCore::Image& image, const VideoCore::Buffer& buffer,
                       std::span<const vk::BufferImageCopy> regions);
    /// Every mip level the two have in common.
    void CopyImage(VideoCore::Image& src, VideoCore::Image& dst);
    /// The whole first level of `src` into level `mip` of `dst` from `layer` on.
    void CopyMip(VideoCore::Image& src, VideoCore::Image& dst, u32 mip, u32 layer);
    /// Between colour and depth images.
    void CopyColorAndDepth(VideoCore::Image& src, VideoCore::Image& dst);
    /// Through the buffer at the offset: the bytes reinterpreted in the
    /// destination's format.
    void CopyImageWithBuffer(VideoCore::Image& src, VideoCore::Image& dst,
                             const VideoCore::Buffer& buffer, u64 offset);
    void CopyDepthStencil(VideoCore::Image& src, VideoCore::Image& dst,
                          const VideoCore::SubresourceRange& range);
    /// Into a single-sampled destination (a copy from a single-sampled source).
    void ResolveImage(VideoCore::Image& src, VideoCore::Image& dst,
                      const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);
    /// Colour images only.
    void ClearImage(VideoCore::Image& image, const VideoCore::SubresourceRange& range,
                    const vk::ClearValue& value);
    /// Makes the backing with `num_samples` current, creating it on first
    /// use and, with `copy`, drawing the contents across.
    void SetBackingSamples(VideoCore::Image& image, u32 num_samples, bool copy) override;

    /// A scoped profiler label for an image transfer: the transfer's time
    /// counts for "<name> <format> <width>x<height>", and the label current
    /// before it resumes at the end. Nothing when the profiler is off or
    /// profiles another scheduler.
    class TransferMark {
    public:
        TransferMark(Runtime& runtime, const char* name, const VideoCore::Image& image);
        ~TransferMark();
        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

        /// The label of a mark.
        static u64 LabelOf(const char* name, const VideoCore::ImageInfo& info);

    private:
        GpuProfiler* profiler = nullptr;
        u64 resume_label = 0;
    };

    // What tests and statistics read.
    u32 FlushEpoch() const { return flush_epoch; }
    const BarrierTracker& Tracker() const { return tracker; }
    size_t PendingImageBarriers() const { return image_barriers.size(); }
    const vk::MemoryBarrier2& PendingMemoryBarrier() const { return memory_barrier; }

    /// Set by the scene targets while they exist; image operations call its
    /// NativeAccess first.
    SceneTargets* scene_targets = nullptr;
    /// Called with `barrier_hook_data` before a flush, a transition or a
    /// transfer is recorded (the rasterizer joins its bind helper there).
    BarrierHook barrier_hook = nullptr;
    void* barrier_hook_data = nullptr;

private:
    struct RecentAccess {
        u64 buffer = 0;
        u64 begin = 0;
        u64 end = 0;
        u32 epoch = 0;
        u32 kind = 0;
    };

    /// An array a recorded command reads: in the record chunk, the caller's
    /// when commands run at once, or owned by the command as a last resort.
    template <typename T>
    struct RecordArray {
        const T* data = nullptr;
        u32 count = 0;
        std::unique_ptr<T[]> owned;
    };
    template <typename T>
    RecordArray<T> StageArray(std::span<const T> items);
    /// Records `record(array)` for slices of `items` that each fit one record
    /// chunk (at least one call, also for no items).
    template <typename T, typename F>
    void RecordSliced(std::span<const T> items, F&& record);

    void Insert(const AddressRange& range, Access kind);
    /// Flushes (and clears the tracker) so that an insertion has a node.
    void MakeTrackerRoom();
    void CallBarrierHook() {
        if (barrier_hook != nullptr) {
            barrier_hook(barrier_hook_data);
        }
    }
    void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access);
    /// Buffer to image (`upload`) or image to buffer.
    void TransferImage(VideoCore::Image& image, const VideoCore::Buffer& buffer,
                       std::span<const vk::BufferImageCopy> regions, bool upload);
    /// Queues the whole image to the transfer layout; true when barriers
    /// were queued.
    bool PrepareTransfer(VideoCore::Image& image, bool source, vk::PipelineStageFlags2 stage);
    /// Prepares both images of a copy and flushes when either queued barriers.
    void PrepareCopy(VideoCore::Image& src, VideoCore::Image& dst, vk::PipelineStageFlags2 stage);
    static void MarkClean(VideoCore::Image& dst, const VideoCore::Image& src);
    static void MarkCleanAndWritten(VideoCore::Image& image);

    const Instance& instance;
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::BlitHelper> blit_helper;
    std::unique_ptr<StagingBufferPool> staging;
    BarrierTracker tracker;
    VideoCore::ImageBarriers image_barriers;
    vk::MemoryBarrier2 memory_barrier;
    std::array<RecentAccess, RECENT_ACCESS_SLOTS> recent_accesses{};
    u32 flush_epoch = 1;
};

} // namespace Vulkan
