/*
 * Reads the server's lobby state and turns it into this game's next step: which slot to join with,
 * whether the team may begin, which requests to send and which notice to show. Apart from TeamGate
 * these are free functions that keep nothing between calls. The gate holds a title load: the owner
 * feeds it the lobby and the start, Tick returns a verdict, and Choose turns a decision into
 * requests. Choose sends the slot stored by the last Tick, so a Tick has to come first.
 */
#include "model/party/team_lobby.h"

namespace Core::Quillmoor {

namespace {

using Action = qmcoop::TeamRequest_Action;

constexpr int kFirstGuestSign = 7;
constexpr s64 kReadyAskInterval = 3000;
// A text shorter than 96 bytes passes whole; a longer one ends up at 92 + 3 = 95, so cutting a
// notice a second time changes nothing.
constexpr std::size_t kNoticeCutAt = 96;
constexpr std::size_t kNoticeKept = 92;

// Null stands for no team, so callers test the pointer instead of reading the empty default team
// that protobuf returns for an unset field.
const qmcoop::Team* TeamOf(const qmcoop::LobbyState& lobby) {
    return lobby.has_team() ? &lobby.team() : nullptr;
}

const qmcoop::TeamMember* FindMember(const qmcoop::Team& team, std::string_view member) {
    for (const qmcoop::TeamMember& row : team.members()) {
        if (row.member() == member) {
            return &row;
        }
    }
    return nullptr;
}

bool ReadyAndPresent(const qmcoop::TeamMember& row) {
    return row.ready() && row.state() != 0;
}

bool Leads(const qmcoop::Team* team, std::string_view member) {
    return team && team->leader() == member;
}

qmcoop::TeamRequest Request(Action action) {
    qmcoop::TeamRequest request;
    request.set_action(action);
    return request;
}

std::string_view FirstLine(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

void TeamGate::TakeStart(const qmcoop::TeamStart& taken) {
    start = taken;
}

TeamGate::Verdict TeamGate::Tick(std::string_view member, u32 load_slot, s64 now_ms) {
    Verdict verdict;
    if (!held_since) {
        held_since = now_ms;
    }
    // Stored before the early returns, because Choose puts this slot in the READY request and the
    // check below compares it with the server's row.
    slot = load_slot;
    // The start is kept, so further Ticks hand it out again until Reset. A choice of Alone
    // outranks it: the load then goes on without hold and without a start.
    if (start && !alone) {
        verdict.start = start;
        return verdict;
    }
    if (alone) {
        return verdict;
    }
    verdict.hold = true;
    const qmcoop::Team* team = lobby ? TeamOf(*lobby) : nullptr;
    const qmcoop::TeamMember* own = team ? FindMember(*team, member) : nullptr;
    // Asks when the server's row is not ready or names another save slot. The first ask goes out
    // at once, the next after 3000 ms: asked at 10000, a Tick at 12999 stays quiet and one at
    // 13000 asks. Without a lobby or an own row the load just stays held.
    if (own && (!own->ready() || own->slot() != slot) &&
        (!ready_asked_at || now_ms - *ready_asked_at >= kReadyAskInterval)) {
        ready_asked_at = now_ms;
        verdict.ask_ready = true;
    }
    return verdict;
}

// Start contains Ready: READY is queued first, then START if this member leads the team in the
// held lobby. For anyone else Start sends the same as Ready. Alone sends nothing; it sets the flag
// that lets the next Tick release the load.
std::vector<qmcoop::TeamRequest> TeamGate::Choose(Choice choice, std::string_view member) {
    std::vector<qmcoop::TeamRequest> requests;
    switch (choice) {
    case Choice::Ready:
    case Choice::Start: {
        qmcoop::TeamRequest& ready = requests.emplace_back(Request(qmcoop::TeamRequest::READY));
        ready.set_slot(slot);
        if (choice == Choice::Start && lobby && Leads(TeamOf(*lobby), member)) {
            requests.push_back(Request(qmcoop::TeamRequest::START));
        }
        break;
    }
    case Choice::Alone:
        alone = true;
        break;
    }
    return requests;
}

void TeamGate::Reset() {
    start.reset();
    held_since.reset();
    ready_asked_at.reset();
    alone = false;
}

std::string_view ChoiceWord(TeamGate::Choice choice) {
    switch (choice) {
    case TeamGate::Choice::Ready:
        return "ready";
    case TeamGate::Choice::Start:
        return "start";
    case TeamGate::Choice::Alone:
        return "alone";
    }
    return "";
}

int TeamGuestSign(const qmcoop::LobbyState& lobby, std::string_view member, std::string_view host) {
    const qmcoop::Team* team = TeamOf(lobby);
    if (!team) {
        return kFirstGuestSign;
    }
    // A sign of 0 counts as not assigned and falls through to the next rule.
    for (const qmcoop::TeamMember& row : team->members()) {
        if (row.member() == member && row.sign() != 0) {
            return static_cast<int>(row.sign());
        }
    }
    if (!host.empty() && host != member) {
        for (const qmcoop::TeamMember& row : team->members()) {
            if (row.member() == host && row.sign() != 0) {
                return static_cast<int>(row.sign());
            }
        }
    }
    // Counts the non-leading members ahead of this one. With leader L followed by A and B, A gets
    // 7 - 0 = 7 and B gets 7 - 1 = 6. The leader is skipped before the comparison and so ends at
    // the final 7.
    int count = 0;
    for (const qmcoop::TeamMember& row : team->members()) {
        if (row.member() == team->leader()) {
            continue;
        }
        if (row.member() == member) {
            return kFirstGuestSign - count;
        }
        ++count;
    }
    return kFirstGuestSign;
}

std::vector<TeamLoadMember> TeamLoadMembers(const qmcoop::LobbyState& lobby,
                                            std::string_view member) {
    std::vector<TeamLoadMember> members;
    if (const qmcoop::Team* team = TeamOf(lobby)) {
        for (const qmcoop::TeamMember& row : team->members()) {
            if (row.member() == member || ReadyAndPresent(row)) {
                members.emplace_back(row.member(), row.name());
            }
        }
    }
    return members;
}

bool TeamCanBegin(const qmcoop::LobbyState& lobby, std::string_view member) {
    const qmcoop::Team* team = TeamOf(lobby);
    if (!team) {
        return false;
    }
    if (team->playing() || team->members().empty()) {
        return true;
    }
    for (const qmcoop::TeamMember& row : team->members()) {
        // The own row is passed over, so a member who is the whole team can begin without being
        // ready.
        if (row.member() != member && !ReadyAndPresent(row)) {
            return false;
        }
    }
    return true;
}

bool TeamMemberReady(const qmcoop::LobbyState& lobby, std::string_view member) {
    const qmcoop::Team* team = TeamOf(lobby);
    const qmcoop::TeamMember* own = team ? FindMember(*team, member) : nullptr;
    return own && own->ready();
}

TeamPlayStep TeamPlayStepOf(const qmcoop::LobbyState* lobby, std::string_view party,
                            const qmcoop::TeamStart* start, std::string_view member, bool hosting,
                            std::string_view session_host) {
    if (!lobby) {
        return TeamPlayStep::None;
    }
    const qmcoop::Team* team = TeamOf(*lobby);
    const std::string_view team_party = team ? std::string_view{team->party()} : std::string_view{};
    if (!party.empty()) {
        // No team leaves team_party empty, which cannot equal a non-empty party. Past this test
        // team is therefore not null, and the lines below rely on that.
        if (party != team_party) {
            return TeamPlayStep::OutOfTeam;
        }
        if (member.empty() || team->leader().empty()) {
            return TeamPlayStep::None;
        }
        const bool leads = team->leader() == member;
        // A hosting game gets a step only after the lead has passed to another member and that
        // member hosts the session it is in; until then the result is None.
        if (hosting) {
            if (leads) {
                return TeamPlayStep::None;
            }
            return team->leader() == session_host ? TeamPlayStep::GuestOfLeader : TeamPlayStep::None;
        }
        return leads ? TeamPlayStep::LeadsNow : TeamPlayStep::None;
    }
    // The empty check does double duty: two empty party ids would otherwise match, and it ensures
    // that team is set for the FindMember call.
    if (!start || team_party.empty() || team_party != start->party()) {
        return TeamPlayStep::None;
    }
    const qmcoop::TeamMember* own = FindMember(*team, member);
    return own && own->ready() ? TeamPlayStep::JoinWhereItStands : TeamPlayStep::None;
}

std::string TeamHostOf(const qmcoop::LobbyState* lobby, const qmcoop::TeamStart& start) {
    const qmcoop::Team* team = lobby ? TeamOf(*lobby) : nullptr;
    // The lobby can name a newer leader than the start does, so it wins, but only for the same
    // team id.
    if (team && team->id() == start.team() && !team->leader().empty()) {
        return team->leader();
    }
    return start.host();
}

std::vector<qmcoop::TeamRequest> TeamJoinHuntRequests(const qmcoop::LobbyState& lobby,
                                                      std::string_view member,
                                                      std::string_view accept_team, u32 slot,
                                                      std::string_view character) {
    std::vector<qmcoop::TeamRequest> requests;
    const qmcoop::Team* team = TeamOf(lobby);
    if (!team) {
        if (accept_team.empty()) {
            return requests;
        }
        requests.emplace_back(Request(qmcoop::TeamRequest::ACCEPT)).set_team(std::string(accept_team));
    }
    // Filled in completely before anything else is appended, since growing the vector would
    // invalidate this reference.
    qmcoop::TeamRequest& ready = requests.emplace_back(Request(qmcoop::TeamRequest::READY));
    ready.set_slot(slot);
    ready.set_character(std::string(character));
    // Leads is false for a null team, so a save that has just queued ACCEPT stops at READY.
    if (Leads(team, member)) {
        if (!team->playing() && !team->world().empty()) {
            requests.emplace_back(Request(qmcoop::TeamRequest::WORLD))
                .set_world(DefaultTeamWorld(lobby, {}, false));
        }
        requests.push_back(Request(qmcoop::TeamRequest::START));
    }
    return requests;
}

std::string DefaultTeamWorld(const qmcoop::LobbyState&, std::string_view, bool) {
    return {};
}

qmcoop::TeamRequest TeamMenuRequest(Action action, std::string_view text) {
    qmcoop::TeamRequest request = Request(action);
    std::string value(text);
    switch (action) {
    case qmcoop::TeamRequest::ACCEPT:
    case qmcoop::TeamRequest::DECLINE:
    case qmcoop::TeamRequest::ASK_JOIN:
    case qmcoop::TeamRequest::ASK_CANCEL:
        request.set_team(std::move(value));
        break;
    case qmcoop::TeamRequest::WORLD:
    case qmcoop::TeamRequest::FORGET_WORLD:
    case qmcoop::TeamRequest::RESET_LAMPS:
        request.set_world(std::move(value));
        break;
    // A code that normalises is sent in canonical form, so "abc-234" goes out as ABC234. Anything
    // else is sent as typed instead of being dropped here.
    case qmcoop::TeamRequest::JOIN_CODE: {
        std::string code = QuillmoorCoop::NormalizeTeamCode(text);
        request.set_code(code.empty() ? std::move(value) : std::move(code));
        break;
    }
    case qmcoop::TeamRequest::NEW_CODE:
        break;
    case qmcoop::TeamRequest::INVITE_NAME:
        request.set_name(std::move(value));
        break;
    case qmcoop::TeamRequest::DEATH_MODE:
        request.set_death_mode(text == "1" ? 1 : 0);
        break;
    case qmcoop::TeamRequest::SEARCH:
        request.set_query(std::move(value));
        break;
    case qmcoop::TeamRequest::OPEN:
        request.set_join(text == "2"   ? qmcoop::Team::OPEN
                         : text == "1" ? qmcoop::Team::ASK
                                       : qmcoop::Team::INVITE_ONLY);
        break;
    default:
        request.set_member(std::move(value));
        break;
    }
    return request;
}

std::optional<std::string> TeamScreenWorldPick(const qmcoop::LobbyState& lobby,
                                               std::string_view member, std::string_view hint,
                                               bool fresh) {
    // A nullopt means there is no pick, while an empty string is a real pick that carries an empty
    // world id. With a team the pick is the leader's, before play and while a world is set; the
    // lobby's own world counts only without a team.
    if (const qmcoop::Team* team = TeamOf(lobby)) {
        if (team->leader() != member || team->playing() || team->world().empty()) {
            return std::nullopt;
        }
        return DefaultTeamWorld(lobby, hint, fresh);
    }
    if (lobby.world().empty()) {
        return std::nullopt;
    }
    return DefaultTeamWorld(lobby, hint, fresh);
}

std::string TeamWorldName(const qmcoop::TeamWorldInfo& info) {
    if (!info.name().empty()) {
        return info.name();
    }
    if (!info.character().empty()) {
        return info.character() + "'s world";
    }
    return "A world";
}

bool TeamDeathMode(const qmcoop::LobbyState& lobby) {
    const qmcoop::Team* team = TeamOf(lobby);
    return team && team->death_mode() == 1;
}

std::string CutNotice(std::string_view text) {
    if (text.size() < kNoticeCutAt) {
        return std::string(text);
    }
    std::string cut;
    cut.reserve(kNoticeKept + 3);
    cut.append(text.data(), kNoticeKept).append("...");
    return cut;
}

std::string LinkRefusalNotice(std::string_view reason) {
    if (reason.empty()) {
        return {};
    }
    // A reason of several lines is shown by its first line without the prefix, and a " (" in it
    // stays.
    if (reason.find('\n') != std::string_view::npos) {
        return CutNotice(FirstLine(reason));
    }
    std::string notice = "The co-op server refused this game: ";
    // The prefix takes 36 bytes, so up to 59 bytes of reason fit before CutNotice shortens the
    // text. Without a " (" find gives npos and the reason stays whole.
    notice += reason.substr(0, reason.find(" ("));
    return CutNotice(notice);
}

std::string TeamScreenNotice(std::string_view notice, std::string_view warning) {
    if (!notice.empty()) {
        return std::string(notice);
    }
    return CutNotice(FirstLine(warning));
}

qmcoop::Envelope EnvelopeOf(const qmcoop::TeamRequest& request) {
    qmcoop::Envelope envelope;
    *envelope.mutable_team_request() = request;
    return envelope;
}

qmcoop::Envelope EnvelopeOf(const qmcoop::LoadProgress& progress) {
    qmcoop::Envelope envelope;
    *envelope.mutable_load_progress() = progress;
    return envelope;
}

} // namespace Core::Quillmoor

namespace QuillmoorCoop {

std::string NormalizeTeamCode(std::string_view text) {
    constexpr std::size_t kCodeLength = 6;
    std::string code;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '-') {
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        // Tested after upper-casing, as the alphabet has no small letters. A seventh character
        // makes the code invalid instead of being cut off, while trailing blanks are skipped above
        // and do no harm.
        if (kTeamCodeAlphabet.find(c) == std::string_view::npos || code.size() == kCodeLength) {
            return {};
        }
        code += c;
    }
    return code.size() == kCodeLength ? code : std::string{};
}

std::string FormatTeamCode(std::string_view code) {
    if (code.size() != 6) {
        return std::string(code);
    }
    // ABC234 becomes "ABC 234", which NormalizeTeamCode turns back.
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

} // namespace QuillmoorCoop
