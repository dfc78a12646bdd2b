#pragma once

// Jump buffers of the runtime host: thread exit and per-thread fault recovery
// points. Layout, 246 bytes used: RBX, RBP, RDI, RSI, R12 to R15, the stack
// pointer after the return, the return address, XMM6 to XMM15, MXCSR and the
// x87 control word, in this order. The vector registers are kept for callers
// that follow the Windows convention, where they are callee-saved.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_jmp_buf {
    uint64_t words[32];
} qm_jmp_buf;

/// Saves the caller's state; returns 0, and again the value given to
/// qm_longjmp when that jumps back here.
__attribute__((returns_twice)) int qm_setjmp(qm_jmp_buf* buffer);

/// Makes the matching qm_setjmp return value (1 when value is 0), with the
/// saved registers, control words and stack. The frame of that qm_setjmp must
/// still be live.
__attribute__((noreturn)) void qm_longjmp(qm_jmp_buf* buffer, int value);

#ifdef __cplusplus
}
#endif
