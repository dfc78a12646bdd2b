// Duels on game memory through the fake online service: this game's player
// (its game data with HP, maximum HP and flag byte, the other players' bodies
// with handles and team types, goods in the fake inventory) lies in the
// synthetic game's memory; the duel states reach the driver through the
// session's stream and its requests go back the same way. The driver cases
// push the service's states by hand; the party cases run the service's duel
// desk with the other member ("bb22") as a second game of the model's
// follower, which answers and fights through the desk.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/duel_desk.h"
#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "model/party/duels.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace {
namespace duel_session_test {

namespace Coop = Core::Quillmoor::Coop;
using SessionTest::s32;
using SessionTest::s64;
using SessionTest::SessionBase;
using SessionTest::u32;
using SessionTest::u64;
using SessionTest::u8;
using Stage = qmcoop::DuelState_Stage;

constexpr u32 kMap = 0x0A000000;
constexpr u32 kOtherMap = 0x0B000000;
constexpr u32 kVials = 1000;
// Differs from the maximum, so 800 given back can't be mistaken for a heal to 1000.
constexpr s32 kHp = 800;
constexpr s32 kMaxHp = 1000;
constexpr int kRequest = qmcoop::Envelope::kDuelRequest;

// One line of a state's duelist list. The answer uses the service's codes (0 open, 1 accepted),
// and the defaults let {"aa11", 1, 1} stand for a fighter who is still in.
struct Entry {
    std::string member;
    u32 team = 0;
    u32 answer = 0;
    bool out = false;
};

// Leaves the teams flag unset and names "bb22" as the proposer, so a test for a team duel or for
// this player's own proposal changes those fields on the result.
qmcoop::DuelState State(u32 duel, Stage stage, std::vector<Entry> duelists) {
    qmcoop::DuelState state;
    state.set_duel(duel);
    state.set_stage(stage);
    state.set_proposer("bb22");
    state.set_map(kMap);
    state.set_countdown_ms(10000);
    for (const Entry& e : duelists) {
        qmcoop::Duelist* d = state.add_duelists();
        d->set_member(e.member);
        d->set_team(e.team);
        d->set_answer(e.answer);
        d->set_out(e.out);
    }
    return state;
}

// The end of a two-player free-for-all. The winner and the member who ended it stay empty unless
// given; a team duel's end is built in its own test.
qmcoop::DuelState Over(u32 duel, qmcoop::DuelState_End end, std::string winner = {}, std::string ended_by = {}) {
    qmcoop::DuelState state = State(duel, qmcoop::DuelState::OVER, {{"aa11", 1, 1}, {"bb22", 2, 1}});
    state.set_end(end);
    state.set_winner(std::move(winner));
    state.set_ended_by(std::move(ended_by));
    return state;
}

const std::vector<Entry> kBothFighting = {{"aa11", 1, 1}, {"bb22", 2, 1}};

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    // Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// One game with the player "aa11", driven frame by frame. A test pushes a service state, runs a
// frame to let the game take it, then looks at game memory, the duel's read-outs and the requests
// that came back. The duel state is global to the process, so it is reset both before and after a
// test.
class DuelSession : public SessionBase {
protected:
    // Static and inherited, so it runs once for this suite and once more for DuelParty; both runs
    // expect 0.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        SessionBase::SetUp();
        Coop::ResetDuelState();
        Identity("party-1", "aa11");
        // The order counts: the world is built on the game and the inventory on both. TearDown
        // releases them the other way round.
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 3);
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        Coop::EnableTrading();
        Coop::party_controller.emplace();
        world->Put<s32>(world->matching() + 0x124, 3);
        OnMap(kMap);
        // The player's game data: HP, maximum HP, the flag byte.
        data = world->Allocate(0x210);
        // The duel finds the player's data by two pointers, from the local player to the instance
        // and from there to the game data, so both links have to exist before a frame runs.
        const u64 instance = world->Get<u64>(world->local() + Coop::kDuelInstanceField);
        world->Put<u64>(instance + Coop::kDuelGameDataField, data);
        SetHp(kHp);
        world->Put<s32>(data + Coop::kDuelMaxHpField, kMaxHp);
        world->Put<u8>(data + Coop::kDuelFlagsField, 0x01);
        // The other players' bodies: handles and team types.
        body = world->characters().at(1);
        ally = world->characters().at(2);
        // Handles and team types differ between the two bodies, so a log line or a changed team
        // shows which one was touched: 0x51 with team 3 stands for "bb22", 0x52 with team 6 is a
        // bystander.
        world->Put<u32>(body + Coop::kDuelHandleField, 0x51);
        world->Put<s32>(body + Coop::kDuelTeamField, 3);
        world->Put<u32>(ally + Coop::kDuelHandleField, 0x52);
        world->Put<s32>(ally + Coop::kDuelTeamField, 6);
        Coop::SetCharacterName("aa11", "Hunter");
        Coop::SetCharacterName("bb22", "Eileen");
        // Needs body, since the board copies that character's position; it can't move above the
        // lookup.
        Board();
        inventory->AddGoods(kVials, 5);
        // The hello and the welcome.
        Tick({}, false);
        // The session has to be greeted before a duel state can be tested. Forget then drops the
        // greeting's envelopes, so Requests() starts from nothing.
        ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }));
        Step();
        Step();
        service.Forget();
    }
    void TearDown() override {
        Coop::ResetDuelState();
        Coop::party_controller.reset();
        inventory.reset();
        world.reset();
        game.reset();
        SessionBase::TearDown();
    }

    void OnMap(u32 map) {
        const std::lock_guard lock(Coop::place_mutex);
        Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, map, true, Core::Quillmoor::PlaceCause::Load,
                                 Coop::SteadyMilliseconds());
    }
    /// The party's vitals: this member and "bb22" beside the body slot 1 on the map.
    void Board() {
        Core::Quillmoor::VitalsBoard board;
        Core::Quillmoor::MemberVitals me;
        me.member = "aa11";
        me.map = kMap;
        me.vital = Core::Quillmoor::Vital::Up;
        Core::Quillmoor::MemberVitals other = me;
        other.member = "bb22";
        // Places "bb22" exactly where the body in slot 1 stands. This shared position is the link
        // between the member and the body that turns hostile.
        other.position = Coop::CharacterPosition(body).value_or(Coop::Position{});
        board.rows = {me, other};
        Coop::TakeServerVitals(std::move(board));
    }
    void SetHp(s32 hp) { world->Put<s32>(data + Coop::kDuelHpField, hp); }
    s32 Hp() const { return world->Get<s32>(data + Coop::kDuelHpField); }
    u8 Flags() const { return world->Get<u8>(data + Coop::kDuelFlagsField); }
    /// Uses up goods as the game would.
    void UseVials(u32 count) {
        // Takes the goods through the trade code, so the inventory's count really falls and a
        // give-back has something to restore: 5 less 3 leaves 2.
        std::vector<QuillmoorCoop::TradeItem> items = {{QuillmoorCoop::TradeItemKind::Goods, kVials, count, {}, {}}};
        ASSERT_TRUE(Coop::TakeTradeItems(items, 0));
    }

    /// The service sends this state to the game.
    void Push(const qmcoop::DuelState& state) {
        qmcoop::Envelope envelope;
        *envelope.mutable_duel_state() = state;
        // Only hands the state to the service; tests run a Frame before they look for its effect.
        service.Push(envelope, now);
    }
    /// One game frame `ms` after the last: what arrived, the duel tick, what it sent.
    void Frame(s64 ms = 16) {
        // The service steps come first so that a pushed state is there when the duel ticks. The
        // last step carries out what that tick sent, so Requests() shows it as soon as the frame
        // is done.
        Advance(ms);
        service.Step(now);
        service.Step(now);
        Coop::TickDuel();
        service.Step(now);
    }
    // GoogleTest allows one stderr capture at a time, so this must not be called while a test
    // holds its own.
    std::string FramesLogged(int count, s64 ms = 16) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            Frame(ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }
    // What the game has sent since the last Forget, in the order of arrival.
    std::vector<qmcoop::DuelRequest> Requests() const {
        std::vector<qmcoop::DuelRequest> list;
        for (const qmcoop::Envelope& envelope : service.Got(kRequest)) {
            list.push_back(envelope.duel_request());
        }
        return list;
    }
    /// The duel fights with HP and goods kept.
    void Fighting(u32 duel = 1) {
        // The countdown frame comes first because HP and goods are kept on the way into the duel.
        // A test sets the HP it wants kept before this call and the HP it wants lost after it.
        Push(State(duel, qmcoop::DuelState::COUNTDOWN, kBothFighting));
        Frame();
        Push(State(duel, qmcoop::DuelState::FIGHTING, kBothFighting));
        Frame();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(Coop::ReadDuel().role, static_cast<u32>(Core::Quillmoor::DuelRole::Fighting));
    }
    std::vector<Coop::DuelNotice> Notices() {
        std::vector<Coop::DuelNotice> list;
        // Reading empties the queue, so a second call gives only what came in between.
        while (std::optional<Coop::DuelNotice> notice = Coop::NextDuelNotice()) {
            list.push_back(*notice);
        }
        return list;
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
    u64 data = 0;
    u64 body = 0;
    u64 ally = 0;
};

