// The team verbs of scripted play against the fake online service: each
// step call reads the lobby state the stream filed from the service, the
// requests it makes go out through the lobby queue to the service, and the
// step is done once the state the service sends back shows it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coop_session/session_test_base.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_team_verbs.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/invasion.h"
#include "model/rules/map_boards.h"
#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace team_verbs_test {

using Core::Quillmoor::AutoplayCommand;
using Action = qmcoop::TeamRequest;

// Takes both parts by value and moves them into the command, so the tables below can build a step
// from literals; a verb without arguments gets an empty list, which is itself one of the forms the
// verbs check.
AutoplayCommand Command(std::string word, std::vector<std::string> args = {}) {
    return {std::move(word), std::move(args)};
}

// A default message with no team set, which serializes to an empty string. Filing it still sets
// Coop::team_gate, so "the lobby answered, no team" stays distinct from "the lobby has not
// answered", where the gate is unset.
qmcoop::LobbyState NoTeam() {
    return {};
}
// The leader is me01, the same id SetUp puts in Coop::lobby_member, so the player under test leads
// the team whoever else is listed. Members get nothing but their id; their other fields keep the
// defaults, so nobody here counts as ready.
qmcoop::LobbyState InTeam(std::vector<std::string> members = {"me01"}) {
    qmcoop::LobbyState state;
    qmcoop::Team* team = state.mutable_team();
    team->set_id("t1");
    team->set_leader("me01");
    for (const std::string& member : members) {
        team->add_members()->set_member(member);
    }
    return state;
}

class TeamVerbs : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        {
            // The lobby globals outlive a single test, so each test starts by putting them back to
            // a known state under the mutex that guards them. The inner block releases the lock
            // before the rest of the setup runs.
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_member = "me01";
            Coop::lobby_name = "Ada";
            Coop::lobby_playing = false;
            Coop::team_party.clear();
            Coop::team_gate.reset();
            Coop::lobby_outbox.clear();
        }
        // The verbs find the script through the environment variable, and the team code file is
        // looked for one level above the script's folder, which is why the script gets a folder of
        // its own below "runs". These tests use the path of play.txt and never write the file.
        script_folder = rig.path() / "runs" / "one";
        std::filesystem::create_directories(script_folder);
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", (script_folder / "play.txt").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        {
            // Clears the filed state before the base class tears down, again in a block of its own
            // so that the lock is not held during SessionBase::TearDown.
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_gate.reset();
            Coop::lobby_playing = false;
            Coop::team_party.clear();
        }
        SessionBase::TearDown();
    }

    /// The service sends the lobby state; steps until the stream filed it.
    void File(const qmcoop::LobbyState& state) {
        qmcoop::Envelope envelope;
        *envelope.mutable_lobby_state() = state;
        service.Push(envelope, now);
        // Pushing alone changes nothing the verbs can see; a verb called before the stream has
        // filed the state would still act on the previous one. The lock is taken inside the
        // condition, so it is free again between two tries. The test for an unset gate comes
        // first, because NoTeam() serializes to an empty string and has to be told from no state
        // at all.
        EXPECT_TRUE(StepUntil([&] {
            const std::lock_guard lock(Coop::team_mutex);
            return Coop::team_gate && Coop::team_gate->SerializeAsString() == state.SerializeAsString();
        }));
    }
    /// The team requests the service got (the lobby's own RULES left out).
    std::vector<qmcoop::TeamRequest> Received() {
        // A verb leaves its request in the lobby queue, so a few steps are run to carry it to the
        // service before the service is asked. The result is the whole list since the last
        // service.Forget(), not just the news: the menu test calls this twice and expects the same
        // requests again.
        for (int i = 0; i < 5; ++i) {
            Step();
        }
        std::vector<qmcoop::TeamRequest> requests;
        for (const qmcoop::Envelope& envelope : service.Got(qmcoop::Envelope::kTeamRequest)) {
            if (envelope.team_request().action() != Action::RULES) {
                requests.push_back(envelope.team_request());
            }
        }
        return requests;
    }
    static std::vector<int> Actions(const std::vector<qmcoop::TeamRequest>& requests) {
        std::vector<int> actions;
        for (const qmcoop::TeamRequest& request : requests) {
            // Reduced to plain numbers so that one comparison with an expected list checks the
            // count and the order of the requests together.
            actions.push_back(request.action());
        }
        return actions;
    }
    // Looks at the queue without stepping, so requests pile up between calls and the number is a
    // running total. Unlike Received(), it leaves nothing out by kind.
    static std::size_t Queued() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::lobby_outbox.size();
    }

    QmTest::TempDir rig;
    std::filesystem::path script_folder;
};

