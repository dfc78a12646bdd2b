/*
 * Answers the game's storage calls locally: it keeps title contexts, each with a table of
 * requests, and runs a request's work as a job on a host thread. An Async entry point may check
 * its arguments, then starts a job; Wait and Poll collect it, and a synchronous form calls its
 * Async twin and waits. The jobs transfer no stored data and return 0. A context must exist before
 * its requests, and a request before its jobs. The process-wide lock is released before a
 * context's lock is taken; a request's lock may be taken while its context's lock is held.
 */
#include "emulator/core/libraries/np/np_tus.h"
#include "emulator/core/libraries/np/np_registration.h"

#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpTus {

namespace {

constexpr const char* TusLog = "Lib.NpTus";

/// One request: the handle of its job (empty when none is waiting to be
/// collected). Its own lock keeps calls on one request from different threads
/// apart; a deleted request starts nothing more.
struct NpTusRequest {
    // Guards job and deleted. CollectJob keeps it while it waits, so a start or a deletion of the
    // same request waits as well.
    std::mutex job_mutex;
    // Comes from std::async, so dropping or overwriting it blocks until the thread has ended. It
    // is valid from a start until get() takes the value.
    std::future<s32> job;
    // Needed because a thread may have fetched the request through GetRequest just before another
    // thread deleted it; its Start is then turned away.
    bool deleted = false;

    /// Starts the body on a host thread of its own; a job nobody collected is
    /// dropped, which waits for its thread.
    s32 Start(std::function<s32()> body) {
        std::scoped_lock lock(job_mutex);
        if (deleted) {
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
        }
        // Ends the previous job before the next begins. If the new future were simply assigned
        // over the old one, std::async would launch first and both jobs could run at once.
        job = {};
        try {
            // The body is passed as a copy, so it is still intact for the fallback below if no
            // thread can be created.
            job = std::async(std::launch::async, body);
        } catch (const std::system_error& error) {
            // No thread to be had: the job runs here, before the call returns.
            LOG_WARNING(TusLog, "no thread for the job ({}); running it at once", error.what());
            // The promise yields a future that is valid and ready, so CollectJob treats this case
            // like a job that ran on a thread.
            std::promise<s32> done;
            done.set_value(body());
            job = done.get_future();
        }
        // Means the job was started; its own result comes through CollectJob.
        return 0;
    }

    /// Waits for the job, if any, and forbids new ones.
    void Retire() {
        std::scoped_lock lock(job_mutex);
        deleted = true;
        job = {};
    }
};

// The lock guards the requests array, where request number n sits at index n - 1. The label and id
// are filled in before the context enters the manager's table.
struct NpTusTitleContext {
    u32 service_label = 0;
    OrbisNpId np_id{};
    std::mutex lock;
    std::array<std::shared_ptr<NpTusRequest>, kMaxRequests> requests;

