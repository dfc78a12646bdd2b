// Enemies awake around every member, through the hooks the feature install
// places on the synthetic image: the activation pass's start and end widen
// the area's block records with the other players' wake groups and put each
// one back (also after a pass whose end never came), and the ownership step's
// end keeps the owner's enemies running where they belong.

#include <array>
#include <string>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "coop_enemies/targets_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"

namespace EnemyTest {
namespace {
namespace wake_groups_test {

using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;
using Groups = std::array<std::array<u32, 8>, 3>; ///< b, a, d

// Fills the first of the eight words in each set and leaves the other seven zero. The arguments
// come in the order b, a, d, so Masks(0x1, 0x0, 0x1) leaves the a set empty.
Groups Masks(u32 b, u32 a, u32 d) {
    Groups g{};
    g[0][0] = b;
    g[1][0] = a;
    g[2][0] = d;
    return g;
}

class WholeMap : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        ASSERT_TRUE(
            Core::RegisterPatchModule(game->base(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize));
        // Tests start as a host session with the owner role and a local player in group 1 of all
        // three sets. A test about another role or a guest changes these afterwards.
        InSession(false);
        Coop::enemy_role = static_cast<u8>(EnemyRole::Owner);
        SetPlayerGroups(world->local(), Masks(0x1, 0x1, 0x1));
    }
    // SetUp leaves this call to the tests, because one of them must change the image before the
    // hooks go in. A failed first install ends the function, so the second one is then not tried.
    void Install() {
        ASSERT_TRUE(Coop::InstallWakeGroups(game->base(), CoopGame::kImageSize));
        Coop::InstallKeepAwake(game->base(), CoopGame::kImageSize);
    }
    // The name must be one that the site table holds, since the result is dereferenced at once.
    // The sum is the site's address inside the synthetic image.
    u64 Site(const char* row) const { return game->base() + Core::Quillmoor::FindCoopSite(row)->offset; }

    void SetPlayerGroups(u64 character, const Groups& g) {
        for (std::size_t set = 0; set < 3; ++set) {
            // Each set takes eight 4-byte words, 0x20 bytes, so the sets lie back to back: b at +
            // 0x218, a at + 0x238 and d at + 0x258.
            world->Put(character + 0x218 + 0x20 * set, g[set]);
        }
    }
    /// Another player's copy in the next player slot.
    u64 AddCopy(const Groups& g) {
        const u64 copy = world->MakeCharacter({5, 0, 0});
        // The counter goes up before it is used, as slot 0 is this player's. The first copy lands
        // in slot 1 and the manager's player count becomes 2.
        world->SetSlot(++copies, copy);
        world->Put<u32>(enemies->manager() + 0x30, copies + 1);
        SetPlayerGroups(copy, g);
        return copy;
    }
    /// A block record of the area with these groups, listed by the manager.
    u64 AddRecord(const Groups& g) {
        const u64 record = world->Allocate(0xA0);
        PutRecord(record, g);
        // List entries are 24 bytes apart, with the id at + 0 and the record's address at + 8. The
        // second record's entry is therefore at manager + 0x288 + 24 = + 0x2A0. The count at +
        // 0x278 has to grow with the list, because an entry beyond it is not listed.
        const u64 entry = enemies->manager() + 0x288 + 24 * records.size();
        world->Put<u32>(entry, 0xB000 + static_cast<u32>(records.size()));
        world->Put(entry + 8, record);
        records.push_back(record);
        world->Put<s32>(enemies->manager() + 0x278, static_cast<s32>(records.size()));
        return record;
    }
    void PutRecord(u64 record, const Groups& g) {
        // A record keeps its sets in another order than a character does: a at + 0x18, b at +
        // 0x38, d at + 0x78. RecordOf must read the same places in the same order for comparisons
        // with Masks to hold.
        world->Put(record + 0x38, g[0]);
        world->Put(record + 0x18, g[1]);
        world->Put(record + 0x78, g[2]);
    }
    Groups RecordOf(u64 record) const {
        return {world->Get<std::array<u32, 8>>(record + 0x38), world->Get<std::array<u32, 8>>(record + 0x18),
                world->Get<std::array<u32, 8>>(record + 0x78)};
    }
    std::string Start() {
        ::testing::internal::CaptureStderr();
        // Runs the hooked site as the game would reach it, with the manager in rdi. The end site
        // takes it in r14 instead, so the two calls are not interchangeable.
        CoopGame::CallSite(Site("activation pass"), {.rdi = enemies->manager()});
        return ::testing::internal::GetCapturedStderr();
    }
    std::string End() {
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(Site("activation pass end"), {.r14 = enemies->manager()});
        return ::testing::internal::GetCapturedStderr();
    }
    std::string OwnershipStep() {
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(Site("ownership step end"), {.rdi = enemies->manager()});
        return ::testing::internal::GetCapturedStderr();
    }

