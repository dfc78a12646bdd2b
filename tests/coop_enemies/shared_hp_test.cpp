// Shared enemy HP over the synthetic game: the hit hooks as the feature
// install places them, run through their sites; the HP reports on the party's
// log and by peer frame; the shared-damage and owner rules as the enemy step
// and the owner tick of the players-on-this-map part reach them.

#include <algorithm>
#include <string>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/coop_frame.h"
#include "model/rules/coop_sites.h"
#include "model/rules/direct_damage.h"
#include "qmcoop/guest_hooks.h"
#include "np/room_rig.h"

namespace EnemyTest {
namespace {
namespace shared_hp_test {

using QuillmoorCoop::EnemyHp;

// The top bit of a report's source key tells how to read its entries. With it set, an entry's
// second value is the enemy's HP in the shared world; without it, that value is damage done in a
// separate world. A value of 300 against a copy at 800 gives 300 in the first case and 500 in the
// second.
constexpr u64 kOneWorld = u64{1} << 63;

// Filled by the two recorders below. They live at namespace scope and so outlast a test, which is
// why SetUp clears them.
std::vector<u32> hits_on_me;
std::vector<u32> own_kills;
void RecordHitOnMe(u32 attacker) {
    hits_on_me.push_back(attacker);
}
void RecordOwnKill(u32 handle) {
    own_kills.push_back(handle);
}

// One frame handed to the peer link. The bytes are copied, so a test can decode them after the
// sender's buffer is gone.
struct SentFrame {
    std::vector<u8> bytes;
    u32 address = 0;
    u16 port = 0;
};
std::vector<SentFrame> sent_frames;
// Receiving half of the fake peer link. It reports that no frame is waiting, so incoming frames
// reach a test through server.frames instead.
s32 NoFrame(void*, u32, u32*, u16*) {
    return -1;
}
// Sending half of the link. It returns the full length, as a complete send would, so the caller
// sees success.
s32 KeepFrame(const void* data, u32 length, u32 address, u16 port) {
    const u8* bytes = static_cast<const u8*>(data);
    sent_frames.push_back({{bytes, bytes + length}, address, port});
    return static_cast<s32>(length);
}

class SharedHp : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        // The synthetic image is registered before the hooks are installed into it. A failed
        // assert here in SetUp keeps the test body from running.
        ASSERT_TRUE(
            Core::RegisterPatchModule(game->base(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize));
        hits_on_me.clear();
        own_kills.clear();
        Coop::InstallSharedEnemyHp();
        // Set after the install, so the recorders replace whatever it may have put in these two
        // seams.
        Coop::enemy_seams.note_hit_on_me = RecordHitOnMe;
        Coop::enemy_seams.note_own_kill = RecordOwnKill;
        enemies->AddExisting(world->local());
        // Gives the local player the handle 0x7000, read from offset 0x08 of a character. Tests
        // use it to check that damage to this player is not booked as damage to an enemy.
        world->Put<u32>(world->local() + 0x08, 0x7000);
        Coop::enemy_role = 0;
        {
            // The feature's state is global and outlasts a test, while handles such as 0x10 are
            // used again and again. Without this reset, damage booked in one test would add to the
            // totals of the next. Each block drops its lock before the next one is taken.
            const std::lock_guard lock(Coop::own_hits_mutex);
            Coop::own_damage = {};
            Coop::held_own_hits.clear();
            Coop::hits_in_flight.clear();
        }
        {
            const std::lock_guard lock(Coop::enemy_hp_mutex);
            Coop::local_enemy_hp = {};
        }
        Coop::wipe_hold = {};
        Coop::enemy_step_due = false;
        sent_frames.clear();
        Coop::SetPeerLink({&NoFrame, &KeepFrame});
    }
    void TearDown() override {
        // The link is taken away before the base fixture goes down, so nothing sent during
        // teardown lands in sent_frames.
        Coop::SetPeerLink({});
        EnemyTestBase::TearDown();
    }


