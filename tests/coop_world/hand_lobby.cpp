/*
 * Answers each envelope a member sends with the full list of envelopes to go out, keeping all
 * lobby state in memory. Take is the way in: it records a hello or hands a team request to
 * Request, then rebuilds a fresh state for every signed-in member through StateFor, and lastly
 * lets Starts add the hunt's starts. Pings and load progress skip all that and are only relayed.
 * Request changes the teams, asks, friendships, searches and notices but sends nothing itself, so
 * a change is seen only through the states built after it. A member is in one team at most, which
 * TeamOf and Leave rely on.
 */
#include "coop_world/hand_lobby.h"

#include <algorithm>
#include <cctype>

#include "model/party/team_lobby.h"

namespace CoopWorld {

namespace {

qmcoop::Envelope Wrap(qmcoop::LobbyState state) {
    qmcoop::Envelope envelope;
    *envelope.mutable_lobby_state() = std::move(state);
    return envelope;
}

} // namespace

// The time argument is not used. An envelope of a kind not handled here changes nothing, yet still
// sends everyone a state.
LobbyKeeper::Sends HandLobby::Take(const std::string& member, const qmcoop::Envelope& envelope, s64) {
    if (envelope.has_lobby_hello()) {
        // A second hello from the same member only renames its row, so it keeps its place in the
        // order and is never listed twice.
        const auto seen = std::find_if(signed_in_.begin(), signed_in_.end(),
                                       [&](const auto& row) { return row.first == member; });
        if (seen != signed_in_.end()) {
            seen->second = envelope.lobby_hello().name();
        } else {
            signed_in_.emplace_back(member, envelope.lobby_hello().name());
        }
    } else if (envelope.has_ping() || envelope.has_load_progress()) {
        // A ping, or a member's load progress, goes to the other members of the sender's team.
        Sends sends;
        // Returning early keeps frequent messages from sending out whole lobby states; a sender
        // without a team gets an empty answer.
        if (const Team* team = TeamOf(member)) {
            for (const std::string& other : team->members) {
                if (other != member) {
                    sends.emplace_back(other, envelope);
                }
            }
        }
        return sends;
    } else if (envelope.has_team_request()) {
        // A notice stands until the member asks for something else.
        notices_.erase(member);
        // The old notice is erased before this call, since Request may set a new one that has to
        // reach the states below.
        Request(member, envelope.team_request());
    }
    Sends sends;
    for (const auto& [id, name] : signed_in_) {
        sends.emplace_back(id, Wrap(StateFor(id)));
    }
    // Comes after the states, so a member whose start is in this answer still shows as TITLE in
    // them, and as PLAYING from the next answer on.
    Starts(sends);
    return sends;
}

void HandLobby::Starts(Sends& sends) {
    for (auto& [id, team] : teams_) {
        if (!team.playing) {
            continue;
        }
        for (const auto& [member, slot] : team.ready) {
            // The insert doubles as the check: it fails for a member already told. Someone who
            // turns ready after the hunt began is not in the set yet, so gets its start then,
            // while going unready and ready again brings no second one.
            if (!team.started.insert(member).second) {
                continue;
            }
            qmcoop::Envelope start;
            qmcoop::TeamStart* body = start.mutable_team_start();
            body->set_team(team.id);
            body->set_party(party_);
            body->set_host(team.leader);
            body->set_slot(slot);
            sends.emplace_back(member, start);
        }
    }
}

// The pointer goes into a map node, so it outlives changes to other teams, but not a Leave that
// empties this one.
HandLobby::Team* HandLobby::TeamOf(const std::string& member) {
    for (auto& [id, team] : teams_) {
        if (std::find(team.members.begin(), team.members.end(), member) != team.members.end()) {
            return &team;
        }
    }
    return nullptr;
}

// `member` must not refer to a string held in the team itself, as it is still read after the
// team's own copies are erased.
void HandLobby::Leave(const std::string& member) {
    Team* team = TeamOf(member);
    if (team == nullptr) {
        return;
    }
    std::erase(team->members, member);
    team->ready.erase(member);
    team->started.erase(member);
    if (team->members.empty()) {
        teams_.erase(team->id);
    } else if (team->leader == member) {
        // Members stand in joining order, so the longest-standing one takes over: with a, b, c in
        // the team and a leaving, b leads.
        team->leader = team->members.front();
    }
}

std::string HandLobby::NewCode() {
    // A code of the alphabet the players' games take, different for each seed and team.
    u64 x = seed_ * 0x9E3779B97F4A7C15ull + static_cast<u64>(++made_) * 0xBF58476D1CE4E5B9ull;
    std::string code;
    for (int i = 0; i < 6; ++i) {
        x ^= x >> 31;
        x *= 0x94D049BB133111EBull;
        code += QuillmoorCoop::kTeamCodeAlphabet[(x >> 33) % QuillmoorCoop::kTeamCodeAlphabet.size()];
    }
    return code;
}

void HandLobby::Request(const std::string& member, const qmcoop::TeamRequest& request) {
    Team* team = TeamOf(member);
    const bool leads = team != nullptr && team->leader == member;
    switch (request.action()) {
    case qmcoop::TeamRequest::CREATE: {
        if (team != nullptr) {
            return;
        }
        Team made;
        // Must run before NewCode, which raises made_: the first team reads 0 here and becomes
        // team-1, then its code is made with made_ at 1. The count never goes down, so an id is
        // not used again after its team is gone.
        made.id = "team-" + std::to_string(made_ + 1);
        made.code = NewCode();
        made.leader = member;
        made.members.push_back(member);
        teams_[made.id] = made;
        return;
    }
    case qmcoop::TeamRequest::JOIN_CODE: {
        const std::string code = QuillmoorCoop::NormalizeTeamCode(request.code());
        for (auto& [id, found] : teams_) {
            if (!code.empty() && found.code == code) {
                // Tested before the size, so giving the code of one's own full team is no error
                // and sets no notice.
                if (&found == team) {
                    return;
                }
                if (found.members.size() >= kTeamSize) {
                    notices_[member] = "That team is full";
                    return;
                }
                // Only now is the old team left, so a refused join costs the member nothing. This
                // may erase that team from the map being walked, which is why the loop returns
                // right after; `found` is another node and stays valid.
                Leave(member);
                found.members.push_back(member);
                return;
            }
        }
        notices_[member] = "No team has that code";
        return;
    }
    case qmcoop::TeamRequest::OPEN:
        if (leads) {
            team->join = request.join();
        }
        return;
    case qmcoop::TeamRequest::DEATH_MODE:
        if (leads) {
            // Any value but 1 counts as 0, so a request with 7 turns it off.
            team->death_mode = request.death_mode() == 1 ? 1 : 0;
        }
        return;
    case qmcoop::TeamRequest::REMOVE:
        // Comparing the pointers proves the target is in the leader's own team, as a member
        // without a team gives null. A leader goes by LEAVE instead.
        if (leads && request.member() != member && TeamOf(request.member()) == team) {
            Leave(request.member());
            notices_[request.member()] = "You were removed from the team";
        }
        return;
    case qmcoop::TeamRequest::LEAVE:
        Leave(member);
        return;
    case qmcoop::TeamRequest::READY:
        if (team != nullptr) {
            team->ready[member] = request.slot();
        }
        return;
    case qmcoop::TeamRequest::UNREADY:
        if (team != nullptr) {
            team->ready.erase(member);
        }
        return;
    case qmcoop::TeamRequest::FRIEND_ADD: {
        const std::string& other = request.member();
        const bool known = std::any_of(signed_in_.begin(), signed_in_.end(),
                                       [&](const auto& row) { return row.first == other; });
        // std::minmax puts the two ids in order, so a asking b and b asking a both look up (a, b).
        if (!known || other == member || friends_.contains(std::minmax(member, other))) {
            return;
        }
        if (asks_.erase({other, member}) != 0) {
            // The other had asked: now they are friends.
            asks_.erase({member, other});
            friends_.insert(std::minmax(member, other));
            return;
        }
        asks_.insert({member, request.member()});
        return;
    }
    case qmcoop::TeamRequest::FRIEND_REMOVE:
        // Serves both to end a friendship and to take back one's own ask; an ask received from the
        // other stays.
        friends_.erase(std::minmax(member, request.member()));
        asks_.erase({member, request.member()});
        return;
    case qmcoop::TeamRequest::FRIEND_DECLINE:
        asks_.erase({request.member(), member});
        return;
    case qmcoop::TeamRequest::SEARCH:
        // Only the words are kept; StateFor runs the search anew each time, so players who sign in
        // later are found too.
        searches_[member] = request.query();
        return;
    case qmcoop::TeamRequest::START:
        // The leader begins the hunt once it is ready itself.
        if (leads && team->ready.contains(member)) {
            // Only sets the flag; Take's call to Starts sends the messages.
            team->playing = true;
        }
        return;
    default:
        return;
    }
}

qmcoop::LobbyState HandLobby::StateFor(const std::string& member) {
    qmcoop::LobbyState state;
    state.set_team_size(static_cast<u32>(kTeamSize));
    const auto name_of = [&](const std::string& id) {
        // A member whose hello gave no name is shown by its member id.
        for (const auto& [row, name] : signed_in_) {
            if (row == id) {
                return name.empty() ? id : name;
            }
        }
        return id;
    };
    if (const Team* team = TeamOf(member)) {
        qmcoop::Team* out = state.mutable_team();
        out->set_id(team->id);
        out->set_leader(team->leader);
        out->set_code(team->code);
        out->set_join(team->join);
        out->set_death_mode(team->death_mode);
        out->set_playing(team->playing);
        if (team->playing) {
            out->set_party(party_);
        }
        for (const std::string& id : team->members) {
            qmcoop::TeamMember* row = out->add_members();
            row->set_member(id);
            row->set_name(name_of(id));
            row->set_state(team->started.contains(id) ? qmcoop::LobbyPlayer::PLAYING : qmcoop::LobbyPlayer::TITLE);
            if (const auto ready = team->ready.find(id); ready != team->ready.end()) {
                row->set_ready(true);
                row->set_slot(ready->second);
            }
        }
    }
    // The order decides: SELF comes first, and a friendship outranks an ask.
    const auto relation = [&](const std::string& id) {
        return id == member                                  ? qmcoop::LobbyPlayer::SELF
               : friends_.contains(std::minmax(member, id)) ? qmcoop::LobbyPlayer::FRIEND
               : asks_.contains({member, id})                ? qmcoop::LobbyPlayer::REQUEST_SENT
               : asks_.contains({id, member})                ? qmcoop::LobbyPlayer::REQUEST_RECEIVED
                                                             : qmcoop::LobbyPlayer::NONE;
    };
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const auto search = searches_.find(member);
    const std::string query = search == searches_.end() ? std::string() : lower(search->second);
    if (search != searches_.end()) {
        // Echoed as the member typed it; only the matching uses the lower-case copy.
        state.set_search_query(search->second);
    }
    // One player can land in several lists, such as found, friends and online.
    for (const auto& row : signed_in_) {
        const std::string& id = row.first;
        const qmcoop::LobbyPlayer::Relation stands = relation(id);
        const auto add = [&](qmcoop::LobbyPlayer* player) {
            player->set_member(id);
            player->set_name(name_of(id));
            player->set_state(qmcoop::LobbyPlayer::TITLE);
            player->set_relation(stands);
            if (const Team* team = TeamOf(id)) {
                player->set_team(team->id);
                player->set_team_leader(name_of(team->leader));
                player->set_team_members(static_cast<u32>(team->members.size()));
            }
        };
        // An empty query finds nobody, though find would match it everywhere. The member can find
        // itself here, but is left out of the online list below.
        if (!query.empty() && (lower(id).find(query) != std::string::npos ||
                               lower(name_of(id)).find(query) != std::string::npos)) {
            add(state.add_found());
        }
        if (stands == qmcoop::LobbyPlayer::FRIEND) {
            add(state.add_friends());
        } else if (stands == qmcoop::LobbyPlayer::REQUEST_RECEIVED) {
            add(state.add_friend_requests());
        } else if (stands == qmcoop::LobbyPlayer::REQUEST_SENT) {
            add(state.add_friend_asked());
        }
        if (id == member) {
            continue;
        }
        qmcoop::LobbyPlayer* player = state.add_online();
        player->set_member(id);
        player->set_name(name_of(id));
        player->set_state(qmcoop::LobbyPlayer::TITLE);
        if (const Team* team = TeamOf(id)) {
            player->set_team(team->id);
            player->set_team_leader(name_of(team->leader));
            player->set_team_members(static_cast<u32>(team->members.size()));
            player->set_team_join(team->join);
            player->set_team_hunting(team->playing);
        }
    }
    if (const auto notice = notices_.find(member); notice != notices_.end()) {
        state.set_notice(notice->second);
    }
    return state;
}

} // namespace CoopWorld
