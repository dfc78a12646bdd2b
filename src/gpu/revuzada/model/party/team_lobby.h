#pragma once

// The team lobby as this game reads it: the co-op server keeps the teams and
// sends the whole lobby as a `qmcoop::LobbyState`; the rules here say what it
// means for this game (the player slot a guest joins with, who loads with the
// team, whether the team may begin, which requests the team screen and the
// menu send, which notice the team screen shows). `TeamGate` holds the title
// screen's load of a save until the team screen has decided.
//
// Plain values and pure functions: times come in as steady milliseconds, and
// the owner serialises every call on its one gate under its own team lock.
// Member ids are the players' online ids as the server uses them; a member is
// found by walking the team's members in the server's order and comparing ids
// byte for byte (the first match counts).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

class TeamGate {
public:
    /// The user's choice on the team screen (also the word logged for it).
    enum class Choice : u32 {
        Ready = 0,
        Start = 1,
        Alone = 2,
    };

    struct Verdict {
        bool hold = false;                       ///< the title load waits for the team screen
        std::optional<qmcoop::TeamStart> start;  ///< the start the load goes into
        bool ask_ready = false;                  ///< send the requests of Choose(Ready) now
    };

    /// Keeps a copy of the start, replacing one held before.
    void TakeStart(const qmcoop::TeamStart& start);
    /// Called each time the title load of save `slot` asks whether it may go
    /// on; `member` is this player's member id.
    Verdict Tick(std::string_view member, u32 slot, s64 now_ms);
    /// The requests for the user's choice, to be sent in list order.
    std::vector<qmcoop::TeamRequest> Choose(Choice choice, std::string_view member);
    /// Back at the title: drops the held start and both times, clears alone;
    /// the lobby and the slot stay.
    void Reset();

    /// True from the first Tick after a Reset: the team screen is deciding.
    bool Active() const { return held_since.has_value(); }

    /// The last lobby state from the server; the owner writes it whenever one
    /// arrives.
    std::optional<qmcoop::LobbyState> lobby;
    std::optional<qmcoop::TeamStart> start;
    std::optional<s64> held_since;
    std::optional<s64> ready_asked_at;
    u32 slot = 0;
    bool alone = false;
};

/// The word logged for a choice: "ready", "start" or "alone" ("" for another value).
std::string_view ChoiceWord(TeamGate::Choice choice);

/// What a game in a started team does next (`TeamPlayStepOf`).
enum class TeamPlayStep : u8 {
    None = 0,
    JoinWhereItStands = 1, ///< this save joins the started team where it stands
    OutOfTeam = 2,         ///< the team plays in another party than this game
    LeadsNow = 3,          ///< this member leads the team now
    GuestOfLeader = 4,     ///< the leader hosts the session: this game is its guest again
};

/// A member that loads with the team: (member id, display name).
using TeamLoadMember = std::pair<std::string, std::string>;

/// The player slot this game joins the team's session with: its own assigned
/// slot, else the session host's, else 7 minus its place among the members
/// who do not lead; 7 without a team or when it is not a member.
int TeamGuestSign(const qmcoop::LobbyState& lobby, std::string_view member, std::string_view host);

/// This player and every other member that is ready and present, in member order.
std::vector<TeamLoadMember> TeamLoadMembers(const qmcoop::LobbyState& lobby,
                                            std::string_view member);

/// The team may begin: it plays already, has no members, or every member
/// other than this player is ready and present.
bool TeamCanBegin(const qmcoop::LobbyState& lobby, std::string_view member);

bool TeamMemberReady(const qmcoop::LobbyState& lobby, std::string_view member);

/// `party` is the play party this game is in (empty for none); `hosting` says
/// this game has been hosting the team's session, `session_host` is the host
/// of the session it is in.
TeamPlayStep TeamPlayStepOf(const qmcoop::LobbyState* lobby, std::string_view party,
                            const qmcoop::TeamStart* start, std::string_view member, bool hosting,
                            std::string_view session_host);

/// The lobby team's leader when that team is the one that starts, else the
/// start's host.
std::string TeamHostOf(const qmcoop::LobbyState* lobby, const qmcoop::TeamStart& start);

/// The requests with which a save joins the hunt from the title: ACCEPT (only
/// without a team and with a team to accept; without either nothing at all),
/// READY, and for the leader WORLD (a team not playing with a world) and START.
std::vector<qmcoop::TeamRequest> TeamJoinHuntRequests(const qmcoop::LobbyState& lobby,
                                                      std::string_view member,
                                                      std::string_view accept_team, u32 slot,
                                                      std::string_view character);

/// The world a team defaults to: always the empty id, which picks no stored
/// world (the team starts a new world from the leader's save).
std::string DefaultTeamWorld(const qmcoop::LobbyState& lobby, std::string_view hint, bool fresh);

/// The request for one action of the team menu, with `text` in the field the
/// action uses.
qmcoop::TeamRequest TeamMenuRequest(qmcoop::TeamRequest_Action action, std::string_view text);

/// The world the team screen sends (as a WORLD request) when a title load
/// goes on, or none.
std::optional<std::string> TeamScreenWorldPick(const qmcoop::LobbyState& lobby,
                                               std::string_view member, std::string_view hint,
                                               bool fresh);

/// The world's name, else "<character>'s world", else "A world".
std::string TeamWorldName(const qmcoop::TeamWorldInfo& info);

/// Death mode is on: the lobby's team has field 11 equal to 1.
bool TeamDeathMode(const qmcoop::LobbyState& lobby);

/// The server link's refusal as a notice: the first line of a reason with a
/// line feed, else "The co-op server refused this game: " and the reason cut
/// before its first " ("; cut to 95 bytes. Empty for an empty reason.
std::string LinkRefusalNotice(std::string_view reason);

/// The lobby's notice whole, else the first line of the link's warning cut
/// to 95 bytes.
std::string TeamScreenNotice(std::string_view notice, std::string_view warning);

/// A text of 96 bytes or more becomes its first 92 bytes and "..." (95 bytes).
std::string CutNotice(std::string_view text);

/// The envelopes that carry a team request and a load progress to the server.
qmcoop::Envelope EnvelopeOf(const qmcoop::TeamRequest& request);
qmcoop::Envelope EnvelopeOf(const qmcoop::LoadProgress& progress);

} // namespace Core::Quillmoor

namespace QuillmoorCoop {

/// The 32 characters of a team code: no 0, 1, I or O.
inline constexpr std::string_view kTeamCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

/// The canonical form of a typed team code: blanks, tabs and '-' dropped,
/// a to z upper-cased, exactly six characters of the alphabet; else empty.
std::string NormalizeTeamCode(std::string_view text);

/// A code of exactly six characters shown with a blank after its third; any
/// other length unchanged.
std::string FormatTeamCode(std::string_view code);

} // namespace QuillmoorCoop
