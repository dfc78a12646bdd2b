// The boards client against the fake online service, one pass at a time on
// the session tests' clock, as its thread schedules them: the vitals periods
// and the off row, the direct vitals frames, the map, rest, echo and trophy
// posts, the board name, and the boards the service sends back.

#include <algorithm>

#include "coop_session/session_test_base.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "model/rules/coop_frame.h"
#include "np/room_rig.h"

namespace SessionTest {
namespace {
namespace boards_client_test {

using Core::Quillmoor::KillEchoes;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;

// Drives BoardsPass by hand on a fake clock and checks what the boards client posts, when it
// posts, and what it takes from the service. The tests set the shared Coop state, let NextPass
// move the clock as the client's thread would, then read the posts through Outbox. Direct frames
// to the peer take another path and land in frames_sent. Two tests also step the fake service,
// which needs the hello to arrive before boards or echoes can be exchanged.
constexpr int kVitals = qmcoop::Envelope::kVitals;
constexpr int kMap = qmcoop::Envelope::kMap;
constexpr int kRest = qmcoop::Envelope::kRest;
constexpr int kEchoes = qmcoop::Envelope::kEchoes;
// An empty trophy list shows up in the outbox as an envelope with no body set, so the trophy test
// counts this kind.
constexpr int kNoBody = qmcoop::Envelope::BODY_NOT_SET;

// Shared by the tests because the link takes plain functions; SetUp empties it before each one.
std::vector<std::vector<u8>> frames_sent;

s32 NothingToReceive(void*, u32, u32*, u16*) {
    return -1;
}
// Copies the bytes and claims that the whole frame was sent.
s32 KeepSent(const void* data, u32 len, u32, u16) {
    const auto* bytes = static_cast<const u8*>(data);
    frames_sent.emplace_back(bytes, bytes + len);
    return static_cast<s32>(len);
}

// Calls with the same vital differ in position alone, which lets a test post a row that has moved
// and changed nowhere else.
MemberVitals Row(Vital vital, std::array<float, 3> position = {1, 2, 3}) {
    MemberVitals row;
    row.map = 0x2000;
    row.vital = vital;
    row.hp = 400;
    row.max_hp = 900;
    row.position = position;
    return row;
}

// Puts the session in a party as member aa11 with one room peer, so each direct send adds a single
// entry to frames_sent.
class BoardsClient : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        frames_sent.clear();
        // The fake link is in place before the room exists, and TearDown takes them away in the
        // opposite order.
        Coop::SetPeerLink({NothingToReceive, KeepSent});
        room = std::make_unique<NpTest::RoomRig>("boards-client-self");
        ASSERT_TRUE(room->SetRoomPeers({{0x7F000001, 4100}}));
        Identity("party-1", "aa11");
    }
    void TearDown() override {
        room.reset();
        Coop::SetPeerLink({});
        SessionBase::TearDown();
    }

    std::unique_ptr<NpTest::RoomRig> room;

    /// One pass of the thread: its 100 ms pause, then the wait for a change
    /// or the earlier of the sheet tick and the next vitals post.
    void NextPass(Coop::BoardsPass& pass) {
        // The pause comes first even when a change is waiting, so a change is posted 100 ms after
        // the last pass at the earliest.
        Advance(Coop::kBoardsPauseMs);
        bool changed = false;
        {
            // The inner scope lets go of the mutex before Run is called.
            const std::lock_guard lock(Coop::vitals_mutex);
            changed = Coop::vitals_changed;
        }
        // When the pause has already carried the clock past the wake time, the pass runs at once
        // and the clock never goes back.
        if (!changed && now < pass.WakeAt()) {
            Advance(pass.WakeAt() - now);
        }
        pass.Run(now);
    }

