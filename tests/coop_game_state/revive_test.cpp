// Revives in place through the hooks that the co-op install placed over the
// synthetic image: the ghost-death trace site, the host's death respawn and
// the leave limit, each run as the game runs it. The game's revive routines
// are stubs that record their calls in order; the last step places the player
// at its lamp through the placement routines of the image.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_party_revive.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/rules/coop_types.h"
#include "model/rules/party_controller.h"

namespace {
namespace revive_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using s32 = std::int32_t;

// This and the routine constants below are offsets from the image base. Run adds the base before a
// call, while the stub writer takes the offset itself. The first three are entered by the tests,
// and the others up to kLampLookup are replaced by stubs.
constexpr u64 kGhostDeathSite = 0x1382354;
constexpr u64 kHostDeathRespawn = 0x1381DE0;
constexpr u64 kLeaveLimit = 0x138A4A0;
constexpr u64 kReviveAllowed = 0x1331D80;
constexpr u64 kFlagWrite = 0x132E5A0;
constexpr u64 kStepFour = 0x1337550;
constexpr u64 kStepSeven = 0x1332B20;
constexpr u64 kStepEight = 0x13179B0;
constexpr u64 kStepTen = 0x1338DF0;
constexpr u64 kStepEleven = 0x13370F0;
constexpr u64 kBloodMark = 0x13308B0;
constexpr u64 kLampLookup = 0x154AFC0;
// The two Place constants are offsets of pointer slots in the image, which the tests fill with the
// addresses of allocated objects.
constexpr u64 kReviveObjectPlace = 0x553B108;
constexpr u64 kButtonsPlace = 0x5540048;
constexpr s32 kOwnLamp = 20;
// The value differs from the dead flags, so a recorded flags text tells whether the alive state
// was already back when a step ran.
constexpr u64 kAliveFlags = 0x1234;
// With the placement's mark (bit value 2 of the byte at + 0x1E1) already set.
constexpr u64 kDeadFlags = 0x9B00;

/// What the game's routines saw, in call order.
struct Recorded {
    std::vector<std::string> calls;
    bool allowed = true;
    // The addresses of the local character and of the global state, kept here so that the stubs
    // can read game memory at the moment they are called.
    u64 player = 0;
    u64 global = 0;
    std::array<float, 4> placed{};
};
// The stubs are plain functions called through the image and get no fixture pointer, so what they
// share with the tests has to be global. SetUp resets it.
Recorded seen;

// Reads the flags as they are during the call, which turns the order of memory writes into
// something the call list can check.
std::string PlayerFlags() {
    std::uint64_t flags = 0;
    std::memcpy(&flags, reinterpret_cast<const void*>(seen.player + 0x1E0), sizeof(flags));
    return fmt::format("{:#x}", flags);
}

bool QM_GAME_CALL ReviveAllowed() {
    seen.calls.push_back("allowed");
    return seen.allowed;
}
void QM_GAME_CALL FlagWrite(u64 zero, s32 flag, s32 value) {
    seen.calls.push_back(fmt::format("flag {} {} {}", zero, flag, value));
}
void QM_GAME_CALL StepFour() {
    seen.calls.push_back("step 4");
}
std::uint32_t QM_GAME_CALL BloodMark() {
    std::uint8_t byte = 0;
    // The byte is sampled while the routine runs. It should read 1 here, although it holds 5
    // before and after the revive.
    std::memcpy(&byte, reinterpret_cast<const void*>(seen.global + 0x1592), 1);
    seen.calls.push_back(fmt::format("blood mark {}", byte));
    return 7;
}
void QM_GAME_CALL StepSeven() {
    seen.calls.push_back("step 7");
}
void QM_GAME_CALL StepEight() {
    // Expected to see the dead flags still in place, whereas step 10 sees the alive ones, so the
    // state must be restored between the two.
    seen.calls.push_back("step 8 flags " + PlayerFlags());
}
void QM_GAME_CALL StepTen(u64 zero, s32 entity, s32 value) {
    seen.calls.push_back(fmt::format("step 10 {} {} {} flags {}", zero, entity, value, PlayerFlags()));
}
void QM_GAME_CALL StepEleven(u64 zero, s32 entity) {
    seen.calls.push_back(fmt::format("step 11 {} {}", zero, entity));
}
// Succeeds for every lamp number and fills two vectors of four floats, 16 bytes each. The number
// asked for goes into the call list, where a wrong lamp would show.
bool QM_GAME_CALL LampLookup(u64, float* position, float* rotation, s32 lamp) {
    seen.calls.push_back(fmt::format("lamp {}", lamp));
    const float at[4] = {10.0f, 2.0f, -3.0f, 1.0f};
    const float turn[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    std::memcpy(position, at, 16);
    std::memcpy(rotation, turn, 16);
    return true;
}
void QM_GAME_CALL Warp(u64, const float* position, const float*, s32) {
    seen.calls.push_back("warp");
    // Keeps the target position, so the test can compare it with what the lamp lookup handed out.
    std::memcpy(seen.placed.data(), position, 16);
}
// These two do nothing and record nothing, so the placement appears in the expected lists only as
// the lamp lookup and the warp.
void QM_GAME_CALL SetPosition(u64, const float*) {}
void QM_GAME_CALL FinishPlacement(u64, s32) {}

/// The steps both revives run after step 2, up to step 9.
const std::vector<std::string> kMiddle = {"step 4", "restock a death", "blood mark 1", "step 7",
                                          "step 8 flags 0x9b00"};

class Revives : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        // The next lines write through the controller, so SetUp has to stop here if the install
        // did not create one.
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        Coop::party_controller->mode = static_cast<std::uint32_t>(Core::Quillmoor::PartyRole::Guest);
        Coop::character_slot = 0;
        // The reset comes before the addresses are stored, because it would wipe them.
        seen = {};
        seen.player = world->local();
        seen.global = world->global();
        const std::pair<u64, const void*> stubs[] = {
            {kReviveAllowed, reinterpret_cast<const void*>(&ReviveAllowed)},
            {kFlagWrite, reinterpret_cast<const void*>(&FlagWrite)},
            {kStepFour, reinterpret_cast<const void*>(&StepFour)},
            {kStepSeven, reinterpret_cast<const void*>(&StepSeven)},
            {kStepEight, reinterpret_cast<const void*>(&StepEight)},
            {kStepTen, reinterpret_cast<const void*>(&StepTen)},
            {kStepEleven, reinterpret_cast<const void*>(&StepEleven)},
            {kBloodMark, reinterpret_cast<const void*>(&BloodMark)},
            {kLampLookup, reinterpret_cast<const void*>(&LampLookup)},
            {Coop::kSetPositionRoutine, reinterpret_cast<const void*>(&SetPosition)},
            {Coop::kFinishPlacementRoutine, reinterpret_cast<const void*>(&FinishPlacement)},
        };
        // The stubs go in after the base fixture has installed the co-op layer, so the hooks are
        // already placed when these routines are replaced.
        for (const auto& [offset, target] : stubs) {
            CoopGame::WriteRoutineStub(*game, offset, target);
        }
        // The warp is a virtual call, so the slot is replaced in every character vtable and the
        // recorder is reached whichever one the player uses.
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, reinterpret_cast<u64>(&Warp));
        }
        // Replaces the restock with one that only records its reason, which is how "restock a
        // death" gets into the expected list.
        Coop::party_trip_seams.restock_from_storage = [](std::string_view reason) {
            seen.calls.push_back("restock " + std::string(reason));
            return true;
        };
        // The revive object's word that step 3 clears.
        const u64 object = world->Allocate(0x20);
        revive_inner = world->Allocate(0x20);
        world->Put(object + 0x10, revive_inner);
        // The word is reached through two pointers, from the slot to the object and from its +
        // 0x10 to this block. A nonzero value is needed to see whether step 3 cleared it.
        world->Put<std::uint32_t>(revive_inner + 0x8, 0xABCD);
        CoopGame::SetGlobal(*game, kReviveObjectPlace, object);
        // The local character's action record, its own lamp and its alive state.
        action = world->Allocate(0x200);
        // The pointer at + 0x3B0 of the character leads to a block of pointers, with the action
        // record at + 0x08 and the stats at + 0x20. Stats() follows the same path.
        world->Put(world->Get<u64>(world->local() + 0x3B0) + 0x08, action);
        world->Put<s32>(world->global() + 0x1528, kOwnLamp);
        // Any value other than 1 would do: the blood mark must see 1 and the byte must return to
        // 5, so both the write and the restore can be seen.
        world->Put<std::uint8_t>(world->global() + 0x1592, 5);
        world->Put<u64>(world->local() + 0x1E0, kAliveFlags);
        // The action 7 and its sub action 8 are what a tick can remember as alive. Die overwrites
        // them with 99 and 98.
        world->Put<std::uint32_t>(action + 0x1B4, 7);
        world->Put<std::uint32_t>(action + 0x1B8, 8);
        // The ghost-death site is entered with r14 pointing at mapped memory, so a hook that reads
        // through it does not fault.
        ghost_registers.r14 = world->Allocate(0x20);
    }
    void TearDown() override {
        // The seam and the invader flag are globals, so they are put back here, or later tests
        // would run with them.
        Coop::party_trip_seams.restock_from_storage = nullptr;
        Coop::invader_away = false;
        InstalledGame::TearDown();
    }

    /// The character dies: HP 0, its dead flags and action.
    void Die() {
        // Dying is done by writing memory only, with no frame run afterwards, so the tick does not
        // see the dead state before the hook runs.
        world->Put<std::uint32_t>(Stats() + 0xF8, 0);
        world->Put<u64>(world->local() + 0x1E0, kDeadFlags);
        world->Put<std::uint32_t>(action + 0x1B4, 99);
        world->Put<std::uint32_t>(action + 0x1B8, 98);
    }
    u64 Stats() const { return world->Get<u64>(world->Get<u64>(world->local() + 0x3B0) + 0x20); }
    // Captures stderr around this one call, so the returned log holds nothing from earlier frames
    // or from the setup.
    std::string Run(u64 site, const CoopGame::SiteRegisters& registers = {}) {
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(game->base() + site, registers);
        return ::testing::internal::GetCapturedStderr();
    }
    std::string GhostDeath() { return Run(kGhostDeathSite, ghost_registers); }
    // An offset without a counter gives the largest u64 instead of 0, so a wrong offset cannot
    // pass a check that expects no calls.
    u64 Calls(u64 function) const { return game->Calls(function).value_or(~u64{0}); }
    /// The session's other members: records whose member id is not the local one's.
    void SessionMembers(std::uint32_t others) {
        world->SetSessionMembers(others);
        // The members are records 32 bytes apart, each starting with its 64-bit id: the second
        // one's id is 0x5EED0001 at first + 32. With no others the loop writes nothing.
        const u64 first = world->Get<u64>(world->matching() + 0xF8);
        for (std::uint32_t i = 0; i < others; ++i) {
            world->Put<u64>(first + 32 * i, 0x5EED0000 + i);
        }
    }

    u64 action = 0;
    u64 revive_inner = 0;
    // Set up once in SetUp and passed on by GhostDeath, and by the invader test at both of its
    // sites.
    CoopGame::SiteRegisters ghost_registers;
};

