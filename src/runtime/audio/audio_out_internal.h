/*
 * Passes the audio output's port and buffer totals by value.
 */
#pragma once

#include <cstdint>

namespace Runtime::AudioOut {

struct Counters {
    std::uint64_t ports_opened;
    std::uint64_t buffers_out;
};

Counters GetCounters();

} // namespace Runtime::AudioOut
