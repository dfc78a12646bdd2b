#pragma once

// The world log's plain values and their qmcoop messages. The member's side
// turns proposals, shown characters and HP reports into messages and the
// service's `Entries` and `Snapshot` into batches and snapshot parts; the
// keeper's side is the exact inverse, so that a `WorldLogHost` speaks the same
// messages. Pure functions: what a message lacks reads as zero or empty, and
// values wider than the model's fields are cut (an entry's kind and a
// character's shown bits keep their low 8 bits).

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/convert/team_ping.h"
#include "model/coop/world_log.h"
#include "model/coop/world_log_host.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

/// The host id under which a member keeps the log the service holds.
inline constexpr std::string_view kServiceHostId = "larknet";

using MapKillsList = google::protobuf::RepeatedPtrField<qmcoop::MapKills>;
using ShownList = google::protobuf::RepeatedPtrField<qmcoop::ShownCharacter>;
using HpReportList = google::protobuf::RepeatedPtrField<qmcoop::HpReport>;

/// One record per map with kills, ascending by map, handles ascending; maps
/// whose set is empty are left out.
void PutKills(const WorldLogKills& kills, MapKillsList* out);
/// Records of one map merge; records without handles add nothing.
WorldLogKills KillsOf(const MapKillsList& records);

/// One record per report in key order, its enemies in handle order.
void PutHp(const WorldLogHpTable& table, HpReportList* out);
/// A repeated key or handle takes the later values.
WorldLogHpTable ReportsOf(const HpReportList& records);
/// A repeated handle takes the later bits.
WorldLogShown ShownOf(u32 map, const ShownList& characters);

qmcoop::KillProposal ToMessage(const WorldLogProposal& proposal);
WorldLogProposal ProposalOf(const qmcoop::KillProposal& message, std::string member);

qmcoop::Entry ToMessage(const WorldLogEntry& entry);
WorldLogEntry EntryOf(const qmcoop::Entry& message, u64 epoch);

qmcoop::Entries ToMessage(u64 epoch, u64 last_sequence, std::span<const WorldLogEntry> entries);
WorldLogBatch BatchOf(const qmcoop::Entries& message);

qmcoop::ShownReport ToMessage(u32 map, std::span<const CharacterShown> characters);
/// The characters in message order; the map is not returned.
std::vector<CharacterShown> CharactersOf(const qmcoop::ShownReport& message);

qmcoop::FlagProposal ToMessage(const WorldLogFlagProposal& proposal);
WorldLogFlagProposal FlagsOf(const qmcoop::FlagProposal& message, std::string member);

qmcoop::HpProposal ToMessage(const WorldLogHpProposal& proposal);
WorldLogHpProposal HpOf(const qmcoop::HpProposal& message, std::string member);

/// The keeper's whole log at its last sequence.
qmcoop::Snapshot SnapshotOf(const WorldLogHost& host);
/// The five parts, each part 0 of 1 under the service's host id.
SnapshotParts PartsOf(const qmcoop::Snapshot& snapshot);

/// The member is never written: the server world fills it in.
qmcoop::Ping ToMessage(const TeamPing& ping);
/// A ping without a position is at (0, 0, 0).
TeamPing PingOf(const qmcoop::Ping& message);

qmcoop::StoredHost ToMessage(const WorldLogHost::State& state);
/// Keyed tables are built by find-or-create: a repeated key takes the later
/// record's values, except that the member ids of a repeated standing join.
WorldLogHost::State StateOf(const qmcoop::StoredHost& stored);

} // namespace QuillmoorCoop
