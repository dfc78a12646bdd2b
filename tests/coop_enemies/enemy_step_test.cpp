// The enemy step that keeps deaths in step: its gates (sharing, loading, the
// 100 ms watch), the per-visit state, what it reports to the party's log and
// what it hands the later steps.

#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"
#include "model/rules/map_boards.h"

namespace EnemyTest {
namespace {

// Each call of the member-kills seam adds one element here and one to applied_party, so back() is
// the latest step's input and the index is the number of calls before it.
std::vector<std::vector<Coop::SeenAt>> applied_seen;
std::vector<Coop::PartyKillsNow> applied_party;
int story_calls = 0;

// Both parts are copied during the call, party through its pointer, so a check made after several
// steps still sees the values each step passed.
void RecordApply(const Coop::MemberKillsInput& input) {
    applied_seen.emplace_back(input.seen.begin(), input.seen.end());
    applied_party.push_back(*input.party);
}
void RecordStory(u32, std::span<const u64>, std::span<const u32>) {
    ++story_calls;
}

// Puts recorders in the seams the step calls, so a test reads what the step hands on instead of
// its later effects. The member is a guest, and the local player takes slot 0 of the character
// table. The base's TearDown sets the seams back to their defaults.
class EnemyStep : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        applied_seen.clear();
        applied_party.clear();
        story_calls = 0;
        Coop::enemy_seams.apply_member_kills = RecordApply;
        Coop::enemy_seams.hold_story_removals = RecordStory;
        InSession(true);
        enemies->AddExisting(world->local());
    }
    /// One step, a watch's time later.
    std::string Step(bool shares = true) {
        // The advance equals the watch interval, so each Step is a new watch. Tests of shorter
        // gaps move the clock themselves and call KeepEnemyDeathsInStep directly.
        clock->Advance(100);
        ::testing::internal::CaptureStderr();
        Coop::KeepEnemyDeathsInStep(shares);
        return ::testing::internal::GetCapturedStderr();
    }
    // A kill needs both writes: a character at HP 0 without death flags is reported with HP 1, as
    // HpZeroWithoutDeathFlagsReadsOne checks.
    void Kill(u64 character) {
        enemies->SetHp(character, 0);
        enemies->SetDeathFlags(character, 0x01);
    }
};

// The fake hands over news and frames by exchange, so finding them empty afterwards proves that
// the step took them. An empty ticks list proves that the party's log was not asked.
TEST_F(EnemyStep, WithoutSharingOnlyTheInboxesRun) {
    server.news = true;
    server.host_peer = Coop::PeerAddress{1, 2};
    server.frames = {{53, {1, 2, 3}, {1, 2}}};
    Step(false);
    EXPECT_EQ(server.hellos, 1);
    EXPECT_EQ(server.portraits, 1);
    EXPECT_FALSE(server.news);
    EXPECT_TRUE(server.frames.empty());
    EXPECT_TRUE(server.ticks.empty());
    EXPECT_EQ(story_calls, 0);
    EXPECT_TRUE(applied_seen.empty());
    EXPECT_TRUE(Coop::enemy_step_due.load()) << "news makes the next step due";
}

