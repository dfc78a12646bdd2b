#pragma once

// The vitals texts: the direct update a member sends straight to its room
// peers (the payload of peer frames of type 0x31) and the board's text form,
// the merge of direct updates into the server's board, and the wipe of a
// member. ASCII, fields cut at single blanks; readers never throw.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// A member's row as it sent it, with the revive damage it counted.
struct DirectVitals {
    MemberVitals row;
    std::vector<ReviveHitTotal> revive_hits;

    bool operator==(const DirectVitals&) const = default;
};

/// "{member} {map:x} {vital} {hp} {max_hp} {down} {done} {needed} {x} {y} {z}"
/// and " {target}:{down}:{amount}" per total; the floats as `ShortestFloat`
/// writes them. No other field of the row is sent.
std::string EncodeVitalsUpdate(const MemberVitals& row, std::span<const ReviveHitTotal> revive_hits);
/// At least the 11 fields of an update (the first not empty), then one
/// "target:down:amount" per further field; none when any field fails. Every
/// field the text does not carry is 0 or empty.
std::optional<DirectVitals> ParseVitalsUpdate(std::string_view text);
/// A direct update received from a transport peer, only when the member it
/// names is the board name of that peer's online id: a peer cannot mark
/// another member down or dead, nor count revive hits in its name. None for a
/// malformed text, an empty peer id or another member.
std::optional<DirectVitals> VitalsUpdateFromPeer(std::span<const u8> payload, std::string_view peer_online_id);

/// Rows of the 11 update fields and `revive_received`, and "wipe {number}
/// {tag:x} {member}..." lines (at least one member field); empty lines are
/// skipped and any bad line makes the whole board none.
std::optional<VitalsBoard> ParseVitalsBoard(std::string_view text);

/// The board with the direct updates in: each updates its member's row (the
/// board keeps `board_a`, `vials`, `bullets`, `board_b` and `boss_claims`, and
/// its `revive_received` only for the same down) or is appended; then each
/// row's `revive_received` is at least what the updates count for its current
/// down. The wipes stay.
VitalsBoard MergeDirectVitals(const VitalsBoard& board, std::span<const DirectVitals> direct);
/// From updates listed newest first, the newest of each member, in that
/// order: the merge lets a later update overwrite an earlier one, so a member
/// heard under two peer keys (after a reconnect) must come once.
std::vector<DirectVitals> NewestOfEachMember(std::span<const DirectVitals> newest_first);

/// The first wipe in board order whose members name `member` exactly; none
/// for an empty member, which names nobody.
const PartyWipe* FindWipe(const VitalsBoard& board, std::string_view member);
/// The number of that wipe.
std::optional<u32> WipeFor(const VitalsBoard& board, std::string_view member);

} // namespace Core::Quillmoor
