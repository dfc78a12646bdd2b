#pragma once

// NpMatching2's shared state: the library's initialised flag and request
// numbering, the ten matching contexts with the caches of their current room,
// the callback payloads that own the records handed to the game's callbacks,
// and the event dispatcher that delivers every matching callback in queue
// order on one guest thread.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Libraries::Np::NpMatching2 {

inline constexpr s32 kErrNoFreeContext = static_cast<s32>(0x80550C04);
inline constexpr s32 kErrContextAlreadyStarted = static_cast<s32>(0x80550C07);
inline constexpr s32 kErrContextNotStarted = static_cast<s32>(0x80550C08);
inline constexpr s32 kErrNullOutput = static_cast<s32>(0x80550C0A);
inline constexpr s32 kErrContextNotFound = static_cast<s32>(0x80550C0B);
inline constexpr s32 kErrMatchingDisabled = static_cast<s32>(0x80550C28);

inline constexpr u16 kEventContextStarted = 0x6F02;
inline constexpr u16 kEventContextStopped = 0x6F03;
inline constexpr u8 kCauseContextAction = 11;

inline constexpr int kMaxContexts = 10;

using ContextCallback = void (*)(u16 ctx, u16 event, u8 cause, s32 error, void* arg);
using RequestCallback = void (*)(u16 ctx, u32 req, u16 event, s32 error, const void* data, void* arg);
using SignalingCallback = void (*)(u16 ctx, u64 room, u16 member, u16 event, s32 error, void* arg);
using RoomEventCallback = void (*)(u16 ctx, u64 room, u16 event, const void* data, void* arg);
using LobbyEventCallback = void (*)(u16 ctx, u64 lobby, u16 event, const void* data, void* arg);
using MessageCallback = void (*)(u16 ctx, u64 room, u16 src, u16 event, const void* data, void* arg);

/// A game function and the user argument it is called with.
struct CallbackSlot {
    void* function = nullptr;
    void* arg = nullptr;
};

/// Owns every console record that one callback's data pointer reaches. The
/// records live in guest memory (the runtime's memory map), in chunks that
/// never move, so records may point at each other; `Reset` and the destructor
/// release them all.
class CallbackPayload {
public:
    CallbackPayload() = default;
    CallbackPayload(const CallbackPayload&) = delete;
    CallbackPayload& operator=(const CallbackPayload&) = delete;
    ~CallbackPayload();

    /// Zero-filled, 8-byte aligned; null only when no memory could be had.
    u8* Alloc(std::size_t size);
    /// A copy of the bytes (null for none).
    u8* CopyBytes(const std::string& bytes);
    void Reset();
    /// Bytes handed out since the last reset.
    std::size_t Used() const { return used_total; }

    /// The record the event's callback receives.
    void* data = nullptr;
    /// The room message record (room message payloads).
    void* room_message_data = nullptr;

private:
    struct Chunk {
        u8* base = nullptr;
        std::size_t size = 0;
        bool guest = false;
    };
    std::vector<Chunk> chunks;
    std::size_t chunk_used = 0;
    std::size_t used_total = 0;
};

struct MemberBinCache {
    u16 id = 0;
    u64 value = 0;
    std::string bytes;
};

struct MemberCache {
    OrbisNpId np_id{};
    u64 account_id = 0;  ///< member field 13
    u32 platform = 0;    ///< member field 14
    u64 join_date = 0;   ///< member field 7
    u16 member_id = 0;
    u8 team_id = 0;
    u8 group_id = 0;
    u8 nat_type = 0;
    u32 flag_attr = 0;
    u32 addr = 0;  ///< network byte order
    u16 port = 0;  ///< network byte order
    std::map<u16, MemberBinCache> bin_attrs;
};

struct RoomBinAttrCache {
    u16 id = 0;
    u64 update_date = 0;
    std::string bytes;
};

struct RoomGroupCache {
    u8 group_id = 0;
    bool with_password = false;
    bool with_label = false;
    u8 label[8]{};
    u32 slot_num = 0;
    u32 cur_members = 0;
};

struct RoomCache {
    bool valid = false;
    u16 owner_member_id = 0;
    u16 server_id = 0;
    u32 world_id = 0;
    u64 lobby_id = 0;
    u64 room_id = 0;
    u16 max_slot = 0;
    u16 public_slots = 0;
    u16 private_slots = 0;
    u16 open_public_slots = 0;
    u16 open_private_slots = 0;
    u64 password_slot_mask = 0;
    u64 joined_slot_mask = 0;
    u32 flag_attr = 0;
    std::vector<RoomBinAttrCache> bin_attrs;
    std::map<u8, RoomGroupCache> groups;
    std::map<u16, MemberCache> members;
    bool i_own_room = false;
};

/// Another member of the context's current room, as signaling sees it.
struct PeerInfo {
    u32 addr = 0;  ///< network byte order
    u16 port = 0;  ///< network byte order
    u16 member_id = 0;
    /// 0 none or dead, 1 connecting, 2 established.
    int connection_state = 0;
    std::string online_id;
    /// An attempt is pending (or succeeded); cleared when declared dead.
    bool connect_requested = false;
    /// The "established" event went out once for this record.
    bool established_reported = false;
    /// Microseconds; nothing measures it, so 0 (unknown).
    u32 rtt_us = 0;
    /// Steady-clock nanoseconds of the first failed attempt and the latest one.
    s64 connect_started_ns = 0;
    s64 last_attempt_ns = 0;
};

