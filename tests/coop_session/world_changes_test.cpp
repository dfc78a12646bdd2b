// Party world changes on the game, over the synthetic game image with the
// complete site table, its event-flag manager, the hand-driven clock and the
// fake online service: this game's shared flags reach the service as flag
// proposals through the per-frame tick, the party's flag entries are written
// into the game's flags, the host's map state goes to the log and is applied
// on a guest, the log's entry points keep to the host, and the ritual altars'
// records travel whole, empty, repaired and reloaded.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "emulator/core/install/quillmoor_features.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/convert/world_log_messages.h"
#include "model/party/altar_records.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/flag_table.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "network_transport/transport_support.h"
#include "np/room_rig.h"

namespace SessionTest {
namespace {
namespace world_changes_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::AltarRecord;

constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
// The flag manager keeps its flags in blocks of this many, one bit each, so a block takes 1000 / 8
// = 125 bytes. Flag id divided by 1000 gives the block's number.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = kPerBlock / 8;
/// A door of the party's world: shared, taken from the host's map.
constexpr s32 kDoor = 12204000;
/// A map of the host's world: flags 12240000 to 12249999.
constexpr u32 kMap = 0x16040000;
// Flag n of the map's state is `kMapBase` + n, held in byte n / 8 with the lowest flag in the top
// bit. The offsets in the tests below count from here.
constexpr s32 kMapBase = 12240000;
/// Two lamps' active flags.
constexpr s32 kLampFlags = 12107810;
constexpr u32 kAltarsMap = 0x15000000;
constexpr int kFlagsKind = qmcoop::Envelope::kFlags;
constexpr int kMapStateKind = qmcoop::Envelope::kMapState;
constexpr int kShownKind = qmcoop::Envelope::kShown;
constexpr int kAltarKind = qmcoop::Envelope::kAltarRecord;

// The live altar routines and the player's items, as the tests' game has them.
std::vector<std::uint64_t> reload_calls;
// The fakes are plain C functions with no place for a context, so their calls land in these
// globals. `SetUp` clears both, or one test would see the calls of another.
std::vector<std::uint64_t> empty_calls;

extern "C" bool WorldChangesReloadFake(std::uint64_t state) {
    reload_calls.push_back(state);
    return true;
}
// Answers false where the reload fake answers true. The test of an emptied altar still expects the
// record and the dungeon's flags cleared, so that clearing must not depend on this result.
extern "C" bool WorldChangesEmptyFake(std::uint64_t state) {
    empty_calls.push_back(state);
    return false;
}

// Lists the blocks the fake flag manager will hold. A flag outside them has no storage, and the
// repair test uses that by erasing the blocks of one altar. A test that uses a new flag range
// needs a run added here.
std::map<u32, CoopGame::FakeBlock> GameFlagBlocks() {
    std::map<u32, CoopGame::FakeBlock> blocks;
    const auto add_run = [&](s32 first, s32 flags) {
        // Both ends are rounded down to a block and the last flag counts in. The 40 lamp flags
        // from 12107810 end at 12107849 and need block 12107 alone; the 10000 flags from 12240000
        // need 12240 to 12249. Without the -1 the run would claim block 12250 too.
        for (s32 id = first / static_cast<s32>(kPerBlock); id <= (first + flags - 1) / static_cast<s32>(kPerBlock);
             ++id) {
            blocks[static_cast<u32>(id)] = {{}, 2};
        }
    };
    add_run(kDoor, 1);
    add_run(kLampFlags, 40);
    add_run(kMapBase, 10000);
    add_run(Coop::kCurrentAltarFirstFlag, 6000);
    add_run(Coop::kAltarPickFirstFlag, 7);
    // Each altar gets its record's 6000 flags, which is 750 bytes at eight flags a byte, and two
    // dungeon ranges of 10000. For altar 4 these are 14400000 to 14409999 and 54400000 to
    // 54409999.
    for (s32 altar = 0; altar < Core::Quillmoor::kAltars; ++altar) {
        add_run(Coop::AltarFirstFlag(altar), 6000);
        add_run(14000000 + 100000 * altar, 10000);
        add_run(54000000 + 100000 * altar, 10000);
    }
    return blocks;
}

/// A record of a known chalice dungeon (the standard one of key 10).
AltarRecord DungeonRecord(u8 key = 10) {
    // The result is dereferenced unchecked, so the key must be one that `StandardAltarRecord`
    // knows. The tests use 10, 20, 30 and 40, and different keys give records that can be told
    // apart.
    return *Core::Quillmoor::StandardAltarRecord(key, Core::Quillmoor::EmptyAltarRecord());
}

class WorldChanges : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        // This call fills in `game` and `clock`, which the rest of the set-up uses, so it comes
        // first. The install then runs on the prepared image, and the world and the flag manager
        // are laid into its memory afterwards.
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            // "aa11" is this game throughout the file: the map board and the relay's server link
            // use the same name, and "bb22" is the other member.
            Coop::vitals_member = "aa11";
        }
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 4);
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, GameFlagBlocks());
        {
            const std::lock_guard lock(Coop::flag_board_mutex);
            Coop::flags_to_set.clear();
        }
        // The co-op state lives in namespace variables that outlast a fixture. What the tests fill
        // or time is put back here, so that no test depends on which one ran before it.
        Coop::flag_once = {};
        Coop::altar_reloads.clear();
        Coop::altar_chalices_owed.clear();
        Coop::ResetHostMapStateClock();
        Coop::ResetRitualAltarClock();
        Coop::ResetFlagWatch();
        reload_calls.clear();
        empty_calls.clear();
    }
    void TearDown() override {
        flags.reset();
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    // Time stands still unless a test advances the fake clock, which counts nanoseconds. That is
    // what makes limits such as 2999 against 3000 ms exact.
    s64 NowMs() const { return CoopGame::FakeClock::now_ns.load() / 1'000'000; }

    /// The party controller, a party session (type 3) in the matching state,
    /// this game the host or a guest, playing on the map.
    void InSession(bool guest, u32 map = kMap) {
        // Can be called again in the middle of a test to change the role. Several tests post
        // something as the host and then turn into a guest to read it.
        Core::Quillmoor::PartyController controller;
        controller.mode = guest ? 1 : 0;
        Coop::party_controller = controller;
        Coop::character_slot = 0;
        world->Put<s32>(world->matching() + 0x124, 3);
        Play(map);
    }
    void Play(u32 map) {
        // The map is set in the game's memory and in the place tracker together. With only one of
        // them changed, the co-op code would get two different answers about where the player is.
        world->SetMaps({map}, 0);
        const std::lock_guard lock(Coop::place_mutex);
        Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, map, true, Core::Quillmoor::PlaceCause::Load,
                                 Coop::SteadyMilliseconds());
    }
    /// One exchange with the service after the server world's tick.
    void Exchange(s64 ms = 50) {
        // The clock moves first, so the game and the service see the same time. The service steps
        // after the tick and therefore takes what the game has just sent; its own answers reach
        // the game in the next exchange.
        clock->Advance(ms);
        Coop::TickServerWorld({}, false, NowMs());
        service.Step(NowMs());
    }
    /// The hello, the welcome and the log's start.
    void Join() {
        // Up to 100 exchanges of 50 ms, five seconds of fake time, may pass before the hello. The
        // two exchanges after it carry the welcome and the log's start.
        for (int i = 0; i < 100 && service.Got(qmcoop::Envelope::kHello).empty(); ++i) {
            Exchange();
        }
        ASSERT_FALSE(service.Got(qmcoop::Envelope::kHello).empty());
        Exchange();
        Exchange();
    }
    /// The game's per-frame routine, hooked by the install: the co-op tick.
    void Frame() {
        // Calls the hooked address inside the image, not the tick function, so a test that uses
        // frames also covers the hook that the install placed.
        CoopGame::CallSite(game->base() + kPerFrameRoutine);
        // What the co-op worker compared is applied by the next frame's tick.
        Coop::CoopOffMain().WaitIdle();
    }

    /// A batch of the party's log with these flag entries, as the service sends it.
    void PushFlagEntries(const std::vector<std::pair<s32, bool>>& changes) {
        std::vector<QuillmoorCoop::WorldLogFlagEvent> events;
        u32 number = 0;
        for (const auto& [flag, on] : changes) {
            // Change numbers start at 1, because the counter is raised before it is used.
            events.push_back({++number, flag, on});
        }
        // The change is proposed as "bb22" to the service's real log, so the entries carry the
        // epoch and sequence the game expects. An empty result would leave nothing to push, hence
        // the assertion after it.
        const auto result = service.log.ProposeFlags({"bb22", service.log.epoch, 7, events}, "bb22", NowMs());
        ASSERT_FALSE(result.entries.empty());
        qmcoop::Envelope envelope;
        *envelope.mutable_entries() = QuillmoorCoop::ToMessage(service.log.epoch, service.log.sequence, result.entries);
        service.Push(envelope, NowMs());
    }

    void PutRecord(s32 first, std::span<const u8> record) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            for (u32 bit = 0; bit < 8; ++bit) {
                // The first flag of each group of eight is the byte's top bit. A leading byte
                // 0x1D, binary 0001 1101, turns on flags 3, 4, 5 and 7 counted from `first`.
                flags->Set(first + static_cast<s32>(8 * i + bit), (record[i] & (0x80u >> bit)) != 0);
            }
        }
    }
    AltarRecord GetRecord(s32 first) const {
        // The record has to start as zeros, since the loop only adds bits for flags that are on.
        AltarRecord record{};
        for (std::size_t i = 0; i < record.size(); ++i) {
            for (u32 bit = 0; bit < 8; ++bit) {
                if (flags->Get(first + static_cast<s32>(8 * i + bit))) {
                    record[i] |= static_cast<u8>(0x80u >> bit);
                }
            }
        }
        return record;
    }

    // Members are destroyed from the last to the first. The folder, the game and the clock are
    // declared ahead of the world and the flag manager, which are built over them and must go
    // first.
    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::string installed_log;
    FakeService service;
};

