// The guest-visible functions of the event queues and their registration.

#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/equeue.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/console_errno.h"
#include "runtime/guest_errno.h"

namespace Libraries::Kernel {

namespace {

namespace Errno = Runtime::ConsoleErrno;

// The sceKernel functions return these codes directly. The posix functions return -1 and leave the
// plain errno value through PosixFail.
constexpr int kOk = 0;
constexpr int kErrorNotFound = Errno::KernelError(Errno::kENOENT);
constexpr int kErrorBadHandle = Errno::KernelError(Errno::kEBADF);
constexpr int kErrorNoMemory = Errno::KernelError(Errno::kENOMEM);
constexpr int kErrorBadAddress = Errno::KernelError(Errno::kEFAULT);
constexpr int kErrorInvalid = Errno::KernelError(Errno::kEINVAL);
constexpr int kErrorTimedOut = Errno::KernelError(Errno::kETIMEDOUT);
constexpr int kErrorNameTooLong = Errno::KernelError(Errno::kENAMETOOLONG);

// Without the terminator: a name of 32 bytes passes, one of 33 is refused.
constexpr size_t kMaxNameBytes = 32;
// The longest HR timer that sceKernelAddHRTimerEvent hands to the spinning path; 1200000 ns
// already takes a host timer.
constexpr s64 kSmallTimerNs = 1199999;

int PosixFail(int error) {
    *runtime_errno() = error;
    return -1;
}

// Sign-extends the id, so -1 becomes 0xFFFFFFFFFFFFFFFF. Adding, triggering and removing must all
// convert this way, or their keys would not match.
u64 Ident(int id) {
    return static_cast<u64>(static_cast<s64>(id));
}

int AddQueueEvent(s64 handle, int id, s16 filter, u16 flags, s64 data = 0,
                  void* udata = nullptr) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    EqueueEvent event = NewEvent(Ident(id), filter, flags, data, udata);
    // AddEvent is false when the queue was closed after the lookup, or when the new timer's event
    // was gone before it could be scheduled. Both are reported as kErrorNoMemory.
    return queue->AddEvent(event) ? kOk : kErrorNoMemory;
}

int RemovePlainEvent(s64 handle, int id, s16 filter) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    return queue->RemoveEvent(Ident(id), filter) ? kOk : kErrorNotFound;
}

// Mirrors the guest's 16-byte record, which is copied in with memcpy, so its size and field order
// must not change.
struct GuestTimespec {
    s64 seconds;
    s64 nanoseconds;
};

} // namespace

int posix_kqueue() {
    EqueueHandle queue = CreateEqueue("kqueue", true);
    LOG_INFO("Kernel.Event", "kqueue created with name {}", queue->Name());
    return static_cast<int>(queue->Handle());
}

// Applies the changes in order, then waits for events. A failing change ends the call at once, and
// the changes before it stay in effect.
int posix_kevent(int handle, const OrbisKernelEvent* changes, int nchanges,
                 OrbisKernelEvent* events, int nevents, const void* timeout) {
    LOG_INFO("Kernel.Event", "called, eq = {}, nchanges = {}, nevents = {}", handle, nchanges,
             nevents);
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return PosixFail(Errno::kEBADF);
    }
    // The counts and pointers are checked before the first change, so a bad argument leaves the
    // queue as it was.
    if (nchanges < 0 || nevents < 0) {
        return PosixFail(Errno::kEINVAL);
    }
    if ((nchanges > 0 && changes == nullptr) || (nevents > 0 && events == nullptr)) {
        return PosixFail(Errno::kEFAULT);
    }
    for (int i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changes[i];
        if (!SupportedEqueueFilter(change.filter)) {
            LOG_ERROR("Kernel.Event", "Unsupported event filter {}", FilterName(change.filter));
            // An unsupported filter is logged and skipped; it doesn't fail the call or stop the
            // later changes.
            continue;
        }
        // One change can add, delete and trigger, in that order. A User change with Add and the
        // trigger note therefore creates its event and triggers it in a single call.
        if (change.flags & OrbisKernelEvent::Add) {
            EqueueEvent event;
            // A copy, because AddEvent rewrites flags and data and moves the record into the
            // queue, while the guest's array is const.
            event.event = change;
            // An HR timer's data word is the guest's interval in nanoseconds,
            // never an address.
            HrTimerInterval interval;
            if (change.filter == OrbisKernelEvent::HrTimer) {
                if (change.data <= 0) {
                    return PosixFail(Errno::kEINVAL);
                }
                // A data word of 1500000000 becomes 1 s and the fraction for 500000000 ns. The
                // record has to outlive the AddEvent call, which reads it through the address.
                interval = MakeHrTimerInterval(0, change.data);
                event.event.data = reinterpret_cast<s64>(&interval);
            }
            if (!queue->AddEvent(event)) {
                return PosixFail(Errno::kENOMEM);
            }
        }
        if (change.flags & OrbisKernelEvent::Delete) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                return PosixFail(Errno::kENOENT);
            }
        }
        // The whole fflags word must equal the trigger note. With other bits set as well, the
        // change is logged as unhandled and triggers nothing.
        if (change.filter == OrbisKernelEvent::User &&
            change.fflags == OrbisKernelEvent::kTriggerNote) {
            if (!queue->TriggerUserEvents(change.ident, change.udata)) {
                return PosixFail(Errno::kENOENT);
            }
        } else if (change.fflags != 0) {
            LOG_ERROR("Kernel.Event", "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      FilterName(change.filter));
        }
    }
    // A call that only registers changes returns here and never waits.
    if (nevents == 0) {
        return 0;
    }
    int count;
    if (timeout == nullptr) {
        count = queue->WaitForEvents(events, nevents, nullptr);
    } else {
        GuestTimespec time;
        std::memcpy(&time, timeout, sizeof(time));
        // The remainder below a microsecond is dropped: 2 s and 500000000 ns give 2500000, while 0
        // s and 999 ns give 0, which makes the wait a poll.
        const u32 timeout_us =
            static_cast<u32>(time.seconds * 1000000 + time.nanoseconds / 1000);
        count = queue->WaitForEvents(events, nevents, &timeout_us);
    }
    // A negative count means that the queue was closed during the wait, so the handle is reported
    // as bad.
    return count < 0 ? PosixFail(Errno::kEBADF) : count;
}

