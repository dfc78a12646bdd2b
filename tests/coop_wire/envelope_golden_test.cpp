// One message of each group of the schema, built through the generated
// setters and checked byte for byte against protoc's encoding of the same text
// form, then read back.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/wire/envelope.h"
#include "protoc_tool.h"

namespace {

using Built = std::unique_ptr<google::protobuf::MessageLite>;

// Pairs one message's protobuf text form with a builder that makes the same message through
// setters. The two are written by hand and have to be changed together, since the test compares
// the bytes that each leads to.
struct GoldenCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Holds the fields alone; the message type that protoc needs comes from the built message's
    // GetTypeName.
    const char* text;
    // Kept as a function so that a message is built when its test runs and not while the table is
    // initialised.
    std::function<Built()> build;
};

// An envelope goes through EncodeEnvelope, so the comparison covers the project's own encoder. The
// other message types in the table, StoredWorld, JournalRecord and StoredTrades, use the generated
// serialiser directly.
std::string Bytes(const google::protobuf::MessageLite& message) {
    if (const auto* envelope = dynamic_cast<const qmcoop::Envelope*>(&message)) {
        const auto bytes = QuillmoorCoop::EncodeEnvelope(*envelope);
        return std::string(bytes.begin(), bytes.end());
    }
    return message.SerializeAsString();
}

// The bytes read back and written again: unchanged for every message.
std::string Reread(const google::protobuf::MessageLite& prototype, const std::string& bytes) {
    if (dynamic_cast<const qmcoop::Envelope*>(&prototype) != nullptr) {
        const auto decoded = QuillmoorCoop::DecodeEnvelope(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // A refused read yields a marker that equals no row's expected bytes, so it shows up as a
        // failed comparison rather than as access to an empty optional.
        return decoded ? Bytes(*decoded) : "<refused>";
    }
    std::unique_ptr<google::protobuf::MessageLite> copy(prototype.New());
    return copy->ParseFromString(bytes) ? copy->SerializeAsString() : "<refused>";
}

// Writes into a message that its parent already owns. Callers pass mutable_position(), which also
// marks the position as present, so it would be written even with three zeros.
void SetPosition(qmcoop::Position* position, float x, float y, float z) {
    position->set_x(x);
    position->set_y(y);
    position->set_z(z);
}

Built EmptyBody() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    // Calling the mutable accessor is enough to select the body, though no field is set. With body
    // number 32 the tag is 32 << 3 | 2 = 258, so the envelope is 82 02 followed by a zero length.
    envelope->mutable_trade_closed();
    return envelope;
}

Built SessionHello() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* hello = envelope->mutable_hello();
    // The text form has the plain number 8 here, so a new current protocol value needs the
    // SessionHello text changed as well.
    hello->set_protocol(qmcoop::PROTOCOL_CURRENT);
    hello->set_party("party-7");
    hello->set_member("0a1bff");
    hello->set_run(2654435769u);
    hello->set_host(true);
    hello->set_trades(true);
    return envelope;
}

Built WorldSnapshot() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* snapshot = envelope->mutable_snapshot();
    // Needs more than 32 bits: 0x13 * 2^32 + 1 = 81604378625, the number in the text form. Cut to
    // 32 bits it would be 1.
    snapshot->set_epoch(0x1300000001ull);
    snapshot->set_seq(42);
    auto* kills = snapshot->add_kills();
    // The table writes map numbers in decimal: 0x15000000 is 352321536, and 0x0a010000 further
    // down is 167837696.
    kills->set_map(0x15000000u);
    for (uint32_t handle : {3u, 17u, 4000000000u}) {
        kills->add_handles(handle);
    }
    snapshot->set_shown_map(0x0a010000u);
    auto* shown = snapshot->add_shown();
    shown->set_handle(9);
    shown->set_bits(31);
    snapshot->set_state_map(2);
    // The length is given because the data has a zero byte in the middle; built from the literal
    // alone, the string would end after its first byte. The text form spells the same bytes in
    // octal, \001\000\377.
    snapshot->set_state(std::string("\x01\x00\xff", 3));
    snapshot->set_return_lamp(-5);
    snapshot->set_return_map(7);
    auto* hp = snapshot->add_hp();
    hp->set_key(0xFFFFFFFFFFFFFFFFull);
    hp->set_map(3);
    auto* enemy = hp->add_enemies();
    enemy->set_handle(1);
    enemy->set_hp(-20);
    enemy->set_max_hp(100);
    auto* flag = snapshot->add_flags();
    flag->set_seq(5);
    flag->set_map(8);
    flag->set_kind(5);
    flag->set_a(10000000);
    snapshot->set_after_wipe(true);
    return envelope;
}