// ---- Shared flags -----------------------------------------------------------------

TEST_F(WorldChanges, ASharedFlagTurnedOnReachesTheServiceAsAProposalWithinTheCycle) {
    InSession(false);
    Join();
    Frame(); // the watch's first cycle: the baseline
    // Must come after the baseline frame. A flag that is already on when the watch first looks is
    // part of the baseline and would not count as a change.
    flags->Set(kDoor, true);
    flags->Set(kMapBase + 3, true); // the host's world, not shared
    const s64 changed = NowMs();
    bool proposed = false;
    // In steps of 50 ms this allows at most 63 frames. The limit is measured on the fake clock, so
    // a slow machine cannot fail the test.
    while (!proposed && NowMs() - changed <= 3100) {
        clock->Advance(50);
        Frame();
        service.Step(NowMs());
        for (const qmcoop::Envelope& envelope : service.Got(kFlagsKind)) {
            for (const auto& event : envelope.flags().changes()) {
                EXPECT_NE(event.flag(), kMapBase + 3);
                proposed = proposed || (event.flag() == kDoor && event.on());
            }
        }
    }
    EXPECT_TRUE(proposed) << "no flag proposal within " << NowMs() - changed << " ms";
}

TEST_F(WorldChanges, ALampThisGameRelitItselfIsLeftOutOfTheProposals) {
    constexpr s32 kRelitLamp = kLampFlags;
    constexpr s32 kLitLamp = kLampFlags + 20;
    InSession(false);
    Join();
    Frame(); // the watch's first cycle: the baseline
    {
        const std::lock_guard lock(Coop::relit_lamps_mutex);
        // Noted before the flag is turned on, as the watch needs the entry by the time it sees the
        // change. The other lamp is lit in the same moment without an entry and serves as the
        // comparison.
        Coop::relit_lamps = {kRelitLamp};
    }
    flags->Set(kRelitLamp, true);
    flags->Set(kLitLamp, true);
    flags->Set(kDoor, true);
    const s64 changed = NowMs();
    bool door = false;
    bool lit = false;
    bool relit = false;
    // The loop ends with the door's proposal, and the lit lamp is checked right after it. All
    // three flags change between the same two frames, so the relit lamp had the same chance to go
    // out.
    while (!door && NowMs() - changed <= 3100) {
        clock->Advance(50);
        Frame();
        service.Step(NowMs());
        for (const qmcoop::Envelope& envelope : service.Got(kFlagsKind)) {
            for (const auto& event : envelope.flags().changes()) {
                door = door || (event.flag() == kDoor && event.on());
                lit = lit || event.flag() == kLitLamp;
                relit = relit || event.flag() == kRelitLamp;
            }
        }
    }
    EXPECT_TRUE(door) << "no flag proposal within " << NowMs() - changed << " ms";
    EXPECT_TRUE(lit) << "a lamp lit by the player is shared";
    EXPECT_FALSE(relit);
    const std::lock_guard lock(Coop::relit_lamps_mutex);
    EXPECT_TRUE(Coop::relit_lamps.empty()) << "each relight is forgotten once seen";
}

TEST_F(WorldChanges, AFlagEntryOfTheLogChangesTheGamesFlag) {
    InSession(true);
    Join();
    ASSERT_FALSE(flags->Get(kDoor));
    PushFlagEntries({{kDoor, true}});
    // The entry has a way to go: the exchange brings it to the stream, the frame works on the log,
    // and the sharing step writes the flag. Ten rounds leave room for that, and the loop stops at
    // the first success.
    for (int i = 0; i < 10 && !flags->Get(kDoor); ++i) {
        Exchange();
        Frame();
        // The players-on-this-map step that writes the party's changes.
        Coop::SetPartyWorldChanges(true);
    }
    EXPECT_TRUE(flags->Get(kDoor));
}

