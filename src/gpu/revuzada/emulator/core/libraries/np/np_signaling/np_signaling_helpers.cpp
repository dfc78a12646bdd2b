/*
 * Runs the three signaling threads and maps the signaling heap. RegisterRuntimeHooks fills a table
 * with the thread start and stop functions, and StartMainRuntime and ShutdownRuntime call the
 * threads only through that table, so registering must come first. The receive thread feeds
 * datagrams to the packet handlers, the ping thread sends echo probes, and the dispatch thread
 * sends pending activations and calls the game's handlers. Each thread has a handle, null while it
 * is not running, and a stop flag that must be set before the join.
 */
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"
#include "runtime/memory/memory_map.h"

namespace Libraries::Np::NpSignaling {

namespace {


Helpers::SignalingRuntimeHooks g_runtime_hooks{};
// Kept apart from the table because single hooks may be null: a table of nulls still counts as
// registered.
bool g_runtime_hooks_registered = false;

bool g_signaling_heap_initialized = false;
void* g_signaling_heap_base = nullptr;
u64 g_signaling_heap_size = 0;

// A null handle means no thread; StartThread and JoinThread both decide by it.
void* g_dispatch_thread = nullptr;
void* g_receive_thread = nullptr;
// Atomic because the receive loop reads it without a lock. The dispatch thread's flag is a plain
// bool under g_dispatch_mutex instead, since it is part of what the condition variable waits for.
std::atomic<bool> g_receive_stop{false};
void* g_ping_thread = nullptr;
std::atomic<bool> g_ping_stop{false};

// Each round does one of three things: waits on an empty queue, waits for the front event to fall
// due, or takes one due event. It then delivers that event, if any, and works through the pending
// activations, so a long run of events cannot hold activations back.
void* DispatchThreadFunc(void*) {
    ProcessPendingActivations();
    std::unique_lock lock(g_dispatch_mutex);
    while (!g_dispatch_stop) {
        std::optional<QueuedEvent> event;
        if (g_dispatch_queue.empty()) {
            // The deadline is fixed before the inner loop, so a wake that brings no event resumes
            // the same wait and an idle round lasts about one second at most.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (g_dispatch_queue.empty() && !g_dispatch_stop) {
                if (g_dispatch_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
        } else if (g_dispatch_queue.front().due > NowUs()) {
            // The clock is read a second time here, so the event may have fallen due since the
            // test above; the clamp below turns a negative wait into zero.
            const s64 wait = g_dispatch_queue.front().due - NowUs();
            g_dispatch_cv.wait_for(lock, std::chrono::microseconds(std::max<s64>(wait, 0)));
        } else {
            event = g_dispatch_queue.front();
            g_dispatch_queue.pop_front();
        }
        // Must be released before the handler and ProcessPendingActivations run. The latter takes
        // the signaling mutex, and StageBasicCallbackLocked takes g_dispatch_mutex while holding
        // that one, so keeping this lock would allow a deadlock.
        lock.unlock();
        if (event) {
            LOG_INFO(kLogClass, "t={} ctxId={} connId={} event={}({}) delay={}ms", NowMs(), event->ctx_id, event->conn_id,
                     event->event, SignalingEventName(event->event), event->delay_ms);
            LOG_DEBUG(kLogClass, "INVOKE signaling_cb={} ctxId={} connId={} event={}({}) errorCode={} arg={}",
                      reinterpret_cast<void*>(event->handler), event->ctx_id, event->conn_id, event->event,
                      SignalingEventName(event->event), event->error_code, event->arg);
            // The event carries its own handler and argument, so the call needs no look-up of the
            // context and holds neither lock of this library.
            event->handler(event->ctx_id, event->conn_id, event->event, event->error_code, event->arg);
        }
        ProcessPendingActivations();
        lock.lock();
    }
    return nullptr;
}

// Empties the control channel before each signaling read, so activations and closes are handled
// ahead of keep-alives and echoes. It sleeps 5 ms only when the signaling channel has nothing;
// while datagrams keep coming it does not pause.
void* ReceiveThreadFunc(void*) {
    std::array<u8, kReceiveBuffer> buffer{};
    while (!g_receive_stop.load(std::memory_order_acquire)) {
        for (;;) {
            u32 addr = 0;
            u16 port = 0;
            const s32 size = Stubs::ControlRecvFrom(buffer.data(), static_cast<u32>(buffer.size()), &addr, &port);
            if (size <= 0) {
                break;
            }
            ReceiveControlDatagram(addr, port, buffer.data(), static_cast<std::size_t>(size));
        }
        u32 addr = 0;
        u16 port = 0;
        const s32 size = Stubs::SignalingRecvFrom(buffer.data(), static_cast<u32>(buffer.size()), &addr, &port);
        if (size <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ReceiveSignalingDatagram(addr, port, buffer.data(), static_cast<std::size_t>(size));
    }
    return nullptr;
}

// With a transport it pings and then rests 100 slices of 50 ms, 5 seconds in all; without one it
// tries again after 10 slices, half a second.
void* PingThreadFunc(void*) {
    while (!g_ping_stop.load(std::memory_order_acquire)) {
        if (Stubs::EnsureTransport()) {
            SendEchoPings();
            // In short slices, so that a stop is seen at once.
            for (int slice = 0; slice < 100 && !g_ping_stop.load(std::memory_order_acquire); ++slice) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else {
            for (int slice = 0; slice < 10 && !g_ping_stop.load(std::memory_order_acquire); ++slice) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    return nullptr;
}

// Does nothing while the handle is set, so a repeated start makes no second thread and leaves the
// running one's priority and stack as they were.
void StartThread(void** handle, NpCommon::OrbisNpThreadEntry entry, int priority, u64 affinity, u64 stack_size,
                 const char* name) {
    if (*handle == nullptr) {
        // The stack size comes before the affinity here, the reverse of this function's own
        // parameters; both are u64, so a swap would compile.
        NpCommon::sceNpCreateThread(handle, entry, nullptr, priority, stack_size, affinity, name);
    }
}

// Blocks until the thread function returns, so its stop flag must already be set. Clearing the
// handle afterwards is what lets a later start create the thread again.
void JoinThread(void** handle) {
    if (*handle != nullptr) {
        NpCommon::sceNpJoinThread(*handle, nullptr);
        *handle = nullptr;
    }
}

} // namespace

// --- Runtime helpers ---------------------------------------------------------

void RegisterRuntimeHooks() {
    // The order must match the fields of SignalingRuntimeHooks. The three start functions share
    // one type and so do the three stop functions, so a mix-up would not be caught by the
    // compiler.
    Helpers::SetRuntimeHooks({&StartDispatchThread, &StartReceiveThread, &StartPingThread, &StopPingThread,
                              &StopReceiveThread, &StopDispatchThread});
}

namespace Helpers {

void SetRuntimeHooks(const SignalingRuntimeHooks& hooks) {
    g_runtime_hooks = hooks;
    g_runtime_hooks_registered = true;
}

// Afterwards ShutdownRuntime returns without stopping anything, so running threads have to be
// stopped first.
void ClearRuntimeHooks() {
    g_runtime_hooks = {};
    g_runtime_hooks_registered = false;
}

s32 CheckInitializeAppType(u32* app_type) {
    if (app_type != nullptr) {
        *app_type = 0;
    }
    return 0;
}

// Refuses an empty pool and a second call while a heap exists. The globals are set only once the
// mapping has succeeded, so a failed call can be repeated.
s32 InitSignalingHeap(long long pool_size) {
    LOG_DEBUG(kLogClass, "pool_size={}", pool_size);
    if (pool_size == 0 || g_signaling_heap_initialized) {
        return kErrHeap;
    }
    constexpr u64 kGranule = 16384;
    // Rounds up to whole granules: 20000 + 16383 = 36383, divided by 16384 gives 2, so 32768 bytes
    // are mapped; exactly 16384 stays 16384.
    const u64 size = (static_cast<u64>(pool_size) + kGranule - 1) / kGranule * kGranule;
    void* base = nullptr;
    const s32 rc = Runtime::Memory::map_flexible_named(&base, size, 3, 0, "SceNpSignaling");
    if (rc < 0) {
        return rc;
    }
    g_signaling_heap_initialized = true;
    g_signaling_heap_base = base;
    g_signaling_heap_size = size;
    return 0;
}

// The base and size must be those of the mapping, which is why the rounded size was stored. A
// second call finds the flag cleared and returns.
void ShutdownSignalingHeap() {
    if (!g_signaling_heap_initialized) {
        return;
    }
    g_signaling_heap_initialized = false;
    if (g_signaling_heap_base != nullptr) {
        Runtime::Memory::release_flexible(g_signaling_heap_base, g_signaling_heap_size);
        g_signaling_heap_base = nullptr;
        g_signaling_heap_size = 0;
    }
}

void* SignalingHeapBase() {
    return g_signaling_heap_base;
}

u64 SignalingHeapSize() {
    return g_signaling_heap_size;
}

s32 CheckAppType() {
    LOG_DEBUG(kLogClass, "SetAppTypeMarker: marker={:#x}", 0x245a);
    return 0;
}

// Fails only when no hooks are registered. The hooks return nothing, so 0 says that they were
// called, not that each thread was created.
s32 StartMainRuntime(int priority, int cpu_affinity_mask, long long stack_size) {
    LOG_DEBUG(kLogClass, "thread_priority={} cpu_affinity_mask={} thread_stack_size={}", priority, cpu_affinity_mask,
              stack_size);
    if (!g_runtime_hooks_registered) {
        return kErrNoRuntimeHooks;
    }
    // Going through u32 keeps a negative mask from being sign-extended: -1 becomes 0xFFFFFFFF, not
    // 64 set bits.
    const u64 mask = static_cast<u32>(cpu_affinity_mask);
    const u64 stack = static_cast<u64>(stack_size);
    if (g_runtime_hooks.start_dispatch) g_runtime_hooks.start_dispatch(priority, mask, stack);
    if (g_runtime_hooks.start_receive) g_runtime_hooks.start_receive(priority, mask, stack);
    if (g_runtime_hooks.start_ping) g_runtime_hooks.start_ping(priority, mask, stack);
    return 0;
}

// Starts no thread: it opens a socket, closes it again and passes a failure to open back as the
// result.
s32 StartEchoRuntime(int priority, int cpu_affinity_mask) {
    LOG_DEBUG(kLogClass, "thread_priority={} cpu_affinity_mask={}", priority, cpu_affinity_mask);
    const int socket = Libraries::Net::sceNetSocket("SceNpSignalingIoctl", 2, 6, 0);
    if (socket < 0) {
        return socket;
    }
    // The console's ioctl on this socket has nothing to do here.
    LOG_ERROR(kLogClass, "sceNetIoctl: (STUBBED) called");
    Libraries::Net::sceNetSocketClose(socket);
    return 0;
}

void ShutdownRuntime() {
    if (!g_runtime_hooks_registered) {
        return;
    }
    // The dispatch thread goes last because the receive thread can still queue events until it has
    // been joined.
    if (g_runtime_hooks.stop_ping) g_runtime_hooks.stop_ping();
    if (g_runtime_hooks.stop_receive) g_runtime_hooks.stop_receive();
    if (g_runtime_hooks.stop_dispatch) g_runtime_hooks.stop_dispatch();
}

} // namespace Helpers

// --- Threads -----------------------------------------------------------------

void StartDispatchThread(int priority, u64 affinity, u64 stack_size) {
    {
        // Cleared before the thread is created; with the flag left from an earlier stop the new
        // thread would leave its loop at once.
        std::scoped_lock lock(g_dispatch_mutex);
        g_dispatch_stop = false;
    }
    StartThread(&g_dispatch_thread, &DispatchThreadFunc, priority, affinity, stack_size, "SceNpSignalingMain");
}

void StartReceiveThread(int priority, u64 affinity, u64 stack_size) {
    g_receive_stop.store(false, std::memory_order_release);
    StartThread(&g_receive_thread, &ReceiveThreadFunc, priority, affinity, stack_size, "SceNpSignalingRecv");
}

void StartPingThread(int priority, u64 affinity, u64 stack_size) {
    g_ping_stop.store(false, std::memory_order_release);
    StartThread(&g_ping_thread, &PingThreadFunc, priority, affinity, stack_size, "SceNpSignalingPing");
}

void StopPingThread() {
    g_ping_stop.store(true, std::memory_order_release);
    JoinThread(&g_ping_thread);
}

// The join comes after the mutex is released, because the receive thread may need that mutex to
// finish the packet in hand. The caller must not hold it either.
void StopReceiveThread() {
    {
        SignalingMutexGuard lock;
        g_receive_stop.store(true, std::memory_order_release);
    }
    JoinThread(&g_receive_thread);
}

// Events still queued are dropped, not delivered. Handlers run on the dispatch thread, so calling
// this from one would make the thread wait for itself.
void StopDispatchThread() {
    {
        std::scoped_lock lock(g_dispatch_mutex);
        g_dispatch_stop = true;
        g_dispatch_queue.clear();
    }
    g_dispatch_cv.notify_all();
    JoinThread(&g_dispatch_thread);
}

} // namespace Libraries::Np::NpSignaling
