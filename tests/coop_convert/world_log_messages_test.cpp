// The world log's values and their messages: the cases where a message and a
// value differ in shape (empty sets, repeated maps, cut kinds, absent
// positions, a member the sender never writes), round trips of every
// conversion, and golden bytes against protoc.

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "model/convert/world_log_messages.h"

namespace {

using namespace QuillmoorCoop;
using CoopConvertTest::Golden;
using CoopConvertTest::GoldenCase;

// ---- the documented cases, as a table ----------------------------------------------

struct ShapeCase {
    // Becomes the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Returns nothing, which lets a check use ASSERT; a failure there leaves that check alone.
    std::function<void()> check;
};

// GoogleTest finds this through the type's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(MessageShapes, Hold) {
    GetParam().check();
}

const ShapeCase kShapeCases[] = {
    {"PutKillsLeavesOutEmptySets",
     [] {
         qmcoop::KillProposal message;
         // A map whose set is empty gets no record, so the message stays at zero bytes instead of
         // naming a map without kills.
         PutKills({{0x0A000000, {}}}, message.mutable_maps());
         EXPECT_EQ(message.maps_size(), 0);
         EXPECT_EQ(message.ByteSizeLong(), 0u);
     }},
    {"KillsOfARecordWithoutHandlesIsEmpty",
     [] {
         qmcoop::KillProposal message;
         message.add_maps()->set_map(0x0A000000);
         // The reading side of the same rule: the map must not appear as a key with an empty set,
         // or a value would change on its way through a message.
         EXPECT_TRUE(KillsOf(message.maps()).empty());
     }},
    {"RecordsOfOneMapMerge",
     [] {
         qmcoop::KillProposal message;
         auto* first = message.add_maps();
         first->set_map(7);
         first->add_handles(3);
         first->add_handles(1);
         auto* second = message.add_maps();
         second->set_map(7);
         second->add_handles(3);
         second->add_handles(2);
         // Handles 3, 1 and 3, 2 from two records of map 7 unite into one set. Writing it back
         // gives one record in rising order, so the message's own order and repeats are lost.
         const WorldLogKills kills = KillsOf(message.maps());
         EXPECT_EQ(kills, (WorldLogKills{{7, {1, 2, 3}}}));
         qmcoop::KillProposal again;
         PutKills(kills, again.mutable_maps());
         ASSERT_EQ(again.maps_size(), 1);
         EXPECT_EQ(std::vector<u32>(again.maps(0).handles().begin(), again.maps(0).handles().end()),
                   (std::vector<u32>{1, 2, 3}));
     }},
    {"BatchOfNoEntries",
     [] {
         qmcoop::Entries message;
         message.set_epoch(0x1234'0000'0005ull);
         message.set_last_seq(90);
         // The message sets neither entries nor the name in the expected batch; BatchOf supplies
         // that name itself.
         EXPECT_EQ(BatchOf(message), (WorldLogBatch{"larknet", 0x1234'0000'0005ull, 90, {}}));
     }},
    {"EntryKindKeepsItsLowByte",
     [] {
         qmcoop::Entry entry;
         entry.set_seq(4);
         // 261 is 0x105, and its low byte 5 is FlagOn. Without the cut the number would match no
         // kind.
         entry.set_kind(261);
         entry.set_a(10000000);
         // The epoch is not part of the entry: 77 comes from the argument, which the caller takes
         // from the enclosing message.
         const WorldLogEntry read = EntryOf(entry, 77);
         EXPECT_EQ(read, (WorldLogEntry{4, 77, 0, WorldLogKind::FlagOn, 10000000, 0}));
     }},
    {"ShownBitsKeepTheirLowByte",
     [] {
         qmcoop::ShownReport report;
         auto* character = report.add_characters();
         character->set_handle(9);
         character->set_bits(0x105); // bits 0 and 2 above a ninth bit
         // 0x105 is cut to 0x05. Both readers have to cut alike, one giving separate flags and the
         // other the byte itself by handle.
         EXPECT_EQ(CharactersOf(report), (std::vector<CharacterShown>{ShownFromBits(9, 0x05)}));
         EXPECT_EQ(ShownOf(3, report.characters()), (WorldLogShown{3, {{9, 0x05}}}));
     }},
    {"PingWithoutPositionIsAtTheOrigin",
     [] {
         qmcoop::Ping ping;
         ping.set_map(0x18010000);
         ping.set_enemy(0x44);
         ping.set_seq(3);
         ping.set_member("0a0b");
         // A ping keeps no sign of the missing position, so absent and at the origin read the
         // same.
         EXPECT_EQ(PingOf(ping), (TeamPing{"0a0b", 0x18010000, {0, 0, 0}, 0x44, 3, false}));
     }},
    {"PingNeverCarriesItsMember",
     [] {
         const TeamPing ping{"c0ffee", 0x15000000, {1.5f, -2.0f, 3.25f}, 0, 1, true};
         const qmcoop::Ping message = ToMessage(ping);
         EXPECT_TRUE(message.member().empty());
         // A copy stands for what a receiver gets: once the name is filled in, the whole ping
         // compares equal again.
         qmcoop::Ping relayed = message;
         relayed.set_member("c0ffee"); // as the server world passes it on
         EXPECT_EQ(PingOf(relayed), ping);
     }},
    {"MemberNeverRidesInProposals",
     [] {
         const WorldLogProposal kills{"m1", 5, 7, 9, {{1, {2}}}};
         const WorldLogFlagProposal flags{"m1", 5, 7, {{1, -3, true}}};
         const WorldLogHpProposal hp{"m1", 5, 7, 9, 1, 2, {{3, 4, 5}}};
         // The name in the value is not written, and the reader uses its second argument instead.
         // A proposal is thus credited to whoever the caller says delivered it.
         EXPECT_EQ(ProposalOf(ToMessage(kills), "other").member, "other");
         EXPECT_EQ(FlagsOf(ToMessage(flags), "other").member, "other");
         EXPECT_EQ(HpOf(ToMessage(hp), "other").member, "other");
     }},
    {"StoredHostCutsKindsAndTakesItsEpoch",
     [] {
         qmcoop::StoredHost stored;
         stored.set_epoch(0x55);
         auto* entry = stored.add_recent_flags();
         entry->set_seq(2);
         entry->set_kind(0x106);
         entry->set_a(12);
         // The entry gets the stored host's epoch 0x55, and 0x106 is cut to 6, FlagOff.
         EXPECT_EQ(StateOf(stored).recent_flags,
                   (std::vector<WorldLogEntry>{{2, 0x55, 0, WorldLogKind::FlagOff, 12, 0}}));
     }},
    {"StoredHostRepeatsTakeTheLaterRecord",
     [] {
         qmcoop::StoredHost stored;
         // Writes each record twice under one key, the second time with other values, to show how
         // repeats combine.
         for (u32 run : {1u, 2u}) {
             auto* member = stored.add_members();
             member->set_name("m1");
             member->set_run(run);
             auto* standing = stored.add_standings();
             standing->set_handle(40);
             standing->set_map(run);
             standing->add_by(run == 1 ? "m1" : "m2");
             auto* seen = stored.add_flags_seen();
             seen->set_flag(8);
             seen->set_on(true);
             seen->set_seen(run * 100);
         }
         const WorldLogHost::State state = StateOf(stored);
         EXPECT_EQ(state.members.at("m1").run, 2u);
         EXPECT_EQ(state.owners.at(40).map, 2u);
         // The exception to the later record winning: the map is replaced, but the names of both
         // records are united.
         EXPECT_EQ(state.owners.at(40).members, (std::set<std::string>{"m1", "m2"}));
         EXPECT_EQ(state.flag_events.taken.at({8, true}), 200);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, MessageShapes, testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- round trips ------------------------------------------------------------------

template <typename Message>
Message Reparsed(const Message& message) {
    Message copy;
    EXPECT_TRUE(copy.ParseFromString(message.SerializeAsString()));
    return copy;
}

TEST(WorldLogMessages, MemberSideRoundTrips) {
    // Values at the edges of their types: an epoch past 32 bits, a number beyond the signed range
    // and the largest handle.
    const WorldLogProposal kills{"m1", 0x1'0000'0002ull, 0x9E3779B9u, 4000000000u,
                                 {{0x0A000000, {1, 0xFFFFFFFF}}, {0x18010000, {5}}}};
    EXPECT_EQ(ProposalOf(Reparsed(ToMessage(kills)), "m1"), kills);

    // The last event is entirely zero and encodes as an empty sub-message, yet it must still come
    // back as a third event.
    const WorldLogFlagProposal flags{"m2", 0, 3, {{1, 11002000, true}, {2, -7, false}, {0, 0, false}}};
    EXPECT_EQ(FlagsOf(Reparsed(ToMessage(flags)), "m2"), flags);

    // The key uses the top bit and the lowest one, so passing it through a signed or floating type
    // would show. Handle 0x10 appears twice and both rows must stay, since enemies are a list.
    const WorldLogHpProposal hp{"m3", 9, 1, 2, 0x15000000, 0x8000'0000'0000'0001ull,
                                {{0x10, -5, 100}, {0x10, 7, 8}, {0, 0, 0}}};
    EXPECT_EQ(HpOf(Reparsed(ToMessage(hp)), "m3"), hp);

    const std::vector<CharacterShown> shown{ShownFromBits(1, 0x1F), ShownFromBits(0xFFFFFFFF, 0),
                                            ShownFromBits(1, 0x02)};
    const qmcoop::ShownReport report = Reparsed(ToMessage(0x0A010000, shown));
    EXPECT_EQ(report.map(), 0x0A010000u);
    EXPECT_EQ(CharactersOf(report), shown); // message order, repeats kept

    // The second value of each entry equals the batch's epoch because entries do not carry one of
    // their own; any other number would come back as 6.
    const std::vector<WorldLogEntry> entries{{1, 6, 0, WorldLogKind::Start, 1, 0},
                                             {2, 6, 0x0A000000, WorldLogKind::Kill, 0x44, 0},
                                             {3, 6, 1000, WorldLogKind::Hp, 0x44, 0xFFFFFFFF}};
    const WorldLogBatch batch = BatchOf(Reparsed(ToMessage(6, 3, entries)));
    EXPECT_EQ(batch, (WorldLogBatch{"larknet", 6, 3, entries}));

    const TeamPing ping{"aa", 1, {-0.0f, 1e30f, -3.5f}, 0xFFFFFFFF, 0xFFFFFFFF, true};
    qmcoop::Ping message = Reparsed(ToMessage(ping));
    // The name was not written, so it is put back before comparing.
    message.set_member("aa");
    const TeamPing read = PingOf(message);
    EXPECT_EQ(read, ping);
    // The comparison above can't see this, as -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(read.position[0])); // -0.0 is written and read as such
}

// ---- golden bytes ------------------------------------------------------------------

const GoldenCase kGoldenCases[] = {
    {"KillProposalWithoutKills", "qmcoop.KillProposal", "run: 3 number: 1",
     [] { return ToMessage(WorldLogProposal{"m1", 0, 3, 1, {{5, {}}}}).SerializeAsString(); }},
    {"PingWithoutMember", "qmcoop.Ping",
     "map: 352321536 position { x: 1.5 y: 0 z: -2 } enemy: 68 seq: 2 from_map: true",
     [] { return ToMessage(TeamPing{"c0ffee", 0x15000000, {1.5f, 0, -2}, 0x44, 2, true}).SerializeAsString(); }},
    {"PingAtTheOrigin", "qmcoop.Ping", "seq: 1 position { }",
     [] { return ToMessage(TeamPing{"", 0, {0, 0, 0}, 0, 1, false}).SerializeAsString(); }},
    {"Entries", "qmcoop.Entries",
     "epoch: 6 last_seq: 9 entries { seq: 8 map: 167772160 kind: 1 a: 68 } entries { seq: 9 kind: 16 a: 1 b: 31 }",
     [] {
         // 0x44 is the 68 of the text. The second entry has map 0, which leaves no bytes, and its
         // kind Shown is written as 16.
         const std::vector<WorldLogEntry> entries{{8, 6, 0x0A000000, WorldLogKind::Kill, 0x44, 0},
                                                  {9, 6, 0, WorldLogKind::Shown, 1, 31}};
         return ToMessage(6, 9, entries).SerializeAsString();
     }},
    {"HpProposal", "qmcoop.HpProposal",
     "epoch: 1 run: 2 number: 3 map: 4 key: 9223372036854775813 enemies { handle: 16 hp: -5 max_hp: 100 }",
     [] {
         // The key is 2^63 + 5, which the text spells in decimal. The member "m" is missing from
         // the text because it is not written.
         return ToMessage(WorldLogHpProposal{"m", 1, 2, 3, 4, 0x8000'0000'0000'0005ull, {{16, -5, 100}}})
             .SerializeAsString();
     }},
};

// Runs the same Golden test as the board messages do; a prefix of its own keeps the two sets of
// test names apart.
INSTANTIATE_TEST_SUITE_P(WorldLog, Golden, testing::ValuesIn(kGoldenCases), CoopConvertTest::GoldenName);

} // namespace
