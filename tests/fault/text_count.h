#pragma once

#include <string>

namespace FaultTest {

/// How often needle occurs in text, overlapping occurrences included.
inline int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace FaultTest
