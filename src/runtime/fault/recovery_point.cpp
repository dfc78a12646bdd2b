// The per-thread recovery point lives in a library of its own, so that code
// outside the runtime host (the shader walker's fault handler) can test it
// without linking the whole host.

#include "runtime/fault/fault.h"

thread_local qm_jmp_buf* runtime_fault_recover = nullptr;
