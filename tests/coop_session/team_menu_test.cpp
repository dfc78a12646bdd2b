// The team menu in play and the lobby as its views show it: the menu opened
// and closed through the overlay's entry and the back press into the game's
// System menu; the lobby states the fake service sends, published to the
// views (names, this member, cut names) and to the host rules; the rot the
// service keeps for this member handed out once; the menu's join of the hunt.

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/pad/coop_pad.h"

namespace SessionTest {
namespace {
namespace team_menu_test {

using Core::Quillmoor::BossTempo;
using Core::Quillmoor::HostRules;

// Checks the team menu and lobby views by calling the same entries as the overlay and comparing
// their answers, the shared Coop state and the log. File is the usual way in: it pushes a lobby
// state through the fake service and returns once the stream has stored it in Coop::team_gate,
// after which names, rot and host rules can be read. The hunt test writes that state directly
// instead, to reach each combination without the service. Time comes from the test's clock, and
// shared lobby fields are read and written under Coop::team_mutex.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // Moving on by one place counts overlapping matches too: "aa" is found twice in "aaa". The
    // lines searched for here do not overlap themselves.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Gives each test a closed menu and a fixed lobby identity, "me01" named "Ada", so no test has to
// go through the sign-in first.
class TeamMenu : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        // The open menu is process state and may be left from another test. It is closed here and
        // again in TearDown, before the base class takes its own state down.
        Coop::SetTeamMenuOpen(false);
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_member = "me01";
            Coop::lobby_name = "Ada";
        }
        // Clears the names that an earlier lobby state published; otherwise a lookup could find a
        // member this test never listed.
        Coop::SetCharacterNames({});
    }
    void TearDown() override {
        Coop::SetTeamMenuOpen(false);
        SessionBase::TearDown();
    }

    // Adds one member and returns its entry for further fields, such as rot. The team owns the
    // entry, so the pointer must not outlive it.
    static qmcoop::TeamMember* Member(qmcoop::Team* team, const std::string& member, const std::string& name) {
        qmcoop::TeamMember* entry = team->add_members();
        entry->set_member(member);
        entry->set_name(name);
        return entry;
    }
    /// Sends the lobby state and steps until the stream filed it; the log.
    std::string File(const qmcoop::LobbyState& state) {
        qmcoop::Envelope envelope;
        *envelope.mutable_lobby_state() = state;
        service.Push(envelope, now);
        ::testing::internal::CaptureStderr();
        const bool filed = StepUntil([&] {
            const std::lock_guard lock(Coop::team_mutex);
            // Protobuf messages have no ==, so their bytes are compared. team_gate must hold the
            // state just as it was sent, long names included; the cut shows only in what the views
            // read. Pushing a state equal to the one already stored can end the wait before the
            // new one arrives, so successive states should differ.
            return Coop::team_gate && Coop::team_gate->SerializeAsString() == state.SerializeAsString();
        });
        // The capture is ended before the check, so a failure can print the log and the next
        // capture can start.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(filed) << log;
        return log;
    }
};