// One row of the title verb table: the state filed before the first call, the state that should
// end the step, and the exact list of actions expected at the service over the whole step. The
// check is optional and sees the first request.
struct TitleCase {
    const char* what;
    AutoplayCommand command;
    std::optional<qmcoop::LobbyState> before;
    qmcoop::LobbyState answer;
    std::vector<int> actions;
    std::function<void(const qmcoop::TeamRequest&)> check;
};

TEST_F(TeamVerbs, TitleVerbsSendThePlayersRequestsAndEndWhenTheLobbyShowsIt) {
    // Scripts name a player by online id, while requests and lobby states carry the board member
    // id. The expected values are therefore derived with the same function instead of being
    // written out.
    const std::string bob = Core::Quillmoor::BoardMemberOfOnlineId("bob-1");
    qmcoop::LobbyState invited = NoTeam();
    invited.add_invites()->set_team("t7");
    qmcoop::LobbyState open_listed = NoTeam();
    open_listed.add_open_teams()->set_team("o1");
    qmcoop::LobbyState bob_online = InTeam();
    bob_online.add_online()->set_member(bob);
    qmcoop::LobbyState opened = InTeam();
    opened.mutable_team()->set_join(qmcoop::Team::OPEN);
    // Each row is played with calls at 0, 1 and 2 seconds, with the answer filed before the last.
    // A verb that repeats itself on every call, such as team-accept, thus sends two requests, at 0
    // and 1; one that spaces its requests, such as team-open, sends one. The two waiting verbs
    // expect an empty list, since they just watch the state.
    const std::vector<TitleCase> cases = {
        {"team-create", Command("team-create"), NoTeam(), InTeam(), {Action::CREATE}, nullptr},
        {"team-quick", Command("team-quick"), NoTeam(), InTeam(), {Action::QUICK_MATCH}, nullptr},
        // On every call while an invite is listed.
        {"team-accept", Command("team-accept"), invited, InTeam(), {Action::ACCEPT, Action::ACCEPT},
         [](const qmcoop::TeamRequest& r) { EXPECT_EQ(r.team(), "t7"); }},
        {"team-back", Command("team-back", {"30"}), invited, InTeam(), {Action::ACCEPT, Action::ACCEPT}, nullptr},
        // Once at the start, and once more at the call that finds the name.
        {"team-invite", Command("team-invite", {"bob-1"}), InTeam(), bob_online, {Action::INVITE, Action::INVITE},
         [&](const qmcoop::TeamRequest& r) { EXPECT_EQ(r.member(), bob); }},
        {"team-open", Command("team-open", {"2"}), InTeam(), opened, {Action::OPEN},
         [](const qmcoop::TeamRequest& r) { EXPECT_EQ(r.join(), qmcoop::Team::OPEN); }},
        {"team-join-open", Command("team-join-open"), open_listed, InTeam(), {Action::ASK_JOIN},
         [](const qmcoop::TeamRequest& r) { EXPECT_EQ(r.team(), "o1"); }},
        {"team-leave", Command("team-leave"), InTeam(), NoTeam(), {Action::LEAVE}, nullptr},
        {"team-wait", Command("team-wait", {"2"}), InTeam(), InTeam({"me01", "m2"}), {}, nullptr},
        {"team-wait-open", Command("team-wait-open"), NoTeam(), open_listed, {}, nullptr},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests of the previous row, as Received() would otherwise count them for
        // this one.
        service.Forget();
        if (c.before) {
            File(*c.before);
        }
        std::string failure;
        // The flag is false on the first call of a step and true on later ones, and the number is
        // the step's time in seconds. A return of false with an empty failure text means "call
        // again"; a failure is told by the text, not by the return value.
        EXPECT_FALSE(Coop::RunTeamTitleVerb(c.command, false, 0.0, failure));
        EXPECT_EQ(failure, "");
        EXPECT_FALSE(Coop::RunTeamTitleVerb(c.command, true, 1.0, failure)) << "no answer yet";
        File(c.answer);
        EXPECT_TRUE(Coop::RunTeamTitleVerb(c.command, true, 2.0, failure));
        EXPECT_EQ(failure, "");
        // Read after the finishing call, because that call may send something too: team-invite
        // makes its second request at 2.0, when bob is listed as online.
        const std::vector<qmcoop::TeamRequest> requests = Received();
        EXPECT_EQ(Actions(requests), c.actions);
        // The empty test guards front(), which must not be called on an empty list when the
        // comparison above has already failed without ending the test.
        if (c.check && !requests.empty()) {
            c.check(requests.front());
        }
    }
}

