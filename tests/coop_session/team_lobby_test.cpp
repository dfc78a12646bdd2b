// The team lobby's sign-in and requests against the fake online service: the
// lobby thread's body waits for the online id that NpHandler gives once
// signed in, and only then do the lobby hello, its rules request, the queued
// requests and the server world's hello reach the service.

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "coop_session/session_test_base.h"
#include "coop_session/team_request_field.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop_views.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace team_lobby_test {

// Drives the lobby's sign-in, its request queue and its views from the test thread, with a clock
// that the tests move by hand. SignIn runs the sign-in body and turns each of its waits into one
// exchange; requests made meanwhile stay in Coop::lobby_outbox until the stream can send them
// after the lobby hello. FakeLobby answers requests with a growing lobby state, so a test can
// follow one press from the overlay's entry to the service and back into the next view.
// Coop::lobby_member, lobby_name and lobby_outbox are shared process state and are touched here
// under Coop::team_mutex.
constexpr int kHello = qmcoop::Envelope::kHello;
constexpr int kLobbyHello = qmcoop::Envelope::kLobbyHello;
constexpr int kTeamRequest = qmcoop::Envelope::kTeamRequest;

// Gives two lower-case hex digits per byte, the form in which both hellos carry the online id:
// "Qm" becomes "516d". The cast keeps a byte above 0x7f at two digits whether or not char is
// signed.
std::string Hex(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    }
    return out;
}

class TeamLobby : public SessionBase {
protected:
    /// The lobby thread's body on the test's clock: each wait moves the clock
    /// by 500 ms and runs an exchange with the service; `at_wait` runs first.
    bool SignIn(const std::function<void(int)>& at_wait) {
        // Starts the count afresh, so a test may sign in more than once and still compare `waits`
        // with the tries of the last run.
        waits = 0;
        return Coop::SignInToLobby([&] {
            // The callback gets the number of waits already finished, so 0 means the first wait.
            // What it changes is there before this wait's exchange runs and before the next try
            // looks for the id.
            at_wait(waits);
            ++waits;
            Step(Coop::kLobbySignInWaitMs);
        });
    }

    int waits = 0;
};

TEST_F(TeamLobby, NothingGoesOutWithoutAnOnlineIdWhileRequestsQueue) {
    ::testing::internal::CaptureStderr();
    // No online id exists in this test, so the body goes through its tries to the end. A request
    // is queued at waits 0, 100, 200 and so on, while nothing can be sent.
    const bool signed_in = SignIn([&](int wait) {
        if (wait % 100 == 0) {
            Coop::TeamLobbyRequest(qmcoop::TeamRequest::CREATE, "");
        }
    });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(signed_in);
    EXPECT_EQ(waits, Coop::kLobbySignInTries - 1); // no wait after the last try
    EXPECT_NE(logged.find("Co-op team lobby: no online id: not signed in to the lobby"), std::string::npos) << logged;
    // Ten more exchanges after the body has given up would bring out a request that the stream
    // sends without a member.
    for (int i = 0; i < 10; ++i) {
        Step();
    }
    EXPECT_TRUE(service.Kinds().empty());
    const std::lock_guard lock(Coop::team_mutex);
    EXPECT_TRUE(Coop::lobby_member.empty());
    // Waits 0, 100, 200, 300, 400 and 500 each queued one CREATE. The six also tie this test to
    // the number of tries: with fewer than 501 or more than 600 waits the count would differ.
    EXPECT_EQ(Coop::lobby_outbox.size(), 6u); // they wait, none is dropped
}

