// The console's matching library as the game sees it: 58 entry points bound by
// NID. Each checks its arguments, finds its context and hands the request to
// the request layer, answers it through the dispatcher, or only logs.

#include <cstring>
#include <memory>

#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/core/libraries/np_matching2/np_matching2_signaling.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Requests bound for the online service share one path: BeginRequest checks the call, stores the
// callback on the context and draws a request id, then a function of the request layer gets the
// context id, that id and the game's raw request. Two requests are answered from the cached room
// state instead, as events handed to the dispatcher. The game's records are read by byte offset.
// The library must be initialized before a context is created. Callback slots are guarded by the
// context's callbacks_mutex, cached rooms and peers by RoomStateMutex. RegisterLib gives the
// loader the functions' addresses.
constexpr const char* kEntryLog = "Lib.NpMatching2";
// The codes have the top bit set, so the cast turns them into negative s32 values, while success
// is 0.
constexpr s32 kErrAlreadyInitialized = static_cast<s32>(0x80550C02);
constexpr s32 kErrNotInitialized = static_cast<s32>(0x80550C03);
constexpr s32 kErrNotConnected = static_cast<s32>(0x804101E2);
// Event codes for the two requests answered in this file; they go into the event's request_event
// field.
constexpr u16 kEventGetRoomDataInternal = 0x010A;
constexpr u16 kEventSignalingGetPingInfo = 0x0E01;

// Optional hooks, empty until set. They are atomic because a setter may run on another thread
// while the game is inside an entry point.
std::atomic<LeaveRoomTracer> g_leave_room_tracer{nullptr};
std::atomic<CallChainLogger> g_call_chain_logger{nullptr};

// Copies the bytes out instead of casting the pointer, so neither the alignment nor the declared
// type of the game's memory matters. It checks neither null nor length: the caller must have ruled
// out a null record and know that it reaches offset + sizeof(T).
template <typename T>
T RecordAt(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(T));
    return value;
}

void LogCallChain(const char* label) {
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // the hook is cleared in between.
    if (const CallChainLogger logger = g_call_chain_logger.load()) {
        logger(label);
    }
}

// True means the caller must stop and return kErrNotInitialized. The entry point's name is passed
// in, so the log line names the function the game called and not this helper.
bool NotInitialized(const char* function) {
    if (IsInitialized()) {
        return false;
    }
    Common::Log::Write(kEntryLog, Common::Log::Level::Error, __FILE__, __LINE__, function, "not initialized");
    return true;
}

// Null for an unknown id, already logged; callers turn it into kErrContextNotFound. The context
// stays the manager's, and nothing here frees it.
ContextObject* ContextOrLog(u16 ctx_id, const char* function) {
    ContextObject* ctx = ContextManager::Instance().Get(ctx_id);
    if (ctx == nullptr) {
        Common::Log::Write(kEntryLog, Common::Log::Level::Error, __FILE__, __LINE__, function, "invalid context id");
    }
    return ctx;
}

/// Steps 2 to 5 of every request: the checks, the callback, the request id.
s32 BeginRequest(const char* function, u16 ctx_id, const void* request, const void* opt, u32* request_id,
                 ContextObject** out) {
    if (NotInitialized(function)) {
        return kErrNotInitialized;
    }
    // Tested before the context is looked up, so a null request on an unknown context gives
    // kErrNullOutput, not kErrContextNotFound.
    if (request == nullptr || request_id == nullptr) {
        Common::Log::Write(kEntryLog, Common::Log::Level::Error, __FILE__, __LINE__, function, "request or requestId null");
        return kErrNullOutput;
    }
    ContextObject* ctx = ContextOrLog(ctx_id, function);
    if (ctx == nullptr) {
        return kErrContextNotFound;
    }
    // All checks are behind us here, so a refused call leaves the stored callback, *request_id and
    // *out untouched. opt is passed on unchecked, null included. The callback has to be in place
    // before the request goes out, since the reply is reported through it.
    StoreRequestCallback(ctx, opt);
    *request_id = AllocRequestId();
    *out = ctx;
    return 0;
}

using MmCall = s32 (*)(u16, u32, const void*);
using MmCallA = s32 (*)(u16, u32, const void*, bool);

// For requests whose layer function takes no form flag. Once the checks pass the game gets 0,
// whatever the layer function returns.
s32 Submit(const char* function, u16 ctx_id, const void* request, const void* opt, u32* request_id, MmCall call) {
    ContextObject* ctx = nullptr;
    if (const s32 rc = BeginRequest(function, ctx_id, request, opt, request_id, &ctx); rc != 0) {
        return rc;
    }
    // By now the id is already in the game's own variable, so a reply arriving on another thread
    // can be matched to it even before this call returns.
    call(ctx_id, *request_id, request);
    return 0;
}