    /// The hit hooks through the feature's own install, in a party.
    void InstallHooks(bool guest) {
        // The session and its role are set up before the hooks go in. The flag is asserted because
        // the tests below run the hook sites directly and would prove nothing without hooks there.
        InSession(guest);
        Coop::InstallOwnHitCount(game->base(), CoopGame::kImageSize);
        ASSERT_TRUE(Coop::hit_hooks_installed.load());
    }
    // The row must name an entry of the site table, since the lookup's result is dereferenced at
    // once.
    u64 Site(const char* row) const { return game->base() + Core::Quillmoor::FindCoopSite(row)->offset; }
    /// The game's hit on the target: its start, the damage applied, its end.
    void Hit(u64 target, u64 attacker, s32 hp_after) {
        // The hit record carries the target at 0x08. The first site gets the record in rdi and the
        // attacker in rsi, the second gets the record in r14. HP has to change between the two
        // calls, because the booked damage is the difference: 500 before and 420 after books 80.
        const u64 record = world->Allocate(0x20);
        world->Put(record + 0x08, target);
        CoopGame::CallSite(Site("hit"), {.rdi = record, .rsi = attacker});
        enemies->SetHp(target, hp_after);
        CoopGame::CallSite(Site("hit applied"), {.r14 = record});
    }
    /// A status effect sets the character's HP.
    void Effect(u64 character, s32 old_hp, s32 new_hp, s32 max_hp = 1000) {
        // The old HP and the maximum come from the record and the new HP from rsi. The character's
        // own HP in memory is left as it was, so a test that needs it changed must set it itself.
        const u64 record = world->Allocate(0x20);
        world->Put(record, character);
        world->Put<s32>(record + 0x08, old_hp);
        world->Put<s32>(record + 0x0C, max_hp);
        CoopGame::CallSite(Site("status effect SetHp"), {.r12 = record, .rsi = static_cast<u64>(new_hp)});
    }