int sceKernelCreateEqueue(s64* handle, const char* name) {
    if (handle == nullptr) {
        LOG_ERROR("Kernel.Event", "Event queue is null!");
        return kErrorInvalid;
    }
    if (name == nullptr) {
        LOG_ERROR("Kernel.Event", "Event queue name is null!");
        return kErrorInvalid;
    }
    // Reads at most 33 bytes, so an unterminated name isn't scanned any further.
    if (::strnlen(name, kMaxNameBytes + 1) > kMaxNameBytes) {
        LOG_ERROR("Kernel.Event", "Event queue name exceeds 32 bytes!");
        return kErrorNameTooLong;
    }
    LOG_INFO("Kernel.Event", "name = {}", name);
    *handle = CreateEqueue(name)->Handle();
    return kOk;
}

int sceKernelDeleteEqueue(s64 handle) {
    return DeleteEqueue(handle) ? kOk : kErrorBadHandle;
}

// The out count is optional. It is set to 0 for a capacity below 1 and for a queue closed during
// the wait, but a bad handle or null events pointer returns before it is written.
int sceKernelWaitEqueue(s64 handle, OrbisKernelEvent* events, int capacity, int* out,
                        const u32* timeout_us) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    LOG_TRACE("Kernel.Event", "equeue = {} num = {}", queue->Name(), capacity);
    if (events == nullptr) {
        return kErrorBadAddress;
    }
    if (capacity < 1) {
        if (out != nullptr) {
            *out = 0;
        }
        return kErrorInvalid;
    }
    const int count = queue->WaitForEvents(events, capacity, timeout_us);
    if (out != nullptr) {
        *out = count < 0 ? 0 : count;
    }
    if (count < 0) {
        return kErrorBadHandle;
    }
    // No events counts as a time-out, also for a poll with a time-out of 0.
    return count == 0 ? kErrorTimedOut : kOk;
}

void* sceKernelGetEventUserData(const OrbisKernelEvent* event) {
    // Null stops at the assertion here, whereas the id, filter and data getters return 0 for it.
    ASSERT(event != nullptr);
    return event->udata;
}

// Without Clear the event stays triggered after it is collected, so later waits return it again
// until it is deleted.
int sceKernelAddUserEvent(s64 handle, int id) {
    return AddQueueEvent(handle, id, OrbisKernelEvent::User, OrbisKernelEvent::Add);
}

// With Clear, collecting the event resets it. Two triggers before a wait give one report, with the
// udata of the second. If the event already exists, AddEvent keeps its old flags.
int sceKernelAddUserEventEdge(s64 handle, int id) {
    return AddQueueEvent(handle, id, OrbisKernelEvent::User,
                         OrbisKernelEvent::Add | OrbisKernelEvent::Clear);
}

int sceKernelAddHRTimerEvent(s64 handle, int id, const void* time, void* udata) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    if (time == nullptr) {
        return kErrorBadAddress;
    }
    GuestTimespec ts;
    std::memcpy(&ts, time, sizeof(ts));
    const HrTimerInterval interval = MakeHrTimerInterval(ts.seconds, ts.nanoseconds);
    // OneShot removes the event from the queue when it is collected, so the timer has to be added
    // again for another expiry.
    EqueueEvent event = NewEvent(Ident(id), OrbisKernelEvent::HrTimer,
                                 OrbisKernelEvent::Add | OrbisKernelEvent::OneShot,
                                 reinterpret_cast<s64>(&interval), udata);
    // Computed from the guest's nanoseconds, not from the rounded record: 1200000 ns comes back
    // from HrTimerIntervalNs as 1199999 and would wrongly count as small.
    const s64 total_ns = interval.seconds * 1000000000 +
                         (ts.nanoseconds >= 1000000000 ? ts.nanoseconds % 1000000000
                                                       : ts.nanoseconds);
    if (total_ns <= kSmallTimerNs) {
        queue->AddSmallTimer(event.event, HrTimerIntervalNs(interval));
        return kOk;
    }
    return queue->AddEvent(event) ? kOk : kErrorNoMemory;
}

