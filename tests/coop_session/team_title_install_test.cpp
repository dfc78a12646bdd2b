// The team at the title as the program runs it: the co-op install over the
// synthetic image with the complete site table hooks the game's title load,
// its title menu and the seven steps of its cutscene player. The title load
// of a save is held while the team screen decides and, after a team start,
// until the fake online service's team world has come; the team's load view
// covers the game after it; a cutscene under that view is skipped by timed
// Options presses and one the party watches is skipped by its vote.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/rules/map_boards.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace team_title_install_test {

namespace Coop = Core::Quillmoor::Coop;

// Calls the hooked routines of the synthetic game by address, as the game would, and watches
// whether the original routine ran, what the service received and what the views answer. The
// fixture installs the co-op hooks, waits for the lobby thread's sign-in and calls the title menu,
// which begins a new visit. Then a test pushes a lobby state, calls TitleLoad until it is let
// through, and for later stages adds a team start, the team's world and frames. The clock moves
// only when a test moves it, mostly through Exchange, so holds and windows can be measured to the
// millisecond. Lobby, stream and vitals state is shared with the install's threads and is read
// under its mutexes.
constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::uint64_t kTitleLoad = 0x195B480;
constexpr std::uint64_t kTitleMenu = 0x195AE80;
/// The cutscene player's seven step routines, step 0 to 6.
constexpr std::uint64_t kCutsceneSteps[] = {0x1CFA050, 0x1CFA310, 0x1CFA4C0, 0x1CFA670,
                                            0x1CFB060, 0x1CFB350, 0x1CFB5F0};
/// The image's word that is 1 while a new character is made, and the global
/// state's save slot of the title load.
constexpr std::uint64_t kNewCharacterPlace = 0x5580334;
// An offset inside the global state, unlike the constants above, which are added to the image's
// base.
constexpr std::uint64_t kTitleSlotField = 0x1490;
constexpr std::uint32_t kMap = 0x0A0B0000;
constexpr std::uint32_t kSlot = 2;
/// This player ("Qm-1") and the other member ("Ot-2") as the lobby names them.
const std::string kSelf = "516d2d31";
// Both ids are the lower-case hex of the online id's bytes, such as 51 6d 2d 31 for "Qm-1". The
// lobby's own member is compared with this form.
const std::string kOther = "4f742d32";

enum class Lobby { None, NoTeamWithWorld, NoTeamNoWorld, Leads, Member, LeadsPlaying };

// Builds the lobby state for one situation. NoTeamNoWorld returns the empty state, NoTeamWithWorld
// sets the player's own world, and the other three share one team that differs in its leader and
// in whether it plays. None makes the same empty state as NoTeamNoWorld.
qmcoop::LobbyState LobbyOf(Lobby kind, const std::string& world = "w-9") {
    qmcoop::LobbyState state;
    if (kind == Lobby::NoTeamWithWorld) {
        state.set_world(world);
    }
    if (kind == Lobby::Leads || kind == Lobby::Member || kind == Lobby::LeadsPlaying) {
        qmcoop::Team* team = state.mutable_team();
        team->set_id("team-t");
        team->set_party("party-t");
        team->set_leader(kind == Lobby::Member ? kOther : kSelf);
        team->set_world(world);
        team->set_playing(kind == Lobby::LeadsPlaying);
        // Both members are at the title and ready with the same slot, so a test that needs another
        // member's state has to change it itself.
        for (const std::string& id : {kSelf, kOther}) {
            qmcoop::TeamMember* member = team->add_members();
            member->set_member(id);
            member->set_name(id == kSelf ? "Ada" : "Bo");
            member->set_state(qmcoop::LobbyPlayer::TITLE);
            member->set_ready(true);
            member->set_slot(kSlot);
        }
    }
    return state;
}

