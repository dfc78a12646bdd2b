#pragma once

#include <cstddef>

#include "runtime/library_table.h"

namespace Runtime::Fs {

/// The 40 {console name, entry} pairs of the kernel file library.
extern const runtime_export kFileExports[];
extern const size_t kFileExportCount;

} // namespace Runtime::Fs
