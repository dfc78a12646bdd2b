// The graphics command stream: draw command buffers (and the indirect
// buffers they call) and the constant engine's command buffers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "core/platform/irq_controller.h"
#include "core/write_log/write_log.h"
#include "video_core/amdgpu/liverpool_internal.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace AmdGpu {

namespace {

using namespace Detail;
using Op = PM4ItOpcode;

// Payloads compared with the first body dword of a Nop in ProcessGraphics. The three marker values
// are acted on only when guest markers are enabled and a rasterizer exists; the flip value is
// handled in both cases, with or without a rasterizer.
constexpr u32 kHintPushMarker = 0x68750001;
constexpr u32 kHintPopMarker = 0x68750002;
constexpr u32 kHintColorMarker = 0x6875000E;
constexpr u32 kHintFlip = 0x68750776;
// Limits the warnings about buffers abandoned at an unexpected header type. The count is kept for
// the whole process, not per buffer, so a stream that keeps failing cannot flood the log.
constexpr u32 kMaxDroppedBufferWarnings = 16;

// QM_DCB_STATS, read once.
bool DcbStatsOn() {
    static const bool value = EmulatorSettingsImpl::Flag("QM_DCB_STATS", false);
    return value;
}

// Packets that never wait for the draw pipe.
bool IsPassThrough(u32 opcode) {
    switch (static_cast<Op>(opcode)) {
    case Op::Nop:
    case Op::SetBase:
    case Op::ClearState:
    case Op::IndexBufferSize:
    case Op::DispatchDirect:
    case Op::DispatchIndirect:
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect:
    case Op::IndexBase:
    case Op::DrawIndex2:
    case Op::ContextControl:
    case Op::IndexType:
    case Op::DrawIndirectMulti:
    case Op::DrawIndexAuto:
    case Op::NumInstances:
    case Op::DrawIndexOffset2:
    case Op::WriteData:
    case Op::DrawIndexIndirectMulti:
    case Op::WaitRegMem:
    case Op::IndirectBuffer:
    case Op::PfpSyncMe:
    case Op::EventWrite:
    case Op::EventWriteEop:
    case Op::EventWriteEos:
    case Op::DmaData:
    case Op::AcquireMem:
    case Op::SetConfigReg:
    case Op::SetContextReg:
    case Op::SetShReg:
    case Op::SetUconfigReg:
    case Op::IncrementDeCounter:
    case Op::WaitOnCeCounter:
    case Op::DrawIndexIndirectCountMulti:
        return true;
    // An opcode that is not listed falls on the waiting side: ProcessGraphics then drains the draw
    // pipe and waits for deferred signals before handling it. CopyData, CondExec, MemSemaphore and
    // Rewind take this path. List an opcode here only if its handler does not depend on queued
    // work having finished.
    default:
        return false;
    }
}

// The rest of the buffer after dwords dwords; empty, with a line, when fewer remain.
std::span<const u32> NextPacket(std::span<const u32> buffer, u64 dwords) {
    // Equality passes this test, so a packet that ends exactly with the buffer gives an empty span
    // without a log line. With 10 dwords left, a length of 10 is fine and 11 is logged.
    if (buffer.size() < dwords) {
        LOG_ERROR("Lib.GnmDriver",
                  ": packet length exceeds remaining submission size. Packet dword count={}, "
                  "remaining submission dwords={}",
                  dwords, buffer.size());
        return {};
    }
    return buffer.subspan(dwords);
}

// A marker text of a Nop: 2 * count bytes from d2, up to its first NUL.
std::string_view MarkerText(const u32* p, u32 count) {
    const char* text = reinterpret_cast<const char*>(p + 2);
    // The text takes half of what follows the first body dword, so it cannot leave the packet:
    // with count 6 the packet has 8 dwords, 24 bytes lie beyond the marker value, and at most 12
    // of them are text. Without a NUL the whole length is returned. The view points into the
    // command buffer and owns nothing.
    const std::size_t length = 2 * std::size_t{count};
    return {text, static_cast<std::size_t>(std::find(text, text + length, '\0') - text)};
}

// Decides what counts as a draw for the statistics, and thereby where ScanCommandBuffer stops
// counting state set before the first draw. Dispatches are counted apart.
bool IsDraw(u32 opcode) {
    switch (static_cast<Op>(opcode)) {
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect:
    case Op::DrawIndex2:
    case Op::DrawIndirectMulti:
    case Op::DrawIndexAuto:
    case Op::DrawIndexOffset2:
    case Op::DrawIndexIndirectMulti:
    case Op::DrawIndexIndirectCountMulti:
        return true;
    default:
        return false;
    }
}

// The statistics of one level (0 submitted buffers, 1 indirect buffers).
struct DcbLevelStats {
    // Totals since the last printout. The ClearState, context and shader register sums are
    // gathered just from buffers that contain a draw, so they are to be divided by
    // buffers_with_draws and not by buffers.
    u64 buffers = 0;
    u64 buffers_with_draws = 0;
    u64 dwords = 0;
    u64 draws = 0;
    u64 dispatches = 0;
    // Calls to indirect buffers found in the buffers of this level, not the number of buffers that
    // ran at it.
    u64 indirect_buffers = 0;
    u64 max_draws = 0;
    u64 clear_state_first = 0;
    u64 context_writes = 0;
    u64 sh_writes = 0;
    // Buffers by number of draws, indexed by HistogramBucket; the six slots must match its return
    // values and the ranges spelled out in the printed line.
    std::array<u64, 6> histogram{};
};

// Both levels share one interval and are cleared together, so their rates can be compared.
std::array<DcbLevelStats, 2> g_dcb_stats;
auto g_dcb_interval_start = std::chrono::steady_clock::now();

// Maps a draw count to a slot of the histogram. The limits are exclusive: 9 draws give slot 1, 10
// give slot 2, 499 give slot 3, 500 give slot 4 and 2000 give slot 5.
u32 HistogramBucket(u64 draws) {
    if (draws == 0) {
        return 0;
    }
    if (draws < 10) {
        return 1;
    }
    if (draws < 100) {
        return 2;
    }
    if (draws < 500) {
        return 3;
    }
    return draws < 2000 ? 4 : 5;
}

// Turns the totals into rates over the interval and into averages per buffer with draws. With 200
// such buffers, 50 of them holding a ClearState before the first draw and 3000 context values, it
// prints 25% and 15. The caller must pass a nonzero number of seconds.
void PrintDcbStats(const char* name, const DcbLevelStats& s, double seconds) {
    // At least 1, so that an interval without a single draw prints zeros and does not divide by
    // zero.
    const double with_draws = static_cast<double>(std::max<u64>(1, s.buffers_with_draws));
    const auto& h = s.histogram;
    std::printf("DCB stats %s: %.0f buffers/s (%.0f with draws), %.0f draws/s, %.0f "
                "dispatches/s, max %llu draws in one buffer, %.0f IBs/s, %.0f kdw/s; draw "
                "buffers: %.0f%% start with ClearState, %.0f ctx + %.0f sh reg writes before "
                "first draw; draws/buffer hist 0:%llu 1-9:%llu 10-99:%llu 100-499:%llu "
                "500-1999:%llu 2000+:%llu\n",
                name, s.buffers / seconds, s.buffers_with_draws / seconds, s.draws / seconds,
                s.dispatches / seconds, static_cast<unsigned long long>(s.max_draws),
                s.indirect_buffers / seconds, s.dwords / seconds / 1000.0,
                100.0 * s.clear_state_first / with_draws, s.context_writes / with_draws,
                s.sh_writes / with_draws, static_cast<unsigned long long>(h[0]),
                static_cast<unsigned long long>(h[1]), static_cast<unsigned long long>(h[2]),
                static_cast<unsigned long long>(h[3]), static_cast<unsigned long long>(h[4]),
                static_cast<unsigned long long>(h[5]));
}

} // namespace

