// The game's join tasks over the synthetic image with the complete site table
// and the co-op install, through the per-frame routine it hooked: the tasks
// read and saved at a party trip's start, the summon join watch, the closed
// session opened again, the tasks put back after a trip by the re-create step
// of the players-on-this-map driver (stubs of the game's allocator, task
// constructor, list append and step virtual record their calls), the bell
// effects put back, the guest-as-host switch and the re-create requests of a
// join and a rejoin.

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_types.h"
#include "model/rules/map_boards.h"

namespace {
namespace join_tasks_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using Core::Quillmoor::SavedJoinTask;
using u64 = std::uint64_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;

// Offset from the image base of the call site that Trip runs as the game's own stage transition;
// reaching it is what makes the installed code save the remote join tasks.
constexpr u64 kStageTransition = 0x13CDE30;
// Destination of Trip and the map that Board gives for this player. Members listed on it count as
// being here after the arrival.
constexpr u32 kNextMap = 0x0B010000;
// Free places of the image for the fakes' class tables and their functions.
constexpr u64 kTaskTable = 0x5560000;
// The two tables need one filled slot each: SetUp puts kSetStepStub into the task table at
// kSetStepSlot and kAllocateStub into the allocator table at kAllocateSlot.
constexpr u64 kAllocatorTable = 0x5560100;
constexpr u64 kSetStepStub = 0x20F0000;
constexpr u64 kAllocateStub = 0x20F0100;

// What the stubs saw and how they should behave. The image calls the stubs as plain functions with
// no context argument, so this has to be a global. Assigning {} to it also drops world and base,
// which FakeAllocate and FakeConstruct need, so both must be set again after a reset.
struct GameCalls {
    std::vector<std::string> calls;
    std::vector<s32> kinds;
    std::vector<std::pair<u64, s32>> steps;
    std::vector<u64> appended;
    // Makes FakeAllocate return 0 after it has recorded the call, so a failed allocation still
    // shows in calls.
    bool allocate_nothing = false;
    // Makes FakeAllocate hand out a page that cannot be written. FakeConstruct then leaves the
    // memory alone, because its own writes would fault before the code under test could try its
    // writes.
    bool read_only_task = false;
    CoopGame::SyntheticWorld* world = nullptr;
    u64 base = 0;
    std::array<u32, 3> guest_as_host{};
    int guest_as_host_calls = 0;
};
GameCalls game_calls;

u64 QM_GAME_CALL FakeAllocate(u64, u64 size, u64 alignment) {
    game_calls.calls.push_back(fmt::format("allocate {:#x} {}", size, alignment));
    if (game_calls.allocate_nothing) {
        return 0;
    }
    if (game_calls.read_only_task) {
        // Both statics are set up on the first call only: the comma expression protects the page
        // once, and later calls return the same address. The page outlives the test, so nothing
        // may expect to write to it afterwards.
        static CoopGame::GuestPage page;
        static const bool read_only = (page.MakeReadOnly(), true);
        (void)read_only;
        return page.address();
    }
    return game_calls.world->Allocate(size);
}
// Lays out the parts of a task the tests read: class table at +0, the 32-byte member record at
// +0xC8, kind at +0xE8 and flags at +0xED. The step at +0x50 is left alone, so a step seen there
// later was set by the code under test or by FakeSetStep.
void QM_GAME_CALL FakeConstruct(u64 task, u64 member, s32 kind) {
    game_calls.calls.push_back("construct");
    game_calls.kinds.push_back(kind);
    if (game_calls.read_only_task) {
        return;
    }
    const u64 table = game_calls.base + kTaskTable;
    std::memcpy(reinterpret_cast<void*>(task), &table, 8);
    std::memcpy(reinterpret_cast<void*>(task + 0xC8), reinterpret_cast<const void*>(member), 32);
    std::memcpy(reinterpret_cast<void*>(task + 0xE8), &kind, 4);
    // A value of the constructor's own. A rebuilt task that still shows 0x22 had no saved flags
    // written over it, while one rebuilt from a saved task shows the saved flags instead.
    const std::uint8_t own_flags = 0x22;
    std::memcpy(reinterpret_cast<void*>(task + 0xED), &own_flags, 1);
}
// Receives the list address plus 8 and the address of a holder, not the task itself. It stores the
// task at the list's end pointer (+0x18) and moves that pointer by 8. There is no capacity check:
// the 0x200-byte array of the fixture has room for 64 tasks.
void QM_GAME_CALL FakeAppend(u64 list_plus_8, const u64* holder) {
    game_calls.calls.push_back("append");
    const u64 list = list_plus_8 - 8;
    u64 end = 0;
    std::memcpy(&end, reinterpret_cast<const void*>(list + 0x18), 8);
    std::memcpy(reinterpret_cast<void*>(end), holder, 8);
    end += 8;
    std::memcpy(reinterpret_cast<void*>(list + 0x18), &end, 8);
    game_calls.appended.push_back(*holder);
}
// Stands behind the task's virtual and writes the step too, so tests can tell a step set through
// the virtual, which appears in steps, from one written straight into +0x50, which does not.
void QM_GAME_CALL FakeSetStep(u64 task, s32 step) {
    game_calls.steps.emplace_back(task, step);
    std::memcpy(reinterpret_cast<void*>(task + 0x50), &step, 4);
}
void QM_GAME_CALL FakeGuestAsHost(u32 a, u32 b, u32 c) {
    game_calls.guest_as_host = {a, b, c};
    ++game_calls.guest_as_host_calls;
}

// Fixture with an empty join task list, a fake allocator and the stubbed game routines. Tests fill
// the list with AddTask and the session with Members, run frames, then compare the task memory
// with what the stubs recorded.
class JoinTasks : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        // Clears the records of the previous test first; the two pointers set below must come
        // after this or they would be lost.
        game_calls = {};
        game_calls.world = world.get();
        game_calls.base = game->base();
        // The code pages must be writable before any stub goes in. kAllocateStub needs no entry of
        // its own: it lies 0x100 after kSetStepStub, within the two pages that Writable opens
        // there.
        for (const u64 offset : {Coop::kJoinTaskConstructor, Coop::kJoinTaskAppend, Coop::kCharacterTypeSetter,
                                 kSetStepStub}) {
            Writable(offset);
        }
        CoopGame::WriteRoutineStub(*game, Coop::kJoinTaskConstructor, reinterpret_cast<const void*>(&FakeConstruct),
                                   CoopGame::kFunctionEntry, CoopGame::kFunctionEntryUndo);
        CoopGame::WriteRoutineStub(*game, Coop::kJoinTaskAppend, reinterpret_cast<const void*>(&FakeAppend),
                                   CoopGame::kFunctionEntry, CoopGame::kFunctionEntryUndo);
        CoopGame::WriteRoutineStub(*game, Coop::kCharacterTypeSetter, reinterpret_cast<const void*>(&FakeGuestAsHost),
                                   CoopGame::kFunctionEntry, CoopGame::kFunctionEntryUndo);
        CoopGame::WriteRoutineStub(*game, kSetStepStub, reinterpret_cast<const void*>(&FakeSetStep));
        CoopGame::WriteRoutineStub(*game, kAllocateStub, reinterpret_cast<const void*>(&FakeAllocate));
        // Table slots hold absolute addresses, so the image base is added to the stub's offset.
        CoopGame::SetGlobal(*game, kTaskTable + Coop::kSetStepSlot, game->base() + kSetStepStub);
        CoopGame::SetGlobal(*game, kAllocatorTable + Coop::kAllocateSlot, game->base() + kAllocateStub);
        allocator = CoopGame::MakeGameObject(*game, *world, kAllocatorTable);
        CoopGame::SetGlobal(*game, Coop::kTaskAllocatorPlace, allocator);
        // The list header keeps its first element pointer at +0x10 and its end pointer at +0x18.
        // Both pointing at array means empty, and the number of tasks is (end - first) / 8.
        list = world->Allocate(32);
        array = world->Allocate(0x200);
        world->Put(list + 0x10, array);
        world->Put(list + 0x18, array);
        CoopGame::SetGlobal(*game, Coop::kJoinTaskListPlace, list);
        local_identity = world->Allocate(0x200);
        // The same identity goes into the first record that Members builds, which is how the local
        // player can be told from the other members.
        world->Put(world->matching() + 0xD0, local_identity);
    }
    // The map board is a global that outlives the fixture. Rows left here, with their time, would
    // make the next test start with members already placed on maps.
    void TearDown() override {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board.clear();
        Coop::map_board_time = 0;
        InstalledGame::TearDown();
    }
    void Writable(u64 offset) {
        // mprotect takes page-aligned addresses, so the offset is rounded down. Two pages are
        // opened so that a stub starting near the end of the first one may run into the second.
        const u64 page = (game->base() + offset) & ~u64{0xFFF};
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(page), 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    }
    // Sets the party role directly, without a party being formed. The role is separate from the
    // session type, so tests that need both must set both.
    void Role(Core::Quillmoor::PartyRole role) {
        Coop::party_controller->mode = static_cast<u32>(role);
        Coop::character_slot = 0;
    }
    void Players(u32 count) {
        // The player count is at +0x14 of an object reached through a pointer in the global block,
        // hence the read before the write.
        world->Put<u32>(world->Get<u64>(world->global() + 0x16F8) + 0x14, count);
    }

    /// A task of the game in the list for the member record.
    u64 AddTask(u64 member, u32 kind, s32 step, std::uint8_t slot = 0, std::uint8_t flags = 0) {
        const u64 task = CoopGame::MakeGameObject(*game, *world, kTaskTable, 0x100);
        // With member 0 the record is not copied, which gives a task in the list that belongs to
        // no member.
        if (member != 0) {
            std::memcpy(reinterpret_cast<void*>(task + 0xC8), reinterpret_cast<const void*>(member), 32);
        }
        world->Put(task + 0x50, step);
        world->Put(task + 0xE8, kind);
        world->Put<std::uint8_t>(task + 0xEC, slot);
        world->Put<std::uint8_t>(task + 0xED, flags);
        // Links the task by hand rather than through FakeAppend, so game_calls.appended holds just
        // the tasks that the code under test linked itself.
        const u64 end = world->Get<u64>(list + 0x18);
        world->Put(end, task);
        world->Put(list + 0x18, end + 8);
        return task;
    }
    // Moves the end pointer back to the start of the array. The task objects stay in memory and
    // keep their addresses, and the next AddTask overwrites the first pointer. The first pointer
    // at +0x10 is not restored, so a test that changed it has to put it back.
    void ClearTasks() { world->Put(list + 0x18, array); }

    /// The session array: the local member's record and one per online id,
    /// each pointing at an identity block that holds the id.
    std::vector<u64> Members(const std::vector<std::string>& ids) {
        // One record of 32 bytes for the local player and one per id. Two ids give 96 bytes: the
        // local record at +0, the others at +32 and +64.
        const u64 records = world->Allocate(32 * (ids.size() + 1));
        world->Put(records, local_identity);
        std::vector<u64> others;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const u64 identity = world->Allocate(0x200);
            // Copies just the characters of the id, without a terminating zero.
            std::memcpy(reinterpret_cast<void*>(identity + 0x41), ids[i].data(), ids[i].size());
            world->Put(records + 32 * (i + 1), identity);
            others.push_back(records + 32 * (i + 1));
        }
        // First and end pointers of the session array. Calling Members again replaces the whole
        // session with new identity blocks, so even a repeated name gets a new identity address.
        // The returned values are record addresses; the first 8 bytes of a record are the identity
        // that saved tasks and waiting joins use as the member's id.
        world->Put(world->matching() + 0xF8, records);
        world->Put(world->matching() + 0x100, records + 32 * (ids.size() + 1));
        return others;
    }
    /// The map board, fresh now: these ids on these maps, this player "self0".
    void Board(const std::vector<std::pair<std::string, u32>>& rows, std::int64_t age_ms = 0) {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board.clear();
        for (const auto& [id, map] : rows) {
            Coop::map_board.push_back({Core::Quillmoor::BoardMemberOfOnlineId(id), map});
        }
        // This player gets a row on kNextMap in each board, whatever rows the caller passes.
        Coop::map_board_member = Core::Quillmoor::BoardMemberOfOnlineId("self0");
        Coop::map_board.push_back({Coop::map_board_member, kNextMap});
        // Milliseconds become nanoseconds before the subtraction: an age of 3100 makes the board
        // appear to have come 3,100,000,000 ns ago.
        Coop::map_board_time = Coop::SteadyNanoseconds() - age_ms * 1'000'000;
    }
    // Two frames run so that the per-frame routine has seen the session type before the test goes
    // on. Tests that call SetSessionType alone leave that to their own frames.
    void InSession(s32 type) {
        SetSessionType(type);
        Frames(2);
    }
    /// A party trip to the next map: the game's stage transition, then the
    /// arrival there until the map is played.
    std::string Trip() {
        ::testing::internal::CaptureStderr();
        // The save happens inside this call, while the tasks of the old map are still in the list.
        // The capture ends before the frames run, and their log is added to it afterwards.
        CoopGame::CallSite(game->base() + kStageTransition);
        std::string log = ::testing::internal::GetCapturedStderr();
        world->SetMaps({kNextMap}, 0);
        return log + Frames(2);
    }
    s32 Step(u64 task) const { return world->Get<s32>(task + 0x50); }

    u64 allocator = 0;
    u64 list = 0;
    u64 array = 0;
    u64 local_identity = 0;
};