    // The count covers the posts so far, not those of the last pass, so tests compare it with an
    // earlier count.
    static std::size_t Count(int kind) { return Outbox(kind).size(); }
};

TEST_F(BoardsClient, APositionOnlyChangeNeitherWakesNorSendsADirectFrameBefore500Ms) {
    Coop::PostBoardVitals(Row(Vital::Up), {});
    ASSERT_EQ(frames_sent.size(), 1u);
    // The byte at index 4 tells the kind of a frame.
    EXPECT_EQ(frames_sent[0][4], Core::Quillmoor::kCoopFrameVitals);
    Coop::BoardsPass pass(now);
    NextPass(pass);
    ASSERT_EQ(Count(kVitals), 1u);
    const s64 posted_at = now;

    Advance(100);
    Coop::PostBoardVitals(Row(Vital::Up, {5, 5, 5}), {});
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        // A set flag would make NextPass skip its wait, and the moved row would go out early.
        EXPECT_FALSE(Coop::vitals_changed);
    }
    EXPECT_EQ(frames_sent.size(), 1u);
    // The first frame went out at 0. The pass took 100 ms and the step before this 100 more, so
    // 299 lead to 499 and one more to 500, where the next direct frame is due.
    Advance(299);
    Coop::PostBoardVitals(Row(Vital::Up, {6, 6, 6}), {});
    EXPECT_EQ(frames_sent.size(), 1u); // 499 ms after the first
    Advance(1);
    Coop::PostBoardVitals(Row(Vital::Up, {7, 7, 7}), {});
    EXPECT_EQ(frames_sent.size(), 2u);

    // The boards client posts the moved row only on its period.
    NextPass(pass);
    EXPECT_EQ(now, posted_at + Coop::kVitalsEveryMs);
    const std::vector<qmcoop::Envelope> posts = Outbox(kVitals);
    ASSERT_EQ(posts.size(), 2u);
    // The period post carries the newest position, though the two moves before it caused no post
    // of their own.
    EXPECT_EQ(posts[1].vitals().position().x(), 7.0f);

    // Any other field is a change: it wakes the client and goes out directly.
    MemberVitals hurt = Row(Vital::Up, {7, 7, 7});
    hurt.hp = 100;
    Advance(10);
    Coop::PostBoardVitals(hurt, {});
    EXPECT_EQ(frames_sent.size(), 3u);
    NextPass(pass);
    EXPECT_EQ(Count(kVitals), 3u);
}

TEST_F(BoardsClient, FromDownToOffTheOffRowGoesOnceThenNothingUntilUpAgain) {
    Coop::BoardsPass pass(now);
    // Off from the start: nothing is posted.
    Coop::PostBoardVitals(Row(Vital::Off), {});
    NextPass(pass);
    NextPass(pass);
    EXPECT_EQ(Count(kVitals), 0u);
    Coop::PostBoardVitals(Row(Vital::Down), {});
    NextPass(pass);
    Coop::PostBoardVitals(Row(Vital::Off), {});
    NextPass(pass);
    const std::vector<qmcoop::Envelope> posts = Outbox(kVitals);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].vitals().vital(), static_cast<u32>(Vital::Down));
    EXPECT_EQ(posts[1].vitals().vital(), static_cast<u32>(Vital::Off));
    for (int i = 0; i < 5; ++i) {
        NextPass(pass);
    }
    // The single off row tells the others that the member has left play; the five passes after it
    // add nothing.
    EXPECT_EQ(Count(kVitals), 2u);
    Coop::PostBoardVitals(Row(Vital::Up), {});
    NextPass(pass);
    EXPECT_EQ(Count(kVitals), 3u);
    // The off row goes straight to no peer either.
    EXPECT_EQ(frames_sent.size(), 2u);
}

TEST_F(BoardsClient, UnchangedVitalsGoEvery250MsWhileARowIsDownElseEvery1000Ms) {
    struct Case {
        Vital other;
        s64 period;
    };
    // The own row is up in each case, so the period depends on another member's row: only a down
    // one shortens it, a dead one does not.
    for (const Case& c : {Case{Vital::Down, 250}, Case{Vital::Up, 1000}, Case{Vital::Dead, 1000}}) {
        SCOPED_TRACE(static_cast<int>(c.other));
        // The cases share one clock and one set of globals, so each starts from a reset world.
        Coop::ResetServerWorldForTest();
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            MemberVitals other = Row(c.other);
            other.member = "bb22";
            Coop::vitals_board.rows = {other};
        }
        Coop::PostBoardVitals(Row(Vital::Up), {});
        Coop::BoardsPass pass(now);
        std::vector<s64> posted;
        while (posted.size() < 6) {
            const std::size_t before = Count(kVitals);
            NextPass(pass);
            // Some passes run for the sheet tick and post no vitals, so only the passes that add a
            // post are timed. Six posts give five gaps.
            if (Count(kVitals) > before) {
                posted.push_back(now);
            }
        }
        for (std::size_t i = 1; i < posted.size(); ++i) {
            EXPECT_EQ(posted[i] - posted[i - 1], c.period) << i;
        }
        const std::lock_guard lock(Coop::vitals_mutex);
        // Without this the last row would stay on the shared board.
        Coop::vitals_board = {};
    }
}