TEST_F(TeamMenu, TheBackPressFollowsOnlyACloseIntoTheGamesMenuFrom100To249Ms) {
    struct Read {
        s64 after_ms;
        int32_t back;
    };
    // The window includes 100 and 249 and leaves out 99 and 250. Both ends are read on each side,
    // so a shift by one millisecond in either fails.
    const Read reads[] = {{0, 0}, {50, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 0}, {5000, 0}};
    struct Case {
        const char* what;
        int32_t opened_as;
        const char* opened;
        const char* closed;
    };
    const Case cases[] = {
        {"from the game's System menu", 1, "the team screen is open from the game's System menu",
         "the team screen is closed back to the game's System menu"},
        {"from the port's Insert menu", 2, "the team screen is open from the port's Insert menu",
         "the team screen is closed back to the port's Insert menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        // 1 opens the menu from the game's System menu, 2 from the port's Insert menu, and 0
        // closes it. The origin is kept from the opening, because the close passes none.
        qmcoop_team_menu(c.opened_as);
        qmcoop_team_menu(c.opened_as); // already open: nothing
        EXPECT_TRUE(Coop::TeamMenuOpen());
        EXPECT_EQ(qmcoop_team_menu_back(), 0) << "never while open";
        // A second passes while the menu is open, so a window measured from the opening instead of
        // the close would show up in the reads below.
        Advance(1000);
        qmcoop_team_menu(0);
        qmcoop_team_menu(0); // already closed: nothing
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(Coop::TeamMenuOpen());
        // Exactly one line for two calls shows that a repeated open or close neither logs again
        // nor starts the time anew.
        EXPECT_EQ(Count(log, c.opened), 1) << log;
        EXPECT_EQ(Count(log, c.closed), 1) << log;
        const s64 closed = now;
        for (const Read& read : reads) {
            // The clock goes back to the close before each read, so every delay counts from there
            // and not from the read before it.
            now = closed;
            Advance(read.after_ms);
            // Asking does not use the press up: the answer is 1 at 100 ms and again at 249 ms.
            // After a close to the Insert menu it is 0 at each delay.
            EXPECT_EQ(qmcoop_team_menu_back(), c.opened_as == 1 ? read.back : 0) << read.after_ms << " ms after";
        }
        // Moves past the window, so the next origin does not start inside this one's.
        Advance(1000);
    }
}

TEST_F(TeamMenu, AnAdoptInPlayClosesTheMenuBackToWhereItCameFrom) {
    qmcoop_team_menu(1);
    ::testing::internal::CaptureStderr();
    Coop::TeamMenu(false, false); // the adopt's close names no origin of its own
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the team screen is closed back to the game's System menu"), std::string::npos) << log;
    // 120 ms lies inside the window of 100 to 249 ms, so the back press shows that the close kept
    // the System menu as its origin.
    Advance(120);
    EXPECT_EQ(qmcoop_team_menu_back(), 1);
}

TEST_F(TeamMenu, TheLobbyViewsShowTheFiledStateWithNamesCutTo16Characters) {
    qmcoop::LobbyState state;
    qmcoop::Team* team = state.mutable_team();
    team->set_id("t1");
    team->set_leader("me01");
    // Exactly 16 characters, so this name is not cut and not counted in the log's 2. It also
    // differs from "Ada", which shows that this player's own lobby name comes first.
    Member(team, "me01", "Ada of the lobby");
    Member(team, "m2", "Bors the Unbelievably Long");
    // A cut at 16 bytes would end before "the", as the accented letters take two bytes each;
    // counting characters keeps that word.
    Member(team, "m3", "Ævar Þórsson the Seventh"); // two-byte letters: cut on a character
    qmcoop::LobbyPlayer* online = state.add_online();
    online->set_member("p9");
    online->set_name("Vex");
    // m2 is in the online list as well, under another name, to show which of the two entries wins.
    qmcoop::LobbyPlayer* both = state.add_online();
    both->set_member("m2");
    both->set_name("Bors online");
    const std::string log = File(state);
    EXPECT_EQ(Count(log, "Co-op team lobby: 2 names of the lobby state were over 16 characters: cut"), 1) << log;

    struct Case {
        const char* member;
        const char* name;
    };
    const Case cases[] = {
        {"me01", "Ada"},              // this player: its own lobby name
        {"m2", "Bors the Unbelie"},   // the team's entry before the online list's
        {"m3", "Ævar Þórsson the"},   // 16 characters, 18 bytes
        {"p9", "Vex"},                // only the online list names it
        {"nobody", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Coop::CharacterNameOf(c.member), c.name) << c.member;
    }
    const std::optional<qmcoop::LobbyState> shown = Coop::TeamLobbyState();
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->team().members_size(), 3);
    // The copy handed to the views has the cut name, although the stored state still holds the
    // long one.
    EXPECT_EQ(shown->team().members(1).name(), "Bors the Unbelie");
    EXPECT_EQ(Coop::TeamLobbyMember(), "me01");

    // The next state replaces the names: a member that left has none.
    qmcoop::LobbyState next;
    Member(next.mutable_team(), "me01", "Ada");
    EXPECT_EQ(Count(File(next), "names of the lobby state were over"), 0);
    // The names are replaced as a whole and not merged, so m2 has none as soon as a state no
    // longer lists it.
    EXPECT_EQ(Coop::CharacterNameOf("m2"), "");
    EXPECT_EQ(Coop::CharacterNameOf("me01"), "Ada");
}

