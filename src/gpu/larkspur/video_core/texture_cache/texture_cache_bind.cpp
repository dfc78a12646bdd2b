// What the rasterizer and the presenter call after FindImage: the binding
// entry points with the upload of guest memory (RefreshImage), the lookup by
// exact start address, and the ways guest memory and images are kept
// consistent: CPU and GPU writes, unmapping, read-backs and deletion.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "common/settings.h"
#include "core/memory/memory_manager.h"
#include "gpu/shim/prompts/qmport_prompts.h"
#include "runtime/memory/memory_services.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/cache_calls.h"
#include "video_core/texture_cache/portraits.h"
#include "video_core/texture_cache/texture_cache.h"

namespace EmulatorSettingsImpl {
// The function-local static is initialised at the first call, even with several threads calling,
// so a later change of the environment has no effect.
bool IsReadbackLinearImagesEnabled() {
    static const bool enabled = Flag("QM_READBACK_LINEAR", false);
    return enabled;
}
} // namespace EmulatorSettingsImpl

namespace VideoCore {

using Common::SlotId;

namespace {

// Serves twice: as the read size of HashGuestMemory and as the largest size that RefreshImage
// hashes without another reason to (a level, or a whole image after its upload).
constexpr u64 kHashChunk = 64 * 1024;
// FindImageFromRange compares these bits together: the result equals GpuModified only for an image
// that the GPU wrote and that has no dirty bit pending.
constexpr u32 kLowFlags = ImageFlagBits::Dirty | ImageFlagBits::GpuModified;
/// Bit 30 of the optimisation mask: UpdateImage always takes the locked path.
constexpr u64 kNoUpToDateTest = u64{1} << 30;
/// Bit 33: FindTexture ignores the caller's view memo.
constexpr u64 kNoViewMemo = u64{1} << 33;

/// The levels of the image whose bytes [address, end) reaches, one bit each.
u32 LevelsWritten(const ImageInfo& info, u64 address, u64 end) {
    // Both ranges are half open, so touching ends do not count. With level 0 at offset 0 (0x4000
    // bytes) and level 1 at 0x4000 (0x1000 bytes), a write of offsets 0x3000 to 0x4800 gives 0b11,
    // and one ending at 0x4000 gives 0b01.
    u32 levels = 0;
    for (u32 m = 0; m < std::min(info.levels, ImageInfo::MAX_LEVELS); ++m) {
        const u64 start = info.guest_address + info.mips_layout[m].offset;
        if (start < end && address < start + info.mips_layout[m].size) {
            levels |= 1u << m;
        }
    }
    return levels;
}

// Picks the images queued for read-back. DownloadImageMemory writes plain rows to guest memory
// with no tiling step; tiled images up to 8 wide are let through as well.
bool LinearOrNarrow(const Image& image) {
    return !image.info.IsTiled() || image.info.width <= 8;
}

/// The host detiling of an upload (TileManager::DetilesOnHost accepted the
/// image, and no page of it holds GPU-written bytes): from guest memory in
/// place, or, where the range has holes or its pages may be read-protected,
/// from a copy of it that reads past those.
std::pair<const Buffer*, u64> DetileGuestOnHost(TileManager& tiles, Vulkan::Runtime& runtime,
                                                const ImageInfo& info) {
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    const u32 size = info.guest_size;
    // The guest address is used directly as a host pointer here, which holds only when the whole
    // range can be read in place. A null buffer with a byte span tells DetileImage that the source
    // is host memory.
    if (memory.IsReadableInPlace(info.guest_address, size)) {
        return tiles.DetileImage(nullptr, 0, info,
                                 {reinterpret_cast<const u8*>(info.guest_address), size});
    }
    const Vulkan::StagingBufferRef copy = runtime.Staging().Request(size, MemoryType::HostCached);
    memory.CopySparseMemory(info.guest_address, copy.mapped_data, size);
    return tiles.DetileImage(nullptr, 0, info, {copy.mapped_data, size});
}

} // namespace

// The state is fed in pieces, which gives the same digest as one pass over the whole range, so
// results of different callers can be compared. A size of 0 reads nothing and yields the hash of
// empty input.
u64 HashGuestMemory(u64 address, u64 size) {
    // Through the backing: a page that the page manager read-protects must
    // not fault a GPU-side thread that holds the cache lock.
    XXH3_state_t* const state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::array<u8, kHashChunk> chunk;
    // The last piece is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928.
    for (u64 done = 0; done < size;) {
        const u64 n = std::min<u64>(kHashChunk, size - done);
        runtime_memory_read_backing(address + done, chunk.data(), n);
        XXH3_64bits_update(state, chunk.data(), n);
        done += n;
    }
    const u64 hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

// Covers the full guest range in one hash and is meant for comparison with `hash`. The entries of
// `mip_hashes` cover one level each and are equal to it only when a single level fills the whole
// range.
u64 TextureCache::MaybeDirtyHash(const Image& image) const {
    return HashGuestMemory(image.info.guest_address, image.info.guest_size);
}

// Answers whether UpdateImage would have nothing to do, one condition for each of its steps: no
// dirty bit (refresh), the watched range equal to the full CPU range (track), and the image
// stamped with the current collector tick (touch). An image used for the first time in a tick
// therefore takes the locked path once.
bool TextureCache::IsUpToDate(SlotId id) const {
    const Image& image = slot_images[id];
    const u32 flags = image.flags & (ImageFlagBits::Registered | ImageFlagBits::Dirty);
    return flags == ImageFlagBits::Registered && image.track_addr == image.cpu_addr &&
           image.track_addr_end == image.cpu_addr_end && image.lru_tick == gc_tick;
}

bool TextureCache::RefreshPortraitSlot(Image& image) {
    const ImageInfo& info = image.info;
    const vk::Format format = info.pixel_format;
    const bool bgra = format == vk::Format::eB8G8R8A8Unorm || format == vk::Format::eB8G8R8A8Srgb;
    const bool rgba = format == vk::Format::eR8G8B8A8Unorm || format == vk::Format::eR8G8B8A8Srgb;
    const u32 size = info.width;
    // Cheap tests on the description come first, so that ordinary textures never pay for the read
    // of level 0 below. Clearing `portrait_slot` also stops FindTexture from polling a picture
    // version for this image.
    if (size != info.height || (size != 64 && size != 128) || info.layers != 1 ||
        !(bgra || rgba) || info.guest_address == 0) {
        image.portrait_slot = ~0u;
        return false;
    }
    std::vector<u8> level0(u64{size} * size * 4);
    Core::MemoryManager::Instance().CopySparseMemory(info.guest_address + info.mips_layout[0].offset,
                                                     level0.data(), level0.size());
    // The slot is recognised from the guest pixels themselves, so it is looked up anew at each
    // refresh: when the game reuses the memory for another texture the result is negative and the
    // normal upload runs.
    const int slot = QmPortraits::PlaceholderSlot(level0, static_cast<int>(size));
    image.portrait_slot = slot < 0 ? ~0u : static_cast<u32>(slot);
    if (slot < 0) {
        return false;
    }
    std::vector<u8> picture(QmPortraits::kPictureBytes, 0);
    u32 version = 0;
    const bool shown = qmcoop_portrait_slot(slot, picture.data(), picture.size(), &version) != 0;
    // Version and output height are what the picture was made for. FindTexture compares both with
    // the current values and marks the image CpuDirty when either differs.
    image.portrait_version = version;
    image.portrait_height = PortraitOutputHeight();
    const int on_screen = QmPortraits::ShownPixels(static_cast<int>(image.portrait_height));
    std::vector<u8> fitted;
    // Without a picture to show, `fitted` stays empty and the chain is built from that. The upload
    // still happens, so the marker colour does not stay on the texture.
    if (shown) {
        fitted = QmPortraits::FitToScreen(picture, QmPortraits::kPictureSize,
                                          static_cast<int>(size), on_screen);
    }
    const u32 levels = std::min(info.levels, ImageInfo::MAX_LEVELS);
    const std::vector<u8> chain =
        QmPortraits::MipChain(fitted, bgra, static_cast<int>(levels), static_cast<int>(size));
    Vulkan::StagingBufferPool& staging = runtime.Staging();
    const Vulkan::StagingBufferRef ref = staging.Request(chain.size(), MemoryType::HostUncached, 16);
    std::memcpy(ref.mapped_data, chain.data(), chain.size());
    // Host writes to memory that is not coherent become visible to the GPU only after a flush.
    ref.buffer->Flush(ref.offset, chain.size());
    boost::container::small_vector<vk::BufferImageCopy, 14> copies;
    for (u32 m = 0; m < levels; ++m) {
        // The side halves per level and stops at 1: a texture of 128 goes 128, 64, 32 and so on
        // down to 1.
        const u32 side = std::max(size >> m, 1u);
        copies.push_back(vk::BufferImageCopy{
            ref.offset + QmPortraits::MipOffset(static_cast<int>(m), static_cast<int>(size)), 0, 0,
            vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, m, 0, 1},
            vk::Offset3D{0, 0, 0}, vk::Extent3D{side, side, 1}});
    }
    // Vulkan does not allow buffer to image copies inside a render pass, so a running one is ended
    // first.
    scheduler.EndRendering();
    runtime.UploadImage(image, *ref.buffer, std::span{copies.data(), copies.size()});
    // The image now holds the picture on purpose and not the guest bytes. `hash` stays 0 from
    // RefreshImage, so a later MaybeCpuDirty refresh cannot take the guest's placeholder for the
    // content and skip.
    image.flags &= ~(ImageFlagBits::MaybeCpuDirty | ImageFlagBits::CpuDirty |
                     ImageFlagBits::GpuDirty);
    LOG_INFO("Render.Vulkan",
             "Party portraits: slot {} texture {:#x} ({}, {} px, {} levels) shows {} (version {}, "
             "{} px on the screen)",
             slot, info.guest_address, vk::to_string(format), size, levels,
             fitted.empty() ? "nothing" : "the member's picture", version, on_screen);
    return true;
}

void TextureCache::NotePortraitTexture(Image& image) {
    const vk::Format format = image.info.pixel_format;
    // GpuModified separates a rendered image from an uploaded texture of the same size and format.
    // The format decides the swap: BGRA pixels are exchanged to RGBA for the receiver.
    if (image.info.width == 560 && image.info.height == 768 &&
        (format == vk::Format::eB8G8R8A8Srgb || format == vk::Format::eR8G8B8A8Srgb) &&
        (image.flags & ImageFlagBits::GpuModified)) {
        CaptureStatusModel(image, format == vk::Format::eB8G8R8A8Srgb);
    }
}

void TextureCache::CaptureStatusModel(Image& image, bool swap) {
    // Half of the minimum keeps `now - last` from overflowing at the first call while still lying
    // far more than 500 ms back. Being static, the limit is shared by all images.
    static std::atomic<s64> last_capture{std::numeric_limits<s64>::min() / 2};
    const s64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    s64 last = last_capture.load(std::memory_order_relaxed);
    // Of several threads that pass the time test together, the exchange lets one through; the
    // others see a changed value and leave.
    if (now - last < 500 || !last_capture.compare_exchange_strong(last, now)) {
        return;
    }
    if (image.backing_image == nullptr) {
        return;
    }
    const u32 width = image.info.width;
    const u32 height = image.info.height;
    const u64 bytes = u64{width} * height * 4;
    Vulkan::StagingBufferPool& staging = runtime.Staging();
    // The final argument asks for an allocation that outlives this call; the deferred operation
    // below must give it back with FreeDeferred.
    const Vulkan::StagingBufferRef ref = staging.Request(bytes, MemoryType::HostCached, 16, true);
    const vk::BufferImageCopy copy{ref.offset, 0, 0,
                                   vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   vk::Offset3D{0, 0, 0}, vk::Extent3D{width, height, 1}};
    runtime.DownloadImage(image, *ref.buffer, std::span{&copy, 1});
    // Runs once the GPU has finished the copy. It captures sizes and the staging reference by
    // value and nothing of the image, which may be deleted by then.
    scheduler.DeferPriorityOperation([&staging, ref, bytes, width, height, swap] {
        ref.buffer->Invalidate(ref.offset, bytes);
        // The pixels are copied out because the staging memory is returned before they are used.
        std::vector<u8> pixels(ref.mapped_data, ref.mapped_data + bytes);
        // Handed back before the co-op side sees the picture.
        staging.FreeDeferred(ref);
        if (swap) {
            // Exchanges bytes 0 and 2 of each pixel, so B, G, R, A becomes R, G, B, A; green and
            // alpha stay.
            for (u64 at = 0; at + 3 < pixels.size(); at += 4) {
                std::swap(pixels[at], pixels[at + 2]);
            }
        }
        qmcoop_portrait_model(pixels.data(), static_cast<s32>(width), static_cast<s32>(height));
    });
}

void TextureCache::SetAlias(SlotId id, SlotId target) {
    Image& image = slot_images[id];
    image.alias_id = target;
    // A target that is not live stores serial 0, which ResolveAlias never accepts, so such an
    // alias counts as stale from the start.
    image.alias_serial = slot_images.Contains(target) ? slot_images[target].serial : 0;
}

SlotId TextureCache::ResolveAlias(SlotId id, bool clear) {
    Image& image = slot_images[id];
    if (!image.alias_id) {
        return id;
    }
    const SlotId alias = image.alias_id;
    if (alias != id && slot_images.Contains(alias)) {
        const Image& target = slot_images[alias];
        // The serial guards against reuse of the slot. If slot 7 held serial 12 when the alias was
        // set and now holds an image of serial 30, the id is live but names another image, and the
        // alias is refused. Only one step is taken: the alias of an alias is not followed.
        if (target.serial == image.alias_serial && image.alias_serial != 0 &&
            (target.flags & ImageFlagBits::Registered) != 0) {
            return alias;
        }
    }
    // With `clear` false a stale alias stays as it is and `id` is answered all the same, so the
    // caller can ask without changing the image.
    if (clear) {
        LOG_WARNING("Render.Vulkan", "image {:#x}: its alias (slot {}, serial {}) is gone, cleared",
                  image.info.guest_address, alias.index, image.alias_serial);
        image.alias_id = SlotId{};
        image.alias_serial = 0;
    }
    return id;
}

void TextureCache::UpdateImage(SlotId id) {
    if ((Common::DisabledOptimizations::Load() & kNoUpToDateTest) == 0 && IsUpToDate(id)) {
        return;
    }
    std::scoped_lock lock{mutex};
    // Tracking comes before the guest bytes are read, so that a CPU write during the upload is
    // noticed. InvalidateMemory waits for the same lock, so its dirty bits land after RefreshImage
    // has cleared the old ones instead of being lost with them.
    TrackImage(id);
    Image& image = slot_images[id];
    TouchImage(image);
    RefreshImage(image);
}

// Brings a dirty image up to date from guest memory, with the cache lock held. It first tries to
// prove by hash that nothing changed, then the portrait path, then uploads the levels that need
// it. Multisampled images are left alone, and their dirty bits stay set.
void TextureCache::RefreshImage(Image& image) {
    if (!(image.flags & ImageFlagBits::Dirty) || image.info.num_samples > 1) {
        return;
    }
    const bool timed = QmStats::Enabled();
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const auto account = [&] {
        if (timed) {
            QmStats::t_refresh.fetch_add(
                static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count()),
                std::memory_order_relaxed);
        }
    };
    const ImageInfo& info = image.info;
    QmPrompts::OnUpload(info.guest_address, info.mips_layout[0].size, info.width, info.height,
                        info.levels, info.num_bits);
    // The hash of the guest bytes skips the upload only where it shows the
    // GPU's copy holds them: `hash` is that of the bytes the copy was last
    // made from, and the GPU has not written the image since.
    const bool maybe =
        (image.flags & ImageFlagBits::MaybeCpuDirty) && !(image.flags & ImageFlagBits::CpuDirty);
    u64 guest_hash = 0;
    if (maybe) {
        guest_hash = MaybeDirtyHash(image);
        // A stored hash of 0 means unknown and never matches. CpuDirty rules this shortcut out
        // beforehand, as a write then surely reached the image's own bytes.
        if (image.hash != 0 && guest_hash == image.hash &&
            !(image.flags & ImageFlagBits::GpuModified)) {
            image.flags &= ~(ImageFlagBits::MaybeCpuDirty | ImageFlagBits::CpuDirty);
            account();
            return;
        }
    }
    // Forgotten before any upload, so each early return and each partial upload below leaves the
    // hash unknown. It is set again only at the end, when the copy is known to equal guest memory.
    image.hash = 0;
    if (RefreshPortraitSlot(image)) {
        account();
        return;
    }
    QmStats::image_upload_bytes.fetch_add(info.guest_size, std::memory_order_relaxed);

