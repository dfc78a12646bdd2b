// Save backups in a temporary user folder: the setting, the stamp against GNU
// date, which files a backup takes and how it mirrors the folder, the passes
// that make no backup, and pruning.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/save_backups.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Core::Quillmoor;
using QmTest::ReadFile;
using QmTest::WriteFile;

// ---- the setting ------------------------------------------------------------------

struct SettingCase {
    const char* text;
    // Empty means that backups are off. Text that cannot be read is a different case and gives the
    // defaults.
    std::optional<SaveBackupSetting> expected;
};

TEST(SaveBackupSetting, ReadsAsTheTableSays) {
    const SaveBackupSetting defaults{10, 20};
    // Blanks around the text and around either number are ignored, including \v and \f, but "off"
    // must be lowercase. Both numbers must be present and at least 1, without a sign. The first
    // ends at the s32 maximum, so 2147483648 falls back to the defaults; the second may use the
    // full u64 range, and one more than that falls back too.
    const SettingCase cases[] = {
        {"", defaults},       {"0", std::nullopt},  {"  off\t\n", std::nullopt}, {"OFF", defaults},
        {"5", defaults},      {"on", defaults},     {"5,3", SaveBackupSetting{5, 3}},
        {" 5 , 3 ", SaveBackupSetting{5, 3}},       {"0,3", defaults},           {"-1,3", defaults},
        {"5,0", defaults},    {"5,", defaults},     {",3", defaults},            {"5,3x", defaults},
        {"5,-3", defaults},   {"+5,3", defaults},   {"5,0003", SaveBackupSetting{5, 3}},
        {"2147483648,3", defaults},                 {"7,18446744073709551615", SaveBackupSetting{7, ~u64{0}}},
        {"7,18446744073709551616", defaults},       {"\v0\f", std::nullopt},
    };
    for (const SettingCase& c : cases) {
        EXPECT_EQ(ParseSaveBackups(c.text), c.expected) << "'" << c.text << "'";
    }
}

// ---- the stamp --------------------------------------------------------------------

/// GNU date's UTC stamps of the instants, one process for all of them.
std::vector<std::string> DateStamps(const std::vector<s64>& seconds) {
    QmTest::TempDir dir;
    std::ostringstream lines;
    for (const s64 s : seconds) {
        // The @ makes GNU date read the number as seconds since 1970.
        lines << '@' << s << '\n';
    }
    WriteFile(dir / "instants.txt", lines.str());
    // With -f, date prints one line for each input line in the same order, so callers can match
    // stamps to instants by index.
    const auto result = QmTest::RunProcess(
        {"/bin/date", "-u", "-f", (dir / "instants.txt").string(), "+%Y%m%d-%H%M%S"});
    // A fatal ASSERT cannot be used in a function that returns a value. After a failure here, the
    // caller's size check stops the comparison.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> stamps;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        stamps.push_back(line);
    }
    return stamps;
}

TEST(SaveBackupName, EqualsGnuDate) {
    // Besides the epoch and the ends of days, these hit the leap days of 1968, 1972, 2000 and
    // 2024, and the last second of February 28 in 2100, which has no leap day. Negative instants
    // need division that rounds down: -1 is the last second of 1969, not a time on the first day
    // of 1970.
    std::vector<s64> seconds{0,           86399,        1700000000, -1,         -86400,     -86401,
                             951782400,   951868799,    68169600,   -58060800,  1709164800, 4107542399,
                             -30610224000, 253402300799};
    // The fixed seed gives the same instants on each run, so a failure can be repeated.
    std::mt19937_64 random{20240229};
    for (int i = 0; i < 300; ++i) {
        // Years 1000 to 9999, which GNU date writes with four digits.
        seconds.push_back(std::uniform_int_distribution<s64>{-30610224000, 253402300799}(random));
    }
    const std::vector<std::string> expected = DateStamps(seconds);
    // The loop below indexes both lists, so a short answer from date must end the test here.
    ASSERT_EQ(expected.size(), seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        EXPECT_EQ(SaveBackupName(seconds[i]), expected[i]) << "@" << seconds[i];
    }
    EXPECT_EQ(SaveBackupName(1700000000), "20231114-221320");
    EXPECT_EQ(SaveBackupName(-1), "19691231-235959");
}

