#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

struct ProcessMemory {
    std::uint64_t private_bytes = 0;  ///< anonymous resident plus swapped memory
    std::uint64_t working_set = 0;    ///< resident set
};

/// The process's memory counters, from /proc/self/status.
std::optional<ProcessMemory> QueryProcessMemory();

struct CpuTimes {
    std::uint64_t user_us = 0;
    std::uint64_t system_us = 0;
};

std::optional<CpuTimes> ProcessCpuTimes();
std::optional<CpuTimes> ThreadCpuTimes();

/// Full path of the running program (from /proc/self/exe); empty when it
/// cannot be read whole.
std::string ExecutablePath();

/// This process's id (getpid).
std::uint32_t CurrentProcessId();

/// Whether a process of that id exists, also one of another user (kill with
/// signal 0). False for 0 and for ids the kernel cannot have.
bool ProcessIsRunning(std::uint32_t process);

} // namespace Platform
