#pragma once

// The texture cache's GPU copy of one guest image: one or more backing Vulkan
// images (one per sample count the image is used with) with their memory,
// their views and the layout, access and stage state from which barriers are
// computed, for the whole image or per level and layer.

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Allocation;
class Instance;
class MemoryAllocator;
} // namespace Vulkan

namespace VideoCore {

struct Image;

enum ImageFlagBits : u32 {
    Empty = 0,
    MaybeCpuDirty = 0x1,  ///< guest memory may have changed: compare the content hash first
    CpuDirty = 0x2,       ///< guest memory changed: upload before use
    GpuDirty = 0x4,       ///< a GPU write to guest memory started at the image's address
    Dirty = MaybeCpuDirty | CpuDirty | GpuDirty,
    GpuModified = 0x8,    ///< the GPU wrote the image; guest memory is stale
    Registered = 0x40,    ///< in the texture cache's page table
    Picked = 0x80,        ///< a temporary mark of the cache's range walks
};

/// What an image asks of the device layer's copy and barrier runtime. The
/// runtime implements it; `Image` keeps a reference.
class ImageRuntime {
public:
    virtual ~ImageRuntime() = default;
    /// Makes a backing image with `samples` current (an existing one or a new
    /// one made with `Image::AddBackingImage`), carrying the contents over
    /// when `copy` is set.
    virtual void SetBackingSamples(Image& image, u32 samples, bool copy) = 0;
};

/// The device-memory preference of images: true when textures go to host
/// memory so that render targets keep a small device-local heap
/// (QM_IMAGES_PREFER_HOST overrides). Evaluated once per process.
bool TexturesPreferHost(const Vulkan::MemoryAllocator& allocator);

/// Prints why an image could not be placed: its size, format and usage, the
/// memory types it may use and every heap with its size, usage and budget.
void LogHeaps(const Vulkan::MemoryAllocator& allocator, vk::Device device,
              const vk::ImageCreateInfo& info);

/// What the device allows an image: its usage (storage dropped when the
/// format supports the rest only without it), the format features that usage
/// needs, the sample counts, and the driver's last answer.
struct ImageUsageChoice {
    vk::ImageUsageFlags usage;
    vk::FormatFeatureFlags2 features;
    vk::SampleCountFlags samples = vk::SampleCountFlagBits::e1;
    vk::Result result = vk::Result::eSuccess;
};
/// The driver's image-format answer for a usage.
using ImageFormatQuery =
    std::function<vk::Result(vk::ImageUsageFlags usage, vk::ImageFormatProperties& properties)>;
/// Asks for the wanted usage, then, when the format is not supported with
/// storage, once more without it. A final refusal or any other error leaves
/// one sample.
ImageUsageChoice ChooseImageUsage(vk::ImageUsageFlags usage, vk::FormatFeatureFlags2 features,
                                  const ImageFormatQuery& query);

/// The Vulkan image type; Cube, Color2DMsaaArray and Invalid are a fatal stop.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

/// A Vulkan image with its memory, or the create info of a failed attempt.
class UniqueImage {
public:
    UniqueImage() = default;
    UniqueImage(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueImage();
    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    /// TryCreate; out of device memory is a fatal assertion.
    void Create(const vk::ImageCreateInfo& info);
    /// Creates the image and its memory within the budget, then past it, then
    /// with the other memory preference. False only when device memory is
    /// exhausted; other errors are fatal. An image that already exists is a
    /// fatal assertion.
    bool TryCreate(const vk::ImageCreateInfo& info);
    /// Keeps the create info for a later attempt, without creating anything.
    void StoreCreateInfo(const vk::ImageCreateInfo& info) { image_ci = info; }
    void Destroy();

    vk::Image Handle() const { return image; }
    vk::Image operator*() const { return image; }
    explicit operator bool() const { return static_cast<bool>(image); }
    const vk::ImageCreateInfo& CreateInfo() const { return image_ci; }
    u64 AllocationSize() const { return allocation_size; }
    Vulkan::Allocation* GetAllocation() const { return allocation; }
    vk::Device GetDevice() const { return device; }

private:
    vk::Device device;
    Vulkan::MemoryAllocator* allocator = nullptr;
    Vulkan::Allocation* allocation = nullptr;
    vk::Image image;
    vk::ImageCreateInfo image_ci{};
    u64 allocation_size = 0;
};

using ImageBarriers = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

/// A tick that the texture cache's lock-free lookups read while other
/// threads write it: read and written as a plain u64, as relaxed atomics. It
/// lives in the image until the texture cache moves it into a table of its
/// own, by slot (so that a lookup reads the ticks of an image from a table
/// of a few lines instead of the image's own line), and is read and written
/// there from then on.
class AccessTick {
public:
    AccessTick() = default;
    explicit AccessTick(u64 tick) : own{tick} {}
    AccessTick(const AccessTick&) = delete;
    AccessTick& operator=(const AccessTick&) = delete;
    AccessTick& operator=(u64 tick) {
        at->store(tick, std::memory_order_relaxed);
        return *this;
    }
    operator u64() const { return at->load(std::memory_order_relaxed); }
    /// From now on the tick is `place`, which takes its value now.
    void MoveTo(std::atomic<u64>& place) {
        place.store(at->load(std::memory_order_relaxed), std::memory_order_relaxed);
        at = &place;
    }

private:
    std::atomic<u64> own{0};
    std::atomic<u64>* at = &own;
};

struct Image {
    struct State {
        vk::PipelineStageFlags2 pl_stage = vk::PipelineStageFlagBits2::eAllCommands;
        vk::AccessFlags2 access_mask = vk::AccessFlagBits2::eNone;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };

    struct BackingImage {
        UniqueImage image;
        State state;
        /// Empty while the whole image is in one state; else layers × levels
        /// entries, indexed by level × layers + layer.
        std::vector<State> subresource_states;
        boost::container::small_vector<ImageViewInfo, 4> image_view_infos;
        boost::container::small_vector<Common::SlotId, 4> image_view_ids;
        u32 last_view = 0;
        u32 num_samples = 1;
    };

    Image(const Vulkan::Instance& instance, ImageRuntime& runtime,
          Common::SlotVector<ImageView>& slot_image_views, const ImageInfo& info);
    /// Destroys every backing image; the texture cache deletes the views first.
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    /// Creates the memory of the current backing image that an earlier
    /// attempt could not place. True on success.
    bool RetryAllocation();

    /// The view of the current backing image that matches, made on first use.
    /// With `ensure_samples` the image's own sample count is made current first.
    ImageView& FindView(const ImageViewInfo& view_info, bool ensure_samples = true);

    /// Appends the barriers that move the range (the whole image when none)
    /// to the new layout, access and stage, and records the new state.
    void GetBarriers(ImageBarriers& barriers, vk::ImageLayout dst_layout,
                     vk::AccessFlags2 dst_access, vk::PipelineStageFlags2 dst_stage,
                     std::optional<SubresourceRange> range = std::nullopt);

    /// A further backing image with this sample count (the device's largest
    /// supported count not above it), appended to the list and not made
    /// current. Its memory may be missing (`allocation_failed`).
    BackingImage& AddBackingImage(u32 samples);
    void SetCurrentBacking(BackingImage& backing) { backing_image = &backing; }

    vk::Image GetImage() const { return backing_image->image.Handle(); }
    /// The format the backing images are made in: the description's, or the
    /// device's substitute for it.
    vk::Format GetFormat() const { return vk_format; }
    const Vulkan::Instance& GetInstance() const { return *instance; }
    ImageRuntime& GetRuntime() const { return *runtime; }
    bool Overlaps(u64 address, u64 size) const {
        return address < cpu_addr_end && cpu_addr < address + size;
    }

    u32 flags = ImageFlagBits::Dirty;
    u32 binding = 0;  ///< marks of the current draw (texture 0x1, attachment 0x2, stale 0x4)
    u32 usage = 0;    ///< how the image was used (texture 0x1, targets 0x4 and 0x8, display 0x10)
    u8 pinned = 0;
    u8 allocation_failed = 0;
    u64 track_addr = 0;
    u64 track_addr_end = 0;
    u64 cpu_addr = 0;
    u64 cpu_addr_end = 0;
    /// The collector's tick at the last touch (written with the cache lock
    /// held, read without it by a lookup).
    AccessTick lru_tick{~u64{0}};
    /// The scheduler's tick when the image was last found or bound (also
    /// on binding-cache and texture-set hits).
    AccessTick tick_accessed_last;
    BackingImage* backing_image = nullptr;
    /// Another image binding uses instead of this one, while that slot
    /// holds the image of `alias_serial` and it is registered.
    Common::SlotId alias_id{};
    u64 alias_serial = 0;
    /// Set by the scene targets while a reduced-size proxy stands for it.
    bool scene_proxy = false;
    Common::SlotId depth_owner_id{};
    u64 depth_owner_serial = 0;
    u64 serial = 0;
    ImageInfo info;
    const Vulkan::Instance* instance = nullptr;
    ImageRuntime* runtime = nullptr;
    Common::SlotVector<ImageView>* slot_image_views = nullptr;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage_flags{};
    vk::FormatFeatureFlags2 format_features{};
    std::deque<BackingImage> backing_images;
    boost::container::small_vector<u64, 16> mip_hashes;
    /// The levels a CPU write reached since the last upload, one bit each:
    /// uploaded whatever bytes the write put back.
    u32 written_levels = 0;
    u64 lru_id = 0;
    /// XXH3 of the guest bytes the GPU's copy was last made from; 0 when
    /// unknown (not yet hashed, or uploaded from other bytes). A GPU write
    /// of the image leaves it standing for nothing.
    u64 hash = 0;
    /// The party portrait slot (0 to 3) the image shows, ~0 when none; the
    /// slot's picture version and the output height it was fitted for.
    u32 portrait_slot = ~0u;
    u32 portrait_version = 0;
    u32 portrait_height = 0;

private:
    /// The create info of a backing image with this sample count.
    vk::ImageCreateInfo BackingCreateInfo(u32 samples) const;
    void NameBacking(const BackingImage& backing) const;

    vk::ImageCreateFlags create_flags{};
    vk::Format vk_format = vk::Format::eUndefined;
};

} // namespace VideoCore
