// Duels: the follower's digest of the service's duel states and the six rules
// (team winner, HP back, goods back, countdown, ailments, foes' bodies).

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/party/duels.h"

namespace {
namespace duels_test {

using Core::Quillmoor::DuelBody;
using Core::Quillmoor::DuelCountdown;
using Core::Quillmoor::DuelFollower;
using Core::Quillmoor::DuelMemberAt;
using Core::Quillmoor::DuelNews;
using Core::Quillmoor::DuelRole;
using Core::Quillmoor::HeldGoods;
using Stage = qmcoop::DuelState_Stage;

// In the cases below, answer 0 means not answered, 1 accepted and 2 declined. The defaults give an
// unanswered duelist who is still in.
struct Entry {
    std::string member;
    u32 team = 0;
    u32 answer = 0;
    bool out = false;
};

// Builds a state with a 10-second countdown. The team mode, the end and the winner stay unset, so
// a test that needs them must set them itself.
qmcoop::DuelState State(u32 duel, Stage stage, std::vector<Entry> duelists, std::string refused = {}) {
    qmcoop::DuelState state;
    state.set_duel(duel);
    state.set_stage(stage);
    state.set_proposer("aa");
    state.set_map(0x0A000000);
    state.set_countdown_ms(10000);
    state.set_refused(refused);
    for (const Entry& e : duelists) {
        qmcoop::Duelist* d = state.add_duelists();
        d->set_member(e.member);
        d->set_team(e.team);
        d->set_answer(e.answer);
        d->set_out(e.out);
    }
    return state;
}

TEST(DuelFollowerTake, RolesByStageAndAnswer) {
    struct Case {
        const char* what;
        Stage stage;
        std::vector<Entry> duelists;
        DuelRole role;
    };
    // The role depends on stage and answer together. An unanswered duelist is Asked only while the
    // stage is ASKING; once the countdown runs, a missing answer counts like a refusal. Being out
    // matters only for one who accepted.
    const std::vector<Case> cases = {
        {"asked, not answered", qmcoop::DuelState::ASKING, {{"me", 1, 0}}, DuelRole::Asked},
        {"accepted, waiting", qmcoop::DuelState::ASKING, {{"me", 1, 1}}, DuelRole::Accepted},
        {"declined while asking", qmcoop::DuelState::ASKING, {{"me", 1, 2}}, DuelRole::None},
        {"counting down", qmcoop::DuelState::COUNTDOWN, {{"me", 1, 1}}, DuelRole::CountingDown},
        {"declined in the countdown", qmcoop::DuelState::COUNTDOWN, {{"me", 1, 2}}, DuelRole::None},
        {"unanswered in the countdown", qmcoop::DuelState::COUNTDOWN, {{"me", 1, 0}}, DuelRole::None},
        {"fighting", qmcoop::DuelState::FIGHTING, {{"me", 1, 1}}, DuelRole::Fighting},
        {"out", qmcoop::DuelState::FIGHTING, {{"me", 1, 1, true}}, DuelRole::Out},
        {"declined in the fight", qmcoop::DuelState::FIGHTING, {{"me", 1, 2}}, DuelRole::None},
        {"not listed", qmcoop::DuelState::FIGHTING, {{"bb", 1, 1}}, DuelRole::None},
        {"over", qmcoop::DuelState::OVER, {{"me", 1, 1}}, DuelRole::None},
        {"listed twice: the first entry counts", qmcoop::DuelState::FIGHTING, {{"me", 1, 2}, {"me", 1, 1}},
         DuelRole::None},
        {"listed twice, first accepted", qmcoop::DuelState::FIGHTING, {{"me", 1, 1}, {"me", 1, 2}},
         DuelRole::Fighting},
    };
    for (const Case& c : cases) {
        // A new follower for each case, since an earlier duel would decide whether the next state
        // is taken.
        DuelFollower follower;
        follower.Take(State(5, c.stage, c.duelists), "me", 0);
        EXPECT_EQ(follower.role(), c.role) << c.what;
    }
}

TEST(DuelFollowerTake, OlderStatesAndStatesAfterTheEnd) {
    struct Case {
        const char* what;
        qmcoop::DuelState first;
        qmcoop::DuelState next;
        bool taken;
    };
    // While a duel is under way, a state with a lower id is dropped as old. After OVER or
    // STAGE_NONE there is nothing to protect, so even id 1 after id 7 is taken.
    const std::vector<Case> cases = {
        {"an older duel during a duel", State(7, qmcoop::DuelState::FIGHTING, {{"me", 1, 1}}),
         State(6, qmcoop::DuelState::ASKING, {{"me", 1, 0}}, "busy"), false},
        {"an older duel while asked", State(7, qmcoop::DuelState::ASKING, {{"me", 1, 0}}),
         State(3, qmcoop::DuelState::OVER, {{"me", 1, 1}}, "busy"), false},
        {"the same duel goes on", State(7, qmcoop::DuelState::COUNTDOWN, {{"me", 1, 1}}),
         State(7, qmcoop::DuelState::FIGHTING, {{"me", 1, 1}}), true},
        {"a lower id after OVER", State(7, qmcoop::DuelState::OVER, {{"me", 1, 1}}),
         State(2, qmcoop::DuelState::ASKING, {{"me", 1, 0}}, "x"), true},
        {"any id after STAGE_NONE", State(7, qmcoop::DuelState::STAGE_NONE, {}),
         State(1, qmcoop::DuelState::ASKING, {{"me", 1, 0}}), true},
    };
    for (const Case& c : cases) {
        DuelFollower follower;
        follower.Take(c.first, "me", 0);
        // The role is kept from before the second Take, so that a dropped state can be shown to
        // change nothing.
        const DuelRole before = follower.role();
        const DuelNews news = follower.Take(c.next, "me", 10);
        // This holds for dropped states too: the refusal "busy" of duel 6 must reach the player
        // while duel 7 goes on.
        EXPECT_EQ(news.refused, c.next.refused()) << c.what << ": the refusal is reported either way";
        if (c.taken) {
            EXPECT_EQ(follower.state().duel(), c.next.duel()) << c.what;
            EXPECT_TRUE(follower.state().refused().empty()) << c.what << ": reported once, not kept";
        } else {
            EXPECT_EQ(follower.state().duel(), c.first.duel()) << c.what;
            EXPECT_EQ(follower.role(), before) << c.what;
            EXPECT_FALSE(news.asked || news.began || news.ended) << c.what;
        }
    }
}

TEST(DuelFollowerTake, NewsOfADuelFromAskToWin) {
    DuelFollower follower;
    // The team mode is unset here and each duelist has a team number of their own, which is enough
    // for Foes to list the other one.
    const std::vector<Entry> asked = {{"me", 101, 0}, {"bb", 102, 1}};
    DuelNews news = follower.Take(State(9, qmcoop::DuelState::ASKING, asked), "me", 0);
    EXPECT_TRUE(news.asked);
    EXPECT_EQ(follower.AskedDuel(), 9u);
    EXPECT_FALSE(follower.MayPropose());
    // The same state again: news tells of changes, not of the present stage, so a repeated message
    // must not ask twice.
    news = follower.Take(State(9, qmcoop::DuelState::ASKING, asked), "me", 10);
    EXPECT_FALSE(news.asked) << "asked once";
    const std::vector<Entry> both = {{"me", 101, 1}, {"bb", 102, 1}};
    // The end of the countdown is the time passed to Take plus the state's countdown, 100 + 10000.
    // It is reckoned on the caller's clock.
    news = follower.Take(State(9, qmcoop::DuelState::COUNTDOWN, both), "me", 100);
    EXPECT_TRUE(news.began);
    EXPECT_EQ(follower.countdown_end(), 100 + 10000);
    EXPECT_EQ(follower.InDuel(), 9u);
    // The fight starts at the time of the Take that first brings FIGHTING, whatever the countdown
    // said.
    news = follower.Take(State(9, qmcoop::DuelState::FIGHTING, both), "me", 10100);
    EXPECT_TRUE(news.fighting);
    EXPECT_FALSE(news.began) << "began only once";
    EXPECT_EQ(follower.fight_start(), 10100);
    EXPECT_EQ(follower.Foes(), (std::vector<std::string>{"bb"}));
    qmcoop::DuelState over = State(9, qmcoop::DuelState::OVER, {{"me", 101, 1}, {"bb", 102, 1, true}});
    over.set_end(qmcoop::DuelState::WON);
    over.set_winner("me");
    news = follower.Take(over, "me", 20000);
    EXPECT_TRUE(news.ended);
    EXPECT_TRUE(news.won);
    EXPECT_FALSE(news.lost);
    EXPECT_TRUE(follower.MayPropose());
    // The follower keeps the finished duel, so it can tell a repeated OVER from a new end.
    news = follower.Take(over, "me", 20100);
    EXPECT_FALSE(news.ended) << "a repeated OVER is no second end";
}

TEST(DuelFollowerTake, OutOfRangeValuesAreClamped) {
    DuelFollower follower;
    qmcoop::DuelState state = State(4, qmcoop::DuelState::COUNTDOWN, {{"me", 7, 1}, {"bb", 2, 1}, {"cc", 0, 1}});
    state.set_teams(true);
    // Read as unsigned, this would put the end more than 49 days ahead. Read as signed it is below
    // zero, so the countdown ends at once, at the time of the Take.
    state.set_countdown_ms(0xFFFFFC18); // -1000 as the service's signed view
    const DuelNews news = follower.Take(state, "me", 500);
    EXPECT_EQ(news.odd_values, 3u) << "team 7, team 0 and the negative countdown";
    EXPECT_EQ(follower.state().duelists(0).team(), 0u);
    EXPECT_EQ(follower.countdown_end(), 500) << "a negative countdown counts as none";
}

TEST(DuelFollowerFoes, OnlyFightingAndOnlyOtherTeams) {
    DuelFollower follower;
    // One duelist for each rule: a is a team-mate, c is out, d declined. Only b and e remain, and
    // b's second entry must not list it twice.
    qmcoop::DuelState state = State(3, qmcoop::DuelState::FIGHTING,
                                    {{"me", 1, 1}, {"a", 1, 1}, {"b", 2, 1}, {"c", 2, 1, true}, {"d", 3, 2},
                                     {"e", 3, 1}, {"b", 2, 1}});
    state.set_teams(true);
    follower.Take(state, "me", 0);
    EXPECT_EQ(follower.Foes(), (std::vector<std::string>{"b", "e"})) << "no team-mate, no one out or declined";
    // The own entry decides first: a player who is out has no foes, although b and e still fight.
    state.mutable_duelists(0)->set_out(true);
    follower.Take(state, "me", 1);
    EXPECT_TRUE(follower.Foes().empty()) << "out: no foes";
}

TEST(DuelRules, TeamWon) {
    qmcoop::DuelState state = State(3, qmcoop::DuelState::OVER, {{"me", 1, 1}, {"b", 2, 1}, {"x", 3, 2}});
    state.set_teams(true);
    state.set_end(qmcoop::DuelState::WON);
    state.set_winner("b");
    // The winner is given by name and the result is that member's team. The loser gets the same
    // answer: "me" of team 1 learns that team 2 won.
    EXPECT_EQ(Core::Quillmoor::DuelTeamWon(state, "me"), 2u);
    EXPECT_EQ(Core::Quillmoor::DuelTeamWon(state, "x"), std::nullopt) << "a member that declined";
    state.set_winner("nobody");
    EXPECT_EQ(Core::Quillmoor::DuelTeamWon(state, "me"), std::nullopt);
    // The winner is valid again, so that the missing result below can come only from the team mode
    // being off.
    state.set_winner("b");
    state.set_teams(false);
    EXPECT_EQ(Core::Quillmoor::DuelTeamWon(state, "me"), std::nullopt) << "no team duel";
}

TEST(DuelRules, HpBack) {
    struct Case {
        int kept, now, max;
        std::optional<int> back;
    };
    // The kept HP is limited to the range 1 to max, and a maximum below 1 counts as 1. Nothing is
    // returned if the result equals the present HP: -20 becomes 1, which the player already has,
    // while 150 of at most 100 becomes 100 and replaces 80.
    const std::vector<Case> cases = {
        {0, 5, 100, 1}, {150, 80, 100, 100}, {60, 60, 100, std::nullopt}, {60, 80, 1, 1},
        {-20, 1, 100, std::nullopt}, {60, 80, -5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::Quillmoor::DuelHpBack(c.kept, c.now, c.max), c.back)
            << "kept " << c.kept << " now " << c.now << " max " << c.max;
    }
}

TEST(DuelRules, GoodsBackAreNeverMoreThanSpent) {
    struct Case {
        const char* what;
        std::vector<HeldGoods> before;
        std::vector<HeldGoods> now;
        std::vector<HeldGoods> back;
    };
    // Counts are summed per id before they are compared, so the stacks themselves don't matter: 99
    // + 5 before and 99 + 2 now make 3 to give back, and 3 + 3 merged into one stack of 6 makes
    // none.
    const std::vector<Case> cases = {
        {"three used", {{1000, 5}}, {{1000, 2}}, {{1000, 3}}},
        {"more now: nothing", {{1000, 5}}, {{1000, 7}}, {}},
        {"all used", {{1000, 5}, {900, 1}}, {{900, 1}}, {{1000, 5}}},
        {"two stacks count together", {{1000, 99}, {1000, 5}}, {{1000, 99}, {1000, 2}}, {{1000, 3}}},
        {"moved between stacks", {{1000, 3}, {1000, 3}}, {{1000, 6}}, {}},
        {"a negative count is no goods", {{1000, -4}}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::Quillmoor::DuelGoodsGiveBack(c.before, c.now), c.back) << c.what;
    }
}

TEST(DuelRules, CountdownOfTenSeconds) {
    struct Case {
        const char* what;
        std::optional<s64> end;
        std::optional<s64> fight;
        s64 now;
        DuelCountdown countdown;
    };
    const s64 end = 20000;
    // Seconds are rounded up and capped at 9, so 2500 ms shows 3 and 9500 ms shows 9. The bar
    // fills over the last 3000 ms: at 2500 ms left it stands at about 0.17. At zero the fight
    // flash runs for 1200 ms, counted from the real start of the fight if that came before the
    // countdown's end.
    const std::vector<Case> cases = {
        {"no countdown", std::nullopt, std::nullopt, 0, {}},
        {"9500 ms left", end, std::nullopt, end - 9500, {true, 9, 0.0f, false}},
        {"2500 ms left", end, std::nullopt, end - 2500, {true, 3, 1.0f - 2500.0f / 3000.0f, false}},
        {"1 ms left", end, std::nullopt, end - 1, {true, 1, 1.0f - 1.0f / 3000.0f, false}},
        {"over for 1199 ms", end, std::nullopt, end + 1199, {true, 0, 1.0f, true}},
        {"over for 1200 ms", end, std::nullopt, end + 1200, {}},
        {"the fight began early", end, end - 5000, end - 4000, {true, 0, 1.0f, true}},
        {"the fight's flash ends", end, end - 5000, end - 3800, {}},
        {"long countdown capped at 9", end, std::nullopt, end - 60000, {true, 9, 0.0f, false}},
    };
    for (const Case& c : cases) {
        const DuelCountdown got = Core::Quillmoor::DuelCountdownAt(c.end, c.fight, c.now);
        EXPECT_EQ(got.shown, c.countdown.shown) << c.what;
        EXPECT_EQ(got.seconds, c.countdown.seconds) << c.what;
        // The tolerance allows for float rounding but is smaller than 1/3000, the gap between the
        // bar at 1 ms left and a full bar.
        EXPECT_NEAR(got.bar, c.countdown.bar, 1e-4) << c.what;
        EXPECT_EQ(got.fight, c.countdown.fight) << c.what;
    }
    EXPECT_LT(Core::Quillmoor::DuelCountdownAt(end, std::nullopt, end - 1).bar, 1.0f) << "just under full";
}

TEST(DuelRules, AilmentsToEnd) {
    // Of the effects that are new since the start, 88 is no ailment and is left alone, and 5248 is
    // listed once although it appears twice. The result follows the order of the present list.
    const std::vector<int> before = {1200, 77};
    const std::vector<int> now = {1200, 5248, 77, 88, 5248, 6760};
    EXPECT_EQ(Core::Quillmoor::DuelAilmentsToEnd(before, now), (std::vector<int>{5248, 6760}))
        << "new ailments once; the old one and other effects stay";
}

TEST(DuelRules, FoeBodiesByPosition) {
    const std::vector<std::string> foes = {"F"};
    const std::vector<DuelMemberAt> both = {{"F", 0, 0, 0}, {"N", 10, 0, 0}};
    // On a line: A 1.0 from F (N beyond reach), B 7.0 from F and 3.0 from N, C near nobody.
    const std::vector<DuelBody> bodies = {{0xA, 1, 0, 0}, {0xB, 7, 0, 0}, {0xC, 40, 0, 0}};
    struct Case {
        const char* what;
        std::vector<DuelMemberAt> members;
        std::vector<std::string> foes;
        std::vector<u32> handles;
    };
    // If no member other than a foe is on the map, no body can belong to anyone else, so all count
    // as foes. With N present, distance decides: A goes to F, B is nearer to N, and C, matched to
    // nobody, is left out.
    const std::vector<Case> cases = {
        {"no foes", both, {}, {}},
        {"no member on the map: every body", {}, foes, {0xA, 0xB, 0xC}},
        {"only foes on the map: every body", {{"F", 0, 0, 0}}, foes, {0xA, 0xB, 0xC}},
        {"one non-foe: by distance", both, foes, {0xA}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::Quillmoor::DuelFoeBodies(bodies, c.members, c.foes), c.handles) << c.what;
    }
    // The nearest pair first: A is 1.0 from F (5.0 from N), B 2.0 from F and
    // 5.3 from N; A takes F, so B is matched to N and is not a foe.
    const std::vector<DuelMemberAt> square = {{"F", 0, 0, 0}, {"N", 0, 6, 0}};
    // The root puts B exactly 2.0 from F: its square is 3 + 1 = 4. F is therefore the nearest
    // member for both bodies, and matching each body by itself would wrongly make B a foe too; a
    // member can be taken only once.
    const std::vector<DuelBody> close = {{0xA, 0, 1, 0}, {0xB, std::sqrt(4.0f - 1.0f), 1, 0}};
    const std::vector<u32> got = Core::Quillmoor::DuelFoeBodies(close, square, foes);
    EXPECT_EQ(got, (std::vector<u32>{0xA}));
    // Far coordinates do not overflow the distance.
    const std::vector<DuelBody> far = {{0xD, 3e38f, 3e38f, 0}};
    // The step from D to N is 6e38, past the largest float of about 3.4e38, and squares of such
    // values overflow far sooner. D is only 1.0 from F, so F must still be found.
    const std::vector<DuelMemberAt> far_members = {{"F", 3e38f, 3e38f, 1}, {"N", -3e38f, 0, 0}};
    EXPECT_EQ(Core::Quillmoor::DuelFoeBodies(far, far_members, foes), (std::vector<u32>{0xD}));
}

} // namespace duels_test
} // namespace
