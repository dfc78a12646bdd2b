// The host rules on game memory through the production tick over the
// installed synthetic game: the party's edits of the game's parameter tables,
// the boss tempo's boss list and sub-goal handler, and the team travel vote.

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "model/party/host_rules.h"
#include "model/rules/coop_sites.h"
#include "model/rules/param_edits.h"
#include "model/wire/schema/qmcoop.pb.h"
#include "qmcoop/guest_hooks.h"

namespace {
namespace host_rules_game_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::BossTempo;
using Core::Quillmoor::HarderEnemies;
using Core::Quillmoor::HostRules;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

// This id exists in both the NPC table and the enemies' attack table, so one constant leads the
// readers below to the HP, the poise and the damage that the rules change.
constexpr std::int32_t kReferenceRow = 271000;

/// The session answering the host rules the test sets.
class RulesWorld : public Coop::ServerWorld {
public:
    // The rules go out by value on each call, so a test switches a rule by writing `rules` and
    // then running frames.
    HostRules ActiveHostRules() override { return rules; }
    HostRules rules;
};

// Bytes that a row builder does not set stay zero.
std::vector<u8> Row(std::size_t size) {
    return std::vector<u8>(size, 0);
}
template <typename T>
void PutIn(std::vector<u8>& row, std::size_t at, T value) {
    // memcpy, because a field's offset in a byte vector need not suit T's alignment. Nothing
    // checks the range: `at + sizeof(T)` must lie within the row.
    std::memcpy(row.data() + at, &value, sizeof(T));
}

// The three fields have different widths: turn is a float at 0x0C, HP 32 bits at 0x20, poise 16
// bits at 0x118. ReferenceHp and ReferencePoise read the same offsets with the same widths, so a
// change here must be made there too.
std::vector<u8> NpcRow(std::int32_t hp, std::int16_t poise, float turn) {
    std::vector<u8> row = Row(0x184);
    PutIn(row, 0x0C, turn);
    PutIn(row, 0x20, hp);
    PutIn(row, 0x118, poise);
    return row;
}
// The damage is 16 bits wide at 0x50, where ReferenceDamage reads it back. Both attack tables are
// built from this row.
std::vector<u8> AttackRow(std::uint16_t damage) {
    std::vector<u8> row = Row(0xA4);
    PutIn(row, 0x50, damage);
    return row;
}
// Rate() reads the float at 0x10 back; it is the one field of an effect row that these tests look
// at.
std::vector<u8> EffectRow(float rate) {
    std::vector<u8> row = Row(0x210);
    PutIn(row, 0x10, rate);
    return row;
}

// Runs the production tick over parameter tables it builds in the synthetic game's memory. A test
// adds tables, sets a rule through `server` or a Coop setter, runs Frames, and compares the table
// bytes and the returned log.
class HostRulesGame : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        // The world and the two settings live outside the fixture, so they are set anew here; a
        // factor left by an earlier test would otherwise scale this test's tables.
        Coop::SetServerWorld(&server);
        Coop::SetHarderEnemiesSetting(std::nullopt);
        Coop::SetBossTempoDeveloperTuning(std::nullopt);
        // The repository is built on `game` and `world`, so it has to come after the base SetUp.
        params = std::make_unique<CoopGame::FakeParamRepository>(*game, *world);
    }
    // The reverse of SetUp: the pointer to `server` is withdrawn before that member dies, and the
    // repository goes while the base's game and world are still there.
    void TearDown() override {
        Coop::SetServerWorld(nullptr);
        params.reset();
        InstalledGame::TearDown();
    }
    // Tables are told apart by their index, since 4 and 5 share the type name ATK_PARAM_ST: 4
    // holds the players' attacks and 5 the enemies'. Without the guest row the effect table still
    // exists but lacks row 9006.
    void AddTables(bool with_guest_row = true) {
        npc = params->AddTable(3, "NPC_PARAM_ST",
                               {{1000, NpcRow(500, 20, 60.0f)}, {kReferenceRow, NpcRow(1000, 50, 90.0f)}});
        players_attacks = params->AddTable(4, "ATK_PARAM_ST", {{10, AttackRow(7)}});
        attacks = params->AddTable(5, "ATK_PARAM_ST", {{kReferenceRow, AttackRow(100)}});
        std::vector<CoopGame::ParamRow> effects;
        // These four rows start at 1.5, so a test can tell the bonus switched off (1.0) from the
        // game's own value put back (1.5).
        for (std::int32_t id = 7500; id <= 7503; ++id) {
            effects.push_back({id, EffectRow(1.5f)});
        }
        if (with_guest_row) {
            effects.push_back({9006, EffectRow(0.7f)});
        }
        // `this->` is needed: the local vector of the same name hides the member that keeps the
        // table's address.
        this->effects = params->AddTable(6, "SP_EFFECT_PARAM_ST", effects);
    }
    /// The header, the row entries and every row's data.
    std::vector<u8> Bytes(u64 table, u64 row_size) const {
        // The row count is 16 bits at +0x0A, after which come a 64-byte header and 24 bytes per
        // row entry. For the NPC table with its 2 rows that is 64 + 48 = 112 bytes, and 2 rows of
        // 0x184 (388) bytes bring the result to 888.
        const u16 rows = world->Get<u16>(table + 0x0A);
        std::vector<u8> bytes(64 + 24 * rows);
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(table), bytes.size());
        for (u16 i = 0; i < rows; ++i) {
            // An entry holds the row's id at +0 and its data offset at +8. The offset counts from
            // the start of the table, not from the entry.
            const u64 offset = world->Get<u64>(table + 64 + 24 * i + 8);
            const u8* data = reinterpret_cast<const u8*>(table + offset);
            bytes.insert(bytes.end(), data, data + row_size);
        }
        return bytes;
    }
    // Walks the row entries for the id and returns the address of the row's data, or 0 when no
    // entry has it. The readers below add a field offset without testing for 0, so they need a
    // table that was added and an id it holds.
    u64 RowData(u64 table, std::int32_t id) const {
        const u16 rows = world->Get<u16>(table + 0x0A);
        for (u16 i = 0; i < rows; ++i) {
            if (world->Get<std::int32_t>(table + 64 + 24 * i) == id) {
                return table + world->Get<u64>(table + 64 + 24 * i + 8);
            }
        }
        return 0;
    }
    // These readers look the row up in game memory on each call, so they see what the last tick
    // wrote.
    std::int32_t ReferenceHp() const { return world->Get<std::int32_t>(RowData(npc, kReferenceRow) + 0x20); }
    std::int16_t ReferencePoise() const { return world->Get<std::int16_t>(RowData(npc, kReferenceRow) + 0x118); }
    std::uint16_t ReferenceDamage() const { return world->Get<std::uint16_t>(RowData(attacks, kReferenceRow) + 0x50); }
    float Rate(std::int32_t id) const { return world->Get<float>(RowData(effects, id) + 0x10); }

    RulesWorld server;
    std::unique_ptr<CoopGame::FakeParamRepository> params;
    // Table addresses, zero until AddTables or a derived fixture's SetUp fills them.
    u64 npc = 0;
    u64 attacks = 0;
    u64 players_attacks = 0;
    u64 effects = 0;
};

