/*
 * Connects guest memory events to the buffer cache, the texture cache and the page manager, which
 * it owns. Mapping changes, writes and faults come in as address ranges, are checked against the
 * mapping or page state where needed, and are passed to the caches. It also hooks into the
 * scheduler's submits, and its teardown undoes these links before it frees the caches.
 */
#include "video_core/renderer_vulkan/vk_rasterizer.h"

#include <algorithm>

#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "runtime/memory/memory_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

Rasterizer::Rasterizer(const Instance& instance, Scheduler& scheduler_, Runtime& runtime,
                       AmdGpu::Liverpool* liverpool)
    : instance{instance}, runtime{runtime}, liverpool{liverpool}, scheduler{scheduler_},
      pages{std::make_unique<VideoCore::PageManager>(this)},
      buffer_cache{std::make_unique<VideoCore::BufferCache>(instance, scheduler_, runtime,
                                                            liverpool, nullptr, *pages)},
      texture_cache{std::make_unique<VideoCore::TextureCache>(instance, scheduler_, runtime,
                                                              liverpool, *buffer_cache, *pages)},
      upscaler{std::make_unique<TemporalUpscaler>()} {
    // The texture cache is built on the buffer cache, so the link back can be made only once both
    // exist.
    buffer_cache->SetTextureCache(&texture_cache->BufferCacheCalls());
    // The hook captures this object and the runtime, so both must live until the destructor clears
    // it.
    scheduler.SetSubmitHook([this, &runtime](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache->SubmitPendingArenaBinds(info);
    });
    Core::MemoryManager::Instance().SetRasterizer(this);
    LOG_INFO("Render", "GPU caches: page watching on, {} MiB stream buffer ({})",
             VideoCore::BufferCache::kStreamBufferSize >> 20,
             buffer_cache->GetStreamBuffer().MappedData().empty() ? "device only" : "host-mapped");
}

// Outside links are cut first so that no new call arrives during teardown. The texture cache then
// goes before the buffer cache it refers to, and the page manager last, since both caches were
// given it.
Rasterizer::~Rasterizer() {
    Core::MemoryManager::Instance().SetRasterizer(nullptr);
    scheduler.SetSubmitHook({});
    buffer_cache->SetTextureCache(nullptr);
    upscaler.reset();
    texture_cache.reset();
    buffer_cache.reset();
    pages.reset();
}

bool Rasterizer::InvalidateMemory(VAddr address, u64 length, bool) {
    if (!IsMapped(address, length)) {
        return false;
    }
    buffer_cache->InvalidateMemory(address, length, IsGpuSideThread());
    texture_cache->InvalidateMemory(address, length);
    return true;
}

void Rasterizer::MapMemory(VAddr, u64) {}

void Rasterizer::RegisterMemory(VAddr address, u64 length) {
    pages->OnGpuMap(address, length);
}

// There is no mapping check here, unlike in InvalidateMemory. The caches drop the range before the
// page manager is told it is gone.
void Rasterizer::UnmapMemory(VAddr address, u64 length) {
    buffer_cache->InvalidateMemory(address, length, false);
    texture_cache->UnmapMemory(address, length);
    pages->OnGpuUnmap(address, length);
}

bool Rasterizer::IsMapped(VAddr address, u64 length) {
    return length != 0 && runtime_memory_is_mapped(address, length);
}

bool Rasterizer::IsGpuSideThread() {
    return false;
}

// Returns false for a fault that is not the caches' concern: none of the low seven state bits set,
// or an unmapped address.
bool Rasterizer::OnWriteFault(VAddr address, bool on_gpu_thread) {
    if ((pages->PageStateOf(address) & 0x7F) == 0 || !IsMapped(address, 1)) {
        return false;
    }
    // The size of the faulting write is unknown, so up to 8 bytes are invalidated, but never past
    // the page: 3 bytes before its end, only 3.
    const u64 page_left =
        VideoCore::PageManager::kPageSize - address % VideoCore::PageManager::kPageSize;
    buffer_cache->InvalidateMemory(address, std::min<u64>(8, page_left), on_gpu_thread);
    texture_cache->InvalidateMemory(address, std::min<u64>(8, page_left));
    buffer_cache->ExtendWriteFault(address);
    return true;
}

bool Rasterizer::ReadMemory(VAddr address, u64 length, bool on_gpu_thread) {
    if ((pages->PageStateOf(address) & 0x80) == 0 || !IsMapped(address, 1)) {
        return false;
    }
    // A length of 0 still reads one byte, so an accepted fault is always served.
    buffer_cache->ReadMemory(address, std::max<u64>(length, 1), false, on_gpu_thread);
    return true;
}

} // namespace Vulkan
