// The co-op map screen: its projection and area tables as pure functions,
// and the screen drawn by the port overlay on the installed driver with
// charts registered in known colours, the map view set through the co-op
// layer's own setters, input handed over as the window thread hands it, and
// what the screen sent read back from the co-op layer.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "game_art/writer/art_writer.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/map_geometry.h"
#include "gpu/ui/coop_overlay/map_screen.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/map_chart_service.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "model/party/map_lamps.h"
#include "overlay/offscreen_target.h"
#include "overlay/sdl_events.h"
#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {
namespace coop_map_screen_test {

namespace G = QmMapGeometry;
namespace Quillmoor = Core::Quillmoor;
namespace St = QmRevuzadaUi::State;
namespace MapUi = QmRevuzada::Map;
using Command = Quillmoor::CoopCommand;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;
using QmOverlayTest::Key;
using QmOverlayTest::Pad;
using QmOverlayTest::Axis;
using QmOverlayTest::Motion;
using QmOverlayTest::Button;
using QmOverlayTest::Wheel;

// Stands for "no height" as the last argument of At: the point is still projected, as the flat
// case shows. A NaN in x or z is different and yields no point at all.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- pure tables ----

struct OffsetCase {
    // A map id packs its numbers into bytes. Usually the top byte alone picks the offset, so
    // 0x1A000000 and 0x1A0B0000 share (859, 939). For 0x15 the second byte counts too: 0x15000000
    // gives (-793, 145) and 0x15010000 gives (-891, -165). 0x1500FFFF shows that the low half
    // plays no part.
    std::uint32_t map;
    float dx, dz;
};

TEST(CoopMapGeometry, PlacementOffsetsFollowTheTopBytes) {
    const OffsetCase cases[] = {
        {0x15000000u, -793, 145}, {0x1500FFFFu, -793, 145}, {0x15010000u, -891, -165},
        {0x1A000000u, 859, 939},  {0x1A0B0000u, 859, 939},  {0x1E000000u, -900, -800},
        {0x18010000u, 0, 0},      {0x16000000u, 0, 0},      {0x20000000u, 0, 0},
        {0x21000000u, 1414, 620}, {0x24050000u, 1414, 620}, {0x1D000000u, -900, -800},
    };
    // Compared exactly, not within a tolerance: the offsets are whole numbers that a float holds
    // without rounding.
    for (const OffsetCase& c : cases) {
        const G::Offset o = G::PlacementOffset(c.map);
        EXPECT_EQ(o.dx, c.dx) << std::hex << c.map;
        EXPECT_EQ(o.dz, c.dz) << std::hex << c.map;
    }
}

TEST(CoopMapGeometry, FlatAndObliqueProjections) {
    const G::Frame frame{100, 50, 500, 350}; // centre (300, 200)
    G::View view;
    view.centre_x = 1000;
    view.centre_z = 2000;
    view.scale = 2;
    // A map without offset: 10 east and 5 north of the centre.
    const auto p = G::At(view, frame, 0x18000000u, 1010, 2005, kNaN);
    // 10 units east at scale 2 are 20 pixels to the right of 300. 5 units north are 10 pixels up
    // from 200, because screen y grows downwards while z grows to the north.
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->x, 320);
    EXPECT_FLOAT_EQ(p->y, 190);
    // The area's offset moves the point in the common plane.
    const auto q = G::At(view, frame, 0x1A000000u, 1010 - 859, 2005 - 939, kNaN);
    // The raw point is (151, 1066). Adding the offset (859, 939) gives (1010, 2005), the same
    // place in the common plane as above, so the pixel must be the same.
    ASSERT_TRUE(q);
    EXPECT_FLOAT_EQ(q->x, 320);
    EXPECT_FLOAT_EQ(q->y, 190);

    // Oblique: straight down (pitch pi/2, yaw 0) equals flat; a height above
    // the reference lifts the point by cos(pitch) x height x S.
    view.oblique = true;
    view.yaw = 0;
    view.pitch = 1.5707963f;
    view.height_ref = 3;
    // The height equals height_ref, so there is no lift. The result is compared with a tolerance
    // from here on because the pitch is only a rounded pi/2 and its cosine is not exactly zero.
    const auto o = G::At(view, frame, 0x18000000u, 1010, 2005, 3);
    ASSERT_TRUE(o);
    EXPECT_NEAR(o->x, 320, 1e-3);
    EXPECT_NEAR(o->y, 190, 1e-3);
    view.pitch = 0.5f;
    // The point is at the view's centre, so only the height moves it: 13 - 3 = 10 units, times
    // cos(0.5) = 0.878, times scale 2, is about 17.6 pixels up, to y = 182.4.
    const auto lifted = G::At(view, frame, 0x18000000u, 1000, 2000, 13);
    ASSERT_TRUE(lifted);
    EXPECT_NEAR(lifted->y, 200 - std::cos(0.5f) * 10 * 2, 1e-3);
    // A yaw of pi/2 turns east into screen up.
    view.yaw = 1.5707963f;
    view.pitch = 1.5707963f;
    // 10 units east at scale 2 become 20 pixels upwards, from 200 to 180, and x stays on the
    // centre. The height is NaN here, so the oblique view must not let it spread into the result.
    const auto turned = G::At(view, frame, 0x18000000u, 1010, 2000, kNaN);
    ASSERT_TRUE(turned);
    EXPECT_NEAR(turned->x, 300, 1e-3);
    EXPECT_NEAR(turned->y, 180, 1e-3);
}

// Takes a pixel movement through ScreenToWorld, adds the result to the view's centre and projects
// it with At. The two functions must stay exact inverses, since dragging and pinging turn pixels
// into map positions.
TEST(CoopMapGeometry, ScreenMovementInvertsTheProjection) {
    const G::Frame frame{0, 0, 800, 600};
    // The flat view runs with the yaw set as well. A yaw that only one of the two functions
    // honoured while oblique is false would break the round trip.
    for (const bool oblique : {false, true}) {
        for (const float yaw : {0.0f, 0.7f, 2.5f}) {
            G::View view;
            view.centre_x = 40;
            view.centre_z = -70;
            view.scale = 3.5f;
            view.oblique = oblique;
            view.yaw = yaw;
            view.pitch = 0.87f;
            view.height_ref = 0;
            // The result is a distance from the centre, not a position: x is east and y is north.
            // 35 right and 21 up must land at (435, 279) in a frame whose centre is (400, 300).
            const auto w = G::ScreenToWorld(view, 35, -21);
            ASSERT_TRUE(w);
            // Height 0 equals height_ref. Another height would add the lift of the oblique view,
            // which ScreenToWorld knows nothing about, and the round trip would miss.
            const auto p = G::At(view, frame, 0x18000000u, view.centre_x + w->x, view.centre_z + w->y, 0);
            ASSERT_TRUE(p);
            EXPECT_NEAR(p->x, 400 + 35, 1e-2) << oblique << " " << yaw;
            EXPECT_NEAR(p->y, 300 - 21, 1e-2) << oblique << " " << yaw;
        }
    }
}

// The callers draw a mark or move the map only when a point comes back, so non-finite positions
// and unusable scales have to end in an empty optional instead of wild pixel coordinates.
TEST(CoopMapGeometry, BadPointsAndScalesLeaveTheMarkOff) {
    const G::Frame frame{0, 0, 800, 600};
    G::View view;
    view.scale = 2;
    EXPECT_FALSE(G::At(view, frame, 1, kNaN, 0, 0));
    EXPECT_FALSE(G::At(view, frame, 1, 0, kInf, 0));
    // Zero and negative scales are refused by both directions. For ScreenToWorld a scale of zero
    // would mean a division by it.
    for (const float bad : {0.0f, -1.0f, kNaN, kInf}) {
        view.scale = bad;
        EXPECT_FALSE(G::At(view, frame, 1, 0, 0, 0)) << bad;
        EXPECT_FALSE(G::ScreenToWorld(view, 1, 1)) << bad;
    }
    // The zoom's bounds: 0.05 s to 12 s; a non-number takes the upper bound.
    EXPECT_FLOAT_EQ(G::ClampScale(0.0f, 0.75f), 0.05f * 0.75f);
    // With s = 0.75 the range is 0.0375 to 9, so 0 is raised to 0.0375 and 1e9 is cut to 9. Both
    // bounds grow with s, which keeps the zoom range alike at different window sizes.
    EXPECT_FLOAT_EQ(G::ClampScale(1e9f, 0.75f), 12.0f * 0.75f);
    // NaN compares false with both bounds, so it would pass through a clamp made of plain
    // comparisons unless it is handled on its own.
    EXPECT_FLOAT_EQ(G::ClampScale(kNaN, 1.0f), 12.0f);
    EXPECT_FLOAT_EQ(G::ClampScale(3.0f, 1.0f), 3.0f);
}

// Both rules go by scale / s. District names show from a ratio of 1 upwards: 0.5 / 0.5 shows them,
// 0.4 / 0.5 = 0.8 does not. Area names show at 1.1 but no longer at 1.2, and need at least two
// charts, since a single area is already named by the title.
TEST(CoopMapGeometry, NamesShowByZoom) {
    struct Case {
        float scale, s;
        std::size_t charts;
        bool areas, districts;
    };
    const Case cases[] = {
        {1.1f, 1.0f, 2, true, true},   {1.1f, 1.0f, 1, false, true}, {1.2f, 1.0f, 2, false, true},
        {0.99f, 1.0f, 2, true, false}, {0.5f, 0.5f, 3, true, true},  {0.4f, 0.5f, 3, true, false},
        {12.0f, 1.0f, 5, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G::ShowsAreaNames(c.scale, c.s, c.charts), c.areas) << c.scale << " " << c.charts;
        EXPECT_EQ(G::ShowsDistrictNames(c.scale, c.s), c.districts) << c.scale;
    }
}

// A chart of one colour, given as 0xRRGGBBAA, so 0x0000FFFF is opaque blue. The origin is the
// north-west corner: columns run east from origin_x and rows run south from origin_z. The scale is
// in pixels per unit.
std::shared_ptr<QmMapArt::Chart> Solid(std::int32_t w, std::int32_t h, float origin_x, float origin_z, float scale,
                                       std::uint32_t rgba) {
    auto c = std::make_shared<QmMapArt::Chart>();
    c->width = w;
    c->height = h;
    c->origin_x = origin_x;
    c->origin_z = origin_z;
    c->scale = scale;
    // The sides are widened before they are multiplied, so the byte count is worked out in size_t
    // and not in 32 bits.
    c->rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < c->rgba.size(); i += 4) {
        c->rgba[i] = rgba >> 24;
        c->rgba[i + 1] = (rgba >> 16) & 0xFF;
        c->rgba[i + 2] = (rgba >> 8) & 0xFF;
        c->rgba[i + 3] = rgba & 0xFF;
    }
    return c;
}

