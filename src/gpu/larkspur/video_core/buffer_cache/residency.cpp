/*
 * Gives the buffer cache's arenas their memory, by sparse binding where the device can do it and
 * by bookkeeping over one fixed buffer where it cannot. ChooseResidency picks the backend. A
 * caller then sizes memory with ArenaRequirements, takes buffers from CreateArena and slabs from
 * Allocate, and passes batches of binds to Submit, which ends by having a timeline semaphore
 * signalled in both backends. The sparse side forwards each batch to the queue under the shared
 * queue lock. The window side checks the batch, updates its lists of bound ranges and signals the
 * semaphore itself.
 */
#include "video_core/buffer_cache/residency.h"

#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "common/logging/log.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace VideoCore {

namespace {

// Must stay a power of two: the window base and the buffer size limit are rounded down by masking
// with this value minus one.
constexpr u64 kWindowAlignment = 2ull << 20;

vk::BufferUsageFlags ArenaUsage(const Vulkan::Instance& instance) {
    using U = vk::BufferUsageFlagBits;
    vk::BufferUsageFlags usage = U::eTransferSrc | U::eTransferDst | U::eUniformBuffer |
                                 U::eStorageBuffer | U::eIndexBuffer | U::eVertexBuffer |
                                 U::eIndirectBuffer;
    // Vulkan allows the address usage only when the feature is enabled, so it follows what the
    // device reports.
    if (instance.Reported().vk12.bufferDeviceAddress) {
        usage |= U::eShaderDeviceAddress;
    }
    return usage;
}

} // namespace

SparseResidency::SparseResidency(const Vulkan::Instance& instance_, vk::Queue queue_, BindFn bind_)
    : instance{instance_}, queue{queue_}, bind{std::move(bind_)} {
    // An empty function selects the real queue call. Its fence is null because completion is
    // signalled through the timeline semaphore that Submit puts in the bind info.
    if (!bind) {
        bind = [](vk::Queue q, const vk::BindSparseInfo& info) {
            return q.bindSparse(1, &info, vk::Fence{});
        };
    }
}

SparseResidency::~SparseResidency() = default;

bool SparseResidency::Supported(const Vulkan::Instance& instance) {
    const vk::PhysicalDeviceFeatures& features = instance.Reported().features;
    // Sparse binding alone requires a buffer to be fully bound before use; the residency feature
    // is what lets an arena have unbound holes.
    if (!features.sparseBinding || !features.sparseResidencyBuffer) {
        return false;
    }
    const auto families = instance.GetPhysicalDevice().getQueueFamilyProperties();
    const u32 family = instance.GetQueueFamilyIndex();
    // The size test comes first so that an index past the reported families yields false instead
    // of an out-of-range read.
    return family < families.size() &&
           (families[family].queueFlags & vk::QueueFlagBits::eSparseBinding);
}

// Asks with a create info alone, so no buffer has to be made to learn the size, alignment and
// memory types.
vk::MemoryRequirements SparseResidency::ArenaRequirements(u64 size) {
    const vk::BufferCreateInfo info{vk::BufferCreateFlagBits::eSparseBinding |
                                        vk::BufferCreateFlagBits::eSparseResidency,
                                    size, ArenaUsage(instance), vk::SharingMode::eExclusive};
    const vk::DeviceBufferMemoryRequirements query{&info};
    return instance.GetDevice().getBufferMemoryRequirements(query).memoryRequirements;
}

Buffer* SparseResidency::CreateArena(VAddr base, u64 size) {
    // The deque holds pointers, so the address returned here stays valid as more arenas are added.
    // Nothing removes an arena before the backend is destroyed.
    arenas.push_back(std::make_unique<Buffer>(instance, base, size, MemoryType::Sparse,
                                              std::string_view{}));
    return arenas.back().get();
}

vk::DeviceMemory SparseResidency::Allocate(u32 memory_type, u64 size, bool device_address) {
    const vk::MemoryAllocateFlagsInfo flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
    // The flags structure is chained only on request, and it must live until allocateMemory
    // returns because the info merely points to it. Any failing result becomes a null handle, so
    // the caller learns that it failed but not why.
    const vk::MemoryAllocateInfo info{size, memory_type, device_address ? &flags : nullptr};
    const auto [result, memory] = instance.GetDevice().allocateMemory(info);
    return result == vk::Result::eSuccess ? memory : vk::DeviceMemory{};
}

