/*
 * Reads time through two replaceable function pointers, held in atomics so that a swap may happen
 * while other threads read. Steady milliseconds derive from the nanosecond source, so one
 * replacement moves both.
 */
#include "emulator/core/install/quillmoor_coop_clock.h"

#include <atomic>
#include <chrono>

namespace Core::Quillmoor::Coop {

namespace {

s64 ProcessSteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

s64 ProcessSystemMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::atomic<ClockSource> steady_source{ProcessSteadyNs};
std::atomic<ClockSource> system_source{ProcessSystemMs};

} // namespace

s64 SteadyNanoseconds() {
    return steady_source.load(std::memory_order_relaxed)();
}

s64 SteadyMilliseconds() {
    // Division drops the fraction: 1,999,999 ns reads as 1 ms.
    return SteadyNanoseconds() / 1'000'000;
}

s64 SystemMilliseconds() {
    return system_source.load(std::memory_order_relaxed)();
}

void SetCoopClocks(ClockSource steady_ns, ClockSource system_ms) {
    // Each null restores its own default, independently of the other argument.
    steady_source.store(steady_ns != nullptr ? steady_ns : ProcessSteadyNs, std::memory_order_relaxed);
    system_source.store(system_ms != nullptr ? system_ms : ProcessSystemMs, std::memory_order_relaxed);
}

} // namespace Core::Quillmoor::Coop