TEST_F(Revives, TheInstallReportsTheThreeHooks) {
    for (const char* feature : {"ghost death", "host death", "host leaves"}) {
        bool on = false;
        for (const auto& result : Coop::coop_features.Results()) {
            // A feature counts only if it is listed and was not skipped, so a missing entry fails
            // like a skipped one.
            on = on || (result.name == feature && !result.skipped);
        }
        EXPECT_TRUE(on) << feature << "\n" << Coop::coop_features.Summary();
    }
    EXPECT_TRUE(Coop::ghost_death_revive_hook_installed);
    EXPECT_TRUE(Coop::host_death_respawn_hook_installed);
}

TEST_F(Revives, ADeadGuestRunsTheTwelveStepsInOrderAndLandsAtItsLamp) {
    Frames(2); // the tick sees the character alive
    Die();
    const std::string log = GhostDeath();
    // The list covers only the steps that call a routine. Step 3 and the restore of the alive
    // state write memory directly and are checked separately below.
    std::vector<std::string> expected = {"allowed", "flag 0 4000 0"};
    expected.insert(expected.end(), kMiddle.begin(), kMiddle.end());
    // The flags text proves the order: step 10 already sees 0x1234, while step 8 in the middle
    // part still saw 0x9b00.
    expected.insert(expected.end(),
                    {"step 10 0 10000 1 flags 0x1234", "step 11 0 10000", fmt::format("lamp {}", kOwnLamp), "warp"});
    EXPECT_EQ(seen.calls, expected) << log;
    // These are the four floats that the lamp lookup wrote, so the position went unchanged from
    // the lookup to the warp.
    EXPECT_EQ(seen.placed, (std::array<float, 4>{10.0f, 2.0f, -3.0f, 1.0f}));
    EXPECT_EQ(world->Get<std::uint32_t>(revive_inner + 0x8), 0u) << "step 3 clears the revive word";
    EXPECT_EQ(world->Get<std::uint8_t>(world->global() + 0x1592), 5) << "the blood mark's byte is put back";
    EXPECT_EQ(world->Get<std::uint32_t>(action + 0x1B4), 7u);
    EXPECT_EQ(world->Get<std::uint32_t>(action + 0x1B8), 8u);
    EXPECT_NE(log.find("Quillmoor revive restored alive state flags 0x9b00->0x1234 action 99->7 sub 98->8"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("Quillmoor revive: moved to last lamp {}", kOwnLamp)), std::string::npos) << log;
    // The flags1e3 value is the byte at + 0x1E3, the fourth of the dead flags word: 0x9B00 holds
    // zero there.
    EXPECT_NE(log.find("Quillmoor party guest died; revived in place=true type=0 flags1e3=0x0"), std::string::npos)
        << log;
}

