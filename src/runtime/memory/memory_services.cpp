// Host-side services over the guest memory map: GPU hooks, the region cache,
// backing reads and writes, GPU write protection, the toggle-file watcher and
// the memory report.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <emmintrin.h>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/address_space.h"
#include "platform/memory.h"
#include "runtime/compat.h"
#include "runtime/memory/code_segments.h"
#include "runtime/memory/memory_state.h"
#include "runtime/immortal.h"

namespace Runtime::Memory {

namespace {

// The hook queue has its own small lock: entries are added by writers of the
// map (inside the map lock) and taken by flushes (outside it). It grows as
// needed, so a batch, an unmap or a release of any size keeps every entry in
// its order.
struct HookQueue {
    std::mutex mutex;
    runtime_memory_hook map = nullptr;
    runtime_memory_hook unmap = nullptr;
    runtime_memory_hook invalidate = nullptr;
    std::deque<HookEntry> pending;
};

HookQueue& Hooks() {
    return Runtime::Immortal<HookQueue>();
}

constexpr unsigned kCacheEntries = 8;

// The region cache of one host thread: whole mappings, never reservations,
// all of them read under the one map generation kept with them (odd: none is
// valid). Entries of an older generation are of no use once the map moved
// on, so a fill under a newer one drops them first.
//
// A lookup compares the address with the bounds of all eight entries as
// doubles, two entries to an SSE2 instruction; `low` and `high` are the
// bounds so converted (an entry whose `high` is 0 holds nothing), `start` and
// `end` the same bounds as they are answered. The comparison is exact: the
// cached bounds lie below 2^53 (CacheFillAt), where every integer is a
// double, so an address below 2^53 converts exactly; a larger one converts to
// 2^53 or more, above every end, and one of 2^63 or more, read as signed, to
// a negative double, below every start.
struct RegionCache {
    uint64_t generation = 1;
    alignas(16) double low[kCacheEntries] = {};
    alignas(16) double high[kCacheEntries] = {};
    uint64_t start[kCacheEntries] = {};
    uint64_t end[kCacheEntries] = {};
    uint32_t kind[kCacheEntries] = {};
};

// The runtime is linked into the executable, never into a shared library, so
// the cache's thread-local storage takes the local-exec model: each access is
// at a fixed offset from the thread pointer, with no lookup call (which
// position-independent code would otherwise compile in, and which makes the
// compiler save registers around every access even once the linker has
// removed it).
#define QM_CACHE_TLS thread_local __attribute__((tls_model("local-exec")))
QM_CACHE_TLS RegionCache region_cache;
QM_CACHE_TLS unsigned region_cache_next = 0;
QM_CACHE_TLS uint64_t cache_hits = 0;

constexpr uint64_t kCachedBelow = uint64_t{1} << 53;
constexpr int kNoEntry = -1;

double AsDouble(uint64_t address) {
    return static_cast<double>(static_cast<int64_t>(address));
}

uint64_t LoadGeneration() {
    return std::atomic_ref<uint64_t>(published.table_generation).load(std::memory_order_acquire);
}

bool CacheDisabled() {
    return (std::atomic_ref<uint64_t>(runtime_disabled_optimizations)
                .load(std::memory_order_relaxed) &
            1) != 0;
}

// The entry holding the address and reaching `length` bytes beyond it, or
// kNoEntry. On a miss `seen` gets the generation the entries were compared
// with, for a read without the lock to start from; it is odd (no such read)
// while the cache is switched off or a writer runs.
[[gnu::always_inline]] inline int CacheLookup(uint64_t address, uint64_t length, uint64_t& seen) {
    seen = 1;
    if (CacheDisabled()) {
        return kNoEntry;
    }
    const uint64_t generation = LoadGeneration();
    if (generation & 1) {
        return kNoEntry;
    }
    seen = generation;
    const RegionCache& cache = region_cache;
    if (cache.generation != generation) {
        return kNoEntry;
    }
    // All eight entries are compared, with no branch on the way, so a miss
    // costs no mispredictions. Each pair's two lanes of all ones or zeros are
    // packed down to bytes: bits 2i and 2i+1 of `holds` tell whether entry i
    // holds the address. The entries of one generation are whole mappings
    // and never overlap, so at most one entry does, and its reach is looked
    // at once, after the scan.
    const __m128d at = _mm_set1_pd(AsDouble(address));
    const auto pair = [&](unsigned first) {
        const __m128d above_low = _mm_cmple_pd(_mm_load_pd(&cache.low[first]), at);
        const __m128d below_high = _mm_cmplt_pd(at, _mm_load_pd(&cache.high[first]));
        return _mm_castpd_si128(_mm_and_pd(above_low, below_high));
    };
    static_assert(kCacheEntries == 8);
    const unsigned holds = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
        _mm_packs_epi32(pair(0), pair(2)), _mm_packs_epi32(pair(4), pair(6)))));
    if (holds == 0) {
        return kNoEntry;
    }
    const int i = __builtin_ctz(holds) / 2;
    if (cache.end[i] - address < length) {
        return kNoEntry;
    }
    ++cache_hits;
    return i;
}