TEST(SaveBackupName, LocalClockShowsTheLocalTime) {
    // POSIX time zones count westward, so -5:30 means five and a half hours ahead of UTC, or 19800
    // seconds. tzset makes this process take up the new value, and the child process gets the same
    // one through its environment.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    const auto result = QmTest::RunProcess({"/bin/date", "-d", "@1700000000", "+%Y%m%d-%H%M%S"},
                                           {.set_env = {{"TZ", "XST-5:30"}}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // LocalClockSeconds shifts the instant so that the UTC formatter shows local time: 22:13:20
    // UTC becomes 03:43:20 on the next day. The added line end matches the one date prints.
    EXPECT_EQ(SaveBackupName(LocalClockSeconds(1700000000)) + "\n", result.out);
    EXPECT_EQ(LocalClockSeconds(1700000000), 1700000000 + 19800);
}

TEST(SaveBackupName, FolderNames) {
    // Only the shape counts, eight digits, a dash and six digits. The calendar is not checked, so
    // month 99 passes.
    for (const char* name : {"20231114-221320", "99999999-999999", "00000000-000000"}) {
        EXPECT_TRUE(IsSaveBackupName(name)) << name;
    }
    // The second name has the right length of 15 with the dash one place too early, so a length
    // check alone would not do.
    for (const char* name : {"20231114_221320", "2023111-2213200", "20231114-22132", "20231114-2213200",
                             "2023111x-221320", "20231114-2213 0", "", "20231114-221320-copy"}) {
        EXPECT_FALSE(IsSaveBackupName(name)) << name;
    }
}

// ---- backups ----------------------------------------------------------------------

/// Every regular file below `folder` with its content, by relative path.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // The iterator does not enter linked folders, but is_regular_file follows a link to a file. A
    // file link copied into a backup would therefore appear in the map and fail the comparison.
    // Empty folders leave no trace in it.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).generic_string()] = ReadFile(entry.path());
        }
    }
    return files;
}

// The members are public because the lambdas in the change table reach the fixture through a
// SaveBackups reference, and a derived test class may not use protected members that way.
class SaveBackups : public testing::Test {
public:
    fs::path Root() const { return user_.path(); }
    fs::path Backups() const { return user_ / "save-backups"; }

    void Write(const std::string& relative, const std::string& bytes) {
        fs::create_directories((Root() / relative).parent_path());
        WriteFile(Root() / relative, bytes);
    }

    /// The save files of a typical user folder, and things that are not saves.
    void Populate() {
        // The explicit length is needed because the first byte is zero, which would otherwise end
        // the string at once.
        Write("savedata/slot0/SAVEDATA00", std::string("\x00\x01\xff", 3));
        Write("savedata/slot0/deep/er/sce_param.sfo", "param");
        Write("home/10000000/savedata/SAVEDATA01", "home save");
        Write("home/20000000/savedata", "a file where a folder would be");
        Write("quillmoor_party_confirmed_slot0.txt", "party 0\n");
        // Nothing between the last underscore and the extension, and no content either, yet this
        // still counts as a party file.
        Write("quillmoor_party_.txt", "");
        Write("notes.txt", "not a save");
        Write("quillmoor_party_a.dat", "not a party file");
        fs::create_directories(Root() / "quillmoor_party_x.txt");
        Write("outside/secret", "outside the saves");
        // The three links lead to a file and a folder outside the saves. SaveFiles lists none of
        // them, so a backup must neither follow nor copy them.
        fs::create_symlink(Root() / "outside/secret", Root() / "savedata/slot0/link");
        fs::create_directory_symlink(Root() / "outside", Root() / "savedata/linked-folder");
        fs::create_directory_symlink(Root() / "outside", Root() / "home/30000000");
    }