struct ContextObject {
    u16 id = 0;
    bool started = false;
    bool stopping = false;
    bool destroy_pending = false;
    bool a_variant = false;
    u16 default_server_id = 1;
    u32 service_label = 0;
    OrbisNpId owner_np_id{};
    OrbisNpOnlineId owner_online_id{};
    u32 default_world_id = 0;
    u64 current_room_id = 0;
    u16 my_member_id = 0;
    bool i_own_room = false;
    u16 last_owner_member_id = 0;
    std::map<u16, PeerInfo> peers;
    std::map<u64, RoomCache> rooms;
    CallbackPayload working_payload;
    CallbackPayload* payload_target = nullptr;

    /// Guards the callback slots (the dispatcher reads a consistent pair).
    mutable std::mutex callbacks_mutex;
    CallbackSlot context_callback;
    CallbackSlot default_request_callback;
    CallbackSlot pending_request_callback;
    CallbackSlot room_event_callback;
    CallbackSlot room_message_callback;
    CallbackSlot lobby_event_callback;
    CallbackSlot lobby_message_callback;
    CallbackSlot signaling_callback;

    /// The payload builders write into.
    CallbackPayload& CurrentPayload() { return payload_target != nullptr ? *payload_target : working_payload; }
    void Reset();
};

class ContextManager {
public:
    static ContextManager& Instance();

    s32 CreateContext(const OrbisNpId* np_id, u32 service_label, u16* out_id, bool is_a);
    /// The context of an in-use id 1..10, else null; valid while the library runs.
    ContextObject* Get(u16 id);
    bool Destroy(u16 id);
    s32 Start(u16 id);
    s32 Stop(u16 id);
    void CompleteStop(u16 id);
    void ApplyContextCallback(void* callback, void* arg);
    void Reset();
    /// True when the id is 1..10 and in use.
    bool InUse(u16 id);

    /// Called whenever a context goes (reset or destroyed), with the mutex
    /// released: the request layer drops what it still waits for there.
    void (*on_context_gone)(u16 id) = nullptr;

private:
    ContextManager() = default;
    void FreeLocked(u16 id);

    std::mutex mutex;
    ContextObject slots[kMaxContexts + 1];
    bool in_use[kMaxContexts + 1]{};
    int next_id = 1;
    CallbackSlot default_context_callback;
};

/// Guards every context's room state: its current room, member id and owner
/// flags, its room caches and its peers. The service client's reader thread
/// (replies and room notifications), the connect thread and the game's
/// entry points all change or read them; none waits for the service while
/// holding it.
std::mutex& RoomStateMutex();

enum class EventKind : s32 {
    Context = 0,
    Request = 1,
    Signaling = 2,
    RoomEvent = 3,
    LobbyEvent = 4,
    LobbyMessage = 5,
    RoomMessage = 6,
};

struct PendingEvent {
    s32 kind = 0;
    u16 ctx_id = 0;
    s64 due_ns = 0;
    u16 context_event = 0;
    u8 cause = 0;
    s32 error_code = 0;
    u32 request_id = 0;
    u16 request_event = 0;
    CallbackSlot request_callback;
    const void* request_data = nullptr;
    std::shared_ptr<CallbackPayload> payload;
    u64 room_id = 0;
    u16 member_id = 0;
    u16 signaling_event = 0;
    u16 room_event = 0;
    const void* room_event_data = nullptr;
    u64 lobby_id = 0;
    u16 lobby_event = 0;
    const void* lobby_event_data = nullptr;
    u16 src_member_id = 0;
    u16 message_event = 0;
    const void* message_data = nullptr;
};

/// Steady-clock nanoseconds (the due times of events).
s64 NowNs();

u32 AllocRequestId();
/// The next id AllocRequestId gives (tests and termination).
void SetNextRequestId(u32 id);
bool IsInitialized();
void SetInitialized(bool value);

/// The option record's first 16 bytes: callback and argument.
void StoreRequestCallback(ContextObject* ctx, const void* option);
CallbackSlot ConsumeRequestCallback(ContextObject* ctx);

/// Starts the dispatcher thread: 0, or the thread service's error (Error
/// logged, nothing running) when the thread could not be made.
s32 InitEventDispatcher();
void TermEventDispatcher();
void ScheduleEvent(PendingEvent event);
/// Events queued and not yet delivered.
std::size_t QueuedEventCount();
void* EventDispatcherThreadMain(void* arg);

/// Creates the dispatcher thread (NpCommon's guest thread service); tests
/// replace it to see the failure path.
using CreateDispatcherThread = s32 (*)(void** handle, void* (*entry)(void*), const char* name);
void SetDispatcherThreadFactory(CreateDispatcherThread factory);

/// The library's start and end: the dispatcher, the flag and the contexts. A
/// dispatcher that cannot be made fails the start and leaves the library
/// uninitialised (no callback could ever come).
s32 InitializeLibrary();
void TerminateLibrary();

} // namespace Libraries::Np::NpMatching2
