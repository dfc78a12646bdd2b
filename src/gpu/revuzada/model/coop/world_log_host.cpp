/*
 * Keeps the host's side of the log: members' proposals and newly reported map and character states
 * are compared with the held tables, and differences become entries with the next sequences. The
 * methods that change this state return the entries they made; the snapshot methods only read it
 * and stamp their result with the current epoch and sequence. Entries must be passed on in the
 * order returned, since their sequences follow it. Kill claims per member and the owners of each
 * kill mirror each other and have to change together.
 */
#include "model/coop/world_log_host.h"

#include <algorithm>

#include "model/coop/payload.h"

namespace QuillmoorCoop {

namespace {

constexpr std::size_t kRecentFlags = 64;
constexpr std::size_t kKillsPerPart = 280;
constexpr std::size_t kShownPerPart = 240;
constexpr std::size_t kHpEnemiesPerPart = 100;
// Part numbers 0..254 and their total are stored as u8, so 255 is the highest total that fits.
constexpr std::size_t kMostParts = 255;

// The two halves of one place: resetting either resets both.
constexpr u32 kTwinMapA = 0x18000000;
constexpr u32 kTwinMapB = 0x18010000;

// High and Low split a 64-bit source over an entry's two u32 fields: 0x0000000500000007 becomes 5
// and 7.
u32 High(u64 v) {
    return static_cast<u32>(v >> 32);
}
u32 Low(u64 v) {
    return static_cast<u32>(v);
}

// Places the items of a table into snapshot parts of a fixed capacity. A part is
// opened only for an item that does not fit; once 255 parts are open the rest
// go into the last one. There is always at least one part.
template <typename Part>
class PartCutter {
public:
    PartCutter(std::size_t capacity, std::string_view host, u64 epoch, u64 sequence)
        : capacity_{capacity} {
        head_.host = std::string(host);
        head_.epoch = epoch;
        head_.sequence = sequence;
    }

    /// The part that takes the next item.
    Part& ForItem() {
        // With capacity 280, item 281 opens the second part. At 255 parts fill_ may run past the
        // capacity, and no further part is opened.
        if (parts_.empty() || (fill_ == capacity_ && parts_.size() < kMostParts)) {
            parts_.push_back(head_);
            fill_ = 0;
        }
        ++fill_;
        return parts_.back();
    }

    /// The part being filled, without counting an item.
    Part& Current() {
        if (parts_.empty()) {
            parts_.push_back(head_);
        }
        return parts_.back();
    }

    std::vector<Part> Finish() {
        // Current makes the one part an empty table still needs. The total is known only now, so
        // part and parts are filled in last. The parts are moved out, so Finish is called once per
        // cutter.
        Current();
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            parts_[i].part = static_cast<u8>(i);
            parts_[i].parts = static_cast<u8>(parts_.size());
        }
        return std::move(parts_);
    }

private:
    std::size_t capacity_;
    std::size_t fill_ = 0;
    Part head_;
    std::vector<Part> parts_;
};

// A proposal speaks for the member that sent it: its text must be the
// sender's id as a payload carries it.
bool SpeaksFor(std::string_view member, std::string_view sender) {
    return !sender.empty() && member == PayloadText(sender);
}

// The record of `sender` in one member table, made when absent and the table
// has room; none when it is full.
template <typename Table>
typename Table::mapped_type* MemberRecord(Table& table, std::string_view sender) {
    std::string id(sender);
    // Looked up before the size check, so a known member keeps its record when the table is full.
    // The key is the full sender id, not its payload form.
    const auto found = table.find(id);
    if (found != table.end()) {
        return &found->second;
    }
    if (table.size() >= kWorldLogMostMembers) {
        return nullptr;
    }
    return &table.emplace(std::move(id), typename Table::mapped_type{}).first->second;
}

} // namespace

