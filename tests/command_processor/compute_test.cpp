// Compute queues: ring spans with the packet a span's end cuts, the read
// pointer, the queue's compute registers, release packets and their
// interrupts, dispatches patched by a DMA into their own counts, and the
// stops and drops of malformed rings.

#include <thread>

#include <gtest/gtest.h>

#include "core/platform/irq_controller.h"
#include "cp_fixture.h"

namespace CpTest {
namespace {

// Holds one compute ring of 256 dwords on pipe 3. What survives between spans, such as a cut
// packet, lives in the AscQueueInfo, so consecutive calls of Ring in a test continue the same
// stream. The read pointer is a plain member that the command processor writes through
// read_ptr_addr.
class Compute : public CpCase {
protected:
    Compute() : ring(std::make_unique<Liverpool::AscQueueInfo>()) {
        ring->ring_size_dw = 256;
        ring->pipe_id = 3;
        ring->read_ptr_addr = &read_ptr;
    }

    // Runs a span of the ring of virtual queue slot + 1.
    bool Ring(std::span<const u32> acb, u32 slot = 0) {
        // The result is true when the task ran to its end and false when it is still suspended.
        // Tests that need to resume a ring create the task themselves.
        Liverpool::Task task = lp.ProcessCompute<false>(acb, slot, ring.get());
        return Drive(task);
    }

    u32 read_ptr = 0;
    std::unique_ptr<Liverpool::AscQueueInfo> ring;
};

TEST_F(Compute, APacketCutByTheSpansEndRunsWithTheNextSpan) {
    const auto dwords = Pm4::Stream()
                            .WriteData(mem.Addr(0x100), {1})
                            .WriteData(mem.Addr(0x104), {2})
                            .Raw({0x80000000})
                            .WriteData(mem.Addr(0x108), {3})
                            .Dwords();
    const std::span<const u32> all(dwords);
    // A WriteData with one value is 5 dwords, so 8 dwords hold the first packet and 3 dwords of
    // the second.
    ASSERT_TRUE(Ring(all.subspan(0, 8)));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0u);
    EXPECT_EQ(read_ptr, 8u);  // after the carried dwords
    EXPECT_EQ(ring->split_dwords, 3u);
    // The carried 3 dwords and the first 2 of this span complete the second packet. The lone
    // 0x80000000 is a type 2 packet, a filler of one dword.
    ASSERT_TRUE(Ring(all.subspan(8)));
    EXPECT_EQ(mem.Get<u32>(0x104), 2u);
    EXPECT_EQ(mem.Get<u32>(0x108), 3u);
    EXPECT_EQ(read_ptr, dwords.size());
    EXPECT_EQ(ring->split_dwords, 0u);
}

TEST_F(Compute, APacketCutTwiceWaitsForAllItsDwords) {
    const auto dwords = Pm4::Stream().WriteData(mem.Addr(0x100), {1, 2, 3}).Dwords();
    const std::span<const u32> all(dwords);
    // The packet is 7 dwords and arrives as 2, 2 and 3. The middle span completes nothing, so it
    // has to be added to the carried dwords rather than replace them.
    ASSERT_TRUE(Ring(all.subspan(0, 2)));
    ASSERT_TRUE(Ring(all.subspan(2, 2)));
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);
    ASSERT_TRUE(Ring(all.subspan(4)));
    EXPECT_EQ(mem.Get<u32>(0x108), 3u);
    EXPECT_EQ(read_ptr, 7u);
}

TEST_F(Compute, TheReadPointerWrapsAtTheRingSize) {
    read_ptr = 250;
    const auto dwords = Pm4::Stream()
                            .WriteData(mem.Addr(0x100), {1})
                            .Raw({0x80000000})
                            .WriteData(mem.Addr(0x104), {2})
                            .Dwords();
    const std::span<const u32> all(dwords);
    // The graphics library hands a wrapped ring over as two spans.
    ASSERT_TRUE(Ring(all.subspan(0, 6)));
    // 250 + 6 = 256, which is the ring size and so wraps to 0. The sixth dword is the filler, so
    // no packet is cut here.
    EXPECT_EQ(read_ptr, 0u);
    ASSERT_TRUE(Ring(all.subspan(6)));
    EXPECT_EQ(read_ptr, 5u);
    EXPECT_EQ(mem.Get<u32>(0x104), 2u);
}