void SparseResidency::Free(vk::DeviceMemory memory) {
    instance.GetDevice().freeMemory(memory);
}

vk::Result SparseResidency::Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                                   vk::Semaphore semaphore, u64 value) {
    // No wait values and one signal value: the semaphore must be a timeline semaphore, and the
    // batch waits for nothing on the device before it runs.
    const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &value};
    const vk::BindSparseInfo info{{}, binds, {}, {}, semaphore, &timeline};
    // Vulkan requires that a queue is used by one thread at a time, so the lock is held across the
    // bind call.
    std::scoped_lock lock{Vulkan::Instance::QueueLock()};
    return bind(queue, info);
}

// The local window keeps its defaults until both parts have parsed, so every early return yields
// the whole default and not a half-read setting. For example, "0x1234567890,64" gives base
// 0x1234400000 and 64 MiB, while "0x1234567890,0" gives the default base and size.
GuestWindow GuestWindow::FromSetting(const char* text) {
    GuestWindow window;
    if (text == nullptr || *text == '\0') {
        return window;
    }
    const auto unusable = [&] {
        Platform::Environment::SayUnusable("QM_ARENA_WINDOW", text,
                                           "BASE or BASE,MIB (an address and 1 to 1024 MiB)",
                                           "512 MiB at 0x1000000000");
        return window;
    };
    char* end = nullptr;
    const unsigned long long base = std::strtoull(text, &end, 0);
    if (end == text) {
        return unusable();
    }
    u64 size = kDefaultSize;
    if (*end == ',') {
        const char* mib_text = end + 1;
        const unsigned long long mib = std::strtoull(mib_text, &end, 10);
        if (end == mib_text || mib == 0) {
            return unusable();
        }
        // The cap is applied in MiB before the shift, so a huge number cannot overflow: 4096
        // becomes 1024, which is 1 GiB.
        size = std::min<u64>(mib, kMaxSize >> 20) << 20;
    }
    if (*end != '\0') {
        return unusable();
    }
    window.base = base & ~(kWindowAlignment - 1);
    window.size = size;
    return window;
}

WindowResidency::WindowResidency(const Vulkan::Instance& instance_, GuestWindow window_)
    : instance{instance_}, window{window_},
      buffer{instance_, window_.base, window_.size, MemoryType::DeviceLocal,
             "Game Memory Window"} {}

WindowResidency::~WindowResidency() = default;

// The requested size is ignored, since every arena of this backend is the same buffer.
vk::MemoryRequirements WindowResidency::ArenaRequirements(u64) {
    return instance.GetDevice().getBufferMemoryRequirements(buffer.Handle());
}

bool WindowResidency::CheckRange(VAddr first, VAddr end) {
    // The end is exclusive, so a range may finish exactly at the window's end. An empty or
    // reversed range is refused as well.
    if (first >= window.base && end <= window.base + window.size && first < end) {
        return true;
    }
    // The guest's addresses choose the range: its draw or copy is skipped
    // instead of ending the process. The first few refusals are reported,
    // so that a stream of them does not flood the output.
    constexpr u32 kReported = 16;
    // Each refusal takes its own number, even when threads race, so exactly one caller gets 15 and
    // prints the closing remark. Relaxed order is enough because the counter guards no other data.
    const u32 seen = refusals.fetch_add(1, std::memory_order_relaxed);
    if (seen < kReported) {
        std::printf("Game memory: %#llx-%#llx lies outside the GPU window %#llx-%#llx (this "
                    "device has no sparse binding; QM_ARENA_WINDOW=BASE,MIB moves the window); "
                    "the draw or copy that uses it is skipped%s\n",
                    static_cast<unsigned long long>(first), static_cast<unsigned long long>(end),
                    static_cast<unsigned long long>(window.base),
                    static_cast<unsigned long long>(window.base + window.size),
                    seen + 1 == kReported ? " (further ones are not reported)" : "");
        std::fflush(stdout);
    }
    return false;
}

