/*
 * Implements guest read-write locks on top of host pthread rwlocks kept in a chunked pool. A guest
 * word leads through RecordAt to a pool record, and the calling thread's own hold list then
 * decides whether the request is a nested read, a self-deadlock or a real acquisition of the host
 * lock. Each record counts the threads that hold or await it, so that destroying it fails while
 * the count is above zero. Creation and destruction run under the pool mutex, whereas locking
 * takes that mutex only to create a lock whose word is still 0.
 */
#include "runtime/kernel/rwlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

#include "runtime/console_errno.h"
#include "runtime/kernel/thread_identity.h"
#include "runtime/library_table.h"

namespace {

using namespace Runtime::Sync;
namespace CE = Runtime::ConsoleErrno;

constexpr std::int32_t kInvalid = CE::KernelError(CE::kEINVAL);
constexpr std::int32_t kNoMemory = CE::KernelError(CE::kENOMEM);
constexpr std::int32_t kBusy = CE::KernelError(CE::kEBUSY);
constexpr const char* kStopFormat = "STOP: unmapped rwlock error %d\n";

// This is the sign bit, so Acquire can test for a free record and for a usable count with one
// signed comparison.
constexpr std::uint32_t kFree = 0x80000000u;
// Not 0, so Acquire does not create a new lock for a destroyed word, and never a record address,
// since records are 64-byte aligned.
constexpr std::uint64_t kDestroyedWord = 1;

/// One lock. While the record is free its host lock is not initialised and
/// the same bytes link the free list. 64 bytes keep two locks off one cache
/// line.
struct alignas(64) Record {
    union {
        pthread_rwlock_t host;
        Record* next_free;
    };
    /// Bit 31: free. Bits 0 to 30: threads that hold the lock or wait for it.
    std::atomic<std::uint32_t> state{kFree};
};
static_assert(sizeof(Record) == 64);

constexpr std::size_t kChunkBytes = 65536;
// 65536 / 64 = 1024 records per chunk, so 4096 chunks allow at most 4194304 records.
constexpr std::uint32_t kRecordsPerChunk = kChunkBytes / sizeof(Record);
constexpr std::uint32_t kMaxChunks = 4096;

enum Mode { kRead, kWrite, kTryRead, kTryWrite, kTimedRead, kTimedWrite };

constexpr bool IsWrite(Mode mode) {
    return mode == kWrite || mode == kTryWrite || mode == kTimedWrite;
}
constexpr bool IsTry(Mode mode) {
    return mode == kTryRead || mode == kTryWrite;
}

struct Pool {
    pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
    /// Chunks are appended, never removed: lock-free readers see a prefix of
    /// chunk_count published entries.
    std::atomic<Record*> chunks[kMaxChunks]{};
    std::atomic<std::uint32_t> chunk_count{0};
    // Starting at the end of a chunk makes the first take allocate one instead of indexing chunks
    // with a count of 0.
    std::uint32_t next_unused = kRecordsPerChunk;
    Record* free_records = nullptr;
    std::uint64_t created = 0;
    std::atomic<std::uint64_t> reads{0}, writes{0}, unlocks{0};
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

QM_HOT_TLS std::uint8_t read_pending = 0;
QM_HOT_TLS std::uint8_t write_pending = 0;
QM_HOT_TLS std::uint8_t unlock_pending = 0;

/// The pool's record at this address; null when the address is not the start
/// of a record of one of the chunks. The address is never dereferenced here.
Record* RecordAt(std::uint64_t address) {
    Pool& pool = ThePool();
    // The acquire load pairs with the release store in TakeRecordLocked, so the relaxed reads of
    // the entries below this count see finished chunks.
    const std::uint32_t count = pool.chunk_count.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto base = reinterpret_cast<std::uint64_t>(pool.chunks[i].load(std::memory_order_relaxed));
        // With a base of 0x10000, 0x10040 is record 1, while 0x10041 fails the remainder test.
        if (address >= base && address < base + kChunkBytes && (address - base) % sizeof(Record) == 0) {
            return reinterpret_cast<Record*>(address);
        }
    }
    return nullptr;
}

// Only a snapshot unless pool_lock is held: the record may be freed right after the load, which is
// why Acquire tests the state again once it has counted itself.
bool IsFree(const Record* record) {
    return (record->state.load(std::memory_order_acquire) & kFree) != 0;
}

/// Takes a record for a new lock; pool_lock must be held.
std::int32_t TakeRecordLocked(Record*& out) {
    Pool& pool = ThePool();
    Record* record = nullptr;
    // Recycled records go first, then the unused tail of the newest chunk, and only then a new
    // chunk.
    if (pool.free_records != nullptr) {
        record = pool.free_records;
        pool.free_records = record->next_free;
    } else if (pool.next_unused < kRecordsPerChunk) {
        record = pool.chunks[pool.chunk_count.load(std::memory_order_relaxed) - 1].load() + pool.next_unused;
        ++pool.next_unused;
    } else {
        const std::uint32_t count = pool.chunk_count.load(std::memory_order_relaxed);
        if (count >= kMaxChunks) {
            return kNoMemory;
        }
        void* memory = std::aligned_alloc(alignof(Record), kChunkBytes);
        if (memory == nullptr) {
            return kNoMemory;
        }
        std::memset(memory, 0, kChunkBytes);
        auto* chunk = static_cast<Record*>(memory);
        // Records start out free, so a guest word pointing at one not yet handed out is refused.
        for (std::uint32_t i = 0; i < kRecordsPerChunk; ++i) {
            new (&chunk[i]) Record();
        }
        // The entry must be stored before the count that makes it visible to RecordAt.
        pool.chunks[count].store(chunk, std::memory_order_relaxed);
        pool.chunk_count.store(count + 1, std::memory_order_release);
        record = chunk;
        pool.next_unused = 1;
    }
    // Writer preference keeps a stream of readers from starving writers; a
    // thread's nested read locks never reach the host lock, so the host's
    // lack of read recursion under writer preference does no harm.
    pthread_rwlockattr_t attr;
    ::pthread_rwlockattr_init(&attr);
    ::pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int error = ::pthread_rwlock_init(&record->host, &attr);
    ::pthread_rwlockattr_destroy(&attr);
    if (error != 0) {
        // The free bit is still set here, so relinking is enough to give the record back.
        record->next_free = pool.free_records;
        pool.free_records = record;
        return TranslateHostError(error, kStopFormat);
    }
    // Clears just the free bit rather than storing 0: an Acquire that met the free record may have
    // added 1 and not yet taken it back, and its later subtraction must still balance.
    record->state.fetch_and(~kFree, std::memory_order_acq_rel);
    ++pool.created;
    out = record;
    return 0;
}

// A thread has at most one entry per record, because Acquire adds one only when this search fails.
std::vector<RwlockHold>::iterator FindHold(std::vector<RwlockHold>& holds, const void* record) {
    return std::find_if(holds.begin(), holds.end(),
                        [record](const RwlockHold& hold) { return hold.record == record; });
}

// Fills the gap with the last entry, so order is not kept and the iterator must not be used
// afterwards.
void RemoveHold(std::vector<RwlockHold>& holds, std::vector<RwlockHold>::iterator at) {
    *at = holds.back();
    holds.pop_back();
}

/// One attempt, or a wait (until the deadline when one is given).
int TakeHost(Record* record, Mode mode, const timespec* deadline) {
    const bool write = IsWrite(mode);
    if (mode == kRead || mode == kWrite) {
        return write ? ::pthread_rwlock_wrlock(&record->host) : ::pthread_rwlock_rdlock(&record->host);
    }
    // Timed modes come here too on their first attempt, which passes no deadline.
    if (deadline == nullptr) {
        return write ? ::pthread_rwlock_trywrlock(&record->host) : ::pthread_rwlock_tryrdlock(&record->host);
    }
    return write ? ::pthread_rwlock_timedwrlock(&record->host, deadline)
                 : ::pthread_rwlock_timedrdlock(&record->host, deadline);
}

std::int32_t Acquire(std::uint64_t* word, Mode mode, const GuestTimespec* deadline) {
    if (word == nullptr) {
        return kInvalid;
    }
    Pool& pool = ThePool();
    std::uint64_t value = LoadWord(word);
    if (value == 0) {
        ::pthread_mutex_lock(&pool.pool_lock);
        std::int32_t result = 0;
        // Another thread may have created the lock while this one waited for pool_lock; the second
        // look keeps one word from getting two records. On failure the word stays 0, so a later
        // call can try again.
        if (LoadWord(word) == 0) {
            Record* record = nullptr;
            result = TakeRecordLocked(record);
            if (result == 0) {
                StoreWord(word, reinterpret_cast<std::uint64_t>(record));
            }
        }
        value = LoadWord(word);
        ::pthread_mutex_unlock(&pool.pool_lock);
        if (result != 0) {
            return result;
        }
    }
    Record* record = RecordAt(value);
    if (record == nullptr || IsFree(record)) {
        return kInvalid;
    }

    const bool write = IsWrite(mode);
    std::vector<RwlockHold>& holds = CurrentThreadSync().rwlock_holds;
    if (auto hold = FindHold(holds, record); hold != holds.end()) {
        // Checked before the host lock, where the thread would wait for itself. With one read
        // held, a write or timed write returns EDEADLK at once and a try-write returns kBusy.
        if (write || hold->write != 0) {
            return IsTry(mode) ? kBusy : CE::KernelError(CE::kEDEADLK);
        }
        // One more would wrap the count to 0, which Unlock takes to mean the last read was
        // released.
        if (hold->read_count == 0xFFFFFFFFu) {
            return CE::KernelError(CE::kEAGAIN);
        }
        // Nested reads change neither the host lock nor the state: the thread is counted once
        // however deep it nests.
        ++hold->read_count;
        CountHot(read_pending, pool.reads);
        return 0;
    }
    // Room is made before the lock is taken, so the push_back below cannot throw while the host
    // lock is held with no hold recorded. Capacity grows 0, 8, 16 and so on.
    if (holds.size() == holds.capacity()) {
        try {
            holds.reserve(std::max<std::size_t>(8, holds.capacity() * 2));
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
    }

    // Counting this thread before it touches the host lock makes a concurrent destroy return busy.
    // If the destroy came first, the sum is 0x80000001, negative as a signed number, and the step
    // is undone.
    const std::uint32_t state = record->state.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (static_cast<std::int32_t>(state) <= 0) {
        record->state.fetch_sub(1, std::memory_order_acq_rel);
        return kInvalid;
    }
    int error = TakeHost(record, mode, nullptr);
    if (error != 0 && (mode == kTimedRead || mode == kTimedWrite)) {
        // The deadline is examined only after the immediate attempt failed, so a lock that can be
        // had at once is granted even with a null or malformed deadline.
        if (deadline == nullptr || deadline->nanoseconds > 999999999) {
            record->state.fetch_sub(1, std::memory_order_acq_rel);
            return kInvalid;
        }
        const timespec until{static_cast<time_t>(deadline->seconds), static_cast<long>(deadline->nanoseconds)};
        error = TakeHost(record, mode, &until);
    }
    if (error != 0) {
        // The count is given back only after the host call has returned, since until then the host
        // lock must stay alive.
        record->state.fetch_sub(1, std::memory_order_acq_rel);
        if (error == ETIMEDOUT) {
            return CE::KernelError(CE::kETIMEDOUT);
        }
        return TranslateHostError(error, kStopFormat);
    }
    // A first read is stored as read_count 1, write 0; a write as read_count 0, write 1.
    holds.push_back({record, write ? 0u : 1u, write ? 1u : 0u});
    CountHot(write ? write_pending : read_pending, write ? pool.writes : pool.reads);
    return 0;
}

const runtime_export kImports[] = {
    RUNTIME_EXPORT("6ULAa0fq4jA#p#J", scePthreadRwlockInit),
    RUNTIME_EXPORT("BB+kb08Tl9A#p#J", scePthreadRwlockDestroy),
    RUNTIME_EXPORT("Ox9i0c7L5w0#p#J", scePthreadRwlockRdlock),
    RUNTIME_EXPORT("mqdNorrB+gI#p#J", scePthreadRwlockWrlock),
    RUNTIME_EXPORT("XD3mDeybCnk#p#J", scePthreadRwlockTryrdlock),
    RUNTIME_EXPORT("bIHoZCTomsI#p#J", scePthreadRwlockTrywrlock),
    RUNTIME_EXPORT("+L98PIbGttk#p#J", scePthreadRwlockUnlock),
    RUNTIME_EXPORT("iPtZRWICjrM#p#J", scePthreadRwlockTimedrdlock),
    RUNTIME_EXPORT("adh--6nIqTk#p#J", scePthreadRwlockTimedwrlock),
};

} // namespace

extern "C" {

int32_t scePthreadRwlockInit(uint64_t* lock, const uint64_t* attributes, const char* name) {
    if (lock == nullptr) {
        return kInvalid;
    }
    if (attributes != nullptr) {
        // Only a null pointer goes on to the pool: a word of 0 gives kInvalid, and any other value
        // goes to StopProcess.
        if (*attributes == 0) {
            return kInvalid;
        }
        StopProcess(21, "STOP: non-default PS4 rwlock attributes are not implemented\n");
    }
    Pool& pool = ThePool();
    Record* record = nullptr;
    ::pthread_mutex_lock(&pool.pool_lock);
    const std::int32_t result = TakeRecordLocked(record);
    ::pthread_mutex_unlock(&pool.pool_lock);
    if (result == 0) {
        StoreWord(lock, reinterpret_cast<std::uint64_t>(record));
    }
    return result;
}

int32_t scePthreadRwlockDestroy(uint64_t* lock) {
    if (lock == nullptr) {
        return kInvalid;
    }
    Pool& pool = ThePool();
    ::pthread_mutex_lock(&pool.pool_lock);
    std::int32_t result = 0;
    const std::uint64_t value = LoadWord(lock);
    // A word still at 0 has no record; the call succeeds and leaves it at 0, so a later lock call
    // can still create one.
    if (value != 0) {
        Record* record = RecordAt(value);
        std::uint32_t expected = 0;
        if (record == nullptr || IsFree(record)) {
            // Succeeds only from exactly 0, with no holder or waiter. Setting the free bit in the
            // same step turns away later acquirers before the host lock is destroyed and its bytes
            // become the list link.
            result = kInvalid;
        } else if (!record->state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) {
            result = (expected & kFree) != 0 ? kInvalid : kBusy;
        } else {
            ::pthread_rwlock_destroy(&record->host);
            record->next_free = pool.free_records;
            pool.free_records = record;
            StoreWord(lock, kDestroyedWord);
        }
    }
    ::pthread_mutex_unlock(&pool.pool_lock);
    return result;
}

int32_t scePthreadRwlockRdlock(uint64_t* lock) {
    return Acquire(lock, kRead, nullptr);
}
int32_t scePthreadRwlockWrlock(uint64_t* lock) {
    return Acquire(lock, kWrite, nullptr);
}
int32_t scePthreadRwlockTryrdlock(uint64_t* lock) {
    return Acquire(lock, kTryRead, nullptr);
}
int32_t scePthreadRwlockTrywrlock(uint64_t* lock) {
    return Acquire(lock, kTryWrite, nullptr);
}
int32_t scePthreadRwlockTimedrdlock(uint64_t* lock, const GuestTimespec* deadline) {
    return Acquire(lock, kTimedRead, deadline);
}
int32_t scePthreadRwlockTimedwrlock(uint64_t* lock, const GuestTimespec* deadline) {
    return Acquire(lock, kTimedWrite, deadline);
}

int32_t scePthreadRwlockUnlock(uint64_t* lock) {
    if (lock == nullptr) {
        return kInvalid;
    }
    const std::uint64_t value = LoadWord(lock);
    std::vector<RwlockHold>& holds = CurrentThreadSync().rwlock_holds;
    // The raw word can be searched for without a pool check, because it is only compared; a match
    // is a record that this thread's own count keeps from being destroyed.
    const auto hold = FindHold(holds, reinterpret_cast<const void*>(value));
    if (hold == holds.end()) {
        // Without a hold, a live lock gives EPERM, while 0, a destroyed word or a foreign address
        // gives kInvalid.
        const Record* record = RecordAt(value);
        if (record == nullptr || IsFree(record)) {
            return kInvalid;
        }
        return CE::KernelError(CE::kEPERM);
    }
    // Copied out first, because RemoveHold overwrites the entry.
    auto* record = const_cast<Record*>(static_cast<const Record*>(hold->record));
    CountHot(unlock_pending, ThePool().unlocks);
    // A read count of 3 drops to 2 and returns; 1 drops to 0 and goes on to release the host lock.
    // A write hold skips the decrement.
    if (hold->write == 0 && --hold->read_count != 0) {
        return 0;
    }
    ::pthread_rwlock_unlock(&record->host);
    RemoveHold(holds, hold);
    // Must come last: once the count reaches 0, another thread may destroy the record, so the host
    // unlock has to be finished.
    record->state.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

void* runtime_rwlock_resolve(const char* import_name) {
    return runtime_lookup(kImports, import_name);
}

struct RuntimeRwlockCounters runtime_rwlock_counters(void) {
    Pool& pool = ThePool();
    ::pthread_mutex_lock(&pool.pool_lock);
    // The mutex is needed for created, which is not atomic; the other totals can still move while
    // they are read.
    const RuntimeRwlockCounters counters{pool.created, pool.reads.load(), pool.writes.load(),
                                         pool.unlocks.load()};
    ::pthread_mutex_unlock(&pool.pool_lock);
    return counters;
}

void runtime_rwlock_report(void) {
    const RuntimeRwlockCounters c = runtime_rwlock_counters();
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n",
                static_cast<size_t>(c.created), static_cast<size_t>(c.reads), static_cast<size_t>(c.writes),
                static_cast<size_t>(c.unlocks));
}

} // extern "C"
