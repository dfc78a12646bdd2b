#pragma once

// Lobbies, starts and invasion messages for the party rules' tests, the short
// text of a team request, and protoc's reading of an envelope.

#include <string>
#include <vector>

#include "common/types.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace PartyTest {

struct MemberRow {
    std::string id;
    std::string name;
    int state = 2; ///< 0 offline, 1 title, 2 playing
    bool ready = false;
    u32 slot = 0;
    u32 sign = 0;
};

struct TeamShape {
    std::string id = "team-1";
    std::string leader;
    std::vector<MemberRow> members;
    bool playing = false;
    std::string world;
    std::string party;
    u32 death_mode = 0;
};

qmcoop::LobbyState LobbyWith(const TeamShape& team);
qmcoop::LobbyState LobbyWithoutTeam(const std::string& world = "");
qmcoop::TeamStart StartOf(const std::string& team, const std::string& party, const std::string& host);

/// "READY slot=3 character=Ana": the action's name and every field that is set.
std::string Describe(const qmcoop::TeamRequest& request);
std::vector<std::string> Describe(const std::vector<qmcoop::TeamRequest>& requests);

/// The text form that protoc --decode=qmcoop.Envelope prints for the encoded
/// envelope; a failure of protoc fails the test.
std::string ProtocText(const qmcoop::Envelope& envelope);

} // namespace PartyTest
