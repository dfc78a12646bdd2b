#pragma once

// The co-op layer's views that the qmcoop_ entries copy for the overlay, the
// menus and the texture cache: the party panel, the map screen, the portrait
// board, the team lobby and the Discord join requests. Each is copied under
// its own lock. Until the party and session features publish them, their
// producers (and tests) set them here; unset views read as "nothing there".

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/rules/party_panel.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

struct PanelViewMember {
    std::string shown_name;
    u8 state = 0;        ///< the member's state code from its vitals
    u8 on_this_map = 0;  ///< the member is on the viewer's map
    s32 hp = 0;
    s32 max_hp = 0;
    u32 revive_hits = 0;
    u32 revive_needed = 0;
    std::array<u32, 2> supplies{};
    u32 map = 0;
    std::string board_name;
    std::optional<std::array<float, 3>> position;
};

struct RevivePoint {
    s32 value = 0;
    std::array<float, 2> place{};
    float extent = 0.0f;
    u32 flags = 0;
};

/// This member's own bloodstain; all 0 when there is none.
struct PanelStain {
    u32 map = 0;
    std::array<float, 3> position{};
    u32 echoes = 0;
};

struct PartyPanelView {
    std::vector<PanelViewMember> members;
    s32 target_index = -1;
    s32 own_state = 0;      ///< this member's vital in a session world, else 0
    u32 target_hits = 0;    ///< the revive target's progress and need
    u32 target_needed = 0;
    float progress = 0.0f;  ///< the give-up hold, 0 to 1, only while down or spectating
    RevivePoint revive_point;
    std::optional<std::string> spectated_name;
    u32 revive_done = 0;    ///< this member's own revive progress and need
    u32 revive_needed = 0;
    std::optional<std::array<float, 3>> position; ///< in a session world with a known position
    std::optional<float> heading;                 ///< the camera's
    PanelStain stain;
    u32 map = 0;
    /// The rules' panel the rows were made from (display names filled in):
    /// the game HUD's party list, prompt and nameplates are made from it.
    PartyPanel rules;
};

struct MapScreenView {
    bool open = false;
    bool wanted = false;
    u32 map = 0;
    std::optional<std::array<float, 3>> mark_a;
    std::optional<float> mark_b;
    u8 travel_byte = 0;
    u32 travel_word = 0;
    std::vector<u32> areas;
    std::vector<s32> lit_lamps;
    bool travelling = false; ///< a trip is under way
};

/// One portrait of the portrait board: RGBA pixels and the version that
/// changes with them.
struct Portrait {
    std::vector<u8> pixels;
    u32 version = 0;
};

struct DiscordAsk {
    std::string user_id;
    std::string display_name;
};

struct CompassViewMarker {
    u32 member = 0; ///< index of the member in the party panel
    std::array<float, 2> place{};
    float extent = 0.0f;
    u8 flag = 0;
};

struct CompassViewStain {
    std::array<float, 2> place{};
    float extent = 0.0f;
    u8 flag = 0;
};

/// The compass: markers with lists parallel to them (names, keys, states,
/// revive shares), and the viewer's bloodstain.
struct CompassView {
    float heading = 0.0f;
    std::vector<CompassViewMarker> markers;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    std::vector<s32> states;
    std::vector<float> shares;
    std::optional<CompassViewStain> stain;
    std::string reason; ///< why nothing is shown; empty otherwise
};

/// One ping as the pings view shows it.
struct PingViewEntry {
    std::string label;
    std::string member; ///< empty for the viewer's own ping
    u32 map = 0;
    std::array<float, 3> position{};
    s32 enemy = 0;
    std::array<u8, 2> flags{};
    std::array<float, 2> screen{}; ///< distance and bearing (radians from the heading)
    struct Spot {
        std::array<float, 2> place{};
        u8 flag = 0;
        float value = 0.0f;
    };
    std::optional<Spot> spot;
    float fade = 0.0f;
};

struct PingsView {
    std::optional<float> heading;
    std::vector<PingViewEntry> pings;
};

bool ReadPings(PingsView& view);
void SetPings(std::optional<PingsView> view);

/// Copies the stored compass; true when it shows something (a member marker
/// or the stain) and names no reason.
bool ReadCompass(CompassView& view);
void SetCompass(std::optional<CompassView> view);

