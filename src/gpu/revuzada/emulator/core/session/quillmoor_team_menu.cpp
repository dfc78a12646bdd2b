/*
 * Keeps the open state of the team menu, publishes lobby data for other threads, and turns menu
 * choices into team requests. Closing the menu back into the game's own menu stamps a time, which
 * TeamMenuBackPressed turns into a short window for the pad reader. The publish functions copy
 * lobby and team state, tidy the names and pass the result to the view setters. JoinTheHunt and
 * ReportRot end in lobby_outbox, and both first check the team state under team_mutex.
 */
#include "emulator/core/session/quillmoor_team_menu.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/party/team_lobby.h"

namespace Core::Quillmoor::Coop {

namespace {

struct TeamMenuBack {
    // Steady clock time of the close; it means something only while to_game_menu is true.
    s64 closed_ms = 0;
    bool to_game_menu = false;
};

std::atomic<bool> team_menu_open{false};
std::mutex team_back_mutex;
// Kept from the opening call, because the closing call's own from_game_menu is ignored.
bool team_menu_from_page = false; // team_back_mutex
TeamMenuBack team_menu_back;      // team_back_mutex
std::mutex reported_rot_mutex;
// No value means nothing was reported yet; an empty list is a report without penalties.
std::optional<std::vector<u32>> reported_rot; // reported_rot_mutex

/// Cuts the name in place; counts the cut ones.
void CutViewName(std::string* name, int& cut_names) {
    bool cut = false;
    std::string shorter = CutToCharacters(*name, kLobbyViewNameChars, cut);
    if (cut) {
        *name = std::move(shorter);
        ++cut_names;
    }
}

} // namespace

std::string CutToCharacters(std::string_view text, std::size_t most, bool& cut) {
    cut = false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only bytes that begin a character count, and the cut needs one character beyond the
        // limit, so a text of exactly `most` characters comes back whole. "héllo" cut to 2 stops
        // at byte 3, where the first l begins, and gives "hé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == most) {
                cut = true;
                return std::string(text.substr(0, i));
            }
            ++chars;
        }
    }
    return std::string(text);
}

void SwitchTeamMenu(bool open, bool from_game_menu) {
    // The exchange lets only the caller that really changes the state go on, so two closes at once
    // stamp one time.
    if (team_menu_open.exchange(open) == open) {
        return;
    }
    bool origin = from_game_menu;
    {
        const std::lock_guard lock(team_back_mutex);
        if (open) {
            team_menu_from_page = from_game_menu;
        } else {
            origin = team_menu_from_page;
            // A close back to the port's menu overwrites any earlier stamp, which ends a press
            // window still running.
            team_menu_back = {origin ? SteadyMilliseconds() : 0, origin};
        }
    }
    LOG_INFO("Debug", "Co-op team menu: the team screen is {} the {}", open ? "open from" : "closed back to",
             origin ? "game's System menu" : "port's Insert menu");
}

bool TeamMenuOpen() {
    return team_menu_open.load();
}

void SetTeamMenuOpen(bool open) {
    team_menu_open.store(open);
    if (!open) {
        // A close by this path also drops the pending Circle press, so none reaches the title
        // after the play ends.
        const std::lock_guard lock(team_back_mutex);
        team_menu_back = {};
    }
}

bool TeamMenuBackPressed() {
    const std::lock_guard lock(team_back_mutex);
    if (!team_menu_back.to_game_menu) {
        return false;
    }
    const s64 since = SteadyMilliseconds() - team_menu_back.closed_ms;
    // Closed at 1000 ms, this is true from 1100 up to 1249. Asking does not use the window up:
    // each call within it gets true.
    return since >= kTeamMenuBackFromMs && since < kTeamMenuBackUntilMs;
}

void PublishLobbyViews(const qmcoop::LobbyState& state, const std::string& member, const std::string& name) {
    qmcoop::LobbyState shown = state;
    int cut_names = 0;
    std::map<std::string, std::string> names;
    for (qmcoop::LobbyPlayer& player : *shown.mutable_online()) {
        CutViewName(player.mutable_name(), cut_names);
        if (!player.member().empty()) {
            names[player.member()] = player.name();
        }
    }
    if (shown.has_team()) {
        for (qmcoop::TeamMember& entry : *shown.mutable_team()->mutable_members()) {
            CutViewName(entry.mutable_name(), cut_names);
            if (!entry.member().empty()) {
                // Team entries come after the online list, so for a member in both the team's name
                // is the one kept.
                names[entry.member()] = entry.name();
            }
        }
    }
    if (cut_names > 0) {
        LOG_WARNING("Debug", "Co-op team lobby: {} names of the lobby state were over {} characters: cut", cut_names,
                    kLobbyViewNameChars);
    }
    if (!member.empty()) {
        // Written last, so this player's local name replaces whatever the lobby listed for the
        // same member.
        names[member] = name;
    }
    SetCharacterNames(std::move(names));
    SetTeamLobbyMember(member);
    SetTeamLobbyState(std::move(shown));
}

void PublishTeamViews() {
    bool playing = false;
    bool in_team_party = false;
    std::string member;
    {
        const std::lock_guard lock(team_mutex);
        playing = lobby_playing;
        in_team_party = lobby_playing && !team_party.empty();
        member = lobby_member;
    }
    SetTeamPlaying(playing, in_team_party);
    SetTeamLobbyMember(std::move(member));
}

void JoinTheHunt(std::string_view invitation) {
    const int character = character_slot.load();
    const u32 slot = character >= 1 ? static_cast<u32>(character) : 0;
    std::size_t count = 0;
    {
        // The check and the append share one lock, so no team start can slip between them, and the
        // requests stay next to each other in order.
        const std::lock_guard lock(team_mutex);
        if (!lobby_playing || !team_party.empty() || !team_gate) {
            return;
        }
        const std::vector<qmcoop::TeamRequest> requests =
            TeamJoinHuntRequests(*team_gate, lobby_member, invitation, slot, lobby_name);
        for (const qmcoop::TeamRequest& request : requests) {
            lobby_outbox.push_back(EnvelopeOf(request));
        }
        count = requests.size();
    }
    LOG_INFO("Debug", "Co-op team menu: this save joins the hunt ({} requests, slot {}{})", count, slot,
             invitation.empty() ? "" : ", the invitation accepted");
}

std::optional<std::vector<u32>> TakeKeptRot() {
    const std::lock_guard lock(kept_rot_mutex);
    return std::exchange(kept_rot, std::nullopt);
}

void ReportRot(std::span<const u32> penalties) {
    {
        const std::lock_guard lock(reported_rot_mutex);
        // Stored before the team check, so ReportedRot also sees penalties reported outside a
        // team.
        reported_rot = std::vector<u32>(penalties.begin(), penalties.end());
    }
    {
        // The lock ends with this block because QueueLobby takes team_mutex again below.
        const std::lock_guard lock(team_mutex);
        if (!in_team) {
            return;
        }
    }
    qmcoop::TeamRequest request;
    request.set_action(qmcoop::TeamRequest::ROT);
    for (const u32 kind : penalties) {
        request.add_rot(kind);
    }
    QueueLobby(EnvelopeOf(request));
}

std::optional<std::vector<u32>> ReportedRot() {
    const std::lock_guard lock(reported_rot_mutex);
    return reported_rot;
}

} // namespace Core::Quillmoor::Coop