// ---- the tasks read and saved ----

TEST_F(JoinTasks, TheTripStartSavesTheTasksOfKindsZeroToTwo) {
    ASSERT_EQ(Coop::party_trip_seams.save_remote_join_tasks, &Coop::SaveRemoteJoinTasks) << "set by the install";
    const std::vector<u64> members = Members({"alpha1", "beta22", "gamma3"});
    struct Case {
        u32 kind;
        bool kept;
    };
    // Six tasks of the same member that differ only in kind. The last value is -1 as a signed
    // kind, so a check for at most 2 without a lower bound would wrongly keep it.
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {0xFFFFFFFF, false}};
    std::vector<u32> expected;
    for (const Case& c : cases) {
        AddTask(members[0], c.kind, 5, 7, 0x41);
        if (c.kept) {
            expected.push_back(c.kind);
        }
    }
    InSession(3);
    const std::string log = Trip();
    std::vector<u32> kinds;
    for (const SavedJoinTask& task : Coop::saved_join_tasks) {
        kinds.push_back(static_cast<u32>(task.kind));
        EXPECT_EQ(task.id, world->Get<u64>(members[0]));
        // The slot is the low byte and the flags are the byte above it: slot 7 and flags 0x41 give
        // 0x4107.
        EXPECT_EQ(task.flags_word, 7u | (0x41u << 8));
        EXPECT_EQ(task.step, 5);
    }
    EXPECT_EQ(kinds, expected);
    EXPECT_NE(log.find("Quillmoor party trip: 3 remote join tasks saved (3 found): [kind=0 slot=7 flags=0x41 step=5] "
                       "[kind=1 slot=7 flags=0x41 step=5] [kind=2 slot=7 flags=0x41 step=5]\n"),
              std::string::npos)
        << log;
}

