/*
 * Turns host frames into a member's copy of the world. Follow first settles the epoch of every
 * frame taken; a batch then either goes straight through Apply or waits in the pending table for
 * Drain, while snapshot parts gather in one partial snapshot until Complete swaps it in and drains
 * what follows. The sequence in applied ties these routes together: entries at or below it are
 * dropped, and only the one right after it may be applied. Flag entries change nothing here and
 * reach the caller through Step. The rest decides between log and boards, times the hold after a
 * wipe, and counts kills.
 */
#include "model/coop/world_log_member.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace QuillmoorCoop {

namespace {

// Serves both as the length of the hold after a wipe and as the furthest a board time may lie
// before the wipe and still lift it.
constexpr s64 kWipeHoldMs = 15000;
constexpr s64 kNoPeersGraceMs = 5000;

// Apply ignores these two kinds, so Complete has to hand them out itself when a snapshot jumps
// over them.
bool IsFlagEntry(const WorldLogEntry& entry) {
    return entry.kind == WorldLogKind::FlagOn || entry.kind == WorldLogKind::FlagOff;
}

// Parts of one kind gathered under a count: a part announcing another count
// restarts the gathering. Parts numbered past their count are of no use.
template <typename Part>
void StorePart(u8& count, bool& known, std::map<u8, Part>& parts, u8 index, u8 of, Part part) {
    // Also turns away a part announcing a count of 0, so a known count is at least 1 and each
    // stored index lies below it.
    if (index >= of) {
        return;
    }
    // With parts 0 and 1 of 3 held, a part 0 of 2 clears both and leaves one part of two. A
    // repeated index under the same count just replaces its part.
    if (!known || count != of) {
        parts.clear();
        count = of;
        known = true;
    }
    parts[index] = std::move(part);
}

} // namespace

// Comparing sizes is enough to prove that no part is absent, because StorePart keeps only distinct
// indexes below the count. The known flags are needed because a count of 0 would otherwise pass
// with nothing received.
bool WorldLogMember::PartialSnapshot::Whole() const {
    return kills_known && kills_parts.size() >= kills_count && shown_known &&
           shown_parts.size() >= shown_count && hp_known && hp_parts.size() >= hp_count &&
           map_state.has_value() && flags.has_value();
}

// Clears the request time along with the world, so SnapshotDue need not wait out its interval once
// a new epoch has been heard.
void WorldLogMember::Reset() {
    *this = WorldLogMember{};
}

// A false return means the caller must drop the frame: a stale one leaves host, time and world
// untouched, so it cannot make the member look fresh.
bool WorldLogMember::Follow(u64 frame_epoch, std::string_view host, s64 now, Step& step) {
    // Epoch 0 names no log, so its frames are stale even for a member that follows none.
    if (frame_epoch == 0) {
        step.stale = true;
        return false;
    }
    if (frame_epoch != epoch) {
        if (!WorldLogEpochFollows(frame_epoch, epoch)) {
            step.stale = true;
            return false;
        }
        // The reset comes before epoch, host and time are written, since it would wipe them too.
        Reset();
        epoch = frame_epoch;
        step.new_epoch = true;
    }
    host_id = std::string(host);
    last_heard = now;
    return true;
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogBatch& batch, s64 now) {
    return TakeBatch(batch, now);
}

WorldLogMember::Step WorldLogMember::Take(WorldLogBatch&& batch, s64 now) {
    return TakeBatch(std::move(batch), now);
}