// Holds one installed game per test. The members are destroyed in reverse order, so the service
// and the world go before the clock and the mapped game that the world points into, and the
// directory goes last.
class TeamTitleInstall : public ::testing::Test {
protected:
    // The fault handler belongs to the process, so it is installed once for the whole suite and
    // not once per test.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        // The test thread plays the game's thread: it makes the hooked calls and therefore has to
        // be attached before the install.
        runtime_thread_attach_host("game");
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        std::filesystem::remove(Coop::CharacterNameFile(-1));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        world->SetMaps({kMap}, 0);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        // The title load reads its save slot from here; the logged "slot 2" and the slot in the
        // READY requests come from this value.
        world->Put<std::uint32_t>(world->global() + kTitleSlotField, kSlot);
        // The install's lobby thread signs in with the online id.
        ASSERT_TRUE(RunUntil([] {
            const std::lock_guard lock(Coop::team_mutex);
            return !Coop::lobby_member.empty();
        }));
        {
            const std::lock_guard lock(Coop::team_mutex);
            ASSERT_EQ(Coop::lobby_member, kSelf);
            Coop::team_party.clear();
        }
        // Counts as the first visit to the title, so a test that returns there once ends with two
        // visits.
        TitleMenu();
    }
    void TearDown() override { ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP"); }

    s64 NowMs() const { return CoopGame::FakeClock::now_ns.load() / 1'000'000; }

    /// One exchange with the service: the clock moves, the stream ticks.
    void Exchange(s64 ms = 50) {
        clock->Advance(ms);
        Coop::TickServerWorld({}, false, NowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        service.Step(NowMs());
    }
    bool RunUntil(const std::function<bool()>& predicate) {
        // 2000 rounds of 50 ms are 100 seconds on the fake clock and at least 2 seconds of real
        // time, after which the wait gives up.
        for (int round = 0; round < 2000; ++round) {
            if (predicate()) {
                return true;
            }
            Exchange();
        }
        // Looks once more, as the last round's exchange came after its check.
        return predicate();
    }
    // Two exchanges follow each push, so every push moves the clock by 100 ms. Tests that measure
    // a hold have to allow for this.
    void Push(const qmcoop::Envelope& envelope) {
        service.Push(envelope, NowMs());
        Exchange();
        Exchange();
    }
    void PushLobby(const qmcoop::LobbyState& state) {
        qmcoop::Envelope envelope;
        *envelope.mutable_lobby_state() = state;
        Push(envelope);
    }
    // The host alone decides the role: kSelf makes this game the host and any other id makes it a
    // guest.
    void PushStart(const std::string& host) {
        qmcoop::Envelope envelope;
        qmcoop::TeamStart* start = envelope.mutable_team_start();
        start->set_team("team-t");
        start->set_party("party-t");
        start->set_host(host);
        start->set_slot(kSlot);
        Push(envelope);
    }
    // Says that the team has no world yet. That is still the service's word on the matter and is
    // enough to let a held load go on.
    void PushTeamWorld() {
        qmcoop::Envelope envelope;
        envelope.mutable_team_world()->set_has_world(false);
        Push(envelope);
    }

    /// The game's title load of the save asks to go on; true: it was held
    /// (the hooked routine did not run).
    bool TitleLoad(bool new_character = false) {
        // Written at each call, so a new character from an earlier call does not leak into the
        // next.
        world->Put<std::uint32_t>(game->base() + kNewCharacterPlace, new_character ? 1u : 0u);
        const std::uint64_t before = game->Calls(kTitleLoad).value_or(0);
        CoopGame::CallSite(game->base() + kTitleLoad);
        return game->Calls(kTitleLoad).value_or(0) == before;
    }
    void TitleMenu() { CoopGame::CallSite(game->base() + kTitleMenu); }
    void CutsceneStep(int step) { CoopGame::CallSite(game->base() + kCutsceneSteps[step]); }
    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }

    /// The team requests the service got of this action.
    std::vector<qmcoop::TeamRequest> Requests(qmcoop::TeamRequest_Action action) const {
        std::vector<qmcoop::TeamRequest> found;
        for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kTeamRequest)) {
            if (got.team_request().action() == action) {
                found.push_back(got.team_request());
            }
        }
        return found;
    }

    /// A team start as its host (or guest) whose load has begun, the other
    /// member ready and present in the lobby, this game in the team's session.
    void PlayingInStartedTeam() {
        PushLobby(LobbyOf(Lobby::Leads));
        PushStart(kSelf);
        ASSERT_TRUE(TitleLoad()) << "the team's world has not come";
        PushTeamWorld();
        ASSERT_FALSE(TitleLoad());
        world->Put<std::int32_t>(world->matching() + 0x124, 3);
    }
    // Picks this player's row by name, so it depends on LobbyOf calling kSelf "Ada". Outside a
    // team load the list is empty.
    std::vector<Coop::TeamLoadRow> OwnRow() const {
        std::vector<Coop::TeamLoadRow> rows;
        for (const Coop::TeamLoadRow& row : Coop::TeamLoadView()) {
            if (row.name == "Ada") {
                rows.push_back(row);
            }
        }
        return rows;
    }
    u32 OwnStage() const {
        const auto rows = OwnRow();
        // 99 stands for no row, so a missing row fails a comparison with a stage instead of
        // reading outside the list.
        return rows.empty() ? 99u : rows[0].stage;
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::string installed_log;
    FakeService service;
};

