/*
 * Decides what becomes of a processor fault: the thread resumes, another handler gets its turn, or
 * the process reports the fault and exits. Installation records where the program and the runtime
 * libraries lie, and the setters publish the game image, the guest test, the GPU switch and an
 * extra report through atomics that the handlers read. An access fault is offered first to the GPU
 * side and then to the recovery point; what remains is sorted by the code address it came from.
 * The report is written to stderr piece by piece, from the fault line to the frame walk.
 */
#include "runtime/fault/fault.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/mappings.h"
#include "platform/signal_safe.h"

namespace {

using Platform::FaultContext;
using Platform::FaultKind;
using Platform::Reg;

// The C and C++ runtime libraries: a fault in them is a fault of the caller.
constexpr std::string_view kRuntimeLibraries[] = {"libc.so", "libm.so", "libstdc++.so",
                                                  "libgcc_s.so"};
// Runtime libraries past this count are not recorded, so ClassifyCode finds them by their file
// mapping and calls them Origin::Other, which passes their faults on to other handlers.
constexpr std::size_t kMaxRuntimeRanges = 8;

// Stepping into qm_longjmp as if called: the stack pointer is 8 below a
// 16-byte boundary and far enough below the faulting frame's red zone.
constexpr std::uint64_t kLongjmpStackDrop = 168;

// 64 words of 8 bytes cover the 512 bytes above rsp; the scan ends sooner once kStackScanLines
// matches are printed.
constexpr int kStackScanWords = 64;
constexpr int kStackScanLines = 6;
constexpr int kFrameWalkLimit = 24;
constexpr int kFatalExitCode = 3;

struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool Contains(std::uint64_t address) const { return address >= begin && address < end; }
};

// Set by the first thread to enter fatal_exception and never cleared, so one report is printed per
// process.
std::atomic<std::uint32_t> fatal_reported{0};
std::atomic<std::uint64_t> g_image_base{0};
std::atomic<int (*)(std::uint64_t)> g_guest_predicate{nullptr};
std::atomic<bool> g_gpu_enabled{false};
std::atomic<void (*)(FaultContext*)> g_crash_report{nullptr};

// Filled at install, read only afterwards.
Range g_program;
Range g_runtime_ranges[kMaxRuntimeRanges];
std::size_t g_runtime_range_count = 0;

enum class Origin {
    Game,
    Program,
    RuntimeLibrary,
    Generated,  ///< no file behind it: code written at run time
    Other,      ///< another library, which has its own handlers
};

// A base of 0 means no image has been set and matches nothing. Subtracting the base after the
// lower-bound check avoids the overflow that base + RUNTIME_GAME_WINDOW could have.
bool InGameWindow(std::uint64_t address) {
    const std::uint64_t base = g_image_base.load(std::memory_order_relaxed);
    return base != 0 && address >= base && address - base < RUNTIME_GAME_WINDOW;
}

bool IsGame(std::uint64_t address) {
    // The predicate can only add addresses to the image window, never take any away; with none
    // set, the window alone decides.
    if (auto predicate = g_guest_predicate.load(std::memory_order_acquire)) {
        return predicate(address) != 0 || InGameWindow(address);
    }
    return InGameWindow(address);
}

// The order matters: game code is tested first, and the recorded ranges come before the mapping
// lookup, because the program and the runtime libraries are file-backed too and would otherwise
// come out as Other.
Origin ClassifyCode(std::uint64_t address) {
    if (IsGame(address)) {
        return Origin::Game;
    }
    if (g_program.Contains(address)) {
        return Origin::Program;
    }
    for (std::size_t i = 0; i < g_runtime_range_count; ++i) {
        if (g_runtime_ranges[i].Contains(address)) {
            return Origin::RuntimeLibrary;
        }
    }
    Platform::MappingInfo mapping;
    if (Platform::FindMapping(address, mapping) && mapping.file_backed) {
        return Origin::Other;
    }
    return Origin::Generated;
}

bool IsRuntimeLibrary(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto library : kRuntimeLibraries) {
        // A prefix match, so that version suffixes are accepted: "/usr/lib/libm.so.6" is cut to
        // "libm.so.6" and matches "libm.so", while "libmvec.so.1" does not.
        if (name.substr(0, library.size()) == library) {
            return true;
        }
    }
    return false;
}

void LearnModules() {
    const auto modules = Platform::LoadedModules();
    g_runtime_range_count = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& module = modules[i];
        // The first module in the list is taken to be the program itself, whatever its path.
        if (i == 0) {
            g_program = {module.begin, module.end};
        } else if (IsRuntimeLibrary(module.path) && g_runtime_range_count < kMaxRuntimeRanges) {
            g_runtime_ranges[g_runtime_range_count++] = {module.begin, module.end};
        }
    }
}

std::uint64_t ThreadId() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

Platform::FaultResult FaultFilter(FaultContext& context) {
    return vectored_fault(&context);
}

void UnhandledFilter(FaultContext& context) {
    unhandled_fault(&context);
}

