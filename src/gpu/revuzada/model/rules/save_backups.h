#pragma once

// Rolling copies of the game's saves and of the per-slot party files, in
// stamped folders under "save-backups" in the user folder: the setting, the
// stamp, one backup pass and the pruning of old folders. The file system is
// the only state; walks never follow links.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

struct SaveBackupSetting {
    s32 interval_minutes = 10; ///< minutes between two passes, above 0
    u64 keep = 20;             ///< backup folders kept, above 0

    bool operator==(const SaveBackupSetting&) const = default;
};

/// The text of LARKSPUR_QUILLMOOR_SAVE_BACKUPS (empty when unset): off only for
/// "0" or "off" (blanks around them allowed); "minutes,keep" when both read
/// whole and are above 0; the defaults for everything else.
std::optional<SaveBackupSetting> ParseSaveBackups(std::string_view text);

/// The 15-character stamp "YYYYMMDD-hhmmss" of a count of seconds since 1970,
/// read as a civil date and time without any time-zone shift; negative counts
/// go back from 1970.
std::string SaveBackupName(s64 seconds);

/// Exactly 15 characters: digits at 0 to 7 and 9 to 14, "-" at 8. The digits are
/// not checked as a date.
bool IsSaveBackupName(std::string_view name);

/// The entries directly in `folder` that are real folders (with `folders`) or
/// regular files (without), never links, and whose names pass `named`, in
/// ascending path order. A missing folder has none; an error ends the listing.
/// `folder` itself may be a link.
std::vector<std::filesystem::path> NamedEntriesIn(const std::filesystem::path& folder, bool folders,
                                                  bool (*named)(std::string_view));

/// The local wall-clock reading of a UTC instant as seconds since 1970, counted
/// as if it were UTC, so that SaveBackupName of it shows local time. The
/// instant itself when the host cannot convert it.
s64 LocalClockSeconds(s64 utc_seconds);

/// Called after each file of a backup is written, with the file's key (its
/// path below the root).
using SaveCopyHook = std::function<void(std::string_view key)>;

/// One backup pass: the saves and party files of `root` copied into
/// root/"save-backups"/stamp. Nothing is made (and empty returned) when there
/// are no save files, when they equal the newest backup, when the stamp is not
/// a backup folder name or a folder of that stamp already exists (it is left
/// untouched), when a file cannot be written,
/// or when the saves changed during the copy; a folder this pass made is then
/// removed again.
std::optional<std::filesystem::path> BackUpSaves(const std::filesystem::path& root,
                                                 std::string_view stamp,
                                                 const SaveCopyHook& after_file = {});

/// Removes the oldest backup folders until `keep` remain; folders that hold a
/// "launcher.txt" are neither removed nor counted. Returns how many it removed.
u64 PruneSaveBackups(const std::filesystem::path& root, u64 keep);

} // namespace Core::Quillmoor
