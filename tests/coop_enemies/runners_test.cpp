// Who runs each enemy, through the players-on-this-map tick with the owner
// tick's seams set as the feature install sets them: the fights a take-over
// gives this player through the game's targeting routine (a recording stub),
// the places an owner sends and the next owner puts back (the game's
// placement routines recording), the bosses given a fight here, and the
// boss runner named from the party's vitals board.

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "coop_enemies/targets_fixture.h"
#include "coop_game/game_fixture.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"

namespace EnemyTest {
namespace {
namespace runners_test {

using Core::Quillmoor::EnemyPlace;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;

// The handles by which target nodes name a player: this one for the local player, the next for
// another player's copy. They lie apart from the enemy handles used in the tests.
constexpr u32 kOwnHandle = 0x7000;
constexpr u32 kCopyHandle = 0x7100;
// The two targeting classes that may be given a fight. The tests use both, and a third, foreign
// one that must be refused.
constexpr u64 kTargeting = Coop::kTargetingTables[0];
constexpr u64 kOtherTargeting = Coop::kTargetingTables[1];

// SetUp connects the real runner functions to the owner tick and writes recording stubs in place
// of the game's targeting and placement routines. A test then builds enemies, sets the owner and
// the places the server has heard, runs the production tick, and checks which calls the stubs
// recorded, what was posted and what was logged. This game starts as the host, with the local
// player at the origin.
class EnemyRunners : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        // The owner tick's part of the feature install.
        Coop::InstallEnemyRunners();
        TargetRoutine::Write(*game, *world);
        PlacementRoutines::Write(*game);
        InSession(false);
        world->Put<u32>(world->local() + 0x08, kOwnHandle);
        enemies->MoveTo(world->local(), {0, 0, 0});
        // The player's vital is a global that tests change to Down, so its value is kept here and
        // put back in TearDown.
        saved_vital = Coop::party_death_run.down_state.vital;
    }
    void TearDown() override {
        Coop::party_death_run.down_state.vital = saved_vital;
        {
            const std::lock_guard lock(Coop::vouched_mutex);
            // Known and the set go back together: with known left on, the empty set would vouch
            // for no copy in the next test.
            Coop::vouched_known = false;
            Coop::vouched_characters.clear();
        }
        EnemyTestBase::TearDown();
    }

    /// One production tick of the players on this map, `ms` later; what it logged.
    std::string Tick(s64 ms = 100) {
        // Time moves before the tick, so Tick(1000) runs a full second after the last one, while
        // the default of 100 ms stays within the same once-a-second round.
        clock->Advance(ms);
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        return ::testing::internal::GetCapturedStderr();
    }
    /// This game owns the map, which changed hands `epoch - 1` times.
    void Own(u32 map, u64 epoch) {
        Play(map);
        server.owners = {{map, "guest", epoch}};
    }
    /// An enemy with a targeting record and nothing in its list.
    u64 Enemy(u32 handle, std::array<float, 3> at, u64 table = kTargeting) {
        const u64 c = enemies->AddCharacter(handle, 0x100 + handle, 500, at);
        targeting[c] = GiveTargeting(*world, c, table);
        return c;
    }
    // Follows the character's module pointers to the maximum HP, so it needs a character made with
    // modules, as Enemy makes them. The current HP stays at 500.
    void SetMaxHp(u64 c, s32 max_hp) {
        world->Put<s32>(world->Get<u64>(world->Get<u64>(c + 0x3B0) + 0x20) + 0xFC, max_hp);
    }
    void SetFacing(u64 c, float facing) {
        world->Put<float>(world->Get<u64>(world->Get<u64>(c + 0x3B0) + 0x68) + 0x1D4, facing);
    }
    /// Another player's copy in this world, with its handle.
    u64 Copy() {
        const u64 copy = world->MakeCharacter({5, 0, 0});
        world->Put<u32>(copy + 0x08, kCopyHandle);
        world->SetSlot(1, copy);
        world->Put<u32>(enemies->manager() + 0x30, 2);
        return copy;
    }

