/*
 * Keeps one process-wide copy of the host's callbacks, which stay null until SetHost replaces
 * them.
 */
#include "core/libraries/avplayer/avplayer_host.h"

namespace Libraries::AvPlayer {

namespace {

Host& Installed() {
    static Host host;
    return host;
}

} // namespace

void SetHost(const Host& host) {
    Installed() = host;
}

const Host& GetHost() {
    return Installed();
}

} // namespace Libraries::AvPlayer
