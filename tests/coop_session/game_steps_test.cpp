// The game thread's steps of the server world against the fake online service:
// the welcome's trade flag, the applied-entries line, a second without
// proposals, the team world's join reset, the session host's move, and the
// takers of what the party's log holds for this member.

#include <cstdlib>

#include <fmt/format.h>

#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "model/convert/world_log_messages.h"
#include "model/rules/world_snapshot.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace game_steps_test {

// Body cases as plain ints, because `FakeService::Got` takes its kind as an int.
constexpr int kHello = qmcoop::Envelope::kHello;
constexpr int kKills = qmcoop::Envelope::kKills;
constexpr int kFlags = qmcoop::Envelope::kFlags;

// Sets the party "party-1" and the member "aa11" before each test but joins nothing: a test that
// needs a followed log calls Join itself. Entries the tests propose as "bb22" therefore count as
// another member's.
class GameSteps : public SessionBase {
protected:
    // Ticks the game thread once before the stream moves, then steps until the service has
    // recorded one hello. The two steps after it give the service's answer time to travel back,
    // and the last tick lets the game thread take it. A failed ASSERT here only leaves Join; the
    // calling test runs on.
    void Join() {
        Tick({}, false);
        ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
        Step();
        Step();
        Tick({}, false);
    }
    // Puts an envelope where the stream thread would leave it, so a test can reach the game
    // thread's handling without a hello or a stream. The inbox is shared with that thread, hence
    // the lock.
    static void ToInbox(qmcoop::Envelope envelope) {
        const std::lock_guard lock(Coop::stream_mutex);
        Coop::inbox.push_back(std::move(envelope));
    }
    void SetUp() override {
        SessionBase::SetUp();
        Identity("party-1", "aa11");
    }
};

TEST_F(GameSteps, TradesFollowTheWelcomeAndARefusalAllowsNone) {
    struct Case {
        bool accepted;
        bool trades;
        bool allowed;
    };
    // The full truth table of the two welcome fields: trades are allowed only when both are true.
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                          Case{false, false, false}}) {
        SCOPED_TRACE(fmt::format("accepted {} trades {}", c.accepted, c.trades));
        // Starts from the opposite of the expected answer, so a tick that left the flag alone
        // fails. For accepted without trades it starts at true and has to come out false.
        Coop::TakeServerTradeWelcome(!c.allowed);
        qmcoop::Envelope envelope;
        envelope.mutable_welcome()->set_accepted(c.accepted);
        envelope.mutable_welcome()->set_trades(c.trades);
        // The text is set on accepted welcomes too, which shows that it is logged for a refusal
        // only.
        envelope.mutable_welcome()->set_text("no room");
        ToInbox(envelope);
        const std::string logged = TickLogged({}, false);
        EXPECT_EQ(Coop::ServerTradesAllowed(), c.allowed);
        EXPECT_EQ(logged.find("LarkNet refused this member: no room") != std::string::npos, !c.accepted) << logged;
    }
}

TEST_F(GameSteps, ElevenEntriesAreLoggedAsTheFirstEightAndTheCount) {
    Join();
    std::set<u32> handles;
    // Eleven is three more than the line names one by one, so it has to be cut.
    for (u32 handle = 1; handle <= 11; ++handle) {
        handles.insert(handle);
    }
    // `Propose` changes the service's log and hands the new entries back; the test wraps them in a
    // batch and pushes it to the game itself.
    const auto result = service.log.Propose({"bb22", service.log.epoch, 9, 1, {{0x2000, handles}}}, "bb22");
    ASSERT_EQ(result.entries.size(), 11u);
    qmcoop::Envelope batch;
    *batch.mutable_entries() = QuillmoorCoop::ToMessage(service.log.epoch, service.log.sequence, result.entries);
    service.Push(batch, now);
    // Two exchanges let the batch reach the inbox before the one tick whose log is captured.
    Step();
    Step();
    const std::string logged = TickLogged({}, false);
    std::string first_eight;
    for (std::size_t i = 0; i < 8; ++i) {
        // Uses the game's own formatter, so the test pins the order, the cut after eight and the
        // count, not the wording of an entry.
        first_eight += (i == 0 ? "" : ", ") + Core::Quillmoor::FormatWorldLogEntry(result.entries[i]);
    }
    EXPECT_NE(logged.find(fmt::format("Co-op server world: applied {}, ... (11 in all)", first_eight)),
              std::string::npos)
        << logged;
}