TEST_F(Compute, ACarriedPacketLongerThanTheCarryBufferIsSkipped) {
    std::vector<u32> big = Pm4::Stream().Packet(Op::Nop, std::vector<u32>(1500, 0)).Dwords();
    const auto tail = Pm4::Stream().WriteData(mem.Addr(0x100), {1}).Dwords();
    big.insert(big.end(), tail.begin(), tail.end());
    const std::span<const u32> all(big);
    // The first span's 1000 dwords would fit the carry buffer, but the header announces 1501 in
    // all, so the packet is given up at the first cut.
    const std::string err = Captured([&] { ASSERT_TRUE(Ring(all.subspan(0, 1000))); });
    EXPECT_NE(err.find("Compute packet of 1501 dwords is longer than the 1024-dword carry "
                       "buffer: dropped"),
              std::string::npos)
        << err;
    // 501 dwords of the dropped packet are still to come. This span is swallowed whole, and the
    // next one loses its first 201 before the 5-dword WriteData is parsed, so the count left to
    // skip has to persist between spans.
    ASSERT_TRUE(Ring(all.subspan(1000, 300)));
    ASSERT_TRUE(Ring(all.subspan(1300)));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);  // parsing resumed after the dropped packet
    // 1506 dwords in total, modulo 256, leave 226. Skipped dwords advance the pointer like parsed
    // ones.
    EXPECT_EQ(read_ptr, big.size() % 256);
}

TEST_F(Compute, AnIndirectBufferEndingInsideAPacketDropsIt) {
    const auto ib = Pm4::Stream().WriteData(mem.Addr(0x100), {1}).WriteData(mem.Addr(0x104), {2});
    const u64 address = mem.Put(0x1000, ib.Dwords());
    // The buffer holds 10 dwords but its length is given as 7, which leaves 2 of the second
    // packet. Unlike a ring span, an indirect buffer has no continuation, so its tail is dropped
    // rather than carried into the packets that follow in the ring.
    const auto acb = Pm4::Stream().IndirectBuffer(address, 7).WriteData(mem.Addr(0x108), {3}).Dwords();
    const std::string err = Captured([&] { ASSERT_TRUE(Ring(acb)); });
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0u);
    EXPECT_EQ(mem.Get<u32>(0x108), 3u);
    EXPECT_EQ(read_ptr, acb.size());  // the indirect buffer moves no read pointer
    EXPECT_NE(err.find("Compute packet of 5 dwords runs past the end of its buffer (2 dwords "
                       "left): dropped"),
              std::string::npos)
        << err;
}

TEST_F(Compute, ComputeRegistersBelongToTheirQueue) {
    // Compute registers start at offset 0x200, so 0x204 writes 7, 8 and 9 to regs[4] to regs[6].
    // Slot 4 is queue 5.
    ASSERT_TRUE(Ring(Pm4::Stream().Packet(Op::SetShReg, {0x204, 7, 8, 9}).Dwords(), 4));
    EXPECT_EQ(lp.queues[5].compute_regs.regs[4], 7u);
    EXPECT_EQ(lp.queues[5].compute_regs.regs[6], 9u);
    // Queue 4 is included to catch a slot used directly as a queue index.
    for (const u32 q : {0u, 1u, 4u, 6u}) {
        EXPECT_EQ(lp.queues[q].compute_regs.regs[4], 0u) << q;
    }
    // The per-queue registers stay out of the shared register hash.
    EXPECT_EQ(lp.reg_hash, 0u);
    // Other SH registers go to the file, hashed from the salted running hash.
    const auto packet = Pm4::Stream().SetSh(Pm4::Reg::SpiShaderPgmLoPs, {0x1234}).Dwords();
    // A nonzero start shows that the running hash feeds into the new one. The 3 dwords hashed are
    // the whole packet: header, offset and value.
    lp.reg_hash = 0x77;
    ASSERT_TRUE(Ring(packet));
    EXPECT_EQ(lp.registers[Pm4::Reg::SpiShaderPgmLoPs], 0x1234u);
    EXPECT_EQ(lp.reg_hash,
              Liverpool::HashRegisterPacket(0x77 ^ 0xA5C0A5C0A5C0ull, packet.data(), 3));
    EXPECT_FALSE(lp.dirty_blocks.Any());
}

TEST_F(Compute, DispatchesStoreTheirCountsAndReachTheRasterizer) {
    FakeRasterizer& r = Attach();
    ASSERT_TRUE(Ring(Pm4::Stream()
                         .Packet(Op::DispatchDirect, {8, 4, 2, 1})
                         .Packet(Op::DispatchIndirect, {0x5000, 0x12})
                         .Dwords(),
                     2));
    const AmdGpu::ComputeProgram& program = lp.queues[3].compute_regs;
    EXPECT_EQ(program.DimX(), 8u);
    EXPECT_EQ(program.DimZ(), 2u);
    std::vector<std::string> work;
    for (const std::string& call : r.Calls()) {
        // rfind with position 0 matches only at the start of the string. The drains are set aside
        // here and checked on their own below, one for each dispatch.
        if (call.rfind("Drain", 0) != 0) {
            work.push_back(call);
        }
    }
    // The indirect dispatch's two address dwords, 0x5000 and 0x12, join into 0x12'0000'5000.
    EXPECT_EQ(work, (std::vector<std::string>{"DispatchDirect", "DispatchIndirect(0x1200005000,0,12)"}));
    EXPECT_EQ(r.CallsOf("Drain"), (std::vector<std::string>{"Drain(258)", "Drain(258)"}));
}

