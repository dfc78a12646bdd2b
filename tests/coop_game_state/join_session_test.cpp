// The game's session as the party sees it, over the synthetic image with the
// co-op install in place: the other members and the host's room for more, the
// members' board names searched in their identity memory, the vitals view and
// the party observation of the hooked per-frame routine, the team session's
// open and join through fakes of the game's routines, the lamp step at the
// hooked "HealingFountain.Availability.Host" and a guest sent to a lamp.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/rules/lamps.h"
#include "model/rules/map_boards.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace join_session_test {

namespace Coop = Core::Quillmoor::Coop;
using Coop::SummonPlacementDescriptor;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;

// These constants are offsets into the game image, not addresses, so they are added to the mapped
// base before use. The two map ids below are chosen to differ, so a field that holds the host's
// map can be told from one that holds the guest's.
constexpr u64 kPerFrameRoutine = 0x1872360;
constexpr u64 kLampSite = 0x12F836E;
constexpr u64 kSameMember = 0xCA1C70;
constexpr u64 kLampWarp = 0x132E050;
constexpr u32 kHere = 0x0B010000;
constexpr u32 kThere = 0x0C020000;

// Nanoseconds of a hand-driven steady clock. Time stands still unless a test adds to it, so ages
// such as "3 s old" are exact and do not depend on how fast the machine runs.
std::int64_t fake_ns = 0;
std::int64_t FakeSteady() {
    return fake_ns;
}

// Counts occurrences and resumes one character after each hit, so overlapping ones count too: "aa"
// is found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// ---- fakes of the game's session and lamp routines ----

struct SessionCall {
    // One recorded call. The two values are the leading integer arguments, or 0 where the routine
    // has fewer, and tests compare them to see that the same object travels through several
    // routines.
    std::string routine;
    u64 first = 0;
    u64 second = 0;
};

// Script and record of the fake routines: tests set the answers beforehand and read the calls and
// captured values afterwards. The fakes are plain functions entered from stubs in the image and
// get no context argument, so they reach this through the global pointer below.
struct SessionFakes {
    std::vector<SessionCall> calls;
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const SessionCall& c : calls) {
            names.push_back(c.routine);
        }
        return names;
    }
    // How they answer.
    bool open_answer = true;
    bool valid_answer = true;
    // Length that the fake serializer reports. It may exceed what the serializer really writes,
    // which lets a test claim 513 bytes without overrunning a 512-byte buffer.
    u64 serialized = 5;
    bool read_answer = true;
    s32 join_answer = 1;
    /// The join routine leaves the host's map in the transported fields.
    u32 host_map = kThere;
    u64 global = 0;
    // A copy of the bytes the reader was pointed at, taken during the call, so the check
    // afterwards does not depend on that buffer still being alive.
    std::vector<u8> read_data;
    u64 reader_table = 0;
    u64 writer_table = 0;
    // The float argument of the opener, kept apart because the call record has room for integers
    // only.
    float open_argument = 0;
};
// Points into the running fixture from SetUp to TearDown. Each fake dereferences it without a
// check, so a stub must not be entered outside that span.
SessionFakes* fakes = nullptr;

void Note(const char* routine, u64 first = 0, u64 second = 0) {
    fakes->calls.push_back({routine, first, second});
}
bool FakeOpen(u64 session, float seconds) {
    Note("open", session);
    fakes->open_argument = seconds;
    return fakes->open_answer;
}
void FakePrepare(u64 controller, u64 data, u32 one) {
    Note("prepare", controller, data);
    (void)one;
}
void FakeBuild(u64 work, u64 data) {
    Note("build", work, data);
}
bool FakeValid(u64 work) {
    Note("valid", work);
    return fakes->valid_answer;
}
// Reads the writer object by raw offsets: table pointer at +0, buffer pointer at +0x10, and the
// produced length goes to +0x30. The caller has to fill the first two before the call and read the
// third after it.
void FakeSerialize(u64 work, u64 writer) {
    Note("serialize", work, writer);
    std::memcpy(&fakes->writer_table, reinterpret_cast<const void*>(writer), 8);
    u64 buffer = 0;
    std::memcpy(&buffer, reinterpret_cast<const void*>(writer + 0x10), 8);
    // The byte count is clamped here while the length stored below is not. With 513 scripted, 512
    // bytes are written and 513 is reported. Byte i is 0xA0 + i modulo 256, so a truncated or
    // shifted copy shows in the last byte.
    for (u64 i = 0; i < std::min<u64>(fakes->serialized, 512); ++i) {
        reinterpret_cast<u8*>(buffer)[i] = static_cast<u8>(0xA0 + i);
    }
    std::memcpy(reinterpret_cast<void*>(writer + 0x30), &fakes->serialized, 8);
}
void FakeEmpty(u64 work) {
    Note("empty", work);
}
// The reader object has another layout than the writer: table pointer at +0, length at +8, buffer
// pointer at +0x10. The bytes are captured before the scripted answer is returned, so they can be
// checked for a refusal as well.
bool FakeRead(u64 work, u64 reader) {
    Note("read", work, reader);
    std::memcpy(&fakes->reader_table, reinterpret_cast<const void*>(reader), 8);
    u64 length = 0;
    u64 buffer = 0;
    std::memcpy(&length, reinterpret_cast<const void*>(reader + 8), 8);
    std::memcpy(&buffer, reinterpret_cast<const void*>(reader + 0x10), 8);
    fakes->read_data.assign(reinterpret_cast<const u8*>(buffer), reinterpret_cast<const u8*>(buffer) + length);
    return fakes->read_answer;
}
// Besides answering, this writes the host's map over the transported map field. A guest placement
// stored before the join would be lost here, so the field holds the guest's map afterwards only if
// the code writes it after this call.
s32 FakeJoin(u64 session, u64 work) {
    Note("join", session, work);
    std::memcpy(reinterpret_cast<void*>(fakes->global + 0x14C4), &fakes->host_map, 4);
    return fakes->join_answer;
}
void FakeAfterJoin() {
    Note("after join");
}
void FakeDestroy(u64 work) {
    Note("destroy", work);
}
// The signed lamp id is sign-extended into the 64-bit record, so -5 becomes 0xFFFFFFFFFFFFFFFB.
// Tests cast it back to 32 signed bits before comparing.
void FakeLampWarp(u64 zero, s32 lamp) {
    Note("lamp warp", zero, static_cast<u64>(lamp));
}
bool FakeSameMember(u64 a, u64 b) {
    Note("same member", a, b);
    return a == b;
}

// Start of the lamp warp stub. The code under test compares such known bytes before it calls a
// routine, and one test changes the byte at index 5 of this run to see the call withheld.
constexpr std::uint8_t kLampWarpPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x63, 0xC6};
/// The session opener's known bytes (push rbp .. push rax, then a VEX
/// prefix), completed as vmovss xmm0, xmm0, xmm0, and their undo.
constexpr std::uint8_t kOpenPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56,
                                          0x53, 0x50, 0xC5, 0xFA, 0x10, 0xC0};
constexpr std::uint8_t kOpenUndo[] = {0x58, 0x5B, 0x41, 0x5E, 0x41, 0x5F, 0x5D};

