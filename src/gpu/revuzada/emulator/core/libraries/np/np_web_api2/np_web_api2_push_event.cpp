// The web API 2 library's push event handles, filters, callbacks and push
// contexts. They are kept and answered for; no event ever reaches them.

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2_state.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Steps a counter without a lock, which is needed because the counters are shared by library
// contexts that each have their own lock. When another thread moves the counter first, the failed
// exchange loads the new value into `current` and the loop works out `next` again, so two callers
// do not take the same step.
s32 NextId(std::atomic<s32>& counter) {
    s32 current = counter.load();
    s32 next;
    do {
        // Added as unsigned because a signed addition at the largest s32 would be undefined. A sum
        // that reaches 0xF0000000 restarts at 1, which keeps zero from being given out.
        const u32 sum = static_cast<u32>(current) + 1;
        next = sum < 0xF0000000u ? static_cast<s32>(sum) : 1;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

template <typename Work>
s32 WithLibrary(s32 libCtxId, Work work) {
    const LibPtr context = getLibraryContext(libCtxId);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context with id {:#x}", libCtxId);
        return kErrLibContextNotFound;
    }
    s32 result;
    {
        std::scoped_lock lock{context->lock};
        result = work(context);
    }
    releaseLibraryContext(context);
    return result;
}

template <typename Work>
s32 WithUser(s32 userCtxId, Work work) {
    const LibPtr context = getLibraryContext(userCtxId >> 16);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context for user context id {:#x}", userCtxId);
        return kErrLibContextNotFound;
    }
    const UserPtr user = getUserContext(context, userCtxId);
    if (user == nullptr) {
        LOG_ERROR(kLog, "No user context with id {:#x}", userCtxId);
        // The library context was already held at this point; without this release its termination
        // would wait forever.
        releaseLibraryContext(context);
        return kErrUserContextNotFound;
    }
    s32 result;
    {
        std::scoped_lock lock{context->lock};
        result = work(context, user);
    }
    releaseUserContext(context, user);
    releaseLibraryContext(context);
    return result;
}

// Reads back the number that createPushContext stored. Only the first 8 bytes count, so the
// remaining bytes of the id are not compared.
s64 NumberOf(const OrbisNpWebApi2PushEventPushContextId* id) {
    s64 number = 0;
    std::memcpy(&number, id->uuid, sizeof(number));
    return number;
}

// Serves both callback kinds: the member pointer picks the map in the user context, and the
// counter passed with it supplies the ids. The two must belong together, or ids from one series
// would overwrite entries of the other.
s32 Register(s32 userCtxId, s32 filterId, const void* function, void* arg,
             std::atomic<s32>& counter, std::map<s32, PushEventCallback> UserContext::*map) {
    return WithUser(userCtxId, [&](const LibPtr& context, const UserPtr& user) {
        // Filters belong to the library context, so callbacks of different user contexts may name
        // the same one. The lock held by WithUser keeps it from being deleted between this check
        // and the insert.
        if (!context->push_event_filters.contains(filterId)) {
            LOG_ERROR(kLog, "No push event filter with id {:#x}", filterId);
            return kErrPushEventFilterNotFound;
        }
        const s32 id = NextId(counter);
        ((*user).*map)[id] = {id, filterId, function, arg};
        return id;
    });
}

// An id from the other callback kind is looked up only in the map given here, so it is normally
// reported as missing; `missing` is the text that names the kind in the log.
s32 Unregister(s32 userCtxId, s32 callbackId, std::map<s32, PushEventCallback> UserContext::*map,
               const char* missing) {
    return WithUser(userCtxId, [&](const LibPtr&, const UserPtr& user) {
        if (((*user).*map).erase(callbackId) == 0) {
            LOG_ERROR(kLog, "{} {:#x}", missing, callbackId);
            return kErrPushEventCallbackNotFound;
        }
        return 0;
    });
}

} // namespace

s32 createPushEventHandle(s32 libCtxId) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        auto handle = std::make_shared<PushEventHandle>();
        handle->id = NextId(GetState2().current_push_event_handle_id);
        // Copied out because the next line moves `handle` away and leaves it null.
        const s32 id = handle->id;
        context->push_event_handles[id] = std::move(handle);
        return id;
    });
}