TEST_F(WorldChanges, WhileNotSharingEachFlagKeepsOneEntryAndTheFirstSharingTickWritesThemInOrder) {
    InSession(true);
    constexpr int kFlags = 10;
    const auto flag_of = [](int k) { return kMapBase + 100 * k; };
    const s64 start = NowMs();
    // A thousand rounds of ten entries make 10000 arrivals, of which ten may wait at the end. A
    // list that grew with each arrival would show at once.
    for (int round = 0; round < 1000; ++round) {
        std::vector<QuillmoorCoop::WorldLogEntry> entries;
        // The last round arrives backwards: each flag's latest place moves.
        for (int i = 0; i < kFlags; ++i) {
            const int k = round == 999 ? kFlags - 1 - i : i;
            // The value flips every round for each flag, so an entry kept from round 998 would
            // differ from the right one. In round 999 the sum is odd for k = 0, 2, 4, 6 and 8,
            // which end on; the others end off.
            const bool on = (round + k) % 2 == 1;
            QuillmoorCoop::WorldLogEntry entry;
            entry.kind = on ? QuillmoorCoop::WorldLogKind::FlagOn : QuillmoorCoop::WorldLogKind::FlagOff;
            entry.a = static_cast<u32>(flag_of(k));
            entries.push_back(entry);
        }
        // Past the once-in-10-s memory, so that every arrival counts.
        Coop::ApplyFlagEntries(entries, start + 11000 * round);
        // The tick runs without sharing on purpose. It must neither write the waiting flags nor
        // drop them.
        Coop::SetPartyWorldChanges(false);
    }
    std::vector<std::pair<s32, bool>> waiting;
    {
        const std::lock_guard lock(Coop::flag_board_mutex);
        waiting = Coop::flags_to_set;
    }
    std::vector<std::pair<s32, bool>> expected;
    // The last round arrived from flag 9 down to flag 0, and the waiting list must have that
    // order. Entries left at their first place would give 0 to 9.
    for (int i = 0; i < kFlags; ++i) {
        const int k = kFlags - 1 - i;
        expected.emplace_back(flag_of(k), (999 + k) % 2 == 1);
    }
    EXPECT_EQ(waiting, expected);

    flags->Set(flag_of(0), true); // already as the party has it: not written again
    ::testing::internal::CaptureStderr();
    Coop::SetPartyWorldChanges(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (int k = 0; k < kFlags; ++k) {
        EXPECT_EQ(flags->Get(flag_of(k)), (999 + k) % 2 == 1) << "flag " << flag_of(k);
    }
    // Ten entries wait, five of them on. The five off flags are off already and flag 0 was turned
    // on by hand above, which leaves flags 2, 4, 6 and 8 to write: 4 of 10.
    EXPECT_NE(log.find("Quillmoor party: set 4 of 10 shared flags from the party"), std::string::npos) << log;
    const std::lock_guard lock(Coop::flag_board_mutex);
    EXPECT_TRUE(Coop::flags_to_set.empty());
}

TEST_F(WorldChanges, ALoneGuestsMapStepsJoinTheSharesWhileItOwnsTheEnemiesOrTheHostIsAway) {
    InSession(true);
    clock->Advance(20000);
    // Puts the loading of the world 15 seconds back, so that the cases are judged in settled play.
    // The advance before it makes room for that on the fake clock.
    Coop::world_loaded_ms.store(NowMs() - 15000);
    struct Case {
        const char* name;
        Core::Quillmoor::EnemyRole role;
        std::vector<Core::Quillmoor::MemberMap> board;
        bool shared;
    };
    const std::vector<Case> cases{
        {"following, the host here", Core::Quillmoor::EnemyRole::Follower, {{"aa11", kMap}, {"bb22", kMap}}, false},
        {"the enemies' owner", Core::Quillmoor::EnemyRole::Owner, {{"aa11", kMap}, {"bb22", kMap}}, true},
        {"the host away", Core::Quillmoor::EnemyRole::Follower, {{"aa11", kMap}, {"bb22", 0x16050000}}, true},
    };
    s32 step = kMapBase + 4100; // a map's one-visit step (offsets 4000 to 5999)
    for (const Case& c : cases) {
        // Each case takes a flag of its own, so nothing remembered about the step of an earlier
        // case can decide this one.
        ++step;
        Coop::enemy_role.store(static_cast<u8>(c.role));
        {
            const std::lock_guard lock(Coop::map_board_mutex);
            Coop::map_board = c.board;
            Coop::map_board_member = "aa11";
            // The board is stamped with the present steady time in every case, since the clock
            // moves on between them and the answer about the host rests on this board.
            Coop::map_board_time = Coop::SteadyNanoseconds();
        }
        ::testing::internal::CaptureStderr();
        // The first list holds flags turned on, the second flags turned off. The door must come
        // out as on and the step as off.
        Coop::PostWorldChanges({{kDoor}, {step}});
        const std::string log = ::testing::internal::GetCapturedStderr();
        {
            const std::lock_guard lock(Coop::stream_mutex);
            // Empties the queue between posting and the session's tick, so that the proposals
            // collected below are the ones this tick makes from the posted changes.
            Coop::outbox.clear();
        }
        clock->Advance(600);
        Coop::SessionTick({}, true, NowMs());
        std::vector<std::pair<s32, bool>> proposed;
        {
            const std::lock_guard lock(Coop::stream_mutex);
            for (const qmcoop::Envelope& envelope : Coop::outbox) {
                for (const auto& event : envelope.flags().changes()) {
                    proposed.emplace_back(event.flag(), event.on());
                }
            }
        }
        // The door is shared in all three cases. That shows in the unshared case that a proposal
        // did go out and the step alone was held back.
        EXPECT_NE(std::find(proposed.begin(), proposed.end(), std::pair{kDoor, true}), proposed.end()) << c.name;
        EXPECT_EQ(std::find(proposed.begin(), proposed.end(), std::pair{step, false}) != proposed.end(), c.shared)
            << c.name;
        const std::string line = fmt::format("Quillmoor party: this lone guest's map steps go to the team (-off): -{}",
                                             step);
        EXPECT_EQ(log.find(line) != std::string::npos, c.shared) << c.name << "\n" << log;
    }
}

TEST_F(WorldChanges, TheStartUpNamesTheDoorFlagsThatAreNotKnownOnce) {
    const std::string line = "Quillmoor flag table: 380 of the game's 390 door flags are not known here; they follow "
                             "the maps' row (the host's world)";
    EXPECT_NE(installed_log.find(line), std::string::npos) << installed_log;
    ::testing::internal::CaptureStderr();
    // Runs the install a second time over the same image. The line about the unknown door flags
    // was in the first log and must not appear again.
    Coop::InstallCoopFeatures(game->base(), CoopGame::kImageSize);
    const std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again.find("Quillmoor flag table"), std::string::npos) << again;
}

// ---- The log's entry points ---------------------------------------------------------

TEST_F(WorldChanges, AGuestPutsNothingOnTheLogAndTheReadsKeepToTheHost) {
    InSession(true);
    Join();
    const std::vector<QuillmoorCoop::CharacterShown> shown{{10, true, false, true, false, false}};
    // Both calls are made in full form, with a real map and a whole state, so that the guest's
    // role is the reason nothing arrives at the service.
    Coop::ShowOnTheLog(kMap, shown);
    Coop::MapStateOnTheLog(kMap, std::vector<u8>(Coop::kMapStateBytes, 0xFF));
    for (int i = 0; i < 5; ++i) {
        Exchange();
    }
    EXPECT_TRUE(service.Got(kShownKind).empty());
    EXPECT_TRUE(service.Got(kMapStateKind).empty());
    // Flags differ from the two kinds above: a guest may still hand them to the log, where they go
    // as proposals.
    EXPECT_TRUE(Coop::TakeFlagsForTheLog(std::vector<std::pair<s32, bool>>{{kDoor, true}}));

    // The host's own return point is not the host's return point for itself.
    Coop::host_return_point.store(77);
    EXPECT_EQ(Coop::HostReturnPointNow(), std::optional<s32>(77));
    // The stored value stays 77 and only the role changes. The same read then gives nothing,
    // because a host must not follow its own return point.
    InSession(false);
    EXPECT_FALSE(Coop::HostReturnPointNow().has_value());
}

