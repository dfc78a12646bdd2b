#pragma once

// The game's P2P sockets (types 6 and 10): datagram sockets addressed by a
// peer's IPv4 address and port plus a 16-bit virtual port, carried by the
// peer transport. A socket binds a virtual port in the transport, sends its
// datagrams through it, and receives from a queue that the transport's
// receive thread fills; a non-blocking eventfd is readable while datagrams
// are queued, so that the game's epoll waits on it like on a host socket.
// Only type 6 binds, connects and sends.
//
// Lock order: the general lock, then the transport's registry lock, then the
// receive lock; the transport's receive thread takes the receive lock under
// its registry lock.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <span>
#include <string>

#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/network/sockets.h"

namespace Libraries::Net {

/// The first min(n, 48) bytes as lower-case hexadecimal, no separators.
std::string HeadHex(std::span<const u8> bytes, std::size_t n);

class P2PSocket final : public Socket, public P2PPacketSink {
public:
    /// The datagrams a socket keeps; beyond that the oldest is dropped.
    static constexpr std::size_t kQueueBound = 4096;

    /// On the process's transport, or on the given one.
    P2PSocket(s32 domain, s32 type, s32 protocol);
    P2PSocket(s32 domain, s32 type, s32 protocol, P2PTransport& transport);
    ~P2PSocket() override;

    bool IsValid() const override {
        return valid.load(std::memory_order_acquire);
    }
    s32 Close() override;
    s32 SetSocketOptions(s32 level, s32 optname, const void* optval, u32 optlen) override;
    s32 GetSocketOptions(s32 level, s32 optname, void* optval, u32* optlen) override;
    s32 Bind(const OrbisNetSockaddr* addr, u32 addrlen) override;
    s32 Listen(s32 backlog) override;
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
    s32 fstat(Libraries::Kernel::OrbisKernelStat* stat) override;
    std::optional<int> Native() override;
    s32 Shutdown(s32 how) override;

    /// The transport's receive thread hands a datagram for this socket's
    /// virtual port (registry lock held).
    void EnqueuePacket(P2PDatagram datagram) override;

private:
    /// Checks of a bind, connect or send of a datagram socket's address.
    s32 CheckAddress(const OrbisNetSockaddr* addr, u32 addrlen) const;
    /// Registers the address's virtual port (0 picks one) and makes it the
    /// local address with the transport's port (general lock held).
    bool BindLocked(const OrbisNetSockaddr& address);
    s32 Receive(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from, u32* fromlen);

    P2PTransport& transport;
    std::atomic<bool> valid{true};
    bool bound = false;
    bool connected = false;
    OrbisNetSockaddr local_addr{};
    OrbisNetSockaddr peer_addr{};
    s32 sockopt_so_nbio = 0;
    s32 sockopt_so_usecrypto = 0;
    s32 sockopt_so_usesignature = 0;
    std::map<s32, s32> options;
    /// The bound virtual port for the receive log lines (network byte order).
    std::atomic<u16> own_vport{0};
    std::condition_variable receive_signal;
    std::deque<P2PDatagram> queue;
    u64 dropped = 0;
    /// Readable while the queue holds a datagram; -1 once closed.
    std::atomic<int> readiness{-1};
};

} // namespace Libraries::Net