    /// One tick of the players-on-this-map part: the enemy step, then the owner tick.
    std::string Tick(s64 ms = 100) {
        clock->Advance(ms);
        // Asks for the enemy step in this very tick, so a test needs no hit or waiting time to
        // bring it about.
        Coop::enemy_step_due = true;
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        return ::testing::internal::GetCapturedStderr();
    }
    /// A second player joined into this world by the game: one world.
    void OneWorld() {
        // One world needs both a second character in the player slots and a 2 at offset 0x30 of
        // the enemy manager. Putting 1 back there makes the worlds count as apart again.
        const u64 other = world->MakeCharacter({5, 0, 0}, 1);
        world->SetSlot(1, other);
        world->SetSlotCount(2);
        world->Put<u32>(enemies->manager() + 0x30, 2);
    }
    /// This game's role on the map, through the owner list.
    void Role(EnemyRole role) {
        // The owner list names its owner by member name, and this game is "guest" in a guest
        // session, so callers must have joined as a guest. The tick that applies the list also
        // moves the clock by 100 ms.
        server.owners = {{kMap, role == EnemyRole::Owner ? "guest" : "host", 1}};
        Tick();
        ASSERT_EQ(Coop::CurrentEnemyRole(), role);
    }
    bool Held(u64 character) {
        const std::lock_guard lock(Coop::own_hits_mutex);
        return Coop::held_own_hits.contains(character);
    }
    std::optional<u64> Booked(u32 handle) {
        const std::lock_guard lock(Coop::own_hits_mutex);
        // An empty result means nothing was booked under this handle, which the tests keep apart
        // from a booked total.
        return Coop::own_damage.Total(handle);
    }
};

// ---- Own hits ------------------------------------------------------------------

TEST_F(SharedHp, AGuestsOwnHitIsHeldAgainstALateHostUpdateFor1500Ms) {
    InstallHooks(true);
    // Hits are posted to the party only while enemy ownership is installed. SetUp does not reset
    // this flag, so the test clears it at its end; the host's test below expects no posted hits.
    Coop::enemy_owner_installed = true;
    const u64 enemy = Enemy(0x10, 500);
    Hit(enemy, world->local(), 420);
    EXPECT_EQ(Booked(0x10), 80u);
    EXPECT_TRUE(Coop::enemy_step_due.load());
    ASSERT_EQ(server.posted_hits.size(), 1u) << "the party hears of the hit";
    EXPECT_EQ(server.posted_hits[0], (Coop::EnemyHitNews{kMap, 0x10, 420, 1000, "guest"}));

    enemies->SetHp(enemy, 500); // the host's update from before the hit
    const std::string log = Tick();
    EXPECT_EQ(Hp(enemy), 420);
    EXPECT_EQ(CountOf(log, "Quillmoor party: this guest's hit on 0x10 held: 500 -> 420"), 1) << log;

    // The first tick took 100 ms and the next adds another 100, so its step runs 1600 ms after the
    // hit. The hold has run out by then and the host's 500 stays.
    clock->Advance(1400);
    enemies->SetHp(enemy, 500);
    Tick(); // 1500 ms after the hit
    EXPECT_EQ(Hp(enemy), 500);
    EXPECT_FALSE(Held(enemy));
    Coop::enemy_owner_installed = false;
}

TEST_F(SharedHp, TheHostsOwnHitsAreBookedButNeverHeld) {
    InstallHooks(false);
    const u64 enemy = Enemy(0x10, 500);
    Hit(enemy, world->local(), 420);
    EXPECT_EQ(Booked(0x10), 80u);
    EXPECT_FALSE(Held(enemy));
    EXPECT_TRUE(server.posted_hits.empty()) << "without enemy ownership no hit is sent";
    // The same late 500 that a guest would push back to 420 stays here, because the host's hits
    // are not held.
    enemies->SetHp(enemy, 500);
    Tick();
    EXPECT_EQ(Hp(enemy), 500);
}

TEST_F(SharedHp, AHitOnThisPlayerOnlyNotesTheAttackerAndAKillingBlowNotesTheKill) {
    InstallHooks(true);
    const u64 enemy = Enemy(0x10, 50);
    enemies->SetHp(world->local(), 900);
    Hit(world->local(), enemy, 850);
    EXPECT_EQ(hits_on_me, (std::vector<u32>{0x10}));
    EXPECT_FALSE(Booked(0x7000).has_value());
    EXPECT_FALSE(Coop::enemy_step_due.load());

    Hit(enemy, world->local(), 0);
    EXPECT_EQ(own_kills, (std::vector<u32>{0x10}));
    EXPECT_EQ(Booked(0x10), 50u);
}

TEST_F(SharedHp, PoisonCountsOnlyOnAnEnemyThisPlayerHit) {
    InstallHooks(true);
    const u64 never_hit = Enemy(0x10, 300);
    const u64 hit = Enemy(0x11, 300);
    Effect(never_hit, 300, 250);
    EXPECT_FALSE(Booked(0x10).has_value());
    EXPECT_FALSE(Coop::enemy_step_due.load());

    Hit(hit, world->local(), 280);
    // The hit has already raised the flag. It is lowered so that the check below shows what the
    // status effect does by itself.
    Coop::enemy_step_due = false;
    Effect(hit, 280, 230);
    // The hit books 300 - 280 = 20 and the poison adds 280 - 230 = 50, so the effect joins the
    // total that the hit opened.
    EXPECT_EQ(Booked(0x11), 70u);
    EXPECT_TRUE(Coop::enemy_step_due.load());
}

// ---- Reports -------------------------------------------------------------------

TEST_F(SharedHp, ReportsAreSentOnlyWhenTheyDecodeNameAMapAndNoWipeHoldsThem) {
    InSession(true);
    const EnemyHp hurt[] = {{0x10, 400, 1000}};
    const Core::Quillmoor::MemberMapState report{kMap, QuillmoorCoop::EncodeEnemyHp(0x55, hurt)};
    Coop::wipe_hold.wipe = Coop::SteadyMilliseconds();
    Coop::SendEnemyHp(report, true);
    EXPECT_TRUE(server.posted_hp.empty()) << "within 15000 ms of a wipe";
    clock->Advance(15001);
    // Each call breaks one condition alone: a sound payload with map 0, then a real map with bytes
    // that do not decode.
    Coop::SendEnemyHp({0, report.payload}, true);
    Coop::SendEnemyHp({kMap, {1, 2, 3}}, true);
    EXPECT_TRUE(server.posted_hp.empty()) << "map 0 and undecodable bytes";
    // The room's other member, from a room on the service's fake.
    NpTest::RoomRig room{"shared-hp-self"};
    ASSERT_TRUE(room.SetRoomPeers({{0x7F000002, 4001}}));
    Coop::SendEnemyHp(report, true);
    // One call goes both to the party's log and to the room's peers. The exact counts of one also
    // show that the refused calls above left nothing behind.
    ASSERT_EQ(server.posted_hp.size(), 1u);
    ASSERT_EQ(sent_frames.size(), 1u) << "the room's peers get it as direct damage";
    EXPECT_EQ(sent_frames[0].address, 0x7F000002u);
    EXPECT_EQ(Core::Quillmoor::DecodeDirectDamage(sent_frames[0].bytes), report);
    EXPECT_EQ(server.posted_hp[0].map, kMap);
    EXPECT_EQ(server.posted_hp[0].report, (QuillmoorCoop::EnemyHpReport{0x55, {hurt[0]}}));
    OutOfSession();
    Coop::SendEnemyHp(report, true);
    EXPECT_EQ(server.posted_hp.size(), 1u);
}

TEST_F(SharedHp, ThisGamesOwnReportComingBackIsNotAmongTheOthers) {
    const u64 key = Coop::EnemyHpReportKey(0x1234);
    const EnemyHp hurt[] = {{0x10, 400, 1000}};
    server.OtherHp("guest", kMap, key, {hurt[0]});
    // The own key is recognised with or without the one-world bit, and the member name plays no
    // part, so both of the first two reports are left out and 0x77 remains.
    server.OtherHp("guest-2", kMap, key | kOneWorld, {hurt[0]});
    server.OtherHp("host", kMap, 0x77, {hurt[0]});
    const std::vector<Core::Quillmoor::MemberMapState> others = Coop::OthersEnemyHp(key | kOneWorld);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(QuillmoorCoop::DecodeEnemyHp(others[0].payload)->source, 0x77u);
}

// ---- Shared HP, one world ------------------------------------------------------

TEST_F(SharedHp, OneWorldTheHostPostsAnEnemyFirstSeenHurtFromTheNextStep) {
    InSession(false);
    OneWorld();
    const u64 enemy = Enemy(0x10, 600);
    Tick();
    // At the first sight of a hurt enemy, either no report or an empty one is accepted. The enemy
    // is named from the second step on, with the higher of its last two readings: max(600, 550) =
    // 600.
    EXPECT_TRUE(server.posted_hp.empty() ||
                std::all_of(server.posted_hp.begin(), server.posted_hp.end(),
                            [](const FakeServerWorld::PostedHp& p) { return p.report.enemies.empty(); }));
    enemies->SetHp(enemy, 550);
    Tick();
    ASSERT_FALSE(server.posted_hp.empty());
    const FakeServerWorld::PostedHp& last = server.posted_hp.back();
    EXPECT_EQ(last.report.enemies, (std::vector<EnemyHp>{{0x10, 600, 1000}})) << "the higher of the two readings";
    EXPECT_NE(last.report.source & kOneWorld, 0u);
    EXPECT_TRUE(last.force);
}

TEST_F(SharedHp, OneWorldAGuestsLivingCopiesAreLoweredToTheHostsHp) {
    InSession(true);
    OneWorld();
    const u64 copy = Enemy(0x10, 800);
    const u64 dead = Enemy(0x11, 800);
    // Its HP stays at 800, so the death flag alone keeps it from being lowered to 300.
    enemies->SetDeathFlags(dead, 1);
    server.OtherHp("host", kMap, 0x77 | kOneWorld, {{0x10, 300, 1000}, {0x11, 300, 1000}});
    const std::string log = Tick();
    EXPECT_EQ(Hp(copy), 300);
    EXPECT_EQ(Hp(dead), 800) << "a dead character is no copy";
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy HP sent by the game (one world)"), 1) << log;
    EXPECT_EQ(CountOf(log, "Quillmoor party: lowered 1 enemies by the other members' damage on map 0xa0b0000: "
                           "0x10 800->300"),
              1)
        << log;
}

TEST_F(SharedHp, OutsideASessionNothingIsSent) {
    // A party configured, but no session.
    InSession(false);
    OutOfSession();
    const u64 enemy = Enemy(0x10, 500);
    server.OtherHp("host", kMap, 0x77 | kOneWorld, {{0x10, 100, 1000}});
    const std::string log = Tick();
    EXPECT_TRUE(server.posted_hp.empty());
    EXPECT_EQ(Hp(enemy), 500);
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy HP own (no session)"), 1) << log;
}

TEST_F(SharedHp, The401stLoweredLineIsNotWrittenButHpIsStillLowered) {
    InSession(true);
    OneWorld();
    const u64 copy = Enemy(0x10, 800);
    server.OtherHp("host", kMap, 0x77 | kOneWorld, {{0x10, 300, 1000}});
    int lines = 0;
    for (int i = 0; i < 401; ++i) {
        // HP goes back to 800 each round so that every tick has something to lower. 401 rounds
        // then give 400 lines, which shows that the limit applies to the log and not to the HP.
        enemies->SetHp(copy, 800);
        lines += CountOf(Tick(), "Quillmoor party: lowered 1 enemies");
        ASSERT_EQ(Hp(copy), 300) << i;
    }
    EXPECT_EQ(lines, 400);
}

// ---- Unsound and forged reports ------------------------------------------------

TEST_F(SharedHp, AnUnsoundReportChangesNoHp) {
    struct Case {
        const char* name;
        bool one_world; ///< else the worlds are apart and reports carry damage
        EnemyHp entry;
        s32 expected;
    };
    // An unsound entry is dropped whole, not clamped. Damage of 1500 cut to the maximum of 1000
    // would take the copy from 800 to 0, yet it stays at 800. The sound case apart gives 800 - 200
    // = 600.
    const Case cases[] = {
        {"one world, sound: lowered", true, {0x10, 300, 1000}, 300},
        {"one world, above its maximum", true, {0x10, 1500, 1000}, 800},
        {"one world, negative", true, {0x10, -5, 1000}, 800},
        {"one world, maximum 0", true, {0x10, 0, 0}, 800},
        {"apart, sound: lowered by the damage", false, {0x10, 200, 1000}, 600},
        {"apart, damage above the maximum", false, {0x10, 1500, 1000}, 800},
        {"apart, negative damage", false, {0x10, -500, 1000}, 800},
        {"apart, maximum 0", false, {0x10, 200, 0}, 800},
        {"apart, negative maximum", false, {0x10, 200, -1}, 800},
    };
    InSession(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handle for each case keeps earlier bookkeeping away from it. The 0x10 in the
        // table is a placeholder, overwritten below.
        static u32 next_handle = 0x40;
        const u32 handle = ++next_handle;
        if (c.one_world) {
            OneWorld();
        } else {
            world->Put<u32>(enemies->manager() + 0x30, 1);
        }
        const u64 copy = Enemy(handle, 800);
        Tick(); // the copy is seen first
        EnemyHp entry = c.entry;
        entry.handle = handle;
        server.log.hp_reports.clear();
        // The member name differs from case to case, so each report comes from a member not heard
        // before.
        server.OtherHp(std::string("member ") + c.name, kMap, c.one_world ? 0x77 | kOneWorld : 0x77, {entry});
        Tick();
        EXPECT_EQ(Hp(copy), c.expected);
        EXPECT_LE(Hp(copy), 1000);
        server.log.hp_reports.clear();
        // The finished copy is marked dead, so later cases no longer treat it as an enemy to
        // lower.
        enemies->SetDeathFlags(copy, 1);
    }
}

TEST_F(SharedHp, AForgedDirectDamageFrameChangesNoHp) {
    InSession(true);
    OneWorld();
    const u64 copy = Enemy(0x10, 800);
    const Coop::PeerAddress bob{0x7F000003, 4002};
    // Ties Bob's address and port to his name. A direct damage frame counts when the name it
    // claims matches the one bound to the address it came from.
    ASSERT_TRUE(Coop::BindPeerName(Coop::PeerKey(bob.address, bob.port), "bob"));
    const EnemyHp low[] = {{0x10, 200, 1000}};
    const std::vector<u8> frame =
        Core::Quillmoor::EncodeDirectDamage(kMap, QuillmoorCoop::EncodeEnemyHp(0x99 | kOneWorld, low));
    // The refusal count is a running total, so the checks compare against its value before the
    // first frame.
    const u64 refused = Coop::RefusedDirectDamageFrames();
    // Bob's address, speaking for Mallory.
    server.frames = {{Core::Quillmoor::kCoopFrameDirectDamage, frame, bob, "", "mallory"}};
    Tick();
    EXPECT_EQ(Hp(copy), 800);
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);
    // Bob in his own name.
    server.frames = {{Core::Quillmoor::kCoopFrameDirectDamage, frame, bob, "", "bob"}};
    Tick();
    EXPECT_EQ(Hp(copy), 200);
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);
}

