#pragma once

// Where the buffer cache's game-memory arenas get their memory. Two backends
// behind one seam, chosen once when the cache is made:
//
// - sparse: every arena is a sparse buffer whose blocks are bound to slabs of
//   device memory with vkQueueBindSparse (devices reporting sparseBinding and
//   sparseResidencyBuffer with a queue that binds);
// - window: one ordinary device-local buffer over a bounded guest window.
//   Slabs are accounted but hold no memory of their own; the bind submission
//   is checked (inside the window, no overlap within a batch) and recorded,
//   and its semaphore is signalled from the host. Lavapipe has no sparse
//   binding and takes this one.
//
// Everything above the seam (arena pages, runs, slabs, backings, bind lists,
// unbinds, the released queue, page-table entries) runs the same either way.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class ResidencyBackend {
public:
    virtual ~ResidencyBackend() = default;

    /// "sparse" or "window".
    virtual std::string_view Name() const = 0;
    /// The memory requirements of an arena buffer of `size` bytes.
    virtual vk::MemoryRequirements ArenaRequirements(u64 size) = 0;
    /// False when guest bytes [first, end) cannot be mirrored: the caller
    /// skips the draw, copy or upload that wants them (the backend says so
    /// in one line).
    virtual bool CheckRange(VAddr first, VAddr end) = 0;
    /// The arena buffer for [base, base + size), owned by the backend and
    /// kept for its life. It may cover other guest bytes than asked for.
    virtual Buffer* CreateArena(VAddr base, u64 size) = 0;
    /// Memory of the type for a slab or the reserve; null on failure.
    virtual vk::DeviceMemory Allocate(u32 memory_type, u64 size, bool device_address) = 0;
    virtual void Free(vk::DeviceMemory memory) = 0;
    /// Hands one batch of binds to the device; `semaphore` reaches `value`
    /// once they are in effect.
    virtual vk::Result Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                              vk::Semaphore semaphore, u64 value) = 0;
};

/// Arenas as sparse buffers bound with vkQueueBindSparse.
class SparseResidency final : public ResidencyBackend {
public:
    using BindFn = std::function<vk::Result(vk::Queue, const vk::BindSparseInfo&)>;

    /// `bind` replaces the queue's vkQueueBindSparse (tests record it).
    SparseResidency(const Vulkan::Instance& instance, vk::Queue queue, BindFn bind = {});
    ~SparseResidency() override;

    std::string_view Name() const override { return "sparse"; }
    vk::MemoryRequirements ArenaRequirements(u64 size) override;
    bool CheckRange(VAddr, VAddr) override { return true; }
    Buffer* CreateArena(VAddr base, u64 size) override;
    vk::DeviceMemory Allocate(u32 memory_type, u64 size, bool device_address) override;
    void Free(vk::DeviceMemory memory) override;
    vk::Result Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                      vk::Semaphore semaphore, u64 value) override;

    /// Whether the device and its queue can bind sparse buffers.
    static bool Supported(const Vulkan::Instance& instance);

private:
    const Vulkan::Instance& instance;
    vk::Queue queue;
    BindFn bind;
    std::deque<std::unique_ptr<Buffer>> arenas;
};

/// The guest bytes the window backend mirrors.
struct GuestWindow {
    static constexpr VAddr kDefaultBase = 0x10'0000'0000ull;
    static constexpr u64 kDefaultSize = 512ull << 20;
    static constexpr u64 kMaxSize = 1ull << 30;

    VAddr base = kDefaultBase;
    u64 size = kDefaultSize;

    /// QM_ARENA_WINDOW as "BASE" or "BASE,MIB" (base in C notation, hex with
    /// 0x; MiB decimal, 1 to 1024): null or a text that does not parse gives
    /// the default (the latter said); the base is aligned down to 2 MiB, the
    /// size capped at 1 GiB.
    static GuestWindow FromSetting(const char* text);
};

/// One device-local buffer over the guest window.
class WindowResidency final : public ResidencyBackend {
public:
    struct RecordedBind {
        u64 offset = 0;  ///< within the window
        u64 size = 0;
        bool bind = true;  ///< false: an unbind
        bool operator==(const RecordedBind&) const = default;
    };

    WindowResidency(const Vulkan::Instance& instance, GuestWindow window);
    ~WindowResidency() override;

    std::string_view Name() const override { return "window"; }
    vk::MemoryRequirements ArenaRequirements(u64 size) override;
    bool CheckRange(VAddr first, VAddr end) override;
    Buffer* CreateArena(VAddr base, u64 size) override;
    vk::DeviceMemory Allocate(u32 memory_type, u64 size, bool device_address) override;
    void Free(vk::DeviceMemory memory) override;
    vk::Result Submit(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                      vk::Semaphore semaphore, u64 value) override;

    const GuestWindow& Window() const { return window; }
    Buffer& WindowBuffer() { return buffer; }
    /// Every bind and unbind submitted so far, in order.
    const std::vector<RecordedBind>& Recorded() const { return recorded; }
    /// The window ranges bound now.
    const IntervalList<Interval>& Bound() const { return bound; }
    u32 LiveAllocations() const { return live_allocations; }

private:
    const Vulkan::Instance& instance;
    GuestWindow window;
    Buffer buffer;
    std::vector<RecordedBind> recorded;
    IntervalList<Interval> bound;
    u64 next_token = 0;
    u32 live_allocations = 0;
    std::atomic<u32> refusals{0};
};

/// The backend for the device: sparse when it can bind sparse buffers, else
/// the window of QM_ARENA_WINDOW. Prints its name.
std::unique_ptr<ResidencyBackend> ChooseResidency(const Vulkan::Instance& instance);

} // namespace VideoCore