// TopAt looks through the charts in the order given and takes the first one that has a height at
// the point. The cases cover a height in both charts, in the second only, in neither, and points
// off the charts.
TEST(CoopMapGeometry, TopAtTakesTheLowerIdWithAHeight) {
    // Two charts over the same ground: 40 x 40 pixels, one pixel per unit,
    // heights in 20 x 20 cells.
    auto low = Solid(40, 40, 0, 40, 1, 0xFFFFFFFFu);
    auto high = Solid(40, 40, 0, 40, 1, 0xFFFFFFFFu);
    for (auto* c : {low.get(), high.get()}) {
        // 20 cells over 40 pixels make a cell 2 x 2 pixels. The cell index is column + grid_width
        // * row.
        c->grid_width = 20;
        c->grid_height = 20;
        // Cells start at kNoHeight and not at 0, because 0 is a real height that TopAt would
        // return.
        c->heights.assign(400, QmMapArt::Chart::kNoHeight);
    }
    // Heights are stored in tenths of a unit: 123 reads back as 12.3 and 77 as 7.7.
    low->heights[5 + 20 * 5] = 123;  // pixel (10..11, 10..11)
    high->heights[5 + 20 * 5] = -40;
    high->heights[6 + 20 * 5] = 77;  // pixel (12..13, 10..11); the lower id has none there
    const G::PlacedChart charts[] = {{0x18000000u, low.get()}, {0x18010000u, high.get()}};
    // x = 10.5 is pixel column 10, cell 5, and z = 29.5 is 10.5 below the north edge, row 10, cell
    // 5. Both charts have a height there, 12.3 and -4.0, and the first chart's is returned.
    EXPECT_FLOAT_EQ(G::TopAt(charts, 10.5f, 40 - 10.5f), 12.3f);
    EXPECT_FLOAT_EQ(G::TopAt(charts, 12.5f, 40 - 10.5f), 7.7f);
    // This point is inside both charts, but its cell holds kNoHeight in both.
    EXPECT_TRUE(std::isnan(G::TopAt(charts, 30.0f, 10.0f)));
    EXPECT_TRUE(std::isnan(G::TopAt(charts, -1.0f, 20.0f))) << "left of every chart";
    EXPECT_TRUE(std::isnan(G::TopAt(charts, 20.0f, 41.0f))) << "above every chart";
    EXPECT_TRUE(std::isnan(G::TopAt(charts, kNaN, 20.0f)));
    // Opaque pixels and the charts' extent in the common plane.
    auto holed = Solid(4, 4, 0, 4, 1, 0xFFFFFFFFu);
    // Clears the alpha byte of pixel (1, 1): 4 bytes per pixel, 4 pixels per row, so byte 4 * 5 +
    // 3 = 23. The colour stays white; only the alpha decides whether a pixel counts as opaque.
    holed->rgba[4 * (1 + 4 * 1) + 3] = 0;
    const G::PlacedChart h{0x18000000u, holed.get()};
    EXPECT_TRUE(G::OpaqueAt(h, 0.5f, 3.5f));
    // x = 1.5 is column 1 and z = 2.5 is 1.5 below the north edge, so row 1: the pixel that was
    // made transparent.
    EXPECT_FALSE(G::OpaqueAt(h, 1.5f, 2.5f));
    // Column 4 is just past the last of the four columns. A point beyond the chart counts as not
    // opaque instead of reading outside the pixels.
    EXPECT_FALSE(G::OpaqueAt(h, 4.5f, 3.5f));
    // Both ids have no placement offset, so the extent in the common plane equals the charts' own
    // ground. The extent's y values are the z range.
    const auto extent = G::Extent(charts);
    ASSERT_TRUE(extent);
    EXPECT_FLOAT_EQ(extent->min_x, 0);
    EXPECT_FLOAT_EQ(extent->max_x, 40);
    EXPECT_FLOAT_EQ(extent->min_y, 0);
    EXPECT_FLOAT_EQ(extent->max_y, 40);
}

// Areas builds the list the shoulder buttons step through: ids in ascending order, listed once,
// from the player's map and the lamps' maps. Under the fog only lit lamps contribute.
TEST(CoopMapGeometry, AreasFollowTheFogAndTheClampedCounts) {
    qmcoop_map view{};
    view.map = 0x18010000u;
    view.lamp_count = 4;
    // The fifth value of a row is the lit flag. This lamp is unlit, so its area drops out under
    // the fog and comes back without it.
    view.lamps[0] = {1, 0x18000000u, {0, 0}, 0, 0, 0};
    view.lamps[1] = {2, 0x1A000000u, {0, 0}, 0, 1, 0};
    // A second lit lamp on the same map: the area must still be listed once.
    view.lamps[2] = {3, 0x1A000000u, {0, 0}, 0, 1, 0};
    // A lit lamp on map 0 adds no area, because 0 means that there is no map.
    view.lamps[3] = {4, 0, {0, 0}, 0, 1, 0};
    EXPECT_EQ(G::Areas(view, true), (std::vector<std::uint32_t>{0x18010000u, 0x1A000000u}))
        << "fog: unlit areas are left out, the player's own kept";
    EXPECT_EQ(G::Areas(view, false), (std::vector<std::uint32_t>{0x18000000u, 0x18010000u, 0x1A000000u}));
    // The count comes from a record and may exceed the lamp array. Reading stops at the array's
    // end, and the zeroed entries after the fourth have map 0, so the list stays at three areas.
    view.lamp_count = 100000;
    EXPECT_EQ(G::Areas(view, false).size(), 3u) << "the count is clamped to the record";
    // A negative count is read as no lamps. With the player's map at 0 as well, nothing is left to
    // list.
    view.lamp_count = -5;
    view.map = 0;
    EXPECT_TRUE(G::Areas(view, false).empty());
    // The name is made of the two upper bytes in decimal: 0x18 = 24 and 0x01 = 1 give m24_01, 0x1A
    // = 26 and 0x0B = 11 give m26_11. The low half is ignored.
    EXPECT_EQ(G::FallbackAreaName(0x18010000u), "m24_01");
    EXPECT_EQ(G::FallbackAreaName(0x1A0B1234u), "m26_11");
}

// ---- the screen on the device ----



double test_clock = 100.0;
double TestClock() {
    return test_clock;
}

/// The raw axis value that the dead zone turns into the stick value m.
float RawFor(float m) {
    // The inverse of m = (raw - 0.2) / 0.8: a wanted 0.6 needs a raw 0.68, and m = 0 gives 0.2,
    // the edge of the dead zone.
    return 0.2f + 0.8f * m;
}

// The colour tests use wide bounds because texture filtering and blending shift the drawn values a
// little from the registered ones.
bool Blue(Pixel p) {
    return p.b > 150 && p.r < 90 && p.g < 90;
}
// Blue below 170 here and above 190 in NearWhite keeps the two apart, so a lamp's flame cannot be
// mistaken for the player's arrow.
bool Gold(Pixel p) {
    return p.r > 200 && p.g > 140 && p.b < 170 && p.r > p.b + 60;
}
bool NearWhite(Pixel p) {
    return p.r > 200 && p.g > 200 && p.b > 190;
}
bool Red(Pixel p) {
    return p.r > 120 && p.g < 80 && p.b < 80;
}

/// Lamps of the game's table on distinct maps, in table order.
std::vector<Quillmoor::MapLamp> LampsOnDistinctMaps(std::size_t count) {
    std::vector<Quillmoor::MapLamp> lamps;
    for (const Quillmoor::MapLamp& lamp : Quillmoor::MapLamps()) {
        const bool seen = std::any_of(lamps.begin(), lamps.end(),
                                      [&](const Quillmoor::MapLamp& l) { return l.map == lamp.map; });
        // Map 0 is skipped because the screen takes 0 as "no area".
        if (!seen && lamp.map != 0) {
            lamps.push_back(lamp);
        }
        if (lamps.size() == count) {
            break;
        }
    }
    return lamps;
}

/// A 200 x 200 unit chart one pixel per unit, its centre 30 units west of the lamp.
std::shared_ptr<QmMapArt::Chart> ChartAround(const Quillmoor::MapLamp& lamp, std::uint32_t rgba) {
    // The chart covers lamp.x - 130 to lamp.x + 70 and lamp.z - 100 to lamp.z + 100. The cases
    // derive their edges and corners from these four numbers, so a change here moves the expected
    // pixels in nearly the whole fixture.
    return Solid(200, 200, lamp.x - 130.0f, lamp.z + 100.0f, 1.0f, rgba);
}

// Draws the co-op map screen offscreen and reads both its pixels and its state. The settings, the
// co-op layer's views, the charts and the screen's state are process-wide, so SetUp brings them to
// known values and TearDown takes them back. A case sets a view, opens the screen, hands over
// events and steps frames: an input or a new view shows its effect only after a Frame.
class CoopMapScreen : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        // Skipping leaves `target` empty. googletest still calls TearDown after a skip in SetUp,
        // which is why TearDown checks the target before drawing.
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
        St::SetClock(&TestClock);
        QmCoopSettings::Values& settings = QmCoopSettings::Get();
        // Fixed here because a case may change them and fail before it puts them back. Cases that
        // need fog or 3D turn them on themselves.
        settings.map_fog = false;
        settings.map_3d = 0;
        settings.team_pings = true;
        settings.bloodstains = true;
        // Charts come from the cases: the service's worker takes no key.
        QmMapCharts::ForgetAll();
        QmMapCharts::HoldWork(true);
        Quillmoor::SetPartyPanel(std::nullopt);
        Quillmoor::SetPings(std::nullopt);
        // Commands and a trip request left by an earlier case would be counted as this case's own,
        // so both are taken and dropped.
        Quillmoor::TakeCoopCommands();
        TripAsked();
        lamps = LampsOnDistinctMaps(3);
        // The cases index up to lamps[2]. A failed assertion in SetUp keeps the case from running
        // and reading past the end.
        ASSERT_EQ(lamps.size(), 3u);
    }
    void TearDown() override {
        // Argument 0 closes the screen, 2 opens it.
        qmcoop_map_menu(0);
        Quillmoor::SetMapScreen(std::nullopt);
        Quillmoor::SetPartyPanel(std::nullopt);
        Quillmoor::SetPings(std::nullopt);
        if (target) {
            // The closing and the emptied views reach the screen's own state only through frames,
            // so they are drawn while the target still exists. Without them the next case could
            // start with the screen still open.
            Frame();
            Frame();
        }
        QmMapCharts::ForgetAll();
        Quillmoor::TakeCoopCommands();
        // Taken away only after the last frames, which still read the test's time.
        St::SetClock(nullptr);
        QmCoopSettings::Get().map_fog = true;
        // Destroyed last: the frames above draw into it.
        target.reset();
    }
    Picture Frame() {
        // The clock advances before drawing, so one Frame is one step of 1/30 s. Expected speeds
        // in the cases contain this factor.
        test_clock += 1.0 / 30.0;
        return target->Frame();
    }
    /// The map view with the lamps lit, the player on `map` (position when given).
    void SetView(std::vector<std::int32_t> lit, std::uint32_t map, std::optional<std::array<float, 3>> position,
                 std::uint8_t down = 0) {
        Quillmoor::MapScreenView view;
        view.open = true;
        view.map = map;
        view.mark_a = position;
        // At 0 the player's arrow points north, up on the screen, which the pixel checks around
        // the arrow rely on.
        view.mark_b = 0.0f;
        view.travel_byte = down;
        view.lit_lamps = std::move(lit);
        Quillmoor::SetMapScreen(view);
    }
    /// Opens the screen and lets more than 1.5 s pass, so that an area is chosen.
    void Open() {
        qmcoop_map_menu(2);
        Frame();
        // A failed assertion leaves this helper only. The calling case goes on, so its own checks
        // on the area or the scale still matter.
        ASSERT_TRUE(St::Map().open);
        test_clock += 1.6;
        Frame();
        Frame();
    }
    // The screen's live state, not a copy. Cases write centre and scale through it to place the
    // view without steering there.
    static St::MapScreenState& State() { return St::Map().screen; }
    // Projects with the current view and the frame of the last drawn layout. It must be called
    // after a frame and before the view moves again, or the point will not match the picture under
    // test.
    static G::Point At(std::uint32_t map, float x, float z) {
        const auto p = MapUi::At(MapUi::LastLayout().frame, map, x, z, kNaN);
        EXPECT_TRUE(p);
        return p.value_or(G::Point{-1, -1});
    }
    static Pixel Px(const Picture& p, G::Point at) {
        return p.At(static_cast<std::uint32_t>(std::lround(at.x)), static_cast<std::uint32_t>(std::lround(at.y)));
    }
    static std::size_t CountNear(const Picture& p, G::Point at, int r, bool (*match)(Pixel)) {
        const auto x = static_cast<std::uint32_t>(std::lround(at.x));
        const auto y = static_cast<std::uint32_t>(std::lround(at.y));
        return p.Count(x - r, y - r, x + r, y + r, [&](Pixel q) { return match(q); });
    }
    // Uses Count merely to walk the pixels: the callback notes the brightest red and returns
    // false, and the count itself is dropped. Taking the brightest of a small square finds the
    // stroke of a letter or a ping without knowing its exact pixel.
    static unsigned MaxRed(const Picture& p, G::Point at, int r) {
        unsigned best = 0;
        const auto x = static_cast<std::uint32_t>(std::lround(at.x));
        const auto y = static_cast<std::uint32_t>(std::lround(at.y));
        p.Count(x - r, y - r, x + r, y + r, [&](Pixel q) {
            best = std::max(best, q.r);
            return false;
        });
        return best;
    }
    /// Frames until `done` holds, at most `limit`.
    template <typename F>
    bool FramesUntil(F done, int limit = 600) {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            Frame();
        }
        return done();
    }
    // Press and release are separated by a frame so that the screen sees the key held in one frame
    // and released in the next. The press must be reported as handled by the overlay, so this
    // helper suits only an open screen.
    void Tap(const SDL_Event& down, const SDL_Event& up) {
        EXPECT_TRUE(QmOverlay::HandleEvent(down));
        Frame();
        QmOverlay::HandleEvent(up);
        Frame();
    }
    void TapKey(SDL_Keycode key) { Tap(Key(key, true), Key(key, false)); }
    void TapPad(SDL_GameControllerButton b) { Tap(Pad(b, true), Pad(b, false)); }
    /// The lamp of the trip waiting for the map screen's tick (taken), 0 for none.
    static std::int32_t TripAsked() { return Quillmoor::Coop::map_trip_request.exchange(0); }
    // Takes out the commands of one kind and returns them. A second call therefore reports only
    // what was sent in between.
    static std::vector<Command> Sent(Command::Kind kind) {
        const Command::Kind kinds[] = {kind};
        return Quillmoor::TakeCoopCommandsOf(kinds);
    }

    // Empty when the case was skipped for want of a device.
    std::optional<QmOverlayTest::OffscreenTarget> target;
    // Lit and unlit through SetView by their ids; lamps[0] carries the chart in most cases.
    std::vector<Quillmoor::MapLamp> lamps;
};

