#include "core/signal_dispatch/signal_context.h"

namespace Common {

u64 GetRip(const Platform::FaultContext* context) {
    return Platform::GetRegister(*context, Platform::Reg::Rip);
}

void IncrementRip(Platform::FaultContext* context, u64 n) {
    Platform::SetRegister(*context, Platform::Reg::Rip, GetRip(context) + n);
}

void SetGpr(Platform::FaultContext* context, Gpr gpr, u64 value) {
    Platform::SetRegister(*context, gpr == Gpr::Rdi ? Platform::Reg::Rdi : Platform::Reg::R10,
                          value);
}

bool IsWriteError(const Platform::FaultContext* context) {
    return context->has_address && context->access == Platform::FaultAccess::Write;
}

} // namespace Common
