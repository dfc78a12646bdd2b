#pragma once

// Lamp rests in a party session: a member who uses a lamp rests there instead
// of travelling, members standing near a resting member join its rest, and
// once every member of the session rests at the same lamp the party is
// refreshed there together. The rest state of this member, the whole-party
// rule, the refresh routines and the text forms of a rest and of the board.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

/// Members within 2.5 m of a rest join it; a rest ends 4 m from where it began.
inline constexpr float kRestJoinSquared = 6.25f;
inline constexpr float kRestLeaveSquared = 16.0f;

struct LampRestState {
    s32 lamp = 0;
    bool resting = false;
    std::array<float, 3> position{}; ///< where the rest began
    bool joined = false;             ///< joined from another member's rest

    void Rest(s32 lamp_id, const std::array<float, 3>& at);
    /// Using the lamp this member rests at ends the rest (true); any other use
    /// starts a rest there (false).
    bool Use(s32 lamp_id, const std::array<float, 3>& at);
    /// Joins the first rest of the board within 2.5 m, unless already resting.
    bool JoinNearby(std::span<const LampRest> rests, const std::optional<std::array<float, 3>>& at);
    /// Where others may join this rest: none for a joined rest, so rests do not chain.
    std::optional<std::array<float, 3>> JoinablePosition() const;
    /// The lamp while still resting: the rest ends outside a party session or
    /// more than 4 m from where it began.
    std::optional<s32> Tick(const std::optional<std::array<float, 3>>& at, bool party_session);
};

struct LampRestCoordinator {
    bool all_resting = false;

    /// True on the tick the whole session (more than one player) comes to rest
    /// at this member's lamp.
    bool Tick(std::optional<s32> own_lamp, s32 players, std::span<const LampRest> rests);
};

/// The game's lamp refresh, called in this order.
struct LampRestCalls {
    using Routine = void (QM_GAME_CALL*)();

    Routine heal = nullptr; ///< the lamp's regeneration effect on the player
    Routine restock = nullptr;
    Routine world_step = nullptr;
    Routine read_respawn_state = nullptr;
};

/// Calls the four routines; false, calling none, when one is missing.
bool RefreshAtLamp(const LampRestCalls& calls);

/// "<member> <lamp>", and " x y z" when the lamp is not 0 and a position is given.
std::string EncodeLampRestUpdate(std::string_view member, s32 lamp, const std::optional<std::array<float, 3>>& at);
/// Lines of 2 or 5 blank-cut fields (empty lines skipped); none for any other line.
std::optional<std::vector<LampRest>> ParseLampRestBoard(std::string_view text);

} // namespace Core::Quillmoor