// Each call returns the same buffer, whose base is the window's and not the requested one. Offsets
// must therefore be taken from the buffer's own base.
Buffer* WindowResidency::CreateArena(VAddr, u64) {
    return &buffer;
}

vk::DeviceMemory WindowResidency::Allocate(u32, u64, bool) {
    // Accounted only: a token that no Vulkan call ever sees.
    ++live_allocations;
    // Counting up before use makes the first token 1, because a null handle would mean that the
    // allocation failed.
    return vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(static_cast<uptr>(++next_token))};
}

void WindowResidency::Free(vk::DeviceMemory memory) {
    ASSERT(memory && live_allocations > 0);
    --live_allocations;
}

vk::Result WindowResidency::Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                                   vk::Semaphore semaphore, u64 value) {
    // Holds only the ranges of this call, while `bound` carries over from earlier ones. Overlap is
    // thus refused within a batch but allowed against older binds.
    IntervalList<Interval> batch;
    for (const vk::SparseBufferMemoryBindInfo& info : binds) {
        ASSERT_MSG(info.buffer == buffer.Handle(), "Game memory window: bind to another buffer");
        for (u32 i = 0; i < info.bindCount; ++i) {
            const vk::SparseMemoryBind& b = info.pBinds[i];
            const u64 end = b.resourceOffset + b.size;
            // The last comparison catches a zero size and also an offset plus size that wraps past
            // 64 bits, which the window test alone would accept.
            ASSERT_MSG(b.size != 0 && end <= window.size && end > b.resourceOffset,
                       "Game memory window: bind {:#x}+{:#x} outside the {:#x}-byte window",
                       b.resourceOffset, b.size, window.size);
            // The first interval ending after the new start is the only one that needs testing, as
            // later ones start further on. With [0, 0x10000) in the batch, a bind at 0x10000
            // passes because touching is no overlap, and one at 0x8000 fails.
            ASSERT_MSG(batch.FirstEndingAfter(b.resourceOffset) == batch.end() ||
                           batch.FirstEndingAfter(b.resourceOffset)->start >= end,
                       "Game memory window: binds overlap at {:#x}+{:#x}", b.resourceOffset,
                       b.size);
            batch.Add(Interval{b.resourceOffset, end});
            if (b.memory) {
                // Binding over a bound range replaces it, as a sparse bind does.
                bound.Add(Interval{b.resourceOffset, end});
            } else {
                bound.Subtract(b.resourceOffset, end);
            }
            // The record keeps submission order and is never merged, unlike `bound`, which shows
            // just the final state.
            recorded.push_back({b.resourceOffset, b.size, static_cast<bool>(b.memory)});
        }
    }
    // Signalled after the lists are updated, so whoever waits for `value` finds the batch already
    // accounted for.
    return instance.GetDevice().signalSemaphore(vk::SemaphoreSignalInfo{semaphore, value});
}

std::unique_ptr<ResidencyBackend> ChooseResidency(const Vulkan::Instance& instance) {
    if (SparseResidency::Supported(instance)) {
        std::printf("Game memory: sparse arenas bound with vkQueueBindSparse\n");
        std::fflush(stdout);
        return std::make_unique<SparseResidency>(instance, instance.GetGraphicsQueue());
    }
    GuestWindow window = GuestWindow::FromSetting(std::getenv("QM_ARENA_WINDOW"));
    const u64 limit = instance.GetVk13Properties().maxBufferSize & ~(kWindowAlignment - 1);
    // A device may allow less than the window asks for. The limit is first rounded down to 2 MiB,
    // so a cut window still ends on that boundary.
    window.size = std::min(window.size, limit);
    LOG_INFO("Render.Vulkan",
             "Game memory: window of {} MiB at {:#x} (no sparse binding on this device; "
             "QM_ARENA_WINDOW=BASE,MIB moves it)",
             window.size >> 20, window.base);
    return std::make_unique<WindowResidency>(instance, window);
}

} // namespace VideoCore
