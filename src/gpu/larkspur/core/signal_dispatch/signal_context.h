#pragma once

// Reading and changing the faulting thread's state from a fault handler. The
// context is the one the fault registry hands its handlers.

#include "common/types.h"

namespace Common {

/// Register that GetGpr reads and SetGpr writes: 0 selects RDI, any other
/// value R10.
enum class Gpr : u32 {
    Rdi = 0,
    R10 = 1,
};

/// Address of the faulting instruction.
u64 GetRip(void* context);
/// Resumes n bytes further on, past the faulting instruction.
void IncrementRip(void* context, u64 n);
u64 GetGpr(void* context, Gpr gpr);
void SetGpr(void* context, Gpr gpr, u64 value);
/// True for an access fault caused by a write.
bool IsWriteError(void* context);

} // namespace Common
