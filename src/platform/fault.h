#pragma once

// Hardware faults of the process as the runtime sees them. SIGSEGV, SIGBUS,
// SIGILL and SIGFPE are caught by one handler that runs on the thread's
// alternate signal stack; an adapter turns the signal into a fault record with
// the kind, the access, the data address and the thread's registers, which a
// filter may change before the thread resumes.

#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <ucontext.h>

namespace Platform {

enum class FaultKind : std::uint8_t {
    Access,                 ///< page fault or protection fault on a data address
    Misaligned,             ///< alignment check
    IllegalInstruction,
    PrivilegedInstruction,
    DivideByZero,           ///< integer division by zero or quotient overflow
    StackOverflow,          ///< access fault next to the stack pointer
    Other,                  ///< anything else (floating-point traps, machine checks)
};

/// Values match the access word of an access fault: 0 read, 1 write, 8 execute.
enum class FaultAccess : std::uint32_t {
    Read = 0,
    Write = 1,
    Execute = 8,
};

enum class Reg : std::uint8_t {
    Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp,
    R8, R9, R10, R11, R12, R13, R14, R15,
    Rip,
};

struct FaultContext {
    FaultKind kind = FaultKind::Other;
    FaultAccess access = FaultAccess::Read;
    /// True for an access fault that carries its data address.
    bool has_address = false;
    std::uint64_t address = 0;
    int signal = 0;
    int code = 0;
    /// The interrupted thread's registers; changes take effect when it resumes.
    ucontext_t* context = nullptr;
};

/// The code of the kind as the fault report prints it (the access-violation,
/// misalignment, illegal-instruction ... numbers).
std::uint32_t FaultCode(const FaultContext& fault);

std::uint64_t GetRegister(const FaultContext& fault, Reg reg);
void SetRegister(FaultContext& fault, Reg reg, std::uint64_t value);

/// The adapter: classifies one caught signal. Access is taken from the
/// page-fault error code (bit 1 write, bit 4 instruction fetch); a protection
/// fault without an address (non-canonical pointer) gets address ~0.
FaultContext DescribeSignal(int signal, const siginfo_t* info, void* ucontext);

enum class FaultResult {
    ContinueExecution,  ///< resume the thread with its (possibly changed) registers
    ContinueSearch,     ///< not ours: the handler that was installed before runs
};

using FaultFilter = FaultResult (*)(FaultContext& fault);
/// Runs when the search finds no earlier handler; must not return.
using UnhandledFilter = void (*)(FaultContext& fault);

/// Installs the fault handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE and
/// attaches an alternate signal stack to the calling thread. The filter sees
/// every fault first; on ContinueSearch the previously installed handler is
/// called, or the unhandled filter when there was none. Signals sent by other
/// processes or by kill() go straight to the earlier disposition.
bool InstallFaultHandler(FaultFilter filter, UnhandledFilter unhandled);
/// Restores the dispositions saved by InstallFaultHandler.
void UninstallFaultHandler();

/// Gives the calling thread its own alternate signal stack (once per thread;
/// when the thread ends it is released into a pool that later threads take
/// their stacks from). Every thread that runs guest or host
/// code calls it when it starts, so that a stack overflow can still be reported.
bool AttachFaultStack();
/// The same for a thread this process has just created with pthread_create:
/// the kernel starts such a thread without an alternate stack, so there is
/// no earlier one to look for.
bool AttachNewThreadFaultStack();

/// Bytes of a thread's alternate signal stack.
inline constexpr std::size_t kFaultStackBytes = 256 * 1024;

/// The same as AttachNewThreadFaultStack on a stack the caller provides,
/// [low, low + kFaultStackBytes), which must stay mapped until the thread
/// has ended (a stretch of the mapping of the thread's own stack, say, that is
/// taken back only once the thread has been joined). The thread leaves it
/// in place when it ends: the kernel forgets an ended thread's alternate
/// stack, so there is nothing to give back.
bool AttachNewThreadFaultStackAt(void* low);

} // namespace Platform