TEST_F(Compute, ADmaIntoADispatchOfTheSameBufferMakesItIndirect) {
    FakeRasterizer& r = Attach();
    const u64 counts = mem.Addr(0x200);
    const auto dma = [&](u64 dst) {
        return Pm4::Stream()
            .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(0) | Pm4::DmaDataDstSel(0),
                                  static_cast<u32>(counts), static_cast<u32>(counts >> 32),
                                  static_cast<u32>(dst), static_cast<u32>(dst >> 32), 12})
            .Packet(Op::DispatchDirect, {1, 1, 1, 1})
            .Dwords();
    };
    // The DMA is 7 dwords; the dispatch's counts start 1 dword after its header.
    std::vector<u32> acb = dma(0);
    // The DMA fills indices 0 to 6 and the dispatch header is index 7, so the three counts begin
    // at index 8, or byte 32. The vector's address is known only once it is built, so the
    // destination is patched in afterwards, and the vector must not grow after that.
    const u64 target = reinterpret_cast<u64>(acb.data()) + 4 * 8;
    acb[4] = static_cast<u32>(target);
    acb[5] = static_cast<u32>(target >> 32);
    ASSERT_TRUE(Ring(acb));
    EXPECT_TRUE(r.CallsOf("CopyBuffer").empty());
    // The DMA's source address becomes the dispatch's argument address, so counts that the GPU may
    // still be producing are read by the GPU itself.
    EXPECT_EQ(r.CallsOf("Dispatch"),
              std::vector<std::string>{fmt::format("DispatchIndirect({:#x},0,12)", counts)});
    EXPECT_EQ(lp.queues[1].compute_regs.DimX(), 0u);  // the counts were not read

    r.ClearCalls();
    // The contrast case: the same packets with a destination outside the command buffer remain an
    // ordinary copy and a direct dispatch.
    const u64 elsewhere = mem.Addr(0x300);
    const auto plain = dma(elsewhere);
    ASSERT_TRUE(Ring(plain));
    EXPECT_EQ(r.CallsOf("CopyBuffer"),
              std::vector<std::string>{
                  fmt::format("CopyBuffer({:#x},{:#x},12,false,false)", elsewhere, counts)});
    EXPECT_EQ(r.CallsOf("Dispatch"), std::vector<std::string>{"DispatchDirect"});
}

TEST_F(Compute, ReleaseMemStoresAndRaisesThePipesInterrupt) {
    // Pipe 3 is the fixture's pipe, and the counter on pipe 0 shows that the interrupt goes
    // nowhere else.
    IrqCounter pipe3(3);
    IrqCounter pipe0(0);
    const auto release = [&](u32 data_sel, u32 int_sel, u64 address, u64 data) {
        return Pm4::Stream()
            .Packet(Op::ReleaseMem,
                    {Pm4::EventType(Pm4::kEventCacheFlushAndInvTs) | Pm4::EventIndex(5),
                     Pm4::DataSel(data_sel) | Pm4::IntSel(int_sel), static_cast<u32>(address),
                     static_cast<u32>(address >> 32), static_cast<u32>(data),
                     static_cast<u32>(data >> 32)})
            .Dwords();
    };
    ASSERT_TRUE(Ring(release(2, 2, mem.Addr(0x100), 0x1122334455667788ull)));
    EXPECT_EQ(mem.Get<u64>(0x100), 0x1122334455667788ull);
    EXPECT_EQ(pipe3.Count(), 1u);
    EXPECT_EQ(pipe0.Count(), 0u);
    // Data selection 1 stores only the low 32 bits, so the FFFFFFFF half must not reach memory.
    // Interrupt selection 0 leaves the count at 1.
    ASSERT_TRUE(Ring(release(1, 0, mem.Addr(0x108), 0xFFFFFFFF00000005ull)));
    EXPECT_EQ(mem.Get<u64>(0x108), 5u);
    EXPECT_EQ(pipe3.Count(), 1u);
    // From GDS, through the rasterizer.
    FakeRasterizer& r = Attach();
    // The data dword packs a count of 2 dwords above a GDS offset of 8, which becomes an 8-byte
    // copy from 0x8.
    ASSERT_TRUE(Ring(release(5, 3, mem.Addr(0x110), (2u << 16) | 8)));
    EXPECT_EQ(r.CallsOf("CopyBuffer"),
              std::vector<std::string>{fmt::format("CopyBuffer({:#x},0x8,8,false,true)",
                                                   mem.Addr(0x110))});
    EXPECT_EQ(pipe3.Count(), 2u);

    // In this style the child process runs the test again from its start, so everything above is
    // repeated before the statement that exits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Ring(release(0, 0, mem.Addr(0x100), 0)), testing::ExitedWithCode(23),
                "Unreachable code!");
    EXPECT_EXIT(Ring(release(1, 1, mem.Addr(0x100), 0)), testing::ExitedWithCode(23),
                "Unreachable code!");
}

