// The invasion rules: the invader's trip, the invaded team, the view, the
// invader's home text and the hostile rows of the vitals board.

#include <gtest/gtest.h>

#include "model/party/invasion.h"

namespace {

using namespace Core::Quillmoor;
using Trip = InvaderTrip;

qmcoop::InvasionNotice Notice(u64 id, u32 arrive_ms, const char* invader = "inv", const char* target = "Lia") {
    qmcoop::InvasionNotice notice;
    notice.set_invasion(id);
    notice.set_arrive_ms(arrive_ms);
    notice.set_invader(invader);
    notice.set_target(target);
    return notice;
}

// An empty host makes a start that a trip refuses. The kind and sign set here come back in the
// values that Join is checked against.
qmcoop::InvasionStart Start(u64 id, u32 map, const char* host = "host-1") {
    qmcoop::InvasionStart start;
    start.set_invasion(id);
    start.set_map(map);
    start.set_target("Lia");
    start.mutable_session()->set_host(host);
    start.mutable_session()->set_kind(0xFFFFFFFF);
    start.mutable_session()->set_sign(7);
    return start;
}

qmcoop::InvasionEnd End(u64 id, qmcoop::InvasionEnd_Reason reason) {
    qmcoop::InvasionEnd end;
    end.set_invasion(id);
    end.set_reason(reason);
    return end;
}

// A trip that took the start of invasion 9 for map 0x100 at the given time.
Trip StartedAt(s64 now) {
    // Asking, notice and start all happen at the same moment, so the waiting times in the tests
    // count from now.
    Trip trip;
    EXPECT_TRUE(trip.Ask(now));
    trip.TakeNotice(Notice(9, 2500), now);
    EXPECT_TRUE(trip.TakeStart(Start(9, 0x100), now));
    return trip;
}

// By default a frame is settled on the target's map, with the player alive and not yet in the
// session, so one tick of a started trip asks to join.
Trip::Frame At(s64 now, u32 map = 0x100, bool settled = true) {
    return Trip::Frame{.now_ms = now, .map = map, .settled = settled};
}

TEST(InvaderTrip, AskNoticeAndStart) {
    Trip trip;
    EXPECT_FALSE(trip.TakeStart(Start(9, 0x100), 0)) << "not asked";
    EXPECT_TRUE(trip.Ask(1000));
    EXPECT_EQ(trip.stage, Trip::Asked);
    EXPECT_FALSE(trip.Ask(2000)) << "a trip is under way";
    // The refused second Ask must not restart the clock, or repeated asking would put off the time
    // limit.
    EXPECT_EQ(trip.since_ms, 1000);

    trip.TakeNotice(Notice(9, 2500), 3000);
    EXPECT_EQ(trip.stage, Trip::Noticed);
    // The notice carries a duration; the trip stores a moment, 3000 + 2500.
    EXPECT_EQ(trip.notice_due_ms, 5500);
    EXPECT_FALSE(trip.TakeStart(Start(8, 0x100), 4000)) << "another invasion";
    EXPECT_FALSE(trip.TakeStart(Start(9, 0x100, ""), 4000)) << "a session without a host";
    // A message without its session reads as one with an empty host, and it is refused in the same
    // way.
    qmcoop::InvasionStart no_session = Start(9, 0x100);
    no_session.clear_session();
    EXPECT_FALSE(trip.TakeStart(no_session, 4000));
    // None of the refused starts moved the trip, so the right one can still be taken.
    EXPECT_EQ(trip.stage, Trip::Noticed);
    ASSERT_TRUE(trip.TakeStart(Start(9, 0x100), 4000));
    EXPECT_EQ(trip.stage, Trip::Started);
    // With false the session's own kind is used, and with true the kind passed in replaces it. The
    // sign comes from the session both times.
    EXPECT_EQ(trip.Join(false, 5), (InvasionJoin{0xFFFFFFFF, 7, false}));
    EXPECT_EQ(trip.Join(true, 5), (InvasionJoin{5, 7, true}));
    trip.TakeNotice(Notice(10, 100), 4500);
    EXPECT_EQ(trip.invasion, 9u) << "a notice after the start is ignored";
    EXPECT_FALSE(trip.TakeStart(Start(9, 0x100), 5000)) << "started already";

    Trip unnoticed;
    unnoticed.Ask(0);
    EXPECT_TRUE(unnoticed.TakeStart(Start(4, 0), 10)) << "a start may come without a notice";
    // Without a notice, the trip takes its id from the start itself.
    EXPECT_EQ(unnoticed.invasion, 4u);
    // A trip that holds no start has nothing to join and gives the default values.
    EXPECT_EQ(Trip{}.Join(false, 1), InvasionJoin{});
}

TEST(InvaderTrip, LookingEndsAfter360000Ms) {
    // The limit is the same before and after a notice.
    for (const bool noticed : {false, true}) {
        Trip trip;
        trip.Ask(0);
        if (noticed) {
            trip.TakeNotice(Notice(9, 1000), 0);
        }
        // The limit is inclusive: 360000 ms is still looking, one more ends it. The tick returns
        // Nothing even then, because the player has not left home and has no way back to make.
        EXPECT_EQ(trip.Tick(At(360000)), Trip::Nothing);
        EXPECT_NE(trip.stage, Trip::Idle) << noticed;
        EXPECT_EQ(trip.Tick(At(360001)), Trip::Nothing);
        EXPECT_EQ(trip.stage, Trip::Idle) << noticed;
        EXPECT_EQ(trip.end_reason, 9u);
        // The invader sees why for 6 s from the end.
        EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 366000),
                  (InvasionView{.side = 2, .state = 5, .reason = 9}));
        // The end came at 360001, so 6000 ms later the message is already gone.
        EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 366001), InvasionView{});
    }
}

