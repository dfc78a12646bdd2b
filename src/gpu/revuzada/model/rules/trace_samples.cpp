/*
 * Turns per-frame observations into compact text tokens and back, and keeps the trace small by
 * giving out just what changed. TraceSampler::Changes remembers the last value of each plain field
 * and one TraceListDelta per named list, and returns the fields to write. Reading goes the other
 * way: ApplyTraceListDelta rebuilds a list from its deltas, which must be applied in the order
 * they were written, and the token parsers turn single items back into structs. The separators
 * nest, "," between list items, ":" inside a token, "+" and "/" inside an HP report, and the first
 * ":" ends the key that deltas compare by.
 */
#include "model/rules/trace_samples.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

// N separators give N + 1 pieces, empty ones included: "a::b" gives "a", "" and "b", and the empty
// text gives one empty piece. The pieces are views, so the text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// Appends one item of a delta text: "," before it unless the text is empty or "=".
void AppendItem(std::string& text, std::string_view item) {
    // A full list therefore reads "=a:1,b:2" and a list of changes "a:1,b:2".
    if (!text.empty() && text != "=") {
        text += ',';
    }
    text += item;
}

} // namespace

std::string TraceToken(const SeenCharacter& seen) {
    std::string token = fmt::format("{:x}:{}:{:x}:{}", seen.handle, seen.hp > 0 ? 1 : 0, seen.object,
                                    seen.settling ? 1 : 0);
    // The fifth piece is left off when both marks are clear. A living, settled character 1f with
    // object a0, marked by_another, gives "1f:1:a0:0:2".
    if (seen.not_counted || seen.by_another) {
        fmt::format_to(std::back_inserter(token), ":{}", (seen.by_another ? 2 : 0) + (seen.not_counted ? 1 : 0));
    }
    return token;
}

// Source 1a with two enemies gives "1a:2b/300/500+2c/0/400"; without enemies it is just "1a:".
std::string TraceToken(const QuillmoorCoop::EnemyHpReport& report) {
    std::string token = fmt::format("{:x}:", report.source);
    bool first = true;
    for (const QuillmoorCoop::EnemyHp& entry : report.enemies) {
        fmt::format_to(std::back_inserter(token), "{}{:x}/{}/{}", first ? "" : "+", entry.handle, entry.hp,
                       entry.max_hp);
        first = false;
    }
    return token;
}

std::string TraceToken(const EnemyCopy& copy) {
    // "-" keeps "no own damage" apart from an own damage of 0.
    return copy.own_damage ? fmt::format("{:x}:{}:{}:{}", copy.handle, copy.hp, copy.max_hp, *copy.own_damage)
                           : fmt::format("{:x}:{}:{}:-", copy.handle, copy.hp, copy.max_hp);
}

std::optional<EnemyCopy> ParseCopyToken(std::string_view token) {
    const std::vector<std::string_view> pieces = Split(token, ':');
    // Split keeps empty pieces, so a missing or extra ":" shows in the count, while an empty
    // number fails in ParseTraceNumber.
    if (pieces.size() != 4) {
        return std::nullopt;
    }
    const auto handle = ParseTraceNumber<u32>(pieces[0], 16);
    const auto hp = ParseTraceNumber<s32>(pieces[1]);
    const auto max_hp = ParseTraceNumber<s32>(pieces[2]);
    if (!handle || !hp || !max_hp) {
        return std::nullopt;
    }
    EnemyCopy copy{*handle, *hp, *max_hp, std::nullopt};
    if (pieces[3] != "-") {
        // The booked damage is a count: a negative one cannot be booked.
        copy.own_damage = ParseTraceNumber<u64>(pieces[3]);
        if (!copy.own_damage) {
            return std::nullopt;
        }
    }
    return copy;
}

// The hp that comes back from a written token is the alive flag, 1 or 0, not the character's real
// HP.
std::optional<SeenCharacter> ParseSeenToken(std::string_view token) {
    const std::vector<std::string_view> pieces = Split(token, ':');
    if (pieces.size() != 4 && pieces.size() != 5) {
        return std::nullopt;
    }
    const auto handle = ParseTraceNumber<u32>(pieces[0], 16);
    const auto hp = ParseTraceNumber<s32>(pieces[1]);
    const auto object = ParseTraceNumber<u64>(pieces[2], 16);
    const auto settling = ParseTraceNumber<s32>(pieces[3]);
    if (!handle || !hp || *hp > 1 || !object || !settling || *settling > 1) {
        return std::nullopt;
    }
    SeenCharacter seen{*handle, *hp, *object, *settling == 1, false, false};
    if (pieces.size() == 5) {
        const auto marks = ParseTraceNumber<u32>(pieces[4]);
        // Bit 0 is not_counted and bit 1 is by_another, so 3 sets both. A mark of 0 is refused
        // because the writer leaves the piece off in that case.
        if (!marks || *marks < 1 || *marks > 3) {
            return std::nullopt;
        }
        seen.not_counted = (*marks & 1) != 0;
        seen.by_another = (*marks & 2) != 0;
    }
    return seen;
}

