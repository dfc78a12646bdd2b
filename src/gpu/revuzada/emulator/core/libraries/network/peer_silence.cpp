#include "emulator/core/libraries/network/peer_silence.h"

#include <algorithm>

namespace Libraries::Net {

std::optional<SilenceChange> PeerSilence::Heard(u64 key, s64 now) {
    Peer& peer = peers[key];
    std::optional<SilenceChange> change;
    if (peer.silent) {
        peer.silent = false;
        change = SilenceChange{key, false, now - peer.last_heard, peer.heard};
    }
    if (peer.heard > 0) {
        const s64 gap = now - peer.last_heard;
        peer.average_gap = peer.average_gap == 0 ? gap : (7 * peer.average_gap + gap) / 8;
    }
    peer.last_heard = now;
    ++peer.heard;
    return change;
}

std::vector<SilenceChange> PeerSilence::Check(s64 now) {
    std::vector<SilenceChange> changes;
    for (auto it = peers.begin(); it != peers.end();) {
        Peer& peer = it->second;
        const s64 gap = now - peer.last_heard;
        if (gap >= kForgetAfter) {
            it = peers.erase(it);
            continue;
        }
        if (!peer.silent && peer.heard >= 2 && gap > std::max(3 * peer.average_gap, floor)) {
            peer.silent = true;
            changes.push_back({it->first, true, gap, peer.heard});
        }
        ++it;
    }
    return changes;
}

} // namespace Libraries::Net
