// What happens to guest memory outside the command stream (maps, unmaps,
// CPU writes, faults on watched pages), the ranges queued draws will write,
// and the PM4 packets' fills, copies, GDS writes and reads, and reads of
// memory the GPU holds newer.

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "common/logging/log_once.h"
#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "runtime/memory/memory_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/transfers/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// The page-state bits of the page manager: a watched write (low seven bits)
// and a watched read (bit 7).
constexpr u8 kWriteWatched = 0x7F;
constexpr u8 kReadWatched = 0x80;

// The fault window of a write: 8 bytes, or what is left of the mapped range.
constexpr u64 kFaultWindow = 8;

// The bytes of [offset, offset + size) that lie inside the GDS buffer. A
// packet's range past it would have the device write or read outside the
// buffer; the rest is dropped, with one line.
u32 GdsBytes(u64 offset, u32 size) {
    constexpr u64 limit = VideoCore::BufferCache::kGdsBufferSize;
    const u32 fit = offset >= limit ? 0 : static_cast<u32>(std::min<u64>(size, limit - offset));
    if (fit < size) {
        LOG_ERROR_ONCE("Render.Vulkan",
                       "GDS access of {:#x} bytes at offset {:#x} runs past the {} KiB GDS "
                       "buffer: {:#x} bytes dropped",
                       size, offset, limit >> 10, size - fit);
    }
    return fit;
}

} // namespace

// The mapped set.

void Rasterizer::AddMapped(u64 address, u64 size, bool add) {
    if (size == 0 || address + size < address) {
        return;
    }
    std::scoped_lock lock{mapped_mutex};
    const auto interval = MappedSet::interval_type(address, address + size);
    if (add) {
        mapped_ranges.add(interval);
    } else {
        mapped_ranges.subtract(interval);
    }
}

bool Rasterizer::IsMappedLocked(u64 address, u64 size) const {
    if (size == 0 || address > std::numeric_limits<u64>::max() - size) {
        return false;
    }
    const auto interval = MappedSet::interval_type(address, address + size);
    const auto it = mapped_ranges.find(interval);
    // Adjacent intervals are joined, so a range inside the set lies in one.
    return it != mapped_ranges.end() && boost::icl::contains(*it, interval);
}

bool Rasterizer::IsMapped(VAddr address, u64 size) {
    Common::RecursiveSharedLock lock{mapped_mutex};
    return IsMappedLocked(address, size);
}

u64 Rasterizer::MappedBytesFrom(u64 address) {
    Common::RecursiveSharedLock lock{mapped_mutex};
    const auto it = mapped_ranges.find(address);
    if (it == mapped_ranges.end()) {
        return 0;
    }
    return it->upper() - address;
}

// The hooks.

void Rasterizer::RegisterMemory(VAddr address, u64 size) {
    pages->OnGpuMap(address, size);
}

void Rasterizer::MapMemory(VAddr address, u64 size) {
    AddMapped(address, size, true);
}

void Rasterizer::UnmapMemory(VAddr address, u64 size) {
    DrainDrawPipe(261, __LINE__, "UnmapMemory");
    buffer_cache->InvalidateMemory(address, size, false);
    texture_cache->UnmapMemory(address, size);
    pages->OnGpuUnmap(address, size);
    AddMapped(address, size, false);
}

bool Rasterizer::InvalidateMemory(VAddr address, u64 size, bool gpu_side) {
    DrainDrawPipe(261, __LINE__, "InvalidateMemory");
    if (!IsMapped(address, size)) {
        return false;
    }
    buffer_cache->InvalidateMemory(address, size, gpu_side || IsGpuSideThread());
    texture_cache->InvalidateMemory(address, size);
    return true;
}

bool Rasterizer::OnWriteFault(VAddr address, bool gpu_side) {
    DrainDrawPipe(261, __LINE__, "OnWriteFault");
    DrainDrawPipe(261, __LINE__, "InvalidateMemory");
    // Only a page the caches watch is theirs: any other fault goes on to
    // the fault report rather than being retried forever.
    if ((pages->PageStateOf(address) & kWriteWatched) == 0) {
        return false;
    }
    // A write near the end of a mapped range: the window ends with it.
    const u64 window = std::min(kFaultWindow, MappedBytesFrom(address));
    if (window == 0) {
        return false;
    }
    buffer_cache->InvalidateMemory(address, window, gpu_side);
    texture_cache->InvalidateMemory(address, window);
    buffer_cache->ExtendWriteFault(address);
    return true;
}

bool Rasterizer::ReadMemory(VAddr address, u64 size, bool gpu_side) {
    DrainDrawPipe(261, __LINE__, "ReadMemory");
    if ((pages->PageStateOf(address) & kReadWatched) == 0) {
        return false;
    }
    const u64 length = std::min(std::max<u64>(size, 1), MappedBytesFrom(address));
    if (length == 0) {
        return false;
    }
    buffer_cache->ReadMemory(address, length, false, gpu_side);
    return true;
}

