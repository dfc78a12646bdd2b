// The scene targets (vk_scene_proxies.h): reduced-size proxies of the game's
// render targets, kept coherent with them by nearest-neighbour blits or a
// full-screen depth resample pass.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_proxies.h"
#include "video_core/texture_cache/texture_cache.h"

#include "host_shaders/depth_resample_frag.h"
#include "host_shaders/depth_stencil_bits_frag.h"
#include "host_shaders/depth_stencil_resample_frag.h"
#include "host_shaders/fs_tri_vert.h"

namespace Vulkan {

namespace {

using A = vk::AccessFlagBits2;
using S = vk::PipelineStageFlagBits2;
using L = vk::ImageLayout;

// Key keeps the level in the low four bits of an entry's key, so levels must stay below 16. Serial
// 5 at level 3 gives 3 | 80 = 83, but level 16 would give 16 | 80 = 80, the key of level 0. Make
// and Find refuse such levels before they build a key.
constexpr u32 kProxyLevels = 16;
constexpr u64 kProxyMiB = 1ull << 20;
// Depth and stencil attachments are read and written in both fragment test stages, so a barrier
// has to name the two together.
constexpr vk::PipelineStageFlags2 kProxyDepthStages = S::eEarlyFragmentTests | S::eLateFragmentTests;
constexpr vk::AccessFlags2 kProxyDepthAccess =
    A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite;
// Covers vertex, fragment and compute shaders at once: SampleProxy and PrepareSample skip the
// barrier when the proxy is already in the sampled layout, so the first one must serve whichever
// of these stages samples later.
constexpr vk::PipelineStageFlags2 kProxySampleStages =
    S::eVertexShader | S::eFragmentShader | S::eComputeShader;
/// Accesses after which a proxy no longer holds the game image's contents.
constexpr vk::AccessFlags2 kProxyWrites = A::eShaderWrite | A::eColorAttachmentWrite |
                                     A::eDepthStencilAttachmentWrite | A::eTransferWrite |
                                     A::eMemoryWrite;

/// Bit 50 of the disabled-optimisations mask: 960 x 540 targets keep their size.
bool HalfTargetsOff() {
    return Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::HalfSizeProxies);
}

// Read once, by the constructor, which picks the stencil shader module from it. A later change of
// the variable has no effect on an existing object. Unset means false.
bool StencilBitsWanted() {
    return Platform::Environment::Bit("QM_SCENE_STENCIL_BITS", false);
}

} // namespace

SceneProxies::SceneProxies(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           VideoCore::TextureCache& texture_cache)
    : SceneProxies(instance_, scheduler_, runtime_,
                   [&texture_cache](Common::SlotId slot, u64 serial) -> VideoCore::Image* {
                       // A slot can be empty or hold another image by the time an entry is looked
                       // up again. The live check comes before GetImage, and the serial comparison
                       // then tells a new occupant from the image the entry was made for.
                       if (!texture_cache.IsImageLive(slot)) {
                           return nullptr;
                       }
                       VideoCore::Image& image = texture_cache.GetImage(slot);
                       return serial == 0 || image.serial == serial ? &image : nullptr;
                   }) {
    // ReclaimMemoryFor takes the texture cache's lock itself.
    reclaim = [&texture_cache](u64 bytes) { return texture_cache.ReclaimMemoryFor(0, 0, bytes); };
}

SceneProxies::SceneProxies(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           LookUp look_up_)
    : SceneTargets(runtime_), instance{instance_}, scheduler{scheduler_},
      device{instance_.GetDevice()}, look_up{std::move(look_up_)} {
    // The default creation reports failure through its result instead of asserting, which is what
    // lets Allocate free memory and try again.
    make_image = [](VideoCore::UniqueImage& image, const vk::ImageCreateInfo& info) {
        return image.TryCreate(info);
    };
    entries.max_load_factor(1.0f);
    // Must be set before CreateResampleResources, which chooses between the two stencil shaders by
    // it.
    stencil_bits = StencilBitsWanted();
    CreateResampleResources();
}

SceneProxies::~SceneProxies() {
    // Pipelines, views and images are destroyed directly below, not deferred, so no submitted work
    // may still use them.
    scheduler.Finish();
    for (const Pipeline& entry : pipelines) {
        device.destroyPipeline(entry.pipeline);
    }
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
    // Only one of the two stencil modules is ever created, so the other handle is null here and is
    // skipped.
    for (const vk::ShaderModule module :
         {fs_tri_vert, depth_resample_frag, stencil_resample_frag, stencil_bits_frag}) {
        if (module) {
            device.destroyShaderModule(module);
        }
    }
    DropEntries();
}

// Queries.

