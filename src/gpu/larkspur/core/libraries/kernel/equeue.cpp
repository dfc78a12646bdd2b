/*
 * Keeps a table of event queues and runs their timers on a service thread. Producers mark stored
 * events as triggered and signal the queue's condition variable; waiters collect the triggered
 * events under the queue's mutex. A timer arms an asio wait in the shared Service context, and its
 * completion looks the queue up again by handle before it delivers through OnTimer. Small timers
 * take another path: they live in a map of their own, and the waiting thread spins on them.
 * Deleting a queue takes it out of the table first and then closes it, so waiters that still hold
 * it wake and return -1.
 */
#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <x86intrin.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "runtime/fault/fault.h"

namespace Libraries::Kernel {

using Clock = std::chrono::steady_clock;

namespace {

constexpr s64 kNsPerSecond = 1000000000;
constexpr s64 kNsPerMs = 1000000;

// The timer context of the kernel service thread and its wake-up. Never
// destroyed: timer completions may still be pending at exit.
struct Service {
    boost::asio::io_context context;
    // Requests since the service thread last began a run. It is raised under m_asio_req, so a
    // request can't fall between the waiter's check and its sleep.
    std::atomic<u32> asio_requests{0};
    std::mutex m_asio_req;
    std::condition_variable_any cv_asio_req;
    // Owned by StartKernelService and StopKernelService. No lock guards it, so those two must not
    // run at the same time.
    std::jthread* thread = nullptr;
};

Service& TheService() {
    static Service* service = new Service;
    return *service;
}

// The queue table and the handle counter.
struct Table {
    std::mutex lock;
    std::unordered_map<s32, EqueueHandle> queues;
    // Also the first handle. The keys are s32, so handles have to stay within that range to be
    // found again.
    s64 next = 0x40000;
};

// Not destroyed at exit either, because a late timer completion still looks its queue up here.
Table& Queues() {
    static Table* table = new Table;
    return *table;
}

// Sleeps until a request arrives, then runs the timer context until it has no pending work, and
// repeats until a stop is requested.
void KernelServiceThread(std::stop_token stop) {
    Common::SetCurrentThreadName("qm:kernel_service");
    runtime_fault_attach_thread();
    Service& s = TheService();
    // run() knows nothing of the stop token. Without this callback a pending timer would hold the
    // thread in run(), and the join in StopKernelService would wait for it.
    std::stop_callback on_stop(stop, [&s] { s.context.stop(); });
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(s.m_asio_req);
            // False means that a stop was requested while no request was pending.
            if (!s.cv_asio_req.wait(lock, stop, [&s] { return s.asio_requests.load() > 0; })) {
                return;
            }
            // Reset before run(), not after it: a request that arrives during the run leaves the
            // count above 0 and causes another pass, where a later reset would lose it.
            s.asio_requests.store(0);
        }
        s.context.run();
        // After run() returns for lack of work the context counts as stopped, and another run()
        // would return at once without this call.
        s.context.restart();
    }
}

} // namespace

// Defined here so that the header needs no asio types. The deleter below is in this file for the
// same reason: it needs the complete type.
struct EqueueTimer {
    explicit EqueueTimer(boost::asio::io_context& context) : timer(context) {}
    boost::asio::steady_timer timer;
};

void EqueueTimerDeleter::operator()(EqueueTimer* timer) const {
    delete timer;
}

const char* FilterName(s16 filter) {
    switch (filter) {
    case OrbisKernelEvent::HrTimer: return "HrTimer";
    case OrbisKernelEvent::GraphicsCore: return "GraphicsCore";
    case OrbisKernelEvent::VideoOut: return "VideoOut";
    case OrbisKernelEvent::Polling: return "Polling";
    case OrbisKernelEvent::User: return "User";
    case OrbisKernelEvent::Lio: return "Lio";
    case OrbisKernelEvent::Fs: return "Fs";
    case OrbisKernelEvent::Timer: return "Timer";
    case OrbisKernelEvent::Signal: return "Signal";
    case OrbisKernelEvent::Proc: return "Proc";
    case OrbisKernelEvent::Vnode: return "Vnode";
    case OrbisKernelEvent::Aio: return "Aio";
    case OrbisKernelEvent::Write: return "Write";
    case OrbisKernelEvent::Read: return "Read";
    case OrbisKernelEvent::None: return "None";
    default: return "Unknown";
    }
}

