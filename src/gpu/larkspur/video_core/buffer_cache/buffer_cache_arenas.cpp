// Arenas, residency and the slab allocator of the buffer cache; releasing
// idle game memory and submitting the binds of a graphics submission.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "platform/environment.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace VideoCore {

namespace {

// Bit 60 of the disabled-optimizations mask. With it set, ReleaseIdleChunks returns 0 at once, so
// neither the collector nor the VRAM fallback gives memory back.
constexpr u64 kNoRelease = 0x1000000000000000ull;
// What TakeRun asks ReleaseIdleChunks to free, 64 MiB, after no new VRAM slab could be had; only
// chunks idle for at least kFallbackIdleTicks qualify.
constexpr u64 kFallbackReleaseBytes = 64ull << 20;
constexpr u64 kFallbackIdleTicks = 10;
// After a failed VRAM slab allocation TakeRun leaves new ones alone for this many ticks, so a full
// heap is not asked again on each request.
constexpr u64 kVramRetryTicks = 5;
constexpr u64 kReportTicks = 60;

// The variable is read once, at the first call; changing it later has no effect on a running
// process.
bool ArenaDebug() {
    static const bool on = Platform::Environment::Bit("QM_ARENA_DEBUG", false);
    return on;
}

// The printf formats here use %llu and %#llx, which want unsigned long long; u64 may be a
// different type of the same width on some platforms.
unsigned long long Ull(u64 value) {
    return static_cast<unsigned long long>(value);
}

} // namespace

// Finds the arena's bind list by a linear walk, or appends an empty one, so an arena has one list
// per submission and its binds stay in the order they were queued. A later call for another arena
// may append to pending_binds, so don't hold the returned reference across one.
BufferCache::ArenaBinds& BufferCache::BindsOf(Buffer* arena) {
    for (ArenaBinds& list : pending_binds) {
        if (list.arena == arena) {
            return list;
        }
    }
    pending_binds.push_back(ArenaBinds{arena, {}});
    return pending_binds.back();
}

