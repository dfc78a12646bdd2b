// The driver of the players on this map, run by the co-op tick through the
// hooked per-frame routine of the synthetic image: its table, the facts it
// reads once per tick, the party's map and the talk-answer log; and the
// placement helpers over the synthetic world with stubs of the game's
// placement routines.

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_types.h"

namespace {
namespace players_on_map_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;

// Pins the driver's table itself, without an image. Adding, moving or retiming a step has to be
// matched here, because steps rely on their place: what step 4 leaves behind is used by later
// ones.
TEST(PlayersOnThisMapTable, ThirtyEightStepsInOrderWithTheEmptyEntriesNamed) {
    const auto steps = Coop::PlayersOnThisMapSteps();
    ASSERT_EQ(steps.size(), 38u);
    // The numbers are collected and compared as whole lists after the loop, so a failure prints
    // which steps moved instead of stopping at the first.
    std::vector<int> trace_only;
    std::vector<int> untimed;
    std::map<std::string, std::vector<int>> empty;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Coop::MapStep& step = steps[i];
        // Numbers count from 1, so steps[0] is step 1 and steps[37] is step 38.
        EXPECT_EQ(step.number, i + 1);
        EXPECT_FALSE(step.name.empty()) << int(step.number);
        if (step.trace_only) {
            trace_only.push_back(step.number);
        }
        if (!step.timed) {
            untimed.push_back(step.number);
        }
        // An entry does something, or names the part that fills it: never both, never neither.
        EXPECT_NE(step.run == nullptr, step.owner.empty()) << int(step.number);
        // Grouped by owner, so a step that loses its function shows up in the final comparison
        // under the part that should fill it.
        if (step.run == nullptr) {
            empty[std::string(step.owner)].push_back(step.number);
        }
    }
    EXPECT_EQ(trace_only, (std::vector<int>{1, 2, 25}));
    EXPECT_EQ(untimed, (std::vector<int>{18, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38}));
    // Every entry that does nothing yet, by the part that fills it: none left.
    EXPECT_EQ(empty, (std::map<std::string, std::vector<int>>{}));
}

class PlayersOnThisMap : public InstalledGame {
protected:
    // The base SetUp comes first, as it provides the controller. With waiting cleared the party
    // counts as going on.
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
    }
    // The seam may hold a function that writes through a pointer to this test's world. It is
    // cleared before the base takes the world down, so no later frame can call it.
    void TearDown() override {
        Coop::enemy_seams.hold_story_removals = nullptr;
        InstalledGame::TearDown();
    }
    void Role(Core::Quillmoor::PartyRole role) { Coop::party_controller->mode = static_cast<std::uint32_t>(role); }
    /// Frames until the place step counts the map as played.
    void PlayTheMap() {
        // The place step needs a map to stand for a while before it counts as played. 120 frames
        // of 100 ms give it 12 s.
        Frames(120, 100);
        ASSERT_NE(Coop::PlayingMap(), 0u) << "the place step saw no playing map";
    }
};

