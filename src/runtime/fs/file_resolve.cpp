// Kept apart from the table so that programs that do not bind imports link
// without the import-name table.

#include "runtime/fs/file_exports.h"
#include "runtime/fs/file_system.h"

extern "C" void* runtime_file_resolve(const char* import_name) {
    return runtime_lookup(Runtime::Fs::kFileExports, Runtime::Fs::kFileExportCount, import_name);
}
