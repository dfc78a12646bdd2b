#pragma once

// A matching room on the online service's fake for tests of the co-op layer
// and of NpMatching2: the process's one NpHandler signed in as a given online
// id against a fake service that keeps rooms, the process's peer transport
// given a server link (so room members count as connected once their address
// is known), and the game's side of the room driven through the matching
// library's entry points. The room's other members are scripted on the fake.

#include <memory>
#include <string>
#include <vector>

#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "larknet/fake_service.h"

namespace NpTest {

using Libraries::Np::NpMatching2::RoomPeerAddress;

/// Signs the process's user in as `online_id` against the fake (once per
/// process: the first call decides the id), leaving the peer transport's
/// server link as it is; true when signed in.
bool SignInAs(const std::string& online_id);

class RoomRig {
public:
    /// Signs the process's user in as `online_id` (the first rig of the
    /// process decides it: the user is read once).
    explicit RoomRig(const std::string& online_id);
    ~RoomRig();
    RoomRig(const RoomRig&) = delete;
    RoomRig& operator=(const RoomRig&) = delete;

    /// The game creates a room of its own (it owns it); false on a failure.
    bool CreateRoom();
    /// A scripted member owns a room at that address, and the game joins it.
    bool JoinRoomOf(const std::string& owner_npid, RoomPeerAddress owner);
    /// The room's other members become exactly these (joins and leaves of
    /// scripted members, through the service's room events); true once
    /// `GetActiveRoomPeers` lists exactly them (bounded wait). A game not in a
    /// room yet creates one first.
    bool SetRoomPeers(const std::vector<RoomPeerAddress>& peers);
    /// The game leaves its room; true once no peer is listed.
    bool Leave();

    LarkNetTest::FakeService& Service() { return *service_; }
    u64 RoomId() const { return room_; }
    u16 ContextId() const { return ctx_; }

private:
    bool WaitForRequest(u16 event);
    bool WaitForPeers(const std::vector<RoomPeerAddress>& peers);

    LarkNetTest::FakeService* service_ = nullptr;  ///< the process's, kept for the process
    u16 ctx_ = 0;
    u64 room_ = 0;
    struct Scripted {
        std::string npid;
        RoomPeerAddress where;
        u16 member_id = 0;
    };
    std::vector<Scripted> scripted_;
    int next_name_ = 0;
};

/// Dotted text and host-order port of a room peer (network byte order).
LarkNetTest::MemberAddress MemberAddressOf(RoomPeerAddress peer);

} // namespace NpTest
