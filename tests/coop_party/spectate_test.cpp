// Spectating: targets, ends, watches, the spectator's pad, cameras, boss bars,
// catches and following the target.

#include <cmath>

#include <gtest/gtest.h>

#include "coop_rules/vitals_rows.h"
#include "model/party/spectate.h"

namespace {
namespace spectate_test {

using namespace Core::Quillmoor;

// The map the spectator is on in these tests. Rows on 0x17000000 are on another map, and passing 0
// as the map must match nobody.
constexpr u32 kMap = 0x18000000;

// Adds a lamp count to the shared row helper. The call inside must stay qualified: a plain Row
// with these four arguments would pick this function again, through the default lamp_uses, and
// recurse.
MemberVitals Row(std::string name, u32 map, Vital vital, Vec3 position = {}, s32 lamp_uses = 0) {
    MemberVitals row = QmTest::Row(std::move(name), map, vital, position);
    row.lamp_uses = lamp_uses;
    return row;
}

TEST(Spectate, TargetsAndNext) {
    const std::vector<MemberVitals> rows = {Row("me", kMap, Vital::Up),   Row("a", kMap, Vital::Up),
                                            Row("x", kMap, Vital::Down),  Row("y", 0x17000000, Vital::Up),
                                            Row("b", kMap, Vital::Up),    Row("z", kMap, Vital::Spectate)};
    // The result keeps row order and leaves out "me", the downed "x", "y" on another map and "z",
    // who is spectating too.
    EXPECT_EQ(SpectateTargets(rows, "me", kMap), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SpectateTargets(rows, "me", 0).empty());

    const std::vector<std::string> targets{"a", "b", "c"};
    struct Case {
        std::optional<std::string> current;
        s32 step;
        std::optional<std::string> next;
    };
    // Steps wrap both ways over three targets. From "b" (index 1) a step of 4 gives 5, and 5 mod 3
    // is 2, so "c"; from "a" a step of -7 wraps to index 2, also "c". A current name that is not
    // in the list, or no name, gives the first target whichever way the step points.
    const std::vector<Case> cases = {
        {"b", -1, "a"}, {"b", 4, "c"}, {"b", 1, "c"}, {"c", 1, "a"}, {"a", -1, "c"},
        {"a", -7, "c"}, {"b", 0, "b"}, {"q", 1, "a"}, {std::nullopt, -1, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextSpectateTarget(targets, c.current, c.step), c.next) << c.current.value_or("-") << c.step;
    }
    EXPECT_FALSE(NextSpectateTarget({}, "a", 1));
}

TEST(Spectate, EndsAndOthers) {
    struct Case {
        SpectateCheck check;
        SpectateEnd end;
    };
    // Each check starts with 5000 ms alone, well past the 2000 ms limit. A case that expects None
    // therefore has to earn it, through others_up or a lower alone_ms, and the other ends are
    // shown to win over NobodyLeft.
    const auto check = [](auto&& set) {
        SpectateCheck c;
        c.alone_ms = 5000;
        set(c);
        return c;
    };
    // The table fixes the precedence when several reasons hold at once. Giving up while the others
    // are dead counts as a wipe, but one teammate who is merely down turns it into GaveUp. A
    // teammate's lamp beats the boss going down. At 1999 ms alone a vanished party ends it as
    // PartyGone; from 2000 ms on NobodyLeft comes first.
    const std::vector<Case> cases = {
        {check([](SpectateCheck& c) { c.wiped = true; c.others_up = true; }), SpectateEnd::Wipe},
        {check([](SpectateCheck& c) { c.others_dead = true; c.gave_up = true; }), SpectateEnd::Wipe},
        {check([](SpectateCheck& c) { c.others_dead = true; c.others_down = true; c.gave_up = true; }),
         SpectateEnd::GaveUp},
        {check([](SpectateCheck& c) { c.others_up = true; c.lamp_used = true; c.boss_down = true; }),
         SpectateEnd::TeammateLamp},
        {check([](SpectateCheck& c) { c.others_up = true; c.boss_down = true; }), SpectateEnd::BossDown},
        {check([](SpectateCheck& c) { c.others_up = true; }), SpectateEnd::None},
        {check([](SpectateCheck& c) { c.others_up = true; c.party_gone = true; }), SpectateEnd::PartyGone},
        {check([](SpectateCheck& c) { c.alone_ms = 1999; }), SpectateEnd::None},
        {check([](SpectateCheck& c) { c.alone_ms = 1999; c.party_gone = true; }), SpectateEnd::PartyGone},
        {check([](SpectateCheck& c) { c.alone_ms = 2000; }), SpectateEnd::NobodyLeft},
        {check([](SpectateCheck& c) { c.alone_ms = 2000; c.party_gone = true; }), SpectateEnd::NobodyLeft},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(EndOfSpectate(cases[i].check), cases[i].end) << "case " << i;
    }

    // The last entry casts a number outside the names above it, which must read the same as None.
    const std::vector<std::pair<SpectateEnd, std::string_view>> names = {
        {SpectateEnd::None, "nothing"},
        {SpectateEnd::Wipe, "the party's wipe"},
        {SpectateEnd::GaveUp, "giving up"},
        {SpectateEnd::TeammateLamp, "a teammate's lamp"},
        {SpectateEnd::BossDown, "the boss down"},
        {SpectateEnd::NobodyLeft, "nobody left on the map"},
        {SpectateEnd::PartyGone, "the party gone"},
        {static_cast<SpectateEnd>(9), "nothing"},
    };
    for (const auto& [end, name] : names) {
        EXPECT_EQ(SpectateEndName(end), name);
    }

    // One check is passed through two calls to show that flags add up: others_up stays set
    // although no teammate in these rows is up.
    SpectateCheck c;
    c.others_up = true; // never cleared
    const std::vector<MemberVitals> rows = {Row("me", kMap, Vital::Down), Row("a", kMap, Vital::Dead),
                                            Row("b", 0x17000000, Vital::Down)};
    // Only "a" counts here, because the own row is skipped and "b" is on another map. A dead
    // teammate sets others_dead but does not make the call return true.
    EXPECT_FALSE(SpectateCheckOthers(c, rows, "me", kMap));
    EXPECT_TRUE(c.others_up);
    EXPECT_TRUE(c.others_dead);
    EXPECT_FALSE(c.others_down);
    // A teammate who is down on the same map is enough for a true result.
    EXPECT_TRUE(SpectateCheckOthers(c, std::vector{Row("b", kMap, Vital::Down)}, "me", kMap));
    SpectateCheck none;
    // With map 0 even the dead "a" is not counted, so a fresh check keeps its flags clear.
    EXPECT_FALSE(SpectateCheckOthers(none, rows, "me", 0));
    EXPECT_FALSE(none.others_dead);
}

TEST(Spectate, Watches) {
    LampUseWatch lamps;
    // The first sight of a member only stores the count as a baseline, so earlier lamp uses are
    // not reported.
    EXPECT_FALSE(lamps.Tick(std::vector{Row("me", kMap, Vital::Up, {}, 4), Row("a", kMap, Vital::Up, {}, 2)}, "me"));
    // The spectator's own count rises from 4 to 9 and must be ignored.
    EXPECT_FALSE(lamps.Tick(std::vector{Row("me", kMap, Vital::Up, {}, 9), Row("a", kMap, Vital::Up, {}, 2)}, "me"));
    // "a" going from 2 to 3 is what reports; "b" is new and has its 7 stored in the same tick.
    EXPECT_TRUE(lamps.Tick(std::vector{Row("a", kMap, Vital::Up, {}, 3), Row("b", kMap, Vital::Up, {}, 7)}, "me"));
    EXPECT_FALSE(lamps.Tick({}, "me"));
    EXPECT_FALSE(lamps.Tick(std::vector{Row("b", kMap, Vital::Up, {}, 7)}, "me"));
    EXPECT_FALSE(lamps.Tick(std::vector{Row("b", kMap, Vital::Up, {}, 1)}, "me")); // lower: stored, not reported
    // The rise is measured from the lowered count of 1, not from the earlier 7. If the lower value
    // had not been stored, 2 would go unnoticed.
    EXPECT_TRUE(lamps.Tick(std::vector{Row("b", kMap, Vital::Up, {}, 2)}, "me"));
    // "a" is still remembered after leaving the rows, and "me" never gets an entry. This is an
    // ASSERT because the next line indexes the list.
    ASSERT_EQ(lamps.seen.size(), 2u);
    EXPECT_EQ(lamps.seen[0].member, "a");

    // A report needs a flag to go from false to true between two lists of equal size. The second
    // boss is already down in the first tick, so it belongs to the baseline and is not reported.
    BossDownWatch bosses;
    EXPECT_FALSE(bosses.Tick({false, true}));
    EXPECT_FALSE(bosses.Tick({false, true}));
    EXPECT_TRUE(bosses.Tick({true, true}));
    EXPECT_FALSE(bosses.Tick({true, true, true})); // size change
    EXPECT_FALSE(bosses.Tick({}));
    // The list grows from empty to one entry, so this is a new baseline and not a boss going down.
    EXPECT_FALSE(bosses.Tick({true}));
    EXPECT_FALSE(bosses.Tick({false}));
    EXPECT_TRUE(bosses.Tick({true}));
}

TEST(Spectate, PadAndSticks) {
    // The offset from 128 is divided by 127, and byte 0 would give -128/127, so it is clamped to
    // -1. Offsets up to 19 either way read as zero. At 20 the value starts at 20/127 directly,
    // without being rescaled to begin at zero.
    const std::vector<std::pair<u8, float>> axes = {{128, 0.0f}, {255, 1.0f}, {0, -1.0f}, {1, -1.0f},
                                                    {147, 0.0f}, {109, 0.0f}, {148, 20.0f / 127.0f}};
    for (const auto& [byte, value] : axes) {
        // The cast prints the byte as a number; a u8 would be streamed as a character.
        EXPECT_FLOAT_EQ(StickAxis(byte), value) << int(byte);
    }

    PadInput pad;
    pad.buttons = PadButton::kR1 | PadButton::kCross;
    pad.right_x = 255;
    pad.left_x = 0;
    pad.l2 = 200;
    // The second argument holds the buttons of the previous read, so only a fresh press of R1 or
    // L1 steps to another target.
    const SpectatorPad spectator = SpectatorPadOf(pad, 0);
    EXPECT_EQ(spectator.step, 1);
    EXPECT_FLOAT_EQ(spectator.look_x, 1.0f);
    EXPECT_FLOAT_EQ(spectator.look_y, 0.0f);
    // The game gets a neutral pad: no buttons, centred sticks and released triggers. Cross, the
    // left stick and L2 from the real pad must not reach it.
    EXPECT_EQ(spectator.game, (PadInput{0, 128, 128, 128, 128, 0, 0}));
    EXPECT_EQ(SpectatorPadOf(pad, PadButton::kR1).step, 0);
    pad.buttons = PadButton::kL1;
    EXPECT_EQ(SpectatorPadOf(pad, 0).step, -1);
    // Two fresh presses cancel out as +1 and -1. With R1 already held, only L1 is new and the step
    // is -1.
    pad.buttons = PadButton::kL1 | PadButton::kR1;
    EXPECT_EQ(SpectatorPadOf(pad, 0).step, 0);
    EXPECT_EQ(SpectatorPadOf(pad, PadButton::kR1).step, -1);

    const u32 square = PadButton::kSquare;
    const u32 l3 = PadButton::kL3;
    // The first argument is the previous buttons, the second the current ones. The order matters:
    // L3 may already be held, but Square has to be the new press, so holding Square first and then
    // adding L3 does not trigger.
    EXPECT_TRUE(FreeCameraHotkey(l3, square | l3));
    EXPECT_TRUE(FreeCameraHotkey(0, square | l3));
    EXPECT_FALSE(FreeCameraHotkey(square | l3, square | l3));
    EXPECT_FALSE(FreeCameraHotkey(square, square | l3));
    EXPECT_FALSE(FreeCameraHotkey(0, square));
}

// A camera at the origin looking along +z. Flipping the right axis gives the mirrored handedness,
// which derived cameras have to carry over.
PingCamera Camera(bool left_handed = false) {
    PingCamera camera;
    camera.right = {left_handed ? -1.0f : 1.0f, 0, 0, 0};
    camera.up = {0, 1, 0, 0};
    camera.forward = {0, 0, 1, 0};
    camera.position = {0, 0, 0, 1};
    camera.fov_y = 1.0f;
    camera.aspect = 1.5f;
    camera.near_z = 0.1f;
    camera.far_z = 500.0f;
    return camera;
}

TEST(Spectate, Cameras) {
    // right . (up x forward) is +1 for this camera.
    const PingCamera looking = LookingCamera(Camera(), {1, 2, 3}, 0.0f, 0.0f);
    // The signed zeros do not matter to this comparison, since -0.0f equals 0.0f.
    EXPECT_EQ(looking.forward, (std::array<float, 4>{0, -0.0f, 1, 0}));
    EXPECT_EQ(looking.right, (std::array<float, 4>{1, 0, -0.0f, 0}));
    EXPECT_EQ(looking.position, (std::array<float, 4>{1, 2, 3, 1}));
    EXPECT_EQ(looking.far_z, 500.0f);
    EXPECT_TRUE(LooksLikePingCamera(looking));
    // With the same angles, the right axis still points to -x because the base camera's handedness
    // is kept.
    EXPECT_EQ(LookingCamera(Camera(true), {1, 2, 3}, 0.0f, 0.0f).right[0], -1.0f);

    const float yaw = 0.7f;
    const float pitch = 0.4f;
    const PingCamera orbit = SpectateCamera(Camera(), {10, 0, 10}, yaw, pitch);
    EXPECT_TRUE(LooksLikePingCamera(orbit));
    EXPECT_NEAR(CameraHeadingOf(orbit), yaw, 1e-6);
    EXPECT_NEAR(CameraPitchOf(orbit), pitch, 1e-6);
    const Vec3 eye = CameraPosition(orbit);
    // The eye sits 4.5 units from a point 1.4 above the target's position, whatever the yaw and
    // pitch.
    EXPECT_NEAR(std::hypot(eye[0] - 10, eye[1] - 1.4f, eye[2] - 10), 4.5f, 1e-5);
    // The target's head lies straight ahead: the middle of the screen.
    const std::optional<PingSpot> spot = PingScreenSpot(orbit, {10, 1.4f, 10}, 0.05f);
    ASSERT_TRUE(spot);
    EXPECT_NEAR(spot->x, 0.5f, 1e-5);
    EXPECT_NEAR(spot->y, 0.5f, 1e-5);

    for (const float stick : {-1.0f, 1.0f}) {
        // Yaw starts just below pi, so turning has to wrap it into range, while pitch has to stop
        // at 1.45 either way and stay there.
        CameraTurn turn{3.0f, 0.0f};
        for (int i = 0; i < 100; ++i) {
            turn = TurnCamera(turn, stick, stick, 40.0f * stick, 40.0f * stick, 0.1f);
            EXPECT_LE(std::abs(turn.pitch), 1.45f);
            EXPECT_LE(std::abs(turn.yaw), 3.1415927f);
        }
        EXPECT_FLOAT_EQ(turn.pitch, 1.45f * stick);
    }
    const CameraTurn turned = TurnCamera({0.0f, 0.0f}, 0.5f, 0.0f, 100.0f, 0.0f, 1.0f);
    // Half stick for one second at 2.4 radians per second gives 1.2, and the 100 units of the
    // other look input add 0.25, so yaw becomes 1.45.
    EXPECT_NEAR(turned.yaw, 0.5f * 2.4f + 0.25f, 1e-6);
    EXPECT_EQ(turned.pitch, 0.0f);
}

TEST(Spectate, FreeCameraFlight) {
    // A yaw of half pi makes the camera face +x, which is why forward shows up on the x axis in
    // the table and right on -z.
    const FreeCamera start = FreeCameraFrom(SpectateCamera(Camera(), {0, 0, 0}, 1.5707964f, 0.0f));
    EXPECT_NEAR(start.yaw, 1.5707964f, 1e-6);
    struct Case {
        u32 buttons;
        u8 left_x;
        u8 left_y;
        u8 right_x;
        Vec3 moved; ///< from the start position after one second
    };
    // Base speed in units per second. Since each step lasts one second, the table's distances are
    // speeds too: 24 when fast, 1.5 when slow.
    const float s = 6.0f;
    const std::vector<Case> cases = {
        {0, 128, 0, 128, {s, 0, 0}},                                  // stick up: forward along +x
        {PadButton::kR2, 128, 0, 128, {4 * s, 0, 0}},                 // fast
        {PadButton::kR2 | PadButton::kL2, 128, 0, 128, {4 * s, 0, 0}}, // R2 wins
        {PadButton::kL2, 128, 0, 128, {0.25f * s, 0, 0}},
        {PadButton::kR1, 128, 128, 128, {0, s, 0}},
        {PadButton::kL1 | PadButton::kR1, 128, 128, 128, {0, 0, 0}},
        {0, 255, 128, 128, {0, 0, -s}}, // strafe right
        // Turning does not change the direction of this step's move.
        {0, 128, 0, 255, {s, 0, 0}},
    };
    for (const Case& c : cases) {
        PadInput pad;
        pad.buttons = c.buttons;
        pad.left_x = c.left_x;
        pad.left_y = c.left_y;
        pad.right_x = c.right_x;
        const FreeCamera next = StepFreeCamera(start, pad, 0.0f, 0.0f, 1.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(next.position[i] - start.position[i], c.moved[i], 1e-4) << c.buttons << " axis " << i;
        }
    }
    PadInput look;
    look.right_y = 0;
    const FreeCamera tilted = StepFreeCamera(start, look, 0.0f, 0.0f, 10.0f);
    // Ten seconds of full stick would turn far beyond the limit, so the pitch ends exactly on it.
    EXPECT_FLOAT_EQ(tilted.pitch, -1.45f);
}

TEST(Spectate, BossBarsAndCatches) {
    // The buffer is three records of 20 bytes, each with a little-endian handle at offset 4, so
    // record 1 has its handle at byte 24 and record 2 at byte 44. A handle of zero counts as no
    // bar, as does one with all bits set.
    std::vector<u8> bars(60, 0);
    EXPECT_FALSE(BossBarsUp(bars));
    bars[24] = 0xFF, bars[25] = 0xFF, bars[26] = 0xFF, bars[27] = 0xFF; // record 1: none
    EXPECT_FALSE(BossBarHandle(bars));
    bars[44] = 0x34, bars[45] = 0x12; // record 2
    EXPECT_EQ(BossBarHandle(bars), 0x1234u);
    EXPECT_TRUE(BossBarsUp(bars));
    // The handle bytes of record 2 are still inside these 59 bytes, but a record that is not
    // complete must be skipped.
    EXPECT_FALSE(BossBarsUp(std::span(bars).first(59))); // record 2 cut off
    EXPECT_FALSE(BossBarsUp(std::span(bars).first(19)));
    // Here the handle would be non-zero, so only the missing twentieth byte keeps the bar from
    // counting.
    std::vector<u8> one(19, 0x11);
    EXPECT_FALSE(BossBarsUp(one));

    const std::vector<MemberVitals> rows = {Row("me", kMap, Vital::Up, {0, 0, 0}),
                                            Row("a", kMap, Vital::Up, {45, 0, 0}),
                                            Row("b", kMap, Vital::Down, {1, 0, 0})};
    // "a" is 45 units away and still in range. "me" and the downed "b" are nearer but do not count
    // as teammates who can carry on.
    EXPECT_TRUE(BossFightCatchesDeath(true, rows, "me", kMap, Vec3{0, 0, 0}, std::nullopt));
    // The last position, when given, decides: from x = -1 "a" is 46 units away, which is too far,
    // although the other position would pass.
    EXPECT_FALSE(BossFightCatchesDeath(true, rows, "me", kMap, Vec3{0, 0, 0}, Vec3{-1, 0, 0}));
    EXPECT_FALSE(BossFightCatchesDeath(false, rows, "me", kMap, Vec3{0, 0, 0}, std::nullopt));
    EXPECT_FALSE(BossFightCatchesDeath(true, rows, "me", 0, Vec3{0, 0, 0}, std::nullopt));
    EXPECT_FALSE(BossFightCatchesDeath(true, rows, "me", kMap, std::nullopt, std::nullopt));
    EXPECT_TRUE(BossFightCatchesDeath(true, rows, "me", kMap, std::nullopt, Vec3{40, 0, 0}));
    // The difference per axis is 6e38, more than a float can hold, and must still come out as too
    // far.
    const std::vector<MemberVitals> far = {Row("a", kMap, Vital::Up, {3e38f, 3e38f, 3e38f})};
    EXPECT_FALSE(BossFightCatchesDeath(true, far, "me", kMap, Vec3{-3e38f, -3e38f, -3e38f}, std::nullopt));

    struct Case {
        NoDeadCheck check;
        bool stands, down, caught, boss, spectating;
        u32 kind;
    };
    // KeepsAlive gives 1 for a member who stands or is down, and 2 when only the boss flag is set;
    // caught turns the first row into 0 despite its other flags. Dying gives 2 only for the row
    // that is spectating. The last two checks give 0 even with boss and spectating set.
    const std::vector<Case> cases = {
        {NoDeadCheck::KeepsAlive, true, false, true, true, true, 0},
        {NoDeadCheck::KeepsAlive, true, false, false, false, false, 1},
        {NoDeadCheck::KeepsAlive, false, true, false, false, false, 1},
        {NoDeadCheck::KeepsAlive, false, false, false, true, false, 2},
        {NoDeadCheck::Dying, true, true, false, false, true, 2},
        {NoDeadCheck::Dying, true, true, false, false, false, 0},
        {NoDeadCheck::AliveAtZeroHp, false, false, false, true, true, 0},
        {NoDeadCheck::None, false, false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CatchOf(c.check, c.stands, c.down, c.caught, c.boss, c.spectating), c.kind);
    }
}

TEST(Spectate, FollowingTheTarget) {
    // With no trail recorded there is nowhere to move to, whether the target is too close or too
    // far.
    SpectateFollow empty;
    EXPECT_FALSE(empty.Tick(0, {0, 0, 0}, {1, 0, 0}, false));
    EXPECT_FALSE(empty.Tick(0, {0, 0, 0}, {50, 0, 0}, false));

    SpectateFollow follow;
    // The target walks along +x, one unit per 250 ms sample.
    for (int i = 0; i < 50; ++i) {
        follow.Tick(i * 250, {static_cast<float>(i), 0, 0}, {static_cast<float>(i), 0, 5}, true);
        // Coming 100 ms after the last sample, this one must be dropped; otherwise the trail would
        // hold each position twice and reach back half as far.
        follow.Tick(i * 250 + 100, {static_cast<float>(i), 0, 0}, {static_cast<float>(i), 0, 5}, true); // too soon
    }
    // Fifty samples were taken and the trail keeps the newest 40, so the oldest left is the one
    // from i = 10.
    EXPECT_EQ(follow.trail.size(), 40u);
    EXPECT_EQ(follow.trail.front().position[0], 10.0f);
    EXPECT_FALSE(follow.last_move_ms);

    // Too close: the newest sample at least 6 away.
    const std::optional<Vec3> back = follow.Tick(12500, {49, 0, 0}, {49, 0, 1}, false);
    // The target is at 49, so the newest sample at least 6 away is 43.
    EXPECT_EQ(back, (Vec3{43, 0, 0}));
    // The move at 12500 blocks the next one for 499 ms here; at exactly 500 ms it is allowed
    // again.
    EXPECT_FALSE(follow.Tick(12999, {49, 0, 0}, {49, 0, 1}, false)); // within 500 ms of the move
    EXPECT_EQ(follow.Tick(13000, {49, 0, 0}, {49, 0, 1}, false), (Vec3{43, 0, 0}));
    // Too far: skip samples younger than 2000 ms, then the first 3 away.
    EXPECT_FALSE(follow.Tick(13999, {49, 0, 0}, {0, 0, 0}, false));
    // A move for being too far waits 1000 ms after the last one, which was at 13000. The sample at
    // 46 was taken at 11500, so it is 2500 ms old and exactly 3 units from the target.
    EXPECT_EQ(follow.Tick(14000, {49, 0, 0}, {0, 0, 0}, false), (Vec3{46, 0, 0}));
    // In between: nothing.
    EXPECT_FALSE(follow.Tick(20000, {49, 0, 0}, {41, 0, 0}, false));
    // Moving does not use up the trail, so its samples stay available for later moves.
    EXPECT_EQ(follow.trail.size(), 40u);
}

} // namespace spectate_test
} // namespace
