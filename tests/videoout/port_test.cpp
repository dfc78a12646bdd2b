// The display port: registering, unregistering and changing display buffers,
// opening and closing, and the pixel-format names.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/videoout/driver.h"
#include "fakes.h"

namespace {
namespace port_test {

using namespace Libraries::VideoOut;
using VideoOutTest::Attribute;
using VideoOutTest::Rig;

// These codes have the top bit set, so the cast makes them negative as s32. Success in the tests
// below is zero or more: a group index from Register, or the handle 1 from Open.
constexpr s32 kInvalidValue = static_cast<s32>(0x80290001);
constexpr s32 kWidthAbovePitch = static_cast<s32>(0x80290004);
constexpr s32 kTilingMode = static_cast<s32>(0x80290007);
constexpr s32 kAspectRatio = static_cast<s32>(0x80290008);
constexpr s32 kBusy = static_cast<s32>(0x80290009);
constexpr s32 kNoGroup = static_cast<s32>(0x8029000F);
constexpr s32 kOccupied = static_cast<s32>(0x80290010);

// The slots and groups as plain bytes, to see that a refusal wrote nothing.
std::string Snapshot(VideoOutPort* port) {
    std::scoped_lock lock(port->status_mutex);
    // The raw bytes of the slot array, padding included. That is enough for comparing the same
    // port with itself: if nothing was written between two snapshots, they match.
    std::string bytes(reinterpret_cast<const char*>(port->slots.data()), sizeof(port->slots));
    for (const BufferAttributeGroup& g : port->groups) {
        // The flag goes in as one byte, 0 or 1, and the attribute as its own bytes. Labels are not
        // part of the snapshot.
        bytes.push_back(g.occupied ? 1 : 0);
        bytes.append(reinterpret_cast<const char*>(&g.attribute), sizeof(g.attribute));
    }
    return bytes;
}

// One registration attempt on a fresh rig. A null edit leaves the default attribute as it is, and
// log need only be a part of the captured text.
struct RegisterCase {
    const char* name;
    s32 start;
    s32 count;
    void (*edit)(BufferAttribute&);
    s32 expected;
    const char* log;  ///< the Error line, or null when none is written
};

// The range rows sit on both sides of the sixteen-slot limit: 0 + 16 ends at the last slot and
// passes, while 15 + 2 = 17 is refused. An expected 0 is both success and the index of the first
// group, since the rig holds no earlier registration.
const RegisterCase kRegisterCases[] = {
    {"two at 0", 0, 2, nullptr, 0, nullptr},
    {"all sixteen", 0, 16, nullptr, 0, nullptr},
    {"15 + 2", 15, 2, nullptr, kInvalidValue,
     "Attempted to register too many buffers startIndex = 15, bufferNum = 2"},
    {"start -1", -1, 1, nullptr, kInvalidValue,
     "Attempted to register too many buffers startIndex = -1, bufferNum = 1"},
    {"seventeen", 0, 17, nullptr, kInvalidValue, "too many buffers"},
    {"negative count", 0, -1, nullptr, kInvalidValue, "too many buffers"},
    {"reserved0", 0, 1, [](BufferAttribute& a) { a.reserved0 = 1; }, kInvalidValue,
     "Invalid reserved members"},
    {"reserved1", 0, 1, [](BufferAttribute& a) { a.reserved1 = 1; }, kInvalidValue,
     "Invalid reserved members"},
    {"aspect ratio", 0, 1, [](BufferAttribute& a) { a.aspectRatio = 1; }, kAspectRatio,
     "Invalid aspect ratio = 1"},
    {"width above pitch", 0, 1, [](BufferAttribute& a) { a.width = a.pitchInPixel + 1; },
     kWidthAbovePitch, "Buffer width 1281 is larger than pitch 1280"},
    {"width equal to pitch", 0, 1, [](BufferAttribute& a) { a.width = a.pitchInPixel; }, 0,
     nullptr},
    {"tiling 1", 0, 1, [](BufferAttribute& a) { a.tilingMode = 1; }, 0, nullptr},
    {"tiling 2", 0, 1, [](BufferAttribute& a) { a.tilingMode = 2; }, kTilingMode,
     "Invalid tilingMode = 2"},
};

// Each row gets its own rig, so no slot or group taken by one case can change the answer of the
// next. A non-zero expected value selects the refusal checks: same snapshot, no surface handed to
// the presenter, and the log text.
TEST(VideoOutPort, RegistrationChecksAnswerTheirCodeAndWriteNothing) {
    for (const RegisterCase& c : kRegisterCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        BufferAttribute attribute = Attribute();
        if (c.edit != nullptr) {
            c.edit(attribute);
        }
        // Taken after the edit and just before the call, so a later difference can come only from
        // Register.
        const std::string before = Snapshot(rig.port);
        testing::internal::CaptureStderr();
        const s32 result = rig.Register(c.start, c.count, &attribute);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(Snapshot(rig.port), before);
            EXPECT_TRUE(rig.presenter.surfaces.empty());
            // Searching for a null pointer would be undefined, so a refusal row without a log text
            // ends the test here.
            ASSERT_NE(c.log, nullptr);
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(rig.presenter.surfaces.size(), static_cast<std::size_t>(c.count));
            // Checks the last slot of the range: for "all sixteen" that is slot 15, with address
            // kBase + 15 * kStride.
            EXPECT_EQ(rig.port->slots[c.start + c.count - 1].address,
                      Rig::kBase + (c.start + c.count - 1) * Rig::kStride);
        }
    }
}

// Pairs of slots fill the four groups in turn: 0 and 1 go to group 0, 2 and 3 to group 1, 4 and 5
// to group 2, 6 and 7 to group 3. Register answers the group index, which is what unregistering
// and attribute changes take later.
TEST(VideoOutPort, GroupsAreTakenInOrderAndFreedByUnregistering) {
    Rig rig;
    // Written before any registration, so that the zero seen below must come from registering slot
    // 2.
    rig.port->labels[2] = 1;
    EXPECT_EQ(rig.Register(0, 2), 0);
    BufferAttribute other = Attribute(PixelFormat::A2R10G10B10);
    EXPECT_EQ(rig.Register(2, 2, &other), 1);
    EXPECT_EQ(rig.port->labels[2].load(), 0u);  // registering clears the label
    EXPECT_EQ(rig.port->groups[1].attribute.pixelFormat, PixelFormat::A2R10G10B10);

    testing::internal::CaptureStderr();
    // Slot 1 already belongs to group 0. Unlike the refusals in the table above, this one leaves
    // no video-out line on stderr.
    EXPECT_EQ(rig.Register(1, 1), kOccupied);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Lib.VideoOut"), std::string::npos);

    EXPECT_EQ(rig.Register(4, 2), 2);
    EXPECT_EQ(rig.Register(6, 2), 3);
    // With every group taken, the group check comes before the range check.
    EXPECT_EQ(rig.Register(15, 2), kNoGroup);
    // Slot 8 is free and in range, so the lack of a group is the only reason to refuse it.
    EXPECT_EQ(rig.Register(8, 1), kNoGroup);

    // The 1 is a group index, not a slot: group 1 holds slots 2 and 3, and slot 0 in group 0 must
    // stay registered.
    EXPECT_EQ(rig.driver->UnregisterBuffers(rig.port, 1), 0);
    // A group of -1 marks a slot as free. The address is no sign of that, because it stays behind
    // after unregistering.
    EXPECT_EQ(rig.port->slots[2].group, -1);
    EXPECT_EQ(rig.port->slots[3].group, -1);
    EXPECT_EQ(rig.port->slots[3].address, Rig::kBase + 3 * Rig::kStride);  // kept
    EXPECT_EQ(rig.port->slots[0].group, 0);
    const BufferAttribute a = Attribute();
    // Group 1 is no longer occupied, so changing it and unregistering it a second time are both
    // refused.
    EXPECT_EQ(rig.driver->ChangeBufferAttribute(rig.port, 1, &a), kInvalidValue);
    EXPECT_EQ(rig.driver->UnregisterBuffers(rig.port, 1), kInvalidValue);
    // The valid indices are 0 to 3; these are the nearest values outside on either side.
    for (const s32 bad : {4, -1}) {
        EXPECT_EQ(rig.driver->UnregisterBuffers(rig.port, bad), kInvalidValue);
        EXPECT_EQ(rig.driver->ChangeBufferAttribute(rig.port, bad, &a), kInvalidValue);
    }
    EXPECT_EQ(rig.Register(2, 2), 1);  // the same slots again, in the freed group
}

// ChangeBufferAttribute answers the same codes as a registration with the same fault, and a
// refused change must leave the group's stored attribute alone.
TEST(VideoOutPort, AttributeChangesRunTheRegistrationChecks) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 2), 0);
    BufferAttribute bad = Attribute();
    bad.tilingMode = 2;
    EXPECT_EQ(rig.driver->ChangeBufferAttribute(rig.port, 0, &bad), kTilingMode);
    // Starts again from the default attribute. With tilingMode still 2, the next refusal would not
    // show that the aspect ratio is checked.
    bad = Attribute();
    bad.aspectRatio = 3;
    EXPECT_EQ(rig.driver->ChangeBufferAttribute(rig.port, 0, &bad), kAspectRatio);
    EXPECT_EQ(rig.port->groups[0].attribute.aspectRatio, 0u);
    BufferAttribute changed = Attribute(PixelFormat::A16R16G16B16Float);
    // 640 is below the default pitch of 1280, so the width check passes and the new attribute
    // replaces the stored one.
    changed.width = 640;
    EXPECT_EQ(rig.driver->ChangeBufferAttribute(rig.port, 0, &changed), 0);
    EXPECT_EQ(rig.port->groups[0].attribute.width, 640u);
    // The presenter hears of the buffers once, at registration.
    EXPECT_EQ(rig.presenter.surfaces.size(), 2u);
}