vk::FormatFeatureFlags SceneProxies::Features(vk::Format format) const {
    // Core format numbers are small and index the arrays directly; extension formats have values
    // around a billion and go to the map. Either way the driver is asked once per format. The
    // caches are mutable so that const queries can fill them, which is one more reason to stay on
    // a single thread.
    const u32 value = static_cast<u32>(format);
    if (value < features.size()) {
        if (!features_known[value]) {
            features[value] = instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures;
            features_known[value] = true;
        }
        return features[value];
    }
    const auto it = features_other.find(value);
    if (it != features_other.end()) {
        return it->second;
    }
    const vk::FormatFeatureFlags found =
        instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures;
    features_other.emplace(value, found);
    return found;
}

bool SceneProxies::Blittable(vk::Format format) const {
    // Both directions are needed because a proxy has the format of its game image and is the
    // destination of a fill and the source of a resolve.
    const vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    return (Features(format) & blit) == blit;
}

// Decides which path Copy takes, and Eligible relies on the same answer, so the two cannot
// disagree about how an image is copied. Colour images always give false.
bool SceneProxies::ShaderResampled(const VideoCore::Image& image) const {
    if (!image.info.IsDepth() || image.backing_image == nullptr) {
        return false;
    }
    const vk::Format format = image.backing_image->image.CreateInfo().format;
    if (Blittable(format) && !stencil_bits) {
        return false;
    }
    // Each image plays both parts: a fill samples the game image and renders to the proxy, a
    // resolve does the reverse. A format lacking either feature cannot use the pass.
    const vk::FormatFeatureFlags needed = vk::FormatFeatureFlagBits::eSampledImage |
                                          vk::FormatFeatureFlagBits::eDepthStencilAttachment;
    if ((Features(format) & needed) != needed) {
        return false;
    }
    if (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) {
        return instance.Flags().shader_stencil_export || stencil_bits;
    }
    return true;
}

// The raster size must be even in both directions so that half of it is exact: 1280x720 gives
// 640x360, while 1279x720 makes this false and Eligible then turns the 960x540 target down.
bool SceneProxies::Halved(const VideoCore::Image& image) const {
    return image.info.width == 960 && image.info.height == 540 && raster.width % 2 == 0 &&
           raster.height % 2 == 0 && !HalfTargetsOff();
}

// The answer depends on the current raster size and on the refused set, both of which SetSize
// changes, so it holds only for one Generation.
bool SceneProxies::Eligible(const VideoCore::Image& image) const {
    const VideoCore::ImageInfo& info = image.info;
    const bool full = info.width == 1920 && info.height == 1080;
    if (!full && !Halved(image)) {
        return false;
    }
    if (raster.width == 0 || raster.height == 0) {
        return false;
    }
    if (info.depth != 1 || info.layers != 1 || info.num_samples != 1 || info.IsBlockCoded() ||
        info.IsVolumeImage() || info.levels == 0) {
        return false;
    }
    // The game's description was checked above; this checks the Vulkan image behind it, which must
    // exist and be single-sampled too, since neither the blit nor the resample pass handles
    // multisampling.
    if (image.backing_image == nullptr || !image.backing_image->image ||
        image.backing_image->num_samples != 1 ||
        image.backing_image->image.CreateInfo().samples != vk::SampleCountFlagBits::e1) {
        return false;
    }
    // A refusal counts for the whole image, not just the level that failed to allocate.
    if (refused.contains(image.serial)) {
        return false;
    }
    const vk::Format format = image.backing_image->image.CreateInfo().format;
    if (info.levels == 1) {
        return Blittable(format) || ShaderResampled(image);
    }
    // Images with several levels are limited to blittable colour targets of the half size. The
    // shader pass works on mip 0 only, so it cannot serve them, and the level count is bounded by
    // what Key can hold.
    return info.levels <= kProxyLevels && !info.IsDepth() && !full && Blittable(format);
}

bool SceneProxies::EligibleScene(const VideoCore::Image& image) const {
    return image.info.width == 1920 && image.info.height == 1080 && Eligible(image);
}

SceneTargets::Size SceneProxies::ProxySizeOf(const VideoCore::Image& image, u32 level) const {
    // With a raster of 1280x720, a 1920x1080 target gets 1280x720 at level 0, and a 960x540 target
    // gets 640x360 at level 0 and 320x180 at level 1.
    u32 width = raster.width;
    u32 height = raster.height;
    if (Halved(image)) {
        width >>= 1;
        height >>= 1;
    }
    // Shifting a 32-bit value by 32 or more is undefined, hence the cap. Small levels shift down
    // to 0 and are raised to 1, since an image extent may not be zero.
    level = std::min(level, 31u);
    return {std::max(width >> level, 1u), std::max(height >> level, 1u)};
}

SceneTargets::Size SceneProxies::ProxySize(const VideoCore::Image& image, u32 level) const {
    return ProxySizeOf(image, level);
}

