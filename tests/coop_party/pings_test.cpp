// Pings, the compass strip, the camera test, projection, aim and labels.

#include <cmath>

#include <gtest/gtest.h>

#include "model/party/pings.h"

namespace {

using namespace Core::Quillmoor;

constexpr float kPi = 3.1415927f;

// Looking down +z from (0, 0, 0): right +x, up +y.
PingCamera Straight(float fov = 1.0f, float aspect = 16.0f / 9.0f) {
    PingCamera camera;
    camera.right = {1, 0, 0, 0};
    camera.up = {0, 1, 0, 0};
    camera.forward = {0, 0, 1, 0};
    // Axes carry w = 0 and the position w = 1; LooksLikePingCamera refuses other values, so
    // cameras built here must keep them.
    camera.position = {0, 0, 0, 1};
    camera.fov_y = fov;
    camera.aspect = aspect;
    camera.near_z = 0.1f;
    camera.far_z = 1000.0f;
    return camera;
}

// Map, position and character are the same for all marks, so tests can tell them apart by member,
// sequence number and the time heard.
TeamPingMark Mark(std::string member, u32 seq, s64 at) {
    return {std::move(member), 0x18000000, {1, 2, 3}, 0, seq, false, at};
}

TEST(Pings, BoardTakesOneMarkPerMemberAndLets20SecondsPass) {
    PingBoard board;
    EXPECT_TRUE(board.Take(Mark("a", 1, 100)));
    EXPECT_TRUE(board.Take(Mark("b", 1, 200)));
    EXPECT_FALSE(board.Take(Mark("a", 1, 300))); // the same ping heard twice
    EXPECT_TRUE(board.Take(Mark("a", 2, 400)));  // replaces a's and goes last
    ASSERT_EQ(board.marks.size(), 2u);
    EXPECT_EQ(board.marks[0].member, "b");
    EXPECT_EQ(board.marks[1].seq, 2u);

    board.Follow("b", {9, 9, 9});
    // Following a member without a mark does nothing: no mark is added for z, as the count of 2
    // below shows.
    board.Follow("z", {7, 7, 7});
    EXPECT_EQ(board.marks[0].position, (Vec3{9, 9, 9}));

    // A mark lives while its age is under 20000 ms. The mark of b was heard at 200, so at 20199 it
    // is 19999 old and stays, and at 20200 it is dropped; a's second mark, from 400, is then 19800
    // old.
    EXPECT_EQ(board.Live(200 + 19999).size(), 2u);
    const std::vector<TeamPingMark> live = board.Live(200 + 20000);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].member, "a");
    // Live also removes the expired marks from the board itself, not just from the list it
    // returns.
    EXPECT_EQ(board.marks.size(), 1u);

    const QuillmoorCoop::TeamPing heard{"c", 0x24000000, {4, 5, 6}, 77, 3, true};
    EXPECT_EQ(MarkOf(heard, 900), (TeamPingMark{"c", 0x24000000, {4, 5, 6}, 77, 3, true, 900}));
}

TEST(Pings, Cooldown) {
    PingCooldown cooldown;
    EXPECT_TRUE(cooldown.Allow(5000));
    EXPECT_FALSE(cooldown.Allow(5999));
    // A refused try must not move last_ms. Had 5999 restarted the wait, the ping at 6000 would be
    // refused too.
    EXPECT_EQ(cooldown.last_ms, 5000);
    EXPECT_TRUE(cooldown.Allow(6000));
    PingCooldown at_zero;
    // A ping at time 0 counts as a real one and blocks 999, so a fresh cooldown has to be told
    // apart from one last used at 0.
    EXPECT_TRUE(at_zero.Allow(0));
    EXPECT_FALSE(at_zero.Allow(999));
}

