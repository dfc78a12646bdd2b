// The enemy owner tick over a synthetic character table and ownership table:
// the role, the ownership words, the take-over fights and put-back window,
// the word and doll lookups, the sync periods with the traffic counters, and
// the jump watch.

#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "qmcoop/guest_hooks.h"

namespace EnemyTest {
namespace {

using Core::Quillmoor::EnemyOwnerEntry;

// Each test fills the ownership list on the fake server, sets enemies and their ownership words in
// the synthetic tables, runs a tick and reads the words and the log back. Roles and timers live in
// Coop globals, so the order of ticks inside a test matters, and time moves only when a test
// advances the clock. The local player stands at the origin, from which the jump watch measures
// its range.
class OwnerTick : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        enemies->AddExisting(world->local());
        enemies->MoveTo(world->local(), {0, 0, 0});
    }
    // Replaces the whole list with one entry, so naming an owner for one map drops whatever entry
    // another map had. Epoch 1 stands for a map that has not changed hands yet.
    void Own(const std::string& owner, u64 epoch = 1, u32 map = kMap) { server.owners = {{map, owner, epoch}}; }
    // The session state is read anew on each call, so a test that leaves the session sees the
    // effect on its next tick.
    void Tick(u32 map = kMap) { Coop::TickEnemyOwner(Coop::InPartySession(), map); }
    // The capture holds only what this one tick wrote to stderr, which lets a test count a line
    // per tick and show that an unchanged state logs nothing.
    std::string TickLogged(u32 map = kMap) {
        ::testing::internal::CaptureStderr();
        Tick(map);
        return ::testing::internal::GetCapturedStderr();
    }
};

// Walks the list through each way a role can come out. The owner's name is given only to a
// follower: a game that owns the map itself reports an empty name, as does one without a role.
TEST_F(OwnerTick, RoleComesFromTheOwnerList) {
    InSession(true);
    struct Case {
        std::vector<EnemyOwnerEntry> owners;
        std::string member;
        u32 map;
        EnemyRole role;
        std::string owner_member;
    };
    // Five different gaps lead to no role: map 0, no member name of its own, an entry for another
    // map, an entry with an empty owner, and an empty list. An empty owner must not match an empty
    // member name.
    const std::vector<Case> cases = {
        {{{kMap, "guest", 1}}, "guest", kMap, EnemyRole::Owner, ""},
        {{{kMap, "host", 1}}, "guest", kMap, EnemyRole::Follower, "host"},
        {{{kMap, "host", 1}}, "guest", 0, EnemyRole::None, ""},
        {{{kMap, "host", 1}}, "", kMap, EnemyRole::None, ""},
        {{{kOtherMap, "host", 1}}, "guest", kMap, EnemyRole::None, ""},
        {{{kMap, "", 1}}, "guest", kMap, EnemyRole::None, ""},
        {{}, "guest", kMap, EnemyRole::None, ""},
    };
    for (const Case& c : cases) {
        server.owners = c.owners;
        {
            // The lock ends with this block, so it is not held while the tick below runs.
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = c.member;
        }
        Tick(c.map);
        EXPECT_EQ(Coop::CurrentEnemyRole(), c.role) << c.member << " " << c.map;
        EXPECT_EQ(Coop::CurrentEnemyOwner(), c.owner_member);
    }
    // Outside a party session the role is none whatever the list says.
    server.owners = {{kMap, "guest", 1}};
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_member = "guest";
    }
    // The list and the member name now match the first case above, which gave the owner role, so
    // only the missing session can turn the role to none.
    OutOfSession();
    Tick();
    EXPECT_EQ(Coop::CurrentEnemyRole(), EnemyRole::None);
}

