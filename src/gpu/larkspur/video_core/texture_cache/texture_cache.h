#pragma once

// The texture cache: one Vulkan image for every guest image that draws,
// dispatches, copies and display buffers use, found again by guest address
// through a page table of 1 MiB pages and a memo of recent lookups. Requests
// that overlap cached images without matching one are resolved against each
// of them (a view of a level, a copy into a merged image, a larger image, a
// deletion). Images are uploaded from guest memory when the CPU wrote it
// (content hashes decide for writes that only share pages), read back when
// asked, and collected by age against the device's memory budget. Samplers
// are cached by descriptor.
//
// Locks: the cache lock (recursive, so that the buffer cache may call back
// into TouchImage and FindImageFromRange from inside a locked upload) guards
// the page table, the slot vectors, the LRU, the memo and the watch ranges
// (a repeated lookup reads the memo's lock-free mirror instead, validated by
// the memo epoch, and a lookup whose memo slot another request holds reads
// the index of images alone at their address, validated by its sequence;
// either stamps the image's GPU and collector ticks itself and leaves its
// move in the LRU to the lock's holder through a ring of pending touches,
// and takes the lock only when it cannot answer);
// the download lock guards the download set and is taken after the cache
// lock; the sampler lock guards the samplers alone.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/lru_cache.h"
#include "video_core/texture_cache/page_table.h"
#include "video_core/texture_cache/pending_touches.h"
#include "video_core/texture_cache/sampler.h"
#include "video_core/texture_cache/sole_image_index.h"
#include "video_core/texture_cache/tile_manager.h"

namespace QmStats {
extern std::atomic<u64> images_registered;
extern std::atomic<u64> image_upload_bytes;
/// Nanoseconds in RefreshImage (while frame statistics are on).
extern std::atomic<u64> t_refresh;
} // namespace QmStats

namespace EmulatorSettingsImpl {
/// QM_READBACK_LINEAR, read once: read linear render targets and storage
/// images back into guest memory at every submission.
bool IsReadbackLinearImagesEnabled();
} // namespace EmulatorSettingsImpl

namespace VideoCore {

/// The collector's settings (QM_GC_*, QM_VRAM_WARN_MB, QM_VMA_DUMP).
struct GcSettings {
    s64 percent = 60;
    u64 forced_budget = 0;  ///< bytes; 0 none
    u64 warn_mb = 1536;
    u64 idle_seconds = 20;
    u64 pressure_idle_seconds = 5;
    bool drop_old = false;
    std::string vma_dump;

    using Getter = const char* (*)(const char* name);
    /// From the variables as `get` answers them (null: unset).
    static GcSettings Parse(Getter get);
    /// Parse over the environment, once per process.
    static const GcSettings& Process();
};

/// The three byte marks of used video memory.
struct MemoryMarks {
    u64 collect = 0;
    u64 pressure = 0;
    u64 critical = 0;
    friend bool operator==(const MemoryMarks&, const MemoryMarks&) = default;
};
/// The marks without device budgets: 0, 1.5 GiB and 3 GiB.
MemoryMarks FixedMarks();
/// The marks of a usable device-memory figure `c` (bytes).
MemoryMarks DeviceMarks(s64 c, s64 percent);
/// The marks of a current or forced budget: 70, 85 and 95 % of it.
MemoryMarks BudgetMarks(u64 base);
/// The sampler counts at 3/4, 7/8 and 15/16 of the limit (1024 for driver 28).
std::array<u64, 3> SamplerMarks(u64 max_sampler_allocations, u32 driver_id);
/// "{:.1f} GB" from 1 GiB up, else "{} MB".
std::string FormatBytes(u64 bytes);

/// The low-video-memory warning's latch. Check answers true when the player
/// must be warned now.
class VramWarning {
public:
    /// The free-memory threshold: min(max(E - critical, 256 MiB), warn_mb MiB).
    static u64 Threshold(u64 budget, u64 critical, u64 warn_mb);
    bool Check(u64 free, u64 threshold);
    u64 Latch() const { return warning; }

private:
    u64 warning = ~u64{0};
};

/// What the collector reads of the device and the buffer cache. The default
/// reads the instance and the buffer cache; tests hand in figures.
class MemoryFigures {
public:
    virtual ~MemoryFigures() = default;
    /// VK_EXT_memory_budget is enabled.
    virtual bool HasBudget() const = 0;
    /// The usable device-memory figure.
    virtual u64 Usable() const = 0;
    virtual void Stats(u64& used, u64& budget_now) const = 0;
    virtual u64 BudgetNow() const = 0;
    virtual bool IsIntegrated() const = 0;
    /// The buffer cache's reserve: size and bytes in use; its bound bytes.
    virtual u64 ReserveSize() const = 0;
    virtual u64 ReserveUsed() const = 0;
    virtual u64 BoundBytes() const = 0;
    /// The memory allocator's detailed statistics text.
    virtual std::string AllocatorStats() const = 0;
};

class TextureCache {
    struct Traits {
        using Entry = boost::container::small_vector<Common::SlotId, 16>;
        static constexpr u32 AddressSpaceBits = 40;
        static constexpr u32 PageBits = 20;
        static constexpr u32 SecondLevelBits = 10;
    };
    using PageTable = MultiLevelPageTable<Traits>;

public:
    using Clock = u64 (*)();  ///< steady nanoseconds

