// Lamps as campfires over the synthetic image with the hooks that the co-op
// install placed: the talk sites called as the talk scripts call them, the
// talk flag site of a lamp's travel, the respawn sites of the game's world
// respawn, and the rest tick run by the hooked per-frame routine. The game's
// character manager is a small record of blocks of characters; the heal,
// touch animation and hide routines are stubs that count their calls.

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/lifecycle.h"
#include "qmcoop/qmcoop.h"

namespace {
namespace lamp_rest_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

// These are offsets from the image base. From here to kTalkerType they are sites where the install
// writes a jump to its hook; the four after that are game routines whose calls are counted, the
// last three through stubs.
constexpr u64 kTalkFlag = 0x204232E;
constexpr u64 kIsMultiplayer = 0x203C55F;
constexpr u64 kEventRestart = 0x12F0FCB;
constexpr u64 kRespawnParam = 0x190E445;
constexpr u64 kEsdFunction = 0x203AD95;
constexpr u64 kEsdResult = 0x203EECF;
constexpr u64 kEsdDialog = 0x203EBCB;
constexpr u64 kTalkCommand = 0x2040002;
constexpr u64 kPhantomCheck = 0x203AC04;
constexpr u64 kTalkerType = 0x203B7FB;
constexpr u64 kRestockItemClamp = 0x14DBB70;
constexpr u64 kHeal = 0x1337550;
constexpr u64 kTouchAnimation = 0x132E290;
constexpr u64 kHide = 0x18C6390;
constexpr std::int32_t kLamp = 72110100;
constexpr std::int32_t kOtherLamp = 72110101;
constexpr std::int32_t kLightRequest = 72110200; // its lamp character: 2110950
constexpr std::uint32_t kLampCharacterId = 2110950;

// The install has already run in the base SetUp, so these cases call the placed hooks directly and
// play the game's part by hand: they write the character records, the respawn state and the
// party's board, and let Frames run the hooked tick.
class LampRests : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        // Three counters of 8 bytes are used: heal at 0, touch animation at 8, hide at 16. The
        // same offsets go to Count.
        counters = world->Allocate(64);
        WriteCountingStub(kHeal, 0, false);
        WriteCountingStub(kTouchAnimation, 8, true);
        WriteCountingStub(kHide, 16, false);
        // The character manager is the record the player manager is read from.
        manager = world->Allocate(0xC00);
        // Copying 0x100 bytes carries the player pointers along, so the local player is now
        // reachable from two records. The larger record is needed for fields further out, such as
        // the respawn state at +0xA6C.
        std::memcpy(reinterpret_cast<void*>(manager), reinterpret_cast<const void*>(world->player_manager()), 0x100);
        world->Put(world->base() + 0x553E878, manager);
        blocks = world->Allocate(0x160);
        // Slots are 56 bytes each and entries 8, with room for 16 of both, so a case may add at
        // most 16 characters.
        slots = world->Allocate(56 * 16);
        entries = world->Allocate(8 * 16);
        const u64 piece = world->Allocate(0x100);
        // The manager has one block and one piece, each with its own list of the same characters;
        // their counts at +0xB8 and +0xE0 are written as characters are added.
        world->Put<std::int32_t>(manager + 0x20, 1);
        world->Put(manager + 0x28, blocks);
        world->Put(blocks + 0xC0, slots);
        world->Put<u32>(manager + 0x90, 1);
        world->Put(manager + 0x98, piece);
        world->Put(piece + 0xE8, entries);
        piece_ = piece;
        scratch.assign(0x200, 0);
        Coop::character_slot.store(0);
    }

    /// mov rax, counter; inc qword [rax]; (mov eax, 1;) ret
    void WriteCountingStub(u64 offset, u64 counter_offset, bool returns_true) {
        // The counter's address goes into the code as the 8 immediate bytes of mov rax, so a stub
        // is 14 bytes long, or 19 with mov eax, 1. Without that last move rax still holds the
        // address, so such a stub suits only a routine whose result isn't used.
        std::vector<std::uint8_t> code = {0x48, 0xB8};
        const u64 counter = counters + counter_offset;
        code.insert(code.end(), reinterpret_cast<const std::uint8_t*>(&counter),
                    reinterpret_cast<const std::uint8_t*>(&counter) + 8);
        code.insert(code.end(), {0x48, 0xFF, 0x00});
        if (returns_true) {
            code.insert(code.end(), {0xB8, 0x01, 0x00, 0x00, 0x00});
        }
        code.push_back(0xC3);
        std::memcpy(game->at(offset), code.data(), code.size());
    }
    u64 Count(u64 counter_offset) const { return world->Get<u64>(counters + counter_offset); }

    /// A character of the world walk, with an entity id.
    u64 AddWorldCharacter(u32 hp, u32 entity = 0) {
        const u64 c = world->MakeCharacter({0, 0, 0}, 0, hp);
        // Handles count up from 0x100, so the first character added has handle 0x100 and the
        // second 0x101.
        world->Put<u32>(c + 0x8, 0x100 + character_count);
        world->Put(parameters_of(c) + 0xFC, 1000u);
        world->Put(slots + 56 * character_count, c);
        // An entry pairs the entity id with the index of the character's slot, which is how a
        // lamp's character is found by its id; without an id the entry holds 0.
        world->Put<std::array<std::int32_t, 2>>(entries + 8 * character_count,
                                                {static_cast<std::int32_t>(entity),
                                                 static_cast<std::int32_t>(character_count)});
        // The count goes up first and is then stored for both lists, so a walk over either
        // includes the new character.
        ++character_count;
        world->Put<std::int32_t>(blocks + 0xB8, static_cast<std::int32_t>(character_count));
        world->Put<std::int32_t>(piece_ + 0xE0, static_cast<std::int32_t>(character_count));
        return c;
    }
    // The record with the hit points at +0xF8 is two pointers away from the character; 0 there
    // makes it dead.
    u64 parameters_of(u64 c) const { return world->Get<u64>(world->Get<u64>(c + 0x3B0) + 0x20); }
    void SetHp(u64 c, u32 hp) { world->Put(parameters_of(c) + 0xF8, hp); }
    void SetDisabled(u64 c, bool disabled) {
        const u64 state = world->Get<u64>(c + 0x18);
        world->Put<std::uint8_t>(state + 0x20, disabled ? 1 : 0);
    }
    // The cases move this word as the game would: a request turns 0 into 1, the event restart hook
    // turns 3 into 4, and writing 0 ends the respawn.
    u32 RespawnState() const { return world->Get<u32>(manager + 0xA6C); }
    void SetRespawnState(u32 state) { world->Put(manager + 0xA6C, state); }

    // The session type, the role and the player count are kept in different places, and two frames
    // let the tick take them in before the case goes on.
    void InSession(int players = 2, bool guest = false) {
        SetSessionType(6);
        Coop::party_controller->mode = guest ? 1 : 0;
        world->Put<u32>(world->Get<u64>(world->global() + 0x16F8) + 0x14, static_cast<u32>(players));
        Frames(2);
    }
    // The board is written under its mutex and stamped with the present time, since one older than
    // 3 s counts as empty.
    void PostBoard(std::vector<Core::Quillmoor::LampRest> board) {
        const std::lock_guard lock(Coop::rest_board_mutex);
        Coop::rest_board = std::move(board);
        Coop::rest_board_time = Coop::SteadyNanoseconds();
    }
    /// The talk flag site for this flag; true when the flag was skipped.
    bool TalkSetsFlag(std::int32_t flag, std::string* log = nullptr) {
        const u64 record = reinterpret_cast<u64>(scratch.data());
        ::testing::internal::CaptureStderr();
        // The cast through u32 keeps the upper half of r15 zero. gtest allows one stderr capture
        // at a time, so a caller must not hold one of its own here.
        const u64 rax = CoopGame::CallSite(game->base() + kTalkFlag,
                                           {.rax = record, .r15 = static_cast<u64>(static_cast<u32>(flag))});
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (log != nullptr) {
            *log = text;
        }
        // The site reads its flag range through rax; a skipped flag reads our own record.
        return rax != record;
    }
    u64 Call(u64 offset, const CoopGame::SiteRegisters& registers) {
        return CoopGame::CallSite(game->base() + offset, registers);
    }

    u64 counters = 0;
    u64 manager = 0;
    u64 blocks = 0;
    u64 slots = 0;
    u64 entries = 0;
    u64 piece_ = 0;
    u32 character_count = 0;
    std::vector<std::uint8_t> scratch;
};