// Each test gets a newly mapped image with the co-op install applied, a synthetic world inside it
// and the fakes above in place of the game's session routines. The Coop state is global to the
// process, so what a test changes there has to be reset by SetUp or TearDown.
class JoinSession : public ::testing::Test {
public:
    // Done once for the suite, before any test hands unmapped addresses to the code and expects an
    // ordinary "none" back. If it fails, the suite's tests cannot be relied on to report instead
    // of crash.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    // The order matters. The environment switch and the application's parameters precede the
    // install, the world is laid out in the installed image, and the stubs go in last so that they
    // replace what the image holds at those offsets.
    void SetUp() override {
        runtime_thread_attach_host("game");
        // Drops what an earlier test in the same process left in the global co-op state.
        CoopGame::ClearCoopState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        game = std::make_unique<CoopGame::MappedGame>();
        // Starts at 1000 s rather than 0, so that subtracting an age of a few seconds stays
        // positive and does not collide with the time 0 that stands for "never heard".
        fake_ns = 1'000'000'000'000;
        Coop::SetCoopClocks(FakeSteady, nullptr);
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        ::testing::internal::GetCapturedStderr();
        // A fatal failure in SetUp keeps the test body from running, so a failed install is
        // reported here and not as a string of confusing errors later. The second check also
        // guards the direct uses of party_controller in the tests.
        ASSERT_TRUE(Coop::healing_fountain_host_availability_hook_installed);
        ASSERT_TRUE(Coop::party_controller.has_value());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        join = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        world->SetMaps({kHere, kThere}, 0);
        // Area 7 and the transform below are the guest's own placement. The join test repeats the
        // same numbers in its expected descriptor, so the two have to be changed together.
        join->SetArea(7);
        join->SetTransform(1.0f, 2.0f, 3.0f, 0.5f);
        // FakeJoin writes relative to this address, so it must be set before any stub can run.
        session.global = world->global();
        fakes = &session;
        const std::pair<u64, const void*> routines[] = {
            {0xC8F500, reinterpret_cast<const void*>(&FakePrepare)},
            {0xC90270, reinterpret_cast<const void*>(&FakeBuild)},
            {0xC90D80, reinterpret_cast<const void*>(&FakeValid)},
            {0xC90B00, reinterpret_cast<const void*>(&FakeSerialize)},
            {0xC8FBF0, reinterpret_cast<const void*>(&FakeEmpty)},
            {0xC90DD0, reinterpret_cast<const void*>(&FakeRead)},
            {0x1789010, reinterpret_cast<const void*>(&FakeJoin)},
            {0x1FF58B0, reinterpret_cast<const void*>(&FakeAfterJoin)},
            {0xC90520, reinterpret_cast<const void*>(&FakeDestroy)},
        };
        // Five offsets suffice because each call opens three pages. 0xC8F500 opens 0xC8F000 up to
        // 0xC92000, which takes in the six other routines at 0xC8FBF0 to 0xC90DD0, and 0x1788ED0
        // likewise takes in the joiner at 0x1789010. A new stub outside these ranges needs its own
        // entry.
        for (const u64 offset : {u64{0xC8F500}, u64{0x1788ED0}, u64{0x1FF58B0}, kLampWarp, kSameMember}) {
            // The install leaves some code pages without the write right.
            Writable(offset);
        }
        // Each stub begins with entry bytes the code under test recognises and then reaches the
        // fake. The undo bytes reverse the effect of those entry bytes, so that the fake sees the
        // stack as its caller left it.
        for (const auto& [offset, target] : routines) {
            CoopGame::WriteRoutineStub(*game, offset, target, CoopGame::kFunctionEntry, CoopGame::kFunctionEntryUndo);
        }
        // The opener has its own entry bytes and so cannot share the loop above.
        CoopGame::WriteRoutineStub(*game, 0x1788ED0, reinterpret_cast<const void*>(&FakeOpen), kOpenPrologue,
                                   kOpenUndo);
        // The game's own lamp warp with the bytes of its trace-site row, and a
        // member comparison at its place (it has no row with known bytes).
        CoopGame::WriteRoutineStub(*game, kLampWarp, reinterpret_cast<const void*>(&FakeLampWarp), kLampWarpPrologue);
        CoopGame::WriteRoutineStub(*game, kSameMember, reinterpret_cast<const void*>(&FakeSameMember));
        // Set by hand, since the opener and the join data reader do nothing while it is false. One
        // test clears it for that purpose, and this line restores it for the next.
        Coop::team_join_ready = true;
        Coop::invader_away = false;
        {
            // The board and its time are one unit under this mutex: a count without its matching
            // time would be judged by the wrong age.
            const std::lock_guard lock(Coop::map_board_mutex);
            Coop::map_board.clear();
            Coop::map_board_time = 0;
        }
    }
    // Undoes what would outlive the fixture. The fakes pointer refers to a member of this object,
    // and the clocks, environment switch and received placement are shared by the whole process.
    void TearDown() override {
        join.reset();
        fakes = nullptr;
        Coop::invader_away = false;
        Coop::SetCoopClocks(nullptr, nullptr);
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        const std::lock_guard lock(Coop::revuzada_placement_mutex);
        Coop::revuzada_received_host_placement = {};
    }

