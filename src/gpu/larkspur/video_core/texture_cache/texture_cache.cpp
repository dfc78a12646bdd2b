// The registry: slot vectors, the page table of 1 MiB pages, the LRU, the
// lookup memo, FindImage with its exact-match rule, registration, watching of
// image pages, and the overlap resolution that FindImage runs when no cached
// image matches a request exactly.

#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "common/slot_vector_pages.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace QmStats {
std::atomic<u64> images_registered{0};
std::atomic<u64> image_upload_bytes{0};
std::atomic<u64> t_refresh{0};
} // namespace QmStats

namespace VideoCore {

using Common::SlotId;

namespace {

constexpr u64 kNullIndex = ~u64{0};
constexpr u32 kBindingTexture = 0x1;
constexpr u32 kBindingAttachment = 0x2;
constexpr u32 kBindingStale = 0x4;
/// The usage bit of an image registered as a display buffer.
constexpr u32 kDisplaySurfaceUsage = 0x10;
/// Bit 7 of the optimisation mask turns the lookup memo off.
constexpr u64 kNoFindMemo = u64{1} << 7;
constexpr u64 kRecentTicks = 33;

u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

u32 Round1K(u32 size) {
    return (size + 1023u) & ~1023u;
}

bool ResourcesLess(u32 levels_a, u32 layers_a, u32 levels_b, u32 layers_b) {
    return levels_a < levels_b || (levels_a == levels_b && layers_a < layers_b);
}

/// Pitch and height in 4 x 4 blocks for a block-compressed image, else texels.
bool SameBlockDims(const ImageInfo& a, const ImageInfo& b) {
    const u32 pa = a.IsBlockCoded() ? a.pitch >> 2 : a.pitch;
    const u32 pb = b.IsBlockCoded() ? b.pitch >> 2 : b.pitch;
    const u32 ha = a.IsBlockCoded() ? a.height >> 2 : a.height;
    const u32 hb = b.IsBlockCoded() ? b.height >> 2 : b.height;
    return pa == pb && ha == hb;
}

std::string FormatName(vk::Format format) {
    return vk::to_string(format);
}

void AppendImageLines(std::string& out, const ImageInfo& info) {
    fmt::format_to(std::back_inserter(out), "  Address:        {:#x}\n", info.guest_address);
    fmt::format_to(std::back_inserter(out), "  Size:           {:#x} bytes\n", info.guest_size);
    fmt::format_to(std::back_inserter(out), "  Format:         {}\n", FormatName(info.pixel_format));
    fmt::format_to(std::back_inserter(out), "  Type:           {}\n", static_cast<u32>(info.type));
    fmt::format_to(std::back_inserter(out), "  Width:          {}\n", info.width);
    fmt::format_to(std::back_inserter(out), "  Height:         {}\n", info.height);
    fmt::format_to(std::back_inserter(out), "  Depth:          {}\n", info.depth);
    fmt::format_to(std::back_inserter(out), "  Pitch:          {}\n", info.pitch);
    fmt::format_to(std::back_inserter(out), "  Mip levels:     {}\n", info.levels);
    fmt::format_to(std::back_inserter(out), "  Array layers:   {}\n", info.layers);
    fmt::format_to(std::back_inserter(out), "  Samples:        {}\n", info.num_samples);
    fmt::format_to(std::back_inserter(out), "  Tile mode:      {:#x}\n",
                   static_cast<u32>(info.tile_mode));
    fmt::format_to(std::back_inserter(out), "  Block size:     {} bits\n", info.num_bits);
    fmt::format_to(std::back_inserter(out), "  Is block-comp:  {}\n", info.IsBlockCoded());
    fmt::format_to(std::back_inserter(out), "  Guest size:     {:#x}\n", info.guest_size);
}

} // namespace

namespace {

// The lookup's own helpers have internal linkage so that they are inlined:
// the library is built position-independent, where a global function may be
// replaced at load time and is called, not inlined.

/// The memo entry of a request, from its key's first word (the address with
/// the binding type and the exact-format switch, as MemoKeyOf makes it), its
/// width and height as one word (the width low), its size and its format.
[[gnu::always_inline]] inline u32 MemoSlotOfWords(u64 first, u64 extent, u32 size, u32 format) {
    const u64 k = first ^ extent ^ (u64{size} << 20) ^ (u64{format} << 44);
    // One multiply: its high bits, where every bit of the key has reached.
    static_assert(TextureCache::kMemoSize == 1024);
    return static_cast<u32>((k * 0x9E3779B97F4A7C15ull) >> 54);
}

/// The key's first word: the address with the binding type (bits 40 to 62)
/// and the exact-format switch (bit 63).
[[gnu::always_inline]] inline u64 FirstKeyWord(u64 address, u32 binding, bool exact) {
    return address | u64{binding} << 40 | u64{exact} << 63;
}

[[gnu::always_inline]] inline u32 MemoSlot(u64 address, u32 size, u32 format, u32 width,
                                           u32 height, u32 binding, bool exact) {
    return MemoSlotOfWords(FirstKeyWord(address, binding, exact), u64{width} | u64{height} << 32,
                           size, format);
}

/// Two adjacent u32 fields of the description as one word (the first low).
[[gnu::always_inline]] inline u64 PairAt(const ImageInfo& info, size_t offset) {
    u64 word;
    std::memcpy(&word, reinterpret_cast<const u8*>(&info) + offset, sizeof(word));
    return word;
}

// The key's pairs of fields lie next to each other in the description.
static_assert(sizeof(vk::Format) == 4 && sizeof(AmdGpu::ImageType) == 4);
static_assert(offsetof(ImageInfo, type) == offsetof(ImageInfo, pixel_format) + 4 &&
              offsetof(ImageInfo, layers) == offsetof(ImageInfo, levels) + 4 &&
              offsetof(ImageInfo, height) == offsetof(ImageInfo, width) + 4);

/// The key's words; none when the binding does not fit its bits (no
/// binding type does not): such a request never takes the lock-free path.
[[gnu::always_inline]] inline TextureCache::MemoKey MemoKeyOf(const ImageInfo& info,
                                                               TextureCache::BindingType binding,
                                                               bool exact) {
    static_assert(sizeof(binding) == 4 && TextureCache::kAddressLimit == u64{1} << 40);
    // The address is below 2^40 in every published entry.
    return {FirstKeyWord(info.guest_address, static_cast<u32>(binding), exact),
            u64{info.guest_size} | u64{info.depth} << 32,
            PairAt(info, offsetof(ImageInfo, pixel_format)),
            PairAt(info, offsetof(ImageInfo, levels)),
            PairAt(info, offsetof(ImageInfo, width))};
}

/// Whether the request's binding type fits the key's bits.
[[gnu::always_inline]] inline bool KeyHolds(TextureCache::BindingType binding) {
    return static_cast<u32>(binding) < (1u << 23);
}

/// Whether the request's view range lies inside an image of `levels` levels
/// and `layers` layers (else it is clamped).
[[gnu::always_inline]] inline bool ViewRangeFits(const TextureCache::ImageDesc& desc, u32 levels,
                                                 u32 layers) {
    const SubresourceRange& range = desc.view_info.range;
    return range.base_level + range.levels <= std::max(levels, 1u) &&
           range.base_layer + range.layers <= std::max(layers, 1u);
}

[[gnu::always_inline]] inline bool ViewRangeFits(const TextureCache::ImageDesc& desc,
                                                 const Image& image) {
    return ViewRangeFits(desc, image.info.levels, image.info.layers);
}

/// Whether an image of this format and type, at the request's address with
/// its size and extent, is an exact match for it: a compatible format (the
/// same one with `exact_fmt`), the same type unless the request is one texel.
[[gnu::always_inline]] inline bool ExactMatchFits(vk::Format format, AmdGpu::ImageType type,
                                                  const ImageInfo& info, bool exact_fmt) {
    const bool unit = info.width == 1 && info.height == 1 && info.depth == 1;
    return (format == info.pixel_format || IsVulkanFormatCompatible(format, info.pixel_format)) &&
           (type == info.type || unit) && (!exact_fmt || format == info.pixel_format);
}

} // namespace

u32 MemoIndex(u64 address, u32 size, u32 format, u32 width, u32 height, u32 binding, bool exact) {
    return MemoSlot(address, size, format, width, height, binding, exact);
}

namespace {

[[gnu::cold]] void ClampViewRangeOutside(TextureCache::ImageDesc& desc, const Image& image) {
    static std::atomic<u32> reports{0};
    SubresourceRange& range = desc.view_info.range;
    const u32 max_levels = std::max(image.info.levels, 1u);
    const u32 max_layers = std::max(image.info.layers, 1u);
    if (reports.fetch_add(1, std::memory_order_relaxed) < 8) {
        std::printf("Texture cache: view mips %u+%u layers %u+%u clamped to image %#llx (%u mips, "
                    "%u layers, %s; requested %s)\n",
                    range.base_level, range.levels, range.base_layer, range.layers,
                    static_cast<unsigned long long>(image.info.guest_address), max_levels,
                    max_layers, FormatName(image.info.pixel_format).c_str(),
                    FormatName(desc.view_info.format).c_str());
        std::fflush(stdout);
    }
    range.base_level = std::min(range.base_level, max_levels - 1);
    range.base_layer = std::min(range.base_layer, max_layers - 1);
    range.levels = range.levels == 0 ? 1 : std::min(range.levels, max_levels - range.base_level);
    range.layers = range.layers == 0 ? 1 : std::min(range.layers, max_layers - range.base_layer);
}

} // namespace

void ClampViewRange(TextureCache::ImageDesc& desc, const Image& image) {
    if (!ViewRangeFits(desc, image)) {
        ClampViewRangeOutside(desc, image);
    }
}

TextureCache::TextureCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                           BufferCache& buffer_cache_, PageManager& page_manager_,
                           std::unique_ptr<MemoryFigures> figures_, Clock clock_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{buffer_cache_}, page_manager{page_manager_}, figures{std::move(figures_)},
      clock{clock_ != nullptr ? clock_ : &SteadyNs},
      tile_manager{std::make_unique<TileManager>(instance_, scheduler_, runtime_,
                                                 buffer_cache_.GetStreamBuffer())} {
    alive->cache = this;
    slot_images.AddChunk();
    slot_image_views.AddChunk();
    samplers.max_load_factor(0.5f);
    download_images.max_load_factor(1.0f);
    surface_metas.max_load_factor(0.5f);
    images_at.max_load_factor(0.5f);
    readback_linear_images = EmulatorSettingsImpl::IsReadbackLinearImagesEnabled();
    gc_settings = GcSettings::Process();
    if (figures == nullptr) {
        figures = MakeDeviceFigures(instance, buffer_cache);
    }
    ComputeConstructionMarks();
}

TextureCache::~TextureCache() {
    // The members go in reverse order of declaration; the samplers, views
    // and images go in the order the cache made them depend on each other.
    {
        std::scoped_lock lock{alive->mutex};
        alive->cache = nullptr;
    }
    surface_metas.clear();
    samplers.clear();
}

TextureCache::TickTable::TickTable()
    : entries{static_cast<ImageTicks*>(Common::SlotVectorReservePages(kBytes))} {
    // Committed whole: a page is made when an entry on it is first written.
    Common::SlotVectorCommitPages(entries, kBytes);
}

TextureCache::TickTable::~TickTable() {
    Common::SlotVectorReleasePages(entries, kBytes);
}

namespace {

[[gnu::cold, gnu::noinline]] void RefuseOutside(const ImageInfo& info) {
    LOG_WARNING("Render.Vulkan",
                "Image at {:#x} ({:#x} bytes) lies outside the 40-bit GPU address space: "
                "draw skipped",
                info.guest_address, info.guest_size);
}

} // namespace

[[gnu::always_inline]] inline bool TextureCache::FindImageUnlocked(const ImageDesc& desc,
                                                                  bool exact_fmt,
                                                                  SlotId& id) const {
    if ((Common::DisabledOptimizations::Load() & kNoFindMemo) != 0 || !KeyHolds(desc.type)) {
        return false;
    }
    const ImageInfo& info = desc.info;
    const u64 first = FirstKeyWord(info.guest_address, static_cast<u32>(desc.type), exact_fmt);
    const u64 extent = PairAt(info, offsetof(ImageInfo, width));
    const u32 slot = MemoSlotOfWords(first, extent, info.guest_size,
                                     static_cast<u32>(info.pixel_format));
    // The epoch first: every registration and unregistration (and so every
    // change of what an entry's key finds, or of the flags the lookup reads)
    // moves it, with the lock held. The entry is read between two reads of
    // its sequence; the ticks after it, and the epoch again last. Any test
    // that fails sends the request to the lock, so each word is compared as
    // it is read (MemoKeyOf's words), the address's first: entries sharing a
    // slot differ there most often.
    const FastMemoEntry* entry = &fast_memo[slot];
    // The entry's address is kept as it is (one register), not worked out
    // again from the slot for each field.
    asm("" : "+r"(entry));
    const FastMemoEntry& fast = *entry;
    const u64 epoch = memo_epoch.load(std::memory_order_acquire);
    const u64 head = fast.head.load(std::memory_order_acquire);
    const auto differs = [&](size_t i, u64 expected) {
        return fast.key[i].load(std::memory_order_relaxed) != expected;
    };
    if (differs(0, first) || differs(4, extent) ||
        differs(2, PairAt(info, offsetof(ImageInfo, pixel_format))) ||
        differs(1, u64{info.guest_size} | u64{info.depth} << 32) ||
        differs(3, PairAt(info, offsetof(ImageInfo, levels)))) {
        return false;
    }
    if (fast.epoch.load(std::memory_order_relaxed) != epoch) {
        return false;
    }
    const u64 view = fast.view.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An odd sequence is a writer at work; a published entry holds an image
    // (its levels and layers in the view's high half).
    if (((head & 1u) | (fast.head.load(std::memory_order_relaxed) ^ head)) != 0 ||
        (view >> 32) == 0) {
        return false;
    }
    // The locked hit stamps the image with the GPU's tick and moves it in
    // the LRU when the collector's tick moved past the one it was touched
    // at: the ticks are read from its slot's entry of the tick table (an
    // image is unregistered, which moves the epoch read again last, before
    // its slot takes another), and stamped below where they moved.
    const u32 index = static_cast<u32>(head >> 32);
    const ImageTicks& ticks = image_ticks.entries[index];
    const u64 now = scheduler.GetMasterSemaphore()->CurrentTick();
    const u64 gc = gc_tick.load(std::memory_order_relaxed);
    const bool touched = ticks.gpu.load(std::memory_order_relaxed) == now &&
                         ticks.lru.load(std::memory_order_relaxed) == gc;
    // An entry with a view override is answered with the lock.
    const SubresourceRange& range = desc.view_info.range;
    if (static_cast<u32>(view) != 0 ||
        range.base_level + range.levels > static_cast<u32>((view >> 32) & 0xFFFF) ||
        range.base_layer + range.layers > static_cast<u32>(view >> 48)) {
        return false;  // the locked lookup overrides, or clamps and says so
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (memo_epoch.load(std::memory_order_relaxed) != epoch ||
        (!touched && !TouchUnlocked(index, now, gc))) {
        return false;
    }
    // A published entry's image id is a valid one.
    id = SlotId{index};
    return true;
}

bool TextureCache::TouchUnlocked(u32 index, u64 now, u64 gc) const {
    ImageTicks& ticks = image_ticks.entries[index];
    // Plain stores, as the locked lookup's: two lookups racing store ticks
    // read microseconds apart, and a touch stored twice is applied once.
    if (ticks.lru.load(std::memory_order_relaxed) < gc) {
        // The LRU's move waits for the lock's holder; the image's tick says
        // it was touched now (as TouchImageLocked would leave it).
        if (index >= PendingTouches::kMaxId || !pending_touches.TryPush(index, gc)) {
            return false;
        }
        ticks.lru.store(gc, std::memory_order_relaxed);
    }
    if (ticks.gpu.load(std::memory_order_relaxed) < now) {
        ticks.gpu.store(now, std::memory_order_relaxed);
    }
    return true;
}

void TextureCache::ApplyPendingTouches() {
    if (!pending_touches.Any()) {
        return;
    }
    pending_touches.Drain([&](u32 index, u64 tick) {
        // A touch of a slot whose image went (or gave the slot to one
        // registered since, whose LRU item carries a tick at least this
        // one) changes nothing.
        if (image_lru.Contains(index)) {
            image_lru.Touch(index, tick);
        }
    });
}

namespace {

[[gnu::always_inline]] inline u32 MemoSlotOf(const TextureCache::ImageDesc& desc, bool exact) {
    const ImageInfo& info = desc.info;
    return MemoSlot(info.guest_address, info.guest_size, static_cast<u32>(info.pixel_format),
                    info.width, info.height, static_cast<u32>(desc.type), exact);
}

} // namespace

SlotId TextureCache::FindImage(ImageDesc& desc, bool exact_fmt) {
    // A published entry's request passed the tests below: one whose key it
    // holds needs them no more. The locked lookup works its slot out again,
    // so that the hit keeps few values (and no saved registers).
    SlotId id;
    if (FindImageUnlocked(desc, exact_fmt, id)) {
        return id;
    }
    return FindImageLocked(desc, exact_fmt);
}

[[gnu::always_inline]] inline bool TextureCache::FindSoleImageUnlocked(const ImageDesc& desc,
                                                                       bool exact_fmt,
                                                                       SlotId& id) const {
    const ImageInfo& info = desc.info;
    if ((Common::DisabledOptimizations::Load() & kNoFindMemo) != 0 || !KeyHolds(desc.type) ||
        info.guest_size == 0) {
        return false;
    }
    const u64 begin = sole_images.ReadBegin();
    SoleImageIndex::Record c;
    if ((begin & 1) != 0 || !sole_images.Probe(info.guest_address, c)) {
        return false;
    }
    // The walk's exact match, its only candidate being this image.
    if (c.size_depth != (u64{info.guest_size} | u64{info.depth} << 32) ||
        c.extent != PairAt(info, offsetof(ImageInfo, width))) {
        return false;
    }
    if (!ExactMatchFits(static_cast<vk::Format>(c.format), static_cast<AmdGpu::ImageType>(c.type),
                        info, exact_fmt)) {
        return false;
    }
    // An image with fewer levels or layers would be replaced; a view range
    // past the image's would be clamped.
    if (ResourcesLess(c.levels, c.layers, info.levels, info.layers) ||
        !ViewRangeFits(desc, c.levels, c.layers)) {
        return false;
    }
    // A memo slot that holds the request's key answers it (under the lock
    // when its mirror did not); the walk runs only for one that holds another.
    // Only where that other key is answered in this epoch, as the lookups of
    // two images that share the slot take turns: a slot of an older epoch
    // is left to the lock, which refills it for the request, so that a
    // request repeated from then on is the mirror's.
    const u64 first = FirstKeyWord(info.guest_address, static_cast<u32>(desc.type), exact_fmt);
    const FastMemoEntry& fast = fast_memo[MemoSlotOfWords(first, c.extent, info.guest_size,
                                                          static_cast<u32>(info.pixel_format))];
    const u64 head = fast.head.load(std::memory_order_acquire);
    // The address's word first: entries sharing a slot differ there most
    // often, and the other words are made only where it is the same.
    bool differs = fast.key[0].load(std::memory_order_relaxed) != first;
    if (!differs) {
        const MemoKey key = MemoKeyOf(info, desc.type, exact_fmt);
        for (size_t i = 1; i < key.size() && !differs; ++i) {
            differs = fast.key[i].load(std::memory_order_relaxed) != key[i];
        }
    }
    const bool same = !differs ||
                      fast.epoch.load(std::memory_order_relaxed) !=
                          memo_epoch.load(std::memory_order_relaxed) ||
                      (fast.view.load(std::memory_order_relaxed) >> 32) == 0;
    // The walk stamps the image with the GPU's tick and moves it in the LRU
    // at another collector's tick: stamped below where they moved. A
    // record's slot is one that held an image (a record read across a
    // change is dropped).
    const ImageTicks& ticks = image_ticks.entries[c.id];
    const u64 now = scheduler.GetMasterSemaphore()->CurrentTick();
    const u64 gc = gc_tick.load(std::memory_order_relaxed);
    const bool touched = ticks.gpu.load(std::memory_order_relaxed) == now &&
                         ticks.lru.load(std::memory_order_relaxed) == gc;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (same || (head & 1) != 0 || fast.head.load(std::memory_order_relaxed) != head ||
        !sole_images.Validate(begin) || (!touched && !TouchUnlocked(c.id, now, gc))) {
        return false;
    }
    id = SlotId{c.id};
    return true;
}

SlotId TextureCache::FindImageLocked(ImageDesc& desc, bool exact_fmt) {
    {
        SlotId sole;
        if (FindSoleImageUnlocked(desc, exact_fmt, sole)) {
            return sole;
        }
    }
    const ImageInfo& info = desc.info;
    const u32 slot = MemoSlotOf(desc, exact_fmt);
    ASSERT(info.guest_address != 0);
    if (info.guest_address >= kAddressLimit ||
        info.guest_size > kAddressLimit - info.guest_address) [[unlikely]] {
        RefuseOutside(info);
        return {};
    }
    std::scoped_lock lock{mutex};
    FindMemoEntry& memo = find_memo[slot];
    const u64 epoch = memo_epoch.load(std::memory_order_acquire);
    const auto same_key = [&](const FindMemoEntry& e) {
        return e.address == info.guest_address && e.size == info.guest_size &&
               e.width == info.width && e.height == info.height && e.depth == info.depth &&
               e.format == static_cast<u32>(info.pixel_format) &&
               e.type == static_cast<u64>(info.type) && e.exact == u8{exact_fmt} &&
               e.binding == static_cast<u32>(desc.type) && e.levels == info.levels &&
               e.layers == info.layers;
    };
    bool usable = memo.epoch == epoch;
    if (!usable && memo.mip_override < 0 && memo.slice_override < 0 && memo.image_id != ~0u) {
        const SlotId id{memo.image_id};
        if (slot_images.Contains(id)) {
            const Image& image = slot_images[id];
            // Still the image the walk would give: an image registered at
            // the address since may be the walk's match now.
            usable = (image.flags & ImageFlagBits::Registered) &&
                     image.info.guest_address == info.guest_address &&
                     image.info.guest_size == info.guest_size && image.info.width == info.width &&
                     image.info.height == info.height && image.info.depth == info.depth &&
                     image.info.pixel_format == info.pixel_format &&
                     ExactMatchAt(info, exact_fmt) == id;
        }
    }
    SlotId id;
    if (usable && same_key(memo) && (Common::DisabledOptimizations::Load() & kNoFindMemo) == 0) {
        id = SlotId{memo.image_id};
        Image& image = slot_images[id];
        memo.epoch = epoch;
        image.tick_accessed_last = scheduler.GetMasterSemaphore()->CurrentTick();
        TouchImageLocked(image);
        ClampAndOverride(desc, image, memo.mip_override, memo.slice_override);
    } else {
        id = FindImageByWalk(desc, exact_fmt, memo);
    }
    if (KeyHolds(desc.type)) {
        PublishMemo(slot, MemoKeyOf(info, desc.type, exact_fmt), memo);
    }
    return id;
}

void TextureCache::PublishMemo(u32 slot, const MemoKey& key, const FindMemoEntry& memo) {
    FastMemoEntry& fast = fast_memo[slot];
    const u32 sequence = static_cast<u32>(fast.head.load(std::memory_order_relaxed)) + 1;
    fast.head.store(sequence, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const SlotId id{memo.image_id};
    // Only a registered image's entry answers (a view word whose high half
    // is zero answers nothing). The overrides (a positive one replaces the
    // request's base) and the image's levels and layers (at least 1) take 16
    // bits each; an entry whose do not fit never answers.
    const Image* image =
        id && slot_images.Contains(id) && (slot_images[id].flags & ImageFlagBits::Registered)
            ? &slot_images[id]
            : nullptr;
    u64 view = 0;
    if (image != nullptr) {
        const u64 level = memo.mip_override > 0 ? static_cast<u64>(memo.mip_override) : 0;
        const u64 layer = memo.slice_override > 0 ? static_cast<u64>(memo.slice_override) : 0;
        const u64 levels = std::max(image->info.levels, 1u);
        const u64 layers = std::max(image->info.layers, 1u);
        if (level <= 0xFFFF && layer <= 0xFFFF && levels <= 0xFFFF && layers <= 0xFFFF) {
            view = level | layer << 16 | levels << 32 | layers << 48;
        }
    }
    for (size_t i = 0; i < key.size(); ++i) {
        fast.key[i].store(key[i], std::memory_order_relaxed);
    }
    fast.epoch.store(memo.epoch, std::memory_order_relaxed);
    fast.view.store(view, std::memory_order_relaxed);
    fast.head.store(u64{sequence + 1} | u64{id.index} << 32, std::memory_order_release);
}

SlotId TextureCache::ExactMatchAt(const ImageInfo& info, bool exact_fmt) const {
    // The exact match is an image at the request's address, so the images
    // registered there are all the candidates the page walk would meet, in
    // its order (an empty range meets none). The last one wins.
    SlotId image_id{};
    if (info.guest_size == 0) {
        return image_id;
    }
    const auto at = images_at.find(info.guest_address);
    if (at == images_at.end()) {
        return image_id;
    }
    for (const SlotId candidate_id : at->second) {
        const ImageInfo& c = slot_images[candidate_id].info;
        if (c.guest_size == info.guest_size && c.width == info.width && c.height == info.height &&
            c.depth == info.depth && ExactMatchFits(c.pixel_format, c.type, info, exact_fmt)) {
            image_id = candidate_id;
        }
    }
    return image_id;
}

SlotId TextureCache::FindImageByWalk(ImageDesc& desc, bool exact_fmt, FindMemoEntry& memo) {
    const ImageInfo& info = desc.info;
    ++page_walks;
    // Only without an exact match the walk collects the overlaps.
    SlotId image_id = ExactMatchAt(info, exact_fmt);
    s32 view_mip = -1;
    s32 view_slice = -1;
    const CollectedImages collected =
        image_id ? CollectedImages{} : CollectImages(info.guest_address, info.guest_size);
    if (!image_id && !collected.empty()) {
        SlotId merged{};
        for (const SlotId overlap_id : collected) {
            // An earlier resolution may have deleted this one already.
            if (!slot_images.Contains(overlap_id) ||
                !(slot_images[overlap_id].flags & ImageFlagBits::Registered)) {
                continue;
            }
            const ImageInfo merged_info = merged ? slot_images[merged].info : info;
            const OverlapResult result = ResolveOverlap(merged_info, desc.type, overlap_id, merged);
            if (result.image_id) {
                merged = result.image_id;
            }
            view_mip = result.view_mip;
            view_slice = result.view_slice;
        }
        image_id = merged;
    }
    if (image_id) {
        Image& found = slot_images[image_id];
        if (exact_fmt && found.info.pixel_format != info.pixel_format) {
            image_id = {};
        } else if (ResourcesLess(found.info.levels, found.info.layers, info.levels, info.layers)) {
            UntrackImage(image_id);
            UnregisterImage(image_id);
            DeleteImage(image_id, false);
            LOG_WARNING("Render.Vulkan", "Image overlap resolve failed");
            image_id = {};
        }
        if (!image_id) {
            view_mip = -1;
            view_slice = -1;
        }
    }
    if (!image_id) {
        image_id = InsertImage(info);
        RegisterImage(image_id);
    }
    Image& image = slot_images[image_id];
    image.tick_accessed_last = scheduler.GetMasterSemaphore()->CurrentTick();
    TouchImageLocked(image);
    ClampAndOverride(desc, image, view_mip, view_slice);

    memo.address = info.guest_address;
    memo.size = info.guest_size;
    memo.width = info.width;
    memo.height = info.height;
    memo.depth = info.depth;
    memo.format = static_cast<u32>(info.pixel_format);
    memo.type = static_cast<u64>(info.type);
    memo.exact = exact_fmt;
    memo.binding = static_cast<u32>(desc.type);
    memo.levels = info.levels;
    memo.layers = info.layers;
    memo.epoch = memo_epoch.load(std::memory_order_acquire);
    memo.image_id = image_id.index;
    memo.mip_override = view_mip;
    memo.slice_override = view_slice;
    return image_id;
}

void TextureCache::ClampAndOverride(ImageDesc& desc, Image& image, s32 mip, s32 slice) {
    if (mip > 0) {
        desc.view_info.range.base_level = static_cast<u32>(mip);
    }
    if (slice > 0) {
        desc.view_info.range.base_layer = static_cast<u32>(slice);
    }
    if (!ViewRangeFits(desc, image)) {
        ClampViewRangeOutside(desc, image);
    }
}

void TextureCache::ReleaseDisplaySurface(u64 address) {
    std::scoped_lock lock{mutex};
    for (const SlotId id : CollectImages(address, 1)) {
        Image& image = slot_images[id];
        if (image.info.guest_address == address) {
            image.usage &= ~0x10u;
            image.pinned = 0;
        }
    }
}

TextureCache::CollectedImages TextureCache::CollectImages(u64 address, u64 size) {
    CollectedImages out;
    if (size == 0 || address >= kAddressLimit) {
        return out;
    }
    const u64 end = std::min(address + size, kAddressLimit);
    for (u64 page = address >> kPageBits; page <= (end - 1) >> kPageBits; ++page) {
        const PageTable::Entry* const entry = page_table.Find(page);
        if (entry == nullptr) {
            // The rest of a missing second-level table is empty too.
            page |= PageTable::kSecondLevelEntries - 1;
            continue;
        }
        for (const SlotId id : *entry) {
            Image& image = slot_images[id];
            if ((image.flags & ImageFlagBits::Picked) || !image.Overlaps(address, end - address)) {
                continue;
            }
            image.flags |= ImageFlagBits::Picked;
            out.push_back(id);
        }
    }
    for (const SlotId id : out) {
        slot_images[id].flags &= ~ImageFlagBits::Picked;
    }
    return out;
}

SlotId TextureCache::InsertImage(const ImageInfo& info) {
    const SlotId id = slot_images.insert(instance, runtime, slot_image_views, info);
    Image& image = slot_images[id];
    // The image's ticks live in the table from now on. The entry is written
    // only through its atomics (a lookup without the lock may read it while
    // the slot takes another image; it drops what it read then).
    ImageTicks& ticks = image_ticks.entries[id.index];
    image.tick_accessed_last.MoveTo(ticks.gpu);
    image.lru_tick.MoveTo(ticks.lru);
    image.lru_id = id.index;  // its item in the LRU is its slot
    if (!image.allocation_failed) {
        return id;
    }
    static std::atomic<u32> successes{0};
    u64 freed = 0;
    const u64 size2 = 2 * u64{info.guest_size};
    for (const u64 floor : {64ull << 20, 256ull << 20, 1ull << 30}) {
        freed += ReclaimMemoryFor(info.guest_address, info.guest_size, std::max(size2, floor));
        if (image.RetryAllocation()) {
            if (successes.fetch_add(1, std::memory_order_relaxed) < 8) {
                std::printf("GPU: video memory full: %llu MiB of unused textures freed for a new "
                            "%ux%u image\n",
                            static_cast<unsigned long long>(freed >> 20), info.width, info.height);
                std::fflush(stdout);
            }
            return id;
        }
    }
    Vulkan::StopOutOfVideoMemory(
        "image", fmt::format("a {}x{} image after freeing {} MiB of unused textures", info.width,
                             info.height, freed >> 20));
}

namespace {

SoleImageIndex::Record SoleRecordOf(SlotId id, const Image& image) {
    const ImageInfo& info = image.info;
    SoleImageIndex::Record record;
    record.address = info.guest_address;
    record.size_depth = u64{info.guest_size} | u64{info.depth} << 32;
    record.extent = PairAt(info, offsetof(ImageInfo, width));
    record.format = static_cast<u32>(info.pixel_format);
    record.type = static_cast<u32>(info.type);
    record.levels = info.levels;
    record.layers = info.layers;
    record.id = id.index;
    return record;
}

} // namespace

void TextureCache::RegisterImage(SlotId id) {
    QmStats::images_registered.fetch_add(1, std::memory_order_relaxed);
    Image& image = slot_images[id];
    ASSERT_MSG(!(image.flags & ImageFlagBits::Registered),
               "Trying to register an already registered image");
    image.flags |= ImageFlagBits::Registered;
    memo_epoch.fetch_add(1, std::memory_order_acq_rel);
    used_memory.fetch_add(Round1K(image.info.guest_size), std::memory_order_relaxed);
    ++registered_count;
    registered_bytes += image.info.guest_size;
    Lru().Insert(id.index, gc_tick);
    image.lru_tick = gc_tick;
    const u64 first = image.info.guest_address >> kPageBits;
    const u64 last = (image.info.guest_address + std::max<u64>(image.info.guest_size, 1) - 1) >>
                     kPageBits;
    for (u64 page = first; page <= last; ++page) {
        page_table[page].push_back(id);
    }
    auto& at = images_at[image.info.guest_address];
    at.push_back(id);
    if (at.size() == 1) {
        sole_images.Insert(SoleRecordOf(id, image));
    } else if (at.size() == 2) {
        sole_images.Erase(image.info.guest_address);
    }
}

void TextureCache::UnregisterImage(SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG(image.flags & ImageFlagBits::Registered,
               "Trying to unregister an already unregistered image");
    image.flags &= ~ImageFlagBits::Registered;
    memo_epoch.fetch_add(1, std::memory_order_acq_rel);
    // Its waiting touches change nothing now: the LRU is not brought up to
    // date first (a collector's walk frees images as it goes).
    image_lru.Free(id.index);
    used_memory.fetch_sub(Round1K(image.info.guest_size), std::memory_order_relaxed);
    --registered_count;
    registered_bytes -= image.info.guest_size;
    const u64 first = image.info.guest_address >> kPageBits;
    const u64 last = (image.info.guest_address + std::max<u64>(image.info.guest_size, 1) - 1) >>
                     kPageBits;
    for (u64 page = first; page <= last; ++page) {
        PageTable::Entry* const entry = page_table.Find(page);
        if (entry == nullptr) {
            UNREACHABLE_MSG("Unregistering unregistered page=0x{:x}", page << kPageBits);
        }
        const auto it = std::find(entry->begin(), entry->end(), id);
        ASSERT_MSG(it != entry->end(), "Unregistering unregistered image in page=0x{:x}",
                   page << kPageBits);
        entry->erase(it);
    }
    const auto at = images_at.find(image.info.guest_address);
    ASSERT(at != images_at.end());
    auto& ids = at.value();
    const auto it = std::find(ids.begin(), ids.end(), id);
    ASSERT(it != ids.end());
    ids.erase(it);
    if (ids.empty()) {
        images_at.erase(at);
        sole_images.Erase(image.info.guest_address);
    } else if (ids.size() == 1) {
        sole_images.Insert(SoleRecordOf(ids.front(), slot_images[ids.front()]));
    }
}

void TextureCache::WatchRange(u64 address, u64 size, bool add) {
    if (size == 0) {
        return;
    }
    if (add) {
        page_manager.UpdatePageWatchers<true>(address, size);
    } else {
        page_manager.UpdatePageWatchers<false>(address, size);
    }
}

void TextureCache::TrackImage(SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & ImageFlagBits::Registered)) {
        return;
    }
    const u64 start = image.info.guest_address;
    const u64 end = start + image.info.guest_size;
    if (image.track_addr == start && image.track_addr_end == end) {
        return;
    }
    if (image.track_addr == 0 && image.track_addr_end == 0) {
        image.track_addr = start;
        image.track_addr_end = end;
        WatchRange(start, end - start, true);
        return;
    }
    if (image.track_addr > start) {
        TrackImageHead(id);
    }
    if (image.track_addr_end < end) {
        TrackImageTail(id);
    }
}

void TextureCache::TrackImageHead(SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & ImageFlagBits::Registered)) {
        return;
    }
    const u64 start = image.info.guest_address;
    if (image.track_addr == start) {
        return;
    }
    ASSERT(image.track_addr > start);
    WatchRange(start, image.track_addr - start, true);
    image.track_addr = start;
}

