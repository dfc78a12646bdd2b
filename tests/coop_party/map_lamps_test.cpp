// Map lamps, the travel check, area bosses, explored cells and their file.

#include <gtest/gtest.h>

#include "model/party/map_lamps.h"

namespace {

using namespace Core::Quillmoor;

// The map's top byte and next byte become the leading digits of its lamp ids: 0x15 is 21 and the
// block is 0, so lamps here start with 210; 0x18 gives 240 and 0x15010000 gives 211.
constexpr u32 kDream = 0x15000000;

TEST(MapLamps, WhichLampPointsTheMapOffers) {
    const std::vector<LampPoint> points = {
        {3602957, 0x24000000, 1, 2, 3, 0.5f},   // taken, out of order
        {2102950, kDream, 0, 0, 0, 0},          // the Dream: only 2102962
        {2102962, kDream, -9, -6, -19, -2},     // taken
        {2102962, 0x18000000, 0, 0, 0, 0},      // on another map 2962 is out of range
        {2402949, 0x18000000, 0, 0, 0, 0},      // 2949
        {2402950, 0x18000000, 4, 5, 6, 1},      // taken
        {2402958, 0x18000000, 0, 0, 0, 0},      // 2958
        {0, 0x18000000, 0, 0, 0, 0},
        {-2950, 0x18000000, 0, 0, 0, 0},
        {2112955, 0x15010000, 7, 8, 9, 0},      // the Dream's other block: the plain rule
    };
    // The result comes out in ascending id order although 3602957 stood first in the input, and
    // the last value of each point (0.5, -2, 1) is not carried over. Outside the Dream, the last
    // four digits must lie from 2950 to 2957.
    EXPECT_EQ(MapLampsOf(points), (std::vector<MapLamp>{{2102962, kDream, -9, -6, -19},
                                                        {2112955, 0x15010000, 7, 8, 9},
                                                        {2402950, 0x18000000, 4, 5, 6},
                                                        {3602957, 0x24000000, 1, 2, 3}}));

    // The table built from the game's lamp points follows the same rule.
    EXPECT_EQ(MapLamps(), MapLampsOf(LampPoints()));
    // Compares addresses, not contents: both calls must hand back the same table object, not a
    // fresh copy.
    EXPECT_EQ(&MapLamps(), &MapLamps());
    EXPECT_FALSE(FindMapLamp(2102950));
    ASSERT_TRUE(FindMapLamp(2102962));
    EXPECT_EQ(FindMapLamp(2102962)->map, kDream);
    // 2112950 and 2112951 differ by one and just the first is found, so the lookup needs an exact
    // id, not merely a number in the right range.
    EXPECT_TRUE(FindMapLamp(2112950));
    EXPECT_FALSE(FindMapLamp(2112951));
    EXPECT_FALSE(FindMapLamp(99999999));
}

TEST(MapLamps, FlagsAndTextIds) {
    // The flag is the id with its last four digits cleared, plus 20 times those digits, plus
    // 9948810. For 2802957 that is 2800000 + 59140 + 9948810 = 12807950, so neighbouring lamps are
    // 20 flags apart. The Dream's 2102962 and ids out of range, zero or negative have no flag.
    const std::vector<std::pair<s32, std::optional<u32>>> flags = {
        {2102962, std::nullopt}, {2802958, std::nullopt}, {0, std::nullopt}, {-2402950, std::nullopt},
        {2402949, std::nullopt}, {2402950, 2400000 + 59000 + 9948810}, {2802957, 2800000 + 59140 + 9948810},
        {2112950, 2110000 + 59000 + 9948810},
    };
    for (const auto& [id, flag] : flags) {
        EXPECT_EQ(LampActiveFlag(id), flag) << id;
    }
    // The Dream's lamp is a case of its own: the formula of the next two lines would give 70002112
    // for it. For 2402950 that formula gives 2402950 - 2397600 + 69997050 = 70002400.
    EXPECT_EQ(LampNameId(2102962), 70002100);
    EXPECT_EQ(LampNameId(2402950), 2402950 - 240 * 9990 + 69997050);
    EXPECT_EQ(LampNameId(2112950), 2112950 - 211 * 9990 + 69997050);
    // Top byte times 100 plus the block times 10: 0x18 is 24 and the block is 1, so 2400 + 10 =
    // 2410.
    EXPECT_EQ(AreaNameId(0x18010000), 2410);
    EXPECT_EQ(AreaNameId(0x24000000), 3600);
    EXPECT_EQ(AreaNameId(0x15000000), 2100);
}

TEST(MapLamps, TravelCheck) {
    struct Case {
        MapTravelState state;
        MapTravelCheckResult result;
    };
    // The rows fix which refusal wins when several apply. A false second field gives NotNow before
    // anything else; then a true fifth gives Travelling, a true third Down, a true fourth
    // BossFight, and last a false first field gives NotLit. Reordering the checks changes the
    // answer for the rows with several causes.
    const std::vector<Case> cases = {
        {{true, true, false, false, false}, MapTravelCheckResult::Go},
        {{false, true, false, false, false}, MapTravelCheckResult::NotLit},
        {{true, false, false, false, true}, MapTravelCheckResult::NotNow},
        {{false, false, true, true, true}, MapTravelCheckResult::NotNow},
        {{false, true, true, true, true}, MapTravelCheckResult::Travelling},
        {{false, true, true, true, false}, MapTravelCheckResult::Down},
        {{false, true, false, true, false}, MapTravelCheckResult::BossFight},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapTravelCheck(c.state), c.result);
    }

