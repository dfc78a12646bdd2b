/*
 * Drives the save-data calls the way a guest program would: functions are looked up by name in the
 * export table and receive request records laid out by byte offset, and the results are checked
 * both in the returned records and in the files on the host. The fixture gives each test its own
 * temporary folder, configures file system and title, and initialises the library; since mounts
 * are process state, it also releases them at the end. Cases in which a process dies or a disk
 * fills up run apart from the test process, which then inspects what is left.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/save_data/save_data.h"
#include "runtime/save_data/save_exports.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace QmTest {
namespace {

constexpr int32_t kOk = 0;
// Written as int32_t to match what the exports return; with the top bit set each error is
// negative.
constexpr int32_t kParameter = static_cast<int32_t>(0x809F0000);
constexpr int32_t kNotInitialized = static_cast<int32_t>(0x809F0001);
constexpr int32_t kNotMounted = static_cast<int32_t>(0x809F0004);
constexpr int32_t kExists = static_cast<int32_t>(0x809F0007);
constexpr int32_t kNotFound = static_cast<int32_t>(0x809F0008);
constexpr int32_t kNoSlot = static_cast<int32_t>(0x809F000C);
constexpr int32_t kBusy = static_cast<int32_t>(0x809F000D);
constexpr int32_t kUserId = static_cast<int32_t>(0x809F0011);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x809F0012);

constexpr uint32_t kModeReadOnly = 1;
// Creation with this mode insists on a new save and answers kExists for an old one, while
// kModeCreateIfMissing opens an old save or makes a new one.
constexpr uint32_t kModeCreate = 4;
constexpr uint32_t kModeCreateIfMissing = 32;
constexpr int32_t kUser = 1000;

// F must be the exact signature of the export, because the cast from the table's pointer is not
// checked. An unknown name records a test failure and yields null.
template <typename F>
F* Export(const char* name) {
    for (size_t i = 0; i < Runtime::SaveData::kSaveExportCount; ++i) {
        if (std::strcmp(Runtime::SaveData::kSaveExports[i].name, name) == 0) {
            return reinterpret_cast<F*>(Runtime::SaveData::kSaveExports[i].function);
        }
    }
    ADD_FAILURE() << name;
    return nullptr;
}

// Copies bytes instead of writing through a cast pointer, so offset needs no alignment. T decides
// how many bytes are written, which is why callers name it explicitly.
template <typename T>
void Put(unsigned char* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}
// The counterpart of Put, for reading a field out of a record.
template <typename T>
T Take(const unsigned char* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

// Common ground for the tests that mount: one user, one title and an empty user folder for each
// test.
class SaveDataTest : public ::testing::Test {
protected:
    // The title set here is the one TitleFolder spells out, so the two must change together.
    void SetUp() override {
        fs::create_directories(dir_ / "app");
        runtime_file_configure((dir_ / "app").c_str(), (dir_ / "user").c_str());
        runtime_savedata_configure("CUSA99901");
        ASSERT_EQ(Export<int32_t(const void*)>("sceSaveDataInitialize3")(nullptr), kOk);
    }
    void TearDown() override {
        // Tries each possible mount point and ignores the codes, because most tests leave some or
        // all of them free. This runs while dir_ still exists, as members are destroyed after
        // TearDown.
        for (int k = 0; k < 16; ++k) {
            const std::string point = "/savedata" + std::to_string(k);
            Umount(point.c_str());
        }
        // The mounts made at start-up go too, including when a test has already removed them
        // itself.
        for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) {
            runtime_file_unmount(prefix);
        }
    }

    // The point and the status mean something only when the code is kOk. The status is 1 for a
    // save made by this mount and 0 for one that existed.
    struct MountResult {
        int32_t code;
        std::string point;
        uint32_t status;
    };
    // Fills the request with the user at 0, the title at 8, the folder at 16 and the mode at 40. A
    // null title stands for the configured one. The strings are passed as pointers, so they must
    // live until the call returns.
    MountResult Mount(const char* folder, uint32_t mode, const char* title = nullptr,
                      int32_t user = kUser) {
        unsigned char request[64] = {};
        Put<int32_t>(request, 0, user);
        Put<const char*>(request, 8, title);
        Put<const char*>(request, 16, folder);
        Put<uint32_t>(request, 40, mode);
        unsigned char result[64];
        // The filler makes bytes that the call does not write recognisable.
        std::memset(result, 0xCC, sizeof(result));
        const int32_t code = Export<int32_t(const void*, void*)>("sceSaveDataMount")(request, result);
        // On failure the record is not read, since it may still hold the filler.
        if (code != kOk) return {code, "", 0};
        // The last 32 bytes must have been cleared by the call; with the filler left in them this
        // fails. The mount point is the text at offset 0 and the status lies at 28.
        for (size_t i = 32; i < 64; ++i) EXPECT_EQ(result[i], 0) << i;
        return {code, reinterpret_cast<const char*>(result), Take<uint32_t>(result, 28)};
    }
    int32_t Umount(const char* point) {
        return Export<int32_t(const char*)>("sceSaveDataUmount")(point);
    }
    int32_t SetParam(const char* point, uint32_t type, const void* buffer, uint64_t size) {
        return Export<int32_t(const char*, uint32_t, const void*, uint64_t)>("sceSaveDataSetParam")(
            point, type, buffer, size);
    }
    // Host folder of the saves of kUser under the title from SetUp. A save NAME is the folder
    // NAME, with its record and icon in NAME.sce_sys beside it.
    fs::path TitleFolder() const { return dir_ / "user/savedata/1000/CUSA99901"; }

    TempDir dir_;
};

// Names may have up to 31 characters, which with the terminator fill the 32 bytes that a search
// result has for each name. A dot inside is allowed, but not in front and not doubled, and both
// kinds of slash are refused.
TEST_F(SaveDataTest, FolderNamesAreChecked) {
    const struct {
        std::string name;
        int32_t code;
    } cases[] = {
        {std::string(31, 'a'), kOk}, {"a.b", kOk},       {std::string(32, 'a'), kParameter},
        {"", kParameter},            {".x", kParameter}, {"/x", kParameter},
        {"\\x", kParameter},         {"a/b", kParameter}, {"a\\b", kParameter},
        {"a..b", kParameter},
    };
    for (const auto& c : cases) {
        const MountResult r = Mount(c.name.c_str(), kModeCreateIfMissing);
        EXPECT_EQ(r.code, c.code) << c.name;
        // Releases the slot, so the accepted names do not use up the mount table.
        if (r.code == kOk) EXPECT_EQ(Umount(r.point.c_str()), kOk);
    }
    // A title given in the request is checked like a folder name, since it becomes part of the
    // path too. A bad user has a code of its own.
    EXPECT_EQ(Mount("SAVE", kModeCreateIfMissing, "../evil").code, kParameter);
    EXPECT_EQ(Mount("SAVE", kModeCreateIfMissing, nullptr, -1).code, kUserId);
    EXPECT_EQ(Export<int32_t(const void*, void*)>("sceSaveDataMount")(nullptr, nullptr), kParameter);
    EXPECT_FALSE(fs::exists(dir_ / "user/savedata/1000/evil"));
}

// Follows one save through its life: refused while missing, created, busy while mounted, written
// through the mount point, unmounted, then mounted again with its content.
TEST_F(SaveDataTest, MountCreatesMountsAndRefusesByMode) {
    EXPECT_EQ(Mount("SAVE0", 2).code, kNotFound);
    const MountResult created = Mount("SAVE0", kModeCreateIfMissing);
    ASSERT_EQ(created.code, kOk);
    EXPECT_EQ(created.point, "/savedata0");
    EXPECT_EQ(created.status, 1u);
    // A record of full size exists right after the mount, before any parameter is set.
    EXPECT_EQ(fs::file_size(TitleFolder() / "SAVE0.sce_sys/param.bin"), 1328u);
    EXPECT_EQ(Mount("SAVE0", kModeCreateIfMissing).code, kBusy);
    EXPECT_EQ(runtime_savedata_mounted(), 1u);

    // The mount point reaches the save folder through the guest file system.
    const int fd = runtime_file_open("/savedata0/data.bin", 0x1 | 0x200, 0);
    ASSERT_GE(fd, 3);
    ASSERT_EQ(runtime_file_write(fd, "progress", 8), 8);
    ASSERT_EQ(runtime_file_close(fd), 0);
    // Read from the host side, which proves that the guest path leads to this save's folder.
    EXPECT_EQ(ReadFile(TitleFolder() / "SAVE0/data.bin"), "progress");

    EXPECT_EQ(Umount("/savedata0"), kOk);
    EXPECT_EQ(Umount("/savedata0"), kNotFound);
    // The slots are numbered 0 to 15, so 16 is just past the end, and a suffix that is not a
    // number names no slot either.
    EXPECT_EQ(Umount("/savedata16"), kNotFound);
    EXPECT_EQ(Umount("/savedatax"), kNotFound);
    EXPECT_LT(runtime_file_open("/savedata0/data.bin", 0, 0), 0) << "unmounted";
    // The save is no longer mounted, so this refusal comes from its existence and not from its
    // being busy.
    EXPECT_EQ(Mount("SAVE0", kModeCreate).code, kExists);
    const MountResult again = Mount("SAVE0", kModeReadOnly);
    EXPECT_EQ(again.code, kOk);
    EXPECT_EQ(again.status, 0u);
    const int reader = runtime_file_open((again.point + "/data.bin").c_str(), 0, 0);
    char buffer[16] = {};
    EXPECT_EQ(runtime_file_read(reader, buffer, sizeof(buffer)), 8);
    EXPECT_STREQ(buffer, "progress");
    runtime_file_close(reader);
}

// A process killed anywhere in a save's first mount: the next mount finds the
// save, writes the parameter record it lacks and removes the copy left behind.
TEST_F(SaveDataTest, AKillDuringTheFirstMountIsMendedByTheNext) {
    using Runtime::Fs::SaveStep;
    // One point at which the process dies, with what must be on the disk afterwards.
    struct Case {
        const char* what;
        SaveStep step;
        bool had_record;  ///< param.bin was in place when the process died
        bool left_copy;   ///< a temporary copy of it was
    };
    // The steps stand in the order of the mount. Up to the move only the temporary copy can exist,
    // and from the move on only param.bin, so no row has both.
    const Case cases[] = {
        {"save folder made", SaveStep::SaveFolderMade, false, false},
        {"parameter folder made", SaveStep::ParamFolderMade, false, false},
        {"copy created", SaveStep::CopyCreated, false, true},
        {"copy filled", SaveStep::CopyFilled, false, true},
        {"copy flushed", SaveStep::CopyFlushed, false, true},
        {"copy closed", SaveStep::CopyClosed, false, true},
        {"moved", SaveStep::Moved, true, false},
        {"folder flushed", SaveStep::FolderFlushed, true, false},
    };
    // Static, so that the probe below can read it without a capture.
    static SaveStep die_at;
    const fs::path param_folder = TitleFolder() / "SAVE0.sce_sys";
    const auto copies = [&] {
        std::vector<std::string> names;
        // Iterating a missing folder would throw, and after a death at the first step this folder
        // does not exist yet.
        if (fs::exists(param_folder)) {
            for (const auto& entry : fs::directory_iterator{param_folder}) {
                if (entry.path().filename() != "param.bin") names.push_back(entry.path().filename());
            }
        }
        return names;
    };
    for (const Case& c : cases) {
        // Each case starts without any save, otherwise the record of the case before would hide
        // what this one leaves.
        fs::remove_all(TitleFolder());
        die_at = c.step;
        // The probe is set in the child alone, so the parent's later mount runs through
        // undisturbed.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Runtime::Fs::SetSaveProbe([](SaveStep step) {
                // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up the
                // files.
                if (step == die_at) ::kill(::getpid(), SIGKILL);
            });
            Mount("SAVE0", kModeCreateIfMissing);
            // Reached only if the step never came. _exit leaves without running the parent's test
            // machinery in the child, and the check for a signal then fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": the mount went past its step";
        EXPECT_EQ(fs::exists(param_folder / "param.bin"), c.had_record) << c.what;
        const std::vector<std::string> left = copies();
        // Must stop the test on a wrong count, because left[0] is read next.
        ASSERT_EQ(left.size(), c.left_copy ? 1u : 0u) << c.what;
        if (c.left_copy) {
            EXPECT_TRUE(left[0].starts_with("param.bin.") && left[0].ends_with(".qmtmp")) << left[0];
        }

        testing::internal::CaptureStdout();
        // Runs in the parent, as the next start of the program would. The save folder alone makes
        // the save count as existing, hence status 0 in each case, also where the record was never
        // written.
        const MountResult next = Mount("SAVE0", kModeCreateIfMissing);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(next.code, kOk) << c.what;
        EXPECT_EQ(next.status, 0u) << c.what << ": the save exists";
        EXPECT_EQ(fs::file_size(param_folder / "param.bin"), 1328u) << c.what;
        EXPECT_TRUE(copies().empty()) << c.what;
        // Compares two truth values, so the message must appear when the record was missing and
        // must not appear when it was there. The next check treats the removed copy the same way.
        EXPECT_EQ(printed.find("had no param.bin; a new one was written") != std::string::npos,
                  !c.had_record) << c.what << "\n" << printed;
        EXPECT_EQ(printed.find("Runtime: removed ") != std::string::npos, c.left_copy) << printed;
        EXPECT_EQ(Umount(next.point.c_str()), kOk);
    }
}

// A save the disk refuses leaves the old one and says so once a run, naming
// the file and the reason: on a full disk the write fails, which says so at
// once, and the close keeps the old file (the copy it wrote is not moved over
// it); in a read-only save folder the open fails.
TEST_F(SaveDataTest, AFullDiskOrAReadOnlyFolderKeepsTheOldSaveAndSaysSoOnce) {
    // The expected lines differ at the end: only the full disk adds that the old file is kept,
    // because there the open had already succeeded.
    const struct {
        const char* what;
        bool read_only;
        const char* line;
    } cases[] = {
        {"a full disk", false,
         "Runtime: save file /savedata0/data.bin cannot be written (No space left on device); the "
         "old one is kept\n"},
        {"a read-only folder", true,
         "Runtime: save file /savedata0/data.bin cannot be written (Read-only file system)\n"},
    };
    // Old and new saves differ in both length and letter, so a partly replaced file cannot pass
    // for the old one.
    const std::string old_save(1000, 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(TitleFolder());
        fs::create_directories(TitleFolder());
        // The body returns a different number for each step that goes wrong, and this arrives as
        // the exit code: 13, for example, means that a write succeeded which had to fail.
        const SmallDiskRun run = RunOnSmallDisk(TitleFolder(), 256 * 1024, [&](SmallDisk& disk) {
            const MountResult mounted = Mount("SAVE0", kModeCreateIfMissing);
            if (mounted.code != kOk) return 10;
            // Returns a negative code if the open, a write or the close fails. The file is closed
            // after a failed write too, since it is the close that decides whether the old file is
            // kept; the write's error takes precedence over the close's.
            const auto write_save = [](const std::string& bytes) {
                const int fd = runtime_file_open("/savedata0/data.bin", 0x1 | 0x200 | 0x400, 0);
                if (fd < 0) return fd;
                int64_t result = 0;
                // A write may take fewer bytes than offered, so the rest is offered again until
                // all are written or an error comes.
                for (size_t done = 0; done < bytes.size() && result >= 0; done += static_cast<size_t>(result)) {
                    result = runtime_file_write(fd, bytes.data() + done, bytes.size() - done);
                }
                const int closed = runtime_file_close(fd);
                return result < 0 ? static_cast<int>(result) : closed;
            };
            if (write_save(old_save) != 0) return 11;
            // Must follow the first save, which needs the room and the write access that are taken
            // away here.
            if (!(c.read_only ? disk.MakeReadOnly() : disk.Fill())) return 12;
            // Three failures in a row, so that a message printed for each attempt would show up
            // more than once.
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (write_save(std::string(64 * 1024, 'n')) >= 0) return 13;
            }
            if (ReadFile(TitleFolder() / "SAVE0/data.bin") != old_save) return 14;
            // The failed attempts must not leave their temporary copies in the save folder, which
            // the guest can see.
            for (const auto& entry : fs::directory_iterator(TitleFolder() / "SAVE0")) {
                if (entry.path().filename() != "data.bin") return 15;  // a copy left behind
            }
            return 0;
        });
        ASSERT_EQ(run.setup_error, "");
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // Looks for the exact line first and then, from just behind its start, for the common
        // beginning of such messages, so a second one with another reason counts as well.
        const size_t first = run.err.find(c.line);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Runtime: save file", first + 1), std::string::npos)
            << "said more than once:\n" << run.err;
    }
}

// A new save whose parameter record cannot be written is not mounted.
TEST_F(SaveDataTest, ANewSaveWithoutItsRecordIsRefused) {
    // A folder in the record's place: no copy can be moved over it.
    fs::create_directories(TitleFolder() / "SAVE0.sce_sys/param.bin");
    // The save still counts as new, because only its record folder exists and SAVE0 itself does
    // not.
    EXPECT_EQ(Mount("SAVE0", kModeCreateIfMissing).code, static_cast<int32_t>(0x809F000B));
}

// Two limits apply: sixteen save slots, and the file system's table of sixteen mounts, which saves
// share with the start-up entries. 16 - 5 = 11 saves fit at first.
TEST_F(SaveDataTest, SlotsAreHandedOutLowestFirst) {
    // Start-up holds five entries of the file system's sixteen mounts.
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) {
        const MountResult r = Mount(("S" + std::to_string(i)).c_str(), kModeCreateIfMissing);
        ASSERT_EQ(r.code, kOk) << i;
        EXPECT_EQ(r.point, "/savedata" + std::to_string(i));
    }
    // Slots 11 to 15 are still free here, yet the code is the one for a missing slot.
    EXPECT_EQ(Mount("S11", kModeCreateIfMissing).code, kNoSlot) << "the mount table is full";
    EXPECT_EQ(runtime_savedata_mounted(), 11u);
    EXPECT_EQ(Umount("/savedata3"), kOk);
    // The gap at 3 is filled before any higher number is considered.
    EXPECT_EQ(Mount("S3b", kModeCreateIfMissing).point, "/savedata3");

    // Gives back five entries of the mount table, just enough for the saves 11 to 15.
    for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) {
        runtime_file_unmount(prefix);
    }
    for (int i = 11; i < 16; ++i) {
        ASSERT_EQ(Mount(("S" + std::to_string(i)).c_str(), kModeCreateIfMissing).code, kOk) << i;
    }
    // Now the slots themselves are used up as well.
    EXPECT_EQ(Mount("S16", kModeCreateIfMissing).code, kNoSlot);
    EXPECT_EQ(runtime_savedata_mounted(), 16u);
}

// The type chooses a field of the 1328-byte record: 1 is the title at 0, 2 the text at 128 and 4 a
// 32-bit number at 1280.
TEST_F(SaveDataTest, ParametersAreStoredInTheRecord) {
    const MountResult r = Mount("SAVE0", kModeCreateIfMissing);
    ASSERT_EQ(r.code, kOk);
    const std::string title(200, 't');
    EXPECT_EQ(SetParam(r.point.c_str(), 1, title.c_str(), title.size()), kOk);
    EXPECT_EQ(SetParam(r.point.c_str(), 2, "sub", 3), kOk);
    const uint32_t user_param = 0xABCD;
    EXPECT_EQ(SetParam(r.point.c_str(), 4, &user_param, 4), kOk);
    // The number must come with exactly its own size.
    EXPECT_EQ(SetParam(r.point.c_str(), 4, &user_param, 3), kParameter);
    // The buffer holds far fewer than 1327 bytes, so the size has to be refused before anything is
    // read from it.
    EXPECT_EQ(SetParam(r.point.c_str(), 0, title.c_str(), 1327), kParameter);
    EXPECT_EQ(SetParam(r.point.c_str(), 5, "x", 1), kParameter);
    EXPECT_EQ(SetParam("/savedata9", 1, "x", 1), kNotMounted);
    EXPECT_EQ(SetParam(r.point.c_str(), 1, nullptr, 1), kParameter);
    const std::string record = ReadFile(TitleFolder() / "SAVE0.sce_sys/param.bin");
    ASSERT_EQ(record.size(), 1328u);
    // The 200 letters are cut to 127, which leaves the last of the 128 bytes for the terminator.
    // Reading as a C string shows that it is there.
    EXPECT_EQ(std::string(record.c_str()), std::string(127, 't'));
    EXPECT_EQ(std::string(record.c_str() + 128), "sub");
    EXPECT_EQ(Take<uint32_t>(reinterpret_cast<const unsigned char*>(record.data()), 1280), 0xABCDu);
    // No call in this test sets these eight bytes, so the library must fill them in by itself.
    EXPECT_GT(Take<int64_t>(reinterpret_cast<const unsigned char*>(record.data()), 1288), 0);

    const std::string png = "\x89PNG fake";
    // The icon is described by a small record, with the data pointer at 0 and the byte count at
    // 16.
    unsigned char icon[32] = {};
    Put<const void*>(icon, 0, png.data());
    Put<uint64_t>(icon, 16, png.size());
    EXPECT_EQ(Export<int32_t(const char*, const void*)>("sceSaveDataSaveIcon")(r.point.c_str(), icon),
              kOk);
    EXPECT_EQ(ReadFile(TitleFolder() / "SAVE0.sce_sys/icon0.png"), png);
}

// The percent sign matches any run of characters, also none, and the underscore exactly one. The
// pattern must cover the whole name: "ab" does not match "abc".
TEST(SaveDataLike, MatchesLikeSql) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"SAVE0", "SAVE%", true}, {"SAVE", "SAVE%", true},   {"DATA", "SAVE%", false},
        {"SAVE0", "SAVE_", true}, {"SAVE10", "SAVE_", false}, {"SAVE", "SAVE_", false},
        {"abc", "%", true},       {"", "%", true},           {"abc", "a%c", true},
        {"abxc", "a_c", false},   {"abc", "abc", true},      {"abc", "ab", false},
        {"a%b", "a%b", true},     {"ab", "%b%", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Runtime::SaveData::Like(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    }
}

TEST_F(SaveDataTest, SearchFiltersSortsAndFills) {
    // The numbers are not in the order of the names, so a sort by parameter can be told from one
    // by name: DATA has 1, SAVE0 has 5 and SAVE1 has 9.
    uint32_t params[] = {5, 9, 1};
    const char* names[] = {"SAVE0", "SAVE1", "DATA"};
    for (int i = 0; i < 3; ++i) {
        const MountResult r = Mount(names[i], kModeCreateIfMissing);
        ASSERT_EQ(r.code, kOk);
        ASSERT_EQ(SetParam(r.point.c_str(), 4, &params[i], 4), kOk);
        // Unmounted again before the search, so that it works on saves at rest.
        ASSERT_EQ(Umount(r.point.c_str()), kOk);
    }
    auto search = Export<int32_t(const void*, void*)>("sceSaveDataDirNameSearch");
    // hits counts the saves that matched, set the entries that were written to the buffers. Only
    // the first set entries can be read.
    struct Outcome {
        uint32_t hits, set;
        std::vector<std::string> names;
        std::vector<uint32_t> params;
    };
    // Builds the condition with user, pattern, sort key and order, and the result with three
    // output buffers. They hold four entries each, so capacity must not be above 4.
    auto run = [&](const char* pattern, uint32_t key, uint32_t order, uint32_t capacity) {
        unsigned char condition[48] = {};
        Put<int32_t>(condition, 0, kUser);
        Put<const char*>(condition, 16, pattern);
        Put<uint32_t>(condition, 24, key);
        Put<uint32_t>(condition, 28, order);
        // An entry takes 32 bytes for the name, 1328 for the record and 48 for the info. The info
        // buffer starts with a filler, so entries left unwritten fail the checks below.
        std::vector<unsigned char> dir_names(32 * 4), records(1328 * 4), infos(48 * 4, 0xEE);
        unsigned char result[48] = {};
        Put<unsigned char*>(result, 8, dir_names.data());
        Put<uint32_t>(result, 16, capacity);
        Put<unsigned char*>(result, 24, records.data());
        Put<unsigned char*>(result, 32, infos.data());
        EXPECT_EQ(search(condition, result), kOk);
        Outcome out{Take<uint32_t>(result, 0), Take<uint32_t>(result, 20), {}, {}};
        for (uint32_t i = 0; i < out.set; ++i) {
            out.names.emplace_back(reinterpret_cast<const char*>(dir_names.data() + 32 * i));
            out.params.push_back(Take<uint32_t>(records.data() + 1328 * i, 1280));
            EXPECT_EQ(Take<uint64_t>(infos.data() + 48 * i, 0), 0x8000u);
            EXPECT_EQ(Take<uint64_t>(infos.data() + 48 * i, 8), 0x4000u);
            EXPECT_EQ(Take<uint64_t>(infos.data() + 48 * i, 16), 0u);
        }
        return out;
    };
    EXPECT_EQ(run("SAVE%", 0, 0, 4).names, (std::vector<std::string>{"SAVE0", "SAVE1"}));
    EXPECT_EQ(run("SAVE_", 0, 0, 4).names, (std::vector<std::string>{"SAVE0", "SAVE1"}));
    // Key 1 sorts by the number in the record and order 1 puts the largest first. DATA is left out
    // by the pattern, so 9 and 5 remain.
    EXPECT_EQ(run("SAVE%", 1, 1, 4).params, (std::vector<uint32_t>{9, 5})) << "larger first";
    EXPECT_EQ(run("", 1, 0, 4).names, (std::vector<std::string>{"DATA", "SAVE0", "SAVE1"}));
    // A null pattern filters nothing. Room for one entry limits what is written but not the count
    // of hits, and since the sort comes before the cut, the one entry is the last name.
    const Outcome capped = run(nullptr, 0, 1, 1);
    EXPECT_EQ(capped.hits, 3u);
    EXPECT_EQ(capped.set, 1u);
    EXPECT_EQ(capped.names, (std::vector<std::string>{"SAVE1"}));

    // A title without any folder is no error: the call still succeeds, with zero hits.
    fs::remove_all(TitleFolder());
    EXPECT_EQ(run("%", 0, 0, 4).hits, 0u);
}

// The request has the user at 0 and the folder name at 16. A second delete finds nothing, and ".."
// is refused as a name, as it would lead to the folder above.
TEST_F(SaveDataTest, DeleteRemovesTheFolderAndItsRecord) {
    const MountResult r = Mount("SAVE0", kModeCreateIfMissing);
    ASSERT_EQ(Umount(r.point.c_str()), kOk);
    auto remove = Export<int32_t(const void*)>("sceSaveDataDelete");
    unsigned char request[32] = {};
    Put<int32_t>(request, 0, kUser);
    Put<const char*>(request, 16, "SAVE0");
    EXPECT_EQ(remove(request), kOk);
    EXPECT_FALSE(fs::exists(TitleFolder() / "SAVE0"));
    EXPECT_FALSE(fs::exists(TitleFolder() / "SAVE0.sce_sys"));
    EXPECT_EQ(remove(request), kNotFound);
    Put<const char*>(request, 16, "..");
    EXPECT_EQ(remove(request), kParameter);
    EXPECT_EQ(remove(nullptr), kParameter);
}

// The memory is one file in a folder beside the saves, read and written by size and offset.
TEST_F(SaveDataTest, MemoryIsAFlatBlock) {
    auto setup = Export<int32_t(int32_t, uint64_t, const void*)>("sceSaveDataSetupSaveDataMemory");
    auto get = Export<int32_t(int32_t, void*, uint64_t, int64_t)>("sceSaveDataGetSaveDataMemory");
    auto set = Export<int32_t(int32_t, const void*, uint64_t, int64_t)>("sceSaveDataSetSaveDataMemory");
    char buffer[16] = {};
    EXPECT_EQ(setup(kUser, 0, nullptr), kParameter);
    ASSERT_EQ(setup(kUser, 64, nullptr), kOk);
    const fs::path file = dir_ / "user/savedata/1000/CUSA99901.memory/memory.dat";
    EXPECT_EQ(fs::file_size(file), 64u);
    // 59 + 5 = 64 ends exactly at the last byte and is allowed; one further, 60 + 5 = 65, is
    // refused as a whole.
    EXPECT_EQ(set(kUser, "hello", 5, 59), kOk);
    EXPECT_EQ(get(kUser, buffer, 5, 59), kOk);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(set(kUser, "hello", 5, 60), kParameter);
    EXPECT_EQ(get(kUser, buffer, 1, -1), kParameter);
    EXPECT_EQ(get(kUser, nullptr, 1, 0), kParameter);
    unsigned char param[1328] = {'p'};
    // A later set-up with a smaller size keeps the file but lowers the limit: 12 + 5 = 17 lies
    // above 16, although the file has 64 bytes.
    ASSERT_EQ(setup(kUser, 16, param), kOk);
    EXPECT_EQ(fs::file_size(file), 64u) << "never shrunk";
    EXPECT_EQ(get(kUser, buffer, 5, 12), kParameter) << "limited to the new size";
    // The block passed to the set-up is stored as the memory's own param.bin.
    EXPECT_EQ(ReadFile(file.parent_path() / "param.bin").substr(0, 1), "p");
}

// After the library is ended, each call has to answer that it is not initialised, before it looks
// at its arguments: no save is mounted here, yet kNotMounted is not the answer.
TEST_F(SaveDataTest, CallsNeedInitialisation) {
    auto terminate = Export<int32_t()>("sceSaveDataTerminate");
    EXPECT_EQ(terminate(), kOk);
    EXPECT_EQ(terminate(), kNotInitialized);
    EXPECT_EQ(Mount("SAVE0", kModeCreateIfMissing).code, kNotInitialized);
    EXPECT_EQ(Umount("/savedata0"), kNotInitialized);
    EXPECT_EQ(SetParam("/savedata0", 1, "x", 1), kNotInitialized);
    char buffer[4];
    EXPECT_EQ(Export<int32_t(int32_t, void*, uint64_t, int64_t)>("sceSaveDataGetSaveDataMemory")(
                  kUser, buffer, 1, 0),
              kNotInitialized);
    // Another of the initialising exports brings the library back, so TearDown finds it in the
    // usual state.
    EXPECT_EQ(Export<int32_t(const void*)>("sceSaveDataInitialize")(nullptr), kOk);
}

// The title from param.sfo names the folder of every save and of the save-data
// memory: one that is not a plain folder name keeps the folder configured
// before, so no save lands outside the user folder.
TEST_F(SaveDataTest, TitlesThatAreNoFolderNameAreRefused) {
    auto setup = Export<int32_t(int32_t, uint64_t, const void*)>("sceSaveDataSetupSaveDataMemory");
    // "../../../../esc" below user/savedata/1000 is the folder beside this test's folder.
    const fs::path escaped = dir_.path().parent_path() / "esc";
    for (const char* title : {"../../../../esc", "..", ".hidden", "a/b", "a\\b", "x/../../esc"}) {
        // Captures just the configuration, so the text checked below is its own message and not
        // one of the mounts.
        testing::internal::CaptureStderr();
        runtime_savedata_configure(title);
        const std::string err = testing::internal::GetCapturedStderr();
        // The title as the terminal shows it: a backslash of it escaped.
        std::string shown;
        for (const char* c = title; *c != '\0'; ++c) {
            shown += *c == '\\' ? std::string{"\\\\"} : std::string(1, *c);
        }
        EXPECT_NE(err.find("Runtime: save data title '" + shown +
                           "' is not a usable folder name; saves go to 'CUSA99901'\n"),
                  std::string::npos)
            << err;
        // Proves that the folder configured before is in use, both for a save and, further down,
        // for the memory.
        const MountResult r = Mount("SAVE0", kModeCreateIfMissing);
        ASSERT_EQ(r.code, kOk) << title;
        EXPECT_EQ(Umount(r.point.c_str()), kOk);
        EXPECT_TRUE(fs::is_directory(TitleFolder() / "SAVE0")) << title;
        ASSERT_EQ(setup(kUser, 16, nullptr), kOk);
        EXPECT_TRUE(fs::exists(dir_ / "user/savedata/1000/CUSA99901.memory/memory.dat")) << title;
        EXPECT_FALSE(fs::exists(escaped)) << title;
    }
    // Lists the whole test folder, which catches a stray folder of any name and not only the one
    // looked for above.
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        outside.push_back(entry.path().filename().string());
    }
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"app", "user"})) << "nothing beside the user folder";
    runtime_savedata_configure("CUSA99902");
    EXPECT_EQ(Mount("SAVE1", kModeCreateIfMissing).code, kOk);
    EXPECT_TRUE(fs::is_directory(dir_ / "user/savedata/1000/CUSA99902/SAVE1")) << "a valid title is taken";
}

// The flag is the byte at 8270 of one file, and it is set while the title is being configured.
// Each block changes one condition and configures again.
TEST_F(SaveDataTest, SoundFlagFixOnlyTouchesTheGamesFile) {
    const fs::path save = dir_ / "user/savedata/1000/CUSA99901/TVRN0005";
    fs::create_directories(save);
    fs::create_directories(dir_ / "user/savedata/1001/CUSA99901/TVRN0005");
    const fs::path short_file = dir_ / "user/savedata/1001/CUSA99901/TVRN0005/userdata0010";
    WriteFile(save / "userdata0010", std::string(9000, '\0'));
    // Exactly 8270 bytes long, so the byte at index 8270 would be the first behind its end. The
    // file must be neither changed nor extended.
    WriteFile(short_file, std::string(8270, '\0'));

    // The value 0 switches the change off. The variable has to be removed again before the later
    // calls, or they would prove nothing.
    setenv("QM_SOUND_HACK", "0", 1);
    runtime_savedata_configure("CUSA99901");
    EXPECT_EQ(ReadFile(save / "userdata0010")[8270], '\0');
    unsetenv("QM_SOUND_HACK");
    runtime_savedata_configure("OTHER0001");
    EXPECT_EQ(ReadFile(save / "userdata0010")[8270], '\0') << "another title";
    testing::internal::CaptureStdout();
    // Same title as the first call, now without the variable: this time the byte must become 1,
    // and the message names the file and the old value.
    runtime_savedata_configure("CUSA99901");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(save / "userdata0010")[8270], '\1');
    EXPECT_NE(out.find("Runtime: Quillmoor sound flag set in " + (save / "userdata0010").string() +
                       " (was 0)"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(short_file), std::string(8270, '\0'));
}

} // namespace
} // namespace QmTest