// Caches a mapping read under the even generation given, below 2^53, of a
// kind other than reservation.
[[gnu::always_inline]] inline void CacheStore(uint64_t generation, uint64_t start, uint64_t end,
                                              uint32_t kind) {
    RegionCache& cache = region_cache;
    if (cache.generation != generation) {
        for (double& high : cache.high) {
            high = 0;
        }
        cache.generation = generation;
    }
    const unsigned slot = region_cache_next % kCacheEntries;
    ++region_cache_next;
    // The bounds are written as whole pairs, the slot's lane set and the
    // other's kept, as the lookup reads them: a read of a pair that two
    // separate stores wrote just before cannot be forwarded from them and
    // waits until both reach the cache.
    double* low = &cache.low[slot & ~1u];
    double* high = &cache.high[slot & ~1u];
    const __m128d new_low = _mm_set_sd(AsDouble(start));
    const __m128d new_high = _mm_set_sd(AsDouble(end));
    if (slot & 1) {
        _mm_store_pd(low, _mm_unpacklo_pd(_mm_load_pd(low), new_low));
        _mm_store_pd(high, _mm_unpacklo_pd(_mm_load_pd(high), new_high));
    } else {
        _mm_store_pd(low, _mm_move_sd(_mm_load_pd(low), new_low));
        _mm_store_pd(high, _mm_move_sd(_mm_load_pd(high), new_high));
    }
    cache.start[slot] = start;
    cache.end[slot] = end;
    cache.kind[slot] = kind;
}

[[gnu::always_inline]] inline void CacheFillAt(uint64_t generation, uint64_t start, uint64_t end,
                                               uint32_t kind) {
    if ((generation & 1) || kind == kReserved || end > kCachedBelow) {
        return;
    }
    CacheStore(generation, start, end, kind);
}

