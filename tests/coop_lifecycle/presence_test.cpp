// The member presence reconcile over the synthetic game world, with the
// game's character switch recording every hide and show.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/world/quillmoor_presence.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;

// The place tracker and the board rows both use this map, so the rows count as members on the map
// the local player is on.
constexpr std::uint32_t kMap = 0x0A000000;

struct SwitchCall {
    std::uint64_t character;
    bool off;
    bool operator==(const SwitchCall&) const = default;
};
// Global because the switch is called as a plain function, with no place for a pointer to the
// fixture. SetUp empties it before each test.
std::vector<SwitchCall> switch_calls;

/// The game's switch: records the call and sets or clears the disabled bit.
__attribute__((sysv_abi)) void FakeSwitch(std::uint64_t character, std::uint64_t off) {
    // The call is recorded first, even when it changes nothing. The state record is reached
    // through the pointer at character + 0x18, and just the lowest bit of its byte at 0x20 is
    // changed, so the other flags stay as they were.
    switch_calls.push_back({character, off != 0});
    const std::uint64_t state = *reinterpret_cast<std::uint64_t*>(character + 0x18);
    auto* flags = reinterpret_cast<std::uint8_t*>(state + 0x20);
    *flags = off != 0 ? (*flags | 1) : (*flags & ~1);
}

// Tests set the board, run reconcile passes and then look at the disabled bit, the recorded switch
// calls and the log. Time moves only through the fake clock, so waits of 15 or 30 seconds take no
// real time.
class MemberPresence : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 3);
        clock = std::make_unique<CoopGame::FakeClock>();
        // Sends calls of the game's switch routine to FakeSwitch. It is written into the mapped
        // game, so the game must exist by now, and it must be in place before the first pass.
        CoopGame::WriteRoutineStub(*game, Coop::kCharacterSwitchRoutine, reinterpret_cast<const void*>(&FakeSwitch));
        switch_calls.clear();
        Coop::ResetMemberPresence();
        Coop::ResetPlaceStep();
        {
            const std::lock_guard lock(Coop::place_mutex);
            // Puts the place straight into Playing on the map, since these tests run the reconcile
            // by itself and do not tick the place step.
            Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, kMap, true,
                                     Core::Quillmoor::PlaceCause::Load, Coop::SteadyMilliseconds());
        }
        Coop::party_controller = Core::Quillmoor::PartyController{};
        world->Put<std::int32_t>(world->matching() + 0x124, 3);
        Board({});
    }
    void TearDown() override {
        Coop::party_controller.reset();
        Coop::ResetMemberPresence();
        Coop::ResetPlaceStep();
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            // The board belongs to the process, so rows and the time of the last news must not
            // reach the next test.
            Coop::vitals_board = {};
            Coop::vitals_heard_at.reset();
        }
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    /// Board news now: these rows (members on the map at positions).
    void Board(std::vector<MemberVitals> rows) {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_board.rows = std::move(rows);
        Coop::hostile_vitals.clear();
        Coop::vitals_member = "self";
        // Stamps the news with the present time. Passes run without a new call here let the news
        // grow old, and the tests of a silent board rely on that.
        Coop::vitals_heard_at = Coop::SteadyNanoseconds();
    }
    static MemberVitals Row(const char* name, std::array<float, 3> position, Vital vital = Vital::Up) {
        MemberVitals row;
        row.member = name;
        row.map = kMap;
        row.vital = vital;
        row.position = position;
        return row;
    }
    std::string Pass() {
        ::testing::internal::CaptureStderr();
        // Runs one reconcile and moves neither the clock nor the board, so the caller decides how
        // old the news is.
        Coop::ReconcileMemberPresence();
        return ::testing::internal::GetCapturedStderr();
    }
    /// Passes every 100 ms for this long, with fresh board news each time.
    std::string Frames(std::int64_t ms, const std::vector<MemberVitals>& rows) {
        std::string log;
        // Passes run at 0, 100, 200 ms and so on, below the given time: 5100 gives 51 passes, the
        // last one at 5000. The clock ends 100 ms after the last pass.
        for (std::int64_t t = 0; t < ms; t += 100) {
            Board(rows);
            log += Pass();
            clock->Advance(100);
        }
        return log;
    }
    void SetIdentity(std::uint64_t character, std::uint64_t identity) {
        // The identity sits behind two pointers, character to session to identity. Two characters
        // given the same value count as copies of one member.
        const std::uint64_t session = world->Get<std::uint64_t>(character + 0x60);
        world->Put(world->Get<std::uint64_t>(session + 0xD0), identity);
    }
    bool Disabled(std::uint64_t character) const { return Coop::IsCharacterDisabled(character); }
    std::uint64_t Other(int i) const { return world->characters()[i]; }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
};

TEST_F(MemberPresence, TheOlderCopyOfAMemberIsHiddenAtOnce) {
    SetIdentity(Other(1), 0x77);
    // Lets the reconcile list the first copy before the second exists, which is what makes it the
    // older one.
    Pass();
    clock->Advance(50);
    // A newer copy of the same member appears.
    const std::uint64_t newer = world->MakeCharacter({20, 1, -20});
    SetIdentity(newer, 0x77);
    world->SetSlot(3, newer);
    // Slot 3 is the fourth slot, so the count must rise to 4 for the new copy to be listed.
    world->SetSlotCount(4);
    const std::string log = Pass();
    EXPECT_TRUE(Disabled(Other(1)));
    EXPECT_FALSE(Disabled(newer));
    EXPECT_NE(log.find("is a second copy of member 0x77: hidden (the newest copy stays)"), std::string::npos) << log;
    // Exactly one call: the older copy is switched off, and the newer one is not touched.
    EXPECT_EQ(switch_calls, (std::vector<SwitchCall>{{Other(1), true}}));

    // The newer copy goes: the older one is the only copy again and falls
    // under the normal rule (a member stands by it: shown).
    world->SetSlotCount(3);
    // Both characters get a member beside them, so the copy that is alone again has a reason to be
    // shown.
    const std::string again = Frames(200, {Row("m1", {10, 1, -10}), Row("m2", {20, 1, -20})});
    EXPECT_NE(again.find("is member 0x77's only copy again"), std::string::npos) << again;
    EXPECT_FALSE(Disabled(Other(1)));
}

