/*
 * Keeps the matching library's state and delivers its events to the game's callbacks. Contexts
 * live in a fixed table of reusable slots, and their ids are handed out in rotation. Producers
 * queue events with a due time, and one dispatcher thread takes the due ones out, releases the
 * queue lock and calls the function registered for that kind. An event shares ownership of its
 * payload, so the records stay readable during the call. Delivering the "stopped" event also
 * completes a stop and any destroy that waited for it. Startup creates the dispatcher before
 * setting the initialized flag; shutdown clears the flag, joins the thread and then resets the
 * contexts.
 */
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "common/logging/log.h"
#include "common/thread.h"
#include "emulator/core/libraries/np/np_common.h"
#include "runtime/memory/memory_map.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_PAYLOAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_PAYLOAD_ASAN 1
#endif
#endif
#ifdef QM_PAYLOAD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* kMm2Log = "Lib.NpMatching2";
constexpr std::size_t kPayloadChunk = 16384;
#ifdef QM_PAYLOAD_ASAN
// Under AddressSanitizer the unused bytes of a chunk and a gap after every
// record are poisoned, so a builder writing past a record is reported.
constexpr std::size_t kPayloadRedzone = 16;
#else
constexpr std::size_t kPayloadRedzone = 0;
#endif

// Does nothing unless AddressSanitizer is on, which is why the parameters are marked as possibly
// unused.
void PoisonPayloadBytes([[maybe_unused]] void* at, [[maybe_unused]] std::size_t size, [[maybe_unused]] bool poison) {
#ifdef QM_PAYLOAD_ASAN
    if (poison) {
        ASAN_POISON_MEMORY_REGION(at, size);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(at, size);
    }
#endif
}

std::atomic<bool> g_initialized{false};
std::mutex g_request_id_mutex;
u32 g_next_request_id = 1;

std::mutex g_queue_mutex;
std::condition_variable g_queue_cv;
std::vector<PendingEvent> g_queue;
// Set before the thread is created and cleared to make its loop end. It also keeps a second start
// from creating another thread.
std::atomic<bool> g_running{false};
void* g_dispatcher = nullptr;

s32 CreateGuestDispatcher(void** handle, void* (*entry)(void*), const char* name) {
    return NpCommon::sceNpCreateThread(handle, entry, nullptr, 700, 0x8000, 0, name);
}
// Read when `InitEventDispatcher` runs, so a replacement affects the next start and not a thread
// that already exists.
CreateDispatcherThread g_thread_factory = &CreateGuestDispatcher;

// Copies function and argument together under the lock, so a registration in progress cannot pair
// a new function with an old argument. The lock is released before the callback runs, so a
// callback may register another without deadlocking on it.
CallbackSlot ReadSlot(const ContextObject& ctx, const CallbackSlot ContextObject::*slot) {
    std::scoped_lock lock(ctx.callbacks_mutex);
    return ctx.*slot;
}