    // The GPU's copy is ahead of guest memory, so levels whose guest bytes did not change must be
    // kept or the drawing would be lost. GpuDirty, set by InvalidateMemoryFromGPU, cancels this:
    // the new content then lies in memory.
    const bool gpu_newer =
        (image.flags & ImageFlagBits::GpuModified) && !(image.flags & ImageFlagBits::GpuDirty);
    const u32 levels = std::min(info.levels, ImageInfo::MAX_LEVELS);
    // A level a write reached is uploaded even when its bytes hash as they
    // did at its last upload: the CPU may have put those back over what the
    // GPU drew since (a frame's reset of a target). While none of the image's
    // pages was watched, a write may have reached any level unseen.
    const u32 all_levels = levels >= 32 ? ~0u : (1u << levels) - 1;
    // Reading the mask also resets it for the next round. Take three levels, a GPU-newer image and
    // a mask of 0b010: level 1 is uploaded in any case, while levels 0 and 2 are skipped if their
    // hashes match. With MaybeCpuDirty the mask becomes 0b111 and nothing is skipped.
    const u32 written = std::exchange(image.written_levels, 0) |
                        ((image.flags & ImageFlagBits::MaybeCpuDirty) ? all_levels : 0);
    bool every_level = true;
    boost::container::small_vector<vk::BufferImageCopy, 14> copies;
    // Stencil is left out because a Vulkan buffer copy may name only one of depth and stencil.
    const vk::ImageAspectFlags aspect = image.aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    for (u32 m = 0; m < levels; ++m) {
        const ImageInfo::MipInfo& mip = info.mips_layout[m];
        const u64 mip_address = info.guest_address + mip.offset;
        // Large levels of plain textures are not hashed, which saves reading them twice. Usage
        // bits 0x4 and 0x8 are set by FindRenderTarget and FindDepthTarget before their update, so
        // the hashes of targets exist by the time the GPU has drawn over them.
        const bool hashed = gpu_newer || mip.size <= kHashChunk || (image.usage & 0xE) != 0;
        // A level that is not mapped in full gets no hash and is therefore always uploaded.
        if (hashed && m < image.mip_hashes.size() &&
            Core::MemoryManager::Instance().ClampRangeSize(mip_address, mip.size) == mip.size) {
            const u64 hash = HashGuestMemory(mip_address, mip.size);
            // The hash is that of the guest bytes at this level's last upload, not of what the GPU
            // drew. Equality means the CPU left the level alone, so the GPU's content stays.
            if (gpu_newer && hash == image.mip_hashes[m] && (written & (1u << m)) == 0) {
                every_level = false;
                continue;
            }
            image.mip_hashes[m] = hash;
            if (levels == 1 && mip.offset == 0 && mip.size == info.guest_size) {
                guest_hash = hash;  // the one level is the whole range
            }
        }
        u32 width = std::max(info.width >> m, 1u);
        u32 height = std::max(info.height >> m, 1u);
        // Vulkan requires the buffer row length and image height to be 0 or at least the copied
        // extent, so the extent shrinks to them: a width of 100 gives 50 at level 1, and with a
        // pitch of 48 only 48 texels are copied.
        if (mip.pitch != 0 && mip.pitch < width) {
            width = mip.pitch;
        }
        if (mip.height != 0 && mip.height < height) {
            height = mip.height;
        }
        const u32 depth = info.IsVolumeImage() ? std::max(info.depth >> m, 1u) : 1u;
        // The buffer offset is still relative to the start of the image here; the position in the
        // detiled buffer is added once that buffer is known.
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height,
            vk::ImageSubresourceLayers{aspect, m, 0, info.layers}, vk::Offset3D{0, 0, 0},
            vk::Extent3D{width, height, depth}});
    }
    // Empty when each level matched its hash. Then only the dirty bits are cleared, without
    // touching the render pass or the buffers.
    if (!copies.empty()) {
        scheduler.EndRendering();
        // Where the buffer cache holds bytes the GPU wrote, the upload takes
        // those, not the guest's.
        const bool from_guest =
            !buffer_cache.IsRegionGpuModified(info.guest_address, info.guest_size);
        std::pair<const Buffer*, u64> linear;
        // Host detiling reads guest memory directly, so it is allowed only when the buffer cache
        // holds no newer GPU bytes for the range. Otherwise the buffer cache supplies the source.
        if (tile_manager->DetilesOnHost(info) && from_guest) {
            linear = DetileGuestOnHost(*tile_manager, runtime, info);
        } else {
            const BufferCache::Pair source =
                buffer_cache.ObtainBufferForImage(info.guest_address, info.guest_size);
            if (source.buffer == nullptr) {
                // The game memory cannot mirror the range (said where it was
                // refused): the upload is skipped.
                image.flags &= ~ImageFlagBits::Dirty;
                account();
                return;
            }
            linear = tile_manager->DetileImage(source.buffer, source.offset, info);
        }
        const auto [buffer, offset] = linear;
        for (vk::BufferImageCopy& copy : copies) {
            copy.bufferOffset += offset;
        }
        runtime.UploadImage(image, *buffer, std::span{copies.data(), copies.size()});
        // A skipped level or bytes taken from the GPU would make the hash claim an equality that
        // does not hold, so `hash` stays 0 in those cases.
        if (every_level && from_guest) {
            // The GPU's copy is now the guest bytes: small images are hashed
            // at once, larger ones only when a refresh hashes them anyway.
            if (guest_hash == 0 && info.guest_size <= kHashChunk) {
                guest_hash = MaybeDirtyHash(image);
            }
            // May still be 0 for a large image. The next MaybeCpuDirty refresh then computes the
            // hash, finds nothing to compare it with, uploads once and stores it, and the refresh
            // after that can skip.
            image.hash = guest_hash;
        }
    }
    image.flags &= ~ImageFlagBits::Dirty;
    account();
}

