#pragma once

// The online service's lobby for the hand scene: the teams the players make
// on their team screens. A member signs in with its lobby hello; a team is
// made by its leader (with a six-character code), joined by that code,
// changed by its leader (joining mode, death mode), left, and its leader
// removes a member, who is told so in its lobby's notice. Members say they are
// ready (with their save's slot); the leader's start begins the hunt in the
// party the co-op stream service answers with the team's world, and each
// ready member hears the team's start once. Every change sends each
// signed-in member its own lobby state: its team, and the others online with
// the team each is in. A member's ping and load progress go to the others of its team.
// Friends: a member searches the signed-in players by a part of their name
// or member id (no case), asks one to be its friend, and the one asked
// accepts (asking back is accepting), declines, or the asker takes its ask
// back; either friend ends a friendship. Each sees its friends, the asks it
// received and those it made, and what its last search found, each found
// player with how it stands to it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coop_world/world_services.h"

namespace CoopWorld {

class HandLobby final : public LobbyKeeper {
public:
    /// `seed` chooses the codes of the teams made.
    /// `party`: the party the started team plays in.
    HandLobby(u64 seed, std::string party) : seed_(seed), party_(std::move(party)) {}
    Sends Take(const std::string& member, const qmcoop::Envelope& envelope, s64 now) override;

    /// How many members may be in a team.
    static constexpr std::size_t kTeamSize = 4;

private:
    struct Team {
        std::string id;
        std::string code;
        std::string leader;
        std::vector<std::string> members; ///< the leader first, then in joining order
        qmcoop::Team::Join join = qmcoop::Team::INVITE_ONLY;
        u32 death_mode = 0;
        std::map<std::string, u32> ready; ///< ready members and their save slots
        bool playing = false;
        std::set<std::string> started; ///< members that heard the start
    };
    void Request(const std::string& member, const qmcoop::TeamRequest& request);
    /// The team's start, once to each ready member of a playing team.
    void Starts(Sends& sends);
    Team* TeamOf(const std::string& member);
    void Leave(const std::string& member);
    qmcoop::LobbyState StateFor(const std::string& member);
    std::string NewCode();

    u64 seed_;
    std::string party_;
    int made_ = 0;
    std::vector<std::pair<std::string, std::string>> signed_in_; ///< (member, name) in sign-in order
    std::map<std::string, Team> teams_;                          ///< by id
    std::map<std::string, std::string> notices_;                 ///< a member's notice, until its next request
    std::set<std::pair<std::string, std::string>> friends_;      ///< each friendship once, the two in order
    std::set<std::pair<std::string, std::string>> asks_;         ///< (asker, asked)
    std::map<std::string, std::string> searches_;                ///< a member's last search
};

} // namespace CoopWorld