void TextureCache::TrackImageTail(SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & ImageFlagBits::Registered)) {
        return;
    }
    const u64 end = image.info.guest_address + image.info.guest_size;
    if (image.track_addr_end == end) {
        return;
    }
    ASSERT(image.track_addr_end != 0 && image.track_addr_end < end);
    WatchRange(image.track_addr_end, end - image.track_addr_end, true);
    image.track_addr_end = end;
}

void TextureCache::UntrackImage(SlotId id) {
    Image& image = slot_images[id];
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        return;
    }
    const u64 start = image.track_addr;
    const u64 end = image.track_addr_end;
    image.track_addr = 0;
    image.track_addr_end = 0;
    if (start != end) {
        WatchRange(start, end - start, false);
    }
}

void TextureCache::UntrackImageHead(SlotId id) {
    Image& image = slot_images[id];
    const u64 start = image.info.guest_address;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr > start) {
        return;
    }
    const u64 new_start = (start + PageManager::kPageSize) & ~(PageManager::kPageSize - 1);
    WatchRange(start, new_start - start, false);
    image.track_addr = new_start;
    if (image.track_addr >= image.track_addr_end) {
        image.flags |= ImageFlagBits::MaybeCpuDirty;
        image.track_addr = 0;
        image.track_addr_end = 0;
    }
}