TEST_F(Compute, WaitsAndSemaphoresSuspendTheRing) {
    const u64 sem = mem.Addr(0x300);
    const auto acb = Pm4::Stream()
                         .WaitMemory(mem.Addr(0x200), 3, 1)
                         .Semaphore(sem, Pm4::kSemSelWait)
                         .WriteData(mem.Addr(0x100), {1})
                         .Dwords();
    // Driven by hand because the same task has to be resumed after memory changes. The packets
    // must outlive it.
    Liverpool::Task task = lp.ProcessCompute<false>(acb, 0, ring.get());
    EXPECT_FALSE(Drive(task, 3));
    // The pointer does not move past a wait that is still pending, so the guest never sees the
    // packet as consumed too early.
    EXPECT_EQ(read_ptr, 0u);
    mem.Set<u32>(0x200, 1);
    // The memory wait is now met, but the semaphore is still zero and suspends the ring again,
    // with the pointer just past the 7-dword wait.
    EXPECT_FALSE(Drive(task, 3));
    EXPECT_EQ(read_ptr, 7u);  // the wait is behind it
    mem.Set<u64>(0x300, 1);
    EXPECT_TRUE(Drive(task, 2));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    // Passing the semaphore takes its one count.
    EXPECT_EQ(mem.Get<u64>(0x300), 0u);
}

TEST_F(Compute, SetQueueRegOnlyWarns) {
    const std::string err = Captured([&] {
        ASSERT_TRUE(Ring(Pm4::Stream().Packet(Op::SetQueueReg, {(5u << 16) | 0x2A, 9}).Dwords()));
    });
    EXPECT_NE(err.find("Encountered compute SetQueueReg: vqid = 5, reg_offset = 0x2a"),
              std::string::npos)
        << err;
    EXPECT_EQ(Occurrences(err, "SetQueueReg"), 1u);
    // Header and two payload dwords are consumed although the register write has no effect, so
    // parsing stays aligned.
    EXPECT_EQ(read_ptr, 3u);
}

// A ring whose parsing ends the process, with the text expected on stderr. The name becomes part
// of the test's name, so it may hold only letters and digits.
struct ComputeStop {
    const char* name;
    std::vector<u32> acb;
    const char* message;
};

class ComputeStops : public Compute, public testing::WithParamInterface<ComputeStop> {};

TEST_P(ComputeStops, EndTheProcessWithExitCode23) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Ring(GetParam().acb), testing::ExitedWithCode(23), GetParam().message);
}

// 0x40001000 has 1 in its top two bits, the packet type. DrawIndexAuto is a valid graphics packet
// that compute rings do not know. In the last case the first of the 82 dwords is the register
// offset, leaving 81 values to write from 0x200 on.
INSTANTIATE_TEST_SUITE_P(
    Rings, ComputeStops,
    testing::Values(
        ComputeStop{"TypeOneHeader", {0x40001000}, "Invalid PM4 type 1"},
        ComputeStop{"UnknownOpcode", Pm4::Stream().Packet(Op::DrawIndexAuto, {1, 2}).Dwords(),
                    "Unknown PM4 type 3 opcode 0x2d with count 2"},
        ComputeStop{"WaitOnTheOtherEngine",
                    Pm4::Stream()
                        .Packet(Op::WaitRegMem, {Pm4::WaitRegMemEngine(1), 0xC100, 0, 0, 0, 0})
                        .Dwords(),
                    "Assertion Failed!"},
        ComputeStop{"WriteDataToOneAddress",
                    Pm4::Stream()
                        .Packet(Op::WriteData,
                                {Pm4::WriteDataDstSel(5) | Pm4::kWrOneAddr, 0, 0, 1})
                        .Dwords(),
                    "Unreachable code!"},
        ComputeStop{"TooManyComputeRegisters",
                    Pm4::Stream().Packet(Op::SetShReg, std::vector<u32>(82, 0x200)).Dwords(),
                    "Assertion Failed!"}),
    [](const testing::TestParamInfo<ComputeStop>& info) { return std::string(info.param.name); });

} // namespace
} // namespace CpTest
