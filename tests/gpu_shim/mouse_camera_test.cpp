// The mouse camera on a synthetic image: the signature inside a camera
// routine assembled by llvm-mc (camera_routine.s) in a noted code segment,
// the four instruction sites, the camera-state chain and a camera object.
// Direct mode is switched on and off, the routine is run through the hook,
// and every register the routine holds must come back unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include <sys/mman.h>

#include "gpu/shim/mouse_camera.h"
#include "runtime/memory/code_segments.h"
#include "runtime/memory/memory_services.h"

namespace {

using Core::QuillmoorCam;

// Runs the QuillmoorCam singleton against a built image and a page that stands for the camera
// object. SetUp places the assembled routine so that its signature falls at kSignatureAt, fills
// the object's floats, makes the code executable and keeps a copy of it. The tests then patch and
// unpatch that code, run it, or call the turning methods directly. The singleton, the image and
// its noted segment last for the whole process, so SetUp and TearDown reset the camera around each
// test. Time comes from g_ms, which moves only when a test adds to it and is carried over from
// test to test.
std::int64_t g_ms = 100000;
std::int64_t TestMs() {
    return g_ms;
}

// The assembled routine reads its starting values from one such block and stores what it finds
// afterwards in another. The fields before ymm take 128 + 8 + 8 + 16 = 160 bytes.
struct RegisterBlock {
    std::uint64_t gpr[16];  // rax rbx rcx rdx rsi rdi rbp r8..r15, one unused
    std::uint64_t red_zone;
    std::uint64_t flags;
    std::uint64_t reserved[2];
    std::uint8_t ymm[16][32];
};
// The assembled routine cannot see this struct, so a moved field has to break the build here
// instead of mixing up registers at run time.
static_assert(offsetof(RegisterBlock, ymm) == 160);

using Routine = void (*)(std::uint64_t camera, const RegisterBlock* patterns, RegisterBlock* dump);

// Must reach past the state pointer, which lies 68164134 bytes after the signature, at 68180518.
constexpr std::uint64_t kImageSize = 72ull << 20;
// Only this first part is noted and made executable. The state pointer lies beyond it and stays
// writable.
constexpr std::uint64_t kCodeSize = 1ull << 20;
constexpr std::uint64_t kSignatureAt = 0x4000;

std::vector<std::uint8_t> RoutineBytes() {
    const char* path = std::getenv("QM_CAMERA_ROUTINE");
    // An unset variable becomes an empty path, because a null pointer must not reach the stream.
    // The file then fails to open and the result is empty, which SetUp reports.
    std::ifstream file(path != nullptr ? path : "", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class MouseCamera : public testing::Test {
protected:
    void SetUp() override {
        QuillmoorCam::SetClock(TestMs);
        // Comes before the image is rewritten, so that no state from an earlier test refers to the
        // old bytes.
        camera().ResetForTest();
        // One image for the process: noted segments are never forgotten.
        static std::uint8_t* const shared = static_cast<std::uint8_t*>(
            ::mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        static bool noted = false;
        image = shared;
        ASSERT_NE(image, MAP_FAILED);
        // The previous test left these pages readable and executable only, so they have to be
        // writable again before the copy.
        ASSERT_EQ(::mprotect(image, kCodeSize, PROT_READ | PROT_WRITE), 0);
        // An earlier test may have left the address of a chain here that is unmapped by now. Zero
        // ends the chain at its first step.
        std::memset(image + 68164134 + kSignatureAt, 0, 8);
        const std::vector<std::uint8_t> routine = RoutineBytes();
        ASSERT_FALSE(routine.empty()) << "camera routine not assembled";
        const auto sig = std::search(routine.begin(), routine.end(), std::begin(QuillmoorCam::kSignature),
                                     std::end(QuillmoorCam::kSignature));
        ASSERT_NE(sig, routine.end()) << "llvm-mc did not encode the two loads as the game does";
        // Moves the start back by the length of the code before the signature: with 0x20 bytes in
        // front of it, the routine starts at 0x3FE0 and the signature at 0x4000.
        const std::uint64_t start = kSignatureAt - static_cast<std::uint64_t>(sig - routine.begin());
        std::memcpy(image + start, routine.data(), routine.size());
        routine_entry = reinterpret_cast<Routine>(image + start);
        for (int i = 0; i < 4; ++i) {
            // Each site gets its own byte, 0xC0 to 0xC3, so saved bytes put back at the wrong site
            // do not match the copy in before.
            std::memset(image + kSignatureAt + QuillmoorCam::kSiteOffsets[i], 0xC0 + i, 9);
        }
        object = static_cast<std::uint8_t*>(::mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(object, MAP_FAILED);
        // Both offsets start with the same vertical angle, and 0x144 holds the horizontal one.
        SetFloat(0x140, 0.25f);
        SetFloat(0x150, 0.25f);
        SetFloat(0x144, 1.0f);
        SetFloat(0x1EC, 1.0f);   // upper vertical limit
        SetFloat(0x1F0, -1.0f);  // lower
        // From here on the code can run but not be written, so switching direct mode on has to
        // change the protection itself and put it back afterwards.
        ASSERT_EQ(::mprotect(image, kCodeSize, PROT_READ | PROT_EXEC), 0);
        if (!noted) {
            Core::NoteImageSegment(reinterpret_cast<std::uint64_t>(image), kCodeSize, 1 | 4);
            noted = true;
        }
        // Taken last, after every write to the code, so a test can compare the restored image with
        // it byte for byte.
        std::memcpy(before, image, sizeof(before));
    }
    void TearDown() override {
        // Resets the camera while the test clock is still in place. Only then is the clock taken
        // away.
        camera().ResetForTest();
        QuillmoorCam::SetClock(nullptr);
    }
    static QuillmoorCam& camera() { return QuillmoorCam::Instance(); }
    std::uint64_t Object() const { return reinterpret_cast<std::uint64_t>(object); }
    void SetFloat(int offset, float v) { std::memcpy(object + offset, &v, 4); }
    float GetFloat(int offset) const {
        float v;
        std::memcpy(&v, object + offset, 4);
        return v;
    }
    // Address of the signature. The hook, the return address and the state pointer are all
    // measured from it.
    std::uint64_t M() const { return reinterpret_cast<std::uint64_t>(image) + kSignatureAt; }

    std::uint8_t* image = nullptr;
    std::uint8_t* object = nullptr;
    Routine routine_entry = nullptr;
    std::uint8_t before[kSignatureAt + 8192];
};

TEST_F(MouseCamera, DirectModeWritesTheJumpAndNopsAndPutsBackExactlyTheSavedBytes) {
    ASSERT_TRUE(camera().SetEnabled(true));
    EXPECT_TRUE(camera().IsEnabled());
    EXPECT_EQ(camera().GetAddresses().hook, M());
    EXPECT_EQ(camera().GetAddresses().state_pointer, M() + 68164134);
    // The hook covers 18 bytes, the length of the signature, and the game's code goes on right
    // after them.
    EXPECT_EQ(qmcam_return, M() + 18);
    const std::uint8_t* hook = image + kSignatureAt;
    // A jump through the address stored directly behind it: 6 bytes of instruction and 8 of
    // address make 14, and four NOPs fill up the 18.
    const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(hook, jump, 6), 0);
    std::uint64_t target = 0;
    std::memcpy(&target, hook + 6, 8);
    EXPECT_EQ(target, reinterpret_cast<std::uint64_t>(&qmcam_stub));
    for (int i = 14; i < 18; ++i) {
        EXPECT_EQ(hook[i], 0x90);
    }
    for (const std::int64_t offset : QuillmoorCam::kSiteOffsets) {
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(hook[offset + i], 0x90) << offset;
        }
    }
    EXPECT_TRUE(camera().SetEnabled(true));  // the same state changes nothing
    // SetEnabled returns the resulting state, so false here means that direct mode is off, not
    // that the call failed.
    EXPECT_FALSE(camera().SetEnabled(false));
    EXPECT_EQ(std::memcmp(image, before, sizeof(before)), 0);
    // The code pages got their protection back: still executable, not writable.
    EXPECT_FALSE(Core::CanAccessCached(M(), 18, true));
}

TEST_F(MouseCamera, EveryRegisterTheGameCodeHoldsSurvivesAPass) {
    RegisterBlock patterns{};
    for (int i = 0; i < 16; ++i) {
        // Every register gets its own value with both halves filled, so a swapped register or one
        // restored only in its lower 32 bits is noticed.
        patterns.gpr[i] = 0x0101010101010101ull * static_cast<std::uint64_t>(i + 1) ^ 0x8000000000000000ull;
    }
    // The index is 12 because the order leaves out rsp: r8 is at 7, so r13 is at 12. The register
    // has to hold the object's address instead of a pattern.
    patterns.gpr[12] = Object();  // r13
    // The System V ABI lets code use the 128 bytes below rsp without moving it, so the hook must
    // not overwrite them.
    patterns.red_zone = 0x5EDC0DE5EDC0DEull;
    // The ABI expects the direction flag to be clear when C++ code is entered, so the hook has to
    // clear it for its own calls and still give it back set.
    patterns.flags = 0x2 | 0x1 | 0x4 | 0x10 | 0x40 | 0x80 | 0x400 | 0x800;  // DF set too
    for (int r = 0; r < 16; ++r) {
        for (int b = 0; b < 32; ++b) {
            patterns.ymm[r][b] = static_cast<std::uint8_t>(r * 32 + b + 7);
        }
    }
    const auto run = [&] {
        RegisterBlock dump{};
        routine_entry(Object(), &patterns, &dump);
        return dump;
    };
    const RegisterBlock plain = run();  // the original code
    ASSERT_TRUE(camera().SetEnabled(true));
    camera().Configure(true, 1.0f, 1.0f, 1.0f, false);
    // Cleared after the plain run, so the 0.7 checked below can come only from the hooked one.
    SetFloat(0x130, 0.0f);
    camera().OnMouseMotion(90.0f, 0.0f);  // no pass yet: replaces
    const RegisterBlock hooked = run();
    // The patch is removed before the comparisons, which work only on the two dumps and the
    // object.
    camera().SetEnabled(false);

    // Stops at 15 because the last slot holds no register.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(hooked.gpr[i], patterns.gpr[i]) << "register " << i;
        EXPECT_EQ(plain.gpr[i], patterns.gpr[i]) << "register " << i;
    }
    EXPECT_EQ(plain.red_zone, patterns.red_zone);
    EXPECT_EQ(hooked.red_zone, patterns.red_zone);
    constexpr std::uint64_t kStatus = 0x1 | 0x4 | 0x10 | 0x40 | 0x80 | 0x400 | 0x800;
    EXPECT_EQ(hooked.flags & kStatus, patterns.flags & kStatus);
    // Starts at 2 because the routine's two loads overwrite ymm0 and ymm1, which are compared with
    // the plain run below.
    for (int r = 2; r < 16; ++r) {
        EXPECT_EQ(std::memcmp(hooked.ymm[r], patterns.ymm[r], 32), 0) << "ymm" << r;
    }
    // The two loads ran after the turn, as the game's own would.
    EXPECT_FLOAT_EQ(GetFloat(0x130), 0.7f);
    // 900 counts turn by 1 radian at sensitivity 1, so 90 counts take the angle from 1.0 to 1.1.
    EXPECT_NEAR(GetFloat(0x144), 1.1f, 1e-6);
    float x0 = 0;
    std::memcpy(&x0, hooked.ymm[0], 4);
    EXPECT_EQ(x0, GetFloat(0x140));
    const std::uint8_t zero[28]{};
    // The load fills the lowest 4 bytes and clears the other 28, and the hook has to leave the
    // register in that same state.
    EXPECT_EQ(std::memcmp(hooked.ymm[0] + 4, zero, 28), 0);
    // The motion had no vertical part, so 0x140 is unchanged and both runs must load the same
    // value.
    EXPECT_EQ(std::memcmp(hooked.ymm[0], plain.ymm[0], 32), 0);
    EXPECT_EQ(std::memcmp(hooked.ymm[1], plain.ymm[1], 32), 0);
    // The pass used up the motion, so it cannot be applied a second time.
    EXPECT_EQ(camera().Pending(), std::make_pair(0.0f, 0.0f));
}

TEST_F(MouseCamera, TurnsFollowTheLimitsAndWrapAround) {
    camera().Configure(true, 1.0f, 1.0f, 1.0f, false);
    // The object's own limits, when sane.
    SetFloat(0x140, 0.9f);
    // 0.9 + 900 / 900 would be 1.9 and is cut to the object's upper limit of 1.0. The two other
    // offsets must receive the cut value as well.
    camera().Turn(Object(), 0.0f, 900.0f);
    EXPECT_FLOAT_EQ(GetFloat(0x140), 1.0f);
    EXPECT_FLOAT_EQ(GetFloat(0x150), 1.0f);
    EXPECT_FLOAT_EQ(GetFloat(0x26C), 1.0f);
    // Insane limits give -1.94 .. 1.71.
    SetFloat(0x1EC, 5.0f);
    // With 5.0 as upper limit the object's limits are not used: 1.0 + 3.0 = 4.0 is cut to 1.71.
    camera().Turn(Object(), 0.0f, 2700.0f);
    EXPECT_FLOAT_EQ(GetFloat(0x140), 1.71f);
    SetFloat(0x144, 3.0f);
    // 3.0 + 450 / 900 = 3.5 is above pi, so a full circle is taken off, which gives about -2.78.
    camera().Turn(Object(), 450.0f, 0.0f);
    EXPECT_NEAR(GetFloat(0x144), 3.5f - 2 * std::numbers::pi_v<float>, 1e-5);
    EXPECT_NEAR(GetFloat(0x270), GetFloat(0x144), 1e-7);
    // A sensitivity out of range is 1; 20 stays.
    for (const float bad : {0.0f, -1.0f, 20.5f}) {
        camera().Configure(true, bad, 1.0f, 1.0f, true);
        EXPECT_EQ(camera().Sensitivity(), 1.0f) << bad;
    }
    camera().Configure(true, 20.0f, 1.0f, 1.0f, true);
    EXPECT_EQ(camera().Sensitivity(), 20.0f);
}

TEST_F(MouseCamera, TheCameraStateChainTakesHalfTheTurn) {
    // Finds the addresses without patching the code, which is all that Turn needs to follow the
    // chain.
    ASSERT_TRUE(camera().InitializeAddresses());
    auto* chain = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto p = reinterpret_cast<std::uint64_t>(chain);
    const std::uint64_t q = p + 0x1000;
    const std::uint64_t r = p + 0x2000;
    // The links are followed in this order: the state pointer leads to p, p + 0x68 to q, and q +
    // 0x68 to r, where the two angles are stored.
    std::memcpy(reinterpret_cast<void*>(M() + 68164134), &p, 8);
    std::memcpy(reinterpret_cast<void*>(p + 0x68), &q, 8);
    const std::uint32_t live = 1;
    std::memcpy(reinterpret_cast<void*>(q + 0x84), &live, 4);
    std::memcpy(reinterpret_cast<void*>(q + 0x68), &r, 8);
    const float v0 = 1.6f;
    const float h0 = -3.1f;
    std::memcpy(reinterpret_cast<void*>(r + 0x148), &v0, 4);
    std::memcpy(reinterpret_cast<void*>(r + 0x14C), &h0, 4);
    camera().Configure(true, 1.0f, 1.0f, 1.0f, false);
    // Half of each turn is applied. Vertically 1.6 + 0.5 = 2.1 is cut to 1.71, although the
    // object's own limit is 1.0. Horizontally -3.1 - 0.1 = -3.2 is below -pi and gains a full
    // circle, about 3.08.
    camera().Turn(Object(), -180.0f, 900.0f);
    float v = 0;
    float h = 0;
    std::memcpy(&v, reinterpret_cast<void*>(r + 0x148), 4);
    std::memcpy(&h, reinterpret_cast<void*>(r + 0x14C), 4);
    EXPECT_FLOAT_EQ(v, 1.71f);
    EXPECT_NEAR(h, -3.2f + 2 * std::numbers::pi_v<float>, 1e-5);
    EXPECT_FLOAT_EQ(GetFloat(0x140), 0.25f);  // the object was left alone
    // A zero at q + 0x84 sends the turn to the object.
    const std::uint32_t dead = 0;
    std::memcpy(reinterpret_cast<void*>(q + 0x84), &dead, 4);
    // The object takes the whole turn, not half of it: 0.25 + 90 / 900 = 0.35.
    camera().Turn(Object(), 0.0f, 90.0f);
    EXPECT_FLOAT_EQ(GetFloat(0x140), 0.35f);
    ::munmap(chain, 0x3000);
}

TEST_F(MouseCamera, LockOnDropsMotionAndLateMotionReplaces) {
    ASSERT_TRUE(camera().SetEnabled(true));
    camera().Configure(true, 1.0f, 1.0f, 1.0f, false);
    // A 1 at 0x154 makes the next pass report a lock-on. That pass throws the waiting motion away
    // and leaves the angle at 1.0.
    SetFloat(0x154, 1.0f);
    camera().OnMouseMotion(90.0f, 0.0f);
    camera().Apply(Object());
    EXPECT_TRUE(camera().IsLockedOn());
    EXPECT_FLOAT_EQ(GetFloat(0x144), 1.0f);
    EXPECT_EQ(camera().Pending(), std::make_pair(0.0f, 0.0f));
    SetFloat(0x154, 0.0f);
    // This pass ends the lock-on and is the moment from which the 100 ms below are counted.
    camera().Apply(Object());
    EXPECT_FALSE(camera().IsLockedOn());
    g_ms += 10;
    camera().OnMouseMotion(5.0f, 1.0f);
    g_ms += 10;
    camera().OnMouseMotion(3.0f, 1.0f);
    // Both motions came within 100 ms of the last pass, so they add up: 5 + 3 and 1 + 1.
    EXPECT_EQ(camera().Pending(), std::make_pair(8.0f, 2.0f));
    // 10 + 10 + 81 = 101 ms, just over the limit.
    g_ms += 81;  // 101 ms since the last pass
    EXPECT_TRUE(camera().IsLockedOn());  // the camera code stopped running
    camera().OnMouseMotion(2.0f, 0.0f);
    // With no pass for that long the old 8 and 2 are dropped, so the new motion replaces them
    // instead of giving 10 and 2.
    EXPECT_EQ(camera().Pending(), std::make_pair(2.0f, 0.0f));
    camera().SetEnabled(false);
    camera().OnMouseMotion(4.0f, 0.0f);  // ignored outside direct mode
    EXPECT_EQ(camera().Pending(), std::make_pair(2.0f, 0.0f));
}

TEST_F(MouseCamera, TheDrawnPositionTurnsOnlyAtASaneDistance) {
    // Puts the target at 0xD0 and the drawn position at 0x100, both at x = y = 0, so their
    // distance is the difference in z.
    const auto place = [&](float tz, float pz) {
        SetFloat(0xD0, 0);
        SetFloat(0xD4, 0);
        SetFloat(0xD8, tz);
        SetFloat(0x100, 0);
        SetFloat(0x104, 0);
        SetFloat(0x108, pz);
    };
    // The distances 0.0005 and 100 are both refused, and the position must keep its exact value.
    place(0.0f, 0.0005f);
    camera().TurnDrawnPosition(Object(), 0.0f, 1.0f);
    EXPECT_EQ(GetFloat(0x108), 0.0005f);
    place(0.0f, 100.0f);
    camera().TurnDrawnPosition(Object(), 0.0f, 1.0f);
    EXPECT_EQ(GetFloat(0x108), 100.0f);
    place(0.0f, -10.0f);  // behind the target: h = atan2(0, 10) = 0
    // A quarter turn at distance 10 carries the offset (0, -10) in x and z to (-10, 0).
    camera().TurnDrawnPosition(Object(), 0.0f, static_cast<float>(std::numbers::pi / 2));
    EXPECT_NEAR(GetFloat(0x100), -10.0f, 1e-5);
    EXPECT_NEAR(GetFloat(0x108), 0.0f, 1e-5);
}

TEST_F(MouseCamera, RangeChecksAreCachedFor1000Ms) {
    EXPECT_FALSE(Core::CanAccessCached(0, 4, false));
    // The start plus 8 runs past the top of the address space, so the range must be refused
    // instead of wrapping round to low addresses.
    EXPECT_FALSE(Core::CanAccessCached(~0ull - 2, 8, false));
    auto* page = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto at = reinterpret_cast<std::uint64_t>(page);
    // Asked for writing first: this refusal must not be reused as the answer to the read that
    // follows.
    EXPECT_FALSE(Core::CanAccessCached(at, 4, true));
    EXPECT_TRUE(Core::CanAccessCached(at, 4, false));
    // Takes all access away behind the cache's back, so from here on an old answer and a new one
    // differ.
    ASSERT_EQ(::mprotect(page, 0x1000, PROT_NONE), 0);
    g_ms += 999;
    // Another address in the same page gets the old answer as well, so answers are kept for more
    // than the exact address asked about.
    EXPECT_TRUE(Core::CanAccessCached(at + 8, 4, false));  // the cached answer
    EXPECT_FALSE(Core::CanAccessCached(at, 4, true));
    g_ms += 1;
    // At 1000 ms the answer has run out, and the new check sees that the page is unreadable.
    EXPECT_FALSE(Core::CanAccessCached(at, 4, false));
    ::munmap(page, 0x1000);
}

TEST(MouseCameraSearch, NoSignatureLeavesTheStickModeAndIsNotSearchedAgain) {
    // This test needs a process without any noted segment, and the fixture above notes one that
    // stays.
    if (!Runtime::Memory::ExecutableSegments().empty()) {
        GTEST_SKIP() << "an image was noted by an earlier test of this process";
    }
    QuillmoorCam::Instance().ResetForTest();
    // Without an executable segment there is nowhere to search, so direct mode stays off and the
    // call returns false.
    EXPECT_FALSE(QuillmoorCam::Instance().SetEnabled(true));
    EXPECT_FALSE(QuillmoorCam::Instance().IsEnabled());
    // An image that appears later is not looked at: the search ran once.
    auto* code = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memcpy(code + 0x8000, QuillmoorCam::kSignature, 18);
    // Noted as readable and executable, like the fixture's image, so a second search would find
    // the signature in it.
    Core::NoteImageSegment(reinterpret_cast<std::uint64_t>(code), 0x10000, 5);
    EXPECT_FALSE(QuillmoorCam::Instance().InitializeAddresses());
}

} // namespace
