#pragma once

// The plain entry points of the process's peer transport: starting it, the
// internal channels that the NP signaling, the co-op layer and the RPC bridge
// use, and the server link that the sign-in configures. The transport is made
// on first use and shut down at process exit. Addresses and ports are in
// network byte order.

#include <string>
#include <string_view>

#include "common/types.h"

namespace Libraries::Net {

/// The server link's observer: (event kind, detail), called on the
/// transport's receive thread.
using ServerLinkObserver = void (*)(std::string_view kind, const std::string& detail);

// The transport.
bool EnsureP2PTransport();
bool P2PTransportIsReady();
/// The physical UDP port, host byte order (0 before start).
u16 GetP2PConfiguredPort();
/// The address the server link advertises for this game (0 before a welcome).
u32 GetP2PAdvertisedAddr();

// Internal channels: each receive takes the oldest frame of its queue, -1 when
// it is empty; bytes beyond len are lost.
s32 P2PSignalingRecvFrom(void* buf, u32 len, u32* addr, u16* port);
s32 P2PControlRecvFrom(void* buf, u32 len, u32* addr, u16* port);
s32 P2PCoopRecvFrom(void* buf, u32 len, u32* addr, u16* port);
s32 P2PGamePacketsRecvFrom(void* buf, u32 len, u32* addr, u16* port);
s32 ServerCoopReceive(void* buf, u32 len);
s32 ServerRpcReceive(void* buf, u32 len);

/// len, or -1 without a server link or when the frame was not sent.
s32 P2PSignalingSendTo(const void* data, u32 len, u32 addr, u16 port);
s32 P2PControlSendTo(const void* data, u32 len, u32 addr, u16 port);
/// As above, and -1 while the transport is not running (it is not started here).
s32 P2PCoopSendTo(const void* data, u32 len, u32 addr, u16 port);
/// One sealed datagram of the co-op (kind 7) or RPC (kind 8) stream to the server.
bool ServerCoopSend(const void* data, u32 len);
bool ServerRpcSend(const void* data, u32 len);

// The server link.
/// Configures and (re)starts the link; nothing happens for address or port 0.
/// key_text is QM_LARKNET_SERVER_KEY (64 hex digits pin the server's key).
void ConfigureServerLink(u32 server_addr, u16 server_port, std::string account,
                         std::string password, std::string_view key_text);
void SetServerLinkBuild(std::string build);
void SetServerLinkObserver(ServerLinkObserver observer);
bool ServerLinkSwitchOn();
bool ServerLinkWelcomed();
/// True while a server link is configured: peers then count as connected
/// without the signaling handshake.
bool ConnectsPeersWithoutHandshake();
std::string ServerLinkRefusal();
std::string ServerLinkWarning();
/// Neither sends nor receives for the next ms milliseconds.
void CutServerLinkForTest(u32 ms);

} // namespace Libraries::Net