// Returns the arena buffer holding the inclusive block range, creating or merging arenas as
// needed. The result is null when the backend refuses the range, and such refusals are counted. A
// range may touch at most two neighbouring arena pages; anything wider, or past the table,
// asserts.
Buffer* BufferCache::GetArena(u64 first_block, u64 last_block) {
    if (!backend->CheckRange(first_block << block_bits, (last_block + 1) << block_bits)) {
        refused_ranges.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    const u64 lo = first_block >> arena_block_shift;
    const u64 hi = last_block >> arena_block_shift;
    ASSERT_MSG(hi - lo <= 1 && hi < arena_count,
               "Buffer request cannot span more than two VA arena pages");
    // Points each arena page the byte range touches at the arena. The last page comes from base +
    // size - 1, so a range ending exactly on a page border does not claim the next page.
    const auto enter = [this](Buffer* arena, VAddr base, u64 size) {
        ++found_generation;
        for (u64 page = base >> arena_bits; page <= (base + size - 1) >> arena_bits; ++page) {
            arena_table[page] = arena;
        }
    };
    // Equal entries mean one of two things: a single arena already covers the range, or nothing
    // does. In the second case one arena is made over both pages, so a request across a border
    // starts out with a single buffer.
    if (arena_table[lo] == arena_table[hi]) {
        if (arena_table[lo] != nullptr) {
            return arena_table[lo];
        }
        Buffer* const arena = backend->CreateArena(lo << arena_bits, (hi - lo + 1) << arena_bits);
        enter(arena, arena->CpuAddr(), arena->SizeBytes());
        return arena;
    }

    // The two pages belong to different arenas, or only one has an arena. One buffer must cover
    // the request, so a larger arena replaces both, and the memory already backing that range is
    // bound into it as well.
    LOG_WARNING("Render", "Migrating arena");
    Buffer* const old_lo = arena_table[lo];
    Buffer* const old_hi = arena_table[hi];
    // A side without an arena counts as one plain page. If lo has a two-page arena and hi has
    // none, the new arena starts at lo's arena base and is three pages long.
    const VAddr base = old_lo != nullptr ? old_lo->CpuAddr() : lo << arena_bits;
    const u64 size = (old_lo != nullptr ? old_lo->SizeBytes() : arena_size) +
                     (old_hi != nullptr ? old_hi->SizeBytes() : arena_size);
    Buffer* const arena = backend->CreateArena(base, size);
    const size_t lists_before = pending_binds.size();
    ArenaBinds& list = BindsOf(arena);
    const u64 first = base >> block_bits;
    const u64 end = (base + size) >> block_bits;
    size_t added = 0;
    for (auto it = backings.FirstEndingAfter(first); it != backings.end() && it->start < end;
         ++it) {
        // A backing may stick out of the new arena's range, so it is clipped, and its slab offset
        // moves by the blocks cut from the front. A backing of blocks [8, 20) at offset 100, with
        // first = 12, is bound as [12, 20) from offset 104.
        const u64 s = std::max(it->start, first);
        const u64 e = std::min(it->end, end);
        list.binds.push_back(vk::SparseMemoryBind{(s << block_bits) - base, (e - s) << block_bits,
                                                  it->memory,
                                                  (it->offset + (s - it->start)) << block_bits,
                                                  {}});
        ++added;
    }
    // The old buffers keep their bindings: from now on no slab may be freed.
    for (Slab& slab : slabs) {
        slab.pinned = true;
    }
    std::printf("Game memory: arena at %#llx migrated (%llu MiB): %zu ranges bound again; %zu "
                "releases not unbound yet, %zu pending bind lists before\n",
                Ull(base), Ull(size >> 20), added, pending_unbinds.size(), lists_before);
    std::fflush(stdout);
    // The old arenas may cover more pages than lo and hi, and all of those must lead to the new
    // buffer. The two assignments after the loop cover a side that had no arena.
    for (Buffer* old : {old_lo, old_hi}) {
        if (old != nullptr) {
            enter(arena, old->CpuAddr(), old->SizeBytes());
        }
    }
    arena_table[lo] = arena;
    arena_table[hi] = arena;
    ++found_generation;
    return arena;
}

// Gives memory to the unbacked blocks of the inclusive range, queues their sparse binds and writes
// their device addresses into the GPU page table. Two quick checks come first, since most of the
// work below is needed only for gaps. The binds reach the GPU queue later, through
// SubmitPendingArenaBinds.
void BufferCache::EnsureResident(Buffer* arena, u64 first_block, u64 last_block) {
    // Backings go away only with a chunk release: a range inside the last
    // one found backed since the last release is backed still.
    if (resident_known.Holds(first_block, last_block, released_chunks, 0)) {
        return;
    }
    // Backed all through (the walk below would find no gap).
    if (backed->AllSet(first_block, last_block)) {
        resident_known = {first_block, last_block, released_chunks, 0};
        return;
    }
    // The gaps are gathered before any memory is taken, because TakeRun can end up in
    // ReleaseIdleChunks, which changes backings and would upset a walk in progress. Example: for
    // blocks 10 to 19 with [12, 15) backed, the gaps are [10, 12) and [15, 20).
    boost::container::small_vector<Interval, 8> missing;
    const u64 end = last_block + 1;
    u64 g = first_block;
    for (auto it = backings.FirstEndingAfter(first_block); it != backings.end() && it->start < end;
         ++it) {
        if (it->start > g) {
            missing.push_back({g, it->start});
        }
        g = std::max(g, it->end);
    }
    if (g < end) {
        missing.push_back({g, end});
    }
    if (missing.empty()) {
        resident_known = {first_block, last_block, released_chunks, 0};
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    u64 missing_blocks = 0;
    for (const Interval& run : missing) {
        missing_blocks += run.end - run.start;
    }
    // One 8-byte page table entry per missing block, in a single staging request for all gaps.
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(missing_blocks * 8, MemoryType::HostUncached);
    auto* const entries = reinterpret_cast<u64*>(staging.mapped_data);
    boost::container::small_vector<vk::BufferCopy, 8> copies;
    u64 written = 0;
    const u64 device_base = arena->BufferDeviceAddress();
    for (const Interval& run : missing) {
        // TakeRun may return fewer blocks than asked for, so a gap is filled piece by piece,
        // possibly from several slabs. Each piece gets its own backing, bind and copy region.
        for (u64 at = run.start; at < run.end;) {
            const u64 wanted = std::min<u64>(run.end - at, ~u32{0});
            const Run taken = TakeRun(static_cast<u32>(wanted));
            // Neither VRAM, system memory nor the reserve had a block left. The message is printed
            // and flushed before the assertion so that it still gets out.
            if (!taken.ok) {
                std::printf("GPU: video memory full: no room for %llu MiB of game memory (only "
                            "VRAM can hold it on this GPU). A lower output resolution or upscaler "
                            "preset needs less.\n",
                            Ull(((run.end - at) << block_bits) >> 20));
                std::fflush(stdout);
                ASSERT_MSG(false, "vk::Result={}", "ErrorOutOfDeviceMemory");
            }
            const u64 count = taken.count;
            const vk::DeviceMemory memory = slabs[taken.slab].memory;
            backings.Add(Backing{at, at + count, memory, taken.first});
            backed->Set(at, at + count);
            // These blocks may still have an unbind queued from an earlier release. Flushed after
            // the new bind, it would take the fresh memory away again, so it has to be cancelled
            // here.
            CancelUnbinds(arena, at, at + count);
            BindsOf(arena).binds.push_back(vk::SparseMemoryBind{
                (at << block_bits) - arena->CpuAddr(), count << block_bits, memory,
                u64{taken.first} << block_bits, {}});
            bound_bytes += count << block_bits;
            LOG_INFO("Render", "Making range start={}, end={} resident", at, at + count);
            for (u64 i = 0; i < count; ++i) {
                // An entry is the block's device address: the arena's device base plus the block's
                // distance from the arena's first guest address. Entries are packed in staging,
                // while the copy puts them at block number times 8 in the page table.
                entries[written + i] = device_base + ((at + i) << block_bits) - arena->CpuAddr();
            }
            copies.push_back(vk::BufferCopy{staging.offset + written * 8, at * 8, count * 8});
            written += count;
            at += count;
        }
    }
    staging.buffer->Flush(staging.offset, missing_blocks * 8);
    runtime.CopyBuffer(*staging.buffer, *page_table, std::span{copies.data(), copies.size()});
    // The release count is read only now, after TakeRun, which may itself have released chunks and
    // raised it.
    resident_known = {first_block, last_block, released_chunks, 0};
    if (QmStats::Enabled()) {
        QmStats::t_resident.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count()),
            std::memory_order_relaxed);
    }
}

