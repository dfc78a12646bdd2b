#pragma once

#include <cstdint>
#include <optional>

namespace Platform {

/// Local time minus UTC, in seconds, at the given instant (seconds since
/// 1970), following the process's time zone (TZ). Empty when the host cannot
/// convert the instant.
std::optional<std::int32_t> LocalUtcOffset(std::int64_t seconds_since_epoch);

} // namespace Platform