    // Being on the target map is not enough by itself: the trip must also have its bool set or
    // have lasted 8.0 seconds, and the game must not be busy. With the bool set, 0.0 seconds will
    // do; a busy game or another map still refuses after 20.
    const std::vector<std::tuple<MapTripProgress, u32, bool, bool>> trips = {
        {{0x18000000, false, 7.99}, 0x18000000, false, false},
        {{0x18000000, false, 8.0}, 0x18000000, false, true},
        {{0x18000000, true, 0.0}, 0x18000000, false, true},
        {{0x18000000, true, 20.0}, 0x18000000, true, false},
        {{0x18000000, true, 20.0}, 0x17000000, false, false},
    };
    for (const auto& [progress, map, busy, arrived] : trips) {
        EXPECT_EQ(MapTripArrived(progress, map, busy), arrived);
    }
}

TEST(MapLamps, AreaBosses) {
    const std::vector<std::pair<u32, std::vector<u32>>> areas = {
        {0x16000000, {12201800}}, {0x17000000, {12301800}}, {0x18000000, {12401800}},
        {0x18010000, {12411800}}, {0x18020000, {12421700, 12421800}}, {0x19000000, {12501800}},
        {0x1A000000, {12601800}}, {0x1B000000, {12701800}}, {0x1C000000, {12801800}},
        {0x20000000, {13201800}}, {0x21000000, {13301800}}, {0x22000000, {13401800}},
        {0x23000000, {13501800, 13501850}}, {0x24000000, {13601800}},
    };
    // The loop below looks up just the areas listed here, so the sizes are compared first; an area
    // added to the table without a row here fails at this line.
    ASSERT_EQ(Areas.size(), areas.size());
    for (const auto& [area, flags] : areas) {
        const std::span<const u32> found = AreaBossFlags(area);
        // std::span has no equality operator, so its elements are copied into a vector for the
        // comparison.
        EXPECT_EQ(std::vector<u32>(found.begin(), found.end()), flags) << std::hex << area;
    }
    // The low 16 bits of the map number play no part in the lookup: 0x18021234 finds the bosses of
    // 0x18020000.
    const std::span<const u32> low_bits = AreaBossFlags(0x18021234);
    EXPECT_EQ(std::vector<u32>(low_bits.begin(), low_bits.end()), (std::vector<u32>{12421700, 12421800}));
    EXPECT_TRUE(AreaBossFlags(0x15000000).empty());
    EXPECT_TRUE(AreaBossFlags(0x18030000).empty());
}

