/*
 * Turns flag changes, flag lists and flag boards into line-based text and back. World changes pass
 * the `CarriesToGuestWorld` rule both when booked and when read back, so a stored line whose flag
 * does not carry is dropped on load. The world and list readers skip lines they cannot use, while
 * the board reader refuses the whole text.
 */
#include "model/rules/flag_texts.h"

#include <iterator>

#include <fmt/format.h>

#include "model/rules/flag_table.h"
#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

void RecordWorldChanges(WorldChanges& world, const FlagChanges& changes) {
    for (const s32 flag : changes.on) {
        if (CarriesToGuestWorld(flag)) {
            world[flag] = true;
        }
    }
    // A cleared flag is stored as false instead of being erased, so it still gets a "0" line when
    // the world is written out.
    for (const s32 flag : changes.off) {
        if (CarriesToGuestWorld(flag)) {
            world[flag] = false;
        }
    }
}

std::string FormatWorldChanges(const WorldChanges& world) {
    std::string out;
    for (const auto& [flag, on] : world) {
        fmt::format_to(std::back_inserter(out), "{} {}\n", flag, on ? 1 : 0);
    }
    return out;
}

WorldChanges ParseWorldChanges(std::string_view text) {
    WorldChanges world;
    for (const std::string_view line : TextLines(text)) {
        const auto entry = NumberAndBit(line);
        if (entry && CarriesToGuestWorld(entry->first)) {
            world[entry->first] = entry->second;
        }
    }
    return world;
}

std::string FormatFlagList(std::span<const s32> flags) {
    std::string out;
    for (const s32 flag : flags) {
        fmt::format_to(std::back_inserter(out), "{}\n", flag);
    }
    return out;
}

std::vector<s32> ParseFlagList(std::string_view text) {
    std::vector<s32> flags;
    for (const std::string_view line : TextLines(text)) {
        if (const auto flag = ParseTraceNumber<s32>(line)) {
            flags.push_back(*flag);
        }
    }
    return flags;
}

// Member "ann" with stamp 5, flag 100 on and flag 200 off gives "ann 5 100:1 200:0"; without
// updates it is just "ann 5".
std::string EncodeFlagUpdate(std::string_view member, s64 stamp, std::span<const FlagUpdate> updates) {
    std::string out = fmt::format("{} {}", member, stamp);
    for (const auto& [flag, on] : updates) {
        fmt::format_to(std::back_inserter(out), " {}:{}", flag, on ? 1 : 0);
    }
    return out;
}

std::optional<FlagBoard> ParseFlagBoard(std::string_view text) {
    auto board = NumberedLines<FlagUpdate>(text, NumberAndBit);
    if (!board) {
        return std::nullopt;
    }
    return FlagBoard{board->first, std::move(board->second)};
}

} // namespace Core::Quillmoor
