#pragma once

// A party member's side of the world log: follows the host's log by epoch,
// keeps entries that arrive early, applies them strictly in sequence to its
// copy of the host's world and hands each applied entry back to the caller.
// When behind it asks for a snapshot and completes it from the five parts.
// A plain value: no thread, clock or lock; times are steady-clock milliseconds.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/coop/world_log.h"
#include "model/coop/world_log_kill_table.h"

namespace QuillmoorCoop {

inline constexpr std::size_t kMemberPendingEntries = 2000;
inline constexpr s64 kSnapshotRequestEveryMs = 1000;
inline constexpr s64 kMemberFreshMs = 3000;

struct WorldLogMember {
    /// The parts of one snapshot gathered so far.
    struct PartialSnapshot {
        u64 sequence = 0;
        u8 kills_count = 0;
        bool kills_known = false;
        std::map<u8, WorldLogKills> kills_parts;
        u8 shown_count = 0;
        bool shown_known = false;
        std::map<u8, WorldLogShown> shown_parts;
        struct MapStatePart {
            u32 map = 0;
            std::vector<u8> state;
        };
        std::optional<MapStatePart> map_state;
        WorldLogReturnPoint return_point;
        u8 hp_count = 0;
        bool hp_known = false;
        std::map<u8, WorldLogHpTable> hp_parts;
        std::optional<std::vector<WorldLogEntry>> flags;
        bool after_wipe = false;

        bool Whole() const;
    };

    /// What one call did.
    struct Step {
        std::vector<WorldLogEntry> entries; ///< applied, for the caller to carry out in order
        bool new_epoch = false;      ///< a new epoch was followed and the member reset
        bool snapshot_taken = false; ///< a snapshot was completed
        bool stale = false;          ///< the frame belonged to an older epoch and was ignored
        bool behind = false;         ///< still behind the host after this frame
        bool after_wipe = false;     ///< the completed snapshot says the log started after a wipe
    };

    u64 epoch = 0;     ///< followed; 0 for none
    u64 applied = 0;   ///< sequence of the last entry applied
    u64 host_last = 0; ///< highest last sequence the host announced
    bool based = false; ///< took the log from sequence 1 or completed a snapshot
    std::string host_id;
    std::map<u64, WorldLogEntry> pending; ///< ahead of applied, at most 2000
    std::optional<s64> last_heard;
    std::optional<s64> last_request;
    std::optional<PartialSnapshot> partial_snapshot;
    WorldLogKillTable kills;
    u32 shown_map = 0;
    std::map<u32, u8> shown_table;
    bool shown_known = false;
    u32 map_state_map = 0;
    std::vector<u8> map_state_bytes;
    bool map_state_known = false;
    WorldLogReturnPoint return_point;
    WorldLogHpTable hp_reports;
    u64 hp_source = 0; ///< named by the last HpSource entry applied
    /// The map that entry named: an Hp entry that follows the HpGone entries of
    /// the same report may find it removed and creates it anew on this map.
    u32 hp_source_map = 0;

    void Reset();

    /// Applies the epoch rule to a frame of epoch `frame_epoch`: a frame of epoch 0
    /// or of an older epoch of the same run is stale; a newer one resets the
    /// member. Records the host and the time when not stale.
    bool Follow(u64 frame_epoch, std::string_view host, s64 now, Step& step);

    Step Take(const WorldLogBatch& batch, s64 now);
    /// The same; a batch applied whole and in order hands its entries on to
    /// the step instead of copying them.
    Step Take(WorldLogBatch&& batch, s64 now);
    Step Take(const WorldLogSnapshot& part, s64 now);
    Step Take(const WorldLogShownSnapshot& part, s64 now);
    Step Take(const WorldLogFlagsSnapshot& part, s64 now);
    Step Take(const WorldLogHpSnapshot& part, s64 now);
    Step Take(const WorldLogMapStateSnapshot& part, s64 now);

    /// The partial snapshot for `sequence`, started over when it was for another.
    PartialSnapshot& Pending(u64 sequence);
    /// Completes the snapshot once all five parts are in.
    void Complete(Step& step);
    /// Applies a batch that goes on from applied without a gap while nothing
    /// is pending, as holding and draining it would; false (and nothing
    /// changed) for any other batch.
    bool TakeInOrder(const WorldLogBatch& batch, Step& step);
    /// The same, moving the entries into the step when it holds none yet.
    bool TakeInOrder(WorldLogBatch&& batch, Step& step);
    /// Applies the pending entries that follow applied without a gap.
    void Drain(Step& step);
    void Apply(const WorldLogEntry& entry);
    void ApplyMapFlag(const WorldLogEntry& entry);
    void ApplyHp(const WorldLogEntry& entry);

    bool Behind() const;
    /// True at most once per 1000 ms while behind and heard from.
    bool SnapshotDue(s64 now);
    bool Fresh(s64 now) const;

private:
    template <typename Batch>
    Step TakeBatch(Batch&& batch, s64 now);
    template <typename Batch>
    bool TakeBatchInOrder(Batch&& batch, Step& step);

    /// The epoch rule, then `store` into the partial snapshot unless the part is old.
    template <typename Part, typename Store>
    Step TakePart(const Part& part, s64 now, Store store);
};

/// Whether kills, shown characters, flags and enemy HP go through the host's log or
/// through the boards of the online service's world.
struct WorldLogPath {
    bool decided = false;
    bool routed = false;
    std::string reason;
    std::optional<s64> no_peers_since;
    bool changed = false;

    bool Decide(bool log_on, u64 peers, s64 now);
    /// The status line once per change.
    std::optional<std::string> TakeChange();
};

/// Holds a member's proposals and HP reports back for a while after a wipe.
struct WorldLogWipeHold {
    std::optional<s64> wipe;
    std::optional<s64> board;

    bool HoldsProposals(s64 now) const;
    bool BoardStale(s64 now) const;
};

bool HoldsHpReports(const WorldLogWipeHold& hold, bool server_world_on, bool guest, s64 now);

/// True when the entries hold the start of a log begun after a party wipe.
bool StartsAfterAWipe(std::span<const WorldLogEntry> entries);

} // namespace QuillmoorCoop
