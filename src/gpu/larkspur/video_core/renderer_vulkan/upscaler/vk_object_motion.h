#pragma once

// Object motion: motion vectors of geometry that moves on its own, from the
// vertex positions themselves. Selected draws of the G-buffer pass store each
// vertex's position into a history buffer on the GPU; the next frame's
// matching draw reads the previous position of the same vertex and writes the
// screen-space motion into an extra colour attachment, the object-motion
// image, which the camera-motion pass reads.
//
// The history matches draws across frames by their shader, vertex
// descriptors, index data and counts, and hands out vertex ranges of the
// history buffer; the index-range cache finds the vertices an indexed draw
// touches.

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;
class Allocation;
struct RenderState;

namespace Motion {

/// A draw as object motion sees it (built by the draw flow).
struct Draw {
    u64 vs_hash = 0;
    u64 token = 0;          ///< hash of the draw's vertex descriptors
    u64 index_address = 0;  ///< 0 for non-indexed draws
    u64 index_hash = 0;     ///< the index range's hash for indexed draws
    u32 num_indices = 0;    ///< VGT_NUM_INDICES
    u32 instance_count = 1;
    u32 first_instance = 0;
    u32 first_vertex = 0;
    u32 vertex_count = 0;
    u32 extra = 0;  ///< takes no part in matching
};

/// An open-addressing hash map with linear probing, cleared in O(1) by a
/// generation stamp.
template <typename K, typename V, typename H>
class FlatMap {
public:
    struct Slot {
        K key{};
        V value{};
        u32 stamp = 0;
    };

    FlatMap() : slots(64) {}

    V* find(const K& key) {
        const u64 mask = slots.size() - 1;
        for (u64 i = H{}(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.stamp != generation) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot.value;
            }
        }
    }

    std::pair<V*, bool> Insert(const K& key) {
        if (slots.size() < 2 * count + 2) {
            Grow();
        }
        const u64 mask = slots.size() - 1;
        for (u64 i = H{}(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.stamp != generation) {
                slot.key = key;
                slot.value = V{};
                slot.stamp = generation;
                ++count;
                return {&slot.value, true};
            }
            if (slot.key == key) {
                return {&slot.value, false};
            }
        }
    }

    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        const u32 old_generation = generation;
        generation = 1;
        count = 0;
        for (const Slot& slot : old) {
            if (slot.stamp == old_generation) {
                *Insert(slot.key).first = slot.value;
            }
        }
    }

    void Clear() {
        count = 0;
        if (generation == 0xFFFFFFFFu) {
            for (Slot& slot : slots) {
                slot.stamp = 0;
            }
            generation = 1;
            return;
        }
        ++generation;
    }

    u64 Count() const { return count; }
    u32 Generation() const { return generation; }
    size_t SlotCount() const { return slots.size(); }
    /// For tests: puts the generation where it would be after that many clears.
    void SetGeneration(u32 value) {
        for (Slot& slot : slots) {
            if (slot.stamp == generation) {
                slot.stamp = value;
            }
        }
        generation = value;
    }

private:
    std::vector<Slot> slots;
    u64 count = 0;
    u32 generation = 1;
};

class History {
public:
    struct Key {
        u64 vs_hash, token, index_address, index_hash;
        u32 num_indices, instance_count, first_instance, first_vertex, vertex_count, occurrence;
        bool operator==(const Key&) const = default;
    };
    struct GateKey {
        u64 vs_hash, token, index_address;
        u32 num_indices, instance_count, first_instance, occurrence;
        bool operator==(const GateKey&) const = default;
    };
    struct Hash {
        u64 operator()(const Key& k) const;
    };
    struct GateHash {
        u64 operator()(const GateKey& k) const;
    };
    struct Result {
        u32 current_base = 0;
        u32 previous_base = 0;
        u32 vertex_count = 0;
        u32 instance_count = 0;
        u32 first_vertex = 0;
        u32 first_instance = 0;
    };
    struct Counters {
        u64 draws = 0, stored = 0, with_history = 0, unmatched = 0, capacity_skips = 0,
            invalid = 0, still = 0;
    };

    static constexpr u32 kCapacity = 0x400000;

    explicit History(u32 capacity = kCapacity);
    ~History();

    Result Prepare(const Draw& draw);
    void NextFrame();
    /// The gate: false when the draw's constants did not change since the
    /// previous frame (or it is new this frame), so it records no motion.
    bool GateChanged(const Draw& draw, u64 constant_hash);

    Counters counters;
    u32 Capacity() const { return capacity; }
    u32 VerticesUsed() const { return vertices_used; }
    u64 FrameNumber() const { return frame; }
    /// For tests.
    void SetVerticesUsed(u32 used) { vertices_used = used; }
    FlatMap<Key, u32, Hash>& CurrentBases() { return bases[cur]; }

private:
    u32 capacity;
    u32 vertices_used = 0;
    u64 frame = 0;
    u32 cur = 0;
    FlatMap<Key, u32, Hash> bases[2];
    FlatMap<Key, u32, Hash> occurrences;
    FlatMap<GateKey, unsigned long long, GateHash> gates[2];
    FlatMap<GateKey, u32, GateHash> gate_occurrences;
};