SceneProxies::Entry* SceneProxies::Find(const VideoCore::Image& image, u32 level) const {
    if (level >= kProxyLevels) {
        return nullptr;
    }
    // Looks up by serial rather than slot, so a new image that reuses a slot never finds the proxy
    // of the previous one.
    const auto it = entries.find(Key(image.serial, level));
    return it != entries.end() ? it->second.get() : nullptr;
}

// A pure query that records nothing. It applies the same conditions as SampleProxy: one colour
// level whose proxy is valid. While Copy runs it answers false.
bool SceneProxies::ProxyCurrent(const VideoCore::Image& image, u32 level, u32 levels) const {
    if (busy || !image.scene_proxy || levels != 1 || image.info.IsDepth()) {
        return false;
    }
    const Entry* entry = Find(image, level);
    return entry != nullptr && entry->valid;
}

// Entries.

bool SceneProxies::Allocate(Entry& entry, const VideoCore::Image& image) {
    // Format, usage, flags and sample count are taken over from the game image, so views and
    // copies treat both alike. Only the extent and the mip count change: each proxy is a
    // single-level image standing for one level of the game image.
    vk::ImageCreateInfo info = image.backing_image->image.CreateInfo();
    // The copied structure may still point to extension structures that belonged to the creation
    // of the game image; the proxy is made without them.
    info.pNext = nullptr;
    const Size size = ProxySizeOf(image, entry.level);
    info.extent = vk::Extent3D{size.width, size.height, 1};
    info.mipLevels = 1;
    if (make_image(entry.image, info)) {
        return true;
    }
    u64 freed = 0;
    // The first attempt above reclaims nothing. Each further round asks for four times as much and
    // tries again, and the freed bytes add up: if the rounds free 10 and 40 MiB and the second
    // creation succeeds, 50 MiB is printed. Without a reclaim function the rounds are plain
    // retries that count 0 bytes.
    for (const u64 wanted : {64 * kProxyMiB, 256 * kProxyMiB, 1024 * kProxyMiB}) {
        freed += reclaim ? reclaim(wanted) : 0;
        if (make_image(entry.image, info)) {
            std::printf("GPU: video memory full: %llu MiB of unused textures freed for a %ux%u "
                        "scene target%s\n",
                        static_cast<unsigned long long>(freed / kProxyMiB), size.width, size.height, "");
            std::fflush(stdout);
            return true;
        }
    }
    std::printf("GPU: video memory full: %llu MiB of unused textures freed for a %ux%u scene "
                "target%s\n",
                static_cast<unsigned long long>(freed / kProxyMiB), size.width, size.height,
                ", not enough");
    std::fflush(stdout);
    // Rendering the target at native size keeps the game running; the
    // image stays refused until the raster size changes.
    LOG_WARNING("Render.Vulkan",
                "SceneTargets: no memory for the {}x{} proxy of a {}x{} {} target (level {}); it "
                "renders at native size",
                size.width, size.height, image.info.width, image.info.height,
                vk::to_string(image.info.pixel_format), entry.level);
    return false;
}

SceneProxies::Entry* SceneProxies::Make(VideoCore::Image& image, Common::SlotId slot, u32 level) {
    // Every way to an entry that may create one passes here, so these checks guard Key's level
    // range and the access to the backing image. It does not ask Eligible; that is left to the
    // caller.
    if (level >= kProxyLevels || level >= image.info.levels || image.backing_image == nullptr ||
        !image.backing_image->image || refused.contains(image.serial)) {
        return nullptr;
    }
    const u64 key = Key(image.serial, level);
    // A short scan of the last eight entries handed out through the map, which saves hashing when
    // the same few targets are asked for repeatedly. Empty places hold key 0 and a null pointer,
    // so the pointer has to be tested as well as the key.
    for (const auto& [recent_key, recent_entry] : recent) {
        if (recent_key == key && recent_entry != nullptr) {
            return recent_entry;
        }
    }
    Entry* entry = nullptr;
    const auto it = entries.find(key);
    if (it != entries.end()) {
        entry = it->second.get();
    } else {
        auto made = std::make_unique<Entry>();
        made->slot = slot;
        made->serial = image.serial;
        made->level = level;
        made->image = VideoCore::UniqueImage{device, instance.GetAllocator()};
        if (!Allocate(*made, image)) {
            // Remembering the failure stops every later request from running the whole reclaim
            // ladder again. SetSize clears the set, as another size may fit.
            refused.insert(image.serial);
            return nullptr;
        }
        SetObjectName(device, made->image.Handle(), std::string_view{"Scene proxy"});
        entry = made.get();
        // The map owns entries through unique_ptr, so their addresses survive a rehash. The
        // pointers in recent and those returned to callers stay good until DropEntries.
        entries.emplace(key, std::move(made));
        serials.insert(image.serial);
    }
    // This flag lets NativeAccess, ProxyCurrent and SampleProxy leave early for images that have
    // no proxy. If it were not set, a native access would skip the resolve and the game image
    // would keep stale contents.
    image.scene_proxy = true;
    // Overwrites the oldest place in turn. A hit in the scan above does not move its entry
    // forward. The counter may wrap, since 2^32 is a multiple of 8.
    recent[recent_counter % recent.size()] = {key, entry};
    ++recent_counter;
    return entry;
}

