#pragma once

// Fault handling of the runtime host. One handler sees every hardware fault of
// the process first: an access fault is offered to the graphics side's
// registered handlers (while the GPU side is enabled), then to the recovery
// point the faulting thread published; what is left and comes from the game,
// the program itself, generated code or the C and C++ runtime libraries ends
// in one fatal report and exit code 3. Faults raised inside any other library
// go on to the handler installed before ours.

#include <stddef.h>
#include <stdint.h>

#include "platform/fault.h"
#include "runtime/fault/qm_jump.h"

/// Size of an address description, terminator included.
#define RUNTIME_ADDRESS_TEXT_SIZE 324

/// The game: this many bytes from the image base.
#define RUNTIME_GAME_WINDOW (512ull << 20)

extern "C" {

/// The calling thread's recovery point; 0 when none. A thread sets it before
/// entering code that may fault; the first access fault that no registered
/// handler takes clears it and resumes the thread in qm_longjmp(point, 1).
extern thread_local qm_jmp_buf* runtime_fault_recover;

/// Installs the handler for the whole process and gives the calling thread
/// its alternate signal stack. 0 on success, -1 when a signal handler could
/// not be set. Run once during start-up, before guest code.
int runtime_fault_install(void);

/// Gives the calling thread its alternate signal stack. Every thread that runs
/// guest or host code calls it when it starts. 0 on success, -1 on failure.
int runtime_fault_attach_thread(void);
/// The same for a thread the runtime has just started itself, which has no
/// alternate stack of its own yet.
int runtime_fault_attach_new_thread(void);

/// The mapped game image; until set no address counts as the game's.
void runtime_fault_set_image(uint64_t image_base);

/// Widens what counts as the game's code: a predicate (for example the guest
/// memory map's region lookup) that returns non-zero for guest addresses. It
/// runs inside the fault handler: no locks, no allocation. Null restores the
/// default, the game window from the image base.
void runtime_fault_set_guest_predicate(int (*is_guest)(uint64_t address));

/// Set once the GPU side is being initialised; access faults are offered to
/// qmgpu_handle_fault and the report calls qmgpu_dump_guest_writes only then.
void runtime_fault_set_gpu_enabled(int enabled);

/// What the handler asks of the graphics side, which defines both: the fault
/// dispatch registry (core/signal_dispatch) answers 1 when a registered
/// handler dealt with the access fault, else 0.
int qmgpu_handle_fault(void* context, void* fault_address);
/// The guest write log (core/write_log) prints itself for a fatal fault to
/// stderr unless its mode is 0. The context is the fault's
/// Platform::FaultContext.
void qmgpu_dump_guest_writes(void* context);

/// Called in every fatal report after the stack scan (the co-op crash files).
void runtime_fault_set_crash_report(void (*report)(Platform::FaultContext* context));

/// The handler's decision for one fault; never returns for a fatal one.
Platform::FaultResult vectored_fault(Platform::FaultContext* context);
/// What runs when no handler took a fault: the fatal report.
void unhandled_fault(Platform::FaultContext* context);
/// Prints the report and ends the process with exit code 3. Only the first
/// caller reports; any later one waits for the end.
[[noreturn]] void fatal_exception(Platform::FaultContext* context);

/// "guest offset 0x%llx" inside the game window, "%s+0x%llx" inside a file
/// mapping (file name, offset from its base), else "%p". out holds
/// RUNTIME_ADDRESS_TEXT_SIZE bytes.
void describe_address(char* out, uint64_t address);

} // extern "C"

namespace Runtime::Fault {

/// Runs `work` under a recovery point of its own and puts the thread's
/// previous point back however it ends (also when `work` throws); false when
/// an access fault cut it short and resumed here. What `work` had built by
/// then is abandoned, so it must hold no lock and own nothing that outlives
/// it. Its results go through references into the caller's frame: nothing of
/// the caller lives in a register across the jump back. The point is the host
/// convention's (qm_setjmp_host): `work` leaves the control words as it found
/// them.
template <typename Work>
__attribute__((noinline)) bool RunUnderRecovery(Work&& work) {
    struct Restore {
        qm_jmp_buf* volatile previous;
        ~Restore() { runtime_fault_recover = previous; }
    } const restore{runtime_fault_recover};
    qm_jmp_buf point;
    if (qm_setjmp_host(&point) != 0) {
        return false;
    }
    runtime_fault_recover = &point;
    work();
    return true;
}

} // namespace Runtime::Fault
