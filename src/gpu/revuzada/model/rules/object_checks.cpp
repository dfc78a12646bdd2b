/*
 * Compares a word from an object with a list of vtable offsets, formats such a word for a log
 * line, and remembers which refusals were already reported.
 */
#include "model/rules/object_checks.h"

#include <algorithm>

#include <fmt/format.h>

namespace Core::Quillmoor {

bool IsGameVtable(u64 value, u64 image_base, std::span<const u64> offsets) {
    // The lower-bound test comes before the subtraction, which would wrap for a value below the
    // base.
    return image_base != 0 && value >= image_base &&
           std::find(offsets.begin(), offsets.end(), value - image_base) != offsets.end();
}

std::string DescribeVtable(u64 value, u64 image_base, u64 image_size) {
    if (image_base != 0 && value >= image_base && value - image_base < image_size) {
        return fmt::format("eboot+{:#x}", value - image_base);
    }
    return fmt::format("{:#x}", value);
}

bool RefusedCallLog::FirstTime(std::string_view routine, u64 caller) {
    if (logged_.size() >= kMostRefusals) {
        return false;
    }
    return logged_.emplace(std::string(routine), caller).second;
}

} // namespace Core::Quillmoor
