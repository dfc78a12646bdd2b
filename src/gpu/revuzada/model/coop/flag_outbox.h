#pragma once

// Event-flag changes a member's game made, kept until they are surely at the
// host, and the host's memory of (flag, value) pairs already taken. Times are
// milliseconds of the caller's steady clock.

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoop {

/// How long a change stays queued, and how long a taken pair is remembered.
inline constexpr s64 kFlagEventKeepMs = 10000;
inline constexpr std::size_t kFlagOutboxBatch = 64;

/// New changes go out at once; while nothing new waits, the recent ones are
/// proposed again, so a lost frame costs at most one repeat interval.
struct WorldLogFlagOutbox {
    struct Item {
        u32 number = 0;
        s32 flag = 0;
        bool on = false;
        s64 queued = 0;
    };

    u32 count = 0; ///< number of the last change added
    u32 sent = 0;  ///< highest number `Pending` returned as new
    std::vector<Item> items;
    bool added = false; ///< set by `Add`; the owner reads and clears it

    void Add(std::span<const std::pair<s32, bool>> changes, s64 now);
    /// Up to 64 changes not yet proposed; when none, the newest 64 as a repeat.
    std::vector<WorldLogFlagEvent> Pending(s64 now);
};

/// Lets the same change reported by several members into the log once.
struct FlagEventOnce {
    std::map<std::pair<s32, bool>, s64> taken;

    /// True when (flag, on) is taken for the first time within 10000 ms; the
    /// time of a remembered pair is not refreshed.
    bool First(s32 flag, bool on, s64 now);

    bool operator==(const FlagEventOnce&) const = default;
};

} // namespace QuillmoorCoop