    // From a character to its targeting record, used to add target nodes and to check the pointer
    // passed to the routine, which is the record's address plus 0x10.
    std::map<u64, u64> targeting;
    Vital saved_vital = Vital::Up;
};

// Each case is one enemy the last owner reported as fighting. It is given to this player only if
// it has no live target, this player stands within range, and its targeting record can be reached
// and is of a known class.
TEST_F(EnemyRunners, ATakeOverGivesThisPlayerTheFightsOfEnemiesWithoutALiveTarget) {
    const u64 copy = Copy();
    struct Case {
        const char* name;
        u64 table;
        std::optional<u8> kind; ///< the enemy's one target node (state 1), if any
        u32 target = kOwnHandle;
        float distance = 10.0f;
        bool downed = false;
        bool copy_disabled = false;
        bool copy_unvouched = false;
        bool cut_chain = false;
        std::size_t calls = 0;
        const char* line = "";
    };
    // A node of kind 1 is a target held now and kind 7 only a memory, which does not stop the gift
    // but changes the log line. The range limit is open: 30.0 m is refused and 29.9 m accepted.
    const Case cases[] = {
        {"kind 1, state 1 with this player", kTargeting, 1, kOwnHandle, 10, false, false, false, false, 0,
         "0 of its 1 fights go on here"},
        {"only a memory of this player", kOtherTargeting, 7, kOwnHandle, 10, false, false, false, false, 1,
         "of the take-over held only its memory of a live player (re-given over a memory): it goes for this player"},
        {"a downed player", kTargeting, std::nullopt, kOwnHandle, 10, true, false, false, false, 0,
         "gets no fight here: this player is not standing (10.0 m from (10.0, 0.0, 0.0))"},
        {"30 m away", kTargeting, std::nullopt, kOwnHandle, 30, false, false, false, false, 0,
         "gets no fight here: this player is out of range (30.0 m from (30.0, 0.0, 0.0))"},
        {"just inside 30 m", kOtherTargeting, std::nullopt, kOwnHandle, 29.9f, false, false, false, false, 1,
         "1 of its 1 fights go on here"},
        {"a live copy's target", kTargeting, 1, kCopyHandle, 10, false, false, false, false, 0,
         "0 of its 1 fights go on here"},
        {"a disabled copy's target", kTargeting, 1, kCopyHandle, 10, false, true, false, false, 1,
         "1 of its 1 fights go on here"},
        {"an unvouched copy's target", kTargeting, 1, kCopyHandle, 10, false, false, true, false, 1,
         "1 of its 1 fights go on here"},
        {"a foreign targeting class", kForeignTargetingTable, std::nullopt, kOwnHandle, 10, false, false, false,
         false, 0, "0 of its 1 fights go on here"},
        {"a chain cut at its second link", kTargeting, std::nullopt, kOwnHandle, 10, false, false, false, true, 0,
         "0 of its 1 fights go on here"},
    };
    u32 map = kMap;
    u32 handle = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map and a new handle make each case a take-over of its own. Enemies of earlier
        // cases stay in the table, but the heard list names only the current one.
        map += 0x10000;
        ++handle;
        const u64 enemy = Enemy(handle, {c.distance, 0, 0}, c.table);
        if (c.kind) {
            AddTargetNode(*world, targeting[enemy], *c.kind, 1, c.target);
        }
        if (c.cut_chain) {
            // Points the second link of the way to the targeting record at unmapped memory; the
            // tick must give up on this enemy without reading through it.
            world->Put<u64>(world->Get<u64>(enemy + 0x3B8) + 0xB0, CoopGame::GuestPage::Unmapped());
        }
        Coop::party_death_run.down_state.vital = c.downed ? Vital::Down : Vital::Up;
        world->Put<u8>(world->Get<u64>(copy + 0x18) + 0x20, c.copy_disabled ? 1 : 0);
        {
            const std::lock_guard lock(Coop::vouched_mutex);
            // With the list known, leaving the copy out means it is not vouched for, and an enemy
            // that targets it counts as having no live target.
            Coop::vouched_known = true;
            Coop::vouched_characters.clear();
            if (!c.copy_unvouched) {
                Coop::vouched_characters.insert(copy);
            }
        }
        TargetRoutine::calls.clear();
        Own(map, 2);
        // The heard place is where the enemy already stands, so nothing has to be put back and the
        // case turns on the fight flag alone.
        server.heard_places[map] = {EnemyPlace{handle, {c.distance, 0, 0}, 0.0f, true}};

        const std::string log = Tick();
        EXPECT_EQ(TargetRoutine::calls.size(), c.calls);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        for (const TargetCall& call : TargetRoutine::calls) {
            EXPECT_EQ(call.targets, targeting[enemy] + 0x10);
            EXPECT_EQ(call.player, world->local());
            EXPECT_EQ(call.tag, 0x7A6u);
            EXPECT_EQ(call.zeros, 0u);
        }
        // Given once, its fight holds: the take-over's next round gives nothing.
        TargetRoutine::calls.clear();
        // One second on, the next round of the take-over looks at the same fight again. An enemy
        // given to this player now holds a target, so the routine must not run a second time.
        Tick(1000);
        EXPECT_TRUE(TargetRoutine::calls.empty());
    }
}