Built RestBoard() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* board = envelope->mutable_rest_board();
    auto* first = board->add_entries();
    first->set_member("0a0b");
    first->set_lamp(-3);
    // Negative zero differs from the default zero in its sign bit, so y is written, while a
    // positive zero would be left out. The text form therefore says -0.0 and not 0.
    SetPosition(first->mutable_position(), 1.5f, -0.0f, 1e30f);
    // Leaves lamp and position unset, and the text form leaves them out too. An unset position has
    // no bytes at all, which is different from an empty one.
    board->add_entries()->set_member("ff");
    return envelope;
}

Built VitalsBoard() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* board = envelope->mutable_vitals_board();
    auto* row = board->add_members();
    row->set_member("c0ffee");
    auto* vitals = row->mutable_vitals();
    vitals->set_map(0x18020000u);
    vitals->set_vital(2);
    vitals->set_hp(-1);
    vitals->set_max_hp(1500);
    vitals->set_down_number(3);
    vitals->set_revive_done(40);
    vitals->set_revive_needed(300);
    SetPosition(vitals->mutable_position(), -12.25f, 3.0f, 0.5f);
    auto* hit = vitals->add_revive_hits();
    hit->set_target("beef");
    hit->set_down_number(2);
    hit->set_amount(77);
    vitals->set_board_a(11);
    vitals->set_vials(20);
    vitals->set_bullets(5);
    vitals->set_level(999);
    vitals->set_boss_fight(true);
    vitals->set_death_resets(true);
    vitals->set_board_b(4294967295u);
    vitals->add_boss_claims(1);
    vitals->add_boss_claims(300);
    row->set_revive_received(12);
    row->set_hostile(true);
    auto* wipe = board->add_wipes();
    wipe->set_number(4);
    wipe->set_tag(0xdeadbeefu);
    wipe->add_members("c0ffee");
    wipe->add_members("beef");
    return envelope;
}

Built EnemyPlaces() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* places = envelope->mutable_enemy_places();
    places->set_map(0x15000000u);
    auto* place = places->add_places();
    place->set_enemy(1001);
    SetPosition(place->mutable_position(), 100.0f, -2.5f, 7.75f);
    place->set_facing(-1.25f);
    place->set_fighting(true);
    // The second place has nothing but its enemy number, so a position and a facing that were
    // never set must add no bytes.
    places->add_places()->set_enemy(1002);
    places->set_member("aa");
    return envelope;
}

Built TradeOffer() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* offer = envelope->mutable_trade_offer();
    offer->set_offer(3);
    offer->set_to("0b0c");
    offer->set_from_name("Hunter");
    auto* echoes = offer->add_given();
    echoes->set_kind(1);
    echoes->set_count(5000);
    echoes->set_name("Blood Echoes");
    auto* equipment = offer->add_wanted();
    equipment->set_kind(3);
    equipment->set_id(0x100);
    equipment->set_count(1);
    // Starts with a zero byte, so without the explicit length the string would be empty and the
    // field would not be written at all.
    equipment->set_data(std::string("\x00\xff\x80", 3));
    offer->set_to_name("Other");
    return envelope;
}

Built DuelState() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* duel = envelope->mutable_duel_state();
    duel->set_duel(4);
    // The enum is nested in DuelState, hence the generated prefix; the text form uses the bare
    // value name COUNTDOWN.
    duel->set_stage(qmcoop::DuelState_Stage_COUNTDOWN);
    duel->set_proposer("aa");
    duel->set_map(0x0a010000u);
    auto* duelist = duel->add_duelists();
    duelist->set_member("bb");
    duelist->set_team(2);
    duelist->set_answer(1);
    duelist->set_out(true);
    duelist->set_spare_5(9);
    duel->set_winner("bb");
    duel->set_end(qmcoop::DuelState_End_WON);
    duel->set_ended_by("cc");
    duel->set_countdown_ms(5000);
    duel->set_refused("dd");
    duel->set_teams(true);
    return envelope;
}

