// Object motion: the vertex history, the index-range cache, the parameter
// records and the object-motion image.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "common/logging/log.h"
#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/qm_stats.h"
#include "gpu/shim/settings/qm_settings.h"
#include "platform/environment.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

namespace Motion {

namespace {
namespace HashFold {

// The odd value makes multiplication by it reversible modulo 2^64, so Finish and the index-range
// hash lose no bits when they multiply by it.
constexpr u64 kGolden = 0x9E3779B97F4A7C15ull;

// Mixes one field into the running hash. The shifted copies of the seed make the result depend on
// field order, so equal values in different fields do not simply cancel out.
u64 Fold(u64 seed, u64 field) {
    return seed ^ (field + kGolden + (seed << 6) + (seed >> 2));
}

u64 Finish(u64 seed) {
    // FlatMap picks a slot from the low bits of the hash. The multiplication carries differences
    // upwards and the shift brings them back down into those low bits.
    seed *= kGolden;
    return seed ^ (seed >> 29);
}

} // namespace HashFold
} // namespace

using namespace HashFold;

u64 History::Hash::operator()(const Key& k) const {
    u64 seed = 0;
    for (const u64 field : {k.vs_hash, k.token, k.index_address, k.index_hash}) {
        seed = Fold(seed, field);
    }
    for (const u32 field : {k.num_indices, k.instance_count, k.first_instance, k.first_vertex,
                            k.vertex_count, k.occurrence}) {
        seed = Fold(seed, field);
    }
    return Finish(seed);
}

// Covers the fields GateKey compares, so equal keys hash alike. A field added to the key has to
// take part in the comparison too, and should be folded in here to keep probe chains short.
u64 History::GateHash::operator()(const GateKey& k) const {
    u64 seed = 0;
    for (const u64 field : {k.vs_hash, k.token, k.index_address}) {
        seed = Fold(seed, field);
    }
    for (const u32 field : {k.num_indices, k.instance_count, k.first_instance, k.occurrence}) {
        seed = Fold(seed, field);
    }
    return Finish(seed);
}

History::History(u32 capacity_) : capacity{capacity_} {}
History::~History() = default;

History::Result History::Prepare(const Draw& draw) {
    ++counters.draws;
    Key key{draw.vs_hash,         draw.token,          draw.index_address,
            draw.index_hash,      draw.num_indices,    draw.instance_count,
            draw.first_instance,  draw.first_vertex,   draw.vertex_count,
            0};
    // The lookup uses the key with occurrence 0, so identical draws of one frame share a counter
    // and get 0, 1, 2 and so on in submission order. The third identical draw therefore matches
    // the third one of the previous frame. Invalid draws advance the counter as well.
    u32* seen = occurrences.Insert(key).first;
    key.occurrence = (*seen)++;

    // The product is taken in 64 bits, where two 32-bit counts cannot overflow. Testing for zero
    // first also keeps the "- 1" below from wrapping for an empty draw at vertex 0.
    const u64 total = u64{draw.instance_count} * draw.vertex_count;
    if (total == 0 || u64{draw.first_vertex} + draw.vertex_count - 1 > 0x7FFFFFFFull ||
        u64{draw.first_instance} + draw.instance_count > 0xFFFFFFFFull) {
        ++counters.invalid;
        return {};
    }
    Result result{0, 0, draw.vertex_count, draw.instance_count, draw.first_vertex,
                  draw.first_instance};
    // The key contains both counts, so a match has exactly as many vertices and instances as this
    // draw and its old range can be read with the same layout.
    if (const u32* previous = bases[cur ^ 1].find(key)) {
        result.previous_base = *previous;
        ++counters.with_history;
    } else {
        ++counters.unmatched;
    }
    // Written as a subtraction because vertices_used stays at or below capacity here. A draw that
    // does not fit keeps its previous_base, so it can still read history but leaves none for the
    // next frame.
    if (capacity - vertices_used < total) {
        ++counters.capacity_skips;
    } else {
        // Base 0 means "no range", hence the + 1. Even frames fill slots 1 to capacity and odd
        // frames the half above, so a frame never overwrites the half it reads. With the default
        // capacity, 100 vertices used and an odd frame, the base is 100 + 1 + 4194304 = 4194405.
        result.current_base = vertices_used + 1 + ((frame & 1) != 0 ? capacity : 0);
        vertices_used += static_cast<u32>(total);
        const auto [slot, inserted] = bases[cur].Insert(key);
        if (inserted) {
            *slot = result.current_base;
        }
        ++counters.stored;
    }
    return result;
}

// Flips the maps first and clears second: the frame just finished becomes the previous one, and
// the map from two frames ago is emptied for reuse. cur and the parity of frame toggle together,
// which keeps each map paired with its half of the buffer. AdvanceHistory calls this too, so this
// frame number can run ahead of ObjectMotion's.
void History::NextFrame() {
    cur ^= 1;
    bases[cur].Clear();
    gates[cur].Clear();
    occurrences.Clear();
    gate_occurrences.Clear();
    ++frame;
    vertices_used = 0;
}

// Compares the constant hash with that of the same draw in the previous frame. It counts
// occurrences apart from Prepare, so the two need not be called for the same set of draws. The key
// leaves out the index hash and vertex range, so a change in those alone does not break the match.
bool History::GateChanged(const Draw& draw, u64 constant_hash) {
    GateKey key{draw.vs_hash,      draw.token,          draw.index_address,
                draw.num_indices,  draw.instance_count, draw.first_instance,
                0};
    u32* seen = gate_occurrences.Insert(key).first;
    key.occurrence = (*seen)++;
    const unsigned long long* previous = gates[cur ^ 1].find(key);
    const bool changed = previous != nullptr && *previous != constant_hash;
    const auto [slot, inserted] = gates[cur].Insert(key);
    if (inserted) {
        *slot = constant_hash;
    }
    // Draws without a previous entry are counted here too, not just those whose constants stayed
    // the same.
    if (!changed) {
        ++counters.still;
    }
    return changed;
}

size_t IndexRangeCache::KeyHash::operator()(const Key& k) const {
    u64 h = k.address * kGolden;
    h ^= ((static_cast<u64>(static_cast<u32>(k.count)) << 32) | k.index_size) + (h << 6) + (h >> 2);
    // Packs the restart flag into bit 0 below the base vertex: base vertex 5 with restart gives
    // 11. Doubling drops the top bit of the base vertex, which can only cause a collision that the
    // key comparison resolves.
    h ^= static_cast<u64>(static_cast<u32>((k.restart ? 1u : 0u) + 2u * static_cast<u32>(k.base_vertex))) +
         (h << 6) + (h >> 2);
    return h;
}

IndexRangeCache::Result IndexRangeCache::Scan(const IndexData& data) {
    Result result{};
    // Unsupported index sizes and null data give an all-zero result, including the hash.
    if ((data.index_size != 2 && data.index_size != 4) || data.data == nullptr) {
        return result;
    }
    const u64 bytes = u64{data.count} * data.index_size;
    if (bytes > data.bytes) {
        // Indices past the buffer: no range, never a read beyond it.
        return result;
    }
    u64 lowest = std::numeric_limits<u64>::max();
    u64 highest = 0;
    bool any = false;
    // Copies each index out with memcpy, so the data needs no particular alignment. Restart
    // markers are skipped because they name no vertex and would otherwise stretch the range to the
    // largest index.
    for (u32 i = 0; i < data.count; ++i) {
        u32 index;
        if (data.index_size == 2) {
            u16 value;
            std::memcpy(&value, data.data + 2 * u64{i}, 2);
            if (data.restart && value == 0xFFFF) {
                continue;
            }
            index = value;
        } else {
            std::memcpy(&index, data.data + 4 * u64{i}, 4);
            if (data.restart && index == 0xFFFFFFFFu) {
                continue;
            }
        }
        lowest = std::min<u64>(lowest, index);
        highest = std::max<u64>(highest, index);
        any = true;
    }
    const s64 base = data.base_vertex;
    // The order matters: without any index, lowest still holds its start value and must not be
    // converted. Indices 4, 0xFFFF, 9, 7 with restart and base vertex 10 give first 14 and count
    // 6, gaps included. The bounds also keep the count within 0x80000000, so it fits in 32 bits.
    if (any && base + static_cast<s64>(lowest) >= 0 && base + static_cast<s64>(highest) <= 0x7FFFFFFF) {
        result.first = static_cast<u32>(base + static_cast<s64>(lowest));
        result.count = static_cast<u32>(highest - lowest + 1);
    }
    // Hashes the raw bytes, restart markers included, and does so even when the range was rejected
    // and stays empty.
    result.hash = XXH3_64bits(data.data, bytes);
    return result;
}

// The checks run in order and the first refusal wins. Only the two hardware refusals further down
// set unavailable; the others leave it null and just give a message.
Decision Decide(const DeviceFacts& facts, bool setting_on, bool upscaler_off, bool forced) {
    Decision d;
    if (!setting_on || upscaler_off) {
        d.message = "Object motion: off (enable in menu or QM_OBJECT_MOTION=1)";
        return d;
    }
    // Tested before anything that forced can override, because without this feature a vertex
    // shader cannot write its positions to the buffer at all.
    if (!facts.vertex_stores) {
        d.message = "Object motion: vertexPipelineStoresAndAtomics unsupported, off";
        return d;
    }
    if (facts.vendor_id == 0x1002 && facts.device_id <= 0x743F && !forced) {
        d.unavailable = "Not available on RX 6000 and older Radeon cards: they lose the device with it.";
        d.message = "Object motion: off on this AMD GPU (RX 6000 and older lose the device with it; "
                    "QM_OBJECT_MOTION=1 turns it on)";
        return d;
    }
    // The limit works out at 5888 MiB, so a heap reporting slightly less than a full 6 GB (6144
    // MiB) still passes. Integrated and other device types are not held to it.
    if (facts.type == vk::PhysicalDeviceType::eDiscreteGpu && facts.largest_local_heap <= 0x16FFFFFFFull &&
        !forced) {
        d.unavailable = "Not available under 6 GB of video memory: textures need it more.";
        char text[192];
        std::snprintf(text, sizeof(text),
                      "Object motion: off with %llu MiB of VRAM (under 6 GB the memory goes to "
                      "textures; QM_OBJECT_MOTION=1 turns it on)",
                      static_cast<unsigned long long>(facts.largest_local_heap >> 20));
        d.message = text;
        return d;
    }
    d.on = true;
    return d;
}

DeviceFacts FactsOf(vk::PhysicalDevice device) {
    DeviceFacts facts;
    facts.vertex_stores = device.getFeatures().vertexPipelineStoresAndAtomics != VK_FALSE;
    const vk::PhysicalDeviceProperties properties = device.getProperties();
    facts.vendor_id = properties.vendorID;
    facts.device_id = properties.deviceID;
    facts.type = properties.deviceType;
    const vk::PhysicalDeviceMemoryProperties memory = device.getMemoryProperties();
    // Takes the largest single device-local heap rather than the sum, so a small extra heap does
    // not lift a card over the limit in Decide.
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            facts.largest_local_heap = std::max<u64>(facts.largest_local_heap, memory.memoryHeaps[i].size);
        }
    }
    return facts;
}

} // namespace Motion

