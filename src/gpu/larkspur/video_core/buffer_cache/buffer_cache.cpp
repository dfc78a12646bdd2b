// The buffer cache's construction, lookups and uploads from guest memory.

#include "video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/tile_manager.h"

namespace QmStats {
// Serves guest address ranges to the GPU as a buffer plus offset, and moves guest memory into
// those buffers. Small clean reads are copied into the stream buffer; other ranges get an arena,
// are made resident, and have their CPU-modified parts staged and copied in. The host-side copies
// may run later, from the command stream or the copy pool, so a returned buffer can still be
// waiting for its bytes. Counters and a ring of recorded reads let a writer ask whether such
// copies are outstanding. The constructor derives arena and block geometry first, because the page
// table, bit map and fault manager are sized from it.
std::atomic<u64> buffer_upload_bytes{0};
std::atomic<u64> t_resident{0};
} // namespace QmStats

namespace VideoCore {

namespace {

// Floor for the block size: a backend alignment below 16 KiB is raised to it, while a larger
// alignment is used as it is.
constexpr u64 kMinBlockSize = 16ull << 10;
constexpr u64 kMaxBlockSize = 2ull << 20;
// Largest read, inclusive, that may be served from the stream buffer; 16385 bytes already takes
// the arena path.
constexpr u32 kStreamReadMax = 16384;
// Below this total, copies go one by one through SmallGuestCopy. From it upwards they are grouped
// for the copy pool.
constexpr u64 kCopyBatchBytes = 1ull << 20;

// Bits of the optimisation mask read here.
constexpr u64 kNoRecordedCopies = 0x10 | 0x80000;
// When set, guest memory is read before the call returns, in both UploadCopies and
// ObtainBufferForImage.
constexpr u64 kSyncGuestCopies = 0x100;
constexpr u64 kNoMissCache = 0x400;
constexpr u64 kNoDeferredSmallReads = 0x4000;

// The default clock. Being steady, it does not jump with the wall clock, so differences against
// start_ns cannot go negative.
u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// An unset variable gives 0, which the arena limit and target take as none. The shift turns MiB
// into bytes: "512" becomes 536870912.
u64 ReadMegabytes(const char* name) {
    const char* text = std::getenv(name);
    const u64 bytes = text != nullptr ? std::strtoull(text, nullptr, 10) << 20 : 0;
    Platform::Environment::SayUnlessWhole(name, text, 0, INT64_MAX >> 20, "a whole number of MiB",
                                          std::to_string(bytes >> 20));
    return bytes;
}

// One host-side copy from guest memory to mapped staging memory, kept in a list so that it can run
// after the Vulkan copy has been rewritten.
struct HostCopy {
    u8* destination = nullptr;
    VAddr source = 0;
    u64 size = 0;
};

} // namespace

// None leaves the switch and shares the final return, so a value outside the enumeration also
// reads "None".
const char* MetaKindName(TextureCacheCalls::MetaKind kind) {
    switch (kind) {
    case TextureCacheCalls::MetaKind::HTile:
        return "HTile";
    case TextureCacheCalls::MetaKind::CMask:
        return "CMask";
    case TextureCacheCalls::MetaKind::FMask:
        return "FMask";
    case TextureCacheCalls::MetaKind::None:
        break;
    }
    return "None";
}

// The index must have its bit set in allowed_type_bits, and the type may carry more flags than
// wanted. The lowest index wins, which keeps the driver's own order of preference.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 allowed_type_bits) {
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        if (((allowed_type_bits >> i) & 1) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

u32 ArenaBitsFor(u64 max_buffer_size) {
    u32 bits = 32;
    // For a limit of 4 GiB, 32 bits would need 8 GiB and is refused, while 31 bits needs exactly 4
    // GiB and is taken. One byte less of limit leads to 30, where the loop stops whether or not
    // two pages fit.
    while (bits > 30 && 2 * (u64{1} << bits) > max_buffer_size) {
        --bits;
    }
    return bits;
}

// Members are initialised in the order the class declares them, not the order written here. The
// statistics call clock(), so clock has to stay declared ahead of stats.
BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                         TextureCacheCalls* texture_cache_, PageManager& page_manager,
                         std::unique_ptr<ResidencyBackend> backend_, Clock clock_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      texture_cache{texture_cache_},
      backend{backend_ != nullptr ? std::move(backend_) : ChooseResidency(instance_)},
      clock{clock_ != nullptr ? clock_ : &SteadyNs},
      stats{BufferStats::FromEnvironment(), clock()}, tracker{page_manager},
      stream_buffer{instance_, scheduler_, MemoryType::Stream, kStreamBufferSize},
      gds_buffer{instance_, 0, kGdsBufferSize, MemoryType::Stream, "GDS Buffer"} {
    arena_limit = ReadMegabytes("QM_ARENA_LIMIT_MB");
    arena_target = ReadMegabytes("QM_ARENA_TARGET_MB");
    if (const char* idle = std::getenv("QM_ARENA_IDLE_SECONDS"); idle != nullptr) {
        arena_idle_ticks = std::strtoull(idle, nullptr, 10);
        Platform::Environment::SayUnlessWhole("QM_ARENA_IDLE_SECONDS", idle, 0, INT64_MAX,
                                              "a whole number of collector rounds",
                                              std::to_string(arena_idle_ticks));
    }

    const u64 max_buffer = instance.GetVk13Properties().maxBufferSize;
    arena_bits = ArenaBitsFor(max_buffer);
    arena_size = u64{1} << arena_bits;
    // The pages together cover 2^40 bytes: 256 pages of 4 GiB, or 1024 of 1 GiB.
    arena_count = u64{1} << (40 - arena_bits);
    if (arena_bits < 32) {
        LOG_INFO("Render.Vulkan", "Buffer arenas of {} MiB (driver buffer limit {} MiB)",
                 arena_size >> 20, max_buffer >> 20);
    }
    arena_table.assign(arena_count, nullptr);

    const vk::MemoryRequirements requirements = backend->ArenaRequirements(arena_size);
    const u64 alignment = std::max<u64>(requirements.alignment, 1);
    // The block size must meet both the floor and the backend's alignment. With 64 KiB alignment
    // it is 64 KiB, so block_bits is 16, a 4 GiB arena has 65536 blocks and the 256 arenas have
    // 2^24.
    block_size = std::max(alignment, kMinBlockSize);
    block_size = (block_size + alignment - 1) / alignment * alignment;
    // Addresses are turned into block numbers by shifting with block_bits, which is right only for
    // a power of two.
    ASSERT_MSG(std::has_single_bit(block_size), "Sparse block size {} is not a power of 2",
               block_size);
    block_bits = static_cast<u32>(std::countr_zero(block_size));
    blocks_per_arena = arena_size / block_size;
    arena_block_shift = arena_bits - block_bits;
    total_blocks = blocks_per_arena * arena_count;
    backed = std::make_unique<BlockMap>(total_blocks);

    const vk::PhysicalDeviceMemoryProperties& memory = instance.GetMemoryProperties();
    const std::optional<u32> vram = FindMemoryType(
        memory, vk::MemoryPropertyFlagBits::eDeviceLocal, requirements.memoryTypeBits);
    ASSERT_MSG(vram.has_value(), "No device-local memory type for game memory arenas");
    vram_type = *vram;
    allowed_types = requirements.memoryTypeBits;
    const u32 vram_heap = memory.memoryTypes[vram_type].heapIndex;
    // Stays true when no allowed memory type lives on another heap, meaning arenas have nowhere
    // else to go once that heap is full. Only then, and on a non-integrated device, is a reserve
    // set aside.
    bool only_vram = true;
    for (u32 i = 0; i < memory.memoryTypeCount; ++i) {
        if (((allowed_types >> i) & 1) != 0 && memory.memoryTypes[i].heapIndex != vram_heap) {
            only_vram = false;
        }
    }
    if (!instance.IsIntegrated() && only_vram) {
        // An eighth of the heap, at most 512 MiB, cut down to whole blocks: a 2 GiB heap gives 256
        // MiB and an 8 GiB heap gives 512 MiB. A failed allocation is accepted, and the cache then
        // runs with a reserve size of 0.
        u64 size = std::min<u64>(memory.memoryHeaps[vram_heap].size / 8, 512ull << 20);
        size -= size % block_size;
        if (size != 0) {
            reserve_memory = backend->Allocate(vram_type, size, true);
        }
        if (reserve_memory) {
            reserve_size = size;
            Slab slab{reserve_memory, true, true, false, static_cast<u32>(size / block_size), 0, {}};
            // Filled from the highest block down, so the list is descending and its back is block
            // 0.
            for (u32 b = slab.block_count; b-- > 0;) {
                slab.free_list.push_back(b);
            }
            // The reserve is the first slab made, hence index 0. The map entry and the push below
            // have to agree on that index.
            slab_of_memory[static_cast<VkDeviceMemory>(reserve_memory)] = 0;
            slabs.push_back(std::move(slab));
        }
    }
    // Memory is released in 2 MiB chunks, so a block must not be larger than a chunk.
    ASSERT_MSG(block_bits <= 21, "Sparse block size {} is over 2 MiB", block_size);

    // Both arrays start zeroed, and so does tick, so at tick 0 a chunk looks as if its use were
    // already noted. The backed bits are what keep an unbacked range from passing as ready then.
    chunk_last_use = std::make_unique<u32[]>(kNumChunks);
    chunk_flags = std::make_unique<u8[]>(kNumChunks);
    start_ns = clock();

    const vk::Device device = instance.GetDevice();
    // A timeline semaphore starting at 0, the same start as bind_value.
    const vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    const auto [result, semaphore] = device.createSemaphore({{}, &timeline});
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", Vulkan::ResultName(result));
    bind_semaphore = semaphore;
    Vulkan::SetObjectName(device, bind_semaphore, std::string_view{"Game Memory Binds"});

    // Has to come after the geometry above, since it takes block_bits and total_blocks. Its
    // faulted ranges come back through fault_calls.
    fault_manager = std::make_unique<FaultManager>(instance, scheduler, fault_calls, block_bits,
                                                   total_blocks);
    // On a device whose memory is the host's, fresh host pages imported as
    // the table are zero already and need no fill.
    page_table.emplace(instance, 0, total_blocks * 8, MemoryType::DeviceLocal,
                       "BDA Page Table Buffer",
                       instance.IsIntegrated() ? Vulkan::AllocationFlag::ZeroFilled : 0u);
    // Entries must read as 0 until a block is resident, so a table that did not start zeroed is
    // cleared before use.
    if (!page_table->StartsZeroed()) {
        ClearPageTable();
    }
    LOG_INFO("Render", "Buffer cache: {} residency, {} KiB blocks, {} MiB arena pages",
             backend->Name(), block_size >> 10, arena_size >> 20);
}

BufferCache::~BufferCache() {
    // Recorded work may still name the page table, the arenas or the fault
    // buffer: it goes out and finishes before they do.
    scheduler.Finish();
    scheduler.PopPendingOperations();
    const vk::Device device = instance.GetDevice();
    (void)Vulkan::Instance::WaitIdle(device);
    // The reserve is one of the slabs, so this loop frees it too and it needs no separate call.
    for (const Slab& slab : slabs) {
        if (slab.memory) {
            backend->Free(slab.memory);
        }
    }
    device.destroySemaphore(bind_semaphore);
}

// Records the clear rather than performing it at once. A discrete device uses a plain fill, an
// integrated one copies from zeroed staging memory.
void BufferCache::ClearPageTable() {
    const u64 size = total_blocks * 8;
    if (!instance.IsIntegrated()) {
        runtime.FillBuffer(*page_table, 0, size, 0);
        return;
    }
    // A CPU device fills word by word, half a gigabyte taking seconds; it
    // copies at memory speed. One zeroed staging range, copied over and over.
    const u64 piece = std::min<u64>(size, Vulkan::StagingBufferPool::BLOCK_SIZE);
    const Vulkan::StagingBufferRef zeros = runtime.Staging().Request(piece, MemoryType::HostUncached);
    std::memset(zeros.mapped_data, 0, piece);
    // The zeros are written through a host mapping, so they are flushed before the GPU reads them.
    zeros.buffer->Flush(zeros.offset, piece);
    std::vector<vk::BufferCopy> copies;
    for (u64 at = 0; at < size; at += piece) {
        // The source offset stays the same while the destination advances. The last copy is
        // shortened to what is left of the table.
        copies.push_back(vk::BufferCopy{zeros.offset, at, std::min(piece, size - at)});
    }
    runtime.CopyBuffer(*zeros.buffer, *page_table, copies);
}

u64 BufferCache::ElapsedTicks() const {
    // Whole seconds since construction, rounded down: 59.9 s gives 59.
    return (clock() - start_ns) / 1'000'000'000ull;
}

// Picks between the stream buffer and the arenas. A range with GPU-modified pages must not take
// the stream path, because guest memory does not hold the GPU's newer data yet. The returned
// offset belongs to the returned buffer, and the buffer is null when the arena path is refused.
BufferCache::Pair BufferCache::ObtainBuffer(VAddr addr, u32 size, bool is_written,
                                            bool is_texel_buffer) {
    if (stats.Enabled()) {
        stats.NoteLookup(addr, size, QmStats::gpu_frames.load(std::memory_order_relaxed),
                         clock());
    }
    // The size test comes before the tracker query, so an empty range is never passed to the
    // tracker.
    if (size <= kStreamReadMax && !is_written &&
        (size == 0 || !tracker.IsRegionGpuModified(addr, size))) {
        const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
        const u64 mask = Common::DisabledOptimizations::Load();
        u8* const mapped = stream_buffer.MappedData().data();
        if (mapped != nullptr && (mask & kNoDeferredSmallReads) == 0) {
            // The space is reserved now and the bytes arrive when the queued copy runs. The guest
            // must not overwrite the source before that, which is what GuestReadsPending is for.
            // If no space can be reserved, the immediate copy below is tried.
            if (const std::optional<u64> offset = stream_buffer.Reserve(size, alignment, true)) {
                SmallGuestCopy(QmCopy::Item{&BufferCache::RunGuestCopy,
                                            reinterpret_cast<u64>(this), addr,
                                            reinterpret_cast<u64>(mapped + *offset), size,
                                            reinterpret_cast<u64>(&stream_buffer)});
                stats.NoteStreamCopy(addr, size);
                return {&stream_buffer, *offset};
            }
        }
        // A null pointer here is not an error: the range then falls through to the arena path.
        const auto [pointer, offset] = stream_buffer.Map(size, alignment);
        if (pointer != nullptr) {
            Core::MemoryManager::Instance().CopySparseMemory(addr, pointer, size);
            stream_buffer.Commit();
            stats.NoteStreamCopy(addr, size);
            return {&stream_buffer, offset};
        }
    }
    return ObtainArenaRange(addr, size, is_written, is_texel_buffer);
}

// Changes nothing and answers only if GetArena, NoteChunkUse and EnsureResident would have nothing
// left to do. A null result means "make the calls", not that the range is unusable.
[[gnu::always_inline]] inline Buffer* BufferCache::ArenaOfReadyRange(VAddr addr,
                                                                    VAddr last) const {
    const u64 first_block = addr >> block_bits;
    const u64 last_block = last >> block_bits;
    const u64 hi = last_block >> arena_block_shift;
    // Guards the table index: a range ending at or past 2^40 has no arena page.
    if (hi >= arena_table.size()) {
        return nullptr;
    }
    Buffer* const arena = arena_table[first_block >> arena_block_shift];
    // A range may cross a page border, but then both pages must map to the same buffer, since the
    // caller gets one buffer and one offset.
    if (arena == nullptr || arena_table[hi] != arena) {
        return nullptr;
    }
    // Truncated because the chunk table keeps ticks as 32-bit values.
    const u32 now = static_cast<u32>(tick);
    const u64 last_chunk = std::min(last >> kChunkBits, kNumChunks - 1);
    // Walks the chunks by address, not by start and size: 0x20 bytes at 0x1FFFF0 end at 0x20000F
    // and so touch chunks 0 and 1. A chunk not used this tick must go through NoteChunkUse.
    for (u64 chunk = std::min(addr >> kChunkBits, kNumChunks - 1); chunk <= last_chunk; ++chunk) {
        if (chunk_last_use[chunk] != now || (chunk_flags[chunk] & kChunkReleased) != 0) {
            return nullptr;
        }
    }
    return backed->AllSet(first_block, last_block) ? arena : nullptr;
}

BufferCache::Pair BufferCache::ObtainArenaRange(VAddr addr, u32 size, bool is_written,
                                                bool is_texel_buffer) {
    // The size is mixed in above the 40 address bits and the top 12 bits of the product choose one
    // of 4096 entries. Address and size are compared in full below, so two ranges sharing an entry
    // cost a repeated lookup, not a wrong arena.
    RangeFound& found = ranges_found[((addr ^ (u64{size} << 40)) * 0x9E3779B97F4A7C15ull) >>
                                     (64 - kRangesFoundBits)];
    Buffer* arena = found.arena;
    if (found.addr != addr || found.size != size || found.generation != found_generation ||
        arena == nullptr) {
        // The generation is taken before the three calls below, which may
        // move it, so that an entry made across a change does not answer.
        const u64 generation = found_generation;
        // The last byte is inclusive. An empty range counts as one byte at addr, which avoids an
        // end below its start.
        const u64 last = size != 0 ? addr + size - 1 : addr;
        // A range bound before, however many ranges lie between: the calls
        // would change nothing (blocks are backed only past the backend's
        // check of their range, a released chunk's blocks are backed no
        // more, and its use noted again only where it is needed again).
        arena = ArenaOfReadyRange(addr, last);
        if (arena == nullptr) {
            arena = GetArena(addr >> block_bits, last >> block_bits);
            if (arena == nullptr) {
                // A refused range is not stored in ranges_found, so the next lookup asks GetArena
                // again.
                return {nullptr, 0};
            }
            NoteChunkUse(addr, std::max<u32>(size, 1));
            EnsureResident(arena, addr >> block_bits, last >> block_bits);
        }
        found = RangeFound{addr, arena, generation, size};
    }
    // The upload counter is read before and after, and the difference is credited to this binding.
    const u64 uploaded_before =
        stats.Enabled() ? QmStats::buffer_upload_bytes.load(std::memory_order_relaxed) : 0;
    // A clean read needs no synchronisation: the upload scan would find
    // nothing, and only a texel buffer reads images.
    if (is_written || is_texel_buffer || (size != 0 && tracker.MayNeedUpload(addr, size))) {
        SynchronizeMemory(arena, addr, size, is_written, is_texel_buffer);
    }
    if (stats.Enabled()) {
        stats.NoteArenaBinding(
            addr, size,
            QmStats::buffer_upload_bytes.load(std::memory_order_relaxed) - uploaded_before);
    }
    // Remembers the bytes the GPU is about to write, so that they can be read back before the CPU
    // sees them.
    if (is_written) {
        gpu_written.Add(addr, size);
    }
    // Arena offsets follow guest addresses one to one, so the offset is a plain subtraction.
    return {arena, addr - arena->CpuAddr()};
}

// Brings the arena up to date in a fixed order: collect the ranges, stage them, mark GPU-written
// pages, record the buffer copy, then overlay image data. The image step comes last because its
// contents must land on top of the uploaded guest bytes.
void BufferCache::SynchronizeMemory(Buffer* arena, VAddr addr, u32 size, bool is_written,
                                    bool is_texel_buffer) {
    boost::container::small_vector<vk::BufferCopy, 16> copies;
    u64 total = 0;
    if (size != 0) {
        tracker.ForEachUploadRange(addr, size, is_written, [&](u64, VAddr at, u64 bytes) {
            // At this stage srcOffset is a position within the staging range and dstOffset is
            // still a guest address; UploadCopies turns both into real buffer offsets. Ranges of
            // 4096 and 8192 bytes get positions 0 and 4096, with a total of 12288.
            copies.push_back(vk::BufferCopy{total, at, bytes});
            total += bytes;
        });
    }
    Buffer* const staging = UploadCopies(arena, std::span{copies.data(), copies.size()}, total);
    if (is_written && size != 0) {
        tracker.MarkWrittenAndUnlock(addr, size);
    }
    if (staging != nullptr) {
        // Uses the copies as UploadCopies rewrote them, so it cannot move ahead of that call.
        runtime.CopyBuffer(*staging, *arena, std::span{copies.data(), copies.size()});
    }
    if (!is_written && is_texel_buffer) {
        SynchronizeMemoryFromImage(arena, addr, size);
    }
}

// Rewrites the copies in place and arranges for the staging memory to be filled in one of three
// ways: single small copies, pool batches, or at once. In the first two the fill may still be
// outstanding on return, while the caller already records the GPU copy.
Buffer* BufferCache::UploadCopies(Buffer* arena, std::span<vk::BufferCopy> copies, u64 total) {
    if (copies.empty()) {
        return nullptr;
    }
    QmStats::buffer_upload_bytes.fetch_add(total, std::memory_order_relaxed);
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(total, MemoryType::HostUncached);
    const u64 mask = Common::DisabledOptimizations::Load();
    // With staging offset 0x800 and an arena at 0x100000000, a copy {0, 0x100004000} becomes
    // {0x800, 0x4000}. The old position is returned because the host pointer is computed from it.
    const auto rewrite = [&](vk::BufferCopy& copy) {
        const u64 at = copy.srcOffset;
        copy.srcOffset = staging.offset + at;
        copy.dstOffset -= arena->CpuAddr();
        return at;
    };
    if ((mask & kSyncGuestCopies) == 0 && total < kCopyBatchBytes) {
        for (vk::BufferCopy& copy : copies) {
            // The guest address must be saved first, since rewrite overwrites dstOffset.
            const VAddr source = copy.dstOffset;
            const u64 at = rewrite(copy);
            SmallGuestCopy(QmCopy::Item{&BufferCache::RunGuestCopy, reinterpret_cast<u64>(this),
                                        source, reinterpret_cast<u64>(staging.mapped_data + at),
                                        copy.size, reinterpret_cast<u64>(staging.buffer)});
        }
        return staging.buffer;
    }
    if ((mask & kSyncGuestCopies) == 0) {
        Buffer* const target = staging.buffer;
        const u64 flush_offset = staging.offset;
        // Held by a shared pointer because the pool task outlives this function. After a hand-over
        // a fresh list is made, so a list already given away is not changed again.
        auto batch = std::make_shared<boost::container::small_vector<HostCopy, 8>>();
        u64 batch_bytes = 0;
        const auto hand_over = [&] {
            ++upload_batches;
            AsyncGuestCopy([batch, target, flush_offset, total] {
                for (const HostCopy& c : *batch) {
                    Core::MemoryManager::Instance().CopySparseMemory(c.source, c.destination,
                                                                     c.size);
                }
                // Each batch flushes the whole staging range, not just its own part, so the batch
                // that finishes last covers everything.
                target->Flush(flush_offset, total);
            });
        };
        for (vk::BufferCopy& copy : copies) {
            const VAddr source = copy.dstOffset;
            const u64 at = rewrite(copy);
            batch->push_back({staging.mapped_data + at, source, copy.size});
            batch_bytes += copy.size;
            // A batch closes once it reaches 1 MiB, and a single range is not split. Ranges of
            // 600, 600 and 300 KiB make two batches, of 1200 and 300 KiB.
            if (batch_bytes >= kCopyBatchBytes) {
                hand_over();
                batch = std::make_shared<boost::container::small_vector<HostCopy, 8>>();
                batch_bytes = 0;
            }
        }
        if (!batch->empty()) {
            hand_over();
        }
        return staging.buffer;
    }
    std::vector<HostCopy> work;
    work.reserve(copies.size());
    for (vk::BufferCopy& copy : copies) {
        const VAddr source = copy.dstOffset;
        const u64 at = rewrite(copy);
        work.push_back({staging.mapped_data + at, source, copy.size});
    }
    const auto run = [&work](u64 i) {
        Core::MemoryManager::Instance().CopySparseMemory(work[i].source, work[i].destination,
                                                         work[i].size);
    };
    // Under 2 MiB, or with a single range that cannot be divided, the copies run on the calling
    // thread.
    if (total < 2 * kCopyBatchBytes || work.size() == 1) {
        for (u64 i = 0; i < work.size(); ++i) {
            run(i);
        }
    } else {
        QmCopy::ParallelFor(work.size(), run);
    }
    staging.buffer->Flush(staging.offset, total);
    return staging.buffer;
}

// Queues one guest read, on the command stream if the scheduler has a recorder and otherwise on
// the copy pool. The item's context must be this cache, because the pool path casts it back to
// reach the counter.
void BufferCache::SmallGuestCopy(const QmCopy::Item& item) {
    const u64 mask = Common::DisabledOptimizations::Load();
    if (scheduler.UsesRecorder() && (mask & kNoRecordedCopies) == 0) {
        const u64 sequence = scheduler.RecordHostCopy([item] { RunGuestCopy(item); });
        PendingRead& slot = pending_reads[next_pending_read];
        // The ring holds 256 reads, so the 257th overwrites the first. Keeping the highest
        // overwritten number lets GuestReadsPending still account for reads whose ranges are lost.
        evicted_read = std::max(evicted_read, slot.sequence);
        slot = {item.source, item.source + item.bytes, sequence};
        next_pending_read = (next_pending_read + 1) % kPendingReads;
        newest_read = sequence;
        return;
    }
    // Counted before queueing. Counting afterwards would leave a moment in which the copy is
    // queued yet reported as done, and the worker could decrement first.
    pool_reads.fetch_add(1, std::memory_order_acq_rel);
    QmCopy::Item counted = item;
    counted.run = &BufferCache::RunPoolGuestCopy;
    QmCopy::QueueCopy(counted);
}

void BufferCache::RunPoolGuestCopy(const QmCopy::Item& item) {
    RunGuestCopy(item);
    auto* const cache = reinterpret_cast<BufferCache*>(item.context);
    // Lowered only after the copy, with release order, so a thread that reads 0 with acquire order
    // also sees the finished copy.
    cache->pool_reads.fetch_sub(1, std::memory_order_acq_rel);
}

void BufferCache::AsyncGuestCopy(std::function<void()> copy) {
    pool_reads.fetch_add(1, std::memory_order_acq_rel);
    QmCopy::Async([this, copy = std::move(copy)] {
        copy();
        pool_reads.fetch_sub(1, std::memory_order_acq_rel);
    });
}

// Errs towards true. Pool copies are counted without their ranges, so one outstanding copy holds
// up a write to an unrelated address too.
bool BufferCache::GuestReadsPending(VAddr addr, u64 size) const {
    if (pool_reads.load(std::memory_order_acquire) != 0) {
        return true;
    }
    const u64 replayed = scheduler.HostCopiesReplayed();
    // The highest number handed out has been replayed, so the ring needs no search.
    if (newest_read <= replayed) {
        return false;
    }
    if (evicted_read > replayed) {
        // A copy that left the ring may not have run.
        return true;
    }
    const VAddr end = addr + size;
    return std::any_of(pending_reads.begin(), pending_reads.end(), [&](const PendingRead& read) {
        // Ranges are half-open: a read of 0x1000 to 0x2000 does not conflict with a write starting
        // at 0x2000.
        return read.sequence > replayed && read.start < end && addr < read.end;
    });
}

void BufferCache::RunGuestCopy(const QmCopy::Item& item) {
    u8* const destination = reinterpret_cast<u8*>(item.destination);
    Core::MemoryManager::Instance().CopySparseMemory(item.source, destination, item.bytes);
    Buffer* const owner = reinterpret_cast<Buffer*>(item.target);
    if (owner != nullptr && !owner->MappedData().empty()) {
        // Flush takes an offset within the buffer, so it is recovered from the destination's
        // distance to the start of the mapping. The destination must therefore lie inside the
        // target's mapping.
        owner->Flush(static_cast<u64>(destination - owner->MappedData().data()), item.bytes);
    }
}

// Gives image uploads a staging copy without making arena memory resident. If the GPU has modified
// the range, ObtainBuffer is used instead, and the same test sends it to the arena there.
BufferCache::Pair BufferCache::ObtainBufferForImage(VAddr addr, u32 size) {
    if (size != 0 && tracker.IsRegionGpuModified(addr, size)) {
        return ObtainBuffer(addr, size, false, false);
    }
    const u64 alignment = instance.GetProperties().limits.minStorageBufferOffsetAlignment;
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(std::max<u32>(size, 1), MemoryType::HostUncached, alignment);
    const u64 mask = Common::DisabledOptimizations::Load();
    if ((mask & kSyncGuestCopies) != 0) {
        Core::MemoryManager::Instance().CopySparseMemory(addr, staging.mapped_data, size);
        staging.buffer->Flush(staging.offset, size);
        return {staging.buffer, staging.offset};
    }
    for (u64 at = 0; at < size; at += kCopyBatchBytes) {
        const QmCopy::Item item{&BufferCache::RunGuestCopy, reinterpret_cast<u64>(this), addr + at,
                                reinterpret_cast<u64>(staging.mapped_data + at),
                                std::min<u64>(kCopyBatchBytes, size - at),
                                reinterpret_cast<u64>(staging.buffer)};
        // Tests the whole size, not the piece, so a short tail stays with its upload: 2.5 MiB
        // becomes three pool copies of 1, 1 and 0.5 MiB. Below 1 MiB the loop runs once.
        if (size < kCopyBatchBytes) {
            SmallGuestCopy(item);
        } else {
            AsyncGuestCopy([item] { RunGuestCopy(item); });
        }
    }
    return {staging.buffer, staging.offset};
}

// Returns true when it recorded a write into the buffer, whether a fill or an image copy. False
// leaves the buffer with what the upload put there.
bool BufferCache::SynchronizeMemoryFromImage(Buffer* buffer, VAddr addr, u64 size) {
    if (texture_cache == nullptr) {
        return false;
    }
    const TextureCacheCalls::MetaKind meta = texture_cache->MetaAt(addr);
    if (meta == TextureCacheCalls::MetaKind::HTile) {
        runtime.FillBuffer(*buffer, addr - buffer->CpuAddr(), size, 15);
        return true;
    }
    if (meta != TextureCacheCalls::MetaKind::None) {
        LOG_WARNING("Render.Vulkan", "Unhandled metadata type {}", MetaKindName(meta));
    }
    // Remembers failed searches, one per slot. Address 0x10000 with size 64 gives 0x400 ^ 0x2C40 =
    // 0x2840, whose low eight bits select entry 64. Address, size and epoch must all match, so an
    // image registered since then makes the entry invalid.
    MissEntry& entry = miss_cache[((addr >> 6) ^ (size * 177)) & (kMissCacheSize - 1)];
    const u64 epoch = texture_cache->MemoEpoch();
    if (entry.address == addr && entry.size == size && entry.epoch == epoch &&
        (Common::DisabledOptimizations::Load() & kNoMissCache) == 0) {
        return false;
    }
    ++image_searches;
    Image* const image = texture_cache->FindImageFromRange(addr, size, true);
    if (image == nullptr) {
        entry = MissEntry{addr, static_cast<u32>(size), epoch};
        return false;
    }
    if (runtime.barrier_hook != nullptr) {
        runtime.barrier_hook(runtime.barrier_hook_data);
    }
    texture_cache->TouchImage(*image);
    const ImageInfo& info = image->info;
    ASSERT_MSG(info.guest_address == addr, "Texel buffer aliases image subresources {:x} : {:x}",
               addr, info.guest_address);
    boost::container::small_vector<vk::BufferImageCopy, ImageInfo::MAX_LEVELS> copies;
    // A Vulkan buffer-image copy region names a single aspect, so stencil is dropped and a
    // depth-stencil image copies its depth.
    const vk::ImageAspectFlags aspect = image->aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    for (u32 level = 0; level < info.levels; ++level) {
        const ImageInfo::MipInfo& mip = info.mips_layout[level];
        // Stops at the first level that would end beyond the buffer, keeping the levels before it.
        if (addr + mip.offset + mip.size > buffer->CpuAddr() + buffer->SizeBytes()) {
            break;
        }
        // Offsets here are relative to the image's start; its place in the buffer is passed
        // separately to TileImage. Extents halve per level but stay at least 1, so a width of 5
        // gives 5, 2, 1.
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height,
            vk::ImageSubresourceLayers{aspect, level, 0, info.layers}, vk::Offset3D{0, 0, 0},
            vk::Extent3D{std::max(info.width >> level, 1u), std::max(info.height >> level, 1u),
                         std::max(info.depth >> level, 1u)}});
    }
    if (copies.empty()) {
        return false;
    }
    texture_cache->GetTileManager().TileImage(*image, std::span{copies.data(), copies.size()}, buffer, addr - buffer->CpuAddr());
    return true;
}

// Uploads pending CPU writes for the backed memory as a whole, since shaders using the page table
// can reach blocks that no binding names.
void BufferCache::SynchronizeDmaBuffers() {
    // Walks a snapshot, so a change to the backing list during the calls below cannot upset the
    // iteration.
    const std::vector<Backing> all(backings.begin(), backings.end());
    for (const Backing& backing : all) {
        Buffer* const arena = GetArena(backing.start, backing.start);
        if (arena == nullptr) {
            continue;
        }
        const VAddr addr = backing.start << block_bits;
        SynchronizeMemory(arena, addr, static_cast<u32>((backing.end - backing.start) << block_bits),
                          false, false);
    }
}

} // namespace VideoCore
