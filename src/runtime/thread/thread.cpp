// Thread records, TLS blocks and the host side of guest threads.

#include "runtime/thread/thread.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/guest_tls.h"
#include "platform/thread.h"
#include "runtime/console_errno.h"
#include "runtime/fault/fault.h"
#include "runtime/guest_errno.h"
#include "runtime/kernel/sync_common.h"
#include "runtime/kernel_time/kernel_time.h"
#include "runtime/thread/running_threads.h"
#include "runtime/thread/spare_threads.h"
#include "runtime/thread/thread_internal.h"

namespace Runtime::Thread {
namespace CE = Runtime::ConsoleErrno;
using Runtime::Sync::StopProcess;

namespace {

// Bytes of the TCB at the end of each TLS block.
constexpr std::uint64_t kTcbBytes = 256;
// Guest threads get at least this much stack, and the host this much more.
constexpr std::uint64_t kMinHostStack = 65536;
constexpr std::uint64_t kHostReserve = 262144;

// Set once, under the lock; read without it by every attaching thread.
std::atomic<bool> slot_taken{false};
std::uint32_t slot = 0;

// Set once during start-up, before any guest thread starts.
const std::uint8_t* tls_template = nullptr;
std::uint64_t tls_filesz = 0;
std::uint64_t tls_memsz = 0;
std::uint64_t tls_align = 16;

// Stands for the module-TLS vector in every TCB; module TLS itself is reached
// through __tls_get_addr.
std::uint64_t shared_module_vector[3] = {};

RuntimeThread* threads = nullptr;
RuntimeThreadAttrObject* attributes = nullptr;
std::size_t created = 0;
// Counted by ending threads without the lock.
std::atomic<std::size_t> exited{0};
std::size_t joined_count = 0;

// Threads detached while they run on a pooled stack (under the lock). The host
// library keeps them until they are joined, so that their stacks come back to
// the pool only once they have ended.
std::vector<RuntimeThread*>& RunningDetached() {
    // Never destroyed: threads may be started while the process exits.
    static auto* const list = new std::vector<RuntimeThread*>;
    return *list;
}

thread_local RuntimeThread* current = nullptr;
thread_local int guest_errno = 0;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

std::uint64_t PowerOfTwoAtLeast(std::uint64_t value) {
    std::uint64_t p = 1;
    while (p < value && p < (1ull << 20)) {
        p <<= 1;
    }
    return p;
}

RuntimeThreadAttr DefaultRecordAttr() {
    RuntimeThreadAttr a{};
    a.tag = RUNTIME_THREAD_TAG;
    a.policy = kDefaultPolicy;
    a.priority = kDefaultPriority;
    a.stack_size = kDefaultStack;
    a.affinity = kDefaultAffinity;
    return a;
}

/// Zero-filled memory that lives for the whole run, for thread records and
/// TLS blocks (neither is ever freed): carved out of mappings of their own
/// rather than taken from the heap, so that a starting thread neither takes
/// the heap's locks nor grows a heap a page at a time. The first access to a
/// page can cost far more than mapping it (under shadow paging each page's
/// first touch traps to the hypervisor), so the refill thread of the spare
/// host threads maps and touches the next chunk ahead (PrepareRecordMemory).
struct PermanentArena {
    static constexpr std::uint64_t kChunk = 256 * 1024;
    std::mutex lock;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    /// A chunk of kChunk bytes with every page touched, or null.
    void* reserve = nullptr;
    std::atomic<bool> reserve_wanted{true};
    /// The chunk being touched and how far (only the preparing thread's).
    void* preparing = nullptr;
    std::uint64_t prepared = 0;
};

PermanentArena& Arena() {
    // Never destroyed: threads may be started while the process exits. The
    // refill thread takes the lock while other threads may fork: it is held
    // across fork, so that the child never finds it held.
    static PermanentArena* const arena = [] {
        auto* const created = new PermanentArena;
        ::pthread_atfork([] { Arena().lock.lock(); }, [] { Arena().lock.unlock(); },
                         [] {
                             // The chunk the parent was touching stays
                             // mapped in the child, unused.
                             PermanentArena& child = Arena();
                             child.preparing = nullptr;
                             child.prepared = 0;
                             child.reserve_wanted.store(child.reserve == nullptr, std::memory_order_relaxed);
                             child.lock.unlock();
                         });
        return created;
    }();
    return *arena;
}

void* MapPermanent(std::uint64_t size) {
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

/// Null when no memory can be mapped.
void* Permanent(std::uint64_t size, std::uint64_t align) {
    constexpr std::uint64_t kChunk = PermanentArena::kChunk;
    PermanentArena& arena = Arena();
    const std::lock_guard guard(arena.lock);
    std::uint64_t at = RoundUp(arena.next, align);
    if (arena.next == 0 || at < arena.next || size > arena.end - at || at > arena.end) {
        const std::uint64_t chunk = RoundUp(size + align, kChunk);
        if (chunk < size) {
            return nullptr;
        }
        void* mapping = nullptr;
        if (chunk == kChunk && arena.reserve != nullptr) {
            mapping = arena.reserve;
            arena.reserve = nullptr;
            arena.reserve_wanted.store(true, std::memory_order_relaxed);
        } else if ((mapping = MapPermanent(chunk)) == nullptr) {
            return nullptr;
        }
        arena.next = reinterpret_cast<std::uint64_t>(mapping);
        arena.end = arena.next + chunk;
        at = RoundUp(arena.next, align);
    }
    arena.next = at + size;
    return reinterpret_cast<void*>(at);
}

RuntimeThread* NewRecord() {
    return static_cast<RuntimeThread*>(Permanent(sizeof(RuntimeThread), alignof(RuntimeThread)));
}

void SetName(RuntimeThread* record, const char* name) {
    std::snprintf(record->name, sizeof(record->name), "%s", name);
}

// The block is aligned to the template's alignment (at least 64) and the TCB
// starts at an offset that is a multiple of it, so both stay aligned for any
// alignment the boot file allows.
void BuildTls(RuntimeThread* record) {
    const std::uint64_t align = PowerOfTwoAtLeast(tls_align < 64 ? 64 : tls_align);
    const std::uint64_t t = RoundUp(tls_memsz, PowerOfTwoAtLeast(tls_align));
    if (t < tls_memsz || t > (1ull << 40)) {
        std::fputs("Cannot allocate guest TLS\n", stderr);
        std::exit(1);
    }
    const std::uint64_t storage = RoundUp(t + kTcbBytes, align);
    auto* block = static_cast<std::uint8_t*>(Permanent(storage, align));
    if (block == nullptr) {
        std::fputs("Cannot allocate guest TLS\n", stderr);
        std::exit(1);
    }
    if (tls_filesz != 0 && tls_template != nullptr) {
        std::memcpy(block, tls_template, tls_filesz < tls_memsz ? tls_filesz : tls_memsz);
    }
    auto* tcb = reinterpret_cast<std::uint64_t*>(block + t);
    tcb[0] = reinterpret_cast<std::uint64_t>(tcb);
    tcb[1] = reinterpret_cast<std::uint64_t>(shared_module_vector);
    tcb[2] = reinterpret_cast<std::uint64_t>(record);
    record->block = block;
    record->tcb = tcb;
}

std::uint64_t PageSize() {
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

/// Host stacks of the threads Create starts: mapped here above a guard page,
/// handed to the host thread library, and taken back once the host thread has
/// ended, pages still mapped, so that the next thread of the same stack size
/// neither maps nor faults them in again and reads its bounds from its record.
struct StackPool {
    static constexpr std::size_t kKept = 16;
    struct Stack {
        std::uint64_t low;
        std::uint64_t size;
    };
    std::mutex lock;
    Stack kept[kKept] = {};
    std::size_t count = 0;
};

StackPool& Stacks() {
    // Never destroyed: threads may end while the process exits. The refill
    // thread of the spares takes stacks while other threads may fork: the
    // lock is taken across fork, so that the child never finds it held.
    static StackPool* const pool = [] {
        auto* const created = new StackPool;
        ::pthread_atfork([] { Stacks().lock.lock(); }, [] { Stacks().lock.unlock(); },
                         [] { Stacks().lock.unlock(); });
        return created;
    }();
    return *pool;
}

/// The bytes a pooled host stack's mapping holds below the stack:
/// [guard][fault stack][guard].
std::uint64_t BytesBelowStack() {
    return 2 * PageSize() + Platform::kFaultStackBytes;
}

} // namespace

std::uint64_t TakeStack(std::uint64_t size) {
    StackPool& pool = Stacks();
    {
        const std::lock_guard guard(pool.lock);
        for (std::size_t i = 0; i < pool.count; ++i) {
            if (pool.kept[i].size == size) {
                const std::uint64_t low = pool.kept[i].low;
                pool.kept[i] = pool.kept[--pool.count];
                return low;
            }
        }
    }
    // [guard][fault stack][guard][stack]: the thread's fault stack goes and
    // comes back with its stack, so that the thread neither takes one from
    // the fault stacks' pool nor has to stop using it before it ends.
    const std::uint64_t page = PageSize();
    const std::uint64_t below = BytesBelowStack();
    void* mapping = ::mmap(nullptr, size + below, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return 0;
    }
    const auto start = reinterpret_cast<std::uint64_t>(mapping);
    if (::mprotect(mapping, page, PROT_NONE) != 0 ||
        ::mprotect(reinterpret_cast<void*>(start + below - page), page, PROT_NONE) != 0) {
        ::munmap(mapping, size + below);
        return 0;
    }
    return start + below;
}

bool AttachPooledStacksFaultStack(std::uint64_t low) {
    const std::uint64_t fault_stack = low - PageSize() - Platform::kFaultStackBytes;
    return Platform::AttachNewThreadFaultStackAt(reinterpret_cast<void*>(fault_stack));
}

bool RecordMemoryWanted() {
    return Arena().reserve_wanted.load(std::memory_order_relaxed);
}

void PrepareRecordMemory() {
    constexpr std::uint64_t kPagesAtOnce = 8;
    PermanentArena& arena = Arena();
    if (arena.preparing == nullptr) {
        if ((arena.preparing = MapPermanent(PermanentArena::kChunk)) == nullptr) {
            arena.reserve_wanted.store(false, std::memory_order_relaxed);
            return;
        }
        arena.prepared = 0;
    }
    // Written, not read: a read could leave the page to trap again on its
    // first write. The pages hold zeros already.
    const std::uint64_t page = PageSize();
    for (std::uint64_t n = 0; n < kPagesAtOnce && arena.prepared < PermanentArena::kChunk; ++n) {
        static_cast<volatile std::uint8_t*>(arena.preparing)[arena.prepared] = 0;
        arena.prepared += page;
    }
    if (arena.prepared < PermanentArena::kChunk) {
        return;
    }
    void* const ready = arena.preparing;
    arena.preparing = nullptr;
    {
        const std::lock_guard guard(arena.lock);
        if (arena.reserve == nullptr) {
            arena.reserve = ready;
            arena.reserve_wanted.store(false, std::memory_order_relaxed);
            return;
        }
    }
    ::munmap(ready, PermanentArena::kChunk);
}

void GiveStack(std::uint64_t low, std::uint64_t size) {
    {
        StackPool& pool = Stacks();
        const std::lock_guard guard(pool.lock);
        if (pool.count < StackPool::kKept) {
            pool.kept[pool.count++] = {low, size};
            return;
        }
    }
    const std::uint64_t below = BytesBelowStack();
    ::munmap(reinterpret_cast<void*>(low - below), size + below);
}

namespace {

/// Gives back the stacks of detached threads that have ended; the caller
/// holds the lock.
void ReapDetachedLocked() {
    std::vector<RuntimeThread*>& running_detached = RunningDetached();
    std::size_t kept = 0;
    for (RuntimeThread* record : running_detached) {
        if (pthread_tryjoin_np(record->host_thread, nullptr) == 0) {
            GiveStack(record->host_stack, record->host_stack_size);
            record->host_stack = 0;
        } else {
            running_detached[kept++] = record;
        }
    }
    running_detached.resize(kept);
}

void NoteStack(RuntimeThread* record) {
    if (record->host_stack != 0) {
        // Create noted the bounds of the stack it mapped.
        return;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        std::lock_guard guard(Lock());
        record->stack_low = reinterpret_cast<std::uint64_t>(low);
        record->stack_high = record->stack_low + size;
    }
    pthread_attr_destroy(&attr);
}

// A host thread's record outlives the thread; its stack goes with it.
struct HostStackRelease {
    RuntimeThread* record = nullptr;
    ~HostStackRelease() {
        if (record != nullptr) {
            std::lock_guard guard(Lock());
            record->stack_low = 0;
            record->stack_high = 0;
        }
    }
};

// An ending thread clears its bounds without the lock (HostStart).
bool InStack(const RuntimeThread* record, std::uint64_t address, std::uint64_t end) {
    const std::uint64_t low = __atomic_load_n(&record->stack_low, __ATOMIC_RELAXED);
    const std::uint64_t high = __atomic_load_n(&record->stack_high, __ATOMIC_RELAXED);
    return low != 0 && low <= address && end <= high;
}

/// `started_here`: the thread is one Create started, not a host thread that
/// may have set up its own alternate stack.
void Attach(RuntimeThread* record, bool started_here) {
    NoteStack(record);
    if (started_here && record->host_stack != 0) {
        AttachPooledStacksFaultStack(record->host_stack);
    } else if (started_here) {
        runtime_fault_attach_new_thread();
    } else {
        runtime_fault_attach_thread();
    }
    BuildTls(record);
    runtime_thread_tcb_offset();
    if (!Platform::SetThreadSlot(slot, record->tcb)) {
        StopProcess(21, "STOP: TlsSetValue failed (%lu)\n", static_cast<unsigned long>(errno));
    }
    current = record;
}

// The list entry that is the handle, or null; the caller holds the lock.
template <typename Node>
Node* FindLocked(Node* head, const void* handle) {
    while (head != nullptr && head != handle) {
        head = head->next;
    }
    return head;
}

// The attribute object the handle names if it is a live one, or null; the
// caller holds the lock.
RuntimeThreadAttrObject* FindAttrLocked(const void* handle) {
    RuntimeThreadAttrObject* object = FindLocked(attributes, handle);
    return object != nullptr && object->attr.tag == RUNTIME_THREAD_TAG ? object : nullptr;
}

void Push(RuntimeThread* record) {
    record->next = threads;
    threads = record;
}

} // namespace

void* HostStart(void* argument) {
    auto* const record = static_cast<RuntimeThread*>(argument);
    NoteHostThreadStart(record->start_asked_at);
    Attach(record, true);
    Platform::SetCurrentThreadName(Platform::FitThreadName(record->name));
    ApplyHostPriority(record->attr.priority);
    if (qm_setjmp(&record->exit_point) == 0) {
        const auto routine = reinterpret_cast<std::uint64_t (*)(std::uint64_t)>(record->start_routine);
        record->result = routine(record->argument);
    }
    // Whether the routine returned or the thread exited, its keys' destructors
    // run here, on the ending thread, before it counts as exited.
    runtime_thread_keys_cleanup();
    // Without the lock: its creator holds it across pthread_create, so a
    // thread that runs to its end before the creator has let go would wait
    // for the creator (a sleep, a wake and, on a busy processor, a wait for
    // the creator to get the processor back). Readers under the lock load
    // these one by one; the thread counts as exited before its bounds go.
    __atomic_store_n(&record->exited, 1u, __ATOMIC_RELEASE);
    __atomic_store_n(&record->stack_low, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&record->stack_high, 0, __ATOMIC_RELEASE);
    exited.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(record->result);
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

RuntimeThread* FindThread(const void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(Lock());
    return FindLocked(threads, handle);
}

RuntimeThreadAttrObject* FindAttr(const void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(Lock());
    return FindAttrLocked(handle);
}

/// What a new attribute object holds: a record's defaults, and the
/// inherit flag and guard size an object has.
RuntimeThreadAttr NewAttrDefaults() {
    RuntimeThreadAttr a = DefaultRecordAttr();
    a.inherit = kDefaultInherit;
    a.guard_size = kDefaultGuard;
    return a;
}

RuntimeThreadAttrObject* NewAttr() {
    auto* object = static_cast<RuntimeThreadAttrObject*>(std::calloc(1, sizeof(RuntimeThreadAttrObject)));
    if (object == nullptr) {
        return nullptr;
    }
    object->attr = NewAttrDefaults();
    std::lock_guard guard(Lock());
    object->next = attributes;
    attributes = object;
    return object;
}

bool DeleteAttr(RuntimeThreadAttrObject* object) {
    {
        std::lock_guard guard(Lock());
        RuntimeThreadAttrObject** link = &attributes;
        while (*link != nullptr && *link != object) {
            link = &(*link)->next;
        }
        if (*link == nullptr || object->attr.tag != RUNTIME_THREAD_TAG) {
            return false;
        }
        *link = object->next;
        object->attr.tag = 0;
    }
    std::free(object);
    return true;
}

namespace {

/// A guest thread's stack size raised to the host minimum.
std::uint64_t RaisedStack(std::uint64_t stack) {
    return stack < kMinHostStack ? kMinHostStack : stack;
}

std::uint64_t HostStackSize(std::uint64_t stack) {
    return RoundUp(stack + kHostReserve, PageSize());
}

/// Lists a record whose host thread is about to start, with the bounds of
/// its pooled stack when it has one; the caller holds the lock.
void ListLocked(RuntimeThread* record, RuntimeThread** out) {
    if (record->host_stack != 0) {
        record->stack_low = record->host_stack;
        record->stack_high = record->host_stack + record->host_stack_size;
    }
    Push(record);
    *out = record;
}

/// Counts a record whose host thread has started; the caller holds the lock.
void NoteStartedLocked(RuntimeThread* record) {
    ++created;
    // A detached thread on a pooled stack stays joinable for the host
    // library, so that its stack is taken back only once it has ended.
    if (record->detached != 0 && record->host_stack != 0) {
        RunningDetached().push_back(record);
    }
}

/// Starts a host thread of its own for the record, on a pooled stack when
/// one can be had, and lists the record; `stack` is the guest stack size
/// raised to the host minimum.
void StartHostThread(RuntimeThread* record, std::uint64_t stack, std::uint64_t host_size, RuntimeThread** out) {
    pthread_attr_t host_attr;
    pthread_attr_init(&host_attr);
    if (const std::uint64_t low = TakeStack(host_size); low != 0) {
        if (pthread_attr_setstack(&host_attr, reinterpret_cast<void*>(low), host_size) == 0) {
            record->host_stack = low;
            record->host_stack_size = host_size;
        } else {
            GiveStack(low, host_size);
        }
    }
    if (record->host_stack == 0) {
        pthread_attr_setstacksize(&host_attr, stack + kHostReserve);
        if (record->detached != 0) {
            pthread_attr_setdetachstate(&host_attr, PTHREAD_CREATE_DETACHED);
        }
    }
    int host_result;
    {
        std::lock_guard guard(Lock());
        ListLocked(record, out);
        record->start_asked_at = HostStartClock();
        host_result = pthread_create(&record->host_thread, &host_attr, HostStart, record);
        if (host_result == 0) {
            NoteStartedLocked(record);
        }
    }
    pthread_attr_destroy(&host_attr);
    if (host_result != 0) {
        StopProcess(21, "STOP: host pthread_create failed: %d\n", host_result);
    }
}

} // namespace

namespace {

/// "Runtime: guest thread 'NAME' created (stack=N, prio=N)", put together
/// by hand rather than by printf's format parser, which cost a guest thread
/// about as much as one of its system calls; written to stdout as printf
/// would.
void PrintCreated(const RuntimeThread* record, std::uint64_t stack) {
    // Room for the longest line (112 bytes); the pieces are cut at its end
    // all the same.
    char line[sizeof(record->name) + 96];
    char* const end = line + sizeof(line);
    char* at = line;
    const auto put = [&at, end](std::string_view text) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(end - at));
        std::memcpy(at, text.data(), n);
        at += n;
    };
    put("Runtime: guest thread '");
    put(std::string_view(record->name, ::strnlen(record->name, sizeof(record->name))));
    put("' created (stack=");
    at = std::to_chars(at, end, stack).ptr;
    put(", prio=");
    at = std::to_chars(at, end, record->attr.priority).ptr;
    put(")\n");
    std::fwrite(line, 1, static_cast<std::size_t>(at - line), stdout);
}

/// Create with the attributes already found (null: the defaults).
std::int32_t CreateWith(RuntimeThread** out, const RuntimeThreadAttr* attr, std::uint64_t start,
                        std::uint64_t argument, const char* name) {
    auto* record = NewRecord();
    if (record == nullptr) {
        return CE::KernelError(CE::kENOMEM);
    }
    record->attr = DefaultRecordAttr();
    if (attr != nullptr) {
        record->attr = *attr;
        record->detached = attr->detach_state;
    }
    record->start_routine = start;
    record->argument = argument;
    SetName(record, name != nullptr ? name : "guest");

    const std::uint64_t stack = RaisedStack(record->attr.stack_size);
    const std::uint64_t host_size = HostStackSize(stack);
    {
        std::lock_guard guard(Lock());
        ReapDetachedLocked();
    }
    if (SpareThread* spare = TakeSpareThread(host_size)) {
        record->host_thread = spare->thread;
        record->host_stack = spare->stack_low;
        record->host_stack_size = spare->stack_size;
        {
            std::lock_guard guard(Lock());
            ListLocked(record, out);
            NoteStartedLocked(record);
        }
        StartOnSpareThread(spare, record);
    } else {
        StartHostThread(record, stack, host_size, out);
    }
    RefillSpareThreads();
    PrintCreated(record, stack);
    return 0;
}

} // namespace

std::int32_t Create(RuntimeThread** out, RuntimeThreadAttrObject* const* attr, std::uint64_t start,
                    std::uint64_t argument, const char* name) {
    if (out == nullptr || start == 0) {
        return CE::KernelError(CE::kEINVAL);
    }
    if (attr == nullptr) {
        return CreateWith(out, nullptr, start, argument, name);
    }
    // Copied under the lock: another thread may change or destroy the
    // object once it has been found.
    RuntimeThreadAttr found;
    {
        std::lock_guard guard(Lock());
        const RuntimeThreadAttrObject* object = FindAttrLocked(*attr);
        if (object == nullptr) {
            return CE::KernelError(CE::kEINVAL);
        }
        found = object->attr;
    }
    return CreateWith(out, &found, start, argument, name);
}

std::int32_t Join(RuntimeThread* thread, std::uint64_t* value) {
    pthread_t host;
    {
        std::lock_guard guard(Lock());
        RuntimeThread* r = FindLocked(threads, thread);
        if (r == nullptr || r->host_owned != 0) {
            return CE::KernelError(CE::kESRCH);
        }
        if (r == current) {
            return CE::KernelError(CE::kEDEADLK);
        }
        if (r->detached != 0 || r->joined != 0) {
            return CE::KernelError(CE::kEINVAL);
        }
        r->joined = 1;
        host = r->host_thread;
    }
    const int host_result = pthread_join(host, nullptr);
    if (host_result != 0) {
        StopProcess(21, "STOP: host pthread_join failed: %d\n", host_result);
    }
    if (thread->host_stack != 0) {
        GiveStack(thread->host_stack, thread->host_stack_size);
        thread->host_stack = 0;
    }
    if (value != nullptr) {
        *value = thread->result;
    }
    std::lock_guard guard(Lock());
    ++joined_count;
    return 0;
}

std::int32_t Detach(RuntimeThread* thread) {
    std::lock_guard guard(Lock());
    RuntimeThread* r = FindLocked(threads, thread);
    if (r == nullptr) {
        return CE::KernelError(CE::kESRCH);
    }
    // A joined thread's host thread is gone or being waited for; detaching
    // it then would act on a released handle.
    if (r->detached != 0 || r->joined != 0) {
        return CE::KernelError(CE::kEINVAL);
    }
    r->detached = 1;
    if (r->host_owned == 0) {
        if (r->host_stack != 0) {
            RunningDetached().push_back(r);
        } else {
            pthread_detach(r->host_thread);
        }
    }
    return 0;
}

void Exit(std::uint64_t value) {
    RuntimeThread* record = runtime_thread_current();
    if (record->host_owned != 0) {
        StopProcess(21, "STOP: pthread_exit on host-owned/main thread\n");
    }
    record->result = value;
    qm_longjmp(&record->exit_point, 1);
}

void ApplyHostPriority(std::int32_t priority) {
    static const bool enabled = Platform::Environment::Bit("QM_THREAD_PRIORITY", true);
    // The highest priority of the normal class is two steps above normal;
    // without the right to raise it the thread stays at normal.
    if (enabled && priority <= 399) {
        Platform::SetCurrentThreadNice(-2);
    }
}

} // namespace Runtime::Thread

using namespace Runtime::Thread;

extern "C" {

uint32_t runtime_thread_tcb_offset(void) {
    if (!slot_taken.load(std::memory_order_acquire)) {
        std::lock_guard guard(Lock());
        if (!slot_taken.load(std::memory_order_relaxed)) {
            slot = Platform::AllocThreadSlot();
            slot_taken.store(true, std::memory_order_release);
            if (slot >= Platform::kThreadSlotCount) {
                StopProcess(21, "STOP: no TEB TLS slot below 64 (got %lu)\n", static_cast<unsigned long>(slot));
            }
        }
    }
    return slot * 8 + Platform::kThreadSlotBase;
}

void runtime_set_main_tls(const void* tmpl, uint64_t initialised_size, uint64_t total_size,
                          uint64_t alignment) {
    tls_template = static_cast<const std::uint8_t*>(tmpl);
    tls_filesz = initialised_size;
    tls_memsz = total_size;
    tls_align = alignment == 0 ? 16 : alignment;
}

RuntimeThread* runtime_thread_current(void) {
    if (current != nullptr) {
        return current;
    }
    auto* record = NewRecord();
    if (record == nullptr) {
        std::fputs("Cannot allocate guest thread\n", stderr);
        std::exit(1);
    }
    record->attr = DefaultRecordAttr();
    record->host_thread = pthread_self();
    record->host_owned = 1;
    SetName(record, "host");
    Attach(record, false);
    thread_local HostStackRelease release;
    release.record = record;
    std::lock_guard guard(Lock());
    Push(record);
    return record;
}

void runtime_thread_attach_host(const char* name) {
    SetName(runtime_thread_current(), name != nullptr ? name : "host");
}

void runtime_thread_attach_main(void) {
    SetName(runtime_thread_current(), "main");
}

void* runtime_thread_current_tcb(void) {
    return runtime_thread_current()->tcb;
}

void** runtime_thread_module_tls(void) {
    return runtime_thread_current()->module_tls;
}

int* runtime_errno(void) {
    return &guest_errno;
}

int runtime_thread_spawn(RuntimeThread** out, uint64_t (*start)(uint64_t), uint64_t argument,
                         uint64_t stack_size, const char* name) {
    if (stack_size != 0 && stack_size < kMinStack) {
        return Runtime::Sync::PosixForm(CE::KernelError(CE::kEINVAL));
    }
    if (out == nullptr || start == nullptr) {
        return Runtime::Sync::PosixForm(CE::KernelError(CE::kEINVAL));
    }
    // What a fresh attribute object holds, without making one.
    RuntimeThreadAttr attr = NewAttrDefaults();
    if (stack_size != 0) {
        attr.stack_size = stack_size;
    }
    return Runtime::Sync::PosixForm(CreateWith(out, &attr, reinterpret_cast<std::uint64_t>(start), argument, name));
}

int runtime_thread_join_spawned(RuntimeThread* thread, uint64_t* value) {
    return Runtime::Sync::PosixForm(Join(thread, value));
}

int runtime_thread_detach_spawned(RuntimeThread* thread) {
    return Runtime::Sync::PosixForm(Detach(thread));
}

void runtime_thread_exit(uint64_t value) {
    Exit(value);
}

int runtime_thread_stack_holds(uint64_t address, uint64_t length) {
    const std::uint64_t end = address + length;
    if (length == 0 || end < address) {
        return 0;
    }
    if (current != nullptr && InStack(current, address, end)) {
        return 1;
    }
    std::lock_guard guard(Lock());
    for (const RuntimeThread* r = threads; r != nullptr; r = r->next) {
        if (InStack(r, address, end)) {
            return 1;
        }
    }
    return 0;
}

void runtime_thread_with_running(void (*fn)(const pthread_t* threads, size_t count, void* context),
                                 void* context) {
    std::vector<pthread_t> running;
    std::lock_guard guard(Lock());
    for (const RuntimeThread* r = threads; r != nullptr; r = r->next) {
        const bool ended = __atomic_load_n(&r->exited, __ATOMIC_ACQUIRE) != 0;
        if (!ended && __atomic_load_n(&r->stack_high, __ATOMIC_ACQUIRE) != 0 &&
            pthread_equal(r->host_thread, pthread_self()) == 0) {
            running.push_back(r->host_thread);
        }
    }
    fn(running.data(), running.size(), context);
}

int runtime_thread_has_guest_tls(void) {
    bool taken;
    std::uint32_t number;
    {
        std::lock_guard guard(Lock());
        taken = slot_taken.load(std::memory_order_relaxed);
        number = slot;
    }
    return current != nullptr && taken && Platform::GetThreadSlot(number) == current->tcb ? 1 : 0;
}

int runtime_thread_await_spare(uint64_t stack_size) {
    const std::uint64_t stack = stack_size != 0 ? stack_size : kDefaultStack;
    return AwaitSpareThread(HostStackSize(RaisedStack(stack))) ? 1 : 0;
}

void runtime_thread_report(void) {
    std::lock_guard guard(Lock());
    std::printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", created, exited.load(std::memory_order_relaxed), joined_count);
}

} // extern "C"
