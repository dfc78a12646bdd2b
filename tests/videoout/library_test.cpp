// libSceVideoOut as the game calls it: argument checks and their codes,
// events, status records, end-of-pipe flips and the registration by NID.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "fakes.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/gpu_shim.h"
#include "nid/nid.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace library_test {

using namespace Libraries::VideoOut;
using Libraries::Kernel::OrbisKernelEvent;
using VideoOutTest::Rig;

constexpr s32 kInvalidValue = ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
constexpr s32 kInvalidAddress = ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
constexpr s32 kInvalidIndex = ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
constexpr s32 kInvalidHandle = ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
constexpr s32 kInvalidQueue = ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
constexpr s32 kInvalidEvent = ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
// Bit 29 of the game's attributes, 0x20000000. ModesAndHdr sets it through DescribeGame to make
// the game one that declares HDR.
constexpr u32 kHdrAttribute = 1u << 29;

// Replaces the process-wide record of the running game. It outlives a fixture, so a test that sets
// attributes has to put 0 back at its end.
void DescribeGame(u32 attributes) {
    QmGpuConfig config{};
    config.attributes = attributes;
    Common::FillElfInfoFrom(config);
}

// The library's driver on a manual clock, with the port open and two
// buffers registered.
class Library : public testing::Test {
protected:
    // global puts the rig's driver in the library's own pointer, where the sceVideoOut calls look
    // for it. Without it the driver would be reachable through the rig only.
    Library() : rig({.global = true}) {}
    void SetUp() override {
        // The port is opened before buffers are registered, since registration on a closed port is
        // refused. The tests below use 1 as the handle.
        ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
        // Fills slots 0 and 1 and returns 0, the index of this first registration.
        ASSERT_EQ(rig.Register(0, 2), 0);
        queue = Libraries::Kernel::CreateEqueue("videoout");
    }
    // Runs before the rig member is destroyed, so the driver still exists while the queue goes
    // away.
    void TearDown() override { Libraries::Kernel::DeleteEqueue(queue->Handle()); }

    // The queue's triggered events, without waiting.
    std::vector<OrbisKernelEvent> Poll() {
        OrbisKernelEvent events[4]{};
        int count = 0;
        const u32 zero = 0;
        // The result is ignored on purpose: with a zero timeout an empty queue is an ordinary
        // answer, and count then stays 0 and gives an empty vector.
        Libraries::Kernel::sceKernelWaitEqueue(queue->Handle(), events, 4, &count, &zero);
        return {events, events + count};
    }
    // A failed call is recorded but doesn't stop the test; the caller then gets a zeroed record.
    FlipStatus Status() {
        FlipStatus status{};
        EXPECT_EQ(sceVideoOutGetFlipStatus(1, &status), 0);
        return status;
    }
    // Runs the clock until the flip count reaches n.
    void ShowFlips(u64 n) {
        // t is added to the current time, so the steps grow: the first pass moves the clock by one
        // period, the second by two more, the third by three more, six in all.
        for (s64 t = rig.Period(); Status().count < n; t += rig.Period()) {
            // Ends the loop with a failure if the flips never come. The assertion returns from
            // this helper only, so the calling test goes on to its own checks.
            ASSERT_LT(t, 1000 * rig.Period());
            rig.clock.RunUntil(t + rig.clock.Now());
        }
    }

    Rig rig;
    Libraries::Kernel::EqueueHandle queue;
};

TEST_F(Library, OpenAnswers) {
    // SetUp already holds the port, so a second open finds it busy. A wrong index gives its own
    // code even then.
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 1, nullptr), kInvalidValue);
    EXPECT_EQ(sceVideoOutClose(1), 0);
    // Closing frees the port for good use again, under the same handle.
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
}

TEST_F(Library, ABusTypeOtherThanZeroStops) {
    // The child process starts over and runs SetUp itself, so it has its own present thread. A
    // plain fork would copy only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sceVideoOutOpen(255, 1, 0, nullptr), testing::ExitedWithCode(23),
                "Assertion Failed!");
}

