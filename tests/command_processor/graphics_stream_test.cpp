// The graphics command stream, opcode by opcode, with and without a
// rasterizer: draws and dispatches, NOP hints and markers, base addresses,
// conditional execution, indirect buffers, the constant engine and its
// counters, semaphores, waits, rewinds, memory writes, extent hints, and the
// stops and drops of malformed streams.

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/videoout/driver.h"
#include "core/platform/irq_controller.h"
#include "cp_fixture.h"

namespace CpTest {
namespace {

// The Nop with an empty body that carries an extent hint.
constexpr u32 kHintNop = Pm4::Header(Op::Nop, 1);

class Gfx : public CpCase {
protected:
    // False means that the task was still suspended when Drive's turns ran out, so ASSERT_TRUE
    // around it also catches a stream that hangs.
    bool Run(const Pm4::Stream& s, const std::vector<u32>& ccb = {}) {
        return RunGraphics(lp, s.Dwords(), ccb);
    }
};

// One row of the table: the packets to run and the exact rasterizer calls, in order, that they
// must lead to. An empty list of calls states that the packet has to be swallowed.
struct DrawCase {
    const char* name;
    std::vector<u32> stream;  ///< after SET_BASE 0x7000
    std::vector<std::string> calls;
};

class Draws : public Gfx, public testing::WithParamInterface<DrawCase> {};

TEST_P(Draws, ReachTheRasterizerWithTheirArguments) {
    FakeRasterizer& r = Attach();
    Pm4::Stream s;
    // The indirect draws and dispatches take their address from this base, so 0x7000 is what their
    // expected lines carry.
    s.Packet(Op::SetBase, {1, 0x7000, 0});
    s.Raw(GetParam().stream);
    ASSERT_TRUE(Run(s));
    std::vector<std::string> calls;
    for (const std::string& call : r.Calls()) {
        // Drains are a matter of ordering and have tests of their own. Leaving them out keeps the
        // table to the draws and dispatches.
        if (call.rfind("Drain", 0) != 0) {
            calls.push_back(call);
        }
    }
    EXPECT_EQ(calls, GetParam().calls);
}

// One packet as raw dwords, header included, for the tables of streams below.
std::vector<u32> P(u32 opcode, std::initializer_list<u32> body) {
    return Pm4::Stream().Packet(opcode, body).Dwords();
}

// In the indirect rows 0x40 is the byte offset 64, and the slots come from the low 16 bits:
// 0x10003 and 0x20004 give 3 and 4. The single draws use a fixed stride, 16 bytes for plain and 20
// for indexed arguments, while the multi forms take it from the packet. Bit 30 of the fourth body
// dword turns the count address on: 0x5000 and 1 join to 0x100005000, and without the bit it is
// passed as 0. A dispatch whose initiator has bit 0 clear makes no call.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, Draws,
    testing::Values(
        DrawCase{"DrawIndex2", P(Op::DrawIndex2, {1, 2, 3, 4, 5}), {"Draw(true,0)"}},
        DrawCase{"DrawIndexAuto", P(Op::DrawIndexAuto, {3, 2}), {"Draw(false,0)"}},
        DrawCase{"DrawIndexOffset2", P(Op::DrawIndexOffset2, {9, 7, 3, 2}), {"Draw(true,7)"}},
        DrawCase{"DrawIndirect", P(Op::DrawIndirect, {0x40, 0x10003, 0x20004, 0}),
                 {"DrawIndirect(false,0x7000,64,16,1,0x0,3,4)"}},
        DrawCase{"DrawIndexIndirect", P(Op::DrawIndexIndirect, {0x40, 3, 4, 0}),
                 {"DrawIndirect(true,0x7000,64,20,1,0x0,3,4)"}},
        DrawCase{"DrawIndirectMulti", P(Op::DrawIndirectMulti, {8, 3, 4, 6, 32, 0}),
                 {"DrawIndirect(false,0x7000,8,32,6,0x0,3,4)"}},
        DrawCase{"DrawIndexIndirectMulti", P(Op::DrawIndexIndirectMulti, {8, 3, 4, 6, 40, 0}),
                 {"DrawIndirect(true,0x7000,8,40,6,0x0,3,4)"}},
        DrawCase{"CountMultiFromMemory",
                 P(Op::DrawIndexIndirectCountMulti, {8, 3, 4, 1u << 30, 9, 0x5000, 1, 24, 0}),
                 {"DrawIndirect(true,0x7000,8,24,9,0x100005000,3,4)"}},
        DrawCase{"CountMultiWithoutCount",
                 P(Op::DrawIndexIndirectCountMulti, {8, 3, 4, 0, 9, 0x5000, 1, 24, 0}),
                 {"DrawIndirect(true,0x7000,8,24,9,0x0,3,4)"}},
        DrawCase{"DispatchDirect", P(Op::DispatchDirect, {4, 5, 6, 1}), {"DispatchDirect"}},
        DrawCase{"DispatchDirectWithoutShader", P(Op::DispatchDirect, {4, 5, 6, 0}), {}},
        DrawCase{"DispatchIndirect",
                 Pm4::Stream()
                     .Packet(Op::DispatchDirect, {1, 1, 1, 1})
                     .Packet(Op::DispatchIndirect, {0x30, 1})
                     .Dwords(),
                 {"DispatchDirect", "DispatchIndirect(0x7000,48,12)"}},
        // The packet's own initiator decides, whatever a direct dispatch left.
        DrawCase{"DispatchIndirectAlone", P(Op::DispatchIndirect, {0x30, 1}),
                 {"DispatchIndirect(0x7000,48,12)"}},
        DrawCase{"DispatchIndirectWithoutShader",
                 Pm4::Stream()
                     .Packet(Op::DispatchDirect, {1, 1, 1, 1})
                     .Packet(Op::DispatchIndirect, {0x30, 0})
                     .Dwords(),
                 {"DispatchDirect"}}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST_F(Gfx, DrawsAreSkippedWithoutARasterizerButTheirRegistersApply) {
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::DrawIndex2, {64, 0x2000, 0, 36, 1})
                        .Packet(Op::DispatchDirect, {4, 5, 6, 1})));
    // The fourth body dword of DRAW_INDEX_2 is the index count. It must reach the register file
    // even when there is nobody to draw, since later packets may depend on it.
    EXPECT_EQ(lp.registers[AmdGpu::Reg::VgtNumIndices], 36u);
    // Dispatch state does not live in the shared register file: the graphics queue has its own
    // compute program, at index 0 of the queues.
    const AmdGpu::ComputeProgram& program = lp.queues[0].compute_regs;
    EXPECT_EQ(program.DispatchInitiator(), 1u);
    EXPECT_EQ(program.DimX(), 4u);
    EXPECT_EQ(program.DimY(), 5u);
    EXPECT_EQ(program.DimZ(), 6u);
}

TEST_F(Gfx, HostMarkersNameDrawsByTheirPacket) {
    FakeRasterizer& r = Attach();
    r.host_markers = true;
    // Kept in a variable because the marker's text holds the address of the packet. Run would
    // build a temporary vector whose address the test could not know.
    const auto dcb = Pm4::Stream().Packet(Op::DrawIndexAuto, {3, 2}).Dwords();
    ASSERT_TRUE(RunGraphics(lp, dcb));
    // The packet is the first in the buffer, so its address is that of the buffer's data.
    const std::string name = fmt::format("gfx:{}:DrawIndexAuto", fmt::ptr(dcb.data()));
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"MarkerBegin(" + name + ",false)",
                                                   "Draw(false,0)", "MarkerEnd(false)"}));
}

TEST_F(Gfx, NopHints) {
    FakeRasterizer& r = Attach();
    // Registered before the stream runs, as the flip hint at its end signals while the call is
    // still in progress.
    IrqCounter flips(8);
    lp.guest_markers = true;
    // The text is 2 * count bytes from the third dword, the colour the dword after it.
    u32 text[2];
    // Five letters, the two written zeros and the literal's own terminator make exactly the 8
    // bytes of the two dwords. The marker's name ends at the first zero, so the padding does not
    // show in it.
    std::memcpy(text, "Frame\0\0", 8);
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::Nop, {0x68750001})  // count 0: nothing
                        .Packet(Op::Nop, {Pm4::kMarkerPush, text[0], text[1], 0})
                        .Packet(Op::Nop, {Pm4::kMarkerPushColor, text[0], text[1], 0xFF00FF00, 0})
                        .Packet(Op::Nop, {Pm4::kMarkerPop, 0})
                        .Packet(Op::Nop, {0x12345678, 0})
                        .Packet(Op::Nop, {Pm4::kFlipMarker, 0})));
    // Six hints give four lines: the one with count 0 and the one with an unknown value leave no
    // trace, and the flip goes through the in-order path instead of signalling straight away.
    EXPECT_EQ(r.Calls(),
              (std::vector<std::string>{"MarkerBegin(Frame,true)",
                                        "MarkerColor(Frame,0xff00ff00,true)", "MarkerEnd(true)",
                                        "RunInOrder(4,0x40000000000)"}));
    // With the pipe off the in-order work has already run, so the signal has come by the time Run
    // returns.
    EXPECT_EQ(flips.Count(), 1u);

    // Without guest markers the texts are ignored.
    lp.guest_markers = false;
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::Nop, {Pm4::kMarkerPush, text[0], text[1], 0})));
    // The record is not cleared in between, so an unchanged count of four shows that the push
    // added nothing.
    EXPECT_EQ(r.Calls().size(), 4u);
}