// Defined here because the header only declares it, which keeps the image header out of every
// includer. Code that destroys the owning pointers therefore has to live in this file.
struct ObjectMotion::OwnedImage {
    VideoCore::UniqueImage image;
};

// A parked image with everything that must travel with it. A null image marks a free entry, and
// the layout is kept so that the next barrier names the right old layout.
struct ObjectMotion::CachedImage {
    std::unique_ptr<OwnedImage> image;
    vk::ImageView view{};
    u32 width = 0;
    u32 height = 0;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

namespace {
namespace ObjectMotionSwitches {

bool StatsOn() {
    // Evaluated once, on the first call, and fixed for the rest of the run.
    static const bool on = QmStats::Enabled();
    return on;
}

bool Forced() {
    return Platform::Environment::Bit("QM_OBJECT_MOTION", false);
}

} // namespace ObjectMotionSwitches
} // namespace

using namespace ObjectMotionSwitches;

// The cache array is allocated before any early return, because the destructor walks it even when
// object motion stayed off. Every return before the end leaves enabled false.
ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, history{Motion::History::kCapacity},
      cache{std::make_unique<std::array<CachedImage, 3>>()} {
    auto& settings = QmSettings::Get();
    const Motion::Decision decision =
        Motion::Decide(Motion::FactsOf(instance.GetPhysicalDevice()), settings.object_motion.load(),
                       settings.upscaler.load() == 0, Forced());
    if (!decision.on) {
        if (decision.unavailable != nullptr) {
            // Decide sets unavailable only to string literals, so the pointer outlives the local
            // decision.
            settings.object_motion_note.store(decision.unavailable);
        }
        std::printf("%s\n", decision.message.c_str());
        std::fflush(stdout);
        return;
    }
    MemoryAllocator* allocator = instance.GetAllocator();
    const auto make = [&](u64 size, const AllocationCreateInfo& request, VkBuffer& buffer,
                          Allocation*& allocation, AllocationInfo* info) {
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = size;
        create.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        return allocator != nullptr &&
               allocator->CreateBuffer(create, request, &buffer, &allocation, info) == VK_SUCCESS;
    };
    AllocationInfo params_info{};
    // The memory is mapped for the object's lifetime and host coherent, so PrepareDraw can write
    // records with a plain memcpy and no flush.
    const AllocationCreateInfo params_request{AllocationFlag::Mapped | AllocationFlag::HostSequentialWrite,
                                              MemoryUsage::AutoPreferHost,
                                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    const AllocationCreateInfo positions_request{0, MemoryUsage::AutoPreferDevice, 0,
                                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
    const vk::Device device = instance.GetDevice();
    u64 params_address = 0;
    u64 positions_address = 0;
    // Stops at the first failure, leaving later handles null. The sizes follow from the numbering:
    // 4 x 8192 + 1 records of 32 bytes make 0x100020, and 2 x 4194304 + 1 slots of 16 bytes make
    // 0x8000010. Changing a capacity means changing these constants too.
    bool made = make(kParamBytes, params_request, params_buffer, params_allocation, &params_info) &&
                params_info.mapped != nullptr &&
                make(kPositionBytes, positions_request, positions_buffer, positions_allocation, nullptr);
    if (made) {
        params_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{params_buffer});
        positions_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{positions_buffer});
        made = params_address != 0 && positions_address != 0;
    }
    if (!made) {
        if (allocator != nullptr) {
            allocator->DestroyBuffer(params_buffer, params_allocation);
            allocator->DestroyBuffer(positions_buffer, positions_allocation);
        }
        // The destructor destroys these members unconditionally, so they are reset here to keep it
        // from releasing the same buffers twice.
        params_buffer = positions_buffer = VK_NULL_HANDLE;
        params_allocation = positions_allocation = nullptr;
        std::printf("Object motion: buffer creation failed, off\n");
        std::fflush(stdout);
        return;
    }
    params_mapped = static_cast<u8*>(params_info.mapped);
    Shader::MotionVectors::params_address.store(params_address);
    Shader::MotionVectors::positions_address.store(positions_address);
    // Clears record 0, the one a draw without object motion gets. PrepareDraw numbers its records
    // from 1 and so never overwrites it.
    std::memset(params_mapped, 0, 32);
    enabled = true;
    target_cache = Platform::Environment::Exact("QM_OBJECT_MOTION_CACHE", false);
    std::printf("Object motion: on (%u vertices per frame)\n", Motion::History::kCapacity);
    std::fflush(stdout);
    LOG_INFO("Render.Vulkan", "Object motion: target cache {} (QM_OBJECT_MOTION_CACHE=0|1)",
             target_cache ? "on" : "off");
}

ObjectMotion::~ObjectMotion() {
    if (enabled) {
        // Waits for the GPU before its buffers and images go away. The published addresses are
        // then zeroed so that nobody picks up the address of a destroyed buffer.
        scheduler.Finish();
        Shader::MotionVectors::params_address.store(0);
        Shader::MotionVectors::positions_address.store(0);
    }
    const vk::Device device = instance.GetDevice();
    for (CachedImage& entry : *cache) {
        if (entry.view) {
            device.destroyImageView(entry.view);
        }
        entry.image.reset();
    }
    if (view) {
        device.destroyImageView(view);
    }
    image.reset();
    if (MemoryAllocator* allocator = instance.GetAllocator()) {
        allocator->DestroyBuffer(params_buffer, params_allocation);
        allocator->DestroyBuffer(positions_buffer, positions_allocation);
    }
}

vk::Image ObjectMotion::Image() const {
    return image ? image->image.Handle() : vk::Image{};
}

std::array<u32, 8> ObjectMotion::Record(u32 r) const {
    std::array<u32, 8> words{};
    // The last valid record, 32768, starts at byte 1048576 and ends exactly at the end of the
    // buffer. Larger numbers, or a missing buffer, give zeros.
    if (params_mapped != nullptr && r <= 4 * kRecordsPerFrame) {
        std::memcpy(words.data(), params_mapped + 32 * u64{r}, sizeof(words));
    }
    return words;
}

void ObjectMotion::OnFrameStart() {
    if (!enabled) {
        return;
    }
    Motion::History::Counters& c = history.counters;
    // Has to run before NextFrame, which resets the vertex count being printed. The counters
    // restart after each report, but a window without draws neither prints nor resets them.
    if (StatsOn() && frame % 600 == 0 && c.draws != 0) {
        std::printf("Object motion: %llu draws, %llu stored, %llu with history, %llu unmatched, "
                    "%llu capacity skips, %llu invalid, %llu still (600 frames); last frame %u/%u "
                    "vertices; index ranges %llu reused, %llu scanned (%llu found changed), %zu "
                    "cached\n",
                    static_cast<unsigned long long>(c.draws), static_cast<unsigned long long>(c.stored),
                    static_cast<unsigned long long>(c.with_history),
                    static_cast<unsigned long long>(c.unmatched),
                    static_cast<unsigned long long>(c.capacity_skips),
                    static_cast<unsigned long long>(c.invalid), static_cast<unsigned long long>(c.still),
                    history.VerticesUsed(), Motion::History::kCapacity,
                    static_cast<unsigned long long>(ranges.reused),
                    static_cast<unsigned long long>(ranges.scanned),
                    static_cast<unsigned long long>(ranges.found_changed), ranges.entries.size());
        std::fflush(stdout);
        c = {};
        ranges.reused = ranges.scanned = ranges.found_changed = 0;
    }
    history.NextFrame();
    ++frame;
    if (frame % 600 == 0) {
        // At frame 1200 this drops an entry last used in frame 599 and keeps one from frame 600.
        std::erase_if(ranges.entries, [this](const auto& item) { return frame - item.second.last_use >= 601; });
    }
    // Records live in a ring of four blocks, one per frame. Before a block is refilled, the GPU
    // must have finished the frame that last used it, or it could read half-replaced records.
    // Frame 9 takes block 1 and waits for the tick stored in frame 5.
    const u32 slot = static_cast<u32>(frame % 4);
    if (fence_ticks[slot] != 0) {
        scheduler.Wait(fence_ticks[slot]);
        fence_ticks[slot] = 0;
    }
    // The history's hazards are between draws of consecutive frames that
    // store or read vertices; a frame without any (no record) needs no
    // barrier behind it: the last one recorded orders what came before.
    const bool history_used = records_used != 0;
    records_used = 0;
    // Makes the next Attach clear the image instead of adding to last frame's motion.
    written_this_frame = false;
    if (!history_used) {
        return;
    }
    // The barrier is recorded outside any render pass, so an open one is closed first.
    scheduler.EndRendering();
    scheduler.Record([](vk::CommandBuffer cmd) {
        // Reads and writes are needed on both sides: the new frame reads the half the last one
        // wrote, and writes the half the last one read.
        const vk::MemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eVertexShader,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
            vk::PipelineStageFlagBits2::eVertexShader,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
    });
}

// Turns a draw into a 32-byte parameter record and returns its number. When it returns before
// calling Prepare, the draw is not counted as an occurrence and finds no history next frame.
u32 ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    if (!enabled || Common::DisabledOptimizations::IsSet(static_cast<Common::DisabledOptimizations::Bit>(29)) ||
        records_used >= kRecordsPerFrame) {
        return 0;
    }
    const Motion::History::Result h = history.Prepare(draw);
    if (h.current_base == 0 && h.previous_base == 0) {
        return 0;
    }
    // Both ranges lie inside the history buffer, whatever the game asked for.
    constexpr u64 kSlots = 2ull * Motion::History::kCapacity + 1;
    // The range end is exclusive: the upper half starts at 4194305, and a full 4194304 vertices
    // end at 8388609, which equals kSlots and passes. The current span also fits the previous
    // range, since a match requires equal counts.
    const u64 span = u64{h.vertex_count} * h.instance_count;
    if ((h.current_base != 0 && h.current_base + span > kSlots) ||
        (h.previous_base != 0 && h.previous_base + span > kSlots)) {
        ++refused_draws;
        return 0;
    }
    // Each frame gets its own run of numbers: block 1 covers records 8193 to 16384.
    const u32 r = static_cast<u32>(frame % 4) * kRecordsPerFrame + records_used + 1;
    ++records_used;
    // Bit 0 says the draw has a range to store into and bit 1 that it has one to read. A draw seen
    // for the first time gets 1, a matched one 3, and a matched one that found the buffer full
    // gets 2.
    const u32 flags = (h.current_base != 0 ? 1u : 0u) | (h.previous_base != 0 ? 2u : 0u);
    const std::array<u32, 8> words{h.current_base, h.previous_base, h.vertex_count, flags,
                                   h.first_vertex, h.first_instance, h.instance_count, 0};
    std::memcpy(params_mapped + 32 * u64{r}, words.data(), sizeof(words));
    // Overwritten by each recorded draw, so the block ends up with the tick of the last one, even
    // if the frame is submitted in several parts.
    fence_ticks[frame % 4] = scheduler.GetMasterSemaphore()->CurrentTick();
    return r;
}

