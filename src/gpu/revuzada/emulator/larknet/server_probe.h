#pragma once

// The server probe: is a service host reachable, and does it speak our
// protocol version? Opens a TCP connection, reads the ServerInfo packet that
// the server sends first, closes the connection and reports the outcome. It
// sends nothing, so probing a remote host reveals no secret.

#include <cstdint>
#include <string>

namespace LarkNet {

enum class ProbeStatus : std::uint32_t {
    Reachable = 0,        ///< ServerInfo read: version 1, or a body without a version
    Unreachable = 1,      ///< empty host, name not resolved, no socket, connect failed or timed out
    VersionMismatch = 2,  ///< ServerInfo carried another version (in server_version)
    BadHandshake = 3,     ///< connected, but no valid ServerInfo arrived
};

/// Two 32-bit halves of one 64-bit value, the status in the low half.
struct ProbeResult {
    ProbeStatus status = ProbeStatus::Unreachable;
    std::uint32_t server_version = 0;  ///< 0 when none was read
};
static_assert(sizeof(ProbeResult) == 8);

/// Blocks the caller: the name resolution, then the connect for at most
/// timeout_ms, then each read for at most timeout_ms. Keeps no state.
ProbeResult ProbeServer(const std::string& host, std::uint16_t port, std::uint32_t timeout_ms);

} // namespace LarkNet
