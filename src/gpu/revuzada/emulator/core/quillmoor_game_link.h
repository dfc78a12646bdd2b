#pragma once

// The game packet link's one process-wide record: the member ids it knows,
// one game-link peer per member, the packets received for the game, the
// members' addresses and the link's counters. Everything in it is guarded by
// its own lock.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/rules/packet_trace.h"
#include "model/wire/game_link_peer.h"

namespace Core::Quillmoor::Coop {

/// A game packet received from a member, waiting to be handed to the game.
struct InboundGamePacket {
    std::string peer;        ///< the sender's online id
    bool high_channel = false; ///< the payload's channel is 7 or more
    std::vector<u8> payload; ///< the packet exactly as the sender's game gave it
    s64 received_at = 0;     ///< steady milliseconds
};

/// A member's IPv4 address and UDP port, both in network byte order.
struct MemberAddress {
    u32 address = 0;
    u16 port = 0;
    bool operator==(const MemberAddress&) const = default;
};

struct GameLink {
    std::mutex lock;
    /// The local member's online id (empty until known).
    std::string own_id;
    /// The link's instance number: random, lowest bit set.
    u32 instance = 0;
    std::map<std::string, QuillmoorCoop::GameLinkPeer> peers;
    std::deque<InboundGamePacket> inbound;
    /// True while the member is reported silent.
    std::map<std::string, bool> silence_noted;
    std::map<std::string, MemberAddress> addresses;
    std::set<std::string> address_wanted;
    u64 taken = 0;
    u64 no_member_id = 0;
    u64 bad_payloads = 0;
    u64 handed = 0;
    u64 expired = 0;
};

/// The process's link; touched only under its lock.
extern GameLink game_link;
/// The native packet trace's mode, set by the install for the trace handlers.
extern PacketTraceMode packet_trace_mode;

/// The member's peer, made with `own_id` and `instance` when missing. The
/// caller holds the link lock.
QuillmoorCoop::GameLinkPeer& GameLinkPeerOf(const std::string& id);

} // namespace Core::Quillmoor::Coop