// Like Submit, for layer functions that serve both the plain and the A form of a request and need
// to be told which one to use.
s32 SubmitA(const char* function, u16 ctx_id, const void* request, const void* opt, u32* request_id, MmCallA call,
            bool force_a) {
    ContextObject* ctx = nullptr;
    if (const s32 rc = BeginRequest(function, ctx_id, request, opt, request_id, &ctx); rc != 0) {
        return rc;
    }
    // Either source is enough for the A form. SearchRoom passes force_a = false, so the context's
    // a_variant decides; GetUserInfoListA passes true, so it gets the A form on a context without
    // that flag too.
    call(ctx_id, *request_id, request, force_a || ctx->a_variant);
    return 0;
}

// Shared by the five per-context callback registrations; the pointer to member picks the slot to
// write.
s32 RegisterSlot(const char* function, u16 ctx_id, void* callback, void* userdata, CallbackSlot ContextObject::*slot) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, userdata = {}", ctx_id, userdata);
    if (NotInitialized(function)) {
        return kErrNotInitialized;
    }
    ContextObject* ctx = ContextOrLog(ctx_id, function);
    if (ctx == nullptr) {
        return kErrContextNotFound;
    }
    // Callback and userdata are two words that belong together; the lock keeps a reader that also
    // takes it from seeing the new function with the old userdata.
    std::scoped_lock lock(ctx->callbacks_mutex);
    // A null callback unregisters: the whole slot is reset, so the userdata passed with it is
    // dropped as well.
    ctx->*slot = callback != nullptr ? CallbackSlot{callback, userdata} : CallbackSlot{};
    return 0;
}

// Reports success without looking at the library's state, so the result is 0 before initialization
// too.
s32 OnlyLogs() {
    LOG_INFO(kEntryLog, "called");
    return 0;
}

// The id is only printed, not looked up, so an unknown context also gets 0.
s32 OnlyLogsCtx(u16 ctx_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    return 0;
}

} // namespace

// Null switches the tracer off. A leave-room call that has already loaded the old pointer may
// still call it once after this returns, so the function has to stay callable.
void SetLeaveRoomTracer(LeaveRoomTracer tracer) {
    g_leave_room_tracer.store(tracer);
}

// Used by the leave-room and kick-out entry points; null switches it off, under the same rule as
// the tracer.
void SetCallChainLogger(CallChainLogger logger) {
    g_call_chain_logger.store(logger);
}

// --- Library and contexts ------------------------------------------------------

s32 sceNpMatching2Initialize(const void* param) {
    LOG_INFO(kEntryLog, "called");
    // A second call is refused before its parameters are read, so the running dispatcher is left
    // alone.
    if (IsInitialized()) {
        LOG_ERROR(kEntryLog, "already initialized");
        return kErrAlreadyInitialized;
    }
    // The record carries its own size at offset 32. A null param yields 0, which is neither
    // accepted size. 0x28 is 40 bytes and ends right after this field (32 + 8); 0x30 is 48 bytes
    // and adds one more 8-byte field at offset 40.
    const u64 size = param != nullptr ? RecordAt<u64>(param, 32) : 0;
    if (param == nullptr || (size != 0x28 && size != 0x30)) {
        LOG_ERROR(kEntryLog, "param null or invalid size");
        return kErrNullOutput;
    }
    LOG_INFO(kEntryLog, "poolSize={:#x} stackSize={:#x} priority={} size={:#x}", RecordAt<u64>(param, 0),
             RecordAt<u64>(param, 24), RecordAt<s32>(param, 16), size);
    // The shorter record ends at byte 40, so reading this field without the size test would run
    // past the game's memory.
    if (size == 0x30) {
        LOG_INFO(kEntryLog, "sslPoolSize={:#x}", RecordAt<u64>(param, 40));
    }
    // A dispatcher that could not be made is logged there; the library still
    // counts as initialised and its events wait until termination.
    InitEventDispatcher();
    // Set after the dispatcher has been started, so a call on another thread that passes the
    // initialized check does not come ahead of that start.
    SetInitialized(true);
    return 0;
}

s32 sceNpMatching2Terminate() {
    LOG_INFO(kEntryLog, "called");
    if (NotInitialized("sceNpMatching2Terminate")) {
        return kErrNotInitialized;
    }
    // The flag falls first so that new calls are turned away during the teardown. The dispatcher
    // is ended before the contexts are reset, because its events refer to contexts by id and use
    // callbacks taken from them.
    SetInitialized(false);
    TermEventDispatcher();
    ContextManager::Instance().Reset();
    return 0;
}

