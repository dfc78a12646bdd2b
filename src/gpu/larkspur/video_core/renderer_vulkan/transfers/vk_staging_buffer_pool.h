#pragma once

// Temporary buffer space for uploads, downloads and GPU-side scratch copies
// in three memory types (DeviceLocal, HostUncached, HostCached). Requests up
// to 16 MiB come from rings of 16 MiB stream buffers, whose ranges are reused
// once the GPU has passed the tick they were taken in; the upload ring starts
// with one block (a 1920 x 1080 frame of 32-bit texels fits twice) and grows
// by a block when a frame's uploads need more; larger requests, and
// those the caller releases itself (`hold`), get a dedicated buffer that is
// reused for later requests of similar size. Idle memory is trimmed by age
// in frames (`TickFrame`), and idle dedicated buffers past a keep whenever a
// new one is made.
//
// One mutex guards the pool: requests come from the recording thread, while
// `FreeDeferred` runs from deferred operations on whichever thread submits.

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {

class Instance;
class Scheduler;

/// A range of a staging buffer.
struct StagingBufferRef {
    VideoCore::Buffer* buffer = nullptr;  ///< not owned
    u64 offset = 0;                       ///< 0 for dedicated buffers
    u64 size = 0;                         ///< the requested size
    u8* mapped_data = nullptr;            ///< first byte on the host; null when not host-visible
    VideoCore::MemoryType type = VideoCore::MemoryType::DeviceLocal;
};

class StagingBufferPool {
public:
    static constexpr u64 BLOCK_SIZE = 0x1000000;
    static constexpr u32 TYPE_COUNT = 3;
    static constexpr u32 INITIAL_UPLOAD_BLOCKS = 1;
    static constexpr u64 RING_MIN_AGE = 3000;
    static constexpr u64 VRAM_RING_MIN_AGE = 600;
    static constexpr u64 DEDICATED_MAX_IDLE = 2999;
    /// Bytes of dedicated buffers of a type, not held, that the pool keeps
    /// for reuse when it makes a new one.
    static constexpr u64 DEDICATED_IDLE_KEEP = 512ull << 20;

    /// Reads QM_STAGING_KEEP_MB, QM_STAGING_KEEP_VRAM_MB and
    /// QM_STAGING_ZERO_FILL and makes the first upload block, zero-filled
    /// (as is each upload block made later).
    StagingBufferPool(const Instance& instance, Scheduler& scheduler);
    /// Destroys everything without waiting for the GPU: the owner destroys
    /// the pool only when the GPU is idle.
    ~StagingBufferPool();
    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    /// Space of `size` bytes: from the type's ring up to 16 MiB without
    /// `hold`, else a dedicated buffer that stays the caller's until
    /// `FreeDeferred`. A type the pool does not serve is a fatal assertion.
    StagingBufferRef Request(u64 size, VideoCore::MemoryType type, u64 alignment = 0,
                             bool hold = false);
    /// Releases a held dedicated buffer for reuse after the current tick.
    /// Anything else (a ring range, an unknown buffer, a second release) is
    /// a fatal assertion.
    void FreeDeferred(const StagingBufferRef& ref);
    /// One frame on: ages and trims the rings and the dedicated buffers.
    void TickFrame();
    void PublishStats() {}

    // What the pool holds now (tests, statistics).
    size_t RingBlocks(VideoCore::MemoryType type) const;
    size_t DedicatedBuffers(VideoCore::MemoryType type) const;
    u64 KeepBlocks() const { return keep_blocks; }
    u64 KeepVramBlocks() const { return keep_vram_blocks; }
    u64 FrameCount() const;

private:
    struct Block {
        std::unique_ptr<VideoCore::StreamBuffer> stream;
        u64 last_used_frame = 0;
    };
    struct Ring {
        std::vector<Block> blocks;
        u64 cursor = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<VideoCore::Buffer> buffer;
        u64 gpu_tick = 0;
        u64 last_used_frame = 0;
        bool held = false;
    };

    StagingBufferRef RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                     VideoCore::MemoryType type);
    StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType type, bool hold);
    void TrimRing(Ring& ring, u64 keep, u64 min_age);
    void TrimLarge(std::vector<LargeBuffer>& buffers);
    /// Drops the least recently used dedicated buffers that the GPU is done
    /// with while those not held pass DEDICATED_IDLE_KEEP.
    void ReleaseIdle(std::vector<LargeBuffer>& buffers);
    /// Whether the GPU has passed the tick, refreshing the known tick once
    /// when it is behind.
    bool GpuPassed(u64 tick);
    /// A ring block of the type; an upload block is zero-filled when
    /// `zero_fill`.
    std::unique_ptr<VideoCore::StreamBuffer> MakeBlock(VideoCore::MemoryType type);
    static u32 IndexOf(VideoCore::MemoryType type);

    const Instance& instance;
    Scheduler& scheduler;
    std::array<Ring, TYPE_COUNT> rings;
    u64 keep_blocks = 0;
    u64 keep_vram_blocks = 0;
    /// Upload blocks are zero-filled when made (their pages put in place in
    /// one call).
    bool zero_fill = true;
    std::array<std::vector<LargeBuffer>, TYPE_COUNT> large;
    u64 frame_count = 0;
    mutable std::mutex mutex;
};

/// Megabytes of an environment value in 16 MiB blocks: unset gives
/// `default_blocks`, text that does not parse counts as 0 megabytes.
u64 StagingKeepBlocks(const char* value, u64 default_blocks);

/// Whether upload blocks are zero-filled when they are made (the environment
/// value `QM_STAGING_ZERO_FILL`): on unless the value starts with '0'.
/// Filling puts their pages in place in one call (the first before the first
/// frame); the test programs, which make a pool for nearly every case, leave
/// it off.
bool StagingZeroFill(const char* value);

} // namespace Vulkan