// The published map is a filter on the map being played: 0x0B010000 goes through unchanged, while
// a missing party or the values 0 and 0xFFFFFFFF give 0.
TEST_F(PlayersOnThisMap, ThePartysMapIsTheUsablePlayingMap) {
    struct Case {
        const char* what;
        bool party;
        std::uint32_t map;
        std::uint32_t published;
    };
    const Case cases[] = {
        {"a usable map with the party on", true, 0x0B010000, 0x0B010000},
        {"another usable map", true, CoopInstallTest::kFirstMap, CoopInstallTest::kFirstMap},
        {"the party off", false, 0x0B010000, 0},
        {"map 0", true, 0, 0},
        {"map 0xFFFFFFFF", true, 0xFFFFFFFF, 0},
    };
    // A copy keeps the controller alive while the case with the party off resets the global one,
    // so the following cases can put it back.
    const auto controller = Coop::party_controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the map of the case before; without this an old playing map could stand in for
        // the new one.
        Coop::ResetPlaceStep();
        world->SetMaps({c.map}, 0);
        if (c.party) {
            Coop::party_controller = controller;
        } else {
            Coop::party_controller.reset();
        }
        // A value no case expects. Reading 0 afterwards proves that the tick wrote it, not that
        // nobody touched the variable.
        Coop::party_map_now = 0x12345678;
        Frames(120, 100);
        EXPECT_EQ(Coop::party_map_now.load(), c.published);
    }
    Coop::party_controller = controller;

    // A load under way: no map is played.
    world->SetMaps({0x0B010000}, 0);
    Frames(120, 100);
    ASSERT_EQ(Coop::party_map_now.load(), 0x0B010000u);
    // The map number is still the same usable one; the loading byte alone takes it back to 0, and
    // within three frames.
    world->Put<std::uint8_t>(world->global() + 0x8, 1);
    Frames(3, 100);
    EXPECT_EQ(Coop::party_map_now.load(), 0u);
}

