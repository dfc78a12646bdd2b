// The guest's per-slot world and pickup files: loading per slot, the lines the
// readers skip, saving through the worker or at once, and whole-file
// replacement that a killed writer cannot cut.

#include <csignal>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "coop_flags/flags_test_base.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "model/rules/flag_table.h"
#include "model/rules/flag_texts.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace FlagsTest {
namespace {

// These tests change process-wide state in Coop (the chosen slot, the two guest lists, the worker)
// and real files in the user folder, then compare the file text byte for byte.
class GuestFiles : public FlagsTestBase {
protected:
    void TearDown() override {
        // A save the test queued may still be on the worker, so it is drained before the base
        // fixture takes its state down.
        Coop::CoopOffMain().WaitIdle();
        FlagsTestBase::TearDown();
    }
    // Spells the path out without asking Coop for it, so the name test has something independent
    // to compare with: kind "world" and slot 2 give quillmoor_party_world_slot2.txt.
    static std::filesystem::path Slot(const std::string& kind, int slot) {
        return UserFolder() / fmt::format("quillmoor_party_{}_slot{}.txt", kind, slot);
    }
};

TEST_F(GuestFiles, NamesAreTheSlotsFilesInTheUserFolder) {
    Coop::character_slot = 2;
    EXPECT_EQ(Coop::GuestWorldFile(), Slot("world", 2).string());
    EXPECT_EQ(Coop::GuestProgressFile(), Slot("progress", 2).string());
    EXPECT_EQ(Coop::GuestConfirmedFile(), Slot("confirmed", 2).string());
    EXPECT_EQ(Coop::GuestOwnerFile(), (UserFolder() / "quillmoor_party_owner_slot2.txt").string());
}

TEST_F(GuestFiles, ASlotSwitchReloadsBothLists) {
    QmTest::WriteFile(Slot("world", 0), "12000001 1\n");
    // Slot 1 has CRLF line ends, which must read like plain ones, and a 0 entry, which is kept as
    // false and not dropped.
    QmTest::WriteFile(Slot("world", 1), "12000002 0\r\n12000003 1\r\n");
    QmTest::WriteFile(Slot("progress", 0), "50000010\n");
    QmTest::WriteFile(Slot("progress", 1), "50000020\r\n50000030\n");
    Coop::character_slot = 0;
    {
        // The accessors hand out the shared lists themselves, so both locks are held while
        // comparing. The block ends before the slot changes and the locks are taken again.
        std::scoped_lock lock(Coop::guest_world_mutex, Coop::guest_picked_mutex);
        EXPECT_EQ(Coop::GuestWorldChanges(), (Core::Quillmoor::WorldChanges{{12000001, true}}));
        EXPECT_EQ(Coop::GuestPickedFlags(), std::vector<s32>{50000010});
    }
    // Assigning the slot is all a switch takes: no load is called, and the next access has to
    // notice the new number.
    Coop::character_slot = 1;
    std::scoped_lock lock(Coop::guest_world_mutex, Coop::guest_picked_mutex);
    EXPECT_EQ(Coop::GuestWorldChanges(), (Core::Quillmoor::WorldChanges{{12000002, false}, {12000003, true}}));
    EXPECT_EQ(Coop::GuestPickedFlags(), (std::vector<s32>{50000020, 50000030}));
}

TEST_F(GuestFiles, BadLinesAreSkippedAndAFlagThatDoesNotCarryIsGoneAfterASave) {
    // The flag must be one that does not carry, or its well-formed line below would rightly
    // survive the save.
    ASSERT_FALSE(Core::Quillmoor::CarriesToGuestWorld(50000010));
    // In turn: a value other than 0 or 1, two spaces, a good line, one flag twice (the later 0
    // wins), a flag that does not carry, and plain text. Only 12000003 and 12000004 remain.
    QmTest::WriteFile(Slot("world", 0), "12000001 2\n12000002  1\n12000003 1\n12000004 1\n12000004 0\n"
                                        "50000010 1\nnot a line\n");
    Coop::character_slot = 0;
    // With this setting the file can be read straight after the save, with no wait for the worker.
    Coop::OffMainParts().Apply("worldfile=0");
    std::lock_guard lock(Coop::guest_world_mutex);
    EXPECT_EQ(Coop::GuestWorldChanges(), (Core::Quillmoor::WorldChanges{{12000003, true}, {12000004, false}}));
    Coop::SaveGuestWorldChanges();
    EXPECT_EQ(QmTest::ReadFile(Slot("world", 0)), "12000003 1\n12000004 0\n");
}

TEST_F(GuestFiles, AFullQueueWritesAtOnceAndNothingOlderOverwritesIt) {
    Coop::character_slot = 0;
    Coop::OffMainParts().Apply("worldfile=1");
    std::promise<void> release;
    std::promise<void> started;
    // A shared_future can be copied into the job, which a plain future cannot. Should an assertion
    // return early, destroying the promise also ends the wait, so TearDown does not hang on the
    // held job.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(Coop::CoopOffMain().Post([released, &started] {
        started.set_value();
        released.wait();
    }));
    started.get_future().wait(); // the worker holds it: it no longer waits in the queue
    std::lock_guard lock(Coop::guest_world_mutex);
    Coop::GuestWorldChanges()[12000001] = true;
    Coop::SaveGuestWorldChanges(); // queued behind the held job
    // Starts at 1 because the save above already takes one place; the held job has left the queue
    // and takes none.
    for (std::size_t i = 1; i < Core::Quillmoor::CoopWorker::kMaxQueued; ++i) {
        ASSERT_TRUE(Coop::CoopOffMain().Post([] {}));
    }
    Coop::GuestWorldChanges()[12000002] = true;
    Coop::SaveGuestWorldChanges(); // refused: written at once
    // The worker is still held here, so only a write made inside the call can have produced this
    // text.
    EXPECT_EQ(QmTest::ReadFile(Slot("world", 0)), "12000001 1\n12000002 1\n");
    release.set_value();
    // The test still owns guest_world_mutex while it waits, so the queued write has to finish
    // without taking that lock.
    Coop::CoopOffMain().WaitIdle();
    EXPECT_EQ(QmTest::ReadFile(Slot("world", 0)), "12000001 1\n12000002 1\n") << "the older queued text was stale";
}