s32 sceNpMatching2CreateContext(const void* param, u16* ctx_id) {
    // The fields are read ahead of the checks just so that the log can show them, hence the null
    // test on each. The record holds a pointer to the online id at 0, the service label at 24 and
    // its own size at 32, which makes 40 bytes, the 0x28 demanded below.
    const void* np_id = param != nullptr ? RecordAt<const void*>(param, 0) : nullptr;
    const u32 label = param != nullptr ? RecordAt<u32>(param, 24) : 0;
    const u64 size = param != nullptr ? RecordAt<u64>(param, 32) : 0;
    LOG_INFO(kEntryLog, "called, npId = {}, serviceLabel = {}, size = {}", np_id, label, size);
    if (NotInitialized("sceNpMatching2CreateContext")) {
        return kErrNotInitialized;
    }
    if (param == nullptr || ctx_id == nullptr || size != 0x28) {
        LOG_ERROR(kEntryLog, "param null, invalid size, or ctxId null");
        return kErrNullOutput;
    }
    // Only the record was checked: the id pointer inside it may still be null and goes to the
    // manager as it is.
    return ContextManager::Instance().CreateContext(static_cast<const OrbisNpId*>(np_id), label, ctx_id, false);
}

s32 sceNpMatching2CreateContextA(const void* param, u16* ctx_id) {
    // A different, shorter layout than the plain form: user id at 0, label at 4, size at 8,
    // together 16 bytes, the 0x10 checked below. Passing one form's record to the other fails on
    // the size.
    const s32 user_id = param != nullptr ? RecordAt<s32>(param, 0) : 0;
    const u32 label = param != nullptr ? RecordAt<u32>(param, 4) : 0;
    const u64 size = param != nullptr ? RecordAt<u64>(param, 8) : 0;
    LOG_INFO(kEntryLog, "called, userId = {}, serviceLabel = {}, size = {}", user_id, label, size);
    if (NotInitialized("sceNpMatching2CreateContextA")) {
        return kErrNotInitialized;
    }
    if (param == nullptr || ctx_id == nullptr || size != 0x10) {
        LOG_ERROR(kEntryLog, "param null, invalid size, or ctxId null");
        return kErrNullOutput;
    }
    // The game names a local user here, so the online id is looked up from the sign-in state. The
    // copy lives on this stack frame, so the manager may use the pointer only during the call.
    const OrbisNpId np_id = NpHandler::GetInstance().GetNpId(user_id);
    return ContextManager::Instance().CreateContext(&np_id, label, ctx_id, true);
}

s32 sceNpMatching2DestroyContext(u16 ctx_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    if (NotInitialized("sceNpMatching2DestroyContext")) {
        return kErrNotInitialized;
    }
    // The manager reports false when it had nothing to destroy, so destroying the same context
    // twice gives kErrContextNotFound the second time.
    return ContextManager::Instance().Destroy(ctx_id) ? 0 : kErrContextNotFound;
}

s32 sceNpMatching2ContextStart(u16 ctx_id, u64 timeout) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, timeout = {}", ctx_id, timeout);
    if (NotInitialized("sceNpMatching2ContextStart")) {
        return kErrNotInitialized;
    }
    // Read once, on the first call that gets this far, and kept for the life of the process; a
    // later change of the setting has no effect. online_disabled is read on each call, so it can
    // turn starts away at run time.
    static const bool online = EmulatorSettingsImpl::Flag("QM_ONLINE", false);
    if (!online || EmulatorSettingsImpl::GetInstance().online_disabled.load()) {
        LOG_ERROR(kEntryLog, "not connected to network");
        return kErrNotConnected;
    }
    // The manager goes first because it can refuse the start; the request layer hears only of
    // contexts the manager has accepted. The game's timeout is logged and plays no part in this.
    if (const s32 rc = ContextManager::Instance().Start(ctx_id); rc != 0) {
        return rc;
    }
    MmContextStart(ctx_id);
    return 0;
}

s32 sceNpMatching2ContextStop(u16 ctx_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    if (NotInitialized("sceNpMatching2ContextStop")) {
        return kErrNotInitialized;
    }
    // Stopping has two halves: the manager accepts the stop, then the request layer carries it
    // out. A refusal here leaves the request layer untouched.
    if (const s32 rc = ContextManager::Instance().Stop(ctx_id); rc != 0) {
        return rc;
    }
    if (const s32 rc = MmContextStop(ctx_id); rc != 0) {
        // The request layer will not finish this stop, so it is completed here; otherwise the
        // context would stay half stopped. The game still receives the layer's error code.
        ContextManager::Instance().CompleteStop(ctx_id);
        return rc;
    }
    return 0;
}

