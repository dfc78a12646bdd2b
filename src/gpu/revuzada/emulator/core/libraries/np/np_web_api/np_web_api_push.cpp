// The web API library's push events: filters per library context, callbacks
// per user context, the queue the online-service client fills, and the
// delivery that sceNpCheckCallback runs on the game's thread.

#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_state.h"

namespace Libraries::Np::NpWebApi {

namespace {

// Marks a filter as having no service, but only together with an empty service name.
constexpr u32 kNoLabel = 0xFFFFFFFFu;

// Reads at most the 65 bytes of the field, so a type without a terminator does not run on into the
// next record.
std::string TypeText(const OrbisNpWebApiPushEventDataType& type) {
    return std::string(type.val, strnlen(type.val, sizeof(type.val)));
}


/// A library-context operation with the reference protocol.
template <typename Work>
s32 WithContext(s32 libCtxId, Work work) {
    // A successful lookup is matched by the release below whatever `work` returns, so `work` may
    // leave early with an error. An exception would skip the release, so failures have to come
    // back as return values.
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const s32 result = work(context);
    releaseContext(context);
    return result;
}

/// A user-context operation with the reference protocol.
template <typename Work>
s32 WithUser(s32 userCtxId, Work work) {
    // The nesting fixes the order: the context is held first and released last, so the user
    // context is given back while its owner is still held. An unknown upper half yields
    // kErrLibContextNotFound, an unknown user context within a known library context
    // kErrUserContextNotFound.
    return WithContext(userCtxId >> 16, [&](const ContextPtr& context) {
        const UserContextPtr user = findUserContext(context, userCtxId);
        if (user == nullptr) {
            return kErrUserContextNotFound;
        }
        const s32 result = work(context, user);
        releaseUserContext(user);
        return result;
    });
}

template <typename Params>
bool TypeMatches(const Params& params, const std::string& dataType) {
    for (const auto& param : params) {
        const std::size_t n = strnlen(param.dataType.val, sizeof(param.dataType.val));
        // Lengths are compared first, so a prefix is no match: a filter's `abcd` against an
        // event's `abc` gives 4 and 3 and moves on. Equal lengths also keep memcmp inside both
        // buffers. Case counts.
        if (n == dataType.size() && std::memcmp(param.dataType.val, dataType.data(), n) == 0) {
            return true;
        }
    }
    return false;
}

template <typename Filter>
bool ServiceFilterMatches(const Filter& filter, const std::string& serviceName, bool hasServiceName,
                          const std::string& dataType) {
    // Both marks are needed for a filter to count as having no service, and it then takes only
    // events without one. A filter with an empty name and label 0 goes to the other branch, where
    // an event without a service is refused.
    if (filter.serviceName.empty() && filter.serviceLabel == kNoLabel) {
        if (hasServiceName) {
            return false;
        }
    } else if (!hasServiceName || filter.serviceName != serviceName) {
        return false;
    }
    return TypeMatches(filter.filterParams, dataType);
}

/// Creates a service or extended filter: the handle check, the online gate,
/// then `store` makes and logs the filter.
template <typename Store>
s32 CreateNamedFilter(s32 libCtxId, s32 handleId, const char* serviceName, const char* refusal,
                      Store store) {
    return WithContext(libCtxId, [&](const ContextPtr& context) {
        // Comes before the handle is looked up, so it is called for an unknown handle id as well.
        startHandleTimer(context, handleId);
        std::scoped_lock lock{context->lock};
        std::shared_ptr<OrbisNpWebApiHandle> handle;
        // A failed lookup leaves no reference behind, hence the return without releaseHandle.
        if (const s32 got = getHandle(context, handleId, handle); got < 0) {
            return got;
        }
        s32 result;
        // Only a filter that names a service needs the online service. The refusal is stored in
        // `result` and not returned at once, so that the handle is still released below.
        if (serviceName != nullptr && OnlineOff()) {
            LOG_DEBUG(kLog, "{}", refusal);
            result = kErrSignedInUserNotFound;
        } else {
            // Runs with the context lock held, so `store` changes the filter maps without locking
            // them itself.
            result = store(context);
        }
        releaseHandle(context, handle);
        return result;
    });
}

// A missing id gives a zeroed address. Basic and service callbacks thus get a non-null `to` and
// `from` even when the event names nobody.
OrbisNpPeerAddressA PeerAddress(const std::optional<OrbisNpOnlineId>& id) {
    OrbisNpPeerAddressA address{};
    if (id.has_value()) {
        address.onlineId = *id;
    }
    return address;
}

} // namespace

bool filterMatches(const OrbisNpWebApiServicePushEventFilter& filter, const std::string& serviceName,
                   bool hasServiceName, const std::string& dataType) {
    return ServiceFilterMatches(filter, serviceName, hasServiceName, dataType);
}

bool filterMatches(const OrbisNpWebApiExtendedPushEventFilter& filter, const std::string& serviceName,
                   bool hasServiceName, const std::string& dataType) {
    return ServiceFilterMatches(filter, serviceName, hasServiceName, dataType);
}

s32 createPushEventFilter(s32 libCtxId, const OrbisNpWebApiPushEventFilterParameter* params,
                          u64 count) {
    return WithContext(libCtxId, [&](const ContextPtr& context) {
        std::scoped_lock lock{context->lock};
        // The counter belongs to the library state and not to this context, so basic filters of
        // different contexts take their ids from one sequence.
        const s32 id = NextObjectId(GetState().pushEventFilterCount);
        auto filter = std::make_shared<OrbisNpWebApiPushEventFilter>();
        filter->filterId = id;
        filter->owner = context.get();
        LOG_INFO(kLog, "filterId={} dataTypeParams={}", id, count);
        // A null `params` skips the loop whatever `count` says; the filter is still stored and its
        // id returned.
        for (u64 i = 0; params != nullptr && i < count; ++i) {
            LOG_INFO(kLog, "  filterParam[{}] dataType='{}'", i, TypeText(params[i].dataType));
            filter->filterParams.push_back(params[i]);
        }
        context->pushEventFilters[id] = std::move(filter);
        return id;
    });
}

s32 createServicePushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                 const OrbisNpWebApiServicePushEventFilterParameter* params,
                                 u64 count) {
    return CreateNamedFilter(
        libCtxId, handleId, serviceName, "Cannot create service push event while LarkNet is disabled",
        [&](const ContextPtr& context) {
            const s32 id = NextObjectId(GetState().servicePushEventFilterCount);
            auto filter = std::make_shared<OrbisNpWebApiServicePushEventFilter>();
            filter->filterId = id;
            filter->owner = context.get();
            filter->serviceName = serviceName != nullptr ? serviceName : "";
            filter->serviceLabel = label;
            LOG_INFO(kLog, "filterId={} dataTypeParams={}", id, count);
            for (u64 i = 0; params != nullptr && i < count; ++i) {
                LOG_INFO(kLog, "  filterParam[{}] data_type='{}'", i, TypeText(params[i].dataType));
                filter->filterParams.push_back(params[i]);
            }
            context->servicePushEventFilters[id] = std::move(filter);
            return id;
        });
}

