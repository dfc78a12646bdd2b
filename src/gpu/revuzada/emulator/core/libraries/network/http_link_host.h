#pragma once

// The host that the co-op HTTP route follows once the server link has been
// sent on to a shard. The HTTP library reads it for its requests; the server
// link sets it.

#include <string>

namespace Libraries::Http {

/// Replaces the link host (an empty text clears it).
void FollowLinkHost(std::string host);

/// Replaces `host` with the link host when one is set; else leaves it.
void FollowedHost(std::string& host);

} // namespace Libraries::Http
