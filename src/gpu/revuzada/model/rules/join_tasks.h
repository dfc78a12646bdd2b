#pragma once

// Re-creating the game's own session after a party trip, with the members who
// arrived on the same map, and the small watches of joining: the hold while a
// member's name is unknown, the saved join task to resume, the wait for the
// members' data, this player's own data and a stalled summon join.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

struct RecreatePlan {
    std::vector<u64> slots;
    bool complete = false;

    bool operator==(const RecreatePlan&) const = default;
};

/// The session slots to re-create. `slot_names` holds the board name of each
/// slot's member (none while unknown; a name in two slots counts as unknown in
/// both); `recreated` the members already re-created since the last trip.
RecreatePlan PlanRecreate(const std::vector<std::optional<std::string>>& slot_names,
                          std::span<const MemberMap> board, std::string_view self, u32 map,
                          const std::set<std::string>& recreated);

/// A join task as the game saved it.
struct SavedJoinTask {
    s32 kind = 0;
    u64 id = 0;
    u32 flags_word = 0; ///< bits 8..15: the task's flags
    s32 step = 0;

    bool operator==(const SavedJoinTask&) const = default;
};

/// Holds a re-create 3000 ms while a member is unnamed: 1 while holding, 2
/// once when the hold runs out (re-create it as unknown), else 0.
struct UnnamedRecreateHold {
    s64 since_ms = 0;
    bool waiting = false;
    bool fired = false;

    s32 Tick(bool unnamed, s64 now_ms);
};

/// The first task of the kind with the id, else the only task of the kind.
std::optional<std::size_t> PickSavedJoinTask(std::span<const SavedJoinTask> tasks, s32 kind, u64 id);
bool RebuildsFromSave(const SavedJoinTask& task);
bool RebuiltTaskWaits(const SavedJoinTask* task, s32 role);
/// All of `second`, then the tasks of `first` whose id `second` lacks.
std::vector<SavedJoinTask> MergeSavedJoinTasks(std::span<const SavedJoinTask> first,
                                               std::span<const SavedJoinTask> second);

/// Bits 1..4 mark the four kinds of member data received.
bool HasAllMemberData(u8 bits);

/// 1 when the members are to be asked for their data (after 1000 ms, then
/// every 5000 ms), 2 once it all arrived after an ask, else 0.
struct MemberDataWait {
    s64 since_ms = 0;
    bool started = false;
    s64 asked_ms = 0;
    bool asked = false;
    s32 asks = 0;

    s32 Tick(s64 now_ms, bool waiting, u8 bits);
};

/// True when this player's own data (a sum of its stats and looks) changed for
/// good: a new value held for 2000 ms.
struct OwnDataWatch {
    u64 value = 0;
    bool has_value = false;
    u64 candidate = 0;
    bool has_candidate = false;
    s64 candidate_since_ms = 0;

    bool Observe(std::optional<u64> seen, s64 now_ms);
};

/// A summon join whose deliveries started 8 s ago without a join has stalled.
struct SummonJoinWatch {
    static constexpr std::chrono::nanoseconds kStall{8'000'000'000};
    static constexpr std::chrono::nanoseconds kRestartGap{5'000'000'000};

    SteadyTime started_at{};
    bool started = false;
    SteadyTime last_delivery{};
    bool stalled = false;

    void Delivered(SteadyTime now);
    /// True once when the watch has run 8 s; a join stops it.
    bool Stalled(bool joined, SteadyTime now);
};

} // namespace Core::Quillmoor