TEST_F(TeamVerbs, JoinByTheRigsCodeAndShareTheCode) {
    const std::filesystem::path code_file = rig.path() / "runs" / "rig-team-code.txt";
    // The file lies beside the script folder "one", not in it. This is an ASSERT because the rest
    // of the test writes to code_file and would prove nothing if the verb read another path.
    ASSERT_EQ(Coop::RigTeamCodeFile(), code_file);
    File(NoTeam());
    std::string failure;
    // An empty file sends nothing.
    std::ofstream(code_file) << "";
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), false, 0.0, failure));
    EXPECT_EQ(Queued(), 0u);
    // The temporary stream truncates the file, writes it and closes it at the end of the
    // statement, so the next call reads the full text. Just the first word is the code: the
    // service is expected to get "QWERTY" without "more".
    std::ofstream(code_file) << "QWERTY more\n";
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 1.0, failure));
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 10.0, failure)) << "15 s apart";
    // The code went out at 1.0. The call at 10.0 is 9 s later and sends nothing, while 16.5 is
    // 15.5 s later and sends it again, which makes the two JOIN_CODE requests checked below.
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 16.5, failure));
    qmcoop::LobbyState coded = InTeam();
    coded.mutable_team()->set_code("ABC123");
    File(coded);
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 17.0, failure));
    const std::vector<qmcoop::TeamRequest> requests = Received();
    ASSERT_EQ(Actions(requests), (std::vector<int>{Action::JOIN_CODE, Action::JOIN_CODE}));
    EXPECT_EQ(requests[0].code(), "QWERTY");

    // Only the first line, and no more of it than 64 bytes, is read.
    const std::size_t before = Received().size();
    File(NoTeam());
    // The first line is empty, so the code on the second line must not be picked up.
    std::ofstream(code_file) << "\nZXCVBN\n";
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), false, 0.0, failure));
    // Here the code is on the first line, but the 64 spaces use up all the bytes that are read and
    // it starts at byte 65.
    std::ofstream(code_file) << std::string(64, ' ') + "ZXCVBN\n";
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 20.0, failure));
    EXPECT_EQ(Received().size(), before) << "no code within the file's first line of 64 bytes";
    // The other side of the same limit: after 63 spaces the letter is byte 64, the last one read.
    // The blanks before it are skipped, so the code sent is "Z" alone.
    std::ofstream(code_file) << std::string(63, ' ') + "Z\n";
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-join-code"), true, 40.0, failure));
    const std::vector<qmcoop::TeamRequest> cut = Received();
    ASSERT_EQ(cut.size(), before + 1);
    EXPECT_EQ(cut.back().code(), "Z");

    File(coded);
    // With the old file gone, the text read back can come from nowhere but team-code-share. The
    // filed state already holds a code, so the verb is done on its first call.
    std::filesystem::remove(code_file);
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-code-share"), false, 0.0, failure));
    // Opened as binary to compare the exact bytes: the file holds the bare code, with no line end
    // after it.
    std::ifstream in(code_file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "ABC123");
    EXPECT_EQ(failure, "");
}