bool SupportedEqueueFilter(s16 filter) {
    return filter == OrbisKernelEvent::HrTimer || filter == OrbisKernelEvent::GraphicsCore ||
           filter == OrbisKernelEvent::VideoOut || filter == OrbisKernelEvent::User ||
           filter == OrbisKernelEvent::Timer;
}

// The upper 32 bits of the fraction are scaled to nanoseconds, rounding down. A fraction of
// 0x8000000000000000 gives 0x80000000 * 10^9 >> 32 = 500000000. The product stays below 2^62, so
// it can't overflow.
s64 HrTimerIntervalNs(const HrTimerInterval& interval) {
    const u64 fraction_ns = (u64{1000000000} * (interval.fraction >> 32)) >> 32;
    return interval.seconds * kNsPerSecond + static_cast<s64>(fraction_ns);
}

// The factor is 2^64 / 10^9 rounded down, which keeps the largest remainder, 999999999, within 64
// bits. For example, 2 s and 1500000000 ns become 3 s and 500000000 ns. Because of the rounding,
// HrTimerIntervalNs can return one nanosecond less: 500000000 comes back as 499999999.
HrTimerInterval MakeHrTimerInterval(s64 seconds, s64 nanoseconds) {
    if (nanoseconds >= kNsPerSecond) {
        seconds += nanoseconds / kNsPerSecond;
        nanoseconds %= kNsPerSecond;
    }
    return {seconds, static_cast<u64>(nanoseconds) * 18446744073ull};
}

EqueueInternal::EqueueInternal(s64 handle_, std::string name_)
    : handle(handle_), name(std::move(name_)) {}

EqueueInternal::~EqueueInternal() = default;

// Call with m_mutex held. The pointer is good only until m_events changes. AddEvent keeps (ident,
// filter) unique, so the first match is the only one.
EqueueEvent* EqueueInternal::Find(u64 ident, s16 filter) {
    for (EqueueEvent& e : m_events) {
        if (e.event.ident == ident && e.event.filter == filter) {
            return &e;
        }
    }
    return nullptr;
}

bool EqueueInternal::AddEvent(EqueueEvent& event) {
    const s16 filter = event.event.filter;
    const u64 ident = event.event.ident;
    {
        std::scoped_lock lock(m_mutex);
        // Checked under the lock in which Close sets it, so no event can enter a queue after its
        // events were cleared.
        if (closed) {
            return false;
        }
        event.time_added = Clock::now();
        if (filter == OrbisKernelEvent::HrTimer) {
            const auto* interval = reinterpret_cast<const HrTimerInterval*>(event.event.data);
            event.timer_interval_ns = interval != nullptr ? HrTimerIntervalNs(*interval) : 0;
        } else if (filter == OrbisKernelEvent::Timer) {
            // A period below one millisecond would expire continuously.
            event.timer_interval_ns = std::max<s64>(event.event.data, 1) * kNsPerMs;
        }
        // An update leaves before the scheduling below, so a pending wait keeps its expiry. If a
        // 10 ms Timer is changed to 20 ms, the current period still ends after 10 ms and the next
        // one lasts 20.
        if (EqueueEvent* existing = Find(ident, filter)) {
            existing->timer_interval_ns = event.timer_interval_ns;
            existing->event.udata = event.event.udata;
            return true;
        }
        // For an HrTimer the data word held an address that is valid only during this call. From
        // here on it counts expirations, starting at 0.
        event.event.data = 0;
        event.event.flags &= ~OrbisKernelEvent::Add;
        // With Clear, collecting an event resets it. User events keep the caller's choice, so one
        // without Clear stays triggered after it is collected.
        if (filter != OrbisKernelEvent::User) {
            event.event.flags |= OrbisKernelEvent::Clear;
        }
        m_events.push_back(std::move(event));
    }
    // The lock is released by now, because ScheduleEvent takes the same non-recursive mutex. It
    // finds the event again by key and returns false if another thread removed it in between.
    if (filter == OrbisKernelEvent::HrTimer || filter == OrbisKernelEvent::Timer) {
        return ScheduleEvent(ident, filter);
    }
    return true;
}

bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter) {
    std::scoped_lock lock(m_mutex);
    EqueueEvent* e = Find(ident, filter);
    if (e == nullptr) {
        return false;
    }
    ASSERT_MSG(filter == OrbisKernelEvent::Timer || filter == OrbisKernelEvent::HrTimer,
               "Unexpected event filter {}", FilterName(filter));
    const auto interval = std::chrono::nanoseconds(e->timer_interval_ns);
    if (!e->timer) {
        e->timer.reset(new EqueueTimer(TheService().context));
        // The first expiry counts from now, later ones from the previous expiry: with a 10 ms
        // interval, an expiry at 100 ms that is handled at 103 ms is followed by one at 110 ms,
        // not 113.
        e->timer->timer.expires_after(interval);
    } else {
        // Setting the expiry cancels a pending one; counting from the previous
        // expiry keeps periodic timers from drifting.
        e->timer->timer.expires_at(e->timer->timer.expiry() + interval);
    }
    // The handler captures the handle and a copy of the event, not this or e. The queue may be
    // deleted and the vector may move its elements before the timer expires.
    const s64 queue = handle;
    const OrbisKernelEvent copy = e->event;
    e->timer->timer.async_wait([queue, copy](const boost::system::error_code& error) {
        if (!error) {
            if (EqueueHandle q = GetEqueue(queue)) {
                q->OnTimer(copy, copy.filter == OrbisKernelEvent::Timer);
            }
        } else if (error == boost::asio::error::operation_aborted) {
            LOG_DEBUG("Kernel.Event", "Timer cancelled");
        } else {
            LOG_ERROR("Kernel.Event", "Timer callback error: {}", error.message());
        }
    });
    // Takes m_asio_req while m_mutex is held. That can't deadlock, since the service thread
    // releases m_asio_req before it runs handlers that lock a queue.
    KernelSignalRequest();
    return true;
}

void EqueueInternal::OnTimer(const OrbisKernelEvent& event, bool periodic) {
    {
        std::scoped_lock lock(m_mutex);
        // The completion may already have been on its way when the queue was closed or the event
        // removed, and cancelling can't call it back.
        if (closed || Find(event.ident, event.filter) == nullptr) {
            return;
        }
        for (EqueueEvent& e : m_events) {
            if (e.event.ident == event.ident && e.event.filter == event.filter) {
                e.triggered = true;
                // Counts expirations until the event is collected: two periods without a wait
                // report data = 2.
                ++e.event.data;
            }
        }
    }
    m_cond.notify_one();
    // Rearmed after the lock is released, since ScheduleEvent locks again. HrTimer events arrive
    // with periodic false and so expire once per scheduling.
    if (periodic && (event.flags & OrbisKernelEvent::OneShot) == 0) {
        ScheduleEvent(event.ident, event.filter);
    }
}

bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    std::scoped_lock lock(m_mutex);
    const auto it = std::find_if(m_events.begin(), m_events.end(), [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
    if (it == m_events.end()) {
        return false;
    }
    // Erasing the event destroys its timer, which cancels the pending wait; the handler then runs
    // with operation_aborted.
    m_events.erase(it);
    return true;
}

bool EqueueInternal::EventExists(u64 ident, s16 filter) {
    std::scoped_lock lock(m_mutex);
    return Find(ident, filter) != nullptr;
}

// The filter decides what trigger_data means: the new udata for User, a packed word for VideoOut,
// nothing for timers, and the new data word for the rest.
bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, u64 trigger_data) {
    bool matched = false;
    {
        std::scoped_lock lock(m_mutex);
        for (EqueueEvent& e : m_events) {
            if (e.event.ident != ident || e.event.filter != filter) {
                continue;
            }
            e.triggered = true;
            matched = true;
            switch (filter) {
            case OrbisKernelEvent::User:
                e.event.udata = reinterpret_cast<void*>(trigger_data);
                break;
            case OrbisKernelEvent::VideoOut:
                // The low byte of trigger_data has to equal the ident for the data word to change.
                // Otherwise the event is still triggered, with its old data.
                if (trigger_data != 0 && ident != 0xFE && (trigger_data & 0xFF) == ident) {
                    const u64 old = static_cast<u64>(e.event.data);
                    // Bits 12 to 15 count the triggers since the last collection and stop at 15,
                    // as 16 would spill into bit 16. With a count of 2 and trigger_data 0x50006
                    // for ident 6, the result is 0x53000 plus the low 12 bits of the time-stamp
                    // counter.
                    const u64 count = std::min<u64>(((old >> 12) & 0xF) + 1, 15);
                    e.event.data = static_cast<s64>((__rdtsc() & 0xFFF) | (count << 12) |
                                                    (trigger_data & ~u64{0xFFFF}));
                }
                break;
            case OrbisKernelEvent::Timer:
            case OrbisKernelEvent::HrTimer:
                ++e.event.data;
                break;
            default:
                e.event.data = static_cast<s64>(trigger_data);
                break;
            }
        }
    }
    m_cond.notify_one();
    return matched;
}

bool EqueueInternal::TriggerUserEvents(u64 ident, void* udata) {
    bool matched = false;
    {
        std::scoped_lock lock(m_mutex);
        for (EqueueEvent& e : m_events) {
            if (e.event.ident == ident && e.event.filter == OrbisKernelEvent::User) {
                e.triggered = true;
                e.event.udata = udata;
                matched = true;
            }
        }
    }
    m_cond.notify_one();
    return matched;
}

// Events come out in the order they were added. Those beyond capacity stay triggered for the next
// call.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int capacity) {
    int count = 0;
    for (size_t i = 0; i < m_events.size() && count < capacity;) {
        EqueueEvent& e = m_events[i];
        if (!e.triggered) {
            ++i;
            continue;
        }
        // Copied before the reset below, so the caller sees the data and fflags as they were when
        // the event was collected.
        out[count++] = e.event;
        if (e.event.flags & OrbisKernelEvent::Clear) {
            e.triggered = false;
            e.event.fflags = 0;
            e.event.data = 0;
        }
        if (e.event.flags & OrbisKernelEvent::OneShot) {
            // The next event moves into slot i, so i must not advance here.
            m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    return count;
}

int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int capacity, const u32* timeout_us) {
    if (timeout_us != nullptr && *timeout_us == 0) {
        std::scoped_lock lock(m_mutex);
        return closed ? -1 : GetTriggeredEvents(out, capacity);
    }
    // HasSmallTimers takes the lock itself, so it has to come before the lock below. Passing 0 for
    // a null time-out is unambiguous, because a real 0 was handled above.
    if (HasSmallTimers()) {
        return WaitForSmallTimer(out, capacity, timeout_us != nullptr ? *timeout_us : 0);
    }
    std::unique_lock lock(m_mutex);
    if (timeout_us != nullptr) {
        // Fixed once, so wake-ups that bring no event don't lengthen the wait.
        const auto deadline = Clock::now() + std::chrono::microseconds(*timeout_us);
        for (;;) {
            if (closed) {
                return -1;
            }
            if (const int count = GetTriggeredEvents(out, capacity); count > 0) {
                return count;
            }
            if (m_cond.wait_until(lock, deadline) == std::cv_status::timeout) {
                // A last look, for an event that was triggered just as the time ran out.
                return closed ? -1 : GetTriggeredEvents(out, capacity);
            }
        }
    }
    for (;;) {
        if (closed) {
            return -1;
        }
        if (const int count = GetTriggeredEvents(out, capacity); count > 0) {
            return count;
        }
        m_cond.wait(lock);
    }
}