TEST(Pings, AnglesAndStrip) {
    // The range is open at -pi and closed at pi, so both spellings of straight behind become +pi.
    EXPECT_FLOAT_EQ(WrapAngle(-kPi), kPi);
    EXPECT_FLOAT_EQ(WrapAngle(kPi), kPi);
    EXPECT_NEAR(WrapAngle(3 * kPi / 2), -kPi / 2, 1e-6);
    EXPECT_NEAR(WrapAngle(-7.0f), -7.0f + 2 * kPi, 1e-6);
    struct Case {
        float angle;
        StripPlace place;
    };
    // The strip covers a quarter turn to each side: position is angle / (pi / 2), held to -1..1,
    // and pinned when it had to be held. 0.785 gives 0.5, while 2.0 would give 1.27 and is pinned
    // at 1. Exactly a quarter turn is still on the strip.
    const std::vector<Case> cases = {
        {0.0f, {0.0f, false}},   {1.5707964f, {1.0f, false}}, {-1.5707964f, {-1.0f, false}},
        {kPi, {1.0f, true}},     {-3.0f, {-1.0f, true}},      {2.0f, {1.0f, true}},
        {0.7853982f, {0.5f, false}},
    };
    for (const Case& c : cases) {
        const StripPlace place = PlaceOnStrip(c.angle);
        EXPECT_NEAR(place.position, c.place.position, 1e-6) << c.angle;
        EXPECT_EQ(place.pinned, c.place.pinned) << c.angle;
    }

    // Points that differ in height alone have no heading, so callers must handle an empty result.
    EXPECT_FALSE(HeadingTo({1, 0, 1}, {1, 50, 1}));
    // Headings are measured from +z towards +x, so +x is a quarter turn.
    EXPECT_NEAR(*HeadingTo({0, 0, 0}, {1, 0, 0}), kPi / 2, 1e-6);
    EXPECT_NEAR(*CameraHeading({0, 0, 0}, {0, 0, 1}), kPi, 1e-6);
    // The point's own heading is 0 (+z); less the camera's pi / 2 that leaves -pi / 2. The
    // distance includes height: sqrt(4 * 4 + 3 * 3) = 5.
    const std::optional<Bearing> bearing = BearingOf({0, 0, 0}, kPi / 2, {0, 4, 3});
    ASSERT_TRUE(bearing);
    EXPECT_NEAR(bearing->angle, -kPi / 2, 1e-6);
    EXPECT_FLOAT_EQ(bearing->distance, 5.0f);
}

// The camera's heading is the view from the eye to the focus; none when the two
// stand on one vertical line (squared horizontal distance below 1e-6).
TEST(Pings, CameraHeadingFromEyeToFocus) {
    struct Case {
        Vec3 focus;
        Vec3 eye;
        float heading;
    };
    // Heights differ in several rows without changing the heading; in the last, the horizontal
    // difference is (1, 1), hence pi / 4.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 0}, 0.0f},      {{1, 0, 0}, {0, 0, 0}, kPi / 2},
        {{0, 5, -1}, {0, 0, 0}, kPi},      {{-2, 0, 0}, {0, 9, 0}, -kPi / 2},
        {{11, 1, 11}, {10, 3, 10}, kPi / 4},
    };
    for (const Case& c : cases) {
        const auto heading = CameraHeading(c.focus, c.eye);
        ASSERT_TRUE(heading);
        EXPECT_NEAR(*heading, c.heading, 1e-6f);
    }
    EXPECT_FALSE(CameraHeading({0, 10, 0}, {0, 0, 0})) << "straight down";
    // 0.0007 and 0.0005 squared add up to 7.4e-7, under the limit; 0.0011 squared on the next line
    // is 1.21e-6 and passes.
    EXPECT_FALSE(CameraHeading({0.0007f, 0, 0}, {0, 0, 0.0005f}));
    EXPECT_TRUE(CameraHeading({0.0011f, 0, 0}, {0, 0, 0}));
}

TEST(Pings, CompassMarkersAndStain) {
    const std::vector<std::optional<Vec3>> positions = {
        Vec3{0, 0, 10}, std::nullopt, Vec3{10, 0, 0}, Vec3{0, 9, 0}, Vec3{-10, 0, 0}};
    // The flags are fewer than the positions, so the member at index 4 has none of its own.
    // Markers name their member by its index in the input, since skipped entries and the moving of
    // downed members to the end break any match by place.
    const std::vector<CompassMarker> markers = CompassMarkers(positions, {0, 0, 0}, 0.0f, {true, false, false});
    ASSERT_EQ(markers.size(), 3u); // the empty one and the one straight above are skipped
    EXPECT_EQ(markers[0].index, 2u);
    EXPECT_EQ(markers[1].index, 4u);
    EXPECT_EQ(markers[2].index, 0u); // down: last
    EXPECT_TRUE(markers[2].down);
    // Due +x with the camera facing +z is a quarter turn: the edge of the strip, reached without
    // pinning.
    EXPECT_NEAR(markers[0].strip, 1.0f, 1e-6);
    EXPECT_FALSE(markers[0].pinned);
    EXPECT_NEAR(markers[1].strip, -1.0f, 1e-6);
    EXPECT_FLOAT_EQ(markers[2].distance, 10.0f);

    EXPECT_FALSE(CompassStainOf(std::nullopt, {0, 0, 0}, 0));
    EXPECT_FALSE(CompassStainOf(Vec3{0, 3, 0}, {0, 0, 0}, 0));
    // Directly behind is half a turn, beyond the strip, so the stain is pinned but keeps its true
    // distance.
    const std::optional<CompassStain> stain = CompassStainOf(Vec3{0, 0, -8}, {0, 0, 0}, 0);
    ASSERT_TRUE(stain);
    EXPECT_TRUE(stain->place.pinned);
    EXPECT_FLOAT_EQ(stain->distance, 8.0f);
}

