/*
 * Turns the texts of environment switches into flags, numbers or list positions, with a fallback
 * for those that do not fit. A reader first sorts out unset text, then checks the value and passes
 * what it rejects to one reporter, which remembers what it has already printed. The whole-number
 * readers share a single parser, so they accept the same forms. Values are not cached, so a later
 * call sees a changed variable.
 */
#include "platform/environment.h"

#include <cerrno>
#include <charconv>
#include <cmath>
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
        // The key joins name and value, as in "A=5", so a switch that later holds another bad
        // value is reported again.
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
    // A string_view need not end in a null byte, so its length is passed as the precision.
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
    // The message names 0 whatever the default is, because a set value does not fall back to it:
    // "on" turns a switch off even where unset means on.
    if (first != '\0' && kKnown.find(first) == std::string_view::npos) {
        SayUnusable(name, value, "1 or 0 (or true/false, yes/no)", "0");
    }
    return on;
}

std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t low,
                                        std::int64_t high) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // from_chars takes no blanks or plus sign and stops at the first foreign character, so "12ms"
    // leaves `stop` short of `end` and is refused. Both limits are included.
    if (text.empty() || error != std::errc{} || stop != end || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> Whole(const char* name, std::int64_t low, std::int64_t high,
                                  std::string_view expected, std::string_view used) {
    return Whole(name, std::getenv(name), low, high, expected, used);
}

std::optional<std::int64_t> Whole(const char* name, const char* value, std::int64_t low,
                                  std::int64_t high, std::string_view expected,
                                  std::string_view used) {
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    const std::optional<std::int64_t> number = WholeNumber(value, low, high);
    if (!number) {
        SayUnusable(name, value, expected, used);
    }
    return number;
}

void SayUnlessWhole(const char* name, const char* value, std::int64_t low, std::int64_t high,
                    std::string_view expected, std::string_view used) {
    if (value != nullptr && value[0] != '\0' && !WholeNumber(value, low, high)) {
        SayUnusable(name, value, expected, used);
    }
}

std::int64_t Integer(const char* name, std::int64_t default_value, std::int64_t low,
                     std::int64_t high, std::string_view unit) {
    std::string expected = "a whole number";
    if (!unit.empty()) {
        expected += " of ";
        expected += unit;
    }
    // One narrowed limit is enough to print both: unit "seconds" with limits 0 and 60 gives "a
    // whole number of seconds from 0 to 60".
    if (low != INT64_MIN || high != INT64_MAX) {
        expected += " from " + std::to_string(low) + " to " + std::to_string(high);
    }
    return Whole(name, low, high, expected, std::to_string(default_value)).value_or(default_value);
}

std::optional<double> Real(const char* name, const std::function<bool(double)>& usable,
                           std::string_view expected, std::string_view used) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    // strtod's own forms beyond plain decimals (blanks, hexadecimal, "inf",
    // "nan") are none of a user's numbers.
    const bool decimal = std::string_view{value}.find_first_not_of("0123456789+-.eE") ==
                         std::string_view::npos;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a leftover value
    // would reject a good number.
    errno = 0;
    const double number = decimal ? std::strtod(value, &end) : 0.0;
    // Texts such as "-" or "e5" pass the character filter but parse as nothing, leaving `end` at
    // `value`; "1e999" fails on errno. `usable` comes last and thus sees only finite numbers read
    // from the whole text.
    if (decimal && end != value && *end == '\0' && errno == 0 && std::isfinite(number) &&
        usable(number)) {
        return number;
    }
    SayUnusable(name, value, expected, used);
    return std::nullopt;
}

bool Bit(const char* name, bool default_value) {
    return Bit(name, std::getenv(name), default_value);
}

bool Bit(const char* name, const char* value, bool default_value) {
    if (value == nullptr || value[0] == '\0') {
        return default_value;
    }
    // The rest of the text is not looked at: "10" is on and "0.5" is off, both without a message.
    if (value[0] == '1' || value[0] == '0') {
        return value[0] == '1';
    }
    SayUnusable(name, value, "1 or 0", default_value ? "1" : "0");
    return default_value;
}

bool Exact(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return default_value;
    }
    const std::string_view text{value};
    // The whole text is compared, so "10" is refused here though Bit takes it as on.
    if (text == "1" || text == "0") {
        return text == "1";
    }
    SayUnusable(name, value, "1 or 0", default_value ? "1" : "0");
    return default_value;
}

std::int32_t SystemLanguage() {
    // The limits are checked before the cast, so narrowing to 32 bits loses nothing.
    return static_cast<std::int32_t>(
        Whole("QM_LANGUAGE", 0, 29,
              "a system-language number from 0 to 29 (1 English, 8 Russian, 17 Portuguese "
              "(Brazil), ...)",
              "1 (English)")
            .value_or(1));
}

int Choice(const char* name, std::initializer_list<const char*> names, int fallback,
           bool ignore_case) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    int index = 0;
    for (const char* n : names) {
        // The first match wins, and its position is the result, so the order of `names` must
        // follow the caller's numbering.
        if (ignore_case ? ::strcasecmp(value, n) == 0 : std::string_view{value} == n) {
            return index;
        }
        ++index;
    }
    // A fallback outside the list, such as -1, has no name to print and is reported as "the
    // default".
    const char* used = fallback >= 0 && fallback < static_cast<int>(names.size())
                           ? names.begin()[fallback]
                           : "the default";
    SayUnusable(name, value, "one of " + OneOf(names), used);
    return fallback;
}

} // namespace Platform::Environment
