/*
 * Turns socket calls into frames on a shared P2PTransport, and frames that arrive for a virtual
 * port back into reads. A send starts the transport, binds the socket if it has no virtual port
 * yet, picks a destination and passes one payload to SendFrame. In the other direction the
 * transport calls EnqueuePacket, which fills a bounded queue and raises an eventfd, and Receive
 * drains both. m_mutex guards the addresses, state flags and options, while receive_mutex guards
 * the queue, the non-blocking flag and the moment Close clears valid.
 */
#include "emulator/core/libraries/network/p2p_sockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/string_util.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr u32 kMaxPayload = P2PTransport::kMaxSealedFramePayload;
constexpr u32 kLoggedPerClass = 3000;
constexpr std::size_t kLargeDatagram = 200;

// Datagrams counted for the info lines, by size class, for the whole process
// and both directions.
std::atomic<u32> g_logged_small{0};
std::atomic<u32> g_logged_large{0};

// Counts a datagram in its size class and tells whether it still gets an info line. fetch_add
// returns the count before this one, so calls 1 to 3000 of a class pass and the 3001st does not.
// With two counters, a stream of 100-byte datagrams cannot use up the lines of those of 200 bytes
// or more.
bool CountForLog(std::size_t size) {
    auto& counter = size >= kLargeDatagram ? g_logged_large : g_logged_small;
    return counter.fetch_add(1, std::memory_order_relaxed) < kLoggedPerClass;
}

s64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Options whose value SetSocketOptions stores so that GetSocketOptions can return it later. The
// setter accepts other options without keeping them, and the getter then answers ENOPROTOOPT,
// apart from the type and error options that it answers itself.
bool IsKeptOption(s32 optname) {
    switch (optname) {
    case ORBIS_NET_SO_REUSEADDR:
    case ORBIS_NET_SO_KEEPALIVE:
    case ORBIS_NET_SO_BROADCAST:
    case ORBIS_NET_SO_REUSEPORT:
    case ORBIS_NET_SO_SNDBUF:
    case ORBIS_NET_SO_RCVBUF:
    case ORBIS_NET_SO_NBIO:
    case ORBIS_NET_SO_PRIORITY:
    case ORBIS_NET_SO_ONESBCAST:
    case ORBIS_NET_SO_USECRYPTO:
    case ORBIS_NET_SO_USESIGNATURE:
        return true;
    default:
        return false;
    }
}

// Sums in 64 bits so that callers can compare the total with their limit before they narrow it to
// u32. A count of zero or less gives 0.
u64 TotalLength(const OrbisNetMsghdr& msg) {
    u64 total = 0;
    for (s32 i = 0; i < msg.msg_iovlen; ++i) {
        total += msg.msg_iov[i].iov_len;
    }
    return total;
}

} // namespace

std::string HeadHex(std::span<const u8> bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The cap of 48 bounds the log line whatever n is: the TX and RX lines pass the full size, so
    // a 300-byte datagram prints 96 digits.
    const std::size_t count = std::min({n, bytes.size(), std::size_t{48}});
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: byte 0x4f becomes '4', then 'f'.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

P2PSocket::P2PSocket(s32 domain, s32 type, s32 protocol)
    : P2PSocket(domain, type, protocol, P2PTransport::Instance()) {}

P2PSocket::P2PSocket(s32, s32 type, s32, P2PTransport& transport)
    : Socket(type), transport(transport) {
    // The counter serves as a flag, 0 for an empty queue and 1 for a filled one. EFD_NONBLOCK
    // keeps the read in Receive from blocking while it holds receive_mutex.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR(kLogClass, "P2P readiness socket pair failed error={}",
                  Common::GetLastErrorMsg());
        // Without the eventfd the socket starts out closed: binds and sends that pass their
        // earlier checks end in EBADF, and Close returns at once.
        valid.store(false);
        return;
    }
    readiness.store(fd);
}

P2PSocket::~P2PSocket() {
    Close();
}