s32 sceNpMatching2RegisterContextCallback(void* callback, void* userdata) {
    LOG_INFO(kEntryLog, "called, userdata = {}", userdata);
    if (NotInitialized("sceNpMatching2RegisterContextCallback")) {
        return kErrNotInitialized;
    }
    // There is no context id in this call, so the callback goes to the manager and not into one
    // context's slot. A null callback is passed on together with its userdata.
    ContextManager::Instance().ApplyContextCallback(callback, userdata);
    return 0;
}

s32 sceNpMatching2RegisterLobbyEventCallback(u16 ctx_id, void* callback, void* userdata) {
    return RegisterSlot("sceNpMatching2RegisterLobbyEventCallback", ctx_id, callback, userdata,
                        &ContextObject::lobby_event_callback);
}
s32 sceNpMatching2RegisterRoomEventCallback(u16 ctx_id, void* callback, void* userdata) {
    return RegisterSlot("sceNpMatching2RegisterRoomEventCallback", ctx_id, callback, userdata,
                        &ContextObject::room_event_callback);
}
s32 sceNpMatching2RegisterSignalingCallback(u16 ctx_id, void* callback, void* userdata) {
    return RegisterSlot("sceNpMatching2RegisterSignalingCallback", ctx_id, callback, userdata,
                        &ContextObject::signaling_callback);
}
s32 sceNpMatching2RegisterLobbyMessageCallback(u16 ctx_id, void* callback, void* userdata) {
    return RegisterSlot("sceNpMatching2RegisterLobbyMessageCallback", ctx_id, callback, userdata,
                        &ContextObject::lobby_message_callback);
}
s32 sceNpMatching2RegisterRoomMessageCallback(u16 ctx_id, void* callback, void* userdata) {
    return RegisterSlot("sceNpMatching2RegisterRoomMessageCallback", ctx_id, callback, userdata,
                        &ContextObject::room_message_callback);
}

s32 sceNpMatching2SetDefaultRequestOptParam(u16 ctx_id, const void* opt) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    if (NotInitialized("sceNpMatching2SetDefaultRequestOptParam")) {
        return kErrNotInitialized;
    }
    if (opt == nullptr) {
        LOG_ERROR(kEntryLog, "requestOpt null");
        return kErrNullOutput;
    }
    ContextObject* ctx = ContextOrLog(ctx_id, "sceNpMatching2SetDefaultRequestOptParam");
    if (ctx == nullptr) {
        return kErrContextNotFound;
    }
    // Both words are copied under the lock that also guards the other slots. After the return the
    // game may reuse its option record.
    std::scoped_lock lock(ctx->callbacks_mutex);
    // The option record starts with the callback pointer at 0, followed by its userdata at 8.
    ctx->default_request_callback = {RecordAt<void*>(opt, 0), RecordAt<void*>(opt, 8)};
    return 0;
}

// The server id is the constant 1 for every context; the context id is only logged, so an unknown
// one gets the same answer.
s32 sceNpMatching2GetServerId(u16 ctx_id, u16* server_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    if (NotInitialized("sceNpMatching2GetServerId")) {
        return kErrNotInitialized;
    }
    if (server_id == nullptr) {
        LOG_ERROR(kEntryLog, "serverId null");
        return kErrNullOutput;
    }
    *server_id = 1;
    return 0;
}

// --- Requests over the online service -------------------------------------------

s32 sceNpMatching2CreateJoinRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    // Creating and joining have separate layer functions for the plain and the A form, so the
    // entry point the game calls decides the form, not the context's a_variant flag.
    return Submit("sceNpMatching2CreateJoinRoom", ctx_id, request, opt, request_id, &MmCreateJoinRoom);
}
s32 sceNpMatching2CreateJoinRoomA(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return Submit("sceNpMatching2CreateJoinRoomA", ctx_id, request, opt, request_id, &MmCreateJoinRoomA);
}
s32 sceNpMatching2JoinRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    return Submit("sceNpMatching2JoinRoom", ctx_id, request, opt, request_id, &MmJoinRoom);
}
s32 sceNpMatching2JoinRoomA(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return Submit("sceNpMatching2JoinRoomA", ctx_id, request, opt, request_id, &MmJoinRoomA);
}

s32 sceNpMatching2LeaveRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    if (NotInitialized("sceNpMatching2LeaveRoom")) {
        return kErrNotInitialized;
    }
    // Submit repeats these checks, but the tracer below reads the request before Submit runs, so a
    // null pointer has to be caught here.
    if (request == nullptr || request_id == nullptr) {
        LOG_ERROR(kEntryLog, "request or requestId null");
        return kErrNullOutput;
    }
    if (const LeaveRoomTracer tracer = g_leave_room_tracer.load()) {
        // Level 0 is the address this function returns to, which tells the tracer where in the
        // calling code the leave came from. It must be taken in the entry point: inside a helper
        // it could name this function instead. The tracer runs before the context is looked up, so
        // it also sees leaves that then fail on an unknown context.
        tracer(reinterpret_cast<u64>(__builtin_return_address(0)), RecordAt<u64>(request, 0));
    }
    LogCallChain("Matching2 leave room");
    return Submit("sceNpMatching2LeaveRoom", ctx_id, request, opt, request_id, &MmLeaveRoom);
}