bool SceneProxies::Reserve(Common::SlotId slot, u32 level) {
    // Only makes sure that the memory is there. The new entry is not valid yet, so the first Get
    // fills it. Serial 0 takes whatever image is in the slot now.
    VideoCore::Image* image = look_up(slot, 0);
    return image != nullptr && Make(*image, slot, level) != nullptr;
}

SceneProxies::Entry* SceneProxies::Get(Common::SlotId slot, u32 level) {
    VideoCore::Image* image = look_up(slot, 0);
    if (image == nullptr) {
        return nullptr;
    }
    Entry* entry = Make(*image, slot, level);
    // An entry is not valid when it is new or after NativeAccess saw a write; only then is the
    // game image copied in. A valid entry comes back without recording anything.
    if (entry != nullptr && !entry->valid) {
        Copy(*entry, *image, false);
    }
    return entry;
}

void SceneProxies::DropEntries() {
    // The GPU must be idle: both callers run Finish first. Views are raw handles without an owner
    // and go before the images they refer to.
    for (auto& [key, entry] : entries) {
        for (const auto& [info, view] : entry->views) {
            device.destroyImageView(view);
        }
    }
    entries.clear();
    serials.clear();
    // These are plain pointers into the entries just destroyed; left in place, Make would return a
    // dangling one for a matching key.
    recent = {};
}

// Copies.

void SceneProxies::Transition(Entry& entry, vk::ImageAspectFlags aspects, vk::ImageLayout layout,
                              vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    // Image barriers like this one are not allowed inside dynamic rendering, so an open pass is
    // closed first.
    scheduler.EndRendering();
    // The source side names all commands and all memory accesses, so the code need not track who
    // used the proxy last. The old layout comes from the entry; for a new one it is Undefined,
    // which allows the driver to discard the contents.
    const vk::ImageMemoryBarrier2 barrier{S::eAllCommands,
                                          A::eMemoryRead | A::eMemoryWrite,
                                          stage,
                                          access,
                                          entry.layout,
                                          layout,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          entry.image.Handle(),
                                          {aspects, 0, 1, 0, 1}};
    // The barrier is captured by value, complete with the old layout, so the update of
    // entry.layout below cannot alter what is recorded.
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
    entry.layout = layout;
}