WorldLogEntry WorldLogHost::Append(WorldLogKind kind, u32 map, u32 a, u32 b) {
    // Raised before use: after Start sets 0, the first entry gets 1. Each call uses up a sequence,
    // so an entry that is made but not returned would leave a gap.
    ++sequence;
    return WorldLogEntry{sequence, epoch, map, kind, a, b};
}

WorldLogHost::Entries WorldLogHost::Start(u64 new_epoch, bool wipe) {
    epoch = new_epoch;
    sequence = 0;
    // Claims and owners are cleared together: Propose calls Own only for handles not yet in
    // claims, so leftover claims would keep their kills out of the new epoch. Run, number and held
    // stay, so a repeat of an old proposal is still refused.
    for (auto& [id, member] : members) {
        member.claims.clear();
    }
    owners.clear();
    hp_reports.clear();
    recent_flags.clear();
    after_wipe = wipe;
    if (wipe) {
        for (auto& [handle, bits] : shown.shown) {
            bits &= static_cast<u8>(~kShownDeadBit);
        }
    }

    Entries entries;
    // Map 0 marks the start of the whole log; ResetMap uses the same kind with a map and refuses
    // 0. The tables that outlive the epoch are logged again behind it.
    entries.push_back(Append(WorldLogKind::Start, 0, wipe ? 1 : 0, 0));
    AppendShown(entries);
    AppendMapState(entries);
    if (return_point.lamp > 0) {
        entries.push_back(Append(WorldLogKind::ReturnPoint, return_point.map,
                                 static_cast<u32>(return_point.lamp), 0));
    }
    return entries;
}

WorldLogHost::Result WorldLogHost::Propose(const WorldLogProposal& proposal,
                                           std::string_view sender) {
    if (!SpeaksFor(proposal.member, sender)) {
        return {true, {}};
    }
    const std::string id(sender);
    const auto known = members.find(id);
    // After run 7 number 5, run 7 number 4 or 5 is stale, while run 8 may begin at any number.
    if (known != members.end() && proposal.run == known->second.run &&
        proposal.number <= known->second.number) {
        return {true, {}};
    }
    if (proposal.epoch != 0 && proposal.epoch != epoch) {
        return {true, {}};
    }
    // The record is made only after the checks above, so a proposal they refuse takes no place in
    // the table. Epoch 0 passes them under any epoch.
    Member* record = MemberRecord(members, sender);
    if (record == nullptr) {
        return {true, {}};
    }

    Member& member = *record;
    const auto reported = WorldLogHandles(proposal.kills);
    // A held handle is let go once a report comes without it; a later report of it can then count
    // as a new kill.
    std::erase_if(member.held, [&](u32 handle) { return !reported.contains(handle); });

    // Handles dropped by a map reset stay unclaimed while the member keeps
    // reporting them, so a reset map is not killed again by stale reports.
    WorldLogKills claims = proposal.kills;
    for (auto it = claims.begin(); it != claims.end();) {
        std::erase_if(it->second, [&](u32 handle) { return member.held.contains(handle); });
        it = it->second.empty() ? claims.erase(it) : std::next(it);
    }

    Result result;
    // Compared by handle alone, so a handle that moves to another map makes no entry. From claims
    // {1, 2} to {2, 3}, handle 1 is disowned, 3 is owned and 2 stays. The old claims must not be
    // replaced before both loops end.
    const auto now_claimed = WorldLogHandles(claims);
    const auto was_claimed = WorldLogHandles(member.claims);
    for (const auto& [map, handles] : member.claims) {
        for (const u32 handle : handles) {
            if (!now_claimed.contains(handle)) {
                Disown(id, handle, result.entries);
            }
        }
    }
    for (const auto& [map, handles] : claims) {
        for (const u32 handle : handles) {
            if (!was_claimed.contains(handle)) {
                Own(id, map, handle, result.entries);
            }
        }
    }
    member.run = proposal.run;
    member.number = proposal.number;
    member.claims = std::move(claims);
    return result;
}

