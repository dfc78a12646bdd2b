#pragma once

// The buffer cache: every guest address below 2^40 has a fixed place in a
// GPU buffer. Guest memory is cut into arena pages, each mirrored by an arena
// buffer whose offsets match guest addresses one to one; only the blocks that
// draws and dispatches touch are backed, from 32 MiB slabs, and a page table
// of device addresses per block lets shaders reach resident memory directly.
// Small read-only ranges go through the stream buffer instead. CPU writes
// are followed through the memory tracker's page states; GPU writes are
// remembered byte by byte and read back before the CPU sees the pages again.
// Idle memory is released in 2 MiB chunks through a three-stage pipeline
// (page-table entries cleared, unbind submitted, blocks back in their slab).
//
// Threads: the arena state has no lock. Lookups, residency, release, bind
// submission and read-backs run on the GPU-side threads, one at a time;
// InvalidateMemory and ExtendWriteFault run on any thread and touch only
// region states. A guest thread that needs a read-back hands it to the
// command processor and waits.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_stats.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/buffer_cache/block_map.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/buffer_cache/residency.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "video_core/page_tracking/range_set.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

namespace AmdGpu {
class Liverpool;
}

namespace QmCopy {
struct Item;
}

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
struct SubmitInfo;
} // namespace Vulkan

namespace QmStats {
/// Bytes staged for uploads into the arenas.
extern std::atomic<u64> buffer_upload_bytes;
/// Nanoseconds making ranges resident (while frame statistics are on).
extern std::atomic<u64> t_resident;
} // namespace QmStats

namespace VideoCore {

class Image;
class TileManager;

/// What the buffer cache asks of the texture cache.
class TextureCacheCalls {
public:
    enum class MetaKind : u8 { None, HTile, CMask, FMask };

    virtual ~TextureCacheCalls() = default;
    /// Grows by one at every image registration and unregistration.
    virtual u64 MemoEpoch() const = 0;
    /// The metadata kind registered at the address (None when none).
    virtual MetaKind MetaAt(VAddr address) const = 0;
    /// The image that covers exactly [address, address + size), GPU-modified
    /// only when asked; null when none.
    virtual Image* FindImageFromRange(VAddr address, u64 size, bool gpu_modified_only) = 0;
    virtual void TouchImage(Image& image) = 0;
    virtual TileManager& GetTileManager() = 0;
};

/// "HTile", "CMask", "FMask" ("None" for none).
const char* MetaKindName(TextureCacheCalls::MetaKind kind);

/// The first memory type allowed by the bits whose flags hold all wanted flags.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 allowed_type_bits);

/// arena_bits for the driver's maximum buffer size: 32 when two 4 GiB pages
/// fit, else the largest of 31 and 30 for which two pages fit, 30 at least.
u32 ArenaBitsFor(u64 max_buffer_size);

/// The write-fault window in bytes for a QM_FAULT_WINDOW text (null when
/// unset): 256 KiB unset; above 1024 KiB, 1 MiB; else the next power of two
/// not below max(value, 4) KiB (a text that does not parse counts as 0).
u64 FaultWindowFor(const char* text);

class BufferCache {
public:
    static constexpr u64 kStreamBufferSize = 128ull << 20;
    static constexpr u64 kGdsBufferSize = 64ull << 10;
    static constexpr u64 kSlabSize = 32ull << 20;
    static constexpr u32 kChunkBits = 21;
    static constexpr u64 kChunkSize = u64{1} << kChunkBits;
    static constexpr u64 kNumChunks = u64{1} << (40 - kChunkBits);
    static constexpr u32 kMissCacheSize = 256;
    static constexpr u64 kReadbackWindow = 512ull << 10;
    static constexpr u8 kChunkReleased = 1;
    static constexpr u8 kChunkKept = 2;

    using Clock = u64 (*)();  ///< steady nanoseconds

    struct ArenaBinds {
        Buffer* arena = nullptr;
        boost::container::small_vector<vk::SparseMemoryBind, 32> binds;
    };
    struct Backing {
        u64 start = 0;  ///< first block
        u64 end = 0;    ///< end block (exclusive)
        vk::DeviceMemory memory{};
        u64 offset = 0;  ///< block offset of the first block within the memory