// A save merges by member. The new save lists the tasks found now and then the older saves whose
// member has none now. Here alpha1 goes from kind 0 at step 6 to kind 1 at step 2, while beta22
// keeps its step 6 in second place.
TEST_F(JoinTasks, ASavedTaskWithoutACurrentOneSurvivesTheNextSave) {
    const std::vector<u64> members = Members({"alpha1", "beta22"});
    const u64 a = AddTask(members[0], 0, 6);
    AddTask(members[1], 0, 6);
    Coop::SaveRemoteJoinTasks();
    ASSERT_EQ(Coop::saved_join_tasks.size(), 2u);
    // Only the first member has a task now, at another step: its old save goes.
    ClearTasks();
    AddTask(members[0], 1, 2);
    (void)a;
    Coop::SaveRemoteJoinTasks();
    ASSERT_EQ(Coop::saved_join_tasks.size(), 2u);
    EXPECT_EQ(Coop::saved_join_tasks[0].kind, 1);
    EXPECT_EQ(Coop::saved_join_tasks[0].step, 2);
    EXPECT_EQ(Coop::saved_join_tasks[1].id, world->Get<u64>(members[1]));
    EXPECT_EQ(Coop::saved_join_tasks[1].step, 6);
}

TEST_F(JoinTasks, ListsOutsideTheirBoundsReadAsNone) {
    const std::vector<u64> members = Members({"alpha1"});
    for (int i = 0; i < 16; ++i) {
        AddTask(members[0], 0, 1);
    }
    EXPECT_EQ(Coop::CurrentJoinTasks().size(), 16u) << "128 bytes";
    // The seventeenth pointer takes the list to 136 bytes, over the limit of 128. The reader then
    // drops all of them instead of cutting the list to sixteen.
    AddTask(members[0], 0, 1);
    EXPECT_TRUE(Coop::CurrentJoinTasks().empty()) << "129 bytes and more are ignored whole";
    struct Case {
        const char* what;
        u64 first;
        u64 end;
    };
    // Each pair breaks one rule: one byte over the limit, an end before the start, addresses too
    // low to be game memory, and addresses that are not mapped. The last must be handled without a
    // crash, since the list may be read at any moment of a frame.
    const Case cases[] = {
        {"129 bytes", array, array + 129},
        {"reversed", array + 16, array},
        {"low", 0x8000, 0x8010},
        {"unmapped", CoopGame::GuestPage::Unmapped(), CoopGame::GuestPage::Unmapped() + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world->Put(list + 0x10, c.first);
        world->Put(list + 0x18, c.end);
        EXPECT_TRUE(Coop::CurrentJoinTasks().empty());
    }
    // Task pointers that are low or unreadable are skipped, the others kept.
    world->Put(list + 0x10, array);
    // The list now spans three pointers. The first two are overwritten with bad ones, and the
    // third is still a task from the loop above, which is the one the reader must return.
    world->Put(list + 0x18, array + 24);
    world->Put<u64>(array, 0x9000);
    world->Put<u64>(array + 8, CoopGame::GuestPage::Unmapped());
    EXPECT_EQ(Coop::CurrentJoinTasks().size(), 1u);
}

// ---- the trace-only logs ----

TEST_F(JoinTasks, TheTaskLogsWriteOnlyChangesWhileTheTraceIsOn) {
    const std::vector<u64> members = Members({"alpha1"});
    const u64 task = AddTask(members[0], 1, 5, 7, 0x41);
    // The word after the step is printed as next by the list log.
    world->Put<u32>(task + 0x54, 6);
    // A task of kind 3 appears in the list's log but not in the saved form's, so the second
    // expected line below names one task only.
    AddTask(members[0], 3, 1);
    std::string log = Frames(3);
    EXPECT_EQ(Occurrences(log, "Quillmoor join tasks"), 0) << "the trace is off";
    Coop::SetCoopTraceOn(true);
    // Three frames with nothing changing between them must give one line from each log, not three.
    log = Frames(3);
    EXPECT_EQ(Occurrences(log, "Quillmoor join tasks: [kind=1 step=5 next=6 flags=0x41] [kind=3 step=1 next=0 "
                               "flags=0x0] \n"),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor join tasks: [kind=1 slot=7 flags=0x41 step=5 identity={:#x}]\n",
                                           world->Get<u64>(members[0]))),
              1)
        << log;
    // One change of the step has to bring a new line from both logs, because each of them compares
    // its own text.
    world->Put<s32>(task + 0x50, 6);
    log = Frames(2);
    EXPECT_EQ(Occurrences(log, "Quillmoor join tasks: [kind=1 step=6 next=6"), 1) << log;
    EXPECT_EQ(Occurrences(log, "flags=0x41 step=6 identity="), 1) << log;
    ClearTasks();
    log = Frames(2);
    // Both logs, the list's and the saved form's.
    EXPECT_EQ(Occurrences(log, "Quillmoor join tasks: none\n"), 2) << log;
}

TEST_F(JoinTasks, TheUnsharedLogStopsAfterThreeHundredChanges) {
    const char* kUnshared = "Quillmoor party: living characters near the player the party may not see:";
    Coop::SetCoopTraceOn(true);
    const u64 manager = world->player_manager();
    // Two characters that differ in distance: 3 units away counts as near, 30 does not. The far
    // one is also marked hidden below, so distance alone must keep it out of the log.
    const u64 near = world->MakeCharacter({3.0f, 1.0f, 0.0f}, 4, 500);
    const u64 far = world->MakeCharacter({30.0f, 1.0f, 0.0f}, 4, 500);
    world->Put<u32>(near + 0x8, 0x1234);
    world->Put<std::uint8_t>(far + 0x28, 1);
    const u64 characters = world->Allocate(32);
    world->Put(characters, near);
    world->Put(characters + 8, far);
    // The local player and an empty entry are put among the characters to show that neither is
    // listed nor stops the walk.
    world->Put(characters + 16, world->local());
    world->Put<u64>(characters + 24, 0);
    const u64 block = world->Allocate(16);
    world->Put<u32>(block, 4);
    world->Put(block + 8, characters);
    // With 5 here the log treats the characters' block as loaded; 2 further down makes it count as
    // not loaded.
    world->Put<u32>(manager + 0x20, 5);
    world->Put<s32>(manager + 0x278, 1);
    world->Put(manager + 0x280, block);
    world->Put<u32>(manager + 0x288, 2);
    // One frame of 1000 ms, so the limit of one line a second does not hide the results of this
    // step or the next ones.
    std::string log = Frames(1, 1000);
    EXPECT_EQ(Occurrences(log, kUnshared), 0) << "loaded, shown and near, or far: " << log;
    world->Put<std::uint8_t>(near + 0x28, 1);
    log = Frames(1, 1000);
    EXPECT_EQ(Occurrences(log, std::string(kUnshared) + " [0x1234 set 2 type 4 hp 500 hidden flags 0x0]\n"), 1)
        << log;
    // Its block not loaded: listed although shown.
    world->Put<std::uint8_t>(near + 0x28, 0);
    world->Put<u32>(manager + 0x20, 2);
    log = Frames(1, 1000);
    EXPECT_EQ(Occurrences(log, std::string(kUnshared) + " [0x1234 set 2 type 4 hp 500 flags 0x0]\n"), 1) << log;
    world->Put<u32>(manager + 0x20, 5);
    log = Frames(1, 16);
    EXPECT_EQ(Occurrences(log, std::string(kUnshared) + " none\n"), 1) << log;
    // At most once a second.
    world->Put<std::uint8_t>(near + 0x28, 1);
    // Thirty frames of 16 ms are 480 ms, still inside the second. The next forty bring it to 1,120
    // ms, and the change held back until then is logged once.
    EXPECT_EQ(Occurrences(Frames(30, 16), kUnshared), 0);
    EXPECT_EQ(Occurrences(Frames(40, 16), kUnshared), 1);
    // Three hundred changes are logged in all.
    log.clear();
    // The character is hidden when the loop starts, so i = 0 shows it and each later round flips
    // it again. All 310 rounds are changes a full second apart, which leaves the cap as the reason
    // for lines that do not come.
    for (int i = 0; i < 310; ++i) {
        world->Put<std::uint8_t>(near + 0x28, static_cast<std::uint8_t>(i % 2));
        log += Frames(1, 1000);
    }
    // Four lines were logged before the loop: hidden, block not loaded, none, and hidden again.
    // They count towards the 300, so the loop gets 296 of its 310.
    EXPECT_EQ(Occurrences(log, kUnshared), 300 - 4);
}

// ---- the summon join watch ----

TEST_F(JoinTasks, ADeliveredSummonWithoutAJoinWarnsOnceAfterEightSeconds) {
    const char* kStall = "Quillmoor party: a summon came 8 s ago and the game has not joined";
    // A single player and an empty task list are what the watch takes as no join.
    Players(1);
    Coop::NoteSummonDelivered();
    std::string log = Frames(30, 100);
    // A second delivery 3 s after the first does not restart the watch.
    Coop::NoteSummonDelivered();
    // 3 s and 4.9 s make 7.9 s since the first delivery, just short of the limit. The forty frames
    // after it cross 8 s and go on to 11.9 s, which also shows that the warning is not repeated.
    log += Frames(49, 100);
    EXPECT_EQ(Occurrences(log, kStall), 0) << log;
    log = Frames(40, 100);
    EXPECT_EQ(Occurrences(log, kStall), 1) << log;
    EXPECT_NE(log.find(": map 0xa000000 matching state 0 session state 0 closing 0 players 1 player flags "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" effects none\n"), std::string::npos) << log;

    // One 5 s or more after the last, once reported, restarts it.
    Coop::NoteSummonDelivered();
    // The new watch is measured from this delivery: nothing in 7.9 s, then one warning in the 4 s
    // that follow.
    EXPECT_EQ(Occurrences(Frames(79, 100), kStall), 0);
    EXPECT_EQ(Occurrences(Frames(40, 100), kStall), 1);
}

TEST_F(JoinTasks, AJoinWithinEightSecondsStopsTheWatch) {
    const char* kStall = "a summon came 8 s ago";
    struct Case {
        const char* what;
        u32 players;
        bool task;
    };
    // Either sign of a join is enough by itself. The first case leaves the task list empty, and
    // the second keeps the player count at 1.
    const Case cases[] = {{"a second player", 2, false}, {"a join task", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Players(1);
        ClearTasks();
        Coop::NoteSummonDelivered();
        // Seven seconds pass without a join, so the join that follows comes while the watch is
        // still running.
        Frames(70, 100);
        Players(c.players);
        if (c.task) {
            AddTask(0, 0, 1);
        }
        EXPECT_EQ(Occurrences(Frames(100, 100), kStall), 0);
        // The join forgot the watch: no warning later either.
        Players(1);
        ClearTasks();
        EXPECT_EQ(Occurrences(Frames(100, 100), kStall), 0);
        clock->Advance(6000);
    }
}

// ---- the closed session ----

TEST_F(JoinTasks, TheClosingByteIsClearedOnlyWhileHostingWithAPartyController) {
    struct Case {
        const char* what;
        s32 kind;
        bool controller;
        std::uint8_t after;
    };
    const Case cases[] = {
        {"hosting", 3, true, 0},
        {"a guest", 6, true, 1},
        {"no session", 0, true, 1},
        {"hosting without a party controller", 3, false, 1},
    };
    // A second owner of the controller: it keeps the object alive while the global one is reset,
    // and the same object goes back in for the next case and at the end.
    const auto controller = Coop::party_controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.controller) {
            Coop::party_controller = controller;
        } else {
            Coop::party_controller.reset();
        }
        SetSessionType(c.kind);
        // The byte is set again for each case, because the hosting case clears it.
        world->Put<std::uint8_t>(world->matching() + 0x118, 1);
        // Two frames but at most one log line: once the first has cleared the byte, the second
        // finds nothing to reopen.
        const std::string log = Frames(2);
        EXPECT_EQ(world->Get<std::uint8_t>(world->matching() + 0x118), c.after);
        EXPECT_EQ(Occurrences(log, "Quillmoor party: reopened the session the game had closed to joiners"),
                  c.after == 0 ? 1 : 0);
    }
    Coop::party_controller = controller;
}