TEST_F(Gfx, FlipHintWithoutARasterizerSignalsAtOnce) {
    IrqCounter flips(8);
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::Nop, {Pm4::kFlipMarker, 0})));
    // No draw pipe exists that the flip could overtake, so it needs no ordering.
    EXPECT_EQ(flips.Count(), 1u);
}

TEST_F(Gfx, PacketsOutsideThePassThroughSetDrainTheDrawPipe) {
    FakeRasterizer& r = Attach();
    // A set flag, so that COND_EXEC itself has nothing to skip and the packet after it is
    // processed as usual.
    mem.Set<u8>(0, 1);
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::SetContextReg, {0x100, 1})
                        .Packet(Op::CondExec, {static_cast<u32>(mem.Addr(0)),
                                               static_cast<u32>(mem.Addr(0) >> 32), 0})
                        .Packet(Op::IndexType, {0})));
    // Of the three packets COND_EXEC alone drains, since it reads memory that queued work may yet
    // write. Setting a context register or the index type goes by without one.
    EXPECT_EQ(r.Calls(), std::vector<std::string>{"Drain(34)"});
}

TEST_F(Gfx, SetBaseNeedsBaseIndexOne) {
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetBase, {1, 0x1000, 0x2})));
    // The third body dword supplies the upper half: 2 and 0x1000 join to 0x200001000.
    EXPECT_EQ(lp.indirect_base, 0x200001000u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Base index 2 ends the process, so the check has to run in a child.
    EXPECT_EXIT(Run(Pm4::Stream().Packet(Op::SetBase, {2, 0x1000, 0})),
                testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST_F(Gfx, CondExecSkipsTheGivenDwordsWhenItsFlagIsZero) {
    // first_written tells whether the packet right behind COND_EXEC is executed. An unreadable
    // flag counts as set: the message is printed and nothing is skipped.
    struct Case {
        u8 flag;
        bool mapped;
        bool first_written;
    };
    for (const Case c : {Case{0, true, false}, Case{1, true, true}, Case{0, false, true}}) {
        mem.Set<u32>(0x100, 0);
        mem.Set<u32>(0x104, 0);
        mem.Set<u8>(0, c.flag);
        // 0x10 is used as a raw address and not as an offset, so it lies outside the mapping.
        const u64 flag = c.mapped ? mem.Addr(0) : 0x10;
        // The first WRITE_DATA is 5 dwords.
        const std::string err = Captured([&] {
            // The skip count is measured in dwords from the end of COND_EXEC. With 5 it covers one
            // WRITE_DATA exactly: header, control, two address dwords and one value. A count off
            // by one would land inside a packet.
            ASSERT_TRUE(Run(Pm4::Stream()
                                .Packet(Op::CondExec, {static_cast<u32>(flag),
                                                       static_cast<u32>(flag >> 32), 5})
                                .WriteData(mem.Addr(0x100), {1})
                                .WriteData(mem.Addr(0x104), {2})));
        });
        EXPECT_EQ(mem.Get<u32>(0x100), c.first_written ? 1u : 0u) << int(c.flag) << c.mapped;
        // The second write must happen in all three cases, which shows that the skip ends on a
        // packet boundary.
        EXPECT_EQ(mem.Get<u32>(0x104), 2u);
        EXPECT_EQ(err.find("COND_EXEC reads 0x10 (+1), which is not guest memory: dropped") !=
                      std::string::npos,
                  !c.mapped)
            << err;
    }
}

TEST_F(Gfx, IndirectBuffersNestToDepthTwo) {
    // The inner buffer is a single WRITE_DATA, hence the 5 dwords given in the call to it below.
    const u64 inner = mem.Put(0x2000, Pm4::Stream().WriteData(mem.Addr(0x104), {2}).Dwords());
    const auto outer_stream = Pm4::Stream()
                                  .WriteData(mem.Addr(0x100), {1})
                                  .IndirectBuffer(inner, 5)
                                  .WriteData(mem.Addr(0x108), {3});
    const u64 outer = mem.Put(0x1000, outer_stream.Dwords());
    // The four writes sit before, inside and after the nested calls, so a level that failed to
    // return to its caller would leave one of the words at zero.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .IndirectBuffer(outer, outer_stream.Size())
                        .WriteData(mem.Addr(0x10C), {4})));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u32>(0x104), 2u);
    EXPECT_EQ(mem.Get<u32>(0x108), 3u);
    EXPECT_EQ(mem.Get<u32>(0x10C), 4u);

    // The scan looks at the buffer it is given: it counts the one call in it and does not follow
    // it.
    const AmdGpu::DcbScan scan = AmdGpu::ScanCommandBuffer(outer_stream.Dwords());
    EXPECT_EQ(scan.indirect_buffers, 1u);
    EXPECT_EQ(scan.draws, 0u);
}

TEST_F(Gfx, AnIndirectBufferThatWaitsSuspendsItsParent) {
    // The wait compares for equality with 1 and takes 7 dwords, the size passed to the call.
    const u64 inner =
        mem.Put(0x2000, Pm4::Stream().WaitMemory(mem.Addr(0x200), 3, 1).Dwords());
    auto dcb = Pm4::Stream().IndirectBuffer(inner, 7).WriteData(mem.Addr(0x100), {1}).Dwords();
    Liverpool::Task task = lp.ProcessGraphics(dcb, {}, kNoSeq, nullptr);
    // The memory is still zero, so the task has to remain suspended through all five turns, and
    // the write after the call in the parent must not run ahead.
    EXPECT_FALSE(Drive(task, 5));
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);
    mem.Set<u32>(0x200, 1);
    // Two turns are the limit on purpose: once the value is there, both levels have to move on
    // promptly.
    EXPECT_TRUE(Drive(task, 2));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
}

TEST_F(Gfx, IndirectBuffersAreCutToGuestMemoryAndEndWithTheirLastWholePacket) {
    // An indirect buffer whose last packet runs past its size.
    const auto ib = Pm4::Stream().WriteData(mem.Addr(0x100), {1}).WriteData(mem.Addr(0x104), {2});
    // Ten dwords are stored but the call below gives 8. The first packet takes 5, which leaves 3
    // for a second one that needs 5.
    const u64 address = mem.Put(0x1000, ib.Dwords());
    std::string err = Captured([&] { ASSERT_TRUE(Run(Pm4::Stream().IndirectBuffer(address, 8))); });
    // The cut does not harm what came before it: whole packets are executed and the partial one
    // has no effect at all.
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0u);
    EXPECT_NE(err.find("packet length exceeds remaining submission size. Packet dword count=5, "
                       "remaining submission dwords=3"),
              std::string::npos)
        << err;
    // One whose end lies past the guest memory.
    const u64 tail = mem.Put((1 << 20) - 20, Pm4::Stream().WriteData(mem.Addr(0x100), {1}).Dwords());
    // The packet sits 20 bytes below the end of the 1 MiB mapping, so 5 dwords remain of the 10
    // that are asked for.
    err = Captured([&] { ASSERT_TRUE(Run(Pm4::Stream().IndirectBuffer(tail, 10))); });
    EXPECT_NE(err.find("5 of its 10 dwords lie in guest memory"), std::string::npos) << err;
    // And one wholly outside it.
    err = Captured([&] { ASSERT_TRUE(Run(Pm4::Stream().IndirectBuffer(0x1000, 10))); });
    // 0x1000 is a raw address here. With no dword left the call is skipped, and the submission
    // still runs to its end.
    EXPECT_NE(err.find("0 of its 10 dwords lie in guest memory"), std::string::npos) << err;
}

TEST_F(Gfx, SelfCallingIndirectBuffersStopNesting) {
    // Each level counts itself on a semaphore, then calls itself again.
    const u64 address = mem.Addr(0x1000);
    // The buffer holds 3 dwords of semaphore and 4 of INDIRECT_BUFFER, which is the size of 7 that
    // it passes to itself.
    mem.Put(0x1000, Pm4::Stream()
                        .Semaphore(mem.Addr(0x300), Pm4::kSemSelSignal)
                        .IndirectBuffer(address, 7)
                        .Dwords());
    const std::string err =
        Captured([&] { ASSERT_TRUE(Run(Pm4::Stream().IndirectBuffer(address, 7))); });
    // Levels 1 to 4 each add one. The call made from level 4 would be the fifth and is dropped,
    // after which every level returns.
    EXPECT_EQ(mem.Get<u64>(0x300), 4u);
    EXPECT_NE(err.find("INDIRECT_BUFFER nested deeper than 4 levels: dropped"), std::string::npos)
        << err;
}