void Rasterizer::ProcessDownloadImages() {
    DrainDrawPipe(261, __LINE__, "ProcessDownloadImages");
    texture_cache->ProcessDownloadImages();
}

// Pending GPU writes of queued draws.

void Rasterizer::PendingWriteList::Note(u64 address, u64 size, u64 position) {
    if (size == 0) {
        return;
    }
    const u64 end = address + size;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const PendingWrite& entry) {
        return entry.start <= end && address <= entry.end;
    });
    if (it != entries.end()) {
        it->start = std::min(it->start, address);
        it->end = std::max(it->end, end);
        it->position = position;
    } else {
        entries.push_back({address, end, position});
    }
    min_start = std::min(min_start, address);
    max_end = std::max(max_end, end);
}

bool Rasterizer::PendingWriteList::Overlaps(u64 address, u64 size, u64 consumed, bool landing) {
    if (entries.empty() || address >= max_end || address + size <= min_start) {
        return false;
    }
    if (++calls % 64 == 0 && !landing) {
        std::erase_if(entries,
                      [consumed](const PendingWrite& entry) { return consumed >= entry.position; });
        min_start = ~u64{0};
        max_end = 0;
        for (const PendingWrite& entry : entries) {
            min_start = std::min(min_start, entry.start);
            max_end = std::max(max_end, entry.end);
        }
    }
    const u64 end = address + size;
    return std::any_of(entries.begin(), entries.end(), [&](const PendingWrite& entry) {
        return entry.start < end && address < entry.end && (entry.position > consumed || landing);
    });
}

void Rasterizer::NotePendingGpuWrite(VAddr address, u64 size) {
    if (!HasDrawPipe()) {
        return;
    }
    pending_writes.Note(address, size, DrawPipeEnqueued());
}

bool Rasterizer::PendingWriteOverlaps(VAddr address, u64 size) {
    return pending_writes.Overlaps(address, size, DrawPipeExecuted(),
                                   scheduler.DeferredSignalsPending());
}

// PM4 memory work.

bool Rasterizer::WriteGuestMemory(VAddr address, const void* data, u64 size) {
    if (size == 0) {
        return true;
    }
    // An end-of-pipe value behind the host copies is off the GPU side on
    // whatever thread runs it: the copy pool's or one that waits for that
    // pool and helps it, the command processor's among them, which would
    // otherwise wait here for the very signal it runs.
    const bool gpu_side = IsGpuSideThread() && !QmCopy::InCallback();
    if (gpu_side) {
        // Host copies recorded before the write read guest memory when they
        // run: those that read the range take the old bytes first, and an
        // end-of-pipe value still on its way behind them lands before this
        // write. (Off the GPU side, the write is such a value itself, which
        // ran after the copies before it.)
        DrainDrawPipe(261, __LINE__, "WriteGuestMemory");
        if (buffer_cache->GuestReadsPending(address, size)) {
            scheduler.WaitHostCopies();
        }
        scheduler.WaitDeferredSignals();
    }
    const bool gpu_newer = buffer_cache->IsRegionGpuModified(address, size);
    const bool gpu_copy = gpu_side && gpu_newer && address % 4 == 0 && size % 4 == 0;
    if (gpu_side && gpu_newer && !gpu_copy) {
        // Bytes the GPU copy cannot take in place: its newer bytes come back
        // to guest memory first, and the write lands on them.
        buffer_cache->InvalidateMemory(address, size, true);
    }
    const bool written = memory->TryWriteBacking(address, data, size);
    if (!gpu_side) {
        // An end-of-pipe value after the host copies, over no image and no
        // data the GPU holds newer (WritesOnGpuSide): neither the texture
        // cache's lock nor a read-back, whose holders and runner may wait
        // for this very thread's pool.
        buffer_cache->MarkCpuWritten(address, size);
        if (gpu_newer) {
            LOG_WARNING_ONCE("Render.Vulkan",
                             "A write of {} bytes at {:#x} off the GPU side over data the GPU "
                             "holds newer: the GPU keeps its own",
                             size, address);
        }
        return written;
    }
    if (gpu_copy) {
        // Guest memory has the bytes for the CPU; the GPU's copy, newer
        // around them, gets them in the command stream.
        const auto [buffer, offset] =
            buffer_cache->ObtainBuffer(address, static_cast<u32>(size), true, false);
        if (buffer != nullptr) {
            std::vector<u32> words(size / 4);
            std::memcpy(words.data(), data, size);
            runtime.InlineData(*buffer, offset, words);
        }
    } else if (!gpu_newer) {
        buffer_cache->InvalidateMemory(address, size, true);
    }
    texture_cache->InvalidateMemory(address, size);
    return written;
}

bool Rasterizer::WritesOnGpuSide(VAddr address, u64 size) {
    return buffer_cache->IsRegionGpuModified(address, size) ||
           texture_cache->HoldsImages(address, size);
}