// Resumes the thread in qm_longjmp(point, 1) once the handler returns, so the
// signal mask is restored by the kernel on the way out.
void ResumeAtRecoveryPoint(FaultContext* context, qm_jmp_buf* point) {
    const std::uint64_t rsp = Platform::GetRegister(*context, Reg::Rsp);
    // Rounds down to 16 before dropping: an rsp of 0x7008 becomes 0x7000, then 0x6F58, which ends
    // in 8 just as after a call instruction. The drop of at least 168 bytes clears the 128-byte
    // red zone that the interrupted code may be using.
    Platform::SetRegister(*context, Reg::Rsp, (rsp & ~std::uint64_t{15}) - kLongjmpStackDrop);
    Platform::SetRegister(*context, Reg::Rdi, reinterpret_cast<std::uint64_t>(point));
    Platform::SetRegister(*context, Reg::Rsi, 1);
    Platform::SetRegister(*context, Reg::Rip, reinterpret_cast<std::uint64_t>(&qm_longjmp));
}

void FlushStreams() {
    // A stream whose lock another thread holds is left alone rather than
    // waited for: the report must end the process.
    for (FILE* stream : {stdout, stderr}) {
        // The reporting thread may itself have been interrupted while printing, but stdio locks
        // are recursive for their owner, so only a lock held by another thread makes this fail.
        if (::ftrylockfile(stream) == 0) {
            ::fflush_unlocked(stream);
            ::funlockfile(stream);
        }
    }
}

void PrintFaultLine(FaultContext* context) {
    char where[RUNTIME_ADDRESS_TEXT_SIZE];
    describe_address(where, Platform::GetRegister(*context, Reg::Rip));
    Platform::SafeText line;
    // The address is printed only when the fault supplies one; an access fault without it falls to
    // the exception-code form.
    if (context->kind == FaultKind::Access && context->has_address) {
        const char* access = context->access == Platform::FaultAccess::Write     ? "write"
                             : context->access == Platform::FaultAccess::Execute ? "execute"
                                                                                  : "read";
        line.Str("Fault: ").Str(access).Str(" access to ").Pointer(context->address);
    } else {
        line.Str("Fault: exception 0x").Hex(Platform::FaultCode(*context), 8);
    }
    line.Str(" at ").Str(where).Str(" (thread ").Dec(ThreadId()).Str(")\n");
    line.WriteTo(STDERR_FILENO);
}

void PrintRegisters(FaultContext* context) {
    constexpr Reg rows[2][4] = {{Reg::Rax, Reg::Rbx, Reg::Rcx, Reg::Rdx},
                                {Reg::Rsi, Reg::Rdi, Reg::Rbp, Reg::Rsp}};
    constexpr const char* names[2][4] = {{"rax", "rbx", "rcx", "rdx"},
                                         {"rsi", "rdi", "rbp", "rsp"}};
    for (int row = 0; row < 2; ++row) {
        Platform::SafeText line;
        line.Str(" ");
        for (int i = 0; i < 4; ++i) {
            line.Char(' ').Str(names[row][i]).Char('=');
            line.Hex(Platform::GetRegister(*context, rows[row][i]), 16);
        }
        line.Char('\n').WriteTo(STDERR_FILENO);
    }
}

void ScanStack(FaultContext* context) {
    const std::uint64_t rsp = Platform::GetRegister(*context, Reg::Rsp);
    int lines = 0;
    for (int i = 0; i < kStackScanWords && lines < kStackScanLines; ++i) {
        std::uint64_t word;
        // The stack pointer may itself be bad, so each word is read through SafeRead and the first
        // unreadable one ends the scan.
        if (!Platform::SafeRead(rsp + 8ull * i, &word, sizeof(word))) {
            break;
        }
        // Keeps words that point into game or program code. These are likely return addresses, but
        // stale values left on the stack pass as well, so the list is a hint and not a call chain.
        if (!IsGame(word) && !g_program.Contains(word)) {
            continue;
        }
        char where[RUNTIME_ADDRESS_TEXT_SIZE];
        describe_address(where, word);
        Platform::SafeText line;
        line.Str("  [rsp+0x").Hex(8ull * i).Str("] ").Str(where).Char('\n');
        line.WriteTo(STDERR_FILENO);
        ++lines;
    }
}

void WalkFrames(FaultContext* context) {
    std::uint64_t frame = Platform::GetRegister(*context, Reg::Rbp);
    for (int n = 0; n < kFrameWalkLimit; ++n) {
        std::uint64_t pair[2];
        // The pair is the saved rbp and the return address above it. Callers' frames lie at higher
        // addresses, so a saved value that does not increase ends the walk; this covers a null end
        // marker, loops, and code that uses rbp for other data.
        if (!Platform::SafeRead(frame, pair, sizeof(pair)) || pair[0] <= frame) {
            break;
        }
        char where[RUNTIME_ADDRESS_TEXT_SIZE];
        describe_address(where, pair[1]);
        Platform::SafeText line;
        line.Str("  #").Dec(static_cast<std::uint64_t>(n)).Char(' ').Str(where).Char('\n');
        line.WriteTo(STDERR_FILENO);
        frame = pair[0];
    }
}

} // namespace