// Called under the read lock, so the generation cannot move meanwhile; inside
// the thread's own exclusive section it is odd and nothing is cached.
void CacheFill(const Vma& v) {
    CacheFillAt(LoadGeneration(), v.start, v.end, v.kind);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kLockFreeQueries = false;  // its reads race with writers by design
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kLockFreeQueries = false;
#else
constexpr bool kLockFreeQueries = true;
#endif
#else
constexpr bool kLockFreeQueries = true;
#endif

// Answers a query from the published table without the lock, as a sequence
// lock's reader: the generation is even and the same before and after the
// reads, so no writer ran meanwhile and what `read` saw was one whole table.
// `read(records, count, generation)` only reads and keeps its answer in its
// own state; it may see torn records when a writer runs beside it, and then
// its answer is thrown away. False when no answer came (a writer kept running
// through the tries, or this thread is inside its own exclusive section):
// the caller asks under the lock.
//
// `seen` is the generation the cache lookup read (with acquire order, as the
// first try needs); odd when the cache is switched off, and then every query
// takes the lock, as before.
template <typename Read>
[[gnu::always_inline]] inline bool ReadWithoutLock(uint64_t seen, Read&& read) {
    if (!kLockFreeQueries || (seen & 1)) {
        return false;
    }
    const std::atomic_ref<uint64_t> generation(published.table_generation);
    uint64_t before = seen;
    for (int attempt = 0;;) {
        const size_t count = published.count.load(std::memory_order_acquire);
        const Vma* records = published.vmas.load(std::memory_order_acquire);
        read(records, count, before);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = generation.load(std::memory_order_relaxed);
        if (after == before) {
            return true;
        }
        if (++attempt == 4) {
            return false;
        }
        before = generation.load(std::memory_order_acquire);
        if (before & 1) {
            return false;
        }
    }
}

// The index of the first record ending above the address, as
// FirstEndingAbove. Queries of one thread jump about the table, so no step
// branches on the address, and which steps run depends on the count alone:
// the halving keeps its candidate by a mask instead of a branch until at most
// kCountedRecords records are left, and then a window of that many records
// holding them is counted through, its loads independent of each other.
// Every index read stays below the count, also when a writer tears the
// records meanwhile.
[[gnu::always_inline]] inline size_t FirstEndingAboveIn(const Vma* records, size_t count,
                                                        uint64_t address) {
    constexpr size_t kCountedRecords = 16;
    if (count < kCountedRecords) {
        size_t i = 0;
        for (size_t k = 0; k < count; ++k) {
            i += records[k].end <= address ? 1 : 0;
        }
        return i;
    }
    size_t base = 0;
    size_t n = count;
    while (n > kCountedRecords) {
        const size_t half = n / 2;
        const size_t below = records[base + half - 1].end <= address ? ~size_t{0} : 0;
        base += half & below;
        n -= half;
    }
    // The answer lies in [base, base + n], and so in the window, which the
    // table's end may push down to start before base.
    const size_t window = std::min(base, count - kCountedRecords);
    const Vma* w = records + window;
    // Four sums of four, each kept apart from the others until the end, and
    // the sixteen loads at fixed offsets from one base: the empty asms stop
    // the compiler from chaining all sums into one and from giving each load
    // an index of its own.
    asm("" : "+r"(w));
    size_t below[4] = {};
#pragma GCC unroll 16
    for (size_t k = 0; k < kCountedRecords; ++k) {
        below[k % 4] += w[k].end <= address ? 1 : 0;
    }
    asm("" : "+r"(below[0]), "+r"(below[1]), "+r"(below[2]), "+r"(below[3]));
    return window + (below[0] + below[1]) + (below[2] + below[3]);
}

// MappedRunEnd over a published table; the mapping holding the address is
// reported for the cache.
struct RunAnswer {
    uint64_t end = 0;
    uint64_t first_start = 0;
    uint64_t first_end = 0;
    uint32_t first_kind = kReserved;
};

[[gnu::always_inline]] inline RunAnswer MappedRunEndIn(const Vma* records, size_t count,
                                                       uint64_t address, uint64_t want) {
    size_t i = FirstEndingAboveIn(records, count, address);
    if (i >= count || records[i].start > address || records[i].kind == kReserved) {
        return {};
    }
    RunAnswer answer{records[i].end, records[i].start, records[i].end, records[i].kind};
    uint64_t end = answer.end;
    while (end - address < want && i + 1 < count && records[i + 1].start == end &&
           records[i + 1].kind != kReserved) {
        ++i;
        end = records[i].end;
    }
    answer.end = end;
    return answer;
}

// MappedRunEnd without the lock, filling the cache alike; false when the
// caller must ask under the lock.
[[gnu::always_inline]] inline bool LockFreeRunEnd(uint64_t seen, uint64_t address, uint64_t want,
                                                  uint64_t& end) {
    RunAnswer answer;
    uint64_t generation = 1;
    if (!ReadWithoutLock(seen,
                         [&](const Vma* records, size_t count, uint64_t read)
                             __attribute__((always_inline)) {
                                 answer = MappedRunEndIn(records, count, address, want);
                                 generation = read;
                             })) {
        return false;
    }
    // An answer comes with an even generation, and a run starts with no
    // reservation.
    if (answer.end != 0 && answer.first_end <= kCachedBelow) {
        CacheStore(generation, answer.first_start, answer.first_end, answer.first_kind);
    }
    end = answer.end;
    return true;
}

// End of the run of touching non-reservation mappings starting with the one
// holding the address, looking no further than `want` bytes; 0 when the
// address is not mapped.
uint64_t MappedRunEnd(uint64_t address, uint64_t want) {
    const auto& vmas = State().vmas;
    size_t i = FirstEndingAbove(address);
    if (i >= vmas.size() || vmas[i].start > address || vmas[i].kind == kReserved) {
        return 0;
    }
    CacheFill(vmas[i]);
    uint64_t end = vmas[i].end;
    while (end - address < want && i + 1 < vmas.size() && vmas[i + 1].start == end &&
           vmas[i + 1].kind != kReserved) {
        ++i;
        end = vmas[i].end;
    }
    return end;
}

// MappedRunEnd under the read lock, out of line: the queries reach it only
// when the cache is off or a writer kept the table moving.
[[gnu::noinline]] uint64_t LockedRunEnd(uint64_t address, uint64_t want) {
    SharedSection section;
    return MappedRunEnd(address, want);
}

// What runtime_memory_region answers: the mapping holding the address, or
// the gap around it; nothing above the last mapping.
struct RegionAnswer {
    bool found = false;
    uint64_t start = 0;
    uint64_t end = 0;
    bool mapped = false;
};

// The region answer from a table sorted by address (the live or a published
// one); `holder` is set to the record holding the address, if any.
[[gnu::always_inline]] inline RegionAnswer RegionIn(const Vma* records, size_t count, size_t i,
                                                    uint64_t address, const Vma*& holder) {
    holder = nullptr;
    if (i >= count) {
        return {};
    }
    if (records[i].start <= address) {
        holder = &records[i];
        return {true, records[i].start, records[i].end, records[i].kind != kReserved};
    }
    return {true, i > 0 ? records[i - 1].end : 0, records[i].start, false};
}

// runtime_memory_region under the read lock, out of line as LockedRunEnd.
[[gnu::noinline]] RegionAnswer LockedRegion(uint64_t address) {
    SharedSection section;
    const auto& vmas = State().vmas;
    const Vma* holder = nullptr;
    const RegionAnswer answer =
        RegionIn(vmas.data(), vmas.size(), FirstEndingAbove(address), address, holder);
    if (holder != nullptr) {
        CacheFill(*holder);
    }
    return answer;
}

// The end of the run for clamp and is_mapped, as MappedRunEnd: from the
// cache (then at least `want` bytes from the address), from the published
// table, or under the lock.
[[gnu::always_inline]] inline uint64_t RunEnd(uint64_t address, uint64_t want) {
    uint64_t seen = 1;
    if (const int i = CacheLookup(address, want, seen); i != kNoEntry) {
        return region_cache.end[i];
    }
    uint64_t end = 0;
    if (!LockFreeRunEnd(seen, address, want, end)) {
        end = LockedRunEnd(address, want);
    }
    return end;
}

std::atomic<bool> watcher_started{false};

[[noreturn]] void ToggleWatcher(std::string path) {
    unsigned long long last = 0;
    bool first = true;
    for (;;) {
        unsigned long long value = 0;
        if (std::FILE* file = std::fopen(path.c_str(), "re")) {
            if (std::fscanf(file, "%llu", &value) != 1) {
                value = 0;
            }
            std::fclose(file);
        }
        if (first || value != last) {
            std::atomic_ref<uint64_t>(runtime_disabled_optimizations)
                .store(value, std::memory_order_release);
            std::printf("Runtime: disabled optimizations mask=%llu\n", value);
            std::fflush(stdout);
            last = value;
            first = false;
        }
        compat_sleep_ns(250'000'000);
    }
}

struct Segment {
    uint64_t start;
    uint64_t end;
    uint32_t protection;
};

struct NotedSegments {
    std::mutex mutex;
    std::vector<Segment> list;
};

NotedSegments& Noted() {
    return Runtime::Immortal<NotedSegments>();
}

} // namespace