TEST_F(Gfx, ConstantEngineAndDrawEngineCounters) {
    // The two streams need each other, yet run in one task on this thread. The draw engine waits
    // for the constant engine's increment, and the constant engine may have to wait for the draw
    // engine's before it dumps. Were either wait to block instead of yielding to the other engine,
    // the run would not finish.
    const auto ccb = Pm4::Stream()
                         .Packet(Op::WriteConstRam, {0x10, 0x11, 0x22})
                         .Packet(Op::IncrementCeCounter, {0})
                         // The draw engine is behind: wait until it caught up.
                         .Packet(Op::WaitOnDeCounterDiff, {1})
                         .Packet(Op::DumpConstRam, {0x10, 2, static_cast<u32>(mem.Addr(0x100)),
                                                    static_cast<u32>(mem.Addr(0x100) >> 32)})
                         .Dwords();
    const auto dcb = Pm4::Stream()
                         .Packet(Op::WaitOnCeCounter, {0})
                         .WriteData(mem.Addr(0x200), {7})
                         .Packet(Op::IncrementDeCounter, {0})
                         .Dwords();
    ASSERT_TRUE(RunGraphics(lp, dcb, ccb));
    // Both counters end at 1, one increment each; equal values mean that neither engine is ahead.
    EXPECT_EQ(lp.ce_counter, 1u);
    EXPECT_EQ(lp.de_counter, 1u);
    EXPECT_EQ(mem.Get<u32>(0x200), 7u);
    EXPECT_EQ(mem.Get<u32>(0x100), 0x11u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0x22u);
    // The heap is indexed by bytes, so offset 0x10 holds the lowest byte of the first dword
    // written.
    EXPECT_EQ(lp.constants_heap[0x10], 0x11);
}

TEST_F(Gfx, ConstantRamAccessesAreClippedToItsSize) {
    // A pattern that neither the constant RAM's zeros nor the written values can be mistaken for,
    // so an untouched dword is recognizable.
    for (u32 i = 0; i < 4; ++i) {
        mem.Set<u32>(0x100 + 4 * i, 0xEEEEEEEE);
    }
    const u64 dst = mem.Addr(0x100);
    // The constant RAM ends at 0xC000. The write at 0xBFFC has room for 4 of its 12 bytes, the
    // first dump at 0xBFF8 for 8 of its 16, and the second dump starts at the end and has room for
    // none.
    const auto ccb = Pm4::Stream()
                         .Packet(Op::WriteConstRam, {0xBFFC, 1, 2, 3})
                         .Packet(Op::DumpConstRam, {0xBFF8, 4, static_cast<u32>(dst),
                                                    static_cast<u32>(dst >> 32)})
                         .Packet(Op::DumpConstRam, {0xC000, 4, static_cast<u32>(dst),
                                                    static_cast<u32>(dst >> 32)})
                         .Dwords();
    const std::string err = Captured([&] {
        // The draw stream is a lone NOP, as all the work under test is in the constant engine's
        // buffer.
        ASSERT_TRUE(RunGraphics(lp, Pm4::Stream().Packet(Op::Nop, {0}).Dwords(), ccb));
    });
    // The dump delivers 0xBFF8, not written and so zero, then 0xBFFC with the value 1. The third
    // dword must keep its pattern, as it would come from past the end.
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);
    EXPECT_EQ(mem.Get<u32>(0x104), 1u);
    EXPECT_EQ(mem.Get<u32>(0x108), 0xEEEEEEEEu);
    EXPECT_NE(err.find("WRITE_CONST_RAM of 12 bytes at 0xbffc runs past the constant RAM; 8 "
                       "dropped"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("DUMP_CONST_RAM of 16 bytes at 0xc000 runs past the constant RAM; 16 "
                       "dropped"),
              std::string::npos)
        << err;
}

TEST_F(Gfx, SemaphoreWaitSuspendsUntilTheCounterIsNotZero) {
    const u64 sem = mem.Addr(0x300);
    const auto wait = Pm4::Stream()
                          .Semaphore(sem, Pm4::kSemSelWait)
                          .WriteData(mem.Addr(0x100), {1})
                          .Dwords();
    // The task works on the dwords of the caller, so wait has to outlive it.
    Liverpool::Task task = lp.ProcessGraphics(wait, {}, kNoSeq, nullptr);
    EXPECT_FALSE(Drive(task, 5));
    // Starting at 2 shows that a passed wait takes one off the counter: 1 is left, not 0.
    mem.Set<u64>(0x300, 2);
    EXPECT_TRUE(Drive(task, 2));
    EXPECT_EQ(mem.Get<u64>(0x300), 1u);
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);

    // A signal adds one, or stores one with the write-one type.
    const auto signal = [&](u32 type) {
        return Pm4::Stream().Semaphore(sem, Pm4::kSemSelSignal | type);
    };
    ASSERT_TRUE(Run(signal(0)));
    // The wait above left 1, and the plain signal adds one to it.
    EXPECT_EQ(mem.Get<u64>(0x300), 2u);
    mem.Set<u64>(0x300, 5);
    ASSERT_TRUE(Run(signal(Pm4::kSemSignalTypeWrite1)));
    // The write-one type disregards the 5 that was there.
    EXPECT_EQ(mem.Get<u64>(0x300), 1u);
}

TEST_F(Gfx, RewindWaitsForItsValidBitWithARasterizer) {
    // Held in a variable that is changed later: the suspended task reads the packet again from
    // this very buffer.
    std::vector<u32> dcb = Pm4::Stream()
                               .Packet(Op::Rewind, {0})
                               .WriteData(mem.Addr(0x100), {1})
                               .Dwords();
    ASSERT_TRUE(RunGraphics(lp, dcb));  // no rasterizer: no wait
    Attach();
    // The run without a rasterizer has already written 1 here, so it is cleared for the second
    // half.
    mem.Set<u32>(0x100, 0);
    Liverpool::Task task = lp.ProcessGraphics(dcb, {}, kNoSeq, nullptr);
    EXPECT_FALSE(Drive(task, 5));
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);
    // The valid bit is the top bit of the packet's body. Setting it in place is how a game
    // releases a REWIND that the processor has already reached.
    dcb[1] = 0x80000000;
    EXPECT_TRUE(Drive(task, 2));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
}

TEST_F(Gfx, WriteDataWritesItsDwords) {
    // The pattern covers 8 bytes, so that a write wider than its single dword would be noticed.
    mem.Set<u64>(0x100, 0xEEEEEEEEEEEEEEEEull);
    ASSERT_TRUE(Run(Pm4::Stream().WriteData(mem.Addr(0x100), {0x12345678})));
    EXPECT_EQ(mem.Get<u64>(0x100), 0xEEEEEEEE12345678ull);  // exactly 4 bytes
    ASSERT_TRUE(Run(Pm4::Stream().WriteData(mem.Addr(0x200), {1, 2, 3})));
    EXPECT_EQ(mem.Get<u32>(0x208), 3u);

    // Without data: a line, nothing written.
    const std::string err = Captured([&] {
        // A body of one dword has header count 0, one of two dwords has count 1. Neither reaches
        // as far as a value, so no address may be used. The third stream does have data but an
        // address outside the mapping, and it is dropped for that reason instead.
        ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::WriteData, {Pm4::WriteDataDstSel(5)})));
        ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::WriteData, {Pm4::WriteDataDstSel(5), 0})));
        ASSERT_TRUE(Run(Pm4::Stream().WriteData(0x40, {1})));
    });
    EXPECT_NE(err.find("WRITE_DATA without data (count 0): skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("WRITE_DATA without data (count 1): skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("WRITE_DATA writes 0x40 (+4), which is not guest memory: dropped"),
              std::string::npos)
        << err;
}

TEST_F(Gfx, QueuedWriteDataLeavesAPendingFence) {
    FakeRasterizer& r = Attach();
    // From here on the in-order work stays queued, so the state between submission and execution
    // can be examined.
    r.pipe = true;
    ASSERT_TRUE(Run(Pm4::Stream()
                        .WriteData(mem.Addr(0x100), {0xAB})
                        .WriteData(mem.Addr(0x200), {1, 2, 3})));
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);
    // One dword can be kept as a value for a later wait to look up.
    ASSERT_EQ(lp.pending_fences.size(), 1u);  // the 12-byte write is not remembered
    EXPECT_EQ(lp.pending_fences[0].address, mem.Addr(0x100));
    EXPECT_EQ(lp.pending_fences[0].value, 0xABu);
    EXPECT_EQ(lp.pending_fences[0].size, 4u);
    // Both writes are announced whatever their size, so the rasterizer knows of ranges that memory
    // does not show yet.
    EXPECT_EQ(r.CallsOf("NotePendingGpuWrite"),
              (std::vector<std::string>{fmt::format("NotePendingGpuWrite({:#x},4)", mem.Addr(0x100)),
                                        fmt::format("NotePendingGpuWrite({:#x},12)",
                                                    mem.Addr(0x200))}));
    // Running the pipe must land the remembered and the unremembered write alike.
    r.RunPipe();
    EXPECT_EQ(mem.Get<u32>(0x100), 0xABu);
    EXPECT_EQ(mem.Get<u32>(0x208), 3u);
}

