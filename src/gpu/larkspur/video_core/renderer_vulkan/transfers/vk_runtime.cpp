/*
 * Records buffer copies, fills and inline writes, with a barrier in front only when tracked
 * accesses conflict. Each operation ends rendering, tests its ranges, flushes on a conflict,
 * records its command and only then notes its own accesses, so that they wait for the next flush.
 * Accesses gather as ranges in the tracker and as stage and access bits in one memory barrier. A
 * flush records that barrier with the queued image barriers, empties the masks and the tracker,
 * and advances an epoch that outdates the cache of recent insertions.
 */
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime_record.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

namespace Bits = Common::DisabledOptimizations;

constexpr u64 PAGE_SIZE = 4096;
constexpr vk::PipelineStageFlags2 COPY_STAGE = vk::PipelineStageFlagBits2::eCopy;
constexpr vk::PipelineStageFlags2 CLEAR_STAGE = vk::PipelineStageFlagBits2::eClear;

u64 BufferId(const VideoCore::Buffer& buffer) {
    // The identity is the address of the Buffer object, not its Vulkan handle, so an object that
    // moved would no longer match the ranges noted for it.
    return reinterpret_cast<u64>(&buffer);
}

/// [offset, offset + size - 1]; none for an empty range.
std::optional<AddressRange> RangeOf(const VideoCore::Buffer& buffer, u64 offset, u64 size) {
    // Offset 256 with size 256 gives [256, 511]. A size of 0 has no inclusive form: at offset 0
    // the end would wrap to the largest u64.
    if (size == 0) {
        return std::nullopt;
    }
    return AddressRange{BufferId(buffer), offset, offset + size - 1};
}

} // namespace

SceneTargets::SceneTargets(Runtime& runtime_) : runtime{runtime_} {
    // Scopes can nest: the newest is current, and its destructor puts back the one it replaced.
    previous = runtime.scene_targets;
    runtime.scene_targets = this;
}

SceneTargets::~SceneTargets() {
    if (runtime.scene_targets == this) {
        runtime.scene_targets = previous;
    }
}

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      staging{std::make_unique<StagingBufferPool>(instance_, scheduler_)} {
    // The destination half is set once and stays, since FlushBarriers resets only the source half.
    memory_barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    memory_barrier.dstAccessMask =
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    blit_helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
}

Runtime::~Runtime() {
    image_barriers = {};
    staging.reset();
    blit_helper.reset();
}

void Runtime::TickFrame() {
    staging->TickFrame();
}

// Buffers.

void Runtime::CopyBuffer(const VideoCore::Buffer& src, const VideoCore::Buffer& dst,
                         std::span<const vk::BufferCopy> regions) {
    if (regions.empty()) {
        return;
    }
    scheduler.EndRendering();
    // The source conflicts with earlier writes only, the destination with earlier reads as well.
    // Regions of the same call are not compared with each other.
    const auto conflicts = [&](const vk::BufferCopy& region) {
        return IsBufferAccessed(src, region.srcOffset, region.size, false) ||
               IsBufferAccessed(dst, region.dstOffset, region.size, true);
    };
    // Many regions are tested and tracked as two bounding ranges.
    std::optional<std::pair<vk::BufferCopy, vk::BufferCopy>> bounds;
    if (regions.size() >= 5) {
        // Five 16-byte regions at source offsets 0, 100, 200, 300 and 400 become [0, 415], so two
        // insertions replace ten. The gaps count as accessed, which can cause an extra barrier but
        // does not miss a conflict.
        u64 src_begin = ~u64{0}, src_end = 0, dst_begin = ~u64{0}, dst_end = 0;
        for (const vk::BufferCopy& region : regions) {
            src_begin = std::min(src_begin, region.srcOffset);
            src_end = std::max(src_end, region.srcOffset + region.size);
            dst_begin = std::min(dst_begin, region.dstOffset);
            dst_end = std::max(dst_end, region.dstOffset + region.size);
        }
        // Each BufferCopy serves only as an offset and size pair here; the zero offset is not
        // read.
        bounds.emplace(vk::BufferCopy{src_begin, 0, src_end - src_begin},
                       vk::BufferCopy{0, dst_begin, dst_end - dst_begin});
    }
    const bool conflict =
        bounds ? IsBufferAccessed(src, bounds->first.srcOffset, bounds->first.size, false) ||
                     IsBufferAccessed(dst, bounds->second.dstOffset, bounds->second.size, true)
               : std::any_of(regions.begin(), regions.end(), conflicts);
    // The flush has to be recorded before the copy, as it orders earlier accesses against it.
    if (conflict) {
        FlushBarriers();
    }
    RecordSliced(regions, [&](RecordArray<vk::BufferCopy>&& array) {
        // The handles are taken now, so the recorded command does not refer to the Buffer objects.
        scheduler.Record([src_buffer = src.Handle(), dst_buffer = dst.Handle(),
                          array = std::move(array)](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(src_buffer, dst_buffer, array.count, array.data);
        });
    });
    constexpr auto READ = vk::AccessFlagBits2::eTransferRead;
    constexpr auto WRITE = vk::AccessFlagBits2::eTransferWrite;
    if (bounds) {
        // Notes the same bounds that were tested, gaps included.
        AccessBuffer(src, bounds->first.srcOffset, bounds->first.size, COPY_STAGE, READ);
        AccessBuffer(dst, bounds->second.dstOffset, bounds->second.size, COPY_STAGE, WRITE);
        return;
    }
    for (const vk::BufferCopy& region : regions) {
        AccessBuffer(src, region.srcOffset, region.size, COPY_STAGE, READ);
        AccessBuffer(dst, region.dstOffset, region.size, COPY_STAGE, WRITE);
    }
}