// Leaves image and view at the requested size. A change of size either swaps in a parked image or
// creates a new one, and in both cases the contents no longer count as written this frame.
void ObjectMotion::EnsureImage(u32 w, u32 h) {
    if (image && width == w && height == h) {
        return;
    }
    const vk::Device device = instance.GetDevice();
    if (target_cache) {
        for (CachedImage& entry : *cache) {
            if (entry.image && entry.width == w && entry.height == h) {
                // The current image takes the place of the one found, so switching between two
                // sizes creates nothing new. Without a current image the entry simply becomes
                // free.
                std::swap(entry.image, image);
                std::swap(entry.view, view);
                std::swap(entry.width, width);
                std::swap(entry.height, height);
                std::swap(entry.layout, layout);
                written_this_frame = false;
                return;
            }
        }
        if (image) {
            CachedImage* target = nullptr;
            if (std::all_of(cache->begin(), cache->end(), [](const CachedImage& e) { return e.image != nullptr; })) {
                // The evicted image may still be in use by submitted work, so the GPU is drained
                // before it is destroyed. Entries are evicted in turn: 0, 1, 2, 0. At 1920x1080
                // each parked image holds about 32 MiB.
                scheduler.Finish();
                target = &(*cache)[eviction % 3];
                ++eviction;
                device.destroyImageView(target->view);
                target->image.reset();
            } else {
                target = &*std::find_if(cache->begin(), cache->end(),
                                        [](const CachedImage& e) { return e.image == nullptr; });
            }
            target->image = std::move(image);
            // Leaves view null, so the cleanup below does not destroy the view that was just
            // parked.
            target->view = std::exchange(view, vk::ImageView{});
            target->width = width;
            target->height = height;
            target->layout = layout;
        }
    } else if (image) {
        // Without the cache, the old view and image are destroyed further down, so the GPU has to
        // be done with them first.
        scheduler.Finish();
    }
    if (view) {
        device.destroyImageView(view);
        view = vk::ImageView{};
    }
    image = std::make_unique<OwnedImage>(
        OwnedImage{VideoCore::UniqueImage{device, instance.GetAllocator()}});
    const vk::ImageCreateInfo info{{},
                                   vk::ImageType::e2D,
                                   vk::Format::eR32G32B32A32Sfloat,
                                   vk::Extent3D{w, h, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                                       vk::ImageUsageFlagBits::eColorAttachment};
    image->image.Create(info);
    auto [result, made] = device.createImageView(vk::ImageViewCreateInfo{
        {}, image->image.Handle(), vk::ImageViewType::e2D, vk::Format::eR32G32B32A32Sfloat, {},
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
    ASSERT_MSG(result == vk::Result::eSuccess, "Object-motion image view: {}", vk::to_string(result));
    view = made;
    width = w;
    height = h;
    written_this_frame = false;
    // A new image has no contents; the undefined layout lets the first barrier on it start from
    // nothing.
    layout = vk::ImageLayout::eUndefined;
}

// Puts the image in colour slot 7 of the render state. The first call in a frame clears it and
// later calls keep what earlier passes drew.
void ObjectMotion::Attach(RenderState& state, u32 w, u32 h) {
    if (!enabled) {
        return;
    }
    EnsureImage(w, h);
    RenderState::ColorAttachment& slot = state.color_attachments[7];
    slot.image_view = view;
    slot.image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    slot.clear_value = vk::ClearValue{vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}};
    // The barrier is skipped only between attachments of the same frame. After PrepareRead the
    // layout is eGeneral, so attaching again needs a new transition, though not a new clear.
    if (!(written_this_frame && layout == vk::ImageLayout::eColorAttachmentOptimal)) {
        scheduler.EndRendering();
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite,
            layout,
            vk::ImageLayout::eColorAttachmentOptimal,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            Image(),
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        // Captures the barrier by value because the command may run after this function has
        // returned.
        scheduler.Record([barrier](vk::CommandBuffer cmd) {
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        });
        // Tracks the layout as of recording, not execution, so barriers on this image must be
        // recorded in the order they will run.
        layout = vk::ImageLayout::eColorAttachmentOptimal;
    }
    // Must be read before the flag is set on the next line, or the first pass of a frame would not
    // clear.
    slot.clear = written_this_frame ? 0 : 1;
    written_this_frame = true;
    // Raises smaller counts to 8 so that slot 7 is included, and leaves 9 or more alone.
    if (state.num_color_attachments < 9) {
        state.num_color_attachments = 8;
    }
}

vk::ImageView ObjectMotion::PrepareRead(vk::CommandBuffer cmd, u32 w, u32 h, bool& usable) {
    // Asks for the size the image already has, so an existing image is kept. If there is none yet,
    // a 1x1 image is made and the caller still gets a view to bind.
    EnsureImage(std::max(width, 1u), std::max(height, 1u));
    // Only Attach sets written_this_frame, so with object motion off, or no pass attached this
    // frame, the caller is told not to use the contents.
    usable = width == w && height == h && written_this_frame;
    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderRead,
        layout,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        Image(),
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    // Goes straight into the caller's command buffer rather than through the scheduler's Record,
    // as Attach does. The caller must therefore place it after the passes that drew into the
    // image.
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    layout = vk::ImageLayout::eGeneral;
    return view;
}

} // namespace Vulkan