void QueueHook(uint64_t op, uint64_t address, uint64_t length) {
    if (!State().hooks_registered) {
        return;
    }
    auto& hooks = Hooks();
    std::lock_guard guard(hooks.mutex);
    try {
        hooks.pending.push_back(HookEntry{op, address, length});
    } catch (const std::bad_alloc&) {
        std::fputs("STOP: GPU hook queue overflow\n", stderr);
        std::fflush(nullptr);
        std::_Exit(21);
    }
}

void NotifyUnmapNow(uint64_t address, uint64_t length) {
    runtime_memory_hook unmap;
    {
        auto& hooks = Hooks();
        std::lock_guard guard(hooks.mutex);
        unmap = hooks.unmap;
    }
    if (unmap != nullptr) {
        unmap(address, length);
    }
}

bool IsValidMapping(uint64_t address, uint64_t size) {
    constexpr uint64_t kLimit = uint64_t{1} << 40;
    return address != 0 && size <= kLimit && address <= kLimit - size;
}

uint64_t MappingGeneration() {
    return LoadGeneration();
}

int QueryProtection(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                    uint32_t* out_protection, bool* out_known) {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t protection = 0;
    bool known = runtime_memory_protection(address, &start, &end, &protection);
    if (!known) {
        std::lock_guard guard(Noted().mutex);
        for (const Segment& s : Noted().list) {
            if (s.start <= address && address < s.end) {
                start = s.start;
                end = s.end;
                protection = s.protection;
                known = true;
                break;
            }
        }
    }
    if (out_known != nullptr) {
        *out_known = known;
    }
    if (!known) {
        const auto host = Platform::FindHostMapping(address);
        if (!host) {
            return -1;
        }
        using namespace Platform;
        switch (host->access) {
        case kAccessRead:
            protection = 0x01;
            break;
        case kAccessRead | kAccessWrite:
            protection = 0x03;
            break;
        case kAccessExecute:
            protection = 0x04;
            break;
        case kAccessRead | kAccessExecute:
            protection = 0x05;
            break;
        case kAccessRead | kAccessWrite | kAccessExecute:
            protection = 0x07;
            break;
        default:
            return -1;
        }
        start = host->start;
        end = host->end;
    }
    if (out_start != nullptr) {
        *out_start = start;
    }
    if (out_end != nullptr) {
        *out_end = end;
    }
    if (out_protection != nullptr) {
        *out_protection = protection;
    }
    return 0;
}