void TextureCache::UntrackImageTail(SlotId id) {
    Image& image = slot_images[id];
    const u64 end = image.info.guest_address + image.info.guest_size;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr_end < end) {
        return;
    }
    const u64 new_end = end & ~(PageManager::kPageSize - 1);
    WatchRange(new_end, end & (PageManager::kPageSize - 1), false);
    image.track_addr_end = new_end;
    if (image.track_addr >= new_end) {
        image.flags |= ImageFlagBits::MaybeCpuDirty;
        image.track_addr = 0;
        image.track_addr_end = 0;
    }
}

void TextureCache::TouchImage(const Image& image) {
    // Touched at this collector tick already: the locked touch would do
    // nothing either.
    const u64 gc = gc_tick.load(std::memory_order_relaxed);
    if (image.lru_tick == gc) {
        return;
    }
    // Else the move waits in the ring for the lock's holder, as a lookup's
    // without the lock (the image's slot is set when it is made; a touch
    // of an image not registered changes nothing in the LRU when applied,
    // and its collector tick is set again when it is registered).
    if (image.lru_id < PendingTouches::kMaxId &&
        pending_touches.TryPush(static_cast<u32>(image.lru_id), gc)) {
        image_ticks.entries[image.lru_id].lru.store(gc, std::memory_order_relaxed);
        return;
    }
    std::scoped_lock lock{mutex};
    TouchImageLocked(const_cast<Image&>(image));
}