void SceneProxies::Copy(Entry& entry, VideoCore::Image& image, bool resolve) {
    // While this is set, NativeAccess, ProxyCurrent and SampleProxy return at once. The copy
    // itself touches the game image natively, and without the flag a NativeAccess from inside it
    // would start another copy of the same entry.
    busy = true;
    scheduler.EndRendering();
    const Runtime::TransferMark mark{runtime, resolve ? "scene proxy resolve" : "scene proxy fill",
                                     image};
    if (scene_debug) {
        std::printf("Scene %s: %s %ux%u level %u\n", resolve ? "resolve" : "fill",
                    vk::to_string(image.info.pixel_format).c_str(), image.info.width,
                    image.info.height, entry.level);
        std::fflush(stdout);
    }
    const vk::Image game = image.GetImage();
    const vk::Image proxy = entry.image.Handle();
    const vk::Extent3D proxy_extent = entry.image.CreateInfo().extent;
    // The shader pass needs one image as attachment and the other as sampled texture, the blit
    // needs transfer layouts. The game image changes state through the runtime and the proxy
    // through Transition, as each keeps its own record of the layout.
    if (ShaderResampled(image)) {
        if (resolve) {
            runtime.Transit(image, L::eDepthStencilAttachmentOptimal, kProxyDepthStages, kProxyDepthAccess);
        } else {
            runtime.Transit(image, L::eShaderReadOnlyOptimal, S::eFragmentShader,
                            A::eShaderSampledRead);
        }
        // The runtime's barrier has to be in the command stream before the pass that depends on
        // it.
        runtime.FlushBarriers();
        if (resolve) {
            Transition(entry, image.aspect_mask, L::eShaderReadOnlyOptimal, S::eFragmentShader,
                       A::eShaderSampledRead);
            // The pass covers the full size of its destination: the game image on a resolve, the
            // proxy on a fill.
            Resample(proxy, game, image, {image.info.width, image.info.height});
        } else {
            Transition(entry, image.aspect_mask, L::eDepthStencilAttachmentOptimal, kProxyDepthStages,
                       kProxyDepthAccess);
            Resample(game, proxy, image, {proxy_extent.width, proxy_extent.height});
        }
    } else {
        // Restricts the barrier to the level being copied, so the other levels of the game image
        // are left alone.
        const VideoCore::SubresourceRange range{entry.level, 0, 1, 1};
        runtime.Transit(image, resolve ? L::eTransferDstOptimal : L::eTransferSrcOptimal,
                        S::eAllTransfer, resolve ? A::eTransferWrite : A::eTransferRead, range);
        runtime.FlushBarriers();
        Transition(entry, image.aspect_mask,
                   resolve ? L::eTransferSrcOptimal : L::eTransferDstOptimal, S::eAllTransfer,
                   resolve ? A::eTransferRead : A::eTransferWrite);
        // Level sizes are halved and rounded down: 960x540 is 240x135 at level 2 and 120x67 at
        // level 3. From level 10 the shift gives 0, which becomes 1.
        const s32 game_width = static_cast<s32>(std::max(image.info.width >> entry.level, 1u));
        const s32 game_height = static_cast<s32>(std::max(image.info.height >> entry.level, 1u));
        const std::array<vk::Offset3D, 2> game_box{vk::Offset3D{0, 0, 0},
                                                   vk::Offset3D{game_width, game_height, 1}};
        const std::array<vk::Offset3D, 2> proxy_box{
            vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(proxy_extent.width),
                                                static_cast<s32>(proxy_extent.height), 1}};
        const u32 level = entry.level;
        // Aspects are blitted one at a time, so a depth-stencil image records two blits and a
        // colour image one.
        for (const vk::ImageAspectFlagBits aspect :
             {vk::ImageAspectFlagBits::eColor, vk::ImageAspectFlagBits::eDepth,
              vk::ImageAspectFlagBits::eStencil}) {
            if (!(image.aspect_mask & aspect)) {
                continue;
            }
            const vk::ImageSubresourceLayers game_layers{aspect, level, 0, 1};
            // The proxy side always uses mip 0, whatever level it stands for.
            const vk::ImageSubresourceLayers proxy_layers{aspect, 0, 0, 1};
            const vk::ImageBlit region =
                resolve ? vk::ImageBlit{proxy_layers, proxy_box, game_layers, game_box}
                        : vk::ImageBlit{game_layers, game_box, proxy_layers, proxy_box};
            const vk::Image source = resolve ? proxy : game;
            const vk::Image destination = resolve ? game : proxy;
            // Vulkan permits only the nearest filter when depth or stencil is blitted; using it
            // for colour too means that values are picked and never mixed.
            scheduler.Record([source, destination, region](vk::CommandBuffer cmdbuf) {
                cmdbuf.blitImage(source, L::eTransferSrcOptimal, destination,
                                 L::eTransferDstOptimal, region, vk::Filter::eNearest);
            });
        }
    }
    // A fill makes the proxy match the game image. A resolve leaves valid as it was, so the proxy
    // remains usable afterwards without a new fill. In both cases the two sides now agree, hence
    // dirty is cleared.
    if (!resolve) {
        entry.valid = true;
    }
    entry.dirty = false;
    busy = false;
}

vk::ImageView SceneProxies::View(Entry& entry, const VideoCore::Image& image,
                                 const VideoCore::ImageViewInfo& info) {
    // Views are kept per entry and found by comparing the whole view info. They live until
    // DropEntries, so repeated requests with equal info get the same handle.
    for (const auto& [stored, view] : entry.views) {
        if (stored == info) {
            return view;
        }
    }
    const bool depth = image.info.IsDepth();
    // A view of a depth image must have the format of the image itself, whatever the view info
    // says; colour views may take the format asked for.
    const vk::Format format = depth ? image.backing_image->image.CreateInfo().format : info.format;
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    if (depth) {
        // Here is_storage marks a view to be attached, which takes depth and stencil together. A
        // view for sampling may name only one of them and takes depth.
        aspect = info.is_storage ? image.aspect_mask : vk::ImageAspectFlagBits::eDepth;
    }
    const vk::ImageViewCreateInfo create{{},     entry.image.Handle(),  vk::ImageViewType::e2D,
                                         format, info.mapping, {aspect, 0, 1, 0, 1}};
    auto [result, view] = device.createImageView(create);
    ASSERT_MSG(result == vk::Result::eSuccess, "SceneTargets: failed to create a proxy view: {}",
               ResultName(result));
    entry.views.emplace_back(info, view);
    return view;
}

SceneTargets::ProxyView SceneProxies::ViewOf(Entry& entry, vk::ImageView view) const {
    // The layout is read from the entry at this moment, so callers transition first and build the
    // result last.
    return {view, entry.layout, entry.image.Handle(), entry.image.CreateInfo().usage};
}

// Callers.