TEST_F(LampRests, TheInstallPutsEveryLampAndTalkHookInPlace) {
    for (const char* feature : {"lamps", "talk diagnostics", "talk phantom", "talk host"}) {
        bool on = false;
        for (const auto& result : Coop::coop_features.Results()) {
            on = on || (result.name == feature && !result.skipped);
        }
        EXPECT_TRUE(on) << feature << "\n" << Coop::coop_features.Summary();
    }
    EXPECT_TRUE(Coop::lamp_rest_hooks_installed.load());
    // A trip restocks through this function pointer, which the install has to fill in.
    EXPECT_EQ(Coop::party_trip_seams.restock_from_storage, &Coop::RestockFromStorage);
    for (const u64 site : {kTalkFlag, kIsMultiplayer, kEventRestart, kRespawnParam, kEsdFunction, kEsdResult,
                           kEsdDialog, kTalkCommand, kPhantomCheck, kTalkerType}) {
        // 0xE9 is the opcode of a near jump, the first byte of a hooked site.
        EXPECT_EQ(*game->at(site), 0xE9) << std::hex << site;
    }
    EXPECT_NE(install_log.find("Quillmoor lamps as campfires: a party rests at its lamps together"),
              std::string::npos);
}

TEST_F(LampRests, ACorruptedSiteSkipsItsFeatureWithItsReason) {
    struct Case {
        u64 offset;
        const char* feature;
        const char* log;
        bool lamps_on;
    };
    // lamps_on tells what remains of the lamp feature: a bad byte at one of the first four offsets
    // turns party rests off, while the talk features fail one by one and leave them on.
    const Case cases[] = {
        {0x14DACE0, "lamps", "Quillmoor rest functions not found; lamps stay locked in a session", false},
        {kTalkFlag, "lamps", "Quillmoor lamp rest hook unavailable; lamps stay locked in a session", false},
        {kEventRestart, "lamps",
         "Quillmoor party rest would restart the event scripts; lamps stay locked in a session", false},
        {0x190E572, "lamps", "Quillmoor party rest would respawn the living; lamps stay locked in a session", false},
        {kTalkCommand, "talk diagnostics", "Quillmoor talk diagnostics unavailable", true},
        {kPhantomCheck, "talk phantom", "Quillmoor talk phantom hook unavailable; party guests get no lamps", true},
        {kTalkerType, "talk host", "Quillmoor talk hook unavailable; party guests get no lamp prompt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // The old results and the installed mark are cleared and a new image is mapped for each
        // row, so neither an earlier success nor an earlier bad byte can decide the outcome.
        CoopGame::ClearCoopState();
        Coop::lamp_rest_hooks_installed.store(false);
        game = std::make_unique<CoopGame::MappedGame>();
        // Flipping the lowest bit of one byte is enough to break the signature; for kTalkFlag the
        // reason then reads "signature mismatch at 0x204232e".
        game->at(c.offset)[0] ^= 1;
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        bool skipped = false;
        bool lamps_on = false;
        for (const auto& result : Coop::coop_features.Results()) {
            skipped = skipped || (result.name == c.feature && result.skipped &&
                                  *result.skipped == fmt::format("signature mismatch at {:#x}", c.offset));
            lamps_on = lamps_on || (result.name == "lamps" && !result.skipped);
        }
        EXPECT_TRUE(skipped) << Coop::coop_features.Summary();
        EXPECT_EQ(lamps_on, c.lamps_on) << Coop::coop_features.Summary();
        EXPECT_EQ(Coop::lamp_rest_hooks_installed.load(), c.lamps_on);
    }
}

// ---- Talk hooks ---------------------------------------------------------------

TEST_F(LampRests, OnlyAPartyGuestInSessionSeesTheHostsAnswerOfFunction26) {
    struct Case {
        const char* what;
        bool session;
        bool guest;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {"a party guest in session", true, true, 0},
        {"the host", true, false, 1},
        {"a guest out of its session", false, true, 1},
    };
    for (const Case& c : cases) {
        if (c.session) {
            InSession(2, c.guest);
        } else {
            SetSessionType(0);
            Coop::party_controller->mode = c.guest ? 1 : 0;
            Frames(2);
        }
        // The two hooks work as a pair: the first notes the function number 26, the second changes
        // the answer that follows. 0x101 has a bit above the low byte, so a guest's answer must
        // become 0x100, not 0.
        Call(kEsdFunction, {.rax = 26});
        const u64 answer = Call(kEsdResult, {.rax = 0x101, .r12 = reinterpret_cast<u64>(scratch.data())});
        EXPECT_EQ(answer & 0xFF, c.answer) << c.what;
        EXPECT_EQ(answer & ~u64{0xFF}, 0x100u) << c.what << ": only the low byte changes";
    }
}

TEST_F(LampRests, TheAnswerLogRecordsOnlyWhileWanted) {
    const u64 r12 = reinterpret_cast<u64>(scratch.data());
    Coop::esd_answers_wanted.store(false);
    Call(kEsdFunction, {.rax = 7});
    Call(kEsdResult, {.rax = 3, .r12 = r12});
    Call(kTalkCommand, {.rax = 17});
    {
        // This lock lives in its own scope so that the mutex is free again when the hooks below
        // record their answers.
        const std::lock_guard lock(Coop::esd_answers_mutex);
        EXPECT_TRUE(Coop::esd_answers.empty());
    }
    Coop::esd_answers_wanted.store(true);
    Call(kEsdFunction, {.rax = 7});
    Call(kEsdResult, {.rax = 3, .r12 = r12});
    Call(kEsdResult, {.rax = 3, .r12 = r12});
    Call(kTalkCommand, {.rax = 17});
    const std::lock_guard lock(Coop::esd_answers_mutex);
    // Results are counted under function and answer, so two equal ones give 2 at {7, 3}. Talk
    // commands share the map with 1000 added: command 17 appears as 1017 with answer 0.
    EXPECT_EQ((Coop::esd_answers[{7, 3}]), 2u);
    EXPECT_EQ((Coop::esd_answers[{1017, 0}]), 1u);
}

TEST_F(LampRests, TheTalkerIsReadOnlyFromAReadableTalkRecord) {
    std::array<u64, 4> talk{0, 0, 0, world->characters().at(1)};
    Call(kEsdFunction, {.rax = 5, .r15 = reinterpret_cast<u64>(talk.data())});
    EXPECT_EQ(Coop::esd_talker, world->characters().at(1));
    // Addresses that can't be read give talker 0. The first of them also shows that the talker
    // found just before isn't kept.
    for (const u64 unreadable : {u64{0x20}, u64{0xFFFF}, u64{0x7FFF'0000'0000}}) {
        Call(kEsdFunction, {.rax = 5, .r15 = unreadable});
        EXPECT_EQ(Coop::esd_talker, 0u) << std::hex << unreadable;
    }
}

TEST_F(LampRests, OnlyAGuestsCharacterTalksAsTheHost) {
    InSession(2, true);
    const u64 guest_character = world->MakeCharacter({0, 0, 0}, 1);
    const u64 host_character = world->MakeCharacter({0, 0, 0}, 2);
    // The site reads the type at +0x78 and sets bit 3.
    EXPECT_EQ(Call(kPhantomCheck, {.rax = guest_character}) & 0xFFFFFFFF, 8u) << "a guest's type reads the host's";
    EXPECT_EQ(Call(kPhantomCheck, {.rax = host_character}) & 0xFFFFFFFF, 10u) << "another type stays";
    world->Put<std::int32_t>(host_character + 0x78, -1);
    EXPECT_EQ(Call(kPhantomCheck, {.rax = host_character}) & 0xFFFFFFFF, 0xFFFFFFFFu) << "a type of -1 stays";

    // The talk's talker, read at +0x18 of the talk record in r15.
    std::array<u64, 4> talk{0, 0, 0, 0x1234'5678};
    const u64 record = reinterpret_cast<u64>(talk.data());
    world->Put<u32>(world->local() + 0x78, 1);
    EXPECT_NE(Call(kTalkerType, {.r15 = record}), 0x1234'5678u) << "a guest's local player talks as the host";
    world->Put<u32>(world->local() + 0x78, 0);
    EXPECT_EQ(Call(kTalkerType, {.r15 = record}), 0x1234'5678u) << "type 0";
    // The local player is held in two records here, the world's and the fixture's copy, so both
    // pointers are cleared.
    world->Put<u64>(world->player_manager() + 0x60, 0);
    world->Put<u64>(manager + 0x60, 0);
    EXPECT_EQ(Call(kTalkerType, {.r15 = record}), 0x1234'5678u) << "no local player: type -1";
}

TEST_F(LampRests, TheMultiplayerTestAnswersNoInAPartySession) {
    // The answer is the low byte. Calling the site first without a session shows that it comes out
    // nonzero there, so the 0 later is due to the session.
    const u64 out_of_session = Call(kIsMultiplayer, {.rax = 0x1FF});
    InSession();
    const u64 in_session = Call(kIsMultiplayer, {.rax = 0x1FF});
    EXPECT_NE(out_of_session & 0xFF, 0u);
    EXPECT_EQ(in_session & 0xFF, 0u);
}

// ---- Lamp rests ---------------------------------------------------------------

TEST_F(LampRests, WithPartyRestsOffEveryTouchTravelsAndAGuestArmsItsOwnTrip) {
    Coop::lamp_rests_enabled.store(false);
    InSession(2, true);
    const std::int32_t uses = Coop::lamp_uses.load();
    // False means that the flag wasn't skipped, so the lamp's travel goes ahead; with rests off
    // even the first touch does this, and both touches add to lamp_uses.
    EXPECT_FALSE(TalkSetsFlag(kLamp));
    EXPECT_FALSE(TalkSetsFlag(kLamp));
    EXPECT_EQ(Coop::lamp_uses.load(), uses + 2);
    EXPECT_EQ(Coop::guest_trip_point.load(), 2102962);
    ASSERT_TRUE(Coop::guest_lamp_trip_at.has_value());
    ASSERT_TRUE(Coop::guest_lamp_touch_at.has_value());
    EXPECT_EQ(*Coop::guest_lamp_trip_at - *Coop::guest_lamp_touch_at, 2500);
}

TEST_F(LampRests, WithPartyRestsOnTheFirstTouchRestsAndTheSecondTravels) {
    Coop::lamp_rests_enabled.store(true);
    InSession();
    EXPECT_TRUE(TalkSetsFlag(kLamp)) << "the first touch rests";
    EXPECT_EQ(Count(8), 0u);
    // 400 ms is short of the animation's wait; the two frames of 100 ms after it bring the time to
    // 600 ms and the count to 1.
    Frames(1, 400);
    EXPECT_EQ(Count(8), 0u) << "the touch animation waits 500 ms";
    const std::string log = Frames(2, 100);
    EXPECT_EQ(Count(8), 1u);
    EXPECT_NE(log.find("Quillmoor lamp touch animation 101160 played=true"), std::string::npos) << log;
    EXPECT_EQ(Coop::rest_board_lamp.load(), kLamp);
    EXPECT_FALSE(TalkSetsFlag(kLamp)) << "the second touch travels";
    EXPECT_TRUE(TalkSetsFlag(kOtherLamp)) << "another lamp starts a new rest";
    Frames(1);
    EXPECT_EQ(Coop::rest_board_lamp.load(), kOtherLamp);
}

TEST_F(LampRests, TheWholePartyRestingAtOneLampRefreshesOnce) {
    Coop::lamp_rests_enabled.store(true);
    InSession(2);
    const u64 restocks = game->Calls(kRestockItemClamp).value_or(0);
    ASSERT_TRUE(TalkSetsFlag(kLamp));
    using Core::Quillmoor::LampRest;
    // A refresh needs as many players resting at this lamp as the session has. Here the board has
    // 2 of 2, and five frames with the same board must still refresh only once.
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}});
    std::string log = Frames(5);
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks + 1) << log;
    EXPECT_EQ(Count(0), 1u) << "healed once";
    EXPECT_EQ(Occurrences(log, "Quillmoor party of 2 rested at lamp 72110100: refreshed=true"), 1) << log;

    // A third player joins: no refresh until all three rest.
    world->Put<u32>(world->Get<u64>(world->global() + 0x16F8) + 0x14, 3u);
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}});
    Frames(3);
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks + 1);
    SetRespawnState(0);
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}, {"cc", kLamp, {}, false}});
    Frames(2);
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks + 2);
}

