#pragma once

// NpMatching2's hold on the online service: the signed-in client NpHandler
// gives it after each sign-in, the replies of the service that belong to it,
// and the look-up of another player's signaling address (the address and UDP
// port the peer transport reaches that player at) by online id.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "emulator/larknet/packet.h"

namespace LarkNet {
class LarkNetClient;
}
namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpMatching2 {

/// Adds the library's 58 entry points under their NIDs (start-up's
/// registration of the network libraries).
void RegisterLib(Core::Loader::SymbolsResolver* sym);

/// A connected member of the current room: IPv4 address and port in network
/// byte order, as the peer transport takes them.
struct RoomPeerAddress {
    u32 address = 0;
    u16 port = 0;
    bool operator==(const RoomPeerAddress&) const = default;
};

/// The connected peers of every context's current room, as the connect
/// thread last published them (a copy; empty outside a room).
std::vector<RoomPeerAddress> GetActiveRoomPeers();
/// Some context is in a room it owns.
bool OwnsItsRoom();
/// Some context owns its room and the room lists a member other than this
/// game and the room's previous owner.
bool OwnedRoomHasOthers();
/// The room owner's peer address: the owner of the create/join reply, then
/// of the owner-changed events. None while this game owns its room, outside a
/// room, or while the owner's address is not known.
std::optional<RoomPeerAddress> RoomOwnerPeer();

/// How long a look-up waits for the service's answer.
inline constexpr int kSignalingInfoWaitMs = 5000;

/// Replaces the client matching and the look-ups go through (NpHandler, after
/// every successful sign-in) and gives NpSignaling the peer transport's
/// hooks, this library's peer resolver (when the service offers matching) and
/// the matching endpoint; null takes all of it away. A client other than the
/// one before drops every request still waiting for a reply. `host` is the
/// service's host text, used for the endpoint when the client knows no
/// address; the endpoint's UDP port is `port` + 1 (0 while matching is off).
void SetMmLarkNetClient(std::shared_ptr<LarkNet::LarkNetClient> client, std::string_view host = {},
                        u16 port = 0);
/// Takes the client away and empties NpSignaling's hooks and resolver.
void ClearMmLarkNetClient();
/// Takes the client away when it is this one (its user signed out).
void ForgetMmLarkNetClient(const LarkNet::LarkNetClient* client);
/// Sets the matching endpoint (network byte order); the port is kept only
/// while the service offers matching. NpSignaling is given the pair.
void SetMmServerEndpoint(u32 addr, u16 port);
u32 GetMmServerAddr();
u16 GetMmServerUdpPort();
bool IsMmClientRunning();

/// A reply of the service: true when it is one of this library's (the client's
/// reply listener hands every reply here first).
bool OnMatchingReply(LarkNet::CommandType command, u64 packet_id, LarkNet::ErrorType error,
                     const std::vector<u8>& payload);

/// Asks the service for the signaling address of the player with that online
/// id and waits for the answer. True with the IPv4 address and port in
/// network byte order; false (nothing written) without a signed-in client
/// with matching enabled, on a time-out, a service error, a bad reply or an
/// unusable address.
bool RequestSignalingInfos(std::string_view online_id, u32* addr, u16* port);

} // namespace Libraries::Np::NpMatching2