TEST_F(Library, BufferCallsNeedAnOpenPortAndRecords) {
    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, PixelFormat::A8B8G8R8Srgb, 1, 0, 1920, 1080, 1920);
    EXPECT_EQ(attribute.pixelFormat, PixelFormat::A8B8G8R8Srgb);
    EXPECT_EQ(attribute.tilingMode, 1u);
    EXPECT_EQ(attribute.pitchInPixel, 1920u);
    EXPECT_EQ(attribute.option, 0u);
    // A null record must simply be ignored; the call returns nothing, so getting past this line is
    // the check.
    sceVideoOutSetBufferAttribute(nullptr, PixelFormat::A8B8G8R8Srgb, 1, 0, 1920, 1080, 1920);

    // Made-up addresses: the fake presenter only notes them and never reads the memory. Slots 4
    // and 5 are used because SetUp has taken 0 and 1.
    void* addresses[2] = {reinterpret_cast<void*>(0x30000000), reinterpret_cast<void*>(0x31000000)};
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, nullptr, 2, &attribute), kInvalidAddress);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 2, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutRegisterBuffers(2, 4, addresses, 2, &attribute), kInvalidHandle);
    // The refused calls above used up no index: this is the second registration and gets 1, the
    // number that the change and unregister calls below take.
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 2, &attribute), 1);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 1, &attribute), 0);
    // 3 was never handed out by a registration.
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 3, &attribute), kInvalidValue);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 1), 0);
    // An index is good for one unregister; repeating it is an invalid value and not a silent
    // success.
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 1), kInvalidValue);
    EXPECT_EQ(sceVideoOutClose(1), 0);
    // The handle is still 1 but the port is closed, and the three calls answer with the handle
    // error before looking at their other arguments.
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 4, addresses, 2, &attribute), kInvalidHandle);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), kInvalidHandle);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &attribute), kInvalidHandle);
}

// Slots run from 0 to 15, with -1 as a special value. 16 and -2 lie outside, while 5 is inside but
// has no buffer; the same code covers both cases.
TEST_F(Library, SubmitFlipChecksTheBuffer) {
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 16, 1, 0), kInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -2, 1, 0), kInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 5, 1, 0), kInvalidIndex);  // not registered
    EXPECT_EQ(sceVideoOutSubmitFlip(7, 0, 1, 0), kInvalidHandle);
    // None of the refused flips may have been counted as pending.
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    // -1 needs no registered buffer and is accepted.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0);
    // Mode 2 is accepted too, but the library mentions it on stderr, so the output is captured
    // around this one call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 1, 2, 9), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("flipmode = 2"), std::string::npos);
    // The clock hasn't moved, so neither of the two accepted flips can have been shown yet.
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 2);
    ShowFlips(2);
    // The status describes the latest flip shown, the one with buffer 1 and argument 9, not the -1
    // flip before it.
    const FlipStatus status = Status();
    EXPECT_EQ(status.flipArg, 9);
    EXPECT_EQ(status.currentBuffer, 1);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
}

TEST_F(Library, FlipEventsCarryTheFlipArgument) {
    int user = 0;
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, &user), 0);
    // The event carries the low 48 bits of the argument. 0x123 comes back unchanged, while -2
    // comes back as the positive 0xFFFFFFFFFFFE, since the sign is not extended again.
    for (const s64 arg : {s64{0x123}, s64{-2}}) {
        // The flip count runs on through both passes, so the target is relative: 1 in the first
        // pass and 2 in the second.
        const u64 before = Status().count;
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, arg), 0);
        ShowFlips(before + 1);
        const auto events = Poll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].ident, 6u);
        EXPECT_EQ(events[0].filter, OrbisKernelEvent::VideoOut);
        EXPECT_EQ(events[0].udata, &user);
        EXPECT_EQ(sceVideoOutGetEventId(&events[0]), 0);
        s64 data = 0;
        EXPECT_EQ(sceVideoOutGetEventData(&events[0], &data), 0);
        EXPECT_EQ(data, static_cast<s64>(static_cast<u64>(arg) & 0xFFFF'FFFF'FFFFull));
        EXPECT_EQ(sceVideoOutGetEventCount(&events[0]), 0);
        // Bits 12 to 15 of the raw data count the triggers. The second pass reads 1 again, so the
        // poll of the first pass started the count afresh.
        EXPECT_EQ((events[0].data >> 12) & 0xF, 1);
    }
}

