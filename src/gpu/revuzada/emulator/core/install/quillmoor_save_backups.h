#pragma once

// The save backups' thread: a minute after the start, then at a fixed
// interval, the game's saves and the party's per-slot files are copied into a
// new stamped folder under "save-backups" of the user folder, and the oldest
// backups beyond the number to keep are removed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/types.h"
#include "model/rules/save_backups.h"

namespace Core::Quillmoor {

/// What the thread owns, handed over at start.
struct SaveBackupRun {
    std::filesystem::path user_folder;
    s32 interval_minutes = 10;
    u64 keep = 20;
};

/// The thread's clock: its pauses and the local time of a backup's stamp.
/// A pause that returns false ends the thread (the process's own never does).
struct SaveBackupClock {
    std::function<bool(std::chrono::seconds)> sleep;
    std::function<s64()> local_seconds;
};
/// Real sleeps and the local wall-clock time.
SaveBackupClock ProcessSaveBackupClock();

/// The pause between two backups: minutes x 60 s, capped at the longest the
/// clock can express.
std::chrono::seconds SaveBackupPause(s32 minutes);

/// The thread's body: the first pause of 60 s, then backup, prune and pause,
/// until a pause says stop.
void RunSaveBackups(const SaveBackupRun& run, const SaveBackupClock& clock);

/// Reads the setting text (LARKSPUR_QUILLMOOR_SAVE_BACKUPS, empty when unset),
/// logs what it decided, and starts the detached thread unless backups are
/// off. Returns the setting in use, none when off.
std::optional<SaveBackupSetting> StartSaveBackups(std::string_view setting, const std::filesystem::path& user_folder,
                                                  SaveBackupClock clock = ProcessSaveBackupClock());

/// The same with the variable's value and the user folder of the user paths.
void StartSaveBackupsFromEnvironment();

} // namespace Core::Quillmoor
