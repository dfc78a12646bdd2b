#pragma once

// The game's UNIX-family sockets and the ends of a socket pair, over host
// AF_UNIX sockets. The console's message flags reach the host by name, and
// sends never raise SIGPIPE. Socket options are not supported.

#include "emulator/core/libraries/network/host_socket.h"

struct sockaddr_un;

namespace Libraries::Net {

/// The host form of a console UNIX address; false for a path length above 104.
bool ToHostUnix(const OrbisNetSockaddrUn& from, sockaddr_un& to);
/// The console form of a host UNIX address (paths longer than 104 bytes are cut).
void FromHostUnix(const sockaddr_un& from, OrbisNetSockaddrUn& to);

class UnixSocket final : public HostSocket {
public:
    /// Opens a host AF_UNIX socket of the console type; another type leaves
    /// it invalid.
    UnixSocket(s32 type, s32 protocol);
    /// Around an accepted host socket or one end of a socket pair.
    explicit UnixSocket(int fd);

    s32 SetSocketOptions(s32 level, s32 optname, const void* optval, u32 optlen) override;
    s32 GetSocketOptions(s32 level, s32 optname, void* optval, u32* optlen) override;
    s32 Bind(const OrbisNetSockaddr* addr, u32 addrlen) override;
    s32 SendMessage(const OrbisNetMsghdr* msg, s32 flags) override;
    s32 SendPacket(const void* msg, u32 len, s32 flags, const OrbisNetSockaddr* to,
                   u32 tolen) override;
    std::shared_ptr<Socket> Accept(OrbisNetSockaddr* addr, u32* addrlen) override;
    s32 ReceiveMessage(OrbisNetMsghdr* msg, s32 flags) override;
    s32 ReceivePacket(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from,
                      u32* fromlen) override;
    s32 Connect(const OrbisNetSockaddr* addr, u32 namelen) override;
    s32 GetSocketAddress(OrbisNetSockaddr* name, u32* namelen) override;
    s32 GetPeerName(OrbisNetSockaddr* addr, u32* namelen) override;

private:
    s32 SockName(OrbisNetSockaddr* name, u32* namelen, bool peer);
    bool Stream() const;
};

} // namespace Libraries::Net
