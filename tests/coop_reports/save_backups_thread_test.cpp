// The save backups' thread under a hand-driven clock: its setting, the first
// pause, the interval and the pruning after each backup.

#include <algorithm>
#include <chrono>
#include <limits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_save_backups.h"
#include "support/temp_dir.h"

namespace {

namespace Quillmoor = Core::Quillmoor;
using std::chrono::seconds;

std::vector<std::string> BackupFolders(const std::filesystem::path& user) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a folder that does not exist yet into an empty list instead of
    // an exception. The names are sorted afterwards because directory order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(user / "save-backups", error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SettingCase {
    const char* text;
    std::optional<Quillmoor::SaveBackupSetting> expected;
};

TEST(SaveBackupsStart, TheSettingDecidesWhetherAndHowOften) {
    // A lone zero, with or without blanks around it, turns the backups off like "off". A pair with
    // one bad or zero part falls back to 10,20 as a whole: "five,3" does not keep the 3.
    const SettingCase cases[] = {
        {"", Quillmoor::SaveBackupSetting{10, 20}},      {"off", std::nullopt},
        {" 0 ", std::nullopt},                           {"0", std::nullopt},
        {"5,3", Quillmoor::SaveBackupSetting{5, 3}},     {"0,3", Quillmoor::SaveBackupSetting{10, 20}},
        {"five,3", Quillmoor::SaveBackupSetting{10, 20}}, {"5,0", Quillmoor::SaveBackupSetting{10, 20}},
    };
    const QmTest::TempDir dir;
    for (const SettingCase& c : cases) {
        // The thread ends at its first pause and touches nothing.
        const Quillmoor::SaveBackupClock stop_at_once{[](seconds) { return false; }, [] { return s64{0}; }};
        EXPECT_EQ(Quillmoor::StartSaveBackups(c.text, dir.path(), stop_at_once), c.expected) << "'" << c.text << "'";
    }
}

TEST(SaveBackupsThread, FirstBackupAMinuteInThenEveryIntervalKeepingTheNewest) {
    const QmTest::TempDir dir;
    const std::filesystem::path user = dir.path();
    std::filesystem::create_directories(user / "savedata" / "CUSA99901");
    QmTest::WriteFile(user / "savedata" / "CUSA99901" / "userdata0000", "save 0");

    std::vector<seconds> pauses;
    std::vector<std::vector<std::string>> folders_at_pause;
    int backups_wanted = 4;
    const s64 start = 1'700'000'000;
    s64 stamps = 0;
    Quillmoor::SaveBackupClock clock{
        [&](seconds pause) {
            pauses.push_back(pause);
            // Looked at before the save changes, so entry n holds the folders left after n
            // backups.
            folders_at_pause.push_back(BackupFolders(user));
            // The game saves again before the next backup.
            QmTest::WriteFile(user / "savedata" / "CUSA99901" / "userdata0000",
                              "save " + std::to_string(pauses.size()));
            // True for pauses 1 to 4 and false at the fifth, which ends RunSaveBackups after four
            // backups and lets the checks below run.
            return static_cast<int>(pauses.size()) <= backups_wanted;
        },
        [&] { return start + 300 * stamps++; }};
    Quillmoor::RunSaveBackups({user, 5, 3}, clock);

    ASSERT_EQ(pauses.size(), 5u);
    EXPECT_EQ(pauses[0], seconds(60));
    EXPECT_TRUE(folders_at_pause[0].empty()) << "nothing is copied before the first minute";
    for (std::size_t i = 1; i < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i], seconds(300));
    }
    EXPECT_EQ(folders_at_pause[3].size(), 3u);
    // The four backups are stamped start, +300, +600 and +900; keeping 3 removes the first. The
    // comparison also needs the names to sort in time order.
    EXPECT_EQ(BackupFolders(user),
              (std::vector<std::string>{Quillmoor::SaveBackupName(start + 300), Quillmoor::SaveBackupName(start + 600),
                                        Quillmoor::SaveBackupName(start + 900)}))
        << "after the fourth backup the oldest is gone";
    // Pause 4 wrote "save 4" just before the last backup and pause 5 wrote "save 5" after it, so
    // the backup has to be a copy that later saves do not reach.
    EXPECT_EQ(QmTest::ReadFile(user / "save-backups" / Quillmoor::SaveBackupName(start + 900) / "savedata" /
                               "CUSA99901" / "userdata0000"),
              "save 4");
}

TEST(SaveBackupsThread, APauseOfManyMinutesIsTheLongestTheClockTakes) {
    EXPECT_EQ(Quillmoor::SaveBackupPause(10), seconds(600));
    // 153722868 minutes are 9223372080 seconds, past the 9223372036 that fit in 64-bit
    // nanoseconds. The pause is therefore held below that, and the largest s32 gives the same
    // limit.
    const seconds longest = Quillmoor::SaveBackupPause(153722868);
    EXPECT_LT(longest, seconds(153722868LL * 60));
    EXPECT_NO_THROW((void)std::chrono::duration_cast<std::chrono::nanoseconds>(longest));
    EXPECT_EQ(Quillmoor::SaveBackupPause(std::numeric_limits<s32>::max()), longest);
}

} // namespace