TEST(InvaderTrip, SettingOutAndJoining) {
    // One tick and what must follow from it: the action returned and the stage after it. The steps
    // of a case run in order on one trip, so each depends on those before it.
    struct Step {
        s64 now;
        u32 map;
        bool settled;
        Trip::Action action;
        u32 stage;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // OtherMap is returned once, and not before the map has settled. On the right map, joins go
    // out at 2000, 7000 and 12000; there is no fourth at 17000, and the trip turns home when more
    // than 20000 ms have passed since the first. A retry that falls due on an unsettled map is
    // postponed, not skipped.
    const std::vector<Case> cases = {
        {"waits 120000 ms, then ends",
         {{1000, 0, false, Trip::Nothing, Trip::Started},
          {120000, 0x200, true, Trip::OtherMap, Trip::Started},
          {120000, 0x200, true, Trip::Nothing, Trip::Started},
          {120001, 0x200, true, Trip::Nothing, Trip::Idle}}},
        {"joins on the target's map at 0, 5000 and 10000 ms, then goes home",
         {{500, 0x200, true, Trip::OtherMap, Trip::Started},
          {1000, 0x100, false, Trip::Nothing, Trip::Started},
          {2000, 0x100, true, Trip::JoinNow, Trip::Joining},
          {6999, 0x100, true, Trip::Nothing, Trip::Joining},
          {7000, 0x100, true, Trip::JoinNow, Trip::Joining},
          {11999, 0x100, true, Trip::Nothing, Trip::Joining},
          {12000, 0x100, true, Trip::JoinNow, Trip::Joining},
          {17000, 0x100, true, Trip::Nothing, Trip::Joining},
          {22000, 0x100, true, Trip::Nothing, Trip::Joining},
          {22001, 0x100, true, Trip::GoHomeNow, Trip::GoingHome},
          {22002, 0x100, true, Trip::Nothing, Trip::GoingHome}}},
        {"a retry waits for a settled map",
         {{2000, 0x100, true, Trip::JoinNow, Trip::Joining},
          {7000, 0x100, false, Trip::Nothing, Trip::Joining},
          {7100, 0x100, true, Trip::JoinNow, Trip::Joining}}},
    };
    for (const Case& c : cases) {
        Trip trip = StartedAt(0);
        for (const Step& step : c.steps) {
            EXPECT_EQ(trip.Tick(At(step.now, step.map, step.settled)), step.action) << c.name << " " << step.now;
            EXPECT_EQ(trip.stage, step.stage) << c.name << " " << step.now;
        }
    }
    // Running out of time before the first join ends the trip on the spot. The server has to be
    // told, and no end reason is recorded.
    Trip timed_out = StartedAt(0);
    timed_out.Tick(At(120001, 0x200));
    EXPECT_TRUE(timed_out.tell_server);
    EXPECT_EQ(timed_out.end_reason, 0u);
    EXPECT_FALSE(timed_out.died);

    Trip any_map = StartedAt(0);
    any_map.start->set_map(0);
    EXPECT_EQ(any_map.Tick(At(10, 0x300)), Trip::JoinNow) << "map 0 is any map";

    // Dying before the first join needs no journey, so the trip drops straight to Idle.
    Trip dies = StartedAt(0);
    EXPECT_EQ(dies.Tick({.now_ms = 5, .dead = true}), Trip::Nothing);
    EXPECT_EQ(dies.stage, Trip::Idle);
    EXPECT_TRUE(dies.died && dies.tell_server);

    // After a join request the same death returns GoHomeNow, because the player may already be on
    // the way.
    Trip dies_joining = StartedAt(0);
    dies_joining.Tick(At(10));
    EXPECT_EQ(dies_joining.Tick({.now_ms = 20, .dead = true}), Trip::GoHomeNow);
    EXPECT_TRUE(dies_joining.died && dies_joining.tell_server);

    Trip arrives = StartedAt(0);
    arrives.Tick(At(10));
    Trip::Frame in = At(500);
    in.in_session = true;
    EXPECT_EQ(arrives.Tick(in), Trip::Arrived);
    EXPECT_EQ(arrives.stage, Trip::Visiting);
    // The clock restarts on arrival, so travelling time does not shorten the visit.
    EXPECT_EQ(arrives.since_ms, 500);
}

// A trip in the target's world since the given time.
Trip VisitingSince(s64 now) {
    Trip trip = StartedAt(now - 20);
    // This tick moves the trip from Started to Joining, the stage from which the next one can
    // arrive. With now at 0 the earlier times are negative, which the signed milliseconds allow.
    trip.Tick(At(now - 10));
    Trip::Frame in = At(now);
    in.in_session = true;
    EXPECT_EQ(trip.Tick(in), Trip::Arrived);
    return trip;
}

TEST(InvaderTrip, VisitLastsAt660000MsAndTolerates10000MsAway) {
    const auto in = [](s64 now, bool in_session = true) {
        Trip::Frame frame = At(now);
        frame.in_session = in_session;
        return frame;
    };
    Trip visit = VisitingSince(1000);
    // The arrival was at 1000, so 661000 is exactly 660000 ms and still allowed.
    EXPECT_EQ(visit.Tick(in(661000)), Trip::Nothing);
    EXPECT_EQ(visit.Tick(in(661001)), Trip::GoHomeNow);
    EXPECT_TRUE(visit.tell_server);
    EXPECT_FALSE(visit.died);
    // GoHomeNow is handed out once; the trip then stays in GoingHome until Home() reports that the
    // player is back.
    EXPECT_EQ(visit.Tick(in(661002)), Trip::Nothing) << "once";
    visit.Home();
    EXPECT_EQ(visit.stage, Trip::Idle);

    Trip away = VisitingSince(0);
    EXPECT_EQ(away.Tick(in(1000, false)), Trip::Nothing);
    // The first frame outside the session starts the absence, and -1 means there is none.
    EXPECT_EQ(away.away_since_ms, 1000);
    EXPECT_EQ(away.Tick(in(11000, false)), Trip::Nothing) << "10000 ms away";
    EXPECT_EQ(away.Tick(in(11500, true)), Trip::Nothing) << "back";
    // Coming back clears the absence. If it did not, the tick at 12000 would already count 11000
    // ms away and send the invader home.
    EXPECT_EQ(away.away_since_ms, -1);
    EXPECT_EQ(away.Tick(in(12000, false)), Trip::Nothing);
    EXPECT_EQ(away.Tick(in(22001, false)), Trip::GoHomeNow) << "10001 ms away";
    EXPECT_TRUE(away.tell_server);

    Trip leaves = VisitingSince(0);
    Trip::Frame flag = in(5000);
    flag.leave_flag = true;
    EXPECT_EQ(leaves.Tick(flag), Trip::GoHomeNow);
    EXPECT_TRUE(leaves.tell_server);

    Trip dies = VisitingSince(0);
    Trip::Frame dead = in(5000);
    dead.dead = true;
    EXPECT_EQ(dies.Tick(dead), Trip::GoHomeNow);
    EXPECT_TRUE(dies.died);
    // The opposite of a death before arrival, where tell_server is set.
    EXPECT_FALSE(dies.tell_server) << "the server knows of the death";
}

TEST(InvaderTrip, CancelGoHomeAndEnds) {
    using Reason = qmcoop::InvasionEnd;
    Trip idle;
    // Nothing is under way, so there is nothing to cancel.
    EXPECT_FALSE(idle.Cancel(0));
    idle.TakeEnd(End(0, Reason::BOSS), 0);
    EXPECT_EQ(idle.end_reason, 0u) << "ignored while idle";

    Trip asked;
    asked.Ask(0);
    // The invader is still at home, so cancelling ends the trip at once, and the reason stays in
    // view until 6000 ms after the cancel at 100.
    EXPECT_TRUE(asked.Cancel(100));
    EXPECT_EQ(asked.stage, Trip::Idle);
    EXPECT_EQ(asked.end_reason, 6u);
    EXPECT_EQ(InvasionViewOf(asked, InvadedTeam{}, 6099), (InvasionView{.side = 2, .state = 5, .reason = 6}));

    Trip visiting = VisitingSince(0);
    EXPECT_TRUE(visiting.Cancel(100));
    EXPECT_EQ(visiting.stage, Trip::GoingHome);
    EXPECT_TRUE(visiting.tell_server);
    EXPECT_FALSE(visiting.Cancel(200)) << "going home already";
    // Cancel changes the stage but cannot return an action, so the next tick delivers GoHomeNow,
    // once.
    EXPECT_EQ(visiting.Tick(At(300)), Trip::GoHomeNow);
    EXPECT_EQ(visiting.Tick(At(400)), Trip::Nothing);

    Trip sent_home = VisitingSince(0);
    sent_home.GoHome(false, true);
    EXPECT_EQ(sent_home.stage, Trip::GoingHome);
    EXPECT_TRUE(sent_home.died);
    // The first call decides: a later one must not overwrite what was recorded about the death.
    sent_home.GoHome(true, false);
    EXPECT_TRUE(sent_home.died) << "already going home";

    struct Case {
        const char* name;
        u64 end_id;
        bool applies;
    };
    // An end applies when its id matches or is 0. Its effect depends on where the invader is: a
    // started trip simply stops, while a visit has to go home first.
    for (const Case& c : std::vector<Case>{{"the same id", 9, true}, {"id 0 ends any", 0, true},
                                           {"another id", 8, false}}) {
        Trip started = StartedAt(0);
        started.TakeEnd(End(c.end_id, Reason::TARGET_KILLED), 50);
        EXPECT_EQ(started.stage, c.applies ? Trip::Idle : Trip::Started) << c.name;
        Trip visit = VisitingSince(0);
        visit.TakeEnd(End(c.end_id, Reason::PARTY_WIPED), 50);
        EXPECT_EQ(visit.stage, c.applies ? Trip::GoingHome : Trip::Visiting) << c.name;
        if (c.applies) {
            EXPECT_EQ(visit.end_reason, 3u);
            // The end arrived as a message, so there is no need to report it back.
            EXPECT_FALSE(visit.tell_server);
            EXPECT_EQ(visit.Tick(At(60)), Trip::GoHomeNow);
        }
    }
    Trip unknown;
    unknown.Ask(0);
    // A trip that has only asked knows no id yet, so 77 cannot be told apart from its own and is
    // accepted.
    unknown.TakeEnd(End(77, Reason::REFUSED), 10);
    EXPECT_EQ(unknown.stage, Trip::Idle) << "a trip without an id takes any end";
    EXPECT_EQ(unknown.end_reason, 10u);
}

TEST(InvadedTeam, NoticeJoinEndAndForget) {
    using Reason = qmcoop::InvasionEnd;
    InvadedTeam team;
    // Even id 0, which ends any invasion, has no effect on a team that is not invaded. Otherwise
    // an end message would appear out of nowhere.
    team.TakeEnd(End(0, Reason::BOSS), 0);
    EXPECT_EQ(team.state, InvadedTeam::None) << "nothing to end";

    team.TakeNotice(Notice(5, 2500, "inv", "Lia"), 1000);
    EXPECT_EQ(team.state, InvadedTeam::Approaching);
    EXPECT_EQ(team.arrives_ms, 3500);
    // Seconds are rounded up, so the countdown reaches 0 at the arrival itself: 2500 ms left shows
    // 3, 1000 shows 1.
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 1000), (InvasionView{1, 2, 3, "", 0})) << "2500 ms shows 3 s";
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 2500), (InvasionView{1, 2, 1, "", 0}));
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 3500), (InvasionView{1, 2, 0, "", 0}));

    qmcoop::InvaderJoined joined;
    joined.set_invasion(5);
    joined.set_member("inv");
    joined.set_target("Lia");
    // The target on the notice and on this message is the same, but the invader's name may be
    // missing, and then the member id is shown instead.
    team.TakeJoined(joined, 4000);
    EXPECT_EQ(team.shown_name, "inv") << "no name: the member id";
    joined.set_name("Hunter of Hunters");
    // A second message for the same invasion updates the name.
    team.TakeJoined(joined, 4100);
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 4200), (InvasionView{1, 3, 0, "Hunter of Hunters", 0}));
    // While an invader is present, a new notice must not replace the id, or the end of invasion 5
    // would no longer match.
    team.TakeNotice(Notice(6, 1000), 4300);
    EXPECT_EQ(team.invasion, 5u) << "a notice while joined is ignored";

    team.TakeEnd(End(7, Reason::BOSS), 5000);
    EXPECT_EQ(team.state, InvadedTeam::Joined) << "another invasion";
    team.TakeEnd(End(5, Reason::BOSS), 5000);
    EXPECT_EQ(team.state, InvadedTeam::Ended);
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 5000), (InvasionView{1, 5, 0, "Hunter of Hunters", 4}));
    // The end was at 5000, so 10999 is the last millisecond on which it is shown. The tick at
    // 11000 also forgets the invader.
    team.Tick(10999);
    EXPECT_EQ(team.state, InvadedTeam::Ended) << "shown for 6000 ms";
    team.Tick(11000);
    EXPECT_EQ(team.state, InvadedTeam::None);
    EXPECT_TRUE(team.invader.empty());
    EXPECT_EQ(InvasionViewOf(Trip{}, team, 11000), InvasionView{});

    InvadedTeam again;
    again.TakeNotice(Notice(5, 0), 0);
    again.TakeEnd(End(0, Reason::TIMEOUT), 10);
    // The new notice comes 10 ms after the end, well inside its 6000 ms, and replaces it at once.
    // The old reason is cleared so that it cannot show up with the new invasion.
    again.TakeNotice(Notice(6, 1000), 20);
    EXPECT_EQ(again.state, InvadedTeam::Approaching) << "a notice after the end starts over";
    EXPECT_EQ(again.end_reason, 0u);
}