// ---- The driver ----

TEST_F(DuelSession, TheQuestionComesBackWhileTheServiceStillAsks) {
    // Answer 0 marks "aa11" as still asked, while the proposer "bb22" counts as accepted from the
    // start.
    Push(State(4, qmcoop::DuelState::ASKING, {{"bb22", 2, 1}, {"aa11", 1, 0}}));
    Frame();
    ASSERT_TRUE(Coop::DuelAsk().has_value());
    EXPECT_EQ(Coop::DuelAsk()->duel, 4u);
    EXPECT_EQ(Coop::DuelAsk()->proposer, "Eileen");
    Coop::AnswerDuel(3, true);
    EXPECT_TRUE(Coop::DuelAskOpen(4)) << "an answer for another duel is dropped";
    qmcoop_duel_answer(4, 1);
    // The question closes at once, before a frame has run; the request itself leaves with the next
    // one.
    EXPECT_FALSE(Coop::DuelAsk().has_value());
    Frame();
    const std::vector<qmcoop::DuelRequest> sent = Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action(), qmcoop::DuelRequest::ACCEPT);
    EXPECT_EQ(sent[0].duel(), 4u);
    EXPECT_EQ(sent[0].map(), kMap);
    EXPECT_TRUE(Coop::DuelAskOpen(4)) << "rebuilt: the service still lists this player as asked";
    // Only the service's own list settles it: with answer 1 for "aa11" the question stays away and
    // the player counts as busy.
    Push(State(4, qmcoop::DuelState::ASKING, {{"bb22", 2, 1}, {"aa11", 1, 1}}));
    Frame();
    EXPECT_FALSE(Coop::DuelAsk().has_value()) << "accepted: no question";
    EXPECT_TRUE(Coop::ReadDuel().busy);
}

