#pragma once

// A diagnostic record of host-side writes into guest memory (fences, labels,
// data packets, cache write-backs), kept in a lock-free ring and printed after
// a fatal fault. Switched on by QM_WRITE_LOG: 1 records completed writes
// (Note), 2 records writes as the command processor decodes them
// (NoteIntent), 0 or unset records nothing.

#include <array>
#include <atomic>

#include "common/types.h"
#include "platform/fault.h"

namespace QmWriteLog {

/// Who made a write. Sources up to Fence come with Note, the decoded ones
/// with NoteIntent.
enum Source : s32 {
    Backing = 0,
    WriteData = 1,
    Fence = 2,
    EopDecoded = 3,
    WriteDataDecoded = 4,
    EosDecoded = 5,
};

/// Display name of a source; "?" for an unknown value.
const char* SourceName(s32 source);

/// The 64-bit value whose every aligned appearance in a write is noted.
inline constexpr u64 kPattern = 0x0000005300000000ull;

struct Entry {
    u64 address;
    u64 length;
    u64 first;  ///< the first up to 8 bytes written, zero-filled
    u64 time;   ///< processor time-stamp counter
    s32 source;
    u32 thread;
};
static_assert(sizeof(Entry) == 40);

/// The registers a dump looks at, in its print order.
inline constexpr const char* kDumpRegisterNames[8] = {"rax", "rbx", "rcx", "rdx",
                                                      "rsi", "rdi", "r14", "r15"};
using DumpRegisters = std::array<u64, 8>;

class Log {
public:
    static constexpr u64 kRingSize = u64{1} << 20;
    static constexpr u64 kHitSize = 256;

    /// Records one write, whatever the mode. No lock, no allocation.
    void Record(VAddr address, const void* bytes, u64 length, s32 source);

    u64 Count() const { return head_.load(std::memory_order_acquire); }
    u64 HitCount() const { return hits_head_.load(std::memory_order_acquire); }
    /// Record n (counting from 0 since the start); only the newest kRingSize stay.
    const Entry& At(u64 n) const { return ring_[n % kRingSize]; }
    const Entry& HitAt(u64 n) const { return hits_[n % kHitSize]; }

    /// Writes the report for a fault with these registers to fd. Usable
    /// inside a fault handler; now is the time-stamp counter of the fault.
    void Dump(const DumpRegisters& regs, u64 now, int fd) const;

private:
    std::atomic<u64> head_{0};
    std::atomic<u64> hits_head_{0};
    Entry hits_[kHitSize];
    Entry ring_[kRingSize];
};

/// The mode read once from QM_WRITE_LOG (leading decimal number; unset is 0).
int Mode();
/// Mode read from a QM_WRITE_LOG text (null is 0).
int ModeFromText(const char* text);
/// True in mode 1.
bool Enabled();

/// The process-wide log (40 MiB of static storage, untouched until used).
Log& Global();

void Record(VAddr address, const void* bytes, u64 length, s32 source);
/// Records when the mode is 1.
void Note(VAddr address, const void* bytes, u64 length, s32 source);
/// Records when the mode is 2.
void NoteIntent(VAddr address, const void* bytes, u64 length, s32 source);

/// The registers of a fault context in dump order.
DumpRegisters RegistersOf(const Platform::FaultContext& context);

} // namespace QmWriteLog
