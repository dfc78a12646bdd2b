#pragma once

// Environment switches read through one set of readers, so that a value a
// switch cannot use is said the same way everywhere, once per switch and
// value, on standard error:
//   NAME: "VALUE" is not EXPECTED; using USED
// Unset (and, for all but Flag, empty) variables take the default silently.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Environment {

/// Says that a switch's value was not usable and what is used instead; the
/// same switch and value are said once per process.
void SayUnusable(std::string_view name, std::string_view value, std::string_view expected,
                 std::string_view used);

/// Unset gives the default; set gives true only for a first character of
/// '1', 't' or 'y'. A value that begins with none of 1, t, y, 0, f, n, F or
/// N is said ("on" and "TRUE" are off); an empty one is a plain "off".
bool Flag(const char* name, bool default_value);

/// A whole decimal number from low to high; unset or empty gives the
/// default, any other text or number the default too, said. `unit` names
/// what the number counts in the saying ("seconds"), or is empty.
std::int64_t Integer(const char* name, std::int64_t default_value, std::int64_t low,
                     std::int64_t high, std::string_view unit = {});

/// The whole text as a decimal number from low to high (digits with an
/// optional minus, nothing before or after them), else nothing: the rule of
/// Whole and Integer, for a switch's text that its own code reads.
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t low = INT64_MIN,
                                        std::int64_t high = INT64_MAX);

/// A whole decimal number from low to high, or nothing: unset and empty
/// silently, any other text or number said with `expected` (the words after
/// "is not") and `used` (what takes its place, after "using"). For switches
/// whose default is no number ("the program's choice").
std::optional<std::int64_t> Whole(const char* name, std::int64_t low, std::int64_t high,
                                  std::string_view expected, std::string_view used);
/// The same for the switch's text `value` (null: unset), read by its caller.
std::optional<std::int64_t> Whole(const char* name, const char* value, std::int64_t low,
                                  std::int64_t high, std::string_view expected,
                                  std::string_view used);

/// Says the text `value` of switch `name` (null: unset) when it is set, not
/// empty and not a whole number from low to high: for a switch whose own code
/// reads its text, with `expected` and what that code made of it (`used`).
void SayUnlessWhole(const char* name, const char* value, std::int64_t low, std::int64_t high,
                    std::string_view expected, std::string_view used);

/// A decimal number (digits, an optional sign, point and exponent, the whole
/// text) that `usable` accepts, or nothing: unset and empty silently, any
/// other value said with `expected` and `used` as for Whole.
std::optional<double> Real(const char* name, const std::function<bool(double)>& usable,
                           std::string_view expected, std::string_view used);

/// A switch that a first '1' turns on and a first '0' turns off ("`1` turns
/// it on", "`0` turns it off"): unset or empty gives the default, and so
/// does a value that begins with neither, said ("on", "yes" and "off" are
/// none of them).
bool Bit(const char* name, bool default_value);
/// The same for the switch's text `value` (null: unset), read by its caller.
bool Bit(const char* name, const char* value, bool default_value);

/// A switch that is on for exactly "1" and off for exactly "0": unset or
/// empty gives the default, and so does any other value, said ("10", "on").
bool Exact(const char* name, bool default_value);

/// The console's system language, QM_LANGUAGE: a number from 0 to 29 (the
/// console's own numbering: 0 Japanese, 1 English, ...), else 1 (English),
/// said. Every reader of the switch takes it from here.
std::int32_t SystemLanguage();

/// The index of the value among `names` (compared without regard to case
/// when `ignore_case`); unset or empty gives `fallback`, an unknown value
/// `fallback` too, said with the names it takes.
int Choice(const char* name, std::initializer_list<const char*> names, int fallback,
           bool ignore_case = false);

/// "a, b or c" for a saying's list of accepted values (any range of texts).
template <typename Names>
std::string OneOf(const Names& names) {
    std::string text;
    const std::size_t count = std::size(names);
    std::size_t i = 0;
    for (const auto& name : names) {
        if (i != 0) {
            text += i + 1 == count ? " or " : ", ";
        }
        text += name;
        ++i;
    }
    return text;
}

} // namespace Platform::Environment