// The queue keeps a single flip event however often it is added, but the port remembers both adds
// and triggers it once for each.
TEST_F(Library, AFlipEventAddedTwiceIsTriggeredTwice) {
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 7), 0);
    ShowFlips(1);
    auto events = Poll();
    // One event with a trigger count of 2, not two events.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ((events[0].data >> 12) & 0xF, 2);

    // One delete takes the event from the queue; flips then trigger nothing.
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue->Handle(), 1), 0);
    // 6 is the identifier under which flip events are filed in the queue.
    EXPECT_FALSE(queue->EventExists(6, OrbisKernelEvent::VideoOut));
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 8), 0);
    // The target is 2 because the flip shown earlier in this test is counted too.
    ShowFlips(2);
    EXPECT_TRUE(Poll().empty());
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue->Handle(), 1), 0);  // never there: fine
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue->Handle(), 1), 0);
}

TEST_F(Library, VblankEventsCarryTheCountBeforeTheTick) {
    EXPECT_EQ(sceVideoOutAddVblankEvent(queue->Handle(), 1, nullptr), 0);
    // Several ticks go by without a poll, yet the queue holds one event afterwards, with the data
    // of the last tick.
    rig.clock.RunUntil(rig.clock.Now() + 3 * rig.Period());
    SceVideoOutVblankStatus vblank{};
    // The clock is parked, so the status and the event describe the same tick and can be compared
    // exactly.
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &vblank), 0);
    const auto events = Poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 7u);
    EXPECT_EQ(sceVideoOutGetEventId(&events[0]), 1);
    s64 data = 0;
    ASSERT_EQ(sceVideoOutGetEventData(&events[0], &data), 0);
    // The event is triggered with the count as it was before its tick, and the status already
    // includes the tick: a status count of 4 goes with event data 3.
    EXPECT_EQ(static_cast<u64>(data), vblank.count - 1);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue->Handle(), 1), 0);
    rig.clock.RunUntil(rig.clock.Now() + 3 * rig.Period());
    EXPECT_TRUE(Poll().empty());
}