// Checks pixels at places computed by the same projection the screen uses: first the chart's edges
// and the flame, then the player and three party members on top of the chart.
TEST_F(CoopMapScreen, ChartLampsPlayerAndMembersStandWhereTheProjectionPutsThem) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, 0, std::nullopt);
    Open();
    ASSERT_EQ(State().area, lamp.map) << "without a position the first area after 1.5 s";
    Frame();
    const Picture p = Frame();
    ASSERT_GT(State().scale, 0.0f);
    const float mid_z = lamp.z;
    // The chart's left and right edges at mid height.
    const G::Point left = At(lamp.map, lamp.x - 130.0f, mid_z + 40.0f);
    const G::Point right = At(lamp.map, lamp.x + 70.0f, mid_z + 40.0f);
    EXPECT_TRUE(Blue(Px(p, {left.x + 6, left.y})));
    EXPECT_FALSE(Blue(Px(p, {left.x - 6, left.y})));
    EXPECT_TRUE(Blue(Px(p, {right.x - 6, right.y})));
    EXPECT_FALSE(Blue(Px(p, {right.x + 6, right.y})));
    // The lamp's flame at its projection.
    EXPECT_TRUE(Gold(Px(p, At(lamp.map, lamp.x, lamp.z))));

    // The player (heading north) and two members, one down, one dead.
    Quillmoor::PartyPanelView panel;
    Quillmoor::PanelViewMember down;
    down.shown_name = "ada";
    // State 1 is alive, 2 is down and 3 is dead.
    down.state = 2;
    down.map = lamp.map;
    down.board_name = "k-ada";
    down.position = std::array<float, 3>{lamp.x - 80.0f, 0.0f, lamp.z + 50.0f};
    // Copies keep the map and whatever is not set again. The name, state, board name and position
    // must be overwritten, or two members would share them.
    Quillmoor::PanelViewMember dead = down;
    dead.shown_name = "bo";
    dead.state = 3;
    dead.board_name = "k-bo";
    dead.position = std::array<float, 3>{lamp.x - 80.0f, 0.0f, lamp.z - 50.0f};
    Quillmoor::PanelViewMember alive = dead;
    alive.shown_name = "cy";
    alive.state = 1;
    alive.board_name = "k-cy";
    alive.position = std::array<float, 3>{lamp.x + 40.0f, 0.0f, lamp.z - 60.0f};
    panel.members = {down, dead, alive};
    Quillmoor::SetPartyPanel(panel);
    // 30 units west of the lamp is the chart's centre, far enough from the lamp for the arrow to
    // be drawn over plain blue.
    SetView({lamp.id}, lamp.map, std::array<float, 3>{lamp.x - 30.0f, 0.0f, lamp.z});
    Frame();
    const Picture q = Frame();
    const G::Point player = At(lamp.map, lamp.x - 30.0f, lamp.z);
    EXPECT_TRUE(NearWhite(Px(q, player))) << "the arrow's body";
    EXPECT_TRUE(NearWhite(Px(q, {player.x, player.y - 4}))) << "towards its tip (north, up)";
    EXPECT_FALSE(NearWhite(Px(q, {player.x, player.y + 9}))) << "behind its back";
    // The ring's radius grows with the interface scale. The sample is taken at the ring's
    // easternmost point, away from the initial in the middle.
    const float R = 13.0f * Ui::base_scale;
    const G::Point d = At(lamp.map, lamp.x - 80.0f, lamp.z + 50.0f);
    EXPECT_GT(CountNear(q, {d.x + R, d.y}, 2, Red), 0u) << "a down member's ring is red";
    const G::Point a = At(lamp.map, lamp.x + 40.0f, lamp.z - 60.0f);
    // The counterpart of the check above: an alive member's ring has no red at the same spot, so
    // the red really comes from the state.
    EXPECT_EQ(CountNear(q, {a.x + R, a.y}, 2, Red), 0u);
    const G::Point x = At(lamp.map, lamp.x - 80.0f, lamp.z - 50.0f);
    const unsigned alive_initial = MaxRed(q, a, 5);
    const unsigned dead_initial = MaxRed(q, x, 5);
    // The initial's brightest red tells its opacity. Alive it exceeds 170; dead it must fall below
    // 150 but stay above 60, so it is dimmed and still visible.
    EXPECT_GT(alive_initial, 170u);
    EXPECT_LT(dead_initial, 150u) << "a dead member's initial is half transparent";
    EXPECT_GT(dead_initial, 60u);
}

// Two pings that differ only in place and remaining time are drawn in the same picture, and the
// brightness of the one about to end is compared with the fresh one.
TEST_F(CoopMapScreen, PingsFadeInTheirLastThreeQuartersOfASecond) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    // Over opaque black the red that is drawn equals the ping's red times its opacity, so the
    // ratio of two pings is the ratio of their opacities.
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x000000FFu)); // black, opaque
    SetView({lamp.id}, 0, std::nullopt);
    Quillmoor::PingsView pings;
    Quillmoor::PingViewEntry fresh;
    fresh.label = "ada";
    fresh.map = lamp.map;
    fresh.position = {lamp.x - 90.0f, 0.0f, lamp.z + 60.0f};
    fresh.fade = 4.0f;
    Quillmoor::PingViewEntry ending = fresh;
    ending.position = {lamp.x - 90.0f, 0.0f, lamp.z - 60.0f};
    // The fresh ping with 4.0 left is at full strength, this one with 0.75 left at about half of
    // it. Comparing the two leaves the ping's colour out of the check.
    ending.fade = 0.75f;
    pings.pings = {fresh, ending};
    Quillmoor::SetPings(pings);
    Open();
    Frame();
    const Picture p = Frame();
    const unsigned full = MaxRed(p, At(lamp.map, lamp.x - 90.0f, lamp.z + 60.0f), 2);
    const unsigned half = MaxRed(p, At(lamp.map, lamp.x - 90.0f, lamp.z - 60.0f), 2);
    EXPECT_GT(full, 120u);
    EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.1) << full << " " << half;
}

// The area's title is the game's own name of the area in the menu language,
// drawn where the title goes. The names book is the process's own, so the
// language used here (Dutch) is read by no other case.
TEST_F(CoopMapScreen, AreaTitleIsTheGameAreaNameInTheMenuLanguage) {
    // A game folder with a single text archive in it: the title must come from there and not from
    // the map's number.
    QmTest::TempDir game;
    const Quillmoor::MapLamp& lamp = lamps[0];
    // The id under which the screen looks up the area's name. The text below is stored under the
    // same id, so the lookup must find it.
    const std::int32_t id = qmcoop_map_area_name_id(lamp.map);
    const ArtWriter::Bytes archive =
        ArtWriter::Dcx(ArtWriter::Bnd4({{19, ArtWriter::Fmg({{id, u"  Oude Wijk  "}})}}));
    // The language folder belongs to Dutch, the language set below. With another language the
    // screen would look elsewhere and fall back.
    const std::filesystem::path path = game.path() / "dvdroot_ps4/msg/nldnl/item.msgbnd.dcx";
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed and the archive fully written when the statement
    // ends, before the game folder is announced.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    Quillmoor::Coop::game_folder = game.path().string();
    QmCoopSettings::Get().language = QmCoopSettings::Dutch;
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, lamp.map, std::array{lamp.x, lamp.y, lamp.z});
    Open();
    const Picture p = Frame();
    // A copy of the layout that belongs to the picture above, taken while the language is still
    // Dutch.
    const MapUi::Layout layout = MapUi::LastLayout();
    // Put back before the first check, so that a failing check cannot leave Dutch or the temporary
    // folder to later cases.
    QmCoopSettings::Get().language = QmCoopSettings::English;
    Quillmoor::Coop::game_folder.clear();
    EXPECT_EQ(State().area, lamp.map);
    EXPECT_EQ(layout.title, "Oude Wijk") << "the trimmed game text, not the map's number";
    const float s = Ui::base_scale;
    // Counts pixels whose three channels add up to more than 360, an average above 120, in a strip
    // 30 scaled pixels high below the title's top. It shows that text was drawn, not which text.
    const std::size_t lit = p.Count(static_cast<std::uint32_t>(layout.title_left),
                                    static_cast<std::uint32_t>(layout.title_top),
                                    static_cast<std::uint32_t>(layout.title_right),
                                    static_cast<std::uint32_t>(layout.title_top + 30.0f * s),
                                    [](Pixel px) { return px.r + px.g + px.b > 360; });
    EXPECT_GT(lit, 40u) << "the title's text where the title goes";
}

