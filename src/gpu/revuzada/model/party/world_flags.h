#pragma once

// A team plays in one shared world: the event flags of the leader's save that
// make up the state of the world. The server keeps it as a `qmcoop::TeamWorld`;
// a guest's save takes it in on load and follows the host's time of day and
// story while it plays. The rules here capture a save's flag blocks, compare
// them with a captured world, write a capture as text and read it back, and
// pick the time-of-day, story and lamp flags a guest takes from the team.
//
// A block's flags are numbered from block x flags-per-block; byte i holds the
// next eight, the most significant bit first. Nothing here keeps state but
// `PlaythroughWatch`.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/lamps.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

/// One block of the game's event flags as read from the save.
struct FlagBlockBits {
    u32 block = 0;
    std::span<const u8> bits;
};

/// A captured world. A flag of a block outside `blocks` says nothing.
struct WorldFlags {
    std::vector<s32> on;     ///< sorted ascending
    std::vector<u32> blocks; ///< sorted ascending

    bool operator==(const WorldFlags&) const = default;
};

/// A flag and the value it is to take.
using FlagValue = std::pair<s32, bool>;

/// The time of day, earliest first.
inline constexpr std::array<s32, 3> TimeOfDayFlags{9800, 9801, 9802};

/// The flag belongs to the shared world: its rule (or that of every other
/// flag) is the host's world or shared, and it is no pickup and no per-visit flag.
bool IsWorldFlag(s32 flag);
/// No rule row, no time of day, outside 12000000..13999999 and 50000000..53999999.
bool IsStoryFlag(s32 flag);

WorldFlags CaptureWorldFlags(u32 flags_per_block, std::span<const FlagBlockBits> blocks, bool all);

/// The changes that bring the given blocks to the stored state, sorted by
/// flag then value; blocks the stored capture does not cover are left alone.
std::vector<FlagValue> WorldFlagChanges(u32 flags_per_block, std::span<const FlagBlockBits> blocks,
                                        const WorldFlags& stored, bool all);

/// Whether a block of the team's world is to be taken (again).
bool TakesTeamWorldBlock(u32 block, const std::set<u32>& taken, std::span<const u32> team_blocks,
                         bool again);

/// The clear count last seen per save slot.
class PlaythroughWatch {
public:
    /// True when the slot was seen before with a smaller clear count; the
    /// slot's count becomes clear_count.
    bool NextPlaythrough(s32 slot, s32 clear_count);

private:
    std::map<s32, s32> seen_;
};

/// The lamps lit in the world whose flags lie in the given blocks and are shared.
std::vector<s32> TeamWorldLamps(u32 flags_per_block, std::span<const u32> blocks,
                                const WorldFlags& world);
/// The world's lamp flags (a lamp's active flag or the one after it) that are
/// shared and off in the game.
std::vector<s32> TeamLampFlagsToSet(const WorldFlags& world, const FlagTest& is_on);

/// "blocks", the block numbers, "on", the flags, "end", one per line.
std::string FormatWorldFlags(const WorldFlags& world);
/// The capture of a text of FormatWorldFlags; none for any malformed text.
std::optional<WorldFlags> ParseWorldFlags(std::string_view text);

WorldFlags WorldFlagsOf(const qmcoop::TeamWorld& message);

/// The team's later times of day that the guest does not have yet.
std::vector<s32> TimeOfDayToFollow(const WorldFlags& team, const FlagTest& is_on);
/// At load the guest's time of day becomes the team's exactly.
std::vector<FlagValue> TeamTimeOfDayAtLoad(const WorldFlags& team, u32 flags_per_block,
                                           const FlagTest& is_on);
/// The story flags that differ, when both captures cover the same blocks.
std::vector<FlagValue> TeamStoryToFollow(const WorldFlags& own, const WorldFlags& team);
/// A change the guest made and keeps yields to the team's world: a story flag
/// of the team's blocks changed 20000 ms ago or more (or never).
bool KeptChangeYieldsToTeam(s32 flag, std::optional<s64> changed_at, s64 now,
                            std::span<const u32> team_blocks, u32 flags_per_block);

} // namespace Core::Quillmoor