    // Rounds down to the page that holds the offset and opens it and the two after it, so a stub
    // that crosses a page boundary is still writable. Execute permission is kept because the stubs
    // are run from the same pages.
    void Writable(u64 offset) {
        const u64 page = (game->base() + offset) & ~u64{0xFFF};
        // A fatal assertion in a helper leaves only the helper. The test is marked failed, but its
        // caller carries on.
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(page), 0x3000, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    }
    u64 global() const { return world->global(); }
    u64 matching() const { return world->matching(); }
    // The values used here are 0 for no session, 3 for a session this player hosts and 6 for one
    // joined as a guest.
    void SessionKind(s32 kind) { world->Put(matching() + 0x124, kind); }
    // Enters the image at the hooked address, so the installed hook runs the production tick
    // instead of a test calling its parts.
    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }

    /// An identity object (0x200 bytes) and a session record pointing to it.
    u64 Identity() { return world->Allocate(0x200); }
    /// The session array of records whose identities are these; the local
    /// member's record holds `local`.
    std::vector<u64> SessionArray(const std::vector<u64>& identities, u64 local) {
        // Records are 32 bytes and the end bound is exclusive. Three identities take 96 bytes, so
        // the end is array + 96, and the extra record allocated keeps the end address inside the
        // allocation and a list of none from asking for 0 bytes.
        const u64 array = world->Allocate(32 * (identities.size() + 1));
        std::vector<u64> records;
        for (std::size_t i = 0; i < identities.size(); ++i) {
            // The identity pointer is the first field of a record. The returned values are the
            // record addresses, not the identities, because that is what the member functions take
            // and return.
            world->Put(array + 32 * i, identities[i]);
            records.push_back(array + 32 * i);
        }
        world->Put(matching() + 0xF8, array);
        world->Put(matching() + 0x100, array + 32 * identities.size());
        // The local member is told apart by its identity pointer alone. It need not be in the
        // array, and then no record is left out as the local one.
        world->Put(matching() + 0xD0, local);
        return records;
    }
    /// An online id standing alone at the address: a 0 before and after it.
    void PutId(u64 address, const std::string& id) {
        // Writes two bytes more than the id is long. "alice" put at +0x1F0 has its letters at
        // 0x1F1 to 0x1F5 and the closing 0 at 0x1F6, still inside the identity's 0x200 bytes.
        world->Put<u8>(address, 0);
        std::memcpy(reinterpret_cast<void*>(address + 1), id.data(), id.size());
        world->Put<u8>(address + 1 + id.size(), 0);
    }
    // Gives the board a number of blank rows and an age relative to the current fake time.
    // Advancing the clock afterwards makes the board older.
    void Board(std::size_t entries, std::int64_t age_ns) {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board.assign(entries, Core::Quillmoor::MemberMap{});
        Coop::map_board_time = fake_ns - age_ns;
    }
    // Lays out the fields the lamp step uses: id at +0x20, level at +0x28, blocked at +0x49 and
    // missing at +0x4A. The step clears the last two in place, so a test that runs it again has to
    // fill the record again.
    void Lamp(u64 lamp, u32 id, u8 blocked, u8 missing) {
        world->Put(lamp + 0x20, id);
        world->Put(lamp + 0x28, u32{12});
        world->Put<u8>(lamp + 0x48, 0);
        world->Put<u8>(lamp + 0x49, blocked);
        world->Put<u8>(lamp + 0x4A, missing);
    }
    // The hooked site holds the lamp record in r13. That register is the only input the test sets,
    // and the outcome is read from the record and from the global result.
    void LampHook(u64 lamp) {
        CoopGame::SiteRegisters r;
        r.r13 = lamp;
        CoopGame::CallSite(game->base() + kLampSite, r);
    }

    // Declaration order is destruction order reversed: the world and the join fakes refer to the
    // mapped game, so it is declared before them and goes after them.
    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeJoinGame> join;
    SessionFakes session;
};

// ---- members and room ----