        void Cut(u64 n) { offset += n; }
        bool Joins(const Backing& next) const {
            return memory == next.memory && next.offset == offset + (end - start);
        }
    };
    struct Slab {
        vk::DeviceMemory memory{};
        bool in_vram = false;
        bool reserve = false;
        bool pinned = false;
        u32 block_count = 0;
        u32 in_use = 0;
        std::vector<u32> free_list;  ///< descending
    };
    struct Released {
        u64 tick = 0;
        u32 slab = 0;
        u32 first = 0;
        u32 count = 0;
    };
    struct Unbind {
        Buffer* arena = nullptr;
        u64 first = 0;
        u64 end = 0;
        u32 slab = 0;
        u32 slab_offset = 0;
        u64 tick = 0;
    };
    struct Run {
        u32 slab = 0;
        u32 first = 0;
        u32 count = 0;
        bool ok = false;
    };
    struct Pair {
        Buffer* buffer = nullptr;
        u64 offset = 0;
    };

    /// `backend` null chooses one for the device (ChooseResidency).
    /// `texture_cache` may be null until the texture cache exists.
    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool,
                TextureCacheCalls* texture_cache, PageManager& page_manager,
                std::unique_ptr<ResidencyBackend> backend = nullptr, Clock clock = nullptr);
    ~BufferCache();
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    /// Connects the texture cache made after this cache (null disconnects).
    void SetTextureCache(TextureCacheCalls* calls) { texture_cache = calls; }

    // Lookup and synchronisation.

    Pair ObtainBuffer(VAddr addr, u32 size, bool is_written, bool is_texel_buffer);
    Pair ObtainBufferForImage(VAddr addr, u32 size);
    void SynchronizeMemory(Buffer* arena, VAddr addr, u32 size, bool is_written,
                           bool is_texel_buffer);
    /// The staging buffer the copies now point into, or null without copies.
    Buffer* UploadCopies(Buffer* arena, std::span<vk::BufferCopy> copies, u64 total);
    void SmallGuestCopy(const QmCopy::Item& item);
    static void RunGuestCopy(const QmCopy::Item& item);
    /// Whether a copy of guest memory made for the GPU that has not run yet
    /// (in the command stream or on the copy pool) may read the range: a
    /// write into it must wait for the copies first.
    bool GuestReadsPending(VAddr addr, u64 size) const;
    bool SynchronizeMemoryFromImage(Buffer* buffer, VAddr addr, u64 size);
    void SynchronizeDmaBuffers();
    bool IsRegionCpuModified(VAddr addr, u64 size) { return tracker.IsRegionCpuModified(addr, size); }
    bool IsRegionGpuModified(VAddr addr, u64 size) const {
        return tracker.IsRegionGpuModified(addr, size);
    }
    const BufferStats& Stats() const { return stats; }

    // Arenas and residency.

    /// Null when the residency backend refuses the range (counted in
    /// RefusedRanges).
    Buffer* GetArena(u64 first_block, u64 last_block);
    /// Guest ranges the residency backend could not mirror so far: a draw or
    /// dispatch during which the count moved is skipped.
    u64 RefusedRanges() const { return refused_ranges.load(std::memory_order_relaxed); }
    void EnsureResident(Buffer* arena, u64 first_block, u64 last_block);
    void NoteChunkUse(VAddr addr, u64 size);
    void KeepFaultedRange(VAddr addr, u64 size);
    Run TakeRun(u32 count);
    std::optional<u32> NewSlab(u32 memory_type, bool in_vram);

    // Release and bind submission.

    void RunArenaCollector();
    u64 ReleaseIdleChunks(u64 bytes, u64 min_idle_ticks);
    u64 ReleaseChunk(u64 chunk);
    void CancelUnbinds(Buffer* arena, u64 first_block, u64 end_block);
    void FlushUnbinds();
    void PutBackReleased();
    void ReportArena(bool force);
    /// From the scheduler's pre-submit hook of every graphics submission.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);

    // Read-back and invalidation.

    void InvalidateMemory(VAddr addr, u64 size, bool on_gpu_thread);
    /// A write of the range off the GPU-side threads that the GPU holds no
    /// newer data of: its parts are marked CPU-modified, those with GPU data
    /// left as they are (no read-back, which would wait for the command
    /// processor's thread).
    void MarkCpuWritten(VAddr addr, u64 size);
    void ReadMemory(VAddr addr, u64 size, bool is_write, bool on_gpu_thread);
    /// True when it copied anything back.
    bool DownloadMemory(Buffer* buffer, VAddr addr, u64 size);
    void ExtendWriteFault(VAddr addr);
    void ProcessFaultBuffer() { fault_manager->ProcessFaultBuffer(); }

    // What the rasterizer binds and what tests and statistics read.

