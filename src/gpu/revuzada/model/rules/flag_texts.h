#pragma once

// Plain-text forms of event flags: a guest's world changes (what it carries home
// from the host's world, one flag a line with 1 or 0), flag lists (one number a
// line) and the flag board (a stamp line, then one "flag 0|1" line per update).
// ASCII with "\n" line ends; readers never throw.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/flag_changes.h"

namespace Core::Quillmoor {

/// Flag to on, ascending by flag.
using WorldChanges = std::map<s32, bool>;

/// Books the changes of flags that carry into a guest's world (a flag in both
/// lists ends off).
void RecordWorldChanges(WorldChanges& world, const FlagChanges& changes);
/// "<flag> 1\n" or "<flag> 0\n" per entry.
std::string FormatWorldChanges(const WorldChanges& world);
/// Skips every line that is not "<flag> 0|1" of a flag that carries into a
/// guest's world; a later line for a flag replaces an earlier one.
WorldChanges ParseWorldChanges(std::string_view text);

std::string FormatFlagList(std::span<const s32> flags);
/// Skips empty lines and lines that are not wholly a number.
std::vector<s32> ParseFlagList(std::string_view text);

struct FlagBoard {
    s64 stamp = 0;
    std::vector<FlagUpdate> updates;

    bool operator==(const FlagBoard&) const = default;
};

/// "<member> <stamp> <flag>:1 <flag>:0 ...", no line end.
std::string EncodeFlagUpdate(std::string_view member, s64 stamp, std::span<const FlagUpdate> updates);
/// None for an empty text or any bad line.
std::optional<FlagBoard> ParseFlagBoard(std::string_view text);

} // namespace Core::Quillmoor