TEST(InvasionView, TheInvadersSide) {
    Trip trip;
    trip.Ask(0);
    // The view holds the side, the state, the seconds to arrival, a name and the end reason. Side
    // 2 is the invader and side 1 the invaded team.
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 10), (InvasionView{2, 1, 0, "", 0}));
    trip.TakeNotice(Notice(9, 2500), 1000);
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 1000), (InvasionView{2, 2, 3, "", 0}));
    // The notice was due at 3500; once that has passed the countdown stays at 0.
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 3501), (InvasionView{2, 2, 0, "", 0}));
    trip.TakeStart(Start(9, 0x100), 4000);
    // The target's name appears with the start, not with the notice, although the notice carries
    // it too.
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 4000), (InvasionView{2, 3, 0, "Lia", 0}));
    trip.Tick(At(4100));
    // Joining shows the same state as Started, so retries do not change what the player sees.
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 4100).state, 3u);
    // The reason is visible during the way home already, under state 4, and stays when the state
    // turns to 5.
    trip.TakeEnd(End(9, qmcoop::InvasionEnd::HOST_LEFT), 5000);
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 5000), (InvasionView{2, 4, 0, "Lia", 7}));
    trip.Home();
    // Home() takes no time, so the 6000 ms run from the end at 5000 and not from the return. A way
    // home longer than that would leave nothing to show.
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 10999), (InvasionView{2, 5, 0, "", 7}));
    EXPECT_EQ(InvasionViewOf(trip, InvadedTeam{}, 11000), InvasionView{});
}

