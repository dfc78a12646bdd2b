#pragma once

// The peer hello (payload of peer frames of type 0x33): what a game runs, so
// that members of a room notice a different co-op build. `PeerBuildCheck`
// compares a peer's hello with this game's own and words each different
// combination once. Everything of a peer's hello is the peer's text: the
// warning escapes it for the log line.

#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/types.h"
#include "model/rules/game_fingerprint.h"

namespace Core::Quillmoor {

struct PeerHello {
    u8 protocol = 0;
    std::string build;
    u64 event_files = 0; ///< 0 when unknown
    std::string name;    ///< the sender's board name; empty in the stored own hello
    u8 world_log = 0;    ///< 1 when the sender's world log is on
    std::string fingerprint; ///< empty from older releases

    bool operator==(const PeerHello&) const = default;
};

/// u8 protocol, u8 length and the build (its first 255 bytes), u64 event files,
/// u8 length and the name (255), u8 world log, u16 length and the fingerprint
/// (65535); little-endian.
std::vector<u8> EncodePeerHello(const PeerHello& hello);
/// Also the older forms that end after the name (world log 0) or after the
/// world log byte; none for a payload cut anywhere else. Bytes after the
/// fingerprint are ignored.
std::optional<PeerHello> DecodePeerHello(std::span<const u8> payload);

/// A hello received from a transport peer. A name it carries must be the
/// board name of that peer's online id: a peer cannot greet in another
/// member's name. A hello without a name is taken (the receiver labels it by
/// the peer's address). None for a malformed payload, or a name with an
/// unknown peer id or of another member.
std::optional<PeerHello> PeerHelloFromPeer(std::span<const u8> payload, std::string_view peer_online_id);
/// "peer {address:08x}:{port}": the name of a peer whose hello has none.
std::string PeerAddressLabel(u32 address, u16 port);

/// This game's own hello: protocol 9, the identity's text and events hash, no
/// name, the world-log switch and the encoded fingerprint.
PeerHello OwnPeerHello(const BuildIdentity& identity, bool world_log, std::string fingerprint);

class PeerBuildCheck {
public:
    /// Most combinations remembered; past it the oldest is forgotten.
    static constexpr std::size_t kMostRemembered = 64;

    /// The warning text (escaped for one log line) when the peer's hello
    /// differs from `own` in a way not worded before; none otherwise.
    std::optional<std::string> Take(const PeerHello& peer, const PeerHello& own);

private:
    using Combination = std::tuple<std::string, u8, std::string, u64, u8, std::string>;

    std::set<Combination> seen_;
    std::deque<std::set<Combination>::const_iterator> order_;
};

} // namespace Core::Quillmoor
