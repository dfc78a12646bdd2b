#pragma once

// The draw pipe: a single-producer, single-consumer ring of 16 MiB between
// the command processor's thread (stage A, which packs records) and the
// draw-record thread "qm:DrawRec" (stage B, which replays them through a
// callback in the order they were committed).
//
// A record is an 8-byte header {size in bytes, a multiple of 64 that counts
// the header; payload length} and its payload. A header of size 0 is a wrap
// marker: the next record starts at the next multiple of the ring size. The
// producer writes a record whole, then publishes the new write position; the
// consumer reads only below the published position and publishes its own
// position after each record. Stage B spins a short while when the ring runs
// empty, then sleeps on a doorbell that the producer rings only when it
// sleeps. Stage A drains (waits until stage B consumed everything) only when
// it must see or change what queued records use; drains are counted per
// reason for the statistics.

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "common/types.h"

namespace Vulkan {

/// Drain reasons: a PM4 opcode (0 to 255) or one of these; larger values
/// count as kDrainRasterizer.
inline constexpr u32 kDrainConstRam = 256;
inline constexpr u32 kDrainCommands = 257;
inline constexpr u32 kDrainCompute = 258;
inline constexpr u32 kDrainSubmissionEnd = 259;
inline constexpr u32 kDrainDraw = 260;
inline constexpr u32 kDrainRasterizer = 261;
inline constexpr u32 kDrainReasons = 262;

/// The printed name of a drain reason (an opcode's enumerator name, or
/// "op0x.." for an opcode without one).
std::string DrainReasonName(u32 reason);

/// The spin time of stage B before it sleeps, in microseconds: QM_PIPE_SPIN_US
/// when given (decimal; 0 or less gives 0), else 50 below 12 logical
/// processors and 200 from 12 on.
u32 PipeSpinMicroseconds(const char* value, unsigned processors);

class alignas(64) DrawPipe {
public:
    /// Replays one record's payload on stage B.
    using Callback = void (*)(void* user_data, const u8* payload, u32 length);

    static constexpr u64 kRingSize = 0x1000000;
    static constexpr u32 kMaxRecord = 0x400000;
    static constexpr u32 kHeaderSize = 8;

    /// Starts stage B; the ring is zero-filled.
    DrawPipe(Callback callback, void* user_data);
    /// Waits until stage B consumed every record, then stops and joins it.
    ~DrawPipe();
    DrawPipe(const DrawPipe&) = delete;
    DrawPipe& operator=(const DrawPipe&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);

    // Stage A.

    /// Opens a record for a payload of that many bytes (waiting while the
    /// ring has no room) and returns the payload's start. A record above
    /// 4 MiB stops the process.
    u8* Begin(u32 payload_size);
    /// Closes the record opened by Begin with the bytes written from its
    /// payload start, publishes it and wakes stage B when it sleeps.
    void Commit(u32 payload_length);
    /// Waits until stage B consumed every committed record; a wait is
    /// counted under the reason and, with statistics on, its calling site.
    void Drain(u32 reason, u32 line, const char* function);
    /// The position after the last committed record.
    u64 WritePosition() const { return write_position; }
    /// The position stage B consumed up to.
    u64 ConsumerPosition() const { return consumer_position.load(std::memory_order_acquire); }
    /// The position after the last record published to stage B (any thread).
    u64 PublishedPosition() const { return published_position.load(std::memory_order_acquire); }
    /// On stage B, while a record is replayed: the position after it.
    u64 ReplayEnd() const { return replay_end; }
    bool Empty() const { return ConsumerPosition() == write_position; }
    u64 Packets() const { return packets; }
    /// Drains that waited (readable from any thread).
    u64 Drains() const { return drains.load(std::memory_order_relaxed); }
    u64 DrainsFor(u32 reason) const { return drains_by_reason[Reason(reason)]; }
    /// The periodic statistics lines (QM_FRAME_STATS, every 1024 packets, at
    /// most every 5 s).
    void PrintStats();
    /// The statistics text for a window ending at `now_ns` (steady clock)
    /// and `cycles` (time-stamp counter), then a new window from there; the
    /// first call only starts the window, and a window shorter than 5 s gives
    /// nothing and goes on.
    std::string TakeStats(s64 now_ns, u64 cycles);

    /// The kernel id of stage B's thread (0 before it started).
    u32 ConsumerThreadId() const { return consumer_thread_id.load(std::memory_order_acquire); }
    /// Whether stage B sleeps on the doorbell (or is about to).
    bool ConsumerSleeping() const { return sleeping.load(std::memory_order_seq_cst) != 0; }
    /// True on stage B's thread.
    static thread_local bool on_stage_b;

    /// The reason counted for a code.
    static u32 Reason(u32 reason) { return reason < kDrainReasons ? reason : kDrainRasterizer; }

private:
    void Run(std::stop_token stop);
    void WaitConsumed();
    static u32 SpinMicroseconds();

    // Stage A's counters.
    std::array<u64, kDrainReasons> drains_by_reason{};
    std::array<u64, kDrainReasons> drain_cycles_by_reason{};
    u64 packets = 0;
    std::atomic<u64> drains{0};
    u64 drain_cycles = 0;
    std::atomic<u64> busy_cycles{0};
    Callback callback;
    void* user_data;
    u8* ring = nullptr;
    u64 write_position = 0;
    u32 pending_size = 0;
    // Stage B's.
    u64 replay_end = 0;

    alignas(64) std::atomic<u64> published_position{0};
    alignas(64) std::atomic<u64> consumer_position{0};
    alignas(64) std::atomic<u32> doorbell{0};
    std::atomic<u8> sleeping{0};
    std::atomic<u32> consumer_thread_id{0};

    // The statistics window of PrintStats (stage A).
    struct Window {
        bool started = false;
        s64 start_ns = 0;
        u64 start_cycles = 0;
        u64 packets = 0;
        u64 drains = 0;
        u64 drain_cycles = 0;
        u64 busy_cycles = 0;
    };
    Window window;
    /// Cycles waited by calling function and line, with statistics on.
    std::map<std::string, std::map<u32, u64>> drain_sites;

    std::jthread thread;
};

} // namespace Vulkan