// Walks the packet headers without executing anything or following indirect buffers. A last packet
// cut by the end of the buffer is still counted, since just its header is read; the position then
// lies past the end and the loop stops.
DcbScan ScanCommandBuffer(std::span<const u32> dcb) {
    DcbScan scan;
    std::size_t at = 0;
    while (at < dcb.size()) {
        const PM4Header header{dcb[at]};
        // A type 2 header is a filler of one dword with no length of its own, so the walk moves on
        // by exactly one.
        if (header.Type() == 2) {
            ++at;
            continue;
        }
        // The length of other types is not worked out here, so the next header cannot be found.
        // What was counted up to this point is returned.
        if (header.Type() != 3) {
            break;
        }
        const u32 opcode = header.Opcode();
        if (IsDraw(opcode)) {
            ++scan.draws;
        } else if (opcode == static_cast<u32>(Op::DispatchDirect) ||
                   opcode == static_cast<u32>(Op::DispatchIndirect)) {
            ++scan.dispatches;
        } else if (opcode == static_cast<u32>(Op::IndirectBuffer)) {
            ++scan.indirect_buffers;
        }
        // The draw counter has already been raised for the current packet, so the first draw
        // closes this part. A ClearState anywhere before that draw sets the flag; it need not be
        // the first packet.
        if (scan.draws == 0) {
            if (opcode == static_cast<u32>(Op::ClearState)) {
                scan.clear_state_first = true;
            } else if (opcode == static_cast<u32>(Op::SetContextReg)) {
                // For a register packet the count equals the number of values: one dword is the
                // header, one the offset, and the rest are values. This adds up values, not
                // packets.
                scan.context_writes += header.Count();
            } else if (opcode == static_cast<u32>(Op::SetShReg)) {
                scan.sh_writes += header.Count();
            }
        }
        at += header.Dwords();
    }
    return scan;
}

// Adds one buffer to the totals of its level; every depth above 0 is put into the second slot. The
// totals are printed and cleared when a submitted buffer arrives five seconds or more after the
// last printout, so nothing is printed while no buffers are submitted.
void Liverpool::DcbStats(std::span<const u32> dcb, u32 depth) {
    const DcbScan scan = ScanCommandBuffer(dcb);
    DcbLevelStats& s = g_dcb_stats[depth == 0 ? 0 : 1];
    ++s.buffers;
    s.dwords += dcb.size();
    s.draws += scan.draws;
    s.dispatches += scan.dispatches;
    s.indirect_buffers += scan.indirect_buffers;
    s.max_draws = std::max(s.max_draws, scan.draws);
    if (scan.draws != 0) {
        ++s.buffers_with_draws;
        s.clear_state_first += scan.clear_state_first ? 1 : 0;
        s.context_writes += scan.context_writes;
        s.sh_writes += scan.sh_writes;
    }
    ++s.histogram[HistogramBucket(scan.draws)];
    // Just a submitted buffer may close the interval.
    if (depth != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - g_dcb_interval_start).count();
    if (seconds < 5.0) {
        return;
    }
    PrintDcbStats("submitted", g_dcb_stats[0], seconds);
    PrintDcbStats("indirect", g_dcb_stats[1], seconds);
    std::fflush(stdout);
    g_dcb_stats = {};
    g_dcb_interval_start = now;
}

