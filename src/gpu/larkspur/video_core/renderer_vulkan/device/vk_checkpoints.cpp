/*
 * Leaves numbered markers in the command stream and keeps a readable note for each number, so a
 * report can show how far the GPU got. Note files its text in a fixed ring and returns an id;
 * Start and Finish hand that id to Mark, which writes it through the driver extension InitWith
 * chose. Dump reads the last started and finished ids back, from the driver's checkpoint data or
 * from two mapped words, and prints the notes around them. The state is shared by the whole
 * namespace and gated by mode, so Init has to run first, and Release has to run while the
 * allocator still exists.
 */
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"

namespace Vulkan::Checkpoints {

namespace {

constexpr u32 MODE_OFF = 0;
constexpr u32 MODE_NV = 1;
constexpr u32 MODE_AMD = 2;
// In NV mode one pointer-sized value carries both the id and the kind of marker. Note masks this
// bit out of its ids to keep it free: the start of #7 is 0x00000007, its end 0x80000007.
constexpr u32 FINISH_BIT = 0x80000000u;
// Ids that differ by a multiple of this share a slot, so note 8193 replaces note 1.
constexpr u32 RING_SIZE = 8192;
constexpr size_t TEXT_SIZE = 120;
constexpr size_t TEXT_WORDS = TEXT_SIZE / 8;
constexpr u32 DUMP_PERIOD = 600;
constexpr u32 LISTED_MAX = 24;

/// One note. The text is copied in and out as whole words, and the id is
/// published after it (a seqlock: 0 while the text is being written), so a
/// reader that sees the same id before and after its copy has a whole note.
struct Slot {
    std::atomic<u32> id{0};
    std::array<std::atomic<u64>, TEXT_WORDS> text{};
};

std::atomic<u32> mode{MODE_OFF};
bool every_600_frames = false;
VkQueue queue_for_checks = VK_NULL_HANDLE;
VkBuffer marker_buffer = VK_NULL_HANDLE;
u32* markers = nullptr;
std::atomic<u32> next_id{0};
std::atomic<u32> frame{0};
std::array<Slot, RING_SIZE> ring;

// The marker buffer Init made on an instance's allocator, to free with it.
const Instance* marker_owner = nullptr;
// Kept apart from marker_buffer, which is the buffer in use and may come from a different
// make_markers given to InitWith; this one is what Release has to destroy.
VkBuffer owned_buffer = VK_NULL_HANDLE;
Allocation* marker_allocation = nullptr;

// The zeroed words pad the text, so a short note overwrites the whole of a longer one that held
// the slot before.
void StoreText(Slot& slot, const char* text) {
    std::array<u64, TEXT_WORDS> words{};
    std::memcpy(words.data(), text, std::min(std::strlen(text) + 1, TEXT_SIZE));
    for (size_t i = 0; i < TEXT_WORDS; ++i) {
        slot.text[i].store(words[i], std::memory_order_relaxed);
    }
}

/// The note of `id`, or false when its slot holds another note (or is being
/// rewritten).
bool ReadNote(u32 id, char (&out)[TEXT_SIZE]) {
    const Slot& slot = ring[id % RING_SIZE];
    // Pairs with the release store of the id in Note: once the id is seen here, the text stored
    // before it is visible too.
    if (slot.id.load(std::memory_order_acquire) != id) {
        return false;
    }
    std::array<u64, TEXT_WORDS> words;
    for (size_t i = 0; i < TEXT_WORDS; ++i) {
        words[i] = slot.text[i].load(std::memory_order_relaxed);
    }
    // Keeps the second look at the id from moving ahead of the text reads; without it a rewrite
    // during the copy could go unnoticed.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.id.load(std::memory_order_relaxed) != id) {
        return false;
    }
    std::memcpy(out, words.data(), TEXT_SIZE);
    out[TEXT_SIZE - 1] = '\0';
    return true;
}

/// The started and finished ids in the driver's checkpoint data of the queue.
std::pair<u32, u32> ReadCheckpointData(VkQueue queue) {
    u32 started = 0;
    u32 finished = 0;
    const PFN_vkGetQueueCheckpointDataNV query =
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetQueueCheckpointDataNV;
    if (query == nullptr || queue == VK_NULL_HANDLE) {
        return {started, finished};
    }
    u32 count = 0;
    query(queue, &count, nullptr);
    std::vector<VkCheckpointDataNV> records(count, {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV});
    query(queue, &count, records.data());
    // The second query may return fewer records than the first one counted, so the unfilled tail
    // is cut off.
    records.resize(std::min<size_t>(count, records.size()));
    for (const VkCheckpointDataNV& record : records) {
        const auto marker = static_cast<u32>(reinterpret_cast<uintptr_t>(record.pCheckpointMarker));
        const bool finish = (marker & FINISH_BIT) != 0;
        const u32 id = marker & ~FINISH_BIT;
        const std::string stage = vk::to_string(static_cast<vk::PipelineStageFlagBits>(record.stage));
        std::printf("GPU checkpoints: stage %s reached %s #%u\n", stage.c_str(),
                    finish ? "the end of" : "the start of", id);
        if ((record.stage & VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT) != 0) {
            started = std::max(started, id);
        }
        // A start marker at the bottom of the pipe means that the item before it is through: the
        // start of #7 gives 6, the end of #7 gives 7. Id 0 stays 0, because 0 - 1 would wrap to
        // the largest u32.
        if ((record.stage & VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT) != 0) {
            finished = std::max(finished, finish || id == 0 ? id : id - 1);
        }
    }
    return {started, finished};
}

/// The start or finish marker of a work item in the current mode.
void Mark(vk::CommandBuffer cmdbuf, u32 id, bool finish) {
    const u32 current = mode.load(std::memory_order_relaxed);
    if (current == MODE_OFF || id == 0) {
        return;
    }
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (current == MODE_NV) {
        // The number itself travels as the pointer value and comes back in pCheckpointMarker, so
        // there is no object behind it to keep alive.
        const uintptr_t marker = finish ? id | FINISH_BIT : id;
        d.vkCmdSetCheckpointNV(cmdbuf, reinterpret_cast<const void*>(marker));
    } else if (finish) {
        // Bottom of pipe holds this write back until earlier commands have completed; the start
        // marker below uses top of pipe and does not wait for them.
        d.vkCmdWriteBufferMarkerAMD(cmdbuf, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, marker_buffer,
                                    4, id);
    } else {
        d.vkCmdWriteBufferMarkerAMD(cmdbuf, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, marker_buffer, 0,
                                    id);
    }
}

} // namespace

