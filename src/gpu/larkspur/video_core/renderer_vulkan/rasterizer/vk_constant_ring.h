#pragma once

// The constant ring: a 32 MiB host-visible buffer into which the command
// processor's thread copies small read-only constant buffers and the flat
// resource tables of a draw at the moment it queues the draw on the draw
// pipe, so that the draw-record thread binds those copies instead of guest
// memory the game may have rewritten in between.
//
// Space is handed out in order and never wraps inside a copy: a copy that
// would cross the end of the buffer starts at the next 32 MiB boundary. The
// draw-record thread notes, after each recorded packet, how far the ring was
// used and the scheduler tick it was recorded in; the command processor's
// thread reuses space only once the GPU finished that tick. A full ring makes
// no copy: the buffer is then bound from guest memory.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/types.h"

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

class Instance;
class Scheduler;

/// The ring's positions and its release queue, without the buffer: one
/// producer (Allocate, on the command processor's thread) and one consumer
/// (NoteRecorded, on the draw-record thread).
class ConstantRingSpace {
public:
    static constexpr u64 kSize = 0x2000000;
    static constexpr u32 kQueueEntries = 1024;

    /// The ring offset of a copy of len bytes at the alignment, or none when
    /// the ring is full. completed_tick gives the GPU's finished tick (after
    /// refreshing it); it is asked only when space must be reclaimed.
    bool Allocate(u64 len, u64 alignment, const std::function<u64()>& completed_tick,
                  u64& offset);
    /// The draw-record thread recorded a packet whose copies end at `end`, in
    /// the scheduler's tick `tick`.
    void NoteRecorded(u64 end, u64 tick);

    u64 Position() const { return position; }
    u64 Watermark() const { return watermark; }

private:
    struct Entry {
        u64 end = 0;
        u64 tick = 0;
    };
    // The producer's.
    u64 position = 0;
    u64 watermark = 0;
    // The consumer's.
    u64 last_end = 0;
    u64 last_tick = 0;
    u64 last_queued_end = 0;
    std::array<Entry, kQueueEntries> queue{};
    alignas(64) std::atomic<u64> head{0};
    alignas(64) std::atomic<u64> tail{0};
};

class alignas(64) ConstantRing {
public:
    ConstantRing(const Instance& instance, Scheduler& scheduler);
    ~ConstantRing();
    ConstantRing(const ConstantRing&) = delete;
    ConstantRing& operator=(const ConstantRing&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);

    /// Copies len bytes into the ring (flushed for the device); false when
    /// the ring is full.
    bool Copy(const void* data, u64 len, u64 alignment, u64& offset);
    /// The same with the bytes written by fill(destination) instead.
    bool Place(u64 len, u64 alignment, const std::function<void(u8*)>& fill, u64& offset);
    /// After a recorded packet whose copies end at the position (stage B).
    void NoteRecorded(u64 end);
    u64 Position() const { return space.Position(); }

    const VideoCore::Buffer& GetBuffer() const { return *buffer; }

private:
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::Buffer> buffer;
    u8* mapped = nullptr;
    ConstantRingSpace space;
};

} // namespace Vulkan
