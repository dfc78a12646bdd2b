// The web API 2 library's library contexts and user contexts: ids, holds and
// deleted marks, the user context's HTTP/2 template, termination and the
// time-out sweep.

#include "emulator/core/libraries/np/np_web_api2/np_web_api2_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/http2/http2.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2_state.h"

namespace Libraries::Np::NpWebApi2 {

// Hands out the one process-wide state, built on the first call; C++ makes that first construction
// happen once even when threads race. It holds the map of library contexts and the id counters.
// The code here takes its mutex before a context's own lock, never the other way round, and a new
// function must keep that order or two threads can deadlock. A call gets a library context, which
// adds a hold, works under that context's lock, then drops the hold; deletion marks an object
// first and waits for the other holds to go.
State2& GetState2() {
    static State2 state;
    return state;
}

// Ids run from 1 to 0x7FFF, because createUserContext shifts this id into the upper 16 bits of a
// user context id and a larger one would make that id negative. The new context starts with no
// holds, and a null name is stored as an empty one.
s32 createLibraryContext(s32 httpCtxId, s32 kind, u64 poolSize, const char* name) {
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    // This limit equals the number of possible ids, so past this check at least one id is free and
    // the search below must end.
    if (state.lib_contexts.size() >= 0x7FFF) {
        LOG_ERROR(kLog, "Too many library contexts");
        return kErrLibContextMax;
    }
    s32 id = state.current_lib_context_id;
    do {
        // The counter keeps the last id given, so 0x7FFE leads to 0x7FFF and the next call starts
        // again at 1. After such a wrap the loop steps over ids still in the map.
        id = id >= 0x7FFF ? 1 : id + 1;
    } while (state.lib_contexts.contains(id));
    state.current_lib_context_id = id;
    auto context = std::make_shared<LibraryContext>();
    context->id = id;
    context->http_ctx_id = httpCtxId;
    context->kind = kind;
    context->pool_size = poolSize;
    context->name = name != nullptr ? name : "";
    state.lib_contexts.emplace(id, std::move(context));
    return id;
}

// Returns null for an unknown id and for a context already marked deleted. Otherwise the caller
// owns one hold, which it must give back exactly once, or terminateLibraryContext waits forever.
LibPtr getLibraryContext(s32 libCtxId) {
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    const auto found = state.lib_contexts.find(libCtxId);
    if (found == state.lib_contexts.end()) {
        return nullptr;
    }
    // The mark is tested and the hold added under one lock, so a termination either sees this hold
    // and waits for it, or has already set the mark and is seen here.
    std::scoped_lock context_lock{found->second->lock};
    if (found->second->deleted) {
        return nullptr;
    }
    ++found->second->users;
    return found->second;
}

void releaseLibraryContext(const LibPtr& context) {
    if (context != nullptr) {
        std::scoped_lock lock{context->lock};
        --context->users;
    }
}

// The caller must already hold the library context. The lock is recursive, so a thread that has
// it, as in DeleteUserLocked, may call this.
UserPtr getUserContext(const LibPtr& context, s32 userCtxId) {
    std::scoped_lock lock{context->lock};
    const auto found = context->user_contexts.find(userCtxId);
    if (found == context->user_contexts.end() || found->second->deleted) {
        return nullptr;
    }
    ++found->second->users;
    return found->second;
}

void releaseUserContext(const LibPtr& context, const UserPtr& user) {
    if (user != nullptr) {
        std::scoped_lock lock{context->lock};
        --user->users;
    }
}

namespace {

/// Sleeps one wait step with every hold of this thread on the lock given up.
void WaitStep(std::recursive_mutex& lock, int& holds) {
    // A recursive mutex opens to other threads only after as many unlocks as locks. If `holds`
    // were less than the real depth, the other holders could not get in to drop their counts and
    // the wait would not end.
    for (int i = 0; i < holds; ++i) {
        lock.unlock();
    }
    Libraries::Kernel::sceKernelUsleep(kWaitStepUs);
    for (int i = 0; i < holds; ++i) {
        lock.lock();
    }
}

/// The user agent and the template of a new user context; 0 or the error.
s32 InitializeUser(LibraryContext& context, UserContext& user) {
    char version[8] = {};
    Libraries::Np::NpCommon::sceNpGetSdkVersion(version);
    char agent[64];
    if (!context.name.empty()) {
        // snprintf cuts the text to 63 characters and a terminator, so a long context name is
        // shortened rather than written past the buffer.
        std::snprintf(agent, sizeof(agent), "NpWebApi2/%s (%s)", version, context.name.c_str());
    } else {
        std::snprintf(agent, sizeof(agent), "NpWebApi2/%s", version);
    }
    user.user_agent = agent;
    const s32 tmpl = Libraries::Http2::sceHttp2CreateTemplate(context.http_ctx_id, agent, 3, 0);
    // Stored before the check, so on failure the field has the negative error; DeleteUserLocked
    // deletes a template only when the value is above zero.
    user.template_id = tmpl;
    if (tmpl < 0) {
        LOG_ERROR(kLog, "Failed to create HTTP template, error = {:#x}", static_cast<u32>(tmpl));
        return tmpl;
    }
    const s32 set = Libraries::Http2::sceHttp2SetPreSendCallback(tmpl, nullptr, nullptr);
    if (set < 0) {
        LOG_ERROR(kLog, "Failed to set pre-send callback, error = {:#x}", static_cast<u32>(set));
    }
    return set;
}

/// Deletes a user context of a held library context: aborts its requests,
/// marks it, waits for its other holders, then frees it. The caller holds
/// one hold of the context lock, given as `holds`.
s32 DeleteUserLocked(const LibPtr& context, s32 userCtxId, int holds) {
    // This takes a hold of its own, which is why the wait below compares with 1 and not 0. A user
    // context that another thread is already deleting comes back as null here.
    const UserPtr user = getUserContext(context, userCtxId);
    if (user == nullptr) {
        LOG_ERROR(kLog, "No user context with id {:#x}", userCtxId);
        return kErrUserContextNotFound;
    }
    // Aborting comes before the wait so that a thread busy with an exchange can finish early and
    // drop its hold on the request.
    for (auto& [id, request] : user->requests) {
        AbortRequestLocked(*request);
    }
    // From here getUserContext refuses this id, so while WaitStep leaves the lock open the number
    // of holders can only fall.
    user->deleted = true;
    auto busy = [&] {
        if (user->users > 1) {
            return true;
        }
        for (const auto& [id, request] : user->requests) {
            if (request->users > 0) {
                return true;
            }
        }
        return false;
    };
    while (busy()) {
        WaitStep(context->lock, holds);
    }
    if (user->template_id > 0) {
        Libraries::Http2::sceHttp2DeleteTemplate(user->template_id);
    }
    // The map loses its reference here, but the local `user` keeps the object alive for the
    // cleanup that follows.
    context->user_contexts.erase(userCtxId);
    --user->users;
    for (auto& [id, request] : user->requests) {
        if (request->http2_request_id != 0) {
            Libraries::Http2::sceHttp2DeleteRequest(request->http2_request_id);
            // Zero means no HTTP/2 request, so whoever still shares this object will not see a
            // deleted id.
            request->http2_request_id = 0;
        }
    }
    user->requests.clear();
    user->push_contexts.clear();
    user->push_event_callbacks.clear();
    user->push_context_callbacks.clear();
    return 0;
}

} // namespace

// Returns the new id, which is positive, or a negative error. Each path out after the lookup must
// drop the library context's hold; it is done by hand because the lock is already taken.
s32 createUserContext(s32 libCtxId, s32 userId) {
    const LibPtr context = getLibraryContext(libCtxId);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context with id {:#x}", libCtxId);
        return kErrLibContextNotFound;
    }
    std::scoped_lock lock{context->lock};
    // A user id may have one user context in each library context, so the same user can still
    // appear under another library context.
    for (const auto& [id, user] : context->user_contexts) {
        if (user->user_id == userId) {
            LOG_ERROR(kLog, "User context already exists for user id {}", userId);
            --context->users;
            return kErrUserContextAlreadyExist;
        }
    }
    if (context->user_contexts.size() >= 0xFFFF) {
        LOG_ERROR(kLog, "Too many user contexts");
        --context->users;
        return kErrUserContextMax;
    }
    State2& state = GetState2();
    s32 id;
    s32 low = state.current_user_context_id.load();
    // The low half runs from 1 to 0xFFFF and the library id fills the upper half: library 2 with
    // low 5 gives 0x20005, and shifting right by 16 gives 2 again. The counter is shared by the
    // library contexts while only this one is locked, so two of them may pick the same low half,
    // but the upper halves keep the ids apart.
    do {
        low = low >= 0xFFFF ? 1 : low + 1;
        id = (libCtxId << 16) | low;
    } while (context->user_contexts.contains(id));
    state.current_user_context_id = low;
    auto user = std::make_shared<UserContext>();
    user->id = id;
    user->user_id = userId;
    user->owner = context.get();
    context->user_contexts.emplace(id, user);
    if (const s32 result = InitializeUser(*context, *user); result < 0) {
        // The entry went into the map before its set-up, so a failure has to take it out again, or
        // the user id would count as taken.
        context->user_contexts.erase(id);
        --context->users;
        return result;
    }
    --context->users;
    return id;
}

// The library context stays held during the whole deletion, so a termination running at the same
// time waits for it.
s32 deleteUserContext(s32 userCtxId) {
    const LibPtr context = getLibraryContext(userCtxId >> 16);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context for user context id {:#x}", userCtxId);
        return kErrLibContextNotFound;
    }
    s32 result;
    {
        std::scoped_lock lock{context->lock};
        result = DeleteUserLocked(context, userCtxId, 1);
    }
    releaseLibraryContext(context);
    return result;
}

s32 terminateLibraryContext(s32 libCtxId) {
    const LibPtr context = getLibraryContext(libCtxId);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context with id {:#x}", libCtxId);
        return kErrLibContextNotFound;
    }
    {
        std::unique_lock lock{context->lock};
        // The ids are copied first because DeleteUserLocked erases from the map and may open the
        // lock while it waits, either of which would break a loop over the map itself.
        std::vector<s32> ids;
        for (const auto& [id, user] : context->user_contexts) {
            ids.push_back(id);
        }
        for (const s32 id : ids) {
            // Looked up afresh because another thread may have removed this user context, or begun
            // to delete it, during an earlier wait.
            if (const auto found = context->user_contexts.find(id);
                found != context->user_contexts.end() && !found->second->deleted) {
                DeleteUserLocked(context, id, 1);
            }
        }
        for (auto& [id, handle] : context->push_event_handles) {
            handle->aborted = true;
        }
        context->user_contexts.clear();
        // Two terminations can both get the context before either marks it. The later one finds
        // the mark here and drops its hold, which the first is waiting for.
        if (context->deleted) {
            LOG_ERROR(kLog, "Library context with id {:#x} is already deleted", libCtxId);
            --context->users;
            return kErrLibContextNotFound;
        }
        context->deleted = true;
        auto busy = [&] {
            if (context->users > 1) {
                return true;
            }
            for (const auto& [id, handle] : context->push_event_handles) {
                if (handle->users > 1) {
                    return true;
                }
            }
            return false;
        };
        int holds = 1;
        while (busy()) {
            WaitStep(context->lock, holds);
        }
        --context->users;
    }
    // The context lock was let go at the end of the block above, since getLibraryContext takes the
    // state mutex first and then the context lock.
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    state.lib_contexts.erase(libCtxId);
    // The local `context` was declared earlier and so is destroyed after this guard; the mutex is
    // unlocked before its owner can be freed.
    std::scoped_lock context_lock{context->lock};
    context->push_event_handles.clear();
    context->push_event_filters.clear();
    return 0;
}

// Only the size given at creation is reported, and the usage fields stay zero. With null `stats`
// the call just checks that the context exists.
s32 getMemoryPoolStats(s32 libCtxId, OrbisNpWebApi2MemoryPoolStats* stats) {
    const LibPtr context = getLibraryContext(libCtxId);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context with id {:#x}", libCtxId);
        return kErrLibContextNotFound;
    }
    if (stats != nullptr) {
        std::memset(stats, 0, sizeof(*stats));
        stats->pool_size = context->pool_size;
    }
    releaseLibraryContext(context);
    return 0;
}

void checkTimeout() {
    State2& state = GetState2();
    const u64 now = Libraries::Kernel::sceKernelGetProcessTime();
    // Tested before any lock so that frequent calls stay cheap. After a sweep at 5000, a call at
    // 5999 returns at once and one at 6000 sweeps.
    if (now < state.last_timeout_check.load() + 1000) {
        return;
    }
    std::scoped_lock lock{state.mutex};
    state.last_timeout_check = now;
    for (const auto& [id, context] : state.lib_contexts) {
        const u64 context_now = Libraries::Kernel::sceKernelGetProcessTime();
        std::scoped_lock context_lock{context->lock};
        for (const auto& [uid, user] : context->user_contexts) {
            for (const auto& [rid, request] : user->requests) {
                const u64 t = Libraries::Kernel::sceKernelGetProcessTime();
                // A deadline of zero means no limit, and a deadline equal to the current time has
                // not yet passed. The flag makes sure a late request is aborted by the sweep only
                // once.
                if (!request->timed_out && request->deadline != 0 && request->deadline < t) {
                    request->timed_out = true;
                    AbortRequestLocked(*request);
                }
            }
        }
        for (const auto& [hid, handle] : context->push_event_handles) {
            if (!handle->timed_out && handle->end_time != 0 && handle->end_time < context_now) {
                handle->timed_out = true;
                // Both flags are set; createPushEventFilter looks at `timed_out` first and so
                // reports a time-out rather than an abort.
                handle->aborted = true;
            }
        }
    }
}

// The mutex guards the library counter. createUserContext moves its atomic counter without this
// mutex, so the values need not belong to one moment.
Counters GetCounters() {
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    return {state.current_lib_context_id, state.current_user_context_id.load(),
            state.current_request_id.load()};
}

// The values are the last ids used, so setting the library counter to 0x7FFF makes the next search
// begin at 1.
void SetCounters(const Counters& counters) {
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    state.current_lib_context_id = counters.lib_context;
    state.current_user_context_id = counters.user_context;
    state.current_request_id = counters.request;
}

// A context being terminated still counts until its wait is over and it leaves the map.
std::size_t LibraryContextCount() {
    State2& state = GetState2();
    std::scoped_lock lock{state.mutex};
    return state.lib_contexts.size();
}

} // namespace Libraries::Np::NpWebApi2
