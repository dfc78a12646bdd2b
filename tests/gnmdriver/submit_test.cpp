// Submission and flip: the argument checks and their messages, the default
// state once per frame by SDK version, the flip rewrite of every kind, a
// refused flip, the submission throttle around sceGnmSubmitDone and its watch
// over a processor that does not move, and the flip wait packet.

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "expected_state.h"
#include "fakes.h"
#include "runtime/binding/hle_symbols.h"
#include "video_core/amdgpu/liverpool.h"
#include "writer_cases.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
using AmdGpu::Liverpool;
namespace Op = QmTest::Pm4::Op;

// The cast keeps the bit pattern and makes the value negative, to match the signed result of the
// submit calls.
constexpr s32 kBadArgument = static_cast<s32>(0x80D11000);

// Waits (real time, generous) until the command processor has taken every
// submission.
bool WaitIdle() {
    // The deadline turns a processor that hangs into a failed check instead of a test run that
    // does not end. The short sleep keeps the loop from occupying a core.
    const auto deadline = QmTest::GiveUpTime();
    while (!liverpool->IsGpuIdle()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Copies a submission's view into a vector so that it can be compared with an expected sequence.
// The view must still point at live memory, with as many dwords as it claims.
std::vector<u32> Dwords(std::span<const u32> span) {
    return {span.begin(), span.end()};
}

// A registered library with a fresh command processor that keeps what it takes.
class Submit : public testing::Test {
protected:
    // The order matters. RegisterLib sets up the processor that KeepSubmissions then acts on, and
    // it also loads sdk_version from the kernel's value, so the version is set to 0 afterwards.
    // Version 0 selects the Base default state.
    void SetUp() override {
        RegisterLib(&resolver);
        liverpool->KeepSubmissions(true);
        sdk_version = 0;
    }

    // Waiting comes first because submissions are taken on another thread; without it the list
    // could still be short. Taking them also empties the list, so a test can look at one frame at
    // a time.
    std::vector<Liverpool::Submission> Taken() {
        EXPECT_TRUE(WaitIdle());
        return liverpool->TakeSubmissions();
    }

    // Submits the DCBs (and CCBs when given) with a plain submission.
    s32 Plain(std::vector<std::vector<u32>*> dcbs, std::vector<u32> sizes,
              std::vector<std::vector<u32>*> ccbs = {}, std::vector<u32> ccb_sizes = {}) {
        // The sizes are in bytes, as the library expects. An empty ccbs or ccb_sizes is passed as
        // a null array, while a null entry inside ccbs becomes a null address within the array.
        addrs.clear();
        ccb_addrs.clear();
        for (auto* d : dcbs) {
            addrs.push_back(d->data());
        }
        for (auto* c : ccbs) {
            ccb_addrs.push_back(c != nullptr ? c->data() : nullptr);
        }
        dcb_sizes = std::move(sizes);
        this->ccb_sizes = std::move(ccb_sizes);
        // The count is the number of DCBs; CCBs are matched to them by index.
        return sceGnmSubmitCommandBuffers(static_cast<u32>(addrs.size()), addrs.data(),
                                          dcb_sizes.data(),
                                          ccbs.empty() ? nullptr : ccb_addrs.data(),
                                          this->ccb_sizes.empty() ? nullptr
                                                                  : this->ccb_sizes.data());
    }

    Core::Loader::SymbolsResolver resolver;
    // These four hold the arrays of the latest Plain call, which passes their data() to the
    // library.
    std::vector<u32*> addrs;
    std::vector<u32*> ccb_addrs;
    std::vector<u32> dcb_sizes;
    std::vector<u32> ccb_sizes;
};

TEST_F(Submit, DefaultStateComesFirstInEveryFrame) {
    // 16 dwords are 64 bytes and 8 are 32, the sizes passed below. The fill values differ per
    // buffer, but the checks go by address.
    std::vector<u32> a(16, 0xAAAA0000), b(16, 0xBBBB0000), c(8, 0xCCCC0000);
    ASSERT_EQ(Plain({&a}, {64}), 0);
    ASSERT_EQ(Plain({&b}, {64}, {&c}, {32}), 0);
    std::vector<Liverpool::Submission> taken = Taken();
    // Two calls give three submissions: the default state in front of the first call, then a and
    // b. The second call adds no default state because the frame has not ended.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(Dwords(taken[0].dcb), InitSequence(StateVersion::Base));
    EXPECT_TRUE(taken[0].ccb.empty());
    // Equal pointers show that the game's buffer is handed on in place and not copied.
    EXPECT_EQ(taken[1].dcb.data(), a.data());
    EXPECT_EQ(taken[1].dcb.size(), 16u);
    EXPECT_TRUE(taken[1].ccb.empty());
    EXPECT_EQ(taken[2].dcb.data(), b.data());
    EXPECT_EQ(taken[2].ccb.data(), c.data());
    EXPECT_EQ(taken[2].ccb.size(), 8u);

    // Ending the frame makes the default state due again, so the next single submission arrives as
    // two.
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    ASSERT_EQ(Plain({&a}, {64}), 0);
    taken = Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].dcb.size(), 117u);
    EXPECT_EQ(taken[1].dcb.data(), a.data());
    EXPECT_EQ(liverpool->FramesDone(), 1u);
}