TEST_F(TeamTitleInstall, TheHoldsFirstLineNamesTheHintAndTheLobbyAndANewCharacterHasNeither) {
    struct Case {
        const char* what;
        bool new_character;
        bool hint_file;
        Lobby lobby;
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {"a new character", true, true, Lobby::Leads,
         "the title loads slot 2 (a new character): the team screen decides (in a team; its team world none)", ""},
        {"a save with a hint", false, true, Lobby::NoTeamNoWorld,
         "the title loads slot 2: the team screen decides (not in a team; its team world w-77)", "Ada"},
        {"a save without a hint", false, false, Lobby::Member,
         "the title loads slot 2: the team screen decides (in a team; its team world none)", "Ada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returning to the title menu ends the last case's hold; otherwise this case would
        // continue it and log no first line.
        TitleMenu();
        std::filesystem::create_directories(Coop::TeamWorldHintFile(kSlot).parent_path());
        // Removed first, so a case without a hint does not find the file of the case before it.
        std::filesystem::remove(Coop::TeamWorldHintFile(kSlot));
        if (c.hint_file) {
            // Only the first line is the hint: the log must name w-77 and nothing of the second
            // line. The new character's row writes this file too and must still log none.
            Coop::WriteWholeFile(Coop::TeamWorldHintFile(kSlot), "w-77\nsecond line\n");
        }
        // The name has to come out as "Ada" without the carriage return and line feed. For a new
        // character it stays empty although the slot has a name file.
        Coop::WriteWholeFile(Coop::CharacterNameFile(kSlot), "Ada\r\n");
        PushLobby(LobbyOf(c.lobby));
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(TitleLoad(c.new_character));
        EXPECT_TRUE(TitleLoad(c.new_character));
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
        // The first and the last match are at the same place, so the line appeared once for the
        // two held calls.
        EXPECT_EQ(logged.find("the team screen decides"), logged.rfind("the team screen decides"))
            << "one first line per hold";
        const std::lock_guard lock(Coop::team_mutex);
        EXPECT_EQ(Coop::lobby_name, c.name);
    }
}

TEST_F(TeamTitleInstall, WithNoWordFromTheLobbyTheHoldWaitsUntilThePlayerChoosesAlone) {
    ::testing::internal::CaptureStderr();
    // 200 rounds of 500 ms make 100 seconds, far beyond the ten-second limit of a started team:
    // that limit must not end the wait for the player's choice. No exchange runs in the loop, so
    // no lobby state can arrive.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(TitleLoad()) << "held after " << i * 500 << " ms";
        clock->Advance(500);
    }
    EXPECT_EQ(qmcoop_team_screen(), 1);
    // Choice 2 is playing alone. It answers 1 because the screen is up, and the next title load
    // goes through without any word from the lobby.
    EXPECT_EQ(qmcoop_team_choose(2), 1);
    EXPECT_FALSE(TitleLoad());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("(no word from the lobby yet; its team world none)"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Co-op team lobby: the team screen chose alone"), std::string::npos);
    EXPECT_NE(logged.find("Co-op team lobby: the save plays alone"), std::string::npos);
    EXPECT_EQ(qmcoop_team_screen(), 0) << "the save plays";
    // The same entry answers 0 once the save plays, so a late press cannot queue anything for a
    // title that is over.
    EXPECT_EQ(qmcoop_team_choose(0), 0) << "no team screen once the save plays";
    const std::lock_guard lock(Coop::team_mutex);
    EXPECT_TRUE(Coop::lobby_playing);
    EXPECT_TRUE(Coop::team_party.empty());
}

TEST_F(TeamTitleInstall, TheDefaultWorldGoesOnceAsOneWorldRequestOnlyForAPlayerWithoutTeamOrItsLeader) {
    struct Case {
        const char* what;
        Lobby lobby;
        std::size_t requests;
    };
    const Case cases[] = {
        {"no team, a world chosen", Lobby::NoTeamWithWorld, 1},
        {"no team, no world", Lobby::NoTeamNoWorld, 0},
        {"the leader of a team with a world", Lobby::Leads, 1},
        {"a member who does not lead", Lobby::Member, 0},
        {"the leader of a team that plays", Lobby::LeadsPlaying, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TitleMenu();
        PushLobby(LobbyOf(c.lobby));
        // Drops what the service recorded so far, such as the first rules request, so the counts
        // below belong to this hold.
        service.Forget();
        EXPECT_TRUE(TitleLoad());
        // Later calls of the same hold, also with a changed lobby state.
        Exchange();
        EXPECT_TRUE(TitleLoad());
        // A new world in the lobby state must not make the same hold ask again: the request
        // belongs to its first call and not to each change.
        PushLobby(LobbyOf(c.lobby, "w-10"));
        EXPECT_TRUE(TitleLoad());
        Exchange();
        const auto worlds = Requests(qmcoop::TeamRequest::WORLD);
        // The leader's row gives 1 in spite of three held calls and a changed world. The member
        // who does not lead and the leader of a team already playing give 0, as the world is not
        // theirs to reset then.
        ASSERT_EQ(worlds.size(), c.requests);
        for (const qmcoop::TeamRequest& request : worlds) {
            EXPECT_EQ(request.world(), "") << "the empty world stands for a new one";
        }
    }
}

TEST_F(TeamTitleInstall, TheTeamScreensChoicesQueueTheirRequests) {
    struct Case {
        const char* what;
        Lobby lobby;
        int choice;
        std::vector<qmcoop::TeamRequest_Action> actions;
    };
    // The choices are 0 for ready, 1 for start and 2 for alone. A start from a member who does not
    // lead is sent as READY only, since START is the leader's request.
    const Case cases[] = {
        {"ready", Lobby::Member, 0, {qmcoop::TeamRequest::READY}},
        {"start as a member who does not lead", Lobby::Member, 1, {qmcoop::TeamRequest::READY}},
        {"start as the leader", Lobby::Leads, 1, {qmcoop::TeamRequest::READY, qmcoop::TeamRequest::START}},
        {"alone", Lobby::Leads, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TitleMenu();
        PushLobby(LobbyOf(c.lobby));
        EXPECT_TRUE(TitleLoad());
        // Sends out the default world request that the leader's first held call queued. Without
        // this exchange it would arrive after Forget and be listed as part of the choice.
        Exchange();
        service.Forget();
        EXPECT_EQ(qmcoop_team_choose(c.choice), 1);
        Exchange();
        std::vector<qmcoop::TeamRequest_Action> actions;
        for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kTeamRequest)) {
            actions.push_back(got.team_request().action());
            // Only READY names the save slot; START leaves the field at 0.
            EXPECT_EQ(got.team_request().slot(), got.team_request().action() == qmcoop::TeamRequest::READY ? kSlot : 0);
        }
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(TitleLoad(), c.choice != 2) << "only alone lets the load go on without a start";
    }
}

TEST_F(TeamTitleInstall, AStartedTeamsLoadIsHeldUntilTheServicesTeamWorldComesOrTenSecondsPass) {
    struct Case {
        const char* what;
        std::optional<s64> world_after_ms;
        bool guest;
        s64 released_after_ms;
    };
    const Case cases[] = {
        {"the world comes after 3 s, a guest", 3000, true, 3000},
        {"the world comes after 1 s, the host", 1000, false, 1000},
        {"no world", std::nullopt, true, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TitleMenu();
        PushLobby(LobbyOf(c.guest ? Lobby::Member : Lobby::Leads));
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(TitleLoad()) << "no start yet";
        PushStart(c.guest ? kOther : kSelf);
        // Taken after PushStart's two exchanges, so the start may have arrived up to 100 ms
        // earlier. The load's own wait begins at the held call below, at this same time.
        const s64 started = NowMs();
        ASSERT_TRUE(TitleLoad()) << "the start came, the team world not";
        {
            const std::lock_guard lock(Coop::team_mutex);
            EXPECT_EQ(Coop::team_party, "party-t");
            // The party is known as soon as the start is seen, but the save does not count as
            // playing while the load is held.
            EXPECT_FALSE(Coop::lobby_playing);
        }
        s64 held_for = 0;
        bool world_sent = false;
        while (TitleLoad()) {
            held_for = NowMs() - started;
            // Ends the test when the ten-second limit does not work, instead of looping for ever.
            ASSERT_LT(held_for, 12000);
            // Sent once, when the hold reaches the case's time. With 3000, the loop exchanges in
            // steps of 50 ms until held_for is 3000, the push adds 100, and the next load goes
            // through at about 3100.
            if (c.world_after_ms && !world_sent && held_for >= *c.world_after_ms) {
                world_sent = true;
                PushTeamWorld();
            } else {
                Exchange();
            }
        }
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_GE(NowMs() - started, c.released_after_ms);
        // The 200 ms cover the push's two exchanges and the 50 ms steps of the loop. Longer steps
        // in Exchange would need a wider limit here.
        EXPECT_LE(NowMs() - started, c.released_after_ms + 200);
        // The line about the missing word must be there exactly when no world came; both a missing
        // and a needless one fail.
        EXPECT_EQ(logged.find("no word of the team's world in 10000 ms") != std::string::npos,
                  !c.world_after_ms.has_value())
            << logged;
        EXPECT_NE(logged.find(std::string("Co-op team lobby: the save plays in team team-t as its ") +
                              (c.guest ? "guest" : "host")),
                  std::string::npos)
            << logged;
        {
            const std::lock_guard lock(Coop::team_mutex);
            EXPECT_TRUE(Coop::lobby_playing);
            EXPECT_EQ(Coop::team_host, !c.guest);
            EXPECT_TRUE(Coop::team_world_due);
        }
        {
            const std::lock_guard lock(Coop::stream_mutex);
            // The server world's hello must name the team's party by the time the load goes on, so
            // that the stream joins the right world.
            EXPECT_EQ(Coop::hello_party, "party-t");
        }
        // Only a guest is due a resume with its team. The controller's mode follows the same
        // split, 1 for a guest and 0 for the host.
        EXPECT_EQ(Coop::TeamResumeDue(), c.guest);
        ASSERT_TRUE(Coop::party_controller.has_value());
        EXPECT_EQ(Coop::party_controller->mode, c.guest ? 1u : 0u);
        EXPECT_FALSE(Coop::party_controller->waiting);
    }
}

TEST_F(TeamTitleInstall, AReadyStageShowsAsJoiningInACutsceneAndForFiveSecondsAfterIt) {
    PlayingInStartedTeam();
    // The other member's character stands in this world.
    world->SetSlot(1, world->MakeCharacter({1.0f, 0.0f, 1.0f}));
    CutsceneStep(3); // PrologueWait: a cutscene plays
    // 40 frames of 250 ms are 10 seconds, twice the five-second delay, so the stage does not turn
    // to ready through time alone while the cutscene plays.
    for (int i = 0; i < 40; ++i) {
        Frame();
        clock->Advance(250);
        ASSERT_EQ(OwnStage(), static_cast<u32>(qmcoop::LoadProgress::JOINING)) << "frame " << i;
    }
    EXPECT_EQ(qmcoop_sound_held(), 1) << "the view covers the game";
    CutsceneStep(5); // Epilog: the cutscene is over
    Frame();
    // Measured after the first frame that sees the cutscene over, since the delay starts there and
    // not when the cutscene began.
    const s64 ready_from = NowMs();
    while (OwnStage() != static_cast<u32>(qmcoop::LoadProgress::READY)) {
        // The steps of 100 ms find the change at about 5000; the limit of 6000 keeps a stage that
        // stays at joining from looping for ever.
        ASSERT_LE(NowMs() - ready_from, 6000);
        clock->Advance(100);
        Frame();
    }
    EXPECT_GE(NowMs() - ready_from, 5000);
    EXPECT_EQ(OwnRow()[0].done, 100u);
    // Progress went to the service: loading, joining, and ready at last.
    std::vector<int> stages;
    // The views change at once, but the progress goes through the stream, so READY may need a few
    // more exchanges to reach the service.
    ASSERT_TRUE(RunUntil([&] {
        const auto got = service.Got(qmcoop::Envelope::kLoadProgress);
        return !got.empty() && got.back().load_progress().stage() == qmcoop::LoadProgress::READY;
    }));
    for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kLoadProgress)) {
        // Repeated reports of one stage are folded together, as their number depends on timing.
        // What counts is the order, which must be joining and then ready with no step back.
        if (stages.empty() || stages.back() != got.load_progress().stage()) {
            stages.push_back(got.load_progress().stage());
        }
    }
    EXPECT_EQ(stages, (std::vector<int>{qmcoop::LoadProgress::JOINING, qmcoop::LoadProgress::READY}));
    // The other member has not said it is ready: the view still covers,
    // until the title menu is reached.
    EXPECT_EQ(qmcoop_sound_held(), 1);
    // Reaching the title takes the load view down even though the team is not complete, so the
    // sound cannot stay held after the player has left.
    TitleMenu();
    EXPECT_EQ(qmcoop_sound_held(), 0) << "back at the title the sound is back";
    EXPECT_TRUE(Coop::TeamLoadView().empty());
    EXPECT_EQ(Coop::TeamTitleVisits(), 2u);
}

