// The team join, team load and cutscene machines as timelines.

#include <gtest/gtest.h>

#include "coop_party/party_messages.h"
#include "model/party/team_load.h"

namespace {

using namespace Core::Quillmoor;
using Action = TeamJoin::Action;
using LP = qmcoop::LoadProgress;

// A single TeamJoin takes the whole script in order, so an expected action rests on the state
// earlier frames left behind as well as on its own frame.
TEST(TeamJoin, HostPublishesOnceAndClosesOnce) {
    TeamJoin join;
    struct Step {
        s32 net_sync;
        bool ringing;
        Action action;
    };
    // Two full host rounds. A ring at net_sync 0 opens, the first frame at 3 publishes, and
    // further frames at 3 stay quiet. Leaving 3 after a publish closes once: the first round falls
    // to 0, the second goes to 5 and closes as well, so closing is not tied to the value 0. A
    // second frame at 0 must not repeat it.
    const std::vector<Step> steps = {
        {0, false, Action::None},         {0, true, Action::OpenSession},  {2, true, Action::None},
        {3, false, Action::PublishSession}, {3, true, Action::None},       {3, false, Action::None},
        {0, false, Action::SessionClosed}, {0, false, Action::None},       {0, true, Action::OpenSession},
        {3, false, Action::PublishSession}, {5, true, Action::SessionClosed},
    };
    s64 now = 0;
    for (const Step& step : steps) {
        TeamJoin::Frame frame{.host_role = true, .net_sync = step.net_sync, .ringing = step.ringing, .now = now};
        EXPECT_EQ(join.Tick(frame), step.action) << "at " << now;
        now += 100;
    }
}

TEST(TeamJoin, GuestLeavesAfter5000MsAlone) {
    // host_role is left at its default, so these frames go through the guest's rules; a members
    // count of 1 is this player alone.
    const auto alone = [](s64 now, bool may_leave = true, u64 members = 1) {
        return TeamJoin::Frame{.net_sync = 6, .members = members, .may_leave = may_leave, .now = now};
    };
    TeamJoin join;
    EXPECT_EQ(join.Tick(alone(1000)), Action::None);
    // The timer starts with the first lone frame at 1000, and the limit is inclusive: 5999 is 4999
    // ms in and stays, 6000 is exactly 5000 ms and leaves.
    EXPECT_EQ(join.Tick(alone(5999)), Action::None) << "4999 ms alone";
    EXPECT_EQ(join.Tick(alone(6000)), Action::LeaveAlone);
    // Leaving also drops the timer, so a later lone spell starts its count from nothing.
    EXPECT_FALSE(join.alone_timer);

    // A second player arriving resets the timer.
    TeamJoin reset;
    reset.Tick(alone(0));
    reset.Tick(alone(3000, true, 2));
    // The count restarts at the next lone frame, 5000, and not at 3000 when the second player was
    // seen. That puts the limit at 10000, with 9999 one millisecond short.
    EXPECT_EQ(reset.Tick(alone(5000)), Action::None);
    EXPECT_EQ(reset.Tick(alone(9999)), Action::None);
    EXPECT_EQ(reset.Tick(alone(10000)), Action::LeaveAlone);

    // Without leave it never leaves.
    TeamJoin held;
    // may_leave holds back the action but does not stop the timer started at 0. The first frame
    // that may leave, at 60001, therefore leaves at once instead of waiting another 5000 ms.
    for (s64 now = 0; now <= 60000; now += 5000) {
        EXPECT_EQ(held.Tick(alone(now, false)), Action::None) << now;
    }
    EXPECT_EQ(held.Tick(alone(60001, true)), Action::LeaveAlone) << "the timer ran on";
}

TEST(TeamJoin, GuestJoinsAndTakesOver) {
    struct Case {
        const char* name;
        TeamJoin::Frame frame;
        Action action;
    };
    // Joining takes three things together: net_sync 0, a ring and a known session. Taking over
    // depends on room_has_others and not on the member count, since both room cases pass members =
    // 3 and differ in that flag alone.
    const std::vector<Case> cases = {
        {"rung with the session known", {.net_sync = 0, .ringing = true, .session_known = true}, Action::JoinSession},
        {"rung, session unknown", {.net_sync = 0, .ringing = true}, Action::None},
        {"known, not rung", {.net_sync = 0, .session_known = true}, Action::None},
        {"owns the room with others", {.net_sync = 6, .owns_room = true, .room_has_others = true, .members = 3},
         Action::BecomeHost},
        {"owns an empty room", {.net_sync = 6, .owns_room = true, .members = 3}, Action::None},
        {"in a session, rung", {.net_sync = 6, .ringing = true, .session_known = true, .members = 2}, Action::None},
    };
    for (const Case& c : cases) {
        // A fresh machine per case, so the result comes from this one frame and no timer or
        // earlier session plays a part.
        TeamJoin join;
        EXPECT_EQ(join.Tick(c.frame), c.action) << c.name;
    }
}

TEST(TeamLoad, StagesAndPercents) {
    // The last two arguments are the others seen here and the others needed. 2 of 3 is still
    // JOINING and 0 of 0 is READY. A running load wins over a met count, and so does not being in
    // the world yet.
    EXPECT_EQ(TeamLoad::OwnStage(false, true, 2, 3), LP::JOINING);
    EXPECT_EQ(TeamLoad::OwnStage(false, true, 0, 0), LP::READY);
    EXPECT_EQ(TeamLoad::OwnStage(true, true, 5, 0), LP::LOADING);
    EXPECT_EQ(TeamLoad::OwnStage(false, false, 5, 0), LP::JOINING);

    struct Case {
        LP::Stage stage;
        s64 t;
        u32 percent;
    };
    // LOADING starts at 5 and gains 3 points a second up to 65; JOINING starts at 70 and gains 2 a
    // second up to 95. Fractions are cut: 999 ms gives 5 + 2.997, shown as 7, and 12499 ms gives
    // 70 + 24.998, shown as 94. Negative times count as 0, otherwise -600 would take a point off
    // 70. A stage outside the enum gives 0.
    const std::vector<Case> cases = {
        {LP::WAITING, 5000, 0},   {LP::LOADING, -10, 5},     {LP::LOADING, 0, 5},
        {LP::LOADING, 999, 7},    {LP::LOADING, 10000, 35},  {LP::LOADING, 20000, 65},
        {LP::LOADING, 30000, 65}, {LP::JOINING, -600, 70},   {LP::JOINING, 0, 70},
        {LP::JOINING, 499, 70},   {LP::JOINING, 500, 71},    {LP::JOINING, 2000, 74},
        {LP::JOINING, 12499, 94}, {LP::JOINING, 12500, 95},  {LP::JOINING, 20000, 95},
        {LP::READY, 0, 100},      {static_cast<LP::Stage>(9), 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TeamLoad::PercentOf(c.stage, c.t), c.percent) << LP::Stage_Name(c.stage) << " " << c.t;
    }

    const std::vector<TeamLoadMember> members = {{"L", "Lia"}, {"A", "Ana"}, {"B", "Bo"}, {"C", "Cy"}};
    const std::vector<std::pair<std::string, u32>> placed = {{"A", 0x100}, {"B", 0x200}, {"L", 0x200}};
    // A member with no placement counts as here, so the 2 are A and C. L is the asking player and
    // is left out, wherever it stands.
    EXPECT_EQ(TeamLoad::OthersHere(members, "L", placed, 0x100), 2u) << "A here, B elsewhere, C not placed";
    EXPECT_EQ(TeamLoad::OthersHere(members, "L", {{{"B", 0}}}, 0x100), 3u) << "map 0 counts as here";
}

TEST(TeamLoad, ProgressGoesOutAtStageChangesAndEvery10Points) {
    TeamLoad load;
    EXPECT_FALSE(load.ToSend(0)) << "not started";
    load.Start(10000);
    struct Step {
        s64 now;
        LP::Stage stage;
        std::optional<u32> sent;
    };
    // A report goes out when the stage differs from the last one sent or the percent is at least
    // 10 above it. After the 5 at 10000 the next is due at 15, reached 3334 ms in (5 + 10.002); 14
    // at 13000 is held back.
    const std::vector<Step> steps = {
        {10000, LP::LOADING, 5},            // the first of a load
        {13000, LP::LOADING, std::nullopt}, // 14
        {13334, LP::LOADING, 15},
        {20000, LP::LOADING, 35},           // 35
        {22000, LP::LOADING, std::nullopt}, // 41
        {23334, LP::LOADING, 45},           // 45
        {24000, LP::JOINING, 70},           // a stage change
        {28999, LP::JOINING, std::nullopt}, // 79
        {29000, LP::JOINING, 80},
        {30000, LP::LOADING, 5},            // back to loading: the percent fell, the stage changed
        {31000, LP::READY, 100},
        {32000, LP::JOINING, std::nullopt}, // READY is final
    };
    for (const Step& step : steps) {
        // SetStage runs on each step, mostly with the stage already set. That must not restart the
        // stage's clock, or the percent would fall back to 5 and never climb.
        load.SetStage(step.stage, step.now);
        const std::optional<LP> sent = load.ToSend(step.now);
        ASSERT_EQ(sent.has_value(), step.sent.has_value()) << step.now;
        if (sent) {
            EXPECT_EQ(sent->percent(), *step.sent) << step.now;
            EXPECT_EQ(sent->stage(), load.stage) << step.now;
            EXPECT_TRUE(sent->member().empty()) << "the server fills it in";
        }
    }
    EXPECT_EQ(load.stage, LP::READY);

    // A new start sends again from LOADING.
    load.Start(40000);
    ASSERT_TRUE(load.ToSend(40000));
    EXPECT_EQ(load.stage, LP::LOADING);
}

TEST(TeamLoad, ViewCoversUntilEveryoneIsReadyOr90000Ms) {
    const std::vector<TeamLoadMember> members = {{"L", "Lia"}, {"A", "Ana"}, {"B", "Bo"}};
    TeamLoad load;
    EXPECT_FALSE(load.Tick(members, "A", 0).covers) << "not started";
    load.Start(1000);

    // Builds a report as it arrives from another player, with the member filled in.
    const auto progress = [](const char* member, LP::Stage stage, u32 percent) {
        LP p;
        p.set_member(member);
        p.set_stage(stage);
        p.set_percent(percent);
        return p;
    };
    load.Take(progress("L", LP::LOADING, 30), 1000);

    TeamLoad::View view = load.Tick(members, "A", 6000);
    ASSERT_TRUE(view.covers);
    ASSERT_EQ(view.rows.size(), 3u);
    // The 30 heard at 1000 keeps climbing at 3 points a second between reports: 30 + 5 * 3 = 45.
    // The last field of a row marks this player's own.
    EXPECT_EQ(view.rows[0], (TeamLoad::Row{"L", "Lia", LP::LOADING, 45, false})) << "30 and 5 s of climbing";
    // The own row needs no report: it is worked out from this load's stage and start, 5 + 5 * 3 =
    // 20.
    EXPECT_EQ(view.rows[1], (TeamLoad::Row{"A", "Ana", LP::LOADING, 20, true}));
    EXPECT_EQ(view.rows[2], (TeamLoad::Row{"B", "Bo", LP::WAITING, 0, false})) << "never heard of";

    EXPECT_EQ(load.Tick(members, "A", 60000).rows[0].percent, 65u) << "the climb stops at 65";
    load.Take(progress("L", LP::LOADING, 80), 60000);
    // 80 lies above the 65 where the climb stops; the row keeps the heard value and is not pulled
    // down to the cap.
    EXPECT_EQ(load.Tick(members, "A", 70000).rows[0].percent, 80u) << "never below what was heard";
    load.Take(progress("L", LP::JOINING, 72), 70000);
    EXPECT_EQ(load.Tick(members, "A", 80000).rows[0].percent, 72u) << "only LOADING climbs";
    EXPECT_EQ(load.heard.size(), 1u) << "a member's row is replaced";

    // The limit counts from Start at 1000, so the cover holds through 90999 and falls at 91000.
    EXPECT_TRUE(load.Tick(members, "A", 90999).covers) << "B never heard of";
    view = load.Tick(members, "A", 91000);
    EXPECT_FALSE(view.covers);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(load.done);
    EXPECT_FALSE(load.Tick(members, "A", 91001).covers) << "done for this load";

    // Everyone READY ends the load at once.
    TeamLoad ready;
    ready.Start(0);
    // The own READY comes through SetStage and the other two through Take; the load ends when all
    // three rows have it.
    ready.SetStage(LP::READY, 10);
    ready.Take(progress("L", LP::READY, 100), 10);
    ready.Take(progress("B", LP::READY, 100), 10);
    EXPECT_FALSE(ready.Tick(members, "A", 20).covers);
    EXPECT_TRUE(ready.done);

    // With no members there is nobody to wait for, so the first Tick ends the load.
    TeamLoad empty;
    empty.Start(0);
    EXPECT_FALSE(empty.Tick({}, "A", 1).covers);
    EXPECT_TRUE(empty.done);
}

TEST(CutsceneSkip, PressesFor120MsEvery700Ms) {
    CutsceneSkip skip;
    struct Step {
        s64 now;
        bool down;
        bool pressed;
    };
    // A press lasts 120 ms and the next begins 700 ms after the last began: down at 0 to 119, up
    // at 120 to 699, down again at 700. The release at 1000 ends that rhythm, so 1001 presses at
    // once instead of waiting for 1400.
    const std::vector<Step> steps = {
        {0, true, true},    {119, true, true},  {120, true, false}, {699, true, false},
        {700, true, true},  {819, true, true},  {820, true, false}, {1000, false, false},
        {1001, true, true}, // a new press after the load screen let go
    };
    for (const Step& step : steps) {
        EXPECT_EQ(skip.Press(step.down, 3, 0, step.now), step.pressed) << step.now;
    }
    // Counts presses begun (0, 700 and 1001), not the ticks that returned true.
    EXPECT_EQ(skip.presses, 3);

    EXPECT_FALSE(CutsceneSkip{}.Press(true, 2, 0, 10)) << "no cutscene";
    // The third argument is the cutscene's start; exactly 300000 ms after it still presses.
    EXPECT_TRUE(CutsceneSkip{}.Press(true, 4, 0, 300000));
    EXPECT_FALSE(CutsceneSkip{}.Press(true, 4, 0, 300001)) << "past 300000 ms from its start";

    CutsceneSkip worn;
    s64 now = 0;
    for (int i = 0; i < 200; ++i, now += 700) {
        // Passing now as the start as well keeps the cutscene's age at 0, so the count of 200 is
        // the one limit that can stop it.
        ASSERT_TRUE(worn.Press(true, 3, now, now));
    }
    EXPECT_FALSE(worn.Press(true, 3, now, now)) << "200 presses";
    EXPECT_FALSE(worn.Press(false, 3, now, now + 700));
    EXPECT_FALSE(worn.Press(true, 3, now, now + 1400)) << "not after a release either";
}

TEST(CutsceneVote, PressesWhileEveryoneVoted) {
    CutsceneVote vote;
    using R = CutsceneVote::Result;
    // votes is what the others cast and own is this player's press on that frame.
    const auto frame = [](s64 now, bool own, u32 votes, u32 others = 2) {
        return CutsceneVote::Frame{.active = true, .own_vote = own, .others = others, .votes = votes, .now = now};
    };
    EXPECT_EQ(vote.Tick({.now = 0}), R::Idle);
    // 5 votes from 2 others count as 2, and needed is the others plus this player, so the own vote
    // is still missing.
    EXPECT_EQ(vote.Tick(frame(0, false, 5)), R::Voting);
    EXPECT_EQ(vote.count, 2u) << "the others' votes count at most once each";
    EXPECT_EQ(vote.needed, 3u);
    // The own vote completes the count at 100 and starts the press rhythm there: down until 219,
    // up from 220, down again at 800.
    EXPECT_EQ(vote.Tick(frame(100, true, 5)), R::Press);
    EXPECT_EQ(vote.count, 3u);
    EXPECT_EQ(vote.Tick(frame(219, false, 5)), R::Press) << "the own vote stays";
    EXPECT_EQ(vote.Tick(frame(220, false, 5)), R::Voting);
    EXPECT_EQ(vote.Tick(frame(799, false, 5)), R::Voting);
    EXPECT_EQ(vote.Tick(frame(800, false, 5)), R::Press);
    EXPECT_EQ(vote.Tick(frame(850, false, 1)), R::Voting) << "a vote was withdrawn";
    EXPECT_FALSE(vote.pressing);
    // Losing a vote ended the press begun at 800, so the full count starts a new one at 860
    // without waiting for 1500.
    EXPECT_EQ(vote.Tick(frame(860, false, 2)), R::Press) << "a new press at once";
    EXPECT_EQ(vote.Tick({.now = 900}), R::Idle);
    EXPECT_FALSE(vote.voted);
    // An inactive frame forgets the own vote, so both others voting gives 2 of 3 until this player
    // votes again.
    EXPECT_EQ(vote.Tick(frame(1000, false, 2)), R::Voting) << "the vote was cleared";
}

} // namespace
