/*
 * Hands out staging memory in two ways: requests that fit a block are carved from per-type rings
 * of stream buffers, while larger or held ones get a dedicated buffer that is reused when its size
 * is close enough. A request tries existing memory first and creates more only when none serves.
 * Semaphore ticks tell when the GPU is done with a buffer, and a held buffer stays out of reuse
 * and trimming until FreeDeferred returns it. TickFrame advances the frame count by which both
 * kinds age and drops what has been idle long enough. Requests, returns and ticks take the mutex,
 * and the helpers they call rely on it being held.
 */
#include "video_core/renderer_vulkan/transfers/vk_staging_buffer_pool.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <span>

#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

using VideoCore::MemoryType;

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

/// Puts the pages of `bytes` in place and zeroes them. The kernel populates
/// the whole pages in one call, where a fault per page of the zeroing costs
/// far more (about 1.2 s for 128 MiB in a virtual machine, against 0.05 s);
/// where it cannot (before Linux 5.14, device mappings) the writes fault the
/// pages in as before.
void PopulateZeroed(std::span<u8> bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    // madvise needs a page-aligned start, so the range shrinks to the whole pages inside it. With
    // 4 KiB pages, 0x3000 bytes at 0x1100 give 0x2000 to 0x4000; the memset touches the partial
    // pages at both ends. A range without a whole page makes no call.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes.size()) & ~(page - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
    std::memset(bytes.data(), 0, bytes.size());
}

} // namespace

// Turns a size in MiB into blocks at 16 MiB each, rounded down: "100" gives 6 and "15" gives 0. An
// unset variable gives the default, while text that does not start with a number gives 0.
u64 StagingKeepBlocks(const char* value, u64 default_blocks) {
    if (value == nullptr) {
        return default_blocks;
    }
    char* end = nullptr;
    const unsigned long long megabytes = std::strtoull(value, &end, 10);
    return end == value ? 0 : megabytes / 16;
}

namespace {
// The blocks a keep switch asks for, said when it is no whole number of MiB.
u64 KeepBlocksOf(const char* name, u64 default_blocks) {
    const char* setting = std::getenv(name);
    const u64 blocks = StagingKeepBlocks(setting, default_blocks);
    // The last argument is the amount really in effect, after rounding down to blocks: a setting
    // of 100 is reported as 96.
    Platform::Environment::SayUnlessWhole(name, setting, 0, INT64_MAX, "a whole number of MiB",
                                          std::to_string(blocks * 16));
    return blocks;
}
} // namespace

bool StagingZeroFill(const char* value) {
    return Platform::Environment::Bit("QM_STAGING_ZERO_FILL", value, true);
}

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      keep_blocks{KeepBlocksOf("QM_STAGING_KEEP_MB", 32)},
      keep_vram_blocks{KeepBlocksOf("QM_STAGING_KEEP_VRAM_MB", 2)},
      zero_fill{StagingZeroFill(std::getenv("QM_STAGING_ZERO_FILL"))} {
    // The first upload blocks are made up front, so the cost of allocating and zeroing them does
    // not fall on the first requests.
    Ring& upload = rings[IndexOf(MemoryType::HostUncached)];
    for (u32 i = 0; i < INITIAL_UPLOAD_BLOCKS; ++i) {
        upload.blocks.push_back(Block{MakeBlock(MemoryType::HostUncached), 0});
    }
}

std::unique_ptr<VideoCore::StreamBuffer> StagingBufferPool::MakeBlock(MemoryType type) {
    auto stream = std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, type, BLOCK_SIZE);
    // Only host-uncached blocks are filled. Touching the pages here means later writes into the
    // block do not fault them in one by one.
    if (type == MemoryType::HostUncached && zero_fill) {
        PopulateZeroed(stream->MappedData());
    }
    return stream;
}

StagingBufferPool::~StagingBufferPool() {
    for (auto& buffers : large) {
        buffers.clear();
    }
    for (u32 type = TYPE_COUNT; type-- > 0;) {
        rings[type].blocks.clear();
    }
}

u32 StagingBufferPool::IndexOf(MemoryType type) {
    const u32 index = static_cast<u32>(type);
    // The index goes straight into `rings` and `large`, so a type beyond the count must stop here.
    ASSERT_MSG(index < TYPE_COUNT, "Staging memory of type {} is not served",
               VideoCore::BufferTypeName(type));
    return index;
}

