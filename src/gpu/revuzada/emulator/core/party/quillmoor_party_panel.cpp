// The party panel and compass: once per tick, after the vitals are posted,
// party death stores what the overlay and the game HUD's party list draw of
// the party (the other members' rows with their display names, this member's
// down and give-up progress, the teammate watched, the own bloodstain, the
// camera heading) and the compass made from it. Readers on other threads take
// a copy under the panel's lock and never call the game.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/party/pings.h"
#include "model/rules/downed_state.h"
#include "model/rules/party_panel.h"

namespace Core::Quillmoor::Coop {

namespace {

/// Members and the copies of the other players are paired within this many metres.
constexpr float kPanelLiveRange = 25.0f;

PanelViewMember PanelRowOf(const PanelMember& member) {
    PanelViewMember row;
    row.shown_name = ShownName(member);
    row.state = static_cast<u8>(member.vital);
    row.on_this_map = member.same_map ? 1 : 0;
    row.hp = member.hp;
    row.max_hp = member.max_hp;
    row.revive_hits = member.revive_done;
    row.revive_needed = member.revive_needed;
    row.supplies = {member.vials, member.bullets};
    row.map = member.map;
    row.board_name = member.member;
    if (member.has_position) {
        row.position = member.position;
    }
    return row;
}

/// Each member row with a board position takes the nearest copy of another
/// player within range, each copy used once.
void TakeLivePositions(PartyPanel& rules) {
    std::vector<std::optional<Vec3>> members;
    for (const PanelMember& member : rules.members) {
        members.push_back(member.has_position ? std::optional<Vec3>(member.position) : std::nullopt);
    }
    std::vector<std::optional<Vec3>> seen;
    for (const OtherPlayer& player : OtherPlayers()) {
        seen.push_back(player.has_position ? std::optional<Vec3>(player.position) : std::nullopt);
    }
    const std::vector<std::optional<Vec3>> live = LivePositions(members, seen, kPanelLiveRange);
    for (std::size_t i = 0; i < rules.members.size() && i < live.size(); ++i) {
        if (live[i]) {
            rules.members[i].position = *live[i];
        }
    }
}

CompassView CompassOf(const PartyPanelView& panel) {
    CompassView view;
    if (!panel.position) {
        view.reason = "no party session here";
        return view;
    }
    if (!panel.heading) {
        view.reason = "the camera is not found";
        return view;
    }
    if (!GameHudUp()) {
        view.reason = "the game's HUD is not up";
        return view;
    }
    view.heading = *panel.heading;
    std::vector<std::optional<Vec3>> positions;
    std::vector<bool> down;
    for (const PanelViewMember& member : panel.members) {
        positions.push_back(member.position);
        down.push_back(member.state == static_cast<u8>(Vital::Down));
    }
    for (const CompassMarker& marker : CompassMarkers(positions, *panel.position, view.heading, down)) {
        if (marker.index >= panel.members.size()) {
            continue;
        }
        const PanelViewMember& member = panel.members[marker.index];
        view.markers.push_back({marker.index, {marker.strip, marker.bearing}, marker.distance,
                                static_cast<u8>((marker.down ? 1 : 0) | (marker.pinned ? 2 : 0))});
        view.names.push_back(member.shown_name);
        view.keys.push_back(member.board_name);
        view.states.push_back(member.state);
        view.shares.push_back(ReviveShare(member.revive_hits, member.revive_needed));
    }
    if (panel.map != 0 && panel.map == panel.stain.map) {
        if (const auto stain = CompassStainOf(panel.stain.position, *panel.position, view.heading)) {
            view.stain = CompassViewStain{{stain->place.position, stain->bearing}, stain->distance,
                                          static_cast<u8>(stain->place.pinned ? 1 : 0)};
        }
    }
    if (view.markers.empty() && !view.stain) {
        view.reason = "nobody else on this map";
    }
    return view;
}

void StorePartyPanel(PartyPanelView panel) {
    CompassView compass = CompassOf(panel);
    SetPartyPanel(std::move(panel));
    SetCompass(std::move(compass));
}

} // namespace

std::string SafeMemberText(const std::string& text) {
    // Names come from the service: a malformed byte run becomes U+FFFD.
    return Common::UTF16ToUTF8(Common::UTF8ToUTF16W(text));
}

void ClearPartyPanel() {
    StorePartyPanel(PartyPanelView{});
}

void PostVitalsAndPanel(PartyDeathRun& run, DeathTick& tick) {
    PostOwnVitals(run, tick);

    const std::optional<Position> own = LocalPlayerPosition();
    const std::optional<Bloodstain> stain = ReadOwnBloodstain();
    const Vital state = run.down_state.vital;
    PartyPanelView panel;
    PartyPanel rules;
    if (tick.in_world) {
        rules = BuildPartyPanel(tick.view.board.rows, tick.view.member, tick.map,
                                state == Vital::Up ? own : std::nullopt);
        for (PanelMember& member : rules.members) {
            member.name = SafeMemberText(CharacterNameOf(member.member));
        }
        if (own) {
            TakeLivePositions(rules);
            panel.position = *own;
            panel.heading = CameraHeadingNow();
        }
    }
    rules.own_vital = tick.in_world ? state : Vital::Off;
    for (const PanelMember& member : rules.members) {
        panel.members.push_back(PanelRowOf(member));
    }
    panel.target_index = rules.reach;
    if (rules.reach >= 0 && static_cast<std::size_t>(rules.reach) < rules.members.size()) {
        panel.target_hits = rules.members[static_cast<std::size_t>(rules.reach)].revive_done;
        panel.target_needed = rules.members[static_cast<std::size_t>(rules.reach)].revive_needed;
    }
    panel.own_state = static_cast<s32>(rules.own_vital);
    panel.revive_done = run.down_state.damage_done;
    panel.revive_needed = run.down_state.damage_needed;
    panel.progress =
        state == Vital::Down || state == Vital::Spectate ? run.give_up_hold.Progress(tick.now) : 0.0f;
    if (state == Vital::Spectate && run.watched) {
        const std::string name = SafeMemberText(CharacterNameOf(*run.watched));
        panel.spectated_name = name.empty() ? std::string("Hunter") : name;
    }
    if (stain) {
        panel.stain = {stain->map, stain->position, static_cast<u32>(std::max(stain->echoes, 0))};
    }
    panel.map = tick.map;
    panel.rules = std::move(rules);
    StorePartyPanel(std::move(panel));
}

} // namespace Core::Quillmoor::Coop