// Stamps the chunks under the range with the current tick, which is what ReleaseIdleChunks
// measures idleness by. A size of 0 counts as one byte, and addresses beyond the table are clamped
// to its last chunk.
void BufferCache::NoteChunkUse(VAddr addr, u64 size) {
    const u64 first = std::min(addr >> kChunkBits, kNumChunks - 1);
    const u64 last = std::min((addr + std::max<u64>(size, 1) - 1) >> kChunkBits, kNumChunks - 1);
    // Noted already at this tick, and none of them released since.
    if (use_noted.Holds(first, last, released_chunks, tick)) {
        return;
    }
    use_noted = {first, last, released_chunks, tick};
    // Two chunks' ticks at a time and eight chunks' flags; the flags are
    // looked at one by one only when a chunk of the range is released.
    const u64 count = last - first + 1;
    const u32 now = static_cast<u32>(tick);
    // Both halves hold the same tick, so one 8-byte copy fills two neighbouring entries whatever
    // the byte order.
    const u64 pair = u64{now} | u64{now} << 32;
    u64 i = 0;
    for (; i + 2 <= count; i += 2) {
        std::memcpy(&chunk_last_use[first + i], &pair, sizeof(pair));
    }
    if (i < count) {
        chunk_last_use[first + i] = now;
    }
    u64 flags = 0;
    for (i = 0; i + 8 <= count; i += 8) {
        u64 eight;
        std::memcpy(&eight, &chunk_flags[first + i], sizeof(eight));
        flags |= eight;
    }
    for (; i < count; ++i) {
        flags |= chunk_flags[first + i];
    }
    // The multiplication repeats the flag in all eight bytes: a flag of 2 would give
    // 0x0202020202020202. The leftover chunks were merged into the low byte, which the same mask
    // covers.
    if ((flags & (u64{kChunkReleased} * 0x0101010101010101ull)) == 0) {
        return;
    }
    // A released chunk is in use again. Clearing its flag makes the statistic count it once per
    // release, not once per use.
    for (u64 chunk = first; chunk <= last; ++chunk) {
        if ((chunk_flags[chunk] & kChunkReleased) != 0) {
            chunk_flags[chunk] &= ~kChunkReleased;
            ++chunks_needed_again;
        }
    }
}