TEST_F(Submit, SdkVersionPicksTheDefaultState) {
    struct Case {
        u32 sdk;
        StateVersion version;
    };
    // The pairs sit on both sides of the limits: 0x01FFFFFF is the last version with Base,
    // 0x02000000 the first with V200, and 0x04000000 the first with V350.
    const Case cases[] = {{0x01FFFFFF, StateVersion::Base},
                          {0x02000000, StateVersion::V200},
                          {0x03FFFFFF, StateVersion::V200},
                          {0x04000000, StateVersion::V350}};
    std::vector<u32> a(4);
    for (const Case& c : cases) {
        sdk_version = c.sdk;
        // Without the end of a frame the default state would go out in the first round alone, and
        // the later versions would have nothing to show.
        ASSERT_EQ(sceGnmSubmitDone(), 0);
        ASSERT_EQ(Plain({&a}, {16}), 0);
        const std::vector<Liverpool::Submission> taken = Taken();
        ASSERT_EQ(taken.size(), 2u) << std::hex << c.sdk;
        EXPECT_EQ(Dwords(taken[0].dcb), InitSequence(c.version)) << std::hex << c.sdk;
    }
}

TEST_F(Submit, EmptySubmissionSendsOnlyTheDefaultState) {
    // With a count of 0 the calls succeed. The first one still sends the default state that is
    // due; the second finds it sent and submits nothing, hence one submission in total.
    u32* none[1] = {nullptr};
    const u32 sizes[1] = {0};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(0, none, sizes, nullptr, nullptr), 0);
    EXPECT_EQ(sceGnmSubmitCommandBuffers(0, none, sizes, nullptr, nullptr), 0);
    const std::vector<Liverpool::Submission> taken = Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].dcb.size(), 117u);
}

TEST_F(Submit, SizesUpToTheLimitAreHandedOnInDwords) {
    std::vector<u32> a(4);
    // 0x3FFFFC bytes are 0xFFFFF dwords, the largest size accepted. 15 bytes are not a whole
    // number of dwords and are rounded down to 3.
    ASSERT_EQ(Plain({&a, &a}, {0x3FFFFC, 15}), 0);
    const std::vector<Liverpool::Submission> taken = Taken();
    ASSERT_EQ(taken.size(), 3u);
    // Just the sizes are compared. The buffer has 4 dwords while this view claims 0xFFFFF, so its
    // contents must not be read through it.
    EXPECT_EQ(taken[1].dcb.size(), 0xFFFFFu);
    EXPECT_EQ(taken[2].dcb.size(), 3u);
}