s32 sceNpMatching2SearchRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    // The list and search requests pass false, leaving the form to the context they are made on.
    return SubmitA("sceNpMatching2SearchRoom", ctx_id, request, opt, request_id, &MmSearchRoom, false);
}
s32 sceNpMatching2SetUserInfo(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return Submit("sceNpMatching2SetUserInfo", ctx_id, request, opt, request_id, &MmSetUserInfo);
}
s32 sceNpMatching2SendRoomMessage(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    ContextObject* ctx = nullptr;
    if (const s32 rc = BeginRequest("sceNpMatching2SendRoomMessage", ctx_id, request, opt, request_id, &ctx);
        rc != 0) {
        return rc;
    }
    // Unlike the calls that go through Submit, a failure of the layer function reaches the game
    // directly. The request id has been written and the callback stored by then, so a failed send
    // still uses up an id.
    return MmSendRoomMessage(ctx_id, *request_id, request);
}
s32 sceNpMatching2SetRoomDataExternal(u16 ctx_id, const void* request, const void* opt,
                                                   u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return Submit("sceNpMatching2SetRoomDataExternal", ctx_id, request, opt, request_id, &MmSetRoomDataExternal);
}
s32 sceNpMatching2SetRoomDataInternal(u16 ctx_id, const void* request, const void* opt,
                                                   u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return Submit("sceNpMatching2SetRoomDataInternal", ctx_id, request, opt, request_id, &MmSetRoomDataInternal);
}
s32 sceNpMatching2GetWorldInfoList(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    // This log line runs before any check, so it guards against a null request itself and prints 0
    // for the server id.
    LOG_INFO(kEntryLog, "called, ctxId = {}, request.serverId = {}, requestOpt = {}", ctx_id,
             request != nullptr ? RecordAt<u16>(request, 0) : 0, opt);
    return Submit("sceNpMatching2GetWorldInfoList", ctx_id, request, opt, request_id, &MmGetWorldInfoList);
}
s32 sceNpMatching2GetRoomDataExternalList(u16 ctx_id, const void* request, const void* opt,
                                                       u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return SubmitA("sceNpMatching2GetRoomDataExternalList", ctx_id, request, opt, request_id,
                   &MmGetRoomDataExternalList, false);
}
s32 sceNpMatching2GetRoomMemberDataExternalList(u16 ctx_id, const void* request, const void* opt,
                                                             u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return SubmitA("sceNpMatching2GetRoomMemberDataExternalList", ctx_id, request, opt, request_id,
                   &MmGetRoomMemberDataExternalList, false);
}
s32 sceNpMatching2GetUserInfoList(u16 ctx_id, const void* request, const void* opt, u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    return SubmitA("sceNpMatching2GetUserInfoList", ctx_id, request, opt, request_id, &MmGetUserInfoList, false);
}
s32 sceNpMatching2GetUserInfoListA(u16 ctx_id, const void* request, const void* opt,
                                                u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    // Uses the same layer function as the plain form; the true is the whole difference.
    return SubmitA("sceNpMatching2GetUserInfoListA", ctx_id, request, opt, request_id, &MmGetUserInfoList, true);
}
s32 sceNpMatching2KickoutRoomMember(u16 ctx_id, const void* request, const void* opt,
                                                 u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    // Called before the checks, so a kick-out that is then refused shows up in the trace as well.
    LogCallChain("Matching2 kickout");
    if (NotInitialized("sceNpMatching2KickoutRoomMember")) {
        return kErrNotInitialized;
    }
    // Needed ahead of Submit's own check because the next log line reads the request: room at 0,
    // member at 8, reason at 16.
    if (request == nullptr || request_id == nullptr) {
        LOG_ERROR(kEntryLog, "request or requestId null");
        return kErrNullOutput;
    }
    LOG_INFO(kEntryLog, "kickout room={} member={} reason={:#x}", RecordAt<u64>(request, 0), RecordAt<u16>(request, 8),
             RecordAt<u32>(request, 16));
    return Submit("sceNpMatching2KickoutRoomMember", ctx_id, request, opt, request_id, &MmKickoutRoomMember);
}

// --- Requests answered here -------------------------------------------------------