void Rasterizer::FillBuffer(VAddr address, u32 size, u32 value, bool is_gds) {
    DrainDrawPipe(261, __LINE__, "FillBuffer");
    ASSERT_MSG(address % 4 == 0 && size % 4 == 0,
               "FillBuffer address and size must be a multiple of 4 bytes");
    if (size == 0) {
        return;
    }
    if (is_gds) {
        const u32 fit = GdsBytes(address, size);
        if (fit != 0) {
            runtime.FillBuffer(buffer_cache->GetGdsBuffer(), address, fit, value);
        }
        return;
    }
    // A fill of fast-clear metadata clears the whole surface.
    texture_cache->SetMetaClearMask(address, 0xFFFFFFFF);
    if (!buffer_cache->IsRegionGpuModified(address, size)) {
        // The GPU holds nothing newer: the CPU writes the words, and what
        // lies outside guest mappings is dropped.
        const std::vector<u32> words(size / 4, value);
        WriteGuestMemory(address, words.data(), size);
        return;
    }
    texture_cache->InvalidateMemoryFromGPU(address, size);
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(address, size, true, false);
    if (buffer != nullptr) {
        runtime.FillBuffer(*buffer, offset, size, value);
    }
}

void Rasterizer::CopyBuffer(VAddr dst, VAddr src, u32 size, bool dst_gds, bool src_gds) {
    DrainDrawPipe(261, __LINE__, "CopyBuffer");
    if (src_gds) {
        size = GdsBytes(src, size);
    }
    if (dst_gds) {
        size = GdsBytes(dst, size);
    }
    if (size == 0) {
        return;
    }
    if (!dst_gds && !src_gds && !buffer_cache->IsRegionGpuModified(dst, size) &&
        !buffer_cache->IsRegionGpuModified(src, size) &&
        !texture_cache->FindImageFromRange(src, size, true)) {
        // Both sides are the CPU's: a plain copy, unmapped source bytes read
        // as zero and unmapped destination bytes dropped.
        std::vector<u8> bytes(size);
        runtime_memory_read_backing(src, bytes.data(), size);
        WriteGuestMemory(dst, bytes.data(), size);
        return;
    }
    if (!dst_gds) {
        texture_cache->InvalidateMemoryFromGPU(dst, size);
    }
    VideoCore::BufferCache::Pair source{};
    if (src_gds) {
        source = {&buffer_cache->GetGdsBuffer(), src};
    } else {
        source = buffer_cache->ObtainBuffer(src, size, false, true);
    }
    VideoCore::BufferCache::Pair destination{};
    if (dst_gds) {
        destination = {&buffer_cache->GetGdsBuffer(), dst};
    } else {
        destination = buffer_cache->ObtainBuffer(dst, size, true, true);
    }
    if (source.buffer == nullptr || destination.buffer == nullptr) {
        return;
    }
    const vk::BufferCopy region{source.offset, destination.offset, size};
    runtime.CopyBuffer(*source.buffer, *destination.buffer, std::span{&region, 1});
}

void Rasterizer::WriteGds(VAddr offset, const void* data, u32 size) {
    DrainDrawPipe(261, __LINE__, "WriteGds");
    const u32 fit = GdsBytes(offset, size);
    if (fit == 0) {
        return;
    }
    // A copy, which has no alignment rule, where a fill or an update would
    // need whole dwords.
    const StagingBufferRef staging = runtime.Staging().Request(fit, VideoCore::MemoryType::HostUncached);
    std::memcpy(staging.mapped_data, data, fit);
    staging.buffer->Flush(staging.offset, fit);
    const vk::BufferCopy region{staging.offset, offset, fit};
    runtime.CopyBuffer(*staging.buffer, buffer_cache->GetGdsBuffer(), std::span{&region, 1});
}

u32 Rasterizer::ReadDataFromGds(u32 offset) {
    DrainDrawPipe(261, __LINE__, "ReadDataFromGds");
    u32 value = 0;
    // A dword past the GDS reads as 0.
    if (u64{offset} + sizeof(value) <= VideoCore::BufferCache::kGdsBufferSize) {
        // The fills and copies recorded before, and the shaders' counters,
        // reach the GDS only when the GPU runs them.
        ReadBack(buffer_cache->GetGdsBuffer(), offset, &value, sizeof(value));
    }
    return value;
}

bool Rasterizer::ReadGpuMemory(VAddr address, void* out, u32 size) {
    DrainDrawPipe(261, __LINE__, "ReadGpuMemory");
    if (size == 0 || !buffer_cache->IsRegionGpuModified(address, size)) {
        return false;
    }
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(address, size, false, false);
    if (buffer == nullptr) {
        return false;
    }
    ReadBack(*buffer, offset, out, size);
    return true;
}

void Rasterizer::ReadBack(const VideoCore::Buffer& buffer, u64 offset, void* out, u32 size) {
    const StagingBufferRef staging = runtime.Staging().Request(size, VideoCore::MemoryType::HostCached);
    const vk::BufferCopy region{offset, staging.offset, size};
    runtime.CopyBuffer(buffer, *staging.buffer, std::span{&region, 1});
    Finish();
    staging.buffer->Invalidate(staging.offset, size);
    std::memcpy(out, staging.mapped_data, size);
}

} // namespace Vulkan