std::vector<std::pair<uint64_t, uint64_t>> ExecutableSegments() {
    std::vector<std::pair<uint64_t, uint64_t>> code;
    std::lock_guard guard(Noted().mutex);
    for (const Segment& s : Noted().list) {
        if ((s.protection & kProtCpuExec) != 0) {
            code.emplace_back(s.start, s.end);
        }
    }
    return code;
}

uint64_t ThisThreadCacheHits() {
    return cache_hits;
}

} // namespace Runtime::Memory

void Core::NoteImageSegment(uint64_t start, uint64_t size, uint32_t flags) {
    using namespace Runtime::Memory;
    const uint32_t protection = ((flags & 1) ? kProtCpuExec : 0) |
                                ((flags & 2) ? kProtCpuWrite : 0) |
                                ((flags & 4) ? kProtCpuRead : 0);
    std::lock_guard guard(Noted().mutex);
    Noted().list.push_back(Segment{start, start + size, protection});
}

using namespace Runtime::Memory;

extern "C" {

void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate) {
    if (const char* path = std::getenv("QM_TOGGLE_FILE"); path != nullptr && *path != '\0') {
        if (!watcher_started.exchange(true)) {
            std::thread(ToggleWatcher, std::string(path)).detach();
        }
    }
    {
        ExclusiveSection section;
        auto& s = State();
        auto& hooks = Hooks();
        {
            std::lock_guard guard(hooks.mutex);
            hooks.map = map;
            hooks.unmap = unmap;
            hooks.invalidate = invalidate;
        }
        s.hooks_registered = true;
        if (map != nullptr) {
            for (const Vma& v : s.vmas) {
                if (v.kind != kReserved) {
                    QueueHook(kHookMap, v.start, v.end - v.start);
                }
            }
        }
    }
    flush_hooks();
}