TEST_F(TeamMenu, TheKeptRotIsHandedOutOncePerLobbyStateThatListsIt) {
    qmcoop::LobbyState state;
    qmcoop::TeamMember* own = Member(state.mutable_team(), "me01", "Ada");
    own->add_rot(1);
    own->add_rot(3);
    // Another member's rot in the same team: a 5 in the result below would mean that the lists
    // were mixed.
    Member(state.mutable_team(), "m2", "Bors")->add_rot(5);
    File(state);
    // Taking the list empties it. The caller gets it once for each state that lists this member,
    // so the same rot is not applied again.
    EXPECT_EQ(Coop::TakeKeptRot(), (std::vector<u32>{1, 3}));
    EXPECT_EQ(Coop::TakeKeptRot(), std::nullopt) << "each list heard once";

    // A state whose team does not list this member keeps nothing.
    qmcoop::LobbyState other;
    Member(other.mutable_team(), "m2", "Bors")->add_rot(2);
    File(other);
    EXPECT_EQ(Coop::TakeKeptRot(), std::nullopt);
}

TEST_F(TeamMenu, NewRotIsReportedToTheTeamOnlyWhileInOne) {
    const std::vector<u32> penalties = {1, 4};
    // Outside a team the report is only remembered: ReportedRot returns it, but no request is
    // queued that could go out later.
    Coop::ReportRot(penalties);
    {
        const std::lock_guard lock(Coop::team_mutex);
        EXPECT_TRUE(Coop::lobby_outbox.empty()) << "not in a team: nothing is sent";
    }
    EXPECT_EQ(Coop::ReportedRot(), penalties);

    qmcoop::LobbyState state;
    Member(state.mutable_team(), "me01", "Ada");
    File(state);
    // The same penalties are reported again on purpose: being equal to the last report must not
    // keep them back once this player is in a team.
    Coop::ReportRot(penalties);
    ASSERT_TRUE(StepUntil([&] {
        for (const qmcoop::Envelope& envelope : service.Got(qmcoop::Envelope::kTeamRequest)) {
            // The lobby's rules request has the same envelope kind, so the action has to be looked
            // at to find the rot.
            if (envelope.team_request().action() == qmcoop::TeamRequest::ROT) {
                return true;
            }
        }
        return false;
    }));
    std::vector<qmcoop::TeamRequest> rot;
    for (const qmcoop::Envelope& envelope : service.Got(qmcoop::Envelope::kTeamRequest)) {
        if (envelope.team_request().action() == qmcoop::TeamRequest::ROT) {
            rot.push_back(envelope.team_request());
        }
    }
    ASSERT_EQ(rot.size(), 1u) << "the report outside the team was never sent";
    EXPECT_EQ(std::vector<u32>(rot[0].rot().begin(), rot[0].rot().end()), penalties);
}

