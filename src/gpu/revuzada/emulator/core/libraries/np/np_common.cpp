/*
 * Implements the NpCommon exports over the kernel's pthread wrappers and builds a timer queue on
 * top of them. The mutex, condition and thread calls translate their arguments, run the wrapper
 * and pass its result through Mapped. A callout context owns one thread, one mutex, one condition
 * and a list of caller-owned entries sorted by due time. StartCallout links an entry and signals,
 * CalloutThreadMain unlinks what is due and runs its handler unlocked, and sceNpCalloutStopOnCtx
 * unlinks an entry before that. sceNpCalloutInitCtx must succeed before entries are started, and
 * sceNpCalloutTermCtx joins the thread before it destroys the locks.
 */
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_registration.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "gpu/shim/net_glue.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpCommon {

namespace {

namespace Kernel = Libraries::Kernel;

constexpr const char* Log = "Lib.NpCommon";
// This and the next code are compared with results that have already been through Mapped:
// 0x80020000 plus errno 16 here, plus errno 60 below.
constexpr s32 kKernelBusy = static_cast<s32>(0x80020010);
constexpr s32 kKernelTimedOut = static_cast<s32>(0x8002003C);
constexpr s32 kSdk250 = 0x02500000;
constexpr s32 kClockMonotonic = 4;

// A wrapper's positive errno as the kernel's code; negative codes pass.
s32 Mapped(int code) {
    return code > 0 ? Kernel::ErrnoToSceKernelError(code) : code;
}

// The caller's void* is itself the storage for the handle, so the wrappers get its address and can
// write the handle on init.
Kernel::QmNetMutex** MutexSlot(void** slot) {
    return reinterpret_cast<Kernel::QmNetMutex**>(slot);
}
Kernel::QmNetCond** CondSlot(void** slot) {
    return reinterpret_cast<Kernel::QmNetCond**>(slot);
}

// The opt and reserved bytes: 16 from offset 20.
const u8* OptBytes(const OrbisNpId* id) {
    return id->opt;
}

// Declared ahead because sceNpCalloutInitCtx needs its address; the body is in the second unnamed
// namespace, which is the same one within this source file.
void* CalloutThreadMain(void* argument);

// Adapts the out-parameter clock to the CalloutClock signature. A failing clock call leaves now
// untouched, so the result is then 0.
s64 SystemClock() {
    s64 now = 0;
    sceNpGetSystemClockUsec(&now);
    return now;
}

// Atomic because callout threads read it on each pass while SetCalloutClock may replace it. It
// never holds null.
std::atomic<CalloutClock> g_callout_clock{&SystemClock};

constexpr GeneratedRow kRegistration[] = {
#include "np/np_common_symbols.inc"
};

// Pairs each export name with its host function; RegisterLib hands this table over together with
// the generated rows.
const NamedFunction kFunctions[] = {
    {"sceNpCmpNpId", HleAddress(&sceNpCmpNpId)},
    {"sceNpCmpNpIdInOrder", HleAddress(&sceNpCmpNpIdInOrder)},
    {"sceNpCmpOnlineId", HleAddress(&sceNpCmpOnlineId)},
    {"sceNpCondDestroy", HleAddress(&sceNpCondDestroy)},
    {"sceNpCalloutInitCtx", HleAddress(&sceNpCalloutInitCtx)},
    {"sceNpCalloutTermCtx", HleAddress(&sceNpCalloutTermCtx)},
    {"sceNpLwMutexLock", HleAddress(&sceNpLwMutexLock)},
    {"sceNpLwMutexInit", HleAddress(&sceNpLwMutexInit)},
    {"sceNpLwMutexDestroy", HleAddress(&sceNpLwMutexDestroy)},
    {"sceNpLwMutexUnlock", HleAddress(&sceNpLwMutexUnlock)},
    {"sceNpMutexTryLock", HleAddress(&sceNpMutexTryLock)},
    {"sceNpJoinThread", HleAddress(&sceNpJoinThread)},
    {"sceNpCalloutStartOnCtx", HleAddress(&sceNpCalloutStartOnCtx)},
    {"sceNpCreateThread", HleAddress(&sceNpCreateThread)},
    {"sceNpIntIsValidOnlineId", HleAddress(&sceNpIntIsValidOnlineId)},
    {"sceNpLwMutexTryLock", HleAddress(&sceNpLwMutexTryLock)},
    {"sceNpCalloutStopOnCtx", HleAddress(&sceNpCalloutStopOnCtx)},
    {"sceNpMutexDestroy", HleAddress(&sceNpMutexDestroy)},
    {"sceNpCalloutStartOnCtx64", HleAddress(&sceNpCalloutStartOnCtx64)},
    {"sceNpMutexUnlock", HleAddress(&sceNpMutexUnlock)},
    {"sceNpGetSystemClockUsec", HleAddress(&sceNpGetSystemClockUsec)},
    {"sceNpCondInit", HleAddress(&sceNpCondInit)},
    {"sceNpMutexLock", HleAddress(&sceNpMutexLock)},
    {"sceNpGetPlatformType", HleAddress(&sceNpGetPlatformType)},
    {"sceNpCondTimedwait", HleAddress(&sceNpCondTimedwait)},
    {"sceNpMutexInit", HleAddress(&sceNpMutexInit)},
    {"sceNpCondSignal", HleAddress(&sceNpCondSignal)},
    {"sceNpGetSdkVersion", HleAddress(&sceNpGetSdkVersion)},
};

} // namespace

