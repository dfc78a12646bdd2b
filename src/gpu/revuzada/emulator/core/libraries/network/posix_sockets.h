#pragma once

// The game's IPv4 stream, datagram and raw sockets over host sockets. Every
// IPv4 destination is put to the peer firewall first. Levels, options and
// flags reach the host by name, never by the console's numbers: time-outs
// become the host's time records (read back in milliseconds), the linger
// record is set whole, and sends never raise SIGPIPE.

#include "emulator/core/libraries/network/host_socket.h"

struct sockaddr_in;

namespace Libraries::Net {

/// A host option level and name.
struct HostOption {
    int level;
    int name;
};
/// The host option of a console level and option that reach the host by name.
std::optional<HostOption> HostOptionOf(s32 level, s32 optname);

/// The host form of a console IPv4 address; false (nothing written) for
/// another family.
bool ToHostIpv4(const OrbisNetSockaddr& from, sockaddr_in& to);
/// The console form of a host IPv4 address (length byte 0).
void FromHostIpv4(const sockaddr_in& from, OrbisNetSockaddr& to);

class PosixSocket final : public HostSocket {
public:
    /// Opens a host socket of the console family, type and protocol; a
    /// family or type the host cannot stand for leaves the socket invalid.
    PosixSocket(s32 domain, s32 type, s32 protocol);
    /// Around an accepted host socket, of the listener's type.
    PosixSocket(int fd, s32 type);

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
    s32 SetStored(s32& field, const void* optval, u32 optlen);
    s32 GetStored(s32 field, void* optval, u32* optlen);

    s32 sockopt_so_connecttimeo = 0;
    s32 sockopt_so_reuseport = 0;
    s32 sockopt_so_onesbcast = 0;
    s32 sockopt_so_usecrypto = 0;
    s32 sockopt_so_usesignature = 0;
    s32 sockopt_so_nbio = 0;
    s32 sockopt_ip_ttlchk = 0;
    s32 sockopt_ip_maxttl = 0;
    s32 sockopt_tcp_mss_to_advertise = 0;
};

} // namespace Libraries::Net
