#include "platform/environment.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <strings.h>

#include "platform/log_text.h"

namespace Platform::Environment {

void SayUnusable(std::string_view name, std::string_view value, std::string_view expected,
                 std::string_view used) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        std::scoped_lock lock(mutex);
        std::string key(name);
        key += '=';
        key += value;
        if (!said.insert(std::move(key)).second) {
            return;
        }
    }
    // The value is the user's: escaped, so that its bytes never drive the
    // terminal.
    const std::string shown = LogText(value);
    std::fprintf(stderr, "%.*s: \"%s\" is not %.*s; using %.*s\n", static_cast<int>(name.size()),
                 name.data(), shown.c_str(), static_cast<int>(expected.size()), expected.data(),
                 static_cast<int>(used.size()), used.data());
}

bool Flag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return default_value;
    }
    const char first = value[0];
    const bool on = first == '1' || first == 't' || first == 'y';
    // A value that reads as it looks; "on", "TRUE" or "2" read as off.
    static constexpr std::string_view kKnown = "1ty0fnFN";
    if (first != '\0' && kKnown.find(first) == std::string_view::npos) {
        SayUnusable(name, value, "1 or 0 (or true/false, yes/no)", "0");
    }
    return on;
}

std::int64_t Integer(const char* name, std::int64_t default_value, std::int64_t low,
                     std::int64_t high, std::string_view unit) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return default_value;
    }
    // Digits with an optional minus, nothing before or after them.
    const bool starts = (value[0] >= '0' && value[0] <= '9') || value[0] == '-';
    errno = 0;
    char* end = nullptr;
    const long long number = starts ? std::strtoll(value, &end, 10) : 0;
    if (starts && end != value && *end == '\0' && errno == 0 && number >= low && number <= high) {
        return number;
    }
    std::string expected = "a whole number";
    if (!unit.empty()) {
        expected += " of ";
        expected += unit;
    }
    if (low != INT64_MIN || high != INT64_MAX) {
        expected += " from " + std::to_string(low) + " to " + std::to_string(high);
    }
    SayUnusable(name, value, expected, std::to_string(default_value));
    return default_value;
}

int Choice(const char* name, std::initializer_list<const char*> names, int fallback,
           bool ignore_case) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    int index = 0;
    for (const char* n : names) {
        if (ignore_case ? ::strcasecmp(value, n) == 0 : std::string_view{value} == n) {
            return index;
        }
        ++index;
    }
    const char* used = fallback >= 0 && fallback < static_cast<int>(names.size())
                           ? names.begin()[fallback]
                           : "the default";
    SayUnusable(name, value, "one of " + OneOf(names), used);
    return fallback;
}

} // namespace Platform::Environment