void TextureCache::TouchImageLocked(Image& image) {
    if (image.lru_tick == gc_tick || !(image.flags & ImageFlagBits::Registered)) {
        return;
    }
    Lru().Touch(static_cast<u32>(image.lru_id), gc_tick);
    image.lru_tick = gc_tick;
}

bool TextureCache::RecentlyUsed(const Image& image) const {
    const u64 now = scheduler.GetMasterSemaphore()->CurrentTick();
    return now - image.tick_accessed_last < kRecentTicks;
}

void TextureCache::DeleteOverlapped(SlotId id) {
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id, false);
}

TextureCache::OverlapResult TextureCache::ResolveOverlap(const ImageInfo& info, BindingType binding,
                                                         SlotId cache_image_id,
                                                         SlotId merged_image_id) {
    Image& cache_image = slot_images[cache_image_id];
    const ImageInfo& c = cache_image.info;
    if (info.guest_address == c.guest_address) {
        const bool same_layout = SameBlockDims(info, c) &&
                                 info.num_bits * info.num_samples == c.num_bits * c.num_samples;
        if (!same_layout) {
            if (!RecentlyUsed(cache_image)) {
                DeleteOverlapped(cache_image_id);
            }
            return {merged_image_id};
        }
        if (const SlotId depth = ResolveDepthOverlap(info, binding, cache_image_id)) {
            return {depth};
        }
        if (info.IsBlockCoded() && !c.IsBlockCoded()) {
            return {ExpandImage(info, cache_image_id)};
        }
        if (info.guest_size == c.guest_size &&
            (info.type == AmdGpu::ImageType::Color3D || c.type == AmdGpu::ImageType::Color3D)) {
            return {ExpandImage(info, cache_image_id)};
        }
        const bool twins = info.IsPow2Padded() != c.IsPow2Padded() &&
                           info.tile_mode == c.tile_mode && info.width == c.width &&
                           info.height == c.height && info.depth == c.depth &&
                           info.pitch == c.pitch && info.levels == 1 && info.layers == 1 &&
                           c.levels == 1 && c.layers == 1;
        if (info.guest_size <= c.guest_size || info.pixel_format != c.pixel_format || twins) {
            const SlotId result = merged_image_id ? merged_image_id : cache_image_id;
            if (IsVulkanFormatCompatible(slot_images[result].info.pixel_format, info.pixel_format)) {
                return {result};
            }
            return {};
        }
        if (info.type == c.type && ResourcesLess(c.levels, c.layers, info.levels, info.layers)) {
            return {ExpandImage(info, cache_image_id)};
        }
        if (info.tile_mode == c.tile_mode) {
            std::string text = "Unresolvable image overlap with equal memory address:\n"
                               "=== OLD IMAGE (cached) ===\n";
            const u64 now = scheduler.GetMasterSemaphore()->CurrentTick();
            AppendImageLines(text, c);
            fmt::format_to(std::back_inserter(text), "  Last accessed:  tick {}\n",
                           u64{cache_image.tick_accessed_last});
            fmt::format_to(std::back_inserter(text), "  Safe to delete: {}\n",
                           !RecentlyUsed(cache_image));
            fmt::format_to(std::back_inserter(text), "  isPow2:         {}\n", c.IsPow2Padded());
            fmt::format_to(std::back_inserter(text), "  Alt tile:       {}\n\n", c.alt_tile);
            text += "=== NEW IMAGE (requested) ===\n";
            AppendImageLines(text, info);
            fmt::format_to(std::back_inserter(text), "  isPow2:         {}\n", info.IsPow2Padded());
            fmt::format_to(std::back_inserter(text), "  Alt tile:       {}\n\n", info.alt_tile);
            text += "=== COMPARISON ===\n";
            const double expected =
                static_cast<double>(u64{info.width} * info.height * info.depth * info.num_bits / 8);
            const s64 expected_bytes = static_cast<s64>(expected);
            const auto out = std::back_inserter(text);
            fmt::format_to(out, "  Same format:           {}\n", info.pixel_format == c.pixel_format);
            fmt::format_to(out, "  Same type:             {}\n", info.type == c.type);
            fmt::format_to(out, "  Same tile mode:        {}\n", info.tile_mode == c.tile_mode);
            fmt::format_to(out, "  Same block size:       {}\n", info.num_bits == c.num_bits);
            fmt::format_to(out, "  Same BlockDim:         {}\n", SameBlockDims(info, c));
            fmt::format_to(out, "  Same pitch:            {}\n", info.pitch == c.pitch);
            fmt::format_to(out, "  Same pow2:             {}\n", info.IsPow2Padded() == c.IsPow2Padded());
            fmt::format_to(out, "  Same alt tile:         {}\n", info.alt_tile == c.alt_tile);
            fmt::format_to(out, "  Old resources <= new:  {} (old: {}, new: {})\n",
                           !ResourcesLess(info.levels, info.layers, c.levels, c.layers), c.levels,
                           info.levels);
            fmt::format_to(out, "  Old size <= new size:  {}\n", c.guest_size <= info.guest_size);
            fmt::format_to(out, "  Expected size (calc):  {} bytes\n", expected_bytes);
            fmt::format_to(out, "  Size ratio (new/expected): {:.2f}x\n", info.guest_size / expected);
            fmt::format_to(out, "  Size ratio (new/old):  {:.2f}x\n",
                           static_cast<double>(info.guest_size) / static_cast<double>(c.guest_size));
            fmt::format_to(out, "  Old vs expected diff:  {} bytes ({:+.2f}%)\n",
                           static_cast<s64>(c.guest_size) - expected_bytes,
                           (c.guest_size / expected - 1.0) * 100.0);
            fmt::format_to(out, "  New vs expected diff:  {} bytes ({:+.2f}%)\n",
                           static_cast<s64>(info.guest_size) - expected_bytes,
                           (info.guest_size / expected - 1.0) * 100.0);
            fmt::format_to(out, "  Merged image ID:       {}\n", merged_image_id.index);
            fmt::format_to(out, "  Binding type:          {}\n", static_cast<u32>(binding));
            fmt::format_to(out, "  Current tick:          {}\n", now);
            fmt::format_to(out, "  Age (ticks since last access): {}",
                           now - cache_image.tick_accessed_last);
            LOG_ERROR("Render.Vulkan", "{}", text);
            UNREACHABLE_MSG("Encountered unresolvable image overlap with equal memory address.");
        }
        if (!RecentlyUsed(cache_image)) {
            FreeImage(cache_image_id);
        }
        return {merged_image_id};
    }

    if (info.guest_address > c.guest_address) {
        const s32 mip = info.MipOf(c);
        const s32 slice = mip >= 0 ? info.SliceOf(c, mip) : -1;
        if (mip >= 0 && slice >= 0) {
            return {cache_image_id, mip, slice};
        }
        if (!RecentlyUsed(cache_image)) {
            DeleteOverlapped(cache_image_id);
        }
        return {};
    }

    const s32 mip = c.MipOf(info);
    const s32 slice = c.SliceOf(info, mip);
    if (mip < 0 || slice < 0) {
        return {merged_image_id};
    }
    if (cache_image.binding & kBindingAttachment) {
        cache_image.binding |= kBindingStale;
        if (merged_image_id) {
            Image& merged = slot_images[merged_image_id];
            TouchImage(merged);
            merged.binding |= kBindingAttachment;
        }
        DeleteOverlapped(cache_image_id);
        return {merged_image_id};
    }
    if (!merged_image_id) {
        return {};
    }
    runtime.CopyMip(cache_image, slot_images[merged_image_id], static_cast<u32>(mip),
                    static_cast<u32>(slice));
    DeleteOverlapped(cache_image_id);
    return {merged_image_id};
}

SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& info, BindingType binding,
                                         SlotId cache_image_id) {
    Image& cache_image = slot_images[cache_image_id];
    const ImageInfo& c = cache_image.info;
    const bool request_depth = info.IsDepth();
    const bool cached_depth = c.IsDepth();
    if (!request_depth && !cached_depth) {
        return {};
    }
    const bool smaller = ResourcesLess(c.levels, c.layers, info.levels, info.layers);
    bool keep = false;
    switch (binding) {
    case BindingType::Texture:
        keep = !smaller && !(request_depth && !cached_depth);
        break;
    case BindingType::Storage:
        keep = !cached_depth && !smaller;
        break;
    case BindingType::RenderTarget:
        keep = !cached_depth && !smaller;
        if (!keep) {
            ASSERT(!request_depth);
        }
        break;
    case BindingType::DepthTarget:
        keep = cached_depth && !smaller && c.HasStencilAspect() == info.HasStencilAspect() &&
               c.num_bits == info.num_bits;
        break;
    case BindingType::VideoOut:
        keep = !smaller;
        break;
    }
    if (keep) {
        return cache_image_id;
    }
    ImageInfo recreated = info;
    if (ResourcesLess(info.levels, info.layers, c.levels, c.layers)) {
        recreated.levels = c.levels;
        recreated.layers = c.layers;
    }
    recreated.UpdateSize();
    const SlotId new_id = InsertImage(recreated);
    RegisterImage(new_id);
    Image& new_image = slot_images[new_id];
    Image& old_image = slot_images[cache_image_id];
    new_image.usage = old_image.usage;
    new_image.pinned = old_image.pinned;
    new_image.flags &= ~ImageFlagBits::Dirty;
    new_image.info.htile_clear_mask = 0;
    runtime.CopyColorAndDepth(old_image, new_image);
    DeleteOverlapped(cache_image_id);
    return new_id;
}

