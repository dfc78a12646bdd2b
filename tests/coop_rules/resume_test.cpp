// Resume points: the resume line, the resume step, the host's place, the
// resume choice and its waits, and the map-state board.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_rules/vitals_rows.h"
#include "model/rules/flag_table.h"
#include "model/rules/host_place.h"
#include "model/rules/resume_point.h"

namespace {

using namespace Core::Quillmoor;
using QmTest::Row;

// The map is hex here but decimal on the line: 0x18010000 is 402718720. The floats have to come
// back as exactly these values, because the parsed point is compared whole.
const ResumePoint kExample{0x18010000, -199.74f, -50.76f, 179.42f, 5012};

TEST(ResumePoint, Line) {
    EXPECT_EQ(EncodeResumePoint(kExample), "402718720 -199.74 -50.76 179.42 5012");
    EXPECT_EQ(ParseResumePoint("402718720 -199.74 -50.76 179.42 5012"), kExample);
    EXPECT_EQ(ParseResumePoint("402718720 -199.74 -50.76 179.42 5012\r\n"), kExample);
    EXPECT_EQ(ParseResumePoint("402718720 -199.74 -50.76 179.42 5012  \n"), kExample);
    // A line of zeros is well formed and gives the default point, not an empty result. The
    // no-point case in the next test shows that such a point leads to no step.
    EXPECT_EQ(ParseResumePoint("0 0 0 0 0"), ResumePoint{});
    EXPECT_EQ(ParseResumePoint("0000000001 1e-07 0.5 -0 -3"), (ResumePoint{1, 1e-07f, 0.5f, -0.0f, -3}));
    // The limits of each field: the largest u32, the largest float, the negative of the smallest
    // normal float and the lowest s32. That last one is written as a subtraction because
    // 2147483648 does not fit an int. Encoding and parsing must lose nothing.
    const ResumePoint tiny{4294967295u, 1e-07f, 3.4028235e38f, -1.17549435e-38f, -2147483647 - 1};
    EXPECT_EQ(ParseResumePoint(EncodeResumePoint(tiny)), tiny);

    // One wrong detail refuses the whole line, so no half-read point gets through. Fields are
    // parted by exactly one blank, and trailing blanks or line ends are allowed only after the
    // fifth. 4294967296 and 2147483648 are one past the u32 and s32 limits, and 1e39 is beyond a
    // float.
    for (const char* bad : {
             "402718720 -199.74 -50.76 179.42",        // four fields
             "-1 -199.74 -50.76 179.42 5012",
             "4294967296 -199.74 -50.76 179.42 5012",
             "00000000001 0 0 0 0",                    // eleven digits
             "402718720 -199.74 -50.76 179.42 5012x",
             "402718720 -199.74 -50.76 179.42 5012 x",
             "402718720  -199.74 -50.76 179.42 5012",  // two blanks
             " 402718720 -199.74 -50.76 179.42 5012",
             "402718720 -199.74 -50.76 1e39 5012",
             "402718720 nan -50.76 179.42 5012",
             "402718720 +1 -50.76 179.42 5012",
             "402718720 -199.74 -50.76 179.42 2147483648",
             "402718720\t-199.74 -50.76 179.42 5012",
             "402718720 -199.74 -50.76 179.42\r5012",
             "",
         }) {
        EXPECT_EQ(ParseResumePoint(bad), std::nullopt) << bad;
    }
}

TEST(ResumePoint, Step) {
    // Ten units from the origin, so a point at the origin is far enough away to call for a move
    // unless another rule stops it.
    const std::array<float, 3> here{10, 0, 0};
    // By default no map is expected and no starting position is known, so a case names these two
    // only when it is about them.
    const auto step = [&](ResumePoint point, u32 map_now, std::array<float, 3> position, s32 flags_now,
                          u32 expected = 0, std::optional<std::array<float, 3>> start = std::nullopt) {
        return ChooseResumeStep(point, map_now, position, flags_now, expected, start);
    };
    const ResumePoint dream{0x15000000, 0, 0, 0, 0};
    const ResumePoint yard{0x18010000, 0, 0, 0, 0};
    struct Case {
        const char* what;
        ResumeStep got;
        ResumeStep want;
    };
    // An empty wanted step means that nothing is done on this tick. TravelFirst carries the number
    // of the place to travel to; the other kinds carry 0.
    for (const Case& c : {
             // Limits to keep: a shift of 1 unit since the start still counts as standing, 1.01
             // does not; 5 units from the point is near enough, 5.01 is not. Flag counts may
             // differ by 20 or by a larger share of the saved count: 40 against 19 differs by 21
             // and means another character, while 1000 against 800 passes. A present count of 0 is
             // not compared.
             Case{"no point", step({}, 0x18010000, here, 0), {}},
             Case{"the Dream from another map", step(dream, 0x18010000, here, 0), {ResumeStepKind::TravelFirst, 2102962}},
             Case{"the yard from another map", step(yard, 0x15000000, here, 0), {ResumeStepKind::TravelFirst, 2412950}},
             Case{"not yet on the expected map", step(yard, 0x15000000, here, 0, 0x16000000), {}},
             Case{"on the expected map", step(yard, 0x16000000, here, 0, 0x16000000), {ResumeStepKind::TravelFirst, 2412950}},
             Case{"moved since the start", step(yard, 0x15000000, here, 0, 0, std::array<float, 3>{10, 1.01f, 0}), {}},
             Case{"stood still", step(yard, 0x15000000, here, 0, 0, std::array<float, 3>{10, 1, 0}), {ResumeStepKind::TravelFirst, 2412950}},
             Case{"another character", step({0x18010000, 0, 0, 0, 1000}, 0x18010000, here, 600), {ResumeStepKind::OtherCharacter, 0}},
             Case{"the same character", step({0x18010000, 0, 0, 0, 1000}, 0x18010000, here, 800), {ResumeStepKind::MoveOnMap, 0}},
             Case{"few flags: the margin is 20", step({0x18010000, 0, 0, 0, 40}, 0x18010000, here, 19), {ResumeStepKind::OtherCharacter, 0}},
             Case{"few flags within 20", step({0x18010000, 0, 0, 0, 40}, 0x18010000, here, 20), {ResumeStepKind::MoveOnMap, 0}},
             Case{"no flag count now", step({0x18010000, 0, 0, 0, 1000}, 0x18010000, here, 0), {ResumeStepKind::MoveOnMap, 0}},
             Case{"5 units away", step({0x18010000, 5, 0, 0, 0}, 0x18010000, {0, 0, 0}, 0), {}},
             Case{"5.01 units away", step({0x18010000, 5.01f, 0, 0, 0}, 0x18010000, {0, 0, 0}, 0), {ResumeStepKind::MoveOnMap, 0}},
             Case{"huge flag counts", step({0x18010000, 0, 0, 0, 2147483647}, 0x18010000, here, 2147483600), {ResumeStepKind::MoveOnMap, 0}},
         }) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(HostPlace, HostPlaceAndChoice) {
    // The host has two rows, and the first wins although that one is down and the second is up on
    // another map. Being down still gives a place; being dead, off or on map 0 does not.
    const std::vector<MemberVitals> rows{Row("a", 0x18010000, Vital::Up, {1, 2, 3}),
                                         Row("host", 0x18010000, Vital::Down, {4, 5, 6}),
                                         Row("host", 0x15000000, Vital::Up, {7, 8, 9}),
                                         Row("dead", 0x18010000, Vital::Dead, {}), Row("off", 0x18010000, Vital::Off, {}),
                                         Row("nomap", 0, Vital::Up, {})};
    EXPECT_EQ(HostPlaceOf(rows, "host"), (ResumePoint{0x18010000, 4, 5, 6, 0})); // the first row of the host
    EXPECT_EQ(HostPlaceOf(rows, "a"), (ResumePoint{0x18010000, 1, 2, 3, 0}));
    // Names must match in full and in case, so neither "HOST" nor "hos" finds the host.
    for (const char* none : {"", "dead", "off", "nomap", "HOST", "hos"}) {
        EXPECT_EQ(HostPlaceOf(rows, none), std::nullopt) << none;
    }

    const ResumePoint own{1, 0, 0, 0, 0};
    const ResumePoint server{2, 0, 0, 0, 0};
    const ResumePoint host{3, 0, 0, 0, 0};
    // The host's place comes first, then the server's point. The own point is used only with a
    // false first argument; with true, the result stays empty even though an own point exists.
    EXPECT_EQ(PickResumePoint(true, own, server, host), host);
    EXPECT_EQ(PickResumePoint(false, own, std::nullopt, host), host);
    EXPECT_EQ(PickResumePoint(true, own, server, std::nullopt), server);
    EXPECT_EQ(PickResumePoint(true, own, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(PickResumePoint(false, own, std::nullopt, std::nullopt), own);
    EXPECT_EQ(PickResumePoint(false, std::nullopt, std::nullopt, std::nullopt), std::nullopt);

    // The wait ends at the limit itself: 19999 ms still waits, 20000 does not. A true second
    // argument ends it at once, even at 0 ms. The team session follows the same pattern with 60000
    // ms.
    EXPECT_TRUE(WaitsForHostPlace(true, false, 19999));
    EXPECT_FALSE(WaitsForHostPlace(true, false, 20000));
    EXPECT_FALSE(WaitsForHostPlace(true, true, 0));
    EXPECT_FALSE(WaitsForHostPlace(false, false, 0));
    EXPECT_TRUE(WaitsForTeamSession(true, false, 59999));
    EXPECT_FALSE(WaitsForTeamSession(true, false, 60000));
    EXPECT_FALSE(WaitsForTeamSession(true, true, 0));
}

TEST(HostPlace, HostMapFlagsFollowTheFlagTable) {
    std::size_t seen = 0;
    for (const FlagRow& row : FlagTable()) {
        // Another row may decide a flag that this row also covers. Comparing the address from
        // RowFor keeps just the rows whose own rule answers for their first flag.
        if (row.rule.Has(FlagCategory::kFromHostMap) && row.period == 0 && RowFor(row.first) == &row) {
            EXPECT_TRUE(TakesHostMapFlag(row.first)) << row.first;
            ++seen;
        }
    }
    // Without this count the loop would pass silently if no row qualified.
    EXPECT_GT(seen, 0u);
    EXPECT_FALSE(TakesHostMapFlag(-5)); // no row: the default rule lacks the bit
    EXPECT_EQ(TakesHostMapFlag(12345), RuleFor(12345).Has(FlagCategory::kFromHostMap));
}

TEST(HostPlace, MapStateBoard) {
    const std::vector<u8> payload{0x0A, 0xFF};
    EXPECT_EQ(EncodeMapStateUpdate("Ann", 402653184, payload), "Ann 402653184 0aff");
    // With no payload the update ends after the map, without a blank. The board is stricter: there
    // "402653184 " with its blank is an empty payload and "402653184" alone is refused.
    EXPECT_EQ(EncodeMapStateUpdate("Ann", 402653184, {}), "Ann 402653184");

    // Blank lines are skipped, and 00 is accepted as map 0.
    const auto board = ParseMapStateBoard("402653184 0aff\n\n402653184 \n00 00\n");
    ASSERT_TRUE(board);
    EXPECT_EQ(*board, (std::vector<MemberMapState>{{402653184, payload}, {402653184, {}}, {0, {0x00}}}));
    EXPECT_EQ(ParseMapStateBoard(""), std::vector<MemberMapState>{});
    // A single bad line refuses the whole board, as the last entry shows: its first line is good.
    // Hex digits must be lowercase and come in pairs.
    for (const char* bad : {"402653184", "402653184 0AFF", "402653184 abc", "4294967296 00", " 00", "-1 00",
                            "402653184 0a ff", "402653184 0x0a", "402653184 00\nbad"}) {
        EXPECT_EQ(ParseMapStateBoard(bad), std::nullopt) << bad;
    }
}

} // namespace