Built CharacterSheet() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* sheet = envelope->mutable_character_sheet();
    // The literal is split after \x89 because a hex escape takes every hex digit that follows, and
    // the b of the next part is one. The two bytes c3 89 are one UTF-8 character, \303\211 in the
    // text form.
    sheet->set_character("\xc3\x89" "brietas");
    sheet->set_level(80);
    // Elements of a repeated field are written whatever their value, so the 0 in fourth place must
    // stay. Dropping it like a singular zero would shift the last two attributes.
    for (int attribute : {10, -1, 25, 0, 9, 40}) {
        sheet->add_attributes(attribute);
    }
    sheet->set_echoes(-12345678901ll);
    sheet->set_insight(-2);
    sheet->set_hp(1200);
    sheet->set_max_hp(1500);
    sheet->set_mark_a(true);
    sheet->set_cheats("none");
    sheet->set_dev_tools("debug menu, debug camera");
    sheet->set_save_edits(3);
    return envelope;
}

Built LobbyState() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* lobby = envelope->mutable_lobby_state();
    auto* team = lobby->mutable_team();
    team->set_id("team-1");
    team->set_leader("aa");
    auto* member = team->add_members();
    member->set_member("aa");
    member->set_name("Leader");
    member->set_state(qmcoop::LobbyPlayer_State_PLAYING);
    member->set_ready(true);
    member->set_slot(2);
    member->set_character("Leader");
    member->set_sign(6);
    // The text form gives these two by number, rot: [1, 5], so renumbering ROT_MAX_HP or
    // ROT_DISCOVERY breaks this row even if the names stay.
    member->add_rot(qmcoop::ROT_MAX_HP);
    member->add_rot(qmcoop::ROT_DISCOVERY);
    team->set_playing(true);
    team->set_world("w-9");
    team->set_party("party-7");
    team->set_code("ABC234");
    team->set_invaders(true);
    auto* rules = team->mutable_rules();
    rules->set_rot(true);
    rules->set_vote(true);
    rules->set_boss_tempo(qmcoop::BOSS_TEMPO_RELENTLESS);
    rules->set_no_revive(true);
    team->set_death_mode(1);
    team->set_join(qmcoop::Team_Join_OPEN);
    team->set_quick_match(true);
    auto* invite = lobby->add_invites();
    invite->set_team("team-2");
    invite->set_from("bb");
    invite->set_from_name("Friend");
    auto* online = lobby->add_online();
    online->set_member("cc");
    online->set_state(qmcoop::LobbyPlayer_State_TITLE);
    online->set_relation(qmcoop::LobbyPlayer_Relation_SELF);
    online->set_team_members(3);
    online->set_team_join(qmcoop::Team_Join_ASK);
    lobby->set_notice("no");
    auto* world = lobby->add_worlds();
    world->set_id("w-9");
    world->set_last_played(-1);
    world->set_created(1700000000);
    world->add_characters("a");
    world->add_characters("b");
    lobby->add_open_teams()->set_join(qmcoop::Team_Join_ASK);
    lobby->add_asks()->set_name("Asker");
    lobby->set_team_size(5);
    lobby->set_quick_match(true);
    return envelope;
}

Built TeamSession() {
    auto envelope = std::make_unique<qmcoop::Envelope>();
    auto* session = envelope->mutable_team_session();
    session->set_join_data(std::string("\x00\x01\xfe", 3));
    session->set_kind(0xFFFFFFFFu);
    session->set_sign(7);
    session->set_serial(2);
    session->set_host("ab");
    return envelope;
}

// The message is not an envelope, so Bytes and Reread take their generic branch, and its text form
// starts directly with its own fields.
Built StoredWorld() {
    auto world = std::make_unique<qmcoop::StoredWorld>();
    world->set_word_a(1);
    world->set_word_c(3);
    world->set_stamp(-7);
    world->set_number(99);
    auto* host = world->mutable_host();
    // Wider than 32 bits again: 5 * 2^32 + 2 = 21474836482, the decimal in the text form.
    host->set_epoch(0x500000002ull);
    host->set_sequence(17);
    auto* member = host->add_members();
    member->set_name("aa");
    member->set_run(0x12345679u);
    member->set_counter(4);
    auto* kills = member->add_kills();
    kills->set_map(0x15000000u);
    kills->add_handles(5);
    member->add_handles(5);
    auto* standing = host->add_standings();
    standing->set_handle(5);
    standing->set_map(0x15000000u);
    standing->add_by("aa");
    standing->add_by("bb");
    host->set_shown_map(1);
    host->add_shown()->set_handle(2);
    auto* sender = host->add_flag_senders();
    sender->set_name("aa");
    sender->set_counter(8);
    auto* seen = host->add_flags_seen();
    seen->set_flag(-100);
    seen->set_on(true);
    seen->set_seen(-1);
    host->set_map_state_map(2);
    host->set_map_state(std::string("\xff\x00", 2));
    // This is 2^63, one more than the largest signed 64-bit value, so the key has to be handled as
    // unsigned.
    host->add_hp_senders()->set_key(0x8000000000000000ull);
    host->add_hp()->set_key(1);
    host->add_recent_flags()->set_kind(6);
    host->set_wiped(true);
    host->set_return_lamp(2101);
    host->set_return_map(0x15000000u);
    return world;
}