TEST_F(Revives, AGuestRevivesOnlyWhenItsFirstStepAllowsAndEveryRoutineIsTheGames) {
    struct Case {
        const char* what;
        bool allowed;
        bool step_eight_intact;
        std::vector<std::string> calls;
    };
    // The case that damages step 8 has to come last, because its byte is not put back. Its empty
    // call list shows that the routines are checked before even step 1 runs.
    const Case cases[] = {
        {"step 1 answers false", false, true, {"allowed"}},
        {"step 8 is not the game's routine", true, false, {}},
    };
    Frames(2);
    // Dying once is enough for both cases, since a refused revive must leave the dead state as it
    // is.
    Die();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.calls.clear();
        seen.allowed = c.allowed;
        if (!c.step_eight_intact) {
            *game->at(kStepEight) = 0xC3;
        }
        const std::string log = GhostDeath();
        EXPECT_EQ(seen.calls, c.calls) << log;
        EXPECT_NE(log.find("Quillmoor party guest died; revived in place=false"), std::string::npos) << log;
        // Refusing must have no partial effect: the flags stay dead and the word that step 3 would
        // clear keeps its value.
        EXPECT_EQ(world->Get<u64>(world->local() + 0x1E0), kDeadFlags);
        EXPECT_EQ(world->Get<std::uint32_t>(revive_inner + 0x8), 0xABCDu);
    }
}