SceneTargets::ProxyView SceneProxies::Attachment(Common::SlotId slot,
                                                 const VideoCore::ImageViewInfo& info) {
    // Get fills a stale proxy before it is rendered to, because the caller's pass may load the old
    // contents or cover only part of them.
    Entry* entry = Get(slot, info.range.base_level);
    if (entry == nullptr) {
        return {};
    }
    const VideoCore::Image& image = *look_up(slot, 0);
    const bool depth = image.info.IsDepth();
    const vk::ImageLayout wanted = depth ? L::eDepthStencilAttachmentOptimal
                                         : L::eColorAttachmentOptimal;
    // Transition ends the current rendering, so it is used only when the layout really changes.
    if (entry->layout != wanted) {
        if (depth) {
            Transition(*entry, image.aspect_mask, wanted, kProxyDepthStages, kProxyDepthAccess);
        } else {
            Transition(*entry, image.aspect_mask, wanted, S::eColorAttachmentOutput,
                       A::eColorAttachmentRead | A::eColorAttachmentWrite);
        }
    }
    // The caller renders into the proxy: the game image becomes stale.
    entry->valid = true;
    entry->dirty = true;
    // Sets the flag by which View picks all aspects of a depth image. As it is part of the view
    // info, it also gives the attachment view a cache entry apart from the sampled one.
    VideoCore::ImageViewInfo attach = info;
    attach.is_storage = true;
    return ViewOf(*entry, View(*entry, image, attach));
}

SceneTargets::ProxyView SceneProxies::Read(Common::SlotId slot,
                                           const VideoCore::ImageViewInfo& info,
                                           vk::PipelineStageFlags2 stage,
                                           vk::AccessFlags2 access) {
    Entry* entry = Get(slot, 0);
    if (entry == nullptr) {
        return {};
    }
    const VideoCore::Image& image = *look_up(slot, 0);
    // Done even when the proxy is already in the General layout, since the barrier also makes
    // earlier writes visible to the stage and access this caller names.
    Transition(*entry, image.aspect_mask, L::eGeneral, stage, access);
    return ViewOf(*entry, View(*entry, image, info));
}

SceneTargets::ProxyView SceneProxies::SampleProxy(VideoCore::Image& image,
                                                  const VideoCore::ImageViewInfo& info) {
    // A proxy has one level, so a view over several cannot be served. An empty result means that
    // no proxy was used; this method never makes or fills one.
    if (busy || !image.scene_proxy || info.range.levels != 1 || image.info.IsDepth()) {
        return {};
    }
    Entry* entry = Find(image, info.range.base_level);
    if (entry == nullptr || !entry->valid) {
        return {};
    }
    if (entry->layout != L::eShaderReadOnlyOptimal) {
        Transition(*entry, image.aspect_mask, L::eShaderReadOnlyOptimal, kProxySampleStages,
                   A::eShaderSampledRead);
    }
    return ViewOf(*entry, View(*entry, image, info));
}

vk::ImageLayout SceneProxies::PrepareSample(VideoCore::Image& image, u32 level) {
    // The returned layout is the same whether or not a proxy exists; the barrier is recorded only
    // if there is one in another layout.
    Entry* entry = Find(image, level);
    if (entry != nullptr && entry->layout != L::eShaderReadOnlyOptimal) {
        Transition(*entry, image.aspect_mask, L::eShaderReadOnlyOptimal, kProxySampleStages,
                   A::eShaderSampledRead);
    }
    return L::eShaderReadOnlyOptimal;
}

// Keeps the game image coherent around native use. On a read, a dirty proxy is copied back and
// stays valid. On a write it is copied back as well, then marked stale, so the next Get fills it
// again.
void SceneProxies::NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) {
    if (busy || !image.scene_proxy) {
        return;
    }
    const bool write = static_cast<bool>(access & kProxyWrites);
    const u32 levels = std::min(image.info.levels, kProxyLevels);
    for (u32 level = 0; level < levels; ++level) {
        Entry* entry = Find(image, level);
        if (entry == nullptr) {
            continue;
        }
        // The resolve comes before a write too: the write may cover only part of the level, and
        // the rest must hold the newest contents.
        if (entry->dirty) {
            Copy(*entry, image, true);
        }
        if (write) {
            entry->valid = false;
            entry->dirty = false;
        }
    }
}

void SceneProxies::ResolveAll() {
    for (auto& [key, entry] : entries) {
        if (!entry->dirty) {
            continue;
        }
        // Asks with the entry's own serial, so a proxy is never written into a different image
        // that has taken over the slot. If the image is gone, there is nothing to copy to and the
        // entry is passed over.
        if (VideoCore::Image* image = look_up(entry->slot, entry->serial); image != nullptr) {
            Copy(*entry, *image, true);
        }
    }
}