TEST_F(DuelSession, ProposalsSendTheLastPicksOnceAndCancelsOnlyInADuel) {
    Coop::ProposeDuel({{"bb22", 1}, {"aa11", 2}});
    // Replaces the picks of the first call, which no frame has sent yet, so teams 2 and 3 go out
    // and teams 1 and 2 do not.
    Coop::ProposeDuel({{"bb22", 2}, {"aa11", 3}});
    Frame();
    Frame();
    std::vector<qmcoop::DuelRequest> sent = Requests();
    ASSERT_EQ(sent.size(), 1u) << "two proposals in one tick: one request";
    EXPECT_EQ(sent[0].action(), qmcoop::DuelRequest::PROPOSE);
    // A proposal has no duel number yet; the service gives one when it takes the proposal.
    EXPECT_EQ(sent[0].duel(), 0u);
    ASSERT_EQ(sent[0].picks_size(), 2);
    EXPECT_EQ(sent[0].picks(0).team(), 2u);
    EXPECT_EQ(sent[0].picks(1).member(), "aa11");
    EXPECT_EQ(sent[0].picks(1).team(), 3u);
    qmcoop_duel_propose();
    Frame();
    sent = Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].action(), qmcoop::DuelRequest::PROPOSE);
    EXPECT_EQ(sent[1].duel(), 0u);
    EXPECT_EQ(sent[1].picks_size(), 0) << "a free-for-all";

    struct Case {
        const char* what;
        qmcoop::DuelState state;
        bool sent;
    };
    // The rows move duel 5 forward one state at a time. Having accepted is not enough for a
    // cancel; it goes out once the countdown runs.
    const std::vector<Case> cases = {
        {"only asked", State(5, qmcoop::DuelState::ASKING, {{"bb22", 2, 1}, {"aa11", 1, 0}}), false},
        {"accepted, waiting", State(5, qmcoop::DuelState::ASKING, {{"bb22", 2, 1}, {"aa11", 1, 1}}), false},
        {"counting down", State(5, qmcoop::DuelState::COUNTDOWN, kBothFighting), true},
    };
    for (const Case& c : cases) {
        // Makes the count below this row's own; without it the requests of earlier rows would be
        // counted again.
        service.Forget();
        Push(c.state);
        Frame();
        qmcoop_duel_cancel();
        Frame();
        sent = Requests();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            EXPECT_EQ(sent[0].action(), qmcoop::DuelRequest::CANCEL) << c.what;
            EXPECT_EQ(sent[0].duel(), 5u) << c.what;
        }
    }
}

TEST_F(DuelSession, AwayFromTheDuelsMapForTenSecondsEndsItHereOnce) {
    Fighting();
    SetHp(300);
    UseVials(3);
    OnMap(kOtherMap);
    // This frame is the first to see the player off the map and starts the time. The next comes
    // 9999 ms later, one short of the limit.
    std::string log = FramesLogged(1);
    log += FramesLogged(1, 9999);
    EXPECT_EQ(Hp(), 300) << "9999 ms away: still in the duel";
    EXPECT_TRUE(Coop::ReadDuel().busy) << log;
    // A single frame back on the map is enough to drop the time gathered so far. Without that, the
    // next frames away would pass 10000 ms and end the duel.
    OnMap(kMap);
    Frame();
    OnMap(kOtherMap);
    log += FramesLogged(1);
    log += FramesLogged(1, 9999);
    EXPECT_EQ(Hp(), 300) << "back on the map in between: the time starts again";
    EXPECT_EQ(Occurrences(log, "over here"), 0) << log;
    // 9999 + 1 = 10000 ms since the second departure, so the limit itself already ends the duel.
    log += FramesLogged(1, 1);
    EXPECT_EQ(Occurrences(log, "Co-op duel: off duel 1's map for 10 s: over here"), 1) << log;
    EXPECT_EQ(Hp(), kHp);
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    EXPECT_FALSE(Coop::ReadDuel().busy);
    EXPECT_TRUE(Requests().empty()) << "nothing goes to the service";
    // The service's end of the duel later gives nothing again.
    SetHp(200);
    // Another 40 × 500 ms = 20 s on the other map, twice the limit, so a second end would show.
    // The log starts afresh here and leaves out the first give-back.
    log = FramesLogged(40, 500);
    Push(Over(1, qmcoop::DuelState::WON, "bb22"));
    log += FramesLogged(2);
    EXPECT_EQ(Hp(), 200) << log;
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    EXPECT_EQ(Occurrences(log, "given back"), 0) << log;
}

