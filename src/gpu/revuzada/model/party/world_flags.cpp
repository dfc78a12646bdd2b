/*
 * Reads event flags out of bit blocks and compares them with a stored set or the team's, to find
 * which flags should be turned on or off. The functions only return those changes; setting them is
 * the caller's part. In a WorldFlags, a block listed in `blocks` was covered, so its flags missing
 * from `on` are off, while an unlisted block says nothing. Both lists must be sorted, because
 * Contains is a binary search, and the functions that build a WorldFlags here sort them.
 * PlaythroughWatch alone keeps state between calls.
 */
#include "model/party/world_flags.h"

#include <algorithm>
#include <limits>

#include "model/rules/flag_table.h"
#include "model/rules/text_fields.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

namespace {

constexpr s64 kKeptChangeYieldsMs = 20000;

bool InRange(s32 flag, s32 first, s32 last) {
    return flag >= first && flag <= last;
}

bool IsTimeOfDay(s32 flag) {
    return std::find(TimeOfDayFlags.begin(), TimeOfDayFlags.end(), flag) != TimeOfDayFlags.end();
}

// The span must be in ascending order; on an unsorted one the search misses values without any
// error.
bool Contains(std::span<const u32> sorted, u32 value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

bool Contains(std::span<const s32> sorted, s32 value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The first flag of a block; flags that do not fit a signed 32-bit id are
// passed over by the callers.
s64 FirstFlagOf(u32 block, u32 flags_per_block) {
    // Widened before the multiplication, which could pass 32 bits: block 50000 with 100000 flags
    // each starts at 5000000000.
    return static_cast<s64>(block) * flags_per_block;
}

// Calls take(flag) for every set bit of the block, ascending.
template <typename Take>
void ForEachSetFlag(const FlagBlockBits& block, u32 flags_per_block, Take&& take) {
    const s64 first = FirstFlagOf(block.block, flags_per_block);
    for (std::size_t i = 0; i < block.bits.size(); ++i) {
        const u8 byte = block.bits[i];
        // Flags run from the highest bit down: 0x41 in byte 2 has bits 1 and 7 set, giving the
        // block's first flag plus 17 and plus 23. A zero byte is skipped at once.
        for (int bit = 0; byte != 0 && bit < 8; ++bit) {
            const s64 flag = first + 8 * static_cast<s64>(i) + bit;
            if ((byte & (0x80u >> bit)) != 0 && flag <= std::numeric_limits<s32>::max()) {
                take(static_cast<s32>(flag));
            }
        }
    }
}

void SortValues(std::vector<FlagValue>& values) {
    std::sort(values.begin(), values.end());
}

} // namespace

// The policy alone is not enough: map pickups and one-visit flags are left out even when it is
// HostWorld or Shared.
bool IsWorldFlag(s32 flag) {
    const FlagRule rule = RuleFor(flag);
    return (rule.policy == FlagPolicy::HostWorld || rule.policy == FlagPolicy::Shared) &&
           !rule.Has(FlagCategory::kMapPickup) && !rule.Has(FlagCategory::kOneVisit);
}

// Defined by what is left over: a flag with no row in the flag table that is neither a time of day
// nor in one of the two ranges.
bool IsStoryFlag(s32 flag) {
    return RowFor(flag) == nullptr && !IsTimeOfDay(flag) && !InRange(flag, 12000000, 13999999) &&
           !InRange(flag, 50000000, 53999999);
}

WorldFlags CaptureWorldFlags(u32 flags_per_block, std::span<const FlagBlockBits> blocks, bool all) {
    WorldFlags world;
    for (const FlagBlockBits& block : blocks) {
        // Listed even if none of its flags is on, so that a later comparison can tell a block that
        // was all off from one that was not captured.
        world.blocks.push_back(block.block);
        ForEachSetFlag(block, flags_per_block, [&](s32 flag) {
            if (all || IsWorldFlag(flag)) {
                world.on.push_back(flag);
            }
        });
    }
    std::sort(world.on.begin(), world.on.end());
    std::sort(world.blocks.begin(), world.blocks.end());
    return world;
}

// Gives the values that bring the present blocks back to the stored state: false for a flag that
// is on now but not stored, true for a stored one that is off now. With `all` unset, only world
// flags take part on both sides.
std::vector<FlagValue> WorldFlagChanges(u32 flags_per_block, std::span<const FlagBlockBits> blocks,
                                        const WorldFlags& stored, bool all) {
    std::vector<FlagValue> changes;
    if (flags_per_block == 0) {
        return changes;
    }
    const auto kept = [all](s32 flag) { return all || IsWorldFlag(flag); };
    for (const FlagBlockBits& block : blocks) {
        // The store knows nothing of this block, and comparing would turn all its kept flags off.
        if (!Contains(stored.blocks, block.block)) {
            continue;
        }
        std::vector<s32> now;
        ForEachSetFlag(block, flags_per_block, [&](s32 flag) {
            if (kept(flag)) {
                now.push_back(flag);
            }
        });
        const s64 first = FirstFlagOf(block.block, flags_per_block);
        // The range ends with the bits the block really carries: 125 bytes of block 12 at 1000
        // flags each cover 12000 to 12999. Stored flags beyond them are not compared.
        const s64 end = first + 8 * static_cast<s64>(block.bits.size());
        std::vector<s32> was;
        for (auto it = std::lower_bound(stored.on.begin(), stored.on.end(), first);
             it != stored.on.end() && *it < end; ++it) {
            if (kept(*it)) {
                was.push_back(*it);
            }
        }
        for (s32 flag : now) {
            if (!Contains(was, flag)) {
                changes.emplace_back(flag, false);
            }
        }
        for (s32 flag : was) {
            if (!Contains(now, flag)) {
                changes.emplace_back(flag, true);
            }
        }
    }
    // The blocks may come in any order, so the joined list needs its own sort.
    SortValues(changes);
    return changes;
}

// A block is taken once unless `again` is set, and only if the team has it. `taken` is not updated
// here; the caller must record the block.
bool TakesTeamWorldBlock(u32 block, const std::set<u32>& taken, std::span<const u32> team_blocks,
                         bool again) {
    if (!again && taken.contains(block)) {
        return false;
    }
    return Contains(team_blocks, block);
}

// True when the slot's clear count is above the one last seen. The first sight of a slot only
// records it, so counts 0, 0, 1 give false, false, true. The call stores what it is given, so
// asking again with the same count gives false.
bool PlaythroughWatch::NextPlaythrough(s32 slot, s32 clear_count) {
    const auto found = seen_.find(slot);
    const bool next = found != seen_.end() && found->second < clear_count;
    seen_[slot] = clear_count;
    return next;
}

std::vector<s32> TeamWorldLamps(u32 flags_per_block, std::span<const u32> blocks,
                                const WorldFlags& world) {
    std::vector<s32> lamps;
    if (flags_per_block == 0) {
        return lamps;
    }
    for (s32 flag : world.on) {
        const u32 block = static_cast<u32>(flag) / flags_per_block;
        // A plain search, so `blocks` need not be sorted here.
        if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) {
            continue;
        }
        const std::optional<s32> lamp = LampOfActiveFlag(flag);
        if (lamp && SharedWithParty(flag)) {
            lamps.push_back(*lamp);
        }
    }
    return lamps;
}

std::vector<s32> TeamLampFlagsToSet(const WorldFlags& world, const FlagTest& is_on) {
    std::vector<s32> flags;
    for (s32 flag : world.on) {
        // Takes a lamp's active flag and also the flag right after it: if 5000 is an active flag,
        // 5001 passes too. The lowest s32 is kept out because subtracting 1 from it would
        // overflow.
        const bool lamp_flag =
            LampOfActiveFlag(flag) ||
            (flag != std::numeric_limits<s32>::min() && LampOfActiveFlag(flag - 1));
        if (lamp_flag && SharedWithParty(flag) && !is_on(flag)) {
            flags.push_back(flag);
        }
    }
    return flags;
}

std::string FormatWorldFlags(const WorldFlags& world) {
    std::string text = "blocks\n";
    for (u32 block : world.blocks) {
        text += std::to_string(block);
        text += '\n';
    }
    text += "on\n";
    for (s32 flag : world.on) {
        text += std::to_string(flag);
        text += '\n';
    }
    // The closing line is what lets ParseWorldFlags notice a text that was cut short.
    text += "end\n";
    return text;
}

// Reads what FormatWorldFlags writes, and also accepts blank lines and carriage returns. A bad
// line fails the whole text, since a set with flags missing would read as those flags being off.
std::optional<WorldFlags> ParseWorldFlags(std::string_view text) {
    enum class Section { Before, Blocks, On, After };
    if (text.empty()) {
        return std::nullopt;
    }
    Section section = Section::Before;
    WorldFlags world;
    for (std::string_view line : TextLines(text)) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        if (line == "blocks") {
            section = Section::Blocks;
            continue;
        }
        if (line == "on") {
            section = Section::On;
            continue;
        }
        if (line == "end" && section == Section::On) {
            section = Section::After;
            continue;
        }
        const std::optional<s32> number = ParseTraceNumber<s32>(line);
        if (!number || section == Section::Before || section == Section::After) {
            return std::nullopt;
        }
        if (section == Section::Blocks) {
            world.blocks.push_back(static_cast<u32>(*number));
        } else {
            world.on.push_back(*number);
        }
    }
    // Without the end line the list may be incomplete, so none of it is used.
    if (section != Section::After) {
        return std::nullopt;
    }
    std::sort(world.on.begin(), world.on.end());
    std::sort(world.blocks.begin(), world.blocks.end());
    return world;
}