/// Steady milliseconds of the last time the game drew its own party list,
/// party prompt and party supplies (0: never); written by the hooks that see
/// them drawn.
extern std::atomic<s64> native_party_list_ms;
extern std::atomic<s64> native_party_prompt_ms;
extern std::atomic<s64> native_party_supplies_ms;
/// The same for the game's HUD at all (its tags were done).
extern std::atomic<s64> game_hud_ticked_ms;
/// The game drew that party element within the last 500 ms.
bool NativePartyListShown();
bool NativePartyPromptShown();
bool NativePartySuppliesShown();
bool GameHudUp();

/// Copies the stored panel (any thread, under the panel's lock); true when
/// it has member rows or this member is down (2) or spectating (4).
bool ReadPartyPanel(PartyPanelView& panel);
void SetPartyPanel(std::optional<PartyPanelView> panel);
/// Some member row of the stored panel is down.
bool PartyPanelHasDowned();

bool ReadMapScreen(MapScreenView& view, bool showing);
void SetMapScreen(std::optional<MapScreenView> view);

/// Copies a member's (or a slot's) portrait into pixels when it fits; false
/// (nothing written) when there is none or the buffer is smaller.
bool ReadMemberPortrait(const std::string& member, std::span<u8> pixels, u32* version);
bool ReadPortraitSlot(s32 slot, std::span<u8> pixels, u32* version);
/// The version of a slot's portrait, 0 while it has none.
s32 PortraitSlotVersion(s32 slot);
void SetMemberPortrait(const std::string& member, std::optional<Portrait> portrait);
void SetPortraitSlot(s32 slot, std::optional<Portrait> portrait);

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

struct RotView {
    bool shown = false;
    std::vector<s32> values; ///< up to 5 are shown
};
RotView ReadRotView();
void SetRotView(RotView view);

/// The open team-trip question.
struct TeamTravelQuestion {
    s32 kind = 0;
    s32 lamp = 0;
    std::string member;
    std::string asker;
    float time_value = 0.0f;
    u8 flag = 0;
    s32 answer = 0;
};
std::optional<TeamTravelQuestion> ReadTeamTravel();
/// Answers the open question and closes it; false when none is open.
bool AnswerTeamTravel(bool yes);
/// The last answer given, none before the first.
std::optional<bool> LastTeamTravelAnswer();
void SetTeamTravel(std::optional<TeamTravelQuestion> question);

struct TeamLoadRow {
    std::string name;
    u32 done = 0;
    u32 total = 0;
    u32 stage = 0;
};
std::vector<TeamLoadRow> TeamLoadView();
void SetTeamLoadView(std::vector<TeamLoadRow> rows);

struct InvasionView {
    s32 kind = 0;
    u32 first = 0;
    u32 second = 0;
    s32 value = 0;
    std::string member;
};
InvasionView InvasionViewNow();
void SetInvasionView(InvasionView view);

/// The character name of a member, empty when not known.
std::string CharacterNameOf(const std::string& member);
void SetCharacterName(const std::string& member, std::string name);
/// Replaces every known character name (the lobby's, published per lobby state).
void SetCharacterNames(std::map<std::string, std::string> names);

/// The last lobby state from the service, none before the first.
std::optional<qmcoop::LobbyState> TeamLobbyState();
void SetTeamLobbyState(std::optional<qmcoop::LobbyState> lobby);
/// This player's own member id in the lobby.
std::string TeamLobbyMember();
void SetTeamLobbyMember(std::string member);
/// The save plays; in_team is set when it also plays in a team.
bool TeamPlaying(bool& in_team);
void SetTeamPlaying(bool playing, bool in_team);
// The team menu (session/quillmoor_team_menu.cpp).
bool TeamMenuOpen();
/// Sets the open flag without a close back into the game's menu.
void SetTeamMenuOpen(bool open);
/// True from 100 ms to 249 ms after the menu closed back into the game's
/// System menu: the pad reader then presses Circle.
bool TeamMenuBackPressed();

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

std::vector<Core::Quillmoor::DiscordAsk> DiscordJoinRequests();
void SetDiscordJoinRequests(std::vector<Core::Quillmoor::DiscordAsk> asks);

} // namespace ZiriIntegration