    MemoryTracker& Tracker() { return tracker; }
    StreamBuffer& GetStreamBuffer() { return stream_buffer; }
    Buffer& GetGdsBuffer() { return gds_buffer; }
    Buffer& GetPageTable() { return *page_table; }
    FaultManager& GetFaultManager() { return *fault_manager; }
    ResidencyBackend& Backend() { return *backend; }
    const RangeSet& GpuWrittenRanges() const { return gpu_written; }
    const IntervalList<Backing>& Backings() const { return backings; }
    std::span<const Slab> Slabs() const { return slabs; }
    Slab& SlabAt(u32 index) { return slabs[index]; }
    std::span<const ArenaBinds> PendingBinds() const { return pending_binds; }
    std::span<const Unbind> PendingUnbinds() const { return pending_unbinds; }
    const std::deque<Released>& ReleasedQueue() const { return released; }
    vk::Semaphore BindSemaphore() const { return bind_semaphore; }
    u32 BlockBits() const { return block_bits; }
    u64 BlockSize() const { return block_size; }
    u32 ArenaBits() const { return arena_bits; }
    u64 TotalBlocks() const { return total_blocks; }
    u64 BoundBytes() const { return bound_bytes; }
    /// The game-memory reserve: its size and the bytes of it in use.
    u64 ReserveSize() const { return reserve_size; }
    u64 ReserveUsed() const { return reserve_used; }
    u64 VramSlabBytes() const { return vram_slab_bytes; }
    u64 SystemSlabBytes() const { return system_slab_bytes; }
    u64 ReleasedChunks() const { return released_chunks; }
    u64 ChunksNeededAgain() const { return chunks_needed_again; }
    u64 KeptChunks() const { return kept_chunks; }
    u32 VramMemoryType() const { return vram_type; }
    u64 Tick() const { return tick; }
    u8 ChunkFlags(u64 chunk) const { return chunk_flags[chunk]; }
    u32 ChunkLastUse(u64 chunk) const { return chunk_last_use[chunk]; }
    /// How many times the texel-buffer path searched the texture cache.
    u64 ImageSearches() const { return image_searches; }
    /// Host copy batches handed to the copy pool by uploads of 1 MiB or more.
    u64 UploadBatches() const { return upload_batches; }
    /// QM_ARENA_LIMIT_MB and QM_ARENA_TARGET_MB in bytes (0: none), and
    /// QM_ARENA_IDLE_SECONDS (default 60), read when the cache is made.
    u64 arena_limit = 0;
    u64 arena_target = 0;
    u64 arena_idle_ticks = 60;

private:
    /// The fault manager's read-back lands here.
    class FaultCalls final : public FaultedRangeCalls {
    public:
        explicit FaultCalls(BufferCache& cache_) : cache{cache_} {}
        // A range that shaders reached through the page table must become
        // resident whatever its size: served from the stream buffer, its
        // page-table entries would stay 0 and fault at every submission.
        void ObtainBuffer(VAddr address, u32 size, bool is_written, bool is_texel) override {
            cache.ObtainArenaRange(address, size, is_written, is_texel);
        }
        void KeepFaultedRange(VAddr address, u64 size) override {
            cache.KeepFaultedRange(address, size);
        }

    private:
        BufferCache& cache;
    };

    /// The arena path of ObtainBuffer.
    Pair ObtainArenaRange(VAddr addr, u32 size, bool is_written, bool is_texel_buffer);
    /// The arena of a range whose arena is entered for both its pages,
    /// whose chunks' use is noted at this tick with none released since and
    /// whose blocks are all backed, as GetArena would answer and noting the
    /// use and EnsureResident would leave it; else null.
    Buffer* ArenaOfReadyRange(VAddr addr, VAddr last) const;
    u64 ElapsedTicks() const;
    std::optional<Run> TakeFromSlab(u32 index, u32 count);
    Run TakeFirst(u32 count, bool in_vram);
    ArenaBinds& BindsOf(Buffer* arena);
    void FreeSlab(u32 index);
    /// Zeroes the whole page table (recorded).
    void ClearPageTable();
    void ReadMemoryWork(VAddr addr, u64 size, bool is_write);
    /// Marks the parts of the range without GPU-modified pages CPU-modified;
    /// true when a part has some (with `stop_at_gpu_data`, the walk ends there).
    bool MarkCpuModifiedParts(VAddr addr, u64 size, bool stop_at_gpu_data);
    bool GpuTickReached(u64 value);
    /// A copy of guest memory on the copy pool: counted until it ran.
    void AsyncGuestCopy(std::function<void()> copy);
    static void RunPoolGuestCopy(const QmCopy::Item& item);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    TextureCacheCalls* texture_cache;
    std::unique_ptr<ResidencyBackend> backend;
    Clock clock;