// ---- after a trip ----

class AfterATrip : public JoinTasks {
protected:
    // Four other members, all already on the destination map with a fresh board, so neither a
    // missing nor an old position holds the re-create back.
    void SetUp() override {
        JoinTasks::SetUp();
        members = Members({"alpha1", "beta22", "gamma3", "delta4"});
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}});
    }
    /// Keeps the board fresh while frames run after the arrival.
    std::string Arrive() {
        std::string log = Trip();
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}});
        // Twelve rounds of 10 frames at 100 ms are 12 s. The board is renewed after each round,
        // since one older than about 3 s postpones the re-create.
        for (int i = 0; i < 12; ++i) {
            log += Frames(10, 100);
            Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}});
        }
        return log;
    }
    std::vector<u64> members;
};

TEST_F(AfterATrip, TheTasksArePutBackByTheirStep) {
    Role(Core::Quillmoor::PartyRole::Host);
    InSession(3);
    struct Case {
        const char* what;
        u32 kind;
        s32 step;
        s32 after;
        bool waits;
    };
    // The step decides. A task that ended in step 6 goes back to step 4, one at step 2 keeps its
    // step and waits for its member's data, and tasks at steps 4 and 5 are left alone.
    const Case cases[] = {
        {"kind 0 ended in step 6", 0, 6, 4, false},
        {"kind 1 at step 2", 1, 2, 2, true},
        {"kind 0 at step 5", 0, 5, 5, false},
        {"kind 1 at step 4", 1, 4, 4, false},
    };
    std::vector<u64> tasks;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        tasks.push_back(AddTask(members[i], cases[i].kind, cases[i].step));
    }
    // Saved at the start, so nothing is missing afterwards.
    const std::string log = Arrive();
    EXPECT_FALSE(Coop::recreate_players_pending) << log;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Step(tasks[i]), c.after);
        EXPECT_EQ(Coop::joins_waiting_for_data.contains(world->Get<u64>(members[i])), c.waits);
    }
    EXPECT_TRUE(game_calls.calls.empty()) << "nothing built";
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: re-creating remote player kind=0"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor party: a remote player kind=1 still joining at step 2: its data is asked "
                               "for"),
              1)
        << log;
    EXPECT_NE(log.find("Quillmoor party trip: re-creating alpha1 beta22 gamma3 delta4 on map 0xb010000 (4 of 4 "
                       "members)"),
              std::string::npos)
        << log;
    // The local player is counted here: four others and itself make 5, while the line above speaks
    // of 4 of 4 members.
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: 5 session members, hosting=true"), 1) << log;
}