// The session facts are read once and passed down the table. If a late step read them again, steps
// of one tick could act on different sessions.
TEST_F(PlayersOnThisMap, InSessionAndSharingStayFixedWithinOneTick) {
    Role(Core::Quillmoor::PartyRole::Guest);
    world->SetMaps({0x0B010000}, 0);
    PlayTheMap();
    // The enemy step (10) changes the session; the talk-answer step (18)
    // still acts on what the driver read after step 4.
    static CoopGame::SyntheticWorld* changed = nullptr;
    static std::int32_t new_type = 0;
    static int changes = 0;
    // The seam takes a function without captures, so the world, the new type and the counter are
    // statics that it can reach.
    changed = world.get();
    Coop::enemy_seams.hold_story_removals = [](std::uint32_t, std::span<const u64>, std::span<const std::uint32_t>) {
        // Writes the session type straight into the matching object, in the middle of the tick and
        // behind the driver's back.
        changed->Put(changed->matching() + 0x124, new_type);
        ++changes;
    };
    struct Case {
        std::int32_t before;
        std::int32_t after;
        bool wanted;
    };
    // For {6, 0} step 18 still wants answers although the session is gone by then; for {0, 6} it
    // does not want them although one has just begun.
    for (const Case c : {Case{6, 0, true}, Case{0, 6, false}, Case{3, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        SetSessionType(c.before);
        new_type = c.after;
        changes = 0;
        // Exactly one frame: a second would read the changed type after its own step 4 and hide
        // the difference.
        Frame();
        // Fatal, because without the change in mid-tick the next check would pass for the wrong
        // reason.
        ASSERT_EQ(changes, 1) << "the enemy step changed the session";
        EXPECT_EQ(Coop::esd_answers_wanted.load(), c.wanted);
    }
}

/// Counts talk answers as the talk hooks do.
void Answer(std::int32_t first, std::int32_t second, u64 times) {
    // The talk hooks and the tick share this map, so it is changed under its mutex. Equal pairs
    // add up in one entry.
    const std::lock_guard lock(Coop::esd_answers_mutex);
    Coop::esd_answers[{first, second}] += times;
}

// The entries come in the order of their keys: (-2, 4), (7, 1), (1005, 0). A first number of 1000
// or more is written as c and the rest above 1000, so 1005 becomes c5; the others are written as f
// with both numbers. The count follows the x.
TEST_F(PlayersOnThisMap, TheTalkAnswerLogOfAGuestEveryFiveSeconds) {
    Role(Core::Quillmoor::PartyRole::Guest);
    SetSessionType(6);
    Answer(1005, 0, 3);
    Answer(7, 1, 2);
    Answer(-2, 4, 1);
    // The first write does not wait: one frame is enough.
    std::string log = Frames(1, 1000);
    EXPECT_TRUE(Coop::esd_answers_wanted.load());
    EXPECT_NE(log.find("Quillmoor guest talk answers: f-2=4x1 f7=1x2 c5x3 \n"), std::string::npos) << log;

    // The next write waits 5 s after the last one.
    Answer(1000, 0, 1);
    // Four seconds after the last write there is still nothing; the fifth frame of 1000 ms brings
    // the line. It holds just c0x1, so the earlier entries were removed when they were written.
    log = Frames(4, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers"), 0) << log;
    log = Frames(1, 1000);
    EXPECT_NE(log.find("Quillmoor guest talk answers: c0x1 \n"), std::string::npos) << log;

    // An empty map writes nothing but restarts the wait.
    log = Frames(5, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers"), 0) << log;
    // Added right after an empty turn. Had that turn not restarted the wait, this answer would be
    // written in the next frame and not after five more.
    Answer(3, 3, 1);
    log = Frames(4, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers"), 0) << log;
    log = Frames(1, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers: f3=3x1 "), 1) << log;

    // Out of the session nothing is wanted, and what is left stays.
    Answer(8, 0, 1);
    SetSessionType(0);
    // Ten seconds are two full waits, so the silence comes from the missing session and not from
    // the timer.
    log = Frames(10, 1000);
    EXPECT_FALSE(Coop::esd_answers_wanted.load());
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers"), 0) << log;
}

// The switch must be absent from the environment the tests run in, or a host would log as well;
// the first line checks that. Twenty seconds would be enough for several lines.
TEST_F(PlayersOnThisMap, AHostLogsNoTalkAnswersUnlessAskedTo) {
    ASSERT_EQ(std::getenv("LARKSPUR_QUILLMOOR_ESD_LOG"), nullptr);
    Role(Core::Quillmoor::PartyRole::Host);
    SetSessionType(3);
    Answer(7, 1, 2);
    const std::string log = Frames(20, 1000);
    EXPECT_FALSE(Coop::esd_answers_wanted.load());
    EXPECT_EQ(Occurrences(log, "Quillmoor guest talk answers"), 0) << log;
}

TEST_F(PlayersOnThisMap, AHostLogsTalkAnswersWithTheSwitchSet) {
    // Read once, at the first run of the step: this case runs in its own process.
    ::setenv("LARKSPUR_QUILLMOOR_ESD_LOG", "", 1);
    Role(Core::Quillmoor::PartyRole::Host);
    SetSessionType(3);
    // The same answer as in the test before, so the switch is what makes the host write it, and in
    // its first frame.
    Answer(7, 1, 2);
    const std::string log = Frames(1, 1000);
    ::unsetenv("LARKSPUR_QUILLMOOR_ESD_LOG");
    EXPECT_TRUE(Coop::esd_answers_wanted.load());
    EXPECT_NE(log.find("Quillmoor guest talk answers: f7=1x2 "), std::string::npos) << log;
}

// ---- This player's data sent again ----

int resend_calls = 0;
// Counts calls that must not happen. The game's routine is replaced by this fake so that a call
// would be noticed and do no harm.
void QM_GAME_CALL FakeResendOwnData() {
    ++resend_calls;
}

// A change is acted on once it has held for a while in a joined session. The routine that would
// send it does not pass its check, so the log gets one refusal for the whole run and the routine
// is never entered.
TEST_F(PlayersOnThisMap, AChangedStatOrFaceThatHeldIsNotSentThroughAnUncheckedRoutineAndThatIsSaidOnce) {
    constexpr u64 kResendRoutine = 0x1781AC0;
    constexpr u64 kSessionManagerPlace = 0x553D6D0;
    constexpr u64 kGameDataManagerPlace = 0x553B130;
    constexpr const char* kRefused = "the game's routine at 0x1781ac0 that sends its data to the session again is "
                                     "not the expected one";
    constexpr const char* kSent = "sent its data to the session again";
    // The game's routine at its place: a fake that counts its calls. The
    // site table knows no bytes of it, so the check never lets it be called.
    resend_calls = 0;
    CoopGame::WriteRoutineStub(*game, kResendRoutine, reinterpret_cast<const void*>(&FakeResendOwnData));
    // This player's game-data record, and the session manager joined (state 4, linked).
    const u64 data_manager = world->Allocate(0x20);
    const u64 record = world->Allocate(0x600);
    world->Put(data_manager + 0x8, record);
    CoopGame::SetGlobal(*game, kGameDataManagerPlace, data_manager);
    const u64 session = world->Allocate(0x100);
    world->Put<u64>(session + 0x10, 1);
    world->Put<std::int32_t>(session + 0x84, 4);
    CoopGame::SetGlobal(*game, kSessionManagerPlace, session);
    Role(Core::Quillmoor::PartyRole::Guest);
    SetSessionType(3);

    struct Step {
        const char* what;
        u64 field;           ///< of the record, 0: none
        std::uint32_t value; ///< written there
        std::int32_t state;  ///< the session manager's
        int frames;          ///< 100 ms apart
        int refused;         ///< refusal lines in those frames
    };
    // The steps build on each other. 10 frames are 1 s, too short for a change to count; 30 frames
    // are 3 s, long enough. The 7 written while not joined is part of the first fingerprint after
    // joining again, so it is no change. The refusal comes with the face and is not repeated for
    // the level.
    const Step steps[] = {
        {"the first fingerprint is taken silently", 0, 0, 4, 30, 0},
        {"a stat changed for one second", 0x40, 12, 4, 10, 0},
        {"and back: not sent", 0x40, 0, 4, 30, 0},
        {"a change while the session is not joined", 0x40 + 8 * 3, 7, 3, 30, 0},
        {"joined again: its first fingerprint, silent", 0, 0, 4, 30, 0},
        {"the face changed and held", 0x4AC + 100, 5, 4, 30, 1},
        {"the level changed and held: said already", 0x40, 30, 4, 30, 0},
        {"a byte outside the fingerprint", 0x300, 9, 4, 30, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Field 0 stands for "write nothing", which leaves the record as the step before left it.
        if (step.field != 0) {
            world->Put<std::uint32_t>(record + step.field, step.value);
        }
        world->Put<std::int32_t>(session + 0x84, step.state);
        const std::string log = Frames(step.frames, 100);
        EXPECT_EQ(Occurrences(log, kRefused), step.refused) << log;
        EXPECT_EQ(Occurrences(log, kSent), 0) << log;
    }
    EXPECT_EQ(resend_calls, 0);
}

// ---- Placement ----

struct PlacementRecord {
    // Which stubs ran, in order. The other fields keep the arguments of the latest call; the modes
    // start at -1, so a stub that never ran cannot look like mode 1.
    std::vector<std::string> calls;
    u64 character = 0;
    std::array<float, 4> warp_position{};
    std::array<float, 4> warp_rotation{};
    std::int32_t warp_mode = -1;
    std::array<float, 4> position{};
    std::int32_t finish_mode = -1;
};
PlacementRecord placed;

void QM_GAME_CALL FakeWarp(u64 character, const float* position, const float* rotation, std::int32_t mode) {
    placed.calls.push_back("warp");
    // Remembered so that the two later stubs can tell whether they were given the same character.
    // This relies on the warp coming first.
    placed.character = character;
    std::memcpy(placed.warp_position.data(), position, 16);
    std::memcpy(placed.warp_rotation.data(), rotation, 16);
    placed.warp_mode = mode;
}
void QM_GAME_CALL FakeSetPosition(u64 character, const float* position) {
    // A call for a different character is recorded under another name, which makes the comparison
    // of the call list fail.
    placed.calls.push_back(character == placed.character ? "position" : "position of another");
    std::memcpy(placed.position.data(), position, 16);
}
void QM_GAME_CALL FakeFinish(u64 character, std::int32_t mode) {
    placed.calls.push_back(character == placed.character ? "finish" : "finish of another");
    placed.finish_mode = mode;
}

class Placement : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        placed = {};
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, reinterpret_cast<u64>(&FakeWarp));
        }
        CoopGame::WriteRoutineStub(*game, Coop::kSetPositionRoutine, reinterpret_cast<const void*>(&FakeSetPosition));
        CoopGame::WriteRoutineStub(*game, Coop::kFinishPlacementRoutine, reinterpret_cast<const void*>(&FakeFinish));
    }
    // The character points at +0x3B0 to a record whose +0x68 holds the transform. The rotation
    // starts at +0x1D0 of it, and its second float, at +0x1D4, is the heading.
    u64 Transform(u64 character) const { return world->Get<u64>(world->Get<u64>(character + 0x3B0) + 0x68); }
    std::array<float, 4> Rotation(u64 character) const {
        return world->Get<std::array<float, 4>>(Transform(character) + 0x1D0);
    }
    std::uint8_t CameraSnap() const { return world->Get<std::uint8_t>(world->camera_manager() + 0x80); }
};

TEST_F(Placement, TeleportTurnsTheLocalPlayerAndTheHeadingReadsBack) {
    const u64 local = world->local();
    world->Put<std::uint8_t>(local + Coop::kPlacementFlagOffset, 0x41);
    // The nines make the final check meaningful: the stubs do not touch the transform, so the new
    // rotation there was written by the helper itself.
    world->Put(Transform(local) + 0x1D0, std::array<float, 4>{9.0f, 9.0f, 9.0f, 9.0f});
    Coop::TeleportLocalPlayer({1.5f, -2.0f, 30.0f}, 0.75f);
    EXPECT_EQ(placed.calls, (std::vector<std::string>{"warp", "position", "finish"}));
    EXPECT_EQ(placed.character, local);
    // The helper turns three coordinates into four floats with 1 at the end, and the heading into
    // a rotation with just the second float set.
    EXPECT_EQ(placed.warp_position, (std::array<float, 4>{1.5f, -2.0f, 30.0f, 1.0f}));
    EXPECT_EQ(placed.warp_rotation, (std::array<float, 4>{0.0f, 0.75f, 0.0f, 0.0f}));
    EXPECT_EQ(placed.warp_mode, 1);
    EXPECT_EQ(placed.position, placed.warp_position);
    EXPECT_EQ(placed.finish_mode, 1);
    EXPECT_EQ(Rotation(local), (std::array<float, 4>{0.0f, 0.75f, 0.0f, 0.0f}));
    EXPECT_EQ(Coop::LocalPlayerHeading(), 0.75f);
    EXPECT_EQ(CameraSnap(), 1);
    // 0x41 became 0x43: bit 0x02 was added and the bits already there were kept.
    EXPECT_EQ(world->Get<std::uint8_t>(local + Coop::kPlacementFlagOffset), 0x43);
}

TEST_F(Placement, WhatIsNoCharacterOrCannotWarpIsLeftAlone) {
    // Another character, without the camera: placed, its rotation written, no snap.
    const u64 other = world->characters().at(1);
    EXPECT_TRUE(Coop::PlaceCharacterAt(other, {1, 2, 3, 1}, {0, 0.5f, 0, 0}, "test", false));
    EXPECT_EQ(CameraSnap(), 0);

    // Not a character: a record of the same shape with another vtable.
    const u64 fake = world->MakeCharacter({0, 0, 0});
    // The record stays readable in each field, so the refusal rests on the vtable address alone,
    // which is none of the known character vtables.
    world->Put<u64>(fake, world->base() + 0x100);
    const auto before = Rotation(fake);
    placed = {};
    EXPECT_FALSE(Coop::PlaceCharacterAt(fake, {1, 2, 3, 1}, {0, 0.5f, 0, 0}, "test", true));
    EXPECT_TRUE(placed.calls.empty());
    EXPECT_EQ(Rotation(fake), before);
    // The camera was asked for this time, but a refused placement must not make it jump.
    EXPECT_EQ(CameraSnap(), 0);
    EXPECT_FALSE(Coop::PlaceCharacterAt(0, {1, 2, 3, 1}, {0, 0.5f, 0, 0}, "test", true));

    // The local player's warp routine missing: nothing placed, the flag byte kept.
    const u64 local = world->local();
    world->Put<std::uint8_t>(local + Coop::kPlacementFlagOffset, 0x10);
    // The warp slot is emptied in the first character vtable, the one the local player uses. The
    // helper has to see this before its first write: the flag byte stays 0x10 and the camera byte
    // 0.
    CoopGame::SetGlobal(*game, Core::Quillmoor::CharacterVtables[0] + Coop::kWarpSlot, 0);
    Coop::TeleportLocalPlayer({5, 5, 5}, 1.0f);
    EXPECT_TRUE(placed.calls.empty());
    EXPECT_EQ(world->Get<std::uint8_t>(local + Coop::kPlacementFlagOffset), 0x10);
    EXPECT_EQ(CameraSnap(), 0);
}

TEST_F(Placement, TheHeadingNeedsTheWholeTransform) {
    const u64 local = world->local();
    world->Put(Transform(local) + 0x1D4, 2.5f);
    EXPECT_EQ(Coop::LocalPlayerHeading(), 2.5f);
    // The transform record behind an unmapped page: no heading.
    world->Put<u64>(world->Get<u64>(local + 0x3B0) + 0x68, CoopGame::GuestPage::Unmapped());
    EXPECT_EQ(Coop::LocalPlayerHeading(), std::nullopt);
    // A pointer far too low to be real gives no heading either, just like the unmapped page. The
    // caller gets an empty value, not a heading of 0, which would be a valid direction.
    world->Put<u64>(world->Get<u64>(local + 0x3B0) + 0x68, 0x100);
    EXPECT_EQ(Coop::LocalPlayerHeading(), std::nullopt);
}

TEST_F(Placement, TheDeathSeamPlacesThroughTheGame) {
    // Fatal, as the call below goes through this pointer.
    ASSERT_NE(Coop::party_death_seams.place_local_player, nullptr) << "set by the install";
    const Coop::LocalPlacement placement{{4, 5, 6, 1}, {0, 0.25f, 0, 0}, "revive teleport"};
    EXPECT_TRUE(Coop::party_death_seams.place_local_player(placement));
    EXPECT_EQ(placed.warp_position, placement.position);
    EXPECT_EQ(Rotation(world->local()), placement.rotation);
}

TEST_F(Placement, TheCallChainListsTheGameAddressesOnTheStack) {
    CoopGame::GuestPage page;
    // Two image addresses with a foreign one between them, then a zero, then 30 more image
    // addresses. The foreign value and the zero must be passed over without ending the search.
    std::vector<u64> words = {world->base() + 0x1234, 0x7FFF00001111, world->base() + 0x20, 0};
    for (int i = 0; i < 30; ++i) {
        words.push_back(world->base() + 0x1000 + 8 * static_cast<u64>(i));
    }
    std::memcpy(reinterpret_cast<void*>(page.address()), words.data(), words.size() * 8);
    ::testing::internal::CaptureStderr();
    Coop::LogGameCallChainAt("test chain", page.address());
    Coop::LogGameCallChainAt("unreadable", CoopGame::GuestPage::Unmapped());
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::string expected = "Quillmoor test chain from the game: eboot+0x1234 eboot+0x20";
    // The line stops after 24 addresses: the first two and 22 of the 30, the last being 0x10a8.
    // The line break in the comparison proves that none follows.
    for (int i = 0; i < 22; ++i) {
        expected += fmt::format(" eboot+{:#x}", 0x1000 + 8 * i);
    }
    EXPECT_NE(log.find(expected + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor unreadable from the game:\n"), std::string::npos) << log;
}

} // namespace players_on_map_test
} // namespace