TEST(MapLamps, ExploredCellsAndTheirFile) {
    struct Case {
        float x, z;
        s16 column, row;
    };
    // Cells are 8 units wide and rounded down, not towards zero: -0.5 falls in cell -1 and -8.01
    // in -2. Past the s16 range the cell sticks to the end value: 262144 / 8 = 32768 becomes
    // 32767. The clamp must come before the narrowing, since converting a float such as 1e30 to an
    // integer too small for it is undefined.
    const std::vector<Case> cells = {
        {-0.5f, 7.99f, -1, 0},   {0.0f, 8.0f, 0, 1},          {-8.0f, -8.01f, -1, -2},
        {262143.0f, 0, 32767, 0}, {262144.0f, 1e30f, 32767, 32767}, {-262144.0f, -1e30f, -32768, -32768},
        {-262136.0f, 0, -32767, 0},
    };
    for (const Case& c : cells) {
        EXPECT_EQ(ExploredCellAt(0x18011234, c.x, c.z), (ExploredCell{0x18010000, c.column, c.row})) << c.x;
    }

    // The same cell stands in the list twice on purpose of the round trip: saving and loading keep
    // order and duplicates.
    const std::vector<ExploredCell> kept = {{0x18010000, -1, 2}, {0x24000000, 32767, -32768}, {0x18010000, -1, 2}};
    const std::vector<u8> file = SaveExplored(kept);
    // Eight bytes of magic, the cell count as a little-endian u32, then 8 bytes per cell: map,
    // column, row, low byte first. -1 is FF FF, 32767 is FF 7F and -32768 is 00 80; three cells
    // make 12 + 24 = 36 bytes.
    EXPECT_EQ(file, (std::vector<u8>{'Q', 'M', 'F', 'O', 'G', '1', 0, 0, 3, 0, 0, 0,
                                     0, 0, 1, 0x18, 0xFF, 0xFF, 2, 0,
                                     0, 0, 0, 0x24, 0xFF, 0x7F, 0x00, 0x80,
                                     0, 0, 1, 0x18, 0xFF, 0xFF, 2, 0}));
    EXPECT_EQ(LoadExplored(file), kept);
    std::vector<u8> longer = file;
    // Bytes after the last counted cell are ignored, whereas a missing byte refuses the file
    // (below).
    longer.push_back(0xAA);
    EXPECT_EQ(LoadExplored(longer), kept);

    const std::vector<u8> empty = SaveExplored({});
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(LoadExplored(empty), std::vector<ExploredCell>{});

    std::vector<u8> huge = empty;
    huge[8] = 0x41, huge[9] = 0x42, huge[10] = 0x0F; // 1000001 cells
    // The body is grown to match the count, so the refusal comes from the cell limit and not from
    // a short file.
    huge.resize(12 + 8 * 1000001);
    EXPECT_FALSE(LoadExplored(huge));
    huge[8] = 0x40; // 1000000: the limit
    huge.resize(12 + 8 * 1000000);
    EXPECT_EQ(LoadExplored(huge)->size(), 1000000u);

    const std::vector<std::pair<std::string, std::vector<u8>>> refused = {
        {"one byte short of its last cell", std::vector<u8>(file.begin(), file.end() - 1)},
        {"11 bytes", std::vector<u8>(empty.begin(), empty.end() - 1)},
        {"another magic", [&] { auto v = file; v[5] = '2'; return v; }()},
        {"magic without its zeros", [&] { auto v = file; v[7] = 1; return v; }()},
        {"nothing", {}},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(LoadExplored(bytes)) << name;
    }
}

} // namespace
