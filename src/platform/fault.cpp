#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Page-fault error code bits of x86-64.
constexpr std::uint64_t kErrWrite = 1u << 1;
constexpr std::uint64_t kErrFetch = 1u << 4;

// An access this close to the stack pointer can only be the stack running
// into its guard page: the stack itself is mapped there. Above the pointer
// lies the frame just made: a function's first store into a new page is
// often its spilled arguments or locals at the top of its frame, a few
// hundred bytes or (a large local array) kilobytes above the pointer.
constexpr std::uint64_t kStackReachBelow = 64 * 1024;
constexpr std::uint64_t kStackReachAbove = 64 * 1024;

struct SavedAction {
    int signal;
    struct sigaction action;
};

SavedAction g_previous[kSignalCount];
std::atomic<FaultFilter> g_filter{nullptr};
std::atomic<UnhandledFilter> g_unhandled{nullptr};
std::atomic<bool> g_installed{false};

int GregIndex(Reg reg) {
    switch (reg) {
    case Reg::Rax: return REG_RAX;
    case Reg::Rbx: return REG_RBX;
    case Reg::Rcx: return REG_RCX;
    case Reg::Rdx: return REG_RDX;
    case Reg::Rsi: return REG_RSI;
    case Reg::Rdi: return REG_RDI;
    case Reg::Rbp: return REG_RBP;
    case Reg::Rsp: return REG_RSP;
    case Reg::R8: return REG_R8;
    case Reg::R9: return REG_R9;
    case Reg::R10: return REG_R10;
    case Reg::R11: return REG_R11;
    case Reg::R12: return REG_R12;
    case Reg::R13: return REG_R13;
    case Reg::R14: return REG_R14;
    case Reg::R15: return REG_R15;
    case Reg::Rip: return REG_RIP;
    }
    return REG_RIP;
}

const struct sigaction* PreviousAction(int signal) {
    for (const auto& saved : g_previous) {
        if (saved.signal == signal) {
            return &saved.action;
        }
    }
    return nullptr;
}

// Hands a signal to whatever was installed before us. With nothing there, a
// fault goes to the unhandled filter; if it comes back, the default action is
// restored so that the fault, raised again on return, ends the process.
void ContinueSearch(int signal, siginfo_t* info, void* ucontext, FaultContext* fault) {
    const struct sigaction* previous = PreviousAction(signal);
    if (previous != nullptr) {
        if ((previous->sa_flags & SA_SIGINFO) != 0 && previous->sa_sigaction != nullptr) {
            previous->sa_sigaction(signal, info, ucontext);
            return;
        }
        if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
            previous->sa_handler(signal);
            return;
        }
        if (previous->sa_handler == SIG_IGN && fault == nullptr) {
            return;
        }
    }
    if (fault != nullptr) {
        if (UnhandledFilter unhandled = g_unhandled.load(std::memory_order_acquire)) {
            unhandled(*fault);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (fault == nullptr) {
        // A sent signal is not raised again by returning; it stays pending
        // until the handler ends and then takes the default action.
        ::raise(signal);
    }
}

void OnFaultSignal(int signal, siginfo_t* info, void* ucontext) {
    const int saved_errno = errno;
    if (info == nullptr || info->si_code <= 0) {
        ContinueSearch(signal, info, ucontext, nullptr);
        errno = saved_errno;
        return;
    }
    FaultContext fault = DescribeSignal(signal, info, ucontext);
    const FaultFilter filter = g_filter.load(std::memory_order_acquire);
    if (filter == nullptr || filter(fault) == FaultResult::ContinueSearch) {
        ContinueSearch(signal, info, ucontext, &fault);
    }
    errno = saved_errno;
}

/// Fault stacks that ended threads gave back, guard page still in place, so
/// that a new thread takes one without mapping and protecting pages and an
/// ending thread gives it back without unmapping them. All have the same size.
struct StackPool {
    static constexpr std::size_t kKept = 64;
    std::mutex lock;
    void* free[kKept] = {};
    std::size_t count = 0;
};

StackPool& Pool() {
    // Never destroyed: threads may end while the process exits. Threads may
    // also start or end while another one forks: the lock is taken across
    // fork, so that the child never finds it held by a thread it does not have.
    static StackPool* const pool = [] {
        auto* const created = new StackPool;
        ::pthread_atfork([] { Pool().lock.lock(); }, [] { Pool().lock.unlock(); },
                         [] { Pool().lock.unlock(); });
        return created;
    }();
    return *pool;
}

void* TakePooledStack() {
    StackPool& pool = Pool();
    const std::lock_guard guard(pool.lock);
    return pool.count == 0 ? nullptr : pool.free[--pool.count];
}

/// Keeps the mapping for the next thread, or unmaps it when enough are kept.
void GivePooledStack(void* mapping, std::size_t size) {
    {
        StackPool& pool = Pool();
        const std::lock_guard guard(pool.lock);
        if (pool.count < StackPool::kKept) {
            pool.free[pool.count++] = mapping;
            return;
        }
    }
    ::munmap(mapping, size);
}

/// Stops the ending thread's use of its fault stack, then keeps the stack
/// for the next thread.
void ReleaseFaultStack(void* mapping, std::size_t size) {
    // The thread stops using the stack before another thread may take it.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) == 0) {
        GivePooledStack(mapping, size);
    } else {
        ::munmap(mapping, size);
    }
}