// Exempts the chunks under the range from ReleaseIdleChunks, however long they stay idle. The flag
// is tested first so that kept_chunks counts a chunk only once.
void BufferCache::KeepFaultedRange(VAddr addr, u64 size) {
    const u64 first = std::min(addr >> kChunkBits, kNumChunks - 1);
    const u64 last = std::min((addr + std::max<u64>(size, 1) - 1) >> kChunkBits, kNumChunks - 1);
    for (u64 chunk = first; chunk <= last; ++chunk) {
        if ((chunk_flags[chunk] & kChunkKept) == 0) {
            chunk_flags[chunk] |= kChunkKept;
            ++kept_chunks;
        }
    }
}

// Takes up to count contiguous blocks from one slab. The free list is sorted in descending order,
// so its back is the lowest free block and a run can be cut off the end cheaply. With a list of
// {7, 6, 3, 2, 1} and count 4, it takes blocks 1 to 3, stops at 6, and leaves {7, 6}. Callers must
// accept a shorter run.
std::optional<BufferCache::Run> BufferCache::TakeFromSlab(u32 index, u32 count) {
    Slab& slab = slabs[index];
    if (!slab.memory || slab.free_list.empty() || count == 0) {
        return std::nullopt;
    }
    std::vector<u32>& list = slab.free_list;
    const u32 first = list.back();
    u32 n = 1;
    while (n < count && list.size() > n && list[list.size() - 1 - n] == first + n) {
        ++n;
    }
    list.resize(list.size() - n);
    slab.in_use += n;
    if (slab.reserve) {
        const u64 before = reserve_used;
        reserve_used += u64{n} * block_size;
        // Reports the first use of the reserve and then only when usage moves into another
        // quarter. With 256 MiB, going from 60 to 70 MiB prints, going from 70 to 80 does not.
        if (before == 0 || before * 4 / reserve_size != reserve_used * 4 / reserve_size) {
            std::printf("GPU: video memory full: game memory from its reserve (%llu of %llu MiB "
                        "used)\n",
                        Ull(reserve_used >> 20), Ull(reserve_size >> 20));
            std::fflush(stdout);
        }
    }
    return Run{index, first, n, true};
}

// Skips the reserve slabs, which TakeRun touches only as its last resort. The conditions match
// those TakeFromSlab checks, so for a count above 0 the dereference has a value.
BufferCache::Run BufferCache::TakeFirst(u32 count, bool in_vram) {
    for (u32 i = 0; i < slabs.size(); ++i) {
        const Slab& slab = slabs[i];
        if (slab.memory && slab.in_vram == in_vram && !slab.reserve && !slab.free_list.empty()) {
            return *TakeFromSlab(i, count);
        }
    }
    return {};
}

// Tries the sources in order of preference: free blocks in VRAM slabs, a new VRAM slab, free
// blocks in system memory, a new slab there, and last the reserve. A result with ok unset means
// that all of them failed.
BufferCache::Run BufferCache::TakeRun(u32 count) {
    if (!released.empty()) {
        PutBackReleased();
    }
    if (const Run run = TakeFirst(count, true); run.ok) {
        return run;
    }
    // An arena_limit of 0 means no limit; otherwise the new slab must still fit under it.
    if (tick >= next_vram_try_tick && (arena_limit == 0 || vram_slab_bytes + kSlabSize <= arena_limit)) {
        if (const std::optional<u32> slab = NewSlab(vram_type, true)) {
            return *TakeFromSlab(*slab, count);
        }
        next_vram_try_tick = tick + kVramRetryTicks;
        // This does not help the current request: released blocks must first pass through the
        // unbind and release queues. It makes room for later ones, while this request goes on to
        // system memory.
        ReleaseIdleChunks(kFallbackReleaseBytes, kFallbackIdleTicks);
    }
    if (const Run run = TakeFirst(count, false); run.ok) {
        return run;
    }
    const vk::PhysicalDeviceMemoryProperties& memory = instance.GetMemoryProperties();
    const u32 vram_heap = memory.memoryTypes[vram_type].heapIndex;
    // Tries the memory types the arenas may use, leaving out those in the VRAM heap, which has
    // just failed or is being held off.
    for (u32 type = 0; type < memory.memoryTypeCount; ++type) {
        if (((allowed_types >> type) & 1) == 0 || memory.memoryTypes[type].heapIndex == vram_heap) {
            continue;
        }
        if (const std::optional<u32> slab = NewSlab(type, false)) {
            Vulkan::NoteOverBudget("buffer");
            return *TakeFromSlab(*slab, count);
        }
    }
    for (u32 i = 0; i < slabs.size(); ++i) {
        if (slabs[i].reserve) {
            if (const std::optional<Run> run = TakeFromSlab(i, count)) {
                return *run;
            }
        }
    }
    return {};
}