    static constexpr u32 kPageBits = 20;
    static constexpr u64 kAddressLimit = u64{1} << 40;
    static constexpr u32 kMemoSize = 1024;
    static constexpr u32 kLruHistory = 64;

    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };

    struct ImageDesc {
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
    };

    struct ViewMemo {
        Common::SlotId image_id{};
        const Image::BackingImage* backing = nullptr;
        Common::SlotId view_id{};
    };

    enum class MetaType : u32 { CMask = 0, FMask = 1, HTile = 2 };
    struct MetaDataInfo {
        MetaType type = MetaType::CMask;
        u32 clear_mask = ~0u;
    };

    struct OverlapResult {
        Common::SlotId image_id{};
        s32 view_mip = -1;
        s32 view_slice = -1;
    };

    struct FindMemoEntry {
        u64 address = 0;
        u64 size = 0;
        u32 width = 0;
        u32 height = 0;
        u32 depth = 0;
        u32 format = 0;
        u64 type = 0;
        u8 exact = 0;
        u32 binding = 0;
        u32 levels = 0;
        u32 layers = 0;
        u64 epoch = ~u64{0};
        u32 image_id = ~0u;
        s32 mip_override = -1;
        s32 slice_override = -1;
    };

    /// A memo entry's key as five words: the address with the binding type
    /// (bits 40 to 62) and the exact-format switch (bit 63); size and depth;
    /// format and image type; levels and layers; width and height.
    using MemoKey = std::array<u64, 5>;

    /// What a repeated lookup needs of its memo entry, read without the cache
    /// lock: the entry's key and answer (its image, the view overrides, the
    /// image's levels and layers) and the memo epoch it is valid in, in one
    /// cache line. Written with the lock held at the end of every locked
    /// lookup of its slot.
    struct alignas(64) FastMemoEntry {
        /// The sequence (low half; odd while written) and the image id.
        std::atomic<u64> head{0};
        std::atomic<u64> epoch{~u64{0}};
        std::array<std::atomic<u64>, 5> key{};
        /// The positive mip and slice overrides (0 none), the image's levels
        /// and layers: 16 bits each. Zero: the entry answers nothing.
        std::atomic<u64> view{0};
    };
    static_assert(sizeof(FastMemoEntry) == 64);