TEST_F(TeamMenu, TheTeamsRulesAreInForceWhileInATeam) {
    // Takes the values in the field order of HostRules; a change of that order changes what each
    // expected row means.
    const auto rules = [](bool rot, bool travel, bool vote, bool scale, BossTempo tempo, bool no_revive) {
        return HostRules{rot, travel, vote, scale, tempo, no_revive};
    };
    struct Case {
        const char* what;
        bool rot, travel, vote, scale;
        // A plain int lets a row use 3, which names no tempo.
        int tempo;
        bool no_revive;
        HostRules active;
    };
    // Two rows expect the default rules although something is set: a vote counts only together
    // with travel, and a tempo of 3 falls back to vanilla.
    const Case cases[] = {
        {"rot", true, false, false, false, 0, false, rules(true, false, false, false, BossTempo::Vanilla, false)},
        {"vote without travel", false, false, true, false, 0, false, {}},
        {"travel and vote", false, true, true, false, 0, false,
         rules(false, true, true, false, BossTempo::Vanilla, false)},
        {"relentless and scale", false, false, false, true, 2, true,
         rules(false, false, false, true, BossTempo::Relentless, true)},
        {"a tempo of 3", false, false, false, false, 3, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qmcoop::LobbyState state;
        Member(state.mutable_team(), "me01", "Ada");
        qmcoop::TeamRules* team_rules = state.mutable_team()->mutable_rules();
        team_rules->set_rot(c.rot);
        team_rules->set_travel(c.travel);
        team_rules->set_vote(c.vote);
        team_rules->set_scale(c.scale);
        team_rules->set_boss_tempo(static_cast<qmcoop::BossTempo>(c.tempo));
        team_rules->set_no_revive(c.no_revive);
        File(state);
        EXPECT_EQ(Coop::TeamOrOwnHostRules(), c.active);
    }
    // The two tempo bits at 3 (no tempo of ours) read as vanilla.
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::in_team = true;
        // The tempo sits in the two bits of 0x30 and rot in 0x01, so this word is tempo 3 with
        // rot. Setting it directly tests the reading of the bits apart from the conversion of a
        // lobby state.
        Coop::team_rules_bits = 0x30 | 0x01;
    }
    EXPECT_EQ(Coop::TeamOrOwnHostRules(), rules(true, false, false, false, BossTempo::Vanilla, false));
    // Out of the team: this launcher's own (none set in this process).
    File(qmcoop::LobbyState{});
    EXPECT_EQ(Coop::TeamOrOwnHostRules(), HostRules{});
}

