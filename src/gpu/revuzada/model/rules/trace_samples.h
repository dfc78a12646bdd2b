#pragma once

// What the every-frame steps write into the co-op trace without flooding it:
// tokens for one seen character, one enemy HP report and (with the shared-HP
// and place records) one enemy copy and one place change; the delta text of a
// list keyed by its items' keys and its reader; and the sampler that writes a
// field only when it changed since the last sample in the current trace file.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"
#include "model/rules/place_tracker.h"
#include "model/rules/seen_character.h"
#include "model/rules/shared_damage.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

/// "{handle:x}:{alive}:{object:x}:{settling}" and ":{by_another * 2 + not_counted}"
/// when either is set. Only whether the character is alive is kept of its HP.
std::string TraceToken(const SeenCharacter& seen);
/// "{key:x}:" then "{handle:x}/{value}/{max_hp}" per entry, joined by "+".
std::string TraceToken(const QuillmoorCoop::EnemyHpReport& report);
/// "{handle:x}:{hp}:{max_hp}:{own_damage}", "-" without own damage.
std::string TraceToken(const EnemyCopy& copy);

std::optional<SeenCharacter> ParseSeenToken(std::string_view token);
std::optional<EnemyCopy> ParseCopyToken(std::string_view token);
std::optional<QuillmoorCoop::EnemyHpReport> ParseReportToken(std::string_view token);

/// The text before an item's first ":", or the whole item.
std::string_view TraceItemKey(std::string_view item);

/// One list's delta from call to call: "=" and every item the first time; then
/// the new or changed items and "-key" for each key gone; empty when nothing
/// changed. Items are joined by ",".
struct TraceListDelta {
    bool first = true;
    std::vector<std::string> previous;

    std::string Next(std::span<const std::string> items);
};

/// Applies one delta text to a list rebuilt from earlier ones: a full list
/// replaces it, "-key" removes the key's items, any other piece replaces the
/// first item of its key or is appended. False at the first piece without a
/// ":" (the pieces before it stay applied).
bool ApplyTraceListDelta(std::vector<std::string>& list, std::string_view delta);

using TraceLists = std::vector<std::pair<std::string, std::vector<std::string>>>;

/// The fields one step writes: the changed plain fields, then (name, delta) of
/// each changed list. A new trace file generation starts everything over.
struct TraceSampler {
    u32 generation = 0;
    bool started = false;
    std::map<std::string, std::string> values;
    std::map<std::string, TraceListDelta> lists;

    TraceFields Changes(u32 file_generation, const TraceFields& fields, const TraceLists& list_items);
};

/// from-state, from-map, from-visit, from-since, to-state, to-map, to-visit,
/// to-since and cause; a state or cause outside its names is written "?".
TraceFields TracePlaceFields(const PlaceChange& change);
/// The first fields of those names; every state and cause must be one of the
/// names, maps hex, visits and times whole decimals. The kind is not looked at.
std::optional<PlaceChange> ParsePlaceFields(const TraceRecord& record);

/// ("role", role), ("op", op), ("payload", hex of the payload).
TraceFields WorldLogTraceFields(std::string_view role, std::string_view op, std::span<const u8> payload);

} // namespace Core::Quillmoor