extern "C" {

int runtime_fault_install(void) {
    // The ranges must be filled before the handler is installed, since a fault can arrive right
    // after that and ClassifyCode reads them without a lock.
    LearnModules();
    return Platform::InstallFaultHandler(FaultFilter, UnhandledFilter) ? 0 : -1;
}

int runtime_fault_attach_thread(void) {
    return Platform::AttachFaultStack() ? 0 : -1;
}

int runtime_fault_attach_new_thread(void) {
    return Platform::AttachNewThreadFaultStack() ? 0 : -1;
}

void runtime_fault_set_image(uint64_t image_base) {
    g_image_base.store(image_base, std::memory_order_release);
}

void runtime_fault_set_guest_predicate(int (*is_guest)(uint64_t address)) {
    g_guest_predicate.store(is_guest, std::memory_order_release);
}

void runtime_fault_set_gpu_enabled(int enabled) {
    g_gpu_enabled.store(enabled != 0, std::memory_order_release);
}

void runtime_fault_set_crash_report(void (*report)(Platform::FaultContext* context)) {
    g_crash_report.store(report, std::memory_order_release);
}

Platform::FaultResult vectored_fault(Platform::FaultContext* context) {
    switch (context->kind) {
    case FaultKind::Access:
        // The GPU side comes first because a fault it handles is an expected one: a nonzero result
        // lets the faulting instruction run again, and the recovery point stays armed.
        if (g_gpu_enabled.load(std::memory_order_acquire) &&
            qmgpu_handle_fault(context, reinterpret_cast<void*>(context->address)) != 0) {
            return Platform::FaultResult::ContinueExecution;
        }
        if (qm_jmp_buf* point = runtime_fault_recover) {
            // Disarmed before resuming, so a recovery point serves one fault; the code that set it
            // must set it again to catch another.
            runtime_fault_recover = nullptr;
            ResumeAtRecoveryPoint(context, point);
            return Platform::FaultResult::ContinueExecution;
        }
        break;
    case FaultKind::Misaligned:
    case FaultKind::IllegalInstruction:
    case FaultKind::PrivilegedInstruction:
    case FaultKind::DivideByZero:
    case FaultKind::StackOverflow:
        break;
    case FaultKind::Other:
        return Platform::FaultResult::ContinueSearch;
    }
    // Game, program, runtime-library and generated code go on to the fatal report. Only code in
    // another file-backed mapping is left to the handlers that library may have.
    if (ClassifyCode(Platform::GetRegister(*context, Reg::Rip)) == Origin::Other) {
        return Platform::FaultResult::ContinueSearch;
    }
    fatal_exception(context);
}

void unhandled_fault(Platform::FaultContext* context) {
    fatal_exception(context);
}

void fatal_exception(Platform::FaultContext* context) {
    // The exchange returns 0 to the first caller alone. Later ones wait here, so their output does
    // not mix with the report, until the first ends the process.
    if (fatal_reported.exchange(1) != 0) {
        for (;;) {
            ::pause();
        }
    }
    PrintFaultLine(context);
    PrintRegisters(context);
    if (g_gpu_enabled.load(std::memory_order_acquire)) {
        qmgpu_dump_guest_writes(context);
    }
    ScanStack(context);
    // Runs after the registers and stack lines have been written, so those are already out if the
    // extra report goes wrong.
    if (auto report = g_crash_report.load(std::memory_order_acquire)) {
        report(context);
    }
    WalkFrames(context);
    // _exit skips the stdio flush that exit would do, so buffered output has to be pushed out
    // here.
    FlushStreams();
    ::_exit(kFatalExitCode);
}

void describe_address(char* out, uint64_t address) {
    Platform::SafeText text;
    const std::uint64_t base = g_image_base.load(std::memory_order_relaxed);
    Platform::MappingInfo mapping;
    // Uses the image window and not the guest predicate: an address that only the predicate
    // accepts is shown by its file or as a bare pointer. With a base of 0x800000000, address
    // 0x800001234 has guest offset 0x1234.
    if (InGameWindow(address)) {
        text.Str("guest offset 0x").Hex(address - base);
    } else if (Platform::FindMapping(address, mapping) && mapping.file_backed) {
        const char* name = std::strrchr(mapping.path, '/');
        text.Str(name != nullptr ? name + 1 : mapping.path);
        text.Str("+0x").Hex(address - mapping.module_base);
    } else {
        text.Pointer(address);
    }
    const std::string_view view = text.View();
    // The caller's buffer must hold RUNTIME_ADDRESS_TEXT_SIZE bytes; longer text is cut one short
    // of that to leave room for the terminator.
    const std::size_t length =
        view.size() < RUNTIME_ADDRESS_TEXT_SIZE - 1 ? view.size() : RUNTIME_ADDRESS_TEXT_SIZE - 1;
    std::memcpy(out, view.data(), length);
    out[length] = '\0';
}

} // extern "C"