TEST_F(TeamLobby, SignsInOnTheTryAfterTheIdExistsAndBothHellosFollow) {
    const std::string id = "Qm-Lobby-7";
    std::filesystem::create_directories(Coop::CharacterNameFile(-1).parent_path());
    // The hello takes its name from this file. It holds 28 characters and a line end, so both the
    // cut to 16 characters and the dropped line end show in the name checked below.
    Coop::WriteWholeFile(Coop::CharacterNameFile(-1), "Isolde of the very long name\n");
    const bool signed_in = SignIn([&](int wait) {
        // The third wait queues the code first and then creates the id. The try after that wait
        // finds it, which makes three waits in total.
        if (wait == 2) {
            Coop::TeamLobbyRequest(qmcoop::TeamRequest::JOIN_CODE, "ABCDEF");
            // A failing ASSERT leaves only this callback, not the test; the check of `signed_in`
            // below then stops the test.
            ASSERT_TRUE(NpTest::SignInAs(id));
        }
    });
    // Removed before the first ASSERT that can end the test, so the name does not stay behind for
    // tests that read the same file.
    std::filesystem::remove(Coop::CharacterNameFile(-1));
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(waits, 3);
    // The third wait's exchange already ran with the id in place, yet nothing went out: the id
    // counts only once a try of the body has read it.
    EXPECT_TRUE(service.Kinds().empty()) << "nothing before the sign-in";

    ASSERT_TRUE(StepUntil([&] { return service.Got(kLobbyHello).size() >= 1; }));
    const qmcoop::LobbyHello hello = service.Got(kLobbyHello)[0].lobby_hello();
    EXPECT_EQ(hello.protocol(), 8u);
    EXPECT_EQ(hello.member(), Hex(id));
    EXPECT_EQ(hello.name(), "Isolde of the ve"); // 16 characters
    // Read without another step, so the rules and the queued code must have come no later than the
    // exchange that brought the hello. The rules stand first although the code was queued before
    // the sign-in.
    const std::vector<qmcoop::Envelope> requests = service.Got(kTeamRequest);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].team_request().action(), qmcoop::TeamRequest::RULES);
    EXPECT_EQ(requests[1].team_request().action(), qmcoop::TeamRequest::JOIN_CODE);

    // The server world's hello follows once the session has the party.
    Identity("party-1", Hex(id));
    Tick();
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() >= 1; }));
    const std::vector<int> kinds = service.Kinds();
    // Gives the place of the first message of a kind, or the size of the list when there is none.
    // A missing lobby hello would therefore fail the comparison below instead of passing it.
    const auto first = [&](int kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
    EXPECT_LT(first(kLobbyHello), first(kHello));
    EXPECT_EQ(service.Got(kHello)[0].hello().member(), Hex(id));
    EXPECT_EQ(service.Got(kHello)[0].hello().party(), "party-1");

    // The recorded bytes as protoc reads them.
    QmTest::TempDir dir;
    // Decoding with protoc and the schema file checks the bytes on the wire apart from the C++
    // classes that wrote them, which could agree with themselves on a wrong field.
    const std::filesystem::path in = dir / "hello.bin";
    const std::filesystem::path out = dir / "hello.txt";
    const std::vector<u8> bytes = service.GotBytes(kLobbyHello).at(0);
    QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
    const std::string command = fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}",
                                            QM_QMCOOP_SCHEMA_DIR, in.string(), out.string());
    // The command needs a shell for its two redirections and protoc on the path. A result other
    // than 0 ends the test here, before the output file is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string text = QmTest::ReadFile(out);
    EXPECT_NE(text.find("protocol: 8"), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("member: \"{}\"", Hex(id))), std::string::npos) << text;
}

