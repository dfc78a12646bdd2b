// Fences, end-of-pipe and end-of-shader events, release packets and the
// interrupts they raise; the fence values queued on the draw pipe but not
// yet written; the in-order callbacks of the graphics stream.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/platform/irq_controller.h"
#include "core/write_log/write_log.h"
#include "platform/environment.h"
#include "video_core/amdgpu/liverpool_internal.h"

namespace AmdGpu {

namespace {

using namespace Detail;

// QM_ASYNC_FENCES: on only for a value beginning with '1'; read once.
bool AsyncFences() {
    static const bool value = Platform::Environment::Bit("QM_ASYNC_FENCES", false);
    return value;
}

u64 HostTimeNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// The value and size an EOP packet's data select writes; false for none.
// Selects above 4 stop the process.
bool EopValue(const PM4CmdEventWriteEop& packet, u64& value, u32& size) {
    // Selects 3 and 4 sample a clock at the moment of the call, so decoding one packet twice can
    // give two different values. For select 0 both outputs are left as they were.
    switch (packet.DataSel()) {
    case 0:
        return false;
    case 1:
        value = packet.data_lo;
        size = 4;
        return true;
    case 2:
        value = packet.Data64();
        size = 8;
        return true;
    case 3:
        value = HostTimeNs();
        size = 8;
        return true;
    case 4:
        value = GpuClockNow();
        size = 8;
        return true;
    default:
        UNREACHABLE();
    }
}

template <typename T>
T Copied(const void* data) {
    T out;
    std::memcpy(&out, data, sizeof(T));
    return out;
}

} // namespace

// Gives tsc * core_hz / tsc_hz rounded down, split into whole seconds and a rest so that the full
// product is not formed. For tsc 2500, tsc_hz 1000 and core_hz 800, q is 2 and r is 500, so 1600 +
// 0 + 400 = 2000. A frequency of zero gives 0.
u64 GpuClockFromTsc(u64 tsc, u64 tsc_hz, u64 core_hz) {
    if (tsc_hz == 0) {
        return 0;
    }
    const u64 q = tsc / tsc_hz;
    const u64 r = tsc % tsc_hz;
    // r * (core mod f) is below f * f, which needs more than 64 bits for a
    // counter faster than 4.29 GHz.
    const auto rest = static_cast<unsigned __int128>(r) * (core_hz % tsc_hz) / tsc_hz;
    return q * core_hz + r * (core_hz / tsc_hz) + static_cast<u64>(rest);
}

void Liverpool::SignalEop(const PM4CmdEventWriteEop& packet) {
    const u32 int_sel = packet.IntSel();
    if (int_sel == 3) {
        UNREACHABLE();
    }
    // Interrupt select 1 raises the interrupt alone, so it may not come with a value to write.
    if (int_sel == 1) {
        ASSERT(packet.DataSel() == 0);
    }
    u64 value = 0;
    u32 size = 0;
    if (EopValue(packet, value, size)) {
        WriteMemory(packet.Address(), &value, size, "EVENT_WRITE_EOP", QmWriteLog::Fence);
    }
    // Raised after the write, so a handler that reads the fence finds the new value.
    if (int_sel != 0) {
        Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxEop);
    }
}

// Runs ahead of the draw pipe that will do the real write, and records what that write is to store
// so PendingFenceValue can answer early.
template <typename Packet>
void Liverpool::NotePendingFences(const Packet& packet) {
    RasterizerCalls* const r = GetRasterizer();
    const bool pipe = r != nullptr && r->HasDrawPipe();
    const u64 position = pipe ? r->DrawPipeEnqueued() : 0;
    if (pipe) {
        const u64 executed = r->DrawPipeExecuted();
        // Relies on positions not falling along the queue: the first entry not yet reached ends
        // the clean-up. With positions 5, 7 and 9 and 7 executed, the first two go.
        while (!pending_fences.empty() && executed >= pending_fences.front().pipe_position) {
            pending_fences.pop_front();
        }
    }
    const auto note = [&](VAddr address, u64 value, u32 size, s32 source) {
        QmWriteLog::NoteIntent(address, &value, size, source);
        pending_fences.push_back({address, value, size, position});
        if (r != nullptr) {
            r->NotePendingGpuWrite(address, size);
        }
    };
    if constexpr (std::is_same_v<Packet, PM4CmdEventWriteEop>) {
        u64 value = 0;
        u32 size = 0;
        if (EopValue(packet, value, size)) {
            note(packet.Address(), value, size, QmWriteLog::EopDecoded);
        }
    } else {
        switch (packet.Command()) {
        // Command 1 takes its value from GDS, which is not known until RunEventWriteEos reads it,
        // so there is nothing to note.
        case 1:
            break;
        case 2:
            note(packet.Address(), packet.data, 4, QmWriteLog::EosDecoded);
            break;
        default:
            UNREACHABLE_MSG("Unknown command {}", packet.Command());
        }
    }
}

template void Liverpool::NotePendingFences(const PM4CmdEventWriteEop&);
template void Liverpool::NotePendingFences(const PM4CmdEventWriteEos&);