s32 createExtendedPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                  const OrbisNpWebApiExtdPushEventFilterParameter* params,
                                  u64 count, bool contextIndependent) {
    return CreateNamedFilter(
        libCtxId, handleId, serviceName, "Cannot create extended push event while LarkNet is disabled",
        [&](const ContextPtr& context) {
            const s32 id = NextObjectId(GetState().extendedPushEventFilterCount);
            auto filter = std::make_shared<OrbisNpWebApiExtendedPushEventFilter>();
            filter->filterId = id;
            filter->owner = context.get();
            filter->serviceName = serviceName != nullptr ? serviceName : "";
            // A null name replaces the caller's label, which puts the filter in the no-service
            // branch of ServiceFilterMatches: label 5 with a null name is stored as 0xFFFFFFFF.
            filter->serviceLabel = serviceName != nullptr ? label : kNoLabel;
            LOG_INFO(kLog, "filterId={} service='{}' label={:#x} dataTypeParams={}", id,
                     serviceName != nullptr ? serviceName : "null", filter->serviceLabel, count);
            for (u64 i = 0; params != nullptr && i < count; ++i) {
                const auto& param = params[i];
                LOG_INFO(kLog, "  filterParam[{}] dataType='{}' extdKeys={}", i,
                         TypeText(param.dataType), param.dataKeyNum);
                // The keys are read here, for the log, while the game's call is still in progress;
                // the push_back below keeps their address and count, not their text.
                for (u64 j = 0; param.pDataKey != nullptr && j < param.dataKeyNum; ++j) {
                    LOG_INFO(kLog, "    extdDataKey[{}]='{}'", j,
                             std::string(param.pDataKey[j].val,
                                         strnlen(param.pDataKey[j].val, sizeof(param.pDataKey[j].val))));
                }
                filter->filterParams.push_back(param);
            }
            context->extendedPushEventFilters[id] = std::move(filter);
            return id;
        });
}