TEST_F(AfterATrip, AMissingTaskIsRebuiltFromTheSavedOne) {
    Role(Core::Quillmoor::PartyRole::Host);
    InSession(3);
    // Saved before the trip at steps 2 and 5; gone on arrival.
    AddTask(members[0], 1, 2, 3, 0x10);
    AddTask(members[1], 1, 5, 4, 0x10);
    // Trip is used rather than Arrive because the tasks must vanish between the save at its start
    // and the re-create some time after it.
    const std::string started = Trip();
    ASSERT_EQ(Coop::saved_join_tasks.size(), 2u) << started;
    ClearTasks();
    std::string log;
    for (int i = 0; i < 12; ++i) {
        log += Frames(10, 100);
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}});
    }
    // Four members without a task: each built once, hosting gives kind 1.
    EXPECT_EQ(std::count(game_calls.calls.begin(), game_calls.calls.end(), "construct"), 4) << log;
    // Hosting decides the kind for all four, including the two members with no saved task.
    EXPECT_EQ(game_calls.kinds, (std::vector<s32>{1, 1, 1, 1}));
    EXPECT_EQ(game_calls.calls.front(), "allocate 0x100 8");
    ASSERT_EQ(game_calls.appended.size(), 4u);
    const u64 first = game_calls.appended[0];
    const u64 second = game_calls.appended[1];
    // Saved at step 2: it keeps its step, its slot and flags, and waits for its data.
    EXPECT_EQ(Step(first), 2);
    EXPECT_EQ(world->Get<std::uint8_t>(first + 0xEC), 3);
    EXPECT_EQ(world->Get<std::uint8_t>(first + 0xED), 0x10);
    EXPECT_TRUE(Coop::joins_waiting_for_data.contains(world->Get<u64>(members[0])));
    // Saved at step 5: step 4, flag bit 0 set, not waiting.
    EXPECT_EQ(Step(second), 4);
    // The saved flags 0x10 with bit 0 added. The first task was saved at step 2 and keeps a plain
    // 0x10, because its bit is set later, when its data has come.
    EXPECT_EQ(world->Get<std::uint8_t>(second + 0xED), 0x11);
    EXPECT_FALSE(Coop::joins_waiting_for_data.contains(world->Get<u64>(members[1])));
    // No saved task of its own: its own flags, step 4.
    EXPECT_EQ(world->Get<std::uint8_t>(game_calls.appended[2] + 0xED), 0x22);
    EXPECT_EQ(Step(game_calls.appended[2]), 4);
    EXPECT_NE(log.find(fmt::format("Quillmoor party trip: rebuilt the join task of a member kind=1 task={:#x} slot "
                                   "known=true flags=0x10 (it was still joining at step 2: waits for its data)",
                                   first)),
              std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, "rebuilt the join task"), 4) << "never twice";
    EXPECT_FALSE(Coop::recreate_players_pending);
}