    struct MissEntry {
        VAddr address = 0;
        u32 size = 0;
        u64 epoch = ~u64{0};
    };
    std::array<MissEntry, kMissCacheSize> miss_cache{};
    /// The guest ranges the last host copies recorded in the command stream
    /// read, with their numbers (the scheduler's); the highest number that
    /// left the ring; the highest noted. Touched by the recording side only.
    struct PendingRead {
        VAddr start = 0;
        VAddr end = 0;
        u64 sequence = 0;
    };
    static constexpr u32 kPendingReads = 256;
    std::array<PendingRead, kPendingReads> pending_reads{};
    u32 next_pending_read = 0;
    u64 evicted_read = 0;
    u64 newest_read = 0;
    /// Copies of guest memory handed to the copy pool that have not run.
    std::atomic<u64> pool_reads{0};
    BufferStats stats;
    u64 image_searches = 0;
    u64 upload_batches = 0;

    MemoryTracker tracker;
    StreamBuffer stream_buffer;
    Buffer gds_buffer;
    RangeSet gpu_written;
    FaultCalls fault_calls{*this};
    std::unique_ptr<FaultManager> fault_manager;
    std::optional<Buffer> page_table;

    std::vector<Buffer*> arena_table;
    u32 arena_bits = 32;
    u64 arena_size = 0;
    u64 arena_count = 0;

    std::vector<ArenaBinds> pending_binds;
    vk::Semaphore bind_semaphore;
    std::atomic<u64> bind_value{0};
    IntervalList<Backing> backings;
    /// The blocks `backings` covers, a bit each.
    std::unique_ptr<BlockMap> backed;
    u32 vram_type = 0;
    u32 allowed_types = 0;
    vk::DeviceMemory reserve_memory{};
    u64 reserve_size = 0;
    u64 reserve_used = 0;
    u64 bound_bytes = 0;
    std::vector<Slab> slabs;
    std::unordered_map<VkDeviceMemory, u32> slab_of_memory;
    std::deque<Released> released;
    std::vector<Unbind> pending_unbinds;
    std::unique_ptr<u32[]> chunk_last_use;
    std::atomic<u64> refused_ranges{0};
    std::unique_ptr<u8[]> chunk_flags;

    u64 tick = 0;
    u64 last_collector_tick = ~u64{0};
    u64 last_report_tick = 0;
    u64 next_vram_try_tick = 0;
    u64 vram_slab_bytes = 0;
    u64 system_slab_bytes = 0;
    u64 released_bytes = 0;
    u64 released_chunks = 0;
    u64 chunks_needed_again = 0;
    u64 kept_chunks = 0;
    /// A range of blocks or chunks known to need nothing until the next
    /// chunk release (`releases`, the count then) or, for the chunks' use,
    /// the next tick: a lookup inside it skips its walk.
    struct KnownRange {
        u64 first = 1;
        u64 last = 0;
        u64 releases = 0;
        u64 tick = 0;
        bool Holds(u64 first_, u64 last_, u64 releases_, u64 tick_) const {
            return first <= first_ && last_ <= last && releases == releases_ && tick == tick_;
        }
    };
    KnownRange resident_known;  ///< blocks all backed (tick unused)
    KnownRange use_noted;       ///< chunks whose use is noted at `tick`
    /// The arenas of the last ranges looked up, by address and size, with
    /// the generation they were found at, which moves with the tick, every
    /// chunk release and every change of arena_table: while it did not, a
    /// lookup of the same range finds the same arena, and its chunks' use
    /// noted and its blocks backed already (backings go only with a release;
    /// the backend's answer for a range does not change). 4,096 of them, one
    /// line each lookup reads; a range not found here (more ranges in turn
    /// than it holds, or two sharing an entry) is looked at where the arena
    /// table, the chunk tables and the block map keep it (ArenaOfReadyRange)
    /// before the calls.
    struct RangeFound {
        VAddr addr = 0;
        Buffer* arena = nullptr;
        u64 generation = ~u64{0};
        u64 size = ~u64{0};
    };
    static_assert(sizeof(RangeFound) == 32);
    static constexpr u32 kRangesFoundBits = 12;
    std::array<RangeFound, u64{1} << kRangesFoundBits> ranges_found{};
    /// Moves with the tick, the chunk releases and the arena-table changes.
    u64 found_generation = 0;
    u64 start_ns = 0;

    u64 block_size = 0;
    u32 block_bits = 0;
    u64 blocks_per_arena = 0;
    u32 arena_block_shift = 0;
    u64 total_blocks = 0;
};

} // namespace VideoCore