namespace {

// Takes the map as a member pointer, so the three filter kinds share one body and differ only in
// the map and the not-found code. Callbacks bound to the filter stay registered, and delivery
// skips them once the lookup fails.
template <typename Map>
s32 EraseFilter(s32 libCtxId, s32 filterId, Map OrbisNpWebApiContext::*map, s32 missing) {
    return WithContext(libCtxId, [&](const ContextPtr& context) {
        std::scoped_lock lock{context->lock};
        auto& filters = (*context).*map;
        const auto found = filters.find(filterId);
        if (found == filters.end()) {
            return missing;
        }
        // A delivery in progress may hold this filter through its own shared pointer when a
        // callback deletes it; with the list emptied, that copy matches nothing from here on.
        found->second->filterParams.clear();
        filters.erase(found);
        return 0;
    });
}

// Locks the library context, because a user context has no lock of its own.
template <typename Map>
s32 EraseCallback(s32 userCtxId, s32 callbackId, Map OrbisNpWebApiUserContext::*map, s32 missing) {
    return WithUser(userCtxId, [&](const ContextPtr& context, const UserContextPtr& user) {
        std::scoped_lock lock{context->lock};
        auto& callbacks = (*user).*map;
        // For a map, erase returns 0 or 1, so unregistering the same id a second time gives the
        // not-found code.
        return callbacks.erase(callbackId) != 0 ? 0 : missing;
    });
}

} // namespace

s32 deletePushEventFilter(s32 libCtxId, s32 filterId) {
    return EraseFilter(libCtxId, filterId, &OrbisNpWebApiContext::pushEventFilters,
                       kErrPushEventFilterNotFound);
}
s32 deleteServicePushEventFilter(s32 libCtxId, s32 filterId) {
    return EraseFilter(libCtxId, filterId, &OrbisNpWebApiContext::servicePushEventFilters,
                       kErrServiceFilterNotFound);
}
s32 deleteExtendedPushEventFilter(s32 libCtxId, s32 filterId) {
    return EraseFilter(libCtxId, filterId, &OrbisNpWebApiContext::extendedPushEventFilters,
                       kErrExtdFilterNotFound);
}

s32 registerPushEventCallback(s32 userCtxId, s32 filterId, OrbisNpWebApiPushEventCallback cb,
                              void* arg) {
    return WithUser(userCtxId, [&](const ContextPtr& context, const UserContextPtr& user) {
        std::scoped_lock lock{context->lock};
        // Below SDK version kSdk250 an id without a filter is accepted. Delivery looks the filter
        // up each time, so such an entry stays silent until a filter with that id exists. A null
        // callback is accepted too and skipped at delivery.
        if (GetState().sdkVersion >= kSdk250 && !context->pushEventFilters.contains(filterId)) {
            return kErrPushEventFilterNotFound;
        }
        const s32 id = NextObjectId(GetState().registeredCallbackCount);
        user->pushEventCallbacks[id] = {id, filterId, cb, arg};
        return id;
    });
}

s32 registerServicePushEventCallback(s32 userCtxId, s32 filterId,
                                     OrbisNpWebApiServicePushEventCallback cb,
                                     OrbisNpWebApiInternalServicePushEventCallback internalCb,
                                     OrbisNpWebApiInternalServicePushEventCallbackA internalCbA,
                                     void* arg) {
    return WithUser(userCtxId, [&](const ContextPtr& context, const UserContextPtr& user) {
        std::scoped_lock lock{context->lock};
        if (GetState().sdkVersion >= kSdk250 && !context->servicePushEventFilters.contains(filterId)) {
            return kErrServiceFilterNotFound;
        }
        // Comes after the filter check, so from kSdk250 on a call with both an unknown filter and
        // no function gets kErrServiceFilterNotFound.
        if (cb == nullptr && internalCb == nullptr && internalCbA == nullptr) {
            return kErrInvalidArgument;
        }
        const s32 id = NextObjectId(GetState().registeredCallbackCount);
        user->servicePushEventCallbacks[id] = {id, filterId, cb, internalCb, internalCbA, arg};
        return id;
    });
}

s32 registerExtdPushEventCallback(s32 userCtxId, s32 filterId, OrbisNpWebApiExtdPushEventCallback cb,
                                  OrbisNpWebApiExtdPushEventCallbackA cbA, void* arg) {
    return WithUser(userCtxId, [&](const ContextPtr& context, const UserContextPtr& user) {
        std::scoped_lock lock{context->lock};
        // Applies whatever the SDK version, unlike the check for basic and service callbacks.
        if (!context->extendedPushEventFilters.contains(filterId)) {
            return kErrExtdFilterNotFound;
        }
        // Drawn before the functions are checked, so a refused call still uses up an id; the
        // service kind checks first and draws afterwards.
        const s32 id = NextObjectId(GetState().registeredCallbackCount);
        if (cb == nullptr && cbA == nullptr) {
            return kErrInvalidArgument;
        }
        user->extendedPushEventCallbacks[id] = {id, filterId, cb, cbA, arg};
        return id;
    });
}