bool SceneProxies::SetSize(Size size) {
    if (size.width == raster.width && size.height == raster.height) {
        return false;
    }
    // The order matters. Dirty proxies hold the only current copy of the scene, so they are
    // resolved first; Finish then waits for those copies; only after that may the images be
    // destroyed.
    ResolveAll();
    scheduler.Finish();
    DropEntries();
    refused.clear();
    // Callers compare this number to notice that views and sizes they obtained earlier no longer
    // apply. It does not move when the size is unchanged.
    ++generation;
    raster = size;
    std::printf("Scene resolution: raster %ux%u, half-resolution targets %ux%u, UI 1920x1080 "
                "(live)\n",
                size.width, size.height, size.width / 2, size.height / 2);
    std::fflush(stdout);
    return true;
}

// Resampling.

void SceneProxies::CreateResampleResources() {
    fs_tri_vert = CompileSPV(FS_TRI_VERT, device);
    depth_resample_frag = CompileSPV(DEPTH_RESAMPLE_FRAG, device);
    // Exactly one stencil module is made. StencilExport reports which by testing the handle, and
    // both ResamplePipeline and Resample follow it.
    if (instance.Flags().shader_stencil_export && !stencil_bits) {
        stencil_resample_frag = CompileSPV(DEPTH_STENCIL_RESAMPLE_FRAG, device);
    } else {
        stencil_bits_frag = CompileSPV(DEPTH_STENCIL_BITS_FRAG, device);
    }
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
    };
    // With push descriptors the image views are written straight into the command buffer, so no
    // descriptor pool or set has to be kept alive.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [set_result, set] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess,
               "SceneTargets: failed to create the resample set layout: {}",
               ResultName(set_result));
    set_layout = set;
    // Four bytes for the stencil bit that Resample pushes before each masked draw.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eFragment, 0, 4};
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout, push};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess,
               "SceneTargets: failed to create the resample pipeline layout: {}",
               ResultName(layout_result));
    pipeline_layout = layout;
}

vk::Pipeline SceneProxies::ResamplePipeline(vk::Format format, bool stencil) {
    // A linear search is enough, as there is at most one pipeline per depth format and stencil
    // flag. They do not depend on the raster size and survive SetSize.
    for (const Pipeline& entry : pipelines) {
        if (entry.format == format && entry.stencil == stencil) {
            return entry.pipeline;
        }
    }
    const bool bits = stencil && !StencilExport();
    const vk::ShaderModule fragment =
        !stencil ? depth_resample_frag : (bits ? stencil_bits_frag : stencil_resample_frag);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vert,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // Left empty because the viewport and scissor counts are dynamic, and Vulkan then requires
    // both to be zero here.
    const vk::PipelineViewportStateCreateInfo viewport{};
    vk::PipelineRasterizationStateCreateInfo raster_state{};
    raster_state.polygonMode = vk::PolygonMode::eFill;
    raster_state.cullMode = vk::CullModeFlagBits::eNone;
    raster_state.frontFace = vk::FrontFace::eCounterClockwise;
    raster_state.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Every outcome replaces the stored stencil with the reference. With the export shader the
    // reference comes from the fragment; in the masked passes the write mask and reference given
    // here are overridden by dynamic state.
    const vk::StencilOpState face{vk::StencilOp::eReplace, vk::StencilOp::eReplace,
                                  vk::StencilOp::eReplace, vk::CompareOp::eAlways,
                                  0xFF, 0xFF, 0};
    // The depth test is switched on although it always passes, since Vulkan writes no depth while
    // the test is disabled.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
        {}, true, true, vk::CompareOp::eAlways, false, stencil, face, face, 0.0f, 0.0f};
    const vk::PipelineColorBlendStateCreateInfo blend{};
    std::vector<vk::DynamicState> dynamic{vk::DynamicState::eViewportWithCount,
                                          vk::DynamicState::eScissorWithCount};
    if (bits) {
        dynamic.push_back(vk::DynamicState::eStencilWriteMask);
        dynamic.push_back(vk::DynamicState::eStencilReference);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_info{{}, dynamic};
    // The attachment formats must agree with what Resample binds: without stencil the format is
    // undefined there and the stencil attachment is null.
    const vk::PipelineRenderingCreateInfo rendering{
        0, {}, format, stencil ? format : vk::Format::eUndefined};
    const vk::GraphicsPipelineCreateInfo create{{},
                                                stages,
                                                &vertex_input,
                                                &input_assembly,
                                                nullptr,
                                                &viewport,
                                                &raster_state,
                                                &multisample,
                                                &depth_stencil,
                                                &blend,
                                                &dynamic_info,
                                                pipeline_layout,
                                                {},
                                                0,
                                                {},
                                                -1,
                                                &rendering};
    auto [result, pipeline] = device.createGraphicsPipeline({}, create);
    ASSERT_MSG(result == vk::Result::eSuccess,
               "SceneTargets: failed to create a resample pipeline: {}", ResultName(result));
    SetObjectName(device, pipeline,
                  std::string_view{stencil ? "Scene depth-stencil resample" : "Scene depth resample"});
    pipelines.push_back({format, stencil, pipeline});
    return pipeline;
}

