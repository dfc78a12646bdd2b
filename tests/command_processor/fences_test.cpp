// Fences and interrupts: end-of-pipe data and interrupt selects, the GPU
// clock, end-of-shader writes, fence values queued on the draw pipe, and the
// comparisons of the waits.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/platform/irq_controller.h"
#include "cp_fixture.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace CpTest {
namespace {

using Platform::InterruptId;
using Platform::IrqController;

// The same clock that data select 3 stores, as the bracketing checks below rely on.
u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// floor(tsc * core / f) with 128-bit arithmetic.
u64 Reference(u64 tsc, u64 f, u64 core) {
    // The first operand is widened before the multiplication, as tsc * core can pass 64 bits. The
    // cast back keeps the low 64 bits of a quotient that is still too large.
    return static_cast<u64>(static_cast<unsigned __int128>(tsc) * core / f);
}

TEST(GpuClock, MatchesTheWideProduct) {
    const u64 core = AmdGpu::kGpuCoreClockHz;
    // Each pair is a counter value and the counter's frequency. The third is one tick short of a
    // full second, where rounding instead of flooring would show.
    const u64 cases[][2] = {
        {0, 3'000'000'000},
        {1, 3'000'000'000},
        {2'999'999'999, 3'000'000'000},
        {123'456'789'012'345, 2'112'000'000},
        {~u64{0}, 3'000'000'000},
        {~u64{0} - 12345, 1'000'000'007},
        // Counters faster than 2^32 Hz: r * (core mod f) needs more than 64 bits.
        {~u64{0}, 4'800'000'123},
        {0x0123456789ABCDEFull, 5'000'000'000},
        {987'654'321, 800'000'000},
        {987'654'321, 799'999'999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AmdGpu::GpuClockFromTsc(c[0], c[1], core), Reference(c[0], c[1], core))
            << c[0] << " at " << c[1];
    }
    // Here the quotient itself passes 64 bits: 2^64 - 1 is 3 * 0x5555555555555555, and seven times
    // that leaves 0x5555555555555553 in the low 64 bits. Both sides must wrap alike.
    EXPECT_EQ(AmdGpu::GpuClockFromTsc(~u64{0}, 3, 7), Reference(~u64{0}, 3, 7));
    // The graphics library reports the same core clock.
    EXPECT_EQ(Libraries::GnmDriver::sceGnmGetGpuCoreClockFrequency(), core);
}

class Fences : public CpCase {
protected:
    // False means the task still waited after Drive's default 1000 turns, so a hang fails the
    // assertion and does not block the test.
    bool Run(const Pm4::Stream& s) { return RunGraphics(lp, s.Dwords()); }
};

TEST_F(Fences, EndOfPipeDataSelects) {
    mem.Set<u64>(0x100, 0xEEEEEEEEEEEEEEEEull);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x100), 1, 0, 0x1111111122222222ull)));
    // Select 1 stores the low 32 bits alone; the upper half keeps the fill pattern.
    EXPECT_EQ(mem.Get<u64>(0x100), 0xEEEEEEEE22222222ull);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x108), 2, 0, 0x1111111122222222ull)));
    EXPECT_EQ(mem.Get<u64>(0x108), 0x1111111122222222ull);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x110), 0, 0, 5)));
    // Select 0 writes nothing, so the zero from the mapping is still there and not the 5.
    EXPECT_EQ(mem.Get<u64>(0x110), 0u);

    // The two time selects have no fixed result, so readings taken before and after the run bound
    // them: select 3 in steady nanoseconds, select 4 in GPU clocks converted from the time stamp
    // counter.
    const u64 before_ns = SteadyNs();
    const u64 tsc_hz = Libraries::Kernel::sceKernelGetTscFrequency();
    const u64 before_clock = AmdGpu::GpuClockFromTsc(Libraries::Kernel::sceKernelReadTsc(), tsc_hz,
                                                     AmdGpu::kGpuCoreClockHz);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x118), 3, 0, 0).Eop(mem.Addr(0x120), 4, 0, 0)));
    const u64 after_clock = AmdGpu::GpuClockFromTsc(Libraries::Kernel::sceKernelReadTsc(), tsc_hz,
                                                    AmdGpu::kGpuCoreClockHz);
    const u64 after_ns = SteadyNs();
    EXPECT_GE(mem.Get<u64>(0x118), before_ns);
    EXPECT_LE(mem.Get<u64>(0x118), after_ns);
    EXPECT_GE(mem.Get<u64>(0x120), before_clock);
    EXPECT_LE(mem.Get<u64>(0x120), after_clock);
}

