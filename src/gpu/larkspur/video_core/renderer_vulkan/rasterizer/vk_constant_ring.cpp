/*
 * Copies constants into a mapped buffer and tracks which of its bytes the GPU has finished with.
 * Positions only grow and their remainder by kSize is the buffer offset, so a full ring and an
 * empty one never look alike. Place reserves a range through ConstantRingSpace, fills it and
 * flushes it. NoteRecorded later queues pairs of end position and scheduler tick, and Allocate
 * pops them to raise the watermark, the position up to which space may be overwritten one lap on.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"

#include <cstring>
#include <new>

#include "common/assert.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

namespace Vulkan {

bool ConstantRingSpace::Allocate(u64 len, u64 alignment, const std::function<u64()>& completed_tick,
                                 u64& offset) {
    if (len == 0 || len > kSize) {
        return false;
    }
    alignment = std::max<u64>(alignment, 1);
    u64 start = (position + alignment - 1) / alignment * alignment;
    // A start of 0x1FFFFF0 with 0x40 bytes would end at 0x2000030, past the buffer, so it moves to
    // position 0x2000000 and gets offset 0.
    if (start % kSize + len > kSize) {
        start = (start / kSize + 1) * kSize;
    }
    const u64 end = start + len;
    // The range overwrites what lay one lap earlier, up to end - kSize, so that point must not
    // pass the watermark. The first lap has nothing to overwrite.
    if (end > kSize && end - kSize > watermark) {
        const u64 done = completed_tick();
        u64 t = tail.load(std::memory_order_relaxed);
        const u64 h = head.load(std::memory_order_acquire);
        while (t < h && done >= queue[t % kQueueEntries].tick) {
            watermark = queue[t % kQueueEntries].end;
            ++t;
        }
        tail.store(t, std::memory_order_release);
        if (end - kSize > watermark) {
            return false;
        }
    }
    position = end;
    offset = start % kSize;
    return true;
}

void ConstantRingSpace::NoteRecorded(u64 end, u64 tick) {
    if (end == last_end) {
        return;
    }
    const u64 h = head.load(std::memory_order_relaxed);
    // An entry goes out only when the tick changes, carrying the last end of the earlier tick.
    // With the queue full it is dropped, and a later entry with a higher end covers its space.
    if (tick != last_tick && last_end != last_queued_end &&
        h - tail.load(std::memory_order_acquire) <= kQueueEntries - 1) {
        queue[h % kQueueEntries] = {last_end, last_tick};
        head.store(h + 1, std::memory_order_release);
        last_queued_end = last_end;
    }
    last_end = end;
    last_tick = tick;
}

void* ConstantRing::operator new(std::size_t size) {
    return ::operator new(size, std::align_val_t{64});
}

void ConstantRing::operator delete(void* pointer) {
    ::operator delete(pointer, std::align_val_t{64});
}

ConstantRing::ConstantRing(const Instance& instance, Scheduler& scheduler_)
    : scheduler{scheduler_},
      buffer{std::make_unique<VideoCore::Buffer>(instance, 0, ConstantRingSpace::kSize,
                                                 VideoCore::MemoryType::Stream,
                                                 "qmport constant ring")} {
    ASSERT_MSG(!buffer->MappedData().empty(), "The constant ring is not host-mapped");
    mapped = buffer->MappedData().data();
}

ConstantRing::~ConstantRing() = default;

bool ConstantRing::Place(u64 len, u64 alignment, const std::function<void(u8*)>& fill,
                         u64& offset) {
    Semaphore* const master = scheduler.GetMasterSemaphore();
    const auto completed = [master] {
        master->Refresh();
        return master->KnownGpuTick();
    };
    if (!space.Allocate(len, alignment, completed, offset)) {
        return false;
    }
    fill(mapped + offset);
    buffer->Flush(offset, len);
    return true;
}

bool ConstantRing::Copy(const void* data, u64 len, u64 alignment, u64& offset) {
    return Place(len, alignment, [data, len](u8* destination) { std::memcpy(destination, data, len); },
                 offset);
}

void ConstantRing::NoteRecorded(u64 end) {
    space.NoteRecorded(end, scheduler.GetMasterSemaphore()->CurrentTick());
}

} // namespace Vulkan
