/*
 * Builds protobuf messages from plain test rows and turns messages back into text that a failed
 * comparison can show. LobbyWith copies a TeamShape into a lobby's team, while LobbyWithoutTeam
 * leaves the team unset and fills in just the world. Describe writes a request as one short line,
 * and its list form calls it per request. ProtocText encodes an envelope with the program's own
 * encoder and has protoc read the bytes, so the two implementations check each other.
 */
#include "coop_party/party_messages.h"

#include <gtest/gtest.h>

#include "coop_wire/protoc_tool.h"
#include "model/wire/envelope.h"

namespace PartyTest {

qmcoop::LobbyState LobbyWith(const TeamShape& shape) {
    qmcoop::LobbyState lobby;
    // Calling mutable_team creates the team, so the lobby has one even when the shape is all
    // defaults.
    qmcoop::Team& team = *lobby.mutable_team();
    team.set_id(shape.id);
    team.set_leader(shape.leader);
    team.set_playing(shape.playing);
    team.set_world(shape.world);
    team.set_party(shape.party);
    team.set_death_mode(shape.death_mode);
    for (const MemberRow& row : shape.members) {
        qmcoop::TeamMember& member = *team.add_members();
        member.set_member(row.id);
        member.set_name(row.name);
        member.set_state(static_cast<qmcoop::LobbyPlayer_State>(row.state));
        member.set_ready(row.ready);
        member.set_slot(row.slot);
        member.set_sign(row.sign);
    }
    return lobby;
}

qmcoop::LobbyState LobbyWithoutTeam(const std::string& world) {
    qmcoop::LobbyState lobby;
    lobby.set_world(world);
    return lobby;
}

qmcoop::TeamStart StartOf(const std::string& team, const std::string& party, const std::string& host) {
    qmcoop::TeamStart start;
    start.set_team(team);
    start.set_party(party);
    start.set_host(host);
    return start;
}

std::string Describe(const qmcoop::TeamRequest& r) {
    std::string text = qmcoop::TeamRequest_Action_Name(r.action());
    // Empty values are skipped, so numbers and enums are passed as an empty string when they are
    // zero. A field set to zero therefore reads the same as one left unset.
    const auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            text += std::string(" ") + name + "=" + value;
        }
    };
    add("member", r.member());
    add("team", r.team());
    add("slot", r.slot() ? std::to_string(r.slot()) : "");
    add("character", r.character());
    add("world", r.world());
    add("code", r.code());
    add("name", r.name());
    add("death_mode", r.death_mode() ? std::to_string(r.death_mode()) : "");
    add("query", r.query());
    add("join", r.join() ? qmcoop::Team_Join_Name(r.join()) : "");
    return text;
}

std::vector<std::string> Describe(const std::vector<qmcoop::TeamRequest>& requests) {
    std::vector<std::string> texts;
    for (const qmcoop::TeamRequest& request : requests) {
        texts.push_back(Describe(request));
    }
    return texts;
}

std::string ProtocText(const qmcoop::Envelope& envelope) {
    const std::vector<uint8_t> bytes = QuillmoorCoop::EncodeEnvelope(envelope);
    const auto text = CoopWireTest::ProtocDecode("qmcoop.Envelope", std::string(bytes.begin(), bytes.end()));
    // A fatal ASSERT cannot be used in a function that returns a value. The test goes on after
    // this failure, hence the empty text as a fallback below.
    EXPECT_TRUE(text) << "protoc could not decode the envelope";
    return text.value_or("");
}

} // namespace PartyTest