TEST_F(TeamVerbs, RepetitionTimeOutsAndWrongForms) {
    File(NoTeam());
    std::string failure;
    const AutoplayCommand create = Command("team-create");
    // Pairs of call time and requests queued so far. No step runs inside the loop, so the queue
    // only grows. The first request goes out at 0.0 and is not repeated at 5.0 but at 5.5; the
    // next follows at 9.0, 3.5 s later, so the first wait is longer than the one after it.
    const std::vector<std::pair<double, std::size_t>> calls = {{0.0, 1}, {3.0, 1}, {5.0, 1}, {5.5, 2}, {9.0, 3}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FALSE(Coop::RunTeamTitleVerb(create, i != 0, calls[i].first, failure));
        EXPECT_EQ(Queued(), calls[i].second) << "at " << calls[i].first << " s";
    }
    EXPECT_EQ(failure, "");
    // Just past the 180 s limit. The verb still returns false, and the text alone tells the script
    // that the step has failed.
    EXPECT_FALSE(Coop::RunTeamTitleVerb(create, true, 180.5, failure));
    EXPECT_EQ(failure, "timed out in the lobby");

    // An invite at most every 5 s while the name is not listed.
    File(InTeam());
    {
        const std::lock_guard lock(Coop::team_mutex);
        // The team-create requests may still be queued, and the counts below start from zero.
        Coop::lobby_outbox.clear();
    }
    const AutoplayCommand invite = Command("team-invite", {"bob-1"});
    // Requests go out at 0.0, 5.5 and 11.0. The call at 7.0 comes 1.5 s after the last one and
    // adds nothing, so the 5 s are counted from the latest request, not from the start of the
    // step.
    const std::vector<std::pair<double, std::size_t>> invites = {{0.0, 1}, {3.0, 1}, {5.5, 2}, {7.0, 2}, {11.0, 3}};
    for (std::size_t i = 0; i < invites.size(); ++i) {
        EXPECT_FALSE(Coop::RunTeamTitleVerb(invite, i != 0, invites[i].first, failure));
        EXPECT_EQ(Queued(), invites[i].second) << "at " << invites[i].first << " s";
    }
    File(NoTeam());

    // team-back gives up (done, not failed) after its seconds, 20 by default,
    // also before the lobby has answered.
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Takes the filed state away to stand for a lobby that has not answered yet.
        Coop::team_gate.reset();
    }
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-back"), false, 20.5, failure));
    File(NoTeam());
    failure.clear();
    // With the default of 20 s, 19.0 still waits and 20.5 ends the step. The argument "5" replaces
    // the default, so 5.5 is enough on the line after.
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-back"), false, 19.0, failure));
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-back"), true, 20.5, failure));
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-back", {"5"}), false, 5.5, failure));
    EXPECT_EQ(failure, "");

    struct Wrong {
        AutoplayCommand command;
        const char* failure;
    };
    // The forms refused here have too many arguments, a missing operand, a word where a number
    // belongs, or an unknown verb. The title verbs and the menu verbs each report with their own
    // text.
    const std::vector<Wrong> wrong = {
        {Command("team-invite", {"a", "b"}), "unknown team verb"},
        {Command("team-invite"), "unknown team verb"},
        {Command("team-wait", {"two"}), "unknown team verb"},
        {Command("team-open"), "unknown team verb"},
        {Command("team-create", {"now"}), "unknown team verb"},
        {Command("team-bogus"), "unknown team verb"},
        {Command("menu-kick"), "unknown team menu verb"},
        {Command("menu-kick", {"a", "30", "x"}), "unknown team menu verb"},
        {Command("menu-bogus"), "unknown team menu verb"},
    };
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Emptied so that the count after the loop covers these commands alone; no step runs in
        // between that could send a request off and hide it.
        Coop::lobby_outbox.clear();
    }
    for (const Wrong& w : wrong) {
        SCOPED_TRACE(w.command.word);
        std::string text;
        // The prefix picks the function to call, because each of the two knows its own set of
        // verbs.
        const bool menu = w.command.word.starts_with("menu-");
        EXPECT_FALSE(menu ? Coop::RunTeamMenuVerb(w.command, false, 0.0, text)
                          : Coop::RunTeamTitleVerb(w.command, false, 0.0, text));
        EXPECT_EQ(text, w.failure);
    }
    EXPECT_EQ(Queued(), 0u) << "no request before the form is known";
}