TEST_F(Revives, WithoutAnAliveStateNothingIsWrittenBack) {
    // No tick ever saw the character alive.
    Die();
    const std::string log = GhostDeath();
    // The missing snapshot does not stop the revive, which still reports true at the end. It only
    // leaves the flags and the action values as they were at death.
    EXPECT_NE(log.find("Quillmoor revive: no alive state to restore"), std::string::npos) << log;
    EXPECT_EQ(world->Get<u64>(world->local() + 0x1E0), kDeadFlags);
    EXPECT_EQ(world->Get<std::uint32_t>(action + 0x1B4), 99u);
    EXPECT_EQ(world->Get<std::uint32_t>(action + 0x1B8), 98u);
    EXPECT_NE(log.find("revived in place=true"), std::string::npos) << log;
}

TEST_F(Revives, WithoutGlobalStateTheBloodMarkStillRuns) {
    Frames(2);
    Die();
    // Only the pointer slot is cleared. The memory it pointed at stays allocated, so the stub and
    // the check below can still read the byte there.
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, 0);
    const std::string log = GhostDeath();
    // The byte is neither set nor put back without the global state.
    const auto mark = std::find(seen.calls.begin(), seen.calls.end(), "blood mark 5");
    EXPECT_NE(mark, seen.calls.end()) << fmt::format("{}", fmt::join(seen.calls, ", "));
    EXPECT_EQ(world->Get<std::uint8_t>(world->global() + 0x1592), 5);
    // No own lamp without the global state: the player stays where it lies.
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "warp"), 0);
    // The lamp number lives in the global state, so without it the revive falls back to -1 and
    // does not call the warp.
    EXPECT_NE(log.find("Quillmoor revive: respawn point -1 not reachable; staying put"), std::string::npos) << log;
}