void WorldLogHost::Own(const std::string& member, u32 map, u32 handle, Entries& entries) {
    // Only the first owner logs a Kill and sets the map; further members just join the set, so two
    // members reporting handle 7 give one entry.
    auto [it, created] = owners.try_emplace(handle);
    if (created) {
        it->second.map = map;
        entries.push_back(Append(WorldLogKind::Kill, map, handle, 0));
    }
    it->second.members.insert(member);
}

void WorldLogHost::Disown(const std::string& member, u32 handle, Entries& entries) {
    const auto it = owners.find(handle);
    if (it == owners.end()) {
        return;
    }
    it->second.members.erase(member);
    // The kill stands while one owner is left. The entry needs the stored map, so it is made
    // before the erase.
    if (it->second.members.empty()) {
        entries.push_back(Append(WorldLogKind::Unkill, it->second.map, handle, 0));
        owners.erase(it);
    }
}

WorldLogHost::Result WorldLogHost::ProposeFlags(const WorldLogFlagProposal& proposal,
                                                std::string_view sender_id, s64 now) {
    if (!SpeaksFor(proposal.member, sender_id) ||
        (proposal.epoch != 0 && proposal.epoch != epoch)) {
        return {true, {}};
    }
    FlagSender* record = MemberRecord(flag_senders, sender_id);
    if (record == nullptr) {
        return {true, {}};
    }
    FlagSender& sender = *record;
    // A new run counts its events afresh, so the old highest would hide them.
    if (proposal.run != sender.run) {
        sender.run = proposal.run;
        sender.highest = 0;
    }

    Result result;
    for (const WorldLogFlagEvent& event : proposal.events) {
        // Frames may repeat events: after 1..3, a frame with 2..5 leaves only 4 and 5 to handle.
        // Within a frame the numbers must ascend, as a lower one behind a higher one is skipped,
        // and number 0 is never taken.
        if (event.number <= sender.highest) {
            continue;
        }
        // Raised even when First turns the event down, so a repeat of it is not offered again.
        sender.highest = event.number;
        if (!flag_events.First(event.flag, event.on, now)) {
            continue;
        }
        const auto kind = event.on ? WorldLogKind::FlagOn : WorldLogKind::FlagOff;
        const WorldLogEntry entry = Append(kind, 0, static_cast<u32>(event.flag), 0);
        result.entries.push_back(entry);
        recent_flags.push_back(entry);
        if (recent_flags.size() > kRecentFlags) {
            recent_flags.erase(recent_flags.begin());
        }
    }
    return result;
}

