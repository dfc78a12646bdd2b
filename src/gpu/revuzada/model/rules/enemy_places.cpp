/*
 * Chooses which enemy places are worth sending, checks places received from others, and stores
 * received places and hit news until they are taken. Places are kept per map and can be read
 * repeatedly until they age out, while hit news is kept per enemy and leaves the store when taken.
 * Times are compared with the caller's clock, so storing and taking must use the same one.
 */
#include "model/rules/enemy_places.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

// Compared with squared distances, which saves the square roots.
constexpr float kMovedSquared = 1.0f;
constexpr float kFightReachSquared = 900.0f; // 30 m
constexpr s64 kPlacesGoodMs = 9999;

} // namespace

std::vector<EnemyPlace> MovedEnemyPlaces(std::span<const EnemyPlace> places,
                                         const std::map<u32, std::array<float, 3>>& first_seen) {
    // The pointers refer into the caller's places, which must stay unchanged until the copies are
    // made below.
    std::vector<std::pair<float, const EnemyPlace*>> chosen;
    for (const EnemyPlace& place : places) {
        const auto first = first_seen.find(place.enemy);
        if (first == first_seen.end()) {
            continue;
        }
        const float d = SquaredDistance(place.position, first->second);
        if (d > kMovedSquared || place.fighting) {
            chosen.emplace_back(d, &place);
        }
    }
    // A fighting enemy that has hardly moved sorts near the end, so it is among the first cut when
    // more than 64 are chosen.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<EnemyPlace> out;
    const std::size_t kept = std::min(chosen.size(), kMostMovedEnemyPlaces);
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        out.push_back(*chosen[i].second);
    }
    return out;
}

std::optional<std::vector<EnemyPlace>> SoundEnemyPlaces(std::span<const EnemyPlace> heard) {
    // An oversized list gives no value, whereas a list whose places all fail the finite test gives
    // an empty vector.
    if (heard.size() > kMostMovedEnemyPlaces) {
        return std::nullopt;
    }
    std::vector<EnemyPlace> sound;
    sound.reserve(heard.size());
    for (const EnemyPlace& place : heard) {
        if (std::isfinite(place.position[0]) && std::isfinite(place.position[1]) && std::isfinite(place.position[2]) &&
            std::isfinite(place.facing)) {
            sound.push_back(place);
        }
    }
    return sound;
}

std::optional<std::size_t> NearestStandingPlayer(const std::array<float, 3>& spot, std::span<const PlayerSpot> players) {
    std::optional<std::size_t> best;
    float best_distance = kFightReachSquared;
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!players[i].standing) {
            continue;
        }
        const float d = SquaredDistance(players[i].position, spot);
        // The strict test shuts out a player at exactly 30 m and keeps the earlier of two equally
        // near ones.
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

void EnemyPlacesBook::Heard(u32 map, std::vector<EnemyPlace> places, s64 now_ms) {
    // Replaces the map's whole earlier list and its time; nothing is merged.
    maps_[map] = Heard_{std::move(places), now_ms};
}

std::vector<EnemyPlace> EnemyPlacesBook::Take(u32 map, s64 now_ms) const {
    const auto found = maps_.find(map);
    // An outdated list is only passed over here; it stays stored until it is replaced, dropped or
    // cleared.
    if (found == maps_.end() || now_ms - found->second.heard_ms > kPlacesGoodMs) {
        return {};
    }
    return found->second.places;
}

void EnemyPlacesBook::Drop(u32 map) {
    maps_.erase(map);
}

void EnemyPlacesBook::Clear() {
    maps_.clear();
}

void OwnerHitCatchUp::Heard(u32 enemy, s32 hp, s32 max_hp, s64 now_ms) {
    const auto found = waiting_.find(enemy);
    // Keeping the first time stops steady hits from postponing the news: 80 HP heard at 0 and 60
    // at 400 come out at 500 as 60.
    if (found != waiting_.end()) {
        found->second.hp = hp;
        found->second.max_hp = max_hp;
        return;
    }
    if (waiting_.size() < kMostEnemies) {
        waiting_.emplace(enemy, Waiting{hp, max_hp, now_ms});
    }
}

std::vector<OwnerHitCatchUp::Hit> OwnerHitCatchUp::Take(s64 now_ms) {
    std::vector<Hit> due;
    // The map is walked in key order, which puts the result in enemy order; each item is copied
    // out before it is erased.
    std::erase_if(waiting_, [&](const auto& item) {
        if (now_ms - item.second.heard_ms < kWaitMs) {
            return false;
        }
        due.push_back({item.first, item.second.hp, item.second.max_hp});
        return true;
    });
    return due;
}

void OwnerHitCatchUp::Clear() {
    waiting_.clear();
}

} // namespace Core::Quillmoor
