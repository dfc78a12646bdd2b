#pragma once

// Reading and changing the faulting thread's state from a fault handler.

#include "common/types.h"
#include "platform/fault.h"

namespace Common {

/// Register that SetGpr writes: 0 selects RDI, any other value R10.
enum class Gpr : u32 {
    Rdi = 0,
    R10 = 1,
};

/// Address of the faulting instruction.
u64 GetRip(const Platform::FaultContext* context);
/// Resumes n bytes further on, past the faulting instruction.
void IncrementRip(Platform::FaultContext* context, u64 n);
void SetGpr(Platform::FaultContext* context, Gpr gpr, u64 value);
/// True for an access fault caused by a write.
bool IsWriteError(const Platform::FaultContext* context);

} // namespace Common
