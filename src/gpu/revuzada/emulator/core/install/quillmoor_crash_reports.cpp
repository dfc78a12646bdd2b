/*
 * Writes a text report when the process crashes or when the game thread has stopped ticking.
 * InstallCrashCatcher must run first: it stores the image range and the folder, then sets the
 * terminate, abort and freeze handlers. The crash path may run inside a signal handler, so it
 * works in static buffers and takes no locks. The freeze path runs on another thread, signals the
 * game thread to copy its registers and wait, reads its stack, and lets it go. NoteGameThreadTick
 * supplies the thread id and time that ReportFreezeOnClose judges.
 */
#include "emulator/core/install/quillmoor_crash_reports.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "model/rules/session_rules.h"
#include "model/rules/tick_meter.h"
#include "platform/mappings.h"
#include "platform/signal_safe.h"
#include "platform/thread.h"

namespace Core::Quillmoor {

namespace {

using Platform::Reg;

constexpr u32 kAccessViolation = 0xC0000005;
constexpr std::size_t kStackWords = 2048;
constexpr u64 kStackEntries = 48;
constexpr std::size_t kThreadNameChars = 64;
constexpr std::size_t kFolderBytes = 4096;
constexpr std::size_t kTextBytes = 8192;
/// How long a freeze report waits for the game thread to be held, and how
/// long the held thread waits to be let go.
constexpr s64 kHoldWaitMs = 2000;
constexpr s64 kHoldLimitMs = 5000;

// While the base is 0 no address counts as inside the image, so reports made before
// InstallCrashCatcher list no image offsets.
std::atomic<u64> g_image_base{0};
std::atomic<u64> g_image_size{0};
std::atomic<bool> g_crash_written{false};
std::atomic<u32> g_tick_thread{0};
std::atomic<s64> g_tick_ms{0};

std::mutex g_folder_mutex;
std::filesystem::path g_folder_override;
// The report folder as the signal handler reads it: written before the
// handlers are set, read only afterwards.
char g_folder[kFolderBytes] = {};

bool InImage(u64 address) {
    const u64 base = g_image_base.load(std::memory_order_relaxed);
    const u64 size = g_image_size.load(std::memory_order_relaxed);
    // Compares the offset instead of computing base + size, which could overflow. With base
    // 0x400000 and size 0x1000, 0x400fff is inside and 0x401000 is not.
    return base != 0 && address >= base && address - base < size;
}

/// Report text in a fixed buffer, usable inside a signal handler; bytes
/// beyond the capacity are dropped.
using FixedText = Platform::SafeTextOf<kTextBytes>;

// Used only by the first crash report of the process.
FixedText g_crash_text;
FixedText g_crash_name;
// The extra 64 bytes hold the file name: "/crash-", up to 20 digits and ".txt" make 31 characters,
// plus the terminator.
char g_crash_path[kFolderBytes + 64];
// Static because its 16384 bytes could overflow a small signal stack.
u64 g_crash_stack[kStackWords];

s64 WallSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

s64 MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345.
    return static_cast<s64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Creates the file anew (an old one of that name is replaced), mode 0600,
/// and writes the bytes. Best effort; errno is left as it was.
void WriteReportFile(const char* path, const char* data, std::size_t size, const char* what) {
    // A signal handler can interrupt code between a failed call and its look at errno, so the
    // value has to survive the report.
    const int saved = errno;
    ::unlink(path);
    // O_EXCL makes the open fail if the name exists again after the unlink; then nothing is
    // written and no path is announced.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        Platform::SafeWrite(fd, data, size);
        ::close(fd);
        // Where the report went, for the player to find and send.
        Platform::SafeWrite(2, what, std::strlen(what));
        Platform::SafeWrite(2, path, std::strlen(path));
        Platform::SafeWrite(2, "\n", 1);
    }
    errno = saved;
}

/// Reads the 64-bit words from rsp to the end of its mapping, at most
/// kStackWords of them, stopping at the first unreadable one.
std::size_t ReadStack(u64 rsp, u64* words) {
    Platform::MappingInfo mapping;
    if (rsp == 0 || !Platform::FindMapping(rsp, mapping) || mapping.end <= rsp) {
        return 0;
    }
    std::size_t count = 0;
    // Whole words only: 20 bytes up to the end of the mapping allow 2 words.
    const u64 available = (mapping.end - rsp) / 8;
    while (count < kStackWords && count < available &&
           Platform::SafeRead(rsp + count * 8, &words[count], 8)) {
        ++count;
    }
    return count;
}

// This is a scan, not an unwind: any stack word whose value lies in the image is listed, including
// stale return addresses and plain data that happens to match. With base 0x400000 the word
// 0x401234 is listed as offset 0x1234. The limit of 48 counts listed entries, not words looked at.
void AppendStackLine(FixedText& text, const u64* words, std::size_t count) {
    text.Str("stack:");
    u64 listed = 0;
    const u64 base = g_image_base.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count && listed < kStackEntries; ++i) {
        if (InImage(words[i])) {
            text.Str(" eboot+").PrefixedHex(words[i] - base);
            ++listed;
        }
    }
    text.Char('\n');
}