// Allocates one slab with all its blocks free and returns its index, or nothing if the backend has
// no memory.
std::optional<u32> BufferCache::NewSlab(u32 memory_type, bool in_vram) {
    // Sparse binding into a buffer with device addresses wants memory that
    // has them too.
    const vk::DeviceMemory memory = backend->Allocate(memory_type, kSlabSize, true);
    if (!memory) {
        return std::nullopt;
    }
    Slab slab{memory, in_vram, false, false, static_cast<u32>(kSlabSize / block_size), 0, {}};
    slab.free_list.reserve(slab.block_count);
    // Filled from the highest block down to 0, the order TakeFromSlab relies on; the first run
    // taken therefore starts at block 0.
    for (u32 b = slab.block_count; b-- > 0;) {
        slab.free_list.push_back(b);
    }
    // Reuses the slot of a freed slab if there is one. Slots are never removed or shifted, since
    // runs, pending unbinds and released entries refer to slabs by index.
    u32 index = 0;
    while (index < slabs.size() && slabs[index].memory) {
        ++index;
    }
    if (index == slabs.size()) {
        slabs.push_back(std::move(slab));
    } else {
        slabs[index] = std::move(slab);
    }
    slab_of_memory[static_cast<VkDeviceMemory>(memory)] = index;
    (in_vram ? vram_slab_bytes : system_slab_bytes) += kSlabSize;
    return index;
}

// Advances the cache's tick, puts back blocks the GPU has finished with, and releases idle chunks
// when memory runs high. The release and the report happen at most once per tick, however often
// this is called.
void BufferCache::RunArenaCollector() {
    const u64 now = ElapsedTicks();
    if (now != tick) {
        ++found_generation;  // the chunks' use is noted anew at this tick
    }
    tick = now;
    if (!released.empty()) {
        PutBackReleased();
    }
    if (tick == last_collector_tick) {
        return;
    }
    last_collector_tick = tick;
    // A configured target takes precedence, and only its excess is released. Without one, the
    // driver's memory budget decides, if that extension is in use.
    if (arena_target != 0) {
        if (bound_bytes > arena_target) {
            ReleaseIdleChunks(bound_bytes - arena_target, arena_idle_ticks);
        }
    } else if (instance.Flags().memory_budget) {
        const u64 budget = instance.GetDeviceMemoryBudgetNow();
        const u64 usage = instance.GetDeviceMemoryUsage();
        // The mark is 85 % of the budget. With a budget of 8000 MiB it lies at 6800 MiB; a usage
        // of 6810 MiB is 10 MiB over, but at least 32 MiB are asked for, so that small excesses
        // don't cause a release on tick after tick.
        const u64 mark = budget / 100 * 85;
        if (budget != 0 && usage > mark) {
            ReleaseIdleChunks(std::max<u64>(usage - mark, 32ull << 20), arena_idle_ticks);
        }
    }
    ReportArena(false);
}

