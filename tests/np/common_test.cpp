// NpCommon's comparisons, platform and online-id checks, version text, locks
// and conditions, and its 55 records against the console's published NIDs.

#include <pthread.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_common.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/thread/thread.h"

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpCommon;

// Copies at most 16 bytes and leaves the rest zero, term included. A text of 16 characters fills
// data with no zero byte in it; a longer one is cut.
OrbisNpOnlineId OnlineId(const char* text) {
    OrbisNpOnlineId id{};
    std::memcpy(id.data, text, std::min<std::size_t>(std::strlen(text), 16));
    return id;
}

OrbisNpId NpId(const char* text) {
    OrbisNpId id{};
    id.handle = OnlineId(text);
    return id;
}

TEST(Compare, OnlineIdsCompareTheirHandlesOnly) {
    OrbisNpOnlineId a = OnlineId("hunter");
    OrbisNpOnlineId b = OnlineId("hunter");
    b.term = 'x';
    b.dummy[2] = 7;
    // "hunter" ends at index 6, so this byte lies behind the end of the text and must not count.
    // The comparison stops at the first zero.
    a.data[10] = 'q';  // after the first zero byte
    EXPECT_EQ(sceNpCmpOnlineId(&a, &b), 0);
    const OrbisNpOnlineId c = OnlineId("huntress");
    EXPECT_EQ(sceNpCmpOnlineId(&a, &c), ORBIS_NP_UTIL_ERROR_NOT_MATCH);
    EXPECT_EQ(sceNpCmpOnlineId(nullptr, &c), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    // Sixteen characters without a terminator inside.
    const OrbisNpOnlineId d = OnlineId("abcdefghijklmnop");
    OrbisNpOnlineId e = d;
    // With all 16 characters equal the comparison must end there; reading on into term would make
    // these two differ.
    e.term = 'z';
    EXPECT_EQ(sceNpCmpOnlineId(&d, &e), 0);
}

TEST(Compare, NpIdsCompareOptAndReservedBytesToo) {
    const OrbisNpId a = NpId("hunter");
    OrbisNpId b = a;
    b.handle.dummy[0] = 3;  // padding is not compared
    EXPECT_EQ(sceNpCmpNpId(&a, &b), 0);
    // The handle takes 20 bytes (16 of data, term and 3 of padding), which puts opt[2] at byte 22.
    b.opt[2] = 1;  // byte 22
    EXPECT_EQ(sceNpCmpNpId(&a, &b), ORBIS_NP_UTIL_ERROR_NOT_MATCH);
    // Starts again from an equal pair, so that the reserved byte is the only difference.
    b = a;
    b.reserved[7] = 1;
    EXPECT_EQ(sceNpCmpNpId(&a, &b), ORBIS_NP_UTIL_ERROR_NOT_MATCH);
    EXPECT_EQ(sceNpCmpNpId(&a, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
}

TEST(Compare, OrderByHandleThenOptBytes) {
    struct Case {
        const char* a;
        const char* b;
        u8 opt_a;
        u8 opt_b;
        s32 order;
    };
    // The opt bytes compare as unsigned: 0x80 is above 0x7F, where signed bytes would give -128
    // below 127 and turn the result round. The last case shows that the handle decides first: "ab"
    // sorts before "abc" although its opt byte is the larger one, 9 against 0.
    for (const Case& c : {Case{"alpha", "beta", 0, 0, -1}, Case{"beta", "alpha", 0, 0, 1},
                          Case{"same", "same", 1, 2, -1}, Case{"same", "same", 0x80, 0x7F, 1},
                          Case{"same", "same", 5, 5, 0}, Case{"ab", "abc", 9, 0, -1}}) {
        OrbisNpId a = NpId(c.a);
        OrbisNpId b = NpId(c.b);
        a.opt[0] = c.opt_a;
        b.opt[0] = c.opt_b;
        u32 order = 99;
        EXPECT_EQ(sceNpCmpNpIdInOrder(&a, &b, &order), 0);
        // The order is stored through a u32 pointer, so -1 arrives as 0xFFFFFFFF and is cast back
        // for the comparison.
        EXPECT_EQ(static_cast<s32>(order), c.order) << c.a << " " << c.b;
    }
    OrbisNpId a = NpId("x");
    EXPECT_EQ(sceNpCmpNpIdInOrder(&a, &a, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
}

TEST(Validity, OnlineIdText) {
    struct Case {
        const char* text;
        s32 valid;
    };
    // The cases mark the limits: two characters are too few and three enough, sixteen still pass,
    // a letter or digit must come first, and after it '-' and '_' are accepted too.
    for (const Case& c : {Case{"ab", 0}, Case{"abc", 1}, Case{"_abc", 0}, Case{"-abc", 0}, Case{"ab!c", 0},
                          Case{"Hunter-01_x", 1}, Case{"9lives", 1}, Case{"abcdefghijklmnop", 1},
                          Case{"ab c", 0}, Case{"", 0}}) {
        const OrbisNpOnlineId id = OnlineId(c.text);
        EXPECT_EQ(sceNpIntIsValidOnlineId(&id), c.valid) << c.text;
    }
    OrbisNpOnlineId unterminated = OnlineId("hunter");
    // The text itself is valid; the nonzero term alone makes the id invalid.
    unterminated.term = 'x';
    EXPECT_EQ(sceNpIntIsValidOnlineId(&unterminated), 0);
    // The result is a yes or no, so null gives 0 here and not an error code as in the comparisons.
    EXPECT_EQ(sceNpIntIsValidOnlineId(nullptr), 0);
}

TEST(Platform, FromTheSecondHalfOfTheOptBytes) {
    struct Case {
        // Four plain characters without a terminator, since "psp2" uses all of them.
        const char bytes[4];
        s32 platform;
    };
    // A zero first byte gives 0 whatever follows it. Otherwise all four bytes must match:
    // 'p','s','4',0 is 3, but with 'x' in the last place it is an invalid platform.
    for (const Case& c : {Case{{0, 's', '4', 0}, 0}, Case{{'p', 's', '3', 0}, 1}, Case{{'p', 's', '4', 0}, 3},
                          Case{{'p', 's', 'p', '2'}, 2}, Case{{'p', 's', '5', 0}, ORBIS_NP_ERROR_INVALID_PLATFORM_TYPE},
                          Case{{'p', 's', '4', 'x'}, ORBIS_NP_ERROR_INVALID_PLATFORM_TYPE}}) {
        OrbisNpId id = NpId("hunter");
        std::memcpy(id.opt + 4, c.bytes, 4);
        EXPECT_EQ(sceNpGetPlatformType(&id), c.platform);
    }
    EXPECT_EQ(sceNpGetPlatformType(nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
}

TEST(Version, ElevenPointZeroZero) {
    char buffer[8];
    // Filled with nonzero bytes so that the string comparison holds only if the call writes the
    // terminator itself. The returned 5 is the length without it.
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(sceNpGetSdkVersion(buffer), 5);
    EXPECT_STREQ(buffer, "11.00");
}

TEST(Clock, MicrosecondsOfTheSteadyClock) {
    s64 first = 0, second = 0;
    ASSERT_EQ(sceNpGetSystemClockUsec(&first), 0);
    // Read between the two calls. As the steady clock does not run backwards, first <= host <=
    // second holds only if the calls use the same epoch and the same unit.
    const s64 host = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    ASSERT_EQ(sceNpGetSystemClockUsec(&second), 0);
    EXPECT_LE(first, host);
    EXPECT_LE(host, second);
}

TEST(Mutex, RelockOfAPlainMutexIsDeadlockAndARecursiveOneCounts) {
    void* plain = nullptr;
    ASSERT_EQ(sceNpMutexInit(&plain, "plain", 0), 0);
    EXPECT_EQ(sceNpMutexLock(&plain), 0);
    // The literal is above the s32 maximum; the cast gives the negative value that the call
    // returns.
    EXPECT_EQ(sceNpMutexLock(&plain), static_cast<s32>(0x8002000B));
    // The refused relock added no hold, so one unlock is enough before the mutex is destroyed.
    EXPECT_EQ(sceNpMutexUnlock(&plain), 0);
    EXPECT_EQ(sceNpMutexDestroy(&plain), 0);

    void* recursive = nullptr;
    ASSERT_EQ(sceNpLwMutexInit(&recursive, "recursive", 1), 0);
    EXPECT_EQ(sceNpLwMutexLock(&recursive), 0);
    EXPECT_EQ(sceNpLwMutexLock(&recursive), 0);
    // A try-lock by the owner counts like a lock, which makes three holds and three unlocks.
    EXPECT_EQ(sceNpLwMutexTryLock(&recursive), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sceNpLwMutexUnlock(&recursive), 0);
    }
    EXPECT_EQ(sceNpLwMutexDestroy(&recursive), 0);

    // The slot exists but holds no mutex; this is not the same as passing a null pointer to the
    // slot.
    void* null_slot = nullptr;
    EXPECT_EQ(sceNpMutexLock(&null_slot), static_cast<s32>(0x80020016));
}

TEST(Mutex, TryLockOfAMutexHeldElsewhereIsBusy) {
    void* mutex = nullptr;
    ASSERT_EQ(sceNpMutexInit(&mutex, "held", 0), 0);
    ASSERT_EQ(sceNpMutexLock(&mutex), 0);
    s32 plain = 0, light = 0;
    // Tried from another thread because the owner would meet the relock rule instead. Joining at
    // once makes both results readable here. The two try-locks work on the same slot, though
    // sceNpMutexInit made it.
    std::thread([&] {
        plain = sceNpMutexTryLock(&mutex);
        light = sceNpLwMutexTryLock(&mutex);
    }).join();
    EXPECT_EQ(plain, ORBIS_NP_ERROR_BUSY);
    EXPECT_EQ(light, ORBIS_NP_ERROR_BUSY);
    EXPECT_EQ(sceNpMutexUnlock(&mutex), 0);
    std::thread([&] {
        plain = sceNpMutexTryLock(&mutex);
        // The thread that took the mutex has to release it, or it would still be held when it is
        // destroyed below.
        sceNpMutexUnlock(&mutex);
    }).join();
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(sceNpMutexDestroy(&mutex), 0);
}

TEST(Cond, ATimedWaitWithoutSignalRunsOut) {
    void* mutex = nullptr;
    void* cond = nullptr;
    ASSERT_EQ(sceNpMutexInit(&mutex, "m", 0), 0);
    ASSERT_EQ(sceNpCondInit(&cond, "c", 0), 0);
    // A condition wait needs its mutex held by the caller; the wait gives it up and takes it again
    // before it returns.
    ASSERT_EQ(sceNpMutexLock(&mutex), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceNpCondTimedwait(&cond, &mutex, 1000), ORBIS_NP_ERROR_TIMEDOUT);
    // The timeout is in microseconds. Only the lower bound is checked, as a loaded host may wake
    // the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1000));
    // The mutex is held again after the wait.
    s32 other = 0;
    // Asked from another thread, where a mutex that is held answers busy.
    std::thread([&] { other = sceNpMutexTryLock(&mutex); }).join();
    EXPECT_EQ(other, ORBIS_NP_ERROR_BUSY);
    EXPECT_EQ(sceNpMutexUnlock(&mutex), 0);
    EXPECT_EQ(sceNpCondDestroy(&cond), 0);
    EXPECT_EQ(sceNpMutexDestroy(&mutex), 0);
    void* null_cond = nullptr;
    EXPECT_EQ(sceNpCondSignal(&null_cond), static_cast<s32>(0x80020016));
}

// The number travels inside the pointer value itself, so there is no object to keep alive: 21 goes
// in and 42 comes out through the join.
void* Doubles(void* argument) {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(argument) * 2);
}

// Written by the new thread and read after the join. The name buffer is larger than the 16 bytes
// Linux allows a thread name, so a cut cannot come from the buffer, and -1 shows that nothing was
// stored.
struct SeenInThread {
    char host_name[32] = {};
    int guest_tls = -1;
};

// Both calls ask about the calling thread, so this has to run as the thread's entry function.
void* Looks(void* argument) {
    auto* seen = static_cast<SeenInThread*>(argument);
    pthread_getname_np(pthread_self(), seen->host_name, sizeof(seen->host_name));
    seen->guest_tls = runtime_thread_has_guest_tls();
    return nullptr;
}

// Callout handlers are game code: the thread must reach its own thread
// control block, as the game's threads do.
TEST(Thread, IsAGuestThreadWithItsHostNameCutToFifteenBytes) {
    SeenInThread seen;
    void* thread = nullptr;
    ASSERT_EQ(sceNpCreateThread(&thread, &Looks, &seen, 0, 0, 0, "SceNpSignalingCallout"), 0);
    // The join comes before seen is read, as the thread writes to it on this stack. A null result
    // pointer is accepted.
    ASSERT_EQ(sceNpJoinThread(thread, nullptr), 0);
    EXPECT_EQ(seen.guest_tls, 1);
    // The host name becomes "SceNpSignalingC". Linux refuses a longer name instead of cutting it,
    // so it has to be shortened before it is set.
    EXPECT_STREQ(seen.host_name, std::string("SceNpSignalingCallout").substr(0, 15).c_str());
}

TEST(Thread, RunsAndJoinsWithItsResult) {
    void* thread = nullptr;
    // The long name must not make the creation fail.
    ASSERT_EQ(sceNpCreateThread(&thread, &Doubles, reinterpret_cast<void*>(21), 700, 0x10000, 1,
                                "a-thread-name-longer-than-fifteen"),
              0);
    void* result = nullptr;
    EXPECT_EQ(sceNpJoinThread(thread, &result), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 42u);
    EXPECT_EQ(sceNpJoinThread(nullptr, &result), static_cast<s32>(0x80020016));
}

// libSceNpCommon's NIDs as the console publishes them, in registration order
// (under libSceNpCommonCompat, then libSceNpCommon, then sceNpGetSdkVersion).
constexpr const char* kCommonNids[] = {
    "i8UmXTSq7N4", "TcwEFnakiSc", "dj+O5aD2a0Q", "1a+iY5YUJcI", "9+m5nRdJ-wQ", "AqJ4xkWsV+I", "18j+qk6dRwk",
    "1CiXI-MyEKs", "4zxevggtYrQ", "CQG2oyx1-nM", "DuslmoqQ+nk", "EjMsfO3GCIA", "fClnlkZmA6k", "fhJ5uKzcn0w",
    "hkeX9iuCwlI", "hp0kVgu5Fxw", "in19gH7G040", "lQ11BpMM4LU", "lpr66Gby8dQ", "oZyb9ktuCpA", "PVVsRmMkO1g",
    "q2tsVO3lM4A", "r9Bet+s6fKc", "sXVQUIGmk2U", "ss2xO9IJxKQ", "uEwag-0YZPc", "uMJFOA62mVU",
};

TEST(Registration, TheRecordsAreThePublishedNidsInOrder) {
    // Other registrations may already be in the table, so the records are counted and indexed from
    // here.
    const std::uint32_t first = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    // 27 NIDs under each of two library names, plus the one for sceNpGetSdkVersion.
    ASSERT_EQ(Core::Loader::SymbolCount() - first, 55u);
    for (std::uint32_t i = 0; i < 55; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        // The list is gone through twice: record 27 is entry 0 again, record 53 is entry 26, and
        // record 54 is the single extra one.
        const char* nid = i < 54 ? kCommonNids[i % 27] : "Pglk7zFj0DI";
        EXPECT_EQ(record.nid, nid) << "record " << i;
        EXPECT_EQ(record.library, i < 27 ? "libSceNpCommonCompat" : "libSceNpCommon") << "record " << i;
        EXPECT_EQ(record.module, "libSceNpCommon");
        if (i < 27) {
            // Both library names must lead to the same function, so record i and record 27+i share
            // an address.
            EXPECT_EQ(record.address, Core::Loader::SymbolAt(first + 27 + i).address);
        }
    }
    EXPECT_EQ(Core::Loader::FindSymbol("Pglk7zFj0DI"), reinterpret_cast<std::uint64_t>(&sceNpGetSdkVersion));
    EXPECT_EQ(Core::Loader::FindSymbol("i8UmXTSq7N4"), reinterpret_cast<std::uint64_t>(&sceNpCmpNpId));
}

} // namespace