// Affects later clock reads only. Due times already stored in entries are not recomputed, and a
// sleeping callout thread is not woken.
void SetCalloutClock(CalloutClock clock) {
    g_callout_clock = clock != nullptr ? clock : &SystemClock;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddGeneratedSymbols(sym, kRegistration, kFunctions, "libSceNpCommon");
}

s32 sceNpCmpOnlineId(const OrbisNpOnlineId* a, const OrbisNpOnlineId* b) {
    if (a == nullptr || b == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return CompareHandles(*a, *b) == 0 ? 0 : ORBIS_NP_UTIL_ERROR_NOT_MATCH;
}

// A match needs equal handles and also equal opt and reserved bytes, so two ids with the same
// online id can still differ.
s32 sceNpCmpNpId(const OrbisNpId* a, const OrbisNpId* b) {
    if (a == nullptr || b == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (CompareHandles(a->handle, b->handle) != 0 || std::memcmp(OptBytes(a), OptBytes(b), 16) != 0) {
        return ORBIS_NP_UTIL_ERROR_NOT_MATCH;
    }
    return 0;
}

// The answer goes to order and the return value only reports bad arguments. Less, equal and
// greater are stored as 0xFFFFFFFF, 0 and 1.
s32 sceNpCmpNpIdInOrder(const OrbisNpId* a, const OrbisNpId* b, u32* order) {
    if (a == nullptr || b == nullptr || order == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    // The handle decides first; the 16 trailing bytes only break a tie.
    int result = CompareHandles(a->handle, b->handle);
    if (result == 0) {
        // memcmp compares as unsigned bytes, in order.
        result = std::memcmp(OptBytes(a), OptBytes(b), 16);
    }
    *order = static_cast<u32>(result < 0 ? -1 : result > 0 ? 1 : 0);
    return 0;
}

s32 sceNpGetPlatformType(const OrbisNpId* np_id) {
    if (np_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    // The platform tag is the four bytes at opt[4] to opt[7].
    const u8* platform = np_id->opt + 4;
    // A tag that starts with a zero byte counts as no platform and gives 0, not an error.
    if (platform[0] == 0) {
        return 0;
    }
    // Four bytes are compared, so the terminator is part of the match and a tag of "ps3x" is
    // refused. "psp2" below fills all four bytes and has no terminator.
    if (std::memcmp(platform, "ps3\0", 4) == 0) {
        return 1;
    }
    if (std::memcmp(platform, "ps4\0", 4) == 0) {
        return 3;
    }
    if (std::memcmp(platform, "psp2", 4) == 0) {
        return 2;
    }
    return ORBIS_NP_ERROR_INVALID_PLATFORM_TYPE;
}

// Answers 1 or 0, never an error code; null counts as invalid.
s32 sceNpIntIsValidOnlineId(const OrbisNpOnlineId* online_id) {
    if (online_id == nullptr || online_id->term != 0) {
        return 0;
    }
    // Bounded by the array size because a name may fill data completely without a terminator
    // inside it.
    const std::size_t length = strnlen(online_id->data, sizeof(online_id->data));
    if (length < 3 || length > 16) {
        return 0;
    }
    // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (!alnum(online_id->data[0])) {
        return 0;
    }
    // Starts at 1 because the first character has the stricter rule: "a_1" passes, "_a1" fails
    // there, and "ab" has already failed on length.
    for (std::size_t i = 1; i < length; ++i) {
        const char c = online_id->data[i];
        if (!alnum(c) && c != '_' && c != '-') {
            return 0;
        }
    }
    return 1;
}

// Returns the number of characters written, without the terminator. The buffer must hold 8 bytes.
s32 sceNpGetSdkVersion(char* buffer) {
    u8 record[64] = {};
    // The record starts zeroed, so if the call fills nothing in, the text becomes "0.00".
    Kernel::sceKernelGetSystemSwVersion(record);
    u32 word = 0;
    std::memcpy(&word, record + 36, sizeof(word));
    // Each version part is two decimal digits held in two nibbles. A word of 0x05050001 gives
    // major 10*0+5 and minor 10*0+5, printed as "5.05". Even nibbles of 15 give "165.165", which
    // with its terminator just fits the 8 bytes.
    const int major = 10 * ((word >> 28) & 0xF) + ((word >> 24) & 0xF);
    const int minor = 10 * ((word >> 20) & 0xF) + ((word >> 16) & 0xF);
    const int written = std::snprintf(buffer, 8, "%d.%02d", major, minor);
    LOG_DEBUG(Log, "called, version = {}", buffer);
    return written;
}

s32 sceNpGetSystemClockUsec(s64* usec) {
    // Seconds, then nanoseconds: 2 s and 500000 ns become 2000500 microseconds. On failure the
    // caller's value is left as it was.
    s64 timespec[2] = {};
    const s32 code = Kernel::sceKernelClockGettime(kClockMonotonic, timespec);
    if (code != 0) {
        return code;
    }
    *usec = timespec[0] * 1'000'000 + timespec[1] / 1000;
    return 0;
}

s32 sceNpMutexInit(void** mutex, const char* name, u64 flags) {
    LOG_DEBUG(Log, "called, mutex = {}, name = {}, flags = {:#x}", static_cast<void*>(mutex),
              name != nullptr ? name : "", flags);
    Kernel::QmNetMutexAttr* attr = nullptr;
    int code = Kernel::posix_pthread_mutexattr_init(&attr);
    if (code != 0) {
        return Mapped(code);
    }
    // Bit 0 selects mutex type 2; the other flag bits are only logged.
    if ((flags & 1) != 0) {
        code = Kernel::posix_pthread_mutexattr_settype(&attr, 2);
    }
    // If setting the type failed, the mutex is not created, but control still reaches the
    // attribute's destruction below.
    if (code == 0) {
        code = Kernel::scePthreadMutexInit(MutexSlot(mutex), &attr, name);
    }
    // The result of the destroy is dropped so that the code from the steps above is what the
    // caller sees.
    Kernel::posix_pthread_mutexattr_destroy(&attr);
    return Mapped(code);
}

s32 sceNpMutexDestroy(void** mutex) {
    LOG_DEBUG(Log, "called, mutex = {}", static_cast<void*>(mutex));
    return Mapped(Kernel::posix_pthread_mutex_destroy(MutexSlot(mutex)));
}

s32 sceNpMutexLock(void** mutex) {
    LOG_TRACE(Log, "called, mutex = {}", static_cast<void*>(mutex));
    return Mapped(Kernel::posix_pthread_mutex_lock(MutexSlot(mutex)));
}

s32 sceNpMutexUnlock(void** mutex) {
    LOG_TRACE(Log, "called, mutex = {}", static_cast<void*>(mutex));
    return Mapped(Kernel::posix_pthread_mutex_unlock(MutexSlot(mutex)));
}

s32 sceNpMutexTryLock(void** mutex) {
    LOG_TRACE(Log, "called, mutex = {}", static_cast<void*>(mutex));
    // Mapped runs first, since kKernelBusy is the kernel form of the code. Only that one becomes
    // an NP error; other failures stay kernel codes.
    const s32 code = Mapped(Kernel::posix_pthread_mutex_trylock(MutexSlot(mutex)));
    return code == kKernelBusy ? ORBIS_NP_ERROR_BUSY : code;
}

// The Lw calls forward to the plain mutex calls, so both families share one kind of handle and the
// same error codes.
s32 sceNpLwMutexInit(void** mutex, const char* name, u64 flags) {
    return sceNpMutexInit(mutex, name, flags);
}
s32 sceNpLwMutexDestroy(void** mutex) {
    return sceNpMutexDestroy(mutex);
}
s32 sceNpLwMutexLock(void** mutex) {
    return sceNpMutexLock(mutex);
}
s32 sceNpLwMutexUnlock(void** mutex) {
    return sceNpMutexUnlock(mutex);
}
s32 sceNpLwMutexTryLock(void** mutex) {
    return sceNpMutexTryLock(mutex);
}

// The flags are logged and have no other effect.
s32 sceNpCondInit(void** cond, const char* name, u64 flags) {
    LOG_DEBUG(Log, "called, cond = {}, name = {}, flags = {:#x}", static_cast<void*>(cond),
              name != nullptr ? name : "", flags);
    Kernel::QmNetCondAttr* attr = nullptr;
    int code = Kernel::posix_pthread_condattr_init(&attr);
    if (code != 0) {
        return Mapped(code);
    }
    code = Kernel::scePthreadCondInit(CondSlot(cond), &attr, name);
    Kernel::posix_pthread_condattr_destroy(&attr);
    return Mapped(code);
}

s32 sceNpCondDestroy(void** cond) {
    LOG_DEBUG(Log, "called, cond = {}", static_cast<void*>(cond));
    return Mapped(Kernel::posix_pthread_cond_destroy(CondSlot(cond)));
}

s32 sceNpCondSignal(void** cond) {
    LOG_DEBUG(Log, "called, cond = {}", static_cast<void*>(cond));
    return Mapped(Kernel::posix_pthread_cond_signal(CondSlot(cond)));
}

s32 sceNpCondTimedwait(void** cond, void** mutex, u32 usec) {
    LOG_DEBUG(Log, "called, cond = {}, mutex = {}, usec = {}", static_cast<void*>(cond),
              static_cast<void*>(mutex), usec);
    // Zero has to take the unlimited wait here; passed on as a relative timeout it would ask for
    // no wait at all.
    if (usec == 0) {
        return Mapped(Kernel::posix_pthread_cond_wait(CondSlot(cond), MutexSlot(mutex)));
    }
    const s32 code = Mapped(Kernel::posix_pthread_cond_reltimedwait_np(CondSlot(cond), MutexSlot(mutex), usec));
    return code == kKernelTimedOut ? ORBIS_NP_ERROR_TIMEDOUT : code;
}

// Builds a thread attribute step by step and creates the thread only if the last code is 0.
// Priority 0 and affinity mask 0 mean the attribute keeps its default for that setting.
s32 sceNpCreateThread(void** thread, OrbisNpThreadEntry entry, void* arg, s32 priority, u64 stack_size,
                      u64 affinity_mask, const char* name) {
    LOG_DEBUG(Log, "called, name = {}, priority = {}, stack_size = {:#x}, affinity_mask = {:#x}",
              name != nullptr ? name : "", priority, stack_size, affinity_mask);
    Kernel::QmNetThreadAttr* attr = nullptr;
    int code = Kernel::posix_pthread_attr_init(&attr);
    if (code != 0) {
        return Mapped(code);
    }
    code = Kernel::posix_pthread_attr_setstacksize(&attr, stack_size);
    if (code == 0 && priority != 0) {
        s32 sdk = 0;
        // The inherit and policy settings are applied only when the compiled SDK version can be
        // read and is at least kSdk250. Otherwise only the priority is set.
        if (Kernel::sceKernelGetCompiledSdkVersion(&sdk) == 0 && sdk >= kSdk250) {
            code = Kernel::posix_pthread_attr_setinheritsched(&attr, 0);
            if (code == 0) {
                code = Kernel::posix_pthread_attr_setschedpolicy(&attr, 1);
            }
        }
        if (code >= 0) {
            const s32 param = priority;
            code = Kernel::posix_pthread_attr_setschedparam(&attr, &param);
        }
    }
    if (code == 0 && affinity_mask != 0) {
        code = Kernel::scePthreadAttrSetaffinity(&attr, affinity_mask);
    }
    if (code == 0) {
        code = Kernel::posix_pthread_create_name_np(reinterpret_cast<Kernel::QmNetThread**>(thread), &attr,
                                                    entry, arg, name);
    }
    // Reached on success and on failure once the attribute exists, so it is released either way.
    Kernel::posix_pthread_attr_destroy(&attr);
    return Mapped(code);
}

s32 sceNpJoinThread(void* thread, void** result) {
    LOG_DEBUG(Log, "called, thread = {}", thread);
    return Mapped(Kernel::posix_pthread_join(static_cast<Kernel::QmNetThread*>(thread), result));
}

s32 sceNpCalloutInitCtx(OrbisNpCalloutContext* ctx, const char* name, u64 stack_size, s32 priority,
                        u64 affinity_mask) {
    LOG_DEBUG(Log, "called, ctx = {}, name = {}", static_cast<void*>(ctx), name != nullptr ? name : "");
    // This reads the caller's memory before anything is written, so a new context must arrive with
    // started at 0, normally by being zeroed.
    if (ctx->started > 0) {
        return ORBIS_NP_CALLOUT_ERROR_ALREADY_INITIALIZED;
    }
    // The new thread reads both fields as soon as it runs, so they are reset before it is created.
    ctx->stop_request = 0;
    ctx->head = nullptr;
    s32 code = sceNpMutexInit(&ctx->mutex, name, 1);
    if (code != 0) {
        return code;
    }
    code = sceNpCondInit(&ctx->cond, name, 0);
    if (code != 0) {
        // Each failure undoes the steps already done, in reverse order.
        sceNpMutexDestroy(&ctx->mutex);
        return code;
    }
    // Priority and stack size swap places here compared with this function's own parameters.
    code = sceNpCreateThread(&ctx->thread, &CalloutThreadMain, ctx, priority, stack_size, affinity_mask, name);
    if (code != 0) {
        sceNpCondDestroy(&ctx->cond);
        sceNpMutexDestroy(&ctx->mutex);
        return code;
    }
    // Set last, so a failed init leaves the context refused by the start and stop calls. The
    // callout thread does not look at it.
    ctx->started = 1;
    return 0;
}

namespace {

// Compares addresses, not contents. The caller must hold ctx->mutex, as the list may change
// otherwise.
bool IsPending(const OrbisNpCalloutContext* ctx, const OrbisNpCalloutEntry* entry) {
    for (const OrbisNpCalloutEntry* e = ctx->head; e != nullptr; e = e->next) {
        if (e == entry) {
            return true;
        }
    }
    return false;
}

s32 StartCallout(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, s64 delay_usec,
                 OrbisNpCalloutFunc handler, void* arg) {
    if (ctx->started <= 0) {
        return ORBIS_NP_CALLOUT_ERROR_NOT_INITIALIZED;
    }
    // Read before taking the lock, so time spent waiting for the lock counts towards the delay. A
    // clock of 1000 and a delay of 500 give a due time of 1500 however late the lock comes.
    const s64 now = g_callout_clock.load()();
    sceNpMutexLock(&ctx->mutex);
    // Linking an entry twice would overwrite its next pointer and corrupt the list. The entry must
    // also stay alive while it is linked, since the list uses the caller's memory.
    if (IsPending(ctx, entry)) {
        sceNpMutexUnlock(&ctx->mutex);
        return ORBIS_NP_CALLOUT_ERROR_ALREADY_PENDING;
    }
    entry->next = nullptr;
    entry->handler = handler;
    entry->arg = arg;
    entry->due_usec = now + delay_usec;
    // Before the first entry due at or after it: among equal due times the
    // newest runs first.
    OrbisNpCalloutEntry** link = &ctx->head;
    // With entries due at 100 and 200, a new one due at 200 lands between them.
    while (*link != nullptr && (*link)->due_usec < entry->due_usec) {
        link = &(*link)->next;
    }
    entry->next = *link;
    *link = entry;
    // The thread may be asleep until a later due time, or without limit on an empty list; the
    // signal makes it look at the head again.
    sceNpCondSignal(&ctx->cond);
    sceNpMutexUnlock(&ctx->mutex);
    return 0;
}

// Holds ctx->mutex for the whole loop except while waiting and while a handler runs. Entries not
// yet due when a stop is seen are left unfired.
void* CalloutThreadMain(void* argument) {
    auto* ctx = static_cast<OrbisNpCalloutContext*>(argument);
    sceNpMutexLock(&ctx->mutex);
    for (;;) {
        const s64 now = g_callout_clock.load()();
        OrbisNpCalloutEntry* head = ctx->head;
        if (head == nullptr) {
            // Tested before the wait as well as after it: a stop signalled before this thread got
            // here would otherwise be missed and the wait would never end.
            if (ctx->stop_request != 0) {
                break;
            }
            sceNpCondTimedwait(&ctx->cond, &ctx->mutex, 0);
            if (ctx->stop_request != 0) {
                break;
            }
            continue;
        }
        // Comes before the stop test below, so after a handler returns, entries already due still
        // run even if a stop was requested meanwhile.
        if (head->due_usec <= now) {
            // The entry is unlinked and its handler and argument copied before the unlock. From
            // then on the thread does not touch it, so the handler may start it again or release
            // it.
            ctx->head = head->next;
            head->next = nullptr;
            const OrbisNpCalloutFunc handler = head->handler;
            void* const arg = head->arg;
            // Handlers run unlocked, so a slow one does not block other threads that start or stop
            // callouts.
            sceNpMutexUnlock(&ctx->mutex);
            if (handler != nullptr) {
                handler(arg);
            }
            sceNpMutexLock(&ctx->mutex);
            continue;
        }
        if (ctx->stop_request != 0) {
            break;
        }
        // Positive here because due entries were handled above, so the wait never becomes 0, which
        // would mean no limit. Longer waits are cut to the 32-bit maximum, about 71 minutes; the
        // loop then wakes early, finds nothing due and waits again.
        const s64 wait = head->due_usec - now;
        sceNpCondTimedwait(&ctx->cond, &ctx->mutex, static_cast<u32>(wait > 0xFFFFFFFFll ? 0xFFFFFFFFll : wait));
        if (ctx->stop_request != 0) {
            break;
        }
    }
    sceNpMutexUnlock(&ctx->mutex);
    return nullptr;
}

} // namespace

s32 sceNpCalloutStartOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, u32 delay_usec,
                           OrbisNpCalloutFunc handler, void* arg) {
    LOG_DEBUG(Log, "called, ctx = {}, entry = {}, delay = {}", static_cast<void*>(ctx),
              static_cast<void*>(entry), delay_usec);
    return StartCallout(ctx, entry, static_cast<s64>(delay_usec), handler, arg);
}

s32 sceNpCalloutStartOnCtx64(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, s64 delay_usec,
                             OrbisNpCalloutFunc handler, void* arg) {
    LOG_DEBUG(Log, "called, ctx = {}, entry = {}, delay = {}", static_cast<void*>(ctx),
              static_cast<void*>(entry), delay_usec);
    return StartCallout(ctx, entry, delay_usec, handler, arg);
}

// Reports through removed whether the entry was still pending. An entry the thread has already
// taken gives 0, and its handler may still be running when this returns.
s32 sceNpCalloutStopOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, u32* removed) {
    LOG_DEBUG(Log, "called, ctx = {}, entry = {}", static_cast<void*>(ctx), static_cast<void*>(entry));
    if (ctx->started <= 0) {
        return ORBIS_NP_CALLOUT_ERROR_NOT_INITIALIZED;
    }
    sceNpMutexLock(&ctx->mutex);
    bool found = false;
    // Walking the address of each link lets the head and a middle entry be unlinked by the same
    // assignment.
    for (OrbisNpCalloutEntry** link = &ctx->head; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            found = true;
            break;
        }
    }
    sceNpMutexUnlock(&ctx->mutex);
    if (removed != nullptr) {
        *removed = found ? 1 : 0;
    }
    return 0;
}

// Must be called from a thread other than the callout thread, since it joins that one. A context
// that is not started is left alone.
void sceNpCalloutTermCtx(OrbisNpCalloutContext* ctx) {
    LOG_DEBUG(Log, "called, ctx = {}", static_cast<void*>(ctx));
    if (ctx->started <= 0) {
        return;
    }
    // The flag changes under the lock, so the thread cannot test it, find it clear and then sleep
    // through the signal.
    sceNpMutexLock(&ctx->mutex);
    ctx->stop_request = 1;
    sceNpCondSignal(&ctx->cond);
    sceNpMutexUnlock(&ctx->mutex);
    // The thread uses the mutex and condition until it ends, so they may only be destroyed after
    // the join.
    sceNpJoinThread(ctx->thread, nullptr);
    sceNpCondDestroy(&ctx->cond);
    sceNpMutexDestroy(&ctx->mutex);
    // Allows the context to be initialized again; the init also clears the list left over from
    // this run.
    ctx->started = 0;
}

} // namespace Libraries::Np::NpCommon