// Four senders show what gets filed: dana's damage and Bob's own kills do, but kills sent by Carol
// in Bob's name and a frame of type 0x3F do not. Kills are looked up by the sender's address key,
// not by the name in the payload.
TEST_F(EnemyStep, TheInboxesFileThePeersDirectDamageAndKillsEvenWithoutSharing) {
    using Core::Quillmoor::DirectDamageInbox;
    const Coop::PeerAddress damager{0x7F000002, 4001};
    const Coop::PeerAddress bob{0x7F000003, 4002};
    const Coop::PeerAddress forger{0x7F000004, 4003};
    const Coop::PeerAddress odd{0x7F000005, 4004};
    const QuillmoorCoop::EnemyHp hurt[] = {{0x10, 40, 100}};
    const std::vector<u8> report = QuillmoorCoop::EncodeEnemyHp(7, hurt);
    const std::string bob_name = Core::Quillmoor::BoardMemberOfOnlineId("Bob-1");
    const u32 bob_kills[] = {0x10, 0x11};
    const u32 forged_kills[] = {0x12};
    // Direct damage is filed in the name the damager's hello bound to its key.
    ASSERT_TRUE(Coop::BindPeerName(Coop::PeerKey(damager.address, damager.port), "dana"));
    server.frames = {
        {Core::Quillmoor::kCoopFrameDirectDamage, Core::Quillmoor::EncodeDirectDamage(kMap, report), damager},
        {Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills(bob_name, bob_kills), bob,
         "Bob-1"},
        // Kills in another member's name than the sender's own are not filed.
        {Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills(bob_name, forged_kills), forger,
         "Carol-1"},
        // The last type of the range is no direct damage.
        {0x3F, Core::Quillmoor::EncodeCoopFrame(0x3F, report), odd},
    };
    Step(false);
    EXPECT_TRUE(server.frames.empty());
    // The exchange also clears the flag, so the later check can tell that the step with kills
    // alone did not set it again.
    EXPECT_TRUE(Coop::enemy_step_due.exchange(false)) << "direct damage makes the next step due";
    // The whole list is compared, so this also shows that no other sender's frame was filed as
    // damage.
    EXPECT_EQ(Coop::direct_damage_inbox.Fresh(Coop::SteadyMilliseconds()),
              (std::vector<Core::Quillmoor::MemberMapState>{{kMap, report}}));
    EXPECT_FALSE(Coop::direct_damage_inbox.Holds(DirectDamageInbox::SenderKey(odd.address, odd.port)));
    {
        // The inner scope releases the mutex before the next step runs and files more kills in the
        // same inbox.
        const std::lock_guard lock(Coop::direct_boards_mutex);
        const auto filed = Coop::direct_kills_inbox.Of(Coop::PeerKey(bob.address, bob.port));
        ASSERT_TRUE(filed.has_value());
        EXPECT_EQ(filed->first.handles, (std::vector<u32>{0x10, 0x11}));
        EXPECT_FALSE(Coop::direct_kills_inbox.Of(Coop::PeerKey(forger.address, forger.port)).has_value());
    }

    // Kills alone do not make a step due; they wait for the next watch.
    const u32 more_kills[] = {0x13};
    server.frames = {
        {Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills(bob_name, more_kills), bob,
         "Bob-1"}};
    Step(false);
    EXPECT_FALSE(Coop::enemy_step_due.load());
    const std::lock_guard lock(Coop::direct_boards_mutex);
    // A sender's newer board replaces the older one: after {0x10, 0x11} and then {0x13}, only 0x13
    // is held.
    EXPECT_EQ(Coop::direct_kills_inbox.Of(Coop::PeerKey(bob.address, bob.port))->first.handles,
              std::vector<u32>{0x13});
}

// Two states count as loading: a set loading byte and a null global state pointer. The hello still
// goes out in the first, so the inboxes run ahead of this gate.
TEST_F(EnemyStep, NothingRunsWhileLoading) {
    world->Put<u8>(world->global() + 0x8, 1);
    Step();
    EXPECT_EQ(server.hellos, 1);
    EXPECT_TRUE(server.ticks.empty());
    EXPECT_EQ(story_calls, 0);

    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, 0);
    Step();
    EXPECT_TRUE(server.ticks.empty());

    // The pointer and the byte must both be put back before the step runs. The single tick counted
    // below also shows that the two blocked steps added none.
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, world->global());
    world->Put<u8>(world->global() + 0x8, 0);
    Step();
    EXPECT_EQ(server.ticks.size(), 1u);
    EXPECT_EQ(story_calls, 1);
}

// With the first watch at 100 ms, the call at 150 ms is too early. The due flag then makes a watch
// at 150 without moving the clock, and two forced steps make watches at 200 and 250. The call at
// 300 is again only 50 ms after the last, so it does nothing, which shows that due and forced
// watches restart the interval too.
TEST_F(EnemyStep, CallsFiftyMillisecondsApartWatchOnceUnlessDue) {
    Step();
    ASSERT_EQ(server.ticks.size(), 1u);
    clock->Advance(50);
    Coop::KeepEnemyDeathsInStep(true);
    EXPECT_EQ(server.ticks.size(), 1u) << "50 ms after the last watch";
    EXPECT_EQ(story_calls, 2) << "the story step runs at every call";

    Coop::enemy_step_due = true;
    Coop::KeepEnemyDeathsInStep(true);
    EXPECT_EQ(server.ticks.size(), 2u);
    EXPECT_FALSE(Coop::enemy_step_due.load());

    clock->Advance(50);
    Coop::enemy_steps_forced = 2;
    Coop::KeepEnemyDeathsInStep(true);
    EXPECT_EQ(server.ticks.size(), 3u);
    EXPECT_EQ(Coop::enemy_steps_forced.load(), 1);
    clock->Advance(50);
    Coop::KeepEnemyDeathsInStep(true);
    EXPECT_EQ(server.ticks.size(), 4u);
    clock->Advance(50);
    Coop::KeepEnemyDeathsInStep(true);
    EXPECT_EQ(server.ticks.size(), 4u) << "the forced steps are used up";
}

TEST_F(EnemyStep, ANewVisitEmptiesHiddenWithoutShowing) {
    const u64 c = enemies->AddCharacter(0x10, 0x21);
    world->Put<u8>(c + 0x28, 1);
    Step();
    // The map goes from character address to handle. It is filled by hand here, so the test does
    // not depend on the step hiding anything.
    Coop::hidden[c] = 0x10;
    Step();
    EXPECT_EQ(Coop::hidden.size(), 1u) << "the same visit";
    // Raising the trip count is enough to begin a new visit, even though the map stays the same.
    ++Coop::party_trips_started;
    Step();
    EXPECT_TRUE(Coop::hidden.empty());
    EXPECT_EQ(world->Get<u8>(c + 0x28), 1) << "still hidden in the game";
}