TEST(Pings, LivePositionsMatchGreedilyByDistance) {
    const std::vector<std::optional<Vec3>> members = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, std::nullopt, Vec3{50, 0, 0}};
    const std::vector<std::optional<Vec3>> seen = {Vec3{0.9f, 0, 0}, std::nullopt, Vec3{-2, 0, 0}, Vec3{60, 0, 0}};
    // Pairs are taken by ascending distance over all members, and a seen position is used once.
    // Member 1 is 0.1 from 0.9 and takes it before member 0, which is 0.9 away; member 0 then gets
    // -2 at distance 2. Going through members in order would give them the wrong way round.
    const std::vector<std::optional<Vec3>> live = LivePositions(members, seen, 5.0f);
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(live[1], (Vec3{0.9f, 0, 0})); // the nearer of the two gets it
    EXPECT_EQ(live[0], (Vec3{-2, 0, 0}));   // the other its next-nearest
    EXPECT_FALSE(live[2]);
    EXPECT_FALSE(live[3]); // 10 away: out of range

    const std::vector<std::optional<Vec3>> one = {Vec3{0.9f, 0, 0}};
    const std::vector<std::optional<Vec3>> two = LivePositions(members, one, 5.0f);
    // With one position seen, the loser gets nothing; the position is not shared, though it is
    // within the range of 5.
    EXPECT_FALSE(two[0]);
    EXPECT_EQ(two[1], (Vec3{0.9f, 0, 0}));
}

TEST(Pings, CameraPlausibility) {
    EXPECT_TRUE(LooksLikePingCamera(Straight()));
    std::vector<std::pair<std::string, PingCamera>> bad;
    // Each entry starts again from a good camera and spoils one property, so a refusal can be
    // traced to that property alone.
    PingCamera c = Straight(0.05f);
    bad.emplace_back("fov 0.05", c);
    c = Straight(3.0f);
    bad.emplace_back("fov 3", c);
    c = Straight();
    c.position[3] = 0.999f;
    bad.emplace_back("position w", c);
    c = Straight();
    // Lengths have some tolerance: a squared length of 1.02 is refused, and 1.009, at the end of
    // this test, is accepted.
    c.right = {std::sqrt(1.02f), 0, 0, 0};
    bad.emplace_back("right length", c);
    c = Straight();
    // The squared length is 1.0004, well within tolerance; what fails is the right angle, as up
    // and right have a dot product of 0.02.
    c.up = {0.02f, 1, 0, 0};
    bad.emplace_back("not square", c);
    c = Straight();
    c.forward[3] = 0.0001f;
    bad.emplace_back("forward w", c);
    c = Straight();
    c.position[0] = 1000001.0f;
    bad.emplace_back("far away", c);
    c = Straight();
    // Comparisons with NaN are false, so a check written as a list of things that are too small or
    // too large would let it through.
    c.far_z = NAN;
    bad.emplace_back("nan", c);
    c = Straight();
    c.far_z = c.near_z;
    bad.emplace_back("far at near", c);
    c = Straight(1.0f, 10.0f);
    bad.emplace_back("aspect 10", c);
    for (const auto& [name, camera] : bad) {
        EXPECT_FALSE(LooksLikePingCamera(camera)) << name;
        // The spot lookup has to apply the same check: this point lies 5 ahead and would otherwise
        // get a place on the screen.
        EXPECT_FALSE(PingScreenSpot(camera, {0, 0, 5}, 0.05f)) << name;
    }
    PingCamera fine = Straight();
    fine.right = {std::sqrt(1.009f), 0, 0, 0};
    EXPECT_TRUE(LooksLikePingCamera(fine));
}

