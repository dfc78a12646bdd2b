// Trace tokens, list deltas and the sampler: the documented examples, and seeded
// lists whose deltas rebuild the writer's lists.

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/trace_samples.h"

namespace {

using namespace Core::Quillmoor;
using QuillmoorCoop::EnemyHpReport;

// Checks the compact tokens that stand for one sampled item, the deltas that carry lists of such
// tokens, and the sampler that joins both into trace fields. Tokens are written and read back by
// fixed examples, with malformed ones refused as nullopt. A list delta depends on the list given
// before it, so writer and reader must take every delta in order. The sampler keeps the last
// values for one trace file and starts again when the file number changes.
TEST(TraceTokens, SeenCharacters) {
    // Hit points are written only as 1 for above zero or 0 otherwise: 50 gives 1 and -5 gives 0.
    // The number itself does not survive the token, which is why the reader returns 1 where 50
    // went in.
    SeenCharacter seen{0x1234, 50, 0xABC000, false, false, false};
    EXPECT_EQ(TraceToken(seen), "1234:1:abc000:0");
    // The last part is a bit sum, 1 for not_counted and 2 for by_another, so both give 3. It is
    // left out when the sum is 0.
    seen.not_counted = seen.by_another = true;
    EXPECT_EQ(TraceToken(seen), "1234:1:abc000:0:3");
    seen.hp = -5;
    seen.settling = true;
    seen.not_counted = false;
    EXPECT_EQ(TraceToken(seen), "1234:0:abc000:1:2");

    EXPECT_EQ(ParseSeenToken("1234:1:abc000:0"), (SeenCharacter{0x1234, 1, 0xABC000, false, false, false}));
    EXPECT_EQ(ParseSeenToken("ABCD:0:FFFFFFFFFFFFFFFF:1:1"),
              (SeenCharacter{0xABCD, 0, ~u64{0}, true, true, false}));
    // The optional flags part takes 1 to 3 only: a written 0 is refused, since the writer leaves
    // it out, and so is 4. The other two switches take just 0 or 1.
    for (const char* token : {"1234:1:abc000:0:0", "1234:1:abc000:0:4", "1234:2:abc000:0", "1234:1:abc000:2",
                              "1234:1:abc000", "1234:1:abc000:0:1:1", "100000000:1:0:0", "1234::abc000:0",
                              "x:1:0:0", "1234:+1:0:0"}) {
        EXPECT_EQ(ParseSeenToken(token), std::nullopt) << token;
    }
}

TEST(TraceTokens, HpReports) {
    // The report's number and each handle are hex, the two values after a handle are signed
    // decimals, and '+' joins the entries.
    const EnemyHpReport report{0x12345, {{0x10, 5, 100}, {0x2F, 0, 80}}};
    EXPECT_EQ(TraceToken(report), "12345:10/5/100+2f/0/80");
    EXPECT_EQ(ParseReportToken("12345:10/5/100+2f/0/80"), report);
    // A report without entries keeps its colon; the bare number "12345" is refused below.
    EXPECT_EQ(TraceToken(EnemyHpReport{0x12345, {}}), "12345:");
    EXPECT_EQ(ParseReportToken("12345:"), (EnemyHpReport{0x12345, {}}));
    EXPECT_EQ(ParseReportToken("8000000000000000:1/-5/-6"),
              (EnemyHpReport{0x8000000000000000ull, {{1, -5, -6}}}));
    // The limits are 64 bits for the report's number, 32 for a handle and signed 32 for the
    // values, so 2147483648 is one too many. A '+' at the end promises an entry that is not there.
    for (const char* token : {"12345:10/5", "12345", ":1/2/3", "12345:1/2/3+", "12345:1/2/3/4",
                              "10000000000000000:", "12345:100000000/1/1", "12345:1/2147483648/1"}) {
        EXPECT_EQ(ParseReportToken(token), std::nullopt) << token;
    }
}

TEST(TraceTokens, EnemyCopies) {
    // A dash means that no own damage is known, which differs from a known 0.
    EXPECT_EQ(TraceToken(EnemyCopy{0x1A2B, 120, 300, std::nullopt}), "1a2b:120:300:-");
    EXPECT_EQ(TraceToken(EnemyCopy{0x1A2B, 120, 300, 45}), "1a2b:120:300:45");
    EXPECT_EQ(TraceToken(EnemyCopy{0, -1, 0, 0}), "0:-1:0:0");

    const auto read = ParseCopyToken("1A2B:-120:300:45");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->handle, 0x1A2Bu);
    EXPECT_EQ(read->hp, -120);
    EXPECT_EQ(read->max_hp, 300);
    EXPECT_EQ(read->own_damage, 45u);
    const auto none = ParseCopyToken("1a2b:120:300:-");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->own_damage, std::nullopt);
    // Own damage is unsigned, so -5 fails although hp may be negative. An empty last part is not
    // taken for a dash.
    for (const char* token : {"1a2b:120:300", "1a2b:120:300:-:1", "1a2b:120:300:", "1a2b:120:300:x",
                              "1a2b:120:300:-5", "1a2b:2147483648:300:-", "g:1:1:-", ":1:1:-"}) {
        EXPECT_EQ(ParseCopyToken(token), std::nullopt) << token;
    }
}

