#pragma once

// The RPC bridge: in server-link mode the online-service client does not open
// its own connection to the service. It connects to 127.0.0.1 on the bridge's
// port instead, and the bridge carries that byte stream, unchanged, as RPC
// tunnel messages (open, data, close) over the server link's RPC channel
// (server-link kind 8) to the relay server, and the server's bytes back.
//
// The bridge speaks to the service as the signed-in player, so it takes a
// connection only from a socket of this process; any other is closed at once
// with a log line. A new connection of this process replaces the current one.
//
// One bridge per process, on one thread of its own that runs until exit; at
// exit the thread is stopped and joined before the peer transport shuts down.

namespace Libraries::Net {

/// Starts the bridge once: the listening port on 127.0.0.1, 0 when no
/// listener could be made (a later call tries again). Later calls return the
/// same port and start nothing. Any thread.
int StartRpcBridge();

} // namespace Libraries::Net