TEST_F(AfterATrip, AGuestWithoutItsOwnTaskGetsALocalOneAHostNever) {
    struct Case {
        const char* what;
        Core::Quillmoor::PartyRole role;
        s32 session;
        bool local_built;
    };
    const Case cases[] = {
        {"a guest", Core::Quillmoor::PartyRole::Guest, 6, true},
        {"a host", Core::Quillmoor::PartyRole::Host, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the records and the list are emptied for each of them.
        game_calls.calls.clear();
        game_calls.kinds.clear();
        game_calls.appended.clear();
        ClearTasks();
        Role(c.role);
        SetSessionType(c.session);
        // Each other member already has a task at step 5, which leaves the local player's as the
        // only one that could be missing.
        for (const u64 member : members) {
            AddTask(member, 0, 5);
        }
        // One saved task of kind 2, the kind of a local one, with slot 9, flags 0x04 and step 3. A
        // remote task below step 4 would wait for data; the local one built from this goes to step
        // 4 at once.
        Coop::saved_join_tasks = {SavedJoinTask{2, 0, 9u | (0x04u << 8), 3}};
        // An empty span stands for all members, and true allows missing tasks to be built.
        Coop::RecreateRemotePlayers({}, true);
        const bool built = std::find(game_calls.kinds.begin(), game_calls.kinds.end(), 2) != game_calls.kinds.end();
        EXPECT_EQ(built, c.local_built);
        if (c.local_built) {
            ASSERT_EQ(game_calls.appended.size(), 1u);
            const u64 task = game_calls.appended[0];
            EXPECT_EQ(world->Get<u64>(task + 0xC8), local_identity);
            EXPECT_EQ(world->Get<std::uint8_t>(task + 0xEC), 9);
            EXPECT_EQ(Step(task), 4) << "a local task does not wait";
        }
    }
}

TEST_F(AfterATrip, WithoutCreateMissingEachMemberIsOnlyLogged) {
    Role(Core::Quillmoor::PartyRole::Guest);
    SetSessionType(6);
    ::testing::internal::CaptureStderr();
    // With false the same walk over the members only reports those without a task, and neither the
    // allocator nor the constructor is called.
    Coop::RecreateRemotePlayers({}, false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(game_calls.calls.empty());
    EXPECT_EQ(Occurrences(log, "Quillmoor party: a member with no join task yet is left to the game's own join"), 4)
        << log;
    // A span picks members by their record.
    ::testing::internal::CaptureStderr();
    // The span holds record addresses as Members returned them, not identities or names.
    const std::vector<u64> two = {members[1], members[3]};
    Coop::RecreateRemotePlayers(two, false);
    EXPECT_EQ(Occurrences(::testing::internal::GetCapturedStderr(), "left to the game's own join"), 2);
}

TEST_F(AfterATrip, AFailedAllocationOrARefusedWriteLeavesTheListAsItWas) {
    Role(Core::Quillmoor::PartyRole::Host);
    SetSessionType(3);
    const std::vector<u64> one = {members[0]};
    game_calls.allocate_nothing = true;
    Coop::RecreateRemotePlayers(one, true);
    // One entry means the code stopped right after the allocator returned 0: nothing was
    // constructed or appended, and the list's end pointer did not move.
    EXPECT_EQ(game_calls.calls, (std::vector<std::string>{"allocate 0x100 8"}));
    EXPECT_EQ(world->Get<u64>(list + 0x18), array);

    // Memory the task's fields cannot be written into: built, never linked.
    game_calls = {};
    game_calls.world = world.get();
    game_calls.base = game->base();
    game_calls.read_only_task = true;
    ::testing::internal::CaptureStderr();
    Coop::RecreateRemotePlayers(one, true);
    // The second call tries again, so the constructor runs twice, but the failure is logged a
    // single time.
    Coop::RecreateRemotePlayers(one, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(game_calls.calls.begin(), game_calls.calls.end(), "construct"), 2);
    EXPECT_TRUE(game_calls.appended.empty());
    EXPECT_EQ(world->Get<u64>(list + 0x18), array);
    EXPECT_EQ(Occurrences(log, "could not be written; it is not linked"), 1) << log;
}

// ---- the re-create requests ----

TEST_F(AfterATrip, AStaleBoardPostponesTheTripsRecreate) {
    Role(Core::Quillmoor::PartyRole::Host);
    InSession(3);
    AddTask(members[0], 0, 6);
    const u64 task = world->Get<u64>(array);
    Trip();
    for (int i = 0; i < 12; ++i) {
        // The board is set again in each round, already 3.1 s old, and ages a further second while
        // the frames run, so it is never fresh enough in this loop.
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}}, 3100);
        Frames(10, 100);
    }
    // Shows that the map is being played by now, so the age of the board is what holds the
    // re-create back.
    ASSERT_EQ(Coop::PlayingMap(), kNextMap);
    EXPECT_TRUE(Coop::recreate_players_pending);
    EXPECT_EQ(Step(task), 6);
    // With an age of 2.9 s a single frame is enough: the postponed request is still pending and is
    // carried out at once.
    Board({{"alpha1", kNextMap}, {"beta22", kNextMap}, {"gamma3", kNextMap}, {"delta4", kNextMap}}, 2900);
    Frames(1);
    EXPECT_EQ(Step(task), 4);
    EXPECT_FALSE(Coop::recreate_players_pending);
}

TEST_F(AfterATrip, UnnamedMembersAreRecreatedAsUnknownAfterThreeSeconds) {
    Role(Core::Quillmoor::PartyRole::Host);
    InSession(3);
    // Two members carry the same id: both count as unnamed.
    Members({"alpha1", "alpha1"});
    // The map is changed without a stage transition, so no trip has been noted; six seconds of
    // frames let it become the map being played.
    world->SetMaps({kNextMap}, 0);
    Frames(60, 100);
    // Raises the request by hand. The 3 s allowed for names begin with the first frame that sees
    // it.
    Coop::recreate_players_pending = true;
    // Marks the request as a trip's and not a join's, which the wording of the expected lines
    // depends on.
    Coop::recreate_pending_after_join = false;
    std::string log;
    // 28 frames are 2.8 s, and the five in the next loop bring it to 3.3 s. The board is renewed
    // before each frame, so the missing names are the one thing being waited for.
    for (int i = 0; i < 28; ++i) {
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}});
        log += Frames(1, 100);
    }
    EXPECT_EQ(Occurrences(log, "re-creating"), 0) << log;
    for (int i = 0; i < 5; ++i) {
        Board({{"alpha1", kNextMap}, {"beta22", kNextMap}});
        log += Frames(1, 100);
    }
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: a member still has no name 3000 ms after the trip's re-create "
                               "was due: re-created as unknown"),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: re-creating ? ? on map 0xb010000 (2 of 2 members)"), 1) << log;
    EXPECT_FALSE(Coop::recreate_players_pending);
}