TEST_F(BoardsClient, AMapOfNoneGoesAtOnceAndEverySecond) {
    Coop::party_map_now.store(0x2000);
    Coop::BoardsPass pass(now);
    NextPass(pass);
    ASSERT_GE(Count(kMap), 1u);
    EXPECT_EQ(Outbox(kMap).back().map().map(), 0x2000u);
    // Between sheet ticks a change goes at the next pass.
    Coop::PostBoardVitals(Row(Vital::Up), {});
    // The row posted above is a change, so the next pass comes right after the pause and not at
    // the sheet tick. The zero map goes out with it.
    Coop::party_map_now.store(0);
    NextPass(pass);
    const auto zeros = [] {
        std::size_t n = 0;
        for (const qmcoop::Envelope& envelope : Outbox(kMap)) {
            n += envelope.map().map() == 0 ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(zeros(), 1u);
    for (std::size_t second = 1; second <= 3; ++second) {
        const s64 from = now;
        while (now - from < Coop::kSheetEveryMs) {
            NextPass(pass);
        }
        // The first zero is already counted, so after one second there must be two. The loop may
        // run a little past the second, hence at least and not exactly.
        EXPECT_GE(zeros(), second + 1) << second;
    }
}

TEST_F(BoardsClient, AnEndedRestGoesOnceWithLampZero) {
    // While the rest is active, each of the two passes posts it once.
    Coop::rest_board_active.store(true);
    Coop::rest_board_lamp.store(7);
    {
        const std::lock_guard lock(Coop::rest_board_position_mutex);
        Coop::rest_board_position = std::array<float, 3>{1, 2, 3};
    }
    Coop::BoardsPass pass(now);
    NextPass(pass);
    NextPass(pass);
    std::vector<qmcoop::Envelope> rests = Outbox(kRest);
    ASSERT_EQ(rests.size(), 2u);
    EXPECT_EQ(rests[0].rest().lamp(), 7);
    EXPECT_EQ(rests[0].rest().position().z(), 3.0f);
    // The stored lamp stays 7. The lamp 0 in the last post therefore comes from the cleared flag
    // and not from the lamp value.
    Coop::rest_board_active.store(false);
    {
        const std::lock_guard lock(Coop::rest_board_position_mutex);
        Coop::rest_board_position.reset();
    }
    for (int i = 0; i < 4; ++i) {
        NextPass(pass);
    }
    rests = Outbox(kRest);
    ASSERT_EQ(rests.size(), 3u);
    EXPECT_EQ(rests[2].rest().lamp(), 0);
    EXPECT_FALSE(rests[2].rest().has_position());
}

TEST_F(BoardsClient, AnActiveTrophyBoardSendsItsListEveryThreeSecondsEvenEmpty) {
    Coop::trophy_board_active.store(true);
    Coop::BoardsPass pass(now);
    std::vector<s64> sent;
    while (sent.size() < 3) {
        const std::size_t before = Count(kNoBody);
        NextPass(pass);
        if (Count(kNoBody) > before) {
            sent.push_back(now);
        }
    }
    // No trophy has been earned yet, so these three are empty lists, sent on the period all the
    // same.
    EXPECT_EQ(sent[1] - sent[0], Coop::kEchoesEveryMs);
    EXPECT_EQ(sent[2] - sent[1], Coop::kEchoesEveryMs);
    // An earned trophy goes in the list; a repeat does not.
    Coop::NoteGameTrophyUnlock(12);
    Coop::NoteGameTrophyUnlock(12);
    while (Count(qmcoop::Envelope::kTrophies) == 0) {
        NextPass(pass);
    }
    EXPECT_EQ(Outbox(qmcoop::Envelope::kTrophies)[0].trophies().ids_size(), 1);
    // Off: no trophy list at all, and no unlock is kept.
    Coop::trophy_board_active.store(false);
    Coop::NoteGameTrophyUnlock(13);
    // Both kinds are summed because the list moved from one to the other when it gained its first
    // id.
    const std::size_t lists = Count(kNoBody) + Count(qmcoop::Envelope::kTrophies);
    for (int i = 0; i < 8; ++i) {
        NextPass(pass);
    }
    EXPECT_EQ(Count(kNoBody) + Count(qmcoop::Envelope::kTrophies), lists);
    const std::lock_guard lock(Coop::trophy_mutex);
    // The id earned while the board was active stays in the list after it is turned off; only 13
    // is missing.
    EXPECT_EQ(Coop::trophies_earned_in_party, (std::vector<s32>{12}));
}

TEST_F(BoardsClient, EchoesReachTheServiceOnce) {
    // Brings the session up and waits for the hello, so that a service is there to receive the
    // echoes.
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }));
    {
        const std::lock_guard lock(Coop::echo_board_mutex);
        Coop::echoes_to_post = {{50, 0x2000}, {-3, 0}};
    }
    Coop::BoardsPass pass(now);
    for (int i = 0; i < 8; ++i) {
        NextPass(pass);
        // The service has to be stepped along with the client, or the posted echoes would never be
        // read on its side.
        service.Step(now);
    }
    const std::vector<qmcoop::Envelope> got = service.Got(kEchoes);
    // Both kills travel in one envelope and the queue is emptied, so the later passes find nothing
    // to send again. A negative amount arrives unchanged.
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].echoes().kills_size(), 2);
    EXPECT_EQ(got[0].echoes().kills(0).amount(), 50);
    EXPECT_EQ(got[0].echoes().kills(1).amount(), -3);
    const std::lock_guard lock(Coop::echo_board_mutex);
    EXPECT_TRUE(Coop::echoes_to_post.empty());
}