SlotId TextureCache::ExpandImage(const ImageInfo& info, SlotId image_id) {
    const SlotId new_id = InsertImage(info);
    RegisterImage(new_id);
    Image& new_image = slot_images[new_id];
    RefreshImage(new_image);
    Image& old_image = slot_images[image_id];
    runtime.CopyImage(old_image, new_image);
    // The image that replaces a registered display buffer's is that buffer's
    // display surface now: the collector keeps it until the buffer goes.
    if ((old_image.usage & kDisplaySurfaceUsage) != 0) {
        new_image.usage |= kDisplaySurfaceUsage;
        new_image.pinned = old_image.pinned;
    }
    if (old_image.binding & (kBindingTexture | kBindingAttachment)) {
        old_image.binding |= kBindingStale;
    }
    DeleteOverlapped(image_id);
    TrackImage(new_id);
    return new_id;
}

std::vector<SlotId> TextureCache::LruOrder() {
    std::scoped_lock lock{mutex};
    std::vector<SlotId> out;
    Lru().ForEachItemBelow(~u64{0} >> 1, [&](u32 slot, u64) {
        out.push_back(SlotId{slot});
        return true;
    });
    return out;
}

std::vector<SlotId> TextureCache::PageEntry(u64 page) {
    std::scoped_lock lock{mutex};
    const PageTable::Entry* const entry = page_table.Find(page);
    return entry != nullptr ? std::vector<SlotId>(entry->begin(), entry->end())
                            : std::vector<SlotId>{};
}

} // namespace VideoCore