TEST_F(JoinSession, OtherMembersInArrayOrderWithoutTheLocalOne) {
    // The local member stands in the middle, so the result shows both that it is skipped and that
    // the order of the others survives: records 0 and 2.
    const u64 a = Identity();
    const u64 local = Identity();
    const u64 b = Identity();
    const std::vector<u64> records = SessionArray({a, local, b}, local);
    EXPECT_EQ(Coop::OtherSessionMembers(), (std::vector<u64>{records[0], records[2]}));
    // The game's comparison has no row with known bytes: it is never called.
    EXPECT_EQ(session.Names(), std::vector<std::string>{});

    struct Case {
        const char* name;
        std::size_t records;
        std::size_t others;
    };
    // The array is accepted up to 8 records. With 9 the answer is 0 others, not the first 7 or 8:
    // an oversized array is refused whole instead of being cut short.
    const Case cases[] = {{"8 records", 8, 7}, {"9 records", 9, 0}, {"one, the local one", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u64> identities;
        for (std::size_t i = 0; i < c.records; ++i) {
            identities.push_back(i == 0 ? local : Identity());
        }
        SessionArray(identities, local);
        EXPECT_EQ(Coop::OtherSessionMembers().size(), c.others);
    }
    // A low, an empty, a reversed and an unreadable array give none.
    SessionArray({a, b}, local);
    // Saved before the loop overwrites the bounds. The array behind it holds two members, neither
    // of them local, so an empty answer below comes from the bounds and not from the content.
    const u64 first = world->Get<u64>(matching() + 0xF8);
    const std::pair<u64, u64> bounds[] = {
        {0x8000, 0x8040}, {first, first}, {first + 64, first}, {CoopGame::GuestPage::Unmapped(),
                                                                CoopGame::GuestPage::Unmapped() + 64}};
    // Each pair replaces both bounds before the question is asked, so no case runs with half of
    // the previous one.
    for (const auto& [begin, end] : bounds) {
        world->Put(matching() + 0xF8, begin);
        world->Put(matching() + 0x100, end);
        EXPECT_TRUE(Coop::OtherSessionMembers().empty()) << std::hex << begin;
    }
}

// Room needs a hosted session, fewer than three others counted, a board with more entries than the
// members already there, and a board heard from recently. Each refused case breaks one of these
// while the cases beside it hold the rest close to the limit.
TEST_F(JoinSession, RoomForMore) {
    struct Case {
        const char* name;
        s32 kind;
        std::size_t members;
        std::size_t board;
        std::int64_t age_ns;
        bool room;
    };
    // The age limit is inclusive: 3,000,000,000 ns still gives room and 3,100,000,000 ns does not.
    // With 2 members a board of 2 has nobody left to come, while a board of 3 has one. The count
    // of 9 is there to show that a large number is not clipped down to one that would leave room.
    const Case cases[] = {
        {"host with 3 members", 3, 3, 4, 0, false},
        {"host with 2, board of 3", 3, 2, 3, 0, true},
        {"host with 2, board of 2", 3, 2, 2, 0, false},
        {"host with 2, board of 3 just 3 s old", 3, 2, 3, 3'000'000'000, true},
        {"host with 2, board 3.1 s old", 3, 2, 3, 3'100'000'000, false},
        {"host alone, board of 2", 3, 0, 2, 0, true},
        {"host with 9 (counted whole)", 3, 9, 12, 0, false},
        {"a guest's session", 6, 1, 3, 0, false},
        {"no session", 0, 1, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionKind(c.kind);
        world->SetSessionMembers(static_cast<u32>(c.members));
        Board(c.board, c.age_ns);
        EXPECT_EQ(Coop::HostHasRoomForMore(), c.room);
    }
    // Never heard from the service.
    SessionKind(3);
    // Members and board size are those of a case that had room above, so the zero time is what
    // turns the answer to false.
    world->SetSessionMembers(2);
    {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board.assign(3, {});
        Coop::map_board_time = 0;
    }
    EXPECT_FALSE(Coop::HostHasRoomForMore());
}

// The search widens in three steps: the identity's own 512 bytes, 256 bytes behind each pointer in
// it, then 128 bytes behind pointers found there. One identity is built for each depth, and one
// has no name at all.
TEST_F(JoinSession, BoardNamesAtEachDepthOfTheSearch) {
    const std::vector<std::string> ids = {"alice", "bob_2", "carol"};
    // a: in the identity's own 512 bytes.
    const u64 at_a = Identity();
    PutId(at_a + 0x1F0, "alice");
    // b: in 256 bytes that the identity's 5th pointer points to, past
    // hostile pointers (low, unmapped, to a read-only page without a name).
    const u64 at_b = Identity();
    // Has to live to the end of the test, because an identity keeps the page's address and is
    // searched more than once.
    CoopGame::GuestPage read_only;
    read_only.MakeReadOnly();
    world->Put<u64>(at_b + 0, 0x1234);
    world->Put<u64>(at_b + 8, CoopGame::GuestPage::Unmapped());
    world->Put<u64>(at_b + 16, read_only.address());
    // The address 0xFFFFFFFFFFFFFFF7 is so close to the top that adding a 256-byte block wraps
    // round past zero. A range check done on the wrapped sum would take it for a low, valid range.
    world->Put<u64>(at_b + 24, ~u64{0} - 8);
    const u64 block_b = world->Allocate(0x100);
    // Offset 32 is the fifth 8-byte slot. The four bad pointers come first, so the name is found
    // only if the search passes over them and goes on.
    world->Put<u64>(at_b + 32, block_b);
    PutId(block_b + 0x80, "bob_2");
    // b's second level: 128 bytes behind the 3rd pointer of a first-level block.
    const u64 at_c = Identity();
    const u64 level_one = world->Allocate(0x100);
    const u64 level_two = world->Allocate(0x80);
    // Slot 31, the last one in the identity's first 256 bytes, so stopping the pointer scan one
    // slot early would miss it.
    world->Put<u64>(at_c + 0xF8, level_one);
    world->Put<u64>(level_one + 16, level_two);
    PutId(level_two + 0x40, "carol");
    // None anywhere.
    const u64 nowhere = Identity();
    // Points to itself, so following pointers without a depth limit would not end.
    world->Put<u64>(nowhere, nowhere);

    const u64 local = Identity();
    const std::vector<u64> records = SessionArray({at_a, at_b, at_c, nowhere}, local);
    using Core::Quillmoor::BoardMemberOfOnlineId;
    EXPECT_EQ(Coop::SessionMemberBoardName(records[0], ids, false), BoardMemberOfOnlineId("alice"));
    EXPECT_EQ(Coop::SessionMemberBoardName(records[1], ids, false), BoardMemberOfOnlineId("bob_2"));
    EXPECT_EQ(Coop::SessionMemberBoardName(records[2], ids, false), BoardMemberOfOnlineId("carol"));
    // No name within reach gives an empty optional rather than an empty name.
    EXPECT_EQ(Coop::SessionMemberBoardName(records[3], ids, false), std::nullopt);
    // An unreadable record and a record of a low identity give none.
    EXPECT_EQ(Coop::SessionMemberBoardName(CoopGame::GuestPage::Unmapped(), ids, true), std::nullopt);

    // The cached block of alice is overwritten, her name is now elsewhere:
    // searched again in the same call.
    std::memset(reinterpret_cast<void*>(at_a + 0x1F0), 0, 8);
    const u64 moved = world->Allocate(0x100);
    // A first-level pointer in the ninth slot, where the search finds the name after the
    // remembered place no longer holds it.
    world->Put<u64>(at_a + 0x40, moved);
    PutId(moved + 0x10, "alice");
    EXPECT_EQ(Coop::SessionMemberBoardName(records[0], ids, false), BoardMemberOfOnlineId("alice"));
    // Hostile candidates (empty, longer than any block, not an id) beside a
    // real one neither fault nor hide it.
    const std::vector<std::string> hostile = {"", std::string(600, 'x'), "bob_2 \n", "carol"};
    // The 600-character candidate is longer than the largest block searched, 512 bytes, and the
    // empty one would match anywhere if it were not passed over.
    EXPECT_EQ(Coop::SessionMemberBoardName(records[2], hostile, true), BoardMemberOfOnlineId("carol"));
    // The record holds "bob_2", while the list now has only the malformed "bob_2 \n". A place
    // remembered from the earlier list must not bring back a name that is no longer a candidate.
    EXPECT_EQ(Coop::SessionMemberBoardName(records[1], hostile, true), std::nullopt);
    // The name gone everywhere: none.
    std::memset(reinterpret_cast<void*>(moved + 0x10), 0, 8);
    // Both the remembered place and the full search fail now, so an answer here could only come
    // from stale memory.
    EXPECT_EQ(Coop::SessionMemberBoardName(records[0], ids, false), std::nullopt);
}

TEST_F(JoinSession, AtMostFifteenMembersAreLoggedWithoutAnOnlineId) {
    // The expectations count Info lines, so with that level off the count would be 0 for a reason
    // that has nothing to do with the limit.
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        GTEST_SKIP() << "Info lines are off";
    }
    const std::vector<std::string> ids = {"alice"};
    std::vector<u64> identities;
    for (int i = 0; i < 20; ++i) {
        identities.push_back(Identity());
        // A different first byte for each identity lets the logged dump be matched to its record:
        // the first one starts with A0.
        world->Put<u8>(identities.back(), static_cast<u8>(0xA0 + i));
    }
    const std::vector<u64> records = SessionArray(identities, Identity());
    ::testing::internal::CaptureStderr();
    // Twenty unnamed members asked about twice make 40 misses, yet 15 lines are expected. The
    // second round shows that the limit holds over repeated calls and not just within one pass.
    for (int round = 0; round < 2; ++round) {
        for (const u64 record : records) {
            EXPECT_EQ(Coop::SessionMemberBoardName(record, ids, true), std::nullopt);
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Quillmoor party: no online id in session member "), 15) << log.substr(0, 2000);
    EXPECT_NE(log.find(fmt::format("no online id in session member {:#x}, identity A0 00 00", records[0])),
              std::string::npos);
}

// ---- through the production tick ----

TEST_F(JoinSession, AMemberOutsideTheGamesSessionLosesItsVitalsRow) {
    using Core::Quillmoor::BoardMemberOfOnlineId;
    const std::string own = BoardMemberOfOnlineId("me");
    const std::string bob = BoardMemberOfOnlineId("bob");
    const std::string eve = BoardMemberOfOnlineId("eve");
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        // The board needs to know which row is this player's, and that row is kept although the
        // local identity below contains no online id.
        Coop::vitals_member = own;
    }
    Core::Quillmoor::VitalsBoard board;
    for (const std::string& name : {own, bob, eve}) {
        Core::Quillmoor::MemberVitals row;
        row.member = name;
        row.map = kHere;
        board.rows.push_back(row);
    }
    // The board arrives with three rows, but the game's session holds only the local member and
    // bob. The removal of eve happens in the frame that follows, so the frame has to run before
    // the view is read.
    Coop::TakeServerVitals(board);
    const u64 local = Identity();
    const u64 bob_identity = Identity();
    PutId(bob_identity + 0x20, "bob");
    SessionArray({local, bob_identity}, local);
    SessionKind(3);
    Frame();
    const Coop::VitalsView view = Coop::ReadVitalsBoard();
    std::vector<std::string> names;
    for (const auto& row : view.board.rows) {
        names.push_back(row.member);
    }
    // Both membership and order count: own first, then bob, as the server sent them.
    EXPECT_EQ(names, (std::vector<std::string>{own, bob}));
}

// Same members in both cases and one board row more in the second. That row travels through the
// per-frame routine into the party observation and decides whether the bell rings.
TEST_F(JoinSession, TheTicksPartyObservationSeesRoomForTwoMembers) {
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        GTEST_SKIP() << "Info lines are off";
    }
    Coop::party_controller->waiting = false;
    SessionKind(3);
    world->SetSessionMembers(2);
    struct Case {
        const char* name;
        std::size_t board;
        int rings;
    };
    // With room, the host's bell rings after its quiet frames; without, the
    // busy session keeps it quiet. In team mode the ring is the team join's
    // ask to open or join, which then handles the frame: no summon search.
    for (const Case c : {Case{"board of 2: no room", 2, 0}, Case{"board of 3: room", 3, 1}}) {
        SCOPED_TRACE(c.name);
        // The controller is shared by both cases. Without this reset, quiet frames or a ring from
        // the first would carry over into the second.
        Coop::party_controller->quiet_ticks = 0;
        Coop::party_controller->last_ring.reset();
        ::testing::internal::CaptureStderr();
        // 25 frames at about 16.7 ms are roughly 0.42 s. The board is stamped anew in each frame,
        // so it stays fresh and age plays no part in the result.
        for (int i = 0; i < 25; ++i) {
            Board(c.board, 0);
            Frame();
            fake_ns += 16'666'667;
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Coop::party_controller->last_ring.has_value(), c.rings == 1) << log.substr(0, 3000);
        EXPECT_EQ(Count(log, "Quillmoor party auto-rejoin started search"), 0) << log.substr(0, 3000);
    }
}

// ---- the team session ----

TEST_F(JoinSession, TheHostOpensItsSessionAndReadsItsJoinData) {
    ASSERT_TRUE(Coop::OpenTeamSession());
    ASSERT_EQ(session.Names(), (std::vector<std::string>{"open"}));
    // The game's opener expects the reload state as its session object.
    EXPECT_EQ(session.calls[0].first, join->reload_state());
    // The time given to the opener is a full day in seconds, 24 * 3600.
    EXPECT_EQ(session.open_argument, 86400.0f);

    struct Case {
        const char* name;
        bool valid;
        u64 serialized;
        std::size_t bytes;
        std::vector<std::string> calls;
    };
    // The full order of a successful read. Destroy belongs at the end of the invalid case too,
    // because the object has been built by then and has to be released whatever comes after.
    const std::vector<std::string> all = {"prepare", "build", "valid", "serialize", "destroy"};
    // Sizes from 1 to 512 are accepted. At 0 and 513 the serializer still runs, but its output is
    // dropped and no data is returned.
    const Case cases[] = {
        {"5 bytes", true, 5, 5, all},
        {"512 bytes", true, 512, 512, all},
        {"0 bytes", true, 0, 0, all},
        {"513 bytes", true, 513, 0, all},
        {"not valid", false, 5, 0, {"prepare", "build", "valid", "destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.calls.clear();
        session.valid_answer = c.valid;
        session.serialized = c.serialized;
        ::testing::internal::CaptureStderr();
        const auto data = Coop::TeamSessionJoinData();
        const std::string log = ::testing::internal::GetCapturedStderr();
        // In these cases an expected size of 0 stands for "no data", so the reader must return an
        // empty optional and not an empty vector.
        EXPECT_EQ(data.has_value(), c.bytes != 0);
        if (data) {
            ASSERT_EQ(data->size(), c.bytes);
            EXPECT_EQ((*data)[0], 0xA0);
            // Wraps like the fake does: for 512 bytes the last value is 0xA0 + 511 = 671, which is
            // 0x9F in one byte.
            EXPECT_EQ(data->back(), static_cast<u8>(0xA0 + c.bytes - 1));
        }
        EXPECT_EQ(session.Names(), c.calls);
        // The prepare call fills the block at +0x38, and the build call reads that same block.
        EXPECT_EQ(session.calls[0].first, matching() + 0x18);
        EXPECT_EQ(session.calls[0].second, matching() + 0x38);
        EXPECT_EQ(session.calls[1].second, matching() + 0x38);
        // The object the game built is the one destroyed.
        EXPECT_EQ(session.calls.back().first, session.calls[1].first);
        // The invalid case does not reach the serializer, so the captured table would be the one
        // from the case before.
        if (c.valid) {
            EXPECT_EQ(session.writer_table, game->base() + 0x53B2C80);
        }
        if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
            // The line appears for refused data as well and then says 0 bytes, even where the
            // serializer claimed 513.
            EXPECT_NE(log.find(fmt::format("the host's session join data: {} bytes", c.bytes)), std::string::npos)
                << log;
        }
    }
    // Not ready for a team join: nothing called.
    session.calls.clear();
    // The flag is tested before any game routine is entered, hence the empty call list for both
    // functions.
    Coop::team_join_ready = false;
    EXPECT_FALSE(Coop::OpenTeamSession());
    EXPECT_FALSE(Coop::TeamSessionJoinData());
    EXPECT_TRUE(session.calls.empty());
}

/// The team's session through the team join of the co-op tick: a host
/// announces its join data once per opening and its close, and a guest joins
/// the announced session with that data and its slot from the lobby.
TEST_F(JoinSession, TheTeamHostAnnouncesEachOpeningAndItsCloseAndAGuestJoinsWithTheAnnouncedData) {
    constexpr const char* kMe = "6d65";
    constexpr const char* kHost = "6f74";
    {
        const std::lock_guard lock(Coop::team_mutex);
        // The lobby, role and announced session are filled under one lock, as the tick reads them
        // together.
        Coop::lobby_member = kMe;
        Coop::lobby_playing = true;
        Coop::team_party = "p1";
        Coop::team_host = true;
        Coop::team_gate.reset();
        Coop::team_session.reset();
    }
    Coop::party_controller->waiting = false;
    Coop::party_controller->mode = 0;
    session.serialized = 5;
    // Collects the session messages from the outbox in order without removing them. The counts
    // below therefore add up over the test: 1 after opening, 2 after closing, 3 after opening
    // again.
    const auto announced = [] {
        std::vector<qmcoop::TeamSession> sessions;
        const std::lock_guard lock(Coop::stream_mutex);
        for (const qmcoop::Envelope& envelope : Coop::outbox) {
            if (envelope.has_team_session()) {
                sessions.push_back(envelope.team_session());
            }
        }
        return sessions;
    };
    // Runs one frame: calls the team join, requires that it handled the frame, moves the clock by
    // about 16.7 ms and returns what was logged.
    const auto tick = [&](bool want) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(Coop::TickTeamJoin(want));
        fake_ns += 16'666'667;
        return ::testing::internal::GetCapturedStderr();
    };
    const std::string expected_data = {'\xA0', '\xA1', '\xA2', '\xA3', '\xA4'};

    SessionKind(3);
    std::string logged;
    // Three ticks of the same open session must give a single message, so an implementation that
    // announces in each frame fails the count below.
    for (int i = 0; i < 3; ++i) {
        logged += tick(false);
    }
    std::vector<qmcoop::TeamSession> sessions = announced();
    ASSERT_EQ(sessions.size(), 1u) << logged;
    EXPECT_EQ(sessions[0].join_data(), expected_data);
    EXPECT_EQ(sessions[0].kind(), 0xFFFFFFFFu);
    EXPECT_EQ(sessions[0].sign(), 7u);
    EXPECT_EQ(sessions[0].serial(), 1u);
    EXPECT_NE(logged.find("this host's session 1 to the server (5 bytes)"), std::string::npos) << logged;

    SessionKind(0);
    logged = tick(false);
    sessions = announced();
    ASSERT_EQ(sessions.size(), 2u) << logged;
    // Empty join data is what marks a close. It carries the serial of the session it ends, so a
    // receiver can match it to the opening.
    EXPECT_TRUE(sessions[1].join_data().empty());
    EXPECT_EQ(sessions[1].serial(), 1u);
    EXPECT_NE(logged.find("this host's session 1 closed"), std::string::npos) << logged;

    // Asked to open with no session: the game's session opens; once it runs,
    // the next opening is announced with the next number.
    session.calls.clear();
    tick(true);
    const std::vector<std::string> opened = session.Names();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "open"), 1);
    // The fake opener only answers and does not change the world, so the running session has to be
    // set by hand before the next tick can announce it.
    SessionKind(3);
    tick(false);
    sessions = announced();
    ASSERT_EQ(sessions.size(), 3u);
    // The serial grows with each opening and not with each message: the close in between kept 1.
    EXPECT_EQ(sessions[2].serial(), 2u);
    EXPECT_EQ(sessions[2].join_data(), expected_data);

    // A guest: the announced session with the slot the lobby gave it.
    qmcoop::LobbyState lobby;
    lobby.mutable_team()->set_party("p1");
    lobby.mutable_team()->set_leader(kHost);
    lobby.mutable_team()->add_members()->set_member(kHost);
    qmcoop::TeamMember* me = lobby.mutable_team()->add_members();
    me->set_member(kMe);
    // The slot comes from this player's own lobby entry. The host's session carries 3 as its sign,
    // so a mix-up of the two would show as 3 in place of 5.
    me->set_sign(5);
    qmcoop::TeamSession host_session;
    host_session.set_join_data(std::string{'\x01', '\x02', '\x03'});
    host_session.set_kind(0x1234);
    host_session.set_sign(3);
    host_session.set_host(kHost);
    {
        const std::lock_guard lock(Coop::team_mutex);
        // The role, lobby state and host's session change under one lock, so a tick cannot see a
        // guest without the data it is to join with.
        Coop::team_host = false;
        Coop::team_gate = lobby;
        Coop::team_session = host_session;
    }
    // The party controller's mode is 1 for the guest part, where the host part had 0.
    Coop::party_controller->mode = 1;
    Coop::character_slot.store(0);
    SessionKind(0);
    session.calls.clear();
    logged = tick(true);
    EXPECT_NE(logged.find("joining with player slot 5"), std::string::npos) << logged;
    const std::vector<std::string> joined = session.Names();
    EXPECT_EQ(std::count(joined.begin(), joined.end(), "join"), 1) << logged;
    // The announced bytes reach the game's reader unchanged, which ties the message to the join.
    EXPECT_EQ(session.read_data, (std::vector<u8>{1, 2, 3}));
    EXPECT_EQ(world->Get<u32>(global() + 0x16F0), 0x1234u);
    EXPECT_EQ(world->Get<u8>(global() + 0x16F4), 5);
}

/// A server world whose invader is the one named.
class InvadedWorld : public Coop::ServerWorld {
public:
    std::string invader;
    // An empty name means nobody is invading, which the last case of the next test depends on.
    std::string InvaderInWorld() override { return invader; }
};

/// Two members of the game's session of which one is this world's invader
/// count as one for the team: the guest is alone and leaves after 5000 ms.
TEST_F(JoinSession, AGuestWhoseOnlyOtherMemberIsTheInvaderLeavesAfterFiveSeconds) {
    using Core::Quillmoor::BoardMemberOfOnlineId;
    const u64 local = Identity();
    const u64 bob_identity = Identity();
    PutId(bob_identity + 0x20, "bob");
    SessionArray({local, bob_identity}, local);
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = BoardMemberOfOnlineId("me");
        Coop::lobby_playing = true;
        Coop::team_party = "p1";
        Coop::team_host = false;
        Coop::team_gate.reset();
        Coop::team_session.reset();
    }
    Coop::party_controller->waiting = false;
    Coop::party_controller->mode = 1;
    Coop::character_slot.store(0);
    InvadedWorld server;
    // The server is a local object behind a process-wide pointer, so it has to be unregistered
    // before this function returns.
    Coop::SetServerWorld(&server);
    struct Case {
        const char* name;
        const char* invader; ///< its online id; none: no invader
        int leaves;
    };
    // The session has two members in each case. Only "bob" is both invader and member, leaving a
    // team of one. "eve" is not in this session, so subtracting her without checking membership
    // would wrongly leave the guest alone.
    const Case cases[] = {
        {"the other member invades: alone", "bob", 1},
        {"an invader elsewhere: two members", "eve", 0},
        {"no invader: two members", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.invader = c.invader != nullptr ? BoardMemberOfOnlineId(c.invader) : std::string{};
        SessionKind(6);
        ::testing::internal::CaptureStderr();
        // 330 frames of 16.666667 ms are about 5500 ms. The 5000 ms limit is passed after some 300
        // frames, and the remaining ones show that the leave is logged once and not repeated.
        for (int i = 0; i < 330; ++i) {
            EXPECT_TRUE(Coop::TickTeamJoin(false));
            fake_ns += 16'666'667;
        }
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(logged, "alone in the session; leaving it to join the host's next"), c.leaves)
            << logged.substr(0, 3000);
        // Ends the session and lets one tick see it, so that time spent alone in this case does
        // not count in the next.
        SessionKind(0);
        EXPECT_TRUE(Coop::TickTeamJoin(false));
    }
    Coop::SetServerWorld(nullptr);
}