TEST_F(TeamVerbs, ScreenVerbsWaitForTheTeamScreen) {
    File(InTeam({"me01", "m2"})); // m2 is not ready
    std::string failure;
    Coop::SetTeamMenuOpen(false);
    // 500 s is far beyond the 180 s at which other title verbs give up, yet team-screen goes on
    // waiting without a failure text.
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-screen"), false, 500.0, failure)) << "no time limit";
    EXPECT_EQ(failure, "");
    Coop::SetTeamMenuOpen(true);
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-screen"), false, 0.0, failure));
    Coop::SetTeamWorldListAsked(false);
    // This verb is done on its first call: it raises the flag that asks for the world list and
    // waits for nothing.
    EXPECT_TRUE(Coop::RunTeamTitleVerb(Command("team-worlds"), false, 0.0, failure));
    EXPECT_TRUE(Coop::TeamWorldListAsked());
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-ready"), false, 10.0, failure));
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-ready"), true, 180.5, failure));
    EXPECT_EQ(failure, "the team screen never said ready");
    // The same string is passed to every call, so the old text has to go before the next failure
    // can be checked.
    failure.clear();
    // InTeam() sets no ready mark, so the wait for every member cannot end and runs into the
    // limit.
    EXPECT_FALSE(Coop::RunTeamTitleVerb(Command("team-start"), true, 180.5, failure));
    EXPECT_EQ(failure, "not every member got ready");
    // TeamVerbs::TearDown does not touch these two flags, so the test lowers them itself to keep
    // them from reaching the next one.
    Coop::SetTeamMenuOpen(false);
    Coop::SetTeamWorldListAsked(false);
}

// The answer is a function here, not a state, because menu-join ends on the player's own party
// values, which the test sets directly, while the other verbs end on a lobby state that has to be
// filed.
struct MenuCase {
    const char* what;
    AutoplayCommand command;
    std::optional<qmcoop::LobbyState> before;
    std::function<void()> answer;
    std::vector<int> actions;
};

TEST_F(TeamVerbs, MenuVerbsRequestAtMostEveryFiveSecondsUntilTheStateShows) {
    const std::string bob = Core::Quillmoor::BoardMemberOfOnlineId("bob-1");
    const std::vector<MenuCase> cases = {
        {"menu-invite", Command("menu-invite", {"bob-1"}), InTeam(), [&] { File(InTeam({"me01", bob})); },
         {Action::INVITE}},
        {"menu-kick", Command("menu-kick", {"bob-1", "30"}), InTeam({"me01", bob}), [&] { File(InTeam()); },
         {Action::REMOVE}},
        {"menu-leave", Command("menu-leave"), InTeam(), [&] { File(NoTeam()); }, {Action::LEAVE}},
        {"menu-join", Command("menu-join"), InTeam(),
         [] {
             const std::lock_guard lock(Coop::team_mutex);
             Coop::lobby_playing = true;
             Coop::team_party = "party-1";
         },
         {Action::READY}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.what);
        service.Forget();
        {
            const std::lock_guard lock(Coop::team_mutex);
            // Each row starts as a player in a world without a party. Clearing the party matters
            // for menu-join, whose answer is exactly that the party gets a name.
            Coop::lobby_playing = true;
            Coop::team_party.clear();
        }
        if (c.before) {
            File(*c.before);
        }
        std::string failure;
        EXPECT_FALSE(Coop::RunTeamMenuVerb(c.command, false, 0.0, failure));
        EXPECT_FALSE(Coop::RunTeamMenuVerb(c.command, true, 4.0, failure)) << "not again within 5 s";
        // Carries the queued request to the service and notes the count before the answer, so
        // anything sent later shows as a difference.
        const std::size_t first = Actions(Received()).size();
        c.answer();
        // At 6.0 the 5 s since the first request are over and a repeat would be due. The verb must
        // therefore look at the state before it sends, or the count below would grow.
        EXPECT_TRUE(Coop::RunTeamMenuVerb(c.command, true, 6.0, failure));
        EXPECT_EQ(failure, "");
        const std::vector<int> actions = Actions(Received());
        // Ends the test on an empty list, because front() is called on it two lines down.
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.size(), first) << "nothing more after the state showed it";
        EXPECT_EQ(actions.front(), c.actions.front());
    }
}

