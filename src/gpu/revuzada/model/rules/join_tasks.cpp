/*
 * Decides which slots to recreate, which saved join task to use and when the waits around joining
 * end. The free functions keep no state; the watch types do, and are driven by repeated calls with
 * the current time, so a wait ends only on a call made after its time has passed. When a watch's
 * condition ends, its timing starts afresh the next time.
 */
#include "model/rules/join_tasks.h"

#include <algorithm>
#include <map>

namespace Core::Quillmoor {

namespace {

constexpr s64 kUnnamedHoldMs = 3000;
constexpr s64 kFirstAskMs = 1000;
constexpr s64 kAskAgainMs = 5000;
constexpr s64 kOwnDataSettleMs = 2000;
constexpr u8 kAllMemberData = 0x1E;

bool OnMap(std::span<const MemberMap> board, const std::string& name, u32 map) {
    return std::any_of(board.begin(), board.end(),
                       [&](const MemberMap& entry) { return entry.name == name && entry.map == map; });
}

} // namespace

RecreatePlan PlanRecreate(const std::vector<std::optional<std::string>>& slot_names,
                          std::span<const MemberMap> board, std::string_view self, u32 map,
                          const std::set<std::string>& recreated) {
    if (slot_names.empty()) {
        return {{}, true};
    }
    std::map<std::string, std::size_t> uses;
    for (const auto& name : slot_names) {
        if (name) {
            ++uses[*name];
        }
    }
    // A slot counts as named only when no other slot has its name: with "ann", "bob", "ann", only
    // "bob" does.
    const auto named = [&](std::size_t slot) { return slot_names[slot] && uses[*slot_names[slot]] == 1; };

    bool all_named = true;
    for (std::size_t slot = 0; slot < slot_names.size(); ++slot) {
        all_named = all_named && named(slot);
    }
    RecreatePlan plan;
    // Slots cannot be matched to members one by one here, so it is all or nothing. With two slots,
    // both are taken once at least two others are on the board and all of those are on `map`; one
    // member elsewhere means no slot is taken.
    if (!all_named) {
        std::size_t others = 0;
        bool all_here = true;
        for (const MemberMap& entry : board) {
            if (entry.name != self) {
                ++others;
                all_here = all_here && entry.map == map;
            }
        }
        if (others > 0 && others >= slot_names.size() && all_here) {
            for (std::size_t slot = 0; slot < slot_names.size(); ++slot) {
                plan.slots.push_back(slot);
            }
            plan.complete = true;
        }
        return plan;
    }
    plan.complete = true;
    bool fresh = false;
    std::vector<u64> noted;
    for (std::size_t slot = 0; slot < slot_names.size(); ++slot) {
        // The slot surely holds a name, since the branch above returned otherwise.
        const std::string& name = *slot_names[slot];
        const bool done = recreated.contains(name);
        if (OnMap(board, name, map)) {
            noted.push_back(slot);
            fresh = fresh || !done;
        } else if (!done) {
            plan.complete = false;
        }
    }
    // One new arrival brings in every member on the map: with "ann" done and "bob" just here, both
    // slots are planned, and with both done, none. A member elsewhere leaves the plan incomplete
    // only if not yet recreated.
    if (fresh) {
        plan.slots = std::move(noted);
    }
    return plan;
}

// Returns 1 while holding, 2 once when the hold ends, else 0. A hold begun at 10000 ms gives 2 on
// the first call from 13000 on, then 0 until `unnamed` has been false once.
s32 UnnamedRecreateHold::Tick(bool unnamed, s64 now_ms) {
    if (!unnamed) {
        waiting = false;
        fired = false;
        return 0;
    }
    if (fired) {
        return 0;
    }
    if (!waiting) {
        waiting = true;
        since_ms = now_ms;
    }
    if (now_ms - since_ms < kUnnamedHoldMs) {
        return 1;
    }
    fired = true;
    return 2;
}

// A task of the kind with the right id wins at once; otherwise one is taken only if it is the sole
// task of its kind. With ids 5 and 6 of one kind, asking for 6 picks it and asking for 9 picks
// none.
std::optional<std::size_t> PickSavedJoinTask(std::span<const SavedJoinTask> tasks, s32 kind, u64 id) {
    std::optional<std::size_t> only;
    std::size_t of_kind = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].kind != kind) {
            continue;
        }
        if (tasks[i].id == id) {
            return i;
        }
        ++of_kind;
        only = i;
    }
    return of_kind == 1 ? only : std::nullopt;
}