// The entry lands in the same map as those of registerExtdPushEventCallback, so
// unregisterExtdPushEventCallback removes either sort.
s32 registerExtdPushEventCallbackA(s32 userCtxId, s32 filterId,
                                   OrbisNpWebApiExtdPushEventCallbackA cbA, void* arg) {
    return registerExtdPushEventCallback(userCtxId, filterId, nullptr, cbA, arg);
}

s32 unregisterPushEventCallback(s32 userCtxId, s32 callbackId) {
    return EraseCallback(userCtxId, callbackId, &OrbisNpWebApiUserContext::pushEventCallbacks,
                         kErrPushEventCallbackNotFound);
}
s32 unregisterServicePushEventCallback(s32 userCtxId, s32 callbackId) {
    return EraseCallback(userCtxId, callbackId, &OrbisNpWebApiUserContext::servicePushEventCallbacks,
                         kErrServiceCallbackNotFound);
}
s32 unregisterExtdPushEventCallback(s32 userCtxId, s32 callbackId) {
    return EraseCallback(userCtxId, callbackId, &OrbisNpWebApiUserContext::extendedPushEventCallbacks,
                         kErrExtdCallbackNotFound);
}

// Takes only the queue's own mutex, so events can be added while a delivery holds the global and
// context locks. The event is copied and waits for a later drain.
void EnqueuePushEvent(const PushEventInput& event) {
    State& state = GetState();
    std::scoped_lock lock{state.pushMutex};
    state.pushQueue.push_back(event);
}

namespace {

/// Delivers one event to one user context, in the three rounds. The maps are
/// walked over copies, so a callback that changes them never invalidates the
/// walk; a filter or callback removed meanwhile is looked up again and skipped.
void DeliverToUser(OrbisNpWebApiContext& context, OrbisNpWebApiUserContext& user,
                   const PushEventInput& event, const OrbisNpWebApiPushEventDataType& type) {
    const bool has_service = !event.service_name.empty();
    // Empty data goes out as a null pointer with length 0. Otherwise the pointer refers to the
    // event's own string, which is gone after the drain.
    const char* data = event.data.empty() ? nullptr : event.data.c_str();
    const u64 data_len = event.data.size();

    const auto extended = user.extendedPushEventCallbacks;
    for (const auto& [id, cb] : extended) {
        // The copy fixes who is visited and the live map decides who still counts: if callback 4
        // unregisters callback 5, then 5 is in the copy but fails here. A callback registered
        // during the round is not in the copy and waits for the next event.
        if (!user.extendedPushEventCallbacks.contains(id)) {
            continue;
        }
        const auto found = context.extendedPushEventFilters.find(cb.filterId);
        if (found == context.extendedPushEventFilters.end()) {
            continue;
        }
        // A shared pointer of its own keeps the filter alive through the call below: the callback
        // may delete the filter while the service name it was given still points into it.
        const auto filter = found->second;
        if (!filterMatches(*filter, event.service_name, has_service, event.data_type)) {
            continue;
        }
        // functionA wins when both are set, so an entry gets one call per event and not two.
        const auto function = cb.functionA != nullptr ? cb.functionA : cb.function;
        if (function == nullptr) {
            continue;
        }
        // The new elements are zeroed, so copying at most 32 bytes into the 33-byte key leaves the
        // last one as terminator; a 40-character key arrives as its first 32.
        std::vector<OrbisNpWebApiExtdPushEventExtdData> pairs(event.extended_data.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& [key, value] = event.extended_data[i];
            std::memcpy(pairs[i].extdDataKey.val, key.data(), std::min<std::size_t>(32, key.size()));
            pairs[i].pData = value.c_str();
            pairs[i].dataLen = value.size();
        }
        LOG_INFO(kLog, "invoking extd cb ctx={:#x} cbId={} dataType='{}'", user.userCtxId, id,
                 event.data_type);
        // An absent service name, sender, receiver or extended data goes out as null. The two
        // address arguments are null in each call, and the ids travel in the online-id arguments
        // beside them.
        function(user.userCtxId, id, filter->serviceName.empty() ? nullptr : filter->serviceName.c_str(),
                 filter->serviceLabel, nullptr, event.to.has_value() ? &*event.to : nullptr, nullptr,
                 event.from.has_value() ? &*event.from : nullptr, &type, data, data_len,
                 pairs.empty() ? nullptr : pairs.data(), pairs.size(), cb.arg);
    }

    // Copied only now, so service callbacks that the extended round registered take part in this
    // event, and those it removed are already gone.
    const auto service = user.servicePushEventCallbacks;
    for (const auto& [id, cb] : service) {
        if (cb.function == nullptr || !user.servicePushEventCallbacks.contains(id)) {
            continue;
        }
        const auto found = context.servicePushEventFilters.find(cb.filterId);
        if (found == context.servicePushEventFilters.end()) {
            continue;
        }
        const auto filter = found->second;
        if (!filterMatches(*filter, event.service_name, has_service, event.data_type)) {
            continue;
        }
        // These live on the stack for this one call, so a callback has to copy an address it wants
        // to keep.
        const OrbisNpPeerAddressA to = PeerAddress(event.to);
        const OrbisNpPeerAddressA from = PeerAddress(event.from);
        cb.function(user.userCtxId, id,
                    filter->serviceName.empty() ? nullptr : filter->serviceName.c_str(),
                    filter->serviceLabel, &to, &from, &type, data, data_len, cb.arg);
    }

    // Basic filters carry no service name, so an event that has one stops here and cannot reach a
    // basic callback merely because the data type matches.
    if (has_service) {
        return;
    }
    const auto basic = user.pushEventCallbacks;
    for (const auto& [id, cb] : basic) {
        if (cb.function == nullptr || !user.pushEventCallbacks.contains(id)) {
            continue;
        }
        const auto found = context.pushEventFilters.find(cb.filterId);
        // The filter is finished with before the call and nothing of it is passed on, so this
        // round needs no shared pointer to keep it alive.
        if (found == context.pushEventFilters.end() ||
            !TypeMatches(found->second->filterParams, event.data_type)) {
            continue;
        }
        LOG_INFO(kLog, "invoking basic cb ctx={:#x} cbId={} dataType='{}'", user.userCtxId, id,
                 event.data_type);
        const OrbisNpPeerAddressA to = PeerAddress(event.to);
        const OrbisNpPeerAddressA from = PeerAddress(event.from);
        cb.function(user.userCtxId, id, &to, &from, &type, data, data_len, cb.arg);
    }
}

} // namespace