TEST_F(DuelSession, ALethalHitLeavesOneHpAndSetsOnlyTheClearOutBits) {
    // The flag byte before the hit and the part of 0x0A that the duel has to add to it.
    struct Case {
        u8 flags;
        u8 added;
    };
    // The second value is 0x0A without the bits already set: 0x03 holds 0x02, so only 0x08 is
    // added, and 0x0B holds both, so nothing is.
    const std::vector<Case> cases = {{0x01, 0x0A}, {0x03, 0x08}, {0x09, 0x02}, {0x0B, 0x00}};
    u32 duel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags));
        service.Forget();
        SetHp(kHp);
        world->Put<u8>(data + Coop::kDuelFlagsField, c.flags);
        // Each row needs a new duel number, since a duel that has given back once does not do so
        // again.
        Fighting(duel);
        EXPECT_TRUE(Coop::DuelCatchesLethal());
        SetHp(0);
        Coop::NoteDuelCatch(); // the party-death hook caught a lethal hit
        // Read before the frame that raises the banner, so the checks measure the rise and not a
        // total that grows from row to row.
        const u32 banners = Coop::ReadDuelBanner().serial;
        Frame();
        EXPECT_EQ(Hp(), 1);
        EXPECT_EQ(Flags(), c.flags | 0x0A);
        EXPECT_TRUE(Coop::DuelUnderWay());
        Frame();
        // The catch ends a frame after the defeat, while the duel itself goes on until the service
        // reports its end.
        EXPECT_FALSE(Coop::DuelCatchesLethal()) << "out: no more catches from the next frame";
        EXPECT_TRUE(Coop::DuelUnderWay()) << "still in the duel: no party death";
        EXPECT_EQ(Coop::ReadDuelBanner().kind, 2);
        EXPECT_EQ(Coop::ReadDuelBanner().serial, banners + 1);
        const std::vector<qmcoop::DuelRequest> sent = Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].action(), qmcoop::DuelRequest::DEFEATED);
        EXPECT_EQ(sent[0].duel(), duel);
        // The game sets a bit meanwhile: it stays.
        world->Put<u8>(data + Coop::kDuelFlagsField, static_cast<u8>(Flags() | 0x40));
        Push(Over(duel, qmcoop::DuelState::WON, "bb22"));
        Frame();
        // For the row 0x03: 0x0B after the hit, 0x4B with the game's own bit, 0x43 once the added
        // 0x08 is taken away. Writing the old byte back would lose 0x40.
        EXPECT_EQ(Flags(), static_cast<u8>((c.flags | 0x0A | 0x40) & ~c.added)) << "only the added bits are cleared";
        EXPECT_EQ(Hp(), kHp);
        EXPECT_EQ(Coop::ReadDuelBanner().serial, banners + 1) << "the lost banner once";
        ++duel;
    }
}

TEST_F(DuelSession, TheCountdownIsLoggedOncePerSecondAndTheFightOnce) {
    Push(State(1, qmcoop::DuelState::COUNTDOWN, kBothFighting));
    std::string log = FramesLogged(1, 1);
    // 1 + 99 × 100 = 9901 ms keeps these frames inside the 10000 ms countdown. About ten frames
    // fall into each second, so one line per number shows that the log follows the second and not
    // the frame.
    log += FramesLogged(99, 100);
    Push(State(1, qmcoop::DuelState::FIGHTING, kBothFighting));
    log += FramesLogged(30, 100);
    for (int second = 1; second <= 9; ++second) {
        // The bracket after the number keeps "1" from also matching a line for 10.
        EXPECT_EQ(Occurrences(log, "Co-op duel: countdown " + std::to_string(second) + " ("), 1) << second << log;
    }
    EXPECT_EQ(Occurrences(log, "Co-op duel: countdown fight (bar 1.00)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Co-op duel: duel 1 fights"), 1);
    EXPECT_FALSE(Coop::ReadDuel().countdown.shown) << "the flash is over";
}