WorldFlags WorldFlagsOf(const qmcoop::TeamWorld& message) {
    WorldFlags world;
    world.on.assign(message.flags().begin(), message.flags().end());
    world.blocks.assign(message.blocks().begin(), message.blocks().end());
    std::sort(world.on.begin(), world.on.end());
    std::sort(world.blocks.begin(), world.blocks.end());
    return world;
}

// Moves time only forward. The guest's place is the last time-of-day flag that is on, and only the
// team's flags after it are returned: with the first two on and the team at the third, just the
// third. A guest level with the team or ahead of it gets an empty list.
std::vector<s32> TimeOfDayToFollow(const WorldFlags& team, const FlagTest& is_on) {
    int guest = -1;
    for (int i = 0; i < static_cast<int>(TimeOfDayFlags.size()); ++i) {
        if (is_on(TimeOfDayFlags[i])) {
            guest = i;
        }
    }
    std::vector<s32> follow;
    for (int i = guest + 1; i < static_cast<int>(TimeOfDayFlags.size()); ++i) {
        if (Contains(team.on, TimeOfDayFlags[i])) {
            follow.push_back(TimeOfDayFlags[i]);
        }
    }
    return follow;
}

// Unlike TimeOfDayToFollow, this also turns flags off, so the time can go back to the team's. It
// needs the team's set to cover the block of the first time-of-day flag; otherwise a missing flag
// would be taken for off.
std::vector<FlagValue> TeamTimeOfDayAtLoad(const WorldFlags& team, u32 flags_per_block,
                                           const FlagTest& is_on) {
    std::vector<FlagValue> changes;
    if (flags_per_block == 0 ||
        !Contains(team.blocks, static_cast<u32>(TimeOfDayFlags[0]) / flags_per_block)) {
        return changes;
    }
    for (s32 flag : TimeOfDayFlags) {
        const bool on = Contains(team.on, flag);
        if (is_on(flag) != on) {
            changes.emplace_back(flag, on);
        }
    }
    return changes;
}