// The targeting routine is game code and needs the thread-local storage of a game thread. On any
// other thread the call has to be refused before the routine is entered.
TEST_F(EnemyRunners, TheTargetingRoutineRunsOnlyOnAThreadOfTheGame) {
    const u64 enemy = Enemy(0x50, {10, 0, 0});
    // Starts as true, so that the false checked below must come from the call. Joining the thread
    // first makes the read free of a race.
    bool given = true;
    std::thread other([&] { given = Coop::GiveFightOn(enemy, {10, 0, 0}, true); });
    other.join();
    EXPECT_FALSE(given);
    EXPECT_TRUE(TargetRoutine::calls.empty()) << "a host thread without the game's TLS";
    EXPECT_TRUE(Coop::GiveFightOn(enemy, {10, 0, 0}, true));
    EXPECT_EQ(TargetRoutine::calls.size(), 1u);
    // The recording stub leaves the enemy with a target, so the same call that has just worked is
    // now turned down.
    EXPECT_FALSE(Coop::GiveFightOn(enemy, {10, 0, 0}, true)) << "it holds its fight now";
}

// All 25 enemies stand 40 m or more away, beyond the 30 m range, and two rounds are run. The limit
// of 20 lines holds over both rounds together, not for each one.
TEST_F(EnemyRunners, AtMostTwentyMissesAreLogged) {
    std::vector<EnemyPlace> heard;
    for (u32 i = 0; i < 25; ++i) {
        Enemy(0x60 + i, {40, 0, static_cast<float>(i)});
        heard.push_back({0x60 + i, {40, 0, static_cast<float>(i)}, 0.0f, true});
    }
    Own(kMap, 2);
    server.heard_places[kMap] = heard;
    std::string log = Tick();
    log += Tick(1000);
    EXPECT_EQ(CountOf(log, "gets no fight here: this player is out of range"), 20) << log;
    EXPECT_TRUE(TargetRoutine::calls.empty());
}

// The first tick on a map stores where each enemy stands and posts an empty list. Later rounds
// post only enemies that are fighting or have moved more than about a metre from that first place.
TEST_F(EnemyRunners, AnOwnerSendsItsMovedOrFightingEnemiesOnceASecond) {
    const u64 a = Enemy(0x10, {10, 0, 0});
    const u64 b = Enemy(0x11, {0, 0, 10});
    const u64 c = Enemy(0x12, {5, 0, 5});
    SetFacing(a, 0.25f);
    Own(kMap, 1);
    Tick();
    ASSERT_EQ(server.posted_places.size(), 1u);
    EXPECT_EQ(server.posted_places[0].first, kMap);
    EXPECT_TRUE(server.posted_places[0].second.empty()) << "none moved, none fights";

    // 1.1 m counts as a move and 0.9 m does not. The third enemy stays where it is and is sent
    // only because of its target node.
    enemies->MoveTo(a, {11.1f, 0, 0});
    enemies->MoveTo(b, {0, 0, 10.9f});
    AddTargetNode(*world, targeting[c], 1, 1, kOwnHandle);
    // Only 500 ms after the first post, so nothing goes out although there is now something to
    // send. The next half second completes the round.
    Tick(500);
    EXPECT_EQ(server.posted_places.size(), 1u) << "once a second";
    Tick(500);
    ASSERT_EQ(server.posted_places.size(), 2u);
    const std::vector<EnemyPlace>& sent = server.posted_places[1].second;
    ASSERT_EQ(sent.size(), 2u) << "0.9 m is not a move";
    EXPECT_EQ(sent[0].enemy, 0x10u);
    EXPECT_EQ(sent[0].position, (std::array<float, 3>{11.1f, 0, 0}));
    EXPECT_EQ(sent[0].facing, 0.25f);
    EXPECT_FALSE(sent[0].fighting);
    EXPECT_EQ(sent[1].enemy, 0x12u);
    EXPECT_TRUE(sent[1].fighting);

    // On another map the first places are taken as they are.
    Own(kOtherMap, 1);
    Tick(1000);
    ASSERT_EQ(server.posted_places.size(), 3u);
    EXPECT_EQ(server.posted_places[2].first, kOtherMap);
    ASSERT_EQ(server.posted_places[2].second.size(), 1u);
    EXPECT_EQ(server.posted_places[2].second[0].enemy, 0x12u) << "only the fight; 0x10 is where first seen";

    // A follower sends nothing.
    server.owners = {{kOtherMap, "carol", 1}};
    // This move would be enough to send the enemy if this game still owned the map, so the
    // unchanged count comes from the role.
    enemies->MoveTo(a, {30, 0, 0});
    Tick(1000);
    EXPECT_EQ(server.posted_places.size(), 3u);
}