struct Refusal {
    const char* name;
    // Chooses sceGnmSubmitAndFlipCommandBuffers over the plain call.
    bool flip;
    u32 count;
    // For the four array flags, false passes a null pointer in place of that array.
    bool dcb_addrs;
    bool dcb_sizes;
    bool ccb_addrs;
    bool ccb_sizes;
    std::vector<u32> sizes;     ///< DCB sizes in bytes
    std::vector<u32> ccb_bytes; ///< CCB sizes in bytes
    // Text that has to occur somewhere in the log of the call.
    const char* message;
};

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in next to the one from Submit.
class SubmitRefusals : public Submit, public testing::WithParamInterface<Refusal> {};

TEST_P(SubmitRefusals, AnswerTheArgumentErrorAndSubmitNothing) {
    const Refusal& r = GetParam();
    // 0x100000 dwords are 0x400000 bytes, the largest size that a case names.
    std::vector<u32> buffer(0x100000);
    std::vector<u32*> dcbs(4, buffer.data());
    std::vector<u32*> ccbs(4, buffer.data());
    std::vector<u32> sizes = r.sizes;
    std::vector<u32> ccb_bytes = r.ccb_bytes;
    // Sizes that a case leaves out become 256 bytes for a DCB and 0 for a CCB, so an empty list
    // means valid DCBs. {64, 0} keeps its 0 at index 1, and that is the DCB reported as null.
    sizes.resize(4, 256);
    ccb_bytes.resize(4, 0);
    testing::internal::CaptureStderr();
    s32 result = 0;
    u32* const* d = r.dcb_addrs ? dcbs.data() : nullptr;
    const u32* ds = r.dcb_sizes ? sizes.data() : nullptr;
    u32* const* c = r.ccb_addrs ? ccbs.data() : nullptr;
    const u32* cs = r.ccb_sizes ? ccb_bytes.data() : nullptr;
    if (r.flip) {
        // This fixture opens no video port, yet the argument error is what must come back, not an
        // error about handle 1.
        result = sceGnmSubmitAndFlipCommandBuffers(r.count, d, ds, c, cs, 1, 0, 1, 0);
    } else {
        result = sceGnmSubmitCommandBuffers(r.count, d, ds, c, cs);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, kBadArgument);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    // A refused call must not send the default state either, although this would be the first
    // submission of the frame.
    EXPECT_TRUE(Taken().empty());
}