std::vector<FlagValue> TeamStoryToFollow(const WorldFlags& own, const WorldFlags& team) {
    std::vector<FlagValue> changes;
    // Both sets must cover the same blocks, or a flag one side never captured would look like a
    // difference.
    if (own.blocks.empty() || own.blocks != team.blocks) {
        return changes;
    }
    for (s32 flag : team.on) {
        if (IsStoryFlag(flag) && !Contains(own.on, flag)) {
            changes.emplace_back(flag, true);
        }
    }
    for (s32 flag : own.on) {
        if (IsStoryFlag(flag) && !Contains(team.on, flag)) {
            changes.emplace_back(flag, false);
        }
    }
    SortValues(changes);
    return changes;
}

// Tells whether a story flag's kept change should give way to the team's value. The team must
// cover the flag's block, and negative flags are ruled out before the cast to unsigned.
bool KeptChangeYieldsToTeam(s32 flag, std::optional<s64> changed_at, s64 now,
                            std::span<const u32> team_blocks, u32 flags_per_block) {
    if (flags_per_block == 0 || flag < 0 || !IsStoryFlag(flag)) {
        return false;
    }
    const u32 block = static_cast<u32>(flag) / flags_per_block;
    if (std::find(team_blocks.begin(), team_blocks.end(), block) == team_blocks.end()) {
        return false;
    }
    // A change with no known time yields at once. One made at 5000 holds up to 24999 and yields
    // from 25000 on.
    return !changed_at || now - *changed_at >= kKeptChangeYieldsMs;
}

} // namespace Core::Quillmoor
