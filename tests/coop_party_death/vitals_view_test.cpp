// The party's vitals view: the service's board joined with the peers' direct
// records, which arrive as peer frames through the dispatcher; the invader's
// row and the rows of players outside the game's session are left out, and
// the session names are searched at most once a second, on the game thread.

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "coop_party_death/party_death_test_base.h"
#include "model/rules/coop_frame.h"
#include "model/rules/map_boards.h"
#include "model/rules/vitals_text.h"

namespace PartyDeathTest {
namespace {

using Core::Quillmoor::BoardMemberOfOnlineId;

const std::string kHostId = "host-1";
const std::string kThirdId = "third-2";
const std::string kInvaderId = "invader-3";
const std::string kHost = BoardMemberOfOnlineId(kHostId);
const std::string kThird = BoardMemberOfOnlineId(kThirdId);
const std::string kInvader = BoardMemberOfOnlineId(kInvaderId);

// The game's session as the session-member seams answer it.
std::mutex session_mutex;
std::vector<u64> session_members;
std::map<u64, std::string> board_names; ///< a member without an entry is not found
int searches = 0;
std::vector<std::thread::id> search_threads;

std::vector<u64> OtherMembers() {
    const std::lock_guard lock(session_mutex);
    ++searches;
    return session_members;
}

std::optional<std::string> BoardNameOf(u64 member, std::span<const std::string> ids, bool) {
    const std::lock_guard lock(session_mutex);
    search_threads.push_back(std::this_thread::get_id());
    const auto found = board_names.find(member);
    if (found == board_names.end()) {
        return std::nullopt;
    }
    return found->second;
}

class VitalsView : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_seams.other_session_members = &OtherMembers;
        Coop::party_death_seams.session_member_board_name = &BoardNameOf;
        const std::lock_guard lock(session_mutex);
        session_members.clear();
        board_names.clear();
        searches = 0;
        search_threads.clear();
    }

    /// A direct vitals frame from the peer, filed through the dispatcher.
    void Direct(const std::string& online_id, u16 port, MemberVitals row,
                std::vector<Core::Quillmoor::ReviveHitTotal> totals = {}) {
        const std::string text = Core::Quillmoor::EncodeVitalsUpdate(row, totals);
        Coop::PeerFrame frame;
        frame.type = Core::Quillmoor::kCoopFrameVitals;
        frame.payload.assign(text.begin(), text.end());
        frame.from = {0x7F000001, port};
        frame.online_id = online_id;
        server.frames.push_back(std::move(frame));
        Coop::TakeDirectDamage();
    }

    void Forget() {
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_board = {};
            Coop::hostile_vitals.clear();
            Coop::vitals_heard_at.reset();
        }
        {
            const std::lock_guard lock(Coop::direct_boards_mutex);
            Coop::direct_vitals_inbox.Clear();
        }
        server.invader.clear();
        OutOfSession();
        Coop::party_controller.reset();
        Coop::in_session_world = false;
        const std::lock_guard lock(session_mutex);
        session_members.clear();
        board_names.clear();
    }

    static std::vector<std::string> Names(const Coop::VitalsView& view) {
        std::vector<std::string> names;
        for (const MemberVitals& row : view.board.rows) {
            names.push_back(row.member);
        }
        return names;
    }
};

TEST_F(VitalsView, JoinsTheBoardWithTheDirectRecordsAndFiltersTheRows) {
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::vector<std::string> rows;
        s64 age;
    };
    const std::vector<Case> cases = {
        {"no board", [] {}, {}, Coop::kNeverHeardAge},
        {"direct records alone",
         [this] { Direct(kHostId, 1, Row(kHost, Vital::Up)); },
         {kHost},
         0},
        {"a board 1500 ms old",
         [this] { Board({Row("guest", Vital::Up), Row(kHost, Vital::Down)}, 1500); },
         {"guest", kHost},
         1500},
        {"a direct record 2000 ms old is merged",
         [this] {
             Board({Row("guest", Vital::Up)}, 5000);
             Direct(kHostId, 1, Row(kHost, Vital::Up));
             clock->Advance(2000);
         },
         {"guest", kHost},
         0},
        {"a direct record 2001 ms old is dropped",
         [this] {
             Board({Row("guest", Vital::Up)}, 5000);
             Direct(kHostId, 1, Row(kHost, Vital::Up));
             clock->Advance(2001);
         },
         {"guest"},
         7001},
        {"the invader's row goes, the order stays",
         [this] {
             server.invader = kInvader;
             Board({Row(kThird, Vital::Up), Row(kInvader, Vital::Up), Row("guest", Vital::Up), Row(kHost, Vital::Up)});
         },
         {kThird, "guest", kHost},
         0},
        {"outside a session every row stays",
         [this] {
             OutOfSession();
             Board({Row("guest", Vital::Up), Row(kHost, Vital::Up), Row(kThird, Vital::Up)});
         },
         {"guest", kHost, kThird},
         0},
        {"no other members: only the own row",
         [this] {
             Party();
             Board({Row(kHost, Vital::Up), Row("guest", Vital::Up), Row(kThird, Vital::Up)});
         },
         {"guest"},
         0},
        {"a member in the session keeps its row",
         [this] {
             Party();
             session_members = {7};
             board_names = {{7, kThird}};
             Board({Row(kHost, Vital::Up), Row("guest", Vital::Up), Row(kThird, Vital::Up)});
         },
         {"guest", kThird},
         0},
        {"an unknown member keeps every row",
         [this] {
             Party();
             session_members = {7, 8};
             board_names = {{7, kThird}};
             Board({Row(kHost, Vital::Up), Row("guest", Vital::Up), Row(kThird, Vital::Up)});
         },
         {kHost, "guest", kThird},
         0},
        {"a hostile session name is dropped",
         [this] {
             Party();
             session_members = {7, 8};
             board_names = {{7, kThird}, {8, kInvader}};
             MemberVitals invader = Row(kInvader, Vital::Up);
             invader.hostile = true;
             Board({Row("guest", Vital::Up), Row(kThird, Vital::Up), invader});
             // The invader's own row arrives straight from its peer as well.
             Direct(kInvaderId, 9, Row(kInvader, Vital::Up));
         },
         {"guest", kThird},
         0},
    };
    for (const Case& c : cases) {
        // Each case stands alone: a fresh board, inbox and session, and the
        // name cache due for a refresh.
        Forget();
        clock->Advance(1000);
        c.setup();
        const Coop::VitalsView view = Coop::ReadVitalsBoard();
        EXPECT_EQ(Names(view), c.rows) << c.what;
        EXPECT_EQ(view.age, c.age) << c.what;
        EXPECT_EQ(view.member, "guest") << c.what;
    }
}