TEST_F(WorldChanges, TheHostsShownCharactersOfMapZeroAreNone) {
    InSession(false);
    Join();
    const std::vector<QuillmoorCoop::CharacterShown> shown{{10, true, false, true, false, false}};
    // Map 0 does not go out; the service's table for map 0 is no report.
    Coop::ShowToServer(0, shown);
    for (int i = 0; i < 5; ++i) {
        Exchange();
    }
    // `ServerShown` gives the table as the log holds it, while `HostShownNow` leaves out map 0.
    // Checking the first proves that the table did arrive and that the second left it out.
    ASSERT_TRUE(Coop::ServerShown().has_value()) << "the log holds the table of map 0";
    EXPECT_EQ(Coop::ServerShown()->map, 0u);
    EXPECT_FALSE(Coop::HostShownNow().has_value());
    Coop::ShowOnTheLog(kMap, shown);
    // The lambda is called on the spot so that polling fits into one assertion. It allows 50
    // exchanges, 2.5 seconds of fake time, and stops at the first table.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 50; ++i) {
            Exchange();
            if (Coop::HostShownNow()) {
                return true;
            }
        }
        return false;
    }());
    EXPECT_EQ(Coop::HostShownNow()->map, kMap);
    EXPECT_EQ(Coop::enemy_seams.host_shown_now, &Coop::HostShownTableNow);
}

// ---- Host map state -------------------------------------------------------------------

TEST_F(WorldChanges, TheHostSnapshotsItsMapEveryThreeSecondsOnly) {
    InSession(false);
    Join();
    flags->Set(kMapBase, true);
    flags->Set(kMapBase + 9999, true);
    Coop::SnapshotHostMapState(true);
    {
        const std::lock_guard lock(Coop::map_state_mutex);
        ASSERT_EQ(Coop::local_map_state.map, kMap);
        ASSERT_EQ(Coop::local_map_state.bytes.size(), Coop::kMapStateBytes);
        // Flag 0 is the top bit of byte 0, 0x80. Flag 9999 falls into byte 9999 / 8 = 1249 with
        // remainder 7, the lowest bit, 0x01. Together they check both ends of the state.
        EXPECT_EQ(Coop::local_map_state.bytes[0], 0x80);
        EXPECT_EQ(Coop::local_map_state.bytes[1249], 0x01);
    }
    flags->Set(kMapBase + 1, true);
    // One millisecond short of the interval. The refused call must not restart the interval
    // either, since the next one, 1 ms later, has to succeed.
    clock->Advance(2999);
    Coop::SnapshotHostMapState(true);
    {
        const std::lock_guard lock(Coop::map_state_mutex);
        EXPECT_EQ(Coop::local_map_state.bytes[0], 0x80) << "2999 ms after: no snapshot";
    }
    clock->Advance(1);
    Coop::SnapshotHostMapState(true);
    {
        const std::lock_guard lock(Coop::map_state_mutex);
        // Flag 1 adds 0x40 to the 0x80 of flag 0, which gives 0xC0.
        EXPECT_EQ(Coop::local_map_state.bytes[0], 0xC0);
    }
    for (int i = 0; i < 5; ++i) {
        Exchange();
    }
    const auto sent = service.Got(kMapStateKind);
    // Three calls made two snapshots, and both go out, oldest first; the second holds the later
    // 0xC0.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].map_state().map(), kMap);
    EXPECT_EQ(static_cast<u8>(sent[1].map_state().state()[0]), 0xC0);

    // Not sharing, or a guest: nothing.
    clock->Advance(5000);
    // With five seconds gone the interval is over, so the two calls below are stopped by the
    // sharing switch and by the guest's role, not by the clock.
    Coop::SnapshotHostMapState(false);
    InSession(true);
    Coop::SnapshotHostMapState(true);
    for (int i = 0; i < 5; ++i) {
        Exchange();
    }
    EXPECT_EQ(service.Got(kMapStateKind).size(), 2u);
}

TEST_F(WorldChanges, AGuestAppliesTheHostsStateOfItsMapOnly) {
    InSession(false);
    Join();
    // The host's state: flags 0, 7 and 4100 (a one-visit flag the guest keeps) on.
    std::vector<u8> state(Coop::kMapStateBytes, 0);
    // 0x81 has the top and the lowest bit set: flags 0 and 7. For flag 4100 the byte is 512 and
    // the remainder 4, so its bit is 0x80 >> 4 = 0x08.
    state[0] = 0x81;
    state[4100 / 8] = static_cast<u8>(0x80u >> (4100 % 8));
    Coop::MapStateToServer(kMap, state);
    for (int i = 0; i < 10; ++i) {
        Exchange();
    }
    InSession(true);
    // The guest has flag 20 on and the host has it off; flag 4200 on stays.
    flags->Set(kMapBase + 20, true);
    // Off in the host's state and inside the one-visit range, so a plain copy of that state would
    // clear it.
    flags->Set(kMapBase + 4200, true);

    struct Case {
        const char* name;
        u32 map;
        std::size_t bytes;
        u64 changed;
    };
    // The two states that must be refused come first, so the last case finds the guest's flags
    // still as set above. It then makes three changes: 0 and 7 go on and 20 goes off, while 4100
    // and 4200 stay out.
    const Case cases[] = {
        {"another map", 0x16050000, Coop::kMapStateBytes, 0},
        {"a shorter state", kMap, Coop::kMapStateBytes - 1, 0},
        {"this map", kMap, Coop::kMapStateBytes, 3},
    };
    for (const Case& c : cases) {
        Coop::MapStateToServer(c.map, std::vector<u8>(state.begin(), state.begin() + c.bytes));
        // The guest's log is the host's: the service holds what the host last posted.
        InSession(false);
        // The state has to travel to the service and come back in the log before the guest can
        // apply it. Without these exchanges each case would read the state of the one before.
        for (int i = 0; i < 10; ++i) {
            Exchange();
        }
        InSession(true);
        world->SetMaps({kMap}, 0);
        EXPECT_EQ(Coop::ApplyHostMapState(), c.changed) << c.name;
    }
    EXPECT_TRUE(flags->Get(kMapBase));
    EXPECT_TRUE(flags->Get(kMapBase + 7));
    EXPECT_FALSE(flags->Get(kMapBase + 20));
    EXPECT_FALSE(flags->Get(kMapBase + 4100)) << "a one-visit flag is not the host's map";
    EXPECT_TRUE(flags->Get(kMapBase + 4200));
}

// ---- Over the relay on 127.0.0.1 ---------------------------------------------------------

namespace Net = Libraries::Net;

