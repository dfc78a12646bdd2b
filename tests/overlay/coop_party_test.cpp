// The co-op HUD over the running game: the party panel's, the glyphs' and
// the compass's geometry and texts as tables, and the panel, compass and
// pings drawn through the port overlay's frames on the installed driver from
// views filled with the co-op layer's own setters, with and without the
// party art; GUI time comes from a clock of the test's.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_layout.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/drawn_images.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"
#include "qmcoop/qmcoop_views.h"

namespace {
namespace coop_party_test {

namespace Q = Core::Quillmoor;
namespace L = QmHudLayout;
namespace St = QmRevuzadaUi::State;
using QmOverlayTest::kHeight;
using QmOverlayTest::kWidth;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;
constexpr float kPi = 3.14159265358979f;

// ---- Tables ----

TEST(PartyGeometry, BoxSuppliesGaugeGlyphLineAndBindings) {
    struct BoxCase {
        L::Rect frame, box;
    };
    // GameBox fits a 16:9 box centred in the frame. A frame of 2560 x 1080 leaves (2560 - 1920) /
    // 2 = 320 at the sides, 1920 x 1200 leaves (1200 - 1080) / 2 = 60 above, and a 16:9 frame is
    // returned unchanged.
    for (const BoxCase& c : {BoxCase{{0, 0, 2560, 1080}, {320, 0, 1920, 1080}},
                             BoxCase{{0, 0, 1920, 1200}, {0, 60, 1920, 1080}},
                             BoxCase{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}) {
        const L::Rect b = L::GameBox(c.frame);
        EXPECT_FLOAT_EQ(b.x, c.box.x);
        EXPECT_FLOAT_EQ(b.y, c.box.y);
        EXPECT_FLOAT_EQ(b.w, c.box.w);
        EXPECT_FLOAT_EQ(b.h, c.box.h);
    }
    // The lines for rows 0, 1 and 2 stand 95 apart.
    EXPECT_FLOAT_EQ(L::NativeSupplyLine(0), 309.5f);
    EXPECT_FLOAT_EQ(L::NativeSupplyLine(1), 404.5f);
    EXPECT_FLOAT_EQ(L::NativeSupplyLine(2), 499.5f);

    // 3 vials and 12 bullets at right edge 500, k 2, the numbers 22 and 11 wide:
    // 12 ends at 500, the bullet icon 4k to its left (6k wide), 3 ends 10k left
    // of the bullet icon, the vial (5k in radius) 4k further left.
    const L::Supplies at = L::SupplyCounts(500, 2, 22, 11);
    // The chain is laid out from right to left, so each expectation builds on the one before:
    // bullets end at 500, the bullet icon starts at 458, the vials' number ends at 438 and the
    // vial is centred at 409. A change to one gap moves what stands left of it.
    EXPECT_FLOAT_EQ(at.bullets_right, 500);
    EXPECT_FLOAT_EQ(at.bullet_left, 500 - 22 - 8 - 12);
    EXPECT_FLOAT_EQ(at.vials_right, at.bullet_left - 20);
    EXPECT_FLOAT_EQ(at.vial_centre, at.vials_right - 11 - 8 - 10);

    // The scale is the bar's height over 17, so this bar of height 17 gives k 1. At half health
    // the fill starts at 100 + 6 = 106 and is (240 - 10) * 0.5 = 115 wide, and its source is cut
    // at 329 so that the picture is cropped along with the bar.
    const float k = 17.0f / 17.0f;
    const L::Gauge gauge = L::GameHpBar({100, 50}, 240, 17, 0.5f);
    ASSERT_TRUE(gauge.has_fill);
    EXPECT_FLOAT_EQ(gauge.fill.screen.min.x, 100 + 6 * k);
    EXPECT_FLOAT_EQ(gauge.fill.screen.max.x - gauge.fill.screen.min.x, (240 - 10 * k) * 0.5f);
    EXPECT_FLOAT_EQ(gauge.fill.source.min.x, 10);
    EXPECT_FLOAT_EQ(gauge.fill.source.max.x, 329);
    EXPECT_FLOAT_EQ(gauge.middle.source.max.x, 644);
    // An empty bar and a not-a-number share both leave out the fill, so no zero-width or undefined
    // rectangle reaches the drawing.
    EXPECT_FALSE(L::GameHpBar({0, 0}, 240, 17, 0.0f).has_fill);
    EXPECT_FALSE(L::GameHpBar({0, 0}, 240, 17, std::nanf("")).has_fill);

    const std::vector<float> widths = {30, 8, 30};
    // The line is centred on 500 with gaps of 0.35 times the size 20, that is 7. The widths sum to
    // 68 and two gaps add 14, so the line is 82 wide and starts at 500 - 41 = 459; the others
    // follow at 496 and 511.
    const std::vector<float> lefts = L::GlyphLine(widths, 20, 500);
    ASSERT_EQ(lefts.size(), 3u);
    EXPECT_FLOAT_EQ(lefts[1] - (lefts[0] + 30), 0.35f * 20);
    EXPECT_FLOAT_EQ(lefts[2] - (lefts[1] + 8), 0.35f * 20);
    EXPECT_FLOAT_EQ(lefts[0], 500 - (68 + 14) / 2.0f);

    // Index 3 yields a name only with the flag set; 10 and -1 yield the empty string even then, so
    // a caller must be ready for an empty result.
    EXPECT_EQ(L::FirstBinding(3, true), "y");
    EXPECT_EQ(L::FirstBinding(3, false), "");
    EXPECT_EQ(L::FirstBinding(10, true), "");
    EXPECT_EQ(L::FirstBinding(-1, true), "");
    struct LabelCase {
        const char* name;
        char set;
        const char* label;
    };
    // The same button reads differently per label set: rightshoulder is RB in set x and R in set
    // s. A null label in the table means that ShoulderLabel must return no value, as for the face
    // button and the stick.
    for (const LabelCase& c : {LabelCase{"rightshoulder", 'x', "RB"}, LabelCase{"righttrigger", 'p', "R2"},
                               LabelCase{"rightshoulder", 's', "R"}, LabelCase{"lefttrigger", 's', "ZL"},
                               LabelCase{"b", 'x', nullptr}, LabelCase{"leftstick", 'p', nullptr}}) {
        const auto label = L::ShoulderLabel(c.name, c.set);
        EXPECT_EQ(label.has_value(), c.label != nullptr) << c.name;
        // EXPECT_EQ above does not stop the test, so both sides are checked again here; otherwise
        // a mismatch would dereference an empty optional or compare a string with a null pointer.
        if (label && c.label != nullptr) {
            EXPECT_EQ(*label, c.label) << c.name;
        }
    }
    // The share is health over maximum, clamped to 0 to 1: 50 of 200 is 0.25 and 500 of 200 is 1.
    // A maximum of zero or below gives 0 instead of a division.
    EXPECT_FLOAT_EQ(L::HealthShare(50, 200), 0.25f);
    EXPECT_FLOAT_EQ(L::HealthShare(50, 0), 0.0f) << "max_hp 0: an empty bar";
    EXPECT_FLOAT_EQ(L::HealthShare(50, -3), 0.0f);
    EXPECT_FLOAT_EQ(L::HealthShare(500, 200), 1.0f);
    // Percent clamps to 0 to 100 and turns not-a-number into 0, so 2.0 reads 100 and -1.0 reads 0.
    EXPECT_EQ(L::Percent(2.0f), 100);
    EXPECT_EQ(L::Percent(-1.0f), 0);
    EXPECT_EQ(L::Percent(std::nanf("")), 0);
}

TEST(PartyTexts, HintClockRotLineAndCuts) {
    L::HintClock clock;
    // An empty alpha stands for a hidden hint. The steps share one clock and must run in order,
    // because the result depends on when the hint started and when the clock was last read.
    struct Step {
        double now;
        std::optional<float> alpha;
    };
    // The panel is drawn every frame: the clock is read at least every 4 s here.
    const std::vector<Step> steps = {{100, 1.0f},  {104, 1.0f},         {108, 1.0f},         {112, 1.0f},
                                     {116, 1.0f},  {119.9, 1.0f},       {121, 0.5f},         {122, std::nullopt},
                                     {125, std::nullopt}, {131, 1.0f},  {135, 1.0f},         {139, 1.0f},
                                     {143, 1.0f},  {147, 1.0f},         {151, 1.0f},         {152.5, 0.25f},
                                     {153, std::nullopt}};
    for (const Step& step : steps) {
        // The hint is full for 20 s and fades out over 2 s. Started at 100, it has age 21 at time
        // 121, so alpha is 1 - 1 / 2 = 0.5, and at 122 it is gone. Restarted at 131, it has age
        // 21.5 at 152.5 and alpha 0.25.
        const std::optional<float> alpha = L::HintAlpha(clock, step.now);
        // This has to be an ASSERT: the dereference of step.alpha below relies on both optionals
        // agreeing.
        ASSERT_EQ(alpha.has_value(), step.alpha.has_value()) << step.now;
        if (alpha) {
            EXPECT_NEAR(*alpha, *step.alpha, 1e-4f) << step.now;
        }
    }
    // 125 -> 131 is a gap of 6 s: the hint shows again; 131 -> 135 is 4 s: no restart.
    const int kinds[] = {2, 3, 3, 5, 5};
    // Equal kinds merge into one entry with their joint effect, so the two entries of kind 3 read
    // as a single +20%, while the count in front still counts the five values.
    EXPECT_EQ(L::RotText(kinds), "Rot 5/5   Max stamina -10%   Stamina use +20%   Discovery -20");
    const int example[] = {1, 1, 4};
    EXPECT_EQ(L::RotText(example), "Rot 3/5   Max HP -20%   Rally -15%");
    const int odd[] = {0, 9};
    // Unknown kinds add no text but still count, hence 2 of 5 here.
    EXPECT_EQ(L::RotText(odd), "Rot 2/5") << "unknown kinds are ignored";
    // The text is four characters of two bytes each. A limit of 7 bytes would split the fourth, so
    // the cut falls back to 6 bytes and leaves whole characters.
    EXPECT_EQ(L::Cut("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(CompassGeometry, StripTicksReticleDistancesAndInitials) {
    const float s = 1.5f, cx = 640;
    // The third argument is the bearing as a share of pi / 2, and one share is 280 s. Here pi / 4
    // gives 0.5, which is 140 * 1.5 = 210 pixels right of 640.
    EXPECT_FLOAT_EQ(L::StripX(cx, s, (kPi / 4) / (kPi / 2)), cx + 140 * s);
    EXPECT_FLOAT_EQ(L::StripX(cx, s, -1.0f), cx - 280 * s) << "pinned at -3 pi / 4";
    EXPECT_EQ(L::Side(true, -1.0f), -1) << "an arrow pointing left";
    EXPECT_EQ(L::Side(true, 1.0f), 1);
    // Without the flag there is no arrow, whatever the sign of the position.
    EXPECT_EQ(L::Side(false, -0.5f), 0);

    const std::vector<L::Tick> ticks = L::StripTicks(0.0f, cx, s);
    // Finds a tick by position within a hundredth of a pixel, as the positions are computed
    // floats. The pointer refers into ticks, and null means that no tick stands there, which is
    // why the ASSERTs come before the dereferences.
    auto tick_at = [&](float x) -> const L::Tick* {
        for (const L::Tick& t : ticks) {
            if (std::fabs(t.x - x) < 0.01f) {
                return &t;
            }
        }
        return nullptr;
    };
    ASSERT_NE(tick_at(cx), nullptr);
    EXPECT_TRUE(tick_at(cx)->long_tick) << "straight ahead, a multiple of 45 degrees";
    // The strip's half width of 280 s covers 90 degrees, so a sixth of it is the 15 degree step:
    // 70 pixels at s 1.5. That tick is short, while the one at 140 s is at 45 degrees and long.
    ASSERT_NE(tick_at(cx + 280 * s / 6), nullptr);
    EXPECT_FALSE(tick_at(cx + 280 * s / 6)->long_tick);
    ASSERT_NE(tick_at(cx - 140 * s), nullptr);
    EXPECT_TRUE(tick_at(cx - 140 * s)->long_tick);
    for (const L::Tick& t : ticks) {
        EXPECT_LE(std::fabs(t.x - cx), 280 * s + 0.01f);
    }
    EXPECT_TRUE(L::StripTicks(std::nanf(""), cx, s).empty()) << "no heading, no ticks";

    const L::Point c{640, 360};
    // Angles run clockwise from the top, and y grows downwards. An angle of 0 therefore subtracts
    // the radius from y, and pi / 2 adds it to x: 640 + 225 = 865. The checks allow a small error
    // because a float pi / 2 has no exact zero cosine.
    const L::Point ahead = L::ReticlePoint(c, 150 * s, 0.0f);
    EXPECT_NEAR(ahead.x, 640, 1e-3);
    EXPECT_NEAR(ahead.y, 360 - 150 * s, 1e-3) << "straight ahead is the top of the ring";
    const L::Point right = L::ReticlePoint(c, 150 * s, kPi / 2);
    EXPECT_NEAR(right.x, 640 + 150 * s, 1e-3);
    EXPECT_NEAR(right.y, 360, 1e-3);

    // The form is chosen from the value before rounding: 9.96 is below 10, so it keeps its decimal
    // and reads 10.0, while exactly 10 drops it.
    EXPECT_EQ(L::Distance(9.96f), "10.0 m") << "below 10 m: one decimal";
    EXPECT_EQ(L::Distance(9.5f), "9.5 m");
    EXPECT_EQ(L::Distance(10.0f), "10 m");
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // the letter a is one. The two-byte first character must come back whole.
    EXPECT_EQ(L::Initial("\xC3\xA9" "a", "Hunter"), "\xC3\xA9");
    EXPECT_EQ(L::Initial("alice", "Hunter"), "A");
    // An empty name falls back to the second argument, and only when that is empty too to a
    // question mark.
    EXPECT_EQ(L::Initial("", "Hunter"), "H");
    EXPECT_EQ(L::Initial("", ""), "?");
    // These are the first two bytes of a three-byte character. Each becomes its own replacement
    // character, and the fallback name is not used since the name is not empty.
    EXPECT_EQ(L::Initial("\xE2\x82", "Hunter"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "a cut-off character is replaced";

    // The ping fades in linearly over 1.5 s and then stays at 1: 0.75 / 1.5 = 0.5.
    EXPECT_FLOAT_EQ(L::PingAlpha(0.75f), 0.5f);
    EXPECT_FLOAT_EQ(L::PingAlpha(1.5f), 1.0f);
    EXPECT_FLOAT_EQ(L::PingAlpha(9.0f), 1.0f);
    const L::Rect g{0, 0, 1280, 720};
    // At s 1.5 the mark, which would sit at y 0, is held at 172.5. Its label goes below, at 172.5
    // + 15 + 7.5 = 195, as above it would run towards the edge.
    const L::PingPlace edge = L::PlacePing(g, s, {0.5f, 0.0f}, true, -kPi / 2);
    EXPECT_FLOAT_EQ(edge.mark.y, 115 * s) << "an edge ping above the view stays 115 s below the top";
    EXPECT_FLOAT_EQ(edge.label_top, edge.mark.y + 10 * s + 5 * s) << "its label below the mark";
    // A ping in view stays at its own place, 0.25 * 1280 = 320 and 0.5 * 720 = 360, and carries
    // its label above: 360 - 15 - 39 = 306.
    const L::PingPlace seen = L::PlacePing(g, s, {0.25f, 0.5f}, false, 0);
    EXPECT_FLOAT_EQ(seen.mark.x, 320);
    EXPECT_FLOAT_EQ(seen.label_top, 360 - 10 * s - 26 * s);
}

TEST(PingTexts, NamelessPingReadsHunter) {
    // Value initialisation zeroes the label, so it reads as an empty string and Label has to
    // supply the name.
    qmcoop_ping ping{};
    ping.screen[0] = 12.0f;
    EXPECT_EQ(QmRevuzada::Pings::Label(ping, false), "Hunter");
    // Searching backwards from position 0 is a prefix test: with the flag set, more text may
    // follow the name.
    EXPECT_EQ(QmRevuzada::Pings::Label(ping, true).rfind("Hunter", 0), 0u);
    std::strcpy(ping.label, "Alice");
    EXPECT_EQ(QmRevuzada::Pings::Label(ping, false), "Alice");
}

// ---- Through the port overlay ----

double test_now = 1000.0;
// The overlay takes a plain function pointer as its clock, so the time lives in a namespace-scope
// variable that a test assigns before it draws a frame.
double TestClock() {
    return test_now;
}

// Builds one row of the panel. The tests use state 1 for alive, 2 for down and 3 for dead; hits
// and needed matter to a member who is down, and the supplies are the same for everyone.
Q::PanelViewMember Member(std::string name, std::uint8_t state, bool here, int hp, int max_hp, unsigned hits = 0,
                          unsigned needed = 0) {
    Q::PanelViewMember m;
    m.shown_name = std::move(name);
    m.state = state;
    m.on_this_map = here ? 1 : 0;
    m.hp = hp;
    m.max_hp = max_hp;
    m.revive_hits = hits;
    m.revive_needed = needed;
    m.supplies = {3, 12};
    return m;
}

// Draws the HUD offscreen. The views, settings, clock and art are kept outside the fixture and
// outlive a test, so SetUp and TearDown put them into a known state; what a test changes beyond
// that, it has to restore itself.
class CoopPartyHud : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            // Skipping leaves SetUp before the target exists. The test body is then not run, but
            // TearDown still is, which is why it checks the target.
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
        test_now = 1000.0;
        St::SetClock(&TestClock);
        QmCoopSettings::Get().compass = true;
        QmCoopSettings::Get().team_pings = true;
    }
    void TearDown() override {
        // The views are emptied first so that the frame drawn below is one without co-op content;
        // that frame needs the target, so the target goes afterwards.
        Q::SetPartyPanel(std::nullopt);
        Q::SetCompass(std::nullopt);
        Q::SetPings(std::nullopt);
        Q::Coop::SetRotView({});
        if (target) {
            Frame();
        }
        St::SetClock(nullptr);
        target.reset();
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        // Drops the art last, under the lock that guards the overlay's state, so that pictures or
        // the tried mark set by one test do not reach a test that expects the program's own icons.
        St::ForgetArt(true);
    }
    Picture Frame() { return target->Frame(); }
    // One member per case: Alice down with 3 of 4 revive hits (a ring of three quarters), Bob on
    // another map, Carol here with 50 of 200 health (a bar of one quarter). The rows follow this
    // order.
    static void ThreeMembers() {
        Q::PartyPanelView panel;
        panel.members = {Member("Alice", 2, true, 0, 100, 3, 4), Member("Bob", 1, false, 90, 100),
                         Member("Carol", 1, true, 50, 200)};
        Q::SetPartyPanel(panel);
    }
    std::optional<QmOverlayTest::OffscreenTarget> target;
};

// Sizes at 1280 x 720: s = 0.75, rows from y 162, 48 apart.
constexpr float kS = 0.75f;
// The panel's left edge is at 36 pixels, which puts the icons' centre at 36 + 25.5 = 61.5 and the
// names and bars at 36 + 48 = 84.
constexpr float kX0 = 48 * kS;
float RowTop(int i) {
    return 162.0f + 48.0f * static_cast<float>(i);
}

bool Red(Pixel p) {
    return p.r > 80 && p.r > 2 * p.g && p.r > 2 * p.b;
}

/// Pixels of a 5 x 5 box around (x, y) matching.
std::size_t Around(const Picture& picture, float x, float y, bool (*match)(Pixel)) {
    // Count includes both corners, hence 25 pixels. The coordinates are unsigned, so the point
    // must lie at least 2 pixels from the left and top edges or the subtraction wraps.
    const auto cx = static_cast<std::uint32_t>(std::lround(x));
    const auto cy = static_cast<std::uint32_t>(std::lround(y));
    return picture.Count(cx - 2, cy - 2, cx + 2, cy + 2, [&](Pixel p) { return match(p); });
}

// The peak red in a rectangle, corners included. It measures the opacity of text independently of
// which letters are drawn, since the solid core of a stroke shows the full colour times alpha.
unsigned MaxRed(const Picture& picture, float x0, float y0, float x1, float y1) {
    unsigned best = 0;
    for (auto y = static_cast<std::uint32_t>(y0); y <= static_cast<std::uint32_t>(y1); ++y) {
        for (auto x = static_cast<std::uint32_t>(x0); x <= static_cast<std::uint32_t>(x1); ++x) {
            best = std::max(best, picture.At(x, y).r);
        }
    }
    return best;
}

TEST_F(CoopPartyHud, ThreeRowsWithRingElsewhereAndQuarterBarInBothForms) {
    {
        // The party art as when it does not decode: tried, nothing loaded.
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        St::Party().gauge_tried = true;
    }
    ThreeMembers();
    Frame();
    const Picture own = Frame();
    // Names: text coverage where each row's name stands.
    for (int i = 0; i < 3; ++i) {
        const float y = RowTop(i);
        // The limits are low enough for the row at alpha 0.55 too: a red of 220 drops to about 121
        // there, still above 100.
        EXPECT_GT(own.Count(static_cast<std::uint32_t>(kX0 + 64 * kS), static_cast<std::uint32_t>(y + 3),
                            static_cast<std::uint32_t>(kX0 + 64 * kS + 30), static_cast<std::uint32_t>(y + 18),
                            [](Pixel p) { return p.r > 100 && p.g > 60; }),
                  15u)
            << "row " << i;
    }
    // The down row's ring: the arc covers top-right, bottom-right and
    // bottom-left, not top-left (three quarters clockwise from the top).
    const float cx = kX0 + 34 * kS, cy = RowTop(0) + 27 * kS;
    // The ring's radius is 0.75 * 21 * 0.75, about 11.8 pixels. As y grows downwards, positive
    // angles below turn clockwise from the right, so -pi / 4 is the top right.
    const float radius = 0.75f * 21 * kS;
    auto on_ring = [&](float angle) {
        return Around(own, cx + radius * std::cos(angle), cy + radius * std::sin(angle), Red);
    };
    EXPECT_GT(on_ring(-kPi / 4), 3u) << "top right";
    EXPECT_GT(on_ring(kPi / 4), 3u) << "bottom right";
    EXPECT_GT(on_ring(3 * kPi / 4), 3u) << "bottom left";
    EXPECT_EQ(on_ring(-3 * kPi / 4), 0u) << "top left is not covered";
    // The elsewhere row is drawn at alpha 0.55, the row here at 1.
    const unsigned elsewhere = MaxRed(own, kX0 + 64 * kS, RowTop(1) + 3, kX0 + 64 * kS + 30, RowTop(1) + 18);
    const unsigned here = MaxRed(own, kX0 + 64 * kS, RowTop(2) + 3, kX0 + 64 * kS + 30, RowTop(2) + 18);
    EXPECT_GT(here, 220u);
    EXPECT_NEAR(static_cast<double>(elsewhere), 0.55 * here, 30.0);
    // The panel's own bar a quarter full: red up to L + 240 s / 4, grey after.
    const float left = kX0 + 64 * kS, y = RowTop(2) + 36 * kS;
    // The fill ends at 84 + 180 * 0.25 = 129. The counts stop 3 pixels short of it on either side,
    // so a blended edge does not matter: 86 to 126 must be red throughout and 132 to 262 not at
    // all.
    const float split = left + 240 * kS * 0.25f;
    const auto yy = static_cast<std::uint32_t>(y);
    EXPECT_EQ(own.Count(static_cast<std::uint32_t>(left + 2), yy, static_cast<std::uint32_t>(split - 3), yy, Red),
              static_cast<std::size_t>(split - 3) - static_cast<std::size_t>(left + 2) + 1);
    EXPECT_EQ(own.Count(static_cast<std::uint32_t>(split + 3), yy, static_cast<std::uint32_t>(left + 240 * kS - 2), yy,
                        Red),
              0u);

    // The art form: an icon strip of seven coloured cells and the game's gauge.
    std::vector<std::uint32_t> strip(7 * 8 * 8);
    // Each value holds alpha, blue, green and red from the highest byte down, which lies in memory
    // as red, green, blue, alpha on a little-endian machine. 0xFFFF0000 is therefore blue.
    const std::uint32_t cells[7] = {0xFF00FF00u, 0xFFFF0000u, 0xFF808080u, 0xFFFFFF00u,
                                    0xFF00FFFFu, 0xFFFF00FFu, 0xFF202020u};
    for (int y8 = 0; y8 < 8; ++y8) {
        for (int x = 0; x < 56; ++x) {
            strip[static_cast<std::size_t>(y8 * 56 + x)] = cells[x / 8];
        }
    }
    // One flat colour, so the check on the bar holds whichever part of the picture is sampled.
    std::vector<std::uint32_t> gauge(656 * 48, 0xFF1414A0u);
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        // Marking the gauge as tried keeps the test's own pictures in place of a load. Both this
        // and the upload happen under the lock that the overlay's state is guarded by.
        St::Party().gauge_tried = true;
        St::Party().icons = {QmOverlay::Detail::RegisterPicture(reinterpret_cast<const unsigned char*>(strip.data()), 56, 8),
                             56, 8};
        St::Party().gauge = {QmOverlay::Detail::RegisterPicture(reinterpret_cast<const unsigned char*>(gauge.data()), 656, 48),
                             656, 48};
    }
    Frame();
    const Picture art = Frame();
    // Cell 1 (down, blue) at row 0's icon, cell 3 (elsewhere, cyan) at row 1's
    // at 0.55, cell 0 (here, green) at row 2's.
    const Pixel down = art.At(static_cast<std::uint32_t>(cx - 4), static_cast<std::uint32_t>(cy + 4));
    EXPECT_GT(down.b, 200u);
    EXPECT_LT(down.r, 60u);
    const Pixel away = art.At(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(RowTop(1) + 27 * kS));
    EXPECT_NEAR(static_cast<double>(away.g), 0.55 * 255, 30.0);
    EXPECT_NEAR(static_cast<double>(away.b), 0.55 * 255, 30.0);
    const Pixel alive = art.At(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(RowTop(2) + 27 * kS));
    EXPECT_GT(alive.g, 200u);
    EXPECT_LT(alive.r, 60u);
    // The gauge's colour (160, 20, 20) over the bar's place.
    const Pixel bar = art.At(static_cast<std::uint32_t>(left + 120 * kS), static_cast<std::uint32_t>(y));
    EXPECT_NEAR(static_cast<double>(bar.r), 160.0, 6.0);
    EXPECT_NEAR(static_cast<double>(bar.g), 20.0, 6.0);
}

/// A warm tone (gold, bone, orange) as against the grey of a member elsewhere.
bool WarmPixel(Pixel p) {
    return p.r > 40 && p.r >= p.g && p.r > p.b + 12;
}
bool CoolGrey(Pixel p) {
    return p.b > 50 && p.b + 2 >= p.r && p.b + 2 >= p.g && p.r + 12 > p.b;
}

// The party icons the program holds, loaded on the panel's first frame: the
// draw list marks each row with its cell of the strip (down, elsewhere, here,
// dead), and on the screen the member here wears bone and gold, the member
// elsewhere the same mark in grey, the member down blood red.
TEST_F(CoopPartyHud, TheProgramsIconsMarkEachRowAndAMemberElsewhereInGrey) {
    Q::PartyPanelView panel;
    panel.members = {Member("Alice", 2, true, 0, 100, 1, 4), Member("Bob", 1, false, 90, 100),
                     Member("Carol", 1, true, 50, 200), Member("Dan", 3, true, 0, 100)};
    Q::SetPartyPanel(panel);
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        // Forgets which art messages were already printed, so that the line can appear again
        // during this test's capture even if an earlier test caused it.
        St::ForgetSaidArtLines();
    }
    // The capture must begin before the first frame, because the message is printed while that
    // frame loads the icons.
    testing::internal::CaptureStdout();
    Frame();
    const Picture picture = Frame();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Overlay: party icons use the program's own art (7 icons of 128x128)\n"),
              std::string::npos)
        << printed;
    std::vector<QmOverlayTest::DrawnImage> icons;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        ASSERT_TRUE(St::Party().icons) << "the strip decoded and was uploaded";
        EXPECT_EQ(St::Party().icons.width, 896);
        EXPECT_EQ(St::Party().icons.height, 128);
        // ImGui's draw data is valid only until the next frame begins, so the images are copied
        // out here, after the last Frame and under the lock.
        icons = QmOverlayTest::DrawnImages(ImGui::GetDrawData(), St::Party().icons.id);
    }
    const float cx = kX0 + 34 * kS;
    const int expected[4] = {1, 3, 0, 2};
    // A row without an icon keeps -1 and fails the comparison below instead of passing unnoticed.
    std::vector<int> cells(4, -1);
    for (const QmOverlayTest::DrawnImage& icon : icons) {
        const float y = (icon.min.y + icon.max.y) / 2.0f;
        for (int i = 0; i < 4; ++i) {
            // An image belongs to a row when its centre is within a pixel of the row's icon
            // centre. The rows are 48 apart, so it can match one at most; images elsewhere are
            // passed over.
            if (std::fabs(y - (RowTop(i) + 27 * kS)) < 1.0f && std::fabs((icon.min.x + icon.max.x) / 2.0f - cx) < 1.0f) {
                EXPECT_NEAR(icon.max.x - icon.min.x, 48 * kS, 0.01f) << "row " << i;
                EXPECT_NEAR(icon.uv_max.x - icon.uv_min.x, 1.0f / 7.0f, 1e-5f) << "row " << i;
                // The left texture coordinate gives the cell: 3 / 7 times 7 rounds to 3.
                cells[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(icon.uv_min.x * 7.0f));
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[static_cast<std::size_t>(i)], expected[i]) << "row " << i << "'s cell of the strip";
    }
    // Within 12 pixels of each row's icon centre.
    auto count = [&](int row, bool (*match)(Pixel)) {
        const auto x = static_cast<std::uint32_t>(cx);
        const auto y = static_cast<std::uint32_t>(RowTop(row) + 27 * kS);
        return picture.Count(x - 12, y - 12, x + 12, y + 12, [&](Pixel p) { return match(p); });
    };
    EXPECT_GT(count(2, WarmPixel), 60u) << "here: bone and gold";
    EXPECT_EQ(count(1, WarmPixel), 0u) << "elsewhere: no gold";
    EXPECT_GT(count(1, CoolGrey), 60u) << "elsewhere: the grey form";
    EXPECT_GT(count(0, Red), 60u) << "down: blood red";
    EXPECT_EQ(count(3, Red), 0u) << "dead: no red";
}

TEST_F(CoopPartyHud, CoopHintShowsFor20SecondsFadesAndReturnsAfterSixHidden) {
    Q::PartyPanelView panel;
    panel.members = {Member("Carol", 1, true, 50, 200)};
    Q::SetPartyPanel(panel);
    // The hint at B.x + 61u, line 640u (u = 2/3 here): "Co-op menu" to the right
    // of the glyphs.
    auto hint = [&](double now) {
        // The clock is set before the single frame is drawn, so each call is also one reading of
        // the hint's clock, and the calls must go forward in time.
        test_now = now;
        const Picture picture = Frame();
        return picture.Count(40, 400, 400, 450, [](Pixel p) { return p.r > 150 && p.g > 140; });
    };
    // The clock was last read long before: the hint starts now.
    const std::size_t full = hint(5000.0);
    EXPECT_GT(full, 100u);
    // Steps of 4 s keep the gap between readings below the one that restarts the hint. A single
    // jump from 5000 to 5019 would start it anew and prove nothing about its duration.
    for (const double now : {5004.0, 5008.0, 5012.0, 5016.0}) {
        EXPECT_GT(hint(now), full * 9 / 10) << now;
    }
    EXPECT_GT(hint(5019.0), full * 9 / 10) << "still at full alpha at 19 s";
    EXPECT_LT(hint(5021.0), full) << "half transparent at 21 s";
    EXPECT_EQ(hint(5022.0), 0u) << "gone at 22 s";
    EXPECT_EQ(hint(5026.0), 0u) << "a gap of 4 s does not restart it";
    EXPECT_GT(hint(5032.0), full * 9 / 10) << "after 6 s hidden it shows again";
}

TEST_F(CoopPartyHud, CompassAndPingsOnTheStripAndOverTheGame) {
    Q::CompassView compass;
    compass.heading = 0.0f;
    // A member at pi / 4 (strip 0.5), one pinned left at -3 pi / 4, one with
    // a not-a-number bearing.
    compass.markers = {{.member = 0, .place = {kPi / 4, 12.0f}, .extent = 0.5f, .flag = 0},
                       {.member = 1, .place = {-3 * kPi / 4, 30.0f}, .extent = -1.0f, .flag = 1},
                       {.member = 2, .place = {std::nanf(""), 5.0f}, .extent = std::nanf(""), .flag = 0}};
    compass.names = {"alice", "bob", "nan"};
    compass.keys = {"a", "b", "c"};
    compass.states = {1, 1, 1};
    compass.shares = {0, 0, 0};
    Q::SetCompass(compass);
    Q::PingsView pings;
    pings.heading = 0.0f;
    Q::PingViewEntry seen;
    seen.label = "";
    seen.map = 7;
    // The second flag marks a ping on the player's own map; the copy called elsewhere clears it
    // and must then vanish from both the strip and the game view.
    seen.flags = {0, 1};
    seen.screen = {8.0f, 0.0f};
    seen.spot = Q::PingViewEntry::Spot{{0.5f, 0.6f}, 0, 0.0f};
    // A fade of 0.75 s gives alpha 0.5, and the 10 s of the edge ping gives 1, so the two marks
    // differ in brightness.
    seen.fade = 0.75f;
    Q::PingViewEntry edge = seen;
    edge.spot = Q::PingViewEntry::Spot{{0.25f, 0.0f}, 1, -kPi / 2};
    edge.fade = 10.0f;
    Q::PingViewEntry elsewhere = seen;
    elsewhere.flags = {0, 0};
    // Given its own bearing and spot, this ping would stand at 640 - 105 = 535 on the strip and at
    // (960, 432) over the game. The checks for empty areas below look at exactly these places.
    elsewhere.screen = {8.0f, -kPi / 4};
    elsewhere.spot = Q::PingViewEntry::Spot{{0.75f, 0.6f}, 0, 0.0f};
    pings.pings = {seen, edge, elsewhere};
    Q::SetPings(pings);
    QmCoopSettings::Get().compass_position = QmCoopSettings::CompassTop;
    Frame();
    const Picture strip = Frame();
    const float cx = 640, y = 52 * kS, s = kS;
    auto drawn = [&](float x, float yy, float half) {
        return strip.Drawn(static_cast<std::uint32_t>(x - half), static_cast<std::uint32_t>(yy - half),
                           static_cast<std::uint32_t>(x + half), static_cast<std::uint32_t>(yy + half));
    };
    EXPECT_GT(drawn(cx + 140 * s, y, 6), 40u) << "the member at pi / 4";
    EXPECT_GT(drawn(cx - 280 * s, y, 6), 40u) << "the pinned member";
    // Its arrow points left: drawn beyond the marker's left edge, nothing as far right.
    auto bright = [&](float x) {
        // A box of 3 x 3 pixels. The arrow is looked for 15 pixels left of the marker at 430, then
        // at the mirrored point on its right.
        return strip.Count(static_cast<std::uint32_t>(x - 1), static_cast<std::uint32_t>(y - 1),
                           static_cast<std::uint32_t>(x + 1), static_cast<std::uint32_t>(y + 1),
                           [](Pixel p) { return p.r > 120; });
    };
    EXPECT_GT(bright(cx - 280 * s - (13 + 5 + 2) * s), 0u) << "the arrow on the left";
    EXPECT_EQ(bright(cx - 280 * s + (13 + 5 + 2) * s), 0u) << "nothing like it on the right";
    EXPECT_EQ(strip.Drawn(0, 0, 150, 200), 0u) << "nothing of the not-a-number marker strays";
    // The ping straight ahead on the strip; the one on another map is not at -pi / 4.
    EXPECT_GT(strip.Drawn(620, 16, 660, 26), 20u) << "the label of the ping straight ahead";
    EXPECT_EQ(strip.Drawn(515, 16, 555, 26), 0u) << "the ping of another map is off the compass";
    // Over the game: the seen ping at (640, 432) at alpha 0.5, the edge ping
    // 115 s below the top with its label under it; none for the other map.
    const Pixel half = strip.At(640, static_cast<std::uint32_t>(0.6f * kHeight));
    // About 85 is expected here and about 169 for the full mark; with a tolerance of 25 the two
    // ranges do not overlap, so a ping drawn at the wrong alpha fails.
    EXPECT_NEAR(static_cast<double>(half.r), 0.5 * 0.78 * 0.85 * 255, 25.0) << "the mark's dot at alpha 0.5";
    const Pixel full = strip.At(320, static_cast<std::uint32_t>(115 * s));
    EXPECT_NEAR(static_cast<double>(full.r), 0.78 * 0.85 * 255, 25.0);
    EXPECT_EQ(strip.Drawn(300, 0, 340, 60), 0u) << "nothing of the edge ping above its chevron";
    EXPECT_GT(strip.Drawn(316, 66, 324, 76), 5u) << "its chevron pointing up";
    // The label starts 10 s + 5 s below the mark, as PlacePing puts it for an edge ping: 86.25 +
    // 11.25 = 97.5.
    EXPECT_GT(strip.Drawn(280, static_cast<std::uint32_t>(115 * s + 15 * s), 360,
                          static_cast<std::uint32_t>(115 * s + 15 * s + 14)),
              20u)
        << "its label below the mark";
    EXPECT_EQ(strip.Drawn(940, 420, 980, 445), 0u) << "the ping on another map is not over the game";

    // Reticle: the ping straight ahead at the top of the 150 s ring.
    QmCoopSettings::Get().compass_position = QmCoopSettings::CompassReticle;
    const Picture ring = Frame();
    EXPECT_GT(ring.Count(634, static_cast<std::uint32_t>(360 - 150 * s - 6), 646,
                         static_cast<std::uint32_t>(360 - 150 * s + 6), [](Pixel p) { return p.r > 100; }),
              10u)
        << "the ping straight ahead at the top of the ring";
    // SetUp does not reset the position, so it is put back here for the tests that follow.
    QmCoopSettings::Get().compass_position = QmCoopSettings::CompassTop;
}

TEST_F(CoopPartyHud, CompassMarkersWearTheirPortraitOnceItsVersionIsThere) {
    Q::CompassView compass;
    compass.markers = {{.member = 0, .place = {kPi / 4, 12.0f}, .extent = 0.5f, .flag = 0}};
    compass.names = {"alice"};
    compass.keys = {"member-a"};
    compass.states = {1};
    compass.shares = {0};
    Q::SetCompass(compass);
    QmCoopSettings::Get().compass_position = QmCoopSettings::CompassTop;
    const auto centre = [&](const Picture& picture) {
        return picture.At(static_cast<std::uint32_t>(640 + 140 * kS), static_cast<std::uint32_t>(52 * kS));
    };
    Frame();
    const auto green_portrait = [](Pixel p) { return p.g > 150 && p.r < 60; };
    EXPECT_FALSE(green_portrait(centre(Frame()))) << "no portrait: the initial on the plate";
    std::vector<std::uint8_t> green(128 * 128 * 4);
    // Sets green and alpha in each four-byte pixel and leaves red and blue at 0. Drawn at alpha
    // 0.78, the green comes to about 199, above the limit of 150.
    for (std::size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 255;
        green[i + 3] = 255;
    }
    // The key must equal the one in compass.keys, as it ties the portrait to its marker.
    Q::SetMemberPortrait("member-a", Q::Portrait{green, 3});
    Frame();
    EXPECT_TRUE(green_portrait(centre(Frame()))) << "the portrait at alpha 0.78";
    EXPECT_TRUE(St::Compass().portraits[0].ready);
    EXPECT_EQ(St::Compass().portraits[0].version, 3);
    // Removing the portrait must bring back the marker without it.
    Q::SetMemberPortrait("member-a", std::nullopt);
    Frame();
    EXPECT_FALSE(green_portrait(centre(Frame()))) << "gone with its version";
}

TEST_F(CoopPartyHud, RotLineAndOwnStatesDrawWithoutFault) {
    Q::Coop::SetRotView({.shown = true, .values = {2, 3, 3, 5, 5}});
    Frame();
    const Picture rot = Frame();
    // The line is looked for from y 162, where the first member's row would start; no party panel
    // is set at this point.
    EXPECT_GT(rot.Drawn(static_cast<std::uint32_t>(56 * kS), 162, 400, 175), 40u) << "the rot line";
    Q::PartyPanelView panel;
    panel.own_state = 2;
    panel.target_hits = 1;
    panel.target_needed = 2;
    // A progress that is not a number must not keep the rest of the frame from being drawn.
    panel.progress = std::nanf("");
    Q::SetPartyPanel(panel);
    const Picture down = Frame();
    // Counts the leftmost 41 columns over the full height, where red with almost no green can only
    // come from the vignette.
    EXPECT_GT(down.Count(0, 0, 40, kHeight - 1, [](Pixel p) { return p.r > 30 && p.g < 10; }), 1000u)
        << "the red vignette";
    panel.own_state = 4;
    Q::SetPartyPanel(panel);
    EXPECT_GT(Frame().Drawn(400, static_cast<std::uint32_t>(0.07f * kHeight), 880,
                            static_cast<std::uint32_t>(0.07f * kHeight + 20)),
              100u)
        << "No teammate stands here";
}

// With QM_PARTY_HUD=0 (read once: its own process, overlay_party_hud_tests).
TEST_F(CoopPartyHud, OwnHudZeroDrawsYouAreDown) {
    const char* value = std::getenv("QM_PARTY_HUD");
    Q::PartyPanelView panel;
    panel.own_state = 2;
    Q::SetPartyPanel(panel);
    Frame();
    const Picture down = Frame();
    // The block's top is 460.8 - 117 = 343.8, rounded to 344, so the banner text is looked for
    // from y 384 to 404.
    const float yd = std::round(0.64f * kHeight - 156 * kS);
    const std::size_t banner = down.Count(560, static_cast<std::uint32_t>(yd + 54 * kS), 720,
                                          static_cast<std::uint32_t>(yd + 54 * kS + 20),
                                          [](Pixel p) { return p.r > 180 && p.g > 170; });
    // Only the exact text 0 asks for the overlay's own banner; unset or any other value expects
    // none, so this test holds in either process.
    if (value != nullptr && std::string(value) == "0") {
        EXPECT_GT(banner, 50u) << "You are down";
    } else {
        EXPECT_EQ(banner, 0u) << "left to the game's HUD";
    }
}

TEST(CoopPartyValidation, HudIsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The filter matches three tests of the fixture: ThreeRows, CompassAndPings and
    // CompassMarkers, the same number as the last argument. Adding or renaming a test with one of
    // these prefixes means looking at both.
    Vulkan::DeviceTest::ExpectCleanValidationRun("CoopPartyHud.ThreeRows*:CoopPartyHud.Compass*", 3);
}

} // namespace coop_party_test
} // namespace