// The size cases lie just past the limit of 0x3FFFFC bytes: 0x3FFFFD is 4194301, and 0x400000 is
// 4194304. The index in a message is that of the offending entry, so a good first buffer stands in
// front of it in some cases. A flip refuses a count of 0, which the plain call accepts, and its
// last DCB must hold 64 dwords, so 252 bytes are 4 too few.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SubmitRefusals,
    testing::Values(
        Refusal{"PlainNullAddresses", false, 1, false, true, false, false, {}, {},
                "dcbGpuAddrs and dcbSizesInBytes must not be NULL"},
        Refusal{"PlainNullSizes", false, 1, true, false, false, false, {}, {},
                "dcbGpuAddrs and dcbSizesInBytes must not be NULL"},
        Refusal{"PlainCcbSizesWithoutAddresses", false, 1, true, true, false, true, {}, {64},
                "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL"},
        Refusal{"PlainNullDcb", false, 2, true, true, false, false, {64, 0}, {},
                "Submitting a null DCB 1"},
        Refusal{"PlainDcbTooLarge", false, 1, true, true, false, false, {0x3FFFFD}, {},
                "dcbSizesInBytes[0] (4194301) is limited to (2*20)-1 DWORDS"},
        Refusal{"PlainCcbTooLarge", false, 2, true, true, true, true, {64, 64}, {0, 0x400000},
                "ccbSizesInBytes[1] (4194304) is limited to (2*20)-1 DWORDS"},
        Refusal{"FlipWithoutDcb", true, 0, true, true, false, false, {}, {},
                "A flip needs a DCB that ends with the prepareFlip packet"},
        Refusal{"FlipNullAddresses", true, 1, false, true, false, false, {}, {},
                "dcbGpuAddrs must not be NULL"},
        Refusal{"FlipNullSizes", true, 1, true, false, false, false, {}, {},
                "dcbSizesInBytes must not be NULL"},
        Refusal{"FlipCcbSizesWithoutAddresses", true, 1, true, true, false, true, {}, {0},
                "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL"},
        Refusal{"FlipNullDcb", true, 1, true, true, false, false, {0}, {},
                "Submitting a null DCB 0"},
        Refusal{"FlipLastDcbTooShort", true, 2, true, true, false, false, {256, 252}, {},
                "The last DCB (252 bytes) is too short to hold the prepareFlip packet"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The flips: a port with four registered buffers on the library's driver.
class Flip : public Submit {
protected:
    Flip() : rig({.global = true}) {}
    void SetUp() override {
        // The library is registered before the port is opened. The tests pass the literal handle
        // 1, which is why the result of the open call is asserted to be exactly that.
        Submit::SetUp();
        ASSERT_EQ(Libraries::VideoOut::sceVideoOutOpen(255, 0, 0, nullptr), 1);
        ASSERT_EQ(rig.Register(0, 4), 0);
        ASSERT_EQ(Libraries::VideoOut::sceVideoOutGetBufferLabelAddress(1, &label_base), 16);
    }

    // A last DCB of 80 dwords whose last 64 are the prepareFlip packet.
    static std::vector<u32> FlipDcb(u32 kind, u32 addr_lo = 0x1000, u32 addr_hi = 0x12345,
                                    u32 value = 0x77, u32 eop_type = 0x45, u32 cache = 0x7F) {
        // The packet starts at dword 16 and its header 0xC03E1000 counts 0x3E + 2 = 64 dwords, up
        // to the end of the buffer. The dwords that are not set keep the pattern, so a stray write
        // shows. The default event type 0x45 and cache value 0x7F are wider than their fields, so
        // the expected 0x05 and 0x3F prove the masking.
        std::vector<u32> dcb = Builder::Pattern(80);
        dcb[16] = 0xC03E1000;
        dcb[17] = kind;
        dcb[18] = addr_lo;
        dcb[19] = addr_hi;
        dcb[20] = value;
        dcb[21] = eop_type;
        dcb[22] = cache;
        return dcb;
    }

    // The DCB comes by reference because the call rewrites its last 64 dwords in place, and the
    // tests look at the result. The size passed is in bytes: 80 dwords are 320.
    s32 SubmitFlip(std::vector<u32>& dcb, u32 handle, u32 index) {
        u32* addrs[1] = {dcb.data()};
        const u32 sizes[1] = {static_cast<u32>(dcb.size() * 4)};
        return sceGnmSubmitAndFlipCommandBuffers(1, addrs, sizes, nullptr, nullptr, handle, index,
                                                 1, 0);
    }

    VideoOutTest::Rig rig;
    // Address of the label of buffer 0. Labels are 8 bytes apart, so buffer 3 has its label at
    // label_base + 24.
    uintptr_t label_base = 0;
};

struct FlipKind {
    const char* name;
    u32 kind;
    u32 addr_lo; ///< dword 2 of the packet
    std::function<void(Builder&, u64 label)> build; ///< the packet from dword 16
};

// Takes its parameter through the interface for the same reason as SubmitRefusals: Flip already
// has a testing::Test base.
class FlipKinds : public Flip, public testing::WithParamInterface<FlipKind> {};

TEST_P(FlipKinds, RewriteThePrepareFlipPacket) {
    const FlipKind& k = GetParam();
    std::vector<u32> dcb = FlipDcb(k.kind, k.addr_lo);
    // The expected buffer is a copy made before the call rewrites dcb. What build does not
    // overwrite from dword 16 on must therefore come out as it was submitted.
    Builder expected(dcb);
    expected.At(16);
    const u64 label = label_base + 8 * 3;
    k.build(expected, label);

    // Handle 1 and buffer index 3, which match the label computed above.
    ASSERT_EQ(SubmitFlip(dcb, 1, 3), 0);
    EXPECT_EQ(dcb, expected.Dwords());
    const std::vector<Liverpool::Submission> taken = Taken();
    // The flip is a submission like the others: the default state precedes it, and the rewritten
    // DCB follows at its own address and full length.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].dcb.size(), 117u);
    EXPECT_EQ(taken[1].dcb.data(), dcb.data());
    EXPECT_EQ(taken[1].dcb.size(), 80u);
}

// The label write that every kind starts with, then the Nop with the flip marker.
void FlipLabel(Builder& e, u64 label, u32 nop_body) {
    // The label write takes 5 dwords and the Nop header one more. nop_body counts the flip marker
    // as its first dword; the rest of the body is not written here and keeps the submitted
    // content.
    e.Packet(Op::WriteData, {0x500, static_cast<u32>(label), static_cast<u32>(label >> 32), 1})
        .Raw({QmTest::Pm4::Header(Op::Nop, nop_body), QmTest::Pm4::kFlipMarker});
}

// The rewritten packets fill the same 64 dwords as the packet they replace: 5 + 1 + 58 for Label,
// 5 + 1 + 53 + 5 for LabelAndWrite, and 5 + 1 + 52 + 6 for the two Eop kinds. Label and
// LabelAndEop accept the address 0x1002 because they do not write to it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FlipKinds,
    testing::Values(
        FlipKind{"Label", 0x68750777, 0x1002, [](Builder& e, u64 label) { FlipLabel(e, label, 58); }},
        FlipKind{"LabelAndWrite", 0x68750778, 0x1000,
                 [](Builder& e, u64 label) {
                     // A body of 53 ends the Nop at 59 dwords into the packet, which leaves
                     // exactly the 5 dwords of the second label-style write.
                     FlipLabel(e, label, 53);
                     e.At(16 + 59).Packet(Op::WriteData, {0x500, 0x1000, 0x12345, 0x77});
                 }},
        FlipKind{"LabelAndEop", 0x68750780, 0x1002,
                 [](Builder& e, u64 label) {
                     // 52 leaves 6 dwords at the end, the length of an EventWriteEop packet with
                     // its 5 body dwords.
                     FlipLabel(e, label, 52);
                     // Event type 5 bits, EVENT_INDEX(5), cache actions from bit 12;
                     // INT_SEL(1) without data.
                     e.At(16 + 58).Packet(Op::EventWriteEop,
                                          {0x05 | 0x500 | (0x3F << 12), 0, 0x01000000, 0, 0});
                 }},
        FlipKind{"LabelAndEopWrite", 0x68750781, 0x1003,
                 [](Builder& e, u64 label) {
                     // The address passed is 0x1003 and the one expected is 0x1000, so the low two
                     // bits are dropped rather than refused. Of the high word 0x12345 the packet
                     // keeps 16 bits, 0x2345.
                     FlipLabel(e, label, 52);
                     // DATA_SEL(1) and INT_SEL(2) over the address's high bits.
                     e.At(16 + 58).Packet(Op::EventWriteEop, {0x05 | 0x500 | (0x3F << 12), 0x1000,
                                                              0x2345 | 0x22000000, 0x77, 0});
                 }},
        FlipKind{"OtherKind", 0x68750799, 0x1002,
                 [](Builder& e, u64 label) {
                     // For a kind outside the four above, the label write is expected alone,
                     // without Nop or marker. The other 59 dwords stay as the game wrote them.
                     e.Packet(Op::WriteData, {0x500, static_cast<u32>(label),
                                              static_cast<u32>(label >> 32), 1});
                 }}),
    [](const testing::TestParamInfo<FlipKind>& info) { return std::string(info.param.name); });

TEST_F(Flip, RefusedFlipSubmitsNothing) {
    std::vector<u32> dcb = FlipDcb(0x68750777);
    // The copy proves below that a refused flip leaves the DCB untouched: the packet may be
    // rewritten once the flip request has been accepted, not before.
    const std::vector<u32> before = dcb;
    testing::internal::CaptureStderr();
    // Handle 7 was not opened, so the flip request fails and its error code is passed on to the
    // caller.
    EXPECT_EQ(SubmitFlip(dcb, 7, 0), static_cast<s32>(0x8029000B));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Flip request failed"),
              std::string::npos);
    EXPECT_EQ(dcb, before);
    EXPECT_TRUE(Taken().empty());
    // The default state is still due.
    ASSERT_EQ(SubmitFlip(dcb, 1, 0), 0);
    // Two submissions show that the refused call did not use up the default state of this frame.
    EXPECT_EQ(Taken().size(), 2u);
}