TEST_F(Library, EventCallsCheckQueueHandleAndRecord) {
    // The queue is good here, so the handle alone decides the code; the next three calls have a
    // good handle and a bad queue.
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 2, nullptr), kInvalidHandle);
    EXPECT_EQ(sceVideoOutAddFlipEvent(999, 1, nullptr), kInvalidQueue);
    EXPECT_EQ(sceVideoOutAddVblankEvent(999, 1, nullptr), kInvalidQueue);
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(999, 1), kInvalidQueue);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue->Handle(), 3), kInvalidHandle);

    // Pairs of event identifier and expected answer. Different identifiers may share an id, as 7
    // and 0x63 both give 1 and 0x10006 gives 0 just like 6, while 5 and 0x64 are refused.
    const std::pair<u64, s32> ids[] = {{6, 0},  {7, 1},  {0x63, 1},           {0x59, 2},
                                       {0x51, 8}, {0x58, 12}, {0x10006, 0}, {5, kInvalidEvent},
                                       {0x64, kInvalidEvent}};
    for (const auto& [ident, id] : ids) {
        OrbisKernelEvent ev{};
        ev.ident = ident;
        ev.filter = OrbisKernelEvent::VideoOut;
        EXPECT_EQ(sceVideoOutGetEventId(&ev), id) << ident;
    }
    // The identifier is that of a flip event but the filter is not the video-out one, so all three
    // readers must refuse it.
    OrbisKernelEvent other{};
    other.ident = 6;
    other.filter = OrbisKernelEvent::User;
    s64 data = 0;
    EXPECT_EQ(sceVideoOutGetEventId(&other), kInvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventData(&other, &data), kInvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventCount(&other), kInvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventId(nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventData(nullptr, &data), kInvalidAddress);
    // This record has the wrong filter as well, and the answer is still the address error: null
    // pointers are checked before the filter.
    EXPECT_EQ(sceVideoOutGetEventData(&other, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventCount(nullptr), kInvalidAddress);
}

TEST_F(Library, StatusRecords) {
    FlipStatus flip{};
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetFlipStatus(3, &flip), kInvalidHandle);
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, &flip), 0);
    // Before a flip has been shown, argument and buffer both read -1, which can't be mistaken for
    // slot 0.
    EXPECT_EQ(flip.flipArg, -1);
    EXPECT_EQ(flip.currentBuffer, -1);
    SceVideoOutVblankStatus vblank{};
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetVblankStatus(3, &vblank), kInvalidHandle);
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, &vblank), 0);
    EXPECT_EQ(vblank.count, 1u);  // the tick at time 0

    // The buffer is filled with a pattern before the call, so bytes that the call leaves alone can
    // be told from bytes it writes.
    unsigned char bytes[48];
    std::memset(bytes, 0xAB, sizeof(bytes));
    auto* resolution = reinterpret_cast<SceVideoOutResolutionStatus*>(bytes);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(2, resolution), kInvalidHandle);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, resolution), 0);
    EXPECT_EQ(resolution->outputWidth, 1920u);
    EXPECT_EQ(resolution->visibleHeight, 1080u);
    EXPECT_EQ(resolution->refreshRateCode, 3u);
    EXPECT_EQ(resolution->screenInches, 50.0f);
    EXPECT_EQ(bytes[44], 0xAB);  // the last four bytes are the port's own
    // The rest of the test runs on a closed port. The resolution status now refuses handle 1, but
    // the label address, flip rate and margin calls below still accept it.
    sceVideoOutClose(1);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, resolution), kInvalidHandle);

    uintptr_t labels = 0;
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(4, &labels), kInvalidHandle);
    // On success the call returns the number of labels, not 0, so a caller can't treat a nonzero
    // result as an error.
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &labels), 16);
    for (int i = 0; i < 16; ++i) {
        // The labels are the port's own array, one for each buffer slot and 8 bytes apart: label 3
        // lies at labels + 24.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&rig.port->labels[i]), labels + 8 * i);
    }

    EXPECT_EQ(sceVideoOutIsFlipPending(0), kInvalidHandle);
    EXPECT_EQ(sceVideoOutSetFlipRate(0, 1), kInvalidHandle);
    EXPECT_EQ(sceVideoOutSetFlipRate(1, -3), 0);
    // The rate is stored as given; a negative value is neither refused nor clamped.
    EXPECT_EQ(rig.port->flip_rate.load(), -3);
    EXPECT_EQ(sceVideoOutWaitVblank(5), kInvalidHandle);
    EXPECT_EQ(sceVideoOutSetWindowModeMargins(1, 2, 3), 0);
}

TEST_F(Library, WaitVblankReturnsAfterTheNextTick) {
    std::atomic<bool> done{false};
    // The call blocks until a tick, and this test's main thread is the one that moves the clock,
    // so the wait needs a second thread.
    std::thread waiter([&] {
        EXPECT_EQ(sceVideoOutWaitVblank(1), 0);
        done = true;
    });
    // Real time, not the rig's clock: however long the host waits, the call must not return while
    // the manual clock is parked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);  // the clock stands still
    rig.clock.RunUntil(rig.clock.Now() + 2 * rig.Period());
    // done is read only after the join, so the waiter has certainly finished by then.
    waiter.join();
    EXPECT_TRUE(done);
}

TEST_F(Library, GammaAndColour) {
    SceVideoOutColorSettings settings{1.0f};
    // The allowed range is 0.1 to 2.0 with both ends included. NaN is listed because every ordered
    // comparison with it is false, so a test for too small or too large would let it through.
    const std::pair<float, s32> cases[] = {
        {0.1f, 0},
        {2.0f, 0},
        {1.0f, 0},
        {0.09f, kInvalidValue},
        {2.01f, kInvalidValue},
        {std::numeric_limits<float>::quiet_NaN(), kInvalidValue},
        {-std::numeric_limits<float>::infinity(), kInvalidValue},
    };
    for (const auto& [gamma, result] : cases) {
        // Reset before each case to a value that is not in the table. After a refusal, 1.5 must
        // still be there, which shows that the record was not touched.
        settings.gamma = 1.5f;
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, gamma), result) << gamma;
        EXPECT_EQ(settings.gamma, result == 0 ? gamma : 1.5f);
    }
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(nullptr, 1.0f), kInvalidAddress);
    settings.gamma = 0.7f;
    EXPECT_EQ(sceVideoOutAdjustColor(1, nullptr), kInvalidAddress);
    EXPECT_EQ(sceVideoOutAdjustColor(9, &settings), kInvalidHandle);
    EXPECT_EQ(sceVideoOutAdjustColor(1, &settings), 0);
    // The presenter writes gamma under this mutex. The value is passed on without arithmetic, so
    // comparing floats exactly is fine.
    std::scoped_lock lock(rig.presenter.mutex);
    EXPECT_EQ(rig.presenter.gamma, 0.7f);
}