template <typename Batch>
WorldLogMember::Step WorldLogMember::TakeBatch(Batch&& batch, s64 now) {
    Step step;
    if (!Follow(batch.epoch, batch.host, now, step)) {
        return step;
    }
    // The announced last sequence may lie beyond the entries carried here, and Behind then reports
    // the gap even if all of them are applied.
    host_last = std::max(host_last, batch.last);
    // Forwarding does not spoil the loop below: entries are moved out only when the call returns
    // true, and then this function returns.
    if (TakeBatchInOrder(std::forward<Batch>(batch), step)) {
        step.behind = Behind();
        return step;
    }
    // Handles batches that overlap or leave gaps. With applied at 10, a batch of 9 to 12 loses 9
    // and 10 here, and Drain then applies 11 and 12. An entry whose sequence is already held keeps
    // its first copy.
    for (const WorldLogEntry& entry : batch.entries) {
        if (entry.sequence <= applied || pending.size() >= kMemberPendingEntries) {
            continue;
        }
        pending.try_emplace(entry.sequence, entry);
    }
    // Holding sequence 1 with nothing applied means the log can be followed from its beginning, so
    // no snapshot is needed and the empty shown table counts as known.
    if (!based && applied == 0 && !pending.empty() && pending.begin()->first == 1) {
        based = true;
        shown_known = true;
    }
    Drain(step);
    step.behind = Behind();
    return step;
}

template <typename Part, typename Store>
WorldLogMember::Step WorldLogMember::TakePart(const Part& part, s64 now, Store store) {
    Step step;
    if (!Follow(part.epoch, part.host, now, step)) {
        return step;
    }
    host_last = std::max(host_last, part.sequence);
    // A based member that has applied past the part's sequence has no use for it.
    if (!based || applied < part.sequence) {
        // All five kinds of part must carry the same sequence to complete together, as a part for
        // another sequence discards those gathered so far.
        store(Pending(part.sequence));
        Complete(step);
    }
    step.behind = Behind();
    return step;
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogSnapshot& part, s64 now) {
    return TakePart(part, now, [&](PartialSnapshot& p) {
        StorePart(p.kills_count, p.kills_known, p.kills_parts, part.part, part.parts, part.kills);
    });
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogShownSnapshot& part, s64 now) {
    return TakePart(part, now, [&](PartialSnapshot& p) {
        StorePart(p.shown_count, p.shown_known, p.shown_parts, part.part, part.parts,
                  WorldLogShown{part.map, part.shown});
    });
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogHpSnapshot& part, s64 now) {
    return TakePart(part, now, [&](PartialSnapshot& p) {
        StorePart(p.hp_count, p.hp_known, p.hp_parts, part.part, part.parts, part.reports);
    });
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogFlagsSnapshot& part, s64 now) {
    return TakePart(part, now, [&](PartialSnapshot& p) {
        p.flags = part.entries;
        p.after_wipe = part.after_wipe;
    });
}

WorldLogMember::Step WorldLogMember::Take(const WorldLogMapStateSnapshot& part, s64 now) {
    return TakePart(part, now, [&](PartialSnapshot& p) {
        p.map_state = PartialSnapshot::MapStatePart{part.map, part.state};
        p.return_point = part.return_point;
    });
}

WorldLogMember::PartialSnapshot& WorldLogMember::Pending(u64 sequence) {
    if (!partial_snapshot || partial_snapshot->sequence != sequence) {
        partial_snapshot = PartialSnapshot{};
        partial_snapshot->sequence = sequence;
    }
    return *partial_snapshot;
}

void WorldLogMember::Complete(Step& step) {
    if (!partial_snapshot || !partial_snapshot->Whole()) {
        return;
    }
    PartialSnapshot& p = *partial_snapshot;

    // Flags are carried out by the caller: a based member catches up on the flag
    // entries it missed, an unbased one on the flag entries it holds early.
    if (based) {
        // With applied at 40 and a snapshot at 55, only flag entries 41 to 55 are handed out. This
        // must run before applied moves, and before Drain adds later entries, to keep the step in
        // sequence order.
        for (const WorldLogEntry& entry : *p.flags) {
            if (IsFlagEntry(entry) && entry.sequence > applied && entry.sequence <= p.sequence) {
                step.entries.push_back(entry);
            }
        }
    } else {
        for (const auto& [sequence, entry] : pending) {
            if (sequence <= p.sequence && IsFlagEntry(entry)) {
                step.entries.push_back(entry);
            }
        }
        step.after_wipe = p.after_wipe;
    }

    // One map's handles may be spread over several parts, so they are merged. Empty sets are
    // skipped, which keeps the rule that a listed map has at least one kill.
    kills.clear();
    for (const auto& [index, part] : p.kills_parts) {
        for (const auto& [map, handles] : part) {
            if (!handles.empty()) {
                kills[map].insert(handles.begin(), handles.end());
            }
        }
    }

    shown_table.clear();
    for (const auto& [index, part] : p.shown_parts) {
        shown_table.insert(part.shown.begin(), part.shown.end());
        shown_map = part.map;
    }
    shown_known = true;

    map_state_map = p.map_state->map;
    map_state_bytes = std::move(p.map_state->state);
    map_state_known = true;
    return_point = p.return_point;

    // A source may appear in several parts; its enemies are joined under one report, and the map
    // named by the last part stands.
    hp_reports.clear();
    for (const auto& [index, part] : p.hp_parts) {
        for (const auto& [source, report] : part) {
            WorldLogHpReport& into = hp_reports[source];
            into.map = report.map;
            into.enemies.insert(report.enemies.begin(), report.enemies.end());
        }
    }

    // The sequence is read before the partial snapshot is released, because p refers into it.
    // Drain needs the new applied and based values to go on from the snapshot.
    applied = p.sequence;
    based = true;
    partial_snapshot.reset();
    step.snapshot_taken = true;
    Drain(step);
}