ImageView& TextureCache::FindTexture(SlotId id, const ImageDesc& desc, ViewMemo* memo,
                                     bool refresh) {
    Image& image = slot_images[id];
    if (desc.type == BindingType::Storage) {
        // Set before the update, so RefreshImage already treats the GPU's copy as the newer one
        // and keeps levels the CPU did not change.
        image.flags |= ImageFlagBits::GpuModified;
        if (readback_linear_images && LinearOrNarrow(image) && image.info.guest_address != 0) {
            std::scoped_lock lock{download_mutex};
            download_images.insert(id.index);
        }
    }
    if (image.portrait_slot != ~0u &&
        (static_cast<u32>(qmcoop_portrait_version(static_cast<s32>(image.portrait_slot))) !=
             image.portrait_version ||
         PortraitOutputHeight() != image.portrait_height)) {
        // A new picture or another output size: filled again at the update.
        std::scoped_lock lock{mutex};
        // CpuDirty makes IsUpToDate fail and bars the hash shortcut, which would otherwise return
        // before RefreshPortraitSlot because the guest bytes are the same.
        image.flags |= ImageFlagBits::CpuDirty;
    }
    if (refresh) {
        UpdateImage(id);
    }
    if (desc.type != BindingType::Storage) {
        NotePortraitTexture(image);
    }
    if (memo == nullptr || (Common::DisabledOptimizations::Load() & kNoViewMemo) != 0) {
        return image.FindView(desc.view_info, true);
    }
    // The key is the image and its backing; the view description is not compared. A caller must
    // therefore keep a memo for one description only, or reset it when the description changes.
    if (memo->image_id == id && memo->backing == image.backing_image && memo->view_id) {
        return slot_image_views[memo->view_id];
    }
    ImageView& view = image.FindView(desc.view_info, true);
    const Image::BackingImage& backing = *image.backing_image;
    memo->image_id = id;
    memo->backing = &backing;
    memo->view_id = backing.image_view_ids[backing.last_view];
    // `last_view` need not point at the view just returned, so the address is compared. When it
    // differs, the newest entry of the backing is taken as the view's id.
    if (&slot_image_views[memo->view_id] != &view) {
        memo->view_id = backing.image_view_ids.back();
    }
    return view;
}

