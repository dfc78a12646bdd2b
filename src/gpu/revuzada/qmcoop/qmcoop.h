#pragma once

// The plain-function entries through which the runtime host hands the game to
// the co-op layer: each image segment, then the install, before the image's
// page protections are applied and the game's entry is called.

#include <stdint.h>

#include "platform/fault.h"

extern "C" {

/// One image segment (its address in the mapped image, size and the boot
/// file's flag word), in segment order, before qmcoop_install.
void qmcoop_note_segment(uint64_t start, uint64_t size, uint32_t flags);

/// Installs the co-op layer. The hook area is a block of executable memory near
/// the image for the hook trampolines (null and 0 when there is none: every
/// hook then fails quietly); the application folder may be null (".").
void qmcoop_install(void* image_base, uint64_t image_size, void* hook_area, uint64_t hook_area_size,
                    const char* application_folder);

/// The fatal-fault path's co-op report; the install hands it to the runtime's
/// fault handling.
void qmcoop_crash_report(Platform::FaultContext* context);

/// The window is closing (or the game quits to the desktop): a freeze report
/// when the game thread has not ticked for five seconds.
void qmcoop_window_closing(void);

/// Each guest path the game opens, before the open (the runtime's file system
/// calls it): a character's save file tells the co-op layer its save slot.
void qmcoop_file_opened(const char* guest_path);

} // extern "C"