TEST_F(BoardsClient, ACutsceneVoteWakesTheClientAndRidesOnTheRow) {
    Coop::PostBoardVitals(Row(Vital::Up), {});
    Coop::BoardsPass pass(now);
    NextPass(pass);
    const s64 first = now;
    Coop::NoteCutsceneVote(3);
    Coop::NoteCutsceneVote(3); // the same vote is no change
    // No new row is posted here: the pass puts the vote and the vial count on the row it already
    // has.
    Coop::own_vials.store(4);
    NextPass(pass);
    // Only the pause has gone by, so the vote cut the wait short.
    EXPECT_EQ(now, first + Coop::kBoardsPauseMs);
    const std::vector<qmcoop::Envelope> posts = Outbox(kVitals);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].vitals().board_a(), 3u);
    EXPECT_EQ(posts[1].vitals().vials(), 4u);
    // The period starts over from the woken post.
    const s64 woken = now;
    while (Count(kVitals) == 2) {
        NextPass(pass);
    }
    EXPECT_EQ(now, woken + Coop::kVitalsEveryMs);
}

TEST(BoardName, TheOnlineIdsOrSixteenRandomHexDigits) {
    struct Case {
        int id_at_try; ///< 0: never
        int pauses;
        bool from_id;
    };
    // Each failed try is followed by a pause, so an id at try 61 costs 60. After 120 pauses the
    // client gives up, and an id that would come at try 121 is too late.
    for (const Case& c : {Case{1, 0, true}, Case{61, 60, true}, Case{120, 119, true}, Case{0, 120, false},
                          Case{121, 120, false}}) {
        SCOPED_TRACE(c.id_at_try);
        int tries = 0;
        int pauses = 0;
        const std::string name = Coop::ChooseBoardName(
            {},
            [&] {
                ++tries;
                // The count starts at 1 here, so an id_at_try of 0 never matches and the id stays
                // empty.
                return tries == c.id_at_try ? std::string("Qm-1") : std::string();
            },
            [&](std::stop_token) { ++pauses; });
        EXPECT_EQ(pauses, c.pauses);
        if (c.from_id) {
            // The name is the id's bytes in lower-case hex: Q is 51, m is 6d, the dash is 2d and 1
            // is 31.
            EXPECT_EQ(name, "516d2d31");
        } else {
            ASSERT_EQ(name.size(), 16u);
            EXPECT_TRUE(std::all_of(name.begin(), name.end(),
                                    [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }))
                << name;
        }
    }
    // A stop ends the tries at once.
    std::stop_source stop;
    stop.request_stop();
    int tries = 0;
    // The id is on offer at the first try, yet it is never asked for, and the caller still gets a
    // usable random name.
    EXPECT_EQ(Coop::ChooseBoardName(stop.get_token(), [&] { ++tries; return std::string("Qm-1"); },
                                    [](std::stop_token) {})
                  .size(),
              16u);
    EXPECT_EQ(tries, 0);
}

