// The team lobby's rules and the team gate over lobbies built as the server
// sends them.

#include <gtest/gtest.h>

#include "coop_party/party_messages.h"
#include "model/party/team_load.h"
#include "model/party/team_lobby.h"

namespace {

using namespace Core::Quillmoor;
using PartyTest::Describe;
using PartyTest::LobbyWith;
using PartyTest::LobbyWithoutTeam;
using PartyTest::MemberRow;
using PartyTest::StartOf;
using PartyTest::TeamShape;
using Strings = std::vector<std::string>;

// Leader L, then A and B; A is ready with slot 2.
TeamShape ThreeMembers() {
    // The base for many cases below; tests copy it and change a field. Neither L nor B is marked
    // ready, which matters to the gate and to the play steps.
    return TeamShape{.leader = "L",
                     .members = {MemberRow{"L", "Lia"}, MemberRow{"A", "Ana", 2, true, 2},
                                 MemberRow{"B", "Bo"}},
                     .world = "w-1",
                     .party = "party-1"};
}

TEST(TeamGate, HoldsAndAsksForReadyEvery3000Ms) {
    TeamGate gate;
    EXPECT_FALSE(gate.Active());
    // Without a lobby the load is held and nothing is asked.
    TeamGate::Verdict verdict = gate.Tick("A", 3, 1000);
    // Even without a lobby the tick counts: it makes the gate active and sets held_since to 1000.
    EXPECT_TRUE(verdict.hold);
    EXPECT_FALSE(verdict.ask_ready);
    EXPECT_TRUE(gate.Active());

    // Being ready is not enough. A's row says slot 2 while the title loads 3, and that difference
    // is what keeps the gate asking.
    gate.lobby = LobbyWith(ThreeMembers()); // A is ready with slot 2, the title loads 3
    struct Step {
        s64 now;
        bool ask;
    };
    // The wait runs from the last ask. After 5000 the next is due at 8000, so 7999 is quiet, and
    // the ask at 8000 moves the next one past 10999.
    for (const Step step : {Step{5000, true}, Step{7999, false}, Step{8000, true}, Step{10999, false}}) {
        verdict = gate.Tick("A", 3, step.now);
        EXPECT_TRUE(verdict.hold) << step.now;
        EXPECT_FALSE(verdict.start) << step.now;
        EXPECT_EQ(verdict.ask_ready, step.ask) << step.now;
    }
    // Choose takes no slot; it uses the one the last Tick brought, so a Tick has to come first.
    EXPECT_EQ(Describe(gate.Choose(TeamGate::Choice::Ready, "A")), Strings{"READY slot=3"});

    // Ready with the loaded slot: nothing more to ask; a player not in the team is never asked.
    EXPECT_FALSE(gate.Tick("A", 2, 20000).ask_ready);
    EXPECT_FALSE(gate.Tick("Z", 3, 30000).ask_ready);
    EXPECT_EQ(*gate.held_since, 1000) << "the first tick's time stays";
}

TEST(TeamGate, HeldStartGoesOutOnEveryTickUntilAloneOrReset) {
    TeamGate gate;
    gate.lobby = LobbyWith(ThreeMembers());
    gate.TakeStart(StartOf("team-1", "party-1", "L"));
    // The held start is handed out again on each tick and is not used up by the first. It also
    // outranks readiness: B is not ready, yet the gate neither holds nor asks.
    for (s64 now : {0, 1, 5000}) {
        const TeamGate::Verdict verdict = gate.Tick("B", 1, now);
        EXPECT_FALSE(verdict.hold);
        EXPECT_FALSE(verdict.ask_ready);
        ASSERT_TRUE(verdict.start);
        EXPECT_EQ(verdict.start->host(), "L");
    }
    gate.TakeStart(StartOf("team-1", "party-2", "A"));
    EXPECT_EQ(gate.Tick("B", 1, 6000).start->party(), "party-2") << "a new start replaces the old";

    // Alone has nothing to tell the server; it just changes the gate, so the request list is
    // empty.
    EXPECT_TRUE(gate.Choose(TeamGate::Choice::Alone, "B").empty());
    TeamGate::Verdict verdict = gate.Tick("B", 1, 7000);
    EXPECT_FALSE(verdict.hold);
    EXPECT_FALSE(verdict.start) << "alone wins over a held start";
    // Alone also holds against a start that arrives after it; Reset is what ends it here.
    gate.TakeStart(StartOf("team-1", "party-3", "L"));
    EXPECT_FALSE(gate.Tick("B", 1, 8000).start);

    // Reset clears the start, the alone choice and the times, but keeps the lobby and the slot, so
    // the next tick can judge and ask without waiting for new data.
    gate.Reset();
    EXPECT_FALSE(gate.Active());
    EXPECT_FALSE(gate.start);
    EXPECT_FALSE(gate.alone);
    EXPECT_TRUE(gate.lobby);
    EXPECT_EQ(gate.slot, 1u) << "the slot stays";
    verdict = gate.Tick("B", 1, 9000);
    EXPECT_TRUE(verdict.hold);
    EXPECT_TRUE(verdict.ask_ready) << "B is not ready: the ask time was dropped too";
}

TEST(TeamGate, ChoicesGiveTheirRequests) {
    TeamGate gate;
    gate.lobby = LobbyWith(ThreeMembers());
    // This tick is what gives Choose its slot 4.
    gate.Tick("L", 4, 0);
    // READY goes before START, so the leader's own row is up to date when the start is handled.
    // The same choice from A, who does not lead, shrinks to READY.
    EXPECT_EQ(Describe(gate.Choose(TeamGate::Choice::Start, "L")), (Strings{"READY slot=4", "START"}));
    EXPECT_EQ(Describe(gate.Choose(TeamGate::Choice::Start, "A")), Strings{"READY slot=4"});
    EXPECT_EQ(Describe(gate.Choose(TeamGate::Choice::Ready, "L")), Strings{"READY slot=4"});
    // A value outside the enum gives no request at all.
    EXPECT_TRUE(gate.Choose(static_cast<TeamGate::Choice>(7), "L").empty());
    gate.lobby = LobbyWithoutTeam();
    // Without a team nobody leads, so Start gives the READY alone.
    EXPECT_EQ(Describe(gate.Choose(TeamGate::Choice::Start, "L")), Strings{"READY slot=4"});
    EXPECT_EQ(ChoiceWord(TeamGate::Choice::Alone), "alone");
}

TEST(TeamLobby, GuestSigns) {
    struct Case {
        const char* name;
        std::vector<MemberRow> members;
        const char* member;
        const char* host;
        int sign;
    };
    // Without an assigned slot the sign goes by place among the members with the leader skipped:
    // the first guest gets 7, the second 6, wherever the leader is listed. Non-members and the
    // leader get 7. An assigned slot, the last field of a row, comes before that, the member's own
    // ahead of the host's: with 2 for B and 4 for L, B gets 2. When B is itself the host with 0
    // there, the order decides again and gives 6.
    const std::vector<Case> cases = {
        {"first guest", {{"L"}, {"A"}, {"B"}}, "A", "", 7},
        {"second guest", {{"L"}, {"A"}, {"B"}}, "B", "", 6},
        {"leader listed last", {{"A"}, {"B"}, {"L"}}, "B", "", 6},
        {"not a member", {{"L"}, {"A"}, {"B"}}, "Z", "", 7},
        {"the leader itself", {{"L"}, {"A"}, {"B"}}, "L", "", 7},
        {"own assigned slot", {{"L"}, {"A"}, {"B", "", 2, false, 0, 3}}, "B", "L", 3},
        {"the host's assigned slot", {{"L", "", 2, false, 0, 4}, {"A"}, {"B"}}, "B", "L", 4},
        {"the own slot wins", {{"L", "", 2, false, 0, 4}, {"A"}, {"B", "", 2, false, 0, 2}}, "B", "L", 2},
        {"the host is this member", {{"L"}, {"A"}, {"B", "", 2, false, 0, 0}}, "B", "B", 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TeamGuestSign(LobbyWith({.leader = "L", .members = c.members}), c.member, c.host), c.sign)
            << c.name;
    }
    EXPECT_EQ(TeamGuestSign(LobbyWithoutTeam(), "A", "L"), 7);
}

TEST(TeamLobby, WhoLoadsAndWhetherTheTeamMayBegin) {
    const auto lobby = [](std::vector<MemberRow> members, bool playing = false) {
        return LobbyWith({.leader = "L", .members = std::move(members), .playing = playing});
    };
    // The third field tells presence, where 0 is away; the fourth is the ready flag. The leader is
    // left unready on purpose for the checks below.
    const MemberRow leader{"L", "Lia", 2, false};
    const MemberRow ready{"A", "Ana", 2, true};
    const MemberRow waiting{"B", "Bo", 1, false};
    const MemberRow away{"C", "Cy", 0, true};

    // The list holds this player plus the members that are ready and not away. L is in it because
    // L asks, B is not ready, and C is ready but away.
    EXPECT_EQ(TeamLoadMembers(lobby({leader, ready, waiting, away}), "L"),
              (std::vector<TeamLoadMember>{{"L", "Lia"}, {"A", "Ana"}}));
    // Leading gives no place in the list: seen from B, the unready L drops out.
    EXPECT_EQ(TeamLoadMembers(lobby({leader, ready, waiting}), "B"),
              (std::vector<TeamLoadMember>{{"A", "Ana"}, {"B", "Bo"}}))
        << "this player loads even when not ready";
    EXPECT_TRUE(TeamLoadMembers(LobbyWithoutTeam(), "L").empty());

    struct Case {
        const char* name;
        qmcoop::LobbyState lobby;
        bool can_begin;
    };
    // The asking leader's own flag is ignored, so an unready L does not block. Any other member
    // blocks by being unready or away. An empty list has nobody to block, and a team that already
    // plays may begin in spite of an unready member.
    const std::vector<Case> cases = {
        {"no team", LobbyWithoutTeam(), false},
        {"no members", lobby({}), true},
        {"every other member ready", lobby({leader, ready}), true},
        {"one still choosing", lobby({leader, ready, waiting}), false},
        {"one ready but away", lobby({leader, ready, away}), false},
        {"already playing", lobby({leader, waiting}, true), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TeamCanBegin(c.lobby, "L"), c.can_begin) << c.name;
    }
    EXPECT_TRUE(TeamMemberReady(lobby({leader, ready}), "A"));
    // This reads the flag in the row, so the leader is no exception here, unlike in TeamCanBegin.
    EXPECT_FALSE(TeamMemberReady(lobby({leader, ready}), "L"));
    EXPECT_FALSE(TeamMemberReady(LobbyWithoutTeam(), "A"));
}

TEST(TeamLobby, PlaySteps) {
    const qmcoop::LobbyState lobby = LobbyWith(ThreeMembers()); // party-1, leader L, A ready
    // The party matches the one used in the cases, so the missing leader alone decides the result.
    const qmcoop::LobbyState leaderless = LobbyWith({.members = {{"A"}}, .party = "party-1"});
    const qmcoop::LobbyState no_team = LobbyWithoutTeam();
    const qmcoop::TeamStart start = StartOf("team-1", "party-1", "L");
    // Same team but a party other than the lobby's party-1, which makes it a start that does not
    // fit.
    const qmcoop::TeamStart other_start = StartOf("team-1", "party-9", "L");
    struct Case {
        const char* name;
        // Null stands for no lobby; a null start below stands for no start received.
        const qmcoop::LobbyState* lobby;
        const char* party;
        const qmcoop::TeamStart* start;
        const char* member;
        bool hosting;
        const char* session_host;
        TeamPlayStep step;
    };
    // Inside a party, a different party or a missing team means OutOfTeam. In the team's own
    // party, a player who hosts while the leader hosts the session becomes its guest, and a leader
    // who does not host yet leads now. Outside, joining needs a team, the player's ready flag and
    // a start for the team's own party: A passes with party-1, B fails on the flag, and party-9
    // fails on the party.
    const std::vector<Case> cases = {
        {"no lobby", nullptr, "party-1", &start, "A", false, "", TeamPlayStep::None},
        {"another party", &lobby, "party-2", nullptr, "A", false, "", TeamPlayStep::OutOfTeam},
        {"a party without a team", &no_team, "party-1", nullptr, "A", false, "", TeamPlayStep::OutOfTeam},
        {"no own id", &lobby, "party-1", nullptr, "", false, "", TeamPlayStep::None},
        {"no leader", &leaderless, "party-1", nullptr, "A", false, "", TeamPlayStep::None},
        {"hosting and leading", &lobby, "party-1", nullptr, "L", true, "L", TeamPlayStep::None},
        {"hosting, the leader hosts", &lobby, "party-1", nullptr, "A", true, "L", TeamPlayStep::GuestOfLeader},
        {"hosting, another host", &lobby, "party-1", nullptr, "A", true, "B", TeamPlayStep::None},
        {"not hosting, leading", &lobby, "party-1", nullptr, "L", false, "", TeamPlayStep::LeadsNow},
        {"not hosting, a guest", &lobby, "party-1", nullptr, "A", false, "L", TeamPlayStep::None},
        {"outside, ready, started", &lobby, "", &start, "A", false, "", TeamPlayStep::JoinWhereItStands},
        {"outside, not ready", &lobby, "", &start, "B", false, "", TeamPlayStep::None},
        {"outside, no start", &lobby, "", nullptr, "A", false, "", TeamPlayStep::None},
        {"outside, start of another party", &lobby, "", &other_start, "A", false, "", TeamPlayStep::None},
        {"outside, no team", &no_team, "", &start, "A", false, "", TeamPlayStep::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TeamPlayStepOf(c.lobby, c.party, c.start, c.member, c.hosting, c.session_host), c.step)
            << c.name;
    }
}

TEST(TeamLobby, HostOfAStartedTeam) {
    const qmcoop::LobbyState lobby = LobbyWith(ThreeMembers());
    // The start names A, but the lobby's leader wins as long as both speak of the same team. The
    // host in the start is the fallback for another team, no lobby or a lobby without a leader.
    EXPECT_EQ(TeamHostOf(&lobby, StartOf("team-1", "p", "A")), "L");
    EXPECT_EQ(TeamHostOf(&lobby, StartOf("team-2", "p", "A")), "A") << "another team";
    EXPECT_EQ(TeamHostOf(nullptr, StartOf("team-1", "p", "A")), "A");
    const qmcoop::LobbyState leaderless = LobbyWith({.members = {{"A"}}});
    EXPECT_EQ(TeamHostOf(&leaderless, StartOf("team-1", "p", "A")), "A");
}

TEST(TeamLobby, JoinTheHuntBatches) {
    // Each copy changes one field, so a missing WORLD below can be put down to that field.
    TeamShape playing = ThreeMembers();
    playing.playing = true;
    TeamShape no_world = ThreeMembers();
    no_world.world.clear();
    struct Case {
        const char* name;
        qmcoop::LobbyState lobby;
        const char* member;
        const char* accept;
        Strings requests;
    };
    // Requests come in the order the server has to handle them: ACCEPT, READY, WORLD, START. An
    // invitation is accepted only by a player without a team, so the guest's team-7 is dropped.
    // WORLD takes a leader whose team has a world and is not yet playing; START needs just the
    // leader.
    const std::vector<Case> cases = {
        {"no team, nothing to accept", LobbyWithoutTeam(), "A", "", {}},
        {"no team, an invitation", LobbyWithoutTeam(), "A", "team-7",
         {"ACCEPT team=team-7", "READY slot=2 character=Ana"}},
        {"a guest", LobbyWith(ThreeMembers()), "A", "team-7", {"READY slot=2 character=Ana"}},
        {"the leader, a world not yet playing", LobbyWith(ThreeMembers()), "L", "",
         {"READY slot=2 character=Ana", "WORLD", "START"}},
        {"the leader of a playing team", LobbyWith(playing), "L", "", {"READY slot=2 character=Ana", "START"}},
        {"the leader without a world", LobbyWith(no_world), "L", "", {"READY slot=2 character=Ana", "START"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(TeamJoinHuntRequests(c.lobby, c.member, c.accept, 2, "Ana")), c.requests) << c.name;
    }
    const auto leader = TeamJoinHuntRequests(LobbyWith(ThreeMembers()), "L", "", 2, "Ana");
    // The size is asserted first because the next check reads index 1, where WORLD stands behind
    // READY.
    ASSERT_EQ(leader.size(), 3u);
    EXPECT_TRUE(leader[1].world().empty()) << "a new world from the leader's save";
    EXPECT_EQ(DefaultTeamWorld(LobbyWith(ThreeMembers()), "w-1", false), "");
}

TEST(TeamLobby, MenuRequestsPutTheTextWhereTheActionWantsIt) {
    using R = qmcoop::TeamRequest;
    struct Case {
        R::Action action;
        const char* text;
        const char* request;
    };
    // The action picks the field that takes the text. A join code goes out in its normalized form,
    // ab3-x9k as AB3X9K, but text that is no valid code goes out as typed, so the server can
    // answer it. DEATH_MODE and OPEN expect one known digit; with 11 or 3 the field is left out
    // and the action still goes. NEW_CODE drops its text.
    const std::vector<Case> cases = {
        {R::ACCEPT, "t-1", "ACCEPT team=t-1"},
        {R::DECLINE, "t-1", "DECLINE team=t-1"},
        {R::ASK_JOIN, "t-1", "ASK_JOIN team=t-1"},
        {R::ASK_CANCEL, "t-1", "ASK_CANCEL team=t-1"},
        {R::WORLD, "w-1", "WORLD world=w-1"},
        {R::FORGET_WORLD, "w-1", "FORGET_WORLD world=w-1"},
        {R::RESET_LAMPS, "w-1", "RESET_LAMPS world=w-1"},
        {R::JOIN_CODE, "ab3-x9k", "JOIN_CODE code=AB3X9K"},
        {R::JOIN_CODE, "abc-def0", "JOIN_CODE code=abc-def0"},
        {R::JOIN_CODE, "ABCDEFG", "JOIN_CODE code=ABCDEFG"},
        {R::NEW_CODE, "ignored", "NEW_CODE"},
        {R::INVITE_NAME, "Bo", "INVITE_NAME name=Bo"},
        {R::DEATH_MODE, "1", "DEATH_MODE death_mode=1"},
        {R::DEATH_MODE, "11", "DEATH_MODE"},
        {R::DEATH_MODE, "", "DEATH_MODE"},
        {R::SEARCH, "Bo", "SEARCH query=Bo"},
        {R::OPEN, "2", "OPEN join=OPEN"},
        {R::OPEN, "1", "OPEN join=ASK"},
        {R::OPEN, "3", "OPEN"},
        {R::INVITE, "m-1", "INVITE member=m-1"},
        {R::REMOVE, "m-1", "REMOVE member=m-1"},
        {R::FRIEND_ADD, "m-1", "FRIEND_ADD member=m-1"},
        {R::ASK_ACCEPT, "m-1", "ASK_ACCEPT member=m-1"},
        {R::QUICK_MATCH, "m-1", "QUICK_MATCH member=m-1"},
        {R::LEAVE, "", "LEAVE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(TeamMenuRequest(c.action, c.text)), c.request)
            << R::Action_Name(c.action) << " " << c.text;
    }
}

TEST(TeamLobby, TeamCodes) {
    // Spaces, tabs and dashes are dropped, letters are raised, and exactly six characters must
    // remain: a tab, z2z-2z2 and a space become Z2Z2Z2. Five or seven give no code. Length is not
    // the whole rule: ABCDE0 and ABCDEI have six characters and fail on 0 and I. An underscore is
    // not skipped like a dash, and a letter outside ASCII is refused.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ab3-x9k", "AB3X9K"}, {"ABC DEF", "ABCDEF"}, {"\tz2z-2z2 ", "Z2Z2Z2"},
        {"abcdefg", ""},       {"ABCDE0", ""},        {"ABCDEI", ""},
        {"ABCDE", ""},         {"", ""},              {"ABC_DE", ""},
        {"ÄBCDEF", ""},
    };
    for (const auto& [typed, code] : cases) {
        EXPECT_EQ(QuillmoorCoop::NormalizeTeamCode(typed), code) << typed;
    }
}

TEST(TeamLobby, WorldPickNameAndDeathMode) {
    TeamShape playing = ThreeMembers();
    playing.playing = true;
    TeamShape no_world = ThreeMembers();
    no_world.world.clear();
    // An optional that holds a string is a pick to send, while nullopt means there is nothing to
    // pick. The conditions match the WORLD request above: leading, a world set and not playing.
    // Guests get none.
    EXPECT_EQ(TeamScreenWorldPick(LobbyWith(ThreeMembers()), "L", "w-1", false), std::optional<std::string>(""));
    EXPECT_EQ(TeamScreenWorldPick(LobbyWith(ThreeMembers()), "A", "w-1", false), std::nullopt);
    EXPECT_EQ(TeamScreenWorldPick(LobbyWith(playing), "L", "w-1", false), std::nullopt);
    EXPECT_EQ(TeamScreenWorldPick(LobbyWith(no_world), "L", "w-1", false), std::nullopt);
    // Without a team, the world given to the lobby decides whether there is a pick.
    EXPECT_EQ(TeamScreenWorldPick(LobbyWithoutTeam("w-2"), "L", "", true), std::optional<std::string>(""));
    EXPECT_EQ(TeamScreenWorldPick(LobbyWithoutTeam(), "L", "", true), std::nullopt);

    qmcoop::TeamWorldInfo info;
    // The name is chosen in steps: the world's own name, then the character's, then a general
    // phrase. Setting the name last shows that it wins over a character already set.
    EXPECT_EQ(TeamWorldName(info), "A world");
    info.set_character("Ana");
    EXPECT_EQ(TeamWorldName(info), "Ana's world");
    info.set_name("Yharnam");
    EXPECT_EQ(TeamWorldName(info), "Yharnam");

    TeamShape death = ThreeMembers();
    death.death_mode = 1;
    EXPECT_TRUE(TeamDeathMode(LobbyWith(death)));
    // Not any non-zero value counts: 1 is on and 2 is off.
    death.death_mode = 2;
    EXPECT_FALSE(TeamDeathMode(LobbyWith(death)));
    EXPECT_FALSE(TeamDeathMode(LobbyWithoutTeam()));
}

TEST(TeamLobby, NoticesAreCutAt95Bytes) {
    const std::string prefix = "The co-op server refused this game: ";
    const std::string long_reason(200, 'x');
    struct Case {
        const char* name;
        std::string reason;
        std::string notice;
    };
    // A line feed marks a reason that is already a full message: its first line is shown without
    // the prefix and keeps its brackets. Other reasons get the prefix and lose a trailing code.
    // The cut comes last and counts the prefix: 36 bytes of it leave room for 56 of the reason,
    // and with the three dots that makes 95. Exactly 95 bytes pass whole; 96 become 92 and the
    // dots.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"a reason with a code", "busy (code 3)", prefix + "busy"},
        {"a plain reason", "full", prefix + "full"},
        {"a reason with a line feed", "first line (kept)\nsecond", "first line (kept)"},
        {"a long reason", long_reason, prefix + std::string(92 - prefix.size(), 'x') + "..."},
        {"95 bytes stay", std::string(95, 'y') + "\n", std::string(95, 'y')},
        {"96 bytes are cut", std::string(96, 'y') + "\n", std::string(92, 'y') + "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkRefusalNotice(c.reason), c.notice) << c.name;
    }
    EXPECT_EQ(LinkRefusalNotice(long_reason).size(), 95u);

    // The lobby's notice comes before the warning and is not shortened. The warning stands in when
    // there is none, and then has the same first-line and 95-byte rules as a refusal.
    EXPECT_EQ(TeamScreenNotice(std::string(200, 'n'), "warn"), std::string(200, 'n')) << "the lobby's notice stays whole";
    EXPECT_EQ(TeamScreenNotice("", "slow link\ndetails"), "slow link");
    EXPECT_EQ(TeamScreenNotice("", std::string(120, 'w')), std::string(92, 'w') + "...");
    EXPECT_EQ(TeamScreenNotice("", ""), "");
}

TEST(TeamLobby, RequestsDecodeAsEnvelopes) {
    TeamGate gate;
    gate.lobby = LobbyWith(ThreeMembers());
    gate.Tick("L", 3, 0);
    const auto start = gate.Choose(TeamGate::Choice::Start, "L");
    ASSERT_EQ(start.size(), 2u);
    // Protobuf's text form prints just the fields that are set, so these strings also show what
    // stays out: the slot and nothing more here, and no slot in START.
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(start[0])), "team_request {\n  action: READY\n  slot: 3\n}\n");
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(start[1])), "team_request {\n  action: START\n}\n");

    const auto hunt = TeamJoinHuntRequests(LobbyWithoutTeam(), "A", "team-7", 2, "Ana");
    ASSERT_EQ(hunt.size(), 2u);
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(hunt[0])), "team_request {\n  action: ACCEPT\n  team: \"team-7\"\n}\n");
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(hunt[1])),
              "team_request {\n  action: READY\n  slot: 2\n  character: \"Ana\"\n}\n");

    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(TeamMenuRequest(qmcoop::TeamRequest::OPEN, "2"))),
              "team_request {\n  action: OPEN\n  join: OPEN\n}\n");
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(TeamMenuRequest(qmcoop::TeamRequest::JOIN_CODE, "ab3-x9k"))),
              "team_request {\n  action: JOIN_CODE\n  code: \"AB3X9K\"\n}\n");

    TeamLoad load;
    load.Start(0);
    load.SetStage(qmcoop::LoadProgress::JOINING, 0);
    // 2000 ms of JOINING is 70 + 2 * 2 = 74. This is the first report of the load, so ToSend has a
    // value to dereference, and its member is unset.
    EXPECT_EQ(PartyTest::ProtocText(EnvelopeOf(*load.ToSend(2000))),
              "load_progress {\n  stage: JOINING\n  percent: 74\n}\n");
}

} // namespace