void EqueueInternal::AddSmallTimer(const OrbisKernelEvent& event, s64 interval_ns) {
    std::scoped_lock lock(m_mutex);
    // Adding an ident again replaces its timer and restarts its interval from now.
    m_small_timers[event.ident] = SmallTimer{event, Clock::now(), interval_ns};
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::scoped_lock lock(m_mutex);
    return m_small_timers.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimers() {
    std::scoped_lock lock(m_mutex);
    return !m_small_timers.empty();
}

// A timeout_us of 0 means no deadline here. The lock is dropped between passes so that other
// threads can add, remove or close.
int EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int capacity, u32 timeout_us) {
    ASSERT(capacity >= 1);
    const bool has_deadline = timeout_us != 0;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeout_us);
    for (;;) {
        const auto now = Clock::now();
        int count = 0;
        {
            std::scoped_lock lock(m_mutex);
            if (closed) {
                return -1;
            }
            // Expired timers are taken in ident order and erased, so each fires once. This comes
            // before the deadline check, so a timer that is due in the same pass wins over the
            // time-out.
            for (auto it = m_small_timers.begin();
                 it != m_small_timers.end() && count < capacity;) {
                if (now - it->second.time_added >= std::chrono::nanoseconds(it->second.interval_ns)) {
                    out[count++] = it->second.event;
                    it = m_small_timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (count > 0) {
            return count;
        }
        if (has_deadline && now >= deadline) {
            return 0;
        }
        std::this_thread::yield();
    }
}

void EqueueInternal::Close() {
    std::vector<EqueueEvent> events;
    {
        std::scoped_lock lock(m_mutex);
        closed = true;
        events.swap(m_events);
        m_small_timers.clear();
    }
    // Destroying the events cancels their pending timers.
    events.clear();
    // All waiters have to leave a closed queue, so one wake-up would not be enough.
    m_cond.notify_all();
}

EqueueHandle GetEqueue(s64 handle) {
    // Without this check the cast to s32 would fold distinct values together: 0x100040000 would
    // find queue 0x40000.
    if (handle < INT32_MIN || handle > INT32_MAX) {
        return nullptr;
    }
    Table& t = Queues();
    std::scoped_lock lock(t.lock);
    const auto it = t.queues.find(static_cast<s32>(handle));
    return it == t.queues.end() ? nullptr : it->second;
}

EqueueHandle CreateEqueue(const std::string& name, bool number_name) {
    Table& t = Queues();
    std::scoped_lock lock(t.lock);
    const s64 handle = t.next++;
    // With number_name, "kqueue" and the first handle give "kqueue262144".
    auto queue = std::make_shared<EqueueInternal>(
        handle, number_name ? name + std::to_string(handle) : name);
    t.queues.emplace(static_cast<s32>(handle), queue);
    return queue;
}

bool DeleteEqueue(s64 handle) {
    EqueueHandle queue;
    {
        Table& t = Queues();
        std::scoped_lock lock(t.lock);
        if (handle < INT32_MIN || handle > INT32_MAX) {
            return false;
        }
        const auto it = t.queues.find(static_cast<s32>(handle));
        if (it == t.queues.end()) {
            return false;
        }
        // The table entry moves out under the lock, so of two concurrent deletes only one gets the
        // queue. Close then runs without blocking lookups of other queues.
        queue = std::move(it->second);
        t.queues.erase(it);
    }
    queue->Close();
    return true;
}

void KernelSignalRequest() {
    Service& s = TheService();
    {
        std::scoped_lock lock(s.m_asio_req);
        s.asio_requests.fetch_add(1);
    }
    s.cv_asio_req.notify_one();
}

void StopKernelService() {
    Service& s = TheService();
    if (s.thread != nullptr) {
        // Wakes the thread from its wait and stops the context. The join means that this must be
        // called from another thread.
        s.thread->request_stop();
        s.thread->join();
        delete s.thread;
        s.thread = nullptr;
    }
}

void StartKernelService() {
    StopKernelService();
    // jthread passes its own stop token as the function's argument, and request_stop acts on that
    // token.
    TheService().thread = new std::jthread(KernelServiceThread);
}

} // namespace Libraries::Kernel