TEST_F(AfterATrip, AGuestJoiningBesideTwoOthersRecreatesOnceAboutFiveSecondsLater) {
    const char* kJoin = "Quillmoor party: joined where another guest is; re-creating the others";
    struct Case {
        const char* what;
        Core::Quillmoor::PartyRole role;
        std::vector<std::string> others;
        int fired;
    };
    // The re-create needs a guest and at least two other members. With one other there is no
    // further guest beside the host, and a host is not concerned.
    const Case cases[] = {
        {"a guest beside two others", Core::Quillmoor::PartyRole::Guest, {"alpha1", "beta22"}, 1},
        {"a guest beside one other", Core::Quillmoor::PartyRole::Guest, {"alpha1"}, 0},
        {"a host beside two others", Core::Quillmoor::PartyRole::Host, {"alpha1", "beta22"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the session first, so that each case is a new stay with its own join time.
        InSession(0);
        Role(c.role);
        Members(c.others);
        SetSessionType(c.role == Core::Quillmoor::PartyRole::Host ? 3 : 6);
        // The join time is the frame that finds this player in the session's
        // world: a guest is there once it loaded a map in the session.
        world->SetMaps({(&c - cases) % 2 == 0 ? kNextMap : CoopInstallTest::kFirstMap}, 0);
        std::string log;
        // Runs until the session's world is entered, for 30 s at most. The times below are counted
        // from that frame.
        for (int i = 0; i < 300 && !Coop::InSessionWorld(); ++i) {
            log += Frames(1, 100);
        }
        ASSERT_TRUE(Coop::InSessionWorld());
        // 4.9 s after the join nothing may have fired yet; the next 3 s contain the moment at
        // about 5 s.
        log += Frames(49, 100);
        EXPECT_EQ(Occurrences(log, kJoin), 0) << log;
        log = Frames(30, 100);
        EXPECT_EQ(Occurrences(log, kJoin), c.fired) << log;
        log = Frames(100, 1000);
        EXPECT_EQ(Occurrences(log, kJoin), 0) << "never again in this stay";
    }
}

TEST_F(AfterATrip, AMemberBackWithinThreeSecondsGivesARecreateTwoSecondsAfter) {
    const char* kRejoin = "Quillmoor party: a member left and joined again; re-creating the others";
    Role(Core::Quillmoor::PartyRole::Host);
    struct Case {
        const char* what;
        std::int64_t away_ms;
        int fired;
    };
    // The time away decides: 1 s is under the limit of 3 s and counts as a rejoin, 4 s does not.
    const Case cases[] = {{"back after 1 s", 1000, 1}, {"back after 4 s", 4000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Members({"alpha1", "beta22"});
        InSession(3);
        Frames(10, 100);
        Members({"alpha1"});
        // Counts the leave by hand. The shorter session array alone shows who is missing, and this
        // counter tells the code that a leave was seen.
        ++Coop::member_leaves_seen;
        std::string log = Frames(static_cast<int>(c.away_ms / 100), 100);
        Members({"alpha1", "beta22"});
        // 1.9 s after the return there is nothing yet. The three frames that follow reach 2.2 s
        // and so pass the 2 s mark.
        log += Frames(19, 100);
        EXPECT_EQ(Occurrences(log, kRejoin), 0) << log;
        log = Frames(3, 100);
        EXPECT_EQ(Occurrences(log, kRejoin), c.fired) << log;
        EXPECT_EQ(Coop::recreate_players_pending, c.fired == 1);
        // The request is still pending after the first case and would otherwise be taken for a
        // result of the second.
        Coop::recreate_players_pending = false;
        InSession(0);
    }
}

// ---- the bell effects and the guest-as-host switch ----

TEST_F(JoinTasks, OnlyTheBellEffectsMissingNowArePutBackOnce) {
    Role(Core::Quillmoor::PartyRole::Host);
    InSession(3);
    world->AddEffect(world->local(), 9003);
    // Seven entries, of which three come back: 9003 is still active, 7 and 9001 are not among the
    // effects that are restored, and 9005 is listed twice but put back once.
    Coop::effects_before_trip = {9000, 7, 9003, 9005, 9005, 9006, 9001};
    Coop::restore_search_pending = true;
    std::string log = Frames(3);
    EXPECT_FALSE(Coop::restore_search_pending);
    for (const char* effect : {"9000", "9003", "9005", "9006", "7", "9001"}) {
        const int expected = std::string(effect) == "9000" || std::string(effect) == "9005" ||
                                     std::string(effect) == "9006"
                                 ? 1
                                 : 0;
        EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor party trip: put effect {} back result=", effect)), expected)
            << effect << "\n"
            << log;
    }
    // A one-shot: later frames put nothing back.
    EXPECT_EQ(Occurrences(Frames(3), "put effect"), 0);
}

TEST_F(JoinTasks, GuestAsHostActsOnlyWithTheSwitchExactlyOne) {
    struct Case {
        const char* value;
        bool acts;
    };
    // The comparison is exact: a trailing blank or another word for yes leaves the switch off, as
    // does an unset variable.
    const Case cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"0", false}, {nullptr, false}};
    // Not a live player at the start. The stub does not change this value, so each case begins
    // from the same state.
    world->Put<u32>(world->local() + 0x78, 1);
    InSession(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("LARKSPUR_QUILLMOOR_GUEST_AS_HOST");
        } else {
            ::setenv("LARKSPUR_QUILLMOOR_GUEST_AS_HOST", c.value, 1);
        }
        // Read once, at the install.
        Coop::InstallJoinTaskSeams();
        ::unsetenv("LARKSPUR_QUILLMOOR_GUEST_AS_HOST");
        game_calls.guest_as_host_calls = 0;
        const std::string log = Frames(1);
        EXPECT_EQ(game_calls.guest_as_host_calls, c.acts ? 1 : 0);
        EXPECT_EQ(Occurrences(log, "Quillmoor guest-as-host experiment: the guest is a live player now"),
                  c.acts ? 1 : 0);
        if (c.acts) {
            EXPECT_EQ(game_calls.guest_as_host, (std::array<u32, 3>{0, 10000, 0}));
        }
    }
    // A live player (type 0) or no session: nothing.
    Coop::InstallJoinTaskSeams();
    world->Put<u32>(world->local() + 0x78, 0);
    game_calls.guest_as_host_calls = 0;
    Frames(2);
    EXPECT_EQ(game_calls.guest_as_host_calls, 0);
}

// ---- the joins that wait for a member's data ----

struct MemberRequests {
    std::vector<u64> asked; ///< member ids, in call order
    std::map<u64, u64> answers; ///< id -> data-flags byte the "game" fills when asked
    bool bad_arguments = false;
};
MemberRequests member_requests;

// Receives the member id by address and the rest as fixed values. It records the call, checks
// those values, and, if the member is set to answer, fills its data byte during the call itself,
// so the data is there by the next look.
void QM_GAME_CALL FakeMemberRequest(u64 manager, u64 id_address, s32 kind, std::uint8_t* zero, s32 one) {
    (void)manager;
    u64 id = 0;
    std::memcpy(&id, reinterpret_cast<const void*>(id_address), 8);
    member_requests.asked.push_back(id);
    // Collects over all calls, so one wrong call is still visible at the end of the test.
    member_requests.bad_arguments |= kind != 10 || zero == nullptr || *zero != 0 || one != 1;
    if (const auto it = member_requests.answers.find(id); it != member_requests.answers.end()) {
        *reinterpret_cast<std::uint8_t*>(it->second) |= 0x1E; // all four kinds of data came
    }
}

class WaitingJoins : public JoinTasks {
protected:
    // Adds what the waiting joins read: the session's member list, the data byte of each slot and
    // the request routine. The list starts empty and no member's data has been filled in by the
    // stub.
    void SetUp() override {
        JoinTasks::SetUp();
        member_requests = {};
        Writable(Coop::kMemberRequestRoutine);
        CoopGame::WriteRoutineStub(*game, Coop::kMemberRequestRoutine,
                                   reinterpret_cast<const void*>(&FakeMemberRequest), CoopGame::kFunctionEntry,
                                   CoopGame::kFunctionEntryUndo);
        // An existing session manager is used if the fixture made one; otherwise a block is made
        // here and published at its place.
        manager = world->Get<u64>(game->base() + kSessionManagerPlace);
        if (manager == 0) {
            manager = world->Allocate(0x100);
            CoopGame::SetGlobal(*game, kSessionManagerPlace, manager);
        }
        head = world->Allocate(0x40);
        // The list is a ring that starts and ends at head. A head pointing at itself is an empty
        // list, and a walk ends when it is back at head.
        world->Put(head, head);
        world->Put(manager + 0x68, head);
        const u64 data_manager = world->Allocate(0x20);
        CoopGame::SetGlobal(*game, 0x553B130, data_manager);
        data_flags = world->Allocate(0x10);
        // One byte per slot from this address on: slot 2 has its data byte at data_flags + 2.
        world->Put(data_manager + 0x18, data_flags);
        // The map played out of a session, as before any join.
        Frames(120, 100);
        ASSERT_NE(Coop::PlayingMap(), 0u);
    }
    // These globals outlive the fixture. The inner block releases vitals_mutex before
    // JoinTasks::TearDown takes map_board_mutex, so the two are not held together here.
    void TearDown() override {
        Coop::joins_waiting_for_data.clear();
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_board = {};
            Coop::vitals_member.clear();
            Coop::vitals_heard_at.reset();
        }
        JoinTasks::TearDown();
    }
    /// A session member entry for the id with the slot, linked after the others.
    void Entry(u64 id, s32 slot) {
        const u64 entry = world->Allocate(0x40);
        u64 last = head;
        // Finds the last node, the one whose next pointer leads back to head; in an empty ring
        // that is head itself. The new entry is filled in and pointed at head before it is linked,
        // so the ring is closed throughout. Only the next pointers are kept up.
        while (world->Get<u64>(last) != head) {
            last = world->Get<u64>(last);
        }
        world->Put(entry, head);
        world->Put(entry + 0x10, id);
        world->Put(entry + 0x30, slot);
        world->Put(last, entry);
    }
    /// The vitals board as heard now: another member standing on this map, or nobody.
    void Standing(bool someone) {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_board = {};
        Coop::vitals_member = "self0";
        // This player stands here in both cases, which shows that its own row does not count as
        // someone standing.
        Coop::vitals_board.rows.push_back({"self0", Coop::PlayingMap(), Core::Quillmoor::Vital::Up});
        if (someone) {
            Coop::vitals_board.rows.push_back({"beta22", Coop::PlayingMap(), Core::Quillmoor::Vital::Up});
        }
        Coop::vitals_heard_at = Coop::SteadyNanoseconds();
    }
    /// Frames 100 ms apart for the time, the board heard afresh each frame.
    std::string Run(std::int64_t ms, bool someone) {
        std::string log;
        // The board is set before the frame, so the frame sees one heard just now. 11,400 ms make
        // 114 frames.
        for (std::int64_t t = 0; t < ms; t += 100) {
            Standing(someone);
            log += Frames(1, 100);
        }
        return log;
    }
    int Asks(u64 id) const {
        return static_cast<int>(std::count(member_requests.asked.begin(), member_requests.asked.end(), id));
    }

    static constexpr u64 kSessionManagerPlace = 0x553D6D0;
    u64 manager = 0;
    u64 head = 0;
    u64 data_flags = 0;
};