// The frame shows one of two texts when there is no chart: a bright one while waiting and a grey
// one after a failure. Both are recognised by their drawn width and brightness.
TEST_F(CoopMapScreen, FrameTextsWithoutAnAreaAndForAFailedChart) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    SetView({lamp.id}, 0, std::nullopt);
    // Drawn at a time whose dot count, int(2 t) mod 4, is 0.
    test_clock = (std::floor(test_clock / 2.0) + 1.0) * 2.0 - 0.05;
    // The clock is now 0.05 s before an even second. From 100.0 it becomes 101.95, and two frames
    // bring it to 102.017, where int(2 t) = 204 and 204 mod 4 = 0. Open is not used here because
    // its jump would already choose an area.
    qmcoop_map_menu(2);
    Frame();
    const Picture p = Frame();
    // Less than 1.5 s have passed and no position is known, so no area is chosen and the title is
    // the general one.
    EXPECT_EQ(State().area, 0u);
    EXPECT_EQ(MapUi::LastLayout().title, "Map");
    const G::Frame f = MapUi::LastLayout().frame;
    const float s = Ui::base_scale;
    // Returns the first and last column of the middle band with a pixel redder than min_red, or
    // (-1, -1) when there is none. The threshold tells the bright text from the grey one.
    auto text_box = [&](const Picture& pic, float min_red) {
        // The drawn columns of the frame's middle band.
        int x0 = -1, x1 = -1;
        const int cy = static_cast<int>(f.Centre().y);
        // Two columns are left out on both sides so that the frame's border does not count as
        // text.
        for (int x = static_cast<int>(f.min_x) + 2; x < static_cast<int>(f.max_x) - 2; ++x) {
            bool any = false;
            for (int y = cy - static_cast<int>(14 * s); y <= cy + static_cast<int>(14 * s); ++y) {
                any = any || pic.At(x, y).r > min_red;
            }
            if (any) {
                // The first column is set once, the last one moves on with each hit. Gaps between
                // letters and words therefore do not end the text.
                x0 = x0 < 0 ? x : x0;
                x1 = x;
            }
        }
        return std::pair{x0, x1};
    };
    // Measured in the same font and size without dots, which is why the picture had to be taken at
    // a time without them.
    const float charting = Ui::TextWidth(MenuArt::Font(), 24.0f * s, "Charting the area");
    const auto [a0, a1] = text_box(p, 100);
    ASSERT_GE(a0, 0);
    // The drawn width is a little smaller or larger than the measured one through the letters'
    // side gaps and soft edges, hence the 6 pixels.
    EXPECT_NEAR(a1 - a0, charting, 6.0f);
    EXPECT_NEAR((a0 + a1) / 2.0f, f.Centre().x, 4.0f);

    // Marks the chart as failed, so the screen must give up waiting for it once the area is
    // chosen.
    QmMapCharts::RegisterFailed(lamp.map);
    test_clock += 1.6;
    Frame();
    const Picture q = Frame();
    EXPECT_EQ(State().area, lamp.map);
    const float failed = Ui::TextWidth(MenuArt::Font(), 24.0f * s, "No map of this place");
    // The threshold drops to 60 to catch the grey letters. The last check repeats the search at
    // 130 and must find nothing, which proves that the text is not drawn in the bright colour.
    const auto [b0, b1] = text_box(q, 60);
    ASSERT_GE(b0, 0);
    EXPECT_NEAR(b1 - b0, failed, 6.0f);
    EXPECT_EQ(text_box(q, 130).first, -1) << "grey, not parchment";
}

// Measures the movement of the view over a single frame for several stick values, then the zoom of
// the right stick, and at last lets go near the lamp and waits for the view to settle on it.
TEST_F(CoopMapScreen, SticksMoveBeyondTheDeadZoneSlowerNearALampAndSlideOntoIt) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, 0, std::nullopt);
    Open();
    const float s = Ui::base_scale;
    struct Case {
        float m;          // the stick value after the dead zone
        bool near_lamp;
        float factor;     // of the full speed
    };
    // 0.15 is past the pad's dead zone and still must not move the map: the screen wants a clearer
    // push. 0.6 moves it at full factor, or at 0.55 of it when the cursor is near a lamp.
    const Case cases[] = {{0.0f, false, 0.0f}, {0.15f, false, 0.0f}, {0.6f, false, 1.0f}, {0.6f, true, 0.55f}};
    for (const Case& c : cases) {
        const G::Offset o = G::PlacementOffset(lamp.map);
        // Far from the lamp (60 units west), or on it.
        State().centre_x = (c.near_lamp ? lamp.x : lamp.x - 60.0f) + o.dx;
        // The centre is kept in the common plane, so the area's offset is added to the lamp's own
        // coordinates. 60 units at scale 2 s are 120 s pixels, out of reach of the slowing.
        State().centre_z = lamp.z + o.dz;
        State().scale = 2.0f * s;
        // Pushing the stick up is negative on this axis and moves the view north, towards larger
        // z.
        QmOverlay::HandleEvent(Axis(SDL_CONTROLLER_AXIS_LEFTY, c.m > 0 ? -RawFor(c.m) : 0.0f)); // up: north
        // This frame takes in the new stick value. The movement is measured over the next one,
        // which starts with the stick already held.
        Frame();
        const float z0 = State().centre_z;
        const float x0 = State().centre_x;
        Frame();
        const float moved = State().centre_z - z0;
        // Full speed is 700 s pixels a second. For m = 0.6 and factor 1 that is 0.6 * 700 s / 30 =
        // 14 s pixels a frame, and at scale 2 s it makes 7 units. Near the lamp it is 0.55 * 7 =
        // 3.85 units.
        const float expected = c.factor * c.m * 700.0f * s * (1.0f / 30.0f) / State().scale;
        EXPECT_NEAR(moved, expected, 0.02f + 0.02f * expected) << c.m << " " << c.near_lamp;
        EXPECT_NEAR(State().centre_x, x0, 1e-3f);
    }
    QmOverlay::HandleEvent(Axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0f));
    // The right stick zooms (up: in) and does not move the map.
    QmOverlay::HandleEvent(Axis(SDL_CONTROLLER_AXIS_RIGHTY, -RawFor(0.5f)));
    Frame();
    const float before = State().scale;
    const float cx = State().centre_x;
    Frame();
    // The zoom is exponential, 1.6 doublings a second at full deflection. At 0.5 for 1/30 s the
    // factor is 2^0.0267, about 1.019, whatever the scale was before.
    EXPECT_NEAR(State().scale / before, std::exp2(1.6f * 0.5f / 30.0f), 1e-3f);
    EXPECT_NEAR(State().centre_x, cx, 1e-3f);
    QmOverlay::HandleEvent(Axis(SDL_CONTROLLER_AXIS_RIGHTY, 0.0f));
    const G::Offset o = G::PlacementOffset(lamp.map);
    // The last case left the centre a few units north of the lamp. With both sticks released it
    // must drift back to within 0.05 units in at most 120 frames, 4 s of the test clock.
    EXPECT_TRUE(FramesUntil([&] {
        return std::hypot(State().centre_x - (lamp.x + o.dx), State().centre_z - (lamp.z + o.dz)) < 0.05f;
    }, 120)) << "released near the lamp, the view slides onto it";
}

// Follows the chosen area through its three ways of changing: the shoulder buttons with several
// areas, the same buttons with one area, and panning across the border of two charts.
TEST_F(CoopMapScreen, ShouldersWrapAndRefitAndPanningSwitchesTheTitle) {
    // Three areas: R1 on the last wraps to the first.
    SetView({lamps[0].id, lamps[1].id, lamps[2].id}, 0, std::nullopt);
    Open();
    std::vector<std::uint32_t> areas = {lamps[0].map, lamps[1].map, lamps[2].map};
    // The screen lists areas by ascending id, while the lamp table has an order of its own, so the
    // expected list is sorted.
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(State().area, areas[0]);
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(State().area, areas[1]);
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(State().area, areas[2]);
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(State().area, areas[0]) << "wrapped";
    TapPad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(State().area, areas[2]) << "and back";
    TapKey(SDLK_e);
    EXPECT_EQ(State().area, areas[0]) << "E as R1";

    // One area (the fog leaves out the areas of unlit lamps): L1 and R1
    // fit the view to it again.
    QmCoopSettings::Get().map_fog = true;
    const Quillmoor::MapLamp& lamp = lamps[0];
    // Only now is there a chart, which the view can be fitted to. The steps above needed just the
    // list of areas.
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, 0, std::nullopt);
    Frame();
    // The area chosen before may have left the list. The shoulder button brings the screen to the
    // one that remains.
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    ASSERT_EQ(State().area, lamp.map) << "the one area";
    // The scale stays 0 until the view has been fitted to a chart.
    ASSERT_TRUE(FramesUntil([] { return State().scale > 0.0f; }, 10));
    const float fit = State().scale;
    QmOverlay::HandleEvent(Key(SDLK_EQUALS, true));
    // Zooming goes on while the key is held. Going 20 % beyond the fitted scale makes sure that
    // the refit below has something to undo.
    ASSERT_TRUE(FramesUntil([&] { return State().scale > fit * 1.2f; }, 120)) << "= zooms in";
    QmOverlay::HandleEvent(Key(SDLK_EQUALS, false));
    Frame();
    TapPad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(State().area, lamp.map);
    EXPECT_NEAR(State().scale, fit, 1e-4f) << "refitted";

    // Two charted areas side by side in the common plane: panning east off
    // the first onto the second switches the title and resets the row.
    QmCoopSettings::Get().map_fog = false;
    const Quillmoor::MapLamp& other = lamps[1];
    const G::Offset oa = G::PlacementOffset(lamp.map);
    const G::Offset ob = G::PlacementOffset(other.map);
    const float east_edge = lamp.x + 70.0f + oa.dx; // the first chart's east edge in the common plane
    // A chart's origin is in its own map's coordinates, so the wanted place in the common plane
    // minus the other area's offset is used. Its west edge then meets the first chart's east edge
    // and their north edges line up, leaving no gap to cross.
    QmMapCharts::Register(other.map, Solid(200, 200, east_edge - ob.dx, lamp.z + 100.0f + oa.dz - ob.dz, 1.0f,
                                           0x00FF00FFu));
    SetView({lamp.id, other.id}, 0, std::nullopt);
    Frame();
    Frame();
    EXPECT_EQ(MapUi::LastLayout().title, MapUi::AreaName(lamp.map));
    QmOverlay::HandleEvent(Key(SDLK_d, true));
    // The area switches when the view reaches the other chart, with no button pressed. 900 frames
    // allow 30 s of panning at whatever scale the fit has given.
    EXPECT_TRUE(FramesUntil([&] { return State().area == other.map; }, 900));
    QmOverlay::HandleEvent(Key(SDLK_d, false));
    Frame();
    EXPECT_EQ(MapUi::LastLayout().title, MapUi::AreaName(other.map));
    // The selected row belongs to the old area's list of lamps, so it starts from the top in the
    // new one.
    EXPECT_EQ(State().row, 0);
}

// Walks through the question that precedes a trip: asking, cancelling, being refused and being
// accepted. `asked` holds the id of the lamp in question and is 0 when none is open.
TEST_F(CoopMapScreen, QuestionsTripsAndRefusals) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, lamp.map, std::nullopt, /*down=*/1);
    Open();
    ASSERT_EQ(State().area, lamp.map);
    // The view's down flag turns into check value 3, which later leads to the refusal. 0 means
    // that the trip is allowed.
    ASSERT_EQ(St::Map().view.travel_check, 3);
    // Confirm with nothing hovered asks about the selected lamp and does
    // not also answer.
    TapKey(SDLK_RETURN);
    EXPECT_EQ(State().asked, lamp.id);
    EXPECT_EQ(TripAsked(), 0);
    // Escape with the question open stays.
    TapKey(SDLK_ESCAPE);
    EXPECT_EQ(State().asked, 0);
    EXPECT_EQ(qmcoop_map_screen(), 1);
    // Travel while down: refused for 3 s, nothing requested.
    TapPad(SDL_CONTROLLER_BUTTON_A);
    ASSERT_EQ(State().asked, lamp.id);
    TapPad(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(State().asked, 0);
    EXPECT_EQ(MapUi::LastLayout().status, "Not while you are down");
    EXPECT_EQ(TripAsked(), 0);
    EXPECT_EQ(qmcoop_map_screen(), 1);
    // The refusal came with the press, one frame before this. 2.8 s and the two frames make about
    // 2.87 s, still within the 3 s; the next step brings it to about 3.2 s and the text is gone.
    test_clock += 2.8;
    Frame();
    EXPECT_EQ(MapUi::LastLayout().status, "Not while you are down");
    test_clock += 0.3;
    Frame();
    EXPECT_TRUE(MapUi::LastLayout().status.empty());
    // Up: the trip is requested and the screen closes.
    SetView({lamp.id}, lamp.map, std::nullopt, 0);
    Frame();
    ASSERT_EQ(St::Map().view.travel_check, 0);
    TapKey(SDLK_SPACE);
    ASSERT_EQ(State().asked, lamp.id);
    // Moves the focus away and back, so that Return acts on the focused answer and not just on the
    // first one.
    TapKey(SDLK_DOWN); // focus on "Stay"
    TapKey(SDLK_UP);   // back on "Travel"
    TapKey(SDLK_RETURN);
    EXPECT_EQ(TripAsked(), lamp.id) << "the trip waits for the map screen's tick";
    EXPECT_EQ(qmcoop_map_screen(), 0);
}