// Copies a SET_SH_REG packet into the compute registers of the given queue if its start offset
// lies in their range, and returns false without touching anything otherwise. The start alone
// decides. The packet must have at least its header and offset dwords, because the number of
// values is n - 2.
bool Liverpool::WriteShCompute(u32 queue, const u32* p, u32 n) {
    const u32 offset = p[1] & 0xFFFF;
    if (offset < ComputeProgram::ShOffset ||
        offset >= ComputeProgram::ShOffset + ComputeProgram::NumRegs) {
        return false;
    }
    const u32 count = n - 2;
    ASSERT(count <= ComputeProgram::NumRegs);
    const u32 start = offset - ComputeProgram::ShOffset;
    // Cuts the copy at the last register. A start two registers before the end with 5 values
    // copies 2 and drops 3, where an uncut copy would overwrite what lies behind the array.
    const u32 fit = std::min(count, ComputeProgram::NumRegs - start);
    if (fit < count) {
        LOG_WARNING("Render", "SET_SH_REG at {:#x} with {} values runs past the compute "
                    "registers; {} dropped",
                    offset, count, count - fit);
    }
    std::memcpy(&queues[queue].compute_regs.regs[start], p + 2, fit * 4);
    return true;
}

// Picks up the extent hint that follows a depth or colour buffer setup as the body of a Nop. It
// needs the rest of the whole command buffer, not just the register packet, since the hint lies
// beyond that packet's end; at least two dwords must remain. A setup of a length that carries no
// hint clears the stored one, so that an older target's extent is not kept.
void Liverpool::ExtentHints(std::span<const u32> rest) {
    const PM4Header header{rest[0]};
    const u32 count = header.Count();
    const u32 offset = rest[1] & 0xFFFF;
    // The hint is the body of the Nop at dword at; a Nop cut by the buffer's
    // end counts as no hint. The stop for a missing one is taken here, not in
    // a helper, so that its log line names this function.
    const auto has_hint = [&](u32 at) { return at + 1 < rest.size(); };
    // Tells a wrong packet in the hint's place, which stops the program, from a buffer that simply
    // ends too early, which yields the hint 0.
    const auto hint_missing = [&](u32 at) { return has_hint(at) && rest[at] != kExtentHintNop; };
    const auto hint = [&](u32 at) -> u32 { return has_hint(at) ? rest[at + 1] : 0; };
    if (offset == 0x10) {
        ASSERT_MSG(count != 8 || !hint_missing(22), "NOP hint is missing in DB setup sequence");
        // Dword 22 is counted from this packet's header. The packet itself has 10 dwords when
        // count is 8, so 12 dwords of other packets lie between its end and the Nop.
        db_extent_hint.raw = count == 8 ? hint(22) : 0;
        return;
    }
    if (!MayHoldExtentHint(offset)) {
        return;
    }
    // The colour targets' registers lie 15 apart from 0x318. Offset 0x336 is 30 past the start and
    // gives target 2, register 0; offset 0x32E is 22 past it and gives target 1, register 7.
    const u32 index = (offset - 0x318) / 15;
    switch ((offset - 0x318) % 15) {
    case 0: {
        // A packet is count + 2 dwords long, so the index count + 2 is the header of the packet
        // right after it: with count 11 that is dword 13, and the hint itself is dword 14.
        const bool hinted = count == 11 || count == 13 || count == 14;
        ASSERT_MSG(!hinted || !hint_missing(count + 2), "NOP hint is missing in CB setup sequence");
        cb_extent_hints[index].raw = hinted ? hint(count + 2) : 0;
        break;
    }
    case 7:
        // A write from the seventh register changes the hint just in this one length, whose packet
        // ends before dword 6. Other lengths leave the stored hint as it is, unlike a write from
        // register 0.
        if (count == 4) {
            ASSERT_MSG(!hint_missing(6), "NOP hint is missing in CB setup sequence");
            cb_extent_hints[index].raw = hint(6);
        }
        break;
    default:
        break;
    }
}

namespace Detail {

// Common checks of WRITE_DATA for the graphics and compute paths. The count is the number of
// dwords after the control dword, that is the two address dwords plus the data. On true, bytes
// holds the data size; on false it is left untouched and the packet is to be skipped.
bool WriteDataChecks(const PM4CmdWriteData& packet, u32 count, bool compute, u32& bytes) {
    ASSERT(packet.DstSel() == 2 || packet.DstSel() == 5);
    if (packet.WriteOneAddress()) {
        if (compute) {
            UNREACHABLE();
        }
        ASSERT(!packet.WriteOneAddress());
    }
    // Keeps the subtraction below from wrapping: a count of 1 would give a size close to 4 GiB. A
    // count of exactly 2 passes and gives 0 bytes.
    if (count < 2) {
        LOG_WARNING("Render", "WRITE_DATA without data (count {}): skipped", count);
        return false;
    }
    bytes = 4 * (count - 2);
    return true;
}

} // namespace Detail