TEST_F(DuelSession, FoesBodiesTurnHostileAndTakeTheirTeamBack) {
    ::testing::internal::CaptureStderr();
    // Captured by hand, as Fighting() runs plain frames and returns no log.
    Fighting();
    std::string log = ::testing::internal::GetCapturedStderr();
    // Slot 1 turned because Board put "bb22" at its position; nothing else ties the member to this
    // body.
    EXPECT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), Coop::kDuelFoeTeam) << "the foe's body, by position";
    EXPECT_EQ(world->Get<s32>(ally + Coop::kDuelTeamField), 6) << "team type 6 is kept";
    // "bb22" is out: no foes, the body gets its team back.
    Push(State(1, qmcoop::DuelState::FIGHTING, {{"aa11", 1, 1}, {"bb22", 2, 1, true}}));
    log += FramesLogged(1);
    EXPECT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), 3);
    EXPECT_EQ(Occurrences(log, "Co-op duel: body 0x51 (team 3) is a foe's"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Co-op duel: body 0x51 takes its team 3 back"), 1) << log;

    // A body whose team the game changed meanwhile keeps the game's.
    Push(State(1, qmcoop::DuelState::FIGHTING, kBothFighting));
    Frame();
    ASSERT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), Coop::kDuelFoeTeam);
    // Written over the duel's own change. The end may only put team 3 back where its own value
    // still stands, or it would undo what the game did.
    world->Put<s32>(body + Coop::kDuelTeamField, 4);
    Push(Over(1, qmcoop::DuelState::CANCELLED, {}, "bb22"));
    Frame();
    EXPECT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), 4);
}

TEST_F(DuelSession, ARepeatedEndGivesBackOncePerDuel) {
    Fighting();
    SetHp(300);
    UseVials(3);
    Push(Over(1, qmcoop::DuelState::WON, "aa11"));
    std::string log = FramesLogged(1);
    EXPECT_EQ(Hp(), kHp);
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    // The count of gives, together with the vials, tells one give-back from a repeated one.
    ASSERT_EQ(inventory->gives.size(), 1u);
    EXPECT_TRUE(inventory->gives[0].silent) << "given back without the pop-up";
    EXPECT_EQ(Coop::ReadDuelBanner().kind, 1) << "this player won";
    // A resend: the fight again, then (after an enemy's hits and vials used
    // outside the duel) its end twice more.
    Push(State(1, qmcoop::DuelState::FIGHTING, kBothFighting));
    log += FramesLogged(1);
    // With HP at 300 and the vials down from 5 to 3, a second give-back would show at once as 800
    // and 5.
    SetHp(300);
    UseVials(2);
    Push(Over(1, qmcoop::DuelState::WON, "aa11"));
    Push(Over(1, qmcoop::DuelState::WON, "aa11"));
    log += FramesLogged(2);
    EXPECT_EQ(Hp(), 300) << log;
    EXPECT_EQ(inventory->GoodsCount(kVials), 3u);
    EXPECT_EQ(inventory->gives.size(), 1u);
    EXPECT_EQ(Occurrences(log, "Co-op duel: given back (the duel ended)"), 1) << log;
    EXPECT_EQ(Coop::ReadDuelBanner().serial, 1u) << "one banner per duel";
    // The next duel keeps and gives back again.
    Fighting(2);
    SetHp(100);
    // Duel 2 kept the 300 HP the player had on entering it, so its end gives 300 and not the 800
    // of the first duel.
    Push(Over(2, qmcoop::DuelState::WON, "bb22"));
    Frame();
    EXPECT_EQ(Hp(), 300);
}

TEST_F(DuelSession, AKeptHpOutsideZeroToTheMaximumIsClampedWithOneWarning) {
    struct Case {
        s32 kept;
        s32 back;
    };
    // 1500 comes back as 1000, and -40 as 1 and not 0, so a give-back can't leave the player dead.
    // The maximum itself is in range and gives no warning.
    const std::vector<Case> cases = {{1500, kMaxHp}, {-40, 1}, {kMaxHp, kMaxHp}};
    u32 duel = 1;
    for (const Case& c : cases) {
        // Set before the duel, so this is the value that is kept; the 100 set afterwards only
        // shows that something was given back.
        SetHp(c.kept);
        Fighting(duel);
        SetHp(100);
        Push(Over(duel, qmcoop::DuelState::WON, "bb22"));
        const std::string log = FramesLogged(1);
        EXPECT_EQ(Hp(), c.back) << c.kept;
        const bool odd = c.kept < 0 || c.kept > kMaxHp;
        EXPECT_EQ(Occurrences(log, "outside 0 to 1000: clamped"), odd ? 1 : 0) << log;
        ++duel;
    }
}

