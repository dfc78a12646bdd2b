// NpScore's title contexts and requests: the two tables with their limits
// and id sequences, completion, waiting, abort and deletion, and the
// library's registration.

#include "emulator/core/libraries/np/np_score/np_score.h"
#include "emulator/core/libraries/np/np_score/np_score_internal.h"

#include <map>
#include <mutex>

#include "common/assert.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "core/libraries/kernel/kernel_time.h"

namespace Libraries::Np::NpScore {

namespace {

// What a request inherits. sceNpScoreCreateRequest copies userId and pcId into the new request, so
// changing them here later does not reach requests that already exist. The service label is not
// copied: ServiceLabelForRequest reads it here through the request's titleCtxId.
struct ScoreTitleCtx {
    u32 serviceLabel = 0;
    s32 userId = -1;
    s32 pcId = 0;
};

// Guards both tables, both id counters and the SDK version. Where a request's own mutex is needed
// too, this one is taken first (BeginRoad, sceNpScoreSetPlayerCharacterId). Taking it while
// holding a request's mutex could deadlock.
std::mutex g_mutex;
std::map<s32, ScoreTitleCtx> g_title_ctxs;
// Shared ownership lets a thread that is still waiting on a request keep it alive after deletion
// has taken it out of the table.
std::map<s32, std::shared_ptr<ScoreRequestCtx>> g_requests;
// Ids start at 1 and only count up, so the id of a deleted entry is not handed out again for the
// next one.
s32 g_next_ctx_id = 1;
s32 g_next_req_id = 1;
s32 g_firmware_version = -1;

/// Completes a request that leaves (abort, delete) and drops the handler's
/// record of it: a reply that comes later writes nothing.
void EndRequest(const std::shared_ptr<ScoreRequestCtx>& request) {
    request->SetResult(ORBIS_NP_COMMUNITY_ERROR_ABORTED);
    NpHandler::GetInstance().ForgetScoreRequest(request.get());
}

// The limit check and the insertion share one lock, so two threads that both see 31 contexts
// cannot both insert past 32. An id is used up only when the context is really made.
s32 InsertTitleCtx(const char* what, u32 service_label, s32 user_id) {
    std::scoped_lock lock{g_mutex};
    if (g_title_ctxs.size() >= kMaxTitleContexts) {
        LOG_ERROR(ScoreLogClass, "Too many title contexts already exist ({})", g_title_ctxs.size());
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS;
    }
    const s32 id = g_next_ctx_id++;
    g_title_ctxs[id] = ScoreTitleCtx{service_label, user_id, 0};
    LOG_INFO(ScoreLogClass, "{} id={} serviceLabel={} userId={}", what, id, service_label, user_id);
    return id;
}

} // namespace

// The caller must hold g_mutex. BeginRoad needs this form because std::mutex is not recursive and
// it already owns the lock.
std::shared_ptr<ScoreRequestCtx> LookupRequestUnlocked(s32 req_id) {
    const auto found = g_requests.find(req_id);
    return found != g_requests.end() ? found->second : nullptr;
}

// Takes g_mutex itself, so it must not be called with that lock held. The returned pointer stays
// usable even if another thread deletes the request straight afterwards.
std::shared_ptr<ScoreRequestCtx> LookupRequest(s32 req_id) {
    std::scoped_lock lock{g_mutex};
    return LookupRequestUnlocked(req_id);
}

// Reads done and result under the request's mutex so that they belong together; the caller must
// not hold that mutex. An empty pointer counts as not aborted.
bool IsRequestAborted(const std::shared_ptr<ScoreRequestCtx>& request) {
    if (!request) {
        return false;
    }
    std::scoped_lock lock{request->mutex};
    return request->done && request->result == ORBIS_NP_COMMUNITY_ERROR_ABORTED;
}

// Takes g_mutex, so callers must have let go of it and of the request's mutex. titleCtxId needs no
// request lock, because it is set before the request enters the table and not changed afterwards.
u32 ServiceLabelForRequest(const std::shared_ptr<ScoreRequestCtx>& request) {
    if (!request) {
        return 0;
    }
    std::scoped_lock lock{g_mutex};
    const auto found = g_title_ctxs.find(request->titleCtxId);
    return found != g_title_ctxs.end() ? found->second.serviceLabel : 0;
}

s32 FirmwareVersion() {
    std::scoped_lock lock{g_mutex};
    return g_firmware_version;
}

void SetFirmwareVersion(s32 version) {
    std::scoped_lock lock{g_mutex};
    g_firmware_version = version;
}

std::size_t RequestCount() {
    std::scoped_lock lock{g_mutex};
    return g_requests.size();
}

// On return, request is set exactly when code is 0: an unknown id leaves it empty, and an aborted
// request is dropped again. Callers can therefore test code alone before using request.
RoadStart BeginRoad(s32 req_id) {
    std::scoped_lock lock{g_mutex};
    RoadStart start;
    start.request = LookupRequestUnlocked(req_id);
    if (!start.request) {
        LOG_ERROR(ScoreLogClass, "invalid reqId {}", req_id);
        start.code = ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
        return start;
    }
    if (IsRequestAborted(start.request)) {
        start.code = ORBIS_NP_COMMUNITY_ERROR_ABORTED;
        start.request.reset();
    }
    return start;
}

// A refusal is stored in the request as well as returned, so a later poll or wait reports the same
// code. For an async call, 0 means only that the operation was handed over.
s32 FinishRoad(const std::shared_ptr<ScoreRequestCtx>& request, s32 handler_code, bool async) {
    if (handler_code != 0) {
        request->SetResult(handler_code);
        return handler_code;
    }
    return async ? 0 : request->Wait();
}

s32 sceNpScoreCreateNpTitleCtx(u32 serviceLabel, const OrbisNpId* selfNpId) {
    if (serviceLabel == 0xFFFFFFFFu) {
        LOG_ERROR(ScoreLogClass, "invalid serviceLabel");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    if (selfNpId == nullptr) {
        LOG_ERROR(ScoreLogClass, "selfNpId is null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    std::scoped_lock lock{g_mutex};
    if (g_title_ctxs.size() >= kMaxTitleContexts) {
        LOG_ERROR(ScoreLogClass, "Too many title contexts already exist ({})", g_title_ctxs.size());
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS;
    }
    const s32 user_id = NpHandler::GetInstance().GetUserIdByOnlineId(selfNpId->handle);
    const s32 id = g_next_ctx_id++;
    g_title_ctxs[id] = ScoreTitleCtx{serviceLabel, user_id, 0};
    LOG_INFO(ScoreLogClass, "CreateNpTitleCtx id={} serviceLabel={} userId={}", id, serviceLabel, user_id);
    return id;
}

// The sign-in check comes first, so a signed-out user with an invalid label gets
// ORBIS_NP_ERROR_SIGNED_OUT. It also runs before InsertTitleCtx takes the library's lock.
s32 sceNpScoreCreateNpTitleCtxA(u32 serviceLabel, s32 userId) {
    if (!NpHandler::GetInstance().IsPsnSignedIn(userId)) {
        LOG_ERROR(ScoreLogClass, "userId {} is not signed in to NP", userId);
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    if (serviceLabel == 0xFFFFFFFFu) {
        LOG_ERROR(ScoreLogClass, "invalid serviceLabel");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    return InsertTitleCtx("CreateNpTitleCtxA", serviceLabel, userId);
}

// Works in two phases: under the lock it completes and removes the context's requests, then it
// tells the handler to forget them. The ended list keeps the requests alive between the two.
s32 sceNpScoreDeleteNpTitleCtx(s32 titleCtxId) {
    std::vector<std::shared_ptr<ScoreRequestCtx>> ended;
    {
        std::scoped_lock lock{g_mutex};
        const auto found = g_title_ctxs.find(titleCtxId);
        if (found == g_title_ctxs.end()) {
            LOG_ERROR(ScoreLogClass, "invalid titleCtxId {}", titleCtxId);
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
        }
        for (auto it = g_requests.begin(); it != g_requests.end();) {
            if (it->second->titleCtxId == titleCtxId) {
                it->second->SetResult(ORBIS_NP_COMMUNITY_ERROR_ABORTED);
                // The pointer must be moved out before erase destroys the table entry.
                ended.push_back(std::move(it->second));
                it = g_requests.erase(it);
            } else {
                ++it;
            }
        }
        g_title_ctxs.erase(found);
        LOG_INFO(ScoreLogClass, "DeleteNpTitleCtx id={}", titleCtxId);
    }
    // The handler's lock is never taken under the library's.
    for (const auto& request : ended) {
        NpHandler::GetInstance().ForgetScoreRequest(request.get());
    }
    return 0;
}

s32 sceNpScoreCreateRequest(s32 titleCtxId) {
    std::scoped_lock lock{g_mutex};
    const auto found = g_title_ctxs.find(titleCtxId);
    if (found == g_title_ctxs.end()) {
        LOG_ERROR(ScoreLogClass, "invalid titleCtxId {}", titleCtxId);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    // Completed and aborted requests count too until they are deleted. A game that makes 32 and
    // deletes none is refused the 33rd.
    if (g_requests.size() >= kMaxRequests) {
        LOG_ERROR(ScoreLogClass, "too many requests ({})", g_requests.size());
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS;
    }
    const s32 id = g_next_req_id++;
    // The request is filled in before it enters the table, while no other thread can see it, so
    // its own mutex is not needed here.
    auto request = std::make_shared<ScoreRequestCtx>();
    request->titleCtxId = titleCtxId;
    request->userId = found->second.userId;
    request->pcId = found->second.pcId;
    g_requests[id] = std::move(request);
    LOG_INFO(ScoreLogClass, "CreateRequest id={} titleCtxId={}", id, titleCtxId);
    return id;
}

s32 sceNpScoreDeleteRequest(s32 reqId) {
    LOG_INFO(ScoreLogClass, "DeleteRequest reqId={}", reqId);
    std::shared_ptr<ScoreRequestCtx> request;
    {
        std::scoped_lock lock{g_mutex};
        const auto found = g_requests.find(reqId);
        if (found == g_requests.end()) {
            LOG_ERROR(ScoreLogClass, "invalid reqId {}", reqId);
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
        }
        // Holding the pointer locally keeps the request alive past the erase, for the handler call
        // made after the lock is released.
        request = std::move(found->second);
        request->SetResult(ORBIS_NP_COMMUNITY_ERROR_ABORTED);
        g_requests.erase(found);
    }
    NpHandler::GetInstance().ForgetScoreRequest(request.get());
    return 0;
}

// The request stays in the table after an abort: polling its id still works, BeginRoad refuses it
// with the aborted code, and it must still be deleted to free its place.
s32 sceNpScoreAbortRequest(s32 reqId) {
    LOG_INFO(ScoreLogClass, "AbortRequest reqId={}", reqId);
    const std::shared_ptr<ScoreRequestCtx> request = LookupRequest(reqId);
    if (!request) {
        LOG_ERROR(ScoreLogClass, "invalid reqId {}", reqId);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    EndRequest(request);
    return 0;
}

// Returns 1 while the request is pending and 0 once it is done. The operation's own outcome goes
// only to *result, so an aborted request gives a return of 0 and the aborted code in *result.
s32 sceNpScorePollAsync(s32 reqId, s32* result) {
    const std::shared_ptr<ScoreRequestCtx> request = LookupRequest(reqId);
    if (!request) {
        LOG_ERROR(ScoreLogClass, "PollAsync invalid reqId {}", reqId);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    s32 code = 0;
    {
        std::scoped_lock lock{request->mutex};
        if (!request->done) {
            return 1;
        }
        code = request->result;
    }
    if (result != nullptr) {
        *result = code;
    }
    LOG_INFO(ScoreLogClass, "PollAsync reqId={} completed (result={:#x})", reqId, static_cast<u32>(code));
    return 0;
}

// Waits without holding g_mutex, so other threads can go on using the library, including to abort
// this very request.
s32 sceNpScoreWaitAsync(s32 reqId, s32* result) {
    const std::shared_ptr<ScoreRequestCtx> request = LookupRequest(reqId);
    if (!request) {
        LOG_ERROR(ScoreLogClass, "WaitAsync invalid reqId {}", reqId);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
    }
    const s32 code = request->Wait();
    if (result != nullptr) {
        *result = code;
    }
    LOG_INFO(ScoreLogClass, "WaitAsync reqId={} completed (result={:#x})", reqId, static_cast<u32>(code));
    return 0;
}

// The id may name a title context or a request, and contexts are searched first. On a context the
// value serves requests created later; on a request it serves operations started later.
s32 sceNpScoreSetPlayerCharacterId(s32 id, s32 pcId) {
    if (pcId < 0) {
        LOG_ERROR(ScoreLogClass, "SetPlayerCharacterId: pcId={} < 0", pcId);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_mutex};
    if (const auto ctx = g_title_ctxs.find(id); ctx != g_title_ctxs.end()) {
        ctx->second.pcId = pcId;
        LOG_INFO(ScoreLogClass, "SetPlayerCharacterId: titleCtxId={} pcId={}", id, pcId);
        return 0;
    }
    if (const auto request = g_requests.find(id); request != g_requests.end()) {
        // Operations copy pcId under the request's mutex, so it has to be written under the same
        // one.
        std::scoped_lock request_lock{request->second->mutex};
        request->second->pcId = pcId;
        LOG_INFO(ScoreLogClass, "SetPlayerCharacterId: reqId={} pcId={}", id, pcId);
        return 0;
    }
    LOG_ERROR(ScoreLogClass, "SetPlayerCharacterId: invalid id {}", id);
    return ORBIS_NP_COMMUNITY_ERROR_INVALID_ID;
}

namespace {

constexpr GeneratedRow kNpScoreRows[] = {
#include "np/np_score_symbols.inc"
};

} // namespace

// Each generated row needs a function of the same name in ScoreFunctions; a row without one trips
// the assertion in AddGeneratedSymbols.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    s32 version = -1;
    const s32 got = Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version);
    ASSERT_MSG(got == 0, "Failed to get compiled SDK version.");
    SetFirmwareVersion(version);
    AddGeneratedSymbols(sym, kNpScoreRows, ScoreFunctions(), "libSceNpScore");
}

} // namespace Libraries::Np::NpScore