    // Returned by value, so a test can change its own copy along with the folder.
    std::map<std::string, std::string> SaveFiles() const {
        return {{"savedata/slot0/SAVEDATA00", std::string("\x00\x01\xff", 3)},
                {"savedata/slot0/deep/er/sce_param.sfo", "param"},
                {"home/10000000/savedata/SAVEDATA01", "home save"},
                {"quillmoor_party_confirmed_slot0.txt", "party 0\n"},
                {"quillmoor_party_.txt", ""}};
    }

    QmTest::TempDir user_;
};

TEST_F(SaveBackups, NoSavesMakeNoBackupFolder) {
    Write("notes.txt", "x");
    EXPECT_EQ(BackUpSaves(Root(), "20231114-221320"), std::nullopt);
    // The folder for backups is created only when there is something to copy, and pruning has to
    // cope with its absence.
    EXPECT_FALSE(fs::exists(Backups()));
    EXPECT_EQ(PruneSaveBackups(Root(), 1), 0u);
}

TEST_F(SaveBackups, BackupMirrorsTheSavesAndRepeatsOnlyOnChange) {
    Populate();
    const auto first = BackUpSaves(Root(), "20231114-221320");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Backups() / "20231114-221320");
    EXPECT_EQ(Tree(*first), SaveFiles());

    // A newer stamp is no reason for a backup; the saves must differ from the latest one.
    EXPECT_EQ(BackUpSaves(Root(), "20231114-221330"), std::nullopt) << "nothing changed";

    auto expected = SaveFiles();
    struct Change {
        const char* what;
        // Changes the user folder and the expected files together. The changes add up from one
        // entry to the next.
        std::function<void(SaveBackups&, std::map<std::string, std::string>&)> make;
    };
    const Change changes[] = {
        {"one byte",
         [](SaveBackups& t, auto& files) {
             files["savedata/slot0/SAVEDATA00"] = std::string("\x00\x02\xff", 3);
             t.Write("savedata/slot0/SAVEDATA00", files["savedata/slot0/SAVEDATA00"]);
         }},
        {"a new file",
         [](SaveBackups& t, auto& files) {
             files["home/10000000/savedata/NEW"] = "n";
             t.Write("home/10000000/savedata/NEW", "n");
         }},
        {"a vanished file",
         [](SaveBackups& t, auto& files) {
             files.erase("quillmoor_party_.txt");
             fs::remove(t.Root() / "quillmoor_party_.txt");
         }},
    };
    // The stamps run from 221340 to 221342, all later than the first backup, so each new backup
    // becomes the one the next pass compares with. The restore below relies on 221342 being the
    // last.
    int second = 40;
    for (const Change& change : changes) {
        change.make(*this, expected);
        const auto made = BackUpSaves(Root(), "20231114-2213" + std::to_string(second++));
        ASSERT_TRUE(made) << change.what;
        EXPECT_EQ(Tree(*made), expected) << change.what;
        EXPECT_EQ(BackUpSaves(Root(), "20231114-221359"), std::nullopt) << change.what;
    }

    // The backup holds the saves in the folder's own layout: copied back over a
    // fresh folder, it gives the same saves.
    QmTest::TempDir restored;
    fs::copy(Backups() / "20231114-221342", restored.path(), fs::copy_options::recursive);
    ASSERT_TRUE(BackUpSaves(restored.path(), "20231114-221320"));
    EXPECT_EQ(Tree(restored / "save-backups/20231114-221320"), expected);
}

TEST_F(SaveBackups, AWriteDuringTheCopyKeepsNothing) {
    Populate();
    int files = 0;
    const auto made = BackUpSaves(Root(), "20231114-221320", [&](std::string_view) {
        // The second call comes in the middle of the run, when the list of saves is already being
        // worked through. A copy that mixes old and new content must not be kept, so the
        // unfinished folder goes and the parent folder stays behind empty.
        if (++files == 2) {
            Write("savedata/slot0/SAVEDATA00", "the game saved meanwhile");
        }
    });
    EXPECT_EQ(made, std::nullopt);
    EXPECT_TRUE(fs::is_empty(Backups()));
    // The next pass copies the new state.
    ASSERT_TRUE(BackUpSaves(Root(), "20231114-221330"));
}

