/*
 * Gives fault handlers access to the registers and the access type of the faulting thread through
 * an untyped context pointer. Each helper casts that pointer to Platform::FaultContext without a
 * check, so passing anything else is undefined behaviour.
 */
#include "core/signal_dispatch/signal_context.h"

#include "platform/fault.h"

namespace Common {

namespace {

Platform::FaultContext& Fault(void* context) {
    return *static_cast<Platform::FaultContext*>(context);
}

} // namespace

u64 GetRip(void* context) {
    return Platform::GetRegister(Fault(context), Platform::Reg::Rip);
}

void IncrementRip(void* context, u64 n) {
    Platform::SetRegister(Fault(context), Platform::Reg::Rip, GetRip(context) + n);
}

u64 GetGpr(void* context, Gpr gpr) {
    return Platform::GetRegister(Fault(context),
                                 gpr == Gpr::Rdi ? Platform::Reg::Rdi : Platform::Reg::R10);
}

void SetGpr(void* context, Gpr gpr, u64 value) {
    Platform::SetRegister(Fault(context),
                          gpr == Gpr::Rdi ? Platform::Reg::Rdi : Platform::Reg::R10, value);
}

// A fault without an address gives false, whatever its access type says.
bool IsWriteError(void* context) {
    const auto& fault = Fault(context);
    return fault.has_address && fault.access == Platform::FaultAccess::Write;
}

} // namespace Common