/// The calling thread's fault stack. Trivially destructible, so that a
/// thread's use of it registers nothing: a thread-local with a destructor
/// has the C++ runtime allocate a clean-up entry on the thread's first use
/// of it, often the thread's first heap allocation, which sets up a heap
/// cache for the thread and attaches it to an arena only to tear both down
/// at its end. A stack provided with the thread's own (a pooled host
/// stack's, AttachNewThreadFaultStackAt) needs nothing at the thread's end;
/// only a stack from the pool has a destructor registered, FaultStackRelease.
struct FaultStack {
    /// The pool's mapping (its guard page first), or the stack a caller
    /// provided (AttachNewThreadFaultStackAt).
    void* mapping = nullptr;
    /// The size of the pool's mapping; 0 for a provided stack.
    std::size_t size = 0;
};

thread_local FaultStack t_fault_stack;

/// Gives back the pool's fault stack of a thread that ends, among its other
/// thread-locals' destructors: registered by the install, the thread's first
/// use of its fault stack, so it runs after those of thread-locals made later.
struct FaultStackRelease {
    ~FaultStackRelease() {
        if (t_fault_stack.mapping != nullptr && t_fault_stack.size != 0) {
            ReleaseFaultStack(t_fault_stack.mapping, t_fault_stack.size);
        }
        t_fault_stack.mapping = nullptr;
        t_fault_stack.size = 0;
    }
};

/// Has the pool's stack just installed given back when the calling thread
/// ends (registered once: a thread installs at most one).
void ReleaseAtThreadEnd() {
    thread_local FaultStackRelease release;
    (void)release;
}

} // namespace

std::uint32_t FaultCode(const FaultContext& fault) {
    switch (fault.kind) {
    case FaultKind::Access: return 0xC0000005u;
    case FaultKind::Misaligned: return 0x80000002u;
    case FaultKind::IllegalInstruction: return 0xC000001Du;
    case FaultKind::PrivilegedInstruction: return 0xC0000096u;
    case FaultKind::DivideByZero: return 0xC0000094u;
    case FaultKind::StackOverflow: return 0xC00000FDu;
    case FaultKind::Other: break;
    }
    switch (fault.signal) {
    case SIGFPE: return 0xC0000090u;  // floating-point trap
    case SIGBUS: return 0xC0000006u;  // paging error
    default: return 0xC0000005u;
    }
}

std::uint64_t GetRegister(const FaultContext& fault, Reg reg) {
    if (fault.context == nullptr) {
        return 0;
    }
    return static_cast<std::uint64_t>(fault.context->uc_mcontext.gregs[GregIndex(reg)]);
}

void SetRegister(FaultContext& fault, Reg reg, std::uint64_t value) {
    if (fault.context != nullptr) {
        fault.context->uc_mcontext.gregs[GregIndex(reg)] = static_cast<greg_t>(value);
    }
}

