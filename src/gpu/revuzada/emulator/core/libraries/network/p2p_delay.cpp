#include "emulator/core/libraries/network/p2p_delay.h"

#include <algorithm>
#include <charconv>

namespace Libraries::Net {

namespace {

constexpr u32 kMaxDelayMs = 10000;

std::optional<u32> ReadMilliseconds(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    u32 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<DelayRange> ParseDelayRange(std::string_view text) {
    const std::size_t minus = text.find('-');
    const auto low = ReadMilliseconds(text.substr(0, minus));
    const auto high = minus == std::string_view::npos ? low : ReadMilliseconds(text.substr(minus + 1));
    if (!low || !high || *low > *high || *high < 1 || *high > kMaxDelayMs) {
        return std::nullopt;
    }
    return DelayRange{*low, *high};
}

DelayLine::DelayLine(DelayRange range, u32 seed) : range(range), engine(std::max<u32>(seed, 1)) {}

u64 DelayLine::DrawMicroseconds() {
    std::uniform_int_distribution<u64> draw(u64{range.min_ms} * 1000, u64{range.max_ms} * 1000);
    return draw(engine);
}

s64 DelayLine::DueAfter(s64 now_ns, u64 delay_us) {
    const s64 due = std::max(now_ns + static_cast<s64>(delay_us) * 1000, last_due_ns);
    last_due_ns = due;
    return due;
}

} // namespace Libraries::Net