bool RebuildsFromSave(const SavedJoinTask& task) {
    return task.step > 4;
}

bool RebuiltTaskWaits(const SavedJoinTask* task, s32 role) {
    // The cast makes a negative role a huge number, so only roles 0 and 1 pass.
    return task != nullptr && static_cast<u32>(role) <= 1 && task->step < 5;
}

// On equal ids the entry of `second` wins: ids 1, 2 merged with 2, 3 give 2, 3, 1 in that order.
std::vector<SavedJoinTask> MergeSavedJoinTasks(std::span<const SavedJoinTask> first,
                                               std::span<const SavedJoinTask> second) {
    std::vector<SavedJoinTask> merged(second.begin(), second.end());
    for (const SavedJoinTask& task : first) {
        if (std::none_of(second.begin(), second.end(), [&](const SavedJoinTask& t) { return t.id == task.id; })) {
            merged.push_back(task);
        }
    }
    return merged;
}

bool HasAllMemberData(u8 bits) {
    // Bits 1 to 4 must all be set and the others are ignored: 0x1F passes, 0x0E does not.
    return (bits & kAllMemberData) == kAllMemberData;
}

// Returns 1 to ask, 2 when the data is complete, else 0. Full bits count only after an ask, so
// there is at least one. Waiting from 0 ms, called often enough, it asks at 1000, 6000 and 11000
// until the bits are full, then gives 2 on each call until `waiting` drops.
s32 MemberDataWait::Tick(s64 now_ms, bool waiting, u8 bits) {
    if (!waiting) {
        started = false;
        asked = false;
        return 0;
    }
    if (!started) {
        started = true;
        since_ms = now_ms;
    }
    if (now_ms - since_ms < kFirstAskMs) {
        return 0;
    }
    if (asked) {
        if (HasAllMemberData(bits)) {
            return 2;
        }
        if (now_ms - asked_ms < kAskAgainMs) {
            return 0;
        }
    }
    asked_ms = now_ms;
    asked = true;
    ++asks;
    return 1;
}

// The first value seen becomes the baseline and is not reported. Another value is reported once,
// after 2000 ms without change: B at 0 ms, then C at 1500, reports C at 3500. Going back to the
// baseline cancels the candidate.
bool OwnDataWatch::Observe(std::optional<u64> seen, s64 now_ms) {
    if (!seen) {
        has_value = false;
        has_candidate = false;
        return false;
    }
    if (!has_value) {
        value = *seen;
        has_value = true;
        return false;
    }
    if (*seen == value) {
        has_candidate = false;
        return false;
    }
    if (!has_candidate || candidate != *seen) {
        candidate = *seen;
        has_candidate = true;
        candidate_since_ms = now_ms;
    }
    if (now_ms - candidate_since_ms < kOwnDataSettleMs) {
        return false;
    }
    value = candidate;
    has_candidate = false;
    return true;
}

void SummonJoinWatch::Delivered(SteadyTime now) {
    // Further deliveries do not restart a running timer. After a reported stall, only a gap of at
    // least `kRestartGap` since the previous delivery starts a new run, so `last_delivery` is
    // updated after this test.
    if (!started || (stalled && now - last_delivery >= kRestartGap)) {
        started_at = now;
        started = true;
        stalled = false;
    }
    last_delivery = now;
}

bool SummonJoinWatch::Stalled(bool joined, SteadyTime now) {
    if (joined) {
        started = false;
        stalled = false;
        return false;
    }
    // `stalled` stays set after the report, so each run reports its stall once.
    if (!started || stalled || now - started_at < kStall) {
        return false;
    }
    stalled = true;
    return true;
}

} // namespace Core::Quillmoor