TEST_F(JoinSession, AGuestJoinsTheHostsSessionWhereItStands) {
    // The values SetUp gave the world, in descriptor form: map, position, yaw and area.
    const SummonPlacementDescriptor own{kHere, 1.0f, 2.0f, 3.0f, 0.5f, 7};
    // Join data of 0 or 513 bytes: nothing called.
    for (const std::size_t size : {std::size_t{0}, std::size_t{513}}) {
        const std::vector<u8> data(size, 0x11);
        EXPECT_EQ(Coop::JoinTeamSession(data, 0x1234, 2), 0) << size;
    }
    EXPECT_TRUE(session.calls.empty());

    // A refusing reader: nothing written, the object still destroyed.
    const std::vector<u8> data = {1, 2, 3, 4, 5, 6};
    session.read_answer = false;
    // A marker that is neither of the two maps, so an unwanted write to the field would show
    // whichever map it stored.
    world->Put<u32>(global() + 0x14C4, 0x0D000000);
    EXPECT_EQ(Coop::JoinTeamSession(data, 0x1234, 2), 0);
    EXPECT_EQ(session.Names(), (std::vector<std::string>{"empty", "read", "destroy"}));
    EXPECT_EQ(session.calls[2].first, session.calls[0].first);
    EXPECT_EQ(session.read_data, data);
    EXPECT_EQ(session.reader_table, game->base() + 0x53B2BE0);
    EXPECT_EQ(world->Get<u32>(global() + 0x16F0), 0u);
    EXPECT_EQ(world->Get<u32>(global() + 0x14C4), 0x0D000000u);
    EXPECT_EQ(world->Get<u8>(global() + 0x1648), 0);
    EXPECT_EQ(world->Get<u32>(join->summon_root() + 0xA98), 0u);

    // A successful join: the guest's own placement stands in the transported
    // fields (the game's join left the host's map there) and is the received one.
    session.calls.clear();
    session.read_answer = true;
    session.join_answer = 5;
    // The slot is stored as one byte: 0x102 leaves 0x02 in the field. The return value is the
    // joiner's own answer, here 5.
    EXPECT_EQ(Coop::JoinTeamSession(data, 0x1234, 0x102), 5);
    EXPECT_EQ(session.Names(), (std::vector<std::string>{"empty", "read", "join", "after join", "destroy"}));
    EXPECT_EQ(session.calls[2].first, join->reload_state());
    // The object handed to the joiner is the one that was emptied, filled by the reader and is
    // destroyed at the end.
    EXPECT_EQ(session.calls[2].second, session.calls[0].first);
    EXPECT_EQ(session.calls[4].first, session.calls[0].first);
    EXPECT_EQ(world->Get<u32>(global() + 0x16F0), 0x1234u);
    EXPECT_EQ(world->Get<u8>(global() + 0x16F4), 0x02);
    // The joiner has just put kThere into 0x14C4, so finding kHere proves that the guest's
    // placement is written after the join.
    for (const u64 field : {0x14C0, 0x14C4, 0x1644}) {
        EXPECT_EQ(world->Get<u32>(global() + field), kHere) << std::hex << field;
    }
    // Positions are four floats with a fourth component of 1.
    for (const u64 field : {0x14A0, 0x14D0, 0x1620}) {
        EXPECT_EQ((world->Get<std::array<float, 4>>(global() + field)), (std::array<float, 4>{1, 2, 3, 1}))
            << std::hex << field;
    }
    // The yaw stands alone in the second component, and the other three are 0.
    for (const u64 field : {0x14B0, 0x14E0, 0x1630}) {
        EXPECT_EQ((world->Get<std::array<float, 4>>(global() + field)), (std::array<float, 4>{0, 0.5f, 0, 0}))
            << std::hex << field;
    }
    EXPECT_EQ(world->Get<u32>(global() + 0x1640), 7u);
    EXPECT_EQ(world->Get<u8>(global() + 0x1648), 1);
    EXPECT_EQ(world->Get<u32>(join->summon_root() + 0xA98), 1u);
    {
        // The received placement is guarded by its own mutex, and its descriptor means something
        // only while valid is set.
        const std::lock_guard lock(Coop::revuzada_placement_mutex);
        EXPECT_TRUE(Coop::revuzada_received_host_placement.valid);
        EXPECT_TRUE(Coop::IsSameSummonPlacement(Coop::revuzada_received_host_placement.descriptor, own));
    }

    // Without a readable placement of its own the guest does not join.
    session.calls.clear();
    // Makes the guest's position unreadable. The placement is read before the first game routine,
    // so the attempt ends without an object to clean up.
    join->CutTransformChain();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Coop::JoinTeamSession(data, 0x1234, 2), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(session.calls.empty());
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        EXPECT_NE(log.find("Quillmoor team join: no spot to join from (invalid_transform)"), std::string::npos)
            << log;
    }
}