TEST_F(BoardsClient, BoardsFromTheServiceKeepOnlyUsableRows) {
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }));
    qmcoop::Envelope maps;
    const auto add_map = [&](const std::string& member, u32 map) {
        auto* entry = maps.mutable_map_board()->add_entries();
        entry->set_member(member);
        entry->set_map(map);
    };
    add_map("", 0x2000);          // no member
    add_map("bb22", 0xFFFFFFFF);  // no usable map
    add_map("bb22", 0x2000);
    add_map("bb22", 0x3000);      // named twice
    add_map("cc33", 0);           // on no map
    add_map("dd44", 0x2000);
    add_map("aa11", 0x2000);
    add_map("ee55", 0x2000);      // a fifth member
    service.Push(maps, now);
    qmcoop::Envelope rests;
    const auto add_rest = [&](const std::string& member, s32 lamp) {
        auto* entry = rests.mutable_rest_board()->add_entries();
        entry->set_member(member);
        entry->set_lamp(lamp);
    };
    add_rest("bb22", -1);
    add_rest("bb22", 4);
    add_rest("", 5);
    service.Push(rests, now);
    qmcoop::Envelope echoes;
    // The echo is pushed last as a marker: once the ledger has counted it, the boards pushed
    // before it have been handled.
    echoes.mutable_echoes()->add_kills()->set_amount(80);
    service.Push(echoes, now);
    ASSERT_TRUE(StepUntil([&] {
        const std::lock_guard lock(Coop::echo_board_mutex);
        return Coop::echo_ledger.ReceivedCount() == 1;
    }));
    {
        const std::lock_guard lock(Coop::map_board_mutex);
        // The service's order is kept. The dropped first row of bb22 does not use up the name, so
        // its second row counts and the third is the repeat. Map 0 is a valid entry, and ee55 is
        // left out because four rows are already held.
        EXPECT_EQ(Coop::map_board, (std::vector<Core::Quillmoor::MemberMap>{
                                       {"bb22", 0x2000}, {"cc33", 0}, {"dd44", 0x2000}, {"aa11", 0x2000}}));
        EXPECT_EQ(Coop::map_board_member, "aa11");
        // The test clock is in milliseconds and the board time in nanoseconds.
        EXPECT_EQ(Coop::map_board_time, now * 1'000'000);
    }
    // A board whose body does not decode goes whole; the board before stays.
    qmcoop::Envelope broken;
    broken.mutable_map_board()->add_entries()->set_member("ff66");
    std::string bytes = broken.SerializeAsString();
    bytes.pop_back(); // the entry's text now runs past the end
    service.PushMessage(std::vector<u8>(bytes.begin(), bytes.end()), now);
    qmcoop::Envelope after;
    // A second echo marks the point where the broken board has been dealt with; it also shows that
    // the connection outlives such a message.
    after.mutable_echoes()->add_kills()->set_amount(81);
    service.Push(after, now);
    ASSERT_TRUE(StepUntil([&] {
        const std::lock_guard lock(Coop::echo_board_mutex);
        return Coop::echo_ledger.ReceivedCount() == 2;
    }));
    {
        const std::lock_guard lock(Coop::map_board_mutex);
        EXPECT_EQ(Coop::map_board.size(), 4u);
    }
    const std::lock_guard lock(Coop::rest_board_mutex);
    // Lamp -1 and the empty member name are refused, which leaves the row with lamp 4.
    ASSERT_EQ(Coop::rest_board.size(), 1u);
    EXPECT_EQ(Coop::rest_board[0].member, "bb22");
    EXPECT_EQ(Coop::rest_board[0].lamp, 4);
    EXPECT_FALSE(Coop::rest_board[0].has_position);
}

} // namespace boards_client_test
} // namespace
} // namespace SessionTest
