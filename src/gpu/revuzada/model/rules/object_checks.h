#pragma once

// Checks before the co-op layer calls a game routine on an object or treats a
// pointer as a character: the object's first word must be one of the game's
// own vtables (offsets into the game image). A refused call is logged once per
// routine and caller.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/types.h"

namespace Core::Quillmoor {

/// The value is the image base plus one of the offsets (never with a base of 0).
bool IsGameVtable(u64 value, u64 image_base, std::span<const u64> offsets);
/// "eboot+0x..." for a value inside the image, else "0x...".
std::string DescribeVtable(u64 value, u64 image_base, u64 image_size);

/// The refusals already logged, at most 32.
class RefusedCallLog {
public:
    static constexpr std::size_t kMostRefusals = 32;

    /// True the first time a (routine, caller) pair is refused while fewer
    /// than 32 are held.
    bool FirstTime(std::string_view routine, u64 caller);

private:
    std::set<std::pair<std::string, u64>> logged_;
};

} // namespace Core::Quillmoor