// The bytes of each routine in a step are compared before the first one is called. With only the
// joiner changed, even the "empty" call that starts the sequence does not happen, so no
// half-finished join is left behind.
TEST_F(JoinSession, ARoutineThatChangedIsNeverCalledNorAnyOfItsStep) {
    const std::vector<u8> data = {1, 2, 3};
    struct Case {
        const char* name;
        u64 routine;
    };
    // The destroyer changed: no join data object is built at all.
    const Case cases[] = {{"destroyer", 0xC90520}, {"reader", 0xC90DD0}, {"joiner", 0x1789010}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One altered byte is enough to reject the routine. It is put back after each case so that
        // the next one has a single changed routine.
        const u8 kept = *game->at(c.routine);
        *game->at(c.routine) = 0xC3;
        session.calls.clear();
        EXPECT_EQ(Coop::JoinTeamSession(data, 1, 1), 0);
        // Reading the join data ends with the same destroyer, so it is refused too when that
        // routine differs.
        if (c.routine == 0xC90520) {
            EXPECT_FALSE(Coop::TeamSessionJoinData());
        }
        EXPECT_EQ(session.Names(), std::vector<std::string>{});
        *game->at(c.routine) = kept;
    }
    // The game's lamp warp changed: the trip to a lamp outside the table
    // calls nothing.
    *game->at(kLampWarp + 5) = 0x90;
    session.calls.clear();
    EXPECT_EQ(Coop::StartTripToLamp(-5), std::nullopt);
    EXPECT_EQ(session.Names(), std::vector<std::string>{});
    // The lamp id is stored before the warp routine is checked, so it remains although no warp
    // took place.
    EXPECT_EQ(world->Get<s32>(global() + 0x1528), -5);
}