TEST_F(GameSteps, ASecondWithoutProposingStillAppliesTheInbox) {
    Join();
    // A flag change of this member's own is waiting from the start, so the empty flag outbox below
    // means it was held back.
    Coop::FlagsToServer(std::vector<std::pair<s32, bool>>{{4000, true}});
    const auto result = service.log.Propose({"bb22", service.log.epoch, 9, 1, {{0x2000, {77}}}}, "bb22");
    qmcoop::Envelope batch;
    *batch.mutable_entries() = QuillmoorCoop::ToMessage(service.log.epoch, service.log.sequence, result.entries);
    service.Push(batch, now);
    Coop::ServerWorldKills last;
    // The frame in which the batch arrives isn't fixed, so up to 50 are tried, each with this
    // member's own kills 5 and 6 and proposing off.
    for (int frame = 0; frame < 50; ++frame) {
        Step();
        last = Tick({{0x2000, {5, 6}}}, false);
        if (last.kills.contains(77)) {
            break;
        }
    }
    EXPECT_TRUE(last.kills.contains(77));
    // 50 frames of 20 ms make the 1000 ms without a proposal.
    for (int frame = 0; frame < 50; ++frame) {
        Advance(20);
        Tick({{0x2000, {5, 6}}}, false);
    }
    EXPECT_TRUE(Outbox(kKills).empty());
    EXPECT_TRUE(Outbox(kFlags).empty());
    // Proposing again sends both at the next tick.
    Tick({{0x2000, {5, 6}}}, true);
    // One envelope, although kills 5 and 6 were handed over in every tick so far: the ticks that
    // held back did not pile up proposals.
    EXPECT_EQ(Outbox(kKills).size(), 1u);
    EXPECT_EQ(Outbox(kFlags).size(), 1u);
}

TEST_F(GameSteps, AJoinTakesTheTeamsWorldAgainOnlyForAGuestOfAnotherHost) {
    struct Case {
        Core::Quillmoor::PartyRole role;
        bool team_host;
        bool emptied;
    };
    // The controller and the slot are globals of the process, so they are put back at the end for
    // the tests that follow.
    const auto old_controller = Coop::party_controller;
    const int old_slot = Coop::character_slot.load();
    Coop::character_slot.store(2);
    // Only a guest who is not the team's host gives up the blocks; being the team's host or
    // hosting the session is each enough to keep them.
    for (const Case& c : {Case{Core::Quillmoor::PartyRole::Guest, false, true},
                          Case{Core::Quillmoor::PartyRole::Guest, true, false},
                          Case{Core::Quillmoor::PartyRole::Host, false, false}}) {
        SCOPED_TRACE(fmt::format("role {} team host {}", static_cast<int>(c.role), c.team_host));
        Core::Quillmoor::PartyController controller;
        controller.mode = static_cast<u32>(c.role);
        Coop::party_controller = controller;
        {
            // The lock ends with this block, so `OnLifecycle` runs without the test holding
            // team_mutex.
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_host = c.team_host;
            // Filled again for each case because the first one empties it; three blocks give the
            // "3 blocks" of the log line.
            Coop::team_world_blocks = {3, 4, 9};
        }
        ::testing::internal::CaptureStderr();
        Coop::OnLifecycle(Core::Quillmoor::Lifecycle::Join);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        const std::lock_guard lock(Coop::team_mutex);
        EXPECT_EQ(Coop::team_world_blocks.empty(), c.emptied);
        EXPECT_EQ(logged.find("Co-op team world: joined; the join's reload takes the team's world again in 3 "
                              "blocks") != std::string::npos,
                  c.emptied)
            << logged;
    }
    Coop::party_controller = old_controller;
    Coop::character_slot.store(old_slot);
}