// The stream link takes plain function pointers, which cannot carry the fixture, so the peer is
// reached through this pointer. It is set before the link is installed and cleared after the link
// is removed.
RelayTest::Peer* relay_peer = nullptr;

s32 WorldChangesReceiveFromRelay(void* buf, u32 len) {
    return relay_peer->transport->ReceiveInternal(Net::InternalChannel::ServerCoop, buf, len, nullptr, nullptr);
}

bool WorldChangesSendToRelay(const void* data, u32 len) {
    return relay_peer->transport->SendToServer(Net::Link::Kind::CoopViaServer, data, len);
}

/// The same game, its stream going as kind-7 bodies over the server link to
/// the fake relay on 127.0.0.1, whose stream path ends in the fake service.
class OverTheRelay : public WorldChanges {
protected:
    void SetUp() override {
        WorldChanges::SetUp();
        peer = std::make_unique<RelayTest::Peer>((dir.path() / "server_keys.txt").string(), RelayTest::QuietTiming());
        (*peer)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "aa11", "a password",
                                     Net::LinkAuth::HexOf(relay.PublicKey()));
        ASSERT_TRUE((*peer)->Start());
        // The server link must be welcomed before the game's stream is put on it; otherwise the
        // first sends would go to a peer that is not yet connected.
        ASSERT_TRUE(RelayTest::StepUntil({peer.get()}, {&relay}, [&] { return (*peer)->ServerLinkWelcomed(); }));
        relay_peer = peer.get();
        relay.SetStreamTaker([this](const std::string&, std::vector<u8> body) {
            const std::lock_guard lock(taken_mutex);
            taken.push_back(std::move(body));
        });
        Coop::SetStreamLink({&WorldChangesReceiveFromRelay, &WorldChangesSendToRelay});
        // The three functions stand for the fake service's own transport: the first moves the
        // relay and the peer on, the second hands over the bodies that came in, the third sends a
        // datagram to this game.
        service.SetCarrier({[this] { RelayTest::Step({peer.get()}, {&relay}); },
                            [this] {
                                const std::lock_guard lock(taken_mutex);
                                // Takes all the waiting bodies and leaves the list empty under one
                                // lock, so each is handed over once and none arriving meanwhile is
                                // lost.
                                return std::exchange(taken, {});
                            },
                            [this](const std::vector<u8>& datagram) { relay.SendStream("aa11", datagram); }});
    }
    void TearDown() override {
        // The link goes first, so that the game can no longer reach the peer. The relay's taker
        // captures this fixture and is dropped next, before the peer is destroyed.
        Coop::SetStreamLink({});
        relay.SetStreamTaker({});
        peer.reset();
        relay_peer = nullptr;
        WorldChanges::TearDown();
    }

    QmTest::TempDir dir;
    RelayTest::FakeRelay relay;
    std::unique_ptr<RelayTest::Peer> peer;
    std::mutex taken_mutex;
    std::vector<std::vector<u8>> taken;
};

TEST_F(OverTheRelay, ASharedFlagTurnedOnReachesTheServiceAsAProposalWithinTheCycle) {
    InSession(false);
    Join();
    Frame();
    flags->Set(kDoor, true);
    const s64 changed = NowMs();
    bool proposed = false;
    while (!proposed && NowMs() - changed <= 3100) {
        clock->Advance(50);
        // The frame puts the proposal on the server link, and `service.Step` then drives the relay
        // and the peer through its carrier. The real sockets take no fake time, so the same 3100
        // ms limit holds as without the relay.
        Frame();
        service.Step(NowMs());
        for (const qmcoop::Envelope& envelope : service.Got(kFlagsKind)) {
            for (const auto& event : envelope.flags().changes()) {
                proposed = proposed || (event.flag() == kDoor && event.on());
            }
        }
    }
    EXPECT_TRUE(proposed) << "no flag proposal within " << NowMs() - changed << " ms";
}

// ---- Ritual altars ---------------------------------------------------------------------

constexpr std::uint8_t kAltarPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56, 0x53};
constexpr std::uint8_t kAltarUndo[] = {0x5B, 0x41, 0x5E, 0x5D};

class Altars : public WorldChanges {
protected:
    void SetUp() override {
        WorldChanges::SetUp();
        // The altar objects: a holder whose +0x8 leads to seven altar objects.
        const std::uint64_t holder = world->Allocate(0x20);
        const std::uint64_t array = world->Allocate(8 * Core::Quillmoor::kAltars);
        world->Put<std::uint64_t>(holder + 0x8, array);
        for (s32 altar = 0; altar < Core::Quillmoor::kAltars; ++altar) {
            // Each object is made large enough to reach the end of its state, which begins at an
            // offset inside it. The code under test finds it through the global, the holder, the
            // array and the altar's number.
            objects[altar] = world->Allocate(Coop::kAltarStateOffset + Coop::kAltarStateBytes);
            world->Put<std::uint64_t>(array + 8 * altar, objects[altar]);
        }
        CoopGame::SetGlobal(*game, Coop::kAltarObjectsPlace, holder);
        // Every altar and the current altar record empty: nothing to repair.
        for (s32 altar = 0; altar < Core::Quillmoor::kAltars; ++altar) {
            // The fresh flag manager reads as zeros, and a record of zeros is not an empty one:
            // the repair would take it for broken. An empty record begins with FF bytes and has to
            // be written.
            PutRecord(Coop::AltarFirstFlag(altar), Core::Quillmoor::EmptyAltarRecord());
        }
        PutRecord(Coop::kCurrentAltarFirstFlag, Core::Quillmoor::EmptyAltarRecord());
        CoopGame::WriteRoutineStub(*game, Coop::kAltarReloadRoutine, reinterpret_cast<const void*>(&WorldChangesReloadFake),
                                   kAltarPrologue, kAltarUndo);
        CoopGame::WriteRoutineStub(*game, Coop::kAltarEmptyRoutine, reinterpret_cast<const void*>(&WorldChangesEmptyFake),
                                   kAltarPrologue, kAltarUndo);
        ASSERT_TRUE(Coop::TradeItemsCanBeAdded()) << "the install turned trading on";
    }
    void TearDown() override {
        // The inventory was built over the game and the world, so it goes before the base class
        // begins to take its own rig down.
        inventory.reset();
        WorldChanges::TearDown();
    }
    /// The player's items become readable: the game's inventory and its routines.
    void ItemsReadable() { inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world); }
    /// The goods the game's give routine put into the inventory, in order.
    std::vector<s32> Given() const {
        std::vector<s32> given;
        if (inventory) {
            for (const CoopGame::ItemGetCall& call : inventory->gives) {
                // The loop stops at the call's count or at the entries the fake keeps, whichever
                // is smaller, so a large count cannot read past them.
                for (u32 i = 0; i < call.count && i < call.entries.size(); ++i) {
                    // The mask keeps the low 28 bits of the item word, which is the goods' number;
                    // the top four bits are left out of the comparison.
                    given.push_back(static_cast<s32>(call.entries[i][1] & 0x0FFFFFFF));
                }
            }
        }
        return given;
    }
    std::uint64_t StatusAt(s32 altar) const { return objects[altar] + Coop::kAltarStateOffset + Coop::kAltarStatusOffset; }
    void SetStatus(s32 altar, u32 status) { world->Put<u32>(StatusAt(altar), status); }
    // This address is what the game's live routines receive, so the recorded calls are compared
    // with it and show which altar was meant.
    std::uint64_t State(s32 altar) const { return objects[altar] + Coop::kAltarStateOffset; }

    /// An altar record from a member, as the service passes it on.
    void PushAltarRecord(s32 altar, std::span<const u8> record, const std::string& member = "bb22") {
        qmcoop::Envelope envelope;
        // The field is unsigned, so altar -1 travels as 4294967295. The test of bad numbers
        // expects the game to read it back as -1 and name it so in its warning.
        envelope.mutable_altar_record()->set_altar(static_cast<u32>(altar));
        envelope.mutable_altar_record()->set_record(record.data(), record.size());
        envelope.mutable_altar_record()->set_member(member);
        service.Push(envelope, NowMs());
        // The service sends at the end of an exchange; the game's stream takes it at the next.
        Exchange(0);
        Exchange(0);
    }
    /// Playing on the altars' map long enough to share altar records.
    void AtTheAltars() {
        InSession(false, kAltarsMap);
        // One millisecond past ten seconds on the map; called straight after arriving, the sharing
        // would still be held back.
        clock->Advance(10001);
    }
    std::vector<qmcoop::Envelope> SentAltars() {
        for (int i = 0; i < 5; ++i) {
            Exchange();
        }
        return service.Got(kAltarKind);
    }

    std::array<std::uint64_t, Core::Quillmoor::kAltars> objects{};
    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