// Queues a plain memory write beside the fences, with the same kind of pipe position, so
// PendingFenceValue can find it. value starts at zero, so a 4-byte write leaves its upper half
// clear.
void Liverpool::NotePendingWrite(VAddr address, const u32* data, u32 bytes) {
    RasterizerCalls* const r = GetRasterizer();
    const u64 position = r != nullptr && r->HasDrawPipe() ? r->DrawPipeEnqueued() : 0;
    u64 value = 0;
    std::memcpy(&value, data, std::min<u32>(bytes, 8));
    pending_fences.push_back({address, value, bytes, position});
}

bool Liverpool::PendingFenceValue(VAddr address, u32& value) const {
    RasterizerCalls* const r = GetRasterizer();
    if (r == nullptr || !r->HasDrawPipe()) {
        return false;
    }
    const u64 executed = r->DrawPipeExecuted();
    // Newest first, since the last queued write to an address decides its value. Once an entry
    // counts as executed, the older ones do too, and there is no queued value left to report.
    for (auto it = pending_fences.rbegin(); it != pending_fences.rend(); ++it) {
        if (executed >= it->pipe_position) {
            return false;
        }
        // [address, address + 4) inside the entry, without wrapping at 2^64.
        const u64 offset = address - it->address;
        if (address >= it->address && it->size >= 4 && offset <= it->size - 4) {
            // A later queued write over the address (a DMA, a longer
            // WRITE_DATA, a z-pass dump, a shader's store) makes the value
            // stale: the caller waits for the real one.
            if (r->PendingWriteAfter(address, 4, it->pipe_position)) {
                return false;
            }
            // For address 0x1004 and an 8-byte entry at 0x1000 the offset is 4, so the shift by 32
            // bits yields the upper dword.
            value = static_cast<u32>(it->value >> (8 * offset));
            return true;
        }
    }
    return false;
}

void Liverpool::ReleaseMem(const u32* p, u32 n, const AscQueueInfo* ring) {
    const auto packet = LoadPacket<PM4CmdReleaseMem>(p, n);
    RasterizerCalls* const r = GetRasterizer();
    // Host copies and image downloads come before the value and the interrupt, because the release
    // tells the game that earlier results are in memory.
    if (r != nullptr) {
        SettleHostCopies(*r);
        r->ProcessDownloadImages();
    }
    const VAddr address = packet.Address();
    u64 value = 0;
    u32 size = 8;
    switch (packet.DataSel()) {
    case 1:
        value = packet.data_lo;
        size = 4;
        break;
    case 2:
        value = packet.Data64();
        break;
    case 3:
        value = HostTimeNs();
        break;
    case 4:
        value = GpuClockNow();
        break;
    case 5:
        // From GDS, which only the rasterizer holds.
        size = 0;
        if (r != nullptr) {
            r->CopyBuffer(address, packet.GdsIndex(), packet.GdsDwords() * 4, false, true);
        }
        break;
    default:
        UNREACHABLE();
    }
    if (size != 0) {
        WriteMemory(address, &value, size, "RELEASE_MEM", -1);
    }
    switch (packet.IntSel()) {
    case 0:
        break;
    case 2:
    case 3:
        if (ring == nullptr) {
            LOG_WARNING("Render", "RELEASE_MEM on a compute queue whose ring is not mapped: no "
                        "interrupt");
            break;
        }
        // Interrupt ids follow each other by pipe, so pipe 2 raises the id two above
        // Compute0RelMem.
        Platform::IrqController::Instance().Signal(static_cast<Platform::InterruptId>(
            static_cast<u32>(Platform::InterruptId::Compute0RelMem) + ring->pipe_id));
        break;
    default:
        UNREACHABLE();
    }
}

