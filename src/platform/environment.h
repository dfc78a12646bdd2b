#pragma once

// Environment switches read through one set of readers, so that a value a
// switch cannot use is said the same way everywhere, once per switch and
// value, on standard error:
//   NAME: "VALUE" is not EXPECTED; using USED
// Unset (and, for all but Flag, empty) variables take the default silently.

#include <cstdint>
#include <initializer_list>
#include <iterator>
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