void flush_hooks(void) {
    if (InsideExclusiveSection()) {
        return;
    }
    auto& hooks = Hooks();
    for (;;) {
        HookEntry entry;
        runtime_memory_hook hook;
        {
            std::lock_guard guard(hooks.mutex);
            if (hooks.pending.empty()) {
                return;
            }
            entry = hooks.pending.front();
            hooks.pending.pop_front();
            hook = entry.op == kHookMap     ? hooks.map
                   : entry.op == kHookUnmap ? hooks.unmap
                                            : hooks.invalidate;
        }
        if (hook != nullptr) {
            hook(entry.address, entry.length);
        }
    }
}

bool runtime_memory_write_backing(uint64_t address, const void* bytes, size_t length) {
    SharedSection section;
    const auto& s = State();
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const Vma* v = FindVma(address);
        if (v == nullptr || v->kind == kReserved) {
            return false;
        }
        const uint64_t n = std::min<uint64_t>(v->end - address, length);
        std::memcpy(s.backing_base + v->backing + (address - v->start), from, n);
        address += n;
        from += n;
        length -= n;
    }
    return true;
}

void runtime_memory_read_locked(void (*fn)(void* context), void* context) {
    SharedSection section;
    fn(context);
}

void runtime_memory_read_backing(uint64_t address, void* buffer, size_t length) {
    SharedSection section;
    const auto& s = State();
    auto* to = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const size_t i = FirstEndingAbove(address);
        uint64_t n;
        if (i >= s.vmas.size()) {
            n = length;
            std::memset(to, 0, n);
        } else if (s.vmas[i].start > address) {
            n = std::min<uint64_t>(s.vmas[i].start - address, length);
            std::memset(to, 0, n);
        } else {
            const Vma& v = s.vmas[i];
            n = std::min<uint64_t>(v.end - address, length);
            if (v.kind == kReserved) {
                std::memset(to, 0, n);
            } else {
                std::memcpy(to, s.backing_base + v.backing + (address - v.start), n);
            }
        }
        address += n;
        to += n;
        length -= n;
    }
}

uint64_t runtime_memory_clamp(uint64_t address, uint64_t length) {
    if (length == 0) {
        return 0;
    }
    const uint64_t end = RunEnd(address, length);
    return end == 0 ? 0 : std::min(length, end - address);
}

