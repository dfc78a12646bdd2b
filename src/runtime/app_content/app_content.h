#pragma once

// System-module loads (reference counts only: every library is in the host)
// and the AppContent library, served from the content profile and the add-on
// folders.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The five application parameters behind the profile's magic. A second or
/// late call, or a first value other than 1 or 3, ends the run (exit code 1).
void runtime_content_configure(const uint32_t values[5]);

/// Reads a content profile file ("QMCONT01" and five 32-bit values, 28
/// bytes) and configures it. 0, or -1 with *error set to "cannot open content
/// profile", "invalid content profile", or "invalid or late content profile"
/// for a content kind other than 1 or 3 (errno tells why a file did not open).
int runtime_content_load_profile(const char* path, const char** error);

/// The function for one of the six module and AppContent import names, or null.
void* runtime_content_resolve(const char* import_name);

void runtime_content_report(void);

#ifdef __cplusplus
}
#endif