TEST_F(Revives, AHostRevivesInPlaceInSessionStatesThreeAndSix) {
    struct Case {
        s32 state;
        bool revived;
    };
    // Refused and revived states are mixed, so the running count shows each outcome: the respawn
    // total is 1 after state 4, still 1 after 3 and 6, and 2 after 0.
    const Case cases[] = {{4, false}, {3, true}, {6, true}, {0, false}};
    Frames(2);
    // Compared with the guest's list, the host's has neither the question of step 1 nor step 10.
    std::vector<std::string> host = {"flag 0 4000 0"};
    host.insert(host.end(), kMiddle.begin(), kMiddle.end());
    host.insert(host.end(), {"step 11 0 10000", fmt::format("lamp {}", kOwnLamp), "warp"});
    u64 respawns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        seen.calls.clear();
        // Repeated in each round, because a revive in the round before has put the alive state
        // back.
        Die();
        SetSessionType(c.state);
        const std::string log = Run(kHostDeathRespawn);
        if (!c.revived) {
            ++respawns;
        }
        EXPECT_EQ(Calls(kHostDeathRespawn), respawns) << "the game's respawn runs only without a revive";
        // Without a revive the list must be empty, so the hook decides on the session state before
        // it calls any of the revive routines.
        EXPECT_EQ(seen.calls, c.revived ? host : std::vector<std::string>{}) << log;
        EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor live player died in a party session (state {}); revived "
                                               "without a world reload",
                                               c.state)),
                  c.revived ? 1 : 0)
            << log;
    }
}