// A second call finds valid false and returns 0, which lets the destructor call it again. The
// order matters: leave the registry, clear valid, wake blocked readers, and only then close the
// eventfd.
s32 P2PSocket::Close() {
    std::scoped_lock lock{m_mutex};
    if (!valid.load(std::memory_order_acquire)) {
        return 0;
    }
    if (bound) {
        // Done before receive_mutex is taken, because the transport calls EnqueuePacket with its
        // registry lock held; asking for that lock while holding receive_mutex could deadlock.
        // Once this returns, the transport hands no further datagram to this object.
        transport.UnregisterSocket(local_addr.sin_vport, this);
        bound = false;
    }
    {
        // Readers hold this lock from their test of valid until they wait, so taking it here keeps
        // the wake-up below from being lost. It also means that whoever saw valid true under the
        // lock is done with the eventfd before it is closed.
        std::scoped_lock receiving{receive_mutex};
        valid.store(false, std::memory_order_release);
    }
    connected = false;
    receive_signal.notify_all();
    // The exchange leaves -1 behind, so Native stops reporting a descriptor number that the system
    // may reuse.
    if (const int fd = readiness.exchange(-1); fd >= 0) {
        ::close(fd);
    }
    return 0;
}

// The first test that fails decides the errno. The length is tested before the family, since the
// family is read from the address itself.
s32 P2PSocket::CheckAddress(const OrbisNetSockaddr* addr, u32 addrlen) const {
    if (socket_type != ORBIS_NET_SOCK_DGRAM_P2P) {
        return SetErrno(ORBIS_NET_EOPNOTSUPP);
    }
    if (addr == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    if (addrlen < sizeof(OrbisNetSockaddr)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    if (addr->sa_family != ORBIS_NET_AF_INET) {
        return SetErrno(ORBIS_NET_EAFNOSUPPORT);
    }
    return 0;
}

bool P2PSocket::BindLocked(const OrbisNetSockaddr& address) {
    u16 assigned = 0;
    // assigned receives the port really taken, which differs from sin_vport when that was 0. On
    // failure nothing in this object has changed yet, so a later bind can try again.
    if (!transport.RegisterSocket(this, address.sin_vport, &assigned)) {
        return false;
    }
    local_addr = address;
    local_addr.sa_len = sizeof(OrbisNetSockaddr);
    local_addr.sa_family = ORBIS_NET_AF_INET;
    // The caller's port is replaced, because the sockets share the transport's one UDP port.
    // PhysicalPort is in host order and needs htons; assigned already is in network order.
    local_addr.sin_port = htons(transport.PhysicalPort());
    local_addr.sin_vport = assigned;
    // A copy for EnqueuePacket, which runs under the registry lock and so must not take m_mutex to
    // read local_addr.
    own_vport.store(assigned, std::memory_order_relaxed);
    bound = true;
    LOG_INFO(kLogClass, "P2P bind: physical_port={} virtual_port={}", transport.PhysicalPort(),
             ntohs(assigned));
    return true;
}

s32 P2PSocket::Bind(const OrbisNetSockaddr* addr, u32 addrlen) {
    if (CheckAddress(addr, addrlen) < 0) {
        return -1;
    }
    if (!transport.Start()) {
        return SetErrno(ORBIS_NET_ENETDOWN);
    }
    std::scoped_lock lock{m_mutex};
    // Close holds m_mutex too, so after this test the socket cannot be closed halfway through and
    // leave a registration behind.
    if (!IsValid()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    if (bound) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    if (!BindLocked(*addr)) {
        return SetErrno(ORBIS_NET_EADDRINUSE);
    }
    return 0;
}

s32 P2PSocket::Listen(s32 backlog) {
    LOG_WARNING(kLogClass, "P2P STREAM listen not implemented (backlog={})", backlog);
    return SetErrno(ORBIS_NET_EOPNOTSUPP);
}

std::shared_ptr<Socket> P2PSocket::Accept(OrbisNetSockaddr*, u32*) {
    LOG_WARNING(kLogClass, "P2P STREAM accept not implemented");
    SetErrno(ORBIS_NET_EOPNOTSUPP);
    return nullptr;
}

// Only remembers the peer for GetPeerName and for sends without an address; no virtual port is
// taken, and a second call replaces the peer. Receive does not filter by it.
s32 P2PSocket::Connect(const OrbisNetSockaddr* addr, u32 namelen) {
    if (CheckAddress(addr, namelen) < 0) {
        return -1;
    }
    if (!transport.Start()) {
        return SetErrno(ORBIS_NET_ENETDOWN);
    }
    std::scoped_lock lock{m_mutex};
    peer_addr = *addr;
    connected = true;
    return 0;
}

// The flags are not used. A result of len means that the transport took the datagram, not that the
// peer received it.
s32 P2PSocket::SendPacket(const void* msg, u32 len, s32, const OrbisNetSockaddr* to, u32 tolen) {
    if (socket_type != ORBIS_NET_SOCK_DGRAM_P2P) {
        return SetErrno(ORBIS_NET_EOPNOTSUPP);
    }
    if (msg == nullptr && len != 0) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    // What does not fit one sealed datagram of the server link is too long.
    if (len > kMaxPayload) {
        return SetErrno(ORBIS_NET_EMSGSIZE);
    }
    if (!transport.Start()) {
        return SetErrno(ORBIS_NET_ENETDOWN);
    }
    std::scoped_lock lock{m_mutex};
    if (!IsValid()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    if (!bound) {
        // A first send without a bind asks for an automatic virtual port through sin_vport 0, so
        // that the frame has a source to answer to. This comes before the destination checks, so a
        // send that ends in ENOTCONN leaves the socket bound.
        if (!BindLocked(OrbisNetSockaddr{})) {
            return SetErrno(ORBIS_NET_EADDRINUSE);
        }
    }
    OrbisNetSockaddr destination;
    // An explicit address wins over the connected peer, for this send only.
    if (to != nullptr) {
        if (tolen < sizeof(OrbisNetSockaddr)) {
            return SetErrno(ORBIS_NET_EINVAL);
        }
        if (to->sa_family != ORBIS_NET_AF_INET) {
            return SetErrno(ORBIS_NET_EAFNOSUPPORT);
        }
        destination = *to;
    } else if (connected) {
        destination = peer_addr;
    } else {
        return SetErrno(ORBIS_NET_ENOTCONN);
    }
    // Peers are reached through the server link alone, so without a server endpoint there is no
    // route. SendFrame reads the endpoint again and can still fail.
    if (!transport.ServerEndpoint().IsSet()) {
        return SetErrno(ORBIS_NET_EHOSTUNREACH);
    }
    if (transport.SendFrame(local_addr.sin_vport, destination.sin_vport, msg, len,
                            destination.sin_addr, destination.sin_port) < 0) {
        return SetErrno(ORBIS_NET_EHOSTUNREACH);
    }
    const auto bytes = std::span<const u8>(static_cast<const u8*>(msg), len);
    if (CountForLog(len)) {
        LOG_INFO(kLogClass, "P2P TX {} bytes vport {} -> {} dst={:#x}:{} t={} {}", len,
                 ntohs(local_addr.sin_vport), ntohs(destination.sin_vport), destination.sin_addr,
                 ntohs(destination.sin_port), SteadyMs(), HeadHex(bytes, len));
    }
    LOG_TRACE(kLogClass, "P2P TX {} bytes vport {} -> {} dst={:#x}:{}", len,
              ntohs(local_addr.sin_vport), ntohs(destination.sin_vport), destination.sin_addr,
              ntohs(destination.sin_port));
    return static_cast<s32>(len);
}

// Gathers the iovecs into one buffer and sends them as a single datagram: pieces of 10 and 20
// bytes leave as one of 30.
s32 P2PSocket::SendMessage(const OrbisNetMsghdr* msg, s32 flags) {
    if (CheckMessageHeader(msg) < 0) {
        return -1;
    }
    const u64 total = TotalLength(*msg);
    // Tested before any memory is reserved, so an oversized total allocates nothing and the cast
    // to u32 below loses no bits.
    if (total > kMaxPayload) {
        return SetErrno(ORBIS_NET_EMSGSIZE);
    }
    std::vector<u8> buffer;
    buffer.reserve(total);
    for (s32 i = 0; i < msg->msg_iovlen; ++i) {
        const auto* base = static_cast<const u8*>(msg->msg_iov[i].iov_base);
        if (base == nullptr && msg->msg_iov[i].iov_len != 0) {
            return SetErrno(ORBIS_NET_EFAULT);
        }
        buffer.insert(buffer.end(), base, base + msg->msg_iov[i].iov_len);
    }
    return SendPacket(buffer.data(), static_cast<u32>(total), flags,
                      static_cast<const OrbisNetSockaddr*>(msg->msg_name), msg->msg_namelen);
}

void P2PSocket::EnqueuePacket(P2PDatagram datagram) {
    std::unique_lock lock{receive_mutex};
    // Tested under receive_mutex, where Close clears it, so the eventfd written below is still
    // open.
    if (!IsValid()) {
        return;
    }
    const std::size_t size = datagram.data.size();
    if (CountForLog(size)) {
        LOG_INFO(kLogClass, "P2P RX {} bytes vport {} <- {} src={:#x}:{} t={} {}", size,
                 ntohs(own_vport.load(std::memory_order_relaxed)), ntohs(datagram.src_vport),
                 datagram.addr, ntohs(datagram.port), SteadyMs(), HeadHex(datagram.data, size));
    }
    LOG_TRACE(kLogClass, "P2P RX {} bytes vport {} <- {} src={:#x}:{}", size,
              ntohs(own_vport.load(std::memory_order_relaxed)), ntohs(datagram.src_vport),
              datagram.addr, ntohs(datagram.port));
    const bool was_empty = queue.empty();
    // With 4096 datagrams waiting, the oldest gives way, so a reader that falls behind loses old
    // data first.
    if (queue.size() >= kQueueBound) {
        queue.pop_front();
        // The value before the increment is tested, so drops 1, 1001, 2001 and so on are logged,
        // with a total that includes the current one.
        if (dropped++ % 1000 == 0) {
            LOG_WARNING(kLogClass, "P2P receive queue full on vport {}: dropped {} datagrams",
                        ntohs(own_vport.load(std::memory_order_relaxed)), dropped);
        }
    }
    queue.push_back(std::move(datagram));
    // Only the step from empty to filled writes, which keeps the counter at 1 however many
    // datagrams follow. Receive resets it with one read when the queue runs empty.
    if (was_empty) {
        const u64 one = 1;
        if (::write(readiness.load(), &one, sizeof(one)) < 0) {
            LOG_WARNING(kLogClass, "P2P readiness signal failed error={}",
                        Common::GetLastErrorMsg());
        }
    }
    // Unlocked first, so that a woken reader does not run straight into a lock that is still held.
    lock.unlock();
    receive_signal.notify_all();
}

// Takes one datagram per call for ReceivePacket and ReceiveMessage. The part that does not fit
// into len is lost, unless the call peeks.
s32 P2PSocket::Receive(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from, u32* fromlen) {
    if (buf == nullptr && len != 0) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    std::unique_lock lock{receive_mutex};
    // Tested again after each wake-up: notify_all wakes all waiting readers, so another may have
    // taken the datagram, and Close wakes them as well.
    while (queue.empty() && IsValid()) {
        if ((flags & ORBIS_NET_MSG_DONTWAIT) || sockopt_so_nbio != 0) {
            return SetErrno(ORBIS_NET_EWOULDBLOCK);
        }
        receive_signal.wait(lock);
    }
    // A closed socket fails even while datagrams are still queued.
    if (!IsValid()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    const P2PDatagram& datagram = queue.front();
    const std::size_t size = datagram.data.size();
    const std::size_t copied = std::min<std::size_t>(size, len);
    if (from != nullptr && fromlen != nullptr) {
        // Returns before the pop, so a too-small address buffer costs no datagram.
        if (*fromlen < sizeof(OrbisNetSockaddr)) {
            return SetErrno(ORBIS_NET_EINVAL);
        }
        *from = {};
        from->sa_len = sizeof(OrbisNetSockaddr);
        from->sa_family = ORBIS_NET_AF_INET;
        from->sin_port = datagram.port;
        from->sin_addr = datagram.addr;
        from->sin_vport = datagram.src_vport;
        *fromlen = sizeof(OrbisNetSockaddr);
    }
    if (copied != 0) {
        std::memcpy(buf, datagram.data.data(), copied);
    }
    const bool peek = (flags & ORBIS_NET_MSG_PEEK) != 0;
    // Peeking with the length flag reports the full size: a 500-byte datagram read with len 100
    // gives 500, where a plain peek or read gives 100.
    const s32 result = peek && (flags & ORBIS_NET_MSG_PEEK_LENGTH) ? static_cast<s32>(size)
                                                                   : static_cast<s32>(copied);
    if (!peek) {
        queue.pop_front();
        if (queue.empty()) {
            // Reading an eventfd sets its counter back to 0, so it stops being readable. This read
            // and the matching write both happen under receive_mutex, which keeps the flag in step
            // with the queue.
            u64 count = 0;
            [[maybe_unused]] const ssize_t read = ::read(readiness.load(), &count, sizeof(count));
        }
    }
    return result;
}

s32 P2PSocket::ReceivePacket(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from,
                             u32* fromlen) {
    return Receive(buf, len, flags, from, fromlen);
}

// Receives into one flat buffer and then spreads it over the iovecs in order: 30 bytes into two
// pieces of 20 fill the first and put 10 in the second.
s32 P2PSocket::ReceiveMessage(OrbisNetMsghdr* msg, s32 flags) {
    if (CheckMessageHeader(msg) < 0) {
        return -1;
    }
    const u64 total = TotalLength(*msg);
    if (total > 0xFFFFFFFFull) {
        return SetErrno(ORBIS_NET_EMSGSIZE);
    }
    // No datagram is larger than a frame's payload.
    std::vector<u8> buffer(std::min<u64>(total, P2PTransport::kMaxDatagram));
    // A copy, so that msg_namelen keeps its value when the receive fails.
    u32 namelen = msg->msg_namelen;
    const s32 result = Receive(buffer.data(), static_cast<u32>(buffer.size()), flags,
                               static_cast<OrbisNetSockaddr*>(msg->msg_name), &namelen);
    if (result < 0) {
        return -1;
    }
    msg->msg_namelen = namelen;
    msg->msg_flags = 0;
    // With the peek-length flag the result can exceed what was copied, so the loop is bounded by
    // the buffer while the full size is still returned.
    std::size_t left = std::min<std::size_t>(static_cast<std::size_t>(result), buffer.size());
    std::size_t at = 0;
    for (s32 i = 0; i < msg->msg_iovlen && left != 0; ++i) {
        const std::size_t n = std::min<std::size_t>(left, msg->msg_iov[i].iov_len);
        if (n != 0) {
            std::memcpy(msg->msg_iov[i].iov_base, buffer.data() + at, n);
        }
        at += n;
        left -= n;
    }
    return result;
}

s32 P2PSocket::SetSocketOptions(s32 level, s32 optname, const void* optval, u32 optlen) {
    if (level != ORBIS_NET_SOL_SOCKET) {
        LOG_WARNING(kLogClass, "P2P setsockopt ignoring non-SOL_SOCKET level={} opt={}", level,
                    optname);
        return 0;
    }
    if (!IsKeptOption(optname)) {
        LOG_WARNING(kLogClass, "P2P setsockopt opt={:#x} accepted as no-op", optname);
        return 0;
    }
    if (optval == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    if (optlen < sizeof(s32)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    s32 value = 0;
    std::memcpy(&value, optval, sizeof(value));
    std::scoped_lock lock{m_mutex};
    options[optname] = value;
    if (optname == ORBIS_NET_SO_NBIO) {
        // Receive reads this flag under receive_mutex alone, so it has to be written under that
        // lock too.
        std::scoped_lock receiving{receive_mutex};
        sockopt_so_nbio = value;
    } else if (optname == ORBIS_NET_SO_USECRYPTO) {
        sockopt_so_usecrypto = value;
    } else if (optname == ORBIS_NET_SO_USESIGNATURE) {
        sockopt_so_usesignature = value;
    }
    return 0;
}

s32 P2PSocket::GetSocketOptions(s32 level, s32 optname, void* optval, u32* optlen) {
    if (level != ORBIS_NET_SOL_SOCKET) {
        return SetErrno(ORBIS_NET_ENOPROTOOPT);
    }
    s32 value = 0;
    {
        std::scoped_lock lock{m_mutex};
        switch (optname) {
        case ORBIS_NET_SO_ERROR:
        case ORBIS_NET_SO_ERROR_EX:
            value = 0;
            break;
        case ORBIS_NET_SO_TYPE:
            value = socket_type;
            break;
        case ORBIS_NET_SO_NBIO: {
            std::scoped_lock receiving{receive_mutex};
            value = sockopt_so_nbio;
            break;
        }
        case ORBIS_NET_SO_USECRYPTO:
            value = sockopt_so_usecrypto;
            break;
        case ORBIS_NET_SO_USESIGNATURE:
            value = sockopt_so_usesignature;
            break;
        default: {
            const auto it = options.find(optname);
            if (it == options.end()) {
                // Also reached for a kept option that was never set: asking for SO_RCVBUF before
                // setting it fails rather than giving a default.
                return SetErrno(ORBIS_NET_ENOPROTOOPT);
            }
            value = it->second;
        }
        }
    }
    // Tested after the lookup, so an unknown option with a null buffer gives ENOPROTOOPT, not
    // EFAULT.
    if (optval == nullptr || optlen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    if (*optlen < sizeof(s32)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    std::memcpy(optval, &value, sizeof(value));
    *optlen = sizeof(s32);
    return 0;
}

s32 P2PSocket::GetSocketAddress(OrbisNetSockaddr* name, u32* namelen) {
    if (name == nullptr || namelen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    if (*namelen < sizeof(OrbisNetSockaddr)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    bool is_bound = false;
    {
        std::scoped_lock lock{m_mutex};
        *name = local_addr;
        is_bound = bound;
    }
    if (!is_bound) {
        // An unbound socket still reports the transport's UDP port, and the transport has to run
        // to have one. The virtual port stays as local_addr holds it.
        transport.Start();
        name->sa_len = sizeof(OrbisNetSockaddr);
        name->sa_family = ORBIS_NET_AF_INET;
        name->sin_port = htons(transport.PhysicalPort());
    }
    *namelen = sizeof(OrbisNetSockaddr);
    return 0;
}

s32 P2PSocket::GetPeerName(OrbisNetSockaddr* addr, u32* namelen) {
    std::scoped_lock lock{m_mutex};
    if (!connected) {
        return SetErrno(ORBIS_NET_ENOTCONN);
    }
    if (addr == nullptr || namelen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    if (*namelen < sizeof(OrbisNetSockaddr)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    *addr = peer_addr;
    *namelen = sizeof(OrbisNetSockaddr);
    return 0;
}

s32 P2PSocket::fstat(Libraries::Kernel::OrbisKernelStat*) {
    LOG_DEBUG(kLogClass, "P2P fstat called");
    return 0;
}

// Hands out the eventfd for polling while the socket keeps ownership. A read or write from outside
// would break the tie between its counter and the queue. Empty once closed, or when the
// constructor got no eventfd.
std::optional<int> P2PSocket::Native() {
    const int fd = readiness.load(std::memory_order_acquire);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

s32 P2PSocket::Shutdown(s32) {
    return SetErrno(ORBIS_NET_EOPNOTSUPP);
}

} // namespace Libraries::Net
