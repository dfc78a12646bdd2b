// The qmcoop_ entries of the co-op state and the view records of the overlay.

#include "qmcoop/qmcoop_views.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/map_lamps.h"
#include "model/party/pings.h"
#include "model/party/team_lobby.h"
#include "model/rules/downed_state.h"
#include "model/rules/hud_records.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/services/services.h"

namespace {

namespace Quillmoor = Core::Quillmoor;
namespace Coop = Core::Quillmoor::Coop;

/// The text cut to size - 1 bytes and terminated; nothing for a zero size.
void CopyText(char* out, std::size_t size, std::string_view text) {
    if (out == nullptr || size == 0) {
        return;
    }
    // One byte is kept for the terminator: a 10-byte text into a size of 8 copies 7 bytes and puts
    // the NUL at out[7]. The cut counts bytes, not characters.
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Takes the size from the array's type, so a record field can change its length without its
// callers changing. It doesn't match a plain pointer, which has to use the overload with an
// explicit size.
template <std::size_t N>
void CopyText(char (&out)[N], std::string_view text) {
    CopyText(out, N, text);
}

// Null becomes an empty view; otherwise the view borrows the caller's NUL-terminated text without
// copying it.
std::string_view TextOf(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

/// Wire enumerations as the records carry them: 1 and 2 stay, anything else is 0.
int32_t Remap(int value) {
    // A further wire value, such as 3, reads as 0 in the records until it is added here.
    return value == 1 || value == 2 ? value : 0;
}

// The map menu's state as last reported: 0 is closed and any other value counts as up.
// qmcoop_map_from_pad stores 2, and a closing from state 1 is the one that qmcoop_team_menu_back
// answers for. It is atomic because the entries read it without taking map_back_mutex.
std::atomic<int32_t> map_menu{0};
// Guards both fields of map_back together, so a reader can't pair the time of one closing with the
// flag of another.
std::mutex map_back_mutex;
// How the map was last closed. closed_at is in SteadyMilliseconds and has a meaning only while
// from_menu is true; the defaults stand for no such closing yet.
struct MapBack {
    int64_t closed_at = 0;
    bool from_menu = false;
} map_back;

// Fills one row for a player as seen by a member of `viewer_team`, which is empty for a viewer
// without a team. The team fields of a teamless player are not written, so the caller must pass a
// zeroed entry, as qmcoop_lobby_view does by clearing the whole record.
void CopyLobbyPlayer(qmcoop_lobby_entry& entry, const qmcoop::LobbyPlayer& player, const std::string& viewer_team) {
    CopyText(entry.name, player.name());
    CopyText(entry.member, player.member());
    entry.state = Remap(player.state());
    entry.kind = player.relation();
    // The empty test matters: a viewer and a player who both have no team hold equal empty strings
    // and would otherwise count as teammates.
    entry.same_team = !viewer_team.empty() && player.team() == viewer_team;
    if (player.team().empty()) {
        return;
    }
    CopyText(entry.team_leader, player.team_leader());
    entry.team_size = player.team_members();
    // Join value 2 sets the flag, the same test that sets `open` for the open teams in
    // qmcoop_lobby_view.
    entry.team_flag = player.team_join() == 2;
    entry.team_bit = player.team_hunting();
}

// Copies players until the array is full and returns the number of rows written. With
// `skip_viewer_team`, members of the viewer's own team are left out; a viewer without a team skips
// nobody.
template <std::size_t N>
int32_t CopyPlayers(qmcoop_lobby_entry (&out)[N], const google::protobuf::RepeatedPtrField<qmcoop::LobbyPlayer>& players,
                    const std::string& viewer_team, bool skip_viewer_team) {
    int32_t count = 0;
    for (const qmcoop::LobbyPlayer& player : players) {
        if (count == static_cast<int32_t>(N)) {
            break;
        }
        // A skipped player uses up no row: with room for two and the players A (own team), B and
        // C, the rows are B and C.
        if (skip_viewer_team && !viewer_team.empty() && player.team() == viewer_team) {
            continue;
        }
        CopyLobbyPlayer(out[count++], player, viewer_team);
    }
    return count;
}

/// Unix milliseconds as local time in the format; empty for 0 or less.
std::string LocalTimeText(int64_t ms, const char* format) {
    // A time of 0 stands for none, so it gives an empty text instead of a date in 1970.
    if (ms <= 0) {
        return {};
    }
    // Whole seconds only: 1999 ms becomes 1 s.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    char text[64];
    // localtime_r fills the local struct, not a buffer shared between threads. strftime returns 0
    // when the result does not fit, and the buffer's contents can't be used then.
    if (localtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof(text), format, &parts) == 0) {
        return {};
    }
    return text;
}

// Writes the team part of the lobby record. The member rows are appended from team_member_count,
// so the view must arrive zeroed. `own` is the viewer's member key and is compared with the
// leader's.
void FillTeam(qmcoop_lobby& view, const qmcoop::Team& team, const std::string& own) {
    view.in_team = 1;
    view.i_lead = team.leader() == own;
    view.team_flag_a = team.playing();
    CopyText(view.team_code, QuillmoorCoop::FormatTeamCode(team.code()));
    view.team_flag_b = team.invaders();
    CopyText(view.team_id, team.id());
    view.team_mode = team.join();
    // Both conditions are needed: a quick-match team loses the flag as soon as a second member is
    // in it.
    view.solo_flag = team.quick_match() && team.members_size() == 1;
    // The leader first, the others in wire order.
    std::vector<const qmcoop::TeamMember*> members;
    // Only pointers are collected, so the messages are not copied; they point into `team`, which
    // outlives the list. Wire order A, B (leader), C becomes B, A, C.
    for (const qmcoop::TeamMember& member : team.members()) {
        if (member.member() == team.leader()) {
            members.insert(members.begin(), &member);
        } else {
            members.push_back(&member);
        }
    }
    for (const qmcoop::TeamMember* member : members) {
        // The cut to five rows comes after the sorting, so a leader who is late in the wire order
        // still gets a row.
        if (view.team_member_count == 5) {
            break;
        }
        qmcoop_lobby_entry& entry = view.team_members[view.team_member_count++];
        CopyText(entry.name, member->name());
        CopyText(entry.member, member->member());
        entry.state = Remap(member->state());
        entry.extra = member->ready();
    }
}

// The callback for unlocked trophies; null means that nobody listens. It is atomic so that it can
// be set while an unlock is being reported.
std::atomic<void (*)(int32_t)> unlock_observer{nullptr};

} // namespace

namespace Libraries::Np::NpTrophy {

// There is one observer at a time: a new one replaces the old, and null switches the reports off.
void SetTrophyUnlockObserver(void (*observer)(int32_t trophy)) {
    unlock_observer.store(observer);
}

void NotifyTrophyUnlocked(int32_t trophy) {
    // The pointer is loaded once into a local. With a second load for the call, an observer
    // removed after the test could lead to a call through null.
    if (auto observer = unlock_observer.load()) {
        observer(trophy);
    }
}

// qmcoop_install stores this function in Coop::unlock_party_trophy, which is how the co-op code
// reaches the runtime's trophy service.
int32_t UnlockTrophyFromParty(int32_t trophy) {
    return runtime_trophy_unlock_from_party(trophy);
}

} // namespace Libraries::Np::NpTrophy

extern "C" {

void qmcoop_note_save_edit(void) {
    Coop::NoteSaveEdit();
}

void qmcoop_trophy_unlocked(int32_t trophy) {
    // The co-op side notes the unlock before the observer runs, so the observer can rely on it
    // being noted.
    Coop::NoteGameTrophyUnlock(trophy);
    Libraries::Np::NpTrophy::NotifyTrophyUnlocked(trophy);
}

int32_t qmcoop_game_file(const char* name, char* out, uint64_t size) {
    // The folder is set by qmcoop_install and is empty before that, or when a null folder was
    // given; there is no path to build then.
    if (Coop::game_folder.empty()) {
        return 0;
    }
    const std::string path = (std::filesystem::path(Coop::game_folder) / TextOf(name)).string();
    // The path is refused, not cut, when it does not fit, because a shortened path would name
    // another file. A path of 20 bytes needs a size of at least 21.
    if (out == nullptr || size < path.size() + 1) {
        return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

void qmcoop_map_menu(int32_t state) {
    // The exchange stores the new state and returns the old one in a single step, so of several
    // calls with 0 only one sees the change from open to closed.
    const int32_t old = map_menu.exchange(state);
    if (state == 0 && old != 0) {
        std::scoped_lock lock(map_back_mutex);
        // Closing from state 1 records the time. Closing from any other state, such as the pad's
        // 2, stores {0, false} and so wipes an earlier record.
        map_back = {old == 1 ? Coop::SteadyMilliseconds() : 0, old == 1};
    }
}

int32_t qmcoop_map_screen(void) {
    return map_menu.load() != 0;
}

void qmcoop_map_from_pad(void) {
    // A map that is already up keeps its state. Otherwise a 1 could turn into 2, and its closing
    // would no longer count as one from the menu.
    if (map_menu.load() != 0) {
        return;
    }
    Quillmoor::MapScreenView view;
    if (Quillmoor::ReadMapScreen(view, false) && view.wanted) {
        map_menu.store(2);
    }
}

// Answers whether the team menu should take a back press, either shortly after the map was closed
// from the menu or when the co-op side reports one.
int32_t qmcoop_team_menu_back(void) {
    {
        std::scoped_lock lock(map_back_mutex);
        const int64_t since = Coop::SteadyMilliseconds() - map_back.closed_at;
        // The window runs from 100 ms up to, but not including, 250 ms: a map closed at 5000
        // answers 1 from 5100 to 5249. The record isn't used up, so repeated calls inside the
        // window all answer 1.
        if (map_back.from_menu && since >= 100 && since < 250) {
            return 1;
        }
    }
    // Reached with the lock already released, so the co-op function doesn't run under
    // map_back_mutex. Inside the window above it isn't called at all.
    return Coop::TeamMenuBackPressed();
}

// Copies a member's portrait into `pixels`, whose `size` is in bytes. A null member gives version
// 0, and null pixels are a way to ask for the version alone; both answer 0, so a caller that only
// wants the version must read it from `version`.
int32_t qmcoop_member_portrait(const char* member, uint8_t* pixels, uint64_t size, uint32_t* version) {
    if (member == nullptr) {
        if (version != nullptr) {
            *version = 0;
        }
        return 0;
    }
    if (pixels == nullptr) {
        // Asks only for the version: reported, nothing copied.
        Quillmoor::ReadMemberPortrait(member, {}, version);
        return 0;
    }
    return Quillmoor::ReadMemberPortrait(member, std::span<uint8_t>(pixels, size), version);
}

int32_t qmcoop_portrait_slot(int32_t slot, uint8_t* pixels, uint64_t size, uint32_t* version) {
    // Unlike qmcoop_member_portrait, null pixels do not ask for the version here: `version` is
    // left untouched.
    if (pixels == nullptr) {
        return 0;
    }
    return Quillmoor::ReadPortraitSlot(slot, std::span<uint8_t>(pixels, size), version);
}

void qmcoop_set_hud_shift(float x, float y) {
    Quillmoor::SetHudEdgeShift(x, y);
}

void qmcoop_ping_label(const qmcoop_ping* ping, int32_t has_distance, float distance, const char* text, char* out,
                       uint64_t size) {
    // strnlen stops at the end of the field, so a label that fills it without a NUL is not read
    // past its last byte.
    const std::string_view label =
        ping != nullptr ? std::string_view(ping->label, strnlen(ping->label, sizeof(ping->label))) : "";
    // The distance counts only when has_distance is not 0; otherwise the label is built without
    // one and the argument is ignored.
    CopyText(out, size,
             Quillmoor::PingLabel(label, has_distance != 0 ? std::optional<float>(distance) : std::nullopt,
                                  TextOf(text)));
}

// Finds a place for a ping's label given the boxes already placed. `boxes` holds four floats per
// box and box_count counts boxes, not floats; `out` must have room for four floats.
void qmcoop_ping_label_place(float x, float y, float radius, float width, float height, const float* boxes,
                             int32_t box_count, float gap, float* out) {
    if (out == nullptr) {
        return;
    }
    std::vector<Quillmoor::PingBox> placed;
    for (int32_t i = 0; boxes != nullptr && i < box_count; ++i) {
        // Box i starts at float 4 * i, so box 2 is read from floats 8 to 11. The order is the same
        // as in `out`: min x, min y, max x, max y.
        placed.push_back({boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]});
    }
    const Quillmoor::PingBox box = Quillmoor::PlacePingLabel(x, y, radius, width, height, placed, gap);
    out[0] = box.min_x;
    out[1] = box.min_y;
    out[2] = box.max_x;
    out[3] = box.max_y;
}

float qmcoop_revive_share(uint32_t hits, uint32_t needed) {
    return Quillmoor::ReviveShare(hits, needed);
}

int32_t qmcoop_map_area_name_id(uint32_t map) {
    return Quillmoor::AreaNameId(map);
}

int32_t qmcoop_discord_asks(qmcoop_lobby_entry* out, uint32_t max) {
    if (out == nullptr) {
        return 0;
    }
    int32_t written = 0;
    for (const Quillmoor::DiscordAsk& ask : ZiriIntegration::DiscordJoinRequests()) {
        // `written` starts at 0 and only grows, so the cast loses nothing. With max 0 the loop
        // ends before the first row is touched.
        if (static_cast<uint32_t>(written) >= max) {
            break;
        }
        qmcoop_lobby_entry& entry = out[written++];
        // The rows belong to the caller and may hold anything. Just the name and member are filled
        // below, so the remaining fields must be cleared here.
        std::memset(&entry, 0, sizeof(entry));
        CopyText(entry.name, ask.display_name);
        CopyText(entry.member, ask.user_id);
    }
    return written;
}

int32_t qmcoop_party_panel(qmcoop_party_view* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    // 0 is a valid row, so "no target" needs -1. It is set before the read, so a failed read
    // reports no target too.
    view->revive_target = -1;
    Quillmoor::PartyPanelView panel;
    if (!Quillmoor::ReadPartyPanel(panel)) {
        return 0;
    }
    // The panel may have more members than the record has rows; the first four are shown.
    view->count = static_cast<int32_t>(std::min<std::size_t>(panel.members.size(), 4));
    for (int32_t i = 0; i < view->count; ++i) {
        const Quillmoor::PanelViewMember& member = panel.members[i];
        qmcoop_party_member& row = view->members[i];
        CopyText(row.name, member.shown_name);
        row.state = member.state;
        row.on_this_map = member.on_this_map != 0;
        row.hp = member.hp;
        row.max_hp = member.max_hp;
        row.revive_hits = member.revive_hits;
        row.revive_needed = member.revive_needed;
        row.supplies[0] = member.supplies[0];
        row.supplies[1] = member.supplies[1];
    }
    // The index is checked against the rows copied, not the panel's full list: with six members
    // and target 5, just four rows exist and the target becomes -1.
    view->revive_target = panel.target_index >= 0 && panel.target_index < view->count ? panel.target_index : -1;
    view->own_state = panel.own_state;
    view->target_revive_hits = panel.target_hits;
    view->target_revive_needed = panel.target_needed;
    view->progress = panel.progress;
    view->game_party_list_shown = Quillmoor::NativePartyListShown();
    view->game_party_prompt_shown = Quillmoor::NativePartyPromptShown();
    view->game_party_supplies_shown = Quillmoor::NativePartySuppliesShown();
    if (panel.spectated_name) {
        view->has_spectated_name = 1;
        CopyText(view->spectated_name, *panel.spectated_name);
    }
    return 1;
}

int32_t qmcoop_compass_view(qmcoop_compass* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    Quillmoor::CompassView compass;
    if (!Quillmoor::ReadCompass(compass)) {
        return 0;
    }
    view->heading = compass.heading;
    // The names, keys, states and shares are lists parallel to the markers, matched by index. Each
    // may be shorter, so each is checked on its own; a missing entry leaves an empty text or 0.
    for (std::size_t i = 0; i < compass.markers.size() && view->count < 4; ++i) {
        const Quillmoor::CompassViewMarker& marker = compass.markers[i];
        qmcoop_compass_marker& row = view->markers[view->count++];
        row.member = marker.member;
        row.place[0] = marker.place[0];
        row.place[1] = marker.place[1];
        row.extent = marker.extent;
        row.flag = marker.flag;
        if (i < compass.names.size()) {
            CopyText(row.name, compass.names[i]);
        }
        if (i < compass.keys.size()) {
            CopyText(row.member_key, compass.keys[i]);
        }
        row.state = i < compass.states.size() ? compass.states[i] : 0;
        row.revive_share = i < compass.shares.size() ? compass.shares[i] : 0.0f;
    }
    if (compass.stain) {
        view->stain.present = 1;
        view->stain.place[0] = compass.stain->place[0];
        view->stain.place[1] = compass.stain->place[1];
        view->stain.extent = compass.stain->extent;
        view->stain.flag = compass.stain->flag;
    }
    // Answers whether there is anything to draw on the compass. The heading is filled in even when
    // this is 0.
    return view->count > 0 || view->stain.present;
}

int32_t qmcoop_map_view(qmcoop_map* view, int32_t showing) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    Quillmoor::MapScreenView screen;
    if (!Quillmoor::ReadMapScreen(screen, showing != 0)) {
        return 0;
    }
    view->open = screen.open;
    view->map = screen.map;
    view->area_name = Quillmoor::AreaNameId(screen.map);
    if (screen.mark_a) {
        view->has_mark_a = 1;
        std::copy(screen.mark_a->begin(), screen.mark_a->end(), view->mark_a);
    }
    if (screen.mark_b) {
        view->has_mark_b = 1;
        view->mark_b = *screen.mark_b;
    }
    Quillmoor::MapTravelState travel;
    // No lamp has been chosen at this point, so the check runs as if one were lit and reports the
    // obstacles that hold for travel in general. Whether a given lamp is lit is in its own row
    // below.
    travel.lamp_lit = true;
    travel.player_ready = screen.open;
    travel.down = screen.travel_byte != 0;
    travel.boss_fight = screen.travel_word != 0;
    travel.travelling = screen.travelling;
    view->travel_check = static_cast<int32_t>(Quillmoor::MapTravelCheck(travel));
    Quillmoor::PartyPanelView panel;
    // The party is an extra: when the panel can't be read, the members and the stain stay empty
    // and the map is still returned.
    if (Quillmoor::ReadPartyPanel(panel)) {
        for (const Quillmoor::PanelViewMember& member : panel.members) {
            if (view->member_count == 4) {
                break;
            }
            qmcoop_map_member& row = view->members[view->member_count++];
            CopyText(row.name, member.shown_name);
            CopyText(row.board_name, member.board_name);
            row.map = member.map;
            // A member without a known position still gets a row; has_position separates that from
            // a real position at the origin.
            if (member.position) {
                row.has_position = 1;
                std::copy(member.position->begin(), member.position->end(), row.position);
            }
            row.state = member.state;
        }
        // A stain on map 0 means there is none.
        if (panel.stain.map != 0) {
            view->has_stain = 1;
            view->stain_map = panel.stain.map;
            std::copy(panel.stain.position.begin(), panel.stain.position.end(), view->stain);
            // The count is unsigned but the record's field is signed, so it is capped: 3000000000
            // becomes 2147483647 instead of turning negative.
            view->echoes = static_cast<int32_t>(std::min<uint32_t>(panel.stain.echoes, 0x7FFFFFFFu));
        }
    }
    for (const uint32_t area : screen.areas) {
        if (view->area_count == 24) {
            break;
        }
        view->areas[view->area_count++] = area;
    }
    for (const Quillmoor::MapLamp& lamp : Quillmoor::MapLamps()) {
        if (view->lamp_count == 80) {
            break;
        }
        qmcoop_map_lamp& row = view->lamps[view->lamp_count++];
        row.id = lamp.id;
        row.map = lamp.map;
        // x and y form the position pair, and z goes into the separate `third` field.
        row.position[0] = lamp.x;
        row.position[1] = lamp.y;
        row.third = lamp.z;
        // The lit lamps come as a list of ids, so each lamp is searched for in it; one that is not
        // listed counts as unlit.
        row.lit = std::find(screen.lit_lamps.begin(), screen.lit_lamps.end(), lamp.id) != screen.lit_lamps.end();
        row.name = Quillmoor::LampNameId(lamp.id);
    }
    return 1;
}

int32_t qmcoop_team_load_view(qmcoop_team_load* view) {
    const std::vector<Coop::TeamLoadRow> rows = Coop::TeamLoadView();
    // On 0 the view is left as it was, not cleared as in the neighbouring entries, so callers must
    // not read it then.
    if (rows.empty() || view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    for (const Coop::TeamLoadRow& row : rows) {
        if (view->count == 5) {
            break;
        }
        qmcoop_team_load_row& out = view->rows[view->count++];
        CopyText(out.name, row.name);
        out.done = row.done;
        out.total = row.total;
        out.stage = row.stage;
    }
    return 1;
}

int32_t qmcoop_invasion_view(qmcoop_invasion* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    if (!Coop::TeamModeOn()) {
        return 0;
    }
    const Coop::InvasionView invasion = Coop::InvasionViewNow();
    // An invasion without a kind or without its first value is not shown, and the view stays
    // zeroed.
    if (invasion.kind == 0 || invasion.first == 0) {
        return 0;
    }
    // Kind 1 stays 1, and any other kind that gets this far becomes 2.
    view->kind = invasion.kind == 1 ? 1 : 2;
    view->first = invasion.first;
    view->second = invasion.second;
    view->value = invasion.value;
    const std::string name = Coop::CharacterNameOf(invasion.member);
    // Falls back to the member key while no character name is known, so the row is not blank.
    CopyText(view->name, name.empty() ? invasion.member : name);
    return 1;
}

int32_t qmcoop_team_travel_view(qmcoop_team_travel* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    const std::optional<Coop::TeamTravelQuestion> question = Coop::ReadTeamTravel();
    if (!question) {
        return 0;
    }
    constexpr int32_t kUnnamedLamp = 2102962;
    view->kind = Remap(question->kind);
    view->lamp = question->lamp;
    // This one lamp has no name to look up, so it is given -1 in place of a name id.
    view->lamp_name = question->lamp == kUnnamedLamp ? -1 : Quillmoor::LampNameId(question->lamp);
    // For kind 2 the text names the member; for any other kind it names the one who asked.
    const std::string& who = question->kind == 2 ? question->member : question->asker;
    const std::string name = Coop::CharacterNameOf(who);
    CopyText(view->name, name.empty() ? who : name);
    view->time_value = question->time_value;
    view->flag = question->flag;
    view->answer = Remap(question->answer);
    return 1;
}

int32_t qmcoop_rot_view(qmcoop_rot* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    const Coop::RotView rot = Coop::ReadRotView();
    // Values that are not to be shown are dropped here, so `count` stays 0 and the entry answers
    // 0.
    if (rot.shown) {
        for (const int32_t value : rot.values) {
            if (view->count == 5) {
                break;
            }
            view->values[view->count++] = value;
        }
    }
    return view->count > 0;
}

// Builds the whole team screen record in stages. With team mode off it answers 0. Without a lobby
// state, or with the link refused, it answers 1 with `shown` at 0 and only the server and a notice
// filled in. Otherwise it sets `shown` and fills everything, so callers must test `shown` as well
// as the answer.
int32_t qmcoop_lobby_view(qmcoop_lobby* view) {
    if (view == nullptr) {
        return 0;
    }
    std::memset(view, 0, sizeof(*view));
    // 0 is a valid world row, so -1 stands for none. It is set before the first return that
    // follows the memset.
    view->current_world = -1;
    if (!Coop::TeamModeOn()) {
        return 0;
    }
    const auto [server_host, server_port] = Libraries::Np::NpHandler::GetInstance().ParseServerAddress();
    CopyText(view->server, server_host + ":" + std::to_string(server_port));
    const std::string refusal = Libraries::Net::ServerLinkRefusal();
    const std::optional<qmcoop::LobbyState> lobby = Coop::TeamLobbyState();
    // A refusal wins over a lobby state that is still held, so old lists are not shown beside the
    // refusal's notice.
    if (!lobby || !refusal.empty()) {
        CopyText(view->notice, Quillmoor::LinkRefusalNotice(refusal));
        return 1;
    }
    const std::string own = Coop::TeamLobbyMember();
    CopyText(view->own_member, own);
    view->shown = 1;
    view->team_menu_open = Coop::TeamMenuOpen();
    // TeamPlaying gives two answers, one returned and one through the reference; the local bridges
    // its bool to the record's field.
    bool playing_in_team = false;
    view->playing = Coop::TeamPlaying(playing_in_team);
    view->playing_out = playing_in_team;
    CopyText(view->notice, Quillmoor::TeamScreenNotice(lobby->notice(), Libraries::Net::ServerLinkWarning()));
    const Quillmoor::HostRules rules = Coop::ActiveHostRules();
    // The screen reads the rules by index, so the order of these six slots is part of the record's
    // format.
    view->host_rules[0] = rules.rot;
    view->host_rules[1] = rules.travel;
    view->host_rules[2] = rules.vote;
    view->host_rules[3] = rules.scale;
    view->host_rules[4] = static_cast<int32_t>(rules.tempo);
    view->host_rules[5] = rules.no_revive;
    view->death_mode = Quillmoor::TeamDeathMode(*lobby);

    // In a team, the team's world replaces the lobby's own as the current one. viewer_team stays
    // empty without a team, and then no player below is marked as a teammate or skipped.
    std::string current_world = lobby->world();
    std::string viewer_team;
    if (lobby->has_team()) {
        FillTeam(*view, lobby->team(), own);
        current_world = lobby->team().world();
        viewer_team = lobby->team().id();
    }
    for (const qmcoop::TeamWorldInfo& world : lobby->worlds()) {
        if (view->world_count == 16) {
            break;
        }
        // Must run before world_count is raised below, since the count is still the index of the
        // row about to be filled. The first match is kept. A current world beyond the sixteenth
        // row leaves -1.
        if (view->current_world < 0 && !current_world.empty() && world.id() == current_world) {
            view->current_world = view->world_count;
        }
        qmcoop_lobby_world& row = view->worlds[view->world_count++];
        CopyText(row.id, world.id());
        CopyText(row.name, Quillmoor::TeamWorldName(world));
        CopyText(row.last_played, LocalTimeText(world.last_played(), "%d %b %H:%M"));
        row.value = world.aux_b();
        CopyText(row.created, LocalTimeText(world.created(), "%d %b %Y"));
        std::string characters;
        for (const std::string& character : world.characters()) {
            // The separator goes in front of each name but the first, so two characters read "Ann,
            // Bo".
            characters += (characters.empty() ? "" : ", ") + character;
        }
        CopyText(row.characters, characters);
        // A world played by the viewer's own team is not marked. For a viewer without a team, any
        // team playing it marks it.
        row.in_use_elsewhere = !world.played_by().empty() && world.played_by() != viewer_team;
    }
    // Only the online list leaves out the viewer's teammates, who already have rows in
    // team_members. The lists below keep them, marked through same_team.
    view->online_count = CopyPlayers(view->online, lobby->online(), viewer_team, true);
    view->friend_count = CopyPlayers(view->friends, lobby->friends(), viewer_team, false);
    view->request_to_me_count = CopyPlayers(view->requests_to_me, lobby->friend_requests(), viewer_team, false);
    view->my_request_count = CopyPlayers(view->my_requests, lobby->friend_asked(), viewer_team, false);
    view->found_count = CopyPlayers(view->found, lobby->found(), viewer_team, false);
    CopyText(view->search_query, lobby->search_query());
    view->lobby_flag = lobby->quick_match();
    // A team size of 0 means none was set, and is shown as 5, the number of rows in team_members.
    view->lobby_value = lobby->team_size() == 0 ? 5 : static_cast<int32_t>(lobby->team_size());
    for (const qmcoop::OpenTeam& team : lobby->open_teams()) {
        if (view->open_team_count == 12) {
            break;
        }
        qmcoop_open_team& row = view->open_teams[view->open_team_count++];
        CopyText(row.leader_name, team.leader_name());
        CopyText(row.team, team.team());
        row.members = team.members();
        row.hunting = team.hunting();
        row.asked = team.asked();
        row.open = team.join() == 2;
    }
    for (const qmcoop::TeamAsk& ask : lobby->asks()) {
        if (view->ask_count == 8) {
            break;
        }
        qmcoop_lobby_entry& entry = view->asks[view->ask_count++];
        CopyText(entry.name, ask.name());
        CopyText(entry.member, ask.member());
    }
    for (const qmcoop::TeamInvite& invite : lobby->invites()) {
        if (view->invite_count == 8) {
            break;
        }
        qmcoop_lobby_entry& entry = view->invites[view->invite_count++];
        CopyText(entry.name, invite.from_name());
        // For an invite the `member` field carries the team's id, not a player's key as in the
        // asks above.
        CopyText(entry.member, invite.team());
    }
    return 1;
}

} // extern "C"