    /// `figures` null reads the instance and the buffer cache; `clock` null
    /// is the steady clock.
    TextureCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool, BufferCache& buffer_cache,
                 PageManager& page_manager, std::unique_ptr<MemoryFigures> figures = nullptr,
                 Clock clock = nullptr);
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    /// What the buffer cache calls back into.
    TextureCacheCalls& BufferCacheCalls() { return calls; }
    TileManager& GetTileManager() { return *tile_manager; }

    // Registry and lookup.

    /// The image for the request, made when none matches. The null id only
    /// for a request the page table cannot hold (at or above 2^40): the
    /// caller skips its draw.
    Common::SlotId FindImage(ImageDesc& desc, bool exact_fmt = false);
    // InsertImage to UntrackImageTail, the overlap resolution, RefreshImage,
    // MarkAsMaybeDirty, DeleteImage's callers and FreeImage run with the
    // cache lock held (inside FindImage, the invalidations, UpdateImage and
    // the collector). TouchImage and FindImageFromRange take it themselves.
    Common::SlotId InsertImage(const ImageInfo& info);
    void RegisterImage(Common::SlotId id);
    void UnregisterImage(Common::SlotId id);
    void TrackImage(Common::SlotId id);
    void TrackImageHead(Common::SlotId id);
    void TrackImageTail(Common::SlotId id);
    void UntrackImage(Common::SlotId id);
    void UntrackImageHead(Common::SlotId id);
    void UntrackImageTail(Common::SlotId id);
    void TouchImage(const Image& image);
    /// The images at the address are no display surfaces any more: the
    /// collector may take them again.
    void ReleaseDisplaySurface(u64 address);

    // Overlap resolution (cache lock held).

    OverlapResult ResolveOverlap(const ImageInfo& info, BindingType binding,
                                 Common::SlotId cache_image_id, Common::SlotId merged_image_id);
    Common::SlotId ResolveDepthOverlap(const ImageInfo& info, BindingType binding,
                                       Common::SlotId cache_image_id);
    Common::SlotId ExpandImage(const ImageInfo& info, Common::SlotId image_id);

    // Binding entry points and uploads.

    void UpdateImage(Common::SlotId id);
    bool IsUpToDate(Common::SlotId id) const;
    /// Binding of `id` uses `target` instead while `target` stays the same
    /// live, registered image.
    void SetAlias(Common::SlotId id, Common::SlotId target);
    /// The image binding uses for `id`: its alias when the alias slot is
    /// live, still holds the image of the alias serial and is registered;
    /// otherwise `id`, and a stale alias is cleared (logged) when `clear`.
    Common::SlotId ResolveAlias(Common::SlotId id, bool clear = true);
    void RefreshImage(Image& image);
    /// Fills a party portrait slot (a square texture of one slot's marker
    /// colour) with the member's picture of the slot, fitted to its size on
    /// the screen, with its mip chain; false when the image is no slot.
    bool RefreshPortraitSlot(Image& image);
    /// A rendered 560 × 768 sRGB image is the status-page model: captured.
    void NotePortraitTexture(Image& image);
    /// Reads the image back and hands it to the co-op side (red and blue
    /// exchanged when `swap`); at most every 500 ms.
    void CaptureStatusModel(Image& image, bool swap);
    ImageView& FindTexture(Common::SlotId id, const ImageDesc& desc, ViewMemo* memo,
                           bool refresh = true);
    ImageView& FindRenderTarget(Common::SlotId id, const ImageDesc& desc);
    ImageView& FindDepthTarget(Common::SlotId id, const ImageDesc& desc);
    Common::SlotId FindImageFromRange(u64 address, u64 size, bool gpu_modified_only);

    // Invalidation, downloads and deletion.

    void InvalidateMemory(u64 address, u64 size);
    /// Whether an image lies over any byte of the range.
    bool HoldsImages(u64 address, u64 size);
    void InvalidateMemoryFromGPU(u64 address, u64 size);
    void UnmapMemory(u64 address, u64 size);
    void MarkAsMaybeDirty(Common::SlotId id, Image& image);
    u64 MaybeDirtyHash(const Image& image) const;
    void DownloadImageMemory(Common::SlotId id, bool wait);
    void ProcessDownloadImages();
    void DeleteImage(Common::SlotId id, bool immediate);
    void EraseImage(Common::SlotId id);
    void FreeImage(Common::SlotId id);

    // Memory budget, collection and samplers.

    void RunGarbageCollector();
    void GarbageCollectImages();
    void GarbageCollectSamplers();
    void ReportMemory();
    u64 ReclaimMemoryFor(u64 address, u64 size, u64 target);
    vk::Sampler GetSampler(const AmdGpu::Sampler& desc, AmdGpu::BorderColorBuffer border,
                           bool compare_enable, float lod_bias);

    // State that the rasterizer, the presenter and tests read.

    Image& GetImage(Common::SlotId id) { return slot_images[id]; }
    /// Whether the slot holds an image.
    bool IsImageLive(Common::SlotId id) const { return slot_images.Contains(id); }
    ImageView& GetImageView(Common::SlotId id) { return slot_image_views[id]; }
    u64 MemoEpoch() const { return memo_epoch.load(std::memory_order_acquire); }
    /// How many lookups walked the page table (memo misses under the lock;
    /// the sole image at an address answered without it is no walk).
    u64 PageWalks() const { return page_walks; }
    bool HasMeta(u64 address, MetaDataInfo* out = nullptr) const;
    /// When the metadata at the address marks `first_slice` cleared, takes
    /// the clear bits of slices first_slice to last_slice (none when first is
    /// above last; slices from 32 on carry no bit) and answers true; false,
    /// changing nothing, without an entry or with that bit clear.
    bool ConsumeMetaClear(u64 address, u32 first_slice, u32 last_slice);
    /// Sets the clear mask of the metadata at the address, counting the
    /// change in MetaClearEpoch; false without an entry.
    bool SetMetaClearMask(u64 address, u32 mask);
    /// Counts the clear masks set: a pass begun before a change may clear
    /// less than the metadata now asks.
    u64 MetaClearEpoch() const { return meta_clear_epoch.load(std::memory_order_acquire); }
    bool IsQueuedForDownload(Common::SlotId id);
    size_t DownloadQueueSize();
    u64 UsedMemory() const { return used_memory.load(std::memory_order_relaxed); }
    MemoryMarks Marks() const { return marks; }
    std::array<u64, 3> GetSamplerMarks() const { return sampler_marks; }
    size_t SamplerCount();
    u64 GcTick() const { return gc_tick; }
    u64 RegisteredCount() const { return registered_count; }
    u64 RegisteredBytes() const { return registered_bytes; }
    /// The image ids of the LRU from the oldest.
    std::vector<Common::SlotId> LruOrder();
    /// The ids listed in one 1 MiB page.
    std::vector<Common::SlotId> PageEntry(u64 page);
    const VramWarning& Warning() const { return warning; }
    /// Deleted images and collected samplers whose destruction waits for the GPU.
    u64 PendingErasures() const { return pending_erasures.load(); }
    u64 PendingSamplerDestructions() const { return pending_sampler_destructions.load(); }
    /// The last collection's counters (for tests and reports).
    u64 EvictedSinceReport() const { return evicted; }
    u64 WrittenBackSinceReport() const { return written_back; }
    u64 DroppedSinceReport() const { return dropped; }
    u64 KeptCount() const { return kept_count; }

    /// Test and start-up switches.
    bool readback_linear_images = false;
    GcSettings gc_settings;

    using CollectedImages = boost::container::small_vector<Common::SlotId, 16>;
    /// The images whose range intersects [address, address + size), each once.
    CollectedImages CollectImages(u64 address, u64 size);

