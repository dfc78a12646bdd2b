#pragma once

// The scene targets of the renderer: for each eligible game render target and
// mip level a smaller image of the same format and usage (a proxy) that the
// 3D scene renders into while the raster size is reduced. A proxy is filled
// from the game image when it is first used or went stale, and copied back
// ("resolved") when the game touches the image at native size. Copies are
// nearest-neighbour blits where the format allows them; depth formats that
// cannot be blitted (and every depth target with QM_SCENE_STENCIL_BITS=1) go
// through a full-screen shader pass that writes depth through the fragment
// depth output and stencil through VK_EXT_shader_stencil_export or eight
// masked passes, one per stencil bit.
//
// Not thread-safe: every call comes from the thread that records for the
// scheduler.

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class Instance;
class Scheduler;

class SceneProxies final : public SceneTargets {
public:
    /// (slot, serial) -> the image, or null; serial 0 accepts any image in
    /// the slot.
    using LookUp = std::function<VideoCore::Image*(Common::SlotId, u64)>;
    /// Bytes wanted -> bytes freed.
    using Reclaim = std::function<u64(u64)>;
    /// Makes the proxy's image; false when out of device memory.
    using MakeImage = std::function<bool(VideoCore::UniqueImage&, const vk::ImageCreateInfo&)>;

    /// Over the texture cache: its slots for the look-up, its memory reclaim
    /// for the proxies' allocations.
    SceneProxies(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 VideoCore::TextureCache& texture_cache);
    /// With a look-up of the caller's and no reclaim.
    SceneProxies(const Instance& instance, Scheduler& scheduler, Runtime& runtime, LookUp look_up);
    /// Waits until the GPU has finished all submitted work, then unregisters
    /// and destroys pipelines, layouts, shaders and proxies.
    ~SceneProxies() override;

    struct Entry {
        Common::SlotId slot{};
        u64 serial = 0;
        u32 level = 0;
        VideoCore::UniqueImage image;
        std::vector<std::pair<VideoCore::ImageViewInfo, vk::ImageView>> views;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool valid = false;  ///< holds the current contents of the level
        bool dirty = false;  ///< holds newer contents than the game image (only with valid)
    };

    // SceneTargets.
    void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) override;
    bool Eligible(const VideoCore::Image& image) const override;
    bool EligibleScene(const VideoCore::Image& image) const override;
    Size ProxySize(const VideoCore::Image& image, u32 level) const override;
    bool Reserve(Common::SlotId slot, u32 level) override;
    ProxyView Attachment(Common::SlotId slot, const VideoCore::ImageViewInfo& info) override;
    Size RasterSize() const override { return raster; }
    bool SetSize(Size size) override;
    ProxyView Read(Common::SlotId slot, const VideoCore::ImageViewInfo& info,
                   vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) override;
    ProxyView SampleProxy(VideoCore::Image& image, const VideoCore::ImageViewInfo& info) override;
    bool ProxyCurrent(const VideoCore::Image& image, u32 level, u32 levels) const override;
    vk::ImageLayout PrepareSample(VideoCore::Image& image, u32 level) override;
    u64 Generation() const override { return generation; }
    void SetSceneDebug(bool on) override { scene_debug = on; }

    /// Copies every dirty proxy back into its game image.
    void ResolveAll();

    // Queries; they only fill the format-feature cache.
    vk::FormatFeatureFlags Features(vk::Format format) const;
    bool Blittable(vk::Format format) const;
    /// A depth target whose copies take the shader pass.
    bool ShaderResampled(const VideoCore::Image& image) const;

    /// The entry of the image's level, made and filled when missing or
    /// stale; null when no proxy could be allocated (the image is then
    /// refused until the raster size changes).
    Entry* Get(Common::SlotId slot, u32 level);
    /// The entry of the image's level when there is one.
    Entry* Find(const VideoCore::Image& image, u32 level) const;
    /// Records the resample of `image`'s depth (and stencil) from `source`
    /// (in SHADER_READ_ONLY_OPTIMAL) to `destination` (in
    /// DEPTH_STENCIL_ATTACHMENT_OPTIMAL) over `extent`.
    void Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                  vk::Extent2D extent);
    /// The pipeline of the format and stencil flag, made on first use.
    vk::Pipeline ResamplePipeline(vk::Format format, bool stencil);

    /// The stencil of shader resamples goes through the export extension
    /// (else through the eight masked passes).
    bool StencilExport() const { return static_cast<bool>(stencil_resample_frag); }
    bool StencilBits() const { return stencil_bits; }
    size_t PipelineCount() const { return pipelines.size(); }
    size_t EntryCount() const { return entries.size(); }
    bool HasSerial(u64 serial) const { return serials.contains(serial); }
    /// Whether the image was refused for want of memory at this raster size.
    bool Refused(const VideoCore::Image& image) const { return refused.contains(image.serial); }

    /// Every copy prints a line while set.
    bool scene_debug = false;
    /// The proxies' image creation (tests put failures in).
    MakeImage make_image;

private:
    static u64 Key(u64 serial, u32 level) { return u64{level} | (serial << 4); }
    Size ProxySizeOf(const VideoCore::Image& image, u32 level) const;
    bool Halved(const VideoCore::Image& image) const;
    /// Makes the proxy of an entry through the reclaim ladder; false when
    /// the last try failed too (said once per image).
    bool Allocate(Entry& entry, const VideoCore::Image& image);
    Entry* Make(VideoCore::Image& image, Common::SlotId slot, u32 level);
    void Copy(Entry& entry, VideoCore::Image& image, bool resolve);
    void Transition(Entry& entry, vk::ImageAspectFlags aspects, vk::ImageLayout layout,
                    vk::PipelineStageFlags2 stage, vk::AccessFlags2 access);
    vk::ImageView View(Entry& entry, const VideoCore::Image& image,
                       const VideoCore::ImageViewInfo& info);
    void DropEntries();
    void CreateResampleResources();
    ProxyView ViewOf(Entry& entry, vk::ImageView view) const;

    const Instance& instance;
    Scheduler& scheduler;
    vk::Device device;
    LookUp look_up;
    Reclaim reclaim;
    Size raster{1920, 1080};
    std::unordered_map<u64, std::unique_ptr<Entry>> entries;
    std::unordered_set<u64> serials;
    /// Serials of images whose proxy could not be allocated at this size.
    std::unordered_set<u64> refused;
    bool busy = false;
    bool stencil_bits = false;
    u64 generation = 0;
    mutable std::array<vk::FormatFeatureFlags, 256> features{};
    mutable std::array<bool, 256> features_known{};
    mutable std::unordered_map<u32, vk::FormatFeatureFlags> features_other;
    std::array<std::pair<u64, Entry*>, 8> recent{};
    u32 recent_counter = 0;

    vk::ShaderModule fs_tri_vert{};
    vk::ShaderModule depth_resample_frag{};
    vk::ShaderModule stencil_resample_frag{};  ///< with the export extension
    vk::ShaderModule stencil_bits_frag{};      ///< without it
    vk::DescriptorSetLayout set_layout{};
    vk::PipelineLayout pipeline_layout{};
    struct Pipeline {
        vk::Format format;
        bool stencil;
        vk::Pipeline pipeline;
    };
    std::vector<Pipeline> pipelines;
};

} // namespace Vulkan
