/*
 * Exercises how a guest write to a save goes to a ".qmtmp" copy beside it, which replaces the save
 * at close. The tests watch both sides of that: ReadFile looks at the host's file, while guest
 * opens and stat look through the file system. Probes set with SetSaveProbe run at named steps of
 * a commit, and here they make a step fail or kill the process. The probe and the globals it reads
 * outlive a single call, so they must be set before the save starts. Remount stands for the next
 * start of the program, which clears copies left by an interrupted save.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"

namespace fs = std::filesystem;
using Runtime::Fs::SaveStep;

namespace QmTest {
namespace {

class SaveTest : public FsTest {
protected:
    /// Mounts a new save prefix on the save folder (which sweeps stale copies)
    /// and returns what it printed.
    std::string Remount(const std::string& prefix) {
        testing::internal::CaptureStdout();
        const int mounted = runtime_file_mount(prefix.c_str(), (dir_ / "save").c_str());
        // Pushes buffered output into the capture before the capture ends.
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mounted, 0);
        // This mount went past the fixture's Mount, so it is undone here, which also leaves the
        // table slot free for the next call.
        runtime_file_unmount(prefix.c_str());
        return out;
    }
};

struct UnwrittenCase {
    bool existed;
    int flags;
};

// googletest finds this by argument-dependent lookup and shows a failing case with it instead of
// the struct's raw bytes.
void PrintTo(const UnwrittenCase& c, std::ostream* os) {
    *os << (c.existed ? "existing, flags 0x" : "missing, flags 0x") << std::hex << c.flags;
}

class UnwrittenSave : public SaveTest, public ::testing::WithParamInterface<UnwrittenCase> {};

// Opened for writing and closed without a write: the old save stays byte for
// byte, even when the open truncated it, and a save that did not exist is not
// created. Only a write commits the copy.
TEST_P(UnwrittenSave, LeavesTheOldFileOrNone) {
    // The explicit length keeps the zero byte in the text: 3 + 1 + 5 = 9. Without it the string
    // would end at "old", and a copy cut at a zero byte would go unnoticed.
    const std::string old_content("old\0bytes", 9);
    if (GetParam().existed) {
        WriteFile(Save("slot"), old_content);
    }
    const int fd = Open("/savedata0/slot", GetParam().flags);
    ASSERT_GE(fd, 3);
    // The copy is made by the open itself, before any write, and also when there is no old save.
    EXPECT_EQ(Copies().size(), 1u);
    EXPECT_EQ(runtime_file_close(fd), 0);
    if (GetParam().existed) {
        EXPECT_EQ(ReadFile(Save("slot")), old_content);
    } else {
        EXPECT_FALSE(fs::exists(Save("slot")));
    }
    EXPECT_TRUE(Copies().empty());
}

INSTANTIATE_TEST_SUITE_P(Flags, UnwrittenSave,
                         ::testing::Values(UnwrittenCase{true, kWrite},
                                           UnwrittenCase{true, kReadWrite | kAppend},
                                           UnwrittenCase{true, kWrite | kTruncate},
                                           UnwrittenCase{true, kReadWrite | kCreate | kTruncate},
                                           UnwrittenCase{false, kWrite | kCreate},
                                           UnwrittenCase{false, kReadWrite | kCreate | kTruncate},
                                           UnwrittenCase{false, kWrite | kCreate | kExclusive}));

// A save truncated at open and then written commits just what was written.
TEST_F(SaveTest, TruncatedThenWrittenCommitsTheNewContent) {
    WriteFile(Save("slot"), "old content");
    const int fd = Open("/savedata0/slot", kWrite | kTruncate);
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(GuestWrite(fd, "new"));
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "new");
}

TEST_F(SaveTest, WritesReachTheFileOnlyAtClose) {
    WriteFile(Save("slot"), "old content");
    const int fd = Open("/savedata0/slot", kReadWrite);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(GuestReadAll(fd), "old content") << "starts from the old content";
    // Reading moved the position to the end, so it goes back to 0 for the "N" to replace the first
    // letter.
    ASSERT_EQ(runtime_file_lseek(fd, 0, 0), 0);
    ASSERT_TRUE(GuestWrite(fd, "N"));
    // Overwriting one letter leaves the length at 11; the 9 characters of " and more" then bring
    // it to 20.
    ASSERT_EQ(runtime_file_lseek(fd, 0, 2), 11);
    ASSERT_TRUE(GuestWrite(fd, " and more"));
    EXPECT_EQ(ReadFile(Save("slot")), "old content");

    // Readers and stat see the copy with the changes so far.
    const int reader = Open("/savedata0/slot", kRead);
    ASSERT_GE(reader, 3);
    EXPECT_EQ(GuestReadAll(reader), "Nld content and more");
    EXPECT_EQ(runtime_file_close(reader), 0);
    unsigned char record[120];
    ASSERT_EQ(runtime_file_stat("/savedata0/slot", record), 0);
    int64_t size;
    // The size is the 8-byte field at offset 72 of the 120-byte stat record; memcpy reads it
    // without relying on the buffer's alignment.
    std::memcpy(&size, record + 72, 8);
    EXPECT_EQ(size, 20);

    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "Nld content and more");
    EXPECT_TRUE(Copies().empty());
}

TEST_F(SaveTest, SecondWriterStartsFromTheFirstWritersCopy) {
    WriteFile(Save("slot"), "base");
    const int first = Open("/savedata0/slot", kWrite | kAppend);
    ASSERT_TRUE(GuestWrite(first, "+1"));
    const int second = Open("/savedata0/slot", kWrite | kAppend);
    // The second copy was taken when the first already held "base+1", so it becomes "base+1+2" on
    // its own. Had it started from the file on disk, its close would have dropped "+1".
    ASSERT_TRUE(GuestWrite(second, "+2"));
    EXPECT_EQ(runtime_file_close(first), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "base+1");
    EXPECT_EQ(runtime_file_close(second), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "base+1+2") << "the last close decides";
}

TEST_F(SaveTest, TruncateOfAPathBeingReplacedCommitsAtClose) {
    WriteFile(Save("slot"), "old content");
    const int fd = Open("/savedata0/slot", kWrite);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(runtime_file_stat("/savedata0/slot", nullptr), -EFAULT);
    // The path is open for replacement, so the cut lands on the copy and the file on disk keeps
    // its 11 bytes. Unlike a truncation at open, it counts as a change: the close commits "old"
    // though nothing was written through fd.
    ASSERT_EQ(Runtime::Fs::DoTruncate("/savedata0/slot", 3), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "old content");
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(ReadFile(Save("slot")), "old");
}

// Moves the save folder away right after the copy was moved over the save, so
// that flushing the folder fails.
std::string folder_to_hide;
// The probe receives nothing but the step, so the folder comes from folder_to_hide, which must be
// filled before the probe is set.
void HideFolderAfterMove(SaveStep step) {
    if (step == SaveStep::Moved) {
        fs::rename(folder_to_hide, folder_to_hide + ".hidden");
    }
}

// A commit whose move succeeded is a save that succeeded: a failed flush of
// the folder afterwards is reported on stderr, not to the game.
TEST_F(SaveTest, FolderFlushFailureAfterTheMoveStillSucceeds) {
    WriteFile(Save("slot"), "old");
    const int fd = Open("/savedata0/slot", kWrite | kTruncate);
    ASSERT_TRUE(GuestWrite(fd, "new"));
    folder_to_hide = (dir_ / "save").string();
    Runtime::Fs::SetSaveProbe(HideFolderAfterMove);
    testing::internal::CaptureStderr();
    const int closed = runtime_file_close(fd);
    const std::string err = testing::internal::GetCapturedStderr();
    // The probe goes before anything else can commit, or the next save would move the folder away
    // too.
    Runtime::Fs::SetSaveProbe(nullptr);
    // fd was closed directly, not through the fixture's Close, so the fixture's list is emptied by
    // hand.
    open_.clear();
    // The folder has to be back under its name before the checks below look for the save and its
    // copies.
    fs::rename(folder_to_hide + ".hidden", folder_to_hide);
    EXPECT_EQ(closed, 0);
    EXPECT_NE(err.find("Runtime: save file /savedata0/slot replaced, but not yet safe on disk ("),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(Save("slot")), "new");
    EXPECT_TRUE(Copies().empty());
}

TEST_F(SaveTest, MountSweepsStaleCopiesButNotOnesInUse) {
    WriteFile(Save("slot"), "old");
    // The sweep reaches three folders down: a copy in a/b/c is removed, one in a/b/c/d is left
    // alone.
    fs::create_directories(Save("a/b/c/d"));
    WriteFile(Save("slot.4.qmtmp"), "half");
    WriteFile(Save("a/b/c/deep.1.qmtmp"), "half");
    WriteFile(Save("a/b/c/d/too_deep.2.qmtmp"), "half");
    WriteFile(Save(".hidden.qmtmp"), "half");
    // The suffix has to end the name, so this file is no copy and must survive.
    WriteFile(Save("x.qmtmp.txt"), "keep");
    const int fd = Open("/savedata0/slot", kWrite);
    ASSERT_GE(fd, 3);
    const std::string printed = Remount("/savedata5");
    EXPECT_NE(printed.find("Runtime: removed " + Save("slot.4.qmtmp") +
                           " (a save interrupted earlier; the file it would have replaced is "
                           "intact)\n"),
              std::string::npos)
        << printed;
    EXPECT_FALSE(fs::exists(Save("slot.4.qmtmp")));
    EXPECT_FALSE(fs::exists(Save("a/b/c/deep.1.qmtmp")));
    EXPECT_TRUE(fs::exists(Save("a/b/c/d/too_deep.2.qmtmp")));
    EXPECT_TRUE(fs::exists(Save(".hidden.qmtmp")));
    EXPECT_TRUE(fs::exists(Save("x.qmtmp.txt")));
    // The three are too_deep.2.qmtmp, .hidden.qmtmp and the copy that belongs to the open fd.
    EXPECT_EQ(Copies().size(), 3u) << "the open replacement's copy survives";
    EXPECT_EQ(runtime_file_close(fd), 0);
}

/// Where the writing process dies.
enum class Crash {
    // The order is that of a save from open to finish, and SaveCrash compares values with Moved: a
    // new point must go on the correct side of it.
    CopyCreated,
    CopyFilled,
    AfterOpen,
    AfterWrite,
    CopyFlushed,
    CopyClosed,
    Moved,
    FolderFlushed,
    Never,
};

// Set in the parent before the fork, so the child starts with its own copy of the value.
Crash crash_at = Crash::Never;

// AfterOpen and AfterWrite have no step here, because the child ends itself at those two points
// between guest calls.
Crash CrashPointOf(SaveStep step) {
    switch (step) {
    case SaveStep::CopyCreated: return Crash::CopyCreated;
    case SaveStep::CopyFilled: return Crash::CopyFilled;
    case SaveStep::CopyFlushed: return Crash::CopyFlushed;
    case SaveStep::CopyClosed: return Crash::CopyClosed;
    case SaveStep::Moved: return Crash::Moved;
    case SaveStep::FolderFlushed: return Crash::FolderFlushed;
    case SaveStep::SaveFolderMade:
    case SaveStep::ParamFolderMade: break;  // steps of a save's first mount
    }
    return Crash::Never;
}

void DieAt(SaveStep step) {
    if (CrashPointOf(step) == crash_at) {
        // _exit skips destructors and exit handlers, as a sudden death would. It also keeps the
        // child from running the fixture's clean-up on the folder the parent still checks.
        _exit(0);
    }
}

class SaveCrash : public SaveTest, public ::testing::WithParamInterface<Crash> {};

// A process that dies anywhere in a save leaves the old file or the new one
// whole, and the next mount of the folder removes what it left behind.
TEST_P(SaveCrash, LeavesTheOldOrTheNewFileWhole) {
    const std::string old_content(100000, 'o');
    // Longer than the old content and of another letter, so three writes of 50000 cover all 100000
    // old bytes, and any mix of the two contents shows in the comparison.
    const std::string new_content(150000, 'n');
    WriteFile(Save("slot"), old_content);
    crash_at = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child alone; the parent's own mounts later run without a probe.
        Runtime::Fs::SetSaveProbe(DieAt);
        const int fd = runtime_file_open("/savedata0/slot", kWrite, 0);
        if (crash_at == Crash::AfterOpen) _exit(0);
        for (size_t at = 0; at < new_content.size(); at += 50000) {
            runtime_file_write(fd, new_content.data() + at, 50000);
        }
        if (crash_at == Crash::AfterWrite) _exit(0);
        // Only a failed close gives 1, so the parent can tell a refused commit from a planned
        // death, which exits with 0.
        _exit(runtime_file_close(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const bool replaced = GetParam() >= Crash::Moved;
    EXPECT_EQ(ReadFile(Save("slot")), replaced ? new_content : old_content);
    // Up to CopyClosed the copy still lies beside the old save. From Moved on it has become the
    // save itself, so nothing is left to sweep.
    const bool left_copy = GetParam() < Crash::Moved && GetParam() != Crash::Never;
    EXPECT_EQ(Copies().size(), left_copy ? 1u : 0u);
    const std::string printed = Remount("/savedata5");
    EXPECT_EQ(printed.find("Runtime: removed ") != std::string::npos, left_copy) << printed;
    EXPECT_TRUE(Copies().empty());
    // Checked again because the sweep must remove the copy without touching the save.
    EXPECT_EQ(ReadFile(Save("slot")), replaced ? new_content : old_content);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SaveCrash,
                         ::testing::Values(Crash::CopyCreated, Crash::CopyFilled, Crash::AfterOpen,
                                           Crash::AfterWrite, Crash::CopyFlushed,
                                           Crash::CopyClosed, Crash::Moved, Crash::FolderFlushed,
                                           Crash::Never));

} // namespace
} // namespace QmTest