TEST_F(Fences, EndOfPipeInterruptsComeAfterTheWrite) {
    std::vector<u64> seen;
    int key = 0;
    // The handler reads guest memory at the moment of the signal, so seen holds what a game's
    // handler would find there.
    IrqController::Instance().Register(
        InterruptId::GfxEop, [&](InterruptId) { seen.push_back(mem.Get<u64>(0x100)); }, &key);
    const u64 before = SteadyNs();
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x100), 3, 2, 0)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(seen[0], before);  // the host time was there when the interrupt came
    // Interrupt only; none.
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x100), 0, 1, 0).Eop(mem.Addr(0x100), 1, 0, 7)));
    // The first of the two packets signals without data and the second stores 7 without a signal,
    // which adds one entry to the earlier one.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(mem.Get<u32>(0x100), 7u);
    // The handler captures locals by reference, so it has to be gone before they are.
    IrqController::Instance().Unregister(InterruptId::GfxEop, &key);
}

TEST_F(Fences, QueuedEndOfPipeFencesAreKnownUntilThePipeRunsThem) {
    FakeRasterizer& r = Attach(true);
    IrqCounter eops(64);
    ASSERT_TRUE(Run(Pm4::Stream()
                        .Eop(mem.Addr(0x100), 1, 0, 0x55)
                        .Eop(mem.Addr(0x108), 2, 2, 0xAAAAAAAABBBBBBBBull)
                        .Eop(mem.Addr(0x110), 3, 0, 0)
                        .Eop(mem.Addr(0x118), 4, 0, 0)));
    EXPECT_EQ(r.CallsOf("RunInOrder"), std::vector<std::string>(4, "RunInOrder(24,0x4000000000)"));
    ASSERT_EQ(lp.pending_fences.size(), 4u);
    // Data select 1 leaves a 4-byte entry, the selects 2, 3 and 4 leave 8-byte ones.
    const u32 sizes[] = {4, 8, 8, 8};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(lp.pending_fences[i].address, mem.Addr(0x100 + 8 * i));
        EXPECT_EQ(lp.pending_fences[i].size, sizes[i]);
        // Positions count from 1 in queueing order; they decide which entries the pipe has already
        // run.
        EXPECT_EQ(lp.pending_fences[i].pipe_position, i + 1);
    }
    u32 value = 0;
    // Answers are 32 bits wide. 0x10C lies 4 bytes into the entry at 0x108, so the upper half of
    // its value comes back.
    ASSERT_TRUE(lp.PendingFenceValue(mem.Addr(0x10C), value));  // the high half
    EXPECT_EQ(value, 0xAAAAAAAAu);
    ASSERT_TRUE(lp.PendingFenceValue(mem.Addr(0x100), value));
    EXPECT_EQ(value, 0x55u);
    EXPECT_FALSE(lp.PendingFenceValue(mem.Addr(0x104), value));  // past the 4-byte entry
    // An entry at the top of the address space answers no query that wraps.
    lp.pending_fences.push_back({~u64{0} - 7, 0x1122334455667788ull, 8, 99});
    // The entry covers the last 8 bytes of the address space, and this query reads its upper 4.
    // The query two bytes further on would need two bytes past the end.
    ASSERT_TRUE(lp.PendingFenceValue(~u64{0} - 3, value));
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_FALSE(lp.PendingFenceValue(~u64{0} - 1, value));
    // Removed again so that the invented entry does not disturb the count of four below.
    lp.pending_fences.pop_back();
    EXPECT_EQ(mem.Get<u64>(0x108), 0u);
    EXPECT_EQ(eops.Count(), 0u);

    r.RunPipe();
    EXPECT_EQ(mem.Get<u64>(0x108), 0xAAAAAAAABBBBBBBBull);
    EXPECT_EQ(eops.Count(), 1u);
    // Executed: no longer an answer, though still stored until the next note.
    EXPECT_FALSE(lp.PendingFenceValue(mem.Addr(0x10C), value));
    EXPECT_EQ(lp.pending_fences.size(), 4u);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x120), 1, 0, 9)));
    // Noting a new fence drops the four executed entries, which leaves the new one.
    ASSERT_EQ(lp.pending_fences.size(), 1u);
    EXPECT_EQ(lp.pending_fences[0].address, mem.Addr(0x120));
}

