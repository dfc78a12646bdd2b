#pragma once

// Notices peers that stop sending: a peer heard at least twice falls silent
// when the quiet since it was last heard exceeds both three times its average
// gap and the silence floor; it is heard again with its next datagram, and
// forgotten after a minute of quiet. Times are steady-clock milliseconds.

#include <map>
#include <optional>
#include <vector>

#include "common/types.h"

namespace Libraries::Net {

struct SilenceChange {
    u64 peer_key = 0;
    bool silent = false; ///< true: fell silent; false: heard again
    s64 gap = 0;         ///< ms since the peer was last heard
    u64 heard_before = 0;

    bool operator==(const SilenceChange&) const = default;
};

class PeerSilence {
public:
    static constexpr s64 kDefaultFloor = 3000;
    static constexpr s64 kForgetAfter = 60001;

    struct Peer {
        s64 last_heard = 0;
        s64 average_gap = 0;
        u64 heard = 0;
        bool silent = false;
    };

    explicit PeerSilence(s64 floor_ms = kDefaultFloor) : floor(floor_ms) {}

    /// The key of a peer: its IPv4 address (network byte order) shifted left
    /// by 16, OR its port (network byte order).
    static u64 KeyOf(u32 address, u16 port) {
        return u64{address} << 16 | port;
    }

    /// A datagram from the peer; reports the end of a silent spell.
    std::optional<SilenceChange> Heard(u64 key, s64 now);
    /// Marks and reports peers that fell silent; forgets long-quiet ones.
    std::vector<SilenceChange> Check(s64 now);

    std::size_t Size() const {
        return peers.size();
    }

private:
    s64 floor;
    std::map<u64, Peer> peers;
};

} // namespace Libraries::Net