TEST(TraceTokens, PlaceChanges) {
    const PlaceChange change{{PlaceState::Loading, 0x1C000000, 7, 1200},
                             {PlaceState::Playing, 0x1C000000, 7, 5600},
                             PlaceCause::Load};
    const TraceFields fields = TracePlaceFields(change);
    // The order matters to the checks below, which reach fields by index: 1 is from-map, 2 is
    // from-visit and 4 is to-state. Maps are hex, visits and times are decimal.
    EXPECT_EQ(fields, (TraceFields{{"from-state", "Loading"},
                                   {"from-map", "1c000000"},
                                   {"from-visit", "7"},
                                   {"from-since", "1200"},
                                   {"to-state", "Playing"},
                                   {"to-map", "1c000000"},
                                   {"to-visit", "7"},
                                   {"to-since", "5600"},
                                   {"cause", "Load"}}));
    const auto read = ParsePlaceFields(*ParseTraceRecord(EncodeTraceRecord({5, "place", fields})));
    EXPECT_EQ(read, change);

    // Every cause and state reads back; values outside the names are written
    // as "?" and do not.
    for (u8 cause = 0; cause <= 6; ++cause) {
        for (u8 state = 0; state <= 3; ++state) {
            // The largest visit, a negative time and INT64_MIN go through as well, so the number
            // fields are tried at their ends for all 28 pairs of cause and state.
            const PlaceChange c{{static_cast<PlaceState>(state), 0, ~u64{0}, -5},
                                {PlaceState::Unknown, 0xFFFFFFFF, 0, INT64_MIN},
                                static_cast<PlaceCause>(cause)};
            // The kind "any" shows that the reader looks at the fields alone; telling a place
            // record from others is left to the caller.
            EXPECT_EQ(ParsePlaceFields({0, "any", TracePlaceFields(c)}), c);
        }
    }
    PlaceChange odd = change;
    odd.to.state = static_cast<PlaceState>(9);
    EXPECT_EQ(TracePlaceFields(odd)[4].second, "?");
    EXPECT_EQ(ParsePlaceFields({0, "place", TracePlaceFields(odd)}), std::nullopt);
    odd = change;
    odd.cause = static_cast<PlaceCause>(7);
    EXPECT_EQ(ParsePlaceFields({0, "place", TracePlaceFields(odd)}), std::nullopt);

    TraceRecord missing{0, "place", fields};
    missing.fields.erase(missing.fields.begin() + 2); // from-visit
    // With one of the nine fields gone, the result is nullopt, not a change with a default in its
    // place.
    EXPECT_EQ(ParsePlaceFields(missing), std::nullopt);
    TraceRecord twice{0, "place", fields};
    twice.fields.emplace_back("cause", "Lamp"); // the first one counts
    EXPECT_EQ(ParsePlaceFields(twice)->cause, PlaceCause::Load);
    TraceRecord bad_map{0, "place", fields};
    bad_map.fields[1].second = "0x1c";
    EXPECT_EQ(ParsePlaceFields(bad_map), std::nullopt);
}