TEST_F(Gfx, PacketAddressesOutsideGuestMemoryAreDropped) {
    // A readable and writable address of this very process. A check for null or for small
    // addresses would let it through, so the test shows that the range is compared with the
    // guest's mappings.
    const u64 host = reinterpret_cast<u64>(&lp.zpass_counter);  // host memory, not the guest's
    const auto ccb = Pm4::Stream()
                         .Packet(Op::DumpConstRam, {0, 1, static_cast<u32>(host),
                                                    static_cast<u32>(host >> 32)})
                         .Dwords();
    // The counter doubles as the target of the stray writes, so its value at the end tells whether
    // one of them landed.
    const u64 before = lp.zpass_counter;
    const std::string err = Captured([&] {
        ASSERT_TRUE(RunGraphics(lp,
                                Pm4::Stream()
                                    .Eop(0x40, 1, 0, 5)
                                    .Semaphore(0x40, Pm4::kSemSelSignal)
                                    .Packet(Op::EventWrite,
                                            {Pm4::EventType(Pm4::kEventPixelPipeStatDump) |
                                                 Pm4::EventIndex(1),
                                             0x40, 0})
                                    .WriteData(host, {1})
                                    .Dwords(),
                                ccb));
    });
    // The sizes follow from the packets: 4 bytes for data select 1, 8 for a semaphore, and 128 for
    // a z-pass dump, which is 8 entries 16 bytes apart.
    for (const std::string& line :
         {std::string("EVENT_WRITE_EOP writes 0x40 (+4), which is not guest memory: dropped"),
          std::string("MEM_SEMAPHORE reads 0x40 (+8), which is not guest memory: dropped"),
          std::string("z-pass dump to 0x40 (+128), which is not guest memory: dropped"),
          fmt::format("WRITE_DATA writes {:#x} (+4), which is not guest memory: dropped", host),
          fmt::format("DUMP_CONST_RAM writes {:#x} (+4), which is not guest memory: dropped",
                      host)}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    // The dump still advances the counter although its own write is dropped.
    EXPECT_EQ(lp.zpass_counter, before + 0x2FFFFFF);  // untouched but for the dump's own count
}

TEST_F(Gfx, WaitRegMemOnMemoryAndRegisters) {
    // Passes at once.
    mem.Set<u32>(0x100, 0x35);
    // The mask leaves 5 of 0x35, which equals the reference.
    ASSERT_TRUE(Run(Pm4::Stream().WaitMemory(mem.Addr(0x100), 3, 0x5, 0xF)));
    // Suspends until the value comes.
    const auto wait = Pm4::Stream().WaitMemory(mem.Addr(0x104), 5, 10).Dwords();
    Liverpool::Task task = lp.ProcessGraphics(wait, {}, kNoSeq, nullptr);
    EXPECT_FALSE(Drive(task, 3));
    // Function 5 is greater or equal, so reaching 10 exactly is enough and a single turn finishes
    // the task.
    mem.Set<u32>(0x104, 10);
    EXPECT_TRUE(Drive(task, 1));
    // A register of the file, written by the same stream.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .SetUconfig(0xC100, {7})
                        .Packet(Op::WaitRegMem, {Pm4::WaitRegMemFunction(3), 0xC100, 0, 7,
                                                 0xFFFFFFFF, 0xA})));
    // A register past the file, and memory that is not guest memory, are dropped.
    const std::string err = Captured([&] {
        ASSERT_TRUE(Run(Pm4::Stream().Packet(
            Op::WaitRegMem, {Pm4::WaitRegMemFunction(3), 0xE000, 0, 7, 0xFFFFFFFF, 0xA})));
        ASSERT_TRUE(Run(Pm4::Stream().WaitMemory(0x40, 3, 7)));
    });
    // Waiting for something that cannot change would suspend the queue for good. Such a packet is
    // reported and passed over, which is why the runs above return true.
    EXPECT_NE(err.find("WAIT_REG_MEM on register 0xe000, past the register file: dropped"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WAIT_REG_MEM reads 0x40 (+4), which is not guest memory"),
              std::string::npos)
        << err;
}

TEST_F(Gfx, WaitRegMemOnAQueuedFenceCompletesWithoutDraining) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    // The fence is 8 bytes wide and the wait looks at its upper half, 9. The answer comes from the
    // list of pending fences, so the task finishes although memory has not changed.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Eop(mem.Addr(0x100), 2, 0, 0x0000000900000005ull)
                        .WaitMemory(mem.Addr(0x104), 3, 9)));
    EXPECT_TRUE(r.CallsOf("Drain").empty());
    EXPECT_EQ(mem.Get<u32>(0x104), 0u);  // not written yet
    // Passing the wait early leaves a duty behind: a second entry in the queue makes sure that the
    // value is in memory before later work runs.
    EXPECT_EQ(r.Queued(), 2u) << "the fence, and what lands it before the work after the wait";
}

// On the draw-record thread an end-of-pipe value lands behind the host
// copies. A wait on it is the game's word that memory holds it: once the
// pipe has run what was queued up to the wait, the value is in memory, for
// whatever comes after the wait to read.
TEST_F(Gfx, AFenceWaitedForLandsBeforeTheWorkAfterTheWait) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Eop(mem.Addr(0x100), 1, 0, 7)
                        .WaitMemory(mem.Addr(0x100), 3, 7)));
    // Set before RunPipe, so that the fence takes the deferred path while the queue runs, and
    // reset afterwards because the test's thread is not the pipe's.
    r.pipe_thread = true;
    r.RunPipe();
    r.pipe_thread = false;
    // The test does not call WaitDeferredSignals itself. The value can be here only because the
    // entry queued for the wait has done so.
    EXPECT_EQ(mem.Get<u32>(0x100), 7u);
}

// Source and destination are offsets when their in_memory flag is set and are turned into guest
// addresses by the test, since the mapping's address is not known when the table is built.
struct CopyCase {
    const char* name;
    u32 control;    ///< the selects and flags
    u64 source;     ///< an offset in guest memory, a register or the data
    bool source_in_memory;
    u64 destination;  ///< an offset in guest memory (0x800 on) or a register
    bool destination_in_memory;
    u64 expected;   ///< what the destination holds after the packet
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

class CopyData : public Gfx, public testing::WithParamInterface<CopyCase> {};

// COPY_DATA's copies between memory, registers and the packet's own data,
// 32 or 64 bits, with what lies beside the destination left alone. Without
// a rasterizer memory is copied by the command processor; with one, memory
// to memory is the rasterizer's copy (which sees what the GPU holds).
TEST_P(CopyData, CopiesItsBitsToTheDestination) {
    const CopyCase& c = GetParam();
    mem.Set<u64>(0x100, 0x1111222233334444ull);
    // Sixteen bytes of pattern: the first eight show whether a 32-bit copy spares its upper half,
    // the next eight whether a 64-bit copy stops in time.
    mem.Set<u64>(0x800, 0xEEEEEEEEEEEEEEEEull);
    mem.Set<u64>(0x808, 0xEEEEEEEEEEEEEEEEull);
    const u64 source = c.source_in_memory ? mem.Addr(c.source) : c.source;
    const u64 destination = c.destination_in_memory ? mem.Addr(c.destination) : c.destination;
    // Two neighbouring registers are loaded first and serve as the source of the register cases.
    // The lower register gives the lower half, so a wide copy from 0xC100 yields
    // 0x99AABBCC55667788.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .SetUconfig(0xC100, {0x55667788, 0x99AABBCC})
                        .CopyData(c.control, source, destination)));
    const bool wide = (c.control & Pm4::kCopyDataCount64) != 0;
    if (c.destination_in_memory) {
        EXPECT_EQ(mem.Get<u64>(c.destination),
                  wide ? c.expected : 0xEEEEEEEE00000000ull | (c.expected & 0xFFFFFFFF));
        EXPECT_EQ(mem.Get<u64>(c.destination + 8), 0xEEEEEEEEEEEEEEEEull);
    } else {
        EXPECT_EQ(lp.registers[static_cast<u32>(c.destination)], static_cast<u32>(c.expected));
        // A wide copy fills two registers in a row, the low half at the lower index.
        if (wide) {
            EXPECT_EQ(lp.registers[static_cast<u32>(c.destination) + 1],
                      static_cast<u32>(c.expected >> 32));
        }
    }
}

