#pragma once

// The party host's side of the world log: the one authority over which kills,
// flags, shown characters, map-state bits, enemy HP reports and return point
// stand. Every change comes back as entries stamped with the host's epoch and
// the next sequence, for the caller to cut into batches; members that fell
// behind get a snapshot in five parts. A plain value: no thread, clock or lock.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/coop/flag_outbox.h"
#include "model/coop/world_log.h"

namespace QuillmoorCoop {

/// Most members the host keeps a record of in each of its member tables (kill
/// claims, flag senders, HP senders); a proposal of a further member is refused.
inline constexpr std::size_t kWorldLogMostMembers = 16;

/// What a member last proposed as killed.
struct WorldLogHostMember {
    u32 run = 0;
    u32 number = 0;
    WorldLogKills claims;  ///< the kills the member stands behind
    std::set<u32> held;    ///< handles of claims dropped by a map reset, still reported
    bool operator==(const WorldLogHostMember&) const = default;
};

/// A kill that stands while any member claims it.
struct WorldLogHostStanding {
    u32 map = 0;                     ///< the map under which it was first claimed
    std::set<std::string> members;   ///< never empty
    bool operator==(const WorldLogHostStanding&) const = default;
};

struct WorldLogHostFlagSender {
    u32 run = 0;
    u32 highest = 0; ///< highest flag-event number taken within that run
    bool operator==(const WorldLogHostFlagSender&) const = default;
};

struct WorldLogHostHpSender {
    u32 run = 0;
    u32 number = 0;
    u64 source = 0; ///< the source the last proposal named
    bool operator==(const WorldLogHostHpSender&) const = default;
};

/// The host's whole state as a plain value.
struct WorldLogHostState {
    u64 epoch = 0;    ///< 0 until the first Start
    u64 sequence = 0; ///< of the last entry made
    std::map<std::string, WorldLogHostMember> members;
    std::map<u32, WorldLogHostStanding> owners;
    WorldLogShown shown; ///< map 0: none
    std::map<std::string, WorldLogHostFlagSender> flag_senders;
    FlagEventOnce flag_events;
    u32 map_state_map = 0;
    std::vector<u8> map_state_bits;
    std::map<std::string, WorldLogHostHpSender> hp_senders;
    WorldLogHpTable hp_reports;
    std::vector<WorldLogEntry> recent_flags; ///< at most 64, oldest first
    bool after_wipe = false;
    WorldLogReturnPoint return_point;

    bool operator==(const WorldLogHostState&) const = default;
};

struct WorldLogHost : WorldLogHostState {
    using Member = WorldLogHostMember;
    using Standing = WorldLogHostStanding;
    using FlagSender = WorldLogHostFlagSender;
    using HpSender = WorldLogHostHpSender;
    using State = WorldLogHostState;
    using Entries = std::vector<WorldLogEntry>;

    struct Result {
        bool refused = false;
        Entries entries;
    };

    /// One entry of the next sequence and the current epoch.
    WorldLogEntry Append(WorldLogKind kind, u32 map, u32 a, u32 b);

    /// A new log: claims, standings, HP reports and recent flags go; the shown
    /// table, map state and return point stay and are restated.
    Entries Start(u64 epoch, bool wipe);
    /// Proposals are taken from `sender`, the member the transport says sent
    /// them, and kept under that id: a proposal whose member text is not the
    /// sender's (as a payload carries it, at most 255 bytes) is refused, as is
    /// one from an empty sender or from a new member when the table holds
    /// kWorldLogMostMembers already.
    /// A kill proposal is also refused when not newer than the member's last
    /// proposal of the same run, or of another non-zero epoch.
    Result Propose(const WorldLogProposal& proposal, std::string_view sender);
    Result ProposeFlags(const WorldLogFlagProposal& proposal, std::string_view sender, s64 now);
    Result ProposeHp(const WorldLogHpProposal& proposal, std::string_view sender);
    Entries Show(u32 map, std::span<const CharacterShown> characters);
    /// Ignored for map 0 or fewer than 1250 bytes.
    Entries MapState(u32 map, std::span<const u8> bytes);
    /// One entry when the lamp is above 0 and the point changed.
    Entries ReturnPoint(s32 lamp, u32 map);
    Entries ResetMap(u32 map);
    Entries Drop(const std::string& member);
    void DropHpSource(u64 source, Entries& entries);
    void Own(const std::string& member, u32 map, u32 handle, Entries& entries);
    void Disown(const std::string& member, u32 handle, Entries& entries);
    void AppendShown(Entries& entries);
    void AppendMapState(Entries& entries);
    /// No entry: members keep the table they hold.
    void ForgetShown();

    /// Every standing under its standing's map.
    WorldLogKills Kills() const;

    std::vector<WorldLogSnapshot> Snapshot(std::string_view host) const;
    std::vector<WorldLogShownSnapshot> ShownSnapshot(std::string_view host) const;
    std::vector<WorldLogHpSnapshot> HpSnapshot(std::string_view host) const;
    WorldLogFlagsSnapshot FlagsSnapshot(std::string_view host) const;
    WorldLogMapStateSnapshot MapStateSnapshot(std::string_view host) const;

    State Save() const;
    /// Moves the state in; its containers are left empty.
    void Restore(State&& state);
};

} // namespace QuillmoorCoop
