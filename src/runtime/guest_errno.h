#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Address of the calling thread's guest errno (the console's errno numbers).
int* runtime_errno(void);

#ifdef __cplusplus
}
#endif