ImageView& TextureCache::FindRenderTarget(SlotId id, const ImageDesc& desc) {
    Image& image = slot_images[id];
    image.flags |= ImageFlagBits::GpuModified;
    if (readback_linear_images && LinearOrNarrow(image)) {
        std::scoped_lock lock{download_mutex};
        download_images.insert(id.index);
    }
    // Set ahead of the update because RefreshImage reads the usage bits to decide which levels to
    // hash.
    image.usage |= 0x4;
    UpdateImage(id);
    if (qmcoop_portrait_offscreen_wanted() != 0) {
        NotePortraitTexture(image);
    }
    {
        std::scoped_lock lock{mutex};
        if (desc.info.cmask_addr != 0) {
            // An existing entry keeps its clear mask, so binding the target again does not undo a
            // clear that was consumed. A new one starts with all 32 slice bits set.
            surface_metas.try_emplace(desc.info.cmask_addr, MetaDataInfo{MetaType::CMask, ~0u});
            // The address is kept in the image as well, which is how DeleteImage finds the
            // metadata entry to erase.
            image.info.cmask_addr = desc.info.cmask_addr;
        }
        if (desc.info.fmask_addr != 0) {
            surface_metas.try_emplace(desc.info.fmask_addr, MetaDataInfo{MetaType::FMask, ~0u});
            image.info.fmask_addr = desc.info.fmask_addr;
        }
    }
    return image.FindView(desc.view_info, false);
}