void Deliver(PendingEvent& ev) {
    ContextManager& manager = ContextManager::Instance();
    ContextObject* ctx = manager.InUse(ev.ctx_id) ? manager.Get(ev.ctx_id) : nullptr;
    // An event can outlive its context, because destroying one does not remove its entries from
    // the queue. Such events are dropped here.
    if (ctx == nullptr) {
        LOG_WARNING(kMm2Log, "FireEvent type={} dropped: ctx={} not found", ev.kind, ev.ctx_id);
        return;
    }
    switch (static_cast<EventKind>(ev.kind)) {
    case EventKind::Context: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::context_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback CONTEXT ctx={} event={:#x} cause={} err={:#x}", ev.ctx_id,
                      ev.context_event, ev.cause, static_cast<u32>(ev.error_code));
            reinterpret_cast<ContextCallback>(cb.function)(ev.ctx_id, ev.context_event, ev.cause, ev.error_code,
                                                           cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback CONTEXT ctx={} event={:#x} SKIPPED: no callback", ev.ctx_id,
                        ev.context_event);
        }
        // This runs even when no callback was registered; otherwise the context would stay in the
        // stopping state and a deferred destroy would never finish. It comes after the callback,
        // so the context still exists while the game is being told.
        if (ev.context_event == kEventContextStopped) {
            manager.CompleteStop(ev.ctx_id);
        }
        break;
    }
    case EventKind::Request: {
        // The callback travels in the event instead of being read from the context, since several
        // requests may be outstanding, each with its own function and argument.
        if (ev.request_callback.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback REQUEST ctx={} reqId={} event={:#x} err={:#x} data={}", ev.ctx_id,
                      ev.request_id, ev.request_event, static_cast<u32>(ev.error_code), ev.request_data);
            reinterpret_cast<RequestCallback>(ev.request_callback.function)(
                ev.ctx_id, ev.request_id, ev.request_event, ev.error_code, ev.request_data, ev.request_callback.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback REQUEST ctx={} reqId={} event={:#x} SKIPPED: no callback", ev.ctx_id,
                        ev.request_id, ev.request_event);
        }
        break;
    }
    case EventKind::Signaling: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::signaling_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback SIGNALING ctx={} room={} member={} event={:#x} err={:#x}", ev.ctx_id,
                      ev.room_id, ev.member_id, ev.signaling_event, static_cast<u32>(ev.error_code));
            reinterpret_cast<SignalingCallback>(cb.function)(ev.ctx_id, ev.room_id, ev.member_id, ev.signaling_event,
                                                             ev.error_code, cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback SIGNALING ctx={} room={} event={:#x} SKIPPED: no callback", ev.ctx_id,
                        ev.room_id, ev.signaling_event);
        }
        break;
    }
    case EventKind::RoomEvent: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::room_event_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback ROOM_EVENT ctx={} room={} event={:#x} data={}", ev.ctx_id, ev.room_id,
                      ev.room_event, ev.room_event_data);
            reinterpret_cast<RoomEventCallback>(cb.function)(ev.ctx_id, ev.room_id, ev.room_event,
                                                             ev.room_event_data, cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback ROOM_EVENT ctx={} room={} event={:#x} SKIPPED: no callback", ev.ctx_id,
                        ev.room_id, ev.room_event);
        }
        break;
    }
    case EventKind::LobbyEvent: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::lobby_event_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback LOBBY_EVENT ctx={} lobby={} event={:#x} data={}", ev.ctx_id, ev.lobby_id,
                      ev.lobby_event, ev.lobby_event_data);
            reinterpret_cast<LobbyEventCallback>(cb.function)(ev.ctx_id, ev.lobby_id, ev.lobby_event,
                                                              ev.lobby_event_data, cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback LOBBY_EVENT ctx={} lobby={} event={:#x} SKIPPED: no callback", ev.ctx_id,
                        ev.lobby_id, ev.lobby_event);
        }
        break;
    }
    case EventKind::LobbyMessage: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::lobby_message_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback LOBBY_MESSAGE ctx={} lobby={} src={} event={:#x}", ev.ctx_id, ev.lobby_id,
                      ev.src_member_id, ev.message_event);
            reinterpret_cast<MessageCallback>(cb.function)(ev.ctx_id, ev.lobby_id, ev.src_member_id,
                                                           ev.message_event, ev.message_data, cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback LOBBY_MESSAGE ctx={} lobby={} SKIPPED: no callback", ev.ctx_id,
                        ev.lobby_id);
        }
        break;
    }
    case EventKind::RoomMessage: {
        const CallbackSlot cb = ReadSlot(*ctx, &ContextObject::room_message_callback);
        if (cb.function != nullptr) {
            LOG_DEBUG(kMm2Log, "callback ROOM_MESSAGE ctx={} room={} src={} event={:#x}", ev.ctx_id, ev.room_id,
                      ev.src_member_id, ev.message_event);
            reinterpret_cast<MessageCallback>(cb.function)(ev.ctx_id, ev.room_id, ev.src_member_id,
                                                           ev.message_event, ev.message_data, cb.arg);
        } else {
            LOG_WARNING(kMm2Log, "callback ROOM_MESSAGE ctx={} room={} SKIPPED: no callback", ev.ctx_id,
                        ev.room_id);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// --- Payloads ----------------------------------------------------------------

CallbackPayload::~CallbackPayload() {
    Reset();
}

// A bump allocator over the last chunk. Sizes round up to a multiple of 8, so 13 becomes 16, and a
// request for 0 still takes 8 bytes and gets a distinct address.
u8* CallbackPayload::Alloc(std::size_t size) {
    size = (size + 7) & ~static_cast<std::size_t>(7);
    if (size == 0) {
        size = 8;
    }
    // Only the last chunk is tried. Space left over in earlier chunks stays unused until `Reset`.
    if (chunks.empty() || chunk_used + size + kPayloadRedzone > chunks.back().size) {
        Chunk chunk;
        // Rounds up to whole 16384-byte units, so a large record gets one chunk that fits it:
        // 20000 bytes lead to a chunk of 32768.
        chunk.size = (size + kPayloadRedzone + kPayloadChunk - 1) / kPayloadChunk * kPayloadChunk;
        void* base = nullptr;
        if (Runtime::Memory::map_flexible_named(&base, chunk.size, 3, 0, "SceNpMatching2") >= 0 &&
            base != nullptr) {
            chunk.base = static_cast<u8*>(base);
            chunk.guest = true;
        } else {
            // The game runs natively, so host memory is as readable to it.
            LOG_WARNING(kMm2Log, "guest memory for a callback payload not mapped; using host memory");
            chunk.base = static_cast<u8*>(std::calloc(1, chunk.size));
            if (chunk.base == nullptr) {
                return nullptr;
            }
        }
        // Zeroing has to come before poisoning, since AddressSanitizer would report a write to
        // poisoned bytes. Each record is unpoisoned when it is handed out.
        std::memset(chunk.base, 0, chunk.size);
        PoisonPayloadBytes(chunk.base, chunk.size, true);
        chunks.push_back(chunk);
        chunk_used = 0;
    }
    u8* out = chunks.back().base + chunk_used;
    PoisonPayloadBytes(out, size, false);
    // The gap counts toward the chunk's fill level but not toward `used_total`, so `Used` gives
    // the same figure with and without AddressSanitizer.
    chunk_used += size + kPayloadRedzone;
    used_total += size;
    return out;
}

// Null means either empty input or a failed allocation. The copy has the string's exact length and
// no terminator is added, so the length must be passed on separately.
u8* CallbackPayload::CopyBytes(const std::string& bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    u8* out = Alloc(bytes.size());
    if (out != nullptr) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
    return out;
}

void CallbackPayload::Reset() {
    for (const Chunk& chunk : chunks) {
        // Poisoning belongs to the address range, so it is lifted before the memory goes back; a
        // later user of the same addresses would otherwise trigger reports.
        PoisonPayloadBytes(chunk.base, chunk.size, false);
        if (chunk.guest) {
            // Each chunk goes back to the allocator it came from, which is what the `guest` flag
            // records.
            Runtime::Memory::release_flexible(chunk.base, chunk.size);
        } else {
            std::free(chunk.base);
        }
    }
    chunks.clear();
    chunk_used = 0;
    used_total = 0;
    // Both pointers are cleared with the chunks, because the records they refer to have just been
    // released.
    data = nullptr;
    room_message_data = nullptr;
}

// --- Contexts ----------------------------------------------------------------

void ContextObject::Reset() {
    id = 0;
    started = false;
    stopping = false;
    destroy_pending = false;
    a_variant = false;
    default_server_id = 1;
    service_label = 0;
    owner_np_id = {};
    owner_online_id = {};
    default_world_id = 0;
    current_room_id = 0;
    my_member_id = 0;
    i_own_room = false;
    peers.clear();
    rooms.clear();
    working_payload.Reset();
    // With no target set, `CurrentPayload` falls back to the context's own working payload.
    payload_target = nullptr;
    std::scoped_lock lock(callbacks_mutex);
    context_callback = {};
    default_request_callback = {};
    pending_request_callback = {};
    room_event_callback = {};
    room_message_callback = {};
    lobby_event_callback = {};
    lobby_message_callback = {};
    signaling_callback = {};
}

ContextManager& ContextManager::Instance() {
    // Allocated once and never deleted, so a thread still running at process exit does not meet a
    // destroyed manager.
    static ContextManager* manager = new ContextManager();
    return *manager;
}

s32 ContextManager::CreateContext(const OrbisNpId* np_id, u32 service_label, u16* out_id, bool is_a) {
    if (out_id == nullptr) {
        return kErrNullOutput;
    }
    // Takes both mutexes in one step, which avoids deadlock whatever order other code uses. The
    // room mutex is needed because `ctx.Reset` clears room state.
    std::scoped_lock lock(RoomStateMutex(), mutex);
    int taken = 0;
    for (int k = 0; k < kMaxContexts; ++k) {
        // The search starts at `next_id` and wraps within 1 to 10. With `next_id` at 10, the first
        // candidate is 10 and the second is (10 % 10) + 1 = 1. Going round like this delays the
        // reuse of a freshly freed id, and slot 0 is never handed out.
        const int candidate = ((next_id - 1 + k) % kMaxContexts) + 1;
        if (!in_use[candidate]) {
            taken = candidate;
            break;
        }
    }
    if (taken == 0) {
        return kErrNoFreeContext;
    }
    next_id = taken == kMaxContexts ? 1 : taken + 1;
    ContextObject& ctx = slots[taken];
    ctx.Reset();
    ctx.id = static_cast<u16>(taken);
    ctx.a_variant = is_a;
    ctx.service_label = service_label;
    if (np_id != nullptr) {
        ctx.owner_np_id = *np_id;
        static_assert(sizeof(OrbisNpOnlineId) == 20);
        // Copies the leading 20 bytes of the NP id, where the online id sits. The assertion stops
        // the build if that size changes.
        std::memcpy(&ctx.owner_online_id, np_id, sizeof(OrbisNpOnlineId));
    }
    {
        // `Reset` has already released this non-recursive mutex, so it can be taken again here. A
        // new context starts with the callback last given to `ApplyContextCallback`.
        std::scoped_lock cb_lock(ctx.callbacks_mutex);
        ctx.context_callback = default_context_callback;
    }
    in_use[taken] = true;
    *out_id = ctx.id;
    // The 17th byte stays zero, so a name that fills all 16 characters is still terminated for the
    // log.
    char online[17]{};
    std::memcpy(online, &ctx.owner_online_id, 16);
    LOG_DEBUG(kMm2Log, "context{} created: id={} online_id={} serviceLabel={:#x}", is_a ? "A" : "", taken, online,
              service_label);
    return 0;
}

bool ContextManager::InUse(u16 id) {
    std::scoped_lock lock(mutex);
    // The range test comes first because ids come from outside and the table has only 11 entries.
    return id >= 1 && id <= kMaxContexts && in_use[id];
}

ContextObject* ContextManager::Get(u16 id) {
    std::scoped_lock lock(mutex);
    if (id < 1 || id > kMaxContexts || !in_use[id]) {
        return nullptr;
    }
    // The pointer refers to a fixed slot and stays valid memory after a destroy, but by then the
    // slot may be reset or belong to a new context.
    return &slots[id];
}

// The caller must hold both `RoomStateMutex` and the manager's mutex.
void ContextManager::FreeLocked(u16 id) {
    slots[id].Reset();
    in_use[id] = false;
}

bool ContextManager::Destroy(u16 id) {
    {
        std::scoped_lock lock(RoomStateMutex(), mutex);
        if (id < 1 || id > kMaxContexts || !in_use[id]) {
            return false;
        }
        if (slots[id].stopping) {
            // True is returned although the context still exists. It is freed by `CompleteStop`
            // once the stopped event has been delivered, so that event is not dropped for lack of
            // a context.
            slots[id].destroy_pending = true;
            LOG_DEBUG(kMm2Log, "context destroy deferred until stop callback: id={}", id);
            return true;
        }
        FreeLocked(id);
        LOG_DEBUG(kMm2Log, "context destroyed: id={}", id);
    }
    // The hook runs after the block above has released both mutexes, so it may take them itself or
    // call back into the manager.
    if (on_context_gone != nullptr) {
        on_context_gone(id);
    }
    return true;
}

s32 ContextManager::Start(u16 id) {
    std::scoped_lock lock(mutex);
    if (id < 1 || id > kMaxContexts || !in_use[id]) {
        return kErrContextNotFound;
    }
    ContextObject& ctx = slots[id];
    if (ctx.started) {
        return kErrContextAlreadyStarted;
    }
    ctx.started = true;
    ctx.stopping = false;
    ctx.destroy_pending = false;
    LOG_DEBUG(kMm2Log, "context started: id={}", id);
    return 0;
}

s32 ContextManager::Stop(u16 id) {
    std::scoped_lock lock(mutex);
    if (id < 1 || id > kMaxContexts || !in_use[id]) {
        return kErrContextNotFound;
    }
    ContextObject& ctx = slots[id];
    if (!ctx.started) {
        return kErrContextNotStarted;
    }
    ctx.started = false;
    // The context stays in this state until `CompleteStop` runs, and the dispatcher calls that on
    // delivering `kEventContextStopped`. Whoever stops a context must therefore get that event
    // queued, or a later destroy stays pending.
    ctx.stopping = true;
    LOG_DEBUG(kMm2Log, "context stopped: id={}", id);
    return 0;
}

void ContextManager::CompleteStop(u16 id) {
    {
        std::scoped_lock lock(RoomStateMutex(), mutex);
        if (id < 1 || id > kMaxContexts || !in_use[id]) {
            return;
        }
        slots[id].stopping = false;
        // Without a pending destroy the context stays in use and can be started again.
        if (!slots[id].destroy_pending) {
            return;
        }
        FreeLocked(id);
        LOG_DEBUG(kMm2Log, "context destroyed after stop callback: id={}", id);
    }
    if (on_context_gone != nullptr) {
        on_context_gone(id);
    }
}

void ContextManager::ApplyContextCallback(void* callback, void* arg) {
    std::scoped_lock lock(mutex);
    // Kept for contexts created later; the loop updates those that already exist. The manager's
    // mutex is taken before each slot's callback mutex, an order that new code should keep.
    default_context_callback = {callback, arg};
    for (int id = 1; id <= kMaxContexts; ++id) {
        if (in_use[id]) {
            std::scoped_lock cb_lock(slots[id].callbacks_mutex);
            slots[id].context_callback = default_context_callback;
        }
    }
}

void ContextManager::Reset() {
    std::vector<u16> gone;
    {
        std::scoped_lock lock(RoomStateMutex(), mutex);
        for (int id = 0; id <= kMaxContexts; ++id) {
            if (in_use[id]) {
                // Ids are collected before the slots are wiped, because the hook is called for
                // them only after the mutexes are released.
                gone.push_back(static_cast<u16>(id));
            }
            slots[id].Reset();
            in_use[id] = false;
        }
        next_id = 1;
        default_context_callback = {};
    }
    if (on_context_gone != nullptr) {
        for (const u16 id : gone) {
            on_context_gone(id);
        }
    }
}

// --- Library state -----------------------------------------------------------

std::mutex& RoomStateMutex() {
    // Made at load time (constant initialisation, nothing to destroy at
    // exit): no first call constructs it, so the connect thread taking it
    // never meets a construction that another thread is running.
    static constinit std::mutex mutex;
    return mutex;
}

s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

u32 AllocRequestId() {
    std::scoped_lock lock(g_request_id_mutex);
    const u32 id = g_next_request_id;
    // Wraps from 0xFFFFFFFF to 1, so 0 is never given out as a request id.
    g_next_request_id = id == 0xFFFFFFFFu ? 1 : id + 1;
    return id;
}

void SetNextRequestId(u32 id) {
    std::scoped_lock lock(g_request_id_mutex);
    g_next_request_id = id == 0 ? 1 : id;
}

bool IsInitialized() {
    return g_initialized.load();
}

void SetInitialized(bool value) {
    g_initialized.store(value);
}

void StoreRequestCallback(ContextObject* ctx, const void* option) {
    if (ctx == nullptr) {
        return;
    }
    std::scoped_lock lock(ctx->callbacks_mutex);
    // Cleared first, so a request without options does not inherit the callback of an earlier one
    // that was never consumed.
    ctx->pending_request_callback = {};
    if (option == nullptr) {
        return;
    }
    CallbackSlot slot;
    // Copying bytes avoids assuming that the record is aligned. The function is at offset 0 and
    // its argument at offset 8.
    std::memcpy(&slot.function, option, sizeof(void*));
    std::memcpy(&slot.arg, static_cast<const u8*>(option) + 8, sizeof(void*));
    // An argument without a function is ignored, which leaves the default callback in effect.
    if (slot.function != nullptr) {
        ctx->pending_request_callback = slot;
    }
}

// A per-request callback is handed out once and then cleared. The default is returned when none is
// pending and stays in place for later requests.
CallbackSlot ConsumeRequestCallback(ContextObject* ctx) {
    if (ctx == nullptr) {
        return {};
    }
    std::scoped_lock lock(ctx->callbacks_mutex);
    if (ctx->pending_request_callback.function != nullptr) {
        const CallbackSlot slot = ctx->pending_request_callback;
        ctx->pending_request_callback = {};
        return slot;
    }
    return ctx->default_request_callback;
}

// --- Dispatcher --------------------------------------------------------------

void SetDispatcherThreadFactory(CreateDispatcherThread factory) {
    g_thread_factory = factory != nullptr ? factory : &CreateGuestDispatcher;
}

s32 InitEventDispatcher() {
    // The flag is set before the thread exists because the thread tests it on entry and would
    // leave at once if it were false. A repeated call returns 0 and creates nothing.
    if (g_running.exchange(true)) {
        return 0;
    }
    void* handle = nullptr;
    const s32 rc = g_thread_factory(&handle, &EventDispatcherThreadMain, "SceNpMatching2Ex");
    if (rc < 0) {
        LOG_ERROR(kMm2Log, "failed to create event dispatcher thread: {:#x}", static_cast<u32>(rc));
        // Restored so that a later call can try again.
        g_running.exchange(false);
        g_dispatcher = nullptr;
        return rc;
    }
    g_dispatcher = handle;
    LOG_DEBUG(kMm2Log, "event dispatcher thread created");
    return 0;
}

void TermEventDispatcher() {
    if (!g_running.exchange(false)) {
        return;
    }
    {
        // Taking the lock orders the flag's change before the dispatcher's
        // next look at it.
        std::scoped_lock lock(g_queue_mutex);
    }
    g_queue_cv.notify_all();
    if (g_dispatcher != nullptr) {
        // Waits for the batch being delivered to finish, so this must not be called from a
        // callback on the dispatcher thread, which would wait for itself.
        NpCommon::sceNpJoinThread(g_dispatcher, nullptr);
        g_dispatcher = nullptr;
    }
    // Undelivered events are swapped into this outer variable, so their payloads are released
    // after the queue lock is dropped.
    std::vector<PendingEvent> discarded;
    {
        std::scoped_lock lock(g_queue_mutex);
        discarded.swap(g_queue);
    }
}

void ScheduleEvent(PendingEvent event) {
    {
        std::scoped_lock lock(g_queue_mutex);
        g_queue.push_back(std::move(event));
    }
    // Wakes the dispatcher even for an event due later, since it may be earlier than the time the
    // thread is sleeping towards.
    g_queue_cv.notify_all();
}

std::size_t QueuedEventCount() {
    std::scoped_lock lock(g_queue_mutex);
    return g_queue.size();
}

void* EventDispatcherThreadMain(void*) {
    Common::SetCurrentThreadName("Matching2:Dispatch");
    // The lock is held throughout except while waiting or delivering, so an event queued between
    // the scan and the wait cannot be missed.
    std::unique_lock lock(g_queue_mutex);
    while (g_running.load()) {
        const s64 now = NowNs();
        s64 earliest = 0;
        bool pending = false;
        std::vector<PendingEvent> due;
        std::vector<PendingEvent> kept;
        for (PendingEvent& ev : g_queue) {
            // Splits the queue while keeping its order. With now at 10 and due times 5, 20 and 3,
            // the events due at 5 and 3 go out in that order and the thread looks again at 20. A
            // due time of 0 means at once.
            if (ev.due_ns > now) {
                earliest = pending ? std::min(earliest, ev.due_ns) : ev.due_ns;
                pending = true;
                kept.push_back(std::move(ev));
            } else {
                due.push_back(std::move(ev));
            }
        }
        g_queue.swap(kept);
        if (!due.empty()) {
            // Callbacks run without the queue lock because they may call functions that queue more
            // events, which would deadlock on it.
            lock.unlock();
            for (PendingEvent& ev : due) {
                Deliver(ev);
            }
            lock.lock();
            // Payloads in the batch live until this point, so records given to the game last at
            // least until the whole batch has been delivered, unless something else shares them.
            due.clear();
            // Scans again instead of waiting, because events or a shutdown may have arrived during
            // delivery, when nobody was waiting for the notification.
            continue;
        }
        if (!pending) {
            g_queue_cv.wait(lock);
        } else {
            // Uses the same steady clock as `NowNs`, so changes to the system time do not shift
            // deliveries. An early or spurious wakeup only causes another scan.
            g_queue_cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(earliest)));
        }
    }
    return nullptr;
}

s32 InitializeLibrary() {
    if (const s32 rc = InitEventDispatcher(); rc < 0) {
        return rc;
    }
    SetInitialized(true);
    return 0;
}

void TerminateLibrary() {
    // The order matters: the thread is joined before the contexts are reset, so no callback is
    // being delivered while their slots are wiped.
    SetInitialized(false);
    TermEventDispatcher();
    ContextManager::Instance().Reset();
}

} // namespace Libraries::Np::NpMatching2