bool StagingBufferPool::GpuPassed(u64 tick) {
    Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    // Tries the progress already known and refreshes the semaphore only when that is not enough.
    // False means the GPU may still be using the memory.
    if (semaphore.IsFree(tick)) {
        return true;
    }
    semaphore.Refresh();
    return semaphore.IsFree(tick);
}

StagingBufferRef StagingBufferPool::Request(u64 size, MemoryType type, u64 alignment,
                                            bool hold) {
    const u32 index = IndexOf(type);
    std::scoped_lock lock{mutex};
    // Rings have no way to hold a piece back, so a held request gets a dedicated buffer however
    // small it is. Dedicated buffers are handed out at offset 0, which meets any alignment, so
    // RequestLarge does not take one.
    if (size <= BLOCK_SIZE && !hold) {
        return RequestFromRing(rings[index], size, alignment, type);
    }
    return RequestLarge(size, type, hold);
}

StagingBufferRef StagingBufferPool::RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                    MemoryType type) {
    const u64 count = ring.blocks.size();
    // Device-local requests search from block 0, so the first blocks fill up again and the later
    // ones can age out. Other types go on from the block that served last: with 4 blocks and the
    // cursor at 2 the order is 2, 3, 0, 1.
    const u64 start = type == MemoryType::DeviceLocal ? 0 : ring.cursor;
    std::optional<u64> offset;
    u64 served = 0;
    for (u64 i = 0; i < count && !offset; ++i) {
        served = (start + i) % count;
        offset = ring.blocks[served].stream->Reserve(size, alignment, false);
    }
    if (!offset) {
        // Reached when every block refused or the ring is empty. Request sends only sizes up to
        // BLOCK_SIZE here, so a fresh block is expected to serve.
        ring.blocks.push_back(Block{MakeBlock(type), frame_count});
        served = ring.blocks.size() - 1;
        offset = ring.blocks[served].stream->Reserve(size, alignment, false);
        ASSERT_MSG(offset.has_value(), "A fresh staging block refused {:#x} bytes", size);
    }
    ring.cursor = served;
    Block& block = ring.blocks[served];
    block.last_used_frame = frame_count;
    const std::span<u8> mapped = block.stream->MappedData();
    // The pointer is null for memory that is not mapped. The stream buffer sits behind a
    // unique_ptr, so its address survives growth of the block list.
    return StagingBufferRef{block.stream.get(), *offset, size,
                            mapped.empty() ? nullptr : mapped.data() + *offset, type};
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, MemoryType type, bool hold) {
    // Sizes are rounded up to a quarter of their highest power of two, at least 64 KiB. For 21 MiB
    // the step is 4 MiB and the buffer gets 24 MiB; an existing buffer of up to 26.25 MiB is also
    // accepted.
    const u64 largest_power = size == 0 ? 1 : std::bit_floor(size);
    const u64 granularity = std::max<u64>(largest_power / 4, 0x10000);
    // A buffer cannot be empty: an empty request gets one granule.
    const u64 rounded = std::max<u64>((size + granularity - 1) / granularity * granularity,
                                      size == 0 ? granularity : 0);
    const u64 largest_acceptable = std::max(rounded, size + size / 4);

    std::vector<LargeBuffer>& buffers = large[IndexOf(type)];
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& candidate : buffers) {
        const u64 capacity = candidate.buffer->SizeBytes();
        if (candidate.held || capacity < size || capacity > largest_acceptable) {
            continue;
        }
        // Keeps the smallest buffer that fits. The GPU check comes last because it may have to
        // refresh the semaphore.
        if (chosen != nullptr && chosen->buffer->SizeBytes() <= capacity) {
            continue;
        }
        if (!GpuPassed(candidate.gpu_tick)) {
            continue;
        }
        chosen = &candidate;
    }
    if (chosen == nullptr) {
        ReleaseIdle(buffers);
        buffers.push_back(LargeBuffer{std::make_unique<VideoCore::Buffer>(
            instance, 0, rounded, type, "StagingBufferPool:Dedicated")});
        chosen = &buffers.back();
    }
    // Marks the buffer as used by the work now being recorded, so no other request gets it until
    // the GPU has passed this tick.
    chosen->gpu_tick = scheduler.GetMasterSemaphore()->CurrentTick();
    chosen->last_used_frame = frame_count;
    chosen->held = hold;
    const std::span<u8> mapped = chosen->buffer->MappedData();
    return StagingBufferRef{chosen->buffer.get(), 0, size, mapped.empty() ? nullptr : mapped.data(),
                            type};
}