TEST_F(Library, ModesAndHdr) {
    // Eight bytes longer than the size of 32 passed below, to catch a write past the end.
    unsigned char bytes[40];
    std::memset(bytes, 0, sizeof(bytes));
    auto* mode = reinterpret_cast<Mode*>(bytes);
    sceVideoOutModeSetAny_(mode, 32);
    EXPECT_EQ(mode->size, 32u);
    // The size takes bytes 0 to 3 and every other byte of the 32 becomes 0xFF; byte 32 must keep
    // its 0.
    for (int i = 4; i < 32; ++i) {
        EXPECT_EQ(bytes[i], 0xFF) << i;
    }
    EXPECT_EQ(bytes[32], 0);
    sceVideoOutModeSetAny_(nullptr, 32);

    // Starts with all bits set, so a capability of 0 further down must have been written by the
    // call.
    SceVideoOutDeviceCapabilityInfo info{~0ull};
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, nullptr), kInvalidAddress);
    DescribeGame(0);
    // The next three calls each have one bad argument: the handle, the second parameter, then the
    // mode pointer.
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(2, 0, mode, nullptr, 0, 0), kInvalidHandle);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 1, mode, nullptr, 0, 0), kInvalidValue);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, nullptr, nullptr, 0, 0), kInvalidAddress);
    mode->colorimetry = kColorimetryHdr;
    // Asking for HDR in a game that doesn't declare it is no error: the call succeeds and leaves
    // the port's request unset.
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), 0);
    EXPECT_FALSE(rig.port->hdr_requested);  // the game does not declare HDR
    rig.presenter.hdr_available = true;
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
    // The display now offers HDR, but the game still doesn't declare it, and the capability needs
    // both.
    EXPECT_EQ(info.capability, 0u);

    DescribeGame(kHdrAttribute);
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
    EXPECT_EQ(info.capability, kCapabilityHdr);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), 0);
    EXPECT_TRUE(rig.port->hdr_requested);
    // A colorimetry that the call doesn't know is refused, and the HDR request made before stays
    // in force.
    mode->colorimetry = 3;
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), kInvalidValue);
    EXPECT_TRUE(rig.port->hdr_requested);
    mode->colorimetry = kColorimetryAny;
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), 0);
    // Asking for any colorimetry is a valid mode without HDR, so it withdraws the request.
    EXPECT_FALSE(rig.port->hdr_requested);
    rig.presenter.hdr_available = false;
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
    // The opposite half of the condition: the game declares HDR and the display doesn't offer it.
    EXPECT_EQ(info.capability, 0u);
    DescribeGame(0);
}

TEST_F(Library, EndOfPipeFlipsCheckTheBufferFirst) {
    EXPECT_EQ(sceVideoOutSubmitEopFlip(3, 0, 1, 0, nullptr), kInvalidHandle);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 16, 1, 0, nullptr), kInvalidIndex);
    // As a signed number this is -1, which sceVideoOutSubmitFlip accepts; the end-of-pipe call
    // refuses it.
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 0xFFFFFFFF, 1, 0, nullptr), kInvalidIndex);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 2, 1, 0, nullptr), kInvalidIndex);  // free slot
    // Nothing was left waiting for the interrupt.
    Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxFlip);
    // A refused call that had still set up work for the flip interrupt would show up here as a
    // pending flip.
    EXPECT_EQ(Status().flipPendingNum, 0);
}