TEST_F(DuelSession, RefusalsAndOlderDuelsStates) {
    qmcoop::DuelState refused;
    // The text picks the notice: this one gives NobodyToDuel, the one further down the general
    // Refused. Both are texts the duel desk uses too, so a change there has to be matched here.
    refused.set_refused("nobody to duel here");
    Push(refused);
    Frame();
    Fighting(7);
    // Number 6 is behind the running duel 7. Its refusal still becomes a notice, but its stage and
    // its open answer for "aa11" must not replace the fight or raise a question.
    qmcoop::DuelState older = State(6, qmcoop::DuelState::ASKING, {{"aa11", 1, 0}});
    older.set_refused("a duel is under way");
    Push(older);
    Frame();
    EXPECT_EQ(Coop::ReadDuel().role, static_cast<u32>(Core::Quillmoor::DuelRole::Fighting)) << "nothing changed";
    EXPECT_FALSE(Coop::DuelAsk().has_value());
    const std::vector<Coop::DuelNotice> notices = Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, Coop::DuelNoticeKind::NobodyToDuel);
    EXPECT_EQ(notices[1].kind, Coop::DuelNoticeKind::Refused);
    // Bad values: teams outside 1 to 3 and a negative countdown, one Warning for the state.
    qmcoop::DuelState odd = State(8, qmcoop::DuelState::COUNTDOWN, {{"aa11", 9, 1}, {"bb22", 2, 1}});
    // The range 1 to 3 is for team duels; a free-for-all numbers its fighters from 101, which
    // would be out of it.
    odd.set_teams(true);
    // Reads as -1 in a signed 32-bit number, and the countdown then shows 0 seconds. With team 9
    // that makes the two values the log counts.
    odd.set_countdown_ms(0xFFFFFFFF);
    // Ends duel 7 ahead of duel 8; both states are taken in the one frame below.
    Push(Over(7, qmcoop::DuelState::CANCELLED, {}, "bb22"));
    Push(odd);
    const std::string log = FramesLogged(1);
    EXPECT_EQ(Occurrences(log, "duel 8 from the service had 2 values out of range"), 1) << log;
    EXPECT_EQ(Coop::ReadDuel().my_team, 0u) << "team 9 is no team";
    EXPECT_FLOAT_EQ(Coop::ReadDuel().countdown_seconds, 0.0f);
}