// Releases the longest idle chunks until at least the given number of bytes is freed, and returns
// the sum. Whole chunks go, so it may exceed the request; it falls short when too few chunks
// qualify.
u64 BufferCache::ReleaseIdleChunks(u64 bytes, u64 min_idle_ticks) {
    if ((Common::DisabledOptimizations::Load() & kNoRelease) != 0 || backings.Empty()) {
        return 0;
    }
    const u64 blocks_per_chunk = kChunkSize / block_size;
    std::vector<std::pair<u32, u64>> candidates;
    u64 previous = ~u64{0};
    for (const Backing& backing : backings) {
        for (u64 chunk = backing.start / blocks_per_chunk;
             chunk <= (backing.end - 1) / blocks_per_chunk; ++chunk) {
            // Neighbouring backings can share a chunk, as when one ends in its middle and the next
            // begins there. Remembering the last chunk seen keeps it from being listed twice.
            if (chunk == previous) {
                continue;
            }
            previous = chunk;
            const VAddr base = chunk << kChunkBits;
            // Chunks whose newest contents were written by the GPU stay, because guest memory does
            // not hold that data and it could not be uploaded again.
            if (tick - chunk_last_use[chunk] >= min_idle_ticks &&
                (chunk_flags[chunk] & kChunkKept) == 0 && !gpu_written.Intersects(base, kChunkSize) &&
                !tracker.IsRegionGpuModified(base, kChunkSize)) {
                candidates.emplace_back(chunk_last_use[chunk], chunk);
            }
        }
    }
    // Pairs sort by last use first, then by chunk number, so the oldest chunks go first.
    std::sort(candidates.begin(), candidates.end());
    u64 freed = 0;
    for (const auto& [last_use, chunk] : candidates) {
        if (freed >= bytes) {
            break;
        }
        freed += ReleaseChunk(chunk);
    }
    return freed;
}

// Drops the backing of one chunk and returns the bytes it held. The memory is not reusable yet:
// the blocks wait in pending_unbinds for the GPU, then in released for the submission that carries
// the unbind, and only PutBackReleased returns them to their slab.
u64 BufferCache::ReleaseChunk(u64 chunk) {
    const u64 blocks_per_chunk = kChunkSize / block_size;
    const u64 first = chunk * blocks_per_chunk;
    const u64 end = first + blocks_per_chunk;
    // The pieces are copied out, clipped to the chunk, because Subtract below removes the backings
    // they come from. One chunk may be made of runs from several slabs.
    boost::container::small_vector<Backing, 4> pieces;
    for (auto it = backings.FirstEndingAfter(first); it != backings.end() && it->start < end;
         ++it) {
        const u64 s = std::max(it->start, first);
        pieces.push_back(Backing{s, std::min(it->end, end), it->memory, it->offset + (s - it->start)});
    }
    if (pieces.empty()) {
        return 0;
    }
    Buffer* const arena = arena_table[first >> arena_block_shift];
    const u64 current = scheduler.GetMasterSemaphore()->CurrentTick();
    u64 bytes = 0;
    for (const Backing& piece : pieces) {
        // Zeroes the page table entries in the command stream, so work recorded before this point
        // still finds the old addresses. That is why the unbind carries the current tick and waits
        // for it.
        runtime.FillBuffer(*page_table, piece.start * 8, (piece.end - piece.start) * 8, 0);
        pending_unbinds.push_back(Unbind{arena, piece.start, piece.end,
                                         slab_of_memory.at(static_cast<VkDeviceMemory>(piece.memory)),
                                         static_cast<u32>(piece.offset), current});
        const u64 size = (piece.end - piece.start) << block_bits;
        // The contents are lost with the memory. Marked as modified by the CPU, the range is
        // uploaded from guest memory again when it is next used.
        tracker.MarkRegionAsCpuModified(piece.start << block_bits, size);
        bytes += size;
    }
    backings.Subtract(first, end);
    backed->Clear(first, end);
    bound_bytes -= bytes;
    released_bytes += bytes;
    // This count is part of the keys of resident_known and use_noted, so raising it makes both
    // forget what they had found.
    ++released_chunks;
    ++found_generation;
    chunk_flags[chunk] |= kChunkReleased;
    if (ArenaDebug()) {
        std::printf("Game memory: released chunk %#llx (%zu parts, %llu KiB) of arena %p at tick "
                    "%llu\n",
                    Ull(chunk << kChunkBits), pieces.size(), Ull(bytes >> 10),
                    static_cast<void*>(arena), Ull(current));
        std::fflush(stdout);
    }
    return bytes;
}

// Asks the last known counter value first and refreshes the semaphore only if that is not enough.
bool BufferCache::GpuTickReached(u64 value) {
    Vulkan::Semaphore* const master = scheduler.GetMasterSemaphore();
    if (master->IsFree(value)) {
        return true;
    }
    master->Refresh();
    return master->IsFree(value);
}