WorldLogHost::Result WorldLogHost::ProposeHp(const WorldLogHpProposal& proposal,
                                             std::string_view sender_id) {
    if (!SpeaksFor(proposal.member, sender_id)) {
        return {true, {}};
    }
    // A member not yet known compares as a sender of run 0 and number 0.
    const auto known = hp_senders.find(std::string(sender_id));
    const HpSender last = known != hp_senders.end() ? known->second : HpSender{};
    if ((proposal.run == last.run && proposal.number <= last.number) ||
        (proposal.epoch != 0 && proposal.epoch != epoch)) {
        return {true, {}};
    }
    HpSender* record = MemberRecord(hp_senders, sender_id);
    if (record == nullptr) {
        return {true, {}};
    }
    HpSender& sender = *record;

    Result result;
    // One source is kept per member. When it changes, the old report goes before the new source is
    // looked up; source 0 is passed over.
    if (sender.source != 0 && sender.source != proposal.source) {
        DropHpSource(sender.source, result.entries);
    }
    sender.run = proposal.run;
    sender.number = proposal.number;
    sender.source = proposal.source;

    std::map<u32, std::pair<s32, s32>> table;
    for (const EnemyHp& enemy : proposal.enemies) {
        table[enemy.handle] = {enemy.hp, enemy.max_hp};
    }

    // Changes are gathered first: they take their sequences after the source entry.
    struct Change {
        WorldLogKind kind;
        u32 map;
        u32 a;
        u32 b;
    };
    std::vector<Change> changes;
    const auto old = hp_reports.find(proposal.source);
    if (old != hp_reports.end()) {
        for (const auto& [handle, hp] : old->second.enemies) {
            if (!table.contains(handle)) {
                changes.push_back({WorldLogKind::HpGone, 0, handle, 0});
            }
        }
    }
    for (const auto& [handle, hp] : table) {
        const bool same = old != hp_reports.end() && old->second.enemies.contains(handle) &&
                          old->second.enemies.at(handle) == hp;
        if (!same) {
            // Max HP travels in the entry's map field and HP in b: 40 of 100 for handle 7 gives
            // map 100, a 7, b 40.
            changes.push_back({WorldLogKind::Hp, static_cast<u32>(hp.second), handle,
                               static_cast<u32>(hp.first)});
        }
    }
    const bool moved = old != hp_reports.end() && old->second.map != proposal.map;
    // Hp and HpGone entries name no source, so they rely on the HpSource entry before them. A
    // changed map alone still needs that entry, even with all HP the same.
    if (!changes.empty() || moved) {
        result.entries.push_back(
            Append(WorldLogKind::HpSource, proposal.map, High(proposal.source), Low(proposal.source)));
        for (const Change& c : changes) {
            result.entries.push_back(Append(c.kind, c.map, c.a, c.b));
        }
    }

    // An empty report is not stored. Its HpGone entries were made above, and a later DropHpSource
    // for it logs nothing.
    if (!table.empty()) {
        hp_reports[proposal.source] = WorldLogHpReport{proposal.map, std::move(table)};
    } else {
        hp_reports.erase(proposal.source);
    }
    return result;
}

WorldLogHost::Entries WorldLogHost::Show(u32 map, std::span<const CharacterShown> characters) {
    std::map<u32, u8> table;
    for (const CharacterShown& c : characters) {
        table[c.handle] = ShownBits(c);
    }

    Entries entries;
    // A new map replaces the table at once and is logged in full; AppendShown reads the member, so
    // the swap comes first. Map 0 is stored but logs nothing.
    if (map != shown.map) {
        shown.map = map;
        shown.shown = std::move(table);
        AppendShown(entries);
        return entries;
    }
    // On the same map only differences are logged: gone handles first, then new or changed bits.
    // Both loops need the old table, so it is replaced last.
    for (const auto& [handle, bits] : shown.shown) {
        if (!table.contains(handle)) {
            entries.push_back(Append(WorldLogKind::Unshown, map, handle, 0));
        }
    }
    for (const auto& [handle, bits] : table) {
        const auto old = shown.shown.find(handle);
        if (old == shown.shown.end() || old->second != bits) {
            entries.push_back(Append(WorldLogKind::Shown, map, handle, bits));
        }
    }
    shown.shown = std::move(table);
    return entries;
}

WorldLogHost::Entries WorldLogHost::MapState(u32 map, std::span<const u8> bytes) {
    Entries entries;
    // Map 0 stands for no state held, and a short buffer is dropped whole so that its absent bytes
    // are not logged as cleared flags.
    if (map == 0 || bytes.size() < kMapStateBytes) {
        return entries;
    }
    if (map != map_state_map) {
        map_state_map = map;
        map_state_bits.assign(bytes.begin(), bytes.end());
        AppendMapState(entries);
        return entries;
    }
    const auto byte_at = [](std::span<const u8> state, std::size_t i) -> u8 {
        return i < state.size() ? state[i] : 0;
    };
    for (u32 bit = 0; bit < kMapStateBits; ++bit) {
        // Whole bytes that did not change are passed over.
        if (bit % 8 == 0 && byte_at(bytes, bit / 8) == byte_at(map_state_bits, bit / 8)) {
            // The loop's own step adds the eighth: from bit 0 to bit 8.
            bit += 7;
            continue;
        }
        const bool now_set = MapStateBit(bytes, bit);
        if (now_set != MapStateBit(map_state_bits, bit)) {
            const auto kind = now_set ? WorldLogKind::MapFlagOn : WorldLogKind::MapFlagOff;
            entries.push_back(Append(kind, map, bit, 0));
        }
    }
    map_state_bits.assign(bytes.begin(), bytes.end());
    return entries;
}

