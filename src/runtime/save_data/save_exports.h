#pragma once

#include <cstddef>

#include "runtime/library_table.h"

namespace Runtime::SaveData {

/// The 14 {console name, entry} pairs of the SaveData library.
extern const runtime_export kSaveExports[];
extern const size_t kSaveExportCount;

/// SQL-LIKE match of a folder name: '%' any run, '_' any one character.
bool Like(const char* name, const char* pattern);

} // namespace Runtime::SaveData