TEST_F(SaveBackups, AFileThatCannotBeWrittenKeepsNothing) {
    Populate();
    const fs::path target = Backups() / "20231114-221320";
    const auto made = BackUpSaves(Root(), "20231114-221320", [&](std::string_view key) {
        // A folder where the next file must go.
        fs::create_directories(target / "quillmoor_party_confirmed_slot0.txt");
    });
    EXPECT_EQ(made, std::nullopt);
    // The failed copy must leave no folder under the stamp, since a later pass could take a
    // partial one for a real backup.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveBackups, AStampWhoseFolderExistsIsLeftAlone) {
    Populate();
    // A backup of the same second, from before the clock was set back.
    Write("save-backups/20231114-221320/savedata/slot0/SAVEDATA00", "older");
    Write("save-backups/20231114-221320/marker", "m");
    const auto before = Tree(Backups());
    EXPECT_EQ(BackUpSaves(Root(), "20231114-221320"), std::nullopt);
    EXPECT_EQ(Tree(Backups()), before);
    // A stamp that is no folder name makes nothing either.
    EXPECT_EQ(BackUpSaves(Root(), "../20231114-221"), std::nullopt);
    EXPECT_EQ(Tree(Backups()), before);
    // The next second works, which shows that the saves did call for a backup and that the stamps
    // alone stopped the passes above.
    ASSERT_TRUE(BackUpSaves(Root(), "20231114-221321"));
}

TEST_F(SaveBackups, PruningKeepsTheNewestAndMarkedFolders) {
    const auto make = [&](int i, bool marked) {
        // Names rise with i, from 20231110-221320 for 0 to 20231112-221324 for 24, so order by
        // name is order by age.
        const std::string name = "2023111" + std::to_string(i / 10) + "-22132" + std::to_string(i % 10);
        Write("save-backups/" + name + "/savedata/x", std::to_string(i));
        if (marked) {
            Write("save-backups/" + name + "/launcher.txt", "kept");
        }
        return name;
    };
    std::vector<std::string> plain;
    for (int i = 0; i < 25; ++i) {
        plain.push_back(make(i, false));
    }
    Write("save-backups/old/savedata/x", "not a stamp");
    Write("save-backups/20231114-221320-copy/savedata/x", "not a stamp");
    Write("save-backups/20231110-000000", "a file, not a folder");

    // Of 25 stamped folders the five oldest go. The two odd names and the plain file are not
    // counted; the file would sort before all the stamps, so counting it would change the result.
    EXPECT_EQ(PruneSaveBackups(Root(), 20), 5u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(fs::exists(Backups() / plain[i]), i >= 5) << plain[i];
    }
    EXPECT_TRUE(fs::exists(Backups() / "old"));
    EXPECT_TRUE(fs::exists(Backups() / "20231114-221320-copy"));
    EXPECT_TRUE(fs::exists(Backups() / "20231110-000000"));
    EXPECT_EQ(PruneSaveBackups(Root(), 20), 0u);

    // Three marked folders among 23: the marked ones neither go nor count.
    for (int i = 25; i < 28; ++i) {
        // Reuses the names 0 to 2, which the first pruning removed, so the marked folders are now
        // the oldest of all.
        make(i - 25, true);
    }
    EXPECT_EQ(PruneSaveBackups(Root(), 20), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::exists(Backups() / plain[i] / "launcher.txt"));
    }
    // There are 20 unmarked folders, 5 to 24, so keeping 19 removes number 5 although the marked
    // ones are older.
    EXPECT_EQ(PruneSaveBackups(Root(), 19), 1u);
    EXPECT_FALSE(fs::exists(Backups() / plain[5]));
}

} // namespace