Built JournalPropose() {
    auto record = std::make_unique<qmcoop::JournalRecord>();
    record->set_serial(12);
    record->set_time(-5);
    auto* propose = record->mutable_propose();
    propose->set_member("aa");
    auto* proposal = propose->mutable_proposal();
    proposal->set_epoch(3);
    proposal->set_run(7);
    proposal->set_number(2);
    proposal->add_maps()->set_map(9);
    return record;
}

Built StoredTrades() {
    auto stored = std::make_unique<qmcoop::StoredTrades>();
    stored->set_next_id(10);
    auto* trade = stored->add_trades();
    trade->set_id(9);
    trade->set_from("aa");
    trade->set_from_name("A");
    trade->set_to("bb");
    trade->set_offer(1);
    auto* vial = trade->add_given();
    vial->set_kind(2);
    vial->set_id(1000);
    vial->set_count(3);
    trade->set_deadline(-60000);
    trade->set_to_name("B");
    auto* grant = stored->add_grants();
    grant->set_member("bb");
    // The entry holds an inner message that is also called grant, hence the other name here. Its
    // trade number 9 matches the trade above, though the encoding does not depend on that.
    auto* body = grant->mutable_grant();
    body->set_grant(12);
    body->set_trade(9);
    body->add_items()->set_kind(1);
    body->set_reason(1);
    return stored;
}

