#pragma once

// The one way into the web API library's push queue from the rest of the NP
// core: the online-service client's reader thread hands every web-API push
// notification over here, and the game's next sceNpCheckCallback delivers it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Libraries::Np::NpWebApi {

/// One push event as the online service sent it, for one console user.
struct PushEventInput {
    s32 user_id = 0;               ///< the user whose client received it
    std::string service_name;      ///< empty for events of no service
    u32 service_label = 0;         ///< carried along, never compared
    std::string data_type;
    std::string data;              ///< any length, may be empty
    std::optional<OrbisNpOnlineId> from;  ///< the sender, when the event names one
    std::optional<OrbisNpOnlineId> to;    ///< the receiver, when the event names one
    std::vector<std::pair<std::string, std::string>> extended_data;  ///< in order
};

/// Appends a copy to the push queue (any thread; never blocks on delivery).
void EnqueuePushEvent(const PushEventInput& event);

/// Takes everything queued, oldest first, and leaves the queue empty (the
/// drain's first step).
std::vector<PushEventInput> TakePushEvents();

} // namespace Libraries::Np::NpWebApi