TEST_F(HostRulesGame, WithEverythingOffNoTableIsTouched) {
    AddTables();
    // Taken before the first frame, so the copy holds the values the tables were built with.
    const std::vector<u8> npc_before = Bytes(npc, 0x184);
    const std::vector<u8> attacks_before = Bytes(attacks, 0xA4);
    // Ten frames 400 ms apart give the tick 4 s of game time in which to touch a table by mistake.
    const std::string log = Frames(10, 400);
    EXPECT_EQ(Bytes(npc, 0x184), npc_before);
    EXPECT_EQ(Bytes(attacks, 0xA4), attacks_before);
    EXPECT_EQ(Occurrences(log, "Quillmoor harder enemies"), 0) << log;
    EXPECT_FALSE(Coop::EnemiesAreHarder());
}

TEST_F(HostRulesGame, FactorsScaleTheGamesOwnValuesAndSwitchingOffRestoresEveryByte) {
    AddTables();
    // The copies cover the header, the row entries and the full rows, so the comparison after
    // switching off also catches a stray write beside the scaled fields.
    const std::vector<u8> npc_before = Bytes(npc, 0x184);
    const std::vector<u8> attacks_before = Bytes(attacks, 0xA4);
    const std::vector<u8> players_before = Bytes(players_attacks, 0xA4);

    Coop::SetHarderEnemiesSetting(HarderEnemies{2.0f, 2.0f, 2.0f});
    std::string log = Frames(3, 400);
    EXPECT_EQ(ReferenceHp(), static_cast<std::int32_t>(Core::Quillmoor::HarderEnemyHp(1000, 2.0f))) << log;
    EXPECT_TRUE(Coop::EnemiesAreHarder());
    // While enemies are harder the bonus rows are neutral: 1.5 becomes 1.0, so the bonus does not
    // multiply with the HP factor.
    for (std::int32_t id = 7500; id <= 7503; ++id) {
        EXPECT_EQ(Rate(id), 1.0f) << id;
    }
    EXPECT_EQ(Occurrences(log, "the co-op boss HP bonus (SpEffect 7500-7503) is off in 4 rows"), 1) << log;

    // 3.0 of the game's values, not of the values already doubled.
    Coop::SetHarderEnemiesSetting(HarderEnemies{3.0f, 3.0f, 3.0f});
    log = Frames(4, 400);
    EXPECT_EQ(ReferenceHp(), static_cast<std::int32_t>(Core::Quillmoor::HarderEnemyHp(1000, 3.0f))) << log;
    // The poise formula takes the HP as well, and the expected value passes the game's own 1000,
    // not the HP already scaled.
    EXPECT_EQ(ReferencePoise(), Core::Quillmoor::HarderEnemyPoise(50, 1000, 3.0f));
    EXPECT_EQ(ReferenceDamage(), Core::Quillmoor::HarderEnemyAttack(100, 3.0f));
    // This table has the same type name as the enemies' one; picking tables by type alone would
    // scale its damage of 7 too.
    EXPECT_EQ(Bytes(players_attacks, 0xA4), players_before) << "the players' attack table is not the enemies'";

    Coop::SetHarderEnemiesSetting(std::nullopt);
    log = Frames(4, 400);
    // Restoring must be exact to the byte; dividing the scaled numbers by the factor could leave
    // rounding behind.
    EXPECT_EQ(Bytes(npc, 0x184), npc_before) << log;
    EXPECT_EQ(Bytes(attacks, 0xA4), attacks_before);
    for (std::int32_t id = 7500; id <= 7503; ++id) {
        EXPECT_EQ(Rate(id), 1.5f) << id;
    }
    EXPECT_EQ(Occurrences(log, "the co-op boss HP bonus is back"), 1) << log;
    EXPECT_FALSE(Coop::EnemiesAreHarder());
}