void StagingBufferPool::ReleaseIdle(std::vector<LargeBuffer>& buffers) {
    // Requests of other sizes leave buffers behind that no request takes:
    // past the keep, the least recently used idle ones go.
    u64 idle = 0;
    for (const LargeBuffer& buffer : buffers) {
        if (!buffer.held) {
            idle += buffer.buffer->SizeBytes();
        }
    }
    while (idle > DEDICATED_IDLE_KEEP) {
        auto oldest = buffers.end();
        for (auto it = buffers.begin(); it != buffers.end(); ++it) {
            if (!it->held && GpuPassed(it->gpu_tick) &&
                (oldest == buffers.end() || it->last_used_frame < oldest->last_used_frame)) {
                oldest = it;
            }
        }
        // The remaining buffers are held or still in use by the GPU, so the total stays above the
        // keep for now.
        if (oldest == buffers.end()) {
            return;
        }
        idle -= oldest->buffer->SizeBytes();
        buffers.erase(oldest);
    }
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    const u32 index = IndexOf(ref.type);
    std::scoped_lock lock{mutex};
    std::vector<LargeBuffer>& buffers = large[index];
    const auto found = std::find_if(buffers.begin(), buffers.end(), [&ref](const LargeBuffer& b) {
        return b.buffer.get() == ref.buffer;
    });
    ASSERT_MSG(found != buffers.end() && found->held,
               "FreeDeferred on an allocation that is not held");
    found->held = false;
    // Commands recorded up to now may still use the buffer, so it becomes reusable only once the
    // GPU has passed the current tick.
    found->gpu_tick = scheduler.GetMasterSemaphore()->CurrentTick();
    found->last_used_frame = frame_count;
}

void StagingBufferPool::TickFrame() {
    std::scoped_lock lock{mutex};
    ++frame_count;
    TrimRing(rings[IndexOf(MemoryType::DeviceLocal)], keep_vram_blocks, VRAM_RING_MIN_AGE);
    TrimRing(rings[IndexOf(MemoryType::HostUncached)], keep_blocks, RING_MIN_AGE);
    TrimRing(rings[IndexOf(MemoryType::HostCached)], keep_blocks, RING_MIN_AGE);
    for (auto& buffers : large) {
        TrimLarge(buffers);
    }
}

void StagingBufferPool::TrimRing(Ring& ring, u64 keep, u64 min_age) {
    // Walks from the back, so erasing a block does not shift those still to be visited. A block
    // goes only while the ring is above its keep, the block is old enough and the GPU has passed
    // its last use.
    for (u64 i = ring.blocks.size(); i-- > 0;) {
        const Block& block = ring.blocks[i];
        if (ring.blocks.size() <= keep || frame_count - block.last_used_frame < min_age ||
            !GpuPassed(block.stream->LastTick())) {
            continue;
        }
        ring.blocks.erase(ring.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the cursor on the same block: with the cursor at 3, erasing block 1 moves it to 2.
        // If its own block goes, it starts over at 0.
        if (i < ring.cursor) {
            --ring.cursor;
        } else if (i == ring.cursor) {
            ring.cursor = 0;
        }
    }
    if (ring.cursor >= ring.blocks.size()) {
        ring.cursor = 0;
    }
}

void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& buffers) {
    std::erase_if(buffers, [this](const LargeBuffer& buffer) {
        // Dedicated buffers have no minimum to keep here: each one that is not held goes once it
        // is idle too long and the GPU has passed it.
        return !buffer.held && frame_count - buffer.last_used_frame > DEDICATED_MAX_IDLE &&
               GpuPassed(buffer.gpu_tick);
    });
}

size_t StagingBufferPool::RingBlocks(MemoryType type) const {
    std::scoped_lock lock{mutex};
    return rings[IndexOf(type)].blocks.size();
}

size_t StagingBufferPool::DedicatedBuffers(MemoryType type) const {
    std::scoped_lock lock{mutex};
    return large[IndexOf(type)].size();
}

u64 StagingBufferPool::FrameCount() const {
    std::scoped_lock lock{mutex};
    return frame_count;
}

} // namespace Vulkan
