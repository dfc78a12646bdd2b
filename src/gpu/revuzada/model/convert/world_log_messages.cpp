/*
 * Copies world-log values field by field into qmcoop messages and back, keeping no state of its
 * own. Small helpers turn the repeated lists of kills, shown characters, HP and entries, and the
 * proposal, batch, snapshot and stored-host functions are put together from them. The writing
 * helpers append to the list they are given, so their callers start from a fresh message. Two
 * values stay out of the written records and are supplied again on reading: the member id of a
 * proposal, which the caller passes in, and the epoch of a single entry, which comes from the
 * message around it.
 */
#include "model/convert/world_log_messages.h"

#include <utility>

namespace QuillmoorCoop {

namespace {

// The mask keeps the cast inside the enum's u8 range: 0x102 becomes 2, which is Unkill. A number
// without an enumerator, such as 15, passes through unchanged, so code that switches on the kind
// can meet it.
WorldLogKind KindOf(u32 kind) {
    return static_cast<WorldLogKind>(kind & 0xFFu);
}

// Cuts 0x1FF to 0xFF, so a wider message value cannot change the table's u8 bits beyond its own
// low byte.
u8 BitsOf(u32 bits) {
    return static_cast<u8>(bits & 0xFFu);
}

// The table is an ordered map, so equal tables give the same list, ascending by handle.
void PutShown(const std::map<u32, u8>& table, ShownList* out) {
    for (const auto& [handle, bits] : table) {
        qmcoop::ShownCharacter* character = out->Add();
        character->set_handle(handle);
        character->set_bits(bits);
    }
}

// The entries' own epochs are dropped here; the message that holds the list must carry the one
// epoch they share.
void PutEntries(std::span<const WorldLogEntry> entries,
                google::protobuf::RepeatedPtrField<qmcoop::Entry>* out) {
    out->Reserve(static_cast<int>(entries.size()));
    for (const WorldLogEntry& entry : entries) {
        *out->Add() = ToMessage(entry);
    }
}

// Every entry gets the given epoch, and message order is kept without sorting or removing repeated
// sequences.
std::vector<WorldLogEntry> EntriesOf(const google::protobuf::RepeatedPtrField<qmcoop::Entry>& entries,
                                     u64 epoch) {
    std::vector<WorldLogEntry> out;
    out.reserve(static_cast<std::size_t>(entries.size()));
    for (const qmcoop::Entry& entry : entries) {
        out.push_back(EntryOf(entry, epoch));
    }
    return out;
}

void PutEnemies(std::span<const EnemyHp> enemies,
                google::protobuf::RepeatedPtrField<qmcoop::HpEnemy>* out) {
    for (const EnemyHp& enemy : enemies) {
        qmcoop::HpEnemy* message = out->Add();
        message->set_handle(enemy.handle);
        message->set_hp(enemy.hp);
        message->set_max_hp(enemy.max_hp);
    }
}

} // namespace

void PutKills(const WorldLogKills& kills, MapKillsList* out) {
    for (const auto& [map, handles] : kills) {
        // Without this skip an emptied map would still produce a record. A table holding such a
        // map therefore comes back from KillsOf without it, and the two do not compare equal.
        if (handles.empty()) {
            continue;
        }
        qmcoop::MapKills* record = out->Add();
        record->set_map(map);
        record->mutable_handles()->Reserve(static_cast<int>(handles.size()));
        for (const u32 handle : handles) {
            record->add_handles(handle);
        }
    }
}

WorldLogKills KillsOf(const MapKillsList& records) {
    WorldLogKills kills;
    for (const qmcoop::MapKills& record : records) {
        // The check has to come before the lookup below, because operator[] would create the map
        // with an empty set.
        if (record.handles().empty()) {
            continue;
        }
        // Records {7: 1, 2} and {7: 2, 3} give map 7 the set {1, 2, 3}, as the set ignores the
        // second 2.
        kills[record.map()].insert(record.handles().begin(), record.handles().end());
    }
    return kills;
}

void PutHp(const WorldLogHpTable& table, HpReportList* out) {
    for (const auto& [key, report] : table) {
        qmcoop::HpReport* record = out->Add();
        record->set_key(key);
        record->set_map(report.map);
        // A report without enemies still gets its record, unlike an empty kill set, so the source
        // and its map survive the round trip.
        for (const auto& [handle, hp] : report.enemies) {
            qmcoop::HpEnemy* enemy = record->add_enemies();
            enemy->set_handle(handle);
            enemy->set_hp(hp.first);
            enemy->set_max_hp(hp.second);
        }
    }
}

WorldLogHpTable ReportsOf(const HpReportList& records) {
    WorldLogHpTable table;
    for (const qmcoop::HpReport& record : records) {
        // Find-or-create means a later record of the same key adds to the earlier one. Key 9 with
        // enemy 1 at 50 HP, then key 9 with enemy 2 at 30, yields one report with both enemies and
        // the later record's map.
        WorldLogHpReport& report = table[record.key()];
        report.map = record.map();
        for (const qmcoop::HpEnemy& enemy : record.enemies()) {
            report.enemies[enemy.handle()] = {enemy.hp(), enemy.max_hp()};
        }
    }
    return table;
}

WorldLogShown ShownOf(u32 map, const ShownList& characters) {
    WorldLogShown shown{map, {}};
    for (const qmcoop::ShownCharacter& character : characters) {
        shown.shown[character.handle()] = BitsOf(character.bits());
    }
    return shown;
}

// The proposal's member is left out, so the reading side needs the sender's id from elsewhere and
// passes it to ProposalOf.
qmcoop::KillProposal ToMessage(const WorldLogProposal& proposal) {
    qmcoop::KillProposal message;
    message.set_epoch(proposal.epoch);
    message.set_run(proposal.run);
    message.set_number(proposal.number);
    PutKills(proposal.kills, message.mutable_maps());
    return message;
}

WorldLogProposal ProposalOf(const qmcoop::KillProposal& message, std::string member) {
    // The braces fill the struct by position, so this order must follow the field order of
    // WorldLogProposal. Swapping two integer fields there, such as run and number, would still
    // compile and mix up their values.
    return {std::move(member), message.epoch(), message.run(), message.number(),
            KillsOf(message.maps())};
}

qmcoop::Entry ToMessage(const WorldLogEntry& entry) {
    qmcoop::Entry message;
    message.set_seq(entry.sequence);
    message.set_map(entry.map);
    message.set_kind(static_cast<u32>(entry.kind));
    message.set_a(entry.a);
    message.set_b(entry.b);
    return message;
}

// The entry message has no epoch of its own to read; callers pass the one from the enclosing
// batch, snapshot or stored host.
WorldLogEntry EntryOf(const qmcoop::Entry& message, u64 epoch) {
    return {message.seq(), epoch, message.map(), KindOf(message.kind()), message.a(), message.b()};
}

// The last sequence is given separately and not taken from the entries, so a batch can be empty or
// end before the host's newest entry and still tell how far the log has come.
qmcoop::Entries ToMessage(u64 epoch, u64 last_sequence, std::span<const WorldLogEntry> entries) {
    qmcoop::Entries message;
    message.set_epoch(epoch);
    message.set_last_seq(last_sequence);
    PutEntries(entries, message.mutable_entries());
    return message;
}

// The message names no host, so the batch is filed under the fixed service id.
WorldLogBatch BatchOf(const qmcoop::Entries& message) {
    return {std::string(kServiceHostId), message.epoch(), message.last_seq(),
            EntriesOf(message.entries(), message.epoch())};
}

qmcoop::ShownReport ToMessage(u32 map, std::span<const CharacterShown> characters) {
    qmcoop::ShownReport message;
    message.set_map(map);
    for (const CharacterShown& character : characters) {
        qmcoop::ShownCharacter* shown = message.add_characters();
        shown->set_handle(character.handle);
        // The five flags travel as one number, packed by ShownBits and unpacked again in
        // CharactersOf.
        shown->set_bits(ShownBits(character));
    }
    return message;
}

// Builds a list and not a table, so a handle that occurs twice stays twice, in contrast to
// ShownOf. Bits above bit 4 have no field in CharacterShown and are lost here.
std::vector<CharacterShown> CharactersOf(const qmcoop::ShownReport& message) {
    std::vector<CharacterShown> characters;
    characters.reserve(static_cast<std::size_t>(message.characters_size()));
    for (const qmcoop::ShownCharacter& character : message.characters()) {
        characters.push_back(ShownFromBits(character.handle(), BitsOf(character.bits())));
    }
    return characters;
}

qmcoop::FlagProposal ToMessage(const WorldLogFlagProposal& proposal) {
    qmcoop::FlagProposal message;
    message.set_epoch(proposal.epoch);
    message.set_run(proposal.run);
    // Each event carries its own number, so the proposal as a whole has none, unlike kill and HP
    // proposals.
    for (const WorldLogFlagEvent& event : proposal.events) {
        qmcoop::FlagEvent* change = message.add_changes();
        change->set_number(event.number);
        change->set_flag(event.flag);
        change->set_on(event.on);
    }
    return message;
}

WorldLogFlagProposal FlagsOf(const qmcoop::FlagProposal& message, std::string member) {
    WorldLogFlagProposal proposal{std::move(member), message.epoch(), message.run(), {}};
    proposal.events.reserve(static_cast<std::size_t>(message.changes_size()));
    for (const qmcoop::FlagEvent& change : message.changes()) {
        proposal.events.push_back({change.number(), change.flag(), change.on()});
    }
    return proposal;
}

qmcoop::HpProposal ToMessage(const WorldLogHpProposal& proposal) {
    qmcoop::HpProposal message;
    message.set_epoch(proposal.epoch);
    message.set_run(proposal.run);
    message.set_number(proposal.number);
    message.set_map(proposal.map);
    // The HP source travels under the name key, here and in the HP reports and stored senders; all
    // 64 bits matter, since bit 63 selects the merge rule.
    message.set_key(proposal.source);
    PutEnemies(proposal.enemies, message.mutable_enemies());
    return message;
}

WorldLogHpProposal HpOf(const qmcoop::HpProposal& message, std::string member) {
    WorldLogHpProposal proposal{std::move(member), message.epoch(), message.run(), message.number(),
                                message.map(),     message.key(),   {}};
    proposal.enemies.reserve(static_cast<std::size_t>(message.enemies_size()));
    for (const qmcoop::HpEnemy& enemy : message.enemies()) {
        proposal.enemies.push_back({enemy.handle(), enemy.hp(), enemy.max_hp()});
    }
    return proposal;
}

// Reads everything from one host state and stamps it with that host's epoch and sequence, so the
// host must not change during the call.
qmcoop::Snapshot SnapshotOf(const WorldLogHost& host) {
    qmcoop::Snapshot message;
    message.set_epoch(host.epoch);
    message.set_seq(host.sequence);
    PutKills(host.Kills(), message.mutable_kills());
    message.set_shown_map(host.shown.map);
    PutShown(host.shown.shown, message.mutable_shown());
    message.set_state_map(host.map_state_map);
    // Building from iterators copies all bytes, zeros included; building from a plain pointer
    // would stop at the first zero byte.
    message.set_state(std::string(host.map_state_bits.begin(), host.map_state_bits.end()));
    message.set_return_lamp(host.return_point.lamp);
    message.set_return_map(host.return_point.map);
    PutHp(host.hp_reports, message.mutable_hp());
    // Only the entries and the wipe mark are taken from this part. Its host, epoch and sequence
    // are set anew by PartsOf from the snapshot's own header.
    const WorldLogFlagsSnapshot flags = host.FlagsSnapshot(kServiceHostId);
    PutEntries(flags.entries, message.mutable_flags());
    message.set_after_wipe(flags.after_wipe);
    return message;
}

// All five parts share one host id, epoch and sequence, so a member can treat them as a
// description of the same moment. The literals 0 and 1 are part and parts: each table is complete
// in itself and no further part follows.
SnapshotParts PartsOf(const qmcoop::Snapshot& snapshot) {
    const std::string host(kServiceHostId);
    const u64 epoch = snapshot.epoch();
    const u64 sequence = snapshot.seq();
    SnapshotParts parts;
    parts.kills = {host, epoch, sequence, 0, 1, KillsOf(snapshot.kills())};
    const WorldLogShown shown = ShownOf(snapshot.shown_map(), snapshot.shown());
    parts.shown = {host, epoch, sequence, 0, 1, shown.map, shown.shown};
    parts.map_state = {host,
                       epoch,
                       sequence,
                       snapshot.state_map(),
                       {snapshot.state().begin(), snapshot.state().end()},
                       {snapshot.return_lamp(), snapshot.return_map()}};
    parts.hp = {host, epoch, sequence, 0, 1, ReportsOf(snapshot.hp())};
    parts.flags = {host, epoch, sequence, EntriesOf(snapshot.flags(), epoch), snapshot.after_wipe()};
    return parts;
}

qmcoop::Ping ToMessage(const TeamPing& ping) {
    qmcoop::Ping message;
    message.set_map(ping.map);
    qmcoop::Position* position = message.mutable_position();
    position->set_x(ping.position[0]);
    position->set_y(ping.position[1]);
    position->set_z(ping.position[2]);
    message.set_enemy(ping.enemy);
    message.set_seq(ping.sequence);
    message.set_from_map(ping.from_map);
    return message;
}

// Unlike the writing direction this reads the member, so a ping sent out and read back unchanged
// has an empty one.
TeamPing PingOf(const qmcoop::Ping& message) {
    const qmcoop::Position& position = message.position(); // the default instance when absent
    return {message.member(),
            message.map(),
            {position.x(), position.y(), position.z()},
            message.enemy(),
            message.seq(),
            message.from_map()};
}

// Flattens the host's keyed tables into lists of records that repeat the key as a field, for
// StateOf to rebuild. A field added to the state has to be added in both functions, or it returns
// with its default value after a restore.
qmcoop::StoredHost ToMessage(const WorldLogHost::State& state) {
    qmcoop::StoredHost stored;
    stored.set_epoch(state.epoch);
    stored.set_sequence(state.sequence);
    for (const auto& [id, member] : state.members) {
        qmcoop::StoredMember* record = stored.add_members();
        record->set_name(id);
        record->set_run(member.run);
        record->set_counter(member.number);
        PutKills(member.claims, record->mutable_kills());
        record->mutable_handles()->Add(member.held.begin(), member.held.end());
    }
    for (const auto& [handle, standing] : state.owners) {
        qmcoop::StoredStanding* record = stored.add_standings();
        record->set_handle(handle);
        record->set_map(standing.map);
        for (const std::string& id : standing.members) {
            record->add_by(id);
        }
    }
    stored.set_shown_map(state.shown.map);
    PutShown(state.shown.shown, stored.mutable_shown());
    // Flag and HP senders share one record type. The counter holds the highest event number here
    // and the proposal number for HP senders, and the key is set only for the latter.
    for (const auto& [id, sender] : state.flag_senders) {
        qmcoop::StoredSender* record = stored.add_flag_senders();
        record->set_name(id);
        record->set_run(sender.run);
        record->set_counter(sender.highest);
    }
    for (const auto& [change, seen] : state.flag_events.taken) {
        qmcoop::StoredFlagSeen* record = stored.add_flags_seen();
        record->set_flag(change.first);
        record->set_on(change.second);
        // The time is copied as it stands on the caller's clock, with no conversion to an age.
        record->set_seen(seen);
    }
    stored.set_map_state_map(state.map_state_map);
    stored.set_map_state(std::string(state.map_state_bits.begin(), state.map_state_bits.end()));
    for (const auto& [id, sender] : state.hp_senders) {
        qmcoop::StoredSender* record = stored.add_hp_senders();
        record->set_name(id);
        record->set_run(sender.run);
        record->set_counter(sender.number);
        record->set_key(sender.source);
    }
    PutHp(state.hp_reports, stored.mutable_hp());
    PutEntries(state.recent_flags, stored.mutable_recent_flags());
    stored.set_wiped(state.after_wipe);
    stored.set_return_lamp(state.return_point.lamp);
    stored.set_return_map(state.return_point.map);
    return stored;
}

WorldLogHost::State StateOf(const qmcoop::StoredHost& stored) {
    WorldLogHost::State state;
    state.epoch = stored.epoch();
    state.sequence = stored.sequence();
    for (const qmcoop::StoredMember& record : stored.members()) {
        WorldLogHost::Member& member = state.members[record.name()];
        member.run = record.run();
        member.number = record.counter();
        member.claims = KillsOf(record.kills());
        // Assignment replaces the handles of an earlier record with the same name, just as the
        // claims above are replaced.
        member.held = {record.handles().begin(), record.handles().end()};
    }
    for (const qmcoop::StoredStanding& record : stored.standings()) {
        WorldLogHost::Standing& standing = state.owners[record.handle()];
        standing.map = record.map();
        // Insertion adds to the ids already there: two records for handle 5, by A and by B, leave
        // a standing with both, while its map is the later one's.
        standing.members.insert(record.by().begin(), record.by().end());
    }
    state.shown = ShownOf(stored.shown_map(), stored.shown());
    for (const qmcoop::StoredSender& record : stored.flag_senders()) {
        WorldLogHost::FlagSender& sender = state.flag_senders[record.name()];
        sender.run = record.run();
        sender.highest = record.counter();
    }
    for (const qmcoop::StoredFlagSeen& record : stored.flags_seen()) {
        // The key is the pair of flag and value, so switching a flag on and switching it off are
        // remembered apart.
        state.flag_events.taken[{record.flag(), record.on()}] = record.seen();
    }
    state.map_state_map = stored.map_state_map();
    state.map_state_bits.assign(stored.map_state().begin(), stored.map_state().end());
    for (const qmcoop::StoredSender& record : stored.hp_senders()) {
        WorldLogHost::HpSender& sender = state.hp_senders[record.name()];
        sender.run = record.run();
        sender.number = record.counter();
        sender.source = record.key();
    }
    state.hp_reports = ReportsOf(stored.hp());
    // Stored entries have no epoch, so the recent flags all take the host's stored one.
    state.recent_flags = EntriesOf(stored.recent_flags(), stored.epoch());
    state.after_wipe = stored.wiped();
    state.return_point = {stored.return_lamp(), stored.return_map()};
    return state;
}

} // namespace QuillmoorCoop
