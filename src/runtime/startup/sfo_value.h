#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

/// Reads one value of a param.sfo file (at most its first 64 KiB). With an
/// integer destination, a 32-bit integer entry is stored there; otherwise, with
/// a buffer of non-zero size, the value's text is copied (cut to size - 1 and
/// terminated). 1 on a match; 0 when the file cannot be read, is not a PSF
/// file or has no such key, leaving the destinations untouched.
int sfo_value(const char* path, const char* key, char* buffer, size_t size, uint32_t* integer);

#ifdef __cplusplus
}
#endif