TEST_F(GuestFiles, AKilledWriterLeavesTheOldOrTheNewFileNeverACutOne) {
    Coop::character_slot = 0;
    std::vector<s32> small;
    std::vector<s32> large;
    for (s32 i = 0; i < 2000; ++i) {
        small.push_back(50000000 + i);
        large.push_back(51000000 + i);
        large.push_back(52000000 + i);
    }
    const std::string small_text = Core::Quillmoor::FormatFlagList(small);
    const std::string large_text = Core::Quillmoor::FormatFlagList(large);
    // Puts a whole file in place first, so a child killed before its first replacement still
    // leaves one of the two texts.
    Coop::SaveGuestProgress(small);
    // The kills come after 20, 27, 34, 41 and 48 ms, to fall at different points of a write.
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        // Must stop the test on failure: kill with a pid of -1 would signal every process the test
        // is allowed to signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test framework or run
            // TearDown on the parent's files.
            for (u64 i = 0;; ++i) {
                Coop::SaveGuestProgress(i % 2 == 0 ? std::span<const s32>(large) : std::span<const s32>(small));
            }
        }
        ::usleep(static_cast<useconds_t>(20'000 + round * 7'000));
        ::kill(child, SIGKILL);
        // Waiting for the child reaps it and makes sure it is gone before the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = QmTest::ReadFile(Slot("progress", 0));
        EXPECT_TRUE(text == small_text || text == large_text) << "round " << round << ": " << text.size() << " bytes";
    }
}

// On a full disk or a read-only user folder the guest's progress keeps its
// old file, and the refused write is said once a run, naming the file and
// the reason, however often the game saves.
TEST_F(GuestFiles, AProgressTheDiskRefusesKeepsTheOldFileAndIsSaidOnce) {
    Coop::character_slot = 0;
    const std::vector<s32> old_flags = {50000010, 50000020};
    std::vector<s32> many;
    for (s32 i = 0; i < 20000; ++i) {
        // 20000 lines of nine bytes are 180000 bytes, more than the whole 64 KiB disk.
        many.push_back(51000000 + i);
    }
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "a read-only folder" : "a full disk");
        const std::filesystem::path user = UserFolder();
        // The callback's result comes back as the exit code: 10 means the first save left nothing,
        // 11 the disk could not be put in the wanted state, 12 the old file changed.
        const QmTest::SmallDiskRun run = QmTest::RunOnSmallDisk(user, 64 * 1024, [&](QmTest::SmallDisk& disk) {
            Coop::SaveGuestProgress(old_flags);
            Coop::CoopOffMain().WaitIdle();
            const std::string old_text = QmTest::ReadFile(Slot("progress", 0));
            if (old_text.empty()) return 10;
            if (!(read_only ? disk.MakeReadOnly() : disk.Fill())) return 11;
            for (int save = 0; save < 3; ++save) {
                Coop::SaveGuestProgress(many);
                // Draining after each save makes the refusal happen three times, instead of
                // leaving saves waiting together.
                Coop::CoopOffMain().WaitIdle();
            }
            return QmTest::ReadFile(Slot("progress", 0)) == old_text ? 0 : 12;
        });
        ASSERT_EQ(run.setup_error, "");
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        const std::string line = "Quillmoor party: cannot write " + Slot("progress", 0).string() + " (" +
                                 (read_only ? "Read-only file system" : "No space left on device") +
                                 "); the old file is kept";
        const std::size_t first = run.err.find(line);
        EXPECT_NE(first, std::string::npos) << line << " in:\n" << run.err;
        // The second search starts one character past the first hit. If there was none, npos + 1
        // wraps to 0 and this check passes, leaving the one above to report it.
        EXPECT_EQ(run.err.find(line, first + 1), std::string::npos) << "said twice";
    }
}

} // namespace
} // namespace FlagsTest