private:
    class Calls final : public TextureCacheCalls {
    public:
        explicit Calls(TextureCache& cache_) : cache{cache_} {}
        u64 MemoEpoch() const override { return cache.MemoEpoch(); }
        MetaKind MetaAt(VAddr address) const override;
        Image* FindImageFromRange(VAddr address, u64 size, bool gpu_modified_only) override;
        void TouchImage(Image& image) override { cache.TouchImage(image); }
        TileManager& GetTileManager() override { return cache.GetTileManager(); }

    private:
        TextureCache& cache;
    };

    bool RecentlyUsed(const Image& image) const;
    /// Untrack, unregister, deferred delete.
    void DeleteOverlapped(Common::SlotId id);
    void ClampAndOverride(ImageDesc& desc, Image& image, s32 mip, s32 slice);
    /// TouchImage's work, the cache lock held.
    void TouchImageLocked(Image& image);
    /// FindImage past its memo, the cache lock held: the page walk, the
    /// overlap resolution or a new image, and the memo entry refilled (apart
    /// from the memo's hit, so that the hit's frame stays small).
    Common::SlotId FindImageByWalk(ImageDesc& desc, bool exact_fmt, FindMemoEntry& memo);
    /// The walk's exact match for the request, the cache lock held: of the
    /// images registered at its address with its size and extent, a
    /// compatible format (the same with `exact_fmt`) and its type (any for
    /// a request of one texel), the one registered last; null when none.
    /// Every road of a lookup answers this image where there is one.
    Common::SlotId ExactMatchAt(const ImageInfo& info, bool exact_fmt) const;
    /// The memo's answer without the lock when the slot's fast entry holds
    /// the key and nothing that could change the answer happened since it was
    /// written (no registration, no other tick): false otherwise.
    bool FindImageUnlocked(const ImageDesc& desc, bool exact_fmt, Common::SlotId& id) const;
    /// The answer without the lock for a request whose memo slot holds
    /// another key, when the image at its address is alone there and would
    /// be the walk's exact match, the lookup would change nothing in it (it
    /// carries the GPU's and the collector's ticks, the view fits) and
    /// nothing registered or unregistered meanwhile: false otherwise. The
    /// memo slot keeps what it held.
    bool FindSoleImageUnlocked(const ImageDesc& desc, bool exact_fmt, Common::SlotId& id) const;
    /// Stamps the image in slot `index` with the GPU's tick `now` and the
    /// collector's tick `gc` without the lock, as the locked lookup stamps
    /// the image it answers: the ticks raised (they only rise), the LRU's
    /// move handed to the lock's holder. False, changing nothing, when that
    /// cannot wait (the ring of waiting touches full).
    bool TouchUnlocked(u32 index, u64 now, u64 gc) const;
    /// The cache lock held: the touches that lookups without the lock left
    /// are applied to the LRU, in their order.
    void ApplyPendingTouches();
    struct ImageTicks;
    /// The LRU, the cache lock held, with the waiting touches applied.
    Common::SlotLeastRecentlyUsedList<ImageTicks>& Lru();
    /// FindImage past the memo's mirror: the sole image without the lock,
    /// else with the cache lock the memo's hit, or the walk.
    [[gnu::noinline]] Common::SlotId FindImageLocked(ImageDesc& desc, bool exact_fmt);
    /// Refills the slot's fast entry from its memo entry, the cache lock held,
    /// after the lookup touched the image.
    void PublishMemo(u32 slot, const MemoKey& key, const FindMemoEntry& memo);
    u64 ReadTickHistory(u64 seconds_ago) const;
    void EvictImage(Common::SlotId id);
    u64 Now() const { return clock(); }
    void WatchRange(u64 address, u64 size, bool add);
    void ComputeConstructionMarks();
    /// One pass of the collector over the LRU.
    void CollectPass(u64 limit, u64 budget, bool& pressure, bool& aggressive, u64 minute_tick);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    BufferCache& buffer_cache;
    PageManager& page_manager;
    std::unique_ptr<MemoryFigures> figures;
    Clock clock;
    Calls calls{*this};
    std::unique_ptr<TileManager> tile_manager;
    /// The ticks of the image in each slot (its `tick_accessed_last` and
    /// `lru_tick` live here once the slot is given to it), for the lookups
    /// without the lock, which read them from a few lines instead of each
    /// image's own: 16 bytes a slot, for every slot the image vector can
    /// hold, in a reservation whose pages are made on first use. The zeroed
    /// pages are the entries (nothing constructs over them, as a lookup
    /// without the lock may read any entry): an entry is written, through
    /// its atomics, when its slot takes an image. Declared before the
    /// images, so that it goes after them.
    struct alignas(32) ImageTicks {
        std::atomic<u64> gpu{0};
        std::atomic<u64> lru{~u64{0}};
        /// The image's item in the LRU (the slot is the item), changed with
        /// the cache lock held: its tick + 1 (0 while not in the list) and
        /// its neighbours' slots.
        u64 listed = 0;
        u32 prev = 0;
        u32 next = 0;
    };
    static_assert(sizeof(ImageTicks) == 32);
    struct TickTable {
        static constexpr size_t kSlots =
            Common::SlotVector<Image>::RESERVED_BYTES / sizeof(Image) + 1;
        static constexpr size_t kBytes = (kSlots * sizeof(ImageTicks) + 0xFFFF) & ~size_t{0xFFFF};
        TickTable();
        ~TickTable();
        TickTable(const TickTable&) = delete;
        TickTable& operator=(const TickTable&) = delete;
        ImageTicks* entries = nullptr;
    };
    TickTable image_ticks;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    tsl::robin_map<u64, std::unique_ptr<Sampler>> samplers;
    Common::LeastRecentlyUsedCache<u64, u64> sampler_lru;
    std::unordered_set<u32> download_images;

    // Budget and collection.
    std::atomic<u64> gc_tick{0};
    std::array<u64, kLruHistory> tick_history{};
    u64 last_second = ~u64{0};
    std::atomic<u64> used_memory{0};
    MemoryMarks marks;
    u64 evicted = 0;
    u64 written_back = 0;
    u64 dropped = 0;
    u64 kept_count = 0;
    u64 kept_bytes = 0;
    u64 last_pressure_report = 0;
    u64 registered_count = 0;
    u64 registered_bytes = 0;
    u64 last_memory_report = 0;
    std::array<u64, 3> sampler_marks{};
    u64 sampler_count_seen = 0;
    VramWarning warning;

    /// The registered images by slot from the least recently used, over
    /// the tick table. Read and changed through Lru() (a walk over it and
    /// an unregistration change it directly, as touches applied in the
    /// middle of a walk would reorder it).
    Common::SlotLeastRecentlyUsedList<ImageTicks> image_lru{image_ticks.entries};
    mutable PendingTouches pending_touches;
    PageTable page_table;
    /// The registered images by guest address, each address's in the order
    /// of their registration (the order the page walk meets them in, as they
    /// share their first page): the walk's exact match looks here first.
    struct AddressHash {
        size_t operator()(u64 k) const {
            return static_cast<size_t>(SoleImageIndex::HashAddress(k));
        }
    };
    tsl::robin_map<u64, boost::container::small_vector<Common::SlotId, 2>, AddressHash>
        images_at;
    /// The addresses of images_at with one image (those whose record fits),
    /// for the lookup without the lock.
    SoleImageIndex sole_images;
    std::recursive_mutex mutex;
    std::array<FindMemoEntry, kMemoSize> find_memo{};
    std::array<FastMemoEntry, kMemoSize> fast_memo{};
    std::atomic<u64> memo_epoch{0};
    std::atomic<u64> meta_clear_epoch{0};
    std::mutex sampler_mutex;
    std::mutex download_mutex;
    tsl::robin_map<u64, MetaDataInfo> surface_metas;
    u64 page_walks = 0;

    /// Deferred work names the cache through this token, which the
    /// destructor clears, so that work run after the cache is gone does nothing.
    struct AliveToken {
        std::mutex mutex;
        TextureCache* cache = nullptr;
    };
    std::shared_ptr<AliveToken> alive = std::make_shared<AliveToken>();
    std::atomic<u64> pending_erasures{0};
    std::atomic<u64> pending_sampler_destructions{0};
};

inline Common::SlotLeastRecentlyUsedList<TextureCache::ImageTicks>& TextureCache::Lru() {
    ApplyPendingTouches();
    return image_lru;
}

/// The figures of the instance and the buffer cache.
std::unique_ptr<MemoryFigures> MakeDeviceFigures(const Vulkan::Instance& instance,
                                                 const BufferCache& buffer_cache);

/// Clamps the view's level and layer range to the image.
void ClampViewRange(TextureCache::ImageDesc& desc, const Image& image);

/// The memo entry index of a request.
u32 MemoIndex(u64 address, u32 size, u32 format, u32 width, u32 height, u32 binding, bool exact);

/// The sampler key: the descriptor, the compare switch and the LOD bias;
/// for a custom border colour (type 3) also the 16 bytes of its table entry.
u64 SamplerKey(const AmdGpu::Sampler& desc, bool compare_enable, float lod_bias,
               const u8* border_bytes);

/// XXH3-64 of guest memory [address, address + size) through the backing.
u64 HashGuestMemory(u64 address, u64 size);

} // namespace VideoCore