    // Runs when the last reference goes, so it needs no context lock. After
    // sceNpTusDeleteNpTitleCtx the slots are already empty; this covers contexts that still sit in
    // the table when the static manager is destroyed.
    ~NpTusTitleContext() {
        for (auto& request : requests) {
            if (request != nullptr) request->Retire();
        }
    }
};

// The lock guards the slots only. Callers take a shared_ptr copy and work on the context after
// releasing it, so a slow call on one context does not hold up the others.
struct TusContextManager {
    std::mutex lock;
    std::array<std::shared_ptr<NpTusTitleContext>, kMaxTitleContexts> contexts;
};

TusContextManager& ctxManager() {
    static TusContextManager manager;
    return manager;
}

std::string OnlineIdText(const OrbisNpId* np_id) {
    if (np_id == nullptr) return {};
    const char* data = np_id->handle.data;
    // strnlen stops at the end of the array, so a handle that fills it without a terminator is
    // still read within bounds.
    return std::string(data, strnlen(data, sizeof(np_id->handle.data)));
}

std::shared_ptr<NpTusTitleContext> FindTitleContext(s32 ctx_id) {
    // Ids start at 1, so 0 and negative values are refused before the index is formed. An id in
    // range whose slot is empty also gives null, further down.
    if (ctx_id < 1 || ctx_id > kMaxTitleContexts) return nullptr;
    std::scoped_lock lock(ctxManager().lock);
    return ctxManager().contexts[static_cast<std::size_t>(ctx_id - 1)];
}

s32 GetRequest(s32 req_id, std::shared_ptr<NpTusRequest>& out) {
    // The upper 16 bits hold the context id and the lower 16 the request number: 0x00020003 is
    // context 2, request 3, found at indexes 1 and 2. A negative id shifts to a negative context
    // id, which FindTitleContext refuses.
    const s32 ctx_id = req_id >> 16;
    const s32 number = req_id & 0xFFFF;
    const std::shared_ptr<NpTusTitleContext> context = FindTitleContext(ctx_id);
    if (context == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    std::scoped_lock lock(context->lock);
    // The range test must come first, since number 0 would otherwise index far outside the array.
    if (number < 1 || number > kMaxRequests || context->requests[static_cast<std::size_t>(number - 1)] == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    // Written only on success. The copy keeps the request alive for the caller even if it is
    // deleted right afterwards.
    out = context->requests[static_cast<std::size_t>(number - 1)];
    return 0;
}

/// The request lookup and the start of a job that only answers 0.
s32 StartJob(s32 req_id, std::function<s32()> body = [] { return 0; }) {
    std::shared_ptr<NpTusRequest> request;
    if (const s32 error = GetRequest(req_id, request); error < 0) {
        return error;
    }
    // No context lock is held here, so waiting for the request's previous job does not block other
    // requests. If the request was deleted since the lookup, Start answers with the invalid-id
    // error.
    return request->Start(std::move(body));
}

/// Wait (blocking) or poll; 1 when there is no job or (poll) it still runs.
s32 CollectJob(s32 req_id, s32* result, bool block) {
    std::shared_ptr<NpTusRequest> request;
    if (const s32 error = GetRequest(req_id, request); error < 0) {
        return error;
    }
    // Held to the end, so no other thread can replace or take the job between the check, the wait
    // and the get.
    std::scoped_lock lock(request->job_mutex);
    // True for a request that never had a job and for one whose result was already taken.
    if (!request->job.valid()) {
        LOG_ERROR(TusLog, "request not started");
        return 1;
    }
    if (block) {
        request->job.wait();
    } else if (request->job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The job stays in place, so the game can poll again.
        return 1;
    }
    LOG_DEBUG(TusLog, "request finished");
    // A null result reports completion without taking the value: the job remains, and a later call
    // with a pointer can still fetch it.
    if (result == nullptr) {
        return 0;
    }
    *result = request->job.get();
    // get() has emptied the future, so collecting again answers 1 until another job is started.
    return 0;
}

/// A synchronous form: the twin's error, or its job collected.
s32 FinishSync(s32 req_id, s32 started) {
    // A failed twin started no job, so there is nothing to wait for.
    if (started < 0) {
        return started;
    }
    s32 result = 0;
    // The wait makes the call synchronous: whatever the job writes is written before the caller
    // continues. It also empties the request for its next use. The jobs in this file return 0, so
    // the collected value is not passed on.
    sceNpTusWaitAsync(req_id, &result);
    return 0;
}

} // namespace

// The 117 entry points that do nothing: one Error line under their own name.
#define QM_NP_TUS_STUB(name)                   \
    s32 name();                                \
    s32 name() {                               \
        LOG_ERROR(TusLog, "(STUBBED) called"); \
        return 0;                              \
    }
#include "emulator/core/libraries/np/np_tus_stub_names.inc"
#undef QM_NP_TUS_STUB

// Takes the first free slot and returns its index plus 1: with slots 0 and 1 in use, the new
// context gets id 3. The id of a deleted context is therefore given out again. The np id is
// copied, so the caller's record need not outlive the call.
s32 sceNpTusCreateNpTitleCtx(u32 service_label, const OrbisNpId* np_id) {
    if (np_id == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // Tested after the pointer, so a null id combined with this label reports the
    // insufficient-argument error.
    if (service_label == 0xFFFFFFFFu) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    LOG_ERROR(TusLog, "serviceLabel = {}, npId->data = {}", service_label, OnlineIdText(np_id));
    std::scoped_lock lock(ctxManager().lock);
    for (std::size_t i = 0; i < ctxManager().contexts.size(); ++i) {
        if (ctxManager().contexts[i] == nullptr) {
            auto context = std::make_shared<NpTusTitleContext>();
            context->service_label = service_label;
            context->np_id = *np_id;
            // The context enters the table fully filled in, so a lookup does not find it half
            // built.
            ctxManager().contexts[i] = std::move(context);
            return static_cast<s32>(i) + 1;
        }
    }
    return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS;
}

// Looks up the user's np id and then shares the path above. An error from the lookup goes back to
// the game unchanged, and no slot is taken.
s32 sceNpTusCreateNpTitleCtxA(u32 service_label, s32 user_id) {
    LOG_ERROR(TusLog, "serviceLabel = {}, userId = {}", service_label, user_id);
    OrbisNpId np_id{};
    if (const s32 result = NpManager::sceNpGetNpId(user_id, &np_id); result < 0) {
        return result;
    }
    return sceNpTusCreateNpTitleCtx(service_label, &np_id);
}

// These contexts come from the same table as the sceNpTus ones, so both kinds share the id range
// and count against the same limit.
s32 sceNpTssCreateNpTitleCtx(u32 service_label, const OrbisNpId* np_id) {
    LOG_INFO(TusLog, "redirecting");
    return sceNpTusCreateNpTitleCtx(service_label, np_id);
}

s32 sceNpTssCreateNpTitleCtxA(u32 service_label, s32 user_id) {
    LOG_DEBUG(TusLog, "redirecting");
    return sceNpTusCreateNpTitleCtxA(service_label, user_id);
}

s32 sceNpTusCreateRequest(s32 lib_ctx_id) {
    LOG_INFO(TusLog, "libCtxId = {}", lib_ctx_id);
    const std::shared_ptr<NpTusTitleContext> context = FindTitleContext(lib_ctx_id);
    if (context == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    // The context's own lock is enough here, so creating requests in different contexts does not
    // contend.
    std::scoped_lock lock(context->lock);
    for (std::size_t i = 0; i < context->requests.size(); ++i) {
        if (context->requests[i] == nullptr) {
            context->requests[i] = std::make_shared<NpTusRequest>();
            // The new request has no job yet, so waiting on it or polling it answers 1 until an
            // Async call starts one. GetRequest takes the packed id apart again.
            return PackReqId(lib_ctx_id, static_cast<s32>(i) + 1);
        }
    }
    // Every number is in use; deleting a request frees its number for the next creation.
    return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS;
}

s32 sceNpTusDeleteRequest(s32 request_id) {
    LOG_INFO(TusLog, "requestId = {:#x}", request_id);
    const std::shared_ptr<NpTusTitleContext> context = FindTitleContext(request_id >> 16);
    if (context == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    const s32 number = request_id & 0xFFFF;
    // Stays held while Retire waits for the job, so other request lookups in this context wait
    // too.
    std::scoped_lock lock(context->lock);
    if (number < 1 || number > kMaxRequests) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    // A reference, so that the reset below empties the table's slot and not a local copy.
    std::shared_ptr<NpTusRequest>& slot = context->requests[static_cast<std::size_t>(number - 1)];
    if (slot == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    // Returns only once the request's job, if any, has ended.
    slot->Retire();
    // Other threads may still hold the request. The object then lives on, but its deleted flag
    // keeps them from starting jobs.
    slot.reset();
    return 0;
}

s32 sceNpTusDeleteNpTitleCtx(s32 ctx_id) {
    LOG_INFO(TusLog, "ctxId = {}", ctx_id);
    // Declared before the locks so that it is destroyed after them: the context's mutex is
    // unlocked before the last reference to the context can go.
    std::shared_ptr<NpTusTitleContext> removed;
    {
        std::scoped_lock lock(ctxManager().lock);
        if (ctx_id < 1 || ctx_id > kMaxTitleContexts || ctxManager().contexts[ctx_id - 1] == nullptr) {
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
        }
        // Moving the pointer out leaves the slot null, so lookups of this id fail at once and a
        // new context may take it while the old jobs are still ending.
        removed = std::move(ctxManager().contexts[ctx_id - 1]);
    }
    // Its requests' jobs are waited for, outside the process-wide lock.
    std::scoped_lock lock(removed->lock);
    for (auto& request : removed->requests) {
        // Retire comes before the reset, so a thread that already holds the request finds it
        // closed to new jobs.
        if (request != nullptr) request->Retire();
        request.reset();
    }
    return 0;
}

// Blocks until the job ends. Answers 0 once it has, 1 if there is no job to collect, or a negative
// error for an unknown id; the job's own value goes into result.
s32 sceNpTusWaitAsync(s32 req_id, s32* result) {
    LOG_INFO(TusLog, "reqId = {:#x}", req_id);
    return CollectJob(req_id, result, true);
}

// Like the wait, but 1 can also mean that the job is still running.
s32 sceNpTusPollAsync(s32 req_id, s32* result) {
    LOG_INFO(TusLog, "reqId = {:#x}", req_id);
    return CollectJob(req_id, result, false);
}

// The request id alone decides the outcome: the other arguments are at most logged, and neither
// output buffer is written.
s32 sceNpTusGetDataAsync(s32 req_id, const OrbisNpId* /*np_id*/, s32 slot_id, void* /*data_status*/,
                         u64 data_status_size, void* data, u64 data_size, void* option) {
    LOG_INFO(TusLog, "reqId = {:#x}, slotId = {}, dataStatusSize = {}, data = {}, dataSize = {}, option = {}", req_id,
             slot_id, data_status_size, data, data_size, option);
    return StartJob(req_id);
}

s32 sceNpTusGetData(s32 req_id, const OrbisNpId* np_id, s32 slot_id, void* data_status, u64 data_status_size,
                    void* data, u64 data_size, void* option) {
    LOG_ERROR(TusLog, "reqId = {:#x}, slotId = {}, dataStatusSize = {}, data = {}, dataSize = {}, option = {}", req_id,
              slot_id, data_status_size, data, data_size, option);
    // The twin's return value is evaluated first, so the job is already started, or refused, when
    // FinishSync runs.
    return FinishSync(req_id, sceNpTusGetDataAsync(req_id, np_id, slot_id, data_status, data_status_size, data,
                                                   data_size, option));
}

s32 sceNpTusGetDataAAsync(s32 req_id, u64 account_id, s32 slot_id, void* data_status, u64 data_status_size,
                          void* /*data*/, u64 data_size, void* option) {
    LOG_INFO(TusLog, "reqId = {:#x}, accountId = {:#x}, slotId = {}, dataStatus = {}, dataStatusSize = {}, dataSize = {}",
             req_id, account_id, slot_id, data_status, data_status_size, data_size);
    // Unlike the np id form, this one checks its arguments. The size must match exactly even when
    // data_status is null, and option must be null. A refused call returns before StartJob, so an
    // earlier job of the request stays collectable.
    if (data_status_size != kDataStatusASize || slot_id < 0 || option != nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    return StartJob(req_id);
}

s32 sceNpTusGetDataA(s32 req_id, u64 account_id, s32 slot_id, void* data_status, u64 data_status_size, void* data,
                     u64 data_size, void* option) {
    LOG_INFO(TusLog, "reqId = {:#x}, accountId = {:#x}, slotId = {}, dataStatus = {}, dataStatusSize = {}, dataSize = {}",
             req_id, account_id, slot_id, data_status, data_status_size, data_size);
    // The argument checks are left to the twin, whose error comes back unchanged without a wait.
    return FinishSync(req_id, sceNpTusGetDataAAsync(req_id, account_id, slot_id, data_status, data_status_size, data,
                                                    data_size, option));
}

// The data is not read or kept. The info record is touched only for the log, where a null pointer
// shows as size 0.
s32 sceNpTusSetDataAsync(s32 req_id, const OrbisNpId* np_id, s32 slot_id, u64 total_size, u64 send_size,
                         const void* /*data*/, const OrbisNpTusDataInfo* info, u64 info_size,
                         const OrbisNpId* last_changed_author, OrbisRtcTick /*last_changed*/, void* /*option*/) {
    LOG_INFO(TusLog,
             "reqId = {:#x}, npId = {}, slotId = {}, totalSize = {}, sendSize = {}, info->size = {}, infoSize = {}, "
             "lastChangedAuthor = {}",
             req_id, OnlineIdText(np_id), slot_id, total_size, send_size, info != nullptr ? info->size : 0, info_size,
             OnlineIdText(last_changed_author));
    return StartJob(req_id);
}

s32 sceNpTusSetData(s32 req_id, const OrbisNpId* np_id, s32 slot_id, u64 total_size, u64 send_size,
                    const void* data, const OrbisNpTusDataInfo* info, u64 info_size,
                    const OrbisNpId* last_changed_author, OrbisRtcTick last_changed, void* option) {
    LOG_INFO(TusLog,
             "reqId = {:#x}, npId = {}, slotId = {}, totalSize = {}, sendSize = {}, info->size = {}, infoSize = {}, "
             "lastChangedAuthor = {}",
             req_id, OnlineIdText(np_id), slot_id, total_size, send_size, info != nullptr ? info->size : 0, info_size,
             OnlineIdText(last_changed_author));
    return FinishSync(req_id, sceNpTusSetDataAsync(req_id, np_id, slot_id, total_size, send_size, data, info,
                                                   info_size, last_changed_author, last_changed, option));
}

// The author is an account id passed by pointer here; null is logged as 0, so the call accepts it.
s32 sceNpTusSetDataAAsync(s32 req_id, u64 account_id, s32 slot_id, u64 total_size, u64 send_size,
                          const void* /*data*/, const OrbisNpTusDataInfo* info, u64 info_size,
                          const u64* last_changed_author, const OrbisRtcTick* /*last_changed*/, void* /*option*/) {
    LOG_INFO(TusLog,
             "reqId = {:#x}, accountId = {}, slotId = {}, totalSize = {}, sendSize = {}, info->size = {}, infoSize = "
             "{}, lastChangedAuthor = {}",
             req_id, account_id, slot_id, total_size, send_size, info != nullptr ? info->size : 0, info_size,
             last_changed_author != nullptr ? *last_changed_author : 0);
    return StartJob(req_id);
}

s32 sceNpTusSetDataA(s32 req_id, u64 account_id, s32 slot_id, u64 total_size, u64 send_size, const void* data,
                     const OrbisNpTusDataInfo* info, u64 info_size, const u64* last_changed_author,
                     const OrbisRtcTick* last_changed, void* option) {
    LOG_INFO(TusLog,
             "reqId = {:#x}, accountId = {}, slotId = {}, totalSize = {}, sendSize = {}, info->size = {}, infoSize = "
             "{}, lastChangedAuthor = {}",
             req_id, account_id, slot_id, total_size, send_size, info != nullptr ? info->size : 0, info_size,
             last_changed_author != nullptr ? *last_changed_author : 0);
    return FinishSync(req_id, sceNpTusSetDataAAsync(req_id, account_id, slot_id, total_size, send_size, data, info,
                                                    info_size, last_changed_author, last_changed, option));
}

// The variables array is not written, so after the job it still holds what the caller put there.
s32 sceNpTusGetMultiSlotVariableAsync(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids, s64* variables,
                                      u64 variables_size, s32 array_len, void* option) {
    LOG_INFO(TusLog, "reqId = {}, npId = {}, slotIds = {}, variables = {}, variablesSize = {}, arrayLen = {}, option = {}",
             req_id, OnlineIdText(np_id), static_cast<const void*>(slot_ids), static_cast<void*>(variables),
             variables_size, array_len, option);
    return StartJob(req_id);
}

s32 sceNpTusGetMultiSlotVariable(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids, s64* variables,
                                 u64 variables_size, s32 array_len, void* option) {
    LOG_INFO(TusLog, "reqId = {}, npId = {}, slotIds = {}, variables = {}, variablesSize = {}, arrayLen = {}, option = {}",
             req_id, OnlineIdText(np_id), static_cast<const void*>(slot_ids), static_cast<void*>(variables),
             variables_size, array_len, option);
    return FinishSync(req_id, sceNpTusGetMultiSlotVariableAsync(req_id, np_id, slot_ids, variables, variables_size,
                                                                array_len, option));
}

// The order of the checks decides which error the game sees: null pointers first, then length and
// option, then too many slots, and last the slot ids themselves.
s32 sceNpTusSetMultiSlotVariableAsync(s32 req_id, const OrbisNpId* np_id, const s32* slot_ids,
                                      const s64* variables, s32 array_len, void* option) {
    LOG_INFO(TusLog, "reqId = {}, npId = {}, slotIds = {}, variables = {}, arrayLen = {}, option = {}", req_id,
             OnlineIdText(np_id), static_cast<const void*>(slot_ids), static_cast<const void*>(variables), array_len,
             option);
    if (slot_ids == nullptr || variables == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (array_len <= 0 || option != nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Comes before the loop, so at most kMaxArrayLen slot ids are read. A longer array gives this
    // error even if it also holds a negative id.
    if (array_len > kMaxArrayLen) {
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_SLOTID;
    }
    // One negative slot refuses the whole call; no job is started for the others.
    for (s32 i = 0; i < array_len; ++i) {
        if (slot_ids[i] < 0) return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    return StartJob(req_id);
}

s32 sceNpTusGetMultiSlotDataStatusAAsync(s32 req_id, u64 account_id, const s32* slot_ids, void* statuses,
                                         u64 statuses_size, s32 array_len, void* option) {
    LOG_ERROR(TusLog, "reqId = {:#x}, accountId = {}, arrayLen = {}, option = {}", req_id, account_id, array_len,
              option);
    if (slot_ids == nullptr || statuses == nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (array_len <= 0 || option != nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The size must be exactly one record per slot, so three slots need 3 * kDataStatusASize
    // bytes. The length is known to be positive by now, so the cast to u64 keeps its value. An
    // array that is both too long and wrongly sized gets this error, not the one below.
    if (statuses_size != static_cast<u64>(array_len) * kDataStatusASize) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    if (array_len > kMaxArrayLen) {
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_SLOTID;
    }
    for (s32 i = 0; i < array_len; ++i) {
        if (slot_ids[i] < 0) return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    return StartJob(req_id);
}

s32 sceNpTusGetMultiSlotDataStatusA(s32 req_id, u64 account_id, const s32* slot_ids, void* statuses,
                                    u64 statuses_size, s32 array_len, void* option) {
    LOG_ERROR(TusLog, "reqId = {:#x}, accountId = {}, arrayLen = {}, option = {}", req_id, account_id, array_len,
              option);
    // The twin makes all the checks; if it refuses the call, no job is waited for.
    return FinishSync(req_id, sceNpTusGetMultiSlotDataStatusAAsync(req_id, account_id, slot_ids, statuses,
                                                                   statuses_size, array_len, option));
}

s32 sceNpTusGetMultiUserDataStatusAsync(s32 req_id, const OrbisNpId* /*np_ids*/, s32 slot_id, void* /*statuses*/,
                                        u64 /*statuses_size*/, s32 array_len, void* option) {
    LOG_ERROR(TusLog, "(STUBBED) reqId = {:#x}, slotId = {}, arrayLen = {}, option = {}", req_id, slot_id, array_len,
              option);
    // No argument other than the request id is checked, and the statuses are left as they were.
    return StartJob(req_id);
}

s32 sceNpTssGetDataAsync(s32 req_id, s32 slot_id, OrbisNpTssDataStatus* data_status, u64 data_status_size,
                         void* /*data*/, u64 data_size, const OrbisNpTssGetDataOptParam* option) {
    LOG_INFO(TusLog, "reqId = {:#x}, slotId = {}, dataStatusSize = {}, dataSize = {}", req_id, slot_id,
             data_status_size, data_size);
    // The option record may be left out; its size field is read only when it is there.
    if (option != nullptr && option->size != kTssOptParamSize) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    // Without a status record its size is ignored, whatever its value.
    if (data_status != nullptr && data_status_size != kTssDataStatusSize) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    // Slots 0 to 15 are accepted; 16 is the first one refused.
    if (slot_id < 0 || slot_id > 15) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The one job that writes: through the game's record, while the request
    // lives (deleting it, or starting its next job, waits for this one).
    return StartJob(req_id, [data_status] {
        // The pointer was captured by value, so the game's record must stay valid until the job is
        // collected. Only bytes 8 to 11 and 16 to 23 are set to zero; the rest of the record keeps
        // its contents.
        if (data_status != nullptr) {
            const u32 status = 0;
            const u64 length = 0;
            std::memcpy(reinterpret_cast<u8*>(data_status) + 8, &status, sizeof(status));
            std::memcpy(reinterpret_cast<u8*>(data_status) + 16, &length, sizeof(length));
        }
        return 0;
    });
}

s32 sceNpTssGetData(s32 req_id, s32 slot_id, OrbisNpTssDataStatus* data_status, u64 data_status_size,
                    void* data, u64 data_size, const OrbisNpTssGetDataOptParam* option) {
    LOG_INFO(TusLog, "reqId = {:#x}, slotId = {}, dataStatusSize = {}, dataSize = {}", req_id, slot_id,
             data_status_size, data_size);
    // Because this waits for the job, the status record is already filled in when the call
    // returns.
    return FinishSync(req_id,
                      sceNpTssGetDataAsync(req_id, slot_id, data_status, data_status_size, data, data_size, option));
}

namespace {

constexpr GeneratedRow kTusRows[] = {
#include "np/np_tus_symbols.inc"
};

// The list that defined the stubs above is included again with this second meaning, so each stub
// gets a table row without being listed twice. The comma belongs to the macro here because the
// list supplies the rows directly.
#define QM_NP_TUS_STUB(name) {#name, HleAddress(&name)},
#define QM_NP_TUS_ENTRY(name) {#name, HleAddress(&name)}
// Pairs each entry point's name with its address. The stubs come from the list, but the working
// entry points are written out by hand, so a new one must be added here to reach RegisterLib.
const NamedFunction kTusFunctions[] = {
#include "emulator/core/libraries/np/np_tus_stub_names.inc"
    QM_NP_TUS_ENTRY(sceNpTssCreateNpTitleCtx),
    QM_NP_TUS_ENTRY(sceNpTssCreateNpTitleCtxA),
    QM_NP_TUS_ENTRY(sceNpTssGetData),
    QM_NP_TUS_ENTRY(sceNpTssGetDataAsync),
    QM_NP_TUS_ENTRY(sceNpTusCreateNpTitleCtx),
    QM_NP_TUS_ENTRY(sceNpTusCreateNpTitleCtxA),
    QM_NP_TUS_ENTRY(sceNpTusCreateRequest),
    QM_NP_TUS_ENTRY(sceNpTusDeleteNpTitleCtx),
    QM_NP_TUS_ENTRY(sceNpTusDeleteRequest),
    QM_NP_TUS_ENTRY(sceNpTusGetData),
    QM_NP_TUS_ENTRY(sceNpTusGetDataA),
    QM_NP_TUS_ENTRY(sceNpTusGetDataAAsync),
    QM_NP_TUS_ENTRY(sceNpTusGetDataAsync),
    QM_NP_TUS_ENTRY(sceNpTusGetMultiSlotDataStatusA),
    QM_NP_TUS_ENTRY(sceNpTusGetMultiSlotDataStatusAAsync),
    QM_NP_TUS_ENTRY(sceNpTusGetMultiSlotVariable),
    QM_NP_TUS_ENTRY(sceNpTusGetMultiSlotVariableAsync),
    QM_NP_TUS_ENTRY(sceNpTusGetMultiUserDataStatusAsync),
    QM_NP_TUS_ENTRY(sceNpTusPollAsync),
    QM_NP_TUS_ENTRY(sceNpTusSetData),
    QM_NP_TUS_ENTRY(sceNpTusSetDataA),
    QM_NP_TUS_ENTRY(sceNpTusSetDataAAsync),
    QM_NP_TUS_ENTRY(sceNpTusSetDataAsync),
    QM_NP_TUS_ENTRY(sceNpTusSetMultiSlotVariableAsync),
    QM_NP_TUS_ENTRY(sceNpTusWaitAsync),
};
#undef QM_NP_TUS_ENTRY
#undef QM_NP_TUS_STUB

} // namespace

// Passes the generated rows and the name table together, under this library's name, to the shared
// helper that adds them to the resolver.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddGeneratedSymbols(sym, kTusRows, kTusFunctions, "libSceNpTus");
}

} // namespace Libraries::Np::NpTus