void AppendThreadName(FixedText& text) {
    char name[kThreadNameChars + 1] = {};
    // The kernel's name of the calling thread; a plain system call.
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    name[kThreadNameChars] = '\0';
    std::size_t written = 0;
    for (std::size_t i = 0; name[i] != '\0' && written < kThreadNameChars; ++i, ++written) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Replaced byte by byte, so a two-byte UTF-8 character becomes two question marks and the
        // report stays ASCII.
        text.Char(c > 127 ? '?' : static_cast<char>(c));
    }
    if (written == 0) {
        text.Char('?');
    }
}

template <typename Read>
void AppendRegisterLines(FixedText& text, Read read) {
    text.Str("rax=").PrefixedHex(read(Reg::Rax)).Str(" rbx=").PrefixedHex(read(Reg::Rbx)).Str(" rcx=").PrefixedHex(read(Reg::Rcx));
    text.Str(" rdx=").PrefixedHex(read(Reg::Rdx)).Str(" rsi=").PrefixedHex(read(Reg::Rsi)).Str(" rdi=").PrefixedHex(read(Reg::Rdi));
    text.Str(" rbp=").PrefixedHex(read(Reg::Rbp)).Str(" rsp=").PrefixedHex(read(Reg::Rsp)).Char('\n');
    text.Str("r8=").PrefixedHex(read(Reg::R8)).Str(" r9=").PrefixedHex(read(Reg::R9)).Str(" r10=").PrefixedHex(read(Reg::R10));
    text.Str(" r11=").PrefixedHex(read(Reg::R11)).Str(" r12=").PrefixedHex(read(Reg::R12)).Str(" r13=").PrefixedHex(read(Reg::R13));
    text.Str(" r14=").PrefixedHex(read(Reg::R14)).Str(" r15=").PrefixedHex(read(Reg::R15)).Char('\n');
}

// ---- holding the game thread for a freeze report ----

enum HoldState : int { kIdle, kRequested, kHolding, kCaptured, kReleased };

// The handshake between the reporting thread and the game thread. The reporter sets kRequested;
// the handler moves it to kHolding, then to kCaptured once the registers are copied; the reporter
// sets kReleased and the handler ends at kIdle. There is a single state and a single register
// slot, so only one hold can be under way at a time.
std::atomic<int> g_hold_state{kIdle};
gregset_t g_held_registers;

// A function because SIGRTMIN is a runtime value in glibc, not a constant. The handler and the
// tgkill call must both use it to agree on the signal.
int FreezeSignal() {
    return SIGRTMIN + 9;
}

// Runs on the game thread: copies its registers into the prepared slot and
// waits, bounded, until the report has read its stack. No heap, no locks, no
// thread-local state (guest code may own the thread's segment bases).
void OnFreezeSignal(int, siginfo_t* info, void* context) {
    // Reacts only to a thread-directed signal sent from this same process; the same signal number
    // from elsewhere is ignored.
    if (info == nullptr || info->si_code != SI_TKILL || info->si_pid != ::getpid()) {
        return;
    }
    int expected = kRequested;
    // Fails when the reporter has already withdrawn its request, so a signal delivered late does
    // not stop the game thread for nobody.
    if (!g_hold_state.compare_exchange_strong(expected, kHolding)) {
        return;
    }
    const auto* ucontext = static_cast<const ucontext_t*>(context);
    std::memcpy(g_held_registers, ucontext->uc_mcontext.gregs, sizeof(g_held_registers));
    // The release store pairs with the acquire load in HoldThread: whoever sees kCaptured also
    // sees the complete registers.
    g_hold_state.store(kCaptured, std::memory_order_release);
    // The limit matters because the held thread may own a lock that the reporter needs, such as
    // the heap's. After 5000 ms it goes on by itself, so neither side waits forever.
    const s64 until = MonotonicMs() + kHoldLimitMs;
    while (g_hold_state.load(std::memory_order_acquire) == kCaptured && MonotonicMs() < until) {
        ::syscall(SYS_sched_yield);
    }
    g_hold_state.store(kIdle, std::memory_order_release);
}

