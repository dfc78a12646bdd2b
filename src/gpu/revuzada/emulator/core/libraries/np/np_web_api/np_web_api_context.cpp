// The web API library's library contexts, user contexts and handles: ids,
// reference counts, the deletion protocol of the game's SDK version and the
// time-out sweep.

#include <atomic>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_state.h"
#include "gpu/shim/net_glue.h"

namespace Libraries::Np::NpWebApi {

// The function-local static is built on first use, and the language makes that first use
// thread-safe. The SDK version, id counters and context table reached through it are shared by all
// threads.
State& GetState() {
    static State state;
    return state;
}

// While this is above zero, the deletion waits below must not block the thread. terminateContext
// and deleteHandleInternal then go on without waiting, and deleteUserContext backs out with a busy
// error.
thread_local int t_delivery_depth = 0;

namespace {


// Chooses the deletion protocol. Below this version a busy object refuses deletion with an error;
// from it on, deletion marks the object, aborts its work and waits for the references to drain.
bool Sdk400() {
    return GetState().sdkVersion >= kSdk400;
}

/// Sleeps one wait step with one hold of the context's lock given up.
void WaitStep(OrbisNpWebApiContext& context) {
    context.lock.unlock();
    Libraries::Kernel::sceKernelUsleep(kWaitStepUs);
    context.lock.lock();
}

/// An id counter step: counter + 1 below the limit (as unsigned), else 1.
s32 NextId(std::atomic<s32>& counter, u32 limit) {
    s32 current = counter.load();
    s32 next;
    do {
        // The sum is unsigned so that counting past 0x7FFFFFFF is no signed overflow. With the
        // limit 0xF0000000, a counter of 5 gives 6, and 0xEFFFFFFF gives 1.
        const u32 sum = static_cast<u32>(current) + 1;
        next = sum < limit ? static_cast<s32>(sum) : 1;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

} // namespace

s32 NextObjectId(std::atomic<s32>& counter) {
    return NextId(counter, 0xF0000000u);
}

bool IsInitialized() {
    return GetState().initialized;
}

s32 initializeLibrary() {
    s32 version = 0;
    const s32 result = Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version);
    // Sdk400 and the kSdk300 tests read this copy, so it has to be stored before any handle is
    // created or any object deleted.
    GetState().sdkVersion = version;
    return result;
}

s32 getCompiledSdkVersion() {
    return GetState().sdkVersion;
}

s32 InitializeAndCreateContext(s32 libHttpCtxId, u64 poolSize, const char* name, s32 kind) {
    State& state = GetState();
    // createLibraryContext locks globalMutex again on the same thread, so the mutex must be
    // recursive. Holding it across both steps keeps the first-time setup, the new context and the
    // count together.
    std::scoped_lock lock{state.globalMutex};
    if (!state.initialized) {
        state.initialized = true;
        const s32 result = initializeLibrary();
        if (result < 0) {
            return result;
        }
    }
    const s32 id = createLibraryContext(libHttpCtxId, poolSize, name, kind);
    if (id >= 0) {
        ++state.activeLibraryContexts;
    }
    return id;
}

s32 TerminateAndCount(s32 libCtxId) {
    const s32 result = terminateContext(libCtxId);
    if (result == 0) {
        State& state = GetState();
        std::scoped_lock lock{state.globalMutex};
        // Only a successful termination counts. When the last context goes, initialized is
        // cleared, so the next initialisation reads the SDK version again.
        if (--state.activeLibraryContexts <= 0) {
            state.activeLibraryContexts = 0;
            state.initialized = false;
        }
    }
    return result;
}

s32 createLibraryContext(s32 libHttpCtxId, u64 poolSize, const char* name, s32 kind) {
    State& state = GetState();
    std::scoped_lock lock{state.globalMutex};
    s32 candidate = state.libraryContextCount < 0x7FFF ? state.libraryContextCount + 1 : 1;
    state.libraryContextCount = candidate;
    // A taken id moves the search downwards while the counter keeps its own new value. With the
    // counter at 4 and ids 5 and 4 in use, the counter becomes 5 and the new context gets 3.
    // Reaching 0 means that no id at or below the starting point is free.
    while (state.contexts.contains(candidate)) {
        --candidate;
    }
    if (candidate <= 0) {
        return kErrLibContextMax;
    }
    auto context = std::make_shared<OrbisNpWebApiContext>();
    context->kind = kind;
    context->libCtxId = candidate;
    context->libHttpCtxId = libHttpCtxId;
    context->name = name != nullptr ? name : "";
    state.contexts.emplace(candidate, std::move(context));
    return candidate;
}

// Returns the context with one more reference, which the caller must give back through
// releaseContext, or null for an id that is out of range, unknown or being terminated. globalMutex
// is taken before the context's lock; code that holds only the context's lock must not call this,
// since the opposite order can deadlock.
ContextPtr findAndValidateContext(s32 libCtxId) {
    State& state = GetState();
    std::scoped_lock lock{state.globalMutex};
    if (libCtxId < 1 || libCtxId > 0x7FFF) {
        return nullptr;
    }
    const auto found = state.contexts.find(libCtxId);
    if (found == state.contexts.end()) {
        return nullptr;
    }
    std::scoped_lock context_lock{found->second->lock};
    // Checked under the same lock that terminateContext holds when it sets the flag, so once the
    // flag is set no new reference can be handed out here.
    if (found->second->terminated) {
        return nullptr;
    }
    ++found->second->references;
    return found->second;
}

void releaseContext(const ContextPtr& context) {
    if (context == nullptr) {
        return;
    }
    std::scoped_lock lock{context->lock};
    // This count tracks calls in progress, not lifetime. Reaching zero frees nothing; the shared
    // pointers keep the object alive.
    --context->references;
}

bool isContextBusy(const ContextPtr& context) {
    std::scoped_lock lock{context->lock};
    // The caller holds one reference itself from findAndValidateContext, so 2 is the first count
    // that shows another user.
    return context->references >= 2;
}

bool areContextHandlesBusy(const ContextPtr& context) {
    std::scoped_lock lock{context->lock};
    for (const auto& [id, handle] : context->handles) {
        // Unlike the context check, the threshold is zero, because the caller holds no reference
        // on the handles it looks at.
        if (handle->references > 0) {
            return true;
        }
    }
    return false;
}

s32 terminateContext(s32 libCtxId) {
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    if (!Sdk400() && isContextBusy(context)) {
        releaseContext(context);
        return kErrLibContextBusy;
    }
    // The ids are copied first because deleteUserContext erases from userContexts, which would
    // invalidate a running iteration.
    std::vector<s32> users;
    {
        std::scoped_lock lock{context->lock};
        for (const auto& [id, user] : context->userContexts) {
            users.push_back(id);
        }
    }
    for (const s32 id : users) {
        const s32 result = deleteUserContext(id);
        // Under the 4.00 protocol another thread may delete a user context after the ids were
        // copied, so not found counts as done. Any other error stops the termination, and the user
        // contexts deleted so far stay deleted.
        if (result == 0 || (result == kErrUserContextNotFound && Sdk400())) {
            continue;
        }
        releaseContext(context);
        return result;
    }
    if (Sdk400()) {
        std::vector<s32> handles;
        {
            std::scoped_lock lock{context->lock};
            for (const auto& [id, handle] : context->handles) {
                handles.push_back(id);
            }
        }
        for (const s32 id : handles) {
            // Must come before terminated is set: abortHandle looks the context up by id, and
            // findAndValidateContext turns a terminated context away.
            abortHandle(libCtxId, id);
        }
        std::unique_lock lock{context->lock};
        // Another thread may have started terminating the same context since the lookup above; the
        // first one to set the flag carries on and the other reports not found.
        if (context->terminated) {
            lock.unlock();
            releaseContext(context);
            return kErrLibContextNotFound;
        }
        context->terminated = true;
        // The one reference allowed to remain is this call's own. areContextHandlesBusy locks
        // context->lock again on this thread, which relies on that lock being recursive.
        while (context->references > 1 || areContextHandlesBusy(context)) {
            if (t_delivery_depth > 0) {
                break;  // the callers it waits for may wait on this thread
            }
            WaitStep(*context);
        }
    }
    releaseContext(context);
    // The context's lock has been released by now, because deleteContext takes globalMutex first
    // and the context's lock second.
    return deleteContext(libCtxId);
}

s32 deleteContext(s32 libCtxId) {
    State& state = GetState();
    std::scoped_lock lock{state.globalMutex};
    const auto found = state.contexts.find(libCtxId);
    if (found == state.contexts.end()) {
        return kErrLibContextNotFound;
    }
    {
        // This inner scope ends before the erase below, which may drop the last shared pointer;
        // the lock must not still be held when the context that contains it is destroyed.
        std::scoped_lock context_lock{found->second->lock};
        found->second->handles.clear();
        found->second->timerHandles.clear();
        found->second->pushEventFilters.clear();
        found->second->servicePushEventFilters.clear();
        found->second->extendedPushEventFilters.clear();
    }
    state.contexts.erase(found);
    return 0;
}

s32 createUserContext(s32 libCtxId, s32 userId) {
    LOG_INFO(kLog, "libCtxId = {}, userId = {}", libCtxId, userId);
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    std::scoped_lock lock{context->lock};
    // A user id of -1 skips the duplicate check, so it may have several contexts. The check does
    // not look at the deleted flag, so a user whose context is still waiting to be deleted gets
    // the already-exists error until it is erased.
    if (userId != -1) {
        for (const auto& [id, user] : context->userContexts) {
            if (user->userId == userId) {
                --context->references;
                return kErrUserContextAlreadyExist;
            }
        }
    }
    State& state = GetState();
    s32 current = state.userContextCount.load();
    s32 number;
    do {
        number = current < 0xFFFF ? current + 1 : 1;
    } while (!state.userContextCount.compare_exchange_weak(current, number));
    // The id packs the library context id above a 16-bit number: context 2 and number 5 give
    // 0x20005, and shifting right by 16 gives 2 back. With the largest context id, 0x7FFF, the
    // result still fits a positive s32.
    const s32 floor = libCtxId << 16;
    s32 id = floor | number;
    // Taken ids are passed by counting down. Reaching floor, whose low 16 bits are zero, means
    // that no number at or below the starting one is free.
    while (context->userContexts.contains(id)) {
        --id;
    }
    if (id <= floor) {
        --context->references;
        return kErrUserContextMax;
    }
    auto user = std::make_shared<OrbisNpWebApiUserContext>();
    // A plain pointer, since the context already owns the user context and a shared pointer back
    // would form a cycle. Whoever holds a UserContextPtr must also keep the ContextPtr, because
    // the release and busy checks lock through owner.
    user->owner = context.get();
    user->userCtxId = id;
    user->userId = userId;
    context->userContexts.emplace(id, std::move(user));
    --context->references;
    return id;
}

s32 createUserContextWithOnlineId(s32 libCtxId, const OrbisNpOnlineId* onlineId) {
    LOG_WARNING(kLog, "called libCtxId = {}", libCtxId);
    s32 user = 0;
    if (Libraries::UserService::sceUserServiceGetInitialUser(&user) != 0) {
        // If the lookup fails, user id 0 is used. Unlike -1 it takes part in the duplicate check,
        // so a second call on the same library context gets the already-exists error.
        user = 0;
    }
    return createUserContext(libCtxId, user);
}

UserContextPtr findUserContext(const ContextPtr& context, s32 userCtxId) {
    std::scoped_lock lock{context->lock};
    const auto found = context->userContexts.find(userCtxId);
    // A user context marked deleted is treated as missing, so while deleteUserContext waits, its
    // reference count gains nothing from new lookups. A found one must be given back with
    // releaseUserContext.
    if (found == context->userContexts.end() || found->second->deleted) {
        return nullptr;
    }
    ++found->second->references;
    return found->second;
}

UserContextPtr findUserContextByUserId(const ContextPtr& context, s32 userId) {
    // Several contexts may share the id -1, so it identifies none of them.
    if (userId == -1) {
        return nullptr;
    }
    std::scoped_lock lock{context->lock};
    for (const auto& [id, user] : context->userContexts) {
        if (user->userId == userId && !user->deleted) {
            ++user->references;
            return user;
        }
    }
    return nullptr;
}

void releaseUserContext(const UserContextPtr& userContext) {
    if (userContext == nullptr) {
        return;
    }
    std::scoped_lock lock{userContext->owner->lock};
    --userContext->references;
}

bool isUserContextBusy(const UserContextPtr& userContext) {
    std::scoped_lock lock{userContext->owner->lock};
    return userContext->references >= 2;
}

bool areUserContextRequestsBusy(const UserContextPtr& userContext) {
    std::scoped_lock lock{userContext->owner->lock};
    for (const auto& [id, request] : userContext->requests) {
        if (request->references > 0) {
            return true;
        }
    }
    return false;
}

// Finds the library context from the upper half of the id, then keeps its lock from the lookup to
// the erase, except while WaitStep sleeps. Callers must not already hold that lock, since the wait
// gives up a single hold.
s32 deleteUserContext(s32 userCtxId) {
    const ContextPtr context = findAndValidateContext(userCtxId >> 16);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    std::unique_lock lock{context->lock};
    const UserContextPtr user = findUserContext(context, userCtxId);
    if (user == nullptr) {
        lock.unlock();
        releaseContext(context);
        return kErrUserContextNotFound;
    }
    // Drops the user reference while the lock is still held, then unlocks before releaseContext.
    // Every exit after a successful lookup goes through here, so both references are returned.
    auto give_back = [&](s32 result) {
        --user->references;
        lock.unlock();
        releaseContext(context);
        return result;
    };
    if (!Sdk400()) {
        if (user->references >= 2 || areUserContextRequestsBusy(user)) {
            return give_back(kErrUserContextBusy);
        }
    } else {
        for (auto& [id, request] : user->requests) {
            // The requests are flagged before the wait, which ends only when each of their
            // reference counts has reached zero.
            request->aborted = true;
        }
        if (user->deleted) {
            return give_back(kErrUserContextNotFound);
        }
        user->deleted = true;
        while (user->references > 1 || areUserContextRequestsBusy(user)) {
            if (t_delivery_depth > 0) {
                // Clearing the mark makes the user context findable again, since the deletion did
                // not happen. The requests flagged above stay aborted.
                user->deleted = false;
                return give_back(kErrUserContextBusy);
            }
            WaitStep(*context);
        }
    }
    user->extendedPushEventCallbacks.clear();
    user->servicePushEventCallbacks.clear();
    user->pushEventCallbacks.clear();
    user->requests.clear();
    context->userContexts.erase(userCtxId);
    return give_back(0);
}

/// Runs `work` on the user context named by the id, with the reference
/// protocol: 0x80552904 / 0x80552905 when either is missing.
template <typename Work>
s32 WithUserContext(s32 userCtxId, Work work) {
    const ContextPtr context = findAndValidateContext(userCtxId >> 16);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const UserContextPtr user = findUserContext(context, userCtxId);
    if (user == nullptr) {
        releaseContext(context);
        return kErrUserContextNotFound;
    }
    // work runs without the context's lock, so it has to take the lock itself before it touches
    // shared fields. The two references keep both objects from being deleted under it, apart from
    // a termination that skips its wait.
    const s32 result = work(context, user);
    releaseUserContext(user);
    releaseContext(context);
    return result;
}

s32 registerNotificationCallback(s32 userCtxId, OrbisNpWebApiNotificationCallback cb, void* arg) {
    return WithUserContext(userCtxId, [&](const ContextPtr& context, const UserContextPtr& user) {
        std::scoped_lock lock{context->lock};
        // Callback and argument change under one lock, so a reader that takes the lock sees a
        // matching pair. Unregistering stores null in both and succeeds even when nothing was
        // registered.
        user->notificationCallback = cb;
        user->notificationArg = arg;
        return 0;
    });
}

s32 unregisterNotificationCallback(s32 userCtxId) {
    return registerNotificationCallback(userCtxId, nullptr, nullptr);
}

s32 createHandleInternal(const ContextPtr& context) {
    State& state = GetState();
    const s32 id = NextObjectId(state.handleCount);
    std::scoped_lock lock{context->lock};
    auto handle = std::make_shared<OrbisNpWebApiHandle>();
    handle->handleId = id;
    context->handles[id] = std::move(handle);
    // Timer entries exist only from this SDK version on, so setHandleTimeout reports handle not
    // found below it even for a valid handle.
    if (state.sdkVersion >= kSdk300) {
        auto timer = std::make_shared<OrbisNpWebApiTimerHandle>();
        timer->handleId = id;
        context->timerHandles[id] = std::move(timer);
    }
    return id;
}

s32 createHandle(s32 libCtxId) {
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const s32 id = createHandleInternal(context);
    releaseContext(context);
    return id;
}

// Adds a reference that releaseHandle must give back; on failure out is left unchanged. The
// deleting flag is not tested here, which lets deleteHandleInternal still abort a handle it has
// already marked.
s32 getHandle(const ContextPtr& context, s32 handleId, std::shared_ptr<OrbisNpWebApiHandle>& out) {
    std::scoped_lock lock{context->lock};
    const auto found = context->handles.find(handleId);
    if (found == context->handles.end()) {
        return kErrHandleNotFound;
    }
    ++found->second->references;
    out = found->second;
    return 0;
}

void releaseHandle(const ContextPtr& context, const std::shared_ptr<OrbisNpWebApiHandle>& handle) {
    if (handle == nullptr) {
        return;
    }
    std::scoped_lock lock{context->lock};
    --handle->references;
}

s32 setHandleTimeoutInternal(const ContextPtr& context, s32 handleId, u32 timeout) {
    std::scoped_lock lock{context->lock};
    const auto found = context->timerHandles.find(handleId);
    if (found == context->timerHandles.end()) {
        return kErrHandleNotFound;
    }
    // Only the length is stored. A deadline that is already running stays as it is until
    // startHandleTimer runs again.
    found->second->timeout = timeout;
    return 0;
}

s32 setHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout) {
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const s32 result = setHandleTimeoutInternal(context, handleId, timeout);
    releaseContext(context);
    return result;
}

void startHandleTimer(const ContextPtr& context, s32 handleId) {
    std::scoped_lock lock{context->lock};
    const auto found = context->timerHandles.find(handleId);
    if (found != context->timerHandles.end() && found->second->timeout != 0) {
        // With a process time of 5000000 and a timeout of 2000000 the deadline is 7000000. The
        // sweep compares strictly, so the handle can expire from 7000001 on.
        found->second->deadline = Libraries::Kernel::sceKernelGetProcessTime() + found->second->timeout;
    }
}

s32 abortHandle(s32 libCtxId, s32 handleId) {
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    std::shared_ptr<OrbisNpWebApiHandle> handle;
    const s32 result = getHandle(context, handleId, handle);
    if (result < 0) {
        releaseContext(context);
        return result;
    }
    {
        std::scoped_lock lock{context->lock};
        handle->aborted = true;
    }
    releaseHandle(context, handle);
    releaseContext(context);
    return 0;
}

s32 deleteHandleInternal(const ContextPtr& context, s32 handleId) {
    std::unique_lock lock{context->lock};
    const auto found = context->handles.find(handleId);
    if (found == context->handles.end()) {
        return kErrHandleNotFound;
    }
    // Keeps the handle alive and reachable while the lock is dropped below; the iterator may not
    // survive that, which is why the erase goes by id.
    const std::shared_ptr<OrbisNpWebApiHandle> handle = found->second;
    if (Sdk400()) {
        // A second deletion that arrives while the first one waits gets not found.
        if (handle->deleting) {
            return kErrHandleNotFound;
        }
        handle->deleting = true;
        // abortHandle takes globalMutex through its lookup. Calling it with the context's lock
        // held would reverse the order used by checkTimeout and deleteContext and could deadlock.
        lock.unlock();
        abortHandle(context->libCtxId, handleId);
        lock.lock();
        // When the wait is skipped, the entry is erased although references remain. Their holders
        // keep the object through shared pointers, and releaseHandle works on the pointer, not the
        // id.
        while (handle->references > 0 && t_delivery_depth == 0) {
            WaitStep(*context);
        }
    } else if (handle->references > 0) {
        return kErrHandleBusy;
    }
    context->handles.erase(handleId);
    if (GetState().sdkVersion >= kSdk300) {
        context->timerHandles.erase(handleId);
    }
    return 0;
}

s32 deleteHandle(s32 libCtxId, s32 handleId) {
    const ContextPtr context = findAndValidateContext(libCtxId);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const s32 result = deleteHandleInternal(context, handleId);
    releaseContext(context);
    return result;
}

void checkUserContextTimeout(const UserContextPtr& userContext) {
    std::scoped_lock lock{userContext->owner->lock};
    for (const auto& [id, request] : userContext->requests) {
        const u64 now = Libraries::Kernel::sceKernelGetProcessTime();
        // A deadline of 0 means that no time limit is running. The timedOut flag makes a request
        // expire once, and aborted is set with it so that a time-out also ends the request.
        if (!request->timedOut && request->deadline != 0 && request->deadline < now) {
            request->timedOut = true;
            request->aborted = true;
        }
    }
}

void checkContextTimeout(const ContextPtr& context) {
    const u64 now = Libraries::Kernel::sceKernelGetProcessTime();
    // abortHandle below takes globalMutex while this lock is held. That keeps the lock order only
    // because checkTimeout already holds globalMutex, so any other caller must hold it too.
    std::scoped_lock lock{context->lock};
    const auto users = context->userContexts;
    for (const auto& [id, user] : users) {
        checkUserContextTimeout(user);
    }
    const auto timers = context->timerHandles;
    for (const auto& [id, timer] : timers) {
        if (!timer->timedOut && timer->timeout != 0 && timer->deadline < now) {
            // Set before the abort so that later sweeps pass over this timer and do not abort the
            // handle again.
            timer->timedOut = true;
            abortHandle(context->libCtxId, id);
        }
    }
}

void checkTimeout() {
    State& state = GetState();
    const u64 now = Libraries::Kernel::sceKernelGetProcessTime();
    // Limits how often the sweep runs: after a check at 50000, a call at 50900 returns at once and
    // one at 51000 sweeps. Two threads may both get past this test, but globalMutex then runs
    // their sweeps one after the other.
    if (now < state.lastTimeoutCheck.load() + 1000) {
        return;
    }
    state.lastTimeoutCheck = now;
    std::scoped_lock lock{state.globalMutex};
    const auto contexts = state.contexts;
    for (const auto& [id, context] : contexts) {
        checkContextTimeout(context);
    }
}

Counters GetCounters() {
    State& state = GetState();
    std::scoped_lock lock{state.globalMutex};
    // The three atomic counters can move while globalMutex is held, since createUserContext and
    // createHandleInternal advance theirs without it. The values are therefore not a snapshot of a
    // single moment.
    return {state.libraryContextCount, state.userContextCount.load(), state.handleCount.load(),
            state.requestCount.load()};
}

void SetCounters(const Counters& counters) {
    State& state = GetState();
    std::scoped_lock lock{state.globalMutex};
    // Each counter holds the last number tried, not the next one: with handle set to 41, the next
    // handle created gets 42. Objects that already exist keep their ids.
    state.libraryContextCount = counters.libraryContext;
    state.userContextCount = counters.userContext;
    state.handleCount = counters.handle;
    state.requestCount = counters.request;
}

} // namespace Libraries::Np::NpWebApi