// Eleven rows are envelopes and three are other messages. protoc parses each text and writes it by
// field number, so the order of fields in a text is free, but each value must agree with the
// builder named in the same row.
const GoldenCase kGolden[] = {
    {"EmptyBodyIsWritten", "trade_closed {}", EmptyBody},
    {"SessionHello",
     R"(hello { protocol: 8 party: "party-7" member: "0a1bff" run: 2654435769 host: true
               trades: true })",
     SessionHello},
    {"WorldSnapshot",
     R"(snapshot {
          epoch: 81604378625 seq: 42
          kills { map: 352321536 handles: [3, 17, 4000000000] }
          shown_map: 167837696 shown { handle: 9 bits: 31 }
          state_map: 2 state: "\001\000\377"
          return_lamp: -5 return_map: 7
          hp { key: 18446744073709551615 map: 3 enemies { handle: 1 hp: -20 max_hp: 100 } }
          flags { seq: 5 map: 8 kind: 5 a: 10000000 }
          after_wipe: true })",
     WorldSnapshot},
    {"RestBoard",
     R"(rest_board {
          entries { member: "0a0b" lamp: -3 position { x: 1.5 y: -0.0 z: 1e30 } }
          entries { member: "ff" } })",
     RestBoard},
    {"VitalsBoard",
     R"(vitals_board {
          members {
            member: "c0ffee"
            vitals {
              map: 402784256 vital: 2 hp: -1 max_hp: 1500 down_number: 3 revive_done: 40
              revive_needed: 300 position { x: -12.25 y: 3 z: 0.5 }
              revive_hits { target: "beef" down_number: 2 amount: 77 }
              board_a: 11 vials: 20 bullets: 5 level: 999 boss_fight: true death_resets: true
              board_b: 4294967295 boss_claims: [1, 300]
            }
            revive_received: 12 hostile: true
          }
          wipes { number: 4 tag: 3735928559 members: "c0ffee" members: "beef" } })",
     VitalsBoard},
    {"EnemyPlaces",
     R"(enemy_places {
          map: 352321536
          places { enemy: 1001 position { x: 100 y: -2.5 z: 7.75 } facing: -1.25 fighting: true }
          places { enemy: 1002 }
          member: "aa" })",
     EnemyPlaces},
    {"TradeOffer",
     R"(trade_offer {
          offer: 3 to: "0b0c" from_name: "Hunter"
          given { kind: 1 count: 5000 name: "Blood Echoes" }
          wanted { kind: 3 id: 256 count: 1 data: "\000\377\200" }
          to_name: "Other" })",
     TradeOffer},
    {"DuelState",
     R"(duel_state {
          duel: 4 stage: COUNTDOWN proposer: "aa" map: 167837696
          duelists { member: "bb" team: 2 answer: 1 out: true spare_5: 9 }
          winner: "bb" end: WON ended_by: "cc" countdown_ms: 5000 refused: "dd" teams: true })",
     DuelState},
    {"CharacterSheet",
     R"(character_sheet {
          character: "\303\211brietas" level: 80 attributes: [10, -1, 25, 0, 9, 40]
          echoes: -12345678901 insight: -2 hp: 1200 max_hp: 1500 mark_a: true
          cheats: "none" dev_tools: "debug menu, debug camera" save_edits: 3 })",
     CharacterSheet},
    {"LobbyState",
     R"(lobby_state {
          team {
            id: "team-1" leader: "aa"
            members { member: "aa" name: "Leader" state: PLAYING ready: true slot: 2
                      character: "Leader" sign: 6 rot: [1, 5] }
            playing: true world: "w-9" party: "party-7" code: "ABC234" invaders: true
            rules { rot: true vote: true boss_tempo: BOSS_TEMPO_RELENTLESS no_revive: true }
            death_mode: 1 join: OPEN quick_match: true
          }
          invites { team: "team-2" from: "bb" from_name: "Friend" }
          online { member: "cc" state: TITLE relation: SELF team_members: 3 team_join: ASK }
          notice: "no"
          worlds { id: "w-9" last_played: -1 created: 1700000000 characters: ["a", "b"] }
          open_teams { join: ASK }
          asks { name: "Asker" }
          team_size: 5 quick_match: true })",
     LobbyState},
    {"TeamSession",
     R"(team_session { join_data: "\000\001\376" kind: 4294967295 sign: 7 serial: 2
                      host: "ab" })",
     TeamSession},
    {"StoredWorld",
     R"(word_a: 1 word_c: 3 stamp: -7 number: 99
        host {
          epoch: 21474836482 sequence: 17
          members { name: "aa" run: 305419897 counter: 4
                    kills { map: 352321536 handles: 5 } handles: 5 }
          standings { handle: 5 map: 352321536 by: ["aa", "bb"] }
          shown_map: 1 shown { handle: 2 }
          flag_senders { name: "aa" counter: 8 }
          flags_seen { flag: -100 on: true seen: -1 }
          map_state_map: 2 map_state: "\377\000"
          hp_senders { key: 9223372036854775808 }
          hp { key: 1 }
          recent_flags { kind: 6 }
          wiped: true return_lamp: 2101 return_map: 352321536 })",
     StoredWorld},
    {"JournalPropose",
     R"(serial: 12 time: -5
        propose { member: "aa" proposal { epoch: 3 run: 7 number: 2 maps { map: 9 } } })",
     JournalPropose},
    {"StoredTrades",
     R"(next_id: 10
        trades { id: 9 from: "aa" from_name: "A" to: "bb" offer: 1
                 given { kind: 2 id: 1000 count: 3 } deadline: -60000 to_name: "B" }
        grants { member: "bb"
                 grant { grant: 12 trade: 9 items { kind: 1 } reason: 1 } })",
     StoredTrades},
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// GoldenCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const GoldenCase& golden, std::ostream* out) { *out << golden.name; }

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, MatchesProtocAndReadsBack) {
    const GoldenCase& golden = GetParam();
    const Built message = golden.build();
    // protoc is the independent reference: it gets the full type name, such as qmcoop.Envelope,
    // and the row's text.
    const auto expected = CoopWireTest::ProtocEncode(message->GetTypeName(), golden.text);
    ASSERT_TRUE(expected.has_value());
    // Even the shortest row encodes to three bytes, so an empty result can only mean that the
    // encoding went wrong.
    ASSERT_FALSE(expected->empty());
    EXPECT_EQ(Bytes(*message), *expected);
    // Reads protoc's bytes and not our own, so that a mistake shared by writer and reader cannot
    // cancel itself out.
    EXPECT_EQ(Reread(*message, *expected), *expected);
}

