#pragma once

// Callers that hold values in the registers a call keeps (rbx, rbp, r12 to
// r15) across a setjmp, and work that overwrites them before it jumps back or
// faults: written in assembly, so that no compiler, at whatever optimisation,
// keeps a copy of its own in the frame and hides a register the jump did not
// put back.

#include <array>
#include <cstdint>
#include <string>

#include "runtime/fault/qm_jump.h"

namespace QmTest {

/// rbx, rbp, r12, r13, r14, r15 as found after the jump, then the stack
/// pointer found less the one the setjmp's caller had.
using FoundRegisters = std::array<std::uint64_t, 7>;

/// The values loaded into rbx, rbp, r12 to r15 before the setjmp.
inline constexpr std::array<std::uint64_t, 6> kRegisterMarks{
    0x1B0B1B0B1B0B1B0Bull, 0x2B0B2B0B2B0B2B0Bull, 0x3C0C3C0C3C0C3C0Cull,
    0x4D0D4D0D4D0D4D0Dull, 0x5E0E5E0E5E0E5E0Eull, 0x6F0F6F0F6F0F6F0Full};

/// The registers of `found` that are not as the caller left them ("r12 is
/// 0x..., not 0x...; "), empty when all are.
std::string WrongRegisters(const FoundRegisters& found);

} // namespace QmTest

extern "C" {

/// Loads the marks, calls qm_setjmp_host(buffer) (or qm_setjmp when `host`
/// is 0); on its first return overwrites the marked registers, moves the
/// stack pointer down and calls qm_longjmp(buffer, value). Returns what the
/// setjmp returned the second time, with `found` holding the registers as the
/// jump left them. Not reentrant (it keeps the expected stack pointer in a
/// static word).
int qm_test_jump_with_marks(qm_jmp_buf* buffer, int host, int value, std::uint64_t* found);

/// Loads the marks, calls body(argument) and fills `found` with the marked
/// registers as they are once it returns. Not reentrant.
void qm_test_call_with_marks(void (*body)(void*), void* argument, std::uint64_t* found);

/// Overwrites the marked registers, moves the stack pointer down and writes
/// 1 to `address`; where that write faults, it never returns.
void qm_test_clobber_and_write(volatile int* address);

} // extern "C"
