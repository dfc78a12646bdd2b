// Coherence between guest memory and its GPU mirror: CPU writes mark pages
// CPU-modified (reading newer GPU data back first), CPU reads of GPU-written
// pages read them back, and only the bytes the GPU wrote are copied.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/disabled_optimizations.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace VideoCore {

namespace {

constexpr u64 kNoWriteWindow = 0x10000;
constexpr u64 kStagingAlign = 64;

} // namespace

u64 FaultWindowFor(const char* text) {
    if (text == nullptr) {
        return 256ull << 10;
    }
    char* end = nullptr;
    u64 kib = std::strtoull(text, &end, 10);
    if (end == text) {
        kib = 0;
    }
    if (kib > 1024) {
        return 1ull << 20;
    }
    return std::bit_ceil(std::max<u64>(kib, 4)) << 10;
}

bool BufferCache::MarkCpuModifiedParts(VAddr addr, u64 size, bool stop_at_gpu_data) {
    bool gpu_data = false;
    tracker.IteratePages<false>(addr, size, [&](RegionManager* region, u64 offset, u64 part) {
        region->Lock().lock();
        const bool gpu = region->IsRegionModified<Type::Gpu>(offset, part);
        if (!gpu) {
            region->ChangeRegionState<Type::Cpu, true>(offset, part);
        }
        region->Lock().unlock();
        gpu_data = gpu_data || gpu;
        return gpu && stop_at_gpu_data;
    });
    return gpu_data;
}

void BufferCache::InvalidateMemory(VAddr addr, u64 size, bool on_gpu_thread) {
    if (size != 0 && MarkCpuModifiedParts(addr, size, true)) {
        ReadMemory(addr, size, true, on_gpu_thread);
    }
}

void BufferCache::MarkCpuWritten(VAddr addr, u64 size) {
    if (size != 0) {
        MarkCpuModifiedParts(addr, size, false);
    }
}

void BufferCache::ReadMemory(VAddr addr, u64 size, bool is_write, bool on_gpu_thread) {
    // The command processor's own thread (whatever its caller believed) runs
    // the work itself: sending and waiting there would never return.
    if (on_gpu_thread || liverpool == nullptr || liverpool->IsCommandProcessorThread()) {
        ReadMemoryWork(addr, size, is_write);
        return;
    }
    // The arena state belongs to the GPU-side threads: the command processor
    // runs the work while this (guest) thread waits.
    auto done = std::make_shared<std::atomic<u32>>(0);
    liverpool->SendCommand([this, addr, size, is_write, done] {
        ReadMemoryWork(addr, size, is_write);
        done->fetch_add(1, std::memory_order_release);
        done->notify_all();
    });
    for (u32 spin = 0; spin < 64 && done->load(std::memory_order_acquire) == 0; ++spin) {
        std::this_thread::yield();
    }
    while (done->load(std::memory_order_acquire) == 0) {
        done->wait(0, std::memory_order_acquire);
    }
}

void BufferCache::ReadMemoryWork(VAddr addr, u64 size, bool is_write) {
    const u64 last = addr + std::max<u64>(size, 1) - 1;
    Buffer* const arena = GetArena(addr >> block_bits, last >> block_bits);
    if (arena == nullptr) {
        return;
    }
    const VAddr arena_end = arena->CpuAddr() + arena->SizeBytes();
    const VAddr start = std::max(arena->CpuAddr(), addr & ~(kReadbackWindow - 1));
    const VAddr end = std::min(arena_end, std::max(start + kReadbackWindow, addr + size));
    if (!DownloadMemory(arena, start, end - start)) {
        // GPU-modified pages with no GPU-written byte in the window: nothing
        // is newer on the GPU. Kept, the marks (in read-back mode 2, the read
        // watchers) would fault on every read forever, and a write would
        // leave a page read-watched but writable, which the page manager
        // refuses.
        tracker.UnmarkRegionAsGpuModified(start, end - start);
    }
    if (is_write) {
        tracker.MarkRegionAsCpuModified(addr, size);
    }
}

bool BufferCache::DownloadMemory(Buffer* buffer, VAddr addr, u64 size) {
    if (size == 0) {
        return false;
    }
    boost::container::small_vector<vk::BufferCopy, 16> copies;
    u64 total = 0;
    tracker.IteratePages<false>(addr, size, [&](RegionManager* region, u64 offset, u64 part) {
        region->Lock().lock();
        const u64 first = offset >> RegionManager::kPageBits;
        const u64 end = std::min<u64>(
            RegionManager::kPages,
            (offset + part + RegionManager::kPageSize - 1) >> RegionManager::kPageBits);
        RegionBits pages;
        pages.SetRange(first, end);
        pages &= region->Bits(Type::Gpu);
        for (const auto& run : pages) {
            const VAddr run_start = region->CpuAddr() + run.start * RegionManager::kPageSize;
            const u64 run_size = (run.end - run.start) * RegionManager::kPageSize;
            gpu_written.ForEachInRange(run_start, run_size, [&](VAddr s, VAddr e) {
                copies.push_back(vk::BufferCopy{s - buffer->CpuAddr(), total, e - s});
                total += (e - s + kStagingAlign - 1) & ~(kStagingAlign - 1);
            });
            gpu_written.Subtract(run_start, run_size);
        }
        region->Lock().unlock();
        return false;
    });
    if (copies.empty()) {
        return false;
    }
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(total, MemoryType::HostCached, kStagingAlign);
    for (vk::BufferCopy& copy : copies) {
        copy.dstOffset += staging.offset;
    }
    runtime.CopyBuffer(*buffer, *staging.buffer, std::span{copies.data(), copies.size()});
    scheduler.Finish();
    staging.buffer->Invalidate(staging.offset, total);
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    for (const vk::BufferCopy& copy : copies) {
        (void)memory.TryWriteBacking(buffer->CpuAddr() + copy.srcOffset,
                                     staging.mapped_data + (copy.dstOffset - staging.offset),
                                     copy.size);
    }
    tracker.UnmarkRegionAsGpuModified(addr, size);
    return true;
}

void BufferCache::ExtendWriteFault(VAddr addr) {
    static const u64 window = [] {
        const char* setting = std::getenv("QM_FAULT_WINDOW");
        const u64 bytes = FaultWindowFor(setting);
        Platform::Environment::SayUnlessWhole("QM_FAULT_WINDOW", setting, 0, 1024,
                                              "a whole number of KiB up to 1024",
                                              std::to_string(bytes >> 10));
        return bytes;
    }();
    if (window <= 4096 || (Common::DisabledOptimizations::Load() & kNoWriteWindow) != 0) {
        return;
    }
    tracker.ExtendWriteFault(addr - addr % window, window);
}

} // namespace VideoCore