int sceKernelDeleteHRTimerEvent(s64 handle, int id) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    if (queue->HasSmallTimers()) {
        return queue->RemoveSmallTimer(Ident(id)) ? kOk : kErrorNotFound;
    }
    return queue->RemoveEvent(Ident(id), OrbisKernelEvent::HrTimer) ? kOk : kErrorNotFound;
}

// 16667 us gives a 16 ms period, and 500 us gives 0, which AddEvent raises to 1 ms. Without
// OneShot the timer is rearmed after each expiry until it is deleted.
int sceKernelAddTimerEvent(s64 handle, int id, u32 period_us, void* udata) {
    // The period in whole milliseconds; below one it runs at one.
    return AddQueueEvent(handle, id, OrbisKernelEvent::Timer, OrbisKernelEvent::Add,
                         period_us / 1000, udata);
}

int sceKernelDeleteTimerEvent(s64 handle, int id) {
    return RemovePlainEvent(handle, id, OrbisKernelEvent::Timer);
}

// The udata given here replaces the one stored in the event, and a wait then returns it.
int sceKernelTriggerUserEvent(s64 handle, int id, void* udata) {
    EqueueHandle queue = GetEqueue(handle);
    if (!queue) {
        return kErrorBadHandle;
    }
    return queue->TriggerEvent(Ident(id), OrbisKernelEvent::User,
                               reinterpret_cast<u64>(udata))
               ? kOk
               : kErrorNotFound;
}

int sceKernelDeleteUserEvent(s64 handle, int id) {
    return RemovePlainEvent(handle, id, OrbisKernelEvent::User);
}

u64 sceKernelGetEventId(const OrbisKernelEvent* event) {
    return event != nullptr ? event->ident : 0;
}

// Filters are negative and keep their sign in the int, so a User event gives -11. The 0 for a null
// event equals None.
int sceKernelGetEventFilter(const OrbisKernelEvent* event) {
    return event != nullptr ? event->filter : 0;
}

// For timers this is the number of expirations since the event was last collected.
s64 sceKernelGetEventData(const OrbisKernelEvent* event) {
    return event != nullptr ? event->data : 0;
}

// The guest reaches a function through its table entry, so a new one needs an entry in the table
// of the library that exports it: two are registered under libScePosix, the other 15 under
// libkernel.
void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver) {
    using Core::Loader::HleNid;
    static const Core::Loader::HleFunction kPosix[] = {
        HleNid("nh2IFMgKTv8", HleAddress(&posix_kqueue)),
        HleNid("RW-GEfpnsqg", HleAddress(&posix_kevent)),
    };
    static const Core::Loader::HleFunction kKernel[] = {
        HleNid("D0OdFMjp46I", HleAddress(&sceKernelCreateEqueue)),
        HleNid("jpFjmgAC5AE", HleAddress(&sceKernelDeleteEqueue)),
        HleNid("fzyMKs9kim0", HleAddress(&sceKernelWaitEqueue)),
        HleNid("vz+pg2zdopI", HleAddress(&sceKernelGetEventUserData)),
        HleNid("4R6-OvI2cEA", HleAddress(&sceKernelAddUserEvent)),
        HleNid("WDszmSbWuDk", HleAddress(&sceKernelAddUserEventEdge)),
        HleNid("R74tt43xP6k", HleAddress(&sceKernelAddHRTimerEvent)),
        HleNid("J+LF6LwObXU", HleAddress(&sceKernelDeleteHRTimerEvent)),
        HleNid("57ZK+ODEXWY", HleAddress(&sceKernelAddTimerEvent)),
        HleNid("YWQFUyXIVdU", HleAddress(&sceKernelDeleteTimerEvent)),
        HleNid("F6e0kwo4cnk", HleAddress(&sceKernelTriggerUserEvent)),
        HleNid("LJDwdSNTnDg", HleAddress(&sceKernelDeleteUserEvent)),
        HleNid("mJ7aghmgvfc", HleAddress(&sceKernelGetEventId)),
        HleNid("23CPPI1tyBY", HleAddress(&sceKernelGetEventFilter)),
        HleNid("kwGyyjohI50", HleAddress(&sceKernelGetEventData)),
    };
    Core::Loader::RegisterFunctions(*resolver, "libScePosix", "libkernel", kPosix);
    Core::Loader::RegisterFunctions(*resolver, "libkernel", "libkernel", kKernel);
}

} // namespace Libraries::Kernel
