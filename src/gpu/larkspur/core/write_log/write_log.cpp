/*
 * Records writes to guest memory in a ring and prints those that may explain a guest fault.
 * QM_WRITE_LOG picks what is recorded: Note is active in mode 1, NoteIntent in mode 2, while
 * Record ignores the mode. A short write that contains the pattern word is also kept in a second
 * ring. On a dump, eight registers are taken from the fault context, and Dump prints them, the
 * pattern hits, the memory around rax and the logged writes that touch or lie near those
 * addresses.
 */
#include "core/write_log/write_log.h"

#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include "platform/environment.h"
#include "platform/signal_safe.h"
#include "runtime/fault/fault.h"

namespace QmWriteLog {

namespace {

// The dump turns counter ticks into seconds at a fixed 3 GHz.
constexpr u64 kTicksPerSecond = 3000000000ull;

// The dumped block starts 48 bytes below rax; 18 words of 8 bytes make 144, so it ends at rax +
// 96, which kBlockAbove must match.
constexpr u64 kBlockBelow = 48;
constexpr u64 kBlockWords = 18;
constexpr u64 kBlockAbove = 96;
constexpr u64 kNearDistance = 4096;

constexpr u64 kInBlockLines = 200;
constexpr u64 kValueLines = 40;
constexpr u64 kNearLines = 64;

// Set during static initialization, so later changes to the environment have no effect.
const int g_mode = [] {
    const char* setting = std::getenv("QM_WRITE_LOG");
    const int mode = ModeFromText(setting);
    Platform::Environment::SayUnlessWhole("QM_WRITE_LOG", setting, 0, 2, "0, 1 or 2",
                                          std::to_string(mode) +
                                              (mode == 1 || mode == 2 ? "" : " (off)"));
    return mode;
}();

Log g_log;

// 0 means not asked yet; the system call is then made once per thread.
thread_local u32 t_thread_id = 0;

u32 ThreadId() {
    if (t_thread_id == 0) {
        t_thread_id = static_cast<u32>(::syscall(SYS_gettid));
    }
    return t_thread_id;
}

// A wrapped sum is smaller than its operands, which reveals the overflow. Staying at the top value
// keeps the range tests in Dump right for addresses near the end of the address space.
u64 SaturatingAdd(u64 a, u64 b) {
    return a + b < a ? ~u64{0} : a + b;
}

u64 SaturatingSub(u64 a, u64 b) {
    return a < b ? 0 : a - b;
}

void WriteEntryLine(const char* label, const Entry& entry, u64 now, int fd) {
    Platform::SafeText line;
    line.Str("Write log: ").Str(label).Char(' ').Str(SourceName(entry.source)).Char(' ');
    line.AltHex(entry.address).Str(" +").Dec(entry.length).Str(" first ").AltHex(entry.first);
    line.Str(" tid ").Dec(entry.thread).Str(", ");
    // A record stamped at or after now shows 0 instead of a huge wrapped difference; 1,500,000,000
    // ticks are half a second.
    line.Fixed3(now > entry.time ? now - entry.time : 0, kTicksPerSecond);
    line.Str(" s before the fault\n");
    line.WriteTo(fd);
}

// Goes from the newest record backwards, so the limit cuts off the oldest matches. Once more than
// kRingSize writes are logged, only the last kRingSize are visited.
template <typename Match>
void WalkRing(const Log& log, const char* label, u64 limit, u64 now, int fd, Match&& match) {
    const u64 total = log.Count();
    const u64 available = total < Log::kRingSize ? total : Log::kRingSize;
    u64 printed = 0;
    for (u64 i = 0; i < available && printed < limit; ++i) {
        const Entry& entry = log.At(total - 1 - i);
        if (match(entry)) {
            WriteEntryLine(label, entry, now, fd);
            ++printed;
        }
    }
}

} // namespace

const char* SourceName(s32 source) {
    switch (source) {
    case Backing: return "backing";
    case WriteData: return "WriteData";
    case Fence: return "fence";
    case EopDecoded: return "EOP (decoded)";
    case WriteDataDecoded: return "WriteData (decoded)";
    case EosDecoded: return "EOS (decoded)";
    default: return "?";
    }
}

void Log::Record(VAddr address, const void* bytes, u64 length, s32 source) {
    Entry entry{};
    entry.address = address;
    entry.length = length;
    if (bytes != nullptr) {
        // A write shorter than 8 bytes leaves the upper bytes of first at zero.
        std::memcpy(&entry.first, bytes, length < 8 ? length : 8);
    }
    entry.time = __rdtsc();
    entry.source = source;
    entry.thread = ThreadId();

    // The atomic add gives each writer its own number without a lock; record n goes to slot n %
    // kRingSize and replaces the one logged kRingSize writes earlier.
    const u64 n = head_.fetch_add(1, std::memory_order_acq_rel);
    ring_[n % kRingSize] = entry;

    // The limit of 64 bytes bounds the pattern search to eight words per call.
    if (bytes == nullptr || length > 64) {
        return;
    }
    const auto* data = static_cast<const u8*>(bytes);
    // Starts at the first address that is a multiple of 8: for 0x1003 the offset is 5, which is
    // 0x1008. With length 20 that word ends at offset 13 and the next would end at 21, so only one
    // is compared.
    for (u64 offset = (0 - address) & 7; offset + 8 <= length; offset += 8) {
        u64 word;
        std::memcpy(&word, data + offset, 8);
        if (word == kPattern) {
            const u64 m = hits_head_.fetch_add(1, std::memory_order_acq_rel);
            Entry hit = entry;
            hit.address = address + offset;
            hit.first = word;
            hits_[m % kHitSize] = hit;
        }
    }
}

void Log::Dump(const DumpRegisters& regs, u64 now, int fd) const {
    for (std::size_t i = 0; i < regs.size(); ++i) {
        Platform::SafeText line;
        line.Str("Write log: ").Str(kDumpRegisterNames[i]).Char('=').AltHex(regs[i]).Char('\n');
        line.WriteTo(fd);
    }

    const u64 hits = HitCount();
    const u64 shown = hits < kHitSize ? hits : kHitSize;
    // Hits come out oldest first, unlike the ring walks below, which start with the newest.
    for (u64 n = hits - shown; n < hits; ++n) {
        WriteEntryLine("pattern", HitAt(n), now, fd);
    }

    const u64 rax = regs[0];
    if (rax >= kBlockBelow) {
        for (u64 k = 0; k < kBlockWords; ++k) {
            const u64 address = rax - kBlockBelow + 8 * k;
            // Stops where the address wraps past the top: with rax at 0xFFFFFFFFFFFFFFF8 the
            // eighth word would lie at 0.
            if (address < rax - kBlockBelow) {
                break;
            }
            u64 word;
            // A word that cannot be read is left out, and the next one is still tried.
            if (!Platform::SafeRead(address, &word, sizeof(word))) {
                continue;
            }
            Platform::SafeText line;
            line.Str("Write log: [").AltHex(address).Str("] = ").AltHex(word).Char('\n');
            line.WriteTo(fd);
        }
    }

    const u64 block_begin = SaturatingSub(rax, kBlockBelow);
    const u64 block_end = SaturatingAdd(rax, kBlockAbove);
    WalkRing(*this, "in block", kInBlockLines, now, fd, [&](const Entry& e) {
        return e.length != 0 && e.address < block_end &&
               SaturatingAdd(e.address, e.length) > block_begin;
    });
    // Tests both 32-bit halves of the first 8 bytes, so a value at offset 4 is found too. A
    // one-byte write of 0x53 also matches, because the rest of first is zero.
    WalkRing(*this, "value 0x53", kValueLines, now, fd, [](const Entry& e) {
        return (e.first & 0xFFFFFFFFull) == 0x53 || (e.first >> 32) == 0x53;
    });
    WalkRing(*this, "near", kNearLines, now, fd, [&](const Entry& e) {
        // Widens the write by 4096 bytes on both sides: 8 bytes written at 0x10000 match a
        // register from 0xF001 to 0x11007.
        const u64 end = SaturatingAdd(SaturatingAdd(e.address, e.length), kNearDistance);
        for (const u64 r : regs) {
            if (SaturatingAdd(r, kNearDistance) > e.address && r < end) {
                return true;
            }
        }
        return false;
    });

    Platform::SafeText last;
    last.Str("Write log: ").Dec(Count()).Str(" writes logged\n");
    last.WriteTo(fd);
}

int ModeFromText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // Text without a leading number gives 0, and anything after the number is ignored, so 2x gives
    // 2.
    const long value = std::strtol(text, nullptr, 10);
    // Checked before the cast, which could otherwise turn a huge number into a valid mode.
    if (value > 0x7FFFFFFF || value < -0x7FFFFFFF) {
        return 0;
    }
    return static_cast<int>(value);
}