// Both enemies die in the same step, but 0x11 is marked beforehand as killed for others. The mark
// goes by handle, not by character address.
TEST_F(EnemyStep, KillsMadeForOthersAreNeverReported) {
    const u64 mine = enemies->AddCharacter(0x10, 0x21);
    const u64 theirs = enemies->AddCharacter(0x11, 0x22);
    Step();
    Coop::died_for_others.insert(0x11);
    Kill(mine);
    Kill(theirs);
    const std::string log = Step();
    EXPECT_NE(log.find("Quillmoor party: kill board gets 1 kills, 0 back (visit "), std::string::npos) << log;
    EXPECT_NE(log.find(" 0x10 (dead 0x1 hp 0)"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "0x11"), 0) << log;
    ASSERT_EQ(server.ticks.size(), 2u);
    // ticks[0] is the step where both were alive, so ticks[1] is the first that can carry a kill.
    // The fake's log returns what was proposed, which is why logged_kills holds 0x10 and not 0x11.
    EXPECT_EQ(server.ticks[1].standing, (std::map<u32, std::set<u32>>{{kMap, {0x10}}}));
    EXPECT_TRUE(applied_party.back().logged_kills.contains(0x10));
    EXPECT_FALSE(applied_party.back().logged_kills.contains(0x11));
}

TEST_F(EnemyStep, HpZeroWithoutDeathFlagsReadsOne) {
    const u64 c = enemies->AddCharacter(0x10, 0x21, 0);
    const u64 dead = enemies->AddCharacter(0x12, 0x23);
    Kill(dead);
    const u64 not_real = enemies->AddCharacter(0x13, 0x24, 0);
    // 0x21 is the death bit 0x01 together with bit 5 (0x20), so the character has a death flag but
    // must not count as dead.
    enemies->SetDeathFlags(not_real, 0x21);
    Step();
    ASSERT_EQ(applied_seen.size(), 1u);
    // The order follows the table slots: the local player in slot 0 is skipped, then come c, dead
    // and not_real.
    const auto& seen = applied_seen[0];
    ASSERT_EQ(seen.size(), 3u) << "the local player is left out";
    EXPECT_EQ(seen[0].address, c);
    EXPECT_EQ(seen[0].seen.hp, 1);
    EXPECT_EQ(seen[1].seen.hp, 0);
    EXPECT_EQ(seen[2].seen.hp, 1) << "bit 5: not a real death";
    EXPECT_TRUE(seen[2].seen.not_counted);
}

// Carol's claim keeps 0x10 in the log after this member's own kill is taken back. Its absence from
// the party's kills is therefore the hold at work, and its return afterwards needs no new kill.
TEST_F(EnemyStep, ATakeBackHoldsTenSeconds) {
    // Another member claims the same enemy on the party's log.
    server.log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
    server.log.Propose({"carol", server.log.epoch, 7, 1, {{kMap, {0x10}}}}, "carol");
    const u64 c = enemies->AddCharacter(0x10, 0x21);
    Step();
    Kill(c);
    Step();
    EXPECT_TRUE(applied_party.back().kills.contains(0x10));

    // A wipe takes this member's kills back.
    Coop::party_kills_reset = true;
    const std::string log = Step();
    EXPECT_NE(log.find("kill board gets 0 kills, 1 back"), std::string::npos) << log;
    EXPECT_FALSE(applied_party.back().kills.contains(0x10));
    EXPECT_FALSE(applied_party.back().logged_kills.contains(0x10));
    // Step adds 100 ms itself, so advancing 9899 puts the next one 9999 ms after the take-back,
    // still inside the hold. The one after it runs at 10099 ms.
    clock->Advance(9999 - 100);
    Step();
    EXPECT_FALSE(applied_party.back().kills.contains(0x10)) << "9999 ms after the take-back";
    Step();
    EXPECT_TRUE(applied_party.back().logged_kills.contains(0x10)) << "the hold is over";
}

TEST_F(EnemyStep, ThePartysLogResetTakesThisMembersKillsBack) {
    const u64 c = enemies->AddCharacter(0x10, 0x21);
    Step();
    Kill(c);
    Step();
    // The fake hands extra entries over once, with the next tick, so the log sees a single reset
    // of kMap.
    server.extra_entries = {{1, 1, kMap, QuillmoorCoop::WorldLogKind::Start, 0, 0}};
    Step(); // the reset is taken by this watch and acted on in the next
    const std::string log = Step();
    EXPECT_NE(log.find("Quillmoor party: the party's log reset 0xa0b0000: 1 of this member's kills there taken back"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace EnemyTest