// Covers the way in and out by key and who gets the input meanwhile. The screen starts closed
// here, so the availability has to be learned from the slow poll first.
TEST_F(CoopMapScreen, EscapeAndMOpenAndCloseAndTheGameGetsNoInput) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    SetView({lamp.id}, lamp.map, std::nullopt);
    // M opens once the closed map view (read every 120th frame) says a map is there.
    // The closed poll also asks for the player's chart ahead of the opening.
    bool asked = false;
    // 250 frames are enough for two polls of 120. Pressing M earlier would find no map available
    // and leave the screen closed.
    ASSERT_TRUE(FramesUntil(
        [&] {
            // TakeAsked hands out the requests and empties the list, so what was seen is gathered
            // in `asked` over the frames.
            for (const std::uint32_t map : QmMapCharts::TakeAsked()) {
                asked = asked || map == lamp.map;
            }
            return asked && St::Map().view.open != 0 && QmRevuzadaUi::State::MapAvailableFlag();
        },
        250));
    EXPECT_TRUE(QmOverlay::HandleEvent(Key(SDLK_m, true)));
    QmOverlay::HandleEvent(Key(SDLK_m, false));
    Frame();
    EXPECT_TRUE(St::Map().open);
    EXPECT_TRUE(QmOverlay::CapturesInput()) << "the game is held while the map is open";
    EXPECT_TRUE(QmRevuzadaUi::HoldsGame());
    Frame();
    TapKey(SDLK_ESCAPE);
    EXPECT_EQ(qmcoop_map_screen(), 0);
    // The closing is already requested after the key; the screen's own state and the hold on the
    // game follow with the next frame.
    Frame();
    EXPECT_FALSE(St::Map().open);
    EXPECT_FALSE(QmRevuzadaUi::HoldsGame());
}

// The 3D view needs both the setting and the key. Without the setting the key only explains
// itself, and the guide at the bottom must not offer it.
TEST_F(CoopMapScreen, ThreeDimensionalKeyWithoutTheSettingAndTheGuide) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, lamp.map, std::nullopt);
    Open();
    // Copied, because the layout is replaced as later frames are drawn.
    const std::vector<std::string> guide = MapUi::LastLayout().guide;
    ASSERT_FALSE(guide.empty());
    EXPECT_EQ(std::count(guide.begin(), guide.end(), "3D"), 0);
    EXPECT_EQ(std::count(guide.begin(), guide.end(), "Whole map"), 1);
    // Pressing the left stick is the pad's counterpart of V.
    TapPad(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    EXPECT_EQ(MapUi::LastLayout().status, "Turn on the 3D map in the settings (Insert, Display)");
    EXPECT_FALSE(State().three_d);
    // Longer than the 3 s for which a status text stays.
    test_clock += 3.5;
    Frame();
    EXPECT_TRUE(MapUi::LastLayout().status.empty());
    // With the setting on, V turns the view on and the guide offers "Flat".
    QmCoopSettings::Get().map_3d = 1;
    TapKey(SDLK_v);
    EXPECT_TRUE(State().three_d);
    Frame();
    const std::vector<std::string> on = MapUi::LastLayout().guide;
    EXPECT_EQ(std::count(on.begin(), on.end(), "Flat"), 1);
    TapKey(SDLK_v);
    EXPECT_FALSE(State().three_d);
    QmCoopSettings::Get().map_3d = 0;
}

// With the player's map known but no position, the screen holds back the choice of an area for a
// while instead of jumping to one and then to another. The members' places are listed next to it.
TEST_F(CoopMapScreen, OpeningWaitsForThePositionAndListsWhereHuntersAre) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    const Quillmoor::MapLamp& other = lamps[1];
    Quillmoor::PartyPanelView panel;
    Quillmoor::PanelViewMember away;
    away.shown_name = "ada";
    // Map 0 means that the member is nowhere on the maps, which the list shows as "Away".
    away.map = 0;
    Quillmoor::PanelViewMember there = away;
    there.shown_name = "bo";
    there.map = other.map;
    panel.members = {away, there};
    Quillmoor::SetPartyPanel(panel);
    SetView({lamp.id, other.id}, other.map, std::nullopt);
    qmcoop_map_menu(2);
    Frame();
    Frame();
    EXPECT_EQ(State().area, 0u) << "no position yet";
    // Arrives well before the 1.5 s are over, so the choice is made by the position and not by the
    // waiting time running out.
    SetView({lamp.id, other.id}, other.map, std::array<float, 3>{other.x, other.y, other.z});
    Frame();
    Frame();
    EXPECT_EQ(State().area, other.map) << "the player's map once the position arrives";
    // One text per member, in the order of the party panel.
    EXPECT_EQ(MapUi::LastLayout().where, (std::vector<std::string>{"Away", MapUi::AreaName(other.map)}));
}

// Runs the mouse and the matching pad and key actions against one chart. The steps share one view,
// so several of them set centre and scale first to undo the step before.
TEST_F(CoopMapScreen, MouseWheelZoomsDragPansAndRightClickPings) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, 0, std::nullopt);
    Open();
    ASSERT_GT(State().scale, 0.0f);
    const float fit = State().scale;
    // 60 units west and 40 north of the lamp: on the chart, and clear of the lamp, so that the
    // click means the ground.
    const G::Point spot = At(lamp.map, lamp.x - 60.0f, lamp.z + 40.0f);
    QmOverlay::HandleEvent(Motion(spot.x, spot.y));
    Frame();
    // A right click that stays put pings the point under the mouse.
    Quillmoor::TakeCoopCommands();
    QmOverlay::HandleEvent(Button(SDL_BUTTON_RIGHT, true));
    // A right press may also begin a drag, so the ping is sent on release, when it is known that
    // the mouse has stayed put.
    Frame();
    QmOverlay::HandleEvent(Button(SDL_BUTTON_RIGHT, false));
    Frame();
    const std::vector<Command> pings = Sent(Command::Kind::MapPing);
    ASSERT_EQ(pings.size(), 1u);
    // The command carries the map id in a signed value. It is cast back because ids are compared
    // as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(pings[0].value), lamp.map);
    // The position is in the map's own coordinates, without the placement offset. Half a unit
    // allows for the pointer's position on whole pixels.
    EXPECT_NEAR(pings[0].position[0], lamp.x - 60.0f, 0.5f);
    EXPECT_NEAR(pings[0].position[2], lamp.z + 40.0f, 0.5f);
    EXPECT_EQ(pings[0].position[1], 0.0f) << "no height there and no position: 0";
    // A ping beyond every chart is only reported.
    const G::Offset o = G::PlacementOffset(lamp.map);
    State().centre_x = lamp.x - 130.0f + o.dx; // the chart's west edge in the middle
    const G::Frame f = MapUi::LastLayout().frame;
    // With the chart's west edge in the middle of the frame, the frame's left part lies off the
    // chart. There is no map to send there, so no command may go out.
    QmOverlay::HandleEvent(Motion(f.min_x + 20.0f, f.Centre().y));
    Frame();
    QmOverlay::HandleEvent(Button(SDL_BUTTON_RIGHT, true));
    Frame();
    QmOverlay::HandleEvent(Button(SDL_BUTTON_RIGHT, false));
    Frame();
    EXPECT_TRUE(Sent(Command::Kind::MapPing).empty());

    // The wheel zooms by 1.25 a notch while the mouse is over the frame.
    QmOverlay::HandleEvent(Motion(f.Centre().x - 100.0f, f.Centre().y));
    Frame();
    // Set back by hand because the steps before left the scale to the fit; the expected value is
    // exactly one notch above it.
    State().scale = fit;
    QmOverlay::HandleEvent(Wheel(1));
    Frame();
    EXPECT_NEAR(State().scale, fit * 1.25f, 1e-3f);
    // 40 pixels to the right of the frame. The scale must stay as the first notch left it.
    QmOverlay::HandleEvent(Motion(f.max_x + 40.0f, f.Centre().y));
    Frame();
    QmOverlay::HandleEvent(Wheel(1));
    Frame();
    EXPECT_NEAR(State().scale, fit * 1.25f, 1e-3f) << "not outside the frame";

    // The pad's left face button pings at the cursor: the frame's centre
    // once the mouse has rested for 2 s.
    test_clock += 2.5;
    Frame();
    State().centre_x = lamp.x - 50.0f + o.dx;
    State().centre_z = lamp.z + 20.0f + o.dz;
    // The cursor is at the frame's centre, so the ping must carry the view's centre turned back
    // into the map's coordinates. No pixel rounding is involved, hence the tighter tolerance.
    TapPad(SDL_CONTROLLER_BUTTON_X);
    const std::vector<Command> pad_pings = Sent(Command::Kind::MapPing);
    ASSERT_EQ(pad_pings.size(), 1u);
    EXPECT_NEAR(pad_pings[0].position[0], lamp.x - 50.0f, 0.05f);
    EXPECT_NEAR(pad_pings[0].position[2], lamp.z + 20.0f, 0.05f);

    // The whole-map key shows every chart at 95 % of the frame.
    TapKey(SDLK_TAB);
    // The chart is 200 units wide and high, so the shorter side of the frame decides: 95 % of it
    // divided by 200. The centre is the chart's, 30 units west of the lamp.
    EXPECT_NEAR(State().scale, 0.95f * std::min(f.Width(), f.Height()) / 200.0f, 1e-3f);
    EXPECT_NEAR(State().centre_x, lamp.x - 30.0f + o.dx, 0.01f);
    EXPECT_NEAR(State().centre_z, lamp.z + o.dz, 0.01f);

    // A left drag moves the map with the mouse: the centre the other way.
    State().centre_x = lamp.x - 60.0f + o.dx;
    State().centre_z = lamp.z + 40.0f + o.dz;
    const float x0 = State().centre_x;
    float mx = f.Centre().x - 100.0f;
    const float my = f.Centre().y + 60.0f;
    QmOverlay::HandleEvent(Motion(mx, my));
    Frame();
    QmOverlay::HandleEvent(Button(SDL_BUTTON_LEFT, true));
    Frame();
    // Six steps of 10 pixels, drawn one by one, so that the drag is seen as a movement and not as
    // a single jump.
    for (int i = 0; i < 6; ++i) {
        mx += 10.0f;
        QmOverlay::HandleEvent(Motion(mx, my));
        Frame();
    }
    QmOverlay::HandleEvent(Button(SDL_BUTTON_LEFT, false));
    Frame();
    // Converted back to pixels: the centre goes west while the mouse goes east. Of the 60 pixels
    // dragged up to 12 may be lost to the threshold that tells a drag from a click.
    const float moved = (x0 - State().centre_x) * State().scale;
    EXPECT_GT(moved, 60.0f - 12.0f) << "past the drag threshold the map follows the mouse";
    EXPECT_LE(moved, 60.5f);
    EXPECT_EQ(State().asked, 0) << "no lamp under the click";
}

