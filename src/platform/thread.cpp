/*
 * Names threads, sets their nice value or idle scheduling class, and counts usable processors
 * through pthread and Linux calls. Names go through FitThreadName first, because
 * pthread_setname_np refuses a name over the kernel's limit instead of cutting it. Nice values are
 * addressed by kernel thread id, which on Linux makes them per thread.
 */
#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

std::string FitThreadName(std::string_view name) {
    if (name.size() <= kThreadNameBytes) {
        return std::string(name);
    }
    // The byte at the cut is the first one dropped. With a two-byte character in bytes 14 and 15,
    // the cut moves from 15 to 14 and the name keeps 14 bytes.
    std::size_t cut = kThreadNameBytes;
    // Step back over UTF-8 continuation bytes so the cut falls between characters.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

bool SetThreadName(pthread_t thread, std::string_view name) {
    const std::string fitted = FitThreadName(name);
    return ::pthread_setname_np(thread, fitted.c_str()) == 0;
}

bool SetCurrentThreadName(std::string_view name) {
    return SetThreadName(::pthread_self(), name);
}

std::optional<std::string> CurrentThreadName() {
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer)) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

int CurrentThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

bool SetCurrentThreadNice(int nice) {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice) == 0;
}

int CurrentThreadNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
}

bool SetCurrentThreadIdlePriority() {
    sched_param param{};
    // SCHED_IDLE accepts no other static priority than 0; pid 0 below means the calling thread.
    param.sched_priority = 0;
    if (::sched_setscheduler(0, SCHED_IDLE, &param) == 0) {
        return true;
    }
    return SetCurrentThreadNice(19);
}

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace Platform
