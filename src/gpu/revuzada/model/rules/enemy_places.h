#pragma once

// A map's owner tells the other members where its enemies stand, so that a
// member taking the map over can put them back, and passes on the HP its
// enemies are left with after hits, so that followers' copies keep up. The
// choice of places worth sending, the book of places heard per map, the
// nearest standing player to a spot and the short-lived store of the owner's
// hit news.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/enemy_records.h"

namespace Core::Quillmoor {

/// Most places one round sends.
inline constexpr std::size_t kMostMovedEnemyPlaces = 64;

struct PlayerSpot {
    std::array<float, 3> position{};
    bool standing = false; ///< up, and may be fought

    bool operator==(const PlayerSpot&) const = default;
};

/// The places of enemies with a first sighting that moved more than 1 m from
/// it or fight, farthest first (given order among equals), at most 64.
std::vector<EnemyPlace> MovedEnemyPlaces(std::span<const EnemyPlace> places,
                                         const std::map<u32, std::array<float, 3>>& first_seen);
/// Places heard from another member that may be used: none at all when they
/// are more than one round sends, else those whose coordinates and facing are
/// finite, in their order.
std::optional<std::vector<EnemyPlace>> SoundEnemyPlaces(std::span<const EnemyPlace> heard);
/// The nearest standing player under 30 m from the spot; the earlier one of equals.
std::optional<std::size_t> NearestStandingPlayer(const std::array<float, 3>& spot, std::span<const PlayerSpot> players);

/// The enemy places heard per map; places are good for 9999 ms.
class EnemyPlacesBook {
public:
    struct Heard_ {
        std::vector<EnemyPlace> places;
        s64 heard_ms = 0;
    };

    void Heard(u32 map, std::vector<EnemyPlace> places, s64 now_ms);
    /// The map's places heard at most 9999 ms ago, else none.
    std::vector<EnemyPlace> Take(u32 map, s64 now_ms) const;
    void Drop(u32 map);
    void Clear();

private:
    std::map<u32, Heard_> maps_;
};

/// The owner's hit news, applied once it has waited 500 ms; at most 256 enemies.
class OwnerHitCatchUp {
public:
    struct Waiting {
        s32 hp = 0;
        s32 max_hp = 0;
        s64 heard_ms = 0;
    };
    struct Hit {
        u32 enemy = 0;
        s32 hp = 0;
        s32 max_hp = 0;

        bool operator==(const Hit&) const = default;
    };

    static constexpr std::size_t kMostEnemies = 256;
    static constexpr s64 kWaitMs = 500;

    /// News for a waiting enemy replaces its HP and keeps its time; a new
    /// enemy is dropped while 256 wait.
    void Heard(u32 enemy, s32 hp, s32 max_hp, s64 now_ms);
    /// The news that has waited 500 ms or more, by enemy, taken out.
    std::vector<Hit> Take(s64 now_ms);
    void Clear();

    std::size_t Size() const { return waiting_.size(); }

private:
    std::map<u32, Waiting> waiting_;
};

} // namespace Core::Quillmoor