TEST(Pings, ProjectionAndScreenSpots) {
    const PingCamera camera = Straight();
    const auto ahead = ProjectPing(camera, {0, 0, 10});
    ASSERT_TRUE(ahead);
    EXPECT_FLOAT_EQ(ahead->first, 0.0f);
    EXPECT_FLOAT_EQ(ahead->second, 0.0f);
    EXPECT_FALSE(ProjectPing(camera, {0, 0, 0.1f})); // at the near plane
    const float t = std::tan(0.5f);
    // At depth 10 half the view is 10 * tan(fov / 2) high and aspect times as wide, so this point
    // is the top right corner, (1, 1).
    const auto corner = ProjectPing(camera, {10 * t * camera.aspect, 10 * t, 10});
    EXPECT_NEAR(corner->first, 1.0f, 1e-5);
    EXPECT_NEAR(corner->second, 1.0f, 1e-5);

    struct Case {
        std::string name;
        Vec3 point;
        PingSpot spot;
    };
    const float margin = 0.05f;
    // The limit is 1 - 2 * margin in projected units, which run from -1 to 1. On the screen it
    // becomes 0.5 * (1 + 0.9) = 0.95, a margin of 0.05 from the edge.
    const float limit = 0.9f;
    // Screen y grows downwards, so 0.95 is near the bottom. Points off the screen slide along
    // their direction until the larger component reaches 0.9: the one at x = 100 projects to about
    // 10.3 and ends at 0.9. The arrow angle is taken after dividing y by the aspect, so it fits
    // the picture's real proportions.
    const std::vector<Case> cases = {
        {"ahead", {0, 0, 10}, {0.5f, 0.5f, false, 0.0f}},
        {"straight behind", {0, 0, -10}, {0.5f, 0.5f * (1 + limit), true, std::atan2(limit / camera.aspect, 0.0f)}},
        {"near plane", {0.5f, 0, 0.1f}, {0.5f * (1 + limit), 0.5f, true, 0.0f}},
        // Above but at the near plane: shown at the bottom, as behind the camera.
        {"near plane, above", {0, 0.5f, 0.1f}, {0.5f, 0.5f * (1 + limit), true, std::atan2(limit / camera.aspect, 0.0f)}},
        {"behind and above", {0.1f, 5, -10}, {0.5f * (1 + 0.1f / camera.aspect / 5 * limit), 0.5f * (1 + limit), true,
                                              std::atan2(limit / camera.aspect, 0.1f / camera.aspect / 5 * limit)}},
        {"right, beyond the margin", {100, 0, 10}, {0.5f * (1 + limit), 0.5f, true, 0.0f}},
    };
    for (const Case& c : cases) {
        const std::optional<PingSpot> spot = PingScreenSpot(camera, c.point, margin);
        ASSERT_TRUE(spot) << c.name;
        EXPECT_NEAR(spot->x, c.spot.x, 1e-5) << c.name;
        EXPECT_NEAR(spot->y, c.spot.y, 1e-5) << c.name;
        EXPECT_EQ(spot->off_screen, c.spot.off_screen) << c.name;
        EXPECT_NEAR(spot->arrow_angle, c.spot.arrow_angle, 1e-5) << c.name;
    }
}

TEST(Pings, AimAndLockOn) {
    PingCamera camera = Straight();
    camera.position = {0, 2, -5, 1};
    const Vec3 origin{0, 0, 0};
    // Two characters on the ray at the same depth: the first stays.
    const std::vector<PingCharacter> pair = {{7, {0.3f, 1.1f, 10}}, {8, {-0.3f, 1.1f, 10}}, {9, {0, 1.1f, 20}}};
    // The positions lie 0.9 below the level ray at height 2, just as the lock-on targets below lie
    // 0.9 under theirs, and still count as on it. The answer carries the character's own position,
    // not the point on the ray. Character 9 is also in line but farther away.
    EXPECT_EQ(AimPing(camera, origin, pair), (PingAim{{0.3f, 1.1f, 10}, 7}));
    // Off the ray or too far from the player.
    const std::vector<PingCharacter> none = {{7, {3, 1.1f, 10}}, {8, {0, 1.1f, 61}}};
    // Level camera: no ground hit, so 25 ahead of the camera, within 60 of the player.
    EXPECT_EQ(AimPing(camera, origin, none), (PingAim{{0, 2, 20}, 0}));

    PingCamera down = camera;
    // Forward and up stay at right angles (-0.48 + 0.48 = 0), as the camera check demands. The ray
    // drops 2 over a length of 2 / 0.6 = 3.33 and so meets the ground, at the player's height 0,
    // at z = -5 + 2.67 = -2.33.
    down.forward = {0, -0.6f, 0.8f, 0};
    down.up = {0, 0.8f, 0.6f, 0};
    const PingAim ground = AimPing(down, origin, {});
    EXPECT_NEAR(ground.position[1], 0.0f, 1e-5);
    EXPECT_NEAR(ground.position[2], -5 + 0.8f * (2 / 0.6f), 1e-4);

    PingCamera far = camera;
    far.position = {0, 2, -100, 1}; // 25 ahead lies 75 from the player: pulled back to 60
    const PingAim pulled = AimPing(far, origin, {});
    EXPECT_NEAR(std::hypot(pulled.position[0], pulled.position[1], pulled.position[2]), 60.0f, 1e-3);
    EXPECT_EQ(pulled.character, 0u);

    const std::vector<PingCharacter> targets = {{1, {3, -0.9f, 10}}, {2, {0.2f, -0.9f, 10}}, {3, {0, -0.9f, -3}}};
    const PingCamera level = Straight();
    // Target 2 is 0.2 off the centre line and beats target 1, which is 3 off; target 3 is behind
    // the camera.
    EXPECT_EQ(LockedCharacter(level, 960, 540, targets), (PingCharacter{2, {0.2f, -0.9f, 10}}));
    EXPECT_FALSE(LockedCharacter(level, 0, 0, targets));
    // A field of view of 0.01 is under the 0.05 that the plausibility check refuses, so nothing
    // can be locked.
    EXPECT_FALSE(LockedCharacter(Straight(0.01f), 960, 540, targets));
}