// Only stores the length. The clock starts when createPushEventFilter is next called with this
// handle.
s32 setHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        const auto found = context->push_event_handles.find(handleId);
        if (found == context->push_event_handles.end()) {
            LOG_ERROR(kLog, "No handle with id {:#x}", handleId);
            return kErrHandleNotFound;
        }
        found->second->timeout = timeout;
        return 0;
    });
}

// The flag stays set, so later createPushEventFilter calls with this handle return kErrAborted,
// unless the handle has also timed out or been deleted.
s32 abortPushEventHandle(s32 libCtxId, s32 handleId) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        const auto found = context->push_event_handles.find(handleId);
        if (found == context->push_event_handles.end()) {
            LOG_ERROR(kLog, "No handle with id {:#x}", handleId);
            return kErrHandleNotFound;
        }
        found->second->aborted = true;
        return 0;
    });
}

// Marks the handle, waits for its users to leave, then removes it. It stays in the map during the
// wait, so other calls can still find it and see its marks.
s32 deletePushEventHandle(s32 libCtxId, s32 handleId) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        const auto found = context->push_event_handles.find(handleId);
        if (found == context->push_event_handles.end()) {
            LOG_ERROR(kLog, "No handle with id {:#x}", handleId);
            return kErrHandleNotFound;
        }
        // An own reference, because the lock is opened below and the map may lose its entry in
        // that time.
        const std::shared_ptr<PushEventHandle> handle = found->second;
        // True when another thread is already waiting in the loop below; the second deletion fails
        // instead of waiting as well.
        if (handle->deleted) {
            LOG_ERROR(kLog, "handle with id {:#x} is already deleted", handleId);
            return kErrHandleNotFound;
        }
        handle->aborted = true;
        handle->deleted = true;
        while (handle->users > 0) {
            // The lock must be open during the sleep, or the users being waited for could not take
            // it to drop their counts.
            context->lock.unlock();
            Libraries::Kernel::sceKernelUsleep(kWaitStepUs);
            context->lock.lock();
        }
        // Erases by key rather than through `found`, since that iterator may no longer be valid
        // after the lock was open.
        context->push_event_handles.erase(handleId);
        return 0;
    });
}

// Returns the new filter's id, or an error that depends on the handle's state. The filter copies
// the service name and the parameters, so the caller's memory is not needed afterwards, and a null
// service name is stored as an empty one.
s32 createPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                          const OrbisNpWebApi2PushEventFilterParameter* params, u64 count) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        const auto found = context->push_event_handles.find(handleId);
        if (found != context->push_event_handles.end() && found->second->timeout != 0) {
            // Each call with a nonzero timeout starts the period afresh: 5000 at time 20000 gives
            // an end at 25000 for checkTimeout to compare with.
            found->second->end_time = Libraries::Kernel::sceKernelGetProcessTime() + found->second->timeout;
        }
        if (found == context->push_event_handles.end()) {
            LOG_ERROR(kLog, "No push event handle with id {:#x}", handleId);
            return kErrHandleNotFound;
        }
        const std::shared_ptr<PushEventHandle> handle = found->second;
        auto filter = std::make_shared<PushEventFilter>();
        // The id is drawn before the handle's state is checked, so a refused call still uses up a
        // number and the ids may have gaps.
        filter->id = NextId(GetState2().current_push_event_filter_id);
        filter->service_label = label;
        filter->service_name = serviceName != nullptr ? serviceName : "";
        const s32 id = filter->id;
        s32 result = 0;
        // The order of these tests decides the error. Deletion and time-out both set `aborted`
        // too, so testing that flag first would hide the real cause behind kErrAborted.
        if (handle->deleted) {
            LOG_ERROR(kLog, "handle {:#x} is invalid", handleId);
            result = kErrHandleNotFound;
        } else if (handle->timed_out) {
            LOG_ERROR(kLog, "handle {:#x} has timed out", handleId);
            result = kErrTimeout;
        } else if (handle->aborted) {
            LOG_ERROR(kLog, "handle {:#x} was aborted", handleId);
            result = kErrAborted;
        } else {
            // With a count of zero `params` is not read and the filter is stored without data
            // types; otherwise it must point to at least `count` entries.
            for (u64 i = 0; i < count; ++i) {
                filter->params.push_back(params[i].data_type);
                if (params[i].extd_data_key != nullptr && params[i].extd_data_key_num != 0) {
                    // Builds a vector from the range of keys; three keys give a vector of three
                    // copies.
                    filter->extd_data_keys.emplace_back(params[i].extd_data_key,
                                                        params[i].extd_data_key + params[i].extd_data_key_num);
                }
            }
            // Only a filter that passed all the checks reaches the map. `filter` is null after the
            // move, so the return value uses the copied id.
            context->push_event_filters[id] = std::move(filter);
        }
        return result < 0 ? result : id;
    });
}