TEST_F(Flip, BadPacketsStopTheProcess) {
    // The threadsafe style runs the death test in a newly started process. The default style
    // forks, and a fork does not carry over the command processor's thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<u32> no_packet = FlipDcb(0x68750777);
    // The count is one too small: 0x3D + 2 = 63 dwords instead of 64, so this is not taken as the
    // prepareFlip header.
    no_packet[16] = 0xC03D1000;
    EXPECT_EXIT(SubmitFlip(no_packet, 1, 0), testing::ExitedWithCode(23),
                "Can't find `prepareFlip` packet");
    // This kind writes a value to the address, which must be a multiple of 4; 0x1002 is not. The
    // Label kind takes the same address because it does not use it.
    std::vector<u32> misaligned = FlipDcb(0x68750778, 0x1002);
    EXPECT_EXIT(SubmitFlip(misaligned, 1, 0), testing::ExitedWithCode(23), "Invalid flip packet");
    std::vector<u32> dcb = FlipDcb(0x68750777);
    // 0xFFFFFFFF is -1 as a signed index, which names no buffer.
    EXPECT_EXIT(SubmitFlip(dcb, 1, 0xFFFFFFFF), testing::ExitedWithCode(23),
                "Invalid VO buffer index");
}

TEST_F(Flip, WaitFlipDonePollsTheBuffersLabel) {
    // One dword more than the packet needs, so that a write past the seventh would disturb the
    // pattern.
    std::vector<u32> buffer = Builder::Pattern(8);
    ASSERT_EQ(sceGnmInsertWaitFlipDone(buffer.data(), 7, 1, 3), 0);
    const u64 label = label_base + 24;
    Builder expected(Builder::Pattern(8));
    // Six body dwords and the header make the 7 that the call requires. The label's address is
    // split into its low and high halves.
    expected.Packet(Op::WaitRegMem, {0x13, static_cast<u32>(label), static_cast<u32>(label >> 32),
                                     0, 0xFFFFFFFF, 0xA});
    EXPECT_EQ(buffer, expected.Dwords());
    const std::vector<u32> before = buffer;
    // The size has to be exactly 7. Both 6 and 8 are refused, and the buffer is left as it was.
    EXPECT_EQ(sceGnmInsertWaitFlipDone(buffer.data(), 6, 1, 3), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(buffer.data(), 8, 1, 3), -1);
    EXPECT_EQ(buffer, before);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Handle 5 is not open, so the label's address cannot be had; the process ends instead of
    // returning an error.
    EXPECT_EXIT(sceGnmInsertWaitFlipDone(buffer.data(), 7, 5, 0), testing::ExitedWithCode(23),
                "sceVideoOutGetBufferLabelAddress call failed");
}

