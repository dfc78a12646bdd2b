// The graphics library's submissions executed by the command processor that
// its registration made: the default state of every frame, flips whose label
// is written before GfxFlip reaches VideoOut, end-of-pipe flips, and compute
// rings through their doorbells.

#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "cp_fixture.h"
#include "fakes.h"
#include "runtime/binding/hle_symbols.h"

namespace CpTest {
namespace {

using namespace Libraries::GnmDriver;
using Platform::InterruptId;
using Platform::IrqController;

// Registering the library makes the global command processor used here, so each test starts with a
// new registration. The SDK version is process-wide and the first test changes it, hence the reset
// to zero.
class Submissions : public testing::Test {
protected:
    void SetUp() override {
        RegisterLib(&resolver);
        sdk_version = 0;
    }

    Core::Loader::SymbolsResolver resolver;
    Guest mem;
};

// Ending the frame with sceGnmSubmitDone makes the next submission the first of a new frame, which
// is where the default state is put in. The SDK value doubles as the register's marker, so a value
// left from the round before cannot pass for this one.
TEST_F(Submissions, TheDefaultStateRunsAheadOfTheFramesFirstSubmission) {
    for (const u32 sdk : {0x01000000u, 0x02000000u, 0x04000000u}) {
        sdk_version = sdk;
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        auto dcb = Pm4::Stream().SetContext(0xA100, {sdk}).Dwords();
        u32* addrs[1] = {dcb.data()};
        // Sizes go to the library in bytes, while the stream counts dwords.
        const u32 sizes[1] = {static_cast<u32>(dcb.size() * 4)};
        ASSERT_EQ(sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, nullptr), 0);
        ASSERT_TRUE(WaitIdle(*liverpool));
        // The default state starts with CLEAR_STATE, then the game's packet.
        EXPECT_EQ(liverpool->registers[0xA1B6], 2u) << std::hex << sdk;
        EXPECT_EQ(liverpool->registers[0xA100], sdk);
    }
}

TEST_F(Submissions, ComputeRingsRunThroughTheirDoorbells) {
    alignas(256) static u32 ring[256];
    u32 read_ptr = 0xFFFF;
    const s32 vqid = sceGnmMapComputeQueue(2, 0, reinterpret_cast<VAddr>(ring), 256, &read_ptr);
    ASSERT_EQ(vqid, 1);
    const auto packets = Pm4::Stream().WriteData(mem.Addr(0x100), {1}).WriteData(mem.Addr(0x104), {2});
    std::copy(packets.Dwords().begin(), packets.Dwords().end(), ring);
    // A doorbell gives the ring's write position in dwords, not the number added. Each packet
    // takes 5 dwords (header, control, two address halves, one value), so 7 covers the first
    // packet and two dwords of the second. The read pointer still reaches 7, so the cut part has
    // to be kept until the rest arrives.
    sceGnmDingDong(1, 7);  // the second packet cut after two dwords
    ASSERT_TRUE(WaitIdle(*liverpool));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u32>(0x104), 0u);
    EXPECT_EQ(read_ptr, 7u);
    // Position 10 adds the three missing dwords, and the second write now runs.
    sceGnmDingDong(1, 10);
    ASSERT_TRUE(WaitIdle(*liverpool));
    EXPECT_EQ(mem.Get<u32>(0x104), 2u);
    EXPECT_EQ(read_ptr, 10u);
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
}

class Flips : public Submissions {
protected:
    void SetUp() override {
        // The base goes first: the rig takes the raw pointer to the command processor that
        // registration makes.
        Submissions::SetUp();
        rig = std::make_unique<VideoOutTest::Rig>(
            VideoOutTest::Rig::Options{.liverpool = liverpool.get(), .global = true});
        // Handle 1 is hard-coded in Submit and in the pending-flip check, so the open has to
        // return exactly that.
        ASSERT_EQ(Libraries::VideoOut::sceVideoOutOpen(255, 0, 0, nullptr), 1);
        ASSERT_EQ(rig->Register(0, 4), 0);
    }
    void TearDown() override { rig.reset(); }

    // A DCB whose last 64 dwords are the prepareFlip packet of the kind.
    static std::vector<u32> FlipDcb(u32 kind, u64 address = 0, u32 value = 0) {
        // One header and 15 zero dwords come first, then the 64 of the flip packet, 80 in all. The
        // flip has to stay last, because it is looked for at the end of the buffer.
        std::vector<u32> dcb = Pm4::Stream().Packet(Op::Nop, std::vector<u32>(15, 0)).Dwords();
        std::vector<u32> flip(64, 0);
        flip[0] = Pm4::Header(Op::Nop, 63);
        flip[1] = kind;
        flip[2] = static_cast<u32>(address);
        flip[3] = static_cast<u32>(address >> 32);
        flip[4] = value;
        flip[5] = Pm4::kEventCacheFlushAndInvTs;
        dcb.insert(dcb.end(), flip.begin(), flip.end());
        return dcb;
    }

    // The vector has to live until the processor is idle, as its memory is handed over by pointer.
    s32 Submit(std::vector<u32>& dcb, u32 index) {
        u32* addrs[1] = {dcb.data()};
        const u32 sizes[1] = {static_cast<u32>(dcb.size() * 4)};
        return sceGnmSubmitAndFlipCommandBuffers(1, addrs, sizes, nullptr, nullptr, 1, index, 1,
                                                 0);
    }

    std::unique_ptr<VideoOutTest::Rig> rig;
};

TEST_F(Flips, TheLabelIsWrittenBeforeTheFlipInterrupt) {
    // All ones is neither label state, so a handler that was not called fails the check below. The
    // label is sampled inside the handler because a read after the wait could not show which came
    // first.
    std::atomic<u64> label_at_flip{~u64{0}};
    int key = 0;
    IrqController::Instance().Register(
        InterruptId::GfxFlip, [&](InterruptId) { label_at_flip = rig->port->labels[2].load(); },
        &key);
    std::vector<u32> dcb = FlipDcb(0x68750777);
    ASSERT_EQ(Submit(dcb, 2), 0);
    ASSERT_TRUE(WaitIdle(*liverpool));
    // The handler captures locals by reference, so it has to be gone before they are.
    IrqController::Instance().Unregister(InterruptId::GfxFlip, &key);
    EXPECT_EQ(label_at_flip.load(), 1u);
    // VideoOut's subscriber found its label and queued the flip.
    EXPECT_EQ(Libraries::VideoOut::sceVideoOutIsFlipPending(1), 1);
}

// Two labels are written: the game's own, at the address in the packet, and the port's label for
// buffer 1. The event count is exact, so a repeated interrupt fails as well.
TEST_F(Flips, AnEndOfPipeFlipWritesTheGamesLabelAndRaisesTheEvent) {
    IrqCounter eops(64);
    std::vector<u32> dcb = FlipDcb(0x68750781, mem.Addr(0x100), 0x77);
    ASSERT_EQ(Submit(dcb, 1), 0);
    ASSERT_TRUE(WaitIdle(*liverpool));
    EXPECT_EQ(mem.Get<u32>(0x100), 0x77u);
    EXPECT_EQ(eops.Count(), 1u);
    EXPECT_EQ(rig->port->labels[1].load(), 1u);
}

} // namespace
} // namespace CpTest