// Callbacks registered with this filter are not touched; only a new registration with its id
// fails.
s32 deletePushEventFilter(s32 libCtxId, s32 filterId) {
    return WithLibrary(libCtxId, [&](const LibPtr& context) {
        if (context->push_event_filters.erase(filterId) == 0) {
            LOG_ERROR(kLog, "No filter with id {:#x}", filterId);
            return kErrPushEventFilterNotFound;
        }
        return 0;
    });
}

s32 registerPushEventCallback(s32 userCtxId, s32 filterId, const void* function, void* arg) {
    return Register(userCtxId, filterId, function, arg, GetState2().current_push_event_callback_id,
                    &UserContext::push_event_callbacks);
}

s32 unregisterPushEventCallback(s32 userCtxId, s32 callbackId) {
    return Unregister(userCtxId, callbackId, &UserContext::push_event_callbacks,
                      "No push event callback with id");
}

s32 registerPushContextCallback(s32 userCtxId, s32 filterId, const void* function, void* arg) {
    return Register(userCtxId, filterId, function, arg, GetState2().current_push_context_callback_id,
                    &UserContext::push_context_callbacks);
}

s32 unregisterPushContextCallback(s32 userCtxId, s32 callbackId) {
    return Unregister(userCtxId, callbackId, &UserContext::push_context_callbacks,
                      "No push event push context callback with id");
}

// Writes the new id through `id`, which must not be null, and returns 0 rather than the number
// itself.
s32 createPushContext(s32 userCtxId, OrbisNpWebApi2PushEventPushContextId* id) {
    return WithUser(userCtxId, [&](const LibPtr&, const UserPtr& user) {
        std::atomic<s64>& counter = GetState2().current_push_event_push_context_id;
        s64 current = counter.load();
        s64 next;
        do {
            // Works on `current` as reloaded by a failed exchange, as in NextId, so two threads do
            // not get the same number.
            next = current + 1 < 0 ? 1 : current + 1;
        } while (!counter.compare_exchange_weak(current, next));
        PushEventPushContext push;
        // The struct's id starts zeroed, so the bytes after the number are zero too. For 5, the
        // stored bytes read back through NumberOf as 5, which is also the map key used below.
        std::memcpy(push.id.uuid, &next, sizeof(next));
        std::memcpy(id->uuid, push.id.uuid, sizeof(push.id.uuid));
        user->push_contexts[next] = push;
        LOG_INFO(kLog, "created push_ctx_id = {:#x}", next);
        return 0;
    });
}

// Starting a push context that has already started changes nothing and still returns 0.
s32 startPushContextCallback(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id) {
    return WithUser(userCtxId, [&](const LibPtr&, const UserPtr& user) {
        const auto found = user->push_contexts.find(NumberOf(id));
        if (found == user->push_contexts.end()) {
            LOG_ERROR(kLog, "No push context with id {}", NumberOf(id));
            return kErrPushContextNotFound;
        }
        found->second.started = true;
        return 0;
    });
}

// Once erased, the same id gives kErrPushContextNotFound here and in startPushContextCallback.
s32 deletePushContext(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id) {
    return WithUser(userCtxId, [&](const LibPtr&, const UserPtr& user) {
        if (user->push_contexts.erase(NumberOf(id)) == 0) {
            LOG_ERROR(kLog, "No push context with id {}", NumberOf(id));
            return kErrPushContextNotFound;
        }
        return 0;
    });
}

void processPushEvents() {}

} // namespace Libraries::Np::NpWebApi2
