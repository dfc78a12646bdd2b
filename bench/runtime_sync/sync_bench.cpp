// Guest locks beside the host's own: uncontended lock and unlock, and two
// and four threads handing one lock back and forth. A default guest mutex
// is the host's error-checking kind.
//
// The game reaches a guest lock through the pointer its import slot holds, so
// the mutex benchmarks call the guest's lock and unlock through pointers read
// from memory on every call, and the host's the same way: each side pays one
// indirect call from the benchmark, and what is left over is the guest's own.

#include <cstdint>
#include <pthread.h>

#include <benchmark/benchmark.h>

#include "runtime/kernel/mutex.h"
#include "runtime/kernel/rwlock.h"
#include "runtime/kernel/semaphore.h"
#include "support/report_main.h"

namespace {

// Each lock and the value they guard on a cache line of its own, so that
// neither kind gains or loses by what happens to sit next to it.
alignas(64) uint64_t guest_mutex = 0;
alignas(64) pthread_mutex_t host_mutex = PTHREAD_MUTEX_INITIALIZER;
alignas(64) pthread_mutex_t host_errorcheck_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
alignas(64) uint64_t guest_rwlock = 0;
alignas(64) long shared_value = 0;

// The import slots, read on every call as the game's calls read theirs.
struct alignas(64) Slots {
    int32_t (*guest_lock)(uint64_t*);
    int32_t (*guest_unlock)(uint64_t*);
    int (*host_lock)(pthread_mutex_t*);
    int (*host_unlock)(pthread_mutex_t*);
};
volatile Slots slots = {scePthreadMutexLock, scePthreadMutexUnlock, pthread_mutex_lock, pthread_mutex_unlock};

void GuestMutexLockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        slots.guest_lock(&guest_mutex);
        benchmark::DoNotOptimize(++shared_value);
        slots.guest_unlock(&guest_mutex);
    }
}

void HostMutexLockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        slots.host_lock(&host_mutex);
        benchmark::DoNotOptimize(++shared_value);
        slots.host_unlock(&host_mutex);
    }
}

/// The host kind behind a default guest mutex.
void HostErrorcheckMutexLockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        slots.host_lock(&host_errorcheck_mutex);
        benchmark::DoNotOptimize(++shared_value);
        slots.host_unlock(&host_errorcheck_mutex);
    }
}

void GuestRwlockReadUnlock(benchmark::State& state) {
    for (auto _ : state) {
        scePthreadRwlockRdlock(&guest_rwlock);
        benchmark::DoNotOptimize(shared_value);
        scePthreadRwlockUnlock(&guest_rwlock);
    }
}

void GuestRwlockWriteUnlock(benchmark::State& state) {
    for (auto _ : state) {
        scePthreadRwlockWrlock(&guest_rwlock);
        benchmark::DoNotOptimize(++shared_value);
        scePthreadRwlockUnlock(&guest_rwlock);
    }
}

void HostRwlockReadUnlock(benchmark::State& state) {
    static pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    for (auto _ : state) {
        pthread_rwlock_rdlock(&lock);
        benchmark::DoNotOptimize(shared_value);
        pthread_rwlock_unlock(&lock);
    }
}

void GuestSemaSignalPoll(benchmark::State& state) {
    static uint32_t id = [] {
        uint32_t created = 0;
        sceKernelCreateSema(&created, "bench", 0, 0, 1, nullptr);
        return created;
    }();
    for (auto _ : state) {
        sceKernelSignalSema(id, 1);
        sceKernelPollSema(id, 1);
    }
}

} // namespace

BENCHMARK(GuestMutexLockUnlock);
BENCHMARK(HostMutexLockUnlock);
BENCHMARK(HostErrorcheckMutexLockUnlock);
BENCHMARK(GuestMutexLockUnlock)->Threads(2)->UseRealTime();
BENCHMARK(HostMutexLockUnlock)->Threads(2)->UseRealTime();
BENCHMARK(HostErrorcheckMutexLockUnlock)->Threads(2)->UseRealTime();
BENCHMARK(GuestMutexLockUnlock)->Threads(4)->UseRealTime();
BENCHMARK(HostMutexLockUnlock)->Threads(4)->UseRealTime();
BENCHMARK(HostErrorcheckMutexLockUnlock)->Threads(4)->UseRealTime();
BENCHMARK(GuestRwlockReadUnlock);
BENCHMARK(HostRwlockReadUnlock);
BENCHMARK(GuestRwlockWriteUnlock);
BENCHMARK(GuestRwlockWriteUnlock)->Threads(2)->UseRealTime();
BENCHMARK(GuestSemaSignalPoll);

QM_BENCHMARK_MAIN();
