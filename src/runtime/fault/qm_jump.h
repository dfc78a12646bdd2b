#pragma once

// Jump buffers of the runtime host: thread exit and per-thread fault recovery
// points. Layout, 256 bytes: RBX, RBP, RDI, RSI, R12 to R15, the stack pointer
// after the return, the return address, XMM6 to XMM15, MXCSR and the x87
// control word, in this order, then at byte 248 which of the two setjmps made
// the point (0 qm_setjmp, 1 qm_setjmp_host). The vector registers are kept for
// callers that follow the Windows convention, where they are callee-saved.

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

/// The same for the host's own code, which follows the System V convention:
/// saves the general registers a call keeps, as the C library's setjmp does,
/// and no vector register or control word (none is kept across a call there).
/// A qm_longjmp to this point leaves the vector registers and the control
/// words as they are, so the code between must not change the control words.
__attribute__((returns_twice)) int qm_setjmp_host(qm_jmp_buf* buffer);

/// Makes the matching qm_setjmp (or qm_setjmp_host) return value (1 when
/// value is 0), with the saved registers, control words and stack. The frame
/// of that setjmp must still be live.
__attribute__((noreturn)) void qm_longjmp(qm_jmp_buf* buffer, int value);

#ifdef __cplusplus
}
#endif