TEST_F(HostRulesGame, ScaleFollowsTheHuntersOnTheMapAndAnOldBoardCountsOne) {
    AddTables();
    // Twelve seconds of frames bring the game to a map; the assertion below stops the test if none
    // is being played, because the board entries need its id.
    Frames(120, 100);
    const std::uint32_t map = Coop::PlayingMap();
    ASSERT_NE(map, 0u);
    const std::vector<u8> npc_before = Bytes(npc, 0x184);
    server.rules.scale = true;
    {
        // The block ends the lock before Frames runs the tick that works from this board.
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board_member = "me";
        // Five of the six entries name the played map, "me" included; "e" is elsewhere, so the
        // count must be 5 and not 6.
        Coop::map_board = {{"me", map}, {"a", map}, {"b", map}, {"c", map}, {"d", map}, {"e", 0x0B000000}};
        // The board's age is measured from this stamp. The 3 frames of 400 ms below make 1.2 s,
        // which is still fresh; the 10 frames after them bring the age to about 5.2 s, past the 3
        // s limit.
        Coop::map_board_time = Coop::SteadyNanoseconds();
    }
    std::string log = Frames(3, 400);
    EXPECT_EQ(Coop::HuntersOnMyMap(), 5u);
    EXPECT_EQ(ReferenceHp(), static_cast<std::int32_t>(Core::Quillmoor::HarderEnemyHp(1000, 3.0f))) << log;
    EXPECT_EQ(ReferencePoise(), Core::Quillmoor::HarderEnemyPoise(50, 1000, 3.0f));
    // Damage grows more slowly than HP and poise: at five hunters it is x1.5 against x3.
    EXPECT_EQ(ReferenceDamage(), Core::Quillmoor::HarderEnemyAttack(100, 1.5f));
    EXPECT_EQ(Occurrences(log, "Quillmoor enemy scaling: 5 hunter(s) on this map: x3.00 HP, x1.50 damage, x3.00 poise"),
              1)
        << log;

    // Nothing new on the board for over 3 s: one hunter, the game's own values.
    log = Frames(10, 400);
    EXPECT_EQ(Coop::HuntersOnMyMap(), 1u);
    EXPECT_EQ(Bytes(npc, 0x184), npc_before) << log;
}

