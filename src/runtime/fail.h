#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Prints "ERROR: <message>" on stderr and ends the process with exit code 1.
/// Every fatal start-up and boot-file check ends here.
[[noreturn]] void fail(const char* message);

#ifdef __cplusplus
}
#endif