s32 sceNpMatching2GetRoomDataInternal(u16 ctx_id, const void* request, const void* opt,
                                                   u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, requestOpt = {}", ctx_id, opt);
    ContextObject* ctx = nullptr;
    if (const s32 rc = BeginRequest("sceNpMatching2GetRoomDataInternal", ctx_id, request, opt, request_id, &ctx);
        rc != 0) {
        return rc;
    }
    // The reply is built from cached state and queued, not delivered from inside this call, so the
    // game gets its answer the same way as for requests that go to the service.
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::Request);
    ev.ctx_id = ctx_id;
    // Due immediately: the event waits for nothing but its turn in the dispatcher.
    ev.due_ns = NowNs();
    ev.request_id = *request_id;
    ev.request_event = kEventGetRoomDataInternal;
    // Takes back the callback that BeginRequest stored a few lines earlier, so this event carries
    // it.
    ev.request_callback = ConsumeRequestCallback(ctx);
    {
        // The lock covers just the reading of the cached room and is released before the event is
        // queued, so the room state is not held while the dispatcher is entered.
        std::scoped_lock lock(RoomStateMutex());
        ev.request_data = BuildGetRoomDataInternalPayload(*ctx, RecordAt<u64>(request, 0));
    }
    ScheduleEvent(std::move(ev));
    return 0;
}

s32 sceNpMatching2SignalingGetPingInfo(u16 ctx_id, const void* request, const void* opt,
                                                    u32* request_id) {
    LOG_INFO(kEntryLog, "called, ctxId = {}", ctx_id);
    ContextObject* ctx = nullptr;
    if (const s32 rc = BeginRequest("sceNpMatching2SignalingGetPingInfo", ctx_id, request, opt, request_id, &ctx);
        rc != 0) {
        return rc;
    }
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::Request);
    ev.ctx_id = ctx_id;
    ev.due_ns = NowNs();
    ev.request_id = *request_id;
    ev.request_event = kEventSignalingGetPingInfo;
    ev.request_callback = ConsumeRequestCallback(ctx);
    // The event shares ownership of this storage, so what the builder places in it stays alive
    // until the event itself is gone, well after this function has returned.
    ev.payload = std::make_shared<CallbackPayload>();
    {
        std::scoped_lock lock(RoomStateMutex());
        // Directs the builder's output into this event's own storage. It is set and cleared under
        // one hold of the lock, so no other holder sees it, and the context is not left with a
        // pointer to memory that is freed with the event.
        ctx->payload_target = ev.payload.get();
        ev.request_data = BuildSignalingGetPingInfoPayload(*ctx, RecordAt<u64>(request, 0));
        ctx->payload_target = nullptr;
    }
    ScheduleEvent(std::move(ev));
    return 0;
}

// --- Signaling queries ---------------------------------------------------------------

s32 sceNpMatching2SignalingGetConnectionStatus(u16 ctx_id, u64 room_id, u16 member_id, s32* status,
                                                            void* peer_address, u16* peer_port) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, roomId = {}, memberId = {}", ctx_id, room_id, member_id);
    if (NotInitialized("sceNpMatching2SignalingGetConnectionStatus")) {
        return kErrNotInitialized;
    }
    ContextObject* ctx = ContextOrLog(ctx_id, "sceNpMatching2SignalingGetConnectionStatus");
    if (ctx == nullptr) {
        return kErrContextNotFound;
    }
    // Held to the end of the function: room, member and peer all point into the context's maps,
    // which another thread could otherwise change underneath them.
    std::scoped_lock lock(RoomStateMutex());
    const auto room = ctx->rooms.find(room_id);
    const MemberCache* member = nullptr;
    if (room != ctx->rooms.end()) {
        if (const auto found = room->second.members.find(member_id); found != room->second.members.end()) {
            member = &found->second;
        }
    }
    // An unknown room and a member who is not in the room get the same answer: success with status
    // 0. The address and port outputs are not written in this case, so the game has to look at the
    // status first.
    if (member == nullptr) {
        if (status != nullptr) {
            *status = 0;
        }
        LOG_INFO(kEntryLog, "member={} is not in room={}, status=inactive", member_id, room_id);
        return 0;
    }
    // Peers are keyed by member id alone; the room was needed only to prove membership.
    auto peer = ctx->peers.find(member_id);
    if (peer == ctx->peers.end()) {
        // A member without a peer entry gets one now, filled from the room's member cache and with
        // state 1. Asking for the status can therefore add to the context's peers, and later
        // queries find this entry.
        PeerInfo created;
        created.addr = member->addr;
        created.port = member->port;
        created.member_id = member_id;
        created.connection_state = 1;
        // The length is bounded by the array because a name that fills it has no terminating zero;
        // a plain string constructor would read on past the end.
        created.online_id = std::string(member->np_id.handle.data,
                                        strnlen(member->np_id.handle.data, sizeof(member->np_id.handle.data)));
        peer = ctx->peers.emplace(member_id, std::move(created)).first;
    }
    // Only 2 is passed through. Any other stored state, such as 0 or 3, is reported as 1, since
    // the game reads 0 as a member who is not there.
    const s32 state = peer->second.connection_state == 2 ? 2 : 1;
    if (status != nullptr) {
        *status = state;
    }
    // Each output is optional. The address is copied as four raw bytes and the port as stored,
    // without a byte swap, so both reach the game in the order the peer entry keeps them.
    if (peer_address != nullptr) {
        std::memcpy(peer_address, &peer->second.addr, sizeof(u32));
    }
    if (peer_port != nullptr) {
        *peer_port = peer->second.port;
    }
    // Only the log swaps the port for reading: a stored 0x3412 gives 0x34 from the right shift and
    // 0x341200 from the left one, and the cast to 16 bits leaves 0x1234, that is 4660.
    LOG_INFO(kEntryLog, "member={} is in room={}, status={} addr={:#x}:{}", member_id, room_id, state,
             peer->second.addr, static_cast<u16>((peer->second.port >> 8) | (peer->second.port << 8)));
    return 0;
}