TEST_F(HostRulesGame, AMissingGuestRowOrTableIsReportedOnce) {
    {
        // No effect table: the 30th attempt, a second apart, says so once.
        const std::string log = Frames(40, 1000);
        // Forty frames go past the 30th attempt by ten, so a message repeated on later attempts
        // would raise the count above 1.
        EXPECT_EQ(Occurrences(log, "Quillmoor SpEffectParam not found in SoloParamRepository"), 1) << log;
    }
    // Now the effect table is there without row 9006, which takes the other path: the table is
    // found and the single row is reported.
    AddTables(false);
    const std::string log = Frames(3, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor SpEffect 9006 not found; summoned guests keep 70% HP"), 1) << log;
}

// No host rule and no harder enemies setting is on here: the guest row goes from 0.7 to 1
// regardless.
TEST_F(HostRulesGame, TheGuestRowKeepsFullHp) {
    AddTables();
    const std::string log = Frames(3, 1000);
    EXPECT_EQ(Rate(9006), 1.0f);
    EXPECT_EQ(Occurrences(log, "Quillmoor party guests keep full HP (SpEffect 9006 max HP rate 0.7 -> 1)"), 1) << log;
}

// ---- Boss tempo ------------------------------------------------------------------

constexpr u64 kBossTestOffset = 0x20E8000; // free room at the end of the code part

// Reached through slot +0x168 of the fake vtable. It returns the pointer stored at +0x300
// unchecked, so a character needs its record in place before a tick can ask about it.
u64 FakeBossTest(u64 character) {
    // The record the game answers: +8 leads to the block with the boss byte.
    return *reinterpret_cast<const u64*>(character + 0x300);
}

// Builds the chain that leads to the characters: the manager's entry at +0x28, that entry's slot
// array at +0xC0, and a character pointer at the start of each 0x38-byte slot in use.
class BossTempoGame : public HostRulesGame {
protected:
    void SetUp() override {
        HostRulesGame::SetUp();
        // The stub gives the host function an address inside the game image, and the vtable holds
        // that address, so the call looks like one to the game's own code.
        CoopGame::WriteRoutineStub(*game, kBossTestOffset, reinterpret_cast<const void*>(&FakeBossTest));
        vtable = world->Allocate(0x200);
        world->Put<u64>(vtable + 0x168, game->base() + kBossTestOffset);
        // The character manager is the player manager's record; its entries sit at +0x20 and +0x28.
        manager = world->player_manager();
        entry = world->Allocate(0x160);
        // Room for 64 slots. AddCharacter does not check this, so a test must stay at or below 64
        // characters.
        slots = world->Allocate(0x38 * 64);
        world->Put<u64>(manager + 0x28, entry);
        // The count at +0x20 says one entry; the pointer at +0x28 leads to it.
        world->Put<std::uint32_t>(manager + 0x20, 1);
        world->Put<u64>(entry + 0xC0, slots);
    }
    /// A character whose boss test answers `boss`; its id at +8.
    u64 AddCharacter(bool boss, std::uint32_t id) {
        // The boss answer takes two steps: character +0x300 gives the record, record +8 gives the
        // block, and the block's byte at 0x12E is 1 for a boss.
        const u64 character = world->Allocate(0x400);
        const u64 record = world->Allocate(0x20);
        const u64 block = world->Allocate(0x200);
        world->Put<u64>(character, vtable);
        world->Put<std::uint32_t>(character + 8, id);
        world->Put<u64>(character + 0x300, record);
        world->Put<u64>(record + 8, block);
        world->Put<u8>(block + 0x12E, boss ? 1 : 0);
        // The old count is the slot's index and the raised count goes to the entry. The third
        // character, for example, is written at slots + 0x70 and the entry then says 3.
        world->Put<u64>(slots + 0x38 * count, character);
        world->Put<std::uint32_t>(entry + 0xB8, ++count);
        return character;
    }
    /// A think record of the boss and a frame whose life is at rbp - 0xBC.
    float Goal(u64 boss, std::int32_t goal, float life) {
        // The handler gets a pointer to the think pointer in rdi, hence the extra 8-byte
        // allocation, and the think record names its character at +0x558.
        const u64 think = world->Allocate(0x600);
        const u64 think_pointer = world->Allocate(8);
        world->Put<u64>(think + 0x558, boss);
        world->Put<u64>(think_pointer, think);
        // rbp points 0x100 into the block because the life lies below it: 0x100 - 0xBC = 0x44,
        // still inside the allocation.
        const u64 frame = world->Allocate(0x200) + 0x100;
        world->Put<float>(frame - 0xBC, life);
        Core::GuestRegisterSnapshot registers{};
        registers.rdi = think_pointer;
        // The cast through 32 unsigned bits clears the upper half of rsi, so a negative goal would
        // not be sign-extended.
        registers.rsi = static_cast<u64>(static_cast<std::uint32_t>(goal));
        registers.rbp = frame;
        Coop::BossTempoGoal(0, &registers);
        // The handler changes the life in place, so the result is read back from the frame; an
        // unchanged value means that the goal was left alone.
        return world->Get<float>(frame - 0xBC);
    }

    u64 vtable = 0;
    u64 manager = 0;
    u64 entry = 0;
    u64 slots = 0;
    std::uint32_t count = 0;
};

TEST_F(BossTempoGame, TheLevelShortensTheListedBossesBreathers) {
    Frames(120, 100);
    ASSERT_NE(Coop::PlayingMap(), 0u);
    const u64 boss = AddCharacter(true, 0x1234);
    const u64 other = AddCharacter(false, 0x99);
    // The tempo handler knows bosses by the list the tick builds, so frames must run after
    // AddCharacter and before Goal is called.
    std::string log = Frames(2, 1000);
    EXPECT_EQ(Coop::TempoBosses()[0], boss) << log;
    EXPECT_EQ(Occurrences(log, "1 boss(es) on map"), 1) << log;

    // Vanilla changes nothing.
    EXPECT_EQ(Goal(boss, 2001, 2.0f), 2.0f);
    server.rules.tempo = BossTempo::Aggressive;
    log = Frames(2, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor boss tempo: Aggressive: breathers x0.50, 50% of them kept, turn x1.30"), 1)
        << log;
    // Goal 2001 is scaled without chance: 2.0 x 0.50 = 1.0.
    EXPECT_EQ(Goal(boss, 2001, 2.0f), 1.0f);
    // Goal 2000 is a matter of chance: a kept breather is halved to 1.0 and a dropped one is cut
    // to 0.05. Forty tries make it likely that both occur, and either is accepted.
    for (int i = 0; i < 40; ++i) {
        const float wait = Goal(boss, 2000, 2.0f);
        EXPECT_TRUE(wait == 1.0f || wait == 0.05f) << wait;
    }
    EXPECT_EQ(Goal(boss, 2002, 2.0f), 2.0f) << "not a tempo goal";
    EXPECT_EQ(Goal(boss, 2000, 0.0f), 0.0f) << "no life";
    // This character is in the slots too, but its boss byte is 0, so the tick did not list it.
    EXPECT_EQ(Goal(other, 2001, 2.0f), 2.0f) << "not a boss";

    server.rules.tempo = BossTempo::Relentless;
    Frames(2, 1000);
    for (int i = 0; i < 40; ++i) {
        const float wait = Goal(boss, 2000, 0.03f);
        // Relentless scales a kept breather by a quarter: 0.03 x 0.25 = 0.0075. A dropped one
        // stays at 0.03, because the cut to 0.05 must not lengthen a wait that is already shorter.
        EXPECT_TRUE(wait == 0.0075f || wait == 0.03f) << wait;
    }
}

TEST_F(BossTempoGame, OnlyTheFirstSixteenBossesAreListedInAddressOrder) {
    Frames(120, 100);
    std::vector<u64> bosses;
    for (std::uint32_t i = 0; i < 20; ++i) {
        bosses.push_back(AddCharacter(true, 0x100 + i));
    }
    Frames(2, 1000);
    // The first sixteen are chosen by slot order and sorted by address afterwards; the last four
    // added must not appear even if their addresses are lower.
    std::vector<u64> first(bosses.begin(), bosses.begin() + 16);
    std::sort(first.begin(), first.end());
    const std::array<u64, Coop::kTempoBossSlots> listed = Coop::TempoBosses();
    // Comparing whole vectors also ties kTempoBossSlots to 16, since a different length would
    // fail.
    EXPECT_EQ(std::vector<u64>(listed.begin(), listed.end()), first);
}

TEST(BossTempoSetting, AWrongSettingGivesNoDeveloperTuning) {
    // In turn: too few numbers, too many, a first number out of range, and text that is no number.
    // The third differs from the accepted setting below just in 1.5 for 0.4, apart from the
    // blanks.
    for (const char* text : {"0.4,0.2,2", "0.4,0.2,2,1,1", "1.5,0.2,2,1", "a,b,c,d"}) {
        EXPECT_FALSE(Core::Quillmoor::ParseBossTempoTuning(text).has_value()) << text;
    }
    EXPECT_TRUE(Core::Quillmoor::ParseBossTempoTuning(" 0.4 ,\t0.2, 2 ,1").has_value());
}


// ---- Rot -------------------------------------------------------------------------------

class RotGame : public HostRulesGame {
protected:
    // The rot state outlives a test, so it is reset before the rule goes on. The effect table at
    // index 6 is built here with six rows of its own, and the rot tests do not call AddTables.
    void SetUp() override {
        HostRulesGame::SetUp();
        Coop::ResetRotTick();
        server.rules.rot = true;
        std::vector<CoopGame::ParamRow> rows;
        for (const std::int32_t id : {4730, 5509, 5514, 5528, 5529, 5701}) {
            rows.push_back({id, EffectRow(1.0f)});
        }
        effects = params->AddTable(6, "SP_EFFECT_PARAM_ST", rows);
    }
    void SetHp(std::uint32_t hp) {
        // The player's HP is two pointers away: character +0x3B0, then +0x20, then the value at
        // +0xF8. Blow follows the same path for its target.
        const u64 parameters = world->Get<u64>(world->Get<u64>(world->local() + 0x3B0) + 0x20);
        world->Put<std::uint32_t>(parameters + 0xF8, hp);
    }
    /// Rot runs (300 ms apart) at this HP; what they logged.
    std::string Runs(int runs, std::uint32_t hp) {
        SetHp(hp);
        return Frames(runs, 300);
    }
    /// Alive for a run, then at zero HP for two.
    std::string Die() {
        // The living run ends an earlier stretch at zero HP, which would otherwise count as the
        // same death. The player is left at zero, so callers follow with a run at 1000 to bring it
        // back.
        std::string log = Runs(1, 1000);
        log += Runs(2, 0);
        return log;
    }
    /// A character of the map with its handle.
    u64 Character(std::uint32_t handle) {
        const u64 character = world->MakeCharacter({4, 0, 0}, 0, 1000);
        // This handle is what the death's log line prints as the killer.
        world->Put<std::uint32_t>(character + 0x08, handle);
        return character;
    }
    /// A blow through the game's hit sites the install hooked: the attacker
    /// brings the target down to `hp_left`.
    void Blow(u64 attacker, u64 target, std::uint32_t hp_left) {
        const u64 record = world->Allocate(0x20);
        world->Put(record + 0x08, target);
        const auto site = [&](const char* row) { return game->base() + Core::Quillmoor::FindCoopSite(row)->offset; };
        // The order matters: the first site sees the attacker and the target, then the HP drops,
        // and the second site sees the same record with the HP already lowered. The record in rdi
        // and then r14 is what joins the two calls.
        CoopGame::CallSite(site("hit"), {.rdi = record, .rsi = attacker});
        world->Put<std::uint32_t>(world->Get<u64>(world->Get<u64>(target + 0x3B0) + 0x20) + 0xF8, hp_left);
        CoopGame::CallSite(site("hit applied"), {.r14 = record});
    }
    std::size_t Penalties() const {
        // The count is read under the rot state's own mutex, as that state is shared with the
        // tick.
        const std::lock_guard lock(Coop::rot_mutex);
        return Coop::rot.kinds.size();
    }
};

TEST_F(RotGame, OnlyTwoRunsAtZeroHpAreADeathAndFiveAreTheMost) {
    std::string log = Runs(2, 1000);
    log += Runs(1, 0);
    log += Runs(2, 1000);
    EXPECT_EQ(Occurrences(log, "Co-op rot: died for real"), 0) << "one run at zero is no death";
    EXPECT_EQ(Penalties(), 0u);

    // Six runs at zero in a row: the first two make the death and the other four must not add a
    // second.
    log = Runs(2, 0) + Runs(4, 0);
    EXPECT_EQ(Occurrences(log, "Co-op rot: died for real"), 1) << "staying at zero counts no more";
    EXPECT_EQ(Penalties(), 1u);
    ASSERT_TRUE(Coop::ReportedRot().has_value());
    EXPECT_EQ(Coop::ReportedRot()->size(), 1u);

    for (int death = 2; death <= 5; ++death) {
        Die();
    }
    EXPECT_EQ(Penalties(), 5u);
    log = Die();
    // The sixth death is still logged as a death but adds nothing. With no blow dealt, the killer
    // is 0x0.
    EXPECT_EQ(Occurrences(log, "Co-op rot: died for real: nothing (5 of 5; killer 0x0)"), 1) << log;
    EXPECT_EQ(Penalties(), 5u);
    // A living run comes before the view is read, since the last Die left the player at zero HP.
    Runs(1, 1000);
    ASSERT_TRUE(Coop::ReadRotView().shown);
    EXPECT_EQ(Coop::ReadRotView().values.size(), 5u);
}

TEST_F(RotGame, AKillerWithinTenSecondsIsNamedAndKillingItCures) {
    // The blows go through the hooked hit sites, as the game deals them.
    const u64 killer = Character(0x77);
    const u64 other = Character(0x55);
    Runs(2, 1000);
    // The blow leaves 400 HP; the two runs at zero that follow are 600 ms, well inside the ten
    // seconds.
    Blow(killer, world->local(), 400);
    std::string log = Runs(2, 0);
    EXPECT_EQ(Occurrences(log, "killer 0x77)"), 1) << log;
    Runs(1, 1000);
    Blow(world->local(), other, 0);
    Runs(2, 1000);
    EXPECT_EQ(Penalties(), 1u) << "another character's death cures nothing";
    Blow(world->local(), killer, 300);
    Runs(2, 1000);
    EXPECT_EQ(Penalties(), 1u) << "a blow that leaves the killer standing cures nothing";
    Blow(world->local(), killer, 0);
    log = Runs(2, 1000);
    EXPECT_EQ(Occurrences(log, "Co-op rot: cured by killing its killer"), 1) << log;
    EXPECT_EQ(Penalties(), 0u);

    // A hit older than 10,000 ms names nobody.
    Blow(Character(0x88), world->local(), 600);
    // One frame of 11 s ages the blow past 10,000 ms while the player is still alive at 600 HP.
    Frames(1, 11'000);
    log = Runs(2, 0);
    EXPECT_EQ(Occurrences(log, "killer 0x0)"), 1) << log;
}

/// The game's manager record (image + 0x553B130): the player's game data at
/// +0x08 with its eleven stats from +0x40 (stride 8), the bloodstain's mark at
/// +0x28 and its record at +0x30 (map at +60, echoes at +56).
class RotCures : public RotGame {
protected:
    void SetUp() override {
        RotGame::SetUp();
        manager = world->Allocate(0x100);
        data = world->Allocate(0x100);
        stain = world->Allocate(0x40);
        // The manager is linked into the image at once, but `data` is not: the stats stay
        // unreadable until ShowStats(true).
        world->Put(world->base() + 0x553B130, manager);
        world->Put<std::uint32_t>(stain + 60, 0x16040000);
        world->Put<std::int32_t>(stain + 56, 500);
        world->Put(manager + 0x30, stain);
    }
    // A null pointer at +0x08 is how the game looks while no character data is loaded.
    void ShowStats(bool shown) { world->Put<u64>(manager + 0x08, shown ? data : 0); }
    // `stat` runs from 0 to 10; stat 4, for example, lies at data + 0x40 + 32 = data + 0x60.
    void SetStat(int stat, std::int32_t value) { world->Put<std::int32_t>(data + 0x40 + 8 * stat, value); }
    void ShowStain(bool shown) { world->Put<u8>(manager + 0x28, shown ? 1 : 0); }
    u64 manager = 0;
    u64 data = 0;
    u64 stain = 0;
};

TEST_F(RotCures, TheFirstStatsReadAndAReloadedCharacterNeverCureALevelUpDoes) {
    // The death happens while the stats cannot be read, so their first appearance comes with a
    // penalty already in place.
    ShowStats(false);
    Runs(2, 1000);
    Die();
    Runs(1, 1000);
    ASSERT_EQ(Penalties(), 1u);
    for (int stat = 0; stat < 11; ++stat) {
        SetStat(stat, 10);
    }
    ShowStats(true);
    std::string log = Runs(2, 1000);
    EXPECT_EQ(Penalties(), 1u) << "the first read is the baseline\n" << log;
    // One stat going from 10 to 11 over the baseline is enough for the cure.
    SetStat(4, 11);
    log = Runs(1, 1000);
    EXPECT_EQ(Occurrences(log, "Co-op rot: cured by a level up"), 1) << log;
    EXPECT_EQ(Penalties(), 0u);

    Die();
    Runs(1, 1000);
    ASSERT_EQ(Penalties(), 1u);
    // Another save slot's character, at a higher level: a new baseline.
    Coop::character_slot.store(Coop::character_slot.load() + 1);
    // A jump from 10 to 40 would look like a level up; the changed slot number is what makes it a
    // new baseline. The step from 40 to 41 below then cures.
    SetStat(0, 40);
    log = Runs(2, 1000);
    EXPECT_EQ(Penalties(), 1u) << log;
    SetStat(0, 41);
    Runs(1, 1000);
    EXPECT_EQ(Penalties(), 0u);
}

TEST_F(RotCures, AStainGoneWithinFiveSecondsOfTheDeathDoesNotCureALaterOneDoes) {
    ShowStain(true);
    Runs(2, 1000);
    Die();
    Runs(1, 1000);
    ASSERT_EQ(Penalties(), 1u);
    ShowStain(false);
    std::string log = Runs(1, 1000);
    EXPECT_EQ(Penalties(), 1u) << "picked up 600 ms after the death\n" << log;
    // The mark is shown again for a run so that it can vanish a second time, now about 6 s after
    // the death and past the five-second limit.
    ShowStain(true);
    Runs(1, 1000);
    Frames(1, 5'000);
    ShowStain(false);
    log = Runs(1, 1000);
    EXPECT_EQ(Occurrences(log, "Co-op rot: cured by its own bloodstain"), 1) << log;
    EXPECT_EQ(Penalties(), 0u);
}

TEST_F(RotGame, TheRuleOffTakesTheRotAway) {
    Runs(2, 1000);
    Die();
    ASSERT_EQ(Penalties(), 1u);
    Runs(1, 1000);
    // The penalty exists before the rule goes off, so this checks that an active rot is removed,
    // not merely that new deaths stop counting.
    server.rules.rot = false;
    const std::string log = Runs(2, 1000);
    EXPECT_EQ(Occurrences(log, "Co-op rot: the rule is off; the rot is gone"), 1) << log;
    EXPECT_EQ(Penalties(), 0u);
    EXPECT_FALSE(Coop::ReadRotView().shown);
}

// ---- Team travel vote ------------------------------------------------------------

qmcoop::TeamTravel News(qmcoop::TeamTravel::Step step, std::uint32_t trip, std::int32_t point, const char* member,
                        bool yes = false, const char* asker = "") {
    // Builds one message as a teammate's game would send it. `yes` and `asker` matter for answers;
    // an ASK leaves them at their defaults.
    qmcoop::TeamTravel travel;
    travel.set_step(step);
    travel.set_trip(trip);
    travel.set_lamp(point);
    travel.set_member(member);
    travel.set_yes(yes);
    travel.set_asker(asker);
    return travel;
}

class TeamTravelGame : public HostRulesGame {
protected:
    // Vote state and requested trips outlive a test: the reset clears the first, and the discarded
    // RequestedTeamTrip read at the end takes a leftover trip.
    void SetUp() override {
        HostRulesGame::SetUp();
        Coop::ResetTeamTravel();
        SetSessionType(3);
        server.rules.travel = true;
        server.rules.vote = true;
        FreshBoard();
        (void)Coop::RequestedTeamTrip();
    }
    // Three members, this player included, make a team that can be asked. The stamp ages as frames
    // run, so a test that has let many seconds pass calls this again before its next offer.
    void FreshBoard() {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board_member = "me";
        Coop::map_board = {{"me", 1}, {"ann", 1}, {"bob", 1}};
        Coop::map_board_time = Coop::SteadyNanoseconds();
    }
};

TEST_F(TeamTravelGame, WithoutTheRuleOrAloneTheCallerTravelsAtOnce) {
    server.rules.travel = false;
    // False tells the caller to travel by itself at once; true means that the team question has
    // taken the trip over.
    EXPECT_FALSE(Coop::OfferTeamTravel(7));
    server.rules.travel = true;
    {
        const std::lock_guard lock(Coop::map_board_mutex);
        // With just this player on the board there is nobody to ask, even with the rule on.
        Coop::map_board = {{"me", 1}};
    }
    EXPECT_FALSE(Coop::OfferTeamTravel(7));
    EXPECT_FALSE(Coop::ReadTravelVote().has_value());
}

TEST_F(TeamTravelGame, TheLampTalksTravelFlagAsksTheTeamInsteadOfTravelling) {
    // The talk flag site of a lamp's travel, as the lamp's talk script sets it.
    constexpr u64 kTalkFlag = 0x204232E;
    constexpr std::int32_t kLamp = 72110100;
    std::vector<u8> talk(0x200, 0);
    const u64 record = reinterpret_cast<u64>(talk.data());
    const auto talk_sets_flag = [&] {
        // The site hands the record back unchanged when the travel goes ahead; a different result
        // means that the flag was held back.
        return CoopGame::CallSite(game->base() + kTalkFlag, {.rax = record, .r15 = static_cast<std::uint32_t>(kLamp)}) == record;
    };
    Coop::lamp_rests_enabled.store(false);
    server.rules.travel = false;
    const std::int32_t uses = Coop::lamp_uses.load();
    EXPECT_TRUE(talk_sets_flag()) << "without the rule the player travels";
    EXPECT_FALSE(Coop::ReadTravelVote().has_value());
    server.rules.travel = true;
    ::testing::internal::CaptureStderr();
    // The site is called outside Frames, which is where logs are otherwise collected, so stderr is
    // captured by hand.
    EXPECT_FALSE(talk_sets_flag()) << "the travel waits for the team question";
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "Quillmoor party: trip flag 72110100 waits for the team question"), 1) << log;
    // Both calls count as lamp uses, the one that travelled and the one held back for the
    // question.
    EXPECT_EQ(Coop::lamp_uses.load(), uses + 2);
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    EXPECT_EQ(Coop::ReadTravelVote()->kind, 1u);
    // The trip flag and the travel point are different numbers: the log names the flag 72110100,
    // while the vote carries the point that belongs to it.
    EXPECT_EQ(Coop::ReadTravelVote()->point, 2102962);
}

TEST_F(TeamTravelGame, ASecondOfferKeepsTheFirstPointAndNoTravelsAlone) {
    ASSERT_TRUE(Coop::OfferTeamTravel(7));
    // The second offer also returns true, so its caller does not travel, but its point 8 is
    // dropped.
    ASSERT_TRUE(Coop::OfferTeamTravel(8));
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    EXPECT_EQ(Coop::ReadTravelVote()->kind, 1u);
    EXPECT_EQ(Coop::ReadTravelVote()->point, 7);
    ::testing::internal::CaptureStderr();
    // At this stage the answer is about asking the team: no sends this player alone to the point,
    // and yes, as in the next test, opens the vote.
    Coop::AnswerTravelQuestion(false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Coop::RequestedTeamTrip(), 7);
    EXPECT_EQ(Occurrences(log, "Co-op team trip: this player travels alone to 7"), 1) << log;
    EXPECT_FALSE(Coop::ReadTravelVote().has_value());
}

TEST_F(TeamTravelGame, ASilentVoteGoesAfterTwentySecondsAndOneNoRefusesIt) {
    ASSERT_TRUE(Coop::OfferTeamTravel(7));
    Coop::AnswerTravelQuestion(true);
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    EXPECT_TRUE(Coop::ReadTravelVote()->voting);
    // An answer for another asker counts for nothing.
    Coop::TakeTeamTravelNews(News(qmcoop::TeamTravel::ANSWER, 1, 7, "ann", false, "someone"));
    // Ten seconds in, the vote must still be open: neither the time nor the no meant for "someone"
    // has ended it.
    std::string log = Frames(100, 100);
    EXPECT_FALSE(Coop::RequestedTeamTrip().has_value()) << log;
    // Another 12 s make 22 s in all, past the twenty-second limit; silence counts as consent.
    log = Frames(120, 100);
    EXPECT_EQ(Coop::RequestedTeamTrip(), 7) << log;
    EXPECT_EQ(Occurrences(log, "Co-op team trip 1: the vote goes; the team travels to 7"), 1) << log;

    FreshBoard();
    ASSERT_TRUE(Coop::OfferTeamTravel(9));
    Coop::AnswerTravelQuestion(true);
    // The same refusal as before, but now for trip 2 and with the asker "me", the name on the
    // board, so a single no ends the vote.
    Coop::TakeTeamTravelNews(News(qmcoop::TeamTravel::ANSWER, 2, 9, "bob", false, "me"));
    log = Frames(2, 100);
    EXPECT_FALSE(Coop::RequestedTeamTrip().has_value());
    EXPECT_EQ(Occurrences(log, "Co-op team trip 2: bob said no; nobody travels"), 1) << log;
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    EXPECT_EQ(Coop::ReadTravelVote()->notice, 1);
    EXPECT_EQ(Coop::ReadTravelVote()->notice_member, "bob");
}

TEST_F(TeamTravelGame, AQuestionExpiresAtTwentyFiveSecondsAndTheThirtyThirdMessageIsDropped) {
    Coop::TakeTeamTravelNews(News(qmcoop::TeamTravel::ASK, 5, 11, "ann"));
    Frames(1);
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    EXPECT_EQ(Coop::ReadTravelVote()->kind, 2u);
    // At 21 s the countdown already shows 0, yet the question stays open until 25 s.
    Frames(1, 21'000);
    ASSERT_TRUE(Coop::ReadTravelVote().has_value()) << "shown at 0 s, still open";
    EXPECT_EQ(Coop::ReadTravelVote()->seconds_left, 0.0f);
    // 21 s + 4.5 s = 25.5 s, just past the limit; the further frame lets the tick clear it.
    Frames(1, 4'500);
    Frames(1);
    EXPECT_FALSE(Coop::ReadTravelVote().has_value());

    // No frame runs between these messages, so they pile up until the next tick. The first 32 are
    // kept and the 33rd is lost.
    for (std::uint32_t trip = 1; trip <= 33; ++trip) {
        Coop::TakeTeamTravelNews(News(qmcoop::TeamTravel::ASK, trip, static_cast<std::int32_t>(trip), "ann"));
    }
    const std::string log = Frames(1);
    EXPECT_EQ(Occurrences(log, "asks the team to travel to"), 32) << log;
    // Each ASK taken replaces the one before it, so the last one kept, trip 32, is shown.
    EXPECT_EQ(Coop::ReadTravelVote()->point, 32);
}

TEST_F(TeamTravelGame, TheOverlaysAnswerIsTakenAtTheNextTick) {
    Coop::TakeTeamTravelNews(News(qmcoop::TeamTravel::ASK, 3, 44, "bob"));
    Frames(1);
    // The overlay reads this view; it has to match the question that the tick took from the
    // message.
    const std::optional<Coop::TeamTravelQuestion> shown = Coop::ReadTeamTravel();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->kind, 2);
    EXPECT_EQ(shown->lamp, 44);
    EXPECT_EQ(shown->member, "bob");
    // The call merely leaves the answer for the tick and returns true; the log line and the
    // closing of both views come with the next frame.
    ASSERT_TRUE(Coop::AnswerTeamTravel(true)); // what qmcoop_team_travel_answer calls
    const std::string log = Frames(1);
    EXPECT_EQ(Occurrences(log, "Co-op team trip 3: this player says yes"), 1) << log;
    EXPECT_FALSE(Coop::ReadTravelVote().has_value());
    EXPECT_FALSE(Coop::ReadTeamTravel().has_value());
}

} // namespace host_rules_game_test
} // namespace
