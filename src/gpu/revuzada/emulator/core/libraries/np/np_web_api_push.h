#pragma once

// The web-API push queue as the NP handler sees it: the record of one push
// event of the online service and the call that queues a copy of it for the
// game's next callback check. Narrow on purpose: the handler includes only this.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Libraries::Np::NpWebApi {

/// One push event, as the online-service client received it for a user.
struct PushEventInput {
    /// The console user whose online-service client received the event.
    s32 user_id = 0;
    /// Empty for events of no service.
    std::string service_name;
    /// Carried along; neither matching nor delivery uses it.
    u32 service_label = 0;
    std::string data_type;
    /// Bytes of any length; may be empty.
    std::string data;
    /// The sender and the receiver: present only when the service named one,
    /// holding its first 16 characters.
    std::optional<OrbisNpOnlineId> from;
    std::optional<OrbisNpOnlineId> to;
    /// Key and value texts, in the service's order.
    std::vector<std::pair<std::string, std::string>> extended_data;
};

/// Appends a copy to the push queue under the queue's lock and returns.
void EnqueuePushEvent(const PushEventInput& event);

/// Takes everything queued, oldest first, and leaves the queue empty.
std::vector<PushEventInput> TakePushEvents();

} // namespace Libraries::Np::NpWebApi