// The owner can also start a fight without a take-over: epoch 1 rules that path out here. The
// enemy must be of boss size, be run by this game and have no target, and flag 4000 must be on.
TEST_F(EnemyRunners, ABossFightingHereWithNoTargetGoesForThisPlayerOnlyWithItsFlagOn) {
    std::vector<u8> bytes(128);
    // Flag 4000 falls into group 4 of 1000 flags each, the one group this test provides.
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{4, {bytes}}});
    const u64 boss = Enemy(0x20, {10, 0, 0});
    const u64 small = Enemy(0x21, {10, 0, 2});
    const u64 elsewhere = Enemy(0x22, {10, 0, 4});
    // The size limit is a maximum HP of 1500, with 1500 itself counting as a boss and 1499 not.
    SetMaxHp(boss, 1500);
    SetMaxHp(small, 1499);
    SetMaxHp(elsewhere, 3000);
    // Its 3000 HP would make it a boss, so only the following word keeps the tick from giving it a
    // fight.
    enemies->SetWord(0x100 + 0x22, 0xFFFF); // another member runs it
    EXPECT_TRUE(Coop::IsBossSized(boss));
    EXPECT_FALSE(Coop::IsBossSized(small));
    Own(kMap, 1);

    flags.Set(4000, false);
    Tick();
    EXPECT_TRUE(TargetRoutine::calls.empty()) << "flag 4000 off";

    flags.Set(4000, true);
    const std::string log = Tick(1000);
    ASSERT_EQ(TargetRoutine::calls.size(), 1u);
    EXPECT_EQ(TargetRoutine::calls[0].targets, targeting[boss] + 0x10);
    EXPECT_NE(log.find("Quillmoor party: boss 20 runs here in its fight with no target: it goes for the nearest "
                       "standing player"),
              std::string::npos)
        << log;
    Tick(1000);
    EXPECT_EQ(TargetRoutine::calls.size(), 1u) << "it fights now";
}

// Putting an enemy back and giving it a fight are decided separately. The first enemy is 10 m off
// and is moved; the second is exactly 1.0 m off, which is not enough, but its fight still goes on,
// so two fights go with one placement.
TEST_F(EnemyRunners, ANewOwnerPutsTheLastOwnersEnemiesBackAndTheirFightsGoOn) {
    const u64 moved = Enemy(0x30, {10, 0, 0});
    const u64 near = Enemy(0x31, {1, 0, 0});
    const u64 unheard = Enemy(0x32, {0, 0, 5});
    Own(kMap, 2);
    server.heard_places[kMap] = {
        {0x30, {20, 0, 0}, 1.5f, true},
        {0x31, {0, 0, 0}, 0.5f, true}, // exactly 1.0 m away
    };
    const std::string log = Tick();
    ASSERT_EQ(PlacementRoutines::placed.size(), 1u);
    EXPECT_EQ(PlacementRoutines::placed[0].character, moved);
    // The position is passed with a fourth component of 1, and the facing goes into the second
    // component of the rotation.
    EXPECT_EQ(PlacementRoutines::placed[0].position, (std::array<float, 4>{20, 0, 0, 1}));
    EXPECT_EQ(PlacementRoutines::placed[0].rotation, (std::array<float, 4>{0, 1.5f, 0, 0}));
    EXPECT_EQ(TargetRoutine::calls.size(), 2u);
    EXPECT_NE(log.find("Quillmoor party: enemy owner: took the map over with 1 of the last owner's 2 moved enemies "
                       "put back where it had them; 2 of its 2 fights go on here"),
              std::string::npos)
        << log;
    // Once applied, the places are dropped from the server's store, so a later tick in the window
    // cannot move the enemies back a second time.
    EXPECT_EQ(server.dropped_places, std::vector<u32>{kMap}) << "applied once";
    (void)near;
    (void)unheard;
}

