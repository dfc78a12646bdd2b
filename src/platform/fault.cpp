#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <link.h>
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
// into its guard page: the stack itself is mapped there.
constexpr std::uint64_t kStackReachBelow = 64 * 1024;
constexpr std::uint64_t kStackReachAbove = 256;

constexpr std::size_t kFaultStackSize = 256 * 1024;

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

struct FaultStack {
    void* mapping = nullptr;
    std::size_t size = 0;

    ~FaultStack() {
        if (mapping == nullptr) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping, size);
    }
};

thread_local FaultStack t_fault_stack;

bool ParseHex(const char*& p, const char* end, std::uint64_t& value) {
    value = 0;
    const char* start = p;
    while (p < end) {
        const char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = value << 4 | digit;
        ++p;
    }
    return p != start;
}

void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
}

struct MapsLine {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    const char* path = nullptr;
    std::size_t path_length = 0;
};

// "begin-end perms offset dev inode   path"
bool ParseMapsLine(const char* p, const char* end, MapsLine& line) {
    if (!ParseHex(p, end, line.begin) || p >= end || *p++ != '-' ||
        !ParseHex(p, end, line.end)) {
        return false;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    SkipField(p, end); // perms
    if (!ParseHex(p, end, line.offset)) {
        return false;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    SkipField(p, end); // device
    SkipField(p, end); // inode
    line.path = p;
    line.path_length = static_cast<std::size_t>(end - p);
    return true;
}

void CopyPath(char (&out)[256], const char* path, std::size_t length) {
    if (length >= sizeof(out)) {
        length = sizeof(out) - 1;
    }
    std::memcpy(out, path, length);
    out[length] = '\0';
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

bool AttachFaultStack() {
    if (t_fault_stack.mapping != nullptr) {
        return true;
    }
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kFaultStackSize) {
        return true;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = kFaultStackSize + page;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    // The lowest page stays inaccessible so that a handler overrunning the
    // stack faults instead of writing over a neighbouring mapping.
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kFaultStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, size);
        return false;
    }
    t_fault_stack.mapping = mapping;
    t_fault_stack.size = size;
    return true;
}

bool FindMapping(std::uint64_t address, MappingInfo& out) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[2048];
    char line[640];
    std::size_t line_length = 0;
    bool found = false;
    char base_path[256] = {};
    std::uint64_t base = 0;

    auto take_line = [&]() {
        MapsLine parsed;
        if (!ParseMapsLine(line, line + line_length, parsed)) {
            return;
        }
        const bool file_backed = parsed.path_length > 0 && parsed.path[0] == '/';
        char path[256];
        CopyPath(path, parsed.path, parsed.path_length);
        if (address >= parsed.begin && address < parsed.end) {
            out.begin = parsed.begin;
            out.end = parsed.end;
            out.file_backed = file_backed;
            std::memcpy(out.path, path, sizeof(path));
            out.module_base = (file_backed && std::strcmp(path, base_path) == 0)
                                  ? base
                                  : parsed.begin - parsed.offset;
            found = true;
            return;
        }
        if (file_backed && parsed.offset == 0) {
            base = parsed.begin;
            std::memcpy(base_path, path, sizeof(path));
        }
    };

    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (chunk[i] == '\n') {
                take_line();
                line_length = 0;
            } else if (line_length < sizeof(line)) {
                line[line_length++] = chunk[i];
            }
        }
        if (found) {
            break;
        }
    }
    if (!found && line_length > 0) {
        take_line();
    }
    ::close(fd);
    return found;
}

std::vector<LoadedModule> LoadedModules() {
    std::vector<LoadedModule> modules;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& list = *static_cast<std::vector<LoadedModule>*>(data);
            LoadedModule module;
            module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            module.begin = ~std::uint64_t{0};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) {
                    continue;
                }
                const std::uint64_t begin = info->dlpi_addr + segment.p_vaddr;
                const std::uint64_t end = begin + segment.p_memsz;
                module.begin = begin < module.begin ? begin : module.begin;
                module.end = end > module.end ? end : module.end;
            }
            if (module.end > module.begin) {
                list.push_back(std::move(module));
            }
            return 0;
        },
        &modules);
    return modules;
}

} // namespace Platform