WorldLogHost::Entries WorldLogHost::ReturnPoint(s32 lamp, u32 map) {
    Entries entries;
    const WorldLogReturnPoint point{lamp, map};
    // Lamp 0 or below is ignored, and repeating the held point makes no entry.
    if (lamp > 0 && point != return_point) {
        return_point = point;
        entries.push_back(Append(WorldLogKind::ReturnPoint, map, static_cast<u32>(lamp), 0));
    }
    return entries;
}

WorldLogHost::Entries WorldLogHost::ResetMap(u32 map) {
    Entries entries;
    if (map == 0) {
        return entries;
    }
    std::vector<u32> maps{map};
    if (map == kTwinMapA) {
        maps.push_back(kTwinMapB);
    } else if (map == kTwinMapB) {
        maps.push_back(kTwinMapA);
    }
    const auto reset = [&](u32 m) { return std::find(maps.begin(), maps.end(), m) != maps.end(); };

    // The Start entries stand for the dropped kills, so owners go below without an Unkill each.
    // They come first, because the shown and map state entries further down fill the same maps
    // again.
    for (const u32 m : maps) {
        entries.push_back(Append(WorldLogKind::Start, m, 0, 0));
    }
    for (auto& [id, member] : members) {
        for (const u32 m : maps) {
            const auto claim = member.claims.find(m);
            if (claim != member.claims.end()) {
                // When handle 7 is claimed and its map is reset, 7 moves to held. Reports that
                // still list 7 make no claim; one without it clears held, and the next with it can
                // log a Kill.
                member.held.insert(claim->second.begin(), claim->second.end());
                member.claims.erase(claim);
            }
        }
    }
    std::erase_if(owners, [&](const auto& standing) { return reset(standing.second.map); });
    for (auto it = hp_reports.begin(); it != hp_reports.end();) {
        // With the report gone, the next ProposeHp for this source finds no old table and logs all
        // its enemies anew.
        if (reset(it->second.map)) {
            entries.push_back(Append(WorldLogKind::HpSourceGone, 0, High(it->first), Low(it->first)));
            it = hp_reports.erase(it);
        } else {
            ++it;
        }
    }
    // The list of maps never holds 0, so a shown table or map state that is not set is left alone.
    if (reset(shown.map)) {
        for (auto& [handle, bits] : shown.shown) {
            bits &= static_cast<u8>(~kShownDeadBit);
        }
        AppendShown(entries);
    }
    if (reset(map_state_map)) {
        AppendMapState(entries);
    }
    return entries;
}

WorldLogHost::Entries WorldLogHost::Drop(const std::string& member) {
    Entries entries;
    const auto known = members.find(member);
    if (known != members.end()) {
        // Only kills that no other member stands for become Unkill. Disown changes owners, not
        // claims, so the loop may run over them; the record goes afterwards.
        for (const auto& [map, handles] : known->second.claims) {
            for (const u32 handle : handles) {
                Disown(member, handle, entries);
            }
        }
        members.erase(known);
    }
    const auto hp = hp_senders.find(member);
    if (hp != hp_senders.end()) {
        DropHpSource(hp->second.source, entries);
        hp_senders.erase(hp);
    }
    // The run and highest number go too, so a member that returns starts afresh.
    flag_senders.erase(member);
    return entries;
}

void WorldLogHost::DropHpSource(u64 source, Entries& entries) {
    if (hp_reports.erase(source) > 0) {
        entries.push_back(Append(WorldLogKind::HpSourceGone, 0, High(source), Low(source)));
    }
}