// Writes the data behind the four leading dwords of the packet. Without a rasterizer the write is
// made at once; otherwise it goes through RunInOrder so that it keeps its place among the draws. A
// packet of 6 dwords has a count of 4 and carries 8 bytes.
void Liverpool::WriteData(const u32* p, u32 n) {
    const auto packet = LoadPacket<PM4CmdWriteData>(p, n);
    u32 bytes = 0;
    if (!WriteDataChecks(packet, n - 2, false, bytes)) {
        return;
    }
    const VAddr address = packet.Address();
    RasterizerCalls* const r = GetRasterizer();
    if (r == nullptr) {
        WriteMemory(address, p + 4, bytes, "WRITE_DATA", -1);
        return;
    }
    QmWriteLog::NoteIntent(address, p + 4, bytes, QmWriteLog::WriteDataDecoded);
    // The whole packet is handed on, header included, because RunWriteData works from the packet
    // and not from the address and size found here. The write is noted as pending just when
    // RunInOrder returns true.
    if (r->RunInOrder(RunWriteData, p, 4 * n, MaskOf(kOptWritesInOrder))) {
        // Writes of up to two dwords are noted together with their value; for larger ones just the
        // address range is noted.
        if (bytes <= 8) {
            NotePendingWrite(address, p + 4, bytes);
        }
        r->NotePendingGpuWrite(address, bytes);
    }
}

// Reads the one-byte condition and returns true if the packets under it are to be skipped, which
// is the case for 0. If the byte cannot be read the packets run. The caller does the skipping.
bool Liverpool::CondExecSkips(const u32* p, u32 n) {
    const u32 d1 = D(p, n, 1);
    const u32 d2 = D(p, n, 2);
    if (d2 >= 0x10000000) {
        LOG_WARNING("Render", "IT_COND_EXEC used a reserved command");
    }
    // The low dword is aligned to 4 bytes and 16 more bits come from the second one, giving a
    // 48-bit address. The cast to 64 bits must come before the shift, or the high part would be
    // lost.
    const VAddr address = (d1 & ~3u) + (u64{d2 & 0xFFFF} << 32);
    u8 flag = 0;
    if (!ReadMemory(address, &flag, 1, "COND_EXEC")) {
        return false;
    }
    return flag == 0;
}

// Makes one attempt at a semaphore and never blocks: 1 means done, 0 means the counter is zero and
// the caller has to try again later, and -1 means the memory could not be read. The caller repeats
// just on 0, so an unreadable semaphore does not hold up the queue.
int Liverpool::SemaphoreStep(const u32* p, u32 n) {
    const u32 d2 = D(p, n, 2);
    const VAddr address = (D(p, n, 1) & ~7u) | (u64{d2 & 0xFF} << 32);
    u64 counter = 0;
    if (!ReadMemory(address, &counter, 8, "MEM_SEMAPHORE")) {
        return -1;
    }
    if ((d2 >> 29) == 6) {
        // A signal either sets the counter to 1 or adds 1, chosen by bit 20. With the counter at 3
        // the result is 1 or 4. A wait takes the other branches and turns 3 into 2.
        counter = ((d2 >> 20) & 1) != 0 ? 1 : counter + 1;
    } else if (counter == 0) {
        return 0;
    } else {
        --counter;
    }
    WriteMemory(address, &counter, 8, "MEM_SEMAPHORE", -1);
    return 1;
}

// Tests the condition once: 1 for met, 0 for not met, -1 if there is no value to compare. Callers
// wait just while the result is 0, so a wait on an unreadable address or an unknown register ends
// and does not hang the queue.
int Liverpool::TestWait(const PM4CmdWaitRegMem& wait) {
    u32 value = 0;
    if (wait.Memory()) {
        if (!ReadMemory(wait.Address(), &value, 4, "WAIT_REG_MEM")) {
            return -1;
        }
    } else if (wait.Register() < Regs::NumRegs) {
        value = registers[wait.Register()];
    } else {
        LOG_WARNING("Render", "WAIT_REG_MEM on register {:#x}, past the register file: dropped",
                    wait.Register());
        return -1;
    }
    return wait.TestValue(value) ? 1 : 0;
}

// Writes the occlusion counter for a ZPASS_DONE event. The counter is made up and not measured: it
// grows by a fixed step with each dump, so two successive dumps differ by 0x2FFFFFF. The value is
// taken before the step is added, and bit 63 is set in what is written.
void Liverpool::DumpZpass(const u32* p, u32 n) {
    const auto event = LoadPacket<PM4CmdEventWrite>(p, n);
    const ZpassRecord dump{event.Address(), zpass_counter | (u64{1} << 63), num_render_backends};
    zpass_counter += 0x2FFFFFF;
    RasterizerCalls* const r = GetRasterizer();
    if (r == nullptr || OptimizationOff(kOptZpassInOrder)) {
        WriteZpass(*this, dump);
        return;
    }
    if (r->RunInOrder(RunZpassDump, &dump, sizeof(dump), MaskOf(kOptWritesInOrder))) {
        // The record takes 16 bytes per render backend, so a count of 8 marks 128 bytes as
        // pending.
        r->NotePendingGpuWrite(dump.destination, 16 * dump.count);
    }
}

