#pragma once

// The protobuf runtime writes its own line to stderr for every message it
// refuses (one per string with invalid UTF-8), so a peer that sends such
// messages could fill the log. RouteProtobufLog hands those lines to the common
// log instead, in the class "Proto", with a rate limit.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Common::Log {

/// Lines allowed in each window; the rest are counted and reported once the
/// next window lets a line through.
class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;

    LineLimiter(std::uint32_t lines_per_window, Clock::duration window)
        : lines_per_window_{lines_per_window}, window_{window} {}

    struct Verdict {
        bool write = false;
        std::uint64_t suppressed_before = 0; ///< lines dropped since the last one written
    };

    Verdict Take(Clock::time_point now);

private:
    std::mutex mutex_;
    const std::uint32_t lines_per_window_;
    const Clock::duration window_;
    std::optional<Clock::time_point> window_start_;
    std::uint32_t lines_in_window_ = 0;
    std::uint64_t suppressed_ = 0;
};

/// At most this many protobuf lines are written per minute.
inline constexpr std::uint32_t kProtobufLinesPerMinute = 20;

/// Installs the handler (once per process; later calls do nothing). Called
/// before the first message is parsed or serialized by each user of the runtime.
void RouteProtobufLog();

} // namespace Common::Log