// Open answers 1, the only handle that GetPort accepts here, and Close takes that same handle. A
// second Open is refused until Close has cleared is_open.
TEST(VideoOutPort, OpensOnceUntilClosed) {
    Rig rig;
    EXPECT_EQ(rig.driver->Open(nullptr), 1);
    EXPECT_EQ(rig.driver->Open(nullptr), kBusy);
    EXPECT_TRUE(rig.port->is_open);
    rig.driver->Close(1);
    EXPECT_FALSE(rig.port->is_open);
    EXPECT_EQ(rig.driver->Open(nullptr), 1);
    EXPECT_EQ(rig.driver->GetPort(1), rig.port);
    EXPECT_EQ(rig.driver->GetPort(0), nullptr);
    EXPECT_EQ(rig.driver->GetPort(2), nullptr);
    EXPECT_EQ(rig.port->resolution.outputWidth, 1920u);
    EXPECT_EQ(rig.port->resolution.visibleHeight, 1080u);
}

// Close sets the counters back but does not empty the flip queue. Both flips are still shown
// afterwards and each takes one off: pending goes from 2 to 0 at Close, then to -2.
TEST(VideoOutPort, CloseResetsThePortWhileQueuedFlipsStillCountDown) {
    Rig rig;
    ASSERT_EQ(rig.driver->Open(nullptr), 1);
    ASSERT_EQ(rig.Register(0, 2), 0);
    // These values differ from the reset ones, so the checks below can tell that Close changed
    // them. The label must be written after Register, which clears it.
    rig.port->flip_rate = 3;
    rig.port->hdr_requested = true;
    rig.port->labels[1] = 1;
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 5, true));
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 1, 6, true));
    rig.driver->Close(1);
    {
        std::scoped_lock lock(rig.port->status_mutex);
        EXPECT_EQ(rig.port->flip_status.flipPendingNum, 0);
        EXPECT_EQ(rig.port->flip_status.flipArg, -1);
        EXPECT_EQ(rig.port->flip_status.currentBuffer, -1);
        EXPECT_EQ(rig.port->slots[0].group, -1);
        EXPECT_FALSE(rig.port->groups[0].occupied);
    }
    EXPECT_EQ(rig.port->labels[1].load(), 0u);
    EXPECT_EQ(rig.port->flip_rate.load(), 0);
    EXPECT_TRUE(rig.port->hdr_requested);  // survives Close
    // The block above has released the status lock, so the queued flips can update the status
    // while the clock runs.
    rig.clock.RunUntil(10 * rig.Period());
    std::scoped_lock lock(rig.port->status_mutex);
    // The two flips outlive Close in the totals: both are counted, and flipArg is that of the
    // later one.
    EXPECT_EQ(rig.port->flip_status.count, 2u);
    EXPECT_EQ(rig.port->flip_status.flipPendingNum, -2);
    EXPECT_EQ(rig.port->flip_status.gcQueueNum, -2);
    EXPECT_EQ(rig.port->flip_status.flipArg, 6);
}

