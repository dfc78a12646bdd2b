/*
 * Copies the save files below a root into a folder named by a time stamp, and thins out old
 * copies. The files are read into memory first, and that snapshot is compared with the newest
 * backup, written out, and compared once more with the live files. A backup repeats the layout of
 * the root, which lets the same reader serve both sides of a comparison. Names sort in time order,
 * so the last entry is the newest and pruning starts at the front. The time zone is applied by
 * LocalClockSeconds before a name is made, not by the naming itself.
 */
#include "model/rules/save_backups.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/time_zone.h"

namespace Core::Quillmoor {

namespace {

namespace fs = std::filesystem;

/// Relative path to the whole content of the file.
using SaveSnapshot = std::map<std::string, std::vector<char>>;

constexpr std::string_view kBackupFolder = "save-backups";
constexpr std::string_view kPartyPrefix = "quillmoor_party_";
constexpr std::string_view kPartySuffix = ".txt";
constexpr std::string_view kKeptMark = "launcher.txt";

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

template <typename T>
std::optional<T> WholeNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The number must fill the whole text: "12x", an empty field and a value too large for T all
    // give nothing. from_chars skips no blanks, so callers trim first.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder answers false.
    return fs::is_directory(fs::symlink_status(path, ec));
}

void AddFile(const fs::path& root, const fs::path& file, SaveSnapshot& snapshot) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return;
    }
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty()) {
        return;
    }
    // The key is relative and uses forward slashes, so a live file and its copy in a backup get
    // the same key and the two maps can be compared directly.
    snapshot[relative.generic_string()] = std::move(bytes);
}

// Every regular file below `folder`; links are neither followed nor taken, and
// the walk stops at its first error.
void AddTree(const fs::path& root, const fs::path& folder, SaveSnapshot& snapshot) {
    if (!IsRealFolder(folder)) {
        return;
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (fs::is_regular_file(it->symlink_status(status_ec))) {
            AddFile(root, it->path(), snapshot);
        }
    }
}

bool IsPartyFile(const std::string& name) {
    return name.size() >= kPartyPrefix.size() + kPartySuffix.size() && name.starts_with(kPartyPrefix) &&
           name.ends_with(kPartySuffix);
}

// Takes only the savedata folders and the party files directly in the root, so it never descends
// into the backup folder. For the same reason a launcher.txt placed in a backup does not make it
// differ from the live saves.
SaveSnapshot SaveFilesUnder(const fs::path& root) {
    SaveSnapshot snapshot;
    AddTree(root, root / "savedata", snapshot);

    std::error_code ec;
    if (IsRealFolder(root / "home")) {
        for (fs::directory_iterator it(root / "home", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code status_ec;
            if (fs::is_directory(it->symlink_status(status_ec))) {
                AddTree(root, it->path() / "savedata", snapshot);
            }
        }
    }

    // Opening the new iterator resets ec, so an error met under home does not stop the search for
    // party files.
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (fs::is_regular_file(it->symlink_status(status_ec)) &&
            IsPartyFile(it->path().filename().string())) {
            AddFile(root, it->path(), snapshot);
        }
    }
    return snapshot;
}

// A linked backup folder is not walked, as BackUpSaves never writes into one.
std::vector<fs::path> SaveBackupsIn(const fs::path& root) {
    const fs::path folder = root / kBackupFolder;
    return IsRealFolder(folder) ? NamedEntriesIn(folder, true, &IsSaveBackupName) : std::vector<fs::path>{};
}

bool WriteWhole(const fs::path& path, const std::vector<char>& bytes) {
    std::error_code ec;
    // The error is not looked at here because a missing parent folder makes the open below fail,
    // which the result reports.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point, such as on a full
    // disk, is still seen by the test below.
    out.close();
    return !out.fail();
}

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's civil_from_days).
struct CivilDate {
    s64 year;
    unsigned month;
    unsigned day;
};

CivilDate CivilFromDays(s64 days) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and month
    // lengths follow one formula. Day 0 becomes 719468, which is era 4, year 369, day 306, mp 10,
    // and so 1970-01-01.
    days += 719468;
    // Division truncates towards zero, so negative days are shifted first to land in the era
    // below.
    const s64 era = (days >= 0 ? days : days - 146096) / 146097;
    const u64 day_of_era = static_cast<u64>(days - era * 146097);
    const u64 year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const u64 day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const u64 mp = (5 * day_of_year + 2) / 153;
    const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the added 1.
    const s64 year = static_cast<s64>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