bool Wanted() {
    static const bool value = [] {
        const char* text = std::getenv("QM_GPU_CHECKPOINTS");
        return text != nullptr && (text[0] == '1' || text[0] == '2');
    }();
    return value;
}

void InitWith(const char* setting, const DeviceInfo& setup) {
    mode.store(MODE_OFF, std::memory_order_relaxed);
    next_id.store(0, std::memory_order_relaxed);
    frame.store(0, std::memory_order_relaxed);
    for (Slot& slot : ring) {
        slot.id.store(0, std::memory_order_relaxed);
    }
    markers = nullptr;
    marker_buffer = VK_NULL_HANDLE;
    if (setting == nullptr || (setting[0] != '1' && setting[0] != '2')) {
        return;
    }
    every_600_frames = setting[0] == '2';
    queue_for_checks = setup.queue;
    if (setup.nv_diagnostic_checkpoints) {
        mode.store(MODE_NV, std::memory_order_release);
        std::puts("GPU checkpoints: on (NVIDIA diagnostic checkpoints)");
        std::fflush(stdout);
        return;
    }
    if (setup.amd_buffer_marker && setup.make_markers) {
        const MarkerBuffer made = setup.make_markers();
        if (made.words != nullptr) {
            marker_buffer = made.buffer;
            markers = made.words;
            // New memory has no defined contents, and zero reads as nothing started or finished
            // yet.
            markers[0] = 0;
            markers[1] = 0;
            // Stored last and with release order, because Dump loads the mode with acquire and
            // then dereferences markers.
            mode.store(MODE_AMD, std::memory_order_release);
            std::puts("GPU checkpoints: on (AMD buffer markers)");
            std::fflush(stdout);
            return;
        }
    }
    std::puts("GPU checkpoints: unavailable (the driver has neither "
              "VK_NV_device_diagnostic_checkpoints nor VK_AMD_buffer_marker)");
    std::fflush(stdout);
}