ImageView& TextureCache::FindDepthTarget(SlotId id, const ImageDesc& desc) {
    Image& image = slot_images[id];
    image.flags |= ImageFlagBits::GpuModified;
    image.usage |= 0x8;
    UpdateImage(id);
    // The metadata map and the stencil walk change what the locked paths read.
    std::scoped_lock lock{mutex};
    if (desc.info.htile_addr != 0) {
        // Unlike the colour metadata, a new entry takes its mask from the image and not from a
        // fixed value.
        surface_metas.try_emplace(desc.info.htile_addr,
                                  MetaDataInfo{MetaType::HTile, image.info.htile_clear_mask});
        image.info.htile_addr = desc.info.htile_addr;
    }
    const u64 stencil_addr = desc.info.stencil_addr;
    // Addresses from 2^40 on cannot be held by the page table, so no stencil image is looked up or
    // made for them.
    if (stencil_addr != 0 && stencil_addr < kAddressLimit) {
        SlotId stencil_id{};
        for (const SlotId candidate : CollectImages(stencil_addr, desc.info.stencil_size)) {
            // An image that merely overlaps the stencil range does not count; it must start there.
            // If several do, the last one collected wins.
            if (slot_images[candidate].info.guest_address == stencil_addr) {
                stencil_id = candidate;
            }
        }
        if (!stencil_id) {
            // Stands for the stencil range in the registry, so that lookups by its address find
            // the depth image behind it. It has no pixel format, and its 0 bits per texel make
            // DownloadImageMemory compute 0 bytes and return.
            ImageInfo info{};
            info.guest_address = stencil_addr;
            info.guest_size = desc.info.stencil_size;
            info.width = desc.info.width;
            info.height = desc.info.height;
            info.depth = desc.info.depth;
            info.htile_clear_mask = ~0u;
            info.levels = 1;
            info.layers = 1;
            info.num_samples = 1;
            info.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
            info.array_mode = static_cast<AmdGpu::ArrayMode>(1);
            info.pixel_format = vk::Format::eUndefined;
            info.num_bits = 0;
            stencil_id = InsertImage(info);
            RegisterImage(stencil_id);
        }
        Image& stencil = slot_images[stencil_id];
        TouchImage(stencil);
        // Id and serial are stored together, as with aliases: the id alone could name a different
        // image after the slot is reused.
        stencil.depth_owner_id = id;
        stencil.depth_owner_serial = image.serial;
    }
    return image.FindView(desc.view_info, false);
}