// Goes through the outer tick, which takes its map from the game state that Play sets, not from an
// argument. One call must run the enemy step once: one watch tick, one hello and frame serial 1.
TEST_F(OwnerTick, ThePlayersOnThisMapPartRunsTheEnemyStepAndTheOwnerTick) {
    InSession(true);
    Own("host");
    enemies->AddCharacter(0x10, 0x21);
    Coop::TickPlayersOnThisMap();
    EXPECT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Follower);
    // The second argument of AddCharacter is the entity handle that selects the ownership word;
    // the first, 0x10, is the character's own handle. A follower's word reads 0xFFFF, an owner's
    // 0x0000.
    EXPECT_EQ(enemies->Word(0x21), 0xFFFF);
    EXPECT_EQ(server.ticks.size(), 1u) << "the enemy step's watch reached the party's log";
    EXPECT_EQ(server.hellos, 1);
    EXPECT_EQ(Coop::EnemyFrameSerial(), 1u);

    // Map 0xFFFFFFFF is no map: the role is none.
    Play(0xFFFFFFFF);
    Coop::TickPlayersOnThisMap();
    EXPECT_EQ(Coop::CurrentEnemyRole(), EnemyRole::None);
}

// The two bad records are put in the table ahead of the enemy, so the enemy's word can only change
// if the walk skips them and goes on.
TEST_F(OwnerTick, UnreadableCharactersAndAMissingManagerAreAbsent) {
    InSession(true);
    Own("guest");
    CoopGame::GuestPage page;
    page.MakeReadOnly();
    // An address that cannot be read is dropped from the records altogether, while the read-only
    // one below is kept and counts as dead through its HP of 0.
    enemies->AddExisting(CoopGame::GuestPage::Unmapped());
    enemies->AddExisting(page.address() + 0x100); // readable, without modules: its HP reads 0
    enemies->AddCharacter(0x10, 0x21);
    // Starts the word as following, so that the owner's write of 0x0000 shows.
    enemies->SetWord(0x21, 0xFFFF);
    Tick();
    EXPECT_EQ(enemies->Word(0x21), 0x0000);
    const std::vector<u64> records = Coop::CharacterRecords(enemies->manager());
    EXPECT_EQ(records.size(), 3u) << "the local player, the read-only record and the enemy";

    // No character manager: nothing is written and nothing breaks.
    enemies->SetWord(0x21, 0xFFFF);
    // With the manager's global at 0 there is no table to walk. The word was set back to 0xFFFF
    // first, and a tick that still found the enemy would clear it, as the first one did.
    CoopGame::SetGlobal(*game, Coop::kPlayerManagerPlace, 0);
    Tick();
    EXPECT_EQ(enemies->Word(0x21), 0xFFFF);
    EXPECT_EQ(Coop::DollCharacter(), 0u);
}

// InSession(false) makes this game the host while its member name is still "guest", so the entry
// gives it the owner role. The role is taken as usual; only the writing of words is left out on
// the host.
TEST_F(OwnerTick, TheHostAsOwnerWritesNoWord) {
    InSession(false);
    Own("guest");
    enemies->AddCharacter(0x10, 0x21);
    enemies->SetWord(0x21, 0xFFFF);
    Tick();
    EXPECT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Owner);
    EXPECT_EQ(enemies->Word(0x21), 0xFFFF);
}