// Runs one draw command buffer as a coroutine, packet by packet, and suspends when a wait is not
// yet met so that the thread can serve other queues. An indirect buffer runs as a child with
// kNoSeq: it has no draw preparation and does not retire the submission. The constant engine's
// buffer runs as a second coroutine, resumed from here. The spans own nothing; copy is not read,
// but as a coroutine parameter it shares ownership until the frame is destroyed.
Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u64 seq,
                                           std::shared_ptr<const QmCommandBufferCopy> copy) {
    DrawPreparationCalls* preparation = nullptr;
    if (seq != kNoSeq) {
        if (RasterizerCalls* const r = GetRasterizer()) {
            preparation = r->Preparation();
            if (preparation != nullptr) {
                preparation->BeginSubmission(seq, registers, reg_hash);
            }
        }
    }
    // Kept in the frame because dcb_depth is a member that nested buffers share, and it may have
    // changed by the time this task is resumed.
    const u32 depth = dcb_depth;
    if (DcbStatsOn()) {
        DcbStats(dcb, depth);
    }
    ce_counter = 0;
    de_counter = 0;
    Task ce_task;
    if (!ccb.empty()) {
        ce_task = ProcessCeUpdate(ccb);
        // Gives the constant engine its first run before any draw packet is handled. It goes on
        // until it finishes or has to wait; later runs come from WaitOnCeCounter and from the end
        // of this function.
        ce_task.Resume();
    }

    // The span shrinks with each packet, so the original size is needed to log a byte offset.
    const std::size_t total = dcb.size();
    while (!dcb.empty() && !Dropping(kGfxQueue)) {
        // Runs of register packets, most of a command buffer, go through a
        // loop of their own that keeps its state out of the task's frame.
        if (const std::size_t applied = ApplyRegisterRun(dcb, depth); applied != 0) {
            // The result is the number of dwords consumed. With 0 the packet at the front is not
            // one for that loop and takes the general path below.
            dcb = dcb.subspan(applied);
            continue;
        }
        NotePacket(kGfxQueue, depth, dcb[0]);
        ProcessCommands();
        const PM4Header header{dcb[0]};
        const u32 type = header.Type();
        if (type == 2) {
            dcb = dcb.subspan(1);
            continue;
        }
        if (type != 3) {
            static std::atomic<u32> reported{0};
            if (reported.fetch_add(1) < kMaxDroppedBufferWarnings) {
                LOG_WARNING("Render", "PM4 header {:#010x} (type {}) at +{:#x}: rest of the "
                            "buffer dropped",
                            header.raw, type, 4 * (total - dcb.size()));
            }
            break;
        }
        const u32 n = header.Dwords();
        if (n > dcb.size()) {
            // Called just for its log line; the result is not used, because a packet cut by the
            // end of the buffer cannot be executed.
            NextPacket(dcb, n);
            break;
        }
        const u32* const p = dcb.data();
        const u32 count = header.Count();
        const u32 opcode = header.Opcode();
        // Register effects come first, before the switch, so the draws and dispatches below see
        // the current state and the SetContextReg case has nothing left to do but look for hints.
        ApplyGraphicsRegisterPacket(registers, reinterpret_cast<const PM4Header*>(p), reg_hash,
                                    &dirty_blocks);
        RasterizerCalls* r = GetRasterizer();
        // Handlers outside the pass-through list may read or write memory directly on this thread.
        // CondExec, for one, reads a flag that an earlier packet still in the pipe may be about to
        // write.
        if (r != nullptr && !IsPassThrough(opcode)) {
            DrainDrawPipe(opcode);
            r->WaitDeferredSignals();
        }
        const auto d = [p, n](u32 i) { return D(p, n, i); };
        const auto next_draw = [&]() -> const Vulkan::PreparedDraw* {
            return preparation != nullptr ? preparation->NextDraw() : nullptr;
        };
        // Dwords to move on after the switch. CondExec alone raises it above the packet's own
        // length.
        std::size_t advance = n;

        switch (static_cast<Op>(opcode)) {
        case Op::Nop: {
            if (count == 0) {
                break;
            }
            const u32 hint = p[1];
            if (hint == kHintFlip) {
                // With a rasterizer the interrupt is raised in its place behind earlier work;
                // without one there is nothing to wait for and it is raised at once.
                if (r != nullptr) {
                    r->RunInOrder(SignalFlip, p, 4, MaskOf(kOptWritesInOrder));
                } else {
                    Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxFlip);
                }
            } else if (guest_markers && r != nullptr) {
                if (hint == kHintPushMarker) {
                    r->ScopeMarkerBegin(MarkerText(p, count), true);
                } else if (hint == kHintPopMarker) {
                    r->ScopeMarkerEnd(true);
                } else if (hint == kHintColorMarker) {
                    // The colour follows the text; a packet too short for it gives 0.
                    u32 color = 0;
                    const std::size_t at = 8 + 2 * std::size_t{count};
                    // The colour fits from count 2 on. With count 1 it would start at byte 10 and
                    // end at 14, past a packet of 12 bytes; with count 3 it starts at 14 and ends
                    // at 18 of 20. That start is not a multiple of 4, hence the memcpy.
                    if (at + 4 <= 4 * std::size_t{n}) {
                        std::memcpy(&color, reinterpret_cast<const u8*>(p) + at, 4);
                    }
                    r->ScopedMarkerInsertColor(MarkerText(p, count), color, true);
                }
            }
            break;
        }
        case Op::SetBase:
            ASSERT((d(1) & 0xF) == 1);
            // Stays in force for later packets: the indirect draws and dispatches give their
            // offsets relative to this base.
            indirect_base = d(2) | (u64{d(3)} << 32);
            break;
        case Op::ClearState:
        case Op::IndexBufferSize:
        case Op::IndexBase:
        case Op::ContextControl:
        case Op::IndexType:
        case Op::NumInstances:
        case Op::PfpSyncMe:
        case Op::AcquireMem:
        case Op::SetConfigReg:
        case Op::SetUconfigReg:
            break;
        case Op::DispatchDirect: {
            // The initiator and the three group counts are stored in the graphics queue's own
            // compute registers even if bit 0 of the initiator is clear and no dispatch follows.
            auto& regs = queues[kGfxQueue].compute_regs.regs;
            regs[0] = d(4);
            regs[1] = d(1);
            regs[2] = d(2);
            regs[3] = d(3);
            if (r != nullptr && (d(4) & 1) != 0) {
                ScopeMarker(*r, [r] { r->DispatchDirect(); }, "gfx:{}:DispatchDirect",
                            fmt::ptr(p));
            }
            break;
        }
        case Op::DispatchIndirect:
            // The packet carries its own dispatch initiator, as DISPATCH_DIRECT does.
            if (n >= 3) {
                queues[kGfxQueue].compute_regs.regs[0] = d(2);
            }
            // Checked after the store above, so this packet's own initiator decides. The size
            // passed, 12 bytes, is three group counts of 4 bytes.
            if (r != nullptr && queues[kGfxQueue].compute_regs.ComputeShaderEnabled()) {
                ScopeMarker(
                    *r, [&] { r->DispatchIndirect(indirect_base, d(1), 12); },
                    "gfx:{}:DispatchIndirect", fmt::ptr(p));
            }
            break;
        case Op::SetPredication:
            LOG_WARNING("Render", "Unimplemented IT_SET_PREDICATION");
            break;
        case Op::CondExec:
            if (CondExecSkips(p, n)) {
                // The skipped length is in dwords and counts from the end of this packet: a
                // 5-dword packet with 12 in its fourth body dword moves on by 17. If less remains,
                // NextPacket logs it and the buffer ends.
                advance = n + (d(3) & 0x3FFF);
            }
            break;
        case Op::DrawIndirect:
        case Op::DrawIndexIndirect:
        case Op::DrawIndirectMulti:
        case Op::DrawIndexIndirectMulti:
        case Op::DrawIndexIndirectCountMulti: {
            if (r == nullptr) {
                break;
            }
            const Op op = static_cast<Op>(opcode);
            const bool indexed = op != Op::DrawIndirect && op != Op::DrawIndirectMulti;
            // The size of one argument record, four dwords without indices and five with them. The
            // single draws use it as it is; the multi forms replace it with the stride from the
            // packet.
            u32 stride = indexed ? 20 : 16;
            u32 max_count = 1;
            VAddr count_address = 0;
            const char* name = "gfx:{}:DrawIndirect";
            if (op == Op::DrawIndexIndirect) {
                name = "gfx:{}:DrawIndexIndirect";
            } else if (op == Op::DrawIndirectMulti || op == Op::DrawIndexIndirectMulti) {
                stride = d(5);
                max_count = d(4);
                name = indexed ? "gfx:{}:DrawIndexIndirectMulti" : "gfx:{}:DrawIndirectMulti";
            } else if (op == Op::DrawIndexIndirectCountMulti) {
                stride = d(8);
                max_count = d(5);
                // The count is read from memory just when bit 30 is set. Otherwise the address
                // stays 0 and the packet's own count applies.
                count_address = (d(4) >> 30) & 1 ? d(6) | (u64{d(7)} << 32) : 0;
                name = "gfx:{}:DrawIndexIndirectCountMulti";
            }
            ScopeMarker(
                *r,
                [&] {
                    r->DrawIndirect(indexed, indirect_base, d(1), stride, max_count,
                                    count_address, static_cast<u16>(d(2) & 0xFFFF),
                                    static_cast<u16>(d(3) & 0xFFFF));
                },
                fmt::runtime(name), fmt::ptr(p));
            break;
        }
        case Op::DrawIndex2:
        case Op::DrawIndexAuto:
        case Op::DrawIndexOffset2: {
            if (r == nullptr) {
                break;
            }
            const Op op = static_cast<Op>(opcode);
            const bool indexed = op != Op::DrawIndexAuto;
            const u32 index_offset = op == Op::DrawIndexOffset2 ? d(2) : 0;
            const char* name = op == Op::DrawIndex2      ? "gfx:{}:DrawIndex2"
                               : op == Op::DrawIndexAuto ? "gfx:{}:DrawIndexAuto"
                                                         : "gfx:{}:DrawIndexOffset2";
            // Taken once per direct draw, in stream order. The indirect draws do not ask for a
            // prepared draw, and in an indirect buffer the result is null because preparation was
            // not set up there.
            const Vulkan::PreparedDraw* const prepared = next_draw();
            ScopeMarker(
                *r, [&] { r->Draw(indexed, index_offset, prepared); }, fmt::runtime(name),
                fmt::ptr(p));
            break;
        }
        case Op::StrmoutBufferUpdate:
            LOG_WARNING("Render.Vulkan",
                        "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, "
                        "source_select = {}, buffer_select = {}",
                        d(1) & 1, NameOf(static_cast<SourceSelect>((d(1) >> 1) & 3)),
                        (d(1) >> 8) & 3);
            break;
        case Op::WriteData:
            WriteData(p, n);
            break;
        case Op::MemSemaphore:
            NoteWait(kGfxQueue, p, n);
            // Each resume makes a new attempt. Suspending is needed because the signal may come
            // from another queue that this same thread has to run.
            while (SemaphoreStep(p, n) == 0 && !Dropping(kGfxQueue)) {
                co_await std::suspend_always{};
            }
            break;
        case Op::WaitRegMem: {
            const auto wait = LoadPacket<PM4CmdWaitRegMem>(p, n);
            NoteWait(kGfxQueue, p, n);
            // Waits on a display label can hold the thread, but just if no other queue has work.
            // With 2 pending tasks and 2 in the graphics queue that is so; with 3 and 2 another
            // queue needs the thread, and the suspending loop further down is used.
            if (wait.Memory() && IsDisplayLabel(wait.Address())) {
                bool graphics_only = false;
                {
                    // Guards the task list while its size is read. The inner scope ends the lock
                    // before the wait, so new tasks can be queued meanwhile.
                    std::scoped_lock lock(queues[kGfxQueue].lock);
                    graphics_only = pending_tasks.load() == queues[kGfxQueue].tasks.size();
                }
                if (graphics_only) {
                    // Earlier work must leave the pipe first, since the thread is about to wait
                    // and would not drain it later.
                    DrainDrawPipe(kDrainWaitRegMem);
                    while (!WaitDisplayLabel(wait) && !Dropping(kGfxQueue)) {
                        // Stopping: the thread does not come back to this task.
                        co_await std::suspend_always{};
                    }
                    break;
                }
            }
            u32 value = 0;
            // If a value noted as pending for this address already meets the condition, the wait
            // is over without polling: the write is on its way in stream order. In the other cases
            // the memory or register is tested until it fits.
            if (!wait.Memory() || r == nullptr || OptimizationOff(kOptPendingFenceLookup) ||
                !PendingFenceValue(wait.Address(), value) || !wait.TestValue(value)) {
                for (;;) {
                    if (TestWait(wait) != 0 || Dropping(kGfxQueue)) {
                        break;
                    }
                    // Fetched again on each pass, because the rasterizer may have changed while
                    // the task was suspended.
                    r = GetRasterizer();
                    // The awaited value may come from work still in this pipe. Draining it and
                    // testing once more can end the wait without giving up the thread.
                    if (r != nullptr && r->HasDrawPipe() &&
                        r->DrawPipeEnqueued() > r->DrawPipeExecuted()) {
                        DrainDrawPipe(kDrainWaitRegMem);
                        if (TestWait(wait) != 0) {
                            break;
                        }
                    }
                    co_await std::suspend_always{};
                }
            }
            // What follows reads memory the value came with: an end-of-pipe
            // value and its neighbours that are still on their way behind the
            // host copies land before anything recorded after the wait.
            r = GetRasterizer();
            if (wait.Memory() && r != nullptr) {
                r->RunInOrder(SettleFenceWrites, nullptr, 0, MaskOf(kOptWritesInOrder));
            }
            break;
        }
        case Op::IndirectBuffer: {
            const std::span<const u32> ib = NestedBuffer(p, n, depth, "INDIRECT_BUFFER");
            if (ib.empty()) {
                break;
            }
            Task child = ProcessGraphics(ib, {}, kNoSeq, nullptr);
            // A wait inside the nested buffer suspends the child, and this task then suspends too,
            // so control goes back through every level to the scheduler. The child is stepped
            // again on the next resume.
            while (!StepChild(child, dcb_depth, depth)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::CopyData:
            CopyData(p, n, false);
            break;
        case Op::EventWrite: {
            const auto event = LoadPacket<PM4CmdEventWrite>(p, n);
            LOG_DEBUG("Render", "Encountered EventWrite: event_type = {}, event_index = {}",
                      NameOf(event.Type()), NameOf(event.Index()));
            // Other events are just logged; this pair alone has an effect here.
            if (event.Type() == EventType::PixelPipeStatDump &&
                event.Index() == EventIndex::ZpassDone) {
                DumpZpass(p, n);
            }
            break;
        }
        case Op::EventWriteEop: {
            const auto eop = LoadPacket<PM4CmdEventWriteEop>(p, n);
            if (r == nullptr) {
                SignalEop(eop);
            } else if (r->RunInOrder(RunEventWriteEop, &eop, sizeof(eop),
                                     MaskOf(kOptEopInOrder))) {
                // Records the value this event will write, so that a later WaitRegMem on the same
                // address can be met from the note before the write has landed.
                NotePendingFences(eop);
            }
            break;
        }
        case Op::EventWriteEos: {
            const auto eos = LoadPacket<PM4CmdEventWriteEos>(p, n);
            if (r != nullptr &&
                r->RunInOrder(RunEventWriteEos, &eos, sizeof(eos), MaskOf(kOptEopInOrder))) {
                NotePendingFences(eos);
            }
            break;
        }
        case Op::DmaData: {
            const auto dma = LoadPacket<PM4CmdDmaData>(p, n);
            if (r == nullptr || dma.dst_addr_lo == 0x3022C) {
                break;
            }
            if (r->RunInOrder(RunDmaData, &dma, sizeof(dma), MaskOf(kOptWritesInOrder)) &&
                PM4CmdDmaData::IsMemory(dma.DstSel())) {
                r->NotePendingGpuWrite(dma.Dst(), dma.ByteCount());
            }
            break;
        }
        case Op::Rewind:
            NoteWait(kGfxQueue, p, n);
            // Tests the packet in place again after every resume, since the condition can change
            // while the task is suspended.
            while (r != nullptr && !RewindValid(p) && !Dropping(kGfxQueue)) {
                co_await std::suspend_always{};
            }
            break;
        case Op::SetContextReg:
            // Gets the rest of the buffer and not just this packet, because the hint is in a Nop
            // further on.
            ExtentHints(dcb);
            break;
        case Op::SetShReg:
            WriteShCompute(kGfxQueue, p, n);
            break;
        case Op::IncrementDeCounter:
            ++de_counter;
            break;
        case Op::WaitOnCeCounter:
            // The constant engine runs until it is ahead; while it waits for
            // this engine in turn, this task gives the other queues their turn.
            NoteWait(kGfxQueue, p, n);
            // The draw engine may go on once the constant engine's counter is strictly higher.
            // With both at 2 the constant engine is resumed, and its next increment to 3 ends the
            // wait. A finished constant engine ends it too, as its counter can no longer rise.
            while (ce_counter <= de_counter && ce_task && !ce_task.Done()) {
                ce_task.Resume();
                if (ce_counter <= de_counter && !ce_task.Done()) {
                    co_await std::suspend_always{};
                }
            }
            break;
        case Op::GetLodStats:
            LOG_WARNING("Render.Vulkan", "Unimplemented IT_GET_LOD_STATS");
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", opcode, count + 1);
        }
        dcb = NextPacket(dcb, advance);
    }
    if (stopping.load(std::memory_order_relaxed)) {
        // The processor goes away, and the rasterizer may already have gone
        // with the presenter: nothing of the submission is closed.
        co_return;
    }

    // Packets the constant engine still has after the last draw are run as well, so its writes to
    // memory are complete before the submission is retired. If it waits, this task suspends with
    // it.
    while (ce_task && !ce_task.Done()) {
        ce_task.Resume();
        if (!ce_task.Done()) {
            co_await std::suspend_always{};
        }
    }
    ce_task.Reset();
    RasterizerCalls* const r = GetRasterizer();
    // Indirect buffers come through here too, but carry kNoSeq, so a submission is retired and
    // counted once, by its outermost buffer.
    if (seq != kNoSeq && r != nullptr) {
        r->RetireSubmission();
    }
    // Only the preparation that began the submission, while it is still there.
    if (preparation != nullptr && r != nullptr && r->Preparation() == preparation) {
        preparation->EndSubmission();
    }
    if (seq != kNoSeq && QmStats::Enabled()) {
        ++QmStats::submissions;
    }
}

// Runs a constant engine buffer as a coroutine that ProcessGraphics resumes. Its packets fill the
// constant RAM, copy parts of it to memory and keep in step with the draw engine through the two
// counters. Unlike the draw stream it accepts type 3 packets alone, with no one-dword fillers.
// Nested buffers run as children and pass their suspensions upwards.
Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb) {
    const u32 depth = ce_depth;
    while (!ccb.empty() && !Dropping(kGfxQueue)) {
        NotePacket(kGfxQueue, depth, ccb[0]);
        ProcessCommands();
        const PM4Header header{ccb[0]};
        if (header.Type() != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", header.Type());
        }
        const u32 n = header.Dwords();
        if (n > ccb.size()) {
            NextPacket(ccb, n);
            break;
        }
        const u32* const p = ccb.data();
        const u32 count = header.Count();
        const auto d = [p, n](u32 i) { return D(p, n, i); };
        switch (static_cast<Op>(header.Opcode())) {
        case Op::Nop:
            break;
        case Op::IndirectBufferConst: {
            const std::span<const u32> ib = NestedBuffer(p, n, depth, "INDIRECT_BUFFER_CONST");
            if (ib.empty()) {
                break;
            }
            Task child = ProcessCeUpdate(ib);
            while (!StepChild(child, ce_depth, depth)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::WriteConstRam: {
            const u32 offset = d(1) & 0xFFFF;
            // A WRITE_CONST_RAM packet has a header, an offset and then count dwords of data; the
            // offset is in bytes. A write of 16 bytes that starts 8 bytes before the end of the
            // RAM stores 8 and drops 8.
            const u32 bytes = 4 * count;
            const u32 fit =
                offset >= kConstantRamBytes ? 0 : std::min(bytes, kConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_WARNING("Render", "WRITE_CONST_RAM of {} bytes at {:#x} runs past the "
                            "constant RAM; {} dropped",
                            bytes, offset, bytes - fit);
            }
            // The clamped offset keeps the pointer no further than the end of the array even when
            // nothing fits and the copy has length 0.
            std::memcpy(constants_heap.data() + std::min(offset, kConstantRamBytes), p + 2, fit);
            break;
        }
        case Op::DumpConstRam: {
            // The dump below writes guest memory directly and not through RunInOrder. Draws queued
            // earlier may still read the old contents, so they have to finish first.
            DrainDrawPipe(kDrainConstRam);
            const u32 offset = d(1) & 0xFFFF;
            // The packet gives the size in dwords; the mask limits it to 15 bits of them. A value
            // of 16 gives 64 bytes, and the most is 0x7FFF dwords.
            const u32 bytes = (d(2) * 4) & 0x1FFFC;
            const u32 fit =
                offset >= kConstantRamBytes ? 0 : std::min(bytes, kConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_WARNING("Render", "DUMP_CONST_RAM of {} bytes at {:#x} runs past the "
                            "constant RAM; {} dropped",
                            bytes, offset, bytes - fit);
            }
            if (fit != 0) {
                WriteMemory(d(3) | (u64{d(4)} << 32), constants_heap.data() + offset, fit,
                            "DUMP_CONST_RAM", -1);
            }
            break;
        }
        case Op::IncrementCeCounter:
            ++ce_counter;
            break;
        case Op::WaitOnDeCounterDiff: {
            const u32 diff = d(1);
            NoteWait(kGfxQueue, p, n);
            while (de_counter - ce_counter >= diff && !Dropping(kGfxQueue)) {
                // Suspending is essential here: de_counter moves just when ProcessGraphics runs,
                // and that is who resumed this task.
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", header.Opcode(),
                            count + 1);
        }
        // The length was checked against the span above, so this cannot run past the end; it may
        // leave the span empty, which ends the loop.
        ccb = ccb.subspan(n);
    }
}

} // namespace AmdGpu
