// Kept apart from the table so that programs that do not bind imports link
// without the import-name table.

#include "runtime/save_data/save_data.h"
#include "runtime/save_data/save_exports.h"

extern "C" void* runtime_savedata_resolve(const char* import_name) {
    return runtime_lookup(Runtime::SaveData::kSaveExports, Runtime::SaveData::kSaveExportCount,
                          import_name);
}