// The source and destination selects have separate fields in the control dword. The width flag is
// left to the caller, and without it 32 bits are copied.
constexpr u32 Sel(u32 source, u32 destination) {
    return Pm4::CopyDataSrcSel(source) | Pm4::CopyDataDstSel(destination);
}

// The wide immediate differs in every byte, so swapped halves or a lost half would show. The
// registers used as destinations are not those the test loads first.
INSTANTIATE_TEST_SUITE_P(
    Selects, CopyData,
    testing::Values(
        CopyCase{"Immediate32ToMemory", Sel(Pm4::kCopyImmediate, Pm4::kCopyToMemory),
                 0xCAFEF00Dull, false, 0x800, true, 0xCAFEF00D},
        CopyCase{"Immediate64ToMemory",
                 Sel(Pm4::kCopyImmediate, Pm4::kCopyToMemory) | Pm4::kCopyDataCount64,
                 0x0123456789ABCDEFull, false, 0x800, true, 0x0123456789ABCDEFull},
        CopyCase{"Memory32ToMemory", Sel(Pm4::kCopyMemory, Pm4::kCopyToMemory), 0x100, true,
                 0x800, true, 0x33334444},
        CopyCase{"Memory64ToMemory",
                 Sel(Pm4::kCopyMemory, Pm4::kCopyToMemory) | Pm4::kCopyDataCount64, 0x100, true,
                 0x800, true, 0x1111222233334444ull},
        CopyCase{"Register32ToMemory", Sel(Pm4::kCopyRegister, Pm4::kCopyToMemory), 0xC100, false,
                 0x800, true, 0x55667788},
        CopyCase{"Register64ToMemory",
                 Sel(Pm4::kCopyRegister, Pm4::kCopyToMemory) | Pm4::kCopyDataCount64, 0xC100,
                 false, 0x800, true, 0x99AABBCC55667788ull},
        CopyCase{"Memory64ToRegisters",
                 Sel(Pm4::kCopyMemory, Pm4::kCopyRegister) | Pm4::kCopyDataCount64, 0x100, true,
                 0xC104, false, 0x1111222233334444ull},
        CopyCase{"Immediate32ToRegister", Sel(Pm4::kCopyImmediate, Pm4::kCopyRegister), 0x42,
                 false, 0xA100, false, 0x42}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// The packet waits for the draw pipe; a copy to a register reaches the draws
// after it and tells draw preparation that its predictions are off; memory
// to memory or to the GDS is the rasterizer's copy, a GDS source the
// rasterizer's read; the packet's own data goes into the GDS at any byte
// offset; the GPU clock counts; what cannot be copied is said and dropped.
TEST_F(Gfx, CopyDataAgainstTheRasterizerAndTheClock) {
    FakeRasterizer& r = Attach();
    r.gds_value = 0x5A5A5A5A;
    const u64 hash = lp.reg_hash;
    // Emptied so that a bit found set afterwards must stem from this stream.
    lp.dirty_blocks.Clear();
    ASSERT_TRUE(Run(Pm4::Stream()
                        .CopyData(Sel(Pm4::kCopyImmediate, Pm4::kCopyRegister), 7, 0xA100)
                        .CopyData(Sel(Pm4::kCopyMemory, Pm4::kCopyToMemory) | Pm4::kCopyDataCount64,
                                  mem.Addr(0x100), mem.Addr(0x800))
                        .CopyData(Sel(Pm4::kCopyGds, Pm4::kCopyToMemory), 0x40, mem.Addr(0x900))
                        .CopyData(Sel(Pm4::kCopyImmediate, Pm4::kCopyGds), 0x77, 0x80)
                        .CopyData(Sel(Pm4::kCopyImmediate, Pm4::kCopyGds) | Pm4::kCopyDataCount64,
                                  0x1122334455667788ull, 0x82)
                        .CopyData(Sel(Pm4::kCopyMemory, Pm4::kCopyGds), mem.Addr(0x100), 0x86)));
    EXPECT_EQ(lp.registers[0xA100], 7u);
    // One bit stands for 32 registers: 0xA100 / 32 is 1288, which is bit 8 of word 20.
    EXPECT_TRUE(lp.dirty_blocks.bits[0xA100 / 32 / 64] & (u64{1} << (0xA100 / 32 % 64)));
    // A register changed by a copy has to alter the running hash just as a register packet would,
    // or state keyed by the hash would go stale.
    EXPECT_NE(lp.reg_hash, hash);
    // One drain for each of the six packets, whichever selects they use.
    EXPECT_EQ(r.CallsOf("Drain(64)").size(), 6u);
    // The GDS end of a copy is passed as its plain offset, with the flag saying which side it is,
    // so 0x86 shows up next to a full guest address.
    EXPECT_EQ(r.CallsOf("CopyBuffer"),
              (std::vector<std::string>{fmt::format("CopyBuffer({:#x},{:#x},8,false,false)",
                                                    mem.Addr(0x800), mem.Addr(0x100)),
                                        fmt::format("CopyBuffer(0x86,{:#x},4,true,false)",
                                                    mem.Addr(0x100))}));
    // The offset is recorded in decimal: 0x40 is 64.
    EXPECT_EQ(r.CallsOf("ReadDataFromGds"), std::vector<std::string>{"ReadDataFromGds(64)"});
    EXPECT_EQ(mem.Get<u32>(0x900), 0x5A5A5A5Au);
    // The bytes are listed as they lie in memory, lowest first. 0x82 is not a multiple of four,
    // which the immediate path has to accept.
    EXPECT_EQ(r.CallsOf("WriteGds"), (std::vector<std::string>{"WriteGds(0x80,77000000)",
                                                               "WriteGds(0x82,8877665544332211)"}));
    EXPECT_TRUE(r.CallsOf("FillBuffer").empty());

    // The source field is 0 in both clock copies, as this select takes its value from the clock.
    const u32 clock = Sel(Pm4::kCopyGpuClock, Pm4::kCopyToMemory) | Pm4::kCopyDataCount64;
    ASSERT_TRUE(Run(Pm4::Stream()
                        .CopyData(clock, 0, mem.Addr(0xA00))
                        .CopyData(clock, 0, mem.Addr(0xA08))));
    EXPECT_NE(mem.Get<u64>(0xA00), 0u);
    // Equal readings are allowed, because the second packet may run before the clock has advanced.
    EXPECT_GE(mem.Get<u64>(0xA08), mem.Get<u64>(0xA00));

    // None of the four bad copies may touch this word, two of which name it as their
    // destination... and the others must not reach it by mistake.
    mem.Set<u32>(0xB00, 0xEEEEEEEE);
    const std::string err = Captured([&] {
        ASSERT_TRUE(Run(Pm4::Stream()
                            .CopyData(Sel(4, Pm4::kCopyToMemory), 0, mem.Addr(0xB00))
                            .CopyData(Sel(Pm4::kCopyImmediate, 4), 1, 0)
                            .CopyData(Sel(Pm4::kCopyRegister, Pm4::kCopyToMemory), 0xD000,
                                      mem.Addr(0xB00))
                            .CopyData(Sel(Pm4::kCopyImmediate, Pm4::kCopyToMemory), 1, 0x40)));
    });
    // The third line comes from a register index past the file: the selects themselves are valid,
    // yet the same message is used. The fourth has good selects and a destination outside guest
    // memory, so it gets the message about the address.
    for (const char* line :
         {"unhandled IT_COPY_DATA src_sel = 4, dst_sel = 5",
          "unhandled IT_COPY_DATA src_sel = 5, dst_sel = 4",
          "unhandled IT_COPY_DATA src_sel = 0, dst_sel = 5",
          "COPY_DATA writes 0x40 (+4), which is not guest memory: dropped"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    EXPECT_EQ(mem.Get<u32>(0xB00), 0xEEEEEEEEu);
}

TEST_F(Gfx, WaitRegMemDrainsAPipeThatHoldsTheWrite) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    // Twelve bytes are not remembered as a pending fence, so the wait drains.
    const auto dcb = Pm4::Stream()
                         .WriteData(mem.Addr(0x100), {1, 2, 3})
                         .WaitMemory(mem.Addr(0x108), 3, 3)
                         .Dwords();
    Liverpool::Task task = lp.ProcessGraphics(dcb, {}, kNoSeq, nullptr);
    // A single Resume brings the task as far as the wait. It finds no pending fence with an
    // answer, asks for a drain and suspends instead of spinning.
    task.Resume();
    EXPECT_FALSE(task.Done());
    EXPECT_EQ(r.CallsOf("Drain"), std::vector<std::string>{"Drain(60)"});
    // Runs the queued 12-byte write, so that the third dword holds the 3 the wait compares with,
    // and one more turn suffices.
    r.RunPipe();  // the drain, done
    EXPECT_TRUE(Drive(task, 1));
}

TEST_F(Gfx, DisplayLabelWaitBlocksUntilTheDriverClearsTheLabel) {
    Libraries::VideoOut::VideoOutPort port(1280, 720);
    // Makes the label addresses of this port known to the processor. They are host memory and
    // would otherwise fail the guest memory check.
    lp.display_port = &port;
    port.labels[3] = 1;
    const u64 label = reinterpret_cast<u64>(&port.labels[3]);
    // The label is set before this thread starts and cleared after a delay, so the wait is
    // expected to begin while it is still 1.
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port.ClearLabel(3);
    });
    // Only the graphics queue has work (none queued at all): the thread blocks.
    const auto dcb = Pm4::Stream().WaitMemory(label, 3, 0).WriteData(label + 8, {1}).Dwords();
    Liverpool::Task task = lp.ProcessGraphics(dcb, {}, kNoSeq, nullptr);
    // One Resume, and the task is done: the wait blocks inside the call until the label is
    // cleared, where an ordinary memory wait would return suspended.
    task.Resume();
    EXPECT_TRUE(task.Done());
    // Joined before port goes out of scope, as the thread refers to it.
    driver.join();
    EXPECT_EQ(port.labels[3].load(), 0u);
    // Labels are 8 bytes apart, so label + 8 is the entry after number 3.
    EXPECT_EQ(port.labels[4].load(), 1u);  // the labels are writable too
    // The port is a local and is destroyed before the fixture's processor, which must not keep a
    // pointer to it.
    lp.display_port = nullptr;
}

TEST_F(Gfx, ZpassDumpsWriteTheCounterPerRenderBackend) {
    const u64 dst = mem.Addr(0x400);
    const auto dump = Pm4::Stream().Packet(
        Op::EventWrite, {Pm4::EventType(Pm4::kEventPixelPipeStatDump) | Pm4::EventIndex(1),
                         static_cast<u32>(dst), static_cast<u32>(dst >> 32)});
    // Two dumps to the same place. Each stores the counter as it was and then advances it by
    // 0x2FFFFFF, so the second leaves the value of one step in memory while the counter stands at
    // two.
    ASSERT_TRUE(Run(dump));
    ASSERT_TRUE(Run(dump));
    for (u32 i = 0; i < 8; ++i) {
        // Bit 63 is set on top of the count in each entry, so an entry that was written can be
        // told from a zeroed one even when the count is 0.
        EXPECT_EQ(mem.Get<u64>(0x400 + 16 * i), 0x2FFFFFFull | (u64{1} << 63)) << i;
        // Each entry is 16 bytes long and a dump fills its first half alone. The other half keeps
        // the mapping's zeros.
        EXPECT_EQ(mem.Get<u64>(0x408 + 16 * i), 0u) << i;
    }
    EXPECT_EQ(lp.zpass_counter, 2 * 0x2FFFFFFull);
    // Other events write nothing.
    ASSERT_TRUE(Run(Pm4::Stream().Packet(
        Op::EventWrite, {Pm4::EventType(Pm4::kEventBottomOfPipeTs) | Pm4::EventIndex(1),
                         static_cast<u32>(dst), static_cast<u32>(dst >> 32)})));
    // The event type differs and the index is the same, so it is the type that singles out the
    // dump.
    EXPECT_EQ(lp.zpass_counter, 2 * 0x2FFFFFFull);
}

// Raw select values for both ends, with the one line that the shared packet below has to produce
// for them.
struct DmaCase {
    const char* name;
    u32 src_sel;
    u32 dst_sel;
    std::string call;
};

class Dma : public Gfx, public testing::WithParamInterface<DmaCase> {};

TEST_P(Dma, SelectsPickTheFillOrCopy) {
    FakeRasterizer& r = Attach();
    const DmaCase& c = GetParam();
    // The packet is the same for all rows: source 0x1000 with upper half 2, destination 0x3000
    // with upper half 4, 64 bytes. The selects alone decide how these fields are read.
    ASSERT_TRUE(Run(Pm4::Stream().Packet(
        Op::DmaData, {Pm4::DmaDataSrcSel(c.src_sel) | Pm4::DmaDataDstSel(c.dst_sel), 0x1000, 0x2,
                      0x3000, 0x4, 64})));
    // Fills and copies are counted together, so a packet that did both, or the same thing twice,
    // would fail.
    EXPECT_EQ(r.CallsOf("FillBuffer").size() + r.CallsOf("CopyBuffer").size(), 1u);
    // FillBuffer and CopyBuffer are both ten letters long, so the first ten characters of the
    // expected line name the call to look for.
    EXPECT_EQ(r.CallsOf(c.call.substr(0, 10)), std::vector<std::string>{c.call});
}

// A memory end joins both halves, as in 0x400003000, whereas a GDS end uses the low dword alone.
// With data as the source, the low source dword 0x1000 is itself the fill value and the upper one
// is not used.
INSTANTIATE_TEST_SUITE_P(
    Selects, Dma,
    testing::Values(DmaCase{"DataToGds", 2, 1, "FillBuffer(0x3000,64,0x1000,true)"},
                    DmaCase{"MemoryToGds", 0, 1, "CopyBuffer(0x3000,0x200001000,64,true,false)"},
                    DmaCase{"GdsToMemory", 1, 3, "CopyBuffer(0x400003000,0x1000,64,false,true)"},
                    DmaCase{"DataToMemory", 2, 0, "FillBuffer(0x400003000,64,0x1000,false)"},
                    DmaCase{"MemoryToMemory", 3, 0,
                            "CopyBuffer(0x400003000,0x200001000,64,false,false)"}),
    [](const testing::TestParamInfo<DmaCase>& info) { return std::string(info.param.name); });

TEST_F(Gfx, DmaDataNotesItsQueuedWriteAndSkipsTheMagicDestination) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    // Two fills that differ in their destination alone. The one to 0x3022C is discarded when the
    // packet is read, so it is neither announced nor queued.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2), 5, 0, 0x3000, 0, 8})
                        .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2), 5, 0, 0x3022C, 0, 8})));
    EXPECT_EQ(r.CallsOf("NotePendingGpuWrite"),
              std::vector<std::string>{"NotePendingGpuWrite(0x3000,8)"});
    // A count of one shows that the second fill was not merely skipped when the pipe ran.
    EXPECT_EQ(r.CallsOf("RunInOrder").size(), 1u);
    r.RunPipe();
    EXPECT_EQ(r.CallsOf("FillBuffer"), std::vector<std::string>{"FillBuffer(0x3000,8,0x5,false)"});
}

