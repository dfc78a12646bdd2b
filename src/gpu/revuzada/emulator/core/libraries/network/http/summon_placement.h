#pragma once

// The host placement that the co-op travel layer shares with the summon
// route: the placement the host sends along with its join requests and
// searches, the pending placement a response hands back, and the summon notes
// (delivered flag, last posted search). A small form that keeps the values
// under one lock until the travel layer holds them itself.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor {

/// Where a summoned guest is placed: a packed map id, a position, a facing
/// angle and one more signed field.
struct HostPlacement {
    u32 map_id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float angle = 0.0f;
    s32 extra = 0;

    bool operator==(const HostPlacement&) const = default;
};

/// "1," then the map id and the bits of the four floats as 8 lower-case hex
/// digits each, then the last field in decimal; nothing without a placement.
std::optional<std::string> GetRevuzadaHostPlacementHeader();

/// Reads such a text (hex digits of either case) and makes it the pending
/// placement; false, and nothing changed, for any format or range fault
/// (map id 0 or 0xFFFFFFFF, a float that is not finite).
bool SetRevuzadaHostPlacementHeader(std::string_view text);

/// Clears the pending placement and its applied mark.
void ClearRevuzadaHostPlacementHeader();

/// Sets the summon-delivered flag.
void NoteSummonDelivered();

/// Records now (steady clock) as the time of the last posted summon search.
void NoteSummonSearchPosted();

/// The co-op layer's own forms of the five functions above. Once handed over
/// (at the co-op install), those functions call them instead of keeping the
/// values here; null puts the values here back in use.
struct PlacementHeaderHandlers {
    std::optional<std::string> (*get)() = nullptr;
    bool (*set)(std::string_view text) = nullptr;
    void (*clear)() = nullptr;
    void (*delivered)() = nullptr;
    void (*search_posted)() = nullptr;
};
void HandPlacementHeaderTo(const PlacementHeaderHandlers* handlers);

// The travel layer's side of the same values.

/// Replaces the host's own placement (nothing clears it).
void SetHostPlacement(std::optional<HostPlacement> placement);
/// The pending placement a response handed back, if any.
std::optional<HostPlacement> PendingRevuzadaPlacement();
/// Whether the pending placement was applied; set by the travel layer.
bool PendingRevuzadaPlacementApplied();
void MarkPendingRevuzadaPlacementApplied();
/// Reads and clears the summon-delivered flag.
bool TakeSummonDelivered();
/// The time of the last posted summon search, if one was posted.
std::optional<std::chrono::steady_clock::time_point> LastSummonSearchPosted();

} // namespace Core::Quillmoor