// Under the fog only the ground around lit lamps and the explored cells is shown. The same picture
// also tests the bloodstain, whose mark follows its own setting.
TEST_F(CoopMapScreen, FogHidesWhatNobodyHasSeenAndTheStainIsMarked) {
    QmCoopSettings::Get().map_fog = true;
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    // One explored spot in the chart's south-west.
    const float ex = lamp.x - 110.0f, ez = lamp.z - 80.0f;
    // Explored ground is stored in cells of 8 units under the map id with its low half cleared.
    // floor is needed for negative coordinates: -5 / 8 is -0.6 and belongs to cell -1, while plain
    // truncation would give 0.
    Quillmoor::SetExplored(lamp.map & 0xFFFF0000u,
                           {{lamp.map & 0xFFFF0000u, static_cast<std::int16_t>(std::floor(ex / 8.0f)),
                             static_cast<std::int16_t>(std::floor(ez / 8.0f))}});
    Quillmoor::PartyPanelView panel;
    Quillmoor::PanelViewMember member;
    member.shown_name = "ada";
    panel.members = {member};
    panel.stain.map = lamp.map;
    panel.stain.position = {lamp.x - 40.0f, 0.0f, lamp.z - 40.0f};
    panel.stain.echoes = 7;
    panel.revive_point.value = 3; // a revive point is not a bloodstain
    Quillmoor::SetPartyPanel(panel);
    SetView({lamp.id}, 0, std::nullopt);
    Open();
    Frame();
    const Picture p = Frame();
    EXPECT_TRUE(Blue(Px(p, At(lamp.map, lamp.x - 10.0f, lamp.z + 10.0f)))) << "near the lit lamp";
    // 4 units further in both directions, half a cell, so the sample is not on the cell's corner.
    EXPECT_TRUE(Blue(Px(p, At(lamp.map, ex + 4.0f, ez + 4.0f)))) << "at the explored spot";
    // Two opposite corners, far from both the lamp and the explored spot. The same north-west
    // corner is sampled again once the fog is off.
    EXPECT_FALSE(Blue(Px(p, At(lamp.map, lamp.x - 120.0f, lamp.z + 90.0f)))) << "unseen";
    EXPECT_FALSE(Blue(Px(p, At(lamp.map, lamp.x + 60.0f, lamp.z - 90.0f)))) << "unseen";
    const G::Point stain = At(lamp.map, lamp.x - 40.0f, lamp.z - 40.0f);
    EXPECT_TRUE(NearWhite(Px(p, {stain.x, stain.y + 2.0f}))) << "the stain's drop";
    EXPECT_EQ(St::Map().view.echoes, 7);
    // Switched off while the screen is open: the setting has to work on the next frames without a
    // new party panel.
    QmCoopSettings::Get().bloodstains = false;
    Frame();
    const Picture q = Frame();
    EXPECT_FALSE(NearWhite(Px(q, {stain.x, stain.y + 2.0f}))) << "bloodstains off";
    // Switching the fog off rebuilds the picture once: all of it shows.
    void* const fogged = St::Map().charts.at(lamp.map).texture.id;
    QmCoopSettings::Get().map_fog = false;
    Frame();
    void* const clear = St::Map().charts.at(lamp.map).texture.id;
    EXPECT_NE(clear, fogged);
    const Picture r = Frame();
    EXPECT_EQ(St::Map().charts.at(lamp.map).texture.id, clear) << "once";
    EXPECT_TRUE(Blue(Px(r, At(lamp.map, lamp.x - 120.0f, lamp.z + 90.0f))));
    QmCoopSettings::Get().bloodstains = true;
    // The fixture does not clear the explored cells, so they are removed here. They would
    // otherwise uncover the ground for later cases on the same map.
    Quillmoor::SetExplored(lamp.map & 0xFFFF0000u, {});
}

// With map_3d at 1 the oblique view is made of side charts. Until one is there the flat pictures
// stay, and going back to flat retires the side pictures.
TEST_F(CoopMapScreen, SidePicturesShowInTheThreeDimensionalView) {
    QmCoopSettings::Get().map_3d = 1;
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, 0, std::nullopt);
    Open();
    const G::Frame f = MapUi::LastLayout().frame;
    // Counts red pixels within the frame. The flat chart is blue and the side chart red, so the
    // count tells which of the two is drawn.
    auto red = [&](const Picture& p) {
        return p.Count(static_cast<std::uint32_t>(f.min_x), static_cast<std::uint32_t>(f.min_y),
                       static_cast<std::uint32_t>(f.max_x) - 1, static_cast<std::uint32_t>(f.max_y) - 1,
                       [](Pixel q) { return q.r > 150 && q.g < 80 && q.b < 80; });
    };
    if (State().three_d) {
        TapKey(SDLK_v); // the choice kept from an earlier opening
    }
    TapKey(SDLK_v);
    ASSERT_TRUE(State().three_d);
    Frame();
    EXPECT_FALSE(St::Map().sides_ready) << "no side chart yet: the flat pictures";
    EXPECT_EQ(red(Frame()), 0u);
    // The side chart of direction 1 arrives.
    QmMapCharts::Register(lamp.map | 1u, ChartAround(lamp, 0xFF0000FFu));
    ASSERT_TRUE(FramesUntil([] { return St::Map().sides_ready; }, 10));
    Frame();
    EXPECT_GT(red(Frame()), 10000u);
    EXPECT_TRUE(MapUi::CurrentView().oblique);
    TapKey(SDLK_v);
    Frame();
    EXPECT_FALSE(St::Map().sides_ready) << "flat again: the side pictures are retired";
    EXPECT_EQ(red(Frame()), 0u);
    QmCoopSettings::Get().map_3d = 0;
}

/// ChartAround with a house: pixels 60..99 in both directions roofed at
/// 10 m over a ground floor at 0 m painted in `floor_rgb`; everywhere else
/// the ground at 0 m, open to the sky.
std::shared_ptr<QmMapArt::Chart> HouseChart(const Quillmoor::MapLamp& lamp, std::uint32_t floor_rgb) {
    auto c = ChartAround(lamp, 0x0000FFFFu);
    // 100 cells over 200 pixels make a cell 2 x 2 pixels, so cells 30 to 49 are the pixels 60 to
    // 99 of the house.
    c->grid_width = 100;
    c->grid_height = 100;
    c->heights.assign(100 * 100, 0);
    // There is room for three storeys in a cell. Only the first is filled below; the others keep
    // kNoHeight and count as absent.
    c->floors.assign(3 * 100 * 100, QmMapArt::Chart::kNoHeight);
    c->floor_colors.assign(3 * 100 * 100, 0xFF000000u);
    for (std::size_t cell = 0; cell < 100 * 100; ++cell) {
        const std::size_t i = cell % 100, j = cell / 100;
        const bool house = i >= 30 && i < 50 && j >= 30 && j < 50;
        // In tenths of a metre: 100 is the roof at 10 m. Outside the house the top height equals
        // the ground floor, so there is nothing above a player standing there.
        c->heights[cell] = house ? 100 : 0;
        c->floors[3 * cell] = 0;
        c->floor_colors[3 * cell] = 0xFF000000u | floor_rgb;
    }
    return c;
}

// Fits the floor colour 0x20C040 with its green of 192, and excludes the blue that the same chart
// has in its ordinary pixels.
bool Green(Pixel p) {
    return p.g > 150 && p.r < 90 && p.b < 110;
}

// Follows the picture as the player walks in, climbs, and presses the floor key. drawn_floors
// holds the height of the floors shown, or NaN while the roofs are shown, and the log line and the
// texture id confirm when a rebuild happens.
TEST_F(CoopMapScreen, UnderARoofThePicturesShowTheFloorAndTheFloorKeyTurnsThemBack) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, HouseChart(lamp, 0x20C040u));
    // Chart pixel (i, j) is the world point (lamp.x - 130 + i, lamp.z + 100 - j).
    const auto world = [&](float i, float j) {
        return std::array<float, 3>{lamp.x - 130.0f + i, 0.0f, lamp.z + 100.0f - j};
    };
    const std::array<float, 3> outside = world(150, 150);
    std::array<float, 3> inside = world(85, 75);
    // Cell (34, 46), inside the house. The chart's own colour there is the roof's blue and the
    // floor below is green, so this one pixel tells which of the two is shown.
    const std::array<float, 3> room = world(68, 92); // inside the house, clear of the player's arrow
    SetView({lamp.id}, lamp.map, outside);
    Open();
    SetView({lamp.id}, lamp.map, outside); // the opening took the first view
    // The capture has to be ended by GetCapturedStdout before another one starts, so every
    // captured stretch is read at once.
    testing::internal::CaptureStdout();
    Frame();
    Picture p = Frame();
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(St::Map().charts.count(lamp.map), 1u);
    EXPECT_TRUE(std::isnan(St::Map().drawn_floors)) << "in the open: the roofs";
    EXPECT_EQ(printed.find("Map: shows the floors"), std::string::npos) << printed;
    EXPECT_TRUE(Blue(Px(p, At(lamp.map, room[0], room[2])))) << "the roof";
    EXPECT_TRUE(NearWhite(Px(p, At(lamp.map, outside[0], outside[2])))) << "the player's arrow";

    // Walking in: the automatic mode shows the floor at the player's height.
    void* const roofs = St::Map().charts.at(lamp.map).texture.id;
    SetView({lamp.id}, lamp.map, inside);
    testing::internal::CaptureStdout();
    Frame();
    p = Frame();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Map: shows the floors at 0.0 m\n"), std::string::npos) << printed;
    EXPECT_FLOAT_EQ(St::Map().drawn_floors, 0.0f);
    void* const floors = St::Map().charts.at(lamp.map).texture.id;
    EXPECT_NE(floors, roofs);
    EXPECT_TRUE(Green(Px(p, At(lamp.map, room[0], room[2])))) << "the floor under the roof";
    // Chart pixel (170, 160), outside the house: the floor view replaces only what has a roof over
    // it.
    EXPECT_TRUE(Blue(Px(p, At(lamp.map, lamp.x + 40.0f, lamp.z - 60.0f)))) << "open ground as charted";

    // Less than 1 m up keeps the pictures; 1 m or more rebuilds them.
    inside[1] = 0.9f;
    SetView({lamp.id}, lamp.map, inside);
    Frame();
    Frame();
    EXPECT_EQ(St::Map().charts.at(lamp.map).texture.id, floors);
    EXPECT_FLOAT_EQ(St::Map().drawn_floors, 0.0f);
    // The change is measured from the height the pictures were drawn for, not from the last
    // position: 1.3 is only 0.4 above 0.9 but 1.3 above the drawn 0.0, so a slow climb cannot slip
    // past the limit.
    inside[1] = 1.3f;
    SetView({lamp.id}, lamp.map, inside);
    testing::internal::CaptureStdout();
    Frame();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Map: shows the floors at 1.3 m\n"), std::string::npos) << printed;
    EXPECT_NE(St::Map().charts.at(lamp.map).texture.id, floors);
    void* const higher = St::Map().charts.at(lamp.map).texture.id;

    // Without lamps in the view nothing is rebuilt, however far the player climbs.
    {
        // The preparation step is called directly here and not through a drawn frame, so the case
        // takes the lock on the overlay's state itself.
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        St::Map().view.lamp_count = 0;
        // 4.7 m above the drawn 1.3, far beyond the limit of 1 m. The unchanged picture therefore
        // comes from the empty lamp list alone.
        St::Map().view.mark_a[1] = 6.0f;
        QmRevuzadaUi::BeforeFrame(false, Ui::base_scale, QmOverlayTest::kWidth, QmOverlayTest::kHeight);
        QmRevuzadaUi::BeforeFrame(false, Ui::base_scale, QmOverlayTest::kWidth, QmOverlayTest::kHeight);
        EXPECT_EQ(St::Map().charts.at(lamp.map).texture.id, higher);
        EXPECT_FLOAT_EQ(St::Map().drawn_floors, 1.3f);
    }

    // The floor key: roofs (the pictures showed floors), then floors anywhere.
    testing::internal::CaptureStdout();
    // The key steps away from what is seen: the automatic mode was showing floors, so the first
    // press goes to mode 1, roofs, even though the player is still inside.
    TapKey(SDLK_f);
    Frame();
    p = Frame();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(State().floor_mode, 1);
    EXPECT_NE(printed.find("Map: shows the roofs\n"), std::string::npos) << printed;
    EXPECT_TRUE(std::isnan(St::Map().drawn_floors));
    EXPECT_TRUE(Blue(Px(p, At(lamp.map, room[0], room[2]))));
    // Moved outside before the second press, so that the floors shown in mode 2 cannot be due to a
    // roof over the player.
    SetView({lamp.id}, lamp.map, outside);
    TapKey(SDLK_f);
    Frame();
    p = Frame();
    EXPECT_EQ(State().floor_mode, 2);
    EXPECT_FLOAT_EQ(St::Map().drawn_floors, 0.0f) << "floors at the player's height, out in the open too";
    EXPECT_TRUE(Green(Px(p, At(lamp.map, room[0], room[2]))));
}