std::vector<PushEventInput> TakePushEvents() {
    State& state = GetState();
    std::deque<PushEventInput> queued;
    {
        std::scoped_lock lock{state.pushMutex};
        // The swap holds the mutex for the same short time however long the queue is. The events
        // are moved into the vector after the unlock, in the order they arrived.
        queued.swap(state.pushQueue);
    }
    return {std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end())};
}

void DrainPushEvents() {
    State& state = GetState();
    // The queue is emptied once, up front, so an event queued by a callback waits for the next
    // drain and cannot prolong this one.
    const std::vector<PushEventInput> taken = TakePushEvents();
    if (taken.empty()) {
        return;
    }
    // Raised only after the early return for an empty queue, so each increment meets the decrement
    // at the end. As a count and not a flag, it would return to the outer value after a nested
    // drain.
    ++t_delivery_depth;
    for (const PushEventInput& event : taken) {
        OrbisNpWebApiPushEventDataType type{};
        // At most 64 bytes go into 65 zeroed ones, so callbacks get a terminated type. Matching
        // uses the event's full string: a 70-character type is longer than a filter can hold and
        // therefore matches none.
        std::memcpy(type.val, event.data_type.data(), std::min<std::size_t>(64, event.data_type.size()));
        // The order is the global mutex first, then a context's lock, and both stay held while
        // callbacks run. Code that took them the other way round could deadlock against this loop.
        // The mutex is given up between events, so other threads can get in.
        std::scoped_lock global{state.globalMutex};
        // This map and the user map below are walked as copies, since a callback may delete a
        // context or user context. The copied pointers keep the objects, and the mutex locked
        // below, in existence until the walk is done with them.
        const auto contexts = state.contexts;
        for (const auto& [ctx_id, context] : contexts) {
            std::scoped_lock lock{context->lock};
            const auto users = context->userContexts;
            for (const auto& [user_id, user] : users) {
                // There is no stop at the first match: a user with contexts in two library
                // contexts gets the event in both.
                if (user->userId == event.user_id) {
                    DeliverToUser(*context, *user, event, type);
                }
            }
        }
    }
    --t_delivery_depth;
}

} // namespace Libraries::Np::NpWebApi
