#pragma once

// Characters the story removed from a map. Right after a load, and in a guest's
// game that follows the host's world, the story's own removal can come late:
// the characters it removed before are held off until it runs, then handed
// back. Beside it which characters this game restores as its own and which do
// not follow the host's shown state.

#include <map>
#include <set>
#include <span>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// A character of the current map as the caller sees it.
struct StoryCharacter {
    u32 id = 0; ///< entity id
    bool removed = false;     ///< the game's own removal mark is set
    bool disabled = false;
    bool own = false;         ///< the co-op layer keeps its state as this game's own
    bool handed_over = false; ///< another co-op rule drives it now
    bool dead = false;
};

struct StoryHoldStep {
    std::vector<u32> off;         ///< disable and hold now
    std::vector<u32> on;          ///< release: enable again
    std::vector<u32> handed_over; ///< release to the other rule

    bool operator==(const StoryHoldStep&) const = default;
};

/// The story settles within 20000 ms of a load.
inline constexpr s64 kStorySettleMs = 20000;

class StoryRemovals {
public:
    StoryHoldStep Step(u32 map, s64 loaded_ms, s64 now_ms, std::span<const StoryCharacter> characters);
    /// Records (or renews) the hold of an id the caller disabled.
    void Held(u32 id, s64 now_ms);
    /// Another save was loaded.
    void Forget();
    std::size_t RememberedOn(u32 map) const;
    bool Remembers(u32 map, u32 id) const;

private:
    std::map<u32, std::set<u32>> remembered_;
    std::map<u32, s64> held_; ///< id to when the hold began
};

struct OwnRestore {
    std::vector<u32> first;
    std::vector<u32> second;

    bool operator==(const OwnRestore&) const = default;
};

/// Each id in order into the lists of the sets that hold it.
OwnRestore RestoresOwnCharacters(std::span<const u32> ids, const std::set<u32>& first, const std::set<u32>& second);
/// False for the Dream's six messengers.
bool FollowsTheHostsShown(s32 id);

} // namespace Core::Quillmoor