// Charts, meshes and side charts are asked for by key before the view needs them. With map_3d at 2
// the view is drawn live from a mesh, with 1 from side charts, and only what the setting calls for
// may be requested.
TEST_F(CoopMapScreen, MeshesAndSideChartsAreAskedForThePicturedMapsAheadOfNeed) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id, lamps[1].id}, lamp.map, std::nullopt);
    QmCoopSettings::Get().map_3d = 2;
    // Empties the list of requests, so that the keys read later come from this screen and its
    // settings.
    QmMapCharts::TakeAsked();
    Open();
    if (State().three_d) {
        TapKey(SDLK_v);
    }
    Frame();
    // As a set, because the same key may be asked for repeatedly over the frames. Reading also
    // clears the list, so the second call below sees only requests made after the first.
    auto asked = [] {
        const std::vector<std::uint32_t> keys = QmMapCharts::TakeAsked();
        return std::set<std::uint32_t>(keys.begin(), keys.end());
    };
    std::set<std::uint32_t> keys = asked();
    // The low bits of the key name the kind: 7 is the mesh, 1 the side chart of direction 1, and 0
    // the flat chart.
    EXPECT_EQ(keys.count(lamp.map | 7u), 1u) << "the mesh of the pictured map, the view still flat";
    EXPECT_EQ(keys.count(lamps[1].map), 1u) << "the other area's chart";
    EXPECT_EQ(keys.count(lamps[1].map | 7u), 0u) << "no mesh before its chart";
    EXPECT_EQ(keys.count(lamp.map | 1u), 0u) << "no side chart for the live view";
    TapKey(SDLK_v);
    ASSERT_TRUE(State().three_d);
    const Picture live = Frame();
    EXPECT_FALSE(St::Map().live_ready) << "this build's renderer holds no mesh";
    // The 3D view is switched on but has nothing to draw from, so the projection stays flat too.
    // An oblique projection over the flat chart would put the marks in the wrong places.
    EXPECT_FALSE(MapUi::CurrentView().oblique);
    EXPECT_TRUE(Blue(Px(live, At(lamp.map, lamp.x - 30.0f, lamp.z)))) << "the flat chart stays";
    TapKey(SDLK_v);

    // The change of setting alone must lead to other requests; the view is already flat again.
    QmCoopSettings::Get().map_3d = 1;
    Frame();
    keys = asked();
    EXPECT_EQ(keys.count(lamp.map | 1u), 1u) << "the side chart of direction 1, the view still flat";
    EXPECT_TRUE(St::Map().sides.empty());
    QmCoopSettings::Get().map_3d = 0;
}

// A picture may be freed only when no frame still on the GPU samples it. Two frames are held back
// by a semaphore, the picture is replaced meanwhile, and the old one must outlive them and be
// freed soon after.
TEST_F(CoopMapScreen, ARetiredChartPictureStaysAliveWhileFramesThatSampledItAreInFlight) {
    QmCoopSettings::Get().map_fog = true;
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmMapCharts::Register(lamp.map, ChartAround(lamp, 0x0000FFFFu));
    SetView({lamp.id}, lamp.map, std::nullopt);
    Open();
    Frame();
    ASSERT_EQ(St::Map().charts.count(lamp.map), 1u);
    void* const fogged = St::Map().charts.at(lamp.map).texture.id;

    // Two frames that draw the chart, held on the GPU by a semaphore the
    // test signals later.
    Vulkan::Instance& instance = *QmOverlayTest::StartedOverlay();
    const vk::Device device = instance.GetDevice();
    // A timeline semaphore starting at 0. The two frames wait for the value 1, which only the
    // signal further below provides, so they stay unfinished for as long as the case wants.
    vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    auto [semaphore_result, gate] = device.createSemaphore(vk::SemaphoreCreateInfo{{}, &timeline});
    ASSERT_EQ(semaphore_result, vk::Result::eSuccess);
    std::vector<vk::Fence> fences;
    for (int i = 0; i < 2; ++i) {
        fences.push_back(device.createFence({}).value);
        // Submits a frame that waits on the semaphore and signals its fence when done. One fence a
        // frame, since both are in flight at once.
        target->FrameInFlight(fences.back(), gate, 1);
    }
    ASSERT_EQ(St::Map().charts.at(lamp.map).texture.id, fogged) << "drawn by both frames";
    // Switching the fog off rebuilds the picture: the old one is retired.
    QmCoopSettings::Get().map_fog = false;
    std::size_t alive = 0;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        // Only the preparation of a frame is run: it rebuilds and retires pictures without
        // submitting more work behind the two waiting frames.
        QmRevuzadaUi::BeforeFrame(false, Ui::base_scale, QmOverlayTest::kWidth, QmOverlayTest::kHeight);
        EXPECT_NE(St::Map().charts.at(lamp.map).texture.id, fogged);
        // Taken while both the new and the retired picture exist. The count must be the same after
        // the second preparation, and one less after the frames are done.
        alive = QmOverlay::Detail::PictureCount();
        QmRevuzadaUi::BeforeFrame(false, Ui::base_scale, QmOverlayTest::kWidth, QmOverlayTest::kHeight);
        // A picture on this list is out of use for new frames but still alive.
        EXPECT_NE(std::find(St::Map().dying.begin(), St::Map().dying.end(), fogged), St::Map().dying.end())
            << "kept while its frames are in flight";
        EXPECT_EQ(QmOverlay::Detail::PictureCount(), alive);
    }
    const vk::SemaphoreSignalInfo signal{gate, 1};
    ASSERT_EQ(device.signalSemaphore(signal), vk::Result::eSuccess);
    // Both fences must have signalled before the next frame, otherwise the retired picture could
    // rightly still be kept.
    ASSERT_EQ(device.waitForFences(fences, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);
    // The next frame's preparation frees it; the new picture draws, unfogged.
    const Picture after = Frame();
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        EXPECT_EQ(std::find(St::Map().dying.begin(), St::Map().dying.end(), fogged), St::Map().dying.end())
            << "freed once their fences signalled";
        EXPECT_EQ(QmOverlay::Detail::PictureCount(), alive - 1);
    }
    EXPECT_TRUE(Blue(Px(after, At(lamp.map, lamp.x - 120.0f, lamp.z + 90.0f))));
    // Ends the frames' use of the fences and the semaphore. Vulkan allows destroying these only
    // when no pending work refers to them.
    target->FinishInFlight();
    for (const vk::Fence fence : fences) {
        device.destroyFence(fence);
    }
    device.destroySemaphore(gate);
}

TEST(CoopMapScreenValidation, MapPicturesAndTheirRetirementAreCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The filter picks three cases of CoopMapScreen. The dot matters: without it the case of
    // CoopMapScreenCharts whose name also starts with UnderARoof would match. Renaming one of the
    // cases takes it out of this run.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "CoopMapScreen.ARetiredChart*:CoopMapScreen.UnderARoof*:CoopMapScreen.FogHides*", 3);
}