SlotId TextureCache::FindImageFromRange(u64 address, u64 size, bool gpu_modified_only) {
    std::scoped_lock lock{mutex};
    boost::container::small_vector<SlotId, 16> kept;
    for (const SlotId id : CollectImages(address, size)) {
        const Image& image = slot_images[id];
        if (image.info.guest_address != address) {
            continue;
        }
        if (gpu_modified_only && (image.flags & kLowFlags) != ImageFlagBits::GpuModified) {
            continue;
        }
        kept.push_back(id);
    }
    if (kept.empty()) {
        return {};
    }
    // A lone candidate is accepted whatever its size. Only among several does the size decide:
    // with images of 0x4000 and 0x1000 bytes at the address, a request for 0x1000 gets the second,
    // and one for 0x2000 gets the null id and a warning.
    if (kept.size() == 1) {
        return kept.front();
    }
    for (const SlotId id : kept) {
        if (slot_images[id].info.guest_size == size) {
            return id;
        }
    }
    LOG_WARNING("Render.Vulkan", "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return {};
}

Image* TextureCache::Calls::FindImageFromRange(VAddr address, u64 size, bool gpu_modified_only) {
    const SlotId id = cache.FindImageFromRange(address, size, gpu_modified_only);
    // The pointer borrows the slot and ends with EraseImage, so it must not be kept beyond the use
    // at hand.
    return id ? &cache.slot_images[id] : nullptr;
}

TextureCacheCalls::MetaKind TextureCache::Calls::MetaAt(VAddr address) const {
    MetaDataInfo info;
    if (!cache.HasMeta(address, &info)) {
        return MetaKind::None;
    }
    switch (info.type) {
    case MetaType::CMask:
        return MetaKind::CMask;
    case MetaType::FMask:
        return MetaKind::FMask;
    case MetaType::HTile:
        return MetaKind::HTile;
    }
    return MetaKind::None;
}

bool TextureCache::SetMetaClearMask(u64 address, u32 mask) {
    std::scoped_lock lock{mutex};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        return false;
    }
    it.value().clear_mask = mask;
    // Counted only when an entry was changed, and after the mask is written, so whoever sees the
    // new count and then takes the lock reads the new mask.
    meta_clear_epoch.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool TextureCache::HasMeta(u64 address, MetaDataInfo* out) const {
    // The cast is needed because the mutex is not mutable. The entry is copied out under the lock,
    // so the caller holds no reference into a map that may rehash.
    std::scoped_lock lock{const_cast<std::recursive_mutex&>(mutex)};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        return false;
    }
    if (out != nullptr) {
        *out = it->second;
    }
    return true;
}