TEST_F(TeamVerbs, InvasionVerbsAndTimeLimits) {
    Coop::InstallInvasionSeams();
    File(InTeam());
    std::string failure;
    // Asking for zero invaders is met at once when nobody is there.
    EXPECT_TRUE(Coop::RunTeamMenuVerb(Command("wait-invader", {"0"}), false, 0.0, failure)) << "nobody invaded";
    // The first argument is the number of invaders and the second the limit in seconds: with a
    // limit of 2, the call at 1.0 waits and the one at 2.5 times out.
    EXPECT_FALSE(Coop::RunTeamMenuVerb(Command("wait-invader", {"1", "2"}), false, 1.0, failure));
    EXPECT_FALSE(Coop::RunTeamMenuVerb(Command("wait-invader", {"1", "2"}), true, 2.5, failure));
    EXPECT_EQ(failure, "timed out in the team menu");
    failure.clear();
    EXPECT_TRUE(Coop::RunTeamMenuVerb(Command("menu-invade-leave"), false, 0.0, failure)) << "the trip is idle";

    // Neither verb is done yet. The player is in a team, so menu-invade must send no invade
    // request, while menu-allow-invaders sends its request because me01 is the leader.
    EXPECT_FALSE(Coop::RunTeamMenuVerb(Command("menu-invade"), false, 0.0, failure));
    EXPECT_FALSE(Coop::RunTeamMenuVerb(Command("menu-allow-invaders", {"1"}), false, 0.0, failure));
    // At the service: the leader's invaders request; a player in a team asks for no invasion.
    const std::vector<qmcoop::TeamRequest> requests = Received();
    ASSERT_EQ(Actions(requests), std::vector<int>{Action::INVADERS});
    EXPECT_TRUE(requests[0].invaders());
    EXPECT_TRUE(service.Got(qmcoop::Envelope::kInvadeRequest).empty());
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Sets the stage by hand in place of a real trip; menu-invade is done as soon as the trip
        // stands at Visiting.
        Coop::invader_trip.stage = Core::Quillmoor::InvaderTrip::Visiting;
    }
    EXPECT_TRUE(Coop::RunTeamMenuVerb(Command("menu-invade"), true, 1.0, failure));
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Puts the shared trip back to idle so that the stage does not carry over into what
        // follows.
        Coop::invader_trip.stage = Core::Quillmoor::InvaderTrip::Idle;
    }
    qmcoop::LobbyState allowing = InTeam();
    allowing.mutable_team()->set_invaders(true);
    File(allowing);
    EXPECT_TRUE(Coop::RunTeamMenuVerb(Command("menu-allow-invaders", {"1"}), true, 1.0, failure));
    // The filed state still allows invaders, so asking for "0" is not yet met, although the same
    // state has just ended the step for "1".
    EXPECT_TRUE(Coop::RunTeamMenuVerb(Command("menu-allow-invaders", {"0"}), false, 0.0, failure) == false);
    EXPECT_EQ(failure, "");

    // The time limit: the argument after the operand, else the first; 180 without one.
    const std::string alice = Core::Quillmoor::BoardMemberOfOnlineId("alice");
    // Alice has to be in the team, or menu-kick would find its goal already reached and never get
    // to the limit.
    File(InTeam({"me01", alice}));
    struct Limit {
        AutoplayCommand command;
        double limit;
    };
    // For menu-kick the first argument is the name, so the limit is the second; menu-leave has no
    // operand and its first argument is the limit.
    const std::vector<Limit> limits = {
        {Command("menu-kick", {"alice", "30"}), 30},
        {Command("menu-leave", {"30"}), 30},
        {Command("menu-leave"), 180},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.command.word);
        std::string text;
        // A call exactly at the limit still waits; half a second later the step fails.
        EXPECT_FALSE(Coop::RunTeamMenuVerb(l.command, false, l.limit, text));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(Coop::RunTeamMenuVerb(l.command, true, l.limit + 0.5, text));
        EXPECT_EQ(text, "timed out in the team menu");
    }
}

// ---- Over the relay on 127.0.0.1 ----------------------------------------------------

namespace Net = Libraries::Net;