namespace coop_map_screen_service_test {

namespace fs = std::filesystem;
namespace Quillmoor = Core::Quillmoor;
namespace St = QmRevuzadaUi::State;
namespace MapUi = QmRevuzada::Map;
namespace G = QmMapGeometry;

// The writer's sample map A under the name of `map`, in a game folder's
// content root.
void WriteSampleAs(const fs::path& game, std::uint32_t map, const ArtWriter::SampleOptions& options = {}) {
    // The sample's files are named for the wanted map, with paths relative to the content root.
    // They lie in different folders, so the parent folder is created for each file.
    for (const auto& [file, bytes] : ArtWriter::SampleMapFilesAs(QmMapArt::MapNameOf(map), options)) {
        const fs::path path = game / "dvdroot_ps4" / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// For waits on the chart worker, which runs in real time on its own. The test clock stands still
// here and no frames are drawn; waits that need frames use FramesUntil. The condition is tested
// before the deadline, so a result that is already there is found at once.
template <typename Done>
bool Eventually(Done done) {
    const auto until = QmTest::GiveUpTime();
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets the chart service do its real work: the cases write a game folder, release the worker with
// HoldWork(false) and wait for its chart or its failure. The game folder and QM_GPU_USER_DIR are
// process-wide and are put back in TearDown.
class CoopMapScreenCharts : public CoopMapScreen {
protected:
    void SetUp() override {
        CoopMapScreen::SetUp();
        // An optional, because a variable that was not set must be removed again afterwards and
        // not set to an empty text.
        if (const char* old = std::getenv("QM_GPU_USER_DIR")) {
            old_user = old;
        }
    }
    void TearDown() override {
        // The worker is held before its folders are taken away and before the base class draws its
        // last frames, so that no new chart is begun during the clean-up.
        QmMapCharts::HoldWork(true);
        Quillmoor::Coop::game_folder.clear();
        if (old_user) {
            ::setenv("QM_GPU_USER_DIR", old_user->c_str(), 1);
        } else {
            ::unsetenv("QM_GPU_USER_DIR");
        }
        CoopMapScreen::TearDown();
    }
    /// The width of the parchment or grey text in the frame's middle band.
    float TextWidthShown(const Picture& pic, float min_red) {
        const G::Frame f = MapUi::LastLayout().frame;
        const float s = Ui::base_scale;
        int x0 = -1, x1 = -1;
        const int cy = static_cast<int>(f.Centre().y);
        for (int x = static_cast<int>(f.min_x) + 2; x < static_cast<int>(f.max_x) - 2; ++x) {
            bool any = false;
            for (int y = cy - static_cast<int>(14 * s); y <= cy + static_cast<int>(14 * s); ++y) {
                any = any || pic.At(x, y).r > min_red;
            }
            if (any) {
                x0 = x0 < 0 ? x : x0;
                x1 = x;
            }
        }
        return x0 < 0 ? -1.0f : static_cast<float>(x1 - x0);
    }
    /// Opens the map at a time whose dot count, int(2 t) mod 4, is 0.
    Picture OpenWithoutDots() {
        // Open spends 1.6 s and three frames and the picture one frame more, together about 1.73
        // s. From 100.0 the clock is set to 100.3 and the picture falls at 102.03, where int(2 t)
        // = 204 and 204 mod 4 = 0.
        test_clock = (std::floor(test_clock / 2.0) + 1.0) * 2.0 - 1.7;
        Open();
        return Frame();
    }

    std::optional<std::string> old_user;
};

// Runs the whole way from game files to pixels: the waiting text, the chart compared with one
// drawn directly from the same files, the cache file, the picture on the screen, and a damaged
// cache file.
TEST_F(CoopMapScreenCharts, TheScreenShowsChartingThenTheChartTheServiceDrew) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmTest::TempDir game;
    QmTest::TempDir user;
    WriteSampleAs(game.path(), lamp.map);
    Quillmoor::Coop::game_folder = game.path().string();
    ::setenv("QM_GPU_USER_DIR", user.path().string().c_str(), 1);

    SetView({lamp.id}, lamp.map, std::nullopt);
    const Picture charting = OpenWithoutDots();
    const float s = Ui::base_scale;
    ASSERT_EQ(State().area, lamp.map);
    EXPECT_NEAR(TextWidthShown(charting, 100), Ui::TextWidth(MenuArt::Font(), 24.0f * s, "Charting the area"), 6.0f);

    // Up to here the fixture has held the worker, so the waiting text could be checked without a
    // race against the finished chart.
    QmMapCharts::HoldWork(false);
    // A failure ends the wait as well; the check for null after it then reports the failure at
    // once instead of running into the time limit.
    ASSERT_TRUE(Eventually([&] { return QmMapCharts::Get(lamp.map) || QmMapCharts::Failed(lamp.map); }));
    const QmMapCharts::ChartHandle served = QmMapCharts::Get(lamp.map);
    ASSERT_NE(served, nullptr);
    // The picture is the chart driver's over the same files.
    const QmMapArt::FileReader file = [&](const std::string& name) {
        return QmMapCharts::ReadFile((game.path() / "dvdroot_ps4" / name).string());
    };
    const QmMapArt::RangeReader range = [&](const std::string& name, std::uint64_t offset, std::uint64_t length) {
        return QmMapCharts::ReadRange((game.path() / "dvdroot_ps4" / name).string(), offset, length);
    };
    // Drawing the same files twice must give equal charts, so the whole of them is compared, not
    // just the size. The 0 asks for the flat chart.
    const auto expected = QmMapCharts::DrawArea(lamp.map, 0, file, range);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*served, *expected);
    ASSERT_TRUE(QmMapArt::Load(QmMapCharts::ReadFile(QmMapCharts::CachePath(lamp.map))));

    ASSERT_TRUE(FramesUntil([&] { return State().scale > 0.0f; }, 50));
    Frame();
    const Picture shown = Frame();
    EXPECT_LT(TextWidthShown(shown, 250), 0.0f) << "no status text over the chart";
    // Opaque pixels inside patches of near one colour (the chart has grain),
    // where the screen puts them.
    const QmMapArt::Chart& c = *served;
    const auto channel = [&](int x, int y, int k) {
        // Pixels lie row after row with 4 bytes each; k = 3 is the alpha. The row is widened first
        // so that the index is computed in size_t.
        return static_cast<int>(c.rgba[(static_cast<std::size_t>(y) * c.width + x) * 4 + k]);
    };
    std::size_t compared = 0;
    // The margin of 3 keeps the 5 x 5 surroundings read below within the chart.
    for (int j = 3; j + 3 < c.height; j += 5) {
        for (int i = 3; i + 3 < c.width; i += 5) {
            // A pixel counts when it is opaque and its surroundings differ from it by at most 12
            // in each channel. The screen scales the chart and the sample is rounded to a whole
            // pixel, so near an edge a neighbour's colour could be read.
            bool flat = channel(i, j, 3) == 255;
            for (int dy = -2; dy <= 2 && flat; ++dy) {
                for (int dx = -2; dx <= 2 && flat; ++dx) {
                    for (int k = 0; k < 4 && flat; ++k) {
                        flat = std::abs(channel(i + dx, j + dy, k) - channel(i, j, k)) <= 12;
                    }
                }
            }
            if (!flat) {
                continue;
            }
            // The half pixel aims at the pixel's middle. Rows run south, so z falls from origin_z
            // as j grows.
            const auto at = MapUi::At(MapUi::LastLayout().frame, lamp.map, c.origin_x + (i + 0.5f) / c.scale,
                                      c.origin_z - (j + 0.5f) / c.scale, kNaN);
            ASSERT_TRUE(at);
            const Pixel p = Px(shown, *at);
            EXPECT_NEAR(p.r, channel(i, j, 0), 16) << i << "," << j;
            EXPECT_NEAR(p.g, channel(i, j, 1), 16) << i << "," << j;
            EXPECT_NEAR(p.b, channel(i, j, 2), 16) << i << "," << j;
            ++compared;
        }
    }
    // Without this the loop would pass even if it had found no pixel to compare.
    EXPECT_GT(compared, 0u) << "the sample chart has flat patches";

    // A cache file that no longer loads is charted again.
    std::vector<std::uint8_t> corrupt = QmMapCharts::ReadFile(QmMapCharts::CachePath(lamp.map));
    // Half of the file keeps its beginning but not its end, so it can be opened and still does not
    // load.
    corrupt.resize(corrupt.size() / 2);
    std::ofstream(QmMapCharts::CachePath(lamp.map), std::ios::binary)
        .write(reinterpret_cast<const char*>(corrupt.data()), static_cast<std::streamsize>(corrupt.size()));
    // Drops the charts held in memory. Otherwise Get would return the old chart and the damaged
    // file would not be read.
    QmMapCharts::ForgetAll();
    // The first call only asks for the chart; its result is dropped and the wait below looks for
    // the outcome.
    QmMapCharts::Get(lamp.map);
    ASSERT_TRUE(Eventually([&] { return QmMapCharts::Get(lamp.map) || QmMapCharts::Failed(lamp.map); }));
    ASSERT_NE(QmMapCharts::Get(lamp.map), nullptr);
    EXPECT_EQ(*QmMapCharts::Get(lamp.map), *expected);
    // The chart in memory is right by now. This checks that the damaged file has been replaced
    // too, so the next start can load it.
    const auto rewritten = QmMapArt::Load(QmMapCharts::ReadFile(QmMapCharts::CachePath(lamp.map)));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, *expected);
}

// The worker runs against an empty game folder. The failure has to reach the screen as the grey
// text and must not leave it waiting for a chart.
TEST_F(CoopMapScreenCharts, AGameFolderWithoutTheMapShowsNoMapOfThisPlace) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmTest::TempDir game;
    QmTest::TempDir user;
    Quillmoor::Coop::game_folder = game.path().string();
    ::setenv("QM_GPU_USER_DIR", user.path().string().c_str(), 1);
    QmMapCharts::HoldWork(false);
    SetView({lamp.id}, lamp.map, std::nullopt);
    OpenWithoutDots();
    // The worker takes real time while the frames run as fast as they can, hence the very high
    // limit. It ends the loop only if no failure is ever reported.
    ASSERT_TRUE(FramesUntil([&] { return QmMapCharts::Failed(lamp.map); }, 100000));
    Frame();
    const Picture p = Frame();
    EXPECT_NEAR(TextWidthShown(p, 60), Ui::TextWidth(MenuArt::Font(), 24.0f * Ui::base_scale, "No map of this place"),
                6.0f);
    EXPECT_LT(TextWidthShown(p, 130), 0.0f) << "grey, not parchment";
}

// The same as the house case, but with a chart the service has drawn from map files, so the
// storeys come from the drawing itself and are not filled in by hand.
TEST_F(CoopMapScreenCharts, UnderARoofOfTheDrawnChartThePictureShowsItsFloor) {
    const Quillmoor::MapLamp& lamp = lamps[0];
    QmTest::TempDir game;
    QmTest::TempDir user;
    ArtWriter::SampleOptions options;
    options.roof = true;
    WriteSampleAs(game.path(), lamp.map, options);
    Quillmoor::Coop::game_folder = game.path().string();
    ::setenv("QM_GPU_USER_DIR", user.path().string().c_str(), 1);
    QmMapCharts::HoldWork(false);
    const std::array<float, 3> player{10.0f, 0.0f, 10.0f};
    SetView({lamp.id}, lamp.map, player);
    Open();
    SetView({lamp.id}, lamp.map, player);
    ASSERT_TRUE(Eventually([&] { return QmMapCharts::Get(lamp.map) || QmMapCharts::Failed(lamp.map); }));
    const QmMapCharts::ChartHandle served = QmMapCharts::Get(lamp.map);
    ASSERT_NE(served, nullptr);
    const QmMapArt::Chart& c = *served;
    ASSERT_GT(c.grid_width, 0) << "the drawn chart has its storeys";
    // The automatic mode shows floors only under a roof. If the sample's plate did not cover the
    // player, the checks below would fail for a reason that has nothing to do with the screen.
    ASSERT_TRUE(QmMapArt::UnderRoof(c, player[0], player[1], player[2])) << "the raised plate roofs the floor";

    testing::internal::CaptureStdout();
    ASSERT_TRUE(FramesUntil([&] { return St::Map().charts.count(lamp.map) != 0 && State().scale > 0.0f; }, 50));
    Frame();
    const Picture shown = Frame();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Map: shows the floors at 0.0 m\n"), std::string::npos) << printed;
    EXPECT_FLOAT_EQ(St::Map().drawn_floors, 0.0f);

    // Where the floor view repaints the roof, the screen shows the floor.
    std::vector<std::uint8_t> floor = c.rgba;
    QmMapArt::FloorView(c, 0.0f, floor.data());
    const auto channel = [&](const std::vector<std::uint8_t>& rgba, int x, int y, int k) {
        return static_cast<int>(rgba[(static_cast<std::size_t>(y) * c.width + x) * 4 + k]);
    };
    const G::Point arrow = At(lamp.map, player[0], player[2]);
    std::size_t compared = 0;
    for (int j = 3; j + 3 < c.height; j += 3) {
        for (int i = 3; i + 3 < c.width; i += 3) {
            // The colours around must be exactly equal here, not just close, because the repainted
            // floor is compared. The alpha is only checked at the middle pixel.
            bool flat = channel(floor, i, j, 3) == 255;
            for (int dy = -2; dy <= 2 && flat; ++dy) {
                for (int dx = -2; dx <= 2 && flat; ++dx) {
                    for (int k = 0; k < 3 && flat; ++k) {
                        flat = channel(floor, i + dx, j + dy, k) == channel(floor, i, j, k);
                    }
                }
            }
            // The largest change of a channel between roof and floor. Only pixels that change by
            // 40 or more are compared: with a tolerance of 16 a screen that still showed the roof
            // would then fail.
            int repainted = 0;
            for (int k = 0; k < 3; ++k) {
                repainted = std::max(repainted, std::abs(channel(floor, i, j, k) - channel(c.rgba, i, j, k)));
            }
            if (!flat || repainted < 40) {
                continue;
            }
            const auto at = MapUi::At(MapUi::LastLayout().frame, lamp.map, c.origin_x + (i + 0.5f) / c.scale,
                                      c.origin_z - (j + 0.5f) / c.scale, kNaN);
            ASSERT_TRUE(at);
            const G::Point centre = MapUi::LastLayout().frame.Centre();
            // The arrow and the cursor are drawn over the chart, so their surroundings are left
            // out. The radii grow with the interface scale, as the marks do.
            if (std::hypot(at->x - arrow.x, at->y - arrow.y) < 24.0f * Ui::base_scale ||
                std::hypot(at->x - centre.x, at->y - centre.y) < 30.0f * Ui::base_scale) {
                continue; // under the player's arrow or the cursor
            }
            const Pixel p = Px(shown, *at);
            EXPECT_NEAR(p.r, channel(floor, i, j, 0), 16) << i << "," << j;
            EXPECT_NEAR(p.g, channel(floor, i, j, 1), 16) << i << "," << j;
            EXPECT_NEAR(p.b, channel(floor, i, j, 2), 16) << i << "," << j;
            ++compared;
        }
    }
    // The plate must give a fair number of pixels, so that the case cannot pass on a few chance
    // hits or on none.
    EXPECT_GT(compared, 50u) << "the floor view repaints the raised plate's square";
}

} // namespace coop_map_screen_service_test

} // namespace coop_map_screen_test
} // namespace