bool WorldLogMember::TakeInOrder(const WorldLogBatch& batch, Step& step) {
    return TakeBatchInOrder(batch, step);
}

bool WorldLogMember::TakeInOrder(WorldLogBatch&& batch, Step& step) {
    return TakeBatchInOrder(std::move(batch), step);
}

template <typename Batch>
bool WorldLogMember::TakeBatchInOrder(Batch&& batch, Step& step) {
    // The usual batch: nothing held, and entries that go on from the last one
    // applied without a gap, all of which the pending table would take. They
    // would all be held and then applied in this order, so they are applied
    // straight away.
    const std::vector<WorldLogEntry>& entries = batch.entries;
    if (!pending.empty() || entries.empty() || entries.size() > kMemberPendingEntries ||
        entries.front().sequence != applied + 1) {
        return false;
    }
    // The whole batch is checked before anything changes, so a gap such as 11, 12, 14 can still be
    // left to the pending table.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].sequence != entries[i - 1].sequence + 1) {
            return false;
        }
    }
    if (!based) {
        if (applied != 0 || entries.front().sequence != 1) {
            // Held until a snapshot bases the member.
            return false;
        }
        based = true;
        shown_known = true;
    }
    // Entries are applied before the move below, which would empty the vector this loop reads.
    for (const WorldLogEntry& entry : entries) {
        Apply(entry);
        applied = entry.sequence;
    }
    // Only a modifiable temporary batch may give up its vector, and only to an empty step;
    // otherwise the entries are copied to the end, after those already there.
    if constexpr (!std::is_const_v<std::remove_reference_t<Batch>> &&
                  std::is_rvalue_reference_v<Batch&&>) {
        if (step.entries.empty()) {
            step.entries = std::move(batch.entries);
            return true;
        }
    }
    step.entries.insert(step.entries.end(), entries.begin(), entries.end());
    return true;
}

void WorldLogMember::Drain(Step& step) {
    // Drops entries a snapshot has covered. With applied at 55 and 50, 56, 57 and 60 held, 50
    // goes, 56 and 57 are applied, and 60 waits for 58 and 59.
    pending.erase(pending.begin(), pending.upper_bound(applied));
    while (based && !pending.empty() && pending.begin()->first == applied + 1) {
        // Copied because the erase destroys the held entry before it is applied.
        const WorldLogEntry entry = pending.begin()->second;
        pending.erase(pending.begin());
        Apply(entry);
        step.entries.push_back(entry);
        applied = entry.sequence;
    }
}

