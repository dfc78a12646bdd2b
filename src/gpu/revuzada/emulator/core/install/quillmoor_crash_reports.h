#pragma once

// Crash and freeze reports: short texts in the log folder for a person to
// read. A crash report is written once per process, from the runtime's fatal
// fault path (inside its signal handler), from the terminate handler and on
// abort; a freeze report when the window closes while the game thread has
// stopped ticking. Only text is written, with mode 0600, and nothing is sent
// anywhere: no process dump is made (it would hold the session token and the
// sealed link's keys in the clear), so the ".dmp" files do not exist here.

#include <filesystem>
#include <optional>
#include <string>

#include "common/types.h"
#include "platform/fault.h"

namespace Core::Quillmoor {

/// Keeps the image range and the log folder for the reports, and sets the
/// terminate handler, the SIGABRT handler and the handler of the signal that
/// holds the game thread for a freeze report. The runtime's own fault
/// handlers stay in charge of hardware faults.
void InstallCrashCatcher(u64 image_base, u64 image_size);

/// Writes "crash-<seconds>.txt" for a fatal fault (null for a terminate or an
/// abort). Only the first call of the process writes. Safe inside a signal
/// handler: prepared buffers and open, write and close only.
void WriteCrashReport(Platform::FaultContext* context);

/// Writes "freeze-<seconds>.txt" for the thread, with its registers and the
/// game addresses on its stack when the thread can be held.
void WriteFreezeReport(u32 thread_id, u64 stalled_ms);

/// Called once per co-op tick on the game thread.
void NoteGameThreadTick();

struct GameThreadTick {
    u32 thread_id = 0;
    s64 at_ms = 0; ///< steady milliseconds; 0 when it never ticked
};
GameThreadTick LastGameThreadTick();

/// The window is closing at now (steady milliseconds): a freeze report when
/// the game thread ticked once and not for 5000 ms since.
void ReportFreezeOnClose(s64 now_ms);
/// The same with the tick given.
void ReportFreezeOnClose(s64 now_ms, const GameThreadTick& tick);

/// Where the reports go: the log folder of the user folder unless a test set
/// another one. Read by InstallCrashCatcher.
void SetCrashReportFolder(const std::filesystem::path& folder);

} // namespace Core::Quillmoor