TEST_F(VitalsView, TheSessionNamesAreCachedForASecond) {
    Party();
    session_members = {7};
    board_names = {{7, kThird}};
    Board({Row("guest", Vital::Up), Row(kThird, Vital::Up), Row(kHost, Vital::Up)});
    EXPECT_EQ(Names(Coop::ReadVitalsBoard()), (std::vector<std::string>{"guest", kThird}));
    EXPECT_EQ(searches, 1);

    // The host joins the session: 999 ms later the cached list still holds.
    {
        const std::lock_guard lock(session_mutex);
        session_members = {7, 8};
        board_names[8] = kHost;
    }
    clock->Advance(999);
    EXPECT_EQ(Names(Coop::ReadVitalsBoard()), (std::vector<std::string>{"guest", kThird}));
    EXPECT_EQ(searches, 1);
    clock->Advance(1);
    EXPECT_EQ(Names(Coop::ReadVitalsBoard()), (std::vector<std::string>{"guest", kThird, kHost}));
    EXPECT_EQ(searches, 2);
}

TEST_F(VitalsView, TheNewestRecordOfAMemberWins) {
    // The host reconnects under a new port: its older record (down) stays in
    // the inbox beside the newer one (up).
    Board({Row("guest", Vital::Up), Row(kHost, Vital::Up)}, 100);
    MemberVitals before = Row(kHost, Vital::Down);
    before.hp = 1;
    Direct(kHostId, 1, before);
    clock->Advance(300);
    MemberVitals after = Row(kHost, Vital::Up);
    after.hp = 640;
    Direct(kHostId, 2, after);
    // The newer record sits at the lower peer key too: order by time, not key.
    Direct(kThirdId, 3, Row(kThird, Vital::Dead));
    const Coop::VitalsView view = Coop::ReadVitalsBoard();
    ASSERT_EQ(Names(view), (std::vector<std::string>{"guest", kHost, kThird}));
    EXPECT_EQ(view.board.rows[1].vital, Vital::Up);
    EXPECT_EQ(view.board.rows[1].hp, 640);
    EXPECT_EQ(view.board.rows[2].vital, Vital::Dead);
}

TEST_F(VitalsView, APeerCannotSpeakForAnotherMember) {
    Direct(kHostId, 1, Row(kThird, Vital::Dead));
    Direct("", 2, Row(kHost, Vital::Dead));
    const Coop::VitalsView view = Coop::ReadVitalsBoard();
    EXPECT_TRUE(view.board.rows.empty());
    EXPECT_EQ(view.age, Coop::kNeverHeardAge);
}

TEST_F(VitalsView, OtherThreadsReadTheCacheAndNeverSearch) {
    Party();
    session_members = {7};
    board_names = {{7, kThird}};
    Board({Row("guest", Vital::Up), Row(kThird, Vital::Up), Row(kHost, Vital::Up)});
    Coop::party_death_hook_installed = true;

    // An overlay thread reads the view over and over beside the game's ticks.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::thread overlay([&] {
        while (!stop.load() || reads.load() == 0) {
            const Coop::VitalsView view = Coop::ReadVitalsBoard();
            const std::vector<std::string> names = Names(view);
            // Before the first search every row stays; after it the host's goes.
            if (names != std::vector<std::string>{"guest", kThird, kHost} &&
                names != std::vector<std::string>{"guest", kThird}) {
                ++wrong;
            }
            ++reads;
        }
    });
    for (int frame = 0; frame < 200; ++frame) {
        Coop::TickPartyDeath();
        Board({Row("guest", Vital::Up), Row(kThird, Vital::Up), Row(kHost, Vital::Up)});
        clock->Advance(16);
    }
    stop = true;
    overlay.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
    const std::lock_guard lock(session_mutex);
    ASSERT_FALSE(search_threads.empty());
    for (const std::thread::id& id : search_threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    // 200 frames of 16 ms: a search at most once a second.
    EXPECT_LE(searches, 4);
}

} // namespace
} // namespace PartyDeathTest