TEST_F(TeamMenu, TheLaunchersSwitchWordsGoToTheLobbyAsItsRules) {
    // The words with blanks around them; vote without travel sets nothing.
    ::setenv("LARKSPUR_QUILLMOOR_HOST_RULES", " vote ,\tscale , bogus", 1);
    ::testing::internal::CaptureStderr();
    // The variable has to be set before the first step, as the lobby's rules are its first request
    // and are taken from these words.
    const bool sent = StepUntil([&] { return !service.Got(qmcoop::Envelope::kTeamRequest).empty(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("LARKSPUR_QUILLMOOR_HOST_RULES");
    // Checked only after the variable is gone, so a failure does not leave the words behind for
    // later tests.
    ASSERT_TRUE(sent) << log;
    // Of " vote ,\tscale , bogus" only scale remains: the blanks are trimmed, vote has no travel
    // beside it, and bogus is no known word.
    EXPECT_EQ(Count(log, "Co-op host rules: this launcher's are scale"), 1) << log;
    const qmcoop::TeamRequest request = service.Got(qmcoop::Envelope::kTeamRequest)[0].team_request();
    EXPECT_EQ(request.action(), qmcoop::TeamRequest::RULES);
    EXPECT_TRUE(request.rules().scale());
    EXPECT_FALSE(request.rules().vote());
    EXPECT_FALSE(request.rules().travel());
    // The variable is no longer set here, so the rules come from the earlier reading, which was
    // kept.
    EXPECT_EQ(Coop::TeamOrOwnHostRules(), (HostRules{false, false, false, true, BossTempo::Vanilla, false}));
}

TEST_F(TeamMenu, JoiningTheHuntQueuesTheRequestsTheLobbyCallsFor) {
    using Action = qmcoop::TeamRequest;
    // Builds the state for a row. Without a team, `lead` and `world` have no effect; with one,
    // both players are members and only the leader and the world differ.
    const auto lobby = [](bool team, bool lead, const std::string& world) {
        qmcoop::LobbyState state;
        if (team) {
            qmcoop::Team* t = state.mutable_team();
            t->set_id("t1");
            t->set_leader(lead ? "me01" : "m2");
            t->set_world(world);
            Member(t, "me01", "Ada");
            Member(t, "m2", "Bors");
        }
        return state;
    };
    struct Case {
        const char* what;
        bool playing;
        std::string party;
        std::optional<qmcoop::LobbyState> state;
        const char* invitation;
        std::vector<int> actions;
    };
    // The first three rows each miss one condition: a save in play, no party yet, and a lobby
    // state. In the others, ACCEPT comes before READY so that there is a team to be ready in, and
    // the leader's WORLD comes before START so that the start has its world.
    const std::vector<Case> cases = {
        {"at the title", false, "", lobby(true, false, ""), "", {}},
        {"already in a team party", true, "party-1", lobby(true, false, ""), "", {}},
        {"no lobby state", true, "", std::nullopt, "", {}},
        {"no team, no invitation", true, "", lobby(false, false, ""), "", {}},
        {"no team, an invitation", true, "", lobby(false, false, ""), "t7", {Action::ACCEPT, Action::READY}},
        {"a member", true, "", lobby(true, false, "w1"), "", {Action::READY}},
        {"the leader, a world", true, "", lobby(true, true, "w1"), "", {Action::READY, Action::WORLD, Action::START}},
        {"the leader, no world", true, "", lobby(true, true, ""), "", {Action::READY, Action::START}},
    };
    Coop::character_slot = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Every row sets the four shared fields, so nothing is left over from the row before.
            // The block ends the lock before the call below, which works on the same fields.
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_outbox.clear();
            Coop::lobby_playing = c.playing;
            Coop::team_party = c.party;
            Coop::team_gate = c.state;
        }
        ::testing::internal::CaptureStderr();
        qmcoop_team_join_hunt(c.invitation);
        const std::string log = ::testing::internal::GetCapturedStderr();
        std::vector<int> actions;
        std::vector<qmcoop::TeamRequest> requests;
        {
            const std::lock_guard lock(Coop::team_mutex);
            for (const qmcoop::Envelope& envelope : Coop::lobby_outbox) {
                actions.push_back(envelope.team_request().action());
                requests.push_back(envelope.team_request());
            }
        }
        EXPECT_EQ(actions, c.actions);
        // A player with no team and no invitation still counts as joining: the line is logged once
        // although no request is queued. This is why `acts` is not taken from the list of actions.
        const bool acts = c.playing && c.party.empty() && c.state.has_value();
        EXPECT_EQ(Count(log, "Co-op team menu: this save joins the hunt ("), acts ? 1 : 0) << log;
        if (!c.actions.empty()) {
            const std::string line =
                fmt::format("this save joins the hunt ({} requests, slot 2{})", c.actions.size(),
                            std::string(c.invitation).empty() ? "" : ", the invitation accepted");
            EXPECT_NE(log.find(line), std::string::npos) << log;
            // READY is second after an ACCEPT and first otherwise. With the invitation t7 the log
            // reads "(2 requests, slot 2, the invitation accepted)", and requests[1] carries the
            // slot and the name.
            const qmcoop::TeamRequest& ready = requests[c.actions[0] == Action::ACCEPT ? 1 : 0];
            EXPECT_EQ(ready.slot(), 2u);
            EXPECT_EQ(ready.character(), "Ada");
        }
    }
}

} // namespace team_menu_test
} // namespace
} // namespace SessionTest
