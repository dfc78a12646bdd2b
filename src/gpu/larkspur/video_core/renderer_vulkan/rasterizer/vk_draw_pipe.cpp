/*
 * Carries draw records from one producing thread (stage A) to a recording thread (stage B) through
 * a byte ring. Begin reserves space and returns the payload address, the caller fills it, and
 * Commit publishes it; Run replays the records in order through the callback and then frees their
 * bytes. Positions only grow and are taken modulo kRingSize. Drain blocks the producer until all
 * records are replayed, counting the wait by reason for TakeStats. Begin, Commit, Drain and the
 * statistics change plain members, so they belong to the producer's thread.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <algorithm>

#include <x86intrin.h>

#include "common/assert.h"
#include "common/qm_stats.h"
#include "platform/environment.h"
#include "platform/thread.h"

namespace Vulkan {

// False on every thread until Run sets it on its own, so code reached from the callback can tell
// that it runs on stage B.
thread_local bool DrawPipe::on_stage_b = false;

namespace {

struct OpcodeName {
    u32 opcode;
    const char* name;
};

// The PM4 opcodes the graphics libraries write, by enumerator name.
constexpr OpcodeName kOpcodeNames[] = {
    {0x10, "Nop"}, {0x11, "SetBase"}, {0x12, "ClearState"}, {0x13, "IndexBufferSize"},
    {0x15, "DispatchDirect"}, {0x16, "DispatchIndirect"}, {0x20, "SetPredication"},
    {0x22, "CondExec"}, {0x24, "DrawIndirect"}, {0x25, "DrawIndexIndirect"},
    {0x26, "IndexBase"}, {0x27, "DrawIndex2"}, {0x28, "ContextControl"}, {0x2A, "IndexType"},
    {0x2C, "DrawIndirectMulti"}, {0x2D, "DrawIndexAuto"}, {0x2F, "NumInstances"},
    {0x33, "IndirectBufferConst"}, {0x34, "StrmoutBufferUpdate"}, {0x35, "DrawIndexOffset2"},
    {0x37, "WriteData"}, {0x38, "DrawIndexIndirectMulti"}, {0x39, "MemSemaphore"},
    {0x3C, "WaitRegMem"}, {0x3F, "IndirectBuffer"}, {0x40, "CopyData"}, {0x42, "PfpSyncMe"},
    {0x46, "EventWrite"}, {0x47, "EventWriteEop"}, {0x48, "EventWriteEos"},
    {0x49, "ReleaseMem"}, {0x50, "DmaData"}, {0x58, "AcquireMem"}, {0x59, "Rewind"},
    {0x68, "SetConfigReg"}, {0x69, "SetContextReg"}, {0x76, "SetShReg"}, {0x78, "SetQueueReg"},
    {0x79, "SetUconfigReg"}, {0x81, "WriteConstRam"}, {0x83, "DumpConstRam"},
    {0x84, "IncrementCeCounter"}, {0x85, "IncrementDeCounter"}, {0x86, "WaitOnCeCounter"},
    {0x88, "WaitOnDeCounterDiff"}, {0x8E, "GetLodStats"}, {0x9D, "DrawIndexIndirectCountMulti"},
};

// Indexed by reason minus kDrainConstRam, so the order here must follow that of the drain reasons.
constexpr const char* kReasonNames[] = {"ConstRam", "commands", "compute", "submission end",
                                        "draw", "rasterizer"};

u64 Cycles() {
    return __rdtsc();
}

s64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// QM_FRAME_STATS set to any value, read once.
bool StatsOn() {
    static const bool on = QmStats::Enabled();
    return on;
}

// Gives the boundary strictly after the position: a position already on a boundary moves a full
// ring further.
u64 NextBoundary(u64 position) {
    return (position / DrawPipe::kRingSize + 1) * DrawPipe::kRingSize;
}

} // namespace

// Values from kDrainConstRam up are the pipe's own reasons and lower ones are packet opcodes: 0x2D
// gives "DrawIndexAuto", and an opcode not in the table, such as 0x99, gives "op0x99".
std::string DrainReasonName(u32 reason) {
    reason = DrawPipe::Reason(reason);
    if (reason >= kDrainConstRam) {
        return kReasonNames[reason - kDrainConstRam];
    }
    for (const OpcodeName& entry : kOpcodeNames) {
        if (entry.opcode == reason) {
            return entry.name;
        }
    }
    char text[16];
    std::snprintf(text, sizeof(text), "op%#x", reason);
    return text;
}

// A set value wins over the processor count: "80" gives 80, while "0", "-5" and text without a
// number give 0, which means no spinning time. Values above 1'000'000'000 are cut to it, so the
// cast to u32 cannot overflow.
u32 PipeSpinMicroseconds(const char* value, unsigned processors) {
    if (value != nullptr) {
        const long long parsed = std::strtoll(value, nullptr, 10);
        return parsed <= 0 ? 0 : static_cast<u32>(std::min<long long>(parsed, 1'000'000'000));
    }
    return processors < 12 ? 50 : 200;
}

u32 DrawPipe::SpinMicroseconds() {
    static const u32 value = [] {
        const char* setting = std::getenv("QM_PIPE_SPIN_US");
        const u32 us = PipeSpinMicroseconds(setting, Platform::AvailableProcessors());
        Platform::Environment::SayUnlessWhole("QM_PIPE_SPIN_US", setting, INT64_MIN,
                                              1'000'000'000, "a whole number of microseconds",
                                              std::to_string(us));
        return us;
    }();
    return value;
}

void* DrawPipe::operator new(std::size_t size) {
    return ::operator new(size, std::align_val_t{64});
}

void DrawPipe::operator delete(void* pointer) {
    ::operator delete(pointer, std::align_val_t{64});
}

DrawPipe::DrawPipe(Callback callback_, void* user_data_)
    : callback{callback_}, user_data{user_data_} {
    ring = static_cast<u8*>(::operator new(kRingSize, std::align_val_t{64}));
    std::memset(ring, 0, kRingSize);
    // Started last, since Run uses the ring and the callback at once.
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Waits for the records still queued, then stops the thread. The doorbell changes after the stop
// request, so a sleeping consumer wakes and sees it. The join must come before the ring is freed.
DrawPipe::~DrawPipe() {
    if (!Empty()) {
        drains.store(Drains() + 1, std::memory_order_relaxed);
        ++drains_by_reason[kDrainRasterizer];
        const u64 start = Cycles();
        WaitConsumed();
        const u64 waited = Cycles() - start;
        drain_cycles += waited;
        drain_cycles_by_reason[kDrainRasterizer] += waited;
    }
    thread.request_stop();
    doorbell.fetch_add(1, std::memory_order_seq_cst);
    doorbell.notify_one();
    thread.join();
    ::operator delete(ring, std::align_val_t{64});
}

// Sizes are rounded up to 64 bytes, so 70 bytes of header and payload take 128. Each record thus
// starts on a multiple of 64, and whatever is left before the ring's end has room for a wrap
// marker. One Commit must follow each Begin before the next, as pending_size holds a single
// reservation.
u8* DrawPipe::Begin(u32 payload_size) {
    const u64 size = (u64{payload_size} + kHeaderSize + 63) / 64 * 64;
    ASSERT_MSG(size <= kMaxRecord, "A draw-pipe record of {:#x} bytes is above the {:#x}-byte limit",
               size, kMaxRecord);
    if (write_position % kRingSize + size > kRingSize) {
        const u64 boundary = NextBoundary(write_position);
        // The marker lands in bytes that held an older record, so the consumer must have left the
        // rest of this lap first.
        while (boundary - ConsumerPosition() > kRingSize) {
            _mm_pause();
        }
        // A size of zero tells Run to jump to the next boundary. No real record has it, as the
        // header alone makes the size at least 64.
        const u32 marker = 0;
        std::memcpy(ring + write_position % kRingSize, &marker, 4);
        write_position = boundary;
        published_position.store(write_position, std::memory_order_release);
    }
    // Waits until the record no longer overlaps bytes the consumer has yet to free. Nothing is
    // published here, so Run does not see the half-written record.
    while (write_position + size - ConsumerPosition() > kRingSize) {
        _mm_pause();
    }
    pending_size = static_cast<u32>(size);
    u8* const record = ring + write_position % kRingSize;
    std::memcpy(record, &pending_size, 4);
    return record + kHeaderSize;
}

void DrawPipe::Commit(u32 payload_length) {
    std::memcpy(ring + write_position % kRingSize + 4, &payload_length, 4);
    write_position += pending_size;
    // Publishing and then reading the sleeping flag, both sequentially consistent, mirrors Run,
    // which sets the flag and then reads the position. At least one side sees the other's store,
    // so a wake-up is not lost, and a running consumer costs no notify.
    published_position.exchange(write_position, std::memory_order_seq_cst);
    ++packets;
    if (sleeping.load(std::memory_order_seq_cst) == 1) {
        doorbell.fetch_add(1, std::memory_order_seq_cst);
        doorbell.notify_one();
    }
}

// The consumer position moves only after the callback returns, so this also waits for the last
// record's replay to finish. It pauses for 4096 rounds and then yields the processor.
void DrawPipe::WaitConsumed() {
    for (u32 round = 0; ConsumerPosition() != write_position; ++round) {
        if (round < 4096) {
            _mm_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

// An empty pipe returns before any counter changes, so the counts hold only drains that found work
// outstanding. The call site is kept only with statistics on, since its map lookups build a
// string.
void DrawPipe::Drain(u32 reason, u32 line, const char* function) {
    if (Empty()) {
        return;
    }
    const u32 code = Reason(reason);
    drains.store(Drains() + 1, std::memory_order_relaxed);
    ++drains_by_reason[code];
    const u64 start = Cycles();
    WaitConsumed();
    const u64 waited = Cycles() - start;
    drain_cycles += waited;
    drain_cycles_by_reason[code] += waited;
    if (StatsOn()) {
        drain_sites[function != nullptr ? function : "?"][line] += waited;
    }
}

void DrawPipe::Run(std::stop_token stop) {
    Platform::SetCurrentThreadName("qm:DrawRec");
    on_stage_b = true;
    consumer_thread_id.store(static_cast<u32>(Platform::CurrentThreadId()),
                             std::memory_order_release);
    u64 p = 0;
    for (;;) {
        if (published_position.load(std::memory_order_acquire) == p) {
            const s64 deadline = SteadyNs() + s64{SpinMicroseconds()} * 1000;
            bool past = false;
            for (u32 round = 1; published_position.load(std::memory_order_acquire) == p; ++round) {
                // Tested only while nothing is published, so records already committed are
                // replayed before the thread ends.
                if (stop.stop_requested()) {
                    return;
                }
                _mm_pause();
                // The clock is read once in 256 rounds to keep the spin cheap.
                if (round % 256 != 0) {
                    continue;
                }
                if (!past && SteadyNs() < deadline) {
                    continue;
                }
                // Stays set until a record arrives, so a wake-up without one leads back to sleep
                // after 256 rounds and not after a whole new spin time.
                past = true;
                // Read before the flag is set: a ring that comes later changes the value, and the
                // wait below then returns at once.
                const u32 bell = doorbell.load(std::memory_order_seq_cst);
                sleeping.exchange(1, std::memory_order_seq_cst);
                if (published_position.load(std::memory_order_seq_cst) == p &&
                    !stop.stop_requested()) {
                    doorbell.wait(bell, std::memory_order_seq_cst);
                }
                sleeping.store(0, std::memory_order_seq_cst);
            }
        }
        const u8* const record = ring + p % kRingSize;
        u32 size = 0;
        u32 length = 0;
        std::memcpy(&size, record, 4);
        if (size == 0) {
            p = NextBoundary(p);
        } else {
            std::memcpy(&length, record + 4, 4);
            replay_end = p + size;
            const u64 start = Cycles();
            callback(user_data, record + kHeaderSize, length);
            busy_cycles.fetch_add(Cycles() - start, std::memory_order_relaxed);
            p += size;
        }
        // Hands the bytes back to Begin, which may overwrite them at once, so nothing may read the
        // record after this store.
        consumer_position.store(p, std::memory_order_release);
    }
}

// Looks at the clock only on every 1024th packet, so a quiet pipe may print later than the
// window's five seconds.
void DrawPipe::PrintStats() {
    if (!StatsOn() || (packets & 0x3FF) != 0) {
        return;
    }
    const std::string text = TakeStats(SteadyNs(), Cycles());
    if (!text.empty()) {
        std::fputs(text.c_str(), stdout);
    }
}

namespace {

template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
    char line[256];
    const int n = std::snprintf(line, sizeof(line), format, args...);
    if (n > 0) {
        // snprintf returns the length the full text would have had, so it is limited to the 255
        // characters that fit: a 300-character line adds 255.
        out.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1));
    }
}

} // namespace

// The first call only opens the window, and calls within five seconds of its start return an empty
// string and leave it open. Time and cycles are passed in, so the result depends on no clock read
// here.
std::string DrawPipe::TakeStats(s64 now_ns, u64 cycles) {
    const u64 busy = busy_cycles.load(std::memory_order_relaxed);
    if (!window.started) {
        window = {true, now_ns, cycles, packets, Drains(), drain_cycles, busy};
        return {};
    }
    const double seconds = static_cast<double>(now_ns - window.start_ns) / 1e9;
    if (seconds < 5.0) {
        return {};
    }
    // At least 1, so equal cycle values do not divide by zero.
    const double c = static_cast<double>(std::max<u64>(cycles - window.start_cycles, 1));
    std::string out;
    Append(out,
           "Draw pipe: %.0f draws/s pipelined, %.0f drains/s that waited, stage A waited "
           "%.1f%%, stage B busy %.1f%%\n",
           static_cast<double>(packets - window.packets) / seconds,
           static_cast<double>(Drains() - window.drains) / seconds,
           100.0 * static_cast<double>(drain_cycles - window.drain_cycles) / c,
           100.0 * static_cast<double>(busy - window.busy_cycles) / c);
    out += "  drains by reason/s:";
    for (u32 reason = 0; reason < kDrainReasons; ++reason) {
        if (drains_by_reason[reason] == 0) {
            continue;
        }
        Append(out, " %s=%.0f (%.1f%%)", DrainReasonName(reason).c_str(),
               static_cast<double>(drains_by_reason[reason]) / seconds,
               100.0 * static_cast<double>(drain_cycles_by_reason[reason]) / c);
        drain_cycles_by_reason[reason] = 0;
    }
    out += "\n  stage A waits over 0.5%:";
    for (const auto& [function, lines] : drain_sites) {
        for (const auto& [line, waited] : lines) {
            // Waited times 200 above the window's cycles means more than 0.5%: in 1'000'000 cycles
            // a site must have waited over 5000.
            if (static_cast<double>(waited) * 200.0 > c) {
                Append(out, " %s:%u %.1f%%", function.c_str(), line,
                       100.0 * static_cast<double>(waited) / c);
            }
        }
    }
    out += "\n";
    drain_sites.clear();
    drains_by_reason.fill(0);
    // The running totals are never reset but remembered here as the next window's base, unlike the
    // per-reason and per-site figures, which start again from zero.
    window = {true, now_ns, cycles, packets, Drains(), drain_cycles, busy};
    return out;
}

} // namespace Vulkan