// The places may arrive after the ownership does, so a take-over keeps looking for them for 3000
// ms. Until they come, nothing is logged as taken over.
TEST_F(EnemyRunners, ATakeOverWaitsThreeSecondsForThePlacesAndThenGivesUp) {
    const u64 late = Enemy(0x30, {10, 0, 0});
    Enemy(0x31, {10, 0, 3});
    Own(kMap, 2);
    const std::string log = Tick(); // the take-over starts here
    EXPECT_EQ(log.find("took the map over"), std::string::npos);
    Tick(2799);
    server.heard_places[kMap] = {{0x30, {20, 0, 0}, 0.0f, false}};
    // Counted from the take-over, the ticks fall at 0, 2799 and 2899 ms, and the places are there
    // only for the last one.
    Tick(100); // 2899 ms after the take-over
    ASSERT_EQ(PlacementRoutines::placed.size(), 1u);
    EXPECT_EQ(PlacementRoutines::placed[0].character, late);

    // Another take-over whose places come 3000 ms late: never applied.
    PlacementRoutines::placed.clear();
    // A take-over on another map has a window of its own. Its ticks fall at 0, 2900 and 3000 ms,
    // and the places come just before the last, when the window is already closed.
    Own(kOtherMap, 2);
    Tick();
    Tick(2900);
    server.heard_places[kOtherMap] = {{0x31, {20, 0, 3}, 0.0f, false}};
    const std::string after = Tick(100);
    Tick(1000);
    EXPECT_TRUE(PlacementRoutines::placed.empty());
    EXPECT_EQ(after.find("took the map over"), std::string::npos) << after;
}

// Places come from another member's game, so they are checked before the placement routine sees
// them. Too many refuse the whole set; otherwise each bad place is left out by itself.
TEST_F(EnemyRunners, HeardPlacesThatAreNotSoundAreNeverWritten) {
    const u64 a = Enemy(0x30, {10, 0, 0});
    Enemy(0x31, {10, 0, 3});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A set beyond one round's 64 places: none of it.
    std::vector<EnemyPlace> many;
    // Each of these places would pass alone, with finite numbers and a handle this map has, so the
    // number of 65 is the one reason to refuse them.
    for (u32 i = 0; i < 65; ++i) {
        many.push_back({0x30, {20, 0, static_cast<float>(i)}, 0.0f, false});
    }
    Own(kMap, 2);
    server.heard_places[kMap] = many;
    std::string log = Tick();
    EXPECT_TRUE(PlacementRoutines::placed.empty());
    EXPECT_NE(log.find("65 of the last owner's 65 enemy places on map 0xa0b0000 left out"), std::string::npos)
        << log;

    // Not finite, or a handle this map does not have: those places only.
    server.heard_places[kMap] = {
        {0x31, {nan, 0, 3}, 0.0f, true},
        {0x31, {20, inf, 3}, 0.0f, true},
        {0x31, {20, 0, 3}, nan, true},
        {0x99, {20, 0, 0}, 0.0f, true},
        {0x30, {25, 0, 0}, 0.0f, false},
    };
    // The refused set did not end the take-over: this tick is still inside its window and reads
    // the new list.
    log = Tick();
    ASSERT_EQ(PlacementRoutines::placed.size(), 1u);
    EXPECT_EQ(PlacementRoutines::placed[0].character, a);
    EXPECT_EQ(PlacementRoutines::placed[0].position, (std::array<float, 4>{25, 0, 0, 1}));
    EXPECT_TRUE(TargetRoutine::calls.empty()) << "the missing handle's fight is nobody's";
    // The three places with a NaN or an infinity are the ones left out here. The unknown handle
    // 0x99 passes that check and is counted among the two remaining places, of which only 0x30 can
    // be put back.
    EXPECT_NE(log.find("3 of the last owner's 5 enemy places"), std::string::npos) << log;
    EXPECT_NE(log.find("1 of the last owner's 2 moved enemies put back"), std::string::npos) << log;
}