void SceneProxies::Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                            vk::Extent2D extent) {
    const vk::Format format = image.backing_image->image.CreateInfo().format;
    const bool stencil = static_cast<bool>(image.aspect_mask & vk::ImageAspectFlagBits::eStencil);
    const bool bits = stencil && !StencilExport();
    // Each view is limited to the one usage it serves, instead of inheriting all usages of the
    // image.
    const auto create = [this, format](vk::Image target, vk::ImageAspectFlags aspect,
                                       vk::ImageUsageFlags usage) {
        const vk::ImageViewUsageCreateInfo usage_info{usage};
        const vk::ImageViewCreateInfo info{
            {}, target, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}, &usage_info};
        auto [result, view] = device.createImageView(info);
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "SceneTargets: failed to create a resample view: {}", ResultName(result));
        return view;
    };
    const vk::ImageView depth_view =
        create(source, vk::ImageAspectFlagBits::eDepth, vk::ImageUsageFlagBits::eSampled);
    // A sampled view may show only one aspect, so depth and stencil of the source need a view
    // each, while the attachment view takes both.
    const vk::ImageView stencil_view =
        stencil ? create(source, vk::ImageAspectFlagBits::eStencil, vk::ImageUsageFlagBits::eSampled)
                : vk::ImageView{};
    const vk::ImageView target_view = create(destination, image.aspect_mask,
                                             vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // The views go once the GPU has passed the commands that read them.
    scheduler.DeferOperation([device = device, depth_view, stencil_view, target_view] {
        device.destroyImageView(depth_view);
        if (stencil_view) {
            device.destroyImageView(stencil_view);
        }
        device.destroyImageView(target_view);
    });
    const vk::Pipeline pipeline = ResamplePipeline(format, stencil);
    const vk::PipelineLayout layout = pipeline_layout;
    // Everything is captured by value, so the recorded commands do not rely on this call's locals.
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        vk::RenderingAttachmentInfo depth_attachment{};
        depth_attachment.imageView = target_view;
        depth_attachment.imageLayout = L::eDepthStencilAttachmentOptimal;
        // The old depth need not be loaded: the triangle is drawn over the whole render area with
        // a test that always passes.
        depth_attachment.loadOp = vk::AttachmentLoadOp::eDontCare;
        depth_attachment.storeOp = vk::AttachmentStoreOp::eStore;
        vk::RenderingAttachmentInfo stencil_attachment = depth_attachment;
        if (bits) {
            // The bit passes only ever set bits: the stencil starts at 0.
            stencil_attachment.loadOp = vk::AttachmentLoadOp::eClear;
            stencil_attachment.clearValue.depthStencil = vk::ClearDepthStencilValue{0.0f, 0};
        }
        vk::RenderingInfo rendering{};
        rendering.renderArea = vk::Rect2D{{0, 0}, extent};
        rendering.layerCount = 1;
        rendering.pDepthAttachment = &depth_attachment;
        rendering.pStencilAttachment = stencil ? &stencil_attachment : nullptr;
        cmdbuf.beginRendering(rendering);
        const std::array infos{
            vk::DescriptorImageInfo{{}, depth_view, L::eShaderReadOnlyOptimal},
            vk::DescriptorImageInfo{{}, stencil_view, L::eShaderReadOnlyOptimal},
        };
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &infos[0]},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &infos[1]},
        };
        // For a format without stencil the second view is null, so only the first descriptor is
        // pushed.
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, stencil ? 2 : 1,
                                    writes.data());
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        const vk::Viewport viewport{0.0f,
                                    0.0f,
                                    static_cast<float>(extent.width),
                                    static_cast<float>(extent.height),
                                    0.0f,
                                    1.0f};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, extent});
        if (bits) {
            // Mask and reference are the same single bit, so a draw can change that bit alone:
            // where the stencil holds 1, a fragment written in the pass for 4 makes it 5. In the
            // first draw both are 0, which leaves the stencil as cleared.
            for (const u32 bit : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
                cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eFragment, 0, 4, &bit);
                cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.draw(3, 1, 0, 0);
            }
        } else {
            cmdbuf.draw(3, 1, 0, 0);
        }
        cmdbuf.endRendering();
    });
    // The commands above set pipeline state such as viewport and scissor behind the scheduler's
    // back. Marking all state dirty makes the next draw set its own again instead of inheriting
    // the values of this pass.
    scheduler.GetDynamicState().MarkAllDirty();
}

} // namespace Vulkan
