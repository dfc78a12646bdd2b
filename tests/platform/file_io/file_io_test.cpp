// Platform::ReplaceFile where the disk refuses: the old file stays whole, the
// call fails with the system's reason in errno, and no temporary file is
// left; a writer killed half-way leaves one that the next write removes.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != ".filler") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST(ReplaceFile, AFullDiskOrAReadOnlyFolderFailsWithItsReasonAndKeepsTheOldFile) {
    const struct {
        const char* what;
        bool read_only;
        int error;
    } cases[] = {{"a full disk", false, ENOSPC}, {"a read-only folder", true, EROFS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::TempDir folder;
        const fs::path file = folder / "settings.ini";
        const QmTest::SmallDiskRun run =
            QmTest::RunOnSmallDisk(folder.path(), 64 * 1024, [&](QmTest::SmallDisk& disk) {
                if (!Platform::ReplaceFile(file.string(), "old\n", 4)) return 10;
                if (!(c.read_only ? disk.MakeReadOnly() : disk.Fill())) return 11;
                const std::string text(16 * 1024, 'n');
                for (int attempt = 0; attempt < 2; ++attempt) {
                    errno = 0;
                    if (Platform::ReplaceFile(file.string(), text.data(), text.size())) return 12;
                    if (errno != c.error) return 13;
                }
                if (QmTest::ReadFile(file) != "old\n") return 14;
                if (Names(folder.path()) != std::vector<std::string>{"settings.ini"}) return 15;
                // Said once: the first failure of the file, and not again.
                if (!Platform::FirstFailedWrite(file.string()) || Platform::FirstFailedWrite(file.string())) return 16;
                return 0;
            });
        ASSERT_EQ(run.setup_error, "");
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

// A path that names a FIFO or a folder (a settings path given by mistake) is
// not replaced by a file: the call fails and the file system still shows
// what was there, with nothing beside it.
TEST(ReplaceFile, AFifoOrAFolderAtThePathStaysWhatItIs) {
    const struct {
        const char* what;
        int error;
        bool (*is)(const fs::file_status&);
    } cases[] = {{"a FIFO", ENOTSUP, [](const fs::file_status& s) { return fs::is_fifo(s); }},
                 {"a folder", EISDIR, [](const fs::file_status& s) { return fs::is_directory(s); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::TempDir folder;
        const fs::path path = folder / "qmport.ini";
        if (c.error == ENOTSUP) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else {
            fs::create_directory(path);
        }
        errno = 0;
        EXPECT_FALSE(Platform::ReplaceFile(path.string(), "fov=60\n", 7));
        EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(c.is(fs::symlink_status(path)));
        EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"qmport.ini"});
    }
}

// A writer killed before its move leaves its temporary: the next write of the
// same file removes it, a write of another file in the folder does not.
TEST(ReplaceFile, AKilledWritersTemporaryGoesWithTheNextWriteOfItsFile) {
    QmTest::TempDir folder;
    const fs::path file = folder / "charts.bin";
    const fs::path other = folder / "other.bin";
    ASSERT_TRUE(Platform::ReplaceFile(file.string(), "old", 3));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Platform::SetReplaceProbe([](Platform::ReplaceStep step) {
            if (step == Platform::ReplaceStep::Filled) {
                ::kill(::getpid(), SIGKILL);
            }
        });
        Platform::ReplaceFile(file.string(), "new", 3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(QmTest::ReadFile(file), "old");
    ASSERT_EQ(Names(folder.path()).size(), 2u) << "the killed writer's temporary";
    ASSERT_TRUE(Platform::ReplaceFile(other.string(), "x", 1));
    EXPECT_EQ(Names(folder.path()).size(), 3u) << "another file's write keeps it";
    ASSERT_TRUE(Platform::ReplaceFile(file.string(), "newer", 5));
    EXPECT_EQ(QmTest::ReadFile(file), "newer");
    EXPECT_EQ(Names(folder.path()).size(), 2u);
    EXPECT_EQ(Platform::RemoveStaleTemporaries(file.string()), 0);
}

} // namespace
