#pragma once

// Kernel event queues after the BSD kqueue model: the guest-visible queue,
// timer and user-event functions, posix_kqueue and posix_kevent, and the
// internal operations through which the graphics libraries add, trigger and
// remove their own events. Timers run on the kernel service thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisKernelEvent {
    enum Filter : s16 {
        None = 0,
        Read = -1,
        Write = -2,
        Aio = -3,
        Vnode = -4,
        Proc = -5,
        Signal = -6,
        Timer = -7,
        Fs = -9,
        Lio = -10,
        User = -11,
        Polling = -12,
        VideoOut = -13,
        GraphicsCore = -14,
        HrTimer = -15,
    };
    enum Flags : u16 {
        Add = 0x0001,
        Delete = 0x0002,
        OneShot = 0x0010,
        Clear = 0x0020,
    };
    /// fflags of a user-event change that asks for a trigger.
    static constexpr u32 kTriggerNote = 0x01000000;

    u64 ident = 0;
    s16 filter = 0;
    u16 flags = 0;
    u32 fflags = 0;
    s64 data = 0;
    void* udata = nullptr;
};
static_assert(sizeof(OrbisKernelEvent) == 32);

/// The filter's name as log lines show it ("Unknown" for others).
const char* FilterName(s16 filter);
/// HrTimer, GraphicsCore, VideoOut, User and Timer.
bool SupportedEqueueFilter(s16 filter);

/// The {seconds, binary fraction of a second} record an HR timer's data word
/// points at while it is added.
struct HrTimerInterval {
    s64 seconds = 0;
    u64 fraction = 0;
};
/// Nanoseconds of the record.
s64 HrTimerIntervalNs(const HrTimerInterval& interval);
/// The record for seconds and nanoseconds; nanoseconds of 10^9 or more carry
/// into the seconds first.
HrTimerInterval MakeHrTimerInterval(s64 seconds, s64 nanoseconds);

/// A one-shot host timer on the service thread's timer context.
struct EqueueTimer;
struct EqueueTimerDeleter {
    void operator()(EqueueTimer* timer) const;
};

struct EqueueEvent {
    OrbisKernelEvent event{};
    std::chrono::steady_clock::time_point time_added{};
    s64 timer_interval_ns = 0;
    std::unique_ptr<EqueueTimer, EqueueTimerDeleter> timer;
    bool triggered = false;
};

/// The record of an event to add: the given fields, fflags 0, the rest zero.
inline EqueueEvent NewEvent(u64 ident, s16 filter, u16 flags, s64 data, void* udata) {
    EqueueEvent e;
    e.event.ident = ident;
    e.event.filter = filter;
    e.event.flags = flags;
    e.event.data = data;
    e.event.udata = udata;
    return e;
}

class EqueueInternal {
public:
    EqueueInternal(s64 handle, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    s64 Handle() const { return handle; }
    const std::string& Name() const { return name; }

    /// Adds the event, or for an existing (ident, filter) replaces only its
    /// interval and udata. HrTimer events carry the address of an
    /// HrTimerInterval in their data word during the call. Timers are
    /// scheduled; the result is the scheduling's.
    bool AddEvent(EqueueEvent& event);
    bool RemoveEvent(u64 ident, s16 filter);
    /// True when at least one event matched; wakes one waiter either way.
    bool TriggerEvent(u64 ident, s16 filter, u64 trigger_data);
    bool EventExists(u64 ident, s16 filter);
    /// Every User event with the ident becomes triggered with udata; false when
    /// none matched. Wakes one waiter.
    bool TriggerUserEvents(u64 ident, void* udata);

    /// Number of events returned, or -1 when the queue was deleted meanwhile.
    /// A null time-out waits until an event is triggered; 0 polls.
    int WaitForEvents(OrbisKernelEvent* out, int capacity, const u32* timeout_us);
    /// Copies triggered events; called with the mutex held.
    int GetTriggeredEvents(OrbisKernelEvent* out, int capacity);

    /// Small HR timers (at most 1199999 ns) are spun on by the waiter.
    void AddSmallTimer(const OrbisKernelEvent& event, s64 interval_ns);
    bool RemoveSmallTimer(u64 ident);
    bool HasSmallTimers();

    /// Marks the queue deleted: its events and timers go, waiters wake and
    /// report the bad handle.
    void Close();

    /// Timer completions of the service thread.
    void OnTimer(const OrbisKernelEvent& event, bool periodic);

private:
    struct SmallTimer {
        OrbisKernelEvent event{};
        std::chrono::steady_clock::time_point time_added{};
        s64 interval_ns = 0;
    };

    bool ScheduleEvent(u64 ident, s16 filter);
    int WaitForSmallTimer(OrbisKernelEvent* out, int capacity, u32 timeout_us);
    EqueueEvent* Find(u64 ident, s16 filter);

    const s64 handle;
    const std::string name;
    std::mutex m_mutex;
    std::vector<EqueueEvent> m_events;
    std::condition_variable m_cond;
    std::map<u64, SmallTimer> m_small_timers;
    bool closed = false;
};

using EqueueHandle = std::shared_ptr<EqueueInternal>;

/// The queue of a handle, or null. The queue stays alive while the caller
/// holds it, also when another thread deletes it.
EqueueHandle GetEqueue(s64 handle);
/// Creates a queue with the next handle (the first is 0x40000); with
/// number_name the handle's decimal number is appended to the name.
EqueueHandle CreateEqueue(const std::string& name, bool number_name = false);
/// Removes the queue from the table and closes it; false for an unknown handle.
bool DeleteEqueue(s64 handle);

/// Registers the 17 guest functions of the queues.
void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver);

// Guest functions (System V calling convention, as the game calls them).
int posix_kqueue();
int posix_kevent(int handle, const OrbisKernelEvent* changes, int nchanges,
                 OrbisKernelEvent* events, int nevents, const void* timeout);
int sceKernelCreateEqueue(s64* handle, const char* name);
int sceKernelDeleteEqueue(s64 handle);
int sceKernelWaitEqueue(s64 handle, OrbisKernelEvent* events, int capacity, int* out,
                        const u32* timeout_us);
void* sceKernelGetEventUserData(const OrbisKernelEvent* event);
int sceKernelAddUserEvent(s64 handle, int id);
int sceKernelAddUserEventEdge(s64 handle, int id);
int sceKernelAddHRTimerEvent(s64 handle, int id, const void* time, void* udata);
int sceKernelDeleteHRTimerEvent(s64 handle, int id);
int sceKernelAddTimerEvent(s64 handle, int id, u32 period_us, void* udata);
int sceKernelDeleteTimerEvent(s64 handle, int id);
int sceKernelTriggerUserEvent(s64 handle, int id, void* udata);
int sceKernelDeleteUserEvent(s64 handle, int id);
u64 sceKernelGetEventId(const OrbisKernelEvent* event);
int sceKernelGetEventFilter(const OrbisKernelEvent* event);
s64 sceKernelGetEventData(const OrbisKernelEvent* event);

// The kernel service thread ("qm:kernel_service"), which runs the timers.

/// Starts the thread; a running one is stopped and joined first.
void StartKernelService();
/// Stops and joins the thread, if any.
void StopKernelService();
/// Wakes the service thread to run the timer context.
void KernelSignalRequest();

} // namespace Libraries::Kernel
