#pragma once

// The runtime's services for the movie player (see runtime_host.cpp).

namespace Libraries::AvPlayer {

/// Makes the player's threads guest threads of the runtime, translates its
/// paths through the guest file system and reports the frames it writes.
/// RegisterLib does this first.
void UseRuntimeHost();

} // namespace Libraries::AvPlayer
