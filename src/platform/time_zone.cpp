#include "platform/time_zone.h"

#include <ctime>

namespace Platform {

std::optional<std::int32_t> LocalUtcOffset(std::int64_t seconds_since_epoch) {
    const time_t t = static_cast<time_t>(seconds_since_epoch);
    tm local{};
    tm utc{};
    if (::localtime_r(&t, &local) == nullptr || ::gmtime_r(&t, &utc) == nullptr) {
        return std::nullopt;
    }
    // Read the UTC broken-down time back as if it were local time with the
    // local daylight-saving flag: the difference is the zone's offset.
    utc.tm_isdst = local.tm_isdst;
    const time_t as_local = ::mktime(&utc);
    if (as_local == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(t - as_local);
}

} // namespace Platform