s64 FloorDiv(s64 a, s64 b) {
    const s64 q = a / b;
    // Rounds down where plain division rounds towards zero: -1 by 86400 gives -1, which leaves
    // second 86399 of the previous day.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

// An empty result means backups are off, which only "0" and "off" give. Anything malformed falls
// back to the defaults as a whole: "30, 5" gives 30 and 5, but "30", "0,5" and "1,2,3" all give
// the defaults.
std::optional<SaveBackupSetting> ParseSaveBackups(std::string_view text) {
    text = Trim(text);
    if (text == "0" || text == "off") {
        return std::nullopt;
    }
    const SaveBackupSetting defaults;
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return defaults;
    }
    const auto minutes = WholeNumber<s32>(Trim(text.substr(0, comma)));
    const auto keep = WholeNumber<u64>(Trim(text.substr(comma + 1)));
    if (!minutes || !keep || *minutes <= 0 || *keep == 0) {
        return defaults;
    }
    return SaveBackupSetting{*minutes, *keep};
}

std::string SaveBackupName(s64 seconds) {
    const s64 days = FloorDiv(seconds, 86400);
    const s64 second_of_day = seconds - days * 86400;
    const CivilDate date = CivilFromDays(days);
    // Zero padding gives four-digit years a fixed width, so sorting the names as text sorts them
    // by time. Second -1 becomes 19691231-235959.
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

// Checks the shape only, not the calendar, so 99999999-999999 passes.
bool IsSaveBackupName(std::string_view name) {
    if (name.size() != 15 || name[8] != '-') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i != 8 && (name[i] < '0' || name[i] > '9')) {
            return false;
        }
    }
    return true;
}

std::vector<fs::path> NamedEntriesIn(const fs::path& folder, bool folders, bool (*named)(std::string_view)) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        const fs::file_status status = it->symlink_status(status_ec);
        if ((folders ? fs::is_directory(status) : fs::is_regular_file(status)) &&
            named(it->path().filename().string())) {
            entries.push_back(it->path());
        }
    }
    // Directory order is unspecified, and both the choice of the newest backup and the pruning
    // rely on this sort.
    std::sort(entries.begin(), entries.end());
    return entries;
}

s64 LocalClockSeconds(s64 utc_seconds) {
    const auto offset = Platform::LocalUtcOffset(utc_seconds);
    // Without a known offset the name is made from UTC.
    return offset ? utc_seconds + *offset : utc_seconds;
}

std::optional<fs::path> BackUpSaves(const fs::path& root, std::string_view stamp,
                                    const SaveCopyHook& after_file) {
    const SaveSnapshot snapshot = SaveFilesUnder(root);
    if (snapshot.empty()) {
        return std::nullopt;
    }
    const std::vector<fs::path> backups = SaveBackupsIn(root);
    // Only the newest backup is compared, so saves that return to an older state are backed up
    // again.
    if (!backups.empty() && SaveFilesUnder(backups.back()) == snapshot) {
        return std::nullopt;
    }

    // A folder of this stamp that already exists (the clock was set back, or a
    // second pass within one second) belongs to an earlier backup: it is never
    // written into, nor removed.
    const fs::path folder = root / kBackupFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!IsRealFolder(folder)) {
        return std::nullopt;
    }
    const fs::path target = folder / std::string(stamp);
    // create_directory answers false when the folder exists, which keeps the removals below to a
    // folder made by this call. The stamp is tested first, so a name that SaveBackupsIn would not
    // find again is never created.
    if (!IsSaveBackupName(stamp) || !fs::create_directory(target, ec)) {
        return std::nullopt;
    }

    for (const auto& [key, bytes] : snapshot) {
        if (!WriteWhole(target / key, bytes)) {
            Platform::RemoveTree(target.string());
            return std::nullopt;
        }
        // Runs before the final comparison, so a save changed during the hook is noticed there.
        if (after_file) {
            after_file(key);
        }
    }
    // The files were read one after another, so a game writing meanwhile could leave the snapshot
    // with old and new files mixed. Any difference now discards the copy.
    if (SaveFilesUnder(root) != snapshot) {
        Platform::RemoveTree(target.string());
        return std::nullopt;
    }
    return target;
}

u64 PruneSaveBackups(const fs::path& root, u64 keep) {
    std::vector<fs::path> folders = SaveBackupsIn(root);
    // Marked backups are taken out before counting, so they use up none of the places. With seven
    // folders, one of them marked, and keep 4, the two oldest unmarked ones go. A keep of 0
    // removes every unmarked one.
    std::erase_if(folders, [](const fs::path& folder) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(folder / kKeptMark, ec));
    });
    // The comparison comes first because the unsigned subtraction would wrap to a huge count.
    const u64 over = folders.size() > keep ? folders.size() - keep : 0;
    u64 removed = 0;
    for (u64 i = 0; i < over; ++i) {
        removed += Platform::RemoveTree(folders[i].string()) ? 1 : 0;
    }
    return removed;
}

} // namespace Core::Quillmoor