void WorldLogMember::Apply(const WorldLogEntry& entry) {
    const u32 m = entry.map;
    switch (entry.kind) {
    // Map 0 clears the whole world, another map only its own share. HP reports survive the start
    // of a single map, and the return point survives both.
    case WorldLogKind::Start:
        if (m == 0) {
            kills.clear();
            hp_reports.clear();
        } else {
            kills.erase(m);
        }
        if (m == 0 || m == shown_map) {
            shown_map = 0;
            shown_table.clear();
        }
        if (m == 0 || m == map_state_map) {
            map_state_map = 0;
            map_state_bytes.clear();
        }
        break;
    case WorldLogKind::Kill: {
        kills[m].insert(entry.a);
        break;
    }
    // A map left without kills is removed, so tables built from entries and from snapshots compare
    // equal.
    case WorldLogKind::Unkill:
        if (const auto it = kills.find(m); it != kills.end()) {
            it->second.erase(entry.a);
            if (it->second.empty()) {
                kills.erase(it);
            }
        }
        break;
    case WorldLogKind::ShownMap:
        shown_map = m;
        shown_table.clear();
        shown_known = true;
        break;
    case WorldLogKind::Unshown:
        // The table covers one map at a time, so entries for another map are ignored until a
        // ShownMap entry switches to it.
        if (m == shown_map) {
            shown_table.erase(entry.a);
        }
        break;
    case WorldLogKind::MapState:
    case WorldLogKind::MapFlagOn:
    case WorldLogKind::MapFlagOff:
        ApplyMapFlag(entry);
        break;
    case WorldLogKind::HpSource:
    case WorldLogKind::Hp:
    case WorldLogKind::HpGone:
    case WorldLogKind::HpSourceGone:
        ApplyHp(entry);
        break;
    case WorldLogKind::ReturnPoint:
        return_point = {static_cast<s32>(entry.a), m};
        break;
    case WorldLogKind::Shown:
        if (m == shown_map) {
            shown_table[entry.a] = static_cast<u8>(entry.b);
        }
        break;
    default: // flags are carried out by the caller; unknown kinds do nothing
        break;
    }
}

void WorldLogMember::ApplyMapFlag(const WorldLogEntry& entry) {
    if (entry.kind == WorldLogKind::MapState) {
        // This entry carries no bits: the map starts all zero and the MapFlagOn entries after it
        // set the ones.
        map_state_bytes.assign(kMapStateBytes, 0);
        map_state_map = entry.map;
        map_state_known = true;
        return;
    }
    const u32 bit = entry.a;
    // The size is checked as well as the bit limit, because bytes taken from a snapshot may be
    // fewer than kMapStateBytes.
    if (entry.map != map_state_map || bit >= kMapStateBits || bit / 8 >= map_state_bytes.size()) {
        return;
    }
    // Bits count from the high end of each byte: bit 10 is in byte 1 under mask 0x20.
    const u8 mask = static_cast<u8>(0x80 >> (bit % 8));
    if (entry.kind == WorldLogKind::MapFlagOn) {
        map_state_bytes[bit / 8] |= mask;
    } else {
        map_state_bytes[bit / 8] &= static_cast<u8>(~mask);
    }
}

void WorldLogMember::ApplyHp(const WorldLogEntry& entry) {
    // A source is split over two fields, high half in a: a = 1 and b = 2 name 0x100000002. For Hp
    // and HpGone, a is the enemy handle and this value goes unused.
    const u64 named = (u64{entry.a} << 32) | entry.b;
    switch (entry.kind) {
    // Later Hp and HpGone entries do not name their source and apply to this one, so their order
    // in the log matters.
    case WorldLogKind::HpSource:
        hp_source = named;
        hp_source_map = entry.map;
        hp_reports[hp_source].map = entry.map;
        break;
    case WorldLogKind::Hp: {
        // The host lists a report's HpGone entries before its Hp entries, so the
        // report may have been emptied and removed just before.
        const auto [report, created] = hp_reports.try_emplace(hp_source);
        if (created) {
            report->second.map = hp_source_map;
        }
        // An Hp entry uses its map field for the second HP value, which is why the report's map
        // has to come from hp_source_map.
        report->second.enemies[entry.a] = {static_cast<s32>(entry.b),
                                                  static_cast<s32>(entry.map)};
        break;
    }
    case WorldLogKind::HpGone:
        if (const auto it = hp_reports.find(hp_source); it != hp_reports.end()) {
            it->second.enemies.erase(entry.a);
            if (it->second.enemies.empty()) {
                hp_reports.erase(it);
            }
        }
        break;
    case WorldLogKind::HpSourceGone:
        hp_reports.erase(named);
        break;
    default:
        break;
    }
}