// On the draw-record thread an end-of-pipe fence lands behind the host
// copies; a queued DMA write after it waits for it, so that the fence
// cannot land after (and overwrite) the newer write.
TEST_F(Gfx, QueuedDmaWriteWaitsForTheDeferredFence) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    // The fence comes first in the stream, so it has to land first too, even though the pipe
    // thread puts it off.
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Eop(mem.Addr(0x100), 1, 0, 7)
                        .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2), 5, 0, 0x3000, 0, 8})));
    // Makes the fence take the deferred path, without which the order would hold by itself.
    r.pipe_thread = true;
    r.RunPipe();
    r.pipe_thread = false;
    const std::vector<std::string> calls = r.Calls();
    const auto fence = std::find(calls.begin(), calls.end(), "deferred fence");
    const auto write = std::find(calls.begin(), calls.end(), "FillBuffer(0x3000,8,0x5,false)");
    // The write has to be present for the comparison to mean something. A missing fence needs no
    // check of its own: find would return the end, which is not less than the write's position.
    ASSERT_NE(write, calls.end());
    EXPECT_LT(fence - calls.begin(), write - calls.begin()) << "the fence lands first";
    EXPECT_EQ(mem.Get<u32>(0x100), 7u);
}

// An end-of-pipe value over memory the caches must hear of on the GPU side
// (data the GPU holds newer, an image) is written by the draw-record thread
// itself, after the host copies, rather than behind them.
TEST_F(Gfx, AFenceOverWhatTheGpuHoldsIsWrittenInTheStream) {
    FakeRasterizer& r = Attach();
    r.pipe = true;
    // The same fence twice on one rasterizer, with memory reset in between. The setting that
    // differs is the answer to whether the range concerns the GPU side.
    for (const bool gpu_side : {false, true}) {
        SCOPED_TRACE(gpu_side ? "over the GPU's data" : "over memory only the CPU reads");
        mem.Set<u32>(0x100, 0);
        r.writes_on_gpu_side = gpu_side;
        ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x100), 1, 0, 7)));
        r.pipe_thread = true;
        r.RunPipe();
        r.pipe_thread = false;
        // Before the deferred signals run, the plain case still shows 0 and the GPU-side case
        // already shows 7.
        EXPECT_EQ(mem.Get<u32>(0x100), gpu_side ? 7u : 0u);
        // Lands what the first round put off. In the second round the value is already there and
        // has to stay.
        r.WaitDeferredSignals();
        EXPECT_EQ(mem.Get<u32>(0x100), 7u);
    }
}