TEST_F(Fences, WithThePipeOffFencesAreWrittenAtOnce) {
    FakeRasterizer& r = Attach(false);
    ASSERT_TRUE(Run(Pm4::Stream().Eop(mem.Addr(0x100), 1, 0, 0x55)));
    EXPECT_EQ(mem.Get<u32>(0x100), 0x55u);
    // The in-order work ran during the call, so there is no queued value for a wait to look up.
    EXPECT_TRUE(lp.pending_fences.empty());
    EXPECT_EQ(r.CallsOf("Drain"), std::vector<std::string>{"Drain(261)"});
}

TEST_F(Fences, EndOfShaderWrites) {
    Pm4::Stream eos;
    const auto packet = [&](u64 address, u32 command, u32 data) {
        // The command sits in the top three bits of the dword that also carries address bits 32 to
        // 47, hence the mask of 0xFFFF before the two are joined.
        eos.Packet(Op::EventWriteEos, {Pm4::EventType(Pm4::kEventBottomOfPipeTs) | Pm4::EventIndex(6),
                                       static_cast<u32>(address),
                                       (static_cast<u32>(address >> 32) & 0xFFFF) | (command << 29),
                                       data});
    };
    // Command 2 stores the packet's data. Command 1 copies from the GDS, and the low half of its
    // data, 12, is the offset that reaches ReadDataFromGds.
    packet(mem.Addr(0x100), 2, 0x77);
    packet(mem.Addr(0x104), 1, (1u << 16) | 12);
    // Without a rasterizer nothing is written.
    ASSERT_TRUE(Run(eos));
    EXPECT_EQ(mem.Get<u32>(0x100), 0u);

    FakeRasterizer& r = Attach(true);
    r.gds_value = 0x99;
    ASSERT_TRUE(Run(eos));
    // Two packets were queued, but the GDS value is unknown until the pipe runs, so a wait could
    // not be answered from it.
    ASSERT_EQ(lp.pending_fences.size(), 1u);  // the GDS copy leaves none
    EXPECT_EQ(lp.pending_fences[0].value, 0x77u);
    EXPECT_EQ(lp.pending_fences[0].size, 4u);
    r.RunPipe();
    EXPECT_EQ(mem.Get<u32>(0x100), 0x77u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0x99u);
    EXPECT_EQ(r.CallsOf("ReadDataFromGds"), std::vector<std::string>{"ReadDataFromGds(12)"});
    EXPECT_EQ(r.CallsOf("Finish").size(), 1u);

    // The processor's thread is already running, so the child process starts afresh and runs this
    // test again up to the statement, instead of forking in place.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Pm4::Stream bad;
    bad.Packet(Op::EventWriteEos, {0, 0, 3u << 29, 0});
    EXPECT_EXIT(Run(bad), testing::ExitedWithCode(23), "Unknown command 3");
}

struct WaitCase {
    u32 function;
    u32 value;
    u32 mask;
    u32 reference;
    bool passes;
};

// The mask applies to the value read: 0x109 under 0xFF equals 9, under 0xFFF it does not.
// 0xFFFFFFFF passes as greater than 1, which a signed comparison would deny. Function 0 passes
// whatever the values are.
TEST(WaitRegMem, TestValueComparesUnsignedUnderTheMask) {
    const WaitCase cases[] = {
        {0, 5, 0xFF, 9, true},           {1, 5, 0xFF, 9, true},
        {1, 9, 0xFF, 9, false},          {2, 9, 0xFF, 9, true},
        {3, 0x109, 0xFF, 9, true},       {3, 0x109, 0xFFF, 9, false},
        {4, 9, 0xFF, 9, false},          {5, 9, 0xFF, 9, true},
        {5, 8, 0xFF, 9, false},          {6, 0xFFFFFFFF, ~0u, 1, true},
        {6, 1, ~0u, 1, false},
    };
    for (const WaitCase& c : cases) {
        AmdGpu::PM4CmdWaitRegMem wait{};
        // The function occupies the low bits of control, so with the rest zeroed the plain number
        // selects it.
        wait.control = c.function;
        wait.mask = c.mask;
        wait.reference = c.reference;
        EXPECT_EQ(wait.TestValue(c.value), c.passes) << c.function << " " << c.value;
    }
}

} // namespace
} // namespace CpTest
