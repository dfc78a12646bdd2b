#pragma once

// Host overrides: a table, read once from host_overrides.json, that redirects
// the Http library's connections by host (and optionally scheme, port and path
// prefix); and the link host, which redirected connections and the co-op
// route follow once the server link has been sent on to a shard.

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/types.h"

namespace Libraries::Http {

struct HostOverrideTarget {
    std::string scheme;  ///< "http", "https" or empty
    std::string host;
    u16 port = 0;  ///< 0 when the target names no usable port
};

using HostOverrideTable = std::unordered_map<std::string, HostOverrideTarget>;

/// Reads a target: [scheme "://"] host [":" port].
HostOverrideTarget ParseHostOverrideTarget(std::string_view text);

/// Parses the file's text (strict JSON: a comment is a parse error). Errors
/// are logged; a bad file gives an empty table, a bad member is skipped.
HostOverrideTable ParseHostOverridesJson(const std::string& text);

/// Reads LARKSPUR_HTTP_HOST_OVERRIDES_JSON's file, or host_overrides.json in
/// the user folder. A file that cannot be opened gives an empty table.
HostOverrideTable LoadHostOverrideState();

/// The process's table, loaded on the first call.
const HostOverrideTable& GetHostOverrideState();

/// Looks a connection target up (path-prefixed keys, then exact keys, then
/// "*") in `table` and rewrites the four values when an entry matches.
bool ApplyHostOverride(const HostOverrideTable& table, std::string& scheme, std::string& host,
                       u16& port, bool& secure, std::string_view path);
/// The same on the process's table.
bool ApplyHostOverride(std::string& scheme, std::string& host, u16& port, bool& secure,
                       std::string_view path);

/// Replaces the link host (an empty text clears it).
void FollowLinkHost(std::string host);

/// Replaces `host` with the link host when one is set; else leaves it.
void FollowedHost(std::string& host);

/// `url` itself, or for an empty text the game's regional server-info URL.
const char* GameUrl(const char* url);

/// The host name of a URL: no scheme, user information, port, path, query,
/// fragment or IPv6 brackets.
std::string HostOfUrl(const std::string& url);

} // namespace Libraries::Http