// ---- The owner rule ------------------------------------------------------------

TEST_F(SharedHp, AFollowerAppliesHitNewsAtOnceAndHoldsIt) {
    InSession(true);
    const u64 copy = Enemy(0x10, 100);
    Role(EnemyRole::Follower);
    // Two pieces of news for the same handle, one from another map. The single damage line in the
    // log shows that only the one for this map was applied.
    server.hit_news = {{kMap, 0x10, 0, 1000, "host"}, {kOtherMap, 0x10, 0, 1000, "host"}};
    const std::string log = Tick();
    EXPECT_EQ(Hp(copy), 0);
    EXPECT_EQ(CountOf(log, "Quillmoor party: host's hit damage on map 0xa0b0000: 0x10 100->0"), 1) << log;
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy death seen: 0x10"), 1) << log;
    EXPECT_TRUE(Held(copy));
}

TEST_F(SharedHp, TheOwnerRuleByCase) {
    struct Case {
        const char* name;
        EnemyRole role;
        s64 became_owner_ago_ms; ///< -1: long ago
        s64 news_age_ms;         ///< -1: no news
        bool log_report;         ///< another member's report of 300 on the log
        s32 expected;
    };
    const Case cases[] = {
        {"an owner: news 499 ms old waits", EnemyRole::Owner, -1, 499, false, 800},
        {"an owner: news 500 ms old is written", EnemyRole::Owner, -1, 500, false, 400},
        {"a new owner 4000 ms after the take-over lowers to the log", EnemyRole::Owner, 4000, -1, true, 300},
        {"an owner 6000 ms after the take-over keeps its HP", EnemyRole::Owner, 6000, -1, true, 800},
        {"a follower lowers to the log", EnemyRole::Follower, -1, -1, true, 300},
    };
    InSession(true);
    const u64 copy = Enemy(0x10, 800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enemies->SetHp(copy, 800);
        Role(c.role);
        server.log.hp_reports.clear();
        if (c.log_report) {
            server.OtherHp("host-" + std::string(c.name), kMap, 0x77 | kOneWorld, {{0x10, 300, 1000}});
        }
        if (c.became_owner_ago_ms >= 0) {
            // The extra 100 cancels the clock step of the tick that follows, so the rule sees
            // exactly the age named in the case, such as 4000 ms.
            Coop::became_owner_ms = Coop::SteadyMilliseconds() + 100 - c.became_owner_ago_ms;
        } else {
            Coop::became_owner_ms = Coop::SteadyMilliseconds() - 100000;
        }
        if (c.news_age_ms >= 0) {
            server.hit_news = {{kMap, 0x10, 400, 1000, "host"}};
            Tick(); // heard
            // The news ages from the tick that heard it. This advance plus the next tick's 100 ms
            // makes the age exact: 399 + 100 = 499 still waits, 400 + 100 = 500 is written. Ages
            // in the table must be at least 100.
            clock->Advance(c.news_age_ms - 100);
        }
        Tick();
        EXPECT_EQ(Hp(copy), c.expected);
        Tick(1000); // the catch-up is empty again
    }
}