namespace {

// Body of both connection-info calls, which differ only in a_form. The query code and the info
// pointer are not checked here but handed on as given.
s32 ConnectionInfo(const char* function, u16 ctx_id, u64 room_id, u16 member_id, u32 code, void* info, bool a_form) {
    LOG_INFO(kEntryLog, "called, ctxId = {}, roomId = {}, memberId = {}", ctx_id, room_id, member_id);
    if (NotInitialized(function)) {
        return kErrNotInitialized;
    }
    ContextObject* ctx = ContextOrLog(ctx_id, function);
    if (ctx == nullptr) {
        return kErrContextNotFound;
    }
    // The fill works on the context's rooms and peers, so the lock has to last until it returns.
    std::scoped_lock lock(RoomStateMutex());
    return FillMatching2ConnectionInfo(*ctx, room_id, member_id, code, info, a_form);
}

} // namespace

s32 sceNpMatching2SignalingGetConnectionInfo(u16 ctx_id, u64 room_id, u16 member_id, u32 code,
                                                          void* info) {
    return ConnectionInfo("sceNpMatching2SignalingGetConnectionInfo", ctx_id, room_id, member_id, code, info, false);
}
s32 sceNpMatching2SignalingGetConnectionInfoA(u16 ctx_id, u64 room_id, u16 member_id, u32 code,
                                                           void* info) {
    return ConnectionInfo("sceNpMatching2SignalingGetConnectionInfoA", ctx_id, room_id, member_id, code, info, true);
}

// --- Entry points that only log ---------------------------------------------------

s32 sceNpMatching2AbortContextStart(u16 ctx_id) {
    // The calls in this group write no request id and schedule no event, so no callback follows
    // their 0.
    return OnlyLogsCtx(ctx_id);
}
s32 sceNpMatching2GrantRoomOwner(u16 ctx_id) {
    return OnlyLogsCtx(ctx_id);
}
s32 sceNpMatching2JoinLobby(u16 ctx_id) {
    return OnlyLogsCtx(ctx_id);
}
s32 sceNpMatching2SendRoomChatMessage(u16 ctx_id) {
    return OnlyLogsCtx(ctx_id);
}
s32 sceNpMatching2SignalingGetLocalNetInfo(u16 ctx_id) {
    return OnlyLogsCtx(ctx_id);
}
s32 sceNpMatching2GetMemoryInfo() {
    return OnlyLogs();
}
s32 sceNpMatching2GetSslMemoryInfo() {
    return OnlyLogs();
}
s32 sceNpMatching2GetRoomMemberIdListLocal() {
    return OnlyLogs();
}
s32 sceNpMatching2GetRoomPasswordLocal() {
    return OnlyLogs();
}
s32 sceNpMatching2GetSignalingOptParamLocal() {
    return OnlyLogs();
}
s32 sceNpMatching2GetLobbyInfoList() {
    return OnlyLogs();
}
s32 sceNpMatching2GetLobbyMemberDataInternal() {
    return OnlyLogs();
}
s32 sceNpMatching2GetLobbyMemberDataInternalList() {
    return OnlyLogs();
}
s32 sceNpMatching2GetRoomMemberDataInternal() {
    return OnlyLogs();
}
s32 sceNpMatching2LeaveLobby() {
    return OnlyLogs();
}
s32 sceNpMatching2SendLobbyChatMessage() {
    return OnlyLogs();
}
s32 sceNpMatching2SetLobbyMemberDataInternal() {
    return OnlyLogs();
}
s32 sceNpMatching2SetRoomMemberDataInternal() {
    return OnlyLogs();
}
s32 sceNpMatching2SetSignalingOptParam() {
    return OnlyLogs();
}
s32 sceNpMatching2SignalingGetPeerNetInfo() {
    return OnlyLogs();
}
s32 sceNpMatching2SignalingCancelPeerNetInfo() {
    return OnlyLogs();
}
s32 sceNpMatching2SignalingGetPeerNetInfoResult() {
    return OnlyLogs();
}