TEST_F(MemberPresence, AnUnvouchedCopyIsHiddenAfterFifteenSecondsAndThreeUnvouched) {
    // Character 2 has a member by it the whole time; character 1 has nobody.
    const std::vector<MemberVitals> rows{Row("m2", {20, 1, -20})};
    // A hundred passes, the last at 9.9 s, all before the limit.
    Frames(10'000, rows);
    EXPECT_FALSE(Disabled(Other(1))) << "10 s listed";
    // Goes on from 10 s with 51 passes, so the last one falls at 15 s after the first.
    const std::string log = Frames(5'100, rows);
    EXPECT_TRUE(Disabled(Other(1))) << log;
    EXPECT_FALSE(Disabled(Other(2)));
    EXPECT_NE(log.find("Quillmoor presence: no member on map 0xa000000 by player "), std::string::npos) << log;
    EXPECT_NE(log.find("enemies' targets on it forgotten)"), std::string::npos);
    EXPECT_FALSE(Coop::CopyVouchedFor(Other(1)));
    EXPECT_TRUE(Coop::CopyVouchedFor(Other(2)));

    // A member walks within 25 units: shown on the next frame.
    const std::string shown = Frames(100, {Row("m2", {20, 1, -20}), Row("m1", {10 + 24, 1, -10})});
    EXPECT_FALSE(Disabled(Other(1))) << shown;
    EXPECT_NE(shown.find("Quillmoor presence: a member stands by player "), std::string::npos) << shown;
    EXPECT_NE(shown.find("board (self self): [m2 map 0xa000000 at (20, 1, -20)] [m1 map 0xa000000 at (34, 1, -10)]"),
              std::string::npos)
        << shown;
}

TEST_F(MemberPresence, ACopyWithoutAPositionIsNeverHidden) {
    // Clears the pointer to the physics record. Without a position the reconcile cannot tell who
    // stands near, and must leave the copy shown.
    world->Put<std::uint64_t>(world->Get<std::uint64_t>(Other(1) + 0x3B0) + 0x68, 0); // no physics record
    // Thirty seconds is twice the time after which an unvouched copy is hidden.
    Frames(30'000, {Row("m2", {20, 1, -20})});
    EXPECT_FALSE(Disabled(Other(1)));
    EXPECT_TRUE(switch_calls.empty());
}

TEST_F(MemberPresence, StaleBoardNewsShowsEveryHiddenCopy) {
    // The board is empty but fresh in each pass, so nobody vouches for either copy and both are
    // hidden. Silence, tested next, has the opposite effect.
    Frames(18'100, {});
    ASSERT_TRUE(Disabled(Other(1)));
    ASSERT_TRUE(Disabled(Other(2)));
    // The board falls silent for 5 s while in the session.
    for (int i = 0; i < 60; ++i) {
        // No new board is set here, so the news ages from 0.1 s to 6 s over the 60 passes and
        // crosses the 5 s limit.
        Pass();
        clock->Advance(100);
    }
    EXPECT_FALSE(Disabled(Other(1)));
    EXPECT_FALSE(Disabled(Other(2)));
    EXPECT_TRUE(Coop::CopyVouchedFor(Other(1))) << "every copy counts as vouched for";
    EXPECT_TRUE(Coop::CopyVouchedFor(Other(2)));
}

TEST_F(MemberPresence, AFadedCopyFadesBackInOnceItsFallenMemberIsUp) {
    // The float at 0x20C is how far the copy is faded in, with 1.0 as fully shown. 0.25 has an
    // exact float value, so the equality checks below are sound.
    world->Put(Other(1) + 0x20C, 0.25f);
    Frames(100, {Row("m1", {10, 1, -10}, Vital::Up)});
    EXPECT_EQ(world->Get<float>(Other(1) + 0x20C), 0.25f) << "no member lay dead: nothing armed";
    // The death is what arms the fade back in. The order up, dead, up matters: the first up alone
    // changed nothing.
    Frames(100, {Row("m1", {10, 1, -10}, Vital::Dead)});
    EXPECT_EQ(world->Get<float>(Other(1) + 0x20C), 0.25f) << "armed, the member still dead";
    const std::string log = Frames(100, {Row("m1", {10, 1, -10}, Vital::Up)});
    EXPECT_EQ(world->Get<float>(Other(1) + 0x20C), 1.0f);
    EXPECT_NE(log.find("faded out (a fall into the void) and its member m1 is up again: faded back in"),
              std::string::npos)
        << log;
}

TEST_F(MemberPresence, ACopyTheGameDisabledIsLeftAlone) {
    FakeSwitch(Other(1), 1);
    // Drops the record of the call just made for the game, so that whatever is found later came
    // from the reconcile.
    switch_calls.clear();
    Frames(30'000, {Row("m2", {20, 1, -20})});
    EXPECT_TRUE(Disabled(Other(1)));
    EXPECT_TRUE(switch_calls.empty()) << "neither hidden again nor shown";
    // Board news stops: it was never hidden for want of a member, so it stays off.
    for (int i = 0; i < 60; ++i) {
        Pass();
        clock->Advance(100);
    }
    EXPECT_TRUE(Disabled(Other(1)));
    EXPECT_TRUE(switch_calls.empty());
}

} // namespace