TEST(TraceListDelta, ThePartsSequence) {
    TraceListDelta delta;
    // An item's key is the text before its first ':'. In the second step a:1 is unchanged and left
    // out, b:3 replaces b:2, and c:0 is new; the third step names the two lost keys with a minus.
    const std::vector<std::string> steps[] = {{"a:1", "b:2"}, {"a:1", "b:3", "c:0"}, {"c:0"}, {"c:0"}};
    const char* texts[] = {"=a:1,b:2", "b:3,c:0", "-a,-b", ""};
    std::vector<std::string> rebuilt;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const std::string text = delta.Next(steps[i]);
        EXPECT_EQ(text, texts[i]) << "step " << i;
        EXPECT_TRUE(ApplyTraceListDelta(rebuilt, text));
    }
    EXPECT_EQ(rebuilt, std::vector<std::string>{"c:0"});
    // The first delta starts with '=' even for an empty list, so that a reader drops what it held.
    // Empty text means no change instead.
    EXPECT_EQ(TraceListDelta{}.Next({}), "=");

    std::vector<std::string> list{"z:9"};
    EXPECT_TRUE(ApplyTraceListDelta(list, "="));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(ApplyTraceListDelta(list, "x"));
    // Pieces are applied one by one with no rollback, so after a false result the list may be
    // partly updated.
    EXPECT_FALSE(ApplyTraceListDelta(list, "a:1,,b:2"));
    EXPECT_EQ(list, std::vector<std::string>{"a:1"}); // applied up to the bad piece
    // An empty key is accepted, and removing a key that the list does not hold is no error.
    EXPECT_TRUE(ApplyTraceListDelta(list, ":lone,-missing"));
    EXPECT_EQ(list, (std::vector<std::string>{"a:1", ":lone"}));
}

TEST(TraceListDelta, SeededDeltasRebuildTheWritersLists) {
    std::mt19937_64 random{0xDE17A};
    TraceListDelta delta;
    std::vector<std::string> rebuilt;
    std::map<u32, u32> writer; // key to value
    for (int round = 0; round < 3000; ++round) {
        for (int change = static_cast<int>(random() % 4); change > 0; --change) {
            const u32 key = static_cast<u32>(random() % 40);
            if (random() % 3 == 0) {
                writer.erase(key);
            } else {
                // With only five values, a key is often set to the value it already has, which
                // must not upset the delta.
                writer[key] = static_cast<u32>(random() % 5);
            }
        }
        // The writer lists its items in an order of its own each time.
        std::vector<std::string> items;
        for (const auto& [key, value] : writer) {
            items.push_back(std::to_string(key) + ":" + std::to_string(value) + ":x");
        }
        std::shuffle(items.begin(), items.end(), random);
        ASSERT_TRUE(ApplyTraceListDelta(rebuilt, delta.Next(items)));
        // The rebuilt list keeps its own order, so only the contents can be compared; a multiset
        // would also show an item that was added twice.
        ASSERT_EQ(std::multiset<std::string>(rebuilt.begin(), rebuilt.end()),
                  std::multiset<std::string>(items.begin(), items.end()))
            << "round " << round;
    }
}

TEST(TraceSampler, WritesChangesAndStartsOverPerFile) {
    TraceSampler sampler;
    const TraceFields fields{{"map", "1c000000"}, {"role", "owner"}};
    const TraceLists lists{{"seen", {"1:1:0:0", "2:1:0:0"}}, {"hp", {}}};
    EXPECT_EQ(sampler.Changes(1, fields, lists),
              (TraceFields{{"map", "1c000000"}, {"role", "owner"}, {"seen", "=1:1:0:0,2:1:0:0"}, {"hp", "="}}));
    EXPECT_TRUE(sampler.Changes(1, fields, lists).empty());
    // The role is unchanged and left out, and the seen list lost key 1. The hp list is not passed
    // this time, and nothing is written for it.
    EXPECT_EQ(sampler.Changes(1, {{"map", "1c010000"}, {"role", "owner"}}, {{"seen", {"2:1:0:0"}}}),
              (TraceFields{{"map", "1c010000"}, {"seen", "-1"}}));
    // The next trace file begins with every value and full lists.
    EXPECT_EQ(sampler.Changes(2, fields, lists),
              (TraceFields{{"map", "1c000000"}, {"role", "owner"}, {"seen", "=1:1:0:0,2:1:0:0"}, {"hp", "="}}));
}

TEST(TraceSampler, WorldLogFields) {
    // An empty payload still gets its field, with an empty value.
    EXPECT_EQ(WorldLogTraceFields("host", "show", {}),
              (TraceFields{{"role", "host"}, {"op", "show"}, {"payload", ""}}));
    const std::vector<u8> payload{0x01, 0xFE};
    EXPECT_EQ(WorldLogTraceFields("member", "propose-hp", payload),
              (TraceFields{{"role", "member"}, {"op", "propose-hp"}, {"payload", "01fe"}}));
}

} // namespace