/// Asks the thread to hold; true once its registers are in the slot.
bool HoldThread(u32 thread_id) {
    // Must come before the signal is sent, or the handler could run first, find kIdle and return
    // without capturing anything.
    g_hold_state.store(kRequested, std::memory_order_release);
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(thread_id), FreezeSignal()) != 0) {
        g_hold_state.store(kIdle, std::memory_order_release);
        return false;
    }
    s64 until = MonotonicMs() + kHoldWaitMs;
    for (;;) {
        const int state = g_hold_state.load(std::memory_order_acquire);
        if (state == kCaptured) {
            return true;
        }
        if (MonotonicMs() >= until) {
            int expected = kRequested;
            // Withdraws the request if the handler has not taken it. On failure the exchange loads
            // the actual state into `expected`: kCaptured means the registers arrived at the last
            // moment and count as success, kHolding earns another wait, and any other state is a
            // failure.
            if (g_hold_state.compare_exchange_strong(expected, kIdle)) {
                return false;
            }
            if (expected != kHolding) {
                return expected == kCaptured;
            }
            // The handler is copying right now; it finishes at once.
            until = MonotonicMs() + kHoldWaitMs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ReleaseThread() {
    int expected = kCaptured;
    // If the handler has already timed out the state is kIdle, and the exchange leaves it so.
    g_hold_state.compare_exchange_strong(expected, kReleased);
}

u64 HeldRegister(Reg reg) {
    // Indexed by the numeric value of Reg, so the entries must stay in the order of that enum; a
    // register added or moved there needs the same change here.
    static constexpr int kIndex[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                                     REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                     REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    return static_cast<u64>(g_held_registers[kIndex[static_cast<int>(reg)]]);
}

[[noreturn]] void OnTerminate() {
    WriteCrashReport(nullptr);
    // The abort raises SIGABRT and so reaches OnAbort, whose call returns at once because the
    // report is already marked as written.
    std::abort();
}

void OnAbort(int) {
    // Returning from here does not save the process: abort() then restores the default action and
    // raises the signal again.
    WriteCrashReport(nullptr);
}

void SetHandler(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    // SA_ONSTACK uses the thread's alternate signal stack where one is set. SA_RESTART lets many
    // system calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void SetCrashReportFolder(const std::filesystem::path& folder) {
    std::scoped_lock lock(g_folder_mutex);
    // Takes effect only through InstallCrashCatcher, which copies it into g_folder; a later change
    // does not reach the reports.
    g_folder_override = folder;
}

void InstallCrashCatcher(u64 image_base, u64 image_size) {
    g_image_base.store(image_base, std::memory_order_relaxed);
    g_image_size.store(image_size, std::memory_order_relaxed);
    {
        std::scoped_lock lock(g_folder_mutex);
        const std::filesystem::path folder = g_folder_override.empty()
                                                 ? Common::FS::GetUserPath(Common::FS::PathType::LogDir)
                                                 : g_folder_override;
        // With an error code the call does not throw when the folder cannot be made; the path is
        // stored anyway.
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const std::string text = folder.string();
        // Leaves room for the terminator, so a path of up to 4095 bytes fits. A longer one is not
        // stored, and with g_folder still empty no report file is written.
        if (text.size() < sizeof(g_folder)) {
            std::memcpy(g_folder, text.c_str(), text.size() + 1);
        }
    }
    std::set_terminate(OnTerminate);
    struct sigaction abort_action {};
    abort_action.sa_handler = OnAbort;
    sigemptyset(&abort_action.sa_mask);
    ::sigaction(SIGABRT, &abort_action, nullptr);
    SetHandler(FreezeSignal(), OnFreezeSignal);
}

void WriteCrashReport(Platform::FaultContext* context) {
    // Lets a single caller through for the life of the process. The static buffers below are
    // appended to and never cleared, so they depend on this, and a second crash while the report
    // is being made returns here instead of recursing.
    if (g_crash_written.exchange(true)) {
        return;
    }
    const u32 code = context != nullptr ? Platform::FaultCode(*context) : 0;
    // Without a context the code and the address are both 0, the place reads "emulator", and the
    // register and stack lines are left out.
    const u64 address =
        context != nullptr && context->context != nullptr ? Platform::GetRegister(*context, Reg::Rip) : 0;
    FixedText& text = g_crash_text;
    text.Str("crash: exception ").PrefixedHex(code).Str(" at ").PrefixedHex(address).Str(" (");
    if (InImage(address)) {
        text.Str("eboot+").PrefixedHex(address - g_image_base.load(std::memory_order_relaxed));
    } else {
        text.Str("emulator");
    }
    text.Str(") thread ");
    AppendThreadName(text);
    if (context == nullptr) {
        text.Str(" (abort or std::terminate)");
    } else if (code == kAccessViolation && context->has_address) {
        text.Str(context->access != Platform::FaultAccess::Read ? " (write to " : " (read from ")
            .PrefixedHex(context->address)
            .Char(')');
    }
    text.Char('\n');
    if (context != nullptr && context->context != nullptr) {
        AppendRegisterLines(text, [context](Reg reg) { return Platform::GetRegister(*context, reg); });
        const std::size_t count = ReadStack(Platform::GetRegister(*context, Reg::Rsp), g_crash_stack);
        if (count > 0) {
            AppendStackLine(text, g_crash_stack, count);
        }
    }
    if (g_folder[0] == '\0') {
        return;
    }
    FixedText& name = g_crash_name;
    name.Str(g_folder).Str("/crash-").Dec(static_cast<u64>(WallSeconds())).Str(".txt");
    if (name.CString(g_crash_path, sizeof(g_crash_path))) {
        WriteReportFile(g_crash_path, text.View().data(), text.View().size(), "Crash report written to ");
    }
}

// Call it from a thread other than the one it names: a thread that signals itself would sit in the
// handler until the hold limit runs out.
void WriteFreezeReport(u32 thread_id, u64 stalled_ms) {
    auto text = std::make_unique<FixedText>();
    text->Str(fmt::format("freeze: the game thread {} has not ticked for {} ms\n", thread_id, stalled_ms));
    // When no tick was ever noted the id is 0, and if the thread cannot be held the capture fails;
    // either way the report is still written with its first line alone.
    if (thread_id != 0 && HoldThread(thread_id)) {
        const u64 rip = HeldRegister(Reg::Rip);
        const std::string place =
            InImage(rip) ? fmt::format(" (eboot+{:#x})", rip - g_image_base.load(std::memory_order_relaxed)) : "";
        text->Str(fmt::format("rip={:#x}{} rsp={:#x} rbp={:#x}\n", rip, place, HeldRegister(Reg::Rsp),
                              HeldRegister(Reg::Rbp)));
        text->Str(fmt::format("rax={:#x} rbx={:#x} rcx={:#x} rdx={:#x} rsi={:#x} rdi={:#x}\n",
                              HeldRegister(Reg::Rax), HeldRegister(Reg::Rbx), HeldRegister(Reg::Rcx),
                              HeldRegister(Reg::Rdx), HeldRegister(Reg::Rsi), HeldRegister(Reg::Rdi)));
        text->Str(fmt::format("r8={:#x} r9={:#x} r10={:#x} r11={:#x} r12={:#x} r13={:#x} r14={:#x} r15={:#x}\n",
                              HeldRegister(Reg::R8), HeldRegister(Reg::R9), HeldRegister(Reg::R10),
                              HeldRegister(Reg::R11), HeldRegister(Reg::R12), HeldRegister(Reg::R13),
                              HeldRegister(Reg::R14), HeldRegister(Reg::R15)));
        std::vector<u64> words(kStackWords);
        const std::size_t count = ReadStack(HeldRegister(Reg::Rsp), words.data());
        // Released as soon as the stack words are copied, since the thread must stand still only
        // for that read. Formatting the words and writing the file need just the copies.
        ReleaseThread();
        if (count > 0) {
            AppendStackLine(*text, words.data(), count);
        }
    }
    std::string folder;
    {
        std::scoped_lock lock(g_folder_mutex);
        folder = g_folder;
    }
    if (folder.empty()) {
        return;
    }
    // Named by whole seconds, so a second freeze report within the same second replaces the first.
    const std::string path = fmt::format("{}/freeze-{}.txt", folder, WallSeconds());
    WriteReportFile(path.c_str(), text->View().data(), text->View().size(), "Freeze report written to ");
}

void NoteGameThreadTick() {
    g_tick_thread.store(static_cast<u32>(Platform::CurrentThreadId()), std::memory_order_relaxed);
    // now_ms given to ReportFreezeOnClose must come from this same clock, or the difference means
    // nothing.
    g_tick_ms.store(Coop::SteadyMilliseconds(), std::memory_order_relaxed);
}

GameThreadTick LastGameThreadTick() {
    return {g_tick_thread.load(std::memory_order_relaxed), g_tick_ms.load(std::memory_order_relaxed)};
}

void ReportFreezeOnClose(s64 now_ms) {
    ReportFreezeOnClose(now_ms, LastGameThreadTick());
}

void ReportFreezeOnClose(s64 now_ms, const GameThreadTick& tick) {
    if (GameThreadStalled(now_ms, tick.at_ms)) {
        // With now_ms 60000 and a last tick at 48000, a tick judged stalled is reported as 12000
        // ms.
        WriteFreezeReport(tick.thread_id, static_cast<u64>(now_ms - tick.at_ms));
    }
}

} // namespace Core::Quillmoor