void Runtime::FillBuffer(const VideoCore::Buffer& buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    scheduler.Record([handle = buffer.Handle(), offset, size, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, offset, size, value);
    });
    AccessBuffer(buffer, offset, size, CLEAR_STAGE, vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::InlineData(const VideoCore::Buffer& buffer, u64 offset, std::span<const u32> words) {
    if (words.empty()) {
        return;
    }
    const u64 size = words.size_bytes();
    scheduler.EndRendering();
    // The pieces below do not overlap each other, so one test and one noted access for the whole
    // span are enough.
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    // vkCmdUpdateBuffer takes at most 64 KiB at a time.
    constexpr size_t kPiece = 65536 / sizeof(u32);
    // 20000 words become a piece of 16384 and one of 3616, the second 65536 bytes further on.
    for (size_t at = 0; at < words.size(); at += kPiece) {
        const std::span<const u32> piece = words.subspan(at, std::min(kPiece, words.size() - at));
        // The command owns a copy of its words, so the caller's span need not outlive this call.
        scheduler.Record([handle = buffer.Handle(), offset = offset + 4 * at,
                          data = std::vector<u32>(piece.begin(), piece.end())](
                             vk::CommandBuffer cmdbuf) {
            cmdbuf.updateBuffer(handle, offset, data.size() * sizeof(u32), data.data());
        });
    }
    AccessBuffer(buffer, offset, size, COPY_STAGE, vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::AccessBuffer(const VideoCore::Buffer& buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    // The masks go first: a flush that an insertion needs must carry them.
    const u64 bits = static_cast<u64>(access);
    memory_barrier.srcStageMask |= stages;
    memory_barrier.srcAccessMask |= vk::AccessFlags2{bits & WRITE_ACCESS};
    std::optional<AddressRange> range = RangeOf(buffer, offset, size);
    // An empty range tracks nothing, yet its stages remain in the mask and the next flush records
    // them.
    if (!range) {
        return;
    }
    const bool writes = (bits & WRITE_ACCESS) != 0;
    // Writes keep their exact range, because a widened one would make reads elsewhere in the page
    // conflict.
    if (writes) {
        Insert(*range, Access::Write);
    } else if (!Bits::IsSet(Bits::PageWidening)) {
        // A read of [5000, 5099] becomes [4096, 8191], so small reads in a page share one tracked
        // range. The price is a barrier when a later write hits another part of that page.
        range->begin &= ~(PAGE_SIZE - 1);
        range->end |= PAGE_SIZE - 1;
    }
    // An access that both reads and writes enters both kinds of tree, with its exact range.
    if ((bits & READ_ACCESS) != 0) {
        Insert(*range, Access::Read);
    }
}

bool Runtime::IsBufferAccessed(const VideoCore::Buffer& buffer, u64 offset, u64 size,
                               bool writes) const {
    const std::optional<AddressRange> range = RangeOf(buffer, offset, size);
    if (!range) {
        return false;
    }
    // Two reads need no ordering, so earlier reads matter only to a coming write.
    return tracker.FindRange(*range, Access::Write) ||
           (writes && tracker.FindRange(*range, Access::Read));
}

// Adds a range to the tracker unless the same one went in since the last clear. Skipping a repeat
// loses nothing: the tracker only gains coverage until it is cleared, and AccessBuffer has already
// merged the masks.
void Runtime::Insert(const AddressRange& range, Access kind) {
    RecentAccess* entry = nullptr;
    if (!Bits::IsSet(Bits::RecentAccessCache)) {
        const u64 tag = kind == Access::Write ? 0x4000000000000000ull : 0x2000000000000000ull;
        const u64 key =
            range.buffer ^ (range.end << 13) ^ tag ^ (range.begin * 0x9E3779B97F4A7C15ull);
        u64 k = key ^ (key >> 31);
        k *= 0xFF51AFD7ED558CCDull;
        // Each key has one slot, and a collision simply overwrites it. All fields are compared
        // below, so two ranges sharing a slot cost a miss, never a false match.
        entry = &recent_accesses[((k >> 29) ^ k) & (RECENT_ACCESS_SLOTS - 1)];
        // The epoch starts at 1 while empty slots hold 0, so a slot not yet filled cannot match.
        if (entry->epoch == flush_epoch && entry->buffer == range.buffer &&
            entry->begin == range.begin && entry->end == range.end &&
            entry->kind == static_cast<u32>(kind)) {
            return;
        }
    }
    // Room is made before the insertion, which could otherwise run into the fatal assertion. As
    // this may advance the epoch, the cache entry is filled only afterwards.
    if (tracker.Full()) {
        MakeTrackerRoom();
    }
    tracker.InsertRange(range, kind);
    if (entry != nullptr) {
        *entry = RecentAccess{range.buffer, range.begin, range.end, flush_epoch,
                              static_cast<u32>(kind)};
    }
}

void Runtime::MakeTrackerRoom() {
    FlushBarriers();
    // FlushBarriers returns before clearing the tracker when neither stages nor image barriers are
    // pending, so the tracker can still be full here.
    if (tracker.Full()) {
        // Nothing was pending to record: ranges without stages order nothing.
        tracker.Clear();
        ++flush_epoch;
    }
}

void Runtime::FlushBarriers() {
    // The hook runs before the test for pending work, so whatever it adds still goes into this
    // flush.
    CallBarrierHook();
    if (!memory_barrier.srcStageMask && image_barriers.empty()) {
        return;
    }
    scheduler.EndRendering();
    const bool has_memory = static_cast<bool>(memory_barrier.srcStageMask);
    bool first = true;
    const std::span<const vk::ImageMemoryBarrier2> barriers{image_barriers.data(),
                                                            image_barriers.size()};
    // RecordSliced calls back at least once even without image barriers, so a memory barrier alone
    // is still recorded.
    RecordSliced(barriers, [&](RecordArray<vk::ImageMemoryBarrier2>&& array) {
        // The memory barrier goes with the first command only.
        const u32 memory_count = has_memory && first ? 1 : 0;
        first = false;
        // The memory barrier is captured by value because the masks are reset below, and the
        // command needs the old ones.
        scheduler.Record([memory = memory_barrier, memory_count,
                          array = std::move(array)](vk::CommandBuffer cmdbuf) {
            const vk::DependencyInfo info{
                {}, memory_count, &memory, 0, nullptr, array.count, array.data};
            cmdbuf.pipelineBarrier2(info);
        });
    });
    image_barriers.clear();
    memory_barrier.srcStageMask = {};
    memory_barrier.srcAccessMask = {};
    // The clear and the epoch step belong together: with the old epoch, Insert would skip ranges
    // the tracker has just forgotten, and later conflicts with them would go unnoticed.
    tracker.Clear();
    ++flush_epoch;
}

} // namespace Vulkan