TEST_F(Altars, ARitualGoesToTheTeamWholeOnlyWhereSharingIsAllowed) {
    const AltarRecord record = DungeonRecord();
    PutRecord(Coop::AltarFirstFlag(2), record);
    // The current altar's view is given altar 2's record. The call below does not name altar 2, so
    // the number in the message must come from finding the altar whose record matches the view.
    PutRecord(Coop::kCurrentAltarFirstFlag, record);
    struct Case {
        const char* name;
        u32 map;
        bool sent;
    };
    // The refused case comes first because the service keeps what it received: a record sent
    // earlier would still be counted there.
    const Case cases[] = {{"another map", kMap, false}, {"the altars' map", kAltarsMap, true}};
    Join();
    for (const Case& c : cases) {
        InSession(false, c.map);
        clock->Advance(10001);
        ::testing::internal::CaptureStderr();
        Coop::ShareRitualAltarRecord(12);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const auto sent = SentAltars();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.name << "\n" << log;
        if (c.sent) {
            EXPECT_EQ(sent[0].altar_record().altar(), 2u);
            EXPECT_EQ(sent[0].altar_record().record(), std::string(record.begin(), record.end()));
            EXPECT_NE(log.find("Quillmoor team altar: altar 2's record (1D 0A"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("no ritual, kept here"), std::string::npos) << log;
        }
    }
}

TEST_F(Altars, ARitualSeenByTheFlagWatchGoesToTheTeam) {
    const AltarRecord record = DungeonRecord(40);
    // Altar 6 holds its dungeon before the baseline is taken. What changes afterwards is the
    // current altar's view alone, so that change must be what starts the sharing.
    PutRecord(Coop::AltarFirstFlag(6), record);
    AtTheAltars();
    Join();
    Frame(); // the watch's baseline
    // The ritual: the current altar's view becomes altar 6's dungeon.
    PutRecord(Coop::kCurrentAltarFirstFlag, record);
    std::vector<qmcoop::Envelope> sent;
    // Seventy frames of 50 ms give the watch 3.5 seconds to come round to the altars' flags.
    for (int i = 0; i < 70 && sent.empty(); ++i) {
        clock->Advance(50);
        Frame();
        service.Step(NowMs());
        sent = service.Got(kAltarKind);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].altar_record().altar(), 6u);
    EXPECT_EQ(sent[0].altar_record().record(), std::string(record.begin(), record.end()));
}

TEST_F(Altars, ATakenChaliceGoesAsAnEmptiedAltarOnlyWhenSharingIsAllowed) {
    struct Case {
        const char* name;
        s64 written_ago_ms;
        bool sent;
    };
    const Case cases[] = {{"while team records are written", 5000, false}, {"in play", 30000, true}};
    Join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.Forget();
        // The memory of altars seen with a dungeon and the clock of the check are both reset, so
        // the second case starts like the first.
        Coop::altar_removals.Reset();
        Coop::ResetRitualAltarClock();
        PutRecord(Coop::AltarFirstFlag(5), DungeonRecord());
        const s32 dungeon_flag = 14000000 + 100000 * 5 + 17;
        flags->Set(dungeon_flag, true);
        AtTheAltars();
        Coop::KeepRitualAltarsWhole(); // sees the dungeon
        PutRecord(Coop::AltarFirstFlag(5), Core::Quillmoor::EmptyAltarRecord());
        // Sets how long ago a team record was written. With the second added below, the check sees
        // 6 and 31 seconds; at 6 the empty altar may be the team's own doing and is not sent on as
        // a taken chalice.
        Coop::altar_written_ms.store(NowMs() - c.written_ago_ms);
        clock->Advance(1000);
        // The first pass saw a dungeon and this one sees an empty record; the difference between
        // the two is what counts as a taken chalice.
        Coop::KeepRitualAltarsWhole();
        const auto sent = SentAltars();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].altar_record().altar(), 5u);
            EXPECT_EQ(sent[0].altar_record().record().substr(0, 4), std::string(4, '\xFF'));
        }
        // The dungeon's flag 14500017 is cleared together with the message. Where nothing is sent,
        // the dungeon keeps its progress.
        EXPECT_EQ(flags->Get(dungeon_flag), !c.sent);
    }
}

TEST_F(Altars, TwoRecordsOneSecondApartReloadThreeSecondsAfterTheSecond) {
    InSession(false, kAltarsMap);
    Join();
    PushAltarRecord(3, DungeonRecord(10));
    Coop::SetPartyWorldChanges(true);
    clock->Advance(1000);
    const AltarRecord second = DungeonRecord(20);
    PushAltarRecord(3, second);
    Coop::SetPartyWorldChanges(true);
    const s64 second_at = NowMs();
    EXPECT_EQ(GetRecord(Coop::AltarFirstFlag(3)), second);
    // The team's dungeon is open (its record's flag 5001).
    flags->Set(Coop::AltarFirstFlag(3) + Coop::kAltarOpenFlag, true);
    // Brings the time to 2900 ms after the second record, which is 3900 ms after the first. A wait
    // counted from the first record would have reloaded by now.
    clock->Advance(2900 - (NowMs() - second_at));
    Coop::SetPartyWorldChanges(true);
    EXPECT_TRUE(reload_calls.empty()) << "3 s after the first record, not the second";
    clock->Advance(100);
    // The items become readable just before the reload, so the chalice can be given in the same
    // tick and is not left owed.
    ItemsReadable();
    ::testing::internal::CaptureStderr();
    Coop::SetPartyWorldChanges(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reload_calls, std::vector<std::uint64_t>{State(3)});
    EXPECT_NE(log.find("Quillmoor party: ritual altar 3 loaded the team's record (done, status 0)"), std::string::npos)
        << log;
    // The altar's chalice goes to a player who holds none: it is in the inventory.
    const s32 chalice = *Core::Quillmoor::AltarChaliceGoods(20);
    EXPECT_EQ(Given(), std::vector<s32>{chalice});
    EXPECT_EQ(inventory->GoodsCount(static_cast<u32>(chalice)), 1u);
    // One more tick at the same time: the reload was used up by the first and must not run again.
    Coop::SetPartyWorldChanges(true);
    EXPECT_EQ(reload_calls.size(), 1u);
}