TEST_F(SharedHp, AWipeHoldEndsWhenAPartyTripStarts) {
    InSession(true);
    const u64 copy = Enemy(0x10, 800);
    Role(EnemyRole::Follower);
    {
        const std::lock_guard lock(Coop::wipe_hp_hold_mutex);
        // The hold stores the number of party trips started so far. It lasts while that number is
        // unchanged, so raising the counter below ends it on the next tick and the waiting report
        // lowers the copy to 300.
        Coop::wipe_hp_hold = {Coop::party_trips_started.load(), Coop::SteadyMilliseconds(), true};
    }
    server.OtherHp("host", kMap, 0x77 | kOneWorld, {{0x10, 300, 1000}});
    std::string log = Tick();
    EXPECT_EQ(Hp(copy), 800) << "held: no copy lowered";
    EXPECT_EQ(CountOf(log, "enemy HP held until the wipe's trip loads the map again"), 1) << log;
    Coop::party_trips_started.fetch_add(1);
    log = Tick();
    EXPECT_EQ(Hp(copy), 300);
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy HP no longer held for a wipe"), 1) << log;
    const std::lock_guard lock(Coop::wipe_hp_hold_mutex);
    // SetUp does not reset this hold, so it is cleared here for the tests that follow.
    Coop::wipe_hp_hold = {};
}

} // namespace shared_hp_test
} // namespace
} // namespace EnemyTest