// Lets the two plain functions below reach the peer, as they have no parameter for it. It does not
// own the peer; the fixture does, and the pointer has to be set for as long as the stream link
// uses these functions.
RelayTest::Peer* team_relay_peer = nullptr;

s32 TeamVerbsReceiveFromRelay(void* buf, u32 len) {
    return team_relay_peer->transport->ReceiveInternal(Net::InternalChannel::ServerCoop, buf, len, nullptr, nullptr);
}

bool TeamVerbsSendToRelay(const void* data, u32 len) {
    return team_relay_peer->transport->SendToServer(Net::Link::Kind::CoopViaServer, data, len);
}

/// The stream going over the server link to the fake relay on 127.0.0.1,
/// whose stream path ends in the fake service.
class TeamVerbsOverTheRelay : public TeamVerbs {
protected:
    void SetUp() override {
        // The base setup comes first, since it fills in the lobby member "me01" under which the
        // peer then logs in and to which the relay sends.
        TeamVerbs::SetUp();
        peer = std::make_unique<RelayTest::Peer>((keys.path() / "server_keys.txt").string(), RelayTest::QuietTiming());
        (*peer)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "me01", "a password",
                                     Net::LinkAuth::HexOf(relay.PublicKey()));
        ASSERT_TRUE((*peer)->Start());
        // The link must be welcomed before the stream is put on it. If this fails, SetUp returns
        // here and the test body is not run.
        ASSERT_TRUE(RelayTest::StepUntil({peer.get()}, {&relay}, [&] { return (*peer)->ServerLinkWelcomed(); }));
        team_relay_peer = peer.get();
        // The relay hands over each stream body it gets; they are kept in taken until the service
        // collects them. The mutex guards the list here and in the carrier below.
        relay.SetStreamTaker([this](const std::string&, std::vector<u8> body) {
            const std::lock_guard lock(taken_mutex);
            taken.push_back(std::move(body));
        });
        Coop::SetStreamLink({&TeamVerbsReceiveFromRelay, &TeamVerbsSendToRelay});
        // The three functions replace the service's way to the client: one moves peer and relay
        // forward, one collects what the client sent, and one sends the service's datagrams to
        // me01. The exchange empties the list as it is read, so each datagram is delivered once.
        service.SetCarrier({[this] { RelayTest::Step({peer.get()}, {&relay}); },
                            [this] {
                                const std::lock_guard lock(taken_mutex);
                                return std::exchange(taken, {});
                            },
                            [this](const std::vector<u8>& datagram) { relay.SendStream("me01", datagram); }});
    }
    void TearDown() override {
        // The order matters: the stream link goes first, so nothing calls through team_relay_peer
        // any more when the peer is destroyed, and the taker goes before the list and mutex it
        // writes to.
        Coop::SetStreamLink({});
        relay.SetStreamTaker({});
        peer.reset();
        team_relay_peer = nullptr;
        TeamVerbs::TearDown();
    }

    QmTest::TempDir keys;
    RelayTest::FakeRelay relay;
    std::unique_ptr<RelayTest::Peer> peer;
    std::mutex taken_mutex;
    std::vector<std::vector<u8>> taken;
};

TEST_F(TeamVerbsOverTheRelay, TeamCreateReachesTheServiceAndEndsOnItsAnswer) {
    File(NoTeam());
    std::string failure;
    const AutoplayCommand create = Command("team-create");
    EXPECT_FALSE(Coop::RunTeamTitleVerb(create, false, 0.0, failure));
    // The request passes through queue, peer and relay, so the test steps until it arrives instead
    // of counting steps. The action is compared because the lobby's own RULES request is of the
    // same envelope kind.
    ASSERT_TRUE(StepUntil([&] {
        for (const qmcoop::Envelope& envelope : service.Got(qmcoop::Envelope::kTeamRequest)) {
            if (envelope.team_request().action() == Action::CREATE) {
                return true;
            }
        }
        return false;
    }));
    // The answer travels back over the relay as well, so the step ends only when both directions
    // work.
    File(InTeam());
    EXPECT_TRUE(Coop::RunTeamTitleVerb(create, true, 1.0, failure));
    EXPECT_EQ(failure, "");
}

} // namespace team_verbs_test
} // namespace
} // namespace SessionTest