TEST_F(DuelSession, ATeamDuelsQuestionSplitsTheTeamsAndItsEndRaisesTheTeamsBanner) {
    Coop::SetCharacterName("cc33", "Cora");
    // Holds two odd entries besides the plain ones: "dd44" in a team that does not exist, and
    // "aa11" a second time in team 1, which must not move this player out of team 2.
    qmcoop::DuelState asking = State(2, qmcoop::DuelState::ASKING,
                                     {{"bb22", 1, 1}, {"aa11", 2, 0}, {"cc33", 2, 1}, {"dd44", 5, 1}, {"aa11", 1, 1}});
    asking.set_teams(true);
    Push(asking);
    Frame();
    ASSERT_TRUE(Coop::DuelAskOpen(2));
    const std::optional<Coop::DuelAskTeams> split = Coop::DuelAskTeamsOf(2);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->my_team, 2u) << "the first entry counts";
    // The index is the team number less one, so teams[0] is team 1.
    EXPECT_EQ(split->teams[0], (std::vector<std::string>{"Eileen"}));
    EXPECT_EQ(split->teams[1], (std::vector<std::string>{"Hunter", "Cora"}));
    EXPECT_TRUE(split->teams[2].empty()) << "team 5 is no team";
    EXPECT_FALSE(Coop::DuelAskTeamsOf(1).has_value());
    const std::vector<Coop::DuelCandidate> candidates = Coop::DuelCandidates();
    // "cc33" has a name and a place in the duel but no row on the vitals board, so it is no
    // candidate; this player is listed first.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[0].self);
    EXPECT_EQ(candidates[0].name, "Hunter");
    EXPECT_EQ(candidates[1].member, "bb22");
    EXPECT_FALSE(Coop::ReadDuel().someone_here) << "no proposal while one is asked";

    qmcoop::DuelState fight = State(2, qmcoop::DuelState::FIGHTING, {{"bb22", 1, 1}, {"aa11", 2, 1}, {"cc33", 2, 1}});
    fight.set_teams(true);
    Push(fight);
    Frame();
    EXPECT_TRUE(Coop::ReadDuel().team_duel);
    EXPECT_EQ(Coop::ReadDuel().my_team, 2u);
    EXPECT_EQ(Coop::ReadDuel().fighters_left, 3u);
    qmcoop::DuelState over = fight;
    over.set_stage(qmcoop::DuelState::OVER);
    over.set_end(qmcoop::DuelState::WON);
    // The winner is a teammate, not this player. The side is found through the winner's team:
    // "cc33" is in team 2, as is "aa11", so the duel counts as won and the banner names team 2.
    over.set_winner("cc33");
    Push(over);
    const std::string log = FramesLogged(1);
    EXPECT_EQ(Coop::ReadDuelBanner().kind, 3);
    EXPECT_EQ(Coop::ReadDuelBanner().team, 2u);
    EXPECT_EQ(Occurrences(log, "Co-op duel: team 2 won duel 2"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Co-op duel: duel 2 is over: WON, this player's side won"), 1) << log;
    EXPECT_TRUE(Coop::ReadDuel().someone_here);
}

TEST_F(DuelSession, TheEndsOfAnAcceptedDuelThatNeverBeganAreNoticed) {
    struct Case {
        const char* what;
        std::string proposer;
        qmcoop::DuelState_End end;
        std::vector<Coop::DuelNoticeKind> notices;
    };
    // The proposer decides: a declined duel is news only to the player who proposed it, while
    // ONE_TEAM is told to somebody who merely accepted.
    const std::vector<Case> cases = {
        {"nobody accepted this player's proposal", "aa11", qmcoop::DuelState::DECLINED,
         {Coop::DuelNoticeKind::NobodyAccepted}},
        {"no answer to this player's proposal", "aa11", qmcoop::DuelState::NO_ANSWER,
         {Coop::DuelNoticeKind::NobodyAccepted}},
        {"another's proposal declined", "bb22", qmcoop::DuelState::DECLINED, {}},
        {"only one team accepted", "bb22", qmcoop::DuelState::ONE_TEAM, {Coop::DuelNoticeKind::OneTeam}},
    };
    // Numbers rise from row to row, as a state with a lower number than the current duel's would
    // be passed over.
    u32 duel = 10;
    for (const Case& c : cases) {
        // This player has accepted and "bb22" has not answered. The duel goes from here straight
        // to its end, without the countdown at which HP and goods are kept.
        qmcoop::DuelState asking = State(duel, qmcoop::DuelState::ASKING, {{"aa11", 1, 1}, {"bb22", 2, 0}});
        asking.set_proposer(c.proposer);
        Push(asking);
        Frame();
        qmcoop::DuelState over = asking;
        over.set_stage(qmcoop::DuelState::OVER);
        over.set_end(c.end);
        Push(over);
        Frame();
        std::vector<Coop::DuelNoticeKind> kinds;
        for (const Coop::DuelNotice& notice : Notices()) {
            kinds.push_back(notice.kind);
        }
        // Notices() empties the queue in each round, so a row is compared with its own notices
        // only.
        EXPECT_EQ(kinds, c.notices) << c.what;
        EXPECT_EQ(Hp(), kHp) << c.what << ": nothing kept, nothing given";
        ++duel;
    }
}

// ---- Two games through the service's duel desk ----

/// The other member's game: the model's follower over its own HP.
struct OtherGame {
    Core::Quillmoor::DuelFollower follower;
    s32 hp = 700;
    // What the follower reported for each state it took; the last entry tells how the duel ended
    // for "bb22".
    std::vector<Core::Quillmoor::DuelNews> news;
};

// Joins the two games through the desk: what this game sends is taken as from "aa11", and the
// answers go to the game by Push and to the follower directly. Tests here run PartyFrames and not
// Frame, because the desk's countdown ends only when its Tick is called.
class DuelParty : public DuelSession {
protected:
    void SetUp() override {
        DuelSession::SetUp();
        // A proposal without picks takes in the members on the proposer's map, so both have to be
        // on the same one for a duel to come about.
        desk.maps = {{"aa11", kMap}, {"bb22", kMap}};
        service.duel_requests = [this](const qmcoop::DuelRequest& request, s64 at) {
            // Runs while the service steps, so the desk's answer is pushed in the middle of a
            // frame. The tests therefore allow two or more frames for a request and its reply.
            Deliver(desk.Take("aa11", request, at));
        };
    }
    void TearDown() override {
        // The callback holds this fixture, so it is dropped before the session is taken down.
        service.duel_requests = nullptr;
        DuelSession::TearDown();
    }
    void Deliver(const std::vector<SessionTest::DuelDesk::Out>& outs) {
        for (const SessionTest::DuelDesk::Out& out : outs) {
            if (!out.to || *out.to == "aa11") {
                Push(out.state);
                // Refusals are stored here too, as they carry the desk's state with them.
                last_to_game = out.state;
            }
            if (!out.to || *out.to == "bb22") {
                // The follower takes the state at once, while the game has to wait for a frame.
                // "bb22" can therefore be a step ahead of "aa11".
                b.news.push_back(b.follower.Take(out.state, "bb22", now));
            }
        }
    }
    void BSends(qmcoop::DuelRequest_Action action) {
        qmcoop::DuelRequest request;
        request.set_action(action);
        // The number comes from the state the follower saw last, so "bb22" answers or cancels the
        // duel it knows. For a proposal the desk does not look at it.
        request.set_duel(b.follower.state().duel());
        request.set_map(kMap);
        Deliver(desk.Take("bb22", request, now));
    }
    /// Frames with the desk's clock.
    std::string PartyFrames(int count, s64 ms = 100) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            // Before the frame, so that a fight started by this tick is already pushed when the
            // frame takes in what has arrived.
            Deliver(desk.Tick(now));
            Frame(ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }

    SessionTest::DuelDesk desk;
    OtherGame b;
    qmcoop::DuelState last_to_game;
};

TEST_F(DuelParty, AFreeForAllToItsEndWithTheLoserAlive) {
    // The other member proposes a free-for-all; this player is asked.
    BSends(qmcoop::DuelRequest::PROPOSE);
    std::string log = PartyFrames(2);
    uint32_t id = 0;
    char name[32];
    ASSERT_EQ(qmcoop_duel_ask(&id, name, sizeof(name)), 1) << log;
    EXPECT_STREQ(name, "Eileen");
    qmcoop_duel_answer(id, 1);
    // The frames cover the way there and back: the answer goes out, the desk finds teams 101 and
    // 102 both accepted and starts the countdown, and the state returns to the game.
    log += PartyFrames(3);
    ASSERT_EQ(b.follower.role(), Core::Quillmoor::DuelRole::CountingDown) << log;
    ASSERT_EQ(Coop::ReadDuel().role, static_cast<u32>(Core::Quillmoor::DuelRole::CountingDown)) << log;
    EXPECT_EQ(Occurrences(log, "Co-op duel: in duel 1 (hp 800, 1 kinds of goods kept)"), 1) << log;

    // The countdown, then the fight.
    log += PartyFrames(105);
    ASSERT_EQ(Coop::ReadDuel().role, static_cast<u32>(Core::Quillmoor::DuelRole::Fighting)) << log;
    EXPECT_EQ(Coop::ReadDuel().fighters_left, 2u);
    qmcoop_duel_view_record view{};
    qmcoop_duel_view(&view);
    EXPECT_EQ(view.in_duel, 1u) << "busy, as presence reads it";
    EXPECT_EQ(view.duelists, 2u);
    EXPECT_EQ(view.team_duel, 0u);
    EXPECT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), Coop::kDuelFoeTeam) << "the other's body is a foe";
    // The fight costs HP and two vials, so the checks for 800 HP and 5 vials further down pass
    // only after a real give-back.
    SetHp(120);
    UseVials(2);

    // A lethal hit: the party-death hook hands it to the duel.
    EXPECT_TRUE(Coop::DuelCatchesLethal());
    // HP goes to 0 before the catch is noted, the order in which a lethal hit reaches the duel.
    SetHp(0);
    Coop::NoteDuelCatch();
    // These frames send the defeat, let the desk find "bb22" as the only one standing, bring the
    // end back and give back what was kept.
    log += PartyFrames(4);
    EXPECT_GE(Hp(), 1) << "the loser stays alive";
    EXPECT_EQ(Coop::party_death_catches.load(), 0u) << "no party death";
    ASSERT_EQ(last_to_game.stage(), qmcoop::DuelState::OVER) << log;
    EXPECT_EQ(last_to_game.winner(), "bb22");
    ASSERT_FALSE(b.news.empty());
    EXPECT_TRUE(b.news.back().won) << "the other game won";
    EXPECT_EQ(Hp(), kHp) << log;
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    EXPECT_EQ(world->Get<s32>(body + Coop::kDuelTeamField), 3) << "the body's team back";
    // The bits added at the lethal hit are gone again, which leaves the byte as SetUp wrote it.
    EXPECT_EQ(Flags(), 0x01);
    EXPECT_EQ(Occurrences(log, "Co-op duel: this player is out of duel 1 (no party death)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Co-op duel: duel 1 is over: WON, this player lost"), 1) << log;

    // The service delivers the end again after a resend.
    SetHp(600);
    Push(last_to_game);
    log += PartyFrames(3);
    EXPECT_EQ(Hp(), 600);
    EXPECT_EQ(inventory->gives.size(), 1u);
    EXPECT_EQ(Occurrences(log, "Co-op duel: given back"), 1) << log;
    EXPECT_EQ(Coop::ReadDuelBanner().kind, 2);
    EXPECT_EQ(Coop::ReadDuelBanner().serial, 1u) << "the lost banner once";
    EXPECT_FALSE(Coop::ReadDuel().busy);
}