bool runtime_memory_region(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                           bool* out_mapped) {
    RegionAnswer answer;
    uint64_t generation = 1;
    uint32_t kind = kReserved;
    uint64_t seen = 1;
    if (const int hit = CacheLookup(address, 0, seen); hit != kNoEntry) {
        answer = {true, region_cache.start[hit], region_cache.end[hit], true};
    } else if (ReadWithoutLock(seen,
                               [&](const Vma* records, size_t count, uint64_t read)
                                   __attribute__((always_inline)) {
                                       const Vma* holder = nullptr;
                                       answer = RegionIn(
                                           records, count,
                                           FirstEndingAboveIn(records, count, address), address,
                                           holder);
                                       generation = holder != nullptr ? read : 1;
                                       kind = holder != nullptr ? holder->kind : kReserved;
                                   })) {
        CacheFillAt(generation, answer.start, answer.end, kind);
    } else {
        answer = LockedRegion(address);
    }
    if (!answer.found) {
        return false;
    }
    if (out_start != nullptr) {
        *out_start = answer.start;
    }
    if (out_end != nullptr) {
        *out_end = answer.end;
    }
    if (out_mapped != nullptr) {
        *out_mapped = answer.mapped;
    }
    return true;
}

bool runtime_memory_is_mapped(uint64_t address, uint64_t length) {
    if (length == 0) {
        return true;
    }
    const uint64_t end = RunEnd(address, length);
    return end != 0 && end - address >= length;
}

int runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool readable, bool writable) {
    if (length == 0) {
        return 0;
    }
    const uint64_t host_page = Platform::PageSize();
    const uint64_t last = length > UINT64_MAX - address ? UINT64_MAX : address + length;
    const unsigned allowed = writable ? (Platform::kAccessRead | Platform::kAccessWrite |
                                         Platform::kAccessExecute)
                                      : (Platform::kAccessExecute |
                                         (readable ? Platform::kAccessRead : 0));
    SharedSection section;
    const auto& vmas = State().vmas;
    for (size_t i = FirstEndingAbove(address); i < vmas.size() && vmas[i].start < last; ++i) {
        const Vma& v = vmas[i];
        if (v.kind == kReserved) {
            continue;
        }
        const uint64_t a = AlignDown(std::max(address, v.start), host_page);
        const uint64_t b = std::min(AlignUp(std::min(last, v.end), host_page), v.end);
        if (!HostProtect(std::max(a, v.start), b, HostAccess(v.protection) & allowed)) {
            return errno != 0 ? errno : EINVAL;
        }
    }
    return 0;
}

void runtime_memory_invalidate(uint64_t address, uint64_t length) {
    if (length == 0) {
        return;
    }
    runtime_memory_hook hook;
    {
        auto& hooks = Hooks();
        std::lock_guard guard(hooks.mutex);
        hook = hooks.invalidate;
    }
    if (hook != nullptr) {
        hook(address, length);
    }
}

bool runtime_memory_protection(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                               uint32_t* out_protection) {
    SharedSection section;
    return ProtectionRun(address, out_start, out_end, out_protection);
}

bool runtime_memory_guest_allows(uint64_t address, bool write) {
    uint32_t protection = 0;
    if (!runtime_memory_protection(address, nullptr, nullptr, &protection)) {
        return false;
    }
    const unsigned access = HostAccess(protection);
    return (access & (write ? Platform::kAccessWrite : Platform::kAccessRead)) != 0;
}

const uint64_t* runtime_memory_generation(void) {
    return &published.table_generation;
}

void runtime_memory_report(void) {
    const Counters c = ReadCounters();
    std::printf("Runtime: direct memory allocations=%zu, maps=%zu, live=%llu, budget=%llu\n",
                static_cast<size_t>(c.allocations), static_cast<size_t>(c.maps),
                static_cast<unsigned long long>(c.live_bytes),
                static_cast<unsigned long long>(PoolSize()));
    std::printf("Runtime: flexible maps=%zu, in use=%llu, protects=%zu, queries=%zu, regions=%zu\n",
                static_cast<size_t>(c.flexible_maps),
                static_cast<unsigned long long>(c.flexible_bytes),
                static_cast<size_t>(c.protects), static_cast<size_t>(c.queries),
                static_cast<size_t>(c.mappings));
}

} // extern "C"

#undef QM_CACHE_TLS
