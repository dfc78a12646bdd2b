/*
 * Follows the player from reading to reading and reports each change of place with its cause.
 * PlaceTracker::Update is meant to be called with every reading, since it compares positions and
 * measures how long a new map has lasted; it returns a change only when Move has altered the
 * current place. Flags for a trip, a death or a jump are remembered between calls, because the
 * change they explain may come later. VisitTracker is independent and numbers stays by its own
 * rules.
 */
#include "model/rules/place_tracker.h"

#include <cmath>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr float kTeleportDistance = 50.0f;
constexpr s64 kTeleportWindowMs = 1000;
constexpr s64 kBorderHoldMs = 1500;

bool UsableMap(u32 map) {
    return map != 0 && map != 0xFFFFFFFF;
}

} // namespace

std::string_view PlaceStateName(PlaceState state) {
    switch (state) {
    case PlaceState::Unknown:
        return "Unknown";
    case PlaceState::Loading:
        return "Loading";
    case PlaceState::Cutscene:
        return "Cutscene";
    case PlaceState::Playing:
        return "Playing";
    }
    return "?";
}

std::string_view PlaceCauseName(PlaceCause cause) {
    switch (cause) {
    case PlaceCause::Load:
        return "Load";
    case PlaceCause::Border:
        return "Border";
    case PlaceCause::Lamp:
        return "Lamp";
    case PlaceCause::Teleport:
        return "Teleport";
    case PlaceCause::DeathReload:
        return "DeathReload";
    case PlaceCause::Cutscene:
        return "Cutscene";
    case PlaceCause::CutsceneEnd:
        return "CutsceneEnd";
    }
    return "?";
}

std::string FormatPlaceChange(const PlaceChange& change) {
    return fmt::format("Co-op place: {} -> {} map {:#x} visit {} ({})", PlaceStateName(change.from.state),
                       PlaceStateName(change.to.state), change.to.map, change.to.visit,
                       PlaceCauseName(change.cause));
}

PlaceChange PlaceTracker::Move(PlaceState state, u32 map, bool new_visit, PlaceCause cause, s64 now) {
    // Both ends start as the old place; `from` keeps it while `to` is replaced after the update.
    // The visit number grows only on arrivals, so Playing in visit 3, then Loading, stays at 3 and
    // the next Playing is 4.
    PlaceChange change{place_, place_, cause};
    place_.state = state;
    place_.map = map;
    if (new_visit) {
        ++place_.visit;
    }
    place_.since = now;
    change.to = place_;
    return change;
}

// A death wins over a trip when both were seen before the load.
PlaceCause PlaceTracker::LoadCause() const {
    if (death_seen_) {
        return PlaceCause::DeathReload;
    }
    return trip_seen_ ? PlaceCause::Lamp : PlaceCause::Load;
}

std::optional<PlaceChange> PlaceTracker::Update(const PlaceReading& r) {
    trip_seen_ = trip_seen_ || r.trip;
    if (r.player != 0 && r.dead) {
        death_seen_ = true;
    }

    // Forgetting the last position keeps the distance between the places before and after a load
    // from counting as a teleport. Only the first such reading reports a change; later ones find
    // the state already Loading.
    if (r.player == 0 || r.loading) {
        pending_ = false;
        has_position_ = false;
        teleported_ = false;
        if (place_.state == PlaceState::Loading) {
            return std::nullopt;
        }
        return Move(PlaceState::Loading, place_.map, false, LoadCause(), r.now);
    }

    // `player_` survives loading, so a new object is noticed even when no loading reading was
    // seen. The flag then waits until a reading has a usable map.
    if (player_ != 0 && player_ != r.player) {
        player_changed_ = true;
    }
    player_ = r.player;

    if (r.has_position) {
        if (has_position_) {
            const float dx = r.position[0] - last_position_[0];
            const float dy = r.position[1] - last_position_[1];
            const float dz = r.position[2] - last_position_[2];
            // Compares successive positions, not the distance walked in total. A step of 30 along
            // x and 40 along z is exactly 50 and does not count.
            if (std::hypot(dx, dy, dz) > kTeleportDistance) {
                teleport_at_ = r.now;
                teleported_ = true;
            }
        }
        last_position_ = r.position;
        has_position_ = true;
    }

    if (!UsableMap(r.map)) {
        return std::nullopt;
    }

    if (place_.state == PlaceState::Unknown || place_.state == PlaceState::Loading || player_changed_) {
        // The cause must be read before the flags it depends on are cleared.
        const PlaceCause cause = LoadCause();
        player_changed_ = false;
        trip_seen_ = false;
        death_seen_ = false;
        pending_ = false;
        teleported_ = false;
        return Move(PlaceState::Playing, r.map, true, cause, r.now);
    }

    if (place_.state == PlaceState::Cutscene) {
        if (r.cutscene) {
            return std::nullopt;
        }
        // Returns to the map the cutscene began on. If the game is on another map by now, the next
        // reading handles that as a teleport or border crossing.
        return Move(PlaceState::Playing, place_.map, false, PlaceCause::CutsceneEnd, r.now);
    }

    // Playing.
    if (!r.dead) {
        // A reading alive while playing cancels the death, so a later load is not blamed on it.
        death_seen_ = false;
    }
    if (r.cutscene) {
        pending_ = false;
        return Move(PlaceState::Cutscene, place_.map, false, PlaceCause::Cutscene, r.now);
    }
    if (r.map == place_.map) {
        pending_ = false;
        return std::nullopt;
    }
    // A jump explains a new map for 1000 ms and skips the border wait; after that the change has
    // to hold like any other.
    if (teleported_ && r.now - teleport_at_ <= kTeleportWindowMs) {
        pending_ = false;
        teleported_ = false;
        return Move(PlaceState::Playing, r.map, true, PlaceCause::Teleport, r.now);
    }
    // A third map restarts the wait, and a return to the current map cancels it above, so
    // flickering at a border starts no visit. A map first seen at 10000 ms is accepted from 11500
    // ms on.
    if (!pending_ || pending_map_ != r.map) {
        pending_map_ = r.map;
        pending_since_ = r.now;
        pending_ = true;
        return std::nullopt;
    }
    if (r.now - pending_since_ >= kBorderHoldMs) {
        pending_ = false;
        return Move(PlaceState::Playing, r.map, true, PlaceCause::Border, r.now);
    }
    return std::nullopt;
}

u64 VisitTracker::Update(u32 map, u64 player, bool in_session, u64 load) {
    // Outside a session a new player object is enough for a new visit; within one the map must
    // differ too, so a player replaced on the same map keeps the key. The first call and a changed
    // load counter start a visit regardless.
    bool changed = player != last_player_;
    if (changed && in_session) {
        changed = map != last_map_;
    }
    if (count_ == 0 || load != last_load_ || changed) {
        ++count_;
        visit_map_ = map;
    }
    // Updated on every call, even without a new visit, while `visit_map_` keeps the map the visit
    // began on.
    last_map_ = map;
    last_player_ = player;
    last_load_ = load;
    // Widened before the shift, as shifting a u32 by 32 is undefined. Map 0x18000000 on visit 3
    // gives 0x1800000000000003.
    return (u64{visit_map_} << 32) | count_;
}

} // namespace Core::Quillmoor
