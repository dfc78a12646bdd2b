#pragma once

// What the command processor's units share: packet field access, the
// draw-pipe drain reasons, the disabled-optimisation bits they test, the
// in-order callbacks and the marker helper.

#include <utility>

#include <fmt/format.h>

#include "common/disabled_optimizations.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/rasterizer_calls.h"

namespace AmdGpu::Detail {

/// The sequence number of a submission without a draw-preparation scan.
inline constexpr u64 kNoSeq = ~u64{0};
/// Indirect buffers nest at most this deep below a submitted buffer (the
/// console allows one level); deeper calls are dropped. Each level resumes
/// the next inside its own resumption, and every buffer may call many.
inline constexpr u32 kMaxIndirectDepth = 4;
/// The hash of compute register packets starts from the running hash XOR this.
inline constexpr u64 kComputeHashSalt = 0xA5C0A5C0A5C0ull;

/// Reasons of draw-pipe drains (an opcode, or one of these).
inline constexpr u32 kDrainWaitRegMem = 0x3C;
inline constexpr u32 kDrainConstRam = 256;
inline constexpr u32 kDrainCommands = 257;
inline constexpr u32 kDrainCompute = 258;
inline constexpr u32 kDrainSubmissionEnd = 259;
inline constexpr u32 kDrainRasterizer = 261;

/// Bits of the disabled-optimisations mask.
inline constexpr u32 kOptAsyncFences = 18;
inline constexpr u32 kOptEopInOrder = 38;        ///< EOP and EOS run inline
inline constexpr u32 kOptPendingFenceLookup = 39;
inline constexpr u32 kOptEopAfterHostCopies = 41;
inline constexpr u32 kOptWritesInOrder = 42;     ///< WRITE_DATA, DMA, z-pass dumps and flips run inline
inline constexpr u32 kOptZpassInOrder = 58;

inline bool OptimizationOff(u32 bit) {
    return Common::DisabledOptimizations::IsSet(static_cast<Common::DisabledOptimizations::Bit>(bit));
}

inline constexpr u64 MaskOf(u32 bit) {
    return u64{1} << bit;
}

/// Dword i of a packet of n dwords; 0 past its end.
inline u32 D(const u32* packet, u32 n, u32 i) {
    return i < n ? packet[i] : 0;
}

/// Whether the valid bit of a REWIND packet is set; the game sets it in the
/// command buffer after the packet was reached.
inline bool RewindValid(const u32* packet) {
    return (__atomic_load_n(&packet[1], __ATOMIC_ACQUIRE) & 0x80000000u) != 0;
}

/// The checks of a WRITE_DATA packet: a memory destination (else an
/// assertion stop), no write to one address (an assertion stop on the
/// graphics queue, unreachable code on a compute queue), and data (else a
/// line and false). bytes: the data's size.
bool WriteDataChecks(const PM4CmdWriteData& packet, u32 count, bool compute, u32& bytes);

/// Writes count register values from index first on, clipped to the file
/// (with a line for what was dropped). Answers how many were written.
u32 WriteRegisters(Regs& regs, u32 first, const u32* values, u32 count, const char* packet);

/// Runs the action, inside a host marker named by the format when the
/// rasterizer's host markers are on.
template <typename F, typename... Args>
void ScopeMarker(RasterizerCalls& r, F&& action, fmt::format_string<Args...> format,
                 Args&&... args) {
    if (!r.HostMarkersEnabled()) {
        action();
        return;
    }
    r.ScopeMarkerBegin(fmt::format(format, std::forward<Args>(args)...), false);
    action();
    r.ScopeMarkerEnd(false);
}

/// Before work that reads or writes what queued draws and host copies touch:
/// drains the draw pipe (reason 261) and waits for the host copies and the
/// scheduler's deferred signals.
inline void SettleHostCopies(RasterizerCalls& r, u32 line = __builtin_LINE(),
                             const char* function = __builtin_FUNCTION()) {
    r.DrainDrawPipe(kDrainRasterizer, line, function);
    r.WaitHostCopies();
    r.WaitDeferredSignals();
}

/// The GPU clock now: the time-stamp counter at the core clock's rate.
u64 GpuClockNow();

/// The DMA_DATA selection (rasterizer fills and copies).
void RunDma(RasterizerCalls& r, const PM4CmdDmaData& dma);

// The in-order callbacks of the graphics stream.
void RunWriteData(Liverpool& lp, RasterizerCalls& r, const void* data);
void RunEventWriteEop(Liverpool& lp, RasterizerCalls& r, const void* data);
void RunEventWriteEos(Liverpool& lp, RasterizerCalls& r, const void* data);
void RunDmaData(Liverpool& lp, RasterizerCalls& r, const void* data);
void RunZpassDump(Liverpool& lp, RasterizerCalls& r, const void* data);
/// Waits for the end-of-pipe values queued behind the host copies.
void SettleFenceWrites(Liverpool& lp, RasterizerCalls& r, const void* data);
void SignalFlip(Liverpool& lp, RasterizerCalls& r, const void* data);

/// The record RunZpassDump receives.
struct ZpassRecord {
    VAddr destination;
    u64 value;
    u64 count;
};

/// Writes a z-pass dump now: value into the first qword of count 16-byte pairs.
void WriteZpass(Liverpool& lp, const ZpassRecord& dump);

} // namespace AmdGpu::Detail