TEST_F(TeamLobby, RequestsAreLoggedAndCarryTheirFields) {
    struct Case {
        qmcoop::TeamRequest_Action action;
        const char* text;
        const char* logged;
        // Null means that nothing has to stay out of the log. A join code lets its reader into a
        // team, so the log says "(a code)" in its place, while an invited name is printed.
        const char* hidden; ///< must not appear in the log
    };
    const Case cases[] = {
        {qmcoop::TeamRequest::JOIN_CODE, "QWERTY", "the menu asks JOIN_CODE (a code)", "QWERTY"},
        {qmcoop::TeamRequest::QUICK_MATCH, "", "quick match at level 0", nullptr},
        {qmcoop::TeamRequest::INVITE_NAME, "Bors", "the menu asks INVITE_NAME Bors", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        {
            // The lock ends with this block because TeamLobbyRequest below fills the same outbox.
            // Clearing it first lets the size check count this case's request alone.
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_outbox.clear();
        }
        ::testing::internal::CaptureStderr();
        Coop::TeamLobbyRequest(c.action, c.text);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        if (c.hidden != nullptr) {
            EXPECT_EQ(logged.find(c.hidden), std::string::npos) << logged;
        }
        const std::lock_guard lock(Coop::team_mutex);
        ASSERT_EQ(Coop::lobby_outbox.size(), 1u);
        // The reference points into the shared outbox and is good only while the lock above is
        // held.
        const qmcoop::TeamRequest& request = Coop::lobby_outbox[0].team_request();
        EXPECT_EQ(request.action(), c.action);
        if (c.action == qmcoop::TeamRequest::QUICK_MATCH) {
            EXPECT_EQ(request.level(), 0u); // at the title
        }
    }
}

/// The service's side of the lobby for the team screen's requests: each
/// request is answered with the next lobby state, whose notice names the
/// request and the field it carried, and which shows what a few of them do.
class FakeLobby {
public:
    // `me` has to equal Coop::lobby_member: the views find this player in the team, and as its
    // leader, by comparing the two.
    explicit FakeLobby(std::string me) : me_(std::move(me)) {}

    qmcoop::LobbyState Take(const qmcoop::TeamRequest& request) {
        using Request = qmcoop::TeamRequest;
        // Kept in order of arrival, so a test can compare the size before and after a press and
        // look at the last entry for what that press sent.
        taken.push_back(request);
        // The field follows the action's name and one space. A request without a field leaves the
        // space at the end, as in "CREATE ", and the table of cases expects it there.
        state_.set_notice(fmt::format("{} {}", Request::Action_Name(request.action()), TeamRequestField(request)));
        // mutable_team() makes an empty team when there is none, so after any request but LEAVE
        // the state has a team, even after a SEARCH or the first rules request.
        qmcoop::Team* team = state_.mutable_team();
        switch (request.action()) {
        case Request::CREATE: {
            // Without this a second CREATE would add this player to the members again.
            team->Clear();
            team->set_id("t1");
            team->set_leader(me_);
            team->set_code("QWERTY");
            qmcoop::TeamMember* own = team->add_members();
            own->set_member(me_);
            own->set_name("Ada");
            break;
        }
        case Request::LEAVE:
            // Frees what `team` points to or resets it, so `team` must not be used after this
            // line.
            state_.clear_team();
            break;
        case Request::NEW_CODE:
            team->set_code("ZXCVBN");
            break;
        case Request::DEATH_MODE:
            team->set_death_mode(request.death_mode());
            break;
        case Request::OPEN:
            team->set_join(request.join());
            break;
        case Request::SEARCH: {
            state_.set_search_query(request.query());
            // Appends without dropping earlier results. The table below searches once, which is
            // why it can expect exactly one player found.
            qmcoop::LobbyPlayer* found = state_.add_found();
            found->set_member("p-" + request.query());
            found->set_name(request.query());
            break;
        }
        case Request::FRIEND_ADD: {
            qmcoop::LobbyPlayer* asked = state_.add_friend_asked();
            asked->set_member(request.member());
            asked->set_name("Bors");
            break;
        }
        default:
            break;
        }
        // Returned by value: a later request changes state_ but not an answer that was already
        // given.
        return state_;
    }


    std::vector<qmcoop::TeamRequest> taken;

private:
    std::string me_;
    qmcoop::LobbyState state_;
};

/// Every kind the team screen sends, through the overlay's entry: the request
/// reaches the service's lobby with its field, and the lobby view of the
/// state the lobby answers with shows its result.
TEST_F(TeamLobby, EveryKindTheScreensSendReachesTheServicesLobbyAndTheNextViewShowsIt) {
    const std::string me = "6d6531";
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Setting the member by hand stands for the sign-in body, which this test does not run.
        // The stream then sends its hello and rules request as after a real sign-in.
        Coop::lobby_member = me;
        Coop::lobby_name = "Ada";
    }
    FakeLobby lobby(me);
    service.lobby = [&](const qmcoop::TeamRequest& request, s64) { return lobby.Take(request); };
    struct Case {
        int32_t kind;
        const char* text;
        const char* notice; ///< the lobby's answer as the next view shows it
        // Rows without a check of their own leave this null and are tested through the notice
        // alone.
        std::function<void(const qmcoop_lobby&)> shows = nullptr;
    };
    // The views hold plain characters; turning them into strings makes EXPECT_EQ compare the text,
    // not the addresses.
    const auto str = [](const char* text) { return std::string(text); };
    // The rows build on each other, as FakeLobby keeps its state. CREATE comes first so that the
    // code, death mode and joining mode change a real team, "x" follows "2" so that its fall back
    // to 0 is a visible change, and LEAVE comes near the end. "qwe-rty" must arrive as QWERTY,
    // while the view shows a code in two groups of three.
    const Case cases[] = {
        {1, "", "CREATE ",
         [&](const qmcoop_lobby& v) {
             EXPECT_EQ(v.in_team, 1);
             EXPECT_EQ(v.i_lead, 1);
             EXPECT_EQ(str(v.team_code), "QWE RTY");
         }},
        {2, "m2", "INVITE m2"},
        {3, "t7", "ACCEPT t7"},
        {4, "t8", "DECLINE t8"},
        {6, "m2", "REMOVE m2"},
        {13, "", "NEW_CODE ", [&](const qmcoop_lobby& v) { EXPECT_EQ(str(v.team_code), "ZXC VBN"); }},
        {14, "Bors", "INVITE_NAME Bors"},
        {18, "1", "DEATH_MODE 1", [](const qmcoop_lobby& v) { EXPECT_EQ(v.death_mode, 1); }},
        {23, "2", "OPEN 2", [](const qmcoop_lobby& v) { EXPECT_EQ(v.team_mode, 2); }},
        {23, "x", "OPEN 0", [](const qmcoop_lobby& v) { EXPECT_EQ(v.team_mode, 0); }},
        {19, "m3", "FRIEND_ADD m3",
         [&](const qmcoop_lobby& v) {
             ASSERT_EQ(v.my_request_count, 1);
             EXPECT_EQ(str(v.my_requests[0].member), "m3");
         }},
        {20, "m4", "FRIEND_REMOVE m4"},
        {21, "m5", "FRIEND_DECLINE m5"},
        {22, "Vex", "SEARCH Vex",
         [&](const qmcoop_lobby& v) {
             EXPECT_EQ(str(v.search_query), "Vex");
             ASSERT_EQ(v.found_count, 1);
             EXPECT_EQ(str(v.found[0].member), "p-Vex");
         }},
        {24, "t9", "ASK_JOIN t9"},
        {25, "t9", "ASK_CANCEL t9"},
        {26, "m6", "ASK_ACCEPT m6"},
        {27, "m7", "ASK_DECLINE m7"},
        {29, "", "QUICK_MATCH "},
        {5, "", "LEAVE ", [](const qmcoop_lobby& v) { EXPECT_EQ(v.in_team, 0); }},
        {12, "qwe-rty", "JOIN_CODE QWERTY"},
    };
    // The sign-in's hello and rules request first.
    ASSERT_TRUE(StepUntil([&] { return !lobby.taken.empty(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        const std::size_t before = lobby.taken.size();
        qmcoop_lobby_request(c.kind, c.text);
        qmcoop_lobby view;
        // Neighbouring rows have different notices, so a match means that the answer to this very
        // press has reached the view and not that the last one is still shown.
        const bool shown = StepUntil([&] {
            qmcoop_lobby_view(&view);
            return std::string(view.notice) == c.notice;
        });
        ASSERT_TRUE(shown) << "the view reads \"" << view.notice << "\"";
        ASSERT_EQ(lobby.taken.size(), before + 1) << "one request for one press";
        // The overlay's kind numbers are the wire's action numbers: 12 is JOIN_CODE on both sides.
        // Renumbering one side alone breaks this.
        EXPECT_EQ(static_cast<int32_t>(lobby.taken.back().action()), c.kind);
        EXPECT_EQ(lobby.taken.back().level(), 0u) << "no character plays: level 0 in every request";
        if (c.shows) {
            c.shows(view);
        }
    }
    // A kind the lobby does not know is not sent.
    ::testing::internal::CaptureStderr();
    qmcoop_lobby_request(77, "m2");
    qmcoop_lobby_request(0, "");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("request kind 77, which the lobby does not know; nothing sent"), std::string::npos) << logged;
    const std::size_t taken = lobby.taken.size();
    // Gives a wrongly queued request ten exchanges to reach the service before the count is
    // compared.
    for (int i = 0; i < 10; ++i) {
        Step();
    }
    EXPECT_EQ(lobby.taken.size(), taken);
}

/// The place the service keeps for this member, as the stream files its
/// resume_at: handed out once, and never after a refusal.
TEST_F(TeamLobby, TheServicesResumePointIsGivenOnceAndNoneAfterARefusal) {
    constexpr u32 kMap = 0x0A010000;
    // Only x differs between the points, so the log line of one push cannot be taken for that of
    // another.
    const auto resume_at = [&](float x) {
        qmcoop::Envelope envelope;
        envelope.mutable_resume_at()->set_map(kMap);
        envelope.mutable_resume_at()->mutable_position()->set_x(x);
        envelope.mutable_resume_at()->mutable_position()->set_y(2.0f);
        envelope.mutable_resume_at()->mutable_position()->set_z(-3.5f);
        return envelope;
    };
    // Pushes a point and waits for the stream's log line about it, since the filed point cannot be
    // looked at without taking it. For 4.0f the line ends in "at (4, 2, -3.5)", as a whole float
    // prints without a fraction.
    const auto filed_once = [&](float x) {
        service.Push(resume_at(x), now);
        ::testing::internal::CaptureStderr();
        const std::string line = fmt::format("the server has this member last on map {:#x} at ({}, 2, -3.5)", kMap, x);
        std::string logged;
        const bool filed = StepUntil([&] {
            // Reading the capture also ends it, so each poll adds what came to `logged` and starts
            // a new capture.
            logged += ::testing::internal::GetCapturedStderr();
            ::testing::internal::CaptureStderr();
            return logged.find(line) != std::string::npos;
        });
        // Ends the capture that the last poll opened. GoogleTest allows one stderr capture at a
        // time, so the next filed_once would abort without this.
        logged += ::testing::internal::GetCapturedStderr();
        return filed;
    };
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));

    ASSERT_TRUE(filed_once(1.5f));
    EXPECT_EQ(Coop::TakeServerResumePoint(), (Core::Quillmoor::ResumePoint{kMap, 1.5f, 2.0f, -3.5f, 0}));
    EXPECT_EQ(Coop::TakeServerResumePoint(), std::nullopt) << "a point is taken once";

    ASSERT_TRUE(filed_once(4.0f));
    // The refusal comes with a point filed and not yet taken: it must drop that one as well as
    // those that come later.
    Coop::RefuseServerResumePoint();
    EXPECT_EQ(Coop::TakeServerResumePoint(), std::nullopt);
    // The stream still logs a new point after the refusal, so this proves that the point arrived
    // and that the take alone holds it back.
    ASSERT_TRUE(filed_once(8.0f));
    EXPECT_EQ(Coop::TakeServerResumePoint(), std::nullopt) << "after a refusal no point is given";
}

} // namespace team_lobby_test
} // namespace
} // namespace SessionTest
