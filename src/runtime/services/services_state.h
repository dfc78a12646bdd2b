#pragma once

// State shared by the services library's parts: one counter for every id and
// handle it gives out, and the library's one mutex.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/library_table.h"

namespace Runtime::Services {

/// The library's mutex: ids, the login event and the trophy log.
std::mutex& Lock();

/// The next id or handle of the library (1, 2, 3, ...), under Lock().
int32_t NextId();

/// The parts' tables, joined by the resolver.
extern const runtime_export kUserSystemExports[];
extern const std::size_t kUserSystemExportCount;
extern const runtime_export kOfflineExports[];
extern const std::size_t kOfflineExportCount;
extern const runtime_export kDialogExports[];
extern const std::size_t kDialogExportCount;

/// Console status codes are handed back as signed 32-bit numbers.
constexpr int32_t Code(uint32_t value) {
    return static_cast<int32_t>(value);
}

} // namespace Runtime::Services