TEST_F(Altars, TheTeamsChaliceGoesToNoHolderOfAnyChalice) {
    const s32 first = Coop::AltarFirstFlag(1);
    PutRecord(first, DungeonRecord(10));
    // The chalice belongs to an open dungeon, so the altar's open flag is set along with its
    // record.
    flags->Set(first + Coop::kAltarOpenFlag, true);
    ItemsReadable();
    inventory->AddKeyGoods(6409, 1); // another chalice in hand
    Coop::GiveAltarChalice(1);
    EXPECT_TRUE(Given().empty());
    // A player whose inventory holds no chalice.
    inventory.reset();
    // The old fake is destroyed before this call. Assigning alone would build the new inventory
    // while the old one still stands in the same game memory.
    ItemsReadable();
    Coop::GiveAltarChalice(1);
    const s32 chalice = *Core::Quillmoor::AltarChaliceGoods(10);
    EXPECT_EQ(Given(), std::vector<s32>{chalice});
    EXPECT_EQ(inventory->GoodsCount(static_cast<u32>(chalice)), 1u) << "the chalice is in the inventory";
    Coop::GiveAltarChalice(1);
    EXPECT_EQ(inventory->GoodsCount(static_cast<u32>(chalice)), 1u) << "a held chalice is not given twice";
}

TEST_F(Altars, AnEmptiedAltarClearsTheDungeonAndOwesTheChaliceUntilItemsAreReadable) {
    InSession(false, kAltarsMap);
    Join();
    const AltarRecord own = DungeonRecord(30);
    PutRecord(Coop::AltarFirstFlag(4), own);
    // The first and the last flag of altar 4's range at 14400000, one between them and one from
    // its second range at 54400000. They show that the clearing covers both ranges up to the end.
    const std::vector<s32> dungeon{14400000, 14400009, 14409999, 54400123};
    for (const s32 flag : dungeon) {
        flags->Set(flag, true);
    }
    // The live altar must show a dungeon, or the game's empty routine would not be called: a
    // status of 1 counts as none.
    SetStatus(4, 3);
    PushAltarRecord(4, Core::Quillmoor::EmptyAltarRecord());
    ::testing::internal::CaptureStderr();
    Coop::SetPartyWorldChanges(true);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetRecord(Coop::AltarFirstFlag(4)), Core::Quillmoor::EmptyAltarRecord());
    for (const s32 flag : dungeon) {
        EXPECT_FALSE(flags->Get(flag)) << flag;
    }
    EXPECT_NE(log.find("Quillmoor team altar: bb22 took the chalice off altar 4: emptied here too, its dungeon's 4 "
                       "flags cleared"),
              std::string::npos)
        << log;
    EXPECT_EQ(empty_calls, std::vector<std::uint64_t>{State(4)});
    // The chalice is worked out from the record this game had before it was emptied. The message
    // itself carries an empty record, which names no chalice.
    const s32 chalice = static_cast<s32>(*Core::Quillmoor::AltarRecordChalice(own));
    {
        const std::lock_guard lock(Coop::altar_chalices_mutex);
        EXPECT_EQ(Coop::altar_chalices_owed, std::vector<s32>{chalice});
    }
    // Items not readable: it waits; readable: given back once.
    Coop::SetPartyWorldChanges(false);
    EXPECT_TRUE(Given().empty());
    ItemsReadable();
    Coop::SetPartyWorldChanges(false);
    // The second call shows that the debt is struck off when it is paid; one left on the list
    // would give the chalice again.
    Coop::SetPartyWorldChanges(false);
    EXPECT_EQ(Given(), std::vector<s32>{chalice});
    EXPECT_EQ(inventory->GoodsCount(static_cast<u32>(chalice)), 1u) << "given back into the inventory, once";
}

TEST_F(Altars, BadAltarNumbersAndRecordsAreLeftOutWithTheWarning) {
    InSession(false, kAltarsMap);
    Join();
    // Four bytes of 0x33 read as one number give 858993459, the channel named in the expected
    // warning.
    std::vector<u8> other(Core::Quillmoor::kAltarRecordBytes, 0x33);
    struct Case {
        const char* name;
        s32 altar;
        std::vector<u8> record;
        std::string warning;
    };
    const AltarRecord dungeon = DungeonRecord();
    const std::vector<Case> cases{
        {"altar 7", 7, {dungeon.begin(), dungeon.end()}, "bb22's record for altar 7 names no dungeon (1D 0A"},
        {"altar -1", -1, {dungeon.begin(), dungeon.end()}, "bb22's record for altar -1 names no dungeon (1D 0A"},
        {"no dungeon", 2, other, "bb22's record for altar 2 names no dungeon (33 33 33 33, channel 858993459)"},
        {"half a record", 2, {dungeon.begin(), dungeon.begin() + 375}, "bb22's record for altar 2 names no dungeon"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        PushAltarRecord(c.altar, c.record);
        Coop::SetPartyWorldChanges(true);
        // Goes past the three seconds after which an accepted record is reloaded, so an empty call
        // list means the record was refused and not merely waiting.
        clock->Advance(4000);
        Coop::SetPartyWorldChanges(true);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.warning), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(GetRecord(Coop::AltarFirstFlag(2)), Core::Quillmoor::EmptyAltarRecord()) << c.name;
    }
    EXPECT_TRUE(reload_calls.empty());
    // The live altar operations take 0 to 6 only.
    for (const s32 altar : {7, -1}) {
        // Nothing may be looked up for these numbers, as the array in the game has places 0 to 6
        // and an address worked out from 7 or -1 would lie outside it.
        Coop::ReloadRitualAltar(altar);
        Coop::EmptyRitualAltar(altar);
        EXPECT_FALSE(Coop::RitualAltarStatus(altar).has_value()) << altar;
    }
    EXPECT_TRUE(reload_calls.empty());
    EXPECT_TRUE(empty_calls.empty());
}

