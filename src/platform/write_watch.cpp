/*
 * Reports writes to one byte of memory through hardware breakpoints, one perf event per thread,
 * whose overflow signal arrives on the writing thread. WatchByteWrites installs the signal
 * handler, tests the mechanism once on a helper thread, then moves or opens an event for each
 * thread but the caller. The handler recognises its descriptors by a lock-free bit table and hands
 * the interrupted instruction and stack pointers to the observer. Arming state is guarded by one
 * mutex, which the handler does not take. ReadableBytesAt is separate: it tells how much memory
 * can be read at an address.
 */
#include "platform/write_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "platform/mappings.h"

namespace Platform {

namespace {
namespace write_watch {

// Descriptors of the watch's events: a bit per descriptor number, so that the
// handler tells a watch's signal from a foreign one without a lock.
constexpr int kWatchFdLimit = 4096;
std::atomic<std::uint64_t> watch_fd_bits[kWatchFdLimit / 64];

bool IsWatchFd(int fd) {
    return fd >= 0 && fd < kWatchFdLimit &&
           (watch_fd_bits[fd / 64].load(std::memory_order_acquire) & (std::uint64_t{1} << (fd % 64))) != 0;
}
// Has no range check of its own: OpenRoutedBreakpoint refuses descriptors of 4096 and up before
// they get here. Descriptor 130 is bit 2 of word 2.
void MarkWatchFd(int fd, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
    if (on) {
        watch_fd_bits[fd / 64].fetch_or(bit, std::memory_order_release);
    } else {
        watch_fd_bits[fd / 64].fetch_and(~bit, std::memory_order_release);
    }
}

std::atomic<WriteObserver> write_observer{nullptr};
std::atomic<RegionQuery> region_query{nullptr};

// The probe of the first arming: a byte only the helper thread writes.
volatile unsigned char probe_byte = 0;
std::atomic<int> probe_fd{-1};
std::atomic<bool> probe_seen{false};

struct sigaction previous_action;
std::once_flag handler_once;
bool handler_installed = false;

enum class ProbeState { Untested, Works, Unavailable };

struct ArmedThread {
    int tid = 0;
    int fd = -1;
};

// The arming state outlives the process's exit handlers: a one-shot
// arming thread may still run while they do.
struct ArmingState {
    std::mutex mutex;
    ProbeState probe = ProbeState::Untested;    // mutex
    std::string unavailable_reason;             // mutex
    const char* forced_probe_failure = nullptr; // mutex
    std::vector<ArmedThread> armed;             // mutex
};
ArmingState& Arming() {
    static ArmingState* const state = new ArmingState;
    return *state;
}

int ThisThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previous_action;
    // The flag tells which member of the handler union the earlier action filled, and so which
    // signature to call.
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
        }
        return;
    }
    // A default disposition would end the process for a stray signal of the
    // reserved number; it is dropped instead, as an ignored one is.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
    }
}

void OnWatchSignal(int signal, siginfo_t* info, void* context) {
    // The signal can land between a failed call and the interrupted code's reading of errno, so
    // the value is put back at the end.
    const int saved_errno = errno;
    // Signals a descriptor sends carry a positive code (POLL_IN and its
    // kin) and the descriptor; those queued or sent by a process do not.
    const bool from_descriptor = info != nullptr && info->si_code > 0;
    const int fd = from_descriptor ? info->si_fd : -1;
    if (fd >= 0 && fd == probe_fd.load(std::memory_order_acquire)) {
        probe_seen.store(true, std::memory_order_release);
    } else if (IsWatchFd(fd)) {
        const WriteObserver observer = write_observer.load(std::memory_order_acquire);
        const auto* uc = static_cast<const ucontext_t*>(context);
        if (observer != nullptr && uc != nullptr) {
            // Runs inside the signal handler on the thread that wrote, so an observer may only do
            // what is async-signal-safe. An x86 data breakpoint traps after the write, so RIP is
            // already past the writing instruction.
            observer(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]),
                     static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]));
        }
    } else {
        PassOn(signal, info, context);
    }
    errno = saved_errno;
}

void InstallHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnWatchSignal;
    // SA_RESTART spares the armed threads most interrupted system calls; SA_ONSTACK uses a
    // thread's alternate signal stack where it has set one up.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    handler_installed = ::sigaction(WriteWatchSignal(), &action, &previous_action) == 0;
}

