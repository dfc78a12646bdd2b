/*
 * Defines result codes as compile-time constants and passes the totals around as a plain struct,
 * so including it adds no mutable state.
 */
#pragma once

// The job manager's console error codes and counters.

#include <cstdint>

namespace Runtime::Ajm {

// Bit 31 is set, so these codes are unsigned here but negative as the int32_t that sceAjm
// functions return: 0x80930002 becomes -2137849854.
inline constexpr std::uint32_t kBadContext = 0x80930002u;
inline constexpr std::uint32_t kBadInstance = 0x80930003u;
inline constexpr std::uint32_t kBadBatch = 0x80930004u;
inline constexpr std::uint32_t kBadArgument = 0x80930005u;
inline constexpr std::uint32_t kOutOfResources = 0x80930007u;
inline constexpr std::uint32_t kAlreadyRegistered = 0x80930009u;
inline constexpr std::uint32_t kNotRegistered = 0x8093000Au;
inline constexpr std::uint32_t kBadInstanceFlags = 0x8093000Bu;
inline constexpr std::uint32_t kMalformedBatch = 0x80930011u;
inline constexpr std::uint32_t kBatchFailed = 0x80930017u;

struct Counters {
    std::uint64_t batches_run;
    std::uint64_t jobs_run;
    std::uint64_t frames_decoded;
};

// Returns the totals by value, so a caller's copy does not change as later batches run.
Counters GetCounters();

} // namespace Runtime::Ajm
