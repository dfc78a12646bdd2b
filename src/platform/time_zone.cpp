#include "platform/time_zone.h"

#include <ctime>

namespace Platform {

std::optional<std::int32_t> LocalUtcOffset(std::int64_t seconds_since_epoch) {
    const time_t t = static_cast<time_t>(seconds_since_epoch);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return std::nullopt;
    }
    // The C library's own offset of local time from UTC at that instant; unlike
    // converting the UTC fields back with mktime, it has no failure value that
    // is also a real time (one second before the epoch).
    return static_cast<std::int32_t>(local.tm_gmtoff);
}

} // namespace Platform
