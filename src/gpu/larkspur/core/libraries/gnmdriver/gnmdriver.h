#pragma once

// libSceGnmDriver: the game's graphics events. sceGnmAddEqEvent files a
// graphics event into a game event queue and connects it to a GPU interrupt,
// so that the queue's waiter wakes when the GPU reaches an end-of-pipe or
// compute release point.

#include "common/types.h"

namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::GnmDriver {

/// 0, or 0x80020009 for a handle that names no queue. Adding the same id to
/// the same queue again replaces the earlier connection.
s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata);
/// 0, or 0x80020009 for a handle that names no queue.
s32 sceGnmDeleteEqEvent(s64 eq, u64 id);
/// The id that fired the event.
u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev);

} // namespace Libraries::GnmDriver