// ---- lamps ----

TEST_F(JoinSession, LampsOpenToThePartyThroughTheHookedSite) {
    const u64 player = world->local();
    struct Case {
        const char* name;
        u8 blocked;
        u8 missing;
        bool invading;
        bool effect;
        s32 kind;
        const char* result;
        u8 blocked_after;
        u8 missing_after;
    };
    // The player gets effect 9001 at the first case that has it and keeps it.
    const Case cases[] = {
        {"neither", 0, 0, false, false, 3, "already_allowed", 0, 0},
        {"outside a session without 9001", 1, 1, false, false, 0, "not_multiplayer_host", 1, 1},
        {"in session", 1, 1, false, false, 6, "applied", 0, 0},
        {"in a host's session, missing only", 0, 1, false, false, 3, "applied", 0, 0},
        {"invading", 1, 1, true, true, 3, "invader", 1, 1},
        {"effect 9001 outside a session", 1, 1, false, true, 0, "applied", 0, 1},
        {"missing only, outside a session with 9001", 0, 1, false, true, 0, "not_multiplayer_host", 0, 1},
    };
    bool has_effect = false;
    // Each case takes a new id, the first being 101, since the step remembers lamps by id for its
    // log lines.
    u32 id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 lamp = world->Allocate(0x50);
        Lamp(lamp, ++id, c.blocked, c.missing);
        Coop::invader_away = c.invading;
        SessionKind(c.kind);
        // The effect is added once only; adding it again would put a second entry on the player.
        if (c.effect && !has_effect) {
            world->AddEffect(player, 9001);
            has_effect = true;
        }
        LampHook(lamp);
        const Coop::HealingFountainAvailability& r = Coop::healing_fountain_availability;
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.object, lamp);
        EXPECT_EQ(r.blocked_before, c.blocked != 0);
        EXPECT_EQ(world->Get<u8>(lamp + 0x49), c.blocked_after);
        EXPECT_EQ(world->Get<u8>(lamp + 0x4A), c.missing_after);
        // While invading, the effect is reported as absent even though the player has it in that
        // case.
        EXPECT_EQ(r.has_effect_9001, c.effect && !c.invading);
        EXPECT_EQ(r.blocked_after, c.blocked_after != 0);
    }
    // An unreadable record is left to the game (the site's own read of it
    // would fault, so the step is asked directly).
    Core::GuestRegisterSnapshot unreadable{};
    unreadable.r13 = CoopGame::GuestPage::Unmapped();
    Coop::ApplyHealingFountainHostAvailability(&unreadable);
    EXPECT_EQ(Coop::healing_fountain_availability.result, "invalid_object");
    EXPECT_EQ(Coop::healing_fountain_availability.object, unreadable.r13);
}