// Five words start as following and two may be cleared. The others belong to a dead enemy, the
// doll and the local player, which an owner must leave alone even though they sit in the same
// character table.
TEST_F(OwnerTick, AGuestOwnerRunsLiveNonPlayerCharactersOnly) {
    InSession(true);
    Own("guest");
    enemies->AddCharacter(0x10, 0x21);
    // The third argument is the HP; 0 makes this one dead from the start.
    const u64 dead = enemies->AddCharacter(0x11, 0x22, 0);
    const u64 doll = enemies->AddCharacter(0x12, 0x23);
    enemies->NameEntity(doll, Coop::kDollEntityId);
    // Gives the local player an entity handle with a real word behind it. Without one, its word
    // could not show whether the tick had skipped the player.
    world->Put<u32>(world->local() + 0x90, 0x24);
    enemies->AddCharacter(0x13, 0x25);
    for (const u32 entity : {0x21u, 0x22u, 0x23u, 0x24u}) {
        enemies->SetWord(entity, 0xFFFF);
    }
    // The whole word is cleared afterwards, not just bit 15: 0x8001 becomes 0x0000.
    enemies->SetWord(0x25, 0x8001); // bit 15 alone counts as following
    const std::string log = TickLogged();
    EXPECT_EQ(enemies->Word(0x21), 0x0000);
    EXPECT_EQ(enemies->Word(0x25), 0x0000);
    EXPECT_EQ(enemies->Word(0x22), 0xFFFF) << "dead";
    EXPECT_EQ(enemies->Word(0x23), 0xFFFF) << "the doll";
    EXPECT_EQ(enemies->Word(0x24), 0xFFFF) << "the local player";
    EXPECT_NE(log.find("Quillmoor party: enemy owner: took over 2 enemies on map 0xa0b0000"), std::string::npos)
        << log;
    (void)dead;

    // The same role on the next tick writes only what the game changed since.
    enemies->SetWord(0x21, 0xFFFF);
    // The count is of words written in this tick, not of enemies owned: 0x25 is still 0x0000 from
    // the tick before, so only 0x21 is counted.
    const std::string again = TickLogged();
    EXPECT_EQ(enemies->Word(0x21), 0x0000);
    EXPECT_NE(again.find("took over 1 enemies"), std::string::npos) << again;
}

// Stands in for the boss runner lookup and gives this game's own member name for whatever
// character it is asked about.
std::string MeRunsIt(u64) {
    return "guest";
}
// The same lookup naming another member, so a boss asked about must be followed here.
std::string HostRunsIt(u64) {
    return "host";
}