// Turns the unbinds whose tick the GPU has passed into sparse binds with null memory, and keeps
// the rest, in order, at the front of the list for a later submission.
void BufferCache::FlushUnbinds() {
    // Called from the pre-submit hook: the scheduler has already taken the
    // tick of the submission being prepared.
    const u64 prepared = scheduler.GetMasterSemaphore()->CurrentTick() - 1;
    size_t kept = 0;
    for (size_t i = 0; i < pending_unbinds.size(); ++i) {
        const Unbind& u = pending_unbinds[i];
        if (!GpuTickReached(u.tick)) {
            pending_unbinds[kept++] = u;
            continue;
        }
        BindsOf(u.arena).binds.push_back(vk::SparseMemoryBind{
            (u.first << block_bits) - u.arena->CpuAddr(), (u.end - u.first) << block_bits, {}, 0,
            {}});
        // The blocks stay bound until this submission's binds have run, so they are held back
        // until its tick is reached; handing them out sooner could put one block behind two
        // addresses.
        released.push_back(Released{prepared, u.slab, u.slab_offset, static_cast<u32>(u.end - u.first)});
        if (ArenaDebug()) {
            std::printf("Game memory: unbind %#llx-%#llx of arena %p with submission %llu\n",
                        Ull(u.first << block_bits), Ull(u.end << block_bits),
                        static_cast<void*>(u.arena), Ull(prepared));
            std::fflush(stdout);
        }
    }
    pending_unbinds.resize(kept);
}