TEST_F(LampRests, AStaleOrUnusableBoardCountsAsEmpty) {
    Coop::lamp_rests_enabled.store(true);
    InSession(2);
    const u64 restocks = game->Calls(kRestockItemClamp).value_or(0);
    ASSERT_TRUE(TalkSetsFlag(kLamp));
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}});
    clock->Advance(3001);
    Frames(3);
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks) << "a board over 3 s old";
    const float nan = std::nanf("");
    // With the NaN position and the negative lamp dropped, one usable entry is left for two
    // players, so the party isn't complete.
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {nan, 0, 0}, true}, {"cc", -5, {}, false}});
    Frames(3);
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks) << "unusable entries are left out";
}

TEST_F(LampRests, RestockFromStorageCallsTheGameOnlyOverItsRoutines) {
    const u64 restocks = game->Calls(kRestockItemClamp).value_or(0);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(Coop::RestockFromStorage("a trip"));
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks + 1);
    // The routine's bytes are compared at the call, not just at the install, and beyond the first
    // byte: a change at +5 makes the next call fail without reaching the game.
    game->at(0x14DACE0)[5] ^= 1;
    EXPECT_FALSE(Coop::RestockFromStorage("a trip"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(game->Calls(kRestockItemClamp).value_or(0), restocks + 1);
    EXPECT_NE(log.find("Quillmoor restock from storage after a trip: done"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor restock from storage after a trip: functions not found"), std::string::npos)
        << log;
}

TEST_F(LampRests, ALampWhoseCharacterIsStillDisabledRefusesToBeLit) {
    InSession();
    std::string log;
    // The lamp's character doesn't exist yet here, and the request passes; it takes a character
    // that is found and disabled to refuse it.
    EXPECT_FALSE(TalkSetsFlag(kLightRequest)) << "a lamp character not found is allowed";
    const u64 lamp = AddWorldCharacter(1000, kLampCharacterId);
    SetDisabled(lamp, true);
    EXPECT_TRUE(TalkSetsFlag(kLightRequest, &log));
    EXPECT_NE(log.find("Quillmoor party: lamp 2110950 is not lit yet (its boss lives); request 72110200 refused"),
              std::string::npos)
        << log;
    SetDisabled(lamp, false);
    EXPECT_FALSE(TalkSetsFlag(kLightRequest));
}

TEST_F(LampRests, AnUnknownTalkerIsNeverAnotherPlayer) {
    InSession();
    // The unreadable record leaves the talker at 0, which must not be taken for another player, so
    // the flag goes through. Once the talker is another player, the same flag is skipped.
    Call(kEsdFunction, {.rax = 5, .r15 = 0x20});
    EXPECT_FALSE(TalkSetsFlag(72100420)) << "another player's altar flag, no talker";
    std::array<u64, 4> talk{0, 0, 0, world->characters().at(1)};
    Call(kEsdFunction, {.rax = 5, .r15 = reinterpret_cast<u64>(talk.data())});
    EXPECT_TRUE(TalkSetsFlag(72100420)) << "the other player's talk";
}

// ---- Selective world respawn --------------------------------------------------

TEST_F(LampRests, ARestDuringARespawnLeavesItsState) {
    Coop::lamp_rests_enabled.store(true);
    InSession(2);
    // State 2 is a respawn under way. The rest still counts, but it neither restarts the word nor
    // marks a respawn of its own as pending.
    SetRespawnState(2);
    ASSERT_TRUE(TalkSetsFlag(kLamp));
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}});
    const std::string log = Frames(2);
    EXPECT_EQ(RespawnState(), 2u);
    EXPECT_NE(log.find("world respawn state 2 -> 2"), std::string::npos) << log;
    EXPECT_FALSE(Coop::party_rest_respawn_pending.load());
}