TEST_F(GameSteps, TheSessionHostsMoveIsTimedOnlyWhenTheHostChanges) {
    Join();
    // Pushes a team session naming a host and steps until the game's `team_session` holds that
    // host.
    const auto session = [&](const std::string& host) {
        qmcoop::Envelope envelope;
        envelope.mutable_team_session()->set_host(host);
        envelope.mutable_team_session()->set_join_data("join");
        service.Push(envelope, now);
        ASSERT_TRUE(StepUntil([&] {
            const std::lock_guard lock(Coop::team_mutex);
            return Coop::team_session && Coop::team_session->host() == host;
        }));
    };
    session("bb22");
    // Learning the first host is not a move, so the time stays 0.
    EXPECT_EQ(Coop::session_host_moved_ms.load(), 0);
    Advance(500);
    session("bb22");
    EXPECT_EQ(Coop::session_host_moved_ms.load(), 0);
    session("cc33");
    // The time is taken in one of the steps inside `StepUntil`, so it is bounded by now and not
    // compared with an exact value.
    const s64 moved = Coop::session_host_moved_ms.load();
    EXPECT_GT(moved, 0);
    EXPECT_LE(moved, now);
}

TEST_F(GameSteps, TheTakersGiveWhatTheLogHoldsAndNothingBefore) {
    // Before any log is followed the log holds nothing.
    EXPECT_FALSE(Coop::ServerShown().has_value());
    EXPECT_FALSE(Coop::ServerMapState().has_value());
    EXPECT_TRUE(Coop::ServerHp().empty());
    Join();
    EXPECT_FALSE(Coop::ServerMapState().has_value());

    const std::vector<QuillmoorCoop::CharacterShown> shown{{10, true, false, true, false, false}};
    Coop::ShowToServer(0x2000, shown);
    const std::vector<u8> state(1250, 0x81);
    Coop::MapStateToServer(0x2000, state);
    Coop::HpToServer(0x2000, {0x77, {{100, 40, 90}}}, true);
    // The three reports may come back in different ticks. The predicate ticks the game thread
    // itself, since the takers show only what a tick has applied.
    ASSERT_TRUE(StepUntil([&] {
        Tick({}, false);
        return Coop::ServerShown().has_value() && Coop::ServerMapState().has_value() && !Coop::ServerHp().empty();
    }));
    const QuillmoorCoop::WorldLogShown table = *Coop::ServerShown();
    EXPECT_EQ(table.map, 0x2000u);
    // The five booleans of character 10 become bits from the lowest up: the first and the third
    // are set, 1 + 4 = 0x05.
    EXPECT_EQ(table.shown, (std::map<u32, u8>{{10, 0x05}}));
    EXPECT_EQ(*Coop::ServerMapState(), (Coop::ServerMapStateNews{0x2000, state}));
    const QuillmoorCoop::WorldLogHpTable hp = Coop::ServerHp();
    ASSERT_EQ(hp.size(), 1u);
    EXPECT_EQ(hp.begin()->second.map, 0x2000u);
    // The reported triple 100, 40, 90 comes back as enemy 100 with the pair 40 and 90.
    EXPECT_EQ(hp.begin()->second.enemies, (std::map<u32, std::pair<s32, s32>>{{100, {40, 90}}}));
}

TEST_F(GameSteps, BeforeACharacterLoadsTheSheetCarriesOnlyItsMarksAndSwitches) {
    ::setenv("QM_PATCH_OTHER", "Restore Debug Menu, Restore Debug Camera", 1);
    Coop::NoteSaveEdit();
    Coop::SendServerCharacterSheet();
    ::unsetenv("QM_PATCH_OTHER");
    const std::vector<qmcoop::Envelope> sheets = Outbox(qmcoop::Envelope::kCharacterSheet);
    // One sheet goes out although no character is loaded.
    ASSERT_EQ(sheets.size(), 1u);
    const std::string bytes = sheets[0].character_sheet().SerializeAsString();
    // Field numbers of the tags present, in order (every field here is a
    // one-byte tag followed by a varint or a short length).
    qmcoop::CharacterSheet only_marks;
    only_marks.set_mark_a(true);
    only_marks.set_cheats("none");
    only_marks.set_dev_tools("debug menu, debug camera");
    // Copied from the sent sheet, because the test knows only that the edit noted above makes the
    // count at least 1.
    only_marks.set_save_edits(sheets[0].character_sheet().save_edits());
    EXPECT_GE(only_marks.save_edits(), 1u);
    // Comparing the bytes also catches a field that should be absent: one more field set in the
    // sent sheet would add its tag.
    EXPECT_EQ(bytes, only_marks.SerializeAsString());
}

} // namespace game_steps_test
} // namespace
} // namespace SessionTest