std::optional<QuillmoorCoop::EnemyHpReport> ParseReportToken(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = ParseTraceNumber<u64>(token.substr(0, colon), 16);
    if (!key) {
        return std::nullopt;
    }
    QuillmoorCoop::EnemyHpReport report{*key, {}};
    const std::string_view entries = token.substr(colon + 1);
    // Split would turn the empty rest into one empty entry, and a report without enemies would
    // then fail to parse.
    if (entries.empty()) {
        return report;
    }
    for (const std::string_view entry : Split(entries, '+')) {
        const std::vector<std::string_view> parts = Split(entry, '/');
        // One bad entry fails the whole report; no partial list is returned.
        if (parts.size() != 3) {
            return std::nullopt;
        }
        const auto handle = ParseTraceNumber<u32>(parts[0], 16);
        const auto value = ParseTraceNumber<s32>(parts[1]);
        const auto max_hp = ParseTraceNumber<s32>(parts[2]);
        if (!handle || !value || !max_hp) {
            return std::nullopt;
        }
        report.enemies.push_back({*handle, *value, *max_hp});
    }
    return report;
}

std::string_view TraceItemKey(std::string_view item) {
    // Without a ":" the search gives npos, which substr takes as "up to the end". The result
    // points into the item and is valid only as long as the item is.
    return item.substr(0, item.find(':'));
}

// After "a:1,b:1", the items "a:2,c:1" give "a:2,c:1,-b". Items that merely change places give no
// text, so a rebuilt list can differ in order.
std::string TraceListDelta::Next(std::span<const std::string> items) {
    std::string text;
    // An empty first list still gives "=", which tells the reader to start from an empty list.
    if (first) {
        first = false;
        text.push_back('=');
        for (const std::string& item : items) {
            AppendItem(text, item);
        }
    } else {
        // A repeated key compares against its first item.
        std::map<std::string_view, std::string_view> before;
        // The map holds views into the strings of previous, so previous must stay untouched until
        // the comparison is done.
        for (const std::string& item : previous) {
            before.try_emplace(TraceItemKey(item), item);
        }
        std::set<std::string_view> keys;
        for (const std::string& item : items) {
            keys.insert(TraceItemKey(item));
            const auto old = before.find(TraceItemKey(item));
            if (old == before.end() || old->second != item) {
                AppendItem(text, item);
            }
        }
        for (const std::string& item : previous) {
            if (!keys.contains(TraceItemKey(item))) {
                AppendItem(text, "-");
                text += TraceItemKey(item);
            }
        }
    }
    previous.assign(items.begin(), items.end());
    return text;
}

bool ApplyTraceListDelta(std::vector<std::string>& list, std::string_view delta) {
    if (delta.empty()) {
        return true;
    }
    if (delta.front() == '=') {
        list.clear();
        delta.remove_prefix(1);
        // A lone "=" is a valid empty list. Going on would split the empty rest into one piece
        // without a ":" and return false.
        if (delta.empty()) {
            return true;
        }
    }
    for (const std::string_view piece : Split(delta, ',')) {
        // Tested before the ":" check because a removal carries a bare key. Removing a key that is
        // not in the list does nothing.
        if (piece.starts_with('-')) {
            const std::string_view key = piece.substr(1);
            std::erase_if(list, [&](const std::string& item) { return TraceItemKey(item) == key; });
            continue;
        }
        if (piece.find(':') == std::string_view::npos) {
            return false;
        }
        const auto same_key = std::find_if(list.begin(), list.end(), [&](const std::string& item) {
            return TraceItemKey(item) == TraceItemKey(piece);
        });
        // Replacing in place keeps the item's position; only a key new to the list goes to the
        // end.
        if (same_key != list.end()) {
            *same_key = std::string(piece);
        } else {
            list.emplace_back(piece);
        }
    }
    return true;
}