class IndexRangeCache {
public:
    struct Key {
        u64 address = 0;
        s32 count = 0;
        s32 base_vertex = 0;
        u32 index_size = 2;
        bool restart = false;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    struct Entry {
        u32 first = 0;
        u32 count = 0;
        u64 hash = 0;
        u64 last_scan = 0;
        u64 last_use = 0;
        bool valid = false;
    };
    struct Result {
        u32 first = 0;
        u32 count = 0;
        u64 hash = 0;
    };
    /// What the draw flow's reader hands over: the index bytes and how to
    /// read them. `bytes` is what lies behind `data`.
    struct IndexData {
        const u8* data = nullptr;
        u32 index_size = 2;
        u32 count = 0;
        s32 base_vertex = 0;
        bool restart = false;
        u64 bytes = 0;
    };

    /// Scans the indices: the vertex range they touch and their hash. Index
    /// data shorter than the count asks for gives the empty range.
    static Result Scan(const IndexData& data);

    std::unordered_map<Key, Entry, KeyHash> entries;
    u64 reused = 0;
    u64 scanned = 0;
    u64 found_changed = 0;
    /// Index ranges refused because their data lies past its buffer.
    u64 refused = 0;
};

/// What the device and the settings allow.
struct DeviceFacts {
    bool vertex_stores = false;  ///< vertexPipelineStoresAndAtomics
    u32 vendor_id = 0;
    u32 device_id = 0;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    u64 largest_local_heap = 0;
};
struct Decision {
    bool on = false;
    /// Why the menu cannot offer it (null when it is not a device refusal).
    const char* unavailable = nullptr;
    std::string message;
};
/// `setting_on`: the settings' object-motion switch; `upscaler_off`: the
/// settings' upscaler is "off"; `forced`: QM_OBJECT_MOTION begins with '1'.
Decision Decide(const DeviceFacts& facts, bool setting_on, bool upscaler_off, bool forced);
DeviceFacts FactsOf(vk::PhysicalDevice device);

} // namespace Motion

class ObjectMotion {
public:
    static constexpr u32 kRecordsPerFrame = 8192;
    static constexpr u64 kParamBytes = 0x100020;
    static constexpr u64 kPositionBytes = 0x8000010;

    ObjectMotion(const Instance& instance, Scheduler& scheduler);
    ~ObjectMotion();
    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    bool Enabled() const { return enabled; }
    void OnFrameStart();
    /// The parameter record of the draw (0: no object motion).
    u32 PrepareDraw(const Motion::Draw& draw);
    /// The vertex range an indexed draw touches; `reader` returns the
    /// draw's Motion::IndexRangeCache::IndexData.
    template <typename Reader>
    Motion::IndexRangeCache::Result IndexRange(const Motion::IndexRangeCache::Key& key,
                                               Reader&& reader) {
        Motion::IndexRangeCache::Entry& entry = ranges.entries[key];
        entry.last_use = frame;
        if (!entry.valid || frame - entry.last_scan >= 32) {
            ++ranges.scanned;
            const Motion::IndexRangeCache::IndexData data = reader();
            if (u64{data.count} * data.index_size > data.bytes) {
                ++ranges.refused;
            }
            const Motion::IndexRangeCache::Result found = Motion::IndexRangeCache::Scan(data);
            if (entry.valid &&
                (entry.hash != found.hash || entry.first != found.first || entry.count != found.count)) {
                ++ranges.found_changed;
            }
            entry.first = found.first;
            entry.count = found.count;
            entry.hash = found.hash;
            entry.last_scan = frame;
            entry.valid = true;
        } else {
            ++ranges.reused;
        }
        return {entry.first, entry.count, entry.hash};
    }
    void Attach(RenderState& state, u32 width, u32 height);
    vk::ImageView PrepareRead(vk::CommandBuffer cmd, u32 width, u32 height, bool& usable);
    void EnsureImage(u32 width, u32 height);
    /// The gate of the draw flow.
    bool GateChanged(const Motion::Draw& draw, u64 constant_hash) {
        return history.GateChanged(draw, constant_hash);
    }
    /// The upscaler restarted its history.
    void AdvanceHistory() { history.NextFrame(); }

    vk::ImageView View() const { return view; }
    vk::Image Image() const;
    u32 Width() const { return width; }
    u32 Height() const { return height; }
    bool WrittenThisFrame() const { return written_this_frame; }
    bool TargetCache() const { return target_cache; }

    Motion::History& GetHistory() { return history; }
    Motion::IndexRangeCache& GetRanges() { return ranges; }
    u64 Frame() const { return frame; }
    /// The parameter record r as the shaders read it.
    std::array<u32, 8> Record(u32 r) const;
    /// Draws skipped because their ranges would leave the history buffer.
    u64 RefusedDraws() const { return refused_draws; }

private:
    struct OwnedImage;
    struct CachedImage;

    const Instance& instance;
    Scheduler& scheduler;
    bool enabled = false;
    Motion::History history;
    Motion::IndexRangeCache ranges;
    VkBuffer params_buffer = VK_NULL_HANDLE;
    Allocation* params_allocation = nullptr;
    u8* params_mapped = nullptr;
    VkBuffer positions_buffer = VK_NULL_HANDLE;
    Allocation* positions_allocation = nullptr;
    u64 frame = 0;
    u32 records_used = 0;
    std::array<u64, 4> fence_ticks{};
    std::unique_ptr<OwnedImage> image;
    vk::ImageView view{};
    u32 width = 0;
    u32 height = 0;
    bool written_this_frame = false;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    std::unique_ptr<std::array<CachedImage, 3>> cache;
    u32 eviction = 0;
    bool target_cache = false;
    u64 refused_draws = 0;
};

} // namespace Vulkan
