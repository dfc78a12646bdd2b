#pragma once

// The resolver of the C runtime's time of day, the one chain member that has
// no library of its own.

#ifdef __cplusplus
extern "C" {
#endif

void* runtime_time_resolve(const char* import_name);

#ifdef __cplusplus
}
#endif