int Mode() {
    return g_mode;
}

bool Enabled() {
    return g_mode == 1;
}

Log& Global() {
    return g_log;
}

void Record(VAddr address, const void* bytes, u64 length, s32 source) {
    g_log.Record(address, bytes, length, source);
}

void Note(VAddr address, const void* bytes, u64 length, s32 source) {
    if (g_mode == 1) {
        g_log.Record(address, bytes, length, source);
    }
}

void NoteIntent(VAddr address, const void* bytes, u64 length, s32 source) {
    if (g_mode == 2) {
        g_log.Record(address, bytes, length, source);
    }
}

DumpRegisters RegistersOf(const Platform::FaultContext& context) {
    using Platform::Reg;
    // Dump labels the values by index and takes index 0 as rax, so this order must stay in step
    // with kDumpRegisterNames.
    constexpr Reg order[8] = {Reg::Rax, Reg::Rbx, Reg::Rcx, Reg::Rdx,
                              Reg::Rsi, Reg::Rdi, Reg::R14, Reg::R15};
    DumpRegisters regs{};
    for (std::size_t i = 0; i < regs.size(); ++i) {
        regs[i] = Platform::GetRegister(context, order[i]);
    }
    return regs;
}

} // namespace QmWriteLog

extern "C" void qmgpu_dump_guest_writes(void* context) {
    if (QmWriteLog::Mode() == 0 || context == nullptr) {
        return;
    }
    QmWriteLog::Global().Dump(
        QmWriteLog::RegistersOf(*static_cast<const Platform::FaultContext*>(context)), __rdtsc(),
        STDERR_FILENO);
}