// A member that is not based counts as behind even when it holds nothing and the host has
// announced nothing.
bool WorldLogMember::Behind() const {
    return !based || !pending.empty() || host_last > applied;
}

// A true result records the request as made, so call it only when ready to send one. After a
// request at 5000, 5999 gives false and 6000 gives true.
bool WorldLogMember::SnapshotDue(s64 now) {
    if (!last_heard || !Behind()) {
        return false;
    }
    if (last_request && now - *last_request < kSnapshotRequestEveryMs) {
        return false;
    }
    last_request = now;
    return true;
}

bool WorldLogMember::Fresh(s64 now) const {
    return !Behind() && last_heard && now - *last_heard <= kMemberFreshMs;
}

bool WorldLogPath::Decide(bool log_on, u64 peers, s64 now) {
    const std::string previous_reason = reason;
    bool decision = false;
    if (!log_on) {
        reason = "switched off here";
        no_peers_since.reset();
    } else if (peers > 0) {
        no_peers_since.reset();
        reason = peers == 1 ? "1 peer" : std::to_string(peers) + " peers";
        decision = true;
    } else {
        // The clock starts at the first call that sees no peers. If that is at 10000, a routed log
        // stays on through 14999 and goes off at 15000. The reason is left alone meanwhile, so no
        // status line results.
        if (!no_peers_since) {
            no_peers_since = now;
        }
        // A short gap without peers keeps the log's route rather than flapping.
        if (decided && routed && now - *no_peers_since < kNoPeersGraceMs) {
            decision = true;
        } else {
            reason = "no peers";
        }
    }
    // Stays set until TakeChange, so several changes in between yield one line with the latest
    // state. A new peer count alone is a change too.
    changed = changed || !decided || decision != routed || reason != previous_reason;
    decided = true;
    routed = decision;
    return decision;
}

std::optional<std::string> WorldLogPath::TakeChange() {
    if (!changed) {
        return std::nullopt;
    }
    changed = false;
    if (routed) {
        return "Co-op world log: on, the kills, shown characters, flags and enemy HP go through the host's log (" +
               reason + ")";
    }
    return "Co-op world log: off, the kills, shown characters, flags and enemy HP go through the boards (" +
           reason + ")";
}

// For a wipe at 100000, proposals are held until 115000 if there is no board time or it is below
// 85000; a board time of 85000 or later lifts the hold.
bool WorldLogWipeHold::HoldsProposals(s64 now) const {
    return wipe && now - *wipe < kWipeHoldMs && (!board || *board < *wipe - kWipeHoldMs);
}

bool WorldLogWipeHold::BoardStale(s64 now) const {
    return (board && now - *board < kWipeHoldMs) || (wipe && now - *wipe < kWipeHoldMs);
}

bool HoldsHpReports(const WorldLogWipeHold& hold, bool server_world_on, bool guest, s64 now) {
    if (!(server_world_on || guest) || !hold.wipe) {
        return false;
    }
    return hold.HoldsProposals(now);
}

// The start of a single map does not count, even with a set to 1.
bool StartsAfterAWipe(std::span<const WorldLogEntry> entries) {
    return std::any_of(entries.begin(), entries.end(), [](const WorldLogEntry& e) {
        return e.kind == WorldLogKind::Start && e.map == 0 && e.a == 1;
    });
}

// A handle killed on two maps counts twice here but appears once in WorldLogHandles: with 5 and 7
// on one map and 7 on another, the count is 3 and the set holds 2.
u64 WorldLogKillCount(const WorldLogKillTable& kills) {
    u64 count = 0;
    for (const auto& [map, handles] : kills) {
        count += handles.size();
    }
    return count;
}

std::unordered_set<u32> WorldLogHandles(const WorldLogKillTable& kills) {
    std::unordered_set<u32> handles;
    for (const auto& [map, list] : kills) {
        handles.insert(list.begin(), list.end());
    }
    return handles;
}

} // namespace QuillmoorCoop
