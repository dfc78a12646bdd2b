#pragma once

// The game image's code segments as start-up noted them.

#include <cstdint>
#include <utility>
#include <vector>

namespace Runtime::Memory {

/// The noted image segments that hold code, [start, end) each, in noting order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ExecutableSegments();

} // namespace Runtime::Memory