// A follower sets words to 0xFFFF with two exceptions, which keep or get 0x0000: enemies the owner
// handed to it a short while ago, and bosses whose runner is this member.
TEST_F(OwnerTick, AFollowerFollowsButForHandOutsAndTheBossesItRuns) {
    InSession(true);
    Own("host");
    enemies->AddCharacter(0x10, 0x21);
    enemies->AddCharacter(0x11, 0x22);
    const u64 boss = enemies->AddCharacter(0x12, 0x23);
    enemies->MakeBoss(boss);
    enemies->SetWord(0x23, 0xFFFF);
    {
        const std::lock_guard lock(Coop::hand_out_mutex);
        // The hand-out lists entity handles, here 0x22, not the character handle 0x11, and carries
        // the time it was heard, from which its age is taken.
        Coop::handed_to_me = {{0x22}, Coop::SteadyMilliseconds()};
    }
    Coop::enemy_seams.boss_runner_of = MeRunsIt;
    const std::string log = TickLogged();
    EXPECT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Follower);
    EXPECT_EQ(enemies->Word(0x21), 0xFFFF);
    EXPECT_EQ(enemies->Word(0x22), 0x0000) << "handed to this game";
    EXPECT_EQ(enemies->Word(0x23), 0x0000) << "its own boss";
    EXPECT_NE(log.find("Quillmoor party: enemy follower runs 1 enemies the owner handed it"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Quillmoor party: enemy owner: handed 2 enemies"), std::string::npos) << log;

    // Another member's boss is followed; a hand-out a second old no longer counts.
    Coop::enemy_seams.boss_runner_of = HostRunsIt;
    enemies->SetWord(0x23, 0x0000);
    // The hand-out is now exactly 1000 ms old and already too old, so 0x22 goes from 0x0000 to
    // 0xFFFF.
    clock->Advance(1000);
    Tick();
    EXPECT_EQ(enemies->Word(0x23), 0xFFFF);
    EXPECT_EQ(enemies->Word(0x22), 0xFFFF);
}

// The stubs below are plain functions without captures, so their data passes through these
// variables. They outlive a test, which is why the test sets or clears them before its first tick.
std::vector<Core::Quillmoor::EnemyPlace> places;
std::vector<u32> given;
std::vector<Core::Quillmoor::EnemyPlace> PlacesNow() {
    return places;
}
// Notes the enemy and reports the fight as given. Setting memory to false says the enemy held no
// target at all, which selects the "held no live target" wording in the log.
bool GiveFight(const Core::Quillmoor::EnemyPlace& place, bool& memory) {
    given.push_back(place.enemy);
    memory = false;
    return true;
}

// When this game stops owning a map, the enemies then fighting are filed with the map and the
// time. Becoming owner of the same map in under 5000 ms gives those fights back; here 4000 ms
// pass.
TEST_F(OwnerTick, LeftFightsAreReGivenOnTheSameMapWithinFiveSeconds) {
    InSession(true);
    // The last field marks a fight. Only 0x51 has it, so 0x52 must never show up among the given
    // ones.
    places = {{0x51, {}, 0, true}, {0x52, {}, 0, false}};
    given.clear();
    Coop::enemy_seams.enemy_places_now = PlacesNow;
    Coop::enemy_seams.give_fight_on = GiveFight;

    Own("guest");
    Tick();
    Own("host");
    Tick(); // leaves: the fighting 0x51 is filed
    clock->Advance(4000);
    Own("guest");
    const std::string log = TickLogged();
    EXPECT_NE(log.find("runs map 0xa0b0000 again: its 1 fights go on"), std::string::npos) << log;
    EXPECT_EQ(given, std::vector<u32>{0x51});
    EXPECT_NE(log.find("enemy 51 of the take-over held no live target: it goes for this player"), std::string::npos);

    // Once a second, during 15 s.
    clock->Advance(500);
    Tick();
    EXPECT_EQ(given.size(), 1u);
    // Counted from the return, the rounds fall at 1500, 2500 and so on to 14500 ms. With the first
    // one at 0 that makes about 15 gifts, and the check asks for at least 14. The tick after the
    // loop comes at 15500 ms, past the window.
    for (int second = 1; second < 15; ++second) {
        clock->Advance(1000);
        Tick();
    }
    const std::size_t within = given.size();
    EXPECT_GE(within, 14u);
    clock->Advance(1000);
    Tick();
    EXPECT_EQ(given.size(), within) << "past 15 s";

    // After 5 s, or on another map, nothing is re-given.
    for (const auto& [wait, map] : std::vector<std::pair<s64, u32>>{{5000, kMap}, {100, kOtherMap}}) {
        given.clear();
        Own("host", 1, kMap);
        Tick(kMap);
        clock->Advance(wait);
        Own("guest", 1, map);
        Tick(map);
        EXPECT_TRUE(given.empty()) << wait;
        // Back to owning the first map, so the next pair again has fights to leave behind.
        Own("guest", 1, kMap);
        Tick(kMap);
    }
}

int put_backs = 0;
// Answers false each time, and the tick then asks again for as long as the window is open, so the
// counter shows when it closes.
bool PutBack(u32) {
    ++put_backs;
    return false;
}

// The window in which the last owner's places may be put back opens only when a map changes hands.
// A first owner, at epoch 1, has no earlier owner's places to apply, so the start time stays 0.
TEST_F(OwnerTick, OnlyATakeOverOpensThePutBackWindow) {
    InSession(true);
    Coop::enemy_seams.put_back_owners_places = PutBack;
    put_backs = 0;
    Own("guest", 1);
    Tick();
    EXPECT_EQ(put_backs, 0);
    EXPECT_EQ(Coop::became_owner_ms.load(), 0);

    Own("host", 2);
    Tick();
    Own("guest", 2);
    Tick();
    EXPECT_EQ(put_backs, 1);
    EXPECT_EQ(Coop::became_owner_ms.load(), Coop::SteadyMilliseconds());
    // The stub is called at 0 ms and at 2999 ms after the take-over, which makes 2. At 3000 ms it
    // is not called any more, so the limit itself lies outside the window.
    clock->Advance(2999);
    Tick();
    EXPECT_EQ(put_backs, 2);
    clock->Advance(1);
    Tick();
    EXPECT_EQ(put_backs, 2) << "the window is 3000 ms";
}

// An entity handle splits into a block number above bit 11 and a word index in the low 11 bits:
// 0x21 is block 0, word 33. Every part is checked before an address is formed, and a refusal comes
// back as 0.
TEST_F(OwnerTick, WordLookupRefusesBit31AndOutOfRangeIndexes) {
    const u64 c = enemies->AddCharacter(0x10, 0x21);
    const u64 manager = enemies->manager();
    EXPECT_EQ(Coop::OwnershipWordAddress(manager, c), enemies->word_address(0x21));
    struct Case {
        u32 entity;
        bool word;
    };
    // The second handle is 0xFFFF, block 31 and word 2047, the last of both; the third is block 0
    // with the same last index. The first would name a good word but for bit 31.
    for (const Case& k : std::vector<Case>{{0x8000'0021u, false}, {(31u << 11) | 0x7FF, true}, {0x7FF, true}}) {
        world->Put<u32>(c + 0x90, k.entity);
        EXPECT_EQ(Coop::OwnershipWordAddress(manager, c) != 0, k.word) << std::hex << k.entity;
    }
    // Fewer blocks or words than the handle names.
    world->Put<u32>(c + 0x90, (3u << 11) | 5);
    // Three blocks are numbers 0 to 2, so block 3 is one past the end. The count is set back to 32
    // below, to leave the word count as the only limit under test.
    world->Put<s32>(enemies->table() + 0x08, 3);
    EXPECT_EQ(Coop::OwnershipWordAddress(manager, c), 0u);
    world->Put<s32>(enemies->table() + 0x08, 32);
    const u64 block = world->Get<u64>(enemies->table() + 0x10 + 8 * 3);
    // The block holds its own word count: with 5 words the last index is 4 and index 5 is refused,
    // with 6 it is accepted.
    world->Put<s32>(block + 0x10, 5);
    EXPECT_EQ(Coop::OwnershipWordAddress(manager, c), 0u);
    world->Put<s32>(block + 0x10, 6);
    EXPECT_NE(Coop::OwnershipWordAddress(manager, c), 0u);
    // A table below the pointer floor.
    world->Put<u64>(manager + 0xA40, 0x8000);
    // The pointer is not null, so a test for zero alone would let it through and read the table
    // from that address.
    EXPECT_EQ(Coop::OwnershipWordAddress(manager, c), 0u);
}

// A search that finds nothing is kept for a second just like a hit. The doll gets its name right
// after the first miss, is still reported as absent at 999 ms and is found at 1000 ms.
TEST_F(OwnerTick, TheDollIsCachedForASecond) {
    const u64 doll = enemies->AddCharacter(0x12, 0x23);
    const u64 other = enemies->AddCharacter(0x13, 0x24);
    // Another named character, so that the search has to compare the id and not merely find that
    // there is one.
    enemies->NameEntity(other, 77);
    EXPECT_EQ(Coop::DollCharacter(), 0u);
    enemies->NameEntity(doll, Coop::kDollEntityId);
    clock->Advance(999);
    EXPECT_EQ(Coop::DollCharacter(), 0u) << "cached";
    clock->Advance(1);
    EXPECT_EQ(Coop::DollCharacter(), doll);
    // The map goes from a character's address to the id given by NameEntity, which is not the
    // entity handle that selects its ownership word.
    const auto ids = Coop::CharacterEntityIds(enemies->manager());
    EXPECT_EQ(ids.at(other), 77u);
    EXPECT_EQ(ids.at(doll), Coop::kDollEntityId);
}

// With a role, all three periods are shortened; once the owner list is empty they go to 0.25, 3
// and 5 s. Only the position period is named in the log, and only on the tick that changes it.
TEST_F(OwnerTick, SyncPeriodsFollowTheRoleAndAreLoggedOnChange) {
    InSession(true);
    Own("host");
    std::string log = TickLogged();
    EXPECT_FLOAT_EQ(enemies->Period(0x64C), 0.1f);
    EXPECT_FLOAT_EQ(enemies->Period(0x630), 0.25f);
    EXPECT_FLOAT_EQ(enemies->Period(0x638), 0.25f);
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy positions go out every 0.10 s"), 1) << log;
    log = TickLogged();
    EXPECT_EQ(CountOf(log, "enemy positions go out"), 0) << "unchanged";

    server.owners.clear();
    log = TickLogged();
    EXPECT_FLOAT_EQ(enemies->Period(0x64C), 0.25f);
    EXPECT_FLOAT_EQ(enemies->Period(0x630), 3.0f);
    EXPECT_FLOAT_EQ(enemies->Period(0x638), 5.0f);
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy positions go out every 0.25 s"), 1) << log;
}

// Each pair holds the same number twice, so the 77 and 78 in the report match whichever half it
// prints.
std::vector<std::pair<u32, u32>> EnemiesByMe() {
    return {{0x77, 0x77}, {0x78, 0x78}};
}

// Feeds the hooks the register values they read and checks the rates in the log. A rate is the
// count divided by the 10 s window, so one packet shows as 0.1.
TEST_F(OwnerTick, TheGamesPacketHooksCountTheEnemyTraffic) {
    InSession(true);
    // This global outlives the test and is set back on the last line. The checks are all EXPECT,
    // which do not return; an ASSERT failing in between would leave it on for later tests.
    Coop::enemy_owner_installed = true;
    // Returns the hook's decision, where true means the packet is held back. The channel goes in
    // rdx, the buffer in rcx and the length in r8.
    const auto game_sends = [&](u32 channel) {
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rdx = channel;
        snapshot.rcx = world->Allocate(16);
        snapshot.r8 = 8;
        return Coop::DecidePacketSend(0, &snapshot);
    };
    Own("guest");
    Tick(); // the window starts
    EXPECT_FALSE(game_sends(4));
    EXPECT_TRUE(game_sends(21)) << "the owner holds its own hits";
    clock->Advance(10000);
    std::string log = TickLogged();
    EXPECT_NE(log.find("Quillmoor party: enemy owner on map 0xa0b0000:"), std::string::npos) << log;
    EXPECT_NE(log.find("positions 0.1, HP 0.0,"), std::string::npos) << log;
    EXPECT_NE(log.find("hits 0.0"), std::string::npos) << "a held packet never left: " << log;

    // A follower counts the enemy position packets its receive checks see.
    Own("host");
    Tick();
    const u64 record = world->Allocate(0x68);
    // The first check reads the channel from the record in rbx, at 0x64, and the second takes it
    // straight from rax. One packet on channel 4 through each makes 2 in 10 s, the 0.2 below; the
    // one on channel 5 is no position packet.
    world->Put<u32>(record + 0x64, 4);
    Core::GuestRegisterSnapshot reliable{};
    reliable.rbx = record;
    Core::GuestRegisterSnapshot unreliable{};
    unreliable.rax = 4;
    Coop::DecidePacketReceived(0, &reliable);
    Coop::DecidePacketReceived(1, &unreliable);
    unreliable.rax = 5;
    Coop::DecidePacketReceived(1, &unreliable);
    clock->Advance(10000);
    log = TickLogged();
    EXPECT_NE(log.find("positions in 0.2 packets"), std::string::npos) << log;
    Coop::enemy_owner_installed = false;
}

// Fills the counters while there is no role, lets that window end, and then checks that a
// follower's first report holds none of it. The ten packets on channel 4 would otherwise show as
// positions 1.0.
TEST_F(OwnerTick, TheTrafficReportEmptiesItsCountersWhateverTheRole) {
    InSession(true);
    Coop::enemy_seams.enemies_by_me = EnemiesByMe;
    Tick(); // the window starts
    for (int i = 0; i < 10; ++i) {
        Coop::CountEnemyPacketSent(4);
    }
    Coop::CountEnemyPacketSent(68);
    clock->Advance(10000);
    std::string log = TickLogged();
    EXPECT_EQ(CountOf(log, "sent per s"), 0) << "no role, no line";

    Own("host");
    Tick();
    Core::GuestRegisterSnapshot regs{};
    const u64 entry = world->Allocate(16);
    world->Put<u32>(entry, 0x77);
    // The hook sees r12 just past the enemy's handle and has to read the four bytes before it. Two
    // calls give the 0.2 for enemy 77; 78 is listed with 0.0 because the stub names it too.
    regs.r12 = entry + 4;
    Coop::CountPositionTaken(0, &regs);
    Coop::CountPositionTaken(0, &regs);
    Coop::CountPositionPacketIn();
    Coop::CountEnemyPacketSent(5);
    clock->Advance(10000);
    log = TickLogged();
    EXPECT_NE(log.find("Quillmoor party: enemy follower on map 0xa0b0000:"), std::string::npos) << log;
    EXPECT_NE(log.find("positions 0.0, HP 0.1,"), std::string::npos) << "the earlier window was emptied: " << log;
    EXPECT_NE(log.find("positions in 0.1 packets and 0.2 entries read per s; positions taken per s by this "
                       "player: 77 0.2, 78 0.0"),
              std::string::npos)
        << log;
}

// The watch compares each enemy with its place on the tick before and logs a move of more than
// 0.75 m, for enemies near the local player only. That distance is taken without height, but the
// jump itself includes it.
TEST_F(OwnerTick, JumpsOverThreeQuartersOfAMetreAreLogged) {
    InSession(true);
    Own("host");
    const u64 near = enemies->AddCharacter(0x31, 0x41, 500, {10, 0, 0});
    const u64 far = enemies->AddCharacter(0x32, 0x42, 500, {26, 0, 0});
    // At 50 m up but 24 m along the ground this one is still watched, while the enemy 26 m away is
    // not, though it moves 4 m below.
    const u64 edge = enemies->AddCharacter(0x33, 0x43, 500, {0, 50, 24});
    std::string log = TickLogged();
    EXPECT_EQ(CountOf(log, "jumped"), 0) << "first sight: " << log;

    enemies->MoveTo(near, {10.7f, 0, 0});
    enemies->MoveTo(far, {30, 0, 0});
    log = TickLogged();
    EXPECT_EQ(CountOf(log, "jumped"), 0) << log;

    // From 10.7 to 11.5 is 0.8 m and is logged as such. Measured from the first sight at 10 it
    // would have been 1.5 m.
    enemies->MoveTo(near, {11.5f, 0, 0});
    enemies->MoveTo(edge, {0, 52, 24});
    log = TickLogged();
    EXPECT_NE(log.find("Quillmoor party: enemy 31 jumped 0.8 m in one frame (word ffff"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor party: enemy 33 jumped 2.0 m"), std::string::npos) << "height does not count";
    EXPECT_EQ(CountOf(log, "enemy 32 jumped"), 0);

    // Losing the role forgets the positions: no jump right after it returns.
    server.owners.clear();
    // A tick without a role has to run here, since that is what drops the stored places. The enemy
    // then moves 8.5 m, and the next tick counts as first sight.
    Tick();
    Own("host");
    enemies->MoveTo(near, {20, 0, 0});
    log = TickLogged();
    EXPECT_EQ(CountOf(log, "jumped"), 0) << log;
}

// The watch notes each word and logs when it differs from the last tick's. The host's game is used
// because a guest owner's tick would write 0x0000 back over the 0xFFFF set below.
TEST_F(OwnerTick, AWordThatFlipsIsLoggedOnce) {
    InSession(true);
    Own("guest");
    Coop::party_controller.reset(); // the host: its words stay as the game writes them
    InSession(false);
    enemies->AddCharacter(0x31, 0x41, 500, {5, 0, 0});
    // The first tick only notes the word; the change has to come after it to count as a flip.
    Tick();
    enemies->SetWord(0x41, 0xFFFF);
    std::string log = TickLogged();
    EXPECT_EQ(CountOf(log, "Quillmoor party: enemy 31 (41) changes hands: follows"), 1) << log;
    log = TickLogged();
    EXPECT_EQ(CountOf(log, "changes hands"), 0) << log;
}

} // namespace
} // namespace EnemyTest