TEST_F(Altars, ARepairTheGamesFlagsDoNotKeepIsSaidOnceNotWrittenAgainAndOwesNoChalice) {
    AtTheAltars();
    // A broken record that names a chalice (goods 6101 at bytes 16 to 19).
    std::vector<u8> broken(Core::Quillmoor::kAltarRecordBytes, 0x33);
    // The goods number is stored with its highest byte first: 00 00 17 D5 is 0x17D5, which is
    // 6101.
    broken[16] = 0x00;
    broken[17] = 0x00;
    broken[18] = 0x17;
    broken[19] = 0xD5;
    struct Case {
        const char* name;
        s32 altar;
        std::function<void()> make;
        const char* read_back; ///< the record's head after the failed write
    };
    const std::vector<Case> cases{
        {"no block of the flag manager holds the altar's flags", 3,
         [&] {
             std::map<u32, CoopGame::FakeBlock> blocks = GameFlagBlocks();
             // Six blocks of 1000 flags are the 6000 flags of altar 3's record. With them gone, a
             // write has no effect and a read gives zeros.
             for (u32 id = 94300; id <= 94305; ++id) {
                 blocks.erase(id);
             }
             flags.reset();
             flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, blocks);
             // The new manager starts with every flag off, so the other altars are made empty
             // again. Altar 3 is skipped, as its flags have no block to hold them.
             for (s32 altar = 0; altar < Core::Quillmoor::kAltars; ++altar) {
                 if (altar != 3) {
                     PutRecord(Coop::AltarFirstFlag(altar), Core::Quillmoor::EmptyAltarRecord());
                 }
             }
             PutRecord(Coop::kCurrentAltarFirstFlag, Core::Quillmoor::EmptyAltarRecord());
         },
         "00 00 00 00, channel 0"},
        {"the game refuses a flag of the record", 4,
         [&] {
             PutRecord(Coop::AltarFirstFlag(4), broken);
             // The repair writes an empty record, which begins FF FF FF FF. The refused first flag
             // is the top bit of that and was off in 0x33, so the head reads back as 7F FF FF FF.
             flags->Refuse(Coop::AltarFirstFlag(4));
         },
         "7F FF FF FF, channel 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        Coop::altar_chalices_owed.clear();
        // The label names this case's altar alone. The second case still runs on the manager
        // without altar 3's blocks, and lines about that altar must not be counted.
        const std::string label = fmt::format("Quillmoor team altar: altar {} ", c.altar);
        ::testing::internal::CaptureStderr();
        Coop::ResetRitualAltarClock();
        Coop::KeepRitualAltarsWhole();
        const std::string first = ::testing::internal::GetCapturedStderr();
        std::size_t lines = 0;
        for (auto at = first.find(label); at != std::string::npos; at = first.find(label, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1u) << first;
        EXPECT_NE(first.find(fmt::format("but the game's flags did not keep the repair ({} read back)", c.read_back)),
                  std::string::npos)
            << first;
        // The count is taken after the failed repair. Five more passes, a second apart, must leave
        // it unchanged, which shows that the altar is given up and not tried each time.
        const std::uint64_t writes = flags->writes();
        ::testing::internal::CaptureStderr();
        for (int second = 0; second < 5; ++second) {
            clock->Advance(1000);
            Coop::KeepRitualAltarsWhole();
        }
        const std::string later = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(later.find(label), std::string::npos) << later;
        EXPECT_EQ(flags->writes(), writes) << "not written again";
        const std::lock_guard lock(Coop::altar_chalices_mutex);
        EXPECT_TRUE(Coop::altar_chalices_owed.empty()) << "the record that stays keeps its chalice";
    }
}

TEST_F(Altars, ARecordThisGameCannotReadIsNotComparedOrWritten) {
    InSession(false, kAltarsMap);
    Join();
    PushAltarRecord(2, DungeonRecord());
    // The flag manager fails its check: this game's record of the altar cannot be read.
    const std::uint64_t vtable = world->Get<std::uint64_t>(flags->manager());
    // Moves the pointer at the start of the manager on by one entry, so that it no longer matches
    // what the game's code expects. It is put back before the record is read for the comparison.
    world->Put<std::uint64_t>(flags->manager(), vtable + 8);
    ::testing::internal::CaptureStderr();
    Coop::SetPartyWorldChanges(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    world->Put<std::uint64_t>(flags->manager(), vtable);
    EXPECT_NE(log.find("Quillmoor team altar: bb22's record for altar 2 names no dungeon (1D 0A"), std::string::npos)
        << log;
    EXPECT_EQ(GetRecord(Coop::AltarFirstFlag(2)), Core::Quillmoor::EmptyAltarRecord());
    // Beyond the three-second wait for a reload, and with the manager readable again: a record
    // that had only been put off would be loaded now.
    clock->Advance(4000);
    Coop::SetPartyWorldChanges(true);
    EXPECT_TRUE(reload_calls.empty()) << "not retried";
}

TEST_F(Altars, AStatusOfOneIsNoDungeon) {
    // With a status of 1 there is nothing to empty, but a reload is allowed. At 2 a dungeon stands
    // there and the reload is refused. The fake routine leaves the status alone, so the test sets
    // it by hand.
    SetStatus(6, 1);
    Coop::EmptyRitualAltar(6);
    EXPECT_TRUE(empty_calls.empty());
    Coop::ReloadRitualAltar(6);
    EXPECT_EQ(reload_calls, std::vector<std::uint64_t>{State(6)});
    SetStatus(6, 2);
    Coop::ReloadRitualAltar(6);
    EXPECT_EQ(reload_calls.size(), 1u) << "a dungeon already";
    EXPECT_EQ(Coop::RitualAltarStatus(6), std::optional<u32>(2));
}

TEST_F(Altars, ALoadBuildsTheAltarPickedLastOnlyInASession) {
    EXPECT_NE(std::find(Coop::coop_features.Results().begin(), Coop::coop_features.Results().end(),
                        Core::Quillmoor::CoopFeatureReport::Result{"chalice altar pick", std::nullopt}),
              Coop::coop_features.Results().end())
        << Coop::coop_features.Summary() << "\n" << installed_log;
    InSession(false);
    PutRecord(Coop::AltarFirstFlag(5), DungeonRecord());
    // Records altar 5 as the one picked last. It holds a dungeon, while the save points to altar
    // 1.
    Coop::NoteAltarWarp(5);
    struct Case {
        const char* name;
        bool session;
        u64 rax;
    };
    // The save picked altar 1 (bit 6 - 1).
    const u64 save_pick = 0xABCD000000000000ull | (1u << 5);
    // Altar n stands at bit 6 - n. Altar 1 is bit 5, 0x20, and altar 5 is bit 1, 0x02. The high
    // half of the register is filled to show that the hook changes the pick alone.
    const Case cases[] = {{"outside a session", false, save_pick},
                          {"in a session", true, 0xABCD000000000000ull | (1u << 1)}};
    for (const Case& c : cases) {
        world->Put<s32>(world->matching() + 0x124, c.session ? 3 : 0);
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rax = save_pick;
        // The hook finds the flag manager in this register, as it does at the place in the game's
        // load where it runs.
        snapshot.r12 = flags->manager();
        Coop::PickChaliceAltarAtLoad(0, &snapshot);
        EXPECT_EQ(snapshot.rax, c.rax) << c.name;
    }
}

TEST_F(Altars, ANewCharacterForgetsTheAltarPick) {
    // Both resets must have signed up for life-cycle events, for otherwise the call below would
    // reach neither. The pick's reset is then also run and checked.
    EXPECT_TRUE(Coop::chalice_altar_reset_registered);
    EXPECT_TRUE(Coop::altar_removals_reset_registered);
    Coop::NoteAltarWarp(3);
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::NewCharacter);
    const std::lock_guard lock(Coop::chalice_altar_mutex);
    EXPECT_FALSE(Coop::chalice_altar_pick.pick.has_value());
}

} // namespace world_changes_test
} // namespace
} // namespace SessionTest