TEST_F(Library, AnEndOfPipeFlipWhoseLabelIsSetGoesStraightToTheQueue) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 0x55, nullptr), 0);
    EXPECT_EQ(Status().gcQueueNum, 0);  // counted when the interrupt comes
    // Stands in for the GPU, which the rig doesn't have. It must come before the signal, or the
    // interrupt would wait for the label.
    rig.port->labels[1] = 1;
    Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxFlip);
    const FlipStatus queued = Status();
    // The interrupt has moved the flip to the driver's queue, but the clock stands still, so it
    // counts in both numbers until ShowFlips.
    EXPECT_EQ(queued.gcQueueNum, 1);
    EXPECT_EQ(queued.flipPendingNum, 1);
    ShowFlips(1);
    // The capture spans the submit, the interrupt and the flip, so the late-label message was
    // printed in none of them.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("before its label"), std::string::npos);
    const FlipStatus shown = Status();
    EXPECT_EQ(shown.gcQueueNum, 0);
    EXPECT_EQ(shown.flipArg, 0x55);
    EXPECT_EQ(shown.currentBuffer, 1);
}

TEST_F(Library, AnEndOfPipeFlipWithoutItsLabelWaitsTwentyMillisecondsAndSaysSoFiveTimes) {
    // The five lines are counted per process: the flips run in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This runs in the child process only. It reports through stderr and the exit code, because
    // checks that fail there don't reach the parent's results.
    const auto flips = [this] {
        testing::internal::CaptureStdout();
        bool waited = true;
        // Six flips for five lines: the last one must still wait and be shown, but without a
        // message.
        for (int i = 0; i < 6; ++i) {
            if (sceVideoOutSubmitEopFlip(1, 0, 1, i, nullptr) != 0) {
                // The parent expects exit code 0, so leaving with 1 fails the test at once.
                std::_Exit(1);
            }
            // The wait happens inside Signal, on the calling thread and in real time, so it is
            // timed with the host's clock around that call and not with the rig's.
            const auto start = std::chrono::steady_clock::now();
            Platform::IrqController::Instance().Signal(Platform::InterruptId::GfxFlip);
            waited = waited && std::chrono::steady_clock::now() - start >=
                                   std::chrono::milliseconds(20);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line =
            "VideoOut: flip IRQ for buffer 0 before its label was set; flipping anyway\n";
        std::size_t lines = 0;
        // Counts the occurrences by searching on from one character past the last hit, until
        // nothing more is found.
        for (std::size_t at = out.find(line); at != std::string::npos;
             at = out.find(line, at + 1)) {
            ++lines;
        }
        ShowFlips(6);
        const FlipStatus status = Status();
        // EXPECT_EXIT matches its pattern against stderr, so the findings go there as one line.
        std::fprintf(stderr, "lines %zu waited %d shown %llu arg %lld\n", lines, waited ? 1 : 0,
                     static_cast<unsigned long long>(status.count),
                     static_cast<long long>(status.flipArg));
        std::fflush(stderr);
        // Ends the child without running destructors, so the rig is not torn down and the exit
        // code is just this 0.
        std::_Exit(0);
    };
    // All six flips were shown, and the last argument is 5 because i runs from 0 to 5.
    EXPECT_EXIT(flips(), testing::ExitedWithCode(0), "lines 5 waited 1 shown 6 arg 5");
}

TEST(LibraryRegistration, AddsThirtyExportsByNid) {
    VideoOutTest::FakePresenter presenter;
    // Comes before RegisterLib, which creates the driver with the presenter set at that time.
    SetPresenter(&presenter);
    // The symbol table is shared by the whole process and may hold other libraries' symbols, so
    // only the difference is checked: 27 names plus 3 second NIDs make 30.
    const u32 before = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Presenter(), &presenter);
    EXPECT_EQ(Core::Loader::SymbolCount() - before, 30u);

    // One expected pair: a key to look up and the function it must lead to. The key is a symbol
    // name in by_name and a ready NID in aliases.
    struct Export {
        const char* name;
        const void* function;
    };
    // Named as the console names them; three carry a trailing underscore in
    // the name their NID is made from.
    const Export by_name[] = {
        {"sceVideoOutGetFlipStatus", HleAddress(&sceVideoOutGetFlipStatus)},
        {"sceVideoOutSubmitFlip", HleAddress(&sceVideoOutSubmitFlip)},
        {"sceVideoOutRegisterBuffers", HleAddress(&sceVideoOutRegisterBuffers)},
        {"sceVideoOutAddFlipEvent", HleAddress(&sceVideoOutAddFlipEvent)},
        {"sceVideoOutAddVblankEvent", HleAddress(&sceVideoOutAddVblankEvent)},
        {"sceVideoOutSetFlipRate", HleAddress(&sceVideoOutSetFlipRate)},
        {"sceVideoOutSetBufferAttribute", HleAddress(&sceVideoOutSetBufferAttribute)},
        {"sceVideoOutGetResolutionStatus", HleAddress(&sceVideoOutGetResolutionStatus)},
        {"sceVideoOutOpen", HleAddress(&sceVideoOutOpen)},
        {"sceVideoOutIsFlipPending", HleAddress(&sceVideoOutIsFlipPending)},
        {"sceVideoOutUnregisterBuffers", HleAddress(&sceVideoOutUnregisterBuffers)},
        {"sceVideoOutGetBufferLabelAddress", HleAddress(&sceVideoOutGetBufferLabelAddress)},
        {"sceVideoOutClose", HleAddress(&sceVideoOutClose)},
        {"sceVideoOutGetVblankStatus", HleAddress(&sceVideoOutGetVblankStatus)},
        {"sceVideoOutGetDeviceCapabilityInfo_", HleAddress(&sceVideoOutGetDeviceCapabilityInfo)},
        {"sceVideoOutWaitVblank", HleAddress(&sceVideoOutWaitVblank)},
        {"sceVideoOutGetEventId", HleAddress(&sceVideoOutGetEventId)},
        {"sceVideoOutGetEventData", HleAddress(&sceVideoOutGetEventData)},
        {"sceVideoOutGetEventCount", HleAddress(&sceVideoOutGetEventCount)},
        {"sceVideoOutColorSettingsSetGamma_", HleAddress(&sceVideoOutColorSettingsSetGamma)},
        {"sceVideoOutAdjustColor_", HleAddress(&sceVideoOutAdjustColor)},
        {"sceVideoOutDeleteFlipEvent", HleAddress(&sceVideoOutDeleteFlipEvent)},
        {"sceVideoOutDeleteVblankEvent", HleAddress(&sceVideoOutDeleteVblankEvent)},
        {"sceVideoOutModeSetAny_", HleAddress(&sceVideoOutModeSetAny_)},
        {"sceVideoOutConfigureOutputMode_", HleAddress(&sceVideoOutConfigureOutputMode_)},
        {"sceVideoOutSetWindowModeMargins", HleAddress(&sceVideoOutSetWindowModeMargins)},
        {"sceVideoOutSubmitChangeBufferAttribute",
         HleAddress(&sceVideoOutSubmitChangeBufferAttribute)},
    };
    for (const Export& e : by_name) {
        // The name is hashed to its NID first, because the table is searched by NID. A wrong NID
        // at registration therefore fails here even when the total is right.
        EXPECT_EQ(reinterpret_cast<const void*>(Core::Loader::FindSymbol(Nid::FromSymbol(e.name))),
                  e.function)
            << e.name;
    }
    // Second NIDs of three exports.
    const Export aliases[] = {
        {"8XGijEoThE0", HleAddress(&sceVideoOutGetResolutionStatus)},
        {"Ek+VR4lcJQI", HleAddress(&sceVideoOutAddVblankEvent)},
        {"d1AjT2uZJn0", HleAddress(&sceVideoOutGetVblankStatus)},
    };
    for (const Export& e : aliases) {
        // These keys are NIDs already and are looked up as they are.
        EXPECT_EQ(reinterpret_cast<const void*>(Core::Loader::FindSymbol(e.name)), e.function)
            << e.name;
        // The resolver is given the NID with a suffix, as in 8XGijEoThE0#A#B, and must find the
        // same function.
        EXPECT_EQ(qmgpu_resolve((std::string(e.name) + "#A#B").c_str()), e.function);
    }

    // Registering again replaces the driver.
    VideoOutDriver* first = driver.get();
    RegisterLib(&resolver);
    EXPECT_NE(driver.get(), first);
    // The driver holds a pointer to the presenter, which is a local of this test, so it has to go
    // first. Clearing both also leaves nothing behind in the library's globals.
    driver.reset();
    SetPresenter(nullptr);
}

} // namespace library_test
} // namespace