TEST(Invasion, EndReasonNames) {
    // These numbers are the ones that a trip or a team keeps as end_reason. 0 and the first number
    // past the list share the neutral text.
    const std::vector<std::pair<u32, const char*>> names = {
        {0, "ended"},
        {1, "the invader died"},
        {2, "the target was killed"},
        {3, "the party wiped"},
        {4, "a boss fight"},
        {5, "the time ran out"},
        {6, "the invader left"},
        {7, "the host left"},
        {8, "invaders turned off"},
        {9, "no world found"},
        {10, "refused"},
        {11, "ended"},
    };
    for (const auto& [reason, name] : names) {
        EXPECT_EQ(InvasionEndReasonName(reason), name) << reason;
    }
}

TEST(Invasion, HomeText) {
    // The first list is written under "on" and the second under "blocks", and "blocks" comes first
    // in the text, the reverse of the order in the struct.
    const InvasionHome home{-5, {{12000, 12007}, {12, 13}}};
    const std::string text = FormatInvasionHome(home);
    EXPECT_EQ(text, "respawn -5\nblocks\n12\n13\non\n12000\n12007\nend\n");
    EXPECT_EQ(ParseInvasionHome(text), home);
    // The largest 32-bit number is accepted, both lists may be empty, and the line feed after
    // "end" may be missing.
    EXPECT_EQ(ParseInvasionHome("respawn 2147483647\nblocks\non\nend"),
              (InvasionHome{2147483647, {}}));
    // The number must be followed directly by a line feed: a blank, a letter or a carriage return
    // refuses the text. 2147483648 is one past the range. A list without "end" is refused as well,
    // so a text cut short is not taken as a complete one.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"empty", ""},
        {"the word alone", "respawn"},
        {"no number", "respawn \nblocks\non\nend\n"},
        {"a number and more", "respawn 5x\nblocks\non\nend\n"},
        {"a number and a blank", "respawn 5 \nblocks\non\nend\n"},
        {"no line feed", "respawn 5"},
        {"out of range", "respawn 2147483648\nblocks\non\nend\n"},
        {"another word", "respawns 5\nblocks\non\nend\n"},
        {"bad flags", "respawn 5\nblocks\non\n"},
        {"a carriage return", "respawn 5\r\nblocks\non\nend\n"},
    };
    for (const auto& [name, bad] : refused) {
        EXPECT_EQ(ParseInvasionHome(bad), std::nullopt) << name;
    }
}