TEST(VideoOutPort, PixelFormatNames) {
    const std::pair<PixelFormat, const char*> names[] = {
        {PixelFormat::A8R8G8B8Srgb, "A8R8G8B8Srgb"},
        {PixelFormat::A8B8G8R8Srgb, "A8B8G8R8Srgb"},
        {PixelFormat::A2R10G10B10Srgb, "A2R10G10B10Srgb"},
        {PixelFormat::A2R10G10B10, "A2R10G10B10"},
        {PixelFormat::A2R10G10B10Bt2020Pq, "A2R10G10B10Bt2020Pq"},
        {PixelFormat::A16R16G16B16Float, "A16R16G16B16Float"},
    };
    for (const auto& [format, name] : names) {
        EXPECT_EQ(GetPixelFormatString(format), name);
    }
    // The value 1 matches no known format, and the name lookup ends the process with code 23.
    // EXPECT_EXIT runs the call in a child process, so the test program itself goes on.
    EXPECT_EXIT(GetPixelFormatString(static_cast<PixelFormat>(1)), testing::ExitedWithCode(23),
                "Unreachable code!\nUnknown pixel format 1");
}

// Registration does not refuse an unknown format. It is the lookup of the name for the Info line
// that stops the process, so the outcome depends on the log level. 0x1234 appears in the message
// as decimal 4660.
TEST(VideoOutPort, AnUnknownFormatStopsOnlyWhenItsNameIsLogged) {
    // The child then starts the test program anew instead of only forking, which matters because
    // the rig uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BufferAttribute odd = Attribute(static_cast<PixelFormat>(0x1234));
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        EXPECT_EXIT(
            {
                Rig rig;
                rig.Register(0, 1, &odd);
            },
            testing::ExitedWithCode(23), "Unknown pixel format 4660");
    } else {
        Rig rig;
        EXPECT_EQ(rig.Register(0, 1, &odd), 0);
    }
}

} // namespace port_test
} // namespace
