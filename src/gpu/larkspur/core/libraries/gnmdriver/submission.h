#pragma once

// The submission throttle that RegisterLib connects to the GPU's idle report.

#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

/// GpuIdle's handler (on the command processor's thread): submissions may go
/// ahead again and every waiter wakes.
void ResetSubmissionLock(Platform::InterruptId id);

/// The state of a new command processor: submissions allowed, the default
/// state due, every doorbell offset 0.
void ResetSubmissionState();

/// At exit, before the command processor goes: a submission that waits for
/// it looks at it no more (it waits on until the process ends).
void EndSubmissionWatches();

} // namespace Libraries::GnmDriver