perf_event_attr BreakpointAttr(std::uint64_t address, bool disabled) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.size = sizeof(attr);
    attr.bp_type = HW_BREAKPOINT_W;
    attr.bp_addr = address;
    attr.bp_len = HW_BREAKPOINT_LEN_1;
    // A period of 1 makes every single write overflow the counter and so raise a signal.
    attr.sample_period = 1;
    attr.wakeup_events = 1;
    // Writes the kernel makes on the thread's behalf, such as read() filling a buffer, are
    // therefore not reported.
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.disabled = disabled ? 1 : 0;
    return attr;
}

std::string ErrnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Opens a disabled breakpoint event on the thread and routes its overflow
// signal to that thread; -1 with the reason on failure.
int OpenRoutedBreakpoint(int tid, std::uint64_t address, std::string& reason) {
    perf_event_attr attr = BreakpointAttr(address, true);
    const int fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd < 0) {
        reason = ErrnoText("perf_event_open", errno);
        return -1;
    }
    f_owner_ex owner{};
    // Owning by thread id, not by process, makes the signal interrupt the thread that wrote;
    // otherwise the registers in the context could belong to another thread.
    owner.type = F_OWNER_TID;
    owner.pid = tid;
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETSIG does more than choose the number: with it the kernel fills in si_fd, which the
    // handler needs to tell the events apart. O_ASYNC comes last, once owner and signal are set.
    if (::fcntl(fd, F_SETOWN_EX, &owner) != 0 || ::fcntl(fd, F_SETSIG, WriteWatchSignal()) != 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
        reason = ErrnoText("routing the watch signal", errno);
        ::close(fd);
        return -1;
    }
    if (fd >= kWatchFdLimit) {
        reason = "watch descriptor number too high";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Enable(int fd) {
    return ::ioctl(fd, PERF_EVENT_IOC_ENABLE, 0) == 0;
}

// The first arming's test: a helper thread writes the probe byte once under
// a breakpoint of its own; the watch works when its signal arrives in time.
bool ProbeWatch(std::string& reason) {
    // Reads the arming state without locking, so the caller must hold its mutex.
    if (Arming().forced_probe_failure != nullptr) {
        reason = Arming().forced_probe_failure;
        return false;
    }
    std::atomic<int> helper_tid{0};
    std::atomic<int> step{0}; // 1: write now, 2: done
    probe_seen.store(false);
    std::thread helper([&] {
        helper_tid.store(ThisThreadId());
        while (step.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (step.load() == 1) {
            probe_byte = static_cast<unsigned char>(probe_byte + 1);
        }
        // The helper stays alive after its write, because the signal is directed at this thread
        // and would be lost if it had ended.
        while (step.load() != 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The event can only be opened once the helper's thread id is known.
    while (helper_tid.load() == 0) {
        std::this_thread::yield();
    }
    const int fd = OpenRoutedBreakpoint(helper_tid.load(), reinterpret_cast<std::uint64_t>(&probe_byte), reason);
    bool seen = false;
    if (fd >= 0) {
        // Published before the event is enabled, so that the handler already knows the descriptor
        // when the first signal comes. Only then is the helper told to write, so its write cannot
        // precede the breakpoint.
        probe_fd.store(fd);
        if (Enable(fd)) {
            step.store(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (!probe_seen.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            seen = probe_seen.load();
            if (!seen) {
                reason = "a write to the probe byte was not seen within 100 ms";
            }
        } else {
            reason = ErrnoText("enabling the probe breakpoint", errno);
        }
    }
    // Reached on every path: if opening or enabling failed, the step goes from 0 straight to 2 and
    // the helper ends without writing. The join must come before the return, as the helper uses
    // this function's locals by reference.
    step.store(2);
    helper.join();
    if (fd >= 0) {
        ::close(fd);
        probe_fd.store(-1);
    }
    return seen;
}

std::vector<int> ProcessThreadIds() {
    std::vector<int> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return tids;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // Accepts only names that are wholly a positive number, which drops "." and "..".
        if (end != entry->d_name && *end == '\0' && tid > 0) {
            tids.push_back(static_cast<int>(tid));
        }
    }
    ::closedir(dir);
    return tids;
}

// The bit is cleared while the descriptor is still open; once closed, its number can be given to
// an unrelated file. The caller removes the entry from the armed list.
void Disarm(const ArmedThread& armed) {
    MarkWatchFd(armed.fd, false);
    ::close(armed.fd);
}

} // namespace write_watch
} // namespace

int WriteWatchSignal() {
    // A function and not a constant, since the C library settles SIGRTMIN at run time. Where it is
    // 34, this is signal 45.
    return SIGRTMIN + 11;
}

// Call it again to move the watch or to cover threads started since: events are not inherited by
// new threads. True means at least one other thread is armed, not that all are.
bool WatchByteWrites(std::uint64_t address, WriteObserver observer) {
    using namespace write_watch;
    std::call_once(handler_once, InstallHandler);
    write_observer.exchange(observer);
    ArmingState& state = Arming();
    const std::lock_guard lock(state.mutex);
    if (!handler_installed) {
        state.probe = ProbeState::Unavailable;
        state.unavailable_reason = "the watch signal's handler could not be installed";
    }
    // The verdict is kept, so later calls skip the probe, which can take 100 ms to fail.
    if (state.probe == ProbeState::Untested) {
        std::string reason;
        const bool works = ProbeWatch(reason);
        state.probe = works ? ProbeState::Works : ProbeState::Unavailable;
        state.unavailable_reason = works ? std::string{} : reason;
    }
    if (state.probe != ProbeState::Works) {
        return false;
    }
    std::vector<ArmedThread>& armed_threads = state.armed;

    const int self = ThisThreadId();
    const std::vector<int> tids = ProcessThreadIds();
    // Threads that ended, and the caller (not armed by its own call), lose
    // their events.
    std::erase_if(armed_threads, [&](const ArmedThread& armed) {
        // If the thread list could not be read, it is empty, so every event is dropped here and
        // the call returns false.
        const bool keep = armed.tid != self && std::find(tids.begin(), tids.end(), armed.tid) != tids.end();
        if (!keep) {
            Disarm(armed);
        }
        return !keep;
    });

    // Marked enabled, unlike the attributes used for opening, because it is applied to events that
    // are already running and should go on.
    perf_event_attr attr = BreakpointAttr(address, false);
    std::size_t armed = 0;
    for (const int tid : tids) {
        if (tid == self) {
            continue;
        }
        const auto found = std::find_if(armed_threads.begin(), armed_threads.end(),
                                        [tid](const ArmedThread& a) { return a.tid == tid; });
        if (found != armed_threads.end()) {
            // Moving the event keeps its descriptor and signal routing, and takes no second debug
            // register, of which x86-64 has four for addresses.
            if (::ioctl(found->fd, PERF_EVENT_IOC_MODIFY_ATTRIBUTES, &attr) == 0) {
                ++armed;
                continue;
            }
            // An event that cannot be moved is dropped, and the code below tries a fresh one for
            // the same thread.
            Disarm(*found);
            armed_threads.erase(found);
        }
        std::string reason;
        const int fd = OpenRoutedBreakpoint(tid, address, reason);
        // One thread's failure does not stop the rest; it may simply have ended since the list was
        // read.
        if (fd < 0) {
            continue;
        }
        // Marked before enabling, or a write right after it would reach the handler as a foreign
        // signal and be passed on.
        MarkWatchFd(fd, true);
        if (!Enable(fd)) {
            Disarm({tid, fd});
            continue;
        }
        armed_threads.push_back({tid, fd});
        ++armed;
    }
    return armed > 0;
}

std::string WriteWatchUnavailableReason() {
    using namespace write_watch;
    ArmingState& state = Arming();
    const std::lock_guard lock(state.mutex);
    return state.unavailable_reason;
}

void SetReadableRegionQuery(RegionQuery query) {
    using namespace write_watch;
    region_query.store(query, std::memory_order_release);
}

// Counts from the address to the end of its region, at most the wanted number; 0 when the address
// is unreadable or unknown. In a region from 0x1000 to 0x2000, 64 bytes wanted at 0x1ff0 give 16.
std::uint64_t ReadableBytesAt(std::uint64_t address, std::uint64_t wanted) {
    using namespace write_watch;
    ReadableRegion region;
    const RegionQuery query = region_query.load(std::memory_order_acquire);
    // The registered query goes first; the process's own mappings answer only when there is none
    // or it does not know the address.
    if (query == nullptr || !query(address, region)) {
        MappingInfo mapping;
        if (!FindMapping(address, mapping)) {
            return 0;
        }
        region = {mapping.begin, mapping.end, mapping.readable};
    }
    if (!region.readable || address < region.begin || address >= region.end) {
        return 0;
    }
    return std::min(wanted, region.end - address);
}

void FailWriteWatchProbe(const char* reason) {
    using namespace write_watch;
    ArmingState& state = Arming();
    const std::lock_guard lock(state.mutex);
    // Only the pointer is kept, so the text must live until the next probe has copied it. Null
    // lifts the forced failure, and the next arming then probes for real.
    state.forced_probe_failure = reason;
    state.probe = ProbeState::Untested;
    state.unavailable_reason.clear();
}

} // namespace Platform