TEST_F(Submit, SubmitDoneOnABusyProcessorHoldsSubmissionsUntilIdle) {
    // Two signals steer the processor's thread: entered tells the test that the command runs, and
    // release lets the command finish. The shared future is copied into the command, so the
    // command holds its own handle on the signal.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    liverpool->SendCommand([&entered, released] {
        entered.set_value();
        released.wait();
    });
    // Without this wait the processor might not have begun the command yet, and the checks for a
    // busy processor would depend on timing.
    entered.get_future().wait();
    std::vector<u32> a(4);
    ASSERT_EQ(Plain({&a}, {16}), 0);
    EXPECT_FALSE(liverpool->IsGpuIdle());
    // Being busy does not by itself stop submissions. It takes sceGnmSubmitDone on a busy
    // processor to close them, as the next two lines show.
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);

    // A submission made now waits for the idle report.
    std::vector<u32> b(4);
    // The call blocks until the processor is idle, so it runs on its own thread. From here to the
    // release the checks are EXPECTs: leaving early would destroy this future, whose destructor
    // waits for a call that could not finish.
    auto later = std::async(std::launch::async, [&] {
        u32* addrs[1] = {b.data()};
        const u32 sizes[1] = {16};
        return sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, nullptr);
    });
    // A timeout means that the call has not returned. A thread that starts slowly gives the same
    // answer, so a loaded machine cannot make this check fail.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(later.get(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    const std::vector<Liverpool::Submission> taken = Taken();
    // In order: the default state, a, the default state of the new frame, and b.
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[1].dcb.data(), a.data());
    // The next frame starts with the default state again.
    EXPECT_EQ(taken[2].dcb.size(), 117u);
    EXPECT_EQ(taken[3].dcb.data(), b.data());
}

