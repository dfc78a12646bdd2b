/*
 * Runs save backups on a detached thread: the setting text is parsed once, and if it turns backups
 * on, the thread copies the saves, prunes old copies and pauses, over and over. The thread works
 * on its own copies of the folder, the interval and the count. Sleep and local time come in as
 * functions, so a caller can replace both and end the loop.
 */
#include "emulator/core/install/quillmoor_save_backups.h"

#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"

namespace Core::Quillmoor {

namespace {

constexpr std::chrono::seconds kFirstPause{60};

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

} // namespace

SaveBackupClock ProcessSaveBackupClock() {
    return {[](std::chrono::seconds pause) {
                std::this_thread::sleep_for(pause);
                return true;
            },
            [] { return Coop::LocalTimeNow(); }};
}

std::chrono::seconds SaveBackupPause(s32 minutes) {
    // sleep_for converts to the steady clock's nanoseconds: the longest pause
    // it can take is that many seconds.
    constexpr s64 kLongest = std::numeric_limits<s64>::max() / 1'000'000'000;
    // Widened before the product, which leaves the s32 range from 35791395 minutes on; the cap
    // itself starts at 153722868 minutes.
    const s64 seconds = static_cast<s64>(minutes) * 60;
    return std::chrono::seconds(seconds < kLongest ? seconds : kLongest);
}

void RunSaveBackups(const SaveBackupRun& run, const SaveBackupClock& clock) {
    if (!clock.sleep(kFirstPause)) {
        return;
    }
    for (;;) {
        const std::string name = SaveBackupName(clock.local_seconds());
        // Pruning waits for a backup that worked, so a failed round does not reduce the older
        // ones.
        if (const auto made = BackUpSaves(run.user_folder, name)) {
            const u64 removed = PruneSaveBackups(run.user_folder, run.keep);
            LOG_INFO("Debug", "Quillmoor save backup: {} ({} older ones removed)", Utf8(*made), removed);
        }
        // The pause starts after the copy and the pruning, so two stamps lie further apart than
        // the interval.
        if (!clock.sleep(SaveBackupPause(run.interval_minutes))) {
            return;
        }
    }
}

std::optional<SaveBackupSetting> StartSaveBackups(std::string_view setting, const std::filesystem::path& user_folder,
                                                  SaveBackupClock clock) {
    const std::optional<SaveBackupSetting> parsed = ParseSaveBackups(setting);
    if (!parsed) {
        LOG_INFO("Debug", "Quillmoor save backups are off");
        return std::nullopt;
    }
    SaveBackupRun run{user_folder, parsed->interval_minutes, parsed->keep};
    LOG_INFO("Debug", "Quillmoor save backups: every {} min into {}, the newest {} kept", run.interval_minutes,
             Utf8(user_folder / "save-backups"), run.keep);
    // The thread outlives this call and so takes run and clock by move; the log line above must
    // read run before that.
    std::thread([run = std::move(run), clock = std::move(clock)] { RunSaveBackups(run, clock); }).detach();
    return parsed;
}

void StartSaveBackupsFromEnvironment() {
    const char* value = std::getenv("LARKSPUR_QUILLMOOR_SAVE_BACKUPS");
    StartSaveBackups(value != nullptr ? value : "", Common::FS::GetUserPath(Common::FS::PathType::UserDir));
}

} // namespace Core::Quillmoor