// Takes the given blocks out of the queued unbinds of this arena, since a new bind replaces the
// old memory by itself. The old slab blocks still need to be freed, so they go to released under
// the current tick, the one the new bind is submitted with.
void BufferCache::CancelUnbinds(Buffer* arena, u64 first_block, u64 end_block) {
    const u64 current = scheduler.GetMasterSemaphore()->CurrentTick();
    for (size_t i = 0; i < pending_unbinds.size(); ++i) {
        Unbind& u = pending_unbinds[i];
        if (u.arena != arena || u.end <= first_block || u.first >= end_block) {
            continue;
        }
        const u64 s = std::max(u.first, first_block);
        const u64 e = std::min(u.end, end_block);
        released.push_back(Released{current, u.slab, static_cast<u32>(u.slab_offset + (s - u.first)),
                                    static_cast<u32>(e - s)});
        if (ArenaDebug()) {
            std::printf("Game memory: bound again before its unbind: %#llx-%#llx of arena %p\n",
                        Ull(s << block_bits), Ull(e << block_bits), static_cast<void*>(arena));
            std::fflush(stdout);
        }
        const bool left = u.first < s;
        const bool right = u.end > e;
        // The range lies inside the unbind, which splits in two. Unbinding [100, 110) from slab
        // offset 40 while [103, 106) is bound again releases slab blocks 43 to 45, and leaves
        // [100, 103) at offset 40 and [106, 110) at offset 46. The extra step of i skips the new
        // tail.
        if (left && right) {
            const Unbind tail{u.arena, e, u.end, u.slab, static_cast<u32>(u.slab_offset + (e - u.first)),
                              u.tick};
            u.end = s;
            pending_unbinds.insert(pending_unbinds.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            ++i;
        } else if (left) {
            u.end = s;
        } else if (right) {
            // The front is cut off, so the slab offset has to move along with the first block.
            u.slab_offset += static_cast<u32>(e - u.first);
            u.first = e;
        } else {
            pending_unbinds.erase(pending_unbinds.begin() + static_cast<std::ptrdiff_t>(i));
            // The next entry has moved into this place. At i = 0 the unsigned index wraps around
            // and the loop's increment brings it back to 0.
            --i;
        }
    }
}

// Returns blocks to their slabs once the GPU has reached the tick they wait for. The queue is
// worked from the front and stops at the first entry not yet due, so later entries wait behind it.
void BufferCache::PutBackReleased() {
    bool taken = false;
    while (!released.empty()) {
        const Released entry = released.front();
        if (!GpuTickReached(entry.tick)) {
            break;
        }
        Slab& slab = slabs[entry.slab];
        for (u32 b = entry.first; b < entry.first + entry.count; ++b) {
            slab.free_list.push_back(b);
        }
        slab.in_use -= entry.count;
        if (slab.reserve) {
            reserve_used -= u64{entry.count} * block_size;
        }
        released.pop_front();
        taken = true;
    }
    if (!taken) {
        return;
    }
    // Blocks were appended in arbitrary places; TakeFromSlab finds contiguous runs only in a
    // descending list.
    for (Slab& slab : slabs) {
        std::sort(slab.free_list.begin(), slab.free_list.end(), std::greater<>{});
    }
    // Empty slabs go back to the driver, except for the reserve, slabs pinned by a migration, and
    // the first empty VRAM slab, which stays to serve the next request without a new allocation.
    bool vram_kept = false;
    for (u32 i = 0; i < slabs.size(); ++i) {
        const Slab& slab = slabs[i];
        if (!slab.memory || slab.reserve || slab.pinned || slab.in_use != 0) {
            continue;
        }
        if (slab.in_vram && !vram_kept) {
            vram_kept = true;
            continue;
        }
        FreeSlab(i);
    }
}

// Expects a slab with no block in use. The handle still serves as the map key after the memory is
// freed, and resetting the slot to an empty Slab marks it as reusable for NewSlab.
void BufferCache::FreeSlab(u32 index) {
    Slab& slab = slabs[index];
    if (ArenaDebug()) {
        std::printf("Game memory: slab %zu freed (%s)\n", static_cast<size_t>(index),
                    slab.in_vram ? "VRAM" : "system memory");
        std::fflush(stdout);
    }
    backend->Free(slab.memory);
    slab_of_memory.erase(static_cast<VkDeviceMemory>(slab.memory));
    (slab.in_vram ? vram_slab_bytes : system_slab_bytes) -= kSlabSize;
    slab = Slab{};
}

// Prints at most once per kReportTicks, and not at all while no slab is in system memory and
// nothing has been released, unless forced.
void BufferCache::ReportArena(bool force) {
    if (!force && (tick - last_report_tick < kReportTicks ||
                   (system_slab_bytes == 0 && released_chunks == 0))) {
        return;
    }
    last_report_tick = tick;
    const auto with_memory = std::count_if(slabs.begin(), slabs.end(),
                                           [](const Slab& slab) { return static_cast<bool>(slab.memory); });
    std::printf("Game memory: %llu MiB bound (slabs: %llu MiB in VRAM, %llu MiB in system memory, "
                "reserve %llu of %llu MiB used), %u slabs; released %llu MiB in %llu chunks so "
                "far, %llu of them needed again; %llu MiB kept (read by shaders directly)\n",
                Ull(bound_bytes >> 20), Ull(vram_slab_bytes >> 20), Ull(system_slab_bytes >> 20),
                Ull(reserve_used >> 20), Ull(reserve_size >> 20), static_cast<unsigned>(with_memory),
                Ull(released_bytes >> 20), Ull(released_chunks), Ull(chunks_needed_again),
                Ull(kept_chunks * 2));
    std::fflush(stdout);
}

// Sends the queued binds and unbinds to the sparse queue and makes the submission being prepared
// wait for them, so its shaders see the new memory. Unbinds are flushed first, so those that are
// due travel in the same batch.
void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    FlushUnbinds();
    if (pending_binds.empty()) {
        return;
    }
    std::vector<vk::SparseBufferMemoryBindInfo> infos;
    infos.reserve(pending_binds.size());
    size_t count = 0;
    for (const ArenaBinds& list : pending_binds) {
        // The infos point straight into the lists' storage, so pending_binds must stay untouched
        // until Submit has returned.
        infos.push_back(vk::SparseBufferMemoryBindInfo{
            list.arena->Handle(), static_cast<u32>(list.binds.size()), list.binds.data()});
        count += list.binds.size();
    }
    // Each batch signals the next value of the bind semaphore: if the counter stood at 4, this
    // batch signals 5 and the submission waits for 5.
    const u64 value = bind_value.fetch_add(1, std::memory_order_acq_rel) + 1;
    const vk::Result result = backend->Submit(infos, bind_semaphore, value);
    if (result == vk::Result::eSuccess) {
        info.AddWait(bind_semaphore, value);
        pending_binds.clear();
        return;
    }
    if (result == vk::Result::eErrorDeviceLost) {
        instance.ReportDeviceLost("sparse binding");
        ASSERT_MSG(false, "Device lost during submit");
    }
    const std::string name = Vulkan::ResultName(result);
    std::printf("GPU: game memory binding %s: %zu binds in %zu buffers\n", name.c_str(), count,
                infos.size());
    std::fflush(stdout);
    ASSERT_MSG(false, "Game memory binding failed: {}", name);
}

} // namespace VideoCore