MemberVitals Row(const char* member, u32 map, std::array<float, 3> position, bool hostile = false) {
    MemberVitals row;
    row.member = member;
    row.map = map;
    row.position = position;
    row.hostile = hostile;
    return row;
}

TEST(Invasion, HostileLinesLeaveTheBoard) {
    VitalsBoard board;
    board.rows = {Row("a", 1, {}), Row("x", 1, {}, true), Row("b", 1, {}), Row("y", 2, {}, true)};
    // The wipes cover a hostile between members, a wipe of hostiles alone and an empty id, which
    // belongs to no hostile row.
    board.wipes = {PartyWipe{1, 0, {"a", "x", "b"}}, PartyWipe{2, 0, {"y", "x"}}, PartyWipe{3, 0, {"", "b"}}};
    // The call changes the board: hostile rows move into the result, their ids are struck from the
    // wipes, and the order of both lists is kept.
    const std::vector<MemberVitals> hostiles = TakeHostileLines(board);
    ASSERT_EQ(hostiles.size(), 2u);
    EXPECT_EQ(hostiles[0].member, "x");
    EXPECT_EQ(hostiles[1].member, "y");
    ASSERT_EQ(board.rows.size(), 2u);
    EXPECT_EQ(board.rows[0].member, "a");
    EXPECT_EQ(board.rows[1].member, "b");
    EXPECT_EQ(board.wipes[0].members, (std::vector<std::string>{"a", "b"}));
    // The wipe itself stays, with nobody in it, so the positions of the other wipes do not shift.
    EXPECT_TRUE(board.wipes[1].members.empty());
    EXPECT_EQ(board.wipes[2].members, (std::vector<std::string>{"", "b"}));
    EXPECT_TRUE(IsHostileMember(hostiles[0]));
    EXPECT_TRUE(TakeHostileLines(board).empty());
}