TraceFields TraceSampler::Changes(u32 file_generation, const TraceFields& fields,
                                  const TraceLists& list_items) {
    // started covers the first call, whose generation may equal the default 0.
    if (!started || file_generation != generation) {
        generation = file_generation;
        started = true;
        values.clear();
        // A fresh delta writes its full "=" list next, so each new trace file can be read without
        // the one before it.
        for (auto& [name, delta] : lists) {
            delta = TraceListDelta{};
        }
    }
    TraceFields changes;
    for (const auto& [key, value] : fields) {
        // A new key is stored and written at once; a known one is written only if its value
        // differs. A field absent from this call keeps its remembered value and gives no output.
        const auto [it, added] = values.try_emplace(key, value);
        if (!added && it->second == value) {
            continue;
        }
        it->second = value;
        changes.emplace_back(key, value);
    }
    for (const auto& [name, items] : list_items) {
        // A name seen for the first time gets a default delta here and so writes its full list.
        // Next also stores the items, so it has to run for each list given, even if the text turns
        // out empty.
        std::string text = lists[name].Next(items);
        if (!text.empty()) {
            changes.emplace_back(name, std::move(text));
        }
    }
    return changes;
}

namespace {

// ByName can return only the values listed in these two tables, so a new state or cause must be
// added here before it can be read back.
constexpr PlaceState kPlaceStates[] = {PlaceState::Unknown, PlaceState::Loading, PlaceState::Cutscene,
                                       PlaceState::Playing};
constexpr PlaceCause kPlaceCauses[] = {PlaceCause::Load,        PlaceCause::Border,   PlaceCause::Lamp,
                                       PlaceCause::Teleport,    PlaceCause::DeathReload, PlaceCause::Cutscene,
                                       PlaceCause::CutsceneEnd};

// Reading goes through the same name function as writing, so the two cannot drift apart; the first
// value whose name matches wins.
template <typename Value, std::size_t N>
std::optional<Value> ByName(const Value (&values)[N], std::string_view (*name)(Value), std::string_view text) {
    for (const Value value : values) {
        if (name(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

void PutPlace(TraceFields& fields, std::string_view side, const Place& place) {
    fields.emplace_back(fmt::format("{}-state", side), std::string(PlaceStateName(place.state)));
    fields.emplace_back(fmt::format("{}-map", side), fmt::format("{:x}", place.map));
    fields.emplace_back(fmt::format("{}-visit", side), std::to_string(place.visit));
    fields.emplace_back(fmt::format("{}-since", side), std::to_string(place.since));
}

std::optional<Place> PlaceOf(const TraceRecord& record, std::string_view side) {
    // A missing field becomes the empty text, which ParseTraceNumber refuses, so a missing number
    // fails just like a malformed one.
    const auto field = [&](const char* what) {
        return record.Field(fmt::format("{}-{}", side, what)).value_or(std::string{});
    };
    const auto state = ByName(kPlaceStates, &PlaceStateName, field("state"));
    const auto map = ParseTraceNumber<u32>(field("map"), 16);
    const auto visit = ParseTraceNumber<u64>(field("visit"));
    const auto since = ParseTraceNumber<s64>(field("since"));
    if (!state || !map || !visit || !since) {
        return std::nullopt;
    }
    return Place{*state, *map, *visit, *since};
}

} // namespace

TraceFields TracePlaceFields(const PlaceChange& change) {
    TraceFields fields;
    // Four fields for each of the two sides, and the cause.
    fields.reserve(9);
    PutPlace(fields, "from", change.from);
    PutPlace(fields, "to", change.to);
    fields.emplace_back("cause", std::string(PlaceCauseName(change.cause)));
    return fields;
}

std::optional<PlaceChange> ParsePlaceFields(const TraceRecord& record) {
    const auto from = PlaceOf(record, "from");
    const auto to = PlaceOf(record, "to");
    const auto cause = ByName(kPlaceCauses, &PlaceCauseName, record.Field("cause").value_or(std::string{}));
    if (!from || !to || !cause) {
        return std::nullopt;
    }
    return PlaceChange{*from, *to, *cause};
}

TraceFields WorldLogTraceFields(std::string_view role, std::string_view op, std::span<const u8> payload) {
    return {{"role", std::string(role)}, {"op", std::string(op)}, {"payload", TraceHex(payload)}};
}

} // namespace Core::Quillmoor