bool TextureCache::ConsumeMetaClear(u64 address, u32 first_slice, u32 last_slice) {
    std::scoped_lock lock{mutex};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        return false;
    }
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test. A first slice of
    // 32 or above yields 0, and the function answers false.
    const auto bit = [](u32 slice) { return slice < 32 ? 1u << slice : 0u; };
    u32& clear_mask = it.value().clear_mask;
    if ((clear_mask & bit(first_slice)) == 0) {
        return false;
    }
    // A mask of 0b1111 with slices 1 to 2 becomes 0b1001. The bound of 32 also ends the loop when
    // `last_slice` is the largest u32.
    for (u32 slice = first_slice; slice <= last_slice && slice < 32; ++slice) {
        clear_mask &= ~bit(slice);
    }
    return true;
}

void TextureCache::InvalidateMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    const u64 end = address + size;
    const u64 page_start = address & ~(PageManager::kPageSize - 1);
    const u64 page_end = (end + PageManager::kPageSize - 1) & ~(PageManager::kPageSize - 1);
    // The search covers whole pages, because a write opens the page for neighbours that share it.
    // With pages of 0x1000, a write of 0x1100 to 0x1200 searches 0x1000 to 0x2000.
    for (const SlotId id : CollectImages(page_start, page_end - page_start)) {
        Image& image = slot_images[id];
        const u64 a = image.info.guest_address;
        const u64 e = a + image.info.guest_size;
        // Four cases, for that write: an image over the written bytes is dirty. One at 0x1800 to
        // 0x5000 loses only its head's watch, one at 0x800 to 0x1080 only its tail's. One at
        // 0x1400 to 0x1600 lies wholly inside the opened page, has no watch left and becomes maybe
        // dirty.
        if (a < end && address < e) {
            image.flags |= ImageFlagBits::CpuDirty;
            image.written_levels |= LevelsWritten(image.info, address, end);
            UntrackImage(id);
        } else if (e > page_end) {
            UntrackImageHead(id);
        } else if (a < page_start) {
            UntrackImageTail(id);
        } else {
            MarkAsMaybeDirty(id, image);
        }
    }
}

bool TextureCache::HoldsImages(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    return !CollectImages(address, size).empty();
}

void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    for (const SlotId id : CollectImages(address, size)) {
        Image& image = slot_images[id];
        // Only images that start exactly at the address are marked; others in the range stay as
        // they are. The cleared hash prevents a later refresh from skipping on the strength of
        // older bytes.
        if (image.info.guest_address == address) {
            image.flags |= ImageFlagBits::GpuDirty;
            image.hash = 0;
        }
    }
}

void TextureCache::UnmapMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    // The ids come as a separate list, so FreeImage may change the page table during the loop. One
    // shared byte is enough for an image to go, and what the GPU drew in it is not written back.
    for (const SlotId id : CollectImages(address, size)) {
        FreeImage(id);
    }
}

void TextureCache::MarkAsMaybeDirty(SlotId id, Image& image) {
    // The hash stays that of the bytes the GPU's copy was made from: taken
    // now, it would take in whatever the guest wrote unseen since.
    image.flags |= ImageFlagBits::MaybeCpuDirty;
    // No dirty bytes are known, so the watch is dropped whole; the next UpdateImage sets it up
    // again and lets the hash decide.
    UntrackImage(id);
}