TEST_F(Gfx, ComputeRegistersOfTheGraphicsQueue) {
    ASSERT_TRUE(Run(Pm4::Stream().SetSh(Pm4::Reg::ComputeNumThreadX, {64, 2, 1})));
    const AmdGpu::ComputeProgram& program = lp.queues[0].compute_regs;
    // The three values go to consecutive entries, 7 to 9, of the queue's own compute program.
    EXPECT_EQ(program.regs[7], 64u);
    EXPECT_EQ(program.regs[9], 1u);
    // Index 0x2E07 is where the register would sit in the shared file. It stays zero, because a
    // compute register of the graphics queue is kept in one place.
    EXPECT_EQ(lp.registers[0x2E07], 0u);
    // COPY_DATA into them too.
    ASSERT_TRUE(Run(Pm4::Stream().CopyData(
        Pm4::CopyDataSrcSel(Pm4::kCopyImmediate) | Pm4::CopyDataDstSel(Pm4::kCopyRegister), 32,
        Pm4::Reg::ComputeNumThreadX)));
    // A copy has to be redirected in the same way, or a dispatch after it would still use 64.
    EXPECT_EQ(program.regs[7], 32u);
    EXPECT_EQ(lp.registers[0x2E07], 0u);
    // And COPY_DATA reads them where it writes them.
    ASSERT_TRUE(Run(Pm4::Stream().CopyData(
        Pm4::CopyDataSrcSel(Pm4::kCopyRegister) | Pm4::CopyDataDstSel(Pm4::kCopyToMemory) |
            Pm4::kCopyDataCount64,
        Pm4::Reg::ComputeNumThreadX, mem.Addr(0x800))));
    // The low half is the 32 just copied, the upper half the 2 that SetSh put into the next
    // register.
    EXPECT_EQ(mem.Get<u64>(0x800), u64{2} << 32 | 32u);
    // Values past the 80 registers are dropped.
    std::vector<u32> body{0x24C};
    // The packet starts at compute register 76, so the values 100 to 103 fill 76 to 79 and the
    // last two have no place.
    for (u32 i = 0; i < 6; ++i) {
        body.push_back(100 + i);
    }
    const std::string err = Captured([&] { ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetShReg, body))); });
    EXPECT_EQ(program.regs[79], 103u);
    EXPECT_NE(err.find("SET_SH_REG at 0x24c with 6 values runs past the compute registers; 2 "
                       "dropped"),
              std::string::npos)
        << err;
}

TEST_F(Gfx, ExtentHintsFollowTargetSetups) {
    // One more than values, since the first dword is the register offset. The filler itself is of
    // no interest: the setups are recognized by their offset and length.
    const auto body = [](u32 offset, u32 values) {
        std::vector<u32> b{offset};
        b.resize(values + 1, 0x1111);
        return b;
    };
    // Depth: 8 values, the Nop at dword 22 (12 dwords of another packet between).
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::SetContextReg, body(0x10, 8))
                        .Packet(Op::Nop, std::vector<u32>(11, 0))
                        .Raw({kHintNop, 0x02D00500})));
    // The hint packs both sizes into one dword, width in the low half and height in the upper:
    // 0x02D00500 is 0x500 by 0x2D0. Dword 22 is reached after 10 dwords of SET_CONTEXT_REG and 12
    // of NOP.
    EXPECT_EQ(lp.db_extent_hint.Width(), 0x500u);
    EXPECT_EQ(lp.db_extent_hint.Height(), 0x2D0u);
    // Seven values to the same register clear the earlier hint, so a new target does not inherit
    // the old size. Eight without a hint would stop the process instead.
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetContextReg, body(0x10, 7))));
    EXPECT_EQ(lp.db_extent_hint.raw, 0u);
    // Colour target 2's base with 11, 13 or 14 values; its mask register with 4.
    for (const u32 count : {11u, 13u, 14u}) {
        // Colour targets are 15 registers apart, so 30 past the first base selects target 2. The
        // count serves as the hint as well, which makes each round's result distinct.
        ASSERT_TRUE(Run(Pm4::Stream()
                            .Packet(Op::SetContextReg, body(0x318 + 30, count))
                            .Raw({kHintNop, count})));
        EXPECT_EQ(lp.cb_extent_hints[2].raw, count);
    }
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetContextReg, body(0x318 + 30, 2))));
    // Two values are no setup that carries a hint, and the 14 left by the last round is cleared.
    EXPECT_EQ(lp.cb_extent_hints[2].raw, 0u);
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Packet(Op::SetContextReg, body(0x31F + 15 * 7, 4))
                        .Raw({kHintNop, 77})));
    // The offset is 15 * 7 past the first mask register, hence target 7.
    EXPECT_EQ(lp.cb_extent_hints[7].raw, 77u);
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetContextReg, body(0x31F + 15 * 7, 3))));
    // Three values at this register are not taken for a setup at all, so the hint survives. At the
    // base register a short write clears it.
    EXPECT_EQ(lp.cb_extent_hints[7].raw, 77u);  // unchanged
    // A hint cut by the buffer's end counts as none.
    lp.cb_extent_hints[0].raw = 5;
    // The hint's header is the last dword of the buffer, so its value is missing and must not be
    // read from beyond the end.
    ASSERT_TRUE(Run(Pm4::Stream().Packet(Op::SetContextReg, body(0x318, 11)).Raw(
        {kHintNop})));
    EXPECT_EQ(lp.cb_extent_hints[0].raw, 0u);
}

// The packet loop takes runs of register packets on a path of its own: the
// registers, their changed blocks and the running hash it leaves are those
// of every packet applied in turn, as the draw pre-scan applies them, with
// the other packets between the runs (type-2 fillers, NOPs, draws and the
// registers they write, compute registers of the graphics queue).
TEST_F(Gfx, RegisterRunsLeaveWhatEachPacketAppliedInTurnLeaves) {
    Pm4::Stream stream;
    for (u32 i = 0; i < 40; ++i) {
        // Offsets stay within 0x200 to 0x2FF, and with up to 13 values the last one reached is
        // 0x30B, below the colour setup at 0x318.
        std::vector<u32> context{0x200 + (i * 37) % 0x100};  // no extent-hinted setup
        // One to 13 values, so that runs contain packets of many lengths. Offsets also overlap
        // between packets, which makes the order of application matter.
        for (u32 v = 0; v <= i % 13; ++v) {
            context.push_back(i * 1000 + v);
        }
        stream.Packet(Op::SetContextReg, context)
            .SetSh(Pm4::Reg::SpiShaderUserDataVs0 + i % 16, {i, i + 1})
            .Packet(Op::SetUconfigReg, {0x240 + i % 8, i})
            .Packet(Op::SetConfigReg, {0x10 + i % 4, i * 3});
        // A filler is a single dword with no body. It interrupts a run and the fast path has to
        // pick up correctly behind it.
        if (i % 5 == 0) {
            stream.Raw({0x80000000u});  // a type-2 filler
        }
        // The compute register belongs to the queue's program and must not leave a mark in the
        // shared registers, the changed blocks or the hash.
        if (i % 7 == 0) {
            stream.Packet(Op::Nop, {i});
            stream.SetSh(Pm4::Reg::ComputeNumThreadX, {i + 1, 1, 1});
        }
        if (i % 9 == 8) {
            stream.Packet(Op::DrawIndexAuto, {3 + i, 2});
        }
    }
    const std::vector<u32> words = stream.Dwords();
    // The expected state starts as a copy of the processor's, so whatever is in the registers
    // beforehand cancels out.
    auto expected = std::make_unique<AmdGpu::Regs>(lp.registers);
    AmdGpu::RegDirty expected_dirty = lp.dirty_blocks;
    // Both hashes start from the same nonzero value, as the final ones depend on where they began.
    u64 expected_hash = lp.reg_hash = 0x5151;
    for (std::size_t at = 0; at < words.size();) {
        const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(&words[at]);
        // Type 2 headers are stepped over by hand: they have no length field to advance by.
        if (header->Type() == 2) {
            ++at;
            continue;
        }
        // Every other packet goes through here, draws included, because they write registers as
        // well.
        Liverpool::ApplyGraphicsRegisterPacket(*expected, header, expected_hash, &expected_dirty);
        at += header->Dwords();
    }
    ASSERT_TRUE(Run(stream));
    // Registers, changed blocks and hash are compared separately. Equal registers alone would not
    // reveal a block left unmarked or values hashed in another order.
    EXPECT_EQ(lp.registers.reg_array, expected->reg_array);
    EXPECT_EQ(lp.dirty_blocks.bits, expected_dirty.bits);
    EXPECT_EQ(lp.reg_hash, expected_hash);
    // The last index divisible by 7 is 35, and the packet written for it stores 35 + 1.
    EXPECT_EQ(lp.queues[0].compute_regs.regs[7], 36u);
}