void Init(const Instance& instance) {
    DeviceInfo setup;
    setup.nv_diagnostic_checkpoints = instance.Flags().nv_diagnostic_checkpoints;
    setup.amd_buffer_marker = instance.Flags().amd_buffer_marker;
    setup.queue = static_cast<VkQueue>(instance.GetGraphicsQueue());
    // Capturing the instance by reference holds because InitWith runs this function, if at all,
    // before Init returns.
    setup.make_markers = [&instance]() -> MarkerBuffer {
        MemoryAllocator* allocator = instance.GetAllocator();
        if (allocator == nullptr) {
            return {};
        }
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = 64;
        // The marker command writes to the buffer as a transfer destination. Coherent memory below
        // lets Dump read the words without invalidating a mapped range first.
        create.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        const AllocationCreateInfo request{
            AllocationFlag::HostRandomAccess | AllocationFlag::Mapped, MemoryUsage::AutoPreferHost,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        AllocationInfo info;
        if (allocator->CreateBuffer(create, request, &buffer, &allocation, &info) != VK_SUCCESS) {
            return {};
        }
        if (info.mapped == nullptr) {
            allocator->DestroyBuffer(buffer, allocation);
            return {};
        }
        marker_owner = &instance;
        owned_buffer = buffer;
        marker_allocation = allocation;
        return {buffer, static_cast<u32*>(info.mapped)};
    };
    const char* setting = std::getenv("QM_GPU_CHECKPOINTS");
    if (setting != nullptr && setting[0] != '\0' && setting[0] != '0' && setting[0] != '1' &&
        setting[0] != '2') {
        Platform::Environment::SayUnusable("QM_GPU_CHECKPOINTS", setting,
                                           "1, 2 (a report every frame) or 0", "0");
    }
    InitWith(setting, setup);
}

void Release(const Instance& instance) {
    if (marker_owner != &instance) {
        return;
    }
    // If a later InitWith has reset or replaced the buffer in use, the mode is left as it is and
    // just the old allocation is freed.
    if (marker_buffer == owned_buffer) {
        mode.store(MODE_OFF, std::memory_order_relaxed);
        marker_buffer = VK_NULL_HANDLE;
        markers = nullptr;
    }
    instance.GetAllocator()->DestroyBuffer(owned_buffer, marker_allocation);
    marker_owner = nullptr;
    owned_buffer = VK_NULL_HANDLE;
    marker_allocation = nullptr;
}

u32 Mode() {
    return mode.load(std::memory_order_relaxed);
}

u32 Note(const char* label, u64 a, u64 b, u64 c) {
    if (mode.load(std::memory_order_relaxed) == MODE_OFF) {
        return 0;
    }
    // fetch_add returns the previous count, so the first id is 1 and 0 stays free to mean "no
    // note".
    const u32 id = (next_id.fetch_add(1, std::memory_order_relaxed) + 1) & ~FINISH_BIT;
    char text[TEXT_SIZE];
    std::snprintf(text, sizeof(text), "frame %u %s %016llx %016llx %llu",
                  frame.load(std::memory_order_relaxed), label,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                  static_cast<unsigned long long>(c));
    Slot& slot = ring[id % RING_SIZE];
    slot.id.store(0, std::memory_order_relaxed);
    // Keeps the text stores from becoming visible ahead of the zeroed id, so a reader that picked
    // up new text also finds the id changed on its second look.
    std::atomic_thread_fence(std::memory_order_release);
    StoreText(slot, text);
    slot.id.store(id, std::memory_order_release);
    return id;
}

void Start(vk::CommandBuffer cmdbuf, u32 id) {
    Mark(cmdbuf, id, false);
}

void Finish(vk::CommandBuffer cmdbuf, u32 id) {
    Mark(cmdbuf, id, true);
}

void NextFrame() {
    // Frames are counted while off as well. With '2' the reports come at counts 600, 1200 and so
    // on.
    const u32 count = frame.fetch_add(1, std::memory_order_relaxed) + 1;
    if (every_600_frames && mode.load(std::memory_order_relaxed) != MODE_OFF &&
        count % DUMP_PERIOD == 0) {
        Dump(vk::Queue{queue_for_checks});
    }
}

void Dump(vk::Queue queue) {
    const u32 current = mode.load(std::memory_order_acquire);
    if (current == MODE_OFF) {
        return;
    }
    u32 started = 0;
    u32 finished = 0;
    if (current == MODE_NV) {
        std::tie(started, finished) = ReadCheckpointData(static_cast<VkQueue>(queue));
    } else {
        // The GPU may write these words at any moment, so each is read with one atomic load rather
        // than a plain one.
        const std::atomic_ref<u32> start_word{markers[0]};
        const std::atomic_ref<u32> finish_word{markers[1]};
        started = start_word.load(std::memory_order_relaxed);
        finished = finish_word.load(std::memory_order_relaxed);
    }
    const u32 noted = next_id.load(std::memory_order_relaxed);
    std::printf("GPU checkpoints: started #%u, finished #%u, %u marked in all (frame %u)\n",
                started, finished, noted, frame.load(std::memory_order_relaxed));
    // Starts a few finished items back. With finished 10, started 12 and 20 noted, ids 6 to 16 are
    // listed: 6 to 10 done, 11 to 13 RUNNING, 14 to 16 queued.
    const u32 first = finished >= 6 ? finished - 4 : 1;
    // Marker words come from the GPU: any value, so no wrap-around here.
    const u32 last = static_cast<u32>(std::min<u64>(u64{std::max(started, finished)} + 4, noted));
    char text[TEXT_SIZE];
    // The limit counts ids tried, not lines printed: a note that was overwritten uses up one of
    // the 24 as well.
    for (u32 id = first, listed = 0; id <= last && listed < LISTED_MAX; ++id, ++listed) {
        if (!ReadNote(id, text)) {
            continue;
        }
        const char* state = id <= finished ? "done   " : id <= started + 1 ? "RUNNING" : "queued ";
        std::printf("GPU checkpoints: %s #%u %s\n", state, id, text);
    }
    std::fflush(stdout);
}

} // namespace Vulkan::Checkpoints
