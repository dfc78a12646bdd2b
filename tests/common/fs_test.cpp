/*
 * Checks the file wrapper, the user-folder table and the path helpers against a real file system.
 * Wrapper and helper tests call the code directly, with their files in a temporary directory of
 * their own. The user-folder tests start qm-common-probe instead, because the folder depends on
 * the environment and working directory at start-up, and because one case ends the process. They
 * read back the probe's output, one "type path" line per folder, and then look at what it left on
 * disk.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/fs/io_file.h"
#include "common/fs/path_util.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Common::FS::FileType;
using Common::FS::IOFile;

TEST(IOFile, OpenModes) {
    QmTest::TempDir dir;
    const fs::path missing = dir / "missing.bin";

    // The numeric mode 2 in the message is Write: it opens for update and needs the file to be
    // there.
    IOFile write_existing(missing, FileAccessMode::Write);
    EXPECT_FALSE(write_existing.IsOpen());
    EXPECT_FALSE(fs::exists(missing)) << "mode 2 must not create the file";

    IOFile create(missing, FileAccessMode::Create);
    EXPECT_TRUE(create.IsOpen());
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(create.WriteString("hello"), 5u);
    // Closing pushes any buffered bytes out before a second object reads the same file.
    create.Close();

    IOFile read(missing, FileAccessMode::Read);
    ASSERT_TRUE(read.IsOpen());
    // Asking for 100 characters of a 5-byte file gives the 5 there are, with no padding.
    EXPECT_EQ(read.ReadString(100), "hello");
    EXPECT_EQ(read.GetSize(), 5u);

    IOFile append(missing, FileAccessMode::Append);
    append.WriteString("!");
    append.Close();
    EXPECT_EQ(QmTest::ReadFile(missing), "hello!");
}

TEST(IOFile, InvalidModeOrTypeFailsAndLogs) {
    QmTest::TempDir dir;
    // These values lie outside the accepted modes on both sides. The path is still stored, so an
    // error report can name the file.
    for (int mode : {6, 7, 0, 9}) {
        IOFile file;
        EXPECT_NE(file.Open(dir / "x", static_cast<FileAccessMode>(mode)), 0) << mode;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetPath(), dir / "x") << "the path is kept when the open fails";
    }
    // Here the mode is valid and the type is not, so the type has to be checked on its own.
    IOFile typed;
    EXPECT_NE(typed.Open(dir / "y", FileAccessMode::Create, static_cast<FileType>(2)), 0);
    // The texts are fopen modes, with "b" added for binary. Write maps to "r+b", which fopen
    // refuses for a missing file; "w+b" would create or empty it.
    EXPECT_STREQ(Common::FS::OpenModeText(FileAccessMode::ReadAppend, FileType::TextFile), "a+");
    EXPECT_STREQ(Common::FS::OpenModeText(FileAccessMode::Write, FileType::BinaryFile), "r+b");
}

// Calls on an object with no open file give zero or false, so callers need not test IsOpen first.
TEST(IOFile, ClosedObjectDoesNothing) {
    IOFile file;
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_FALSE(file.Seek(10));
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.Tell(), 0);
    char buffer[4];
    EXPECT_EQ(file.ReadRaw(buffer, 4), 0u);
    EXPECT_EQ(file.WriteString("abc"), 0u);
    EXPECT_EQ(file.GetFileMapping(), 0);
}

TEST(IOFile, SixtyFourBitPositions) {
    QmTest::TempDir dir;
    IOFile file(dir / "sparse", FileAccessMode::Create);
    // Both numbers are above 4,294,967,296, so 32-bit arithmetic would show: 5,000,000,000 would
    // come back as 705,032,704. Setting the size writes no data, so a file system with sparse
    // files needs little space.
    ASSERT_TRUE(file.SetSize(6'000'000'000ULL));
    EXPECT_TRUE(file.Seek(5'000'000'000LL));
    EXPECT_EQ(file.Tell(), 5'000'000'000LL);
    EXPECT_EQ(file.GetSize(), 6'000'000'000ULL);
}

// The mapping handle is kept while the file is open, so a second request returns the same one.
// After a reopen it is merely checked to be non-zero, since the system may give out the old number
// again.
TEST(IOFile, MappingIsMadeOncePerOpen) {
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "m", std::string(4096, 'x'));
    IOFile file(dir / "m", FileAccessMode::ReadWrite);
    const auto first = file.GetFileMapping();
    EXPECT_NE(first, 0);
    EXPECT_EQ(file.GetFileMapping(), first);
    file.Close();
    file.Open(dir / "m", FileAccessMode::ReadWrite);
    EXPECT_NE(file.GetFileMapping(), 0);
}

TEST(IOFile, MoveKeepsTheFile) {
    QmTest::TempDir dir;
    IOFile a(dir / "moved", FileAccessMode::Create);
    IOFile b = std::move(a);
    // The source has to read as closed, or two objects would close the same file.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    EXPECT_EQ(b.GetPath(), dir / "moved");
}

TEST(IOFile, UnlinkRemovesWhileOpen) {
    QmTest::TempDir dir;
    IOFile file(dir / "gone", FileAccessMode::Create);
    file.WriteString("data");
    // On POSIX, unlinking removes the name at once while the open handle keeps the data, so the
    // seek still succeeds.
    file.Unlink();
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(file.Seek(0));
}

// A full disk is an error for the caller, never the end of the process; the
// file stays usable.
TEST(IOFile, WriteErrorsReturnTheirFailure) {
    // Linux opens /dev/full normally and fails writes to it with "no space left".
    IOFile full("/dev/full", FileAccessMode::Create);
    ASSERT_TRUE(full.IsOpen());
    testing::internal::CaptureStderr();
    EXPECT_EQ(full.WriteString("no room"), 0u);
    // The two sizes take different routes: 7 characters fit in a stdio buffer and could look
    // written until a flush, while 100,000 bytes exceed the usual buffer. Both have to report 0
    // written.
    const std::vector<u8> bytes(100000, 7);
    EXPECT_EQ(full.WriteSpan(std::span<const u8>(bytes)), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to write to the file at path=/dev/full"), std::string::npos) << err;
    EXPECT_TRUE(full.IsOpen());

    QmTest::TempDir dir;
    IOFile file(dir / "ok", FileAccessMode::Create);
    EXPECT_EQ(file.WriteString("data"), 4u);
}

// Start-up writes Notice.txt into the user folders; a disk that is full there
// leaves the file unwritten and start-up goes on. (The write fails here past
// a file-size limit, as it fails on a full disk; a link to /dev/full in the
// file's place is replaced, not written through.)
TEST(UserPaths, FullDiskDoesNotStopStartUp) {
    QmTest::TempDir dir;
    fs::create_directories(dir / "custom_trophy");
    QmTest::ProcessOptions options;
    // The notice has 615 bytes, so a limit of 100 cuts its write short.
    options.file_size_limit = 100;
    options.set_env["QM_GPU_USER_DIR"] = dir.path().string();
    const auto result =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "user-paths"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Type 18 is the last line of the table, so finding it shows that start-up went on after the
    // failed write.
    EXPECT_NE(result.out.find("18 " + (dir / "custom_modules").string() + "\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("Failed to write to the file at path="), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "custom_trophy" / "Notice.txt")) << "a notice cut short";
}

TEST(UserPaths, TableUnderTheConfiguredFolder) {
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    // Neither folder exists yet, so the probe has to make the parents too.
    options.set_env["QM_GPU_USER_DIR"] = (dir / "u" / "nested").string();
    const auto result =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "user-paths"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    int type = 0;
    std::string path;
    int seen = 0;
    // Extraction stops at white space, so this loop relies on a temporary path without blanks.
    while (lines >> type >> path) {
        fs::path expected = dir / "u" / "nested";
        // Type 0 is the user folder itself; the others are folders directly below it.
        if (type != 0) {
            expected /= Common::FS::UserFolderName(static_cast<Common::FS::PathType>(type));
        }
        EXPECT_EQ(fs::path(path), expected) << type;
        EXPECT_TRUE(fs::is_directory(path)) << path;
        ++seen;
    }
    // Types 0 to 18 make 19 lines. Without this count, empty output would pass the loop unchecked.
    EXPECT_EQ(seen, 19);
    EXPECT_EQ(QmTest::ReadFile(dir / "u" / "nested" / "custom_trophy" / "Notice.txt"),
              Common::FS::kCustomTrophyNotice);
    EXPECT_EQ(std::string(Common::FS::kCustomTrophyNotice).size(), 615u);
}

TEST(UserPaths, DefaultIsUserInTheCurrentFolder) {
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    // Removed explicitly, so that a value set where the tests run cannot reach the probe.
    options.unset_env.push_back("QM_GPU_USER_DIR");
    options.working_dir = dir.path().string();
    const auto result =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "user-paths"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The path is made canonical because the probe's current folder is reported with symbolic
    // links resolved, and the temporary directory may lie behind one.
    EXPECT_NE(result.out.find("1 " + (fs::canonical(dir.path()) / "user" / "log").string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_directory(dir / "user" / "log"));
}

TEST(UserPaths, UnknownTypeEndsTheProcess) {
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    options.set_env["QM_GPU_USER_DIR"] = dir.path().string();
    // The extra argument makes the probe ask for type 19, one past the last. Any non-zero result
    // is accepted.
    const auto result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-common-probe"), "user-paths", "bad"}, options);
    EXPECT_NE(result.exit_code, 0);
}

// The longest accepted path has 259 units and an empty one is refused. The last case has 400 bytes
// in UTF-8 but 200 units, so a byte count would wrongly reject it.
TEST(Paths, ValidatePathLength) {
    EXPECT_FALSE(Common::FS::ValidatePath(""));
    EXPECT_TRUE(Common::FS::ValidatePath(std::string(259, 'a')));
    EXPECT_FALSE(Common::FS::ValidatePath(std::string(260, 'a')));
    // Lengths count UTF-16 code units, not bytes: 200 two-byte characters fit.
    std::string wide;
    for (int i = 0; i < 200; ++i) {
        wide += "\xC3\xA9";
    }
    EXPECT_TRUE(Common::FS::ValidatePath(wide));
}

// A game folder counts when it holds both eboot.bin and sce_sys/param.sfo. The last argument is
// how many levels below the start may be searched: 0 looks directly in it, 1 also in its
// subfolders, and a negative depth finds nothing.
TEST(Paths, FindGameByIdLooksOnlyWhereAsked) {
    QmTest::TempDir dir;
    const auto make_game = [](const fs::path& folder) {
        fs::create_directories(folder / "sce_sys");
        QmTest::WriteFile(folder / "sce_sys" / "param.sfo", "PSF");
        QmTest::WriteFile(folder / "eboot.bin", "ELF");
    };
    make_game(dir / "CUSA99901");
    make_game(dir / "other" / "CUSA99902");
    fs::create_directories(dir / "only_eboot" / "CUSA99903");
    QmTest::WriteFile(dir / "only_eboot" / "CUSA99903" / "eboot.bin", "ELF");

    EXPECT_EQ(Common::FS::FindGameByID(dir.path(), "CUSA99901", 0),
              dir / "CUSA99901" / "eboot.bin");
    EXPECT_FALSE(Common::FS::FindGameByID(dir.path(), "CUSA99902", 0));
    EXPECT_EQ(Common::FS::FindGameByID(dir.path(), "CUSA99902", 1),
              dir / "other" / "CUSA99902" / "eboot.bin");
    // Depth 3 is more than enough to reach this folder, so the missing param.sfo is what rules it
    // out.
    EXPECT_FALSE(Common::FS::FindGameByID(dir.path(), "CUSA99903", 3));
    EXPECT_FALSE(Common::FS::FindGameByID(dir.path(), "CUSA99901", -1));
}

TEST(Paths, DirectorySize) {
    QmTest::TempDir dir;
    EXPECT_EQ(Common::FS::GetDirectorySize(dir / "none"), 0u);
    fs::create_directories(dir / "a" / "b");
    QmTest::WriteFile(dir / "a" / "one", std::string(10, 'x'));
    QmTest::WriteFile(dir / "a" / "b" / "two", std::string(32, 'y'));
    // 10 + 32 bytes: files in subfolders are added, and the folders themselves count for nothing.
    EXPECT_EQ(Common::FS::GetDirectorySize(dir.path()), 42u);
}

} // namespace