TEST_F(JoinSession, TheCaptureCopiesTheLampOutcome) {
    const QmTest::TempDir dir;
    const auto capture = dir / "capture.jsonl";
    ASSERT_TRUE(Coop::OpenCapture(capture.string()));
    SessionKind(3);
    const u64 lamp = world->Allocate(0x50);
    // Only the blocked byte is set, so the captured line should show it going from true to false.
    Lamp(lamp, 77, 1, 0);
    LampHook(lamp);
    // Closed before another process reads the capture, so that the lines are complete on disk.
    Coop::CloseCapture();
    // Python's json module reads the line of the lamp site.
    const char* script = R"(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
hit = [l for l in lines if l.get("site") == "HealingFountain.Availability.Host"][0]
r = hit["healing_fountain_availability"]
print(r["result"], int(r["object"], 16) == int(sys.argv[2]), r["blocked_before"], r["blocked_after"])
)";
    // The capture writes the address as hexadecimal text and the argument passes it in decimal, so
    // the script compares numbers. If the site has no line, the [0] raises and the exit code
    // reports it.
    const auto python =
        QmTest::RunProcess({"/usr/bin/python3", "-c", script, capture.string(), std::to_string(lamp)});
    EXPECT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "applied True True False\n");
}

TEST_F(JoinSession, AMissingLampIsLoggedOnceAndItsUnlockAgainOnlyWhenItChanges) {
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        GTEST_SKIP() << "Info lines are off";
    }
    SessionKind(3);
    const u64 lamp = world->Allocate(0x50);
    ::testing::internal::CaptureStderr();
    // The step clears both bytes, so the record is refilled before each pass. Three identical
    // passes must give one "missing" line and one "unlocked" line.
    for (int i = 0; i < 3; ++i) {
        Lamp(lamp, 4242, 1, 1);
        LampHook(lamp);
    }
    Lamp(lamp, 4242, 1, 0);
    // Same lamp, new level: 13 in place of 12 is a change and gives a second unlock line. The
    // missing byte is 0 this time, and that count stays at 1.
    world->Put<u32>(lamp + 0x28, 13);
    LampHook(lamp);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Quillmoor lamp 4242 read its entity missing; cleared for the party"), 1) << log;
    EXPECT_EQ(Count(log, "Quillmoor lamp 4242 unlocked for the party: special=0 missing=0 level=12"), 1) << log;
    EXPECT_EQ(Count(log, "Quillmoor lamp 4242 unlocked for the party: special=0 missing=0 level=13"), 1) << log;
}

// ---- a guest sent to a lamp ----

TEST_F(JoinSession, AGuestSentToALamp) {
    const Core::Quillmoor::LampPoint& point = Core::Quillmoor::LampPoints().front();
    world->SetMaps({kHere, point.map}, 0);
    // A lamp the table does not have: the game's own lamp warp, none.
    world->Put<u8>(global() + 0x1520, 1);
    // The table has no lamp -5, so the trip falls back to the game's own warp. An empty result
    // means no placement was made by this code. The fallback stores the id and clears the
    // forced-warp byte.
    EXPECT_EQ(Coop::StartTripToLamp(-5), std::nullopt);
    EXPECT_EQ(session.Names(), (std::vector<std::string>{"lamp warp"}));
    EXPECT_EQ(session.calls[0].first, 0u);
    EXPECT_EQ(static_cast<s32>(session.calls[0].second), -5);
    EXPECT_EQ(world->Get<s32>(global() + 0x1528), -5);
    EXPECT_EQ(world->Get<u8>(global() + 0x1520), 0);
    EXPECT_TRUE(join->calls.empty());

    // A pending transition: fails at once, the forced-warp byte left.
    world->Put<u8>(global() + 0x8, 1);
    world->Put<u8>(global() + 0x1520, 1);
    EXPECT_FALSE(Coop::WarpGuestToLampPoint(point));
    EXPECT_EQ(world->Get<u8>(global() + 0x1520), 1);
    EXPECT_TRUE(join->calls.empty());
    world->Put<u8>(global() + 0x8, 0);

    // A failed select clears it.
    join->select_answer = false;
    EXPECT_FALSE(Coop::WarpGuestToLampPoint(point));
    EXPECT_EQ(world->Get<u8>(global() + 0x1520), 0);
    // Select comes after the position, rotation, map and warp calls, and no transition follows its
    // failure.
    EXPECT_EQ(join->Names(), (std::vector<std::string>{"position", "rotation", "map", "warp", "select"}));

    // A transition that does not start keeps it.
    join->calls.clear();
    join->select_answer = true;
    join->transition_answer = 0;
    // Set again because the failed select above cleared it; otherwise the check that it is kept
    // would prove nothing.
    world->Put<u8>(global() + 0x1520, 1);
    EXPECT_FALSE(Coop::WarpGuestToLampPoint(point));
    EXPECT_EQ(world->Get<u8>(global() + 0x1520), 1);
    EXPECT_EQ(join->Count("transition"), 1u);

    // The trip stores the lamp id before any warp, also when it falls back.
    join->calls.clear();
    session.calls.clear();
    // The transition answer is still 0, so this lamp, although in the table, is tried once by
    // transition and then handed to the game's warp.
    EXPECT_EQ(Coop::StartTripToLamp(point.id), std::nullopt);
    EXPECT_EQ(world->Get<s32>(global() + 0x1528), point.id);
    EXPECT_EQ(session.Names(), (std::vector<std::string>{"lamp warp"}));
    EXPECT_EQ(join->Count("transition"), 1u);

    // A started transition places the guest at the lamp's point.
    join->calls.clear();
    session.calls.clear();
    join->transition_answer = 1;
    // Now the transition starts, the point itself is returned and the fallback warp stays unused.
    const auto placed = Coop::StartTripToLamp(point.id);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(*placed, point);
    EXPECT_TRUE(session.calls.empty());
    EXPECT_EQ(world->Get<u32>(global() + 0x14C4), point.map);
    // Position with 1 as the fourth component and the yaw in the second component of the rotation,
    // the same form the join writes for a guest's own placement.
    EXPECT_EQ((world->Get<std::array<float, 4>>(global() + 0x14D0)),
              (std::array<float, 4>{point.x, point.y, point.z, 1}));
    EXPECT_EQ((world->Get<std::array<float, 4>>(global() + 0x14E0)), (std::array<float, 4>{0, point.yaw, 0, 0}));
}

} // namespace join_session_test
} // namespace