void WorldLogHost::AppendShown(Entries& entries) {
    if (shown.map == 0) {
        return;
    }
    entries.push_back(Append(WorldLogKind::ShownMap, shown.map, shown.map, 0));
    for (const auto& [handle, bits] : shown.shown) {
        entries.push_back(Append(WorldLogKind::Shown, shown.map, handle, bits));
    }
}

void WorldLogHost::AppendMapState(Entries& entries) {
    if (map_state_map == 0) {
        return;
    }
    entries.push_back(Append(WorldLogKind::MapState, map_state_map, map_state_map, 0));
    // Clear bits are not logged, so the MapState entry has to be read as a state with no bit set.
    for (u32 bit = 0; bit < kMapStateBits; ++bit) {
        if (MapStateBit(map_state_bits, bit)) {
            entries.push_back(Append(WorldLogKind::MapFlagOn, map_state_map, bit, 0));
        }
    }
}

void WorldLogHost::ForgetShown() {
    shown = {};
}

WorldLogKills WorldLogHost::Kills() const {
    // Grouped by the map the first claim gave, so each handle stands under one map even if members
    // name different ones.
    WorldLogKills kills;
    for (const auto& [handle, standing] : owners) {
        kills[standing.map].insert(handle);
    }
    return kills;
}

std::vector<WorldLogSnapshot> WorldLogHost::Snapshot(std::string_view host) const {
    PartCutter<WorldLogSnapshot> cutter{kKillsPerPart, host, epoch, sequence};
    // 600 kills make parts of 280, 280 and 40; one map's handles may be split over parts.
    for (const auto& [map, handles] : Kills()) {
        for (const u32 handle : handles) {
            cutter.ForItem().kills[map].insert(handle);
        }
    }
    return cutter.Finish();
}

std::vector<WorldLogShownSnapshot> WorldLogHost::ShownSnapshot(std::string_view host) const {
    PartCutter<WorldLogShownSnapshot> cutter{kShownPerPart, host, epoch, sequence};
    for (const auto& [handle, bits] : shown.shown) {
        cutter.ForItem().shown[handle] = bits;
    }
    auto parts = cutter.Finish();
    // Set on the finished parts, so that the one part of an empty table carries the map too.
    for (auto& part : parts) {
        part.map = shown.map;
    }
    return parts;
}

std::vector<WorldLogHpSnapshot> WorldLogHost::HpSnapshot(std::string_view host) const {
    PartCutter<WorldLogHpSnapshot> cutter{kHpEnemiesPerPart, host, epoch, sequence};
    for (const auto& [source, report] : hp_reports) {
        if (report.enemies.empty()) {
            cutter.Current().reports[source].map = report.map;
        }
        for (const auto& [handle, hp] : report.enemies) {
            // Looked up for each enemy, as ForItem may have opened a new part; 250 enemies of one
            // source fill three parts, each with the source and its map.
            WorldLogHpReport& part = cutter.ForItem().reports[source];
            part.map = report.map;
            part.enemies[handle] = hp;
        }
    }
    return cutter.Finish();
}

WorldLogFlagsSnapshot WorldLogHost::FlagsSnapshot(std::string_view host) const {
    return {std::string(host), epoch, sequence, recent_flags, after_wipe};
}

WorldLogMapStateSnapshot WorldLogHost::MapStateSnapshot(std::string_view host) const {
    // Only bits 0..9999 count: the part carries the whole 1250 bytes of a held
    // state and nothing of a longer one's tail.
    const std::size_t length = std::min(map_state_bits.size(), kMapStateBytes);
    return {std::string(host), epoch, sequence, map_state_map,
            {map_state_bits.begin(), map_state_bits.begin() + static_cast<std::ptrdiff_t>(length)},
            return_point};
}

WorldLogHost::State WorldLogHost::Save() const {
    return static_cast<const State&>(*this);
}

void WorldLogHost::Restore(State&& state) {
    // The argument is reset afterwards, since a move may leave old contents behind.
    static_cast<State&>(*this) = std::move(state);
    state = State{};
}

} // namespace QuillmoorCoop