TEST_F(DuelParty, ANinthNoticePushesTheOldestOut) {
    // Nobody else on the map: the desk refuses (a notice of kind 1).
    desk.maps = {{"aa11", kMap}, {"bb22", kOtherMap}};
    // The desk finds only "aa11" on the map, one duelist where two are needed, and refuses. This
    // first notice is the one that has to fall out later.
    qmcoop_duel_propose();
    PartyFrames(3);
    desk.maps = {{"aa11", kMap}, {"bb22", kMap}};
    BSends(qmcoop::DuelRequest::PROPOSE);
    PartyFrames(2);
    ASSERT_TRUE(Coop::DuelAsk().has_value());
    // The number is read from the open question, so the test does not depend on how the desk
    // counts.
    qmcoop_duel_answer(Coop::DuelAsk()->duel, 1);
    PartyFrames(3);
    ASSERT_TRUE(Coop::ReadDuel().busy);
    // Seven refused proposals during the duel (kind 0) fill the queue to 8.
    for (int i = 0; i < 7; ++i) {
        // The desk refuses because a duel is running. Frames follow each proposal, since several
        // made before one tick would go out as a single request and give one refusal.
        qmcoop_duel_propose();
        PartyFrames(2);
    }
    // The duel's end is the ninth and pushes the oldest out.
    BSends(qmcoop::DuelRequest::CANCEL);
    PartyFrames(2);
    const std::vector<Coop::DuelNotice> notices = Notices();
    // 1 + 7 refusals fill the queue, and the cancel is the ninth notice: 8 stay. Nothing may read
    // the notices before this point, or the queue would not be full.
    ASSERT_EQ(notices.size(), 8u);
    EXPECT_EQ(notices.front().kind, Coop::DuelNoticeKind::Refused) << "the first refusal (kind 1) is gone";
    EXPECT_EQ(notices.back().kind, Coop::DuelNoticeKind::Cancelled);
    // The text is the name of the member who ended the duel; the desk recorded "bb22", who is
    // shown as Eileen.
    EXPECT_EQ(notices.back().text, "Eileen") << "the newest news is kept";
}

} // namespace duel_session_test
} // namespace
