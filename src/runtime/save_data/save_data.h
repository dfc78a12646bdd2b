#pragma once

// The console's SaveData library over host folders below the user folder:
// save folders mounted at /savedata0 to /savedata15, their parameter records
// and icons, search and delete, and the save-data memory block.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Start-up: the title folder name (INSTALL_DIR_SAVEDATA, else TITLE_ID of
/// param.sfo), then the game's sound-flag fix of its own save files.
void runtime_savedata_configure(const char* title);

/// Number of mounted save slots.
size_t runtime_savedata_mounted(void);

void runtime_savedata_report(void);

/// The SaveData library for import binding (table of 14 console names).
void* runtime_savedata_resolve(const char* import_name);

#ifdef __cplusplus
}
#endif