TEST_F(Gfx, UnimplementedPacketsWarn) {
    const std::string err = Captured([&] {
        // The fields are packed by hand so that each number in the message can be traced: 0x4, 5
        // << 8 and 1 << 16 become source 4, destination 5 and count 1; 1, 2 << 1 and 3 << 8 become
        // update 1, source 2, printed by name, and buffer 3. Each packet is passed over, and the
        // stream continues to its end.
        ASSERT_TRUE(Run(Pm4::Stream()
                            .Packet(Op::SetPredication, {0, 0})
                            .Packet(Op::CopyData, {0x4 | (5 << 8) | (1 << 16), 0, 0, 0, 0})
                            .Packet(Op::StrmoutBufferUpdate, {1 | (2 << 1) | (3 << 8), 0, 0})
                            .Packet(Op::GetLodStats, {0})));
    });
    for (const char* line :
         {"Unimplemented IT_SET_PREDICATION",
          "unhandled IT_COPY_DATA src_sel = 4, dst_sel = 5, count_sel = 1, wr_confirm = 0, "
          "engine_sel = 0",
          "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = 1, source_select = "
          "SrcAddress, buffer_select = 3",
          "Unimplemented IT_GET_LOD_STATS"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
}

TEST_F(Gfx, AMalformedHeaderDropsTheRestOfTheBuffer) {
    const std::string err = Captured([&] {
        // The type is in the top two bits, so 0x80000000 is a filler of type 2 and 0x40001234 is
        // type 1. The length of the latter cannot be relied on, which is why the next packet
        // cannot be found and the rest is given up.
        ASSERT_TRUE(Run(Pm4::Stream()
                            .WriteData(mem.Addr(0x100), {1})
                            .Raw({0x80000000})  // a filler
                            .WriteData(mem.Addr(0x104), {2})
                            .SetContext(0xA100, {3})
                            .Raw({0x40001234})
                            .WriteData(mem.Addr(0x108), {4})));
    });
    // The write behind the filler took effect, so a type 2 header costs one dword and nothing
    // more.
    EXPECT_EQ(mem.Get<u32>(0x104), 2u);
    EXPECT_EQ(lp.registers[0xA100], 3u);
    // Behind the bad header nothing runs, although the packet there is well formed. The reported
    // position is 14 * 4 = 56 bytes, or 0x38.
    EXPECT_EQ(mem.Get<u32>(0x108), 0u);
    // Three packets and a filler: 14 dwords.
    EXPECT_NE(err.find("PM4 header 0x40001234 (type 1) at +0x38: rest of the buffer dropped"),
              std::string::npos)
        << err;
}

TEST_F(Gfx, DroppedBufferWarningsStopAfterSixteen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own, so that no earlier drop counts.
    EXPECT_EXIT(
        {
            const std::string err = Captured([&] {
                // Twenty bad buffers, of which 16 may be reported. The count of lines travels back
                // as the child's exit code, the one result the parent can see directly.
                for (int i = 0; i < 20; ++i) {
                    Run(Pm4::Stream().Raw({0x00001234}));
                }
            });
            std::exit(static_cast<int>(Occurrences(err, "rest of the buffer dropped")));
        },
        testing::ExitedWithCode(16), "");
}

TEST_F(Gfx, APacketLongerThanTheBufferEndsIt) {
    const auto whole = Pm4::Stream().SetContext(0xA100, {1, 2, 3}).Dwords();
    // The packet is 5 dwords long, with its header, the offset and three values, and loses the
    // last one.
    const std::vector<u32> cut(whole.begin(), whole.end() - 1);
    const std::string err = Captured([&] { ASSERT_TRUE(RunGraphics(lp, cut)); });
    // The first value is present in the buffer, yet it is not applied: a packet takes effect as a
    // whole or not at all.
    EXPECT_EQ(lp.registers[0xA100], 0u);
    EXPECT_NE(err.find("Packet dword count=5, remaining submission dwords=4"), std::string::npos)
        << err;
}

// A pair of streams and the text that must appear on stderr before the process ends. In the rows
// with an empty ccb the draw stream is at fault.
struct StopCase {
    const char* name;
    std::vector<u32> dcb;
    std::vector<u32> ccb;
    const char* message;
};

class Stops : public Gfx, public testing::WithParamInterface<StopCase> {};

TEST_P(Stops, EndTheProcessWithExitCode23) {
    // The fixture has started a processor, so the child is launched anew instead of being forked
    // with its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StopCase& c = GetParam();
    // Both the exit code and the message are checked, so a stop for some other reason does not
    // pass.
    EXPECT_EXIT(RunGraphics(lp, c.dcb, c.ccb), testing::ExitedWithCode(23), c.message);
}

// A target setup followed by an ordinary NOP. Its 20 body dwords carry the buffer on past the
// place where the hint would be, so the hint is absent and not merely cut off by the end.
std::vector<u32> ContextWithoutHint(u32 offset, u32 values) {
    std::vector<u32> body{offset};
    body.resize(values + 1, 0);
    return Pm4::Stream().Packet(Op::SetContextReg, body).Packet(Op::Nop, std::vector<u32>(20, 0)).Dwords();
}

// A valid draw stream for the rows that test the constant engine, so the stop can come from the
// ccb alone.
const std::vector<u32> kNop = P(Op::Nop, {0});

// 82 body dwords are an offset and 81 values, one more than there are compute registers; a shorter
// packet that starts too late is clipped instead. The arguments of Eop are address, data select,
// interrupt select and data, so the first Eop row pairs interrupt select 1 with a data select that
// is not 0. The constant engine is stricter than the draw engine: a filler stops it, and so does
// WRITE_DATA, which the draw engine executes.
INSTANTIATE_TEST_SUITE_P(
    Streams, Stops,
    testing::Values(
        StopCase{"UnknownOpcode", P(0x99, {0}), {}, "Unknown PM4 type 3 opcode 0x99 with count 1"},
        StopCase{"WriteDataToRegister", P(Op::WriteData, {Pm4::WriteDataDstSel(0), 0, 0, 1}), {},
                 "Assertion Failed!"},
        StopCase{"WriteDataToOneAddress",
                 P(Op::WriteData, {Pm4::WriteDataDstSel(5) | Pm4::kWrOneAddr, 0, 0, 1}), {},
                 "Assertion Failed!"},
        StopCase{"TooManyComputeRegisters",
                 Pm4::Stream().Packet(Op::SetShReg, std::vector<u32>(82, 0x200)).Dwords(), {},
                 "Assertion Failed!"},
        StopCase{"DepthHintMissing", ContextWithoutHint(0x10, 8), {},
                 "NOP hint is missing in DB setup sequence"},
        StopCase{"ColorHintMissing", ContextWithoutHint(0x318, 13), {},
                 "NOP hint is missing in CB setup sequence"},
        StopCase{"ReservedWaitFunction",
                 P(Op::WaitRegMem, {Pm4::WaitRegMemFunction(7), 0xC100, 0, 0, 0, 0}), {},
                 "Unreachable code!"},
        StopCase{"EopInterruptOnlyWithData", Pm4::Stream().Eop(0, 1, 1, 0).Dwords(), {},
                 "Assertion Failed!"},
        StopCase{"EopInterruptSelect3", Pm4::Stream().Eop(0, 0, 3, 0).Dwords(), {},
                 "Unreachable code!"},
        StopCase{"EopDataSelect5", Pm4::Stream().Eop(0, 5, 0, 0).Dwords(), {},
                 "Unreachable code!"},
        StopCase{"ConstantEngineFiller", kNop, {0x80000000}, "Invalid PM4 type 2"},
        StopCase{"ConstantEngineOpcode", kNop, P(Op::WriteData, {0, 0, 0, 0}),
                 "Unknown PM4 type 3 opcode 0x37 with count 4"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(Gfx, DmaStops) {
    // In this style the child runs the test again from its start, so Attach takes place there too
    // and the packets meet a rasterizer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attach();
    // GDS to GDS is a pair of selects with no fill or copy to stand for it, and the message names
    // both.
    EXPECT_EXIT(Run(Pm4::Stream().Packet(Op::DmaData, {Pm4::DmaDataSrcSel(1) | Pm4::DmaDataDstSel(1),
                                                       0, 0, 0, 0, 4})),
                testing::ExitedWithCode(23), "WriteData src_sel = 1, dst_sel = 1");
    // The selects and the size are ordinary here, data to memory with 4 bytes. The flag added to
    // the command dword is what ends the process.
    EXPECT_EXIT(Run(Pm4::Stream().Packet(
                    Op::DmaData, {Pm4::DmaDataSrcSel(2), 0, 0, 0, 0, 4 | Pm4::kDmaDataCmdDas})),
                testing::ExitedWithCode(23), "Assertion Failed!");
}

} // namespace
} // namespace CpTest