TEST(Invasion, InvaderBodies) {
    const u32 map = 0x100;
    // One invader stands at the origin. Member "a" is far off at 100, and "me" is 1 unit from the
    // invader, close enough to disturb the match if the own row were counted.
    const std::vector<MemberVitals> hostiles{Row("inv", map, {0, 0, 0}, true)};
    const std::vector<MemberVitals> members{Row("a", map, {100, 0, 0}), Row("me", map, {0, 0, 1})};
    using Body = std::optional<std::array<float, 3>>;
    struct Case {
        const char* name;
        std::vector<Body> bodies;
        std::vector<bool> marks;
    };
    // A body is marked when it goes with the invader, at a distance of up to 25 units inclusive:
    // sides of 15 and 20 give exactly 25. One invader takes one body, the nearest. At 95 the body
    // is 5 units from "a" and 95 from the invader. The marks keep the positions of the bodies, so
    // a missing one still has its false.
    const std::vector<Case> cases = {
        {"25 units away", {Body{{25, 0, 0}}}, {true}},
        {"on the diagonal at 25", {Body{{15, 20, 0}}}, {true}},
        {"25.01 units away", {Body{{25.01f, 0, 0}}}, {false}},
        {"a missing body", {Body{}, Body{{3, 0, 0}}}, {false, true}},
        {"the nearest body takes the invader", {Body{{10, 0, 0}}, Body{{2, 0, 0}}}, {false, true}},
        {"a member's body beside it", {Body{{95, 0, 0}}, Body{{5, 0, 0}}}, {false, true}},
        {"own row is no candidate", {Body{{0, 0, 1}}}, {true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InvaderBodies(c.bodies, members, hostiles, "me", map), c.marks) << c.name;
    }
    // This body is 1 unit from the invader, so distance alone would mark it in each of the three
    // calls below.
    const std::vector<Body> near{Body{{1, 0, 0}}};
    EXPECT_EQ(InvaderBodies(near, members, hostiles, "me", 0), std::vector<bool>{false}) << "no map";
    EXPECT_EQ(InvaderBodies(near, members, {}, "me", map), std::vector<bool>{false}) << "no hostiles";
    EXPECT_EQ(InvaderBodies(near, members, hostiles, "me", 0x200), std::vector<bool>{false}) << "another map";
    // A member standing nearer than the invader takes the body.
    const std::vector<MemberVitals> crowd{Row("b", map, {1, 0, 0})};
    // The body is 0.5 units from "b" and 1.5 from the invader, so the member gets it even though
    // the invader is in range.
    EXPECT_EQ(InvaderBodies(std::vector<Body>{Body{{1.5f, 0, 0}}}, crowd, hostiles, "me", map),
              std::vector<bool>{false});
}

TEST(Invasion, SessionsAndKills) {
    // The invader is taken off the count, but a session with someone in it does not fall below 1,
    // and an empty one stays at 0 instead of wrapping around.
    EXPECT_EQ(TeamSessionMembers(1, true), 1u);
    EXPECT_EQ(TeamSessionMembers(3, true), 2u);
    EXPECT_EQ(TeamSessionMembers(3, false), 3u);
    EXPECT_EQ(TeamSessionMembers(0, true), 0u);

    const std::vector<std::optional<std::string>> members{std::nullopt, "a", "inv"};
    EXPECT_TRUE(InvaderInSession(members, "inv"));
    EXPECT_FALSE(InvaderInSession(members, "b"));
    // An empty id means no invader, so it must not match a slot whose id is empty too. Slots
    // without a value are passed over.
    EXPECT_FALSE(InvaderInSession(std::vector<std::optional<std::string>>{""}, ""));

    qmcoop::TeamSession session;
    session.set_kind(3);
    session.set_sign(6);
    EXPECT_EQ(InvasionJoinOf(session, false, 9), (InvasionJoin{3, 6, false}));
    // Only the kind is replaced by the last argument; the sign still comes from the session.
    EXPECT_EQ(InvasionJoinOf(session, true, 9), (InvasionJoin{9, 6, true}));

    struct Case {
        NoDeadCheck check;
        bool hit_recent;
        bool down;
        bool through;
    };
    // A kill goes through when three things hold together: the check is the one that keeps the
    // target alive, the hit was recent and the target is not down yet. Each later row breaks one
    // of them.
    for (const Case& c : std::vector<Case>{{NoDeadCheck::KeepsAlive, true, false, true},
                                           {NoDeadCheck::KeepsAlive, false, false, false},
                                           {NoDeadCheck::KeepsAlive, true, true, false},
                                           {NoDeadCheck::Dying, true, false, false},
                                           {NoDeadCheck::None, true, false, false}}) {
        EXPECT_EQ(InvaderKillGoesThrough(c.check, c.hit_recent, c.down), c.through)
            << static_cast<u32>(c.check) << c.hit_recent << c.down;
    }
}

} // namespace