// The runner is the member whose row on the board claims the boss. The pick is noted per entity
// for the owner tick, which then sets the boss's word to follow when that runner is someone else.
TEST_F(EnemyRunners, TheBossRunnerComesFromTheVitalsBoard) {
    InSession(true);
    server.owners = {{kMap, "carol", 1}};
    const u64 boss = Enemy(0x30, {10, 0, 0});
    const u64 plain = Enemy(0x31, {10, 0, 3});
    enemies->MakeBoss(boss);
    // Marked as a boss like the first one, but its 1000 maximum HP is below the limit, so the mark
    // alone does not give it a runner.
    enemies->MakeBoss(plain);
    SetMaxHp(boss, 2000);
    SetMaxHp(plain, 1000);
    Core::Quillmoor::VitalsBoard board;
    // Dave claims the boss; carol, the map's owner, would run it as the game does.
    MemberVitals dave;
    dave.member = "dave";
    dave.map = kMap;
    dave.vital = Vital::Up;
    dave.position = {12, 0, 0};
    // A claim names the character handle 0x30; the index checked below is keyed by the entity
    // handle 0x130.
    dave.boss_claims = {0x30};
    board.rows = {dave};
    // Takes the board over together with the time, from which its age is counted below.
    Coop::TakeServerVitals(board);

    std::string log = Tick();
    EXPECT_EQ(CountOf(log, "Quillmoor enemy owner: boss 0x30 is run by dave"), 1) << log;
    EXPECT_EQ(log.find("boss 0x31"), std::string::npos) << "not boss-like";
    // Copies the entry out under the lock, so the checks below do not hold a reference into the
    // shared map.
    const auto index = [](u32 entity) -> std::optional<Coop::BossIndex> {
        const std::lock_guard lock(Coop::boss_indices_mutex);
        const auto found = Coop::boss_indices.find(entity);
        return found == Coop::boss_indices.end() ? std::nullopt : std::optional(found->second);
    };
    // Has to stop the test on failure, since the next lines read through the optional.
    ASSERT_TRUE(index(0x130));
    EXPECT_EQ(index(0x130)->member, "dave");
    EXPECT_FALSE(index(0x131)) << "not boss-like: the index is left";
    EXPECT_EQ(Coop::BossRunnerOf(plain), "");
    EXPECT_EQ(enemies->Word(0x130), 0xFFFF) << "dave runs it";

    log = Tick();
    EXPECT_EQ(log.find("is run by"), std::string::npos) << "logged once";

    // A board over 3000 ms old keeps the last pick; the index is noted again.
    board.rows[0].member = "erin";
    Coop::TakeServerVitals(board);
    clock->Advance(3000);
    EXPECT_EQ(Coop::BossRunnerOf(boss), "erin") << "3000 ms is still fresh";
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        // Changes the stored board directly and not through TakeServerVitals, so its time stays as
        // it was and the board is still exactly 3000 ms old.
        Coop::vitals_board.rows[0].member = "dave";
    }
    EXPECT_EQ(Coop::BossRunnerOf(boss), "dave");
    // At 3001 ms the board is stale. The row now names someone new, but the pick made at 3000 ms
    // stays.
    clock->Advance(1);
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_board.rows[0].member = "erin";
    }
    log = Tick(100);
    EXPECT_EQ(log.find("is run by"), std::string::npos) << log;
    EXPECT_EQ(index(0x130)->member, "dave");
    // The pick is old but its time is new: each tick notes it again, even when the board is no
    // longer read.
    EXPECT_EQ(index(0x130)->at_ms, Coop::SteadyMilliseconds());

    // An empty name means that no runner was picked, and it must not be taken for this player.
    EXPECT_FALSE(Coop::IsMe(""));
    EXPECT_FALSE(Coop::IsMe("dave"));
    EXPECT_TRUE(Coop::IsMe("guest"));

    // Claimed by the map's owner, the boss is run as the game runs it.
    board.rows[0].member = "carol";
    Coop::TakeServerVitals(board);
    EXPECT_EQ(Coop::BossRunnerOf(boss), "");
}

} // namespace runners_test
} // namespace
} // namespace EnemyTest
