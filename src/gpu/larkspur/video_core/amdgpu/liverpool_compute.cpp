// The compute queues: spans of the game's compute rings, with the packet a
// span's end cuts carried over to the ring's next span, and the indirect
// buffers they call.

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool_internal.h"

namespace AmdGpu {

namespace {

using namespace Detail;
using Op = PM4ItOpcode;

// A dispatch in this buffer whose thread-group counts a DMA_DATA of the same
// buffer would have copied from source.
struct IndirectPatch {
    // Points at the dispatch's header dword inside the buffer itself, not at a copy:
    // DispatchDirect finds its patch by comparing this pointer with the packet it is at.
    const u32* header;
    VAddr source;
};

// A null ring is the normal case for indirect buffers, whose dwords are not part of the ring; a
// zero size is refused because the modulo would divide by zero. The pointer wraps at the ring's
// end: 1008 plus 32 in a ring of 1024 dwords gives 16.
void AdvanceReadPointer(Liverpool::AscQueueInfo* ring, u32 dwords) {
    if (ring == nullptr || ring->read_ptr_addr == nullptr || ring->ring_size_dw == 0) {
        return;
    }
    std::atomic_ref<u32> read_ptr(*ring->read_ptr_addr);
    // Load and store are separate steps, so nothing else may write the pointer meanwhile. The
    // release order makes what the packets wrote visible to a thread that reads the new pointer
    // with acquire.
    read_ptr.store((read_ptr.load(std::memory_order_relaxed) + dwords) % ring->ring_size_dw,
                   std::memory_order_release);
}

} // namespace

// A coroutine that runs one span packet by packet and suspends wherever a packet has to wait, to
// test the condition again when resumed. The span's memory must stay alive until it finishes,
// since only the view is kept in the frame.
template <bool indirect>
Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> acb, u32 slot,
                                          AscQueueInfo* ring) {
    const u32 queue = slot + 1;
    const u32 depth = acb_depth;
    // acb shrinks as packets are taken; own keeps the full extent, which the DMA_DATA case needs
    // to tell whether a destination lies in this buffer.
    const std::span<const u32> own = acb;
    // Only a ring's own spans carry a cut packet over and move its read pointer.
    AscQueueInfo* const carry = indirect ? nullptr : ring;
    std::vector<IndirectPatch> patches;

    while (!acb.empty() && !Dropping(queue)) {
        NotePacket(queue, depth, acb[0]);
        ProcessCommands();
        RasterizerCalls* r = GetRasterizer();
        if (r != nullptr) {
            DrainDrawPipe(kDrainCompute);
        }
        // What is left of a dropped oversize packet is payload and must not be parsed as headers.
        // With 300 dwords to skip and a span of 200, the whole span goes and 100 remain for the
        // next one.
        if (carry != nullptr && carry->skip_dwords != 0) {
            const u32 skip = std::min<u32>(carry->skip_dwords, static_cast<u32>(acb.size()));
            carry->skip_dwords -= skip;
            acb = acb.subspan(skip);
            AdvanceReadPointer(carry, skip);
            continue;
        }

        const u32* p = nullptr;
        u32 n = 0;
        u32 consumed = 0;
        if (carry != nullptr && carry->split_dwords != 0) {
            const u32 held = carry->split_dwords;
            // The held part has at least the header, because a packet is only carried from a span
            // that is not empty, so the full length is known. Of a 7-dword packet with 3 held, 4
            // are missing; a span of 2 raises the held count to 5.
            n = PM4Header{carry->split_packet[0]}.Dwords();
            const u32 missing = n - held;
            if (missing > acb.size()) {
                // Still not whole: keep what came and wait for the next span.
                std::copy(acb.begin(), acb.end(), carry->split_packet.begin() + held);
                carry->split_dwords += static_cast<u32>(acb.size());
                AdvanceReadPointer(carry, static_cast<u32>(acb.size()));
                co_return;
            }
            std::copy_n(acb.begin(), missing, carry->split_packet.begin() + held);
            carry->split_dwords = 0;
            p = carry->split_packet.data();
            consumed = missing;
        } else {
            const PM4Header header{acb[0]};
            if (header.Type() == 2) {
                acb = acb.subspan(1);
                AdvanceReadPointer(carry, 1);
                continue;
            }
            if (header.Type() != 3) {
                UNREACHABLE_MSG("Invalid PM4 type {}", header.Type());
            }
            n = header.Dwords();
            if (n > acb.size()) {
                const u32 left = static_cast<u32>(acb.size());
                // The test is on the full length, not the part at hand, since the rest is later
                // appended in the same array.
                if (carry != nullptr && n <= kCarryDwords) {
                    std::copy(acb.begin(), acb.end(), carry->split_packet.begin());
                    carry->split_dwords = left;
                } else if (carry != nullptr) {
                    LOG_WARNING("Render", "Compute packet of {} dwords is longer than the {}-dword "
                                "carry buffer: dropped",
                                n, kCarryDwords);
                    carry->skip_dwords = n - left;
                } else {
                    LOG_WARNING("Render", "Compute packet of {} dwords runs past the end of its "
                                "buffer ({} dwords left): dropped",
                                n, left);
                }
                // Carried dwords count as read now, so the next span moves the pointer by the
                // missing ones alone.
                AdvanceReadPointer(carry, left);
                co_return;
            }
            p = acb.data();
            consumed = n;
        }

        const PM4Header header{p[0]};
        const u32 count = header.Count();
        const auto d = [p, n](u32 i) { return D(p, n, i); };
        ComputeProgram& program = queues[queue].compute_regs;

        switch (static_cast<Op>(header.Opcode())) {
        case Op::Nop:
        case Op::EventWrite:
        case Op::AcquireMem:
            break;
        case Op::DispatchDirect: {
            const auto patch = std::find_if(patches.begin(), patches.end(),
                                            [p](const IndirectPatch& x) { return x.header == p; });
            if (patch != patches.end()) {
                if (r != nullptr) {
                    r->DispatchIndirect(patch->source, 0, 12);
                }
                break;
            }
            program.regs[0] = d(4);
            program.regs[1] = d(1);
            program.regs[2] = d(2);
            program.regs[3] = d(3);
            if (r != nullptr && (d(4) & 1) != 0) {
                ScopeMarker(*r, [r] { r->DispatchDirect(); }, "asc[{}]:{}:DispatchDirect", slot,
                            fmt::ptr(p));
            }
            break;
        }
        case Op::DispatchIndirect: {
            const VAddr address = d(1) | (u64{d(2) & 0xFFFF} << 32);
            // The short form has no initiator dword, so regs[0] keeps what an earlier packet left
            // there.
            if (n >= 4) {
                program.regs[0] = d(3);
            }
            if (r != nullptr && program.ComputeShaderEnabled()) {
                ScopeMarker(
                    *r, [&] { r->DispatchIndirect(address, 0, 12); },
                    "asc[{}]:{}:DispatchIndirect", slot, fmt::ptr(p));
            }
            break;
        }
        case Op::WriteData: {
            const auto packet = LoadPacket<PM4CmdWriteData>(p, n);
            u32 bytes = 0;
            if (WriteDataChecks(packet, count, true, bytes)) {
                WriteMemory(packet.Address(), p + 4, bytes, "WRITE_DATA", -1);
            }
            break;
        }
        case Op::CopyData:
            CopyData(p, n, true);
            break;
        case Op::MemSemaphore:
            NoteWait(queue, p, n);
            // Dropping ends the wait without the semaphore having passed; the loop head then ends
            // the span as well.
            while (SemaphoreStep(p, n) == 0 && !Dropping(queue)) {
                co_await std::suspend_always{};
            }
            break;
        case Op::WaitRegMem: {
            const auto wait = LoadPacket<PM4CmdWaitRegMem>(p, n);
            ASSERT(wait.Engine() == 0);
            NoteWait(queue, p, n);
            while (TestWait(wait) == 0 && !Dropping(queue)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::IndirectBuffer: {
            const std::span<const u32> ib = NestedBuffer(p, n, depth, "INDIRECT_BUFFER");
            if (ib.empty()) {
                break;
            }
            // The child uses the ring for RELEASE_MEM interrupts, not for carrying or counting.
            // The read pointer moves by the calling packet's own length, once the child is done.
            Task child = ProcessCompute<true>(ib, slot, ring);
            while (!StepChild(child, acb_depth, depth)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::ReleaseMem:
            ReleaseMem(p, n, ring);
            break;
        case Op::DmaData: {
            const auto dma = LoadPacket<PM4CmdDmaData>(p, n);
            if (r == nullptr || dma.dst_addr_lo == 0x3022C) {
                break;
            }
            ASSERT((dma.command & (1u << 27)) == 0);
            // Twelve bytes into the counts of a DISPATCH_DIRECT of this very
            // buffer: that dispatch reads them from the source instead.
            const VAddr dst = dma.Dst();
            const auto begin = reinterpret_cast<VAddr>(own.data());
            const VAddr end = begin + 4 * own.size();
            if (PM4CmdDmaData::IsMemory(dma.SrcSel()) && PM4CmdDmaData::IsMemory(dma.DstSel()) &&
                dma.ByteCount() == 12 && dst % 4 == 0 && dst >= begin + 4 && dst < end) {
                // dst points at the first count, one dword after the header. With begin at 0x1000
                // and dst at 0x1014 the index is 5, so the header is dword 4; the begin + 4 bound
                // keeps the index from going below zero.
                const u32* const target = own.data() + (dst - begin) / 4 - 1;
                // Type 3 in the top two bits and opcode 0x15 in bits 8 to 15; the count and the
                // low bits are left out of the comparison.
                if ((*target & 0xC000FF00u) == 0xC0001500u) {
                    patches.reserve(4);
                    patches.push_back({target, dma.Src()});
                    break;
                }
            }
            RunDma(*r, dma);
            break;
        }
        case Op::Rewind:
            NoteWait(queue, p, n);
            while (r != nullptr && !RewindValid(p) && !Dropping(queue)) {
                co_await std::suspend_always{};
            }
            break;
        case Op::SetShReg:
            // Registers that the queue's own compute state does not take go to the shared register
            // file, and the packet is then folded into reg_hash.
            if (!WriteShCompute(queue, p, n)) {
                WriteRegisters(registers, kShRegWindowBase + (d(1) & 0xFFFF), p + 2, count,
                               "SET_SH_REG");
                reg_hash = HashRegisterPacket(reg_hash ^ kComputeHashSalt, p, n);
            }
            break;
        case Op::SetQueueReg:
            LOG_WARNING("Render", "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                        (d(1) >> 16) & 0x3FF, d(1) & 0xFF);
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", header.Opcode(),
                            count + 1);
        }
        // For a carried packet this is just the part that came from this span. The read pointer
        // moves after the packet has run, so it does not pass one that is still waiting.
        acb = acb.subspan(consumed);
        AdvanceReadPointer(carry, consumed);
    }
}

template Liverpool::Task Liverpool::ProcessCompute<false>(std::span<const u32>, u32,
                                                          AscQueueInfo*);
template Liverpool::Task Liverpool::ProcessCompute<true>(std::span<const u32>, u32,
                                                         AscQueueInfo*);

} // namespace AmdGpu
