/*
 * Reads process facts from the kernel: memory counters and the program path from /proc/self, CPU
 * times from getrusage, and the existence of a process from kill with signal 0. The functions
 * share no state and take a fresh reading on each call. A failed reading shows as an empty
 * optional or an empty string.
 */
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace Platform {

namespace {

std::optional<CpuTimes> Usage(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) {
        return std::nullopt;
    }
    CpuTimes times;
    // Seconds and microseconds join into one count: 2 s and 500 us give 2,000,500. The cast comes
    // first so that the multiplication is done in 64 bits.
    times.user_us = static_cast<std::uint64_t>(usage.ru_utime.tv_sec) * 1'000'000 +
                    static_cast<std::uint64_t>(usage.ru_utime.tv_usec);
    times.system_us = static_cast<std::uint64_t>(usage.ru_stime.tv_sec) * 1'000'000 +
                      static_cast<std::uint64_t>(usage.ru_stime.tv_usec);
    return times;
}

} // namespace

std::optional<ProcessMemory> QueryProcessMemory() {
    FILE* file = std::fopen("/proc/self/status", "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    ProcessMemory memory;
    // VmRSS decides whether the reading succeeded; a missing RssAnon or VmSwap line just adds
    // nothing to private_bytes.
    bool found_rss = false;
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "VmRSS: %llu kB", &kib) == 1) {
            memory.working_set = kib * 1024;
            found_rss = true;
        } else if (std::sscanf(line, "RssAnon: %llu kB", &kib) == 1) {
            memory.private_bytes += kib * 1024;
        } else if (std::sscanf(line, "VmSwap: %llu kB", &kib) == 1) {
            memory.private_bytes += kib * 1024;
        }
    }
    std::fclose(file);
    if (!found_rss) {
        return std::nullopt;
    }
    return memory;
}

std::optional<CpuTimes> ProcessCpuTimes() {
    return Usage(RUSAGE_SELF);
}

std::optional<CpuTimes> ThreadCpuTimes() {
    return Usage(RUSAGE_THREAD);
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // A link that fills the buffer may have been cut short.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer))) {
        return {};
    }
    // readlink writes no terminating zero, so the length has to come from its result.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

bool ProcessIsRunning(std::uint32_t process) {
    // kill gives zero and negative ids a process group meaning, so 0 and values that would turn
    // negative as pid_t are turned away first.
    if (process == 0 || process > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

} // namespace Platform