// The row's name replaces the default index, giving names such as
// Schema/GoldenTest.MatchesProtocAndReadsBack/RestBoard.
INSTANTIATE_TEST_SUITE_P(Schema, GoldenTest, testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct BodyKind {
    uint32_t number;
    // The field name in the schema, from which protoc finds the number without help from the
    // generated code.
    const char* member;
};

// The envelope's body members by number; 38 is not used.
const BodyKind kBodyKinds[] = {
    {1, "hello"}, {2, "welcome"}, {3, "lifecycle"}, {4, "kills"}, {5, "entries"},
    {6, "snapshot_request"}, {7, "snapshot"}, {8, "shown"}, {9, "flags"}, {10, "map_state"},
    {11, "return_point"}, {12, "hp"}, {13, "map"}, {14, "map_board"}, {15, "rest"},
    {16, "rest_board"}, {17, "trophies"}, {18, "echoes"}, {19, "vitals"}, {20, "vitals_board"},
    {21, "portrait"}, {22, "enemy_owners"}, {23, "lobby_hello"}, {24, "team_request"},
    {25, "lobby_state"}, {26, "team_start"}, {27, "trade_offer"}, {28, "trade_status"},
    {29, "trade_ask"}, {30, "trade_answer"}, {31, "trade_cancel"}, {32, "trade_closed"},
    {33, "trade_grant"}, {34, "trade_granted"}, {35, "team_world"}, {36, "team_session"},
    {37, "load_progress"}, {39, "enemy_hit"}, {40, "resume_at"}, {41, "ping"},
    {42, "altar_record"}, {43, "invade_request"}, {44, "invasion_notice"},
    {45, "invasion_start"}, {46, "invader_joined"}, {47, "invasion_end"}, {48, "team_travel"},
    {49, "duel_request"}, {50, "duel_state"}, {51, "enemy_places"}, {52, "character_sheet"},
};

// An empty body member of the number: its tag (wire type 2) and length 0.
std::vector<uint8_t> EmptyBodyOf(uint32_t number) {
    std::vector<uint8_t> bytes;
    // The shift binds tighter than the or, so the tag is (number << 3) | 2. It is written as a
    // varint, seven bits at a time from the low end: body 15 gives 122 and one byte, 7a, while
    // body 16 gives 130 and two bytes, 82 01.
    for (uint32_t tag = number << 3 | 2; ; tag >>= 7) {
        if (tag < 0x80) {
            bytes.push_back(static_cast<uint8_t>(tag));
            break;
        }
        // The high bit says that more bytes follow; the cast drops the higher bits, which later
        // rounds write.
        bytes.push_back(static_cast<uint8_t>(tag | 0x80));
    }
    bytes.push_back(0);
    return bytes;
}

TEST(EnvelopeBody, EveryKindHasItsNumberAndName) {
    // Numbers 1 to 52 without 38 make 51. A new body kind needs a row above and a higher count
    // here.
    ASSERT_EQ(std::size(kBodyKinds), 51u);
    for (const BodyKind& kind : kBodyKinds) {
        const auto bytes = EmptyBodyOf(kind.number);
        const auto decoded = QuillmoorCoop::DecodeEnvelope(bytes);
        ASSERT_TRUE(decoded.has_value()) << kind.member;
        EXPECT_EQ(static_cast<uint32_t>(decoded->body_case()), kind.number) << kind.member;
        EXPECT_EQ(QuillmoorCoop::EncodeEnvelope(*decoded), bytes) << kind.member;
        // Builds a text such as "hello {}". If the names of two rows were swapped, the decode
        // checks above would still pass, and this is the comparison that would fail.
        const auto protoc =
            CoopWireTest::ProtocEncode("qmcoop.Envelope", std::string(kind.member) + " {}");
        ASSERT_TRUE(protoc.has_value()) << kind.member;
        EXPECT_EQ(*protoc, std::string(bytes.begin(), bytes.end())) << kind.member;
    }
    // Number 38 gives 38 << 3 | 2 = 306, written b2 02. The reader accepts the envelope and
    // reports no body, rather than refusing a number it does not know.
    const auto unused = QuillmoorCoop::DecodeEnvelope(EmptyBodyOf(38));
    ASSERT_TRUE(unused.has_value());
    EXPECT_EQ(unused->body_case(), qmcoop::Envelope::BODY_NOT_SET);
}

} // namespace