TEST_F(TeamTitleInstall, UnderTheLoadViewACutsceneIsSkippedByTimedOptionsPresses) {
    PlayingInStartedTeam();
    // The load view is brought up by a frame of the game, so one has to run before the view can be
    // checked or a cutscene skipped under it.
    Frame();
    ASSERT_EQ(qmcoop_sound_held(), 1);
    EXPECT_EQ(qmcoop_cutscene_skip(), 0) << "no cutscene plays";
    CutsceneStep(4); // Update
    ASSERT_EQ(qmcoop_cutscene_skip(), 1) << "the first press";
    struct Read {
        s64 after_ms; ///< since the last counted press
        int answer;
        bool counts;
    };
    // From a counted press at 0, the answer is still 1 at 100 ms, as the button is held, and 0 at
    // 500 ms, as it is let go. At 700 ms a new press counts and becomes the new start, from which
    // 60 gives 1 and 699 gives 0.
    const Read reads[] = {{100, 1, false}, {500, 0, false}, {700, 1, true}, {60, 1, false}, {699, 0, false}};
    s64 counted_at = NowMs();
    for (const Read& read : reads) {
        SCOPED_TRACE(read.after_ms);
        // Sets the clock from the last counted press and not from the last read, so the delays in
        // the table do not add up.
        CoopGame::FakeClock::now_ns = (counted_at + read.after_ms) * 1'000'000;
        EXPECT_EQ(qmcoop_cutscene_skip(), read.answer);
        if (read.counts) {
            counted_at = NowMs();
        }
    }
    // After 200 counted presses every read answers no.
    int presses = 2;
    while (presses < 200) {
        clock->Advance(700);
        ASSERT_EQ(qmcoop_cutscene_skip(), 1);
        ++presses;
    }
    clock->Advance(700);
    EXPECT_EQ(qmcoop_cutscene_skip(), 0);
    clock->Advance(5000);
    // A long pause does not bring the presses back: the 200 are a limit for the cutscene and not a
    // rate.
    EXPECT_EQ(qmcoop_cutscene_skip(), 0);
}