TEST_F(WaitingJoins, EachWaitingJoinIsAskedForItsDataUntilItCameOrItsTaskMovedOn) {
    Role(Core::Quillmoor::PartyRole::Host);
    const std::vector<u64> members = Members({"alpha1", "beta22", "gamma3", "delta4", "eps555"});
    struct Case {
        const char* what;
        s32 step;
        std::optional<s32> slot; ///< its session entry, none without one
        bool answers;            ///< the member sends its data when asked
        int asks;                ///< in 11.4 s with someone standing
        s32 step_after;
        bool flag_bit;
        bool waits_after;
    };
    // Data that came moves a task to step 4, sets flag bit 0 and ends the wait. A task already
    // past step 4 leaves the wait without being asked. The last two cannot be found to have data,
    // so they are asked three times in this span and go on waiting.
    const Case cases[] = {
        {"a task at step 5", 5, 0, true, 0, 5, false, false},
        {"step 4, its data comes", 4, 1, true, 1, 4, true, false},
        {"step 2, its data comes", 2, 2, true, 1, 4, true, false},
        {"slot 5: its data byte is not known", 2, 5, true, 3, 2, false, true},
        {"not in the session's list", 3, std::nullopt, true, 3, 3, false, true},
    };
    std::vector<u64> tasks;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const u64 id = world->Get<u64>(members[i]);
        tasks.push_back(AddTask(members[i], 1, c.step, 0, 0x40));
        if (c.slot) {
            Entry(id, *c.slot);
            // Only slots 0 to 3 get an answer address; slot 5 has no data byte, so for that member
            // the stub just records the request.
            if (c.answers && *c.slot >= 0 && *c.slot <= 3) {
                member_requests.answers[id] = data_flags + static_cast<u64>(*c.slot);
            }
        }
        // All five are entered as waiting by hand, even the task at step 5, which a re-create
        // would not have added.
        Coop::joins_waiting_for_data[id] = {};
    }
    SetSessionType(3);
    const std::string log = Run(11'400, true);
    EXPECT_FALSE(member_requests.bad_arguments);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const u64 id = world->Get<u64>(members[i]);
        EXPECT_EQ(Asks(id), c.asks) << log;
        EXPECT_EQ(Step(tasks[i]), c.step_after);
        EXPECT_EQ((world->Get<std::uint8_t>(tasks[i] + 0xED) & 1) != 0, c.flag_bit);
        EXPECT_EQ(Coop::joins_waiting_for_data.contains(id), c.waits_after);
    }
    // Only the task below step 4 had its step set, through its own virtual.
    EXPECT_EQ(game_calls.steps, (std::vector<std::pair<u64, s32>>{{tasks[2], 4}}));
    EXPECT_EQ(Occurrences(log, "a member that was still joining sent its data; creating its character"), 2) << log;
    // Logged once although this member is asked three times.
    EXPECT_EQ(Occurrences(log, "has session slot 5 (only 0 to 3 hold member data)"), 1) << log;
    EXPECT_NE(log.find(fmt::format("asked a member still joining for its data (request 3, task {:#x} step=3 "
                                   "flags=0x40 slot=none)",
                                   tasks[4])),
              std::string::npos)
        << log;
}

TEST_F(WaitingJoins, NobodyStandingMeansNoAskAndTheWaitStartsOverWhenSomeoneStands) {
    Role(Core::Quillmoor::PartyRole::Host);
    const std::vector<u64> members = Members({"alpha1"});
    const u64 id = world->Get<u64>(members[0]);
    AddTask(members[0], 1, 2);
    Entry(id, 0);
    Coop::joins_waiting_for_data[id] = {};
    SetSessionType(3);
    struct Phase {
        const char* what;
        std::int64_t ms;
        bool someone;
        int asks_after;
    };
    // An ask needs about a second of someone standing without a break. The two stretches of 900 ms
    // would add up to 1.8 s, yet give no ask because the gap starts the count again; 900 and 200
    // ms in a row do.
    const Phase phases[] = {
        {"nobody for 8 s", 8'000, false, 0},
        {"someone for 900 ms", 900, true, 0},
        {"gone again", 500, false, 0},
        {"someone for 900 ms anew", 900, true, 0},
        {"and 200 ms more", 200, true, 1},
    };
    for (const Phase& phase : phases) {
        const std::string log = Run(phase.ms, phase.someone);
        EXPECT_EQ(Asks(id), phase.asks_after) << phase.what << log;
    }
}

TEST_F(WaitingJoins, OutOfASessionTheWaitsAreDroppedWithoutAGameCall) {
    Role(Core::Quillmoor::PartyRole::Host);
    const std::vector<u64> members = Members({"alpha1"});
    const u64 id = world->Get<u64>(members[0]);
    const u64 task = AddTask(members[0], 1, 2);
    // The task is at step 2, the member has an entry and someone is standing, so the session type
    // is the one thing that keeps the request from being made.
    Entry(id, 0);
    Coop::joins_waiting_for_data[id] = {};
    SetSessionType(0);
    Run(2'000, true);
    EXPECT_TRUE(Coop::joins_waiting_for_data.empty());
    EXPECT_TRUE(member_requests.asked.empty());
    EXPECT_EQ(Step(task), 2);
    EXPECT_TRUE(game_calls.steps.empty());
}

} // namespace join_tasks_test
} // namespace