// Reads level 0 of all layers back into guest memory. With `wait` the bytes are there on return;
// otherwise a deferred operation writes them when the GPU is done. Images the GPU never wrote are
// skipped, as guest memory already has their content.
void TextureCache::DownloadImageMemory(SlotId id, bool wait) {
    Image& image = slot_images[id];
    if (!(image.flags & ImageFlagBits::GpuModified) || image.backing_image == nullptr) {
        return;
    }
    const ImageInfo& info = image.info;
    // Counted in texels of the pitch, so row padding is included: pitch 256, height 128, one
    // slice, one layer and 32 bits give 131072 bytes. The assertion keeps the write inside the
    // image's own range.
    const u32 bytes = info.height * info.pitch * info.depth * info.layers * (info.num_bits / 8);
    ASSERT(bytes <= info.guest_size);
    if (bytes == 0) {
        return;
    }
    Vulkan::StagingBufferPool& staging = runtime.Staging();
    const Vulkan::StagingBufferRef ref = staging.Request(bytes, MemoryType::HostCached, 16, !wait);
    const vk::ImageAspectFlags aspect =
        info.IsDepth() ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
    const vk::BufferImageCopy copy{ref.offset, info.pitch, info.height,
                                   vk::ImageSubresourceLayers{aspect, 0, 0, info.layers},
                                   vk::Offset3D{0, 0, 0},
                                   vk::Extent3D{info.width, info.height, info.depth}};
    runtime.DownloadImage(image, *ref.buffer, std::span{&copy, 1});
    const u64 address = info.guest_address;
    if (wait) {
        scheduler.Finish();
        // Cached host memory may be stale until it is invalidated, so this must follow the GPU's
        // completion and precede the read.
        ref.buffer->Invalidate(ref.offset, bytes);
        (void)Core::MemoryManager::Instance().TryWriteBacking(address, ref.mapped_data, bytes);
        return;
    }
    // Address and size are copied, as the image may be gone when this runs.
    scheduler.DeferPriorityOperation([&staging, ref, address, bytes] {
        ref.buffer->Invalidate(ref.offset, bytes);
        (void)Core::MemoryManager::Instance().TryWriteBacking(address, ref.mapped_data, bytes);
        staging.FreeDeferred(ref);
    });
}

void TextureCache::ProcessDownloadImages() {
    // The set is taken under the download lock and read back under the
    // cache lock: a download waits for the GPU, whose deferred erasures take
    // the cache lock, while DeleteImage takes the download lock inside it.
    std::unordered_set<u32> ids;
    {
        std::scoped_lock download_lock{download_mutex};
        ids.swap(download_images);
    }
    std::scoped_lock lock{mutex};
    for (const u32 index : ids) {
        // An image may have been erased between the swap and this lock, so its slot is tested
        // first.
        if (slot_images.Contains(SlotId{index})) {
            DownloadImageMemory(SlotId{index}, true);
        }
    }
}

bool TextureCache::IsQueuedForDownload(SlotId id) {
    std::scoped_lock lock{download_mutex};
    return download_images.contains(id.index);
}

size_t TextureCache::DownloadQueueSize() {
    std::scoped_lock lock{download_mutex};
    return download_images.size();
}

// Takes an image that is already untracked and unregistered. Metadata and a queued read-back go at
// once; the image itself is erased now only with `immediate`, otherwise once the GPU no longer
// uses it. Until then the slot stays occupied and the id cannot be given to a new image.
void TextureCache::DeleteImage(SlotId id, bool immediate) {
    std::scoped_lock lock{mutex};
    Image& image = slot_images[id];
    ASSERT_MSG(image.track_addr == 0 || image.track_addr_end == 0, "Image was not untracked");
    ASSERT_MSG(!(image.flags & ImageFlagBits::Registered), "Image was not unregistered");
    for (const u64 meta : {image.info.cmask_addr, image.info.fmask_addr, image.info.htile_addr}) {
        if (meta != 0) {
            surface_metas.erase(meta);
        }
    }
    {
        std::scoped_lock download_lock{download_mutex};
        // Otherwise the index would linger in the set and a later image in the same slot would be
        // read back without having asked.
        download_images.erase(id.index);
    }
    if (immediate) {
        EraseImage(id);
        return;
    }
    ++pending_erasures;
    scheduler.DeferOperation([token = alive, id] {
        // The token's lock is held through the erasure, so the cache cannot be detached from it
        // halfway. It is taken before the cache lock, which EraseImage acquires.
        std::scoped_lock token_lock{token->mutex};
        if (token->cache != nullptr) {
            token->cache->EraseImage(id);
            --token->cache->pending_erasures;
        }
    });
}

void TextureCache::EraseImage(SlotId id) {
    std::scoped_lock lock{mutex};
    Image& image = slot_images[id];
    // The views live in a slot vector of their own and are not released with the image, so each
    // backing's views are erased before the slot that lists them.
    for (Image::BackingImage& backing : image.backing_images) {
        for (const SlotId view : backing.image_view_ids) {
            slot_image_views.erase(view);
        }
        backing.image_view_ids.clear();
        backing.image_view_infos.clear();
    }
    slot_images.erase(id);
}

// The order is fixed: DeleteImage asserts that the image is neither tracked nor registered.
// Erasure is deferred, as submitted GPU work may still use the image.
void TextureCache::FreeImage(SlotId id) {
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id, false);
}

} // namespace VideoCore
