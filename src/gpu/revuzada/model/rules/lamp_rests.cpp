/*
 * Tracks this member's rest at a lamp, detects when the whole session rests at one lamp, and
 * converts rests to and from text. Use and JoinNearby start a rest; LampRestState::Tick ends it on
 * distance or session loss and otherwise gives the lamp, in the form LampRestCoordinator::Tick
 * takes as `own_lamp`. The coordinator compares that lamp with the rests of the board.
 */
#include "model/rules/lamp_rests.h"

#include <algorithm>

#include "model/rules/coop_types.h"
#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

void LampRestState::Rest(s32 lamp_id, const std::array<float, 3>& at) {
    lamp = lamp_id;
    resting = true;
    position = at;
    joined = false;
}

bool LampRestState::Use(s32 lamp_id, const std::array<float, 3>& at) {
    // `lamp` keeps its value after a rest ends, so `resting` must be tested too. Using a different
    // lamp while resting moves the rest there.
    if (resting && lamp_id == lamp) {
        resting = false;
        return true;
    }
    Rest(lamp_id, at);
    return false;
}

bool LampRestState::JoinNearby(std::span<const LampRest> rests, const std::optional<std::array<float, 3>>& at) {
    if (resting || !at) {
        return false;
    }
    for (const LampRest& rest : rests) {
        // Compares squares: 2.5 m is 6.25. The gap up to the 4 m leaving distance keeps a member
        // at the edge from joining and leaving in turn.
        if (rest.lamp != 0 && rest.has_position && SquaredDistance(rest.position, *at) <= kRestJoinSquared) {
            lamp = rest.lamp;
            // Takes the spot of the rest it joins, not this member's own, so the leaving distance
            // is measured from there.
            position = rest.position;
            resting = true;
            joined = true;
            return true;
        }
    }
    return false;
}

std::optional<std::array<float, 3>> LampRestState::JoinablePosition() const {
    if (resting && !joined) {
        return position;
    }
    return std::nullopt;
}

std::optional<s32> LampRestState::Tick(const std::optional<std::array<float, 3>>& at, bool party_session) {
    if (!party_session) {
        // While the position is unknown the rest goes on; only a known position too far away, or
        // the end of the party session, stops it.
        resting = false;
    } else if (resting && at && SquaredDistance(*at, position) > kRestLeaveSquared) {
        resting = false;
    }
    return resting ? std::optional<s32>(lamp) : std::nullopt;
}

bool LampRestCoordinator::Tick(std::optional<s32> own_lamp, s32 players, std::span<const LampRest> rests) {
    bool all = false;
    if (own_lamp && players > 1) {
        // Counts entries of `rests`, so this member's own rest counts only when it is listed
        // there.
        const auto resting = std::count_if(rests.begin(), rests.end(),
                                           [&](const LampRest& rest) { return rest.lamp == *own_lamp; });
        all = resting >= players;
    }
    // True on the change only: `all_resting` must fall back to false before the next true.
    const bool turned = all && !all_resting;
    all_resting = all;
    return turned;
}

bool RefreshAtLamp(const LampRestCalls& calls) {
    // Checks all four before the first call, so a refresh is never left half done.
    if (calls.heal == nullptr || calls.restock == nullptr || calls.world_step == nullptr ||
        calls.read_respawn_state == nullptr) {
        return false;
    }
    calls.heal();
    calls.restock();
    calls.world_step();
    calls.read_respawn_state();
    return true;
}

std::string EncodeLampRestUpdate(std::string_view member, s32 lamp, const std::optional<std::array<float, 3>>& at) {
    std::string text(member);
    text += ' ';
    text += std::to_string(lamp);
    if (lamp != 0 && at) {
        for (const float v : *at) {
            text += ' ';
            AppendShortestFloat(text, v);
        }
    }
    return text;
}

// One bad line refuses the whole text, so a caller gets no partial board; an empty text gives an
// empty list.
std::optional<std::vector<LampRest>> ParseLampRestBoard(std::string_view text) {
    std::vector<LampRest> rests;
    for (const std::string_view line : TextLines(text)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        if ((fields.size() != 2 && fields.size() != 5) || fields[0].empty()) {
            return std::nullopt;
        }
        LampRest rest;
        rest.member = std::string(fields[0]);
        const auto lamp = ParseTraceNumber<s32>(fields[1]);
        if (!lamp) {
            return std::nullopt;
        }
        rest.lamp = *lamp;
        if (fields.size() == 5) {
            for (std::size_t i = 0; i < 3; ++i) {
                const auto v = ParseFloatField(fields[2 + i]);
                if (!v) {
                    return std::nullopt;
                }
                rest.position[i] = *v;
            }
            // Set only after all three numbers were read. A line of 2 fields leaves it unset, and
            // JoinNearby passes over such a rest.
            rest.has_position = true;
        }
        rests.push_back(std::move(rest));
    }
    return rests;
}

} // namespace Core::Quillmoor