TEST_F(Revives, AHostWhoseReviveCannotRunKeepsTheGamesRespawn) {
    Frames(2);
    Die();
    SetSessionType(3);
    *game->at(kStepSeven) = 0xC3;
    // The first byte of step 7 is now 0xC3, a bare return. The damage must be noticed before the
    // first step, so that the hook can still hand the death to the game's own respawn.
    const std::string log = Run(kHostDeathRespawn);
    EXPECT_EQ(Calls(kHostDeathRespawn), 1u) << log;
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(Revives, AnInvaderIsRevivedWithoutAMoveAtEitherSite) {
    // The invader's list leaves out the permission, step 10, the lamp lookup and the warp.
    std::vector<std::string> invader = {"flag 0 4000 0"};
    invader.insert(invader.end(), kMiddle.begin(), kMiddle.end());
    invader.push_back("step 11 0 10000");
    Frames(2);
    Coop::invader_away = true;
    for (const u64 site : {kGhostDeathSite, kHostDeathRespawn}) {
        SCOPED_TRACE(fmt::format("{:#x}", site));
        seen.calls.clear();
        Die();
        // State 4 is one in which the host test above gets no revive, so the revive here must come
        // from the invader flag.
        SetSessionType(4); // no party session needed
        const std::string log = Run(site, ghost_registers);
        EXPECT_EQ(seen.calls, invader) << log;
        EXPECT_NE(log.find("Co-op invasion: the invader died in the target's world; revived to go home"),
                  std::string::npos)
            << log;
        // Reading the death also clears it, so one death is reported once. The second call checks
        // that, and the next round starts without a leftover.
        EXPECT_TRUE(Coop::TakeInvaderDeath());
        EXPECT_FALSE(Coop::TakeInvaderDeath());
    }
    EXPECT_EQ(Calls(kHostDeathRespawn), 0u) << "the game's respawn is skipped for the invader";
}

TEST_F(Revives, AGuestWhoseHostLeavesStaysWhileOthersRemain) {
    struct Case {
        const char* what;
        std::uint32_t others;
        s32 type;
        bool stays;
    };
    const Case cases[] = {
        {"one other member, type 1", 1, 1, true},
        {"nobody else, type 1", 0, 1, false},
        {"nobody else, type 2", 0, 2, true},
    };
    const u64 record = world->Allocate(0x100);
    const u64 buttons = world->Allocate(0x60);
    // The byte at + 0x52 should come back in the log as "action buttons 3", which shows that the
    // hook read it through the slot.
    world->Put<std::uint8_t>(buttons + 0x52, 3);
    CoopGame::SetGlobal(*game, kButtonsPlace, buttons);
    u64 leaves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.calls.clear();
        SessionMembers(c.others);
        // Makes sure the co-op layer counts the written records as other members, as otherwise the
        // cases would test something else than they say.
        ASSERT_EQ(Coop::OtherSessionMembers().size(), c.others);
        world->Put<s32>(world->local() + 0x78, c.type);
        // Set again in every round, because staying clears it and the next case must start with a
        // load wait of 1.
        world->Put<std::uint8_t>(record + 0x8D, 1);
        CoopGame::SiteRegisters registers;
        // The hook takes the record from the register snapshot, so the address has to be in rsi on
        // entry.
        registers.rsi = record;
        const std::string log = Run(kLeaveLimit, registers);
        if (!c.stays) {
            ++leaves;
        }
        // The count runs over all cases: 0 after the first, 1 after the second, where the game's
        // own routine runs, and still 1 after the third.
        EXPECT_EQ(Calls(kLeaveLimit), leaves) << log;
        if (c.stays) {
            EXPECT_EQ(seen.calls, (std::vector<std::string>{"flag 0 4047 0"}));
            EXPECT_EQ(world->Get<std::uint8_t>(record + 0x8D), 0) << "the load wait is cleared";
            EXPECT_NE(log.find(fmt::format("Quillmoor party member (type {}) lost a member; staying where it is "
                                           "map={:#x} load wait 1 (action buttons 3) cleared",
                                           c.type, Coop::CurrentPlace().map)),
                      std::string::npos)
                << log;
        } else {
            EXPECT_TRUE(seen.calls.empty());
            // A member that goes home is left to the game, so the hook must not touch its load
            // wait or write the flag.
            EXPECT_EQ(world->Get<std::uint8_t>(record + 0x8D), 1);
            EXPECT_NE(log.find("Quillmoor party guest lost its host and the session; going home"), std::string::npos)
                << log;
        }
        // This extra line is expected only from a member that stays and is not of type 1, so of
        // the three cases only the last one logs it.
        EXPECT_EQ(Occurrences(log, "Quillmoor leave limit from the game:"), c.stays && c.type != 1 ? 1 : 0) << log;
    }
}

TEST_F(Revives, ALeaveLimitWithoutASnapshotReadsNoRegisters) {
    SessionMembers(1);
    ::testing::internal::CaptureStderr();
    // Called directly instead of through the site, since a hooked call comes with registers.
    // Without them the load wait and the buttons are logged as -1, and the answer is still to stay
    // because one other member remains.
    EXPECT_TRUE(Coop::StayWhenTheHostLeaves(0, nullptr));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("staying where it is map={:#x} load wait -1 (action buttons -1) cleared",
                                   Coop::CurrentPlace().map)),
              std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, "from the game:"), 0) << log;
}

} // namespace revive_test
} // namespace