// A submission that waits for the idle report of a command processor that
// makes no progress (here a host call that never returns, where no task's
// stall watch can drop anything, and no device work) says so once it has
// waited 2 s, and past the processor's stall limit and two seconds more takes
// it as device loss: one line, then the stop of a failed GPU wait (exit 23),
// where it waited for ever.
TEST_F(Submit, ASubmissionBehindAProcessorThatDoesNotMoveEndsAsDeviceLoss) {
    // As in the other death tests, the child is a fresh process, so the processor's thread exists
    // in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child alone, so the stuck command ends with that process. With a
    // stall limit of 1 s the loss is due after 1 + 2 = 3 s, the figure in the second message; the
    // first notice comes at 2 s. The expression asks for the three messages in this order, with
    // other output allowed between them, and its parentheses are escaped to match literally.
    EXPECT_EXIT(
        {
            // The line goes to standard output, which the matcher does not see.
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            liverpool->SetStallLimit(std::chrono::seconds{1});
            std::promise<void> entered;
            liverpool->SendCommand([&entered] {
                // Signals first and then loops for ever, so the submissions are made when the
                // processor is certain to be stuck in this command.
                entered.set_value();
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::hours{1});
                }
            });
            entered.get_future().wait();
            std::vector<u32> a(4);
            Plain({&a}, {16});
            sceGnmSubmitDone();
            Plain({&a}, {16});
        },
        testing::ExitedWithCode(23),
        "A submission has waited 2 s for the command processor to finish its work \\(no queue "
        "waits\\).*GPU: a submission has waited 3 s for a command processor that made no "
        "progress \\(no queue waits\\): taken as device loss.*Failed to wait for the GPU: "
        "ErrorDeviceLost");
}

TEST_F(Submit, SubmitDoneOnAnIdleProcessorKeepsSubmissionsAllowed) {
    // The processor has to be idle before the frame ends. sceGnmSubmitDone then has nothing to
    // wait for and leaves submissions open, the counterpart of the busy case above.
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
}

} // namespace