FaultContext DescribeSignal(int signal, const siginfo_t* info, void* ucontext) {
    FaultContext fault;
    fault.signal = signal;
    fault.code = info != nullptr ? info->si_code : 0;
    fault.context = static_cast<ucontext_t*>(ucontext);
    const std::uint64_t address =
        info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    const std::uint64_t error =
        fault.context != nullptr ? static_cast<std::uint64_t>(fault.context->uc_mcontext.gregs[REG_ERR])
                                 : 0;
    auto set_access = [&](std::uint64_t data_address) {
        fault.kind = FaultKind::Access;
        fault.has_address = true;
        fault.address = data_address;
        if ((error & kErrFetch) != 0) {
            fault.access = FaultAccess::Execute;
        } else if ((error & kErrWrite) != 0) {
            fault.access = FaultAccess::Write;
        } else {
            fault.access = FaultAccess::Read;
        }
    };

    switch (signal) {
    case SIGSEGV:
        if (fault.code == SI_KERNEL) {
            // General protection: a non-canonical address, reported with the
            // all-ones address and no access direction.
            fault.kind = FaultKind::Access;
            fault.has_address = true;
            fault.address = ~std::uint64_t{0};
            break;
        }
        set_access(address);
        if (fault.context != nullptr) {
            const std::uint64_t rsp = GetRegister(fault, Reg::Rsp);
            if (address < rsp + kStackReachAbove && address + kStackReachBelow >= rsp) {
                fault.kind = FaultKind::StackOverflow;
            }
        }
        break;
    case SIGBUS:
        if (fault.code == BUS_ADRALN) {
            fault.kind = FaultKind::Misaligned;
        } else if (fault.code == BUS_ADRERR) {
            set_access(address);
        } else {
            fault.kind = FaultKind::Other;
        }
        break;
    case SIGILL:
        fault.kind = (fault.code == ILL_PRVOPC || fault.code == ILL_PRVREG)
                         ? FaultKind::PrivilegedInstruction
                         : FaultKind::IllegalInstruction;
        break;
    case SIGFPE:
        fault.kind = (fault.code == FPE_INTDIV || fault.code == FPE_INTOVF)
                         ? FaultKind::DivideByZero
                         : FaultKind::Other;
        break;
    default:
        fault.kind = FaultKind::Other;
        break;
    }
    return fault;
}

bool InstallFaultHandler(FaultFilter filter, UnhandledFilter unhandled) {
    g_filter.store(filter, std::memory_order_release);
    g_unhandled.store(unhandled, std::memory_order_release);
    if (!AttachFaultStack()) {
        return false;
    }
    if (g_installed.exchange(true)) {
        return true;
    }
    struct sigaction action {};
    action.sa_sigaction = OnFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        g_previous[i].signal = kSignals[i];
        if (::sigaction(kSignals[i], &action, &g_previous[i].action) != 0) {
            ok = false;
        }
    }
    return ok;
}

void UninstallFaultHandler() {
    if (!g_installed.exchange(false)) {
        return;
    }
    for (const auto& saved : g_previous) {
        ::sigaction(saved.signal, &saved.action, nullptr);
    }
}

namespace {

/// Maps (or takes from the pool) a guarded stack and makes it the calling
/// thread's alternate signal stack.
bool InstallFaultStack() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = kFaultStackBytes + page;
    void* mapping = TakePooledStack();
    if (mapping == nullptr) {
        mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            return false;
        }
        // The lowest page stays inaccessible so that a handler overrunning the
        // stack faults instead of writing over a neighbouring mapping.
        ::mprotect(mapping, page, PROT_NONE);
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kFaultStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        GivePooledStack(mapping, size);
        return false;
    }
    t_fault_stack.mapping = mapping;
    t_fault_stack.size = size;
    ReleaseAtThreadEnd();
    return true;
}

} // namespace

bool AttachFaultStack() {
    if (t_fault_stack.mapping != nullptr) {
        return true;
    }
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kFaultStackBytes) {
        return true;
    }
    return InstallFaultStack();
}

bool AttachNewThreadFaultStack() {
    if (t_fault_stack.mapping != nullptr) {
        return true;
    }
    return InstallFaultStack();
}

bool AttachNewThreadFaultStackAt(void* low) {
    if (t_fault_stack.mapping != nullptr) {
        return true;
    }
    stack_t stack{};
    stack.ss_sp = low;
    stack.ss_size = kFaultStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        return false;
    }
    // Noted as attached, but with no size: nothing of the pool's.
    t_fault_stack.mapping = low;
    t_fault_stack.size = 0;
    return true;
}

} // namespace Platform