TEST(Pings, AreasLabelsAndPlacement) {
    // An area holds its id, the two ranges and an origin that is subtracted from the point. (6, 6)
    // lies in all three: with 0 the first in the list wins and gives 6 - 1 = 5, while asking for
    // id 3 picks that area and its origin of 0.
    const std::vector<PingArea> areas = {{1, 0, 10, 0, 10, 1, 1}, {2, 5, 20, 5, 20, 5, 5}, {3, 5, 20, 5, 20, 0, 0}};
    EXPECT_EQ(PingAreaAt(areas, 0, 6, 6), (PingAreaPoint{1, 5, 5}));
    EXPECT_EQ(PingAreaAt(areas, 3, 6, 6), (PingAreaPoint{3, 6, 6}));
    EXPECT_EQ(PingAreaAt(areas, 2, 15, 15), (PingAreaPoint{2, 10, 10}));
    EXPECT_EQ(PingAreaAt(areas, 0, 20, 20), (PingAreaPoint{2, 15, 15})); // bounds are inclusive
    EXPECT_FALSE(PingAreaAt(areas, 0, -1, 3));

    // One decimal is shown below 10 m, judged before rounding: 9.96 therefore prints as 10.0, and
    // 10 itself without a decimal. A distance takes precedence over the text.
    const std::vector<std::tuple<std::optional<float>, std::string, std::string>> labels = {
        {9.94f, "", "Ana  9.9 m"}, {9.96f, "", "Ana  10.0 m"}, {10.0f, "", "Ana  10 m"},
        {123.5f, "x", "Ana  124 m"}, {std::nullopt, "enemy", "Ana  enemy"}, {std::nullopt, "", "Ana"},
    };
    for (const auto& [distance, text, label] : labels) {
        EXPECT_EQ(PingLabel("Ana", distance, text), label);
    }
    // 1e30 has 31 digits, so with two spaces before and " m" after, the suffix would take 35
    // characters; it is cut to 31.
    EXPECT_EQ(PingLabel("Ana", 1e30f, "").size(), 3u + 31u);

    // Arguments are the centre, the mark's radius, the label's width and height, the boxes in use
    // and the gap. Below is tried first: the top is 100 + 10 + 2 = 112, and x is centred at
    // 80..120.
    EXPECT_EQ(PlacePingLabel(100, 100, 10, 40, 20, {}, 2), (PingBox{80, 112, 120, 132}));
    const std::vector<PingBox> below = {{0, 110, 200, 140}};
    // With the place below taken, the label goes above and ends at 100 - 10 - 2 = 88.
    EXPECT_EQ(PlacePingLabel(100, 100, 10, 40, 20, below, 2), (PingBox{80, 68, 120, 88}));
    const std::vector<PingBox> both = {{0, 110, 200, 140}, {0, 60, 200, 90}};
    // Next comes the right side, starting at 112. The label spans 90..110 and touches both boxes,
    // so shared edges do not count as overlap.
    EXPECT_EQ(PlacePingLabel(100, 100, 10, 40, 20, both, 2), (PingBox{112, 90, 152, 110}));
    const std::vector<PingBox> everywhere = {{0, 0, 400, 400}};
    // When no place is free the label is still shown, at the first choice below.
    EXPECT_EQ(PlacePingLabel(100, 100, 10, 40, 20, everywhere, 2), (PingBox{80, 112, 120, 132}));
}

} // namespace
