#pragma once

// Which event flags changed between two snapshots of the game's flag blocks,
// and which of the changes leave this game: flags shared with the party, a lone
// guest's one-visit flags of its own map after a grace time, and never the
// changes the team itself wrote here a moment ago. No game memory, no clock.

#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// The flags turned on and off between two snapshots, each in the order found.
struct FlagChanges {
    std::vector<s32> on;
    std::vector<s32> off;

    bool operator==(const FlagChanges&) const = default;
};

/// (flag, on): the form the world log's flag outbox takes.
using FlagUpdate = std::pair<s32, bool>;

/// Compares the bytes both blocks have. Bit j of byte i (mask 0x80 >> j) is the
/// flag block x group_size + 8i + j; bytes ascending, bits from the most
/// significant. Eight bytes at a time; bits are looked at only where they differ.
FlagChanges ChangedFlags(u32 block, u32 group_size, std::span<const u8> before, std::span<const u8> after);

/// The shared flags turned on, then the shared flags turned off whose row shares clears.
std::vector<FlagUpdate> FlagsToShare(const FlagChanges& changes);

/// The changed one-visit flags of the host's world inside the map's own block,
/// sorted by flag (off before on for one flag).
std::vector<FlagUpdate> LoneGuestFlagsToShare(const FlagChanges& changes, u32 packed_map);

/// Flags that changed in the first 8000 ms after a map's load are the load's,
/// not play: they are remembered per map and never posted by a lone guest.
class LoneGuestShares {
public:
    static constexpr s64 kGraceMs = 8000;

    /// `packed_map`: the guest's map while it plays, else 0.
    std::vector<FlagUpdate> Take(const FlagChanges& changes, u32 packed_map, s64 since_load_ms);

private:
    std::unordered_map<u32, std::unordered_set<s32>> held_;
};

/// The flags the team wrote into this game, so that their changes are not sent back.
class TeamFlagWrites {
public:
    static constexpr s64 kKeepMs = 30000;

    void Note(s32 flag, bool on, s64 now_ms);
    /// Removes the changes that match a note at most 30000 ms old (each note is
    /// consumed once); returns how many were removed.
    u64 LeaveOut(FlagChanges& changes, s64 now_ms);

    std::size_t Size() const { return notes_.size(); }

private:
    struct Write {
        bool on = false;
        s64 at = 0;
    };
    std::unordered_map<s32, Write> notes_;
};

} // namespace Core::Quillmoor
