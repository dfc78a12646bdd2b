/*
 * Passes the protobuf runtime's messages to the common log at a limited rate. Once
 * RouteProtobufLog has installed WriteProtobufLine, each message is mapped to a Level, tested
 * against the threshold and then charged to one process-wide LineLimiter. Critical lines bypass
 * that limiter.
 */
#include "common/logging/protobuf/protobuf_log.h"

#include <string>

#include <google/protobuf/stubs/logging.h>

#include "common/logging/log.h"

namespace Common::Log {

namespace {

constexpr const char* kClass = "Proto";

Level LevelOf(google::protobuf::LogLevel level) {
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        return Level::Info;
    case google::protobuf::LOGLEVEL_WARNING:
        return Level::Warning;
    case google::protobuf::LOGLEVEL_ERROR:
        return Level::Error;
    default:
        return Level::Critical;
    }
}

LineLimiter& ProtobufLimiter() {
    static LineLimiter limiter{kProtobufLinesPerMinute, std::chrono::minutes(1)};
    return limiter;
}

void WriteProtobufLine(google::protobuf::LogLevel level, const char* filename, int line,
                       const std::string& message) {
    const Level ours = LevelOf(level);
    // Tested before Take, so lines below the threshold neither use up the allowance nor count as
    // suppressed.
    if (!ShouldLog(ours)) {
        return;
    }
    // A fatal line is the runtime's last word before it aborts: never held back.
    const auto verdict = ours == Level::Critical ? LineLimiter::Verdict{true, 0}
                                                 : ProtobufLimiter().Take(LineLimiter::Clock::now());
    if (!verdict.write) {
        return;
    }
    // Write ignores the threshold, so this count appears even when warnings are otherwise filtered
    // out.
    if (verdict.suppressed_before > 0) {
        Write(kClass, Level::Warning, filename, line, "protobuf",
              fmt::format("{} further lines of the protobuf runtime were not written",
                          verdict.suppressed_before));
    }
    Write(kClass, ours, filename, line, "protobuf", message);
}

} // namespace

LineLimiter::Verdict LineLimiter::Take(Clock::time_point now) {
    std::scoped_lock lock{mutex_};
    // A window opens with the first line after the old one expires, not on a fixed grid.
    if (!window_start_ || now - *window_start_ >= window_) {
        window_start_ = now;
        lines_in_window_ = 0;
    }
    if (lines_in_window_ >= lines_per_window_) {
        ++suppressed_;
        return {};
    }
    ++lines_in_window_;
    // With 20 lines allowed, 25 in one window leave suppressed_ at 5; the next window's first line
    // returns {true, 5} and clears it.
    const Verdict verdict{true, suppressed_};
    suppressed_ = 0;
    return verdict;
}

void RouteProtobufLog() {
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&WriteProtobufLine); });
}

} // namespace Common::Log