// --- Registration -------------------------------------------------------------------

namespace {

// The rows come from a generated include that is expanded inside the braces, so the array's length
// follows that file.
constexpr GeneratedRow kMatching2Rows[] = {
#include "np/np_matching2_symbols.inc"
};

// Makes the text and the address from one token, so a table entry cannot pair a name with another
// function's address.
#define QM_MATCHING2_ENTRY(name) {#name, HleAddress(&name)}
// An entry point reaches the loader only if it is listed here; defining the function is not
// enough. The spelling is significant, as the name is the only thing besides the address that an
// entry carries.
const NamedFunction kMatching2Functions[] = {
    QM_MATCHING2_ENTRY(sceNpMatching2Initialize),
    QM_MATCHING2_ENTRY(sceNpMatching2Terminate),
    QM_MATCHING2_ENTRY(sceNpMatching2CreateContext),
    QM_MATCHING2_ENTRY(sceNpMatching2CreateContextA),
    QM_MATCHING2_ENTRY(sceNpMatching2CreateJoinRoomA),
    QM_MATCHING2_ENTRY(sceNpMatching2CreateJoinRoom),
    QM_MATCHING2_ENTRY(sceNpMatching2JoinRoom),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterContextCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterLobbyEventCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterRoomEventCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterSignalingCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2ContextStart),
    QM_MATCHING2_ENTRY(sceNpMatching2ContextStop),
    QM_MATCHING2_ENTRY(sceNpMatching2GetServerId),
    QM_MATCHING2_ENTRY(sceNpMatching2GetWorldInfoList),
    QM_MATCHING2_ENTRY(sceNpMatching2LeaveRoom),
    QM_MATCHING2_ENTRY(sceNpMatching2SetDefaultRequestOptParam),
    QM_MATCHING2_ENTRY(sceNpMatching2SearchRoom),
    QM_MATCHING2_ENTRY(sceNpMatching2SendRoomMessage),
    QM_MATCHING2_ENTRY(sceNpMatching2SetUserInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SetRoomDataExternal),
    QM_MATCHING2_ENTRY(sceNpMatching2SetRoomDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetConnectionStatus),
    QM_MATCHING2_ENTRY(sceNpMatching2AbortContextStart),
    QM_MATCHING2_ENTRY(sceNpMatching2DestroyContext),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterLobbyMessageCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2RegisterRoomMessageCallback),
    QM_MATCHING2_ENTRY(sceNpMatching2GetMemoryInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2GetSslMemoryInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomMemberIdListLocal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomPasswordLocal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetSignalingOptParamLocal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetLobbyInfoList),
    QM_MATCHING2_ENTRY(sceNpMatching2GetLobbyMemberDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetLobbyMemberDataInternalList),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomDataExternalList),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomMemberDataExternalList),
    QM_MATCHING2_ENTRY(sceNpMatching2GetRoomMemberDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2GetUserInfoListA),
    QM_MATCHING2_ENTRY(sceNpMatching2GetUserInfoList),
    QM_MATCHING2_ENTRY(sceNpMatching2GrantRoomOwner),
    QM_MATCHING2_ENTRY(sceNpMatching2JoinLobby),
    QM_MATCHING2_ENTRY(sceNpMatching2JoinRoomA),
    QM_MATCHING2_ENTRY(sceNpMatching2KickoutRoomMember),
    QM_MATCHING2_ENTRY(sceNpMatching2LeaveLobby),
    QM_MATCHING2_ENTRY(sceNpMatching2SendLobbyChatMessage),
    QM_MATCHING2_ENTRY(sceNpMatching2SendRoomChatMessage),
    QM_MATCHING2_ENTRY(sceNpMatching2SetLobbyMemberDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2SetRoomMemberDataInternal),
    QM_MATCHING2_ENTRY(sceNpMatching2SetSignalingOptParam),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetPeerNetInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetPingInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingCancelPeerNetInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetConnectionInfoA),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetConnectionInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetLocalNetInfo),
    QM_MATCHING2_ENTRY(sceNpMatching2SignalingGetPeerNetInfoResult),
};
#undef QM_MATCHING2_ENTRY

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Passes on the generated rows together with the functions above, under the library name that
    // games import from.
    AddGeneratedSymbols(sym, kMatching2Rows, kMatching2Functions, "libSceNpMatching2");
}

} // namespace Libraries::Np::NpMatching2