TEST_F(TeamTitleInstall, ACutsceneThePartyWatchesIsSkippedOnlyWhenEveryWatcherVotes) {
    // In the party's session on its map, the other member in the game's
    // session records, with no load view over the game.
    Coop::party_controller->mode = 0;
    world->Put<std::int32_t>(world->matching() + 0x124, 3);
    const std::uint64_t own_identity = world->Allocate(0x200);
    const std::uint64_t other_identity = world->Allocate(0x200);
    const std::string other_id = "Ot-2";
    std::memcpy(reinterpret_cast<void*>(other_identity + 0x101), other_id.data(), other_id.size());
    // Records of 32 bytes that begin with a pointer to a member's identity. The begin and end
    // pointers written below are 64 bytes apart, so the game's list has two members and the third
    // record stays outside it.
    const std::uint64_t members = world->Allocate(32 * 3);
    world->Put<std::uint64_t>(members, own_identity);
    world->Put<std::uint64_t>(members + 32, other_identity);
    world->Put<std::uint64_t>(world->matching() + 0xF8, members);
    world->Put<std::uint64_t>(world->matching() + 0x100, members + 64);
    // Marks which identity is this player's own, so that the other record is taken as the other
    // member.
    world->Put<std::uint64_t>(world->matching() + 0xD0, own_identity);
    const std::string other = Core::Quillmoor::BoardMemberOfOnlineId(other_id);
    std::string own;
    // A frame has to run in each round: it publishes this member's board name and the current map,
    // and both must be there before a board can be matched to this party.
    ASSERT_TRUE(RunUntil([&] {
        Frame();
        const std::lock_guard lock(Coop::vitals_mutex);
        own = Coop::vitals_member;
        return !own.empty() && Coop::party_map_now.load() == kMap;
    }));
    const auto board = [&](std::uint32_t other_vote) {
        qmcoop::Envelope envelope;
        // This member's row is sent with vote 0 throughout, so the own vote that the test sees
        // must come from this game's state and not from the board.
        for (const auto& [member, vote] : {std::pair{own, 0u}, std::pair{other, other_vote}}) {
            auto* row = envelope.mutable_vitals_board()->add_members();
            row->set_member(member);
            row->mutable_vitals()->set_map(kMap);
            row->mutable_vitals()->set_vital(1);
            row->mutable_vitals()->set_hp(500);
            row->mutable_vitals()->set_max_hp(900);
            row->mutable_vitals()->set_board_a(vote);
        }
        service.Push(envelope, NowMs());
        return RunUntil([&] {
            const std::lock_guard lock(Coop::vitals_mutex);
            // The other member is the last row, so its vote tells that the new board is in. When
            // two steps have the same vote the wait may end at once, which does no harm because
            // the boards are equal.
            return Coop::vitals_board.rows.size() == 2 && Coop::vitals_board.rows.back().board_a == other_vote;
        });
    };
    struct Step {
        const char* what;
        int cutscene_step;
        std::uint32_t other_vote;
        bool pressed;
        int answer;
        std::uint32_t want;
        std::uint32_t watching;
        bool shown;
        std::uint32_t own_vote; ///< what this member publishes: 0 out, 1 watches, 2 wants to skip
    };
    // The rows run in order and keep their state. An answer of 0 means no cutscene, 1 that it goes
    // on, and 2 that it is skipped, which needs both watchers. In the fourth row the wish is still
    // counted without the press; in the fifth the other's 2 raises `want` from 1 to 2 and the
    // cutscene is skipped.
    const Step steps[] = {
        {"no cutscene", 5, 1, true, 0, 0, 0, false, 0},
        {"both watch, nobody wants to skip", 4, 1, false, 1, 0, 0, false, 1},
        {"this member wants to skip, the other watches", 4, 1, true, 1, 1, 2, true, 2},
        {"the wish stays without the press", 4, 1, false, 1, 1, 2, true, 2},
        {"the other wants to skip too", 4, 2, false, 2, 2, 2, true, 2},
        {"the cutscene ends", 6, 2, false, 0, 0, 0, false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The board comes first, then the cutscene step, then the pad. The vote is worked out in
        // the pad call, so both have to be in place by then.
        ASSERT_TRUE(board(step.other_vote));
        CutsceneStep(step.cutscene_step);
        clock->Advance(10);
        EXPECT_EQ(qmcoop_cutscene_vote_pad(step.pressed ? 1 : 0), step.answer);
        // Starts at 9, which no row expects, so the call must write both counts even when it
        // answers that nothing is shown.
        std::uint32_t want = 9;
        std::uint32_t watching = 9;
        EXPECT_EQ(qmcoop_cutscene_vote(&want, &watching), step.shown ? 1 : 0);
        EXPECT_EQ(want, step.want);
        EXPECT_EQ(watching, step.watching);
        EXPECT_EQ(Coop::own_cutscene.load(), step.own_vote);
    }
}

} // namespace team_title_install_test
} // namespace
} // namespace SessionTest