    u32 copies = 0;
    std::vector<u64> records;
};

TEST_F(WholeMap, TheActivationPassWidensOnlyForAnOwnerOrAHostThatFollows) {
    Install();
    const u64 copy = AddCopy(Masks(0x2, 0x2, 0x2));
    const u64 record = AddRecord(Masks(0x1, 0x0, 0x1));
    // The widened record is the OR of record and copy, set by set: b 1 | 2 = 3, a 0 | 2 = 2, d 1 |
    // 2 = 3.
    const Groups widened = Masks(0x3, 0x2, 0x3);
    struct Case {
        const char* name;
        EnemyRole role;
        bool guest;
        s32 copy_hp;
        bool copy_disabled;
        bool widens;
    };
    // The cases change one condition at a time. Following does not stop a host from widening but
    // does stop a guest, and a copy that is dead or switched off does not count as another player.
    const Case cases[] = {
        {"the owner", EnemyRole::Owner, false, 500, false, true},
        {"a host that follows", EnemyRole::Follower, false, 500, false, true},
        {"a guest that follows", EnemyRole::Follower, true, 500, false, false},
        {"no role", EnemyRole::None, false, 500, false, false},
        {"alone: the copy is dead", EnemyRole::Owner, false, 0, false, false},
        {"alone: the copy is switched off", EnemyRole::Owner, false, 500, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::enemy_role = static_cast<u8>(c.role);
        InSession(c.guest);
        enemies->SetHp(copy, c.copy_hp);
        // The byte is written in each case, not just where the copy is switched off, so that no
        // case inherits the state of the one before.
        world->Put<u8>(world->Get<u64>(copy + 0x18) + 0x20, c.copy_disabled ? 1 : 0);
        Start();
        EXPECT_EQ(RecordOf(record), c.widens ? widened : Masks(0x1, 0x0, 0x1));
        EXPECT_EQ(Coop::WokenRecordCount(), c.widens ? 1u : 0u);
        EXPECT_EQ(Coop::WokenFor(), c.widens ? 1 : 0);
        End();
        // The end must leave the record's own masks in both kinds of case: it restores a widened
        // one and does not disturb one that was never widened.
        EXPECT_EQ(RecordOf(record), Masks(0x1, 0x0, 0x1));
    }
}

TEST_F(WholeMap, OnlyRecordsSharingAGroupWidenAndAnAllOnesMaskIsIgnored) {
    Install();
    // This copy's b set is all ones, while its a and d sets hold an ordinary 0x40. If the copy
    // were used in part, 0x40 would turn up in the record's a and d sets.
    Groups all_ones = Masks(0, 0x40, 0x40);
    all_ones[0].fill(0xFFFFFFFF);
    AddCopy(all_ones);
    AddCopy(Masks(0x2, 0x0, 0x4));
    const u64 shares = AddRecord(Masks(0x1, 0x0, 0x0));
    const u64 apart = AddRecord(Masks(0x4, 0x0, 0x8));
    const std::string log = Start();
    // Only the second copy contributes: b 1 | 2 = 3, a stays 0, d 0 | 4 = 4. The record qualifies
    // because its b shares group 1 with this player.
    EXPECT_EQ(RecordOf(shares), Masks(0x3, 0x0, 0x4)) << "the all-ones copy adds nothing";
    EXPECT_EQ(RecordOf(apart), Masks(0x4, 0x0, 0x8)) << "no group in common with this player";
    EXPECT_EQ(Coop::WokenRecordCount(), 1u);
    // Both copies count as others, although one of them adds no groups, and the log line below
    // says "2 others" to match.
    EXPECT_EQ(Coop::WokenFor(), 2);
    EXPECT_NE(log.find("Quillmoor enemy owner: block record 0 groups 1 -> 3 (own 1, 2 others)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("block record 1 groups 4 -> 4"), std::string::npos) << "the first lines come anyway";
}

TEST_F(WholeMap, EachRecordIsPutBackAfterThePassAlsoOneThePassRewrote) {
    Install();
    AddCopy(Masks(0x2, 0x2, 0x2));
    const u64 first = AddRecord(Masks(0x1, 0x0, 0x1));
    const u64 second = AddRecord(Masks(0x1, 0x8, 0x1));
    Start();
    ASSERT_EQ(Coop::WokenRecordCount(), 2u);
    // The game's pass writes one record itself.
    PutRecord(second, Masks(0x55, 0x55, 0x55));
    // The pass's own count of woken enemies is read from this field at the end hook; the 7 comes
    // back in the log line.
    world->Put<u32>(enemies->manager() + 0x5F74, 7);
    const std::string log = End();
    EXPECT_EQ(RecordOf(first), Masks(0x1, 0x0, 0x1));
    // The end hook has to write back the saved masks. Clearing just the bit it added, 0x2, would
    // leave the pass's 0x55 in place, as that bit is not set in 0x55.
    EXPECT_EQ(RecordOf(second), Masks(0x1, 0x8, 0x1));
    EXPECT_EQ(Coop::WokenRecordCount(), 0u);
    EXPECT_NE(log.find("Quillmoor enemy owner: the activation pass woke 7 with the others' groups on 2 block(s)"),
              std::string::npos)
        << log;
}

TEST_F(WholeMap, APassWhoseEndNeverCameIsPutBackAtTheNextStartAndOnAReset) {
    Install();
    AddCopy(Masks(0x2, 0x2, 0x2));
    const u64 record = AddRecord(Masks(0x1, 0x0, 0x1));
    const Groups own = Masks(0x1, 0x0, 0x1);

    // The pass left early; the next one runs without a role.
    Start();
    ASSERT_NE(RecordOf(record), own);
    Coop::enemy_role = 0;
    // With no role this start widens nothing, so the record's return to its own masks can come
    // only from undoing the pass before it.
    Start();
    EXPECT_EQ(RecordOf(record), own);
    EXPECT_EQ(Coop::WokenRecordCount(), 0u);

    // The next pass widens it again: no double widening, the original comes back.
    Coop::enemy_role = static_cast<u8>(EnemyRole::Owner);
    Start();
    // The second start must undo the first before it saves anything. Otherwise it would save the
    // widened 3, 2, 3 as the original, and the end would write that back.
    Start();
    End();
    EXPECT_EQ(RecordOf(record), own);

    // A lifecycle reset between the two hooks puts it back.
    Start();
    ASSERT_NE(RecordOf(record), own);
    // No pass hook runs here: the lifecycle event itself restores the record before it returns.
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::Leave);
    EXPECT_EQ(RecordOf(record), own);
    EXPECT_EQ(Coop::WokenRecordCount(), 0u);

    // A record the manager no longer lists is not written any more.
    Start();
    const Groups widened = RecordOf(record);
    // A count of 0 takes the record off the list while its memory stays allocated, so the test can
    // still read it. The saved address may no longer belong to a record once the manager drops it,
    // hence no write.
    world->Put<s32>(enemies->manager() + 0x278, 0);
    Coop::enemy_role = 0;
    Start();
    EXPECT_EQ(RecordOf(record), widened);
}

TEST_F(WholeMap, TheTwoPassHooksGoInAsAPairOrNotAtAll) {
    const u64 end = Site("activation pass end");
    // The start site's bytes are kept before the install, to show later that a failed pair leaves
    // them as they were.
    const std::vector<u8> start_bytes = game->Bytes(Site("activation pass") - game->base(), 6);
    // The end site holds other bytes in this image.
    *reinterpret_cast<u8*>(end) = 0x90;
    // The install is called directly, since the fixture's Install asserts success. The failure
    // must also reach the feature report as a single result.
    EXPECT_FALSE(Coop::InstallWakeGroups(game->base(), CoopGame::kImageSize));
    const std::vector<Core::Quillmoor::CoopFeatureReport::Result> report = Coop::coop_features.Results();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], (Core::Quillmoor::CoopFeatureReport::Result{"whole-map owner", "signature mismatch at 0x191987e"}));
    EXPECT_EQ(game->Bytes(Site("activation pass") - game->base(), 6), start_bytes) << "the start hook went out again";
    AddCopy(Masks(0x2, 0x2, 0x2));
    const u64 record = AddRecord(Masks(0x1, 0x0, 0x1));
    Start();
    // Running the start site now leaves the record alone, although the role, the copy and the
    // shared group would all allow widening.
    EXPECT_EQ(RecordOf(record), Masks(0x1, 0x0, 0x1));
}

// ---- The ownership step ----

class KeptAwake : public WholeMap {
protected:
    void SetUp() override {
        WholeMap::SetUp();
        Install();
    }
    /// An enemy of the game's awake kind and state (4, 4) with its word.
    u64 Awake(u32 handle, u16 word, std::array<float, 3> at = {10, 0, 0}) {
        // The word's index is always 0x100 above the handle. An enemy made with handle 0x10 is
        // therefore checked through Word(0x110), and 0x30 through Word(0x130).
        const u64 c = enemies->AddCharacter(handle, 0x100 + handle, 500, at);
        const u64 kind = world->Get<u64>(c + 0x18);
        world->Put<u32>(kind + 0x14, 4);
        world->Put<u32>(kind + 0x10, 4);
        enemies->SetWord(0x100 + handle, word);
        return c;
    }
    // Follows two pointers from the character and writes 3000 at + 0xFC. The tests do this for the
    // enemies whose handles they list in boss_claims.
    void BossSized(u64 c) { world->Put<s32>(world->Get<u64>(world->Get<u64>(c + 0x3B0) + 0x20) + 0xFC, 3000); }
    /// Carol runs these bosses, by the party's vitals board.
    void CarolRuns(std::vector<u32> bosses) {
        MemberVitals carol;
        carol.member = "carol";
        carol.map = kMap;
        carol.vital = Vital::Up;
        // Carol stands on this map at the spot where Awake puts an enemy by default, so neither
        // map nor distance keeps her claim from counting.
        carol.position = {10, 0, 0};
        carol.boss_claims = std::move(bosses);
        Core::Quillmoor::VitalsBoard board;
        board.rows = {carol};
        Coop::TakeServerVitals(board);
    }
};

TEST_F(KeptAwake, WithNoRoleNothingIsWrittenNotEvenForTheDoll) {
    const u64 doll = Awake(0x10, 0x8000);
    enemies->NameEntity(doll, Coop::kDollEntityId);
    Awake(0x11, 0x8000);
    Coop::enemy_role = 0;
    OwnershipStep();
    // With no role the words keep 0x8000. The same two enemies are then stepped under the owner
    // role, so the role is the one thing that differs.
    EXPECT_EQ(enemies->Word(0x110), 0x8000);
    EXPECT_EQ(enemies->Word(0x111), 0x8000);

    Coop::enemy_role = static_cast<u8>(EnemyRole::Owner);
    const std::string log = OwnershipStep();
    EXPECT_EQ(enemies->Word(0x110), 0x0001) << "the doll stays with this game";
    EXPECT_EQ(enemies->Word(0x111), 0x0001);
    // Two words changed but the line counts 1: the doll is left out of the number of enemies taken
    // back.
    EXPECT_NE(log.find("Quillmoor enemy owner: runs 1 awake enemies the game let go"), std::string::npos) << log;
}

TEST_F(KeptAwake, AnotherMembersBossIsLetGoUnlessItsWordIsAlreadyNegative) {
    // Read as signed 16-bit values, 0xFFFE is -2 and 0x0000 is 0. The step writes 0xFFFF, which is
    // -1, over the second word and leaves a word that is already negative.
    const u64 negative = Awake(0x20, 0xFFFE);
    const u64 running = Awake(0x21, 0x0000);
    BossSized(negative);
    BossSized(running);
    CarolRuns({0x20, 0x21});
    OwnershipStep();
    EXPECT_EQ(enemies->Word(0x120), 0xFFFE) << "left alone";
    EXPECT_EQ(enemies->Word(0x121), 0xFFFF);
}

TEST_F(KeptAwake, AHandedOutEnemyIsNotPulledBack) {
    Awake(0x30, 0x8000);
    Awake(0x31, 0x8000);
    {
        const std::lock_guard lock(Coop::hand_out_mutex);
        // The hand-out names the word index 0x130, not the handle 0x30, and carries the time it
        // was made, which decides how long it holds the owner back.
        Coop::handed_by_me["carol-id"] = {{0x130}, Coop::SteadyMilliseconds()};
    }
    std::string log = OwnershipStep();
    EXPECT_EQ(enemies->Word(0x130), 0x8000) << "carol's game runs it for now";
    EXPECT_EQ(enemies->Word(0x131), 0x0001);
    EXPECT_NE(log.find("Quillmoor enemy owner: the game handed 1 enemies to the others"), std::string::npos) << log;

    // A second later the hand-out is stale: the owner takes it back.
    clock->Advance(1000);
    // At an age of exactly 1000 ms the hand-out no longer counts, so the word goes from 0x8000 to
    // 0x0001 like that of the other enemy.
    OwnershipStep();
    EXPECT_EQ(enemies->Word(0x130), 0x0001);
}

TEST_F(KeptAwake, AFollowingHostLetsItsEnemiesGoButTheBossItRuns) {
    Coop::enemy_role = static_cast<u8>(EnemyRole::Follower);
    const u64 boss = Awake(0x40, 0x0000);
    Awake(0x41, 0x0000);
    BossSized(boss);
    MemberVitals own;
    // This row is the local player's own, under the name it has on the board. Its claim to handle
    // 0x40 is what keeps the boss here while the plain enemy is let go.
    own.member = "guest";
    own.map = kMap;
    own.vital = Vital::Up;
    own.position = {10, 0, 0};
    own.boss_claims = {0x40};
    Core::Quillmoor::VitalsBoard board;
    board.rows = {own};
    Coop::TakeServerVitals(board);
    const std::string log = OwnershipStep();
    EXPECT_EQ(enemies->Word(0x140), 0x0000) << "this game runs the boss";
    EXPECT_EQ(enemies->Word(0x141), 0xFFFF);
    EXPECT_NE(log.find("Quillmoor enemy owner: this host follows the map's owner; let its game's 1 enemies go"),
              std::string::npos)
        << log;

    // A guest that follows leaves the words to the owner tick.
    InSession(true);
    // The step before left 0xFFFF in this word. It is set back to 0 so that a write by the guest's
    // step would show.
    enemies->SetWord(0x141, 0);
    OwnershipStep();
    EXPECT_EQ(enemies->Word(0x141), 0x0000);
}

TEST_F(KeptAwake, TheOwnerMarksItsRunningAwakeEnemiesForTheGameToSend) {
    // The ownership table's first block with its position entries and send flags.
    const u64 block = world->Get<u64>(enemies->table() + 0x10);
    // Each index has a 24-byte entry of six floats and a 2-byte flag word. Index 0x110 thus has
    // its entry at 24 * 0x110 = 0x1980 and its flags at 0x220.
    const u64 entries = world->Allocate(24 * 0x800);
    const u64 flags = world->Allocate(2 * 0x800);
    world->Put(block + 0x20, entries);
    world->Put(block + 0x38, flags);
    const u64 runs = Awake(0x10, 0x0000, {7, 8, 9});
    const u64 hidden = Awake(0x11, 0x0000);
    world->Put<u8>(hidden + 0x28, 1);
    // A bit is set beforehand to show that marking keeps the others: 0x4 | 0x2 = 0x6. The second
    // enemy's flags stay 0.
    world->Put<u16>(flags + 2 * 0x110, 0x4);
    const u64 physics = world->Get<u64>(world->Get<u64>(runs + 0x3B0) + 0x68);
    // The entry is expected to hold the position followed by these three values. All six numbers
    // are exact in binary, so the floats can be compared for equality.
    world->Put(physics + 0x1D0, std::array<float, 3>{0.5f, 0.25f, 0.125f});
    const std::string log = OwnershipStep();
    const std::array<float, 6> sent{7, 8, 9, 0.5f, 0.25f, 0.125f};
    const auto entry = world->Get<std::array<float, 6>>(entries + 24 * 0x110);
    EXPECT_EQ(entry, sent);
    EXPECT_EQ(world->Get<u16>(flags + 2 * 0x110), 0x6);
    EXPECT_EQ(world->Get<u16>(flags + 2 * 0x111), 0x0) << "taken out by its byte at + 0x28";
    EXPECT_NE(log.find("Quillmoor enemy owner: marked 1 enemies to send"), std::string::npos) << log;
}

TEST_F(WholeMap, TheWakeStateLineOfTheTraceIsWrittenWhenItChanges) {
    Install();
    Coop::InstallEnemyRunners();
    Coop::SetCoopTraceOn(true);
    const u64 copy = AddCopy(Masks(0x2, 0x2, 0x2));
    world->Put<u32>(copy + 0x08, 0x7100);
    AddRecord(Masks(0x1, 0x0, 0x1));
    // The clock moves before the tick runs, so the argument is the time between this tick and the
    // last one.
    const auto tick = [&](s64 ms) {
        clock->Advance(ms);
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        return ::testing::internal::GetCapturedStderr();
    };
    std::string log = tick(100);
    EXPECT_EQ(CountOf(log, "Quillmoor wake groups: budget "), 1) << log;
    EXPECT_NE(log.find(" | block 0xb000 b 1.0.0.0.0.0.0.0 a 0.0.0.0.0.0.0.0 d 1.0.0.0.0.0.0.0"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" | player 0x7100 b 2.0.0.0.0.0.0.0"), std::string::npos) << log;
    EXPECT_EQ(CountOf(tick(1000), "Quillmoor wake groups: "), 0) << "at most every 2000 ms";
    // 2000 ms have now passed since the first line, so time no longer holds it back; the unchanged
    // text does. The next tick has both the time and a changed record.
    EXPECT_EQ(CountOf(tick(1000), "Quillmoor wake groups: "), 0) << "the same text";
    PutRecord(records[0], Masks(0x9, 0x0, 0x1));
    log = tick(2000);
    EXPECT_NE(log.find(" | block 0xb000 b 9."), std::string::npos) << log;
    Coop::SetCoopTraceOn(false);
}

TEST_F(KeptAwake, EnemiesByMeNamesAtMostEightNearThisPlayer) {
    enemies->MoveTo(world->local(), {0, 0, 0});
    // Ten enemies stand at x = 0 to 9 and z = 3, added nearest first, and one more at z = 40. With
    // a limit of eight, 0x50 to 0x57 remain and 0x58, 0x59 and 0x70 fall out.
    for (u32 i = 0; i < 10; ++i) {
        enemies->AddCharacter(0x50 + i, 0x150 + i, 500, {static_cast<float>(i), 0, 3});
    }
    enemies->AddCharacter(0x70, 0x170, 500, {0, 0, 40});
    const std::vector<std::pair<u32, u32>> mine = Coop::EnemiesByMe();
    ASSERT_EQ(mine.size(), 8u);
    EXPECT_EQ(mine.front(), (std::pair<u32, u32>{0x50, 0x150}));
    EXPECT_EQ(mine.back(), (std::pair<u32, u32>{0x57, 0x157}));
}

} // namespace wake_groups_test
} // namespace
} // namespace EnemyTest
