#pragma once

// The co-op layer's change loggers and item diagnostics, which write to the
// program log: the other players, the local player's effects and its
// action-blocking state, each logged when its short text changes; counting
// hooks on the game's item-module checks, its item button and its map-item
// search with their periodic summaries; the map-item search itself; and the
// call chain of the game code that called in. The loggers and summaries run
// while the co-op trace is on (their callers ask it); the hooks go in at
// co-op installation.

#include <array>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// Tick parts of the co-op tick, run on the game thread.
void LogOtherPlayersChanges();
void LogLocalEffectChanges();
/// At most every 500 ms, and only while a party is set up.
void LogActionBlockingState();

/// Called once each, in this order, at co-op feature installation; each
/// records "item diagnostics" or "item button diagnostics" in the report.
/// Both need a party; the item-module hooks also need the
/// LARKSPUR_QUILLMOOR_RE_TRACE switch.
void InstallItemModuleDiagnostics(u64 image_base, u64 image_size);
void InstallItemButtonDiagnostics(u64 image_base, u64 image_size);

/// Hits per item-module check site (16) and per item-button site (6).
extern std::array<std::atomic<u64>, 16> item_module_check_hits;
extern std::array<std::atomic<u64>, 6> item_button_counts;
/// The hook handler of the item-module check sites: counts the site's hit.
void CountItemModuleCheck(u64 site, const GuestRegisterSnapshot* registers);

/// The map driver's sub-steps: the item-check summary (every 2 s, when a
/// site was hit) and the item-button and map-item summary (every 3 s, on change).
void LogItemModuleChecks();
void LogItemButtonAndMapItems();

/// One usable map item: its handle and position.
struct MapItemSpot {
    u32 handle = 0;
    float x = 0;
    float y = 0;
    float z = 0;
};
using MapPoint = std::array<float, 3>;

/// The point the game searches map items from; none when its chain breaks.
std::optional<MapPoint> MapItemSearchPlayerPosition();
/// Every usable item of the game's map-item list with its distance from the
/// point, nearest first.
std::vector<std::pair<float, MapItemSpot>> UsableMapItemsNear(const MapPoint& point);

/// Logs the game addresses among `most_words` stack words from `stack_address` up.
void LogGameCallChainFrom(std::string_view label, u64 stack_address, u64 most_words);

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

/// Logs the game code addresses on the calling thread's stack (a 16 KiB
/// window above this call). The NP matching library calls it when the game
/// leaves a room or kicks a member.
void LogGameCallChain(const char* label);

} // namespace Core::Quillmoor