TEST_F(LampRests, OnlyTheDeadSeenAliveThisVisitComeBackAfterARest) {
    Coop::lamp_rests_enabled.store(true);
    InSession(2);
    const u64 never_seen = AddWorldCharacter(0);
    const u64 seen_then_killed = AddWorldCharacter(1000);
    const u64 alive = AddWorldCharacter(1000);
    // Two frames of 1100 ms give the sampler time to note who is alive. never_seen has had 0 hit
    // points since it was added, so it isn't noted.
    Frames(2, 1100); // the sampler sees the living
    SetHp(seen_then_killed, 0);
    ASSERT_TRUE(TalkSetsFlag(kLamp));
    PostBoard({{"me", kLamp, {}, false}, {"bb", kLamp, {}, false}});
    Frames(1);
    ASSERT_TRUE(Coop::party_rest_respawn_running.load());
    EXPECT_EQ(RespawnState(), 1u);
    // The site reads the parameter at +8 of the record in rax. Getting 0x42420000 back means that
    // the character passes the filter; another value means that the respawn leaves it out.
    std::array<u64, 2> holder{0, 0x4242'0000};
    const u64 holder_address = reinterpret_cast<u64>(holder.data());
    EXPECT_NE(Call(kRespawnParam, {.rax = holder_address, .rbx = never_seen}), 0x4242'0000u) << "stays dead";
    EXPECT_EQ(Call(kRespawnParam, {.rax = holder_address, .rbx = seen_then_killed}), 0x4242'0000u) << "comes back";
    EXPECT_NE(Call(kRespawnParam, {.rax = holder_address, .rbx = alive}), 0x4242'0000u) << "the living stay";
}

TEST_F(LampRests, ACharacterHiddenAliveIsHiddenAgainAfterTheRespawn) {
    InSession(2);
    const u64 hidden = AddWorldCharacter(1000);
    const u64 hidden_dead = AddWorldCharacter(0);
    SetDisabled(hidden, true);
    SetDisabled(hidden_dead, true);
    EXPECT_EQ(Coop::StartLampWorldRespawn(), 0);
    // A character is listed when it is disabled with hit points left; the dead one is disabled too
    // but isn't kept for hiding.
    EXPECT_EQ(Coop::hidden_characters, std::vector<u64>{hidden});
    // The game respawns, reaches the event restart and ends; the one hidden
    // alive is now an active character.
    SetDisabled(hidden, false);
    SetDisabled(hidden_dead, false);
    world->Put<std::int32_t>(world->Get<u64>(hidden + 0x18) + 0x10, 4);
    // The hook at the event restart takes the word from 3 to 4 and ends the pending mark. The
    // listed character is hidden after the word is back at 0, once the respawn has enabled it.
    SetRespawnState(3);
    Frames(1);
    Call(kEventRestart, {.rax = manager});
    EXPECT_EQ(RespawnState(), 4u);
    EXPECT_FALSE(Coop::party_rest_respawn_pending.load());
    SetRespawnState(0);
    const std::string log = Frames(1);
    EXPECT_EQ(Count(16), 1u) << log;
    EXPECT_NE(log.find("Quillmoor party rest: hid 1 of 1 characters the respawn re-enabled"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Quillmoor rest: 2 of 2 characters changed, 0 added, -1 in +0xA40"), std::string::npos) << log;
    EXPECT_NE(Frames(3, 3000).find("Quillmoor rest: 1 inactive characters became active"), std::string::npos)
        << "5 s after the respawn ended";

    // The list is kept per map: nothing is hidden alive now, and only a map
    // change empties it before the next respawn.
    SetRespawnState(0);
    Coop::party_rest_respawn_pending.store(false);
    EXPECT_EQ(Coop::StartLampWorldRespawn(), 0);
    EXPECT_EQ(Coop::hidden_characters, std::vector<u64>{hidden}) << "same map";
    SetRespawnState(0);
    world->SetMaps({0x0B010000}, 0);
    // Five frames of 600 ms make 3 s, twice the hold, so the new map is the current place before
    // the next respawn starts.
    Frames(5, 600); // a border crossing holds for 1.5 s
    ASSERT_EQ(Coop::CurrentPlace().map, 0x0B010000u);
    EXPECT_EQ(Coop::StartLampWorldRespawn(), 0);
    EXPECT_TRUE(Coop::hidden_characters.empty());
}

TEST_F(LampRests, AWipeWithNothingLeftDeadRequestsNothing) {
    InSession(2);
    AddWorldCharacter(1000);
    // The wipe's respawn is due at once, so one frame is enough to decide it. The single character
    // added is alive, so no request is made.
    Coop::wipe_respawn_at = Coop::SteadyNanoseconds();
    const std::string log = Frames(1);
    EXPECT_NE(log.find("respawning=false"), std::string::npos) << log;
    EXPECT_EQ(RespawnState(), 0u);
    EXPECT_FALSE(Coop::party_rest_respawn_pending.load());
}

TEST_F(LampRests, ABringBackWithinTwoSecondsIsRefused) {
    InSession(2);
    const std::array<u32, 1> handles{0x100};
    EXPECT_FALSE(Coop::BringBackWhatTheHostBroughtBack({}));
    EXPECT_TRUE(Coop::BringBackWhatTheHostBroughtBack(handles));
    // The game runs the respawn through.
    SetRespawnState(3);
    Frames(1);
    Call(kEventRestart, {.rax = manager});
    SetRespawnState(0);
    // A finished respawn alone isn't enough: 1000 ms later the request is still refused, and
    // another 1000 ms make up the 2 s.
    Frames(1, 1000);
    EXPECT_FALSE(Coop::BringBackWhatTheHostBroughtBack(handles)) << "within 2 s";
    clock->Advance(1000);
    EXPECT_TRUE(Coop::BringBackWhatTheHostBroughtBack(handles)) << "after 2 s";
}

/// The host's shown characters, as the party's log holds them for this guest.
class HostShows : public Coop::ServerWorld {
public:
    std::optional<QuillmoorCoop::WorldLogShown> Shown() override { return shown; }
    std::optional<QuillmoorCoop::WorldLogShown> shown;
};

// A guest's enemy step finds an enemy dead here that the host's world shows
// alive: the game's world respawn brings that one back, and it stands again.
TEST_F(LampRests, AnEnemyTheHostBroughtBackStandsAgainInTheGuestsGame) {
    InSession(2, /*guest=*/true);
    world->Put<std::uint8_t>(world->global() + 0x8, 0); // loaded
    HostShows host;
    // The pointer is to an object on this function's stack, so the last line of the case sets it
    // back to null.
    Coop::SetServerWorld(&host);
    const u64 brought = AddWorldCharacter(1000);
    const u64 kept_dead = AddWorldCharacter(1000);
    // Both are alive for 1.2 s first, so the later difference between them comes from what the
    // host shows, not from what this guest has seen.
    Frames(3, 400);
    for (const u64 c : {brought, kept_dead}) {
        SetHp(c, 0);
        world->Put<std::uint8_t>(c + 0x1E3, 0x01);
    }
    const u32 map = Coop::PlayingMap();
    ASSERT_NE(map, 0u);
    // The host has the first alive (shown, on, near, not dead); the second it does not show.
    host.shown = QuillmoorCoop::WorldLogShown{map, {{world->Get<u32>(brought + 0x8), 0}}};
    // Four frames of 400 ms make 1.6 s, under the 3 s limit; the ten after them bring it to 5.6 s.
    Frames(4, 400);
    EXPECT_EQ(RespawnState(), 0u) << "dead here for less than 3 s: nothing yet";
    const std::string log = Frames(10, 400);
    EXPECT_NE(log.find("enemies the host's map generator brought back are dead here"), std::string::npos) << log;
    ASSERT_EQ(RespawnState(), 1u) << "the game's world respawn is asked for";
    // The game's respawn asks the filter about each dead character.
    std::array<u64, 2> holder{0, 0x4242'0000};
    const u64 holder_address = reinterpret_cast<u64>(holder.data());
    EXPECT_EQ(Call(kRespawnParam, {.rax = holder_address, .rbx = brought}), 0x4242'0000u) << "comes back";
    EXPECT_NE(Call(kRespawnParam, {.rax = holder_address, .rbx = kept_dead}), 0x4242'0000u) << "stays dead";
    // The game respawns the one it was let: it stands again, and the guest leaves it standing.
    SetHp(brought, 1000);
    world->Put<std::uint8_t>(brought + 0x1E3, 0);
    // The respawn is played through here, with 3, the event restart and then 0, and the guest's
    // enemy step gets 4 s to show that it leaves the living enemy alone.
    SetRespawnState(3);
    Frames(1);
    Call(kEventRestart, {.rax = manager});
    SetRespawnState(0);
    Frames(10, 400);
    EXPECT_EQ(world->Get<u32>(parameters_of(brought) + 0xF8), 1000u);
    EXPECT_EQ(world->Get<std::uint8_t>(brought + 0x28), 0) << "not hidden again";
    EXPECT_EQ(world->Get<u32>(parameters_of(kept_dead) + 0xF8), 0u);
    Coop::SetServerWorld(nullptr);
}

TEST_F(LampRests, ARespawnWhoseStateWordNeverMovesIsDroppedAfterTenSeconds) {
    InSession(2);
    const std::array<u32, 1> handles{0x100};
    ASSERT_TRUE(Coop::BringBackWhatTheHostBroughtBack(handles));
    SetRespawnState(0); // the request was never taken up
    Frames(1);
    ASSERT_TRUE(Coop::party_rest_respawn_pending.load());
    // 3 s is past the 2 s needed between requests, so this refusal comes from the request still
    // pending. Another 7 s reach the 10 s after which it is dropped.
    clock->Advance(3000);
    EXPECT_FALSE(Coop::BringBackWhatTheHostBroughtBack(handles)) << "still pending";
    clock->Advance(7000);
    const std::string log = Frames(1);
    EXPECT_NE(log.find("Quillmoor world respawn made no progress for 10 s"), std::string::npos) << log;
    EXPECT_FALSE(Coop::party_rest_respawn_pending.load());
    EXPECT_FALSE(Coop::party_rest_respawn_running.load());
    EXPECT_TRUE(Coop::BringBackWhatTheHostBroughtBack(handles));
}

TEST_F(LampRests, ATripOrLeaveDropsAPendingRespawn) {
    for (const auto event : {Core::Quillmoor::Lifecycle::Trip, Core::Quillmoor::Lifecycle::Leave}) {
        // Both marks are set again for each event, so each event has to clear them by itself.
        Coop::party_rest_respawn_pending.store(true);
        Coop::party_rest_respawn_running.store(true);
        Coop::OnLifecycle(event);
        EXPECT_FALSE(Coop::party_rest_respawn_pending.load());
        EXPECT_FALSE(Coop::party_rest_respawn_running.load());
    }
}

// ---- Relit lamps ----------------------------------------------------------------

TEST_F(LampRests, ARelitLampIsLeftOutOfTheSharedChanges) {
    {
        const std::lock_guard lock(Coop::relit_lamps_mutex);
        Coop::relit_lamps = {kLamp};
    }
    // Only kLamp is in the relit list, so it is taken out of the changes and kOtherLamp stays.
    Core::Quillmoor::FlagChanges changes{{kLamp, kOtherLamp}, {}};
    Coop::LeaveOutRelitLamps(changes);
    EXPECT_EQ(changes.on, (std::vector<std::int32_t>{kOtherLamp}));
    {
        const std::lock_guard lock(Coop::relit_lamps_mutex);
        Coop::relit_lamps = {kLamp};
    }
    Coop::ForgetRelitLamps();
    const std::lock_guard lock(Coop::relit_lamps_mutex);
    EXPECT_TRUE(Coop::relit_lamps.empty());
}

} // namespace lamp_rest_test
} // namespace