namespace Detail {

u64 GpuClockNow() {
    return GpuClockFromTsc(Libraries::Kernel::sceKernelReadTsc(),
                           Libraries::Kernel::sceKernelGetTscFrequency(), kGpuCoreClockHz);
}

// Picks fill or copy by the two selects; the trailing flags of the calls say which side is GDS. A
// GDS side uses the low address dword alone as its offset, and a data source uses src_addr_lo as
// the fill value.
void RunDma(RasterizerCalls& r, const PM4CmdDmaData& dma) {
    ASSERT((dma.command & (1u << 27)) == 0);
    const u32 src = dma.SrcSel();
    const u32 dst = dma.DstSel();
    const u32 bytes = dma.ByteCount();
    using D = PM4CmdDmaData;
    if (src == D::Data && dst == D::Gds) {
        r.FillBuffer(dma.dst_addr_lo, bytes, dma.src_addr_lo, true);
    } else if (D::IsMemory(src) && dst == D::Gds) {
        r.CopyBuffer(dma.dst_addr_lo, dma.Src(), bytes, true, false);
    } else if (src == D::Gds && D::IsMemory(dst)) {
        r.CopyBuffer(dma.Dst(), dma.src_addr_lo, bytes, false, true);
    } else if (src == D::Data && D::IsMemory(dst)) {
        r.FillBuffer(dma.Dst(), bytes, dma.src_addr_lo, false);
    } else if (D::IsMemory(src) && D::IsMemory(dst)) {
        r.CopyBuffer(dma.Dst(), dma.Src(), bytes, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src, dst);
    }
}

void RunWriteData(Liverpool& lp, RasterizerCalls& r, const void* data) {
    const auto* dwords = static_cast<const u32*>(data);
    const auto packet = Copied<PM4CmdWriteData>(data);
    const u32 count = PM4Header{packet.header}.Count();
    // count is one less than the dwords after the header, three of which are control and address,
    // so count - 2 is the payload. A count of 4 writes 2 dwords, 8 bytes, starting at dword 4. The
    // packet must have a count of at least 2, or the subtraction wraps.
    lp.WriteMemory(packet.Address(), dwords + 4, 4 * (count - 2), "WRITE_DATA",
                   QmWriteLog::WriteData);
}

void RunEventWriteEop(Liverpool& lp, RasterizerCalls& r, const void* data) {
    const auto packet = Copied<PM4CmdEventWriteEop>(data);
    r.ProcessDownloadImages();
    // A value over data the GPU holds newer, or over an image, is written
    // here, where the caches may be told: it does not wait for the host
    // copies elsewhere.
    const u32 data_sel = packet.DataSel();
    // With select 0 there is no write to conflict with GPU data, so the interrupt alone can be put
    // off.
    const bool deferrable =
        data_sel == 0 || !r.WritesOnGpuSide(packet.Address(), data_sel == 1 ? 4 : 8);
    if (deferrable && AsyncFences() && !OptimizationOff(kOptAsyncFences)) {
        // The packet is captured by value so the callback does not depend on data still being
        // there; lp is captured by reference and has to outlive it.
        QmCopy::AfterCopies([&lp, packet] { lp.SignalEop(packet); });
        return;
    }
    if (deferrable && r.OnDrawPipeThread() && !OptimizationOff(kOptEopAfterHostCopies)) {
        r.SignalAfterHostCopies([&lp, packet] { lp.SignalEop(packet); });
        return;
    }
    SettleHostCopies(r);
    lp.SignalEop(packet);
}

void RunEventWriteEos(Liverpool& lp, RasterizerCalls& r, const void* data) {
    const auto packet = Copied<PM4CmdEventWriteEos>(data);
    SettleHostCopies(r);
    r.ProcessDownloadImages();
    switch (packet.Command()) {
    case 1: {
        ASSERT(packet.GdsDwords() == 1);
        // The GPU work that fills the GDS counter has to be complete before the value is read
        // back.
        r.Finish();
        const u32 value = r.ReadDataFromGds(packet.GdsIndex());
        lp.WriteMemory(packet.Address(), &value, 4, "EVENT_WRITE_EOS", -1);
        break;
    }
    case 2:
        lp.WriteMemory(packet.Address(), &packet.data, 4, "EVENT_WRITE_EOS", QmWriteLog::Fence);
        break;
    default:
        UNREACHABLE_MSG("Unknown command {}", packet.Command());
    }
}

void RunDmaData(Liverpool& lp, RasterizerCalls& r, const void* data) {
    // An end-of-pipe fence queued before may still be on its way to memory
    // behind the host copies; it must land before this write, not after it.
    r.WaitDeferredSignals();
    RunDma(r, Copied<PM4CmdDmaData>(data));
}

void WriteZpass(Liverpool& lp, const ZpassRecord& dump) {
    const u64 bytes = 16 * dump.count;
    if (Core::MemoryManager::Instance().ClampRangeSize(dump.destination, bytes) != bytes) {
        LOG_WARNING("Render", "z-pass dump to {:#x} (+{}), which is not guest memory: dropped",
                    dump.destination, bytes);
        return;
    }
    // Eight bytes go into each 16-byte slot and the loop leaves the other eight alone: a count of
    // 8 covers 128 bytes, with writes at offsets 0 to 112.
    for (u64 i = 0; i < dump.count; ++i) {
        lp.WriteMemory(dump.destination + 16 * i, &dump.value, 8, "z-pass dump", -1);
    }
}

void RunZpassDump(Liverpool& lp, RasterizerCalls& r, const void* data) {
    // The dump must land after earlier work: first the pipe is drained, then the host copies are
    // waited for, then the signals held back behind those copies.
    r.DrainDrawPipe(kDrainRasterizer, __LINE__, __func__);
    r.WaitHostCopies();
    r.WaitDeferredSignals();
    WriteZpass(lp, Copied<ZpassRecord>(data));
}

void SettleFenceWrites(Liverpool& lp, RasterizerCalls& r, const void* data) {
    r.WaitDeferredSignals();
    // RunEventWriteEop hands fences to the copy pool in this mode alone, so otherwise none of them
    // are waiting there.
    if (AsyncFences()) {
        QmCopy::WaitAsync();
    }
}

void SignalFlip(Liverpool& lp, RasterizerCalls& r, const void* data) {
    r.OnFlipMarker();
    // Signals deferred before the flip have to land before its interrupt, or a handler could read
    // old fence values.
    r.WaitDeferredSignals();
    Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxFlip);
}

} // namespace Detail

} // namespace AmdGpu
