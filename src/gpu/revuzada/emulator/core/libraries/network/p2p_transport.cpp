/*
 * Runs the one UDP socket that carries the frames of the registered sinks, and exchanges datagrams
 * over it with a single server endpoint. Outgoing payloads get a four-byte virtual port header in
 * SendFrame, are sealed for the server link and leave through Transmit, which may hand them to a
 * delay thread. Incoming datagrams go from ReceiveMain to OnDatagram, which takes only link
 * datagrams from that server; Deliver splits frames between registered sinks and internal channel
 * queues. Start must succeed before traffic flows, and Shutdown stops the threads before it closes
 * the socket.
 */
#include "emulator/core/libraries/network/p2p_transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net_firewall.h"
#include "emulator/core/libraries/network/net_util.h"
#include "platform/error.h"
#include "platform/sleep.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
// Larger than the biggest UDP payload over IPv4, 65507 bytes, so a receive does not cut a datagram
// short.
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr int kIdleWaitMs = 2;
constexpr s64 kErrorSleepNs = 5'000'000;
constexpr u32 kDropLogLines = 200;
constexpr int kAutoVportTries = 35000;
constexpr std::size_t kCoopBound = 256;
constexpr std::size_t kQueueBound = 4096;

s64 SteadyMs() {
    return Platform::SteadyNowNs() / 1'000'000;
}

// NetEndpoint holds network byte order and Platform::Ipv4Endpoint host order; this function and
// the next convert between them.
Platform::Ipv4Endpoint HostOrder(const NetEndpoint& endpoint) {
    return {ntohl(endpoint.addr), ntohs(endpoint.port)};
}

NetEndpoint NetworkOrder(const Platform::Ipv4Endpoint& endpoint) {
    return {htonl(endpoint.address), htons(endpoint.port)};
}

// Copies without swapping, so the value keeps the network order used by the registry keys and
// kInternalVport. memcpy is used because the bytes may be unaligned.
u16 ReadRawU16(const u8* bytes) {
    u16 value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// A given option wins even when it is an empty string. Otherwise the environment variable counts,
// and the result is null when that is unset.
const char* EnvOr(const std::optional<std::string>& given, const char* name) {
    return given ? given->c_str() : std::getenv(name);
}

void LogSilenceChanges(const std::vector<SilenceChange>& changes) {
    for (const SilenceChange& change : changes) {
        // The key holds the address above the 16 bits of the port: 0x0100007F2418 splits into
        // 0x0100007F and 0x2418, and ntohs brings the port into host order.
        const u32 address = static_cast<u32>(change.peer_key >> 16);
        const u16 port = ntohs(static_cast<u16>(change.peer_key & 0xFFFF));
        if (change.silent) {
            LOG_WARNING(kLogClass, "P2P: nothing from {:#x}:{} for {} ms ({} packets before)", address,
                        port, change.gap, change.heard_before);
        } else {
            LOG_INFO(kLogClass, "P2P: {:#x}:{} heard again after {} ms", address, port, change.gap);
        }
    }
}

} // namespace

// Sorts an internal payload by the byte after its LARK prefix: 0x10 is Control, 0x30 to 0x3f Coop
// and 0x40 GamePackets. The rest falls to Signaling, including a payload of just the four letters,
// which has no fifth byte to read.
InternalChannel ChannelOf(std::span<const u8> payload) {
    if (payload.size() <= 4 || std::memcmp(payload.data(), "LARK", 4) != 0) {
        return InternalChannel::Signaling;
    }
    const u8 type = payload[4];
    if (type == 0x10) {
        return InternalChannel::Control;
    }
    if ((type >> 4) == 0x3) {
        return InternalChannel::Coop;
    }
    if (type == 0x40) {
        return InternalChannel::GamePackets;
    }
    return InternalChannel::Signaling;
}

// Coop holds 256 packets and the other channels 4096; PushInternal drops the oldest to stay within
// this.
std::size_t ChannelBound(InternalChannel channel) {
    return channel == InternalChannel::Coop ? kCoopBound : kQueueBound;
}

// Empty text gives 0, which lets the system choose a port, but a written "0" is refused. At most
// five digits are read, so the value stays below 100000 and cannot overflow: 65535 passes, 65536
// does not.
std::optional<u16> ParseP2PPort(std::string_view text) {
    if (text.empty()) {
        return u16{0};
    }
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    u32 value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<u32>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<u16>(value);
}

P2PTransport::P2PTransport() : P2PTransport(Options{}) {}

P2PTransport::P2PTransport(Options given)
    : options(std::move(given)),
      key_rules(options.server_key_file ? LinkAuth::ServerKeyStore(*options.server_key_file)
                                        : LinkAuth::ServerKeyStore()),
      silence(options.timing.peer_silence_floor_ms) {}

P2PTransport::~P2PTransport() {
    Shutdown();
}

// The clock of the cut and the silence checks, replaceable through options.now_ms. The delay line
// and the log times read the steady clock directly, so a replaced clock does not move them.
s64 P2PTransport::Now() const {
    return options.now_ms ? options.now_ms() : SteadyMs();
}

// cut_until is a time on the Now clock. Until it is reached, OnDatagram discards what arrives and
// Transmit what leaves, while the socket stays open.
bool P2PTransport::Cut() const {
    return Now() < cut_until.load(std::memory_order_relaxed);
}

NetUtil::NetUtilInternal& P2PTransport::HostInfo() const {
    return options.host_info ? *options.host_info
                             : *Common::Singleton<NetUtil::NetUtilInternal>::Instance();
}

u32 P2PTransport::AdvertisedAddr() const {
    return HostInfo().GetExternalIp();
}

// The callers hold start_mutex. The port goes back to 0 so that the number of a closed socket does
// not linger.
void P2PTransport::CloseSocketLocked() {
    socket.Close();
    physical_port.store(0, std::memory_order_relaxed);
}

// Sends and binds may call this each time: once running it returns true at once, and start_mutex
// keeps two first callers from opening two sockets. A failure after Open closes the socket again,
// so a later call can start over.
bool P2PTransport::Start() {
    std::scoped_lock lock{start_mutex};
    if (running.load(std::memory_order_acquire)) {
        return true;
    }
    if (shut_down_for_good) {
        return false;
    }
    if (!socket.Open()) {
        LOG_ERROR(kLogClass, "P2P transport socket() failed error={}", Platform::LastError());
        return false;
    }
    // Unconnected UDP sockets on Linux report no ICMP port-unreachable errors,
    // so there is no reset report to switch off.
    socket.SetReuseAddress(true);
    // ReceiveMain must come back from an empty socket to do its housekeeping and to notice that
    // running was cleared. A blocking receive could hold it, and the join in Shutdown, without
    // limit.
    if (!socket.SetNonBlocking(true)) {
        LOG_ERROR(kLogClass, "P2P transport failed to make socket nonblocking error={}",
                  Platform::LastError());
        CloseSocketLocked();
        return false;
    }
    const char* port_text = EnvOr(options.port_text, "LARKSPUR_P2P_PORT");
    const auto port = ParseP2PPort(port_text ? port_text : "");
    if (!port) {
        // Empty text is a valid port setting, so on this path port_text is not null.
        LOG_ERROR(kLogClass, "Invalid LARKSPUR_P2P_PORT='{}'", port_text);
        CloseSocketLocked();
        return false;
    }
    if (!socket.Bind({0, *port})) {
        LOG_ERROR(kLogClass, "P2P transport bind(port={}) failed error={}", *port,
                  Platform::LastError());
        CloseSocketLocked();
        return false;
    }
    // With port 0 only the system knows the number it chose, so the port is read back from the
    // socket.
    const auto bound = socket.LocalEndpoint();
    if (!bound) {
        LOG_ERROR(kLogClass, "P2P transport getsockname() failed error={}", Platform::LastError());
        CloseSocketLocked();
        return false;
    }
    physical_port.store(bound->port, std::memory_order_relaxed);

    housekeeping_ran = false;
    // Set before the thread starts, since ReceiveMain leaves its loop as soon as it reads false.
    running.store(true, std::memory_order_release);
    receive_thread = std::thread([this] { ReceiveMain(); });

    const char* delay_text = EnvOr(options.delay_text, "LARKSPUR_P2P_DELAY_MS");
    if (const auto range = ParseDelayRange(delay_text ? delay_text : "")) {
        {
            std::scoped_lock delay_lock{delay_mutex};
            delay_line.emplace(*range, bound->port);
        }
        // Switched on after the delay line exists, so that a sender who sees the flag finds a line
        // to use. Until then packets go straight out.
        delay_on.store(true, std::memory_order_release);
        delay_thread = std::thread([this] { DelayMain(); });
        LOG_INFO(kLogClass, "P2P transport: every packet sent held {}-{} ms (test ping)", range->min_ms,
                 range->max_ms);
    }
    LOG_INFO(kLogClass, "P2P transport ready: UDP physical_port={} (set LARKSPUR_P2P_PORT to pin it)",
             bound->port);
    return true;
}

// Clears running first, since the thread loops test it, and closes the socket last, since they use
// it. The exchange makes a repeated call return at once. Start can open the transport again
// afterwards, unless it was shut down for good.
void P2PTransport::Shutdown() {
    std::scoped_lock lock{start_mutex};
    if (!running.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    // An observer that ends the process runs on the receive thread: that
    // thread cannot wait for itself.
    const auto join = [](std::thread& thread) {
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    };
    join(receive_thread);
    work_generation.fetch_add(1, std::memory_order_acq_rel);
    join(work_thread);
    {
        // DelayMain holds delay_mutex from its test of running until it waits. Without the lock
        // here, the notify could fall between the two and go unnoticed until the wait times out.
        std::scoped_lock delay_lock{delay_mutex};
        delay_signal.notify_all();
    }
    join(delay_thread);
    {
        std::scoped_lock delay_lock{delay_mutex};
        // Frames still held at this point are dropped, not sent.
        held.clear();
        delay_line.reset();
    }
    delay_on.store(false, std::memory_order_release);
    CloseSocketLocked();
}

void P2PTransport::ShutdownForGood() {
    Shutdown();
    {
        std::scoped_lock lock{start_mutex};
        shut_down_for_good = true;
    }
    {
        std::scoped_lock lock{registry_mutex};
        // The registry does not own its sinks, so none is destroyed here; a socket that closes
        // later finds no entry and removes nothing.
        registry.clear();
    }
    {
        std::scoped_lock lock{link_mutex};
        // Clearing a string sets its length to 0 but need not erase its bytes, so the password is
        // overwritten first.
        LinkAuth::Crypto::Wipe(link.password.data(), link.password.size());
        link.password.clear();
        link.account.clear();
        link.build.clear();
        link.refusal.clear();
        link.warning.clear();
        link.ticket.clear();
        link.client.Reset();
        link.server = {};
    }
    {
        std::scoped_lock lock{queue_mutex};
        for (auto& queue : queues) {
            queue.clear();
        }
    }
}

void P2PTransport::ReceiveMain() {
    std::vector<u8> buffer(kReceiveBufferSize);
    while (running.load(std::memory_order_acquire)) {
        // Runs on each pass: between datagrams under load, and about every 2 ms while nothing
        // arrives.
        LinkHousekeeping();
        Platform::Ipv4Endpoint from;
        const long size = socket.ReceiveFrom(buffer.data(), buffer.size(), &from);
        // Zero is not an error but an empty datagram; it goes on to OnDatagram, which drops it as
        // too short.
        if (size < 0) {
            const int error = Platform::LastError();
            if (Platform::IsWouldBlock(error) || Platform::IsInterrupted(error)) {
                idle_passes.fetch_add(1, std::memory_order_acq_rel);
                // A poll bounded by the idle sleep: a datagram ends it early.
                socket.WaitReadable(kIdleWaitMs);
            } else {
                if (from.address != 0 || from.port != 0) {
                    LOG_WARNING(kLogClass, "P2P recvfrom failed error={} from {:#x}:{}", error,
                                from.address, from.port);
                } else {
                    LOG_WARNING(kLogClass, "P2P recvfrom failed error={}", error);
                }
                // The pause of 5 ms keeps a lasting socket error from turning the loop into a busy
                // spin that floods the log.
                Platform::SleepNs(kErrorSleepNs);
            }
            continue;
        }
        OnDatagram(std::span<const u8>(buffer.data(), static_cast<std::size_t>(size)),
                   NetworkOrder(from));
    }
}

// The span points into ReceiveMain's buffer, which the next receive overwrites, so whatever
// outlives this call has to be copied. The tests for the cut, the firewall and the sender come
// before the content is looked at.
void P2PTransport::OnDatagram(std::span<const u8> datagram, const NetEndpoint& from) {
    if (datagram.size() <= 3) {
        LOG_DEBUG(kLogClass, "P2P dropping too-short UDP frame size={}", datagram.size());
        return;
    }
    if (Cut()) {
        return;
    }
    if (!FirewallAllows(from.addr, from.port, "a datagram from")) {
        return;
    }
    const NetEndpoint server = ServerEndpoint();
    if (!server.IsSet() || from != server) {
        return; // peers are never heard directly
    }
    if (const auto kind = Link::KindOf(datagram)) {
        OnLinkDatagram(*kind, datagram);
        return;
    }
    // Only what the link opens is taken from the server: a clear datagram
    // could come from anyone who can forge its address.
    const u32 count = clear_from_server.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= 20) {
        LOG_INFO(kLogClass, "Server link: a clear datagram of {} bytes from the server: dropped",
                 datagram.size());
    }
}

// Virtual ports are in network byte order here, and 0 asks for a free one. Fails when the port is
// taken or is kInternalVport, whose frames Deliver puts in the internal queues. assigned may be
// null and is written only on success.
bool P2PTransport::RegisterSocket(P2PPacketSink* sink, u16 vport, u16* assigned) {
    std::scoped_lock lock{registry_mutex};
    if (vport == 0) {
        for (int tries = 0; tries < kAutoVportTries && vport == 0; ++tries) {
            // The search goes on from the last port tried, so a port just freed is not normally
            // reused at once. The highest automatic port is 0xFFFE; 0xFFFF restarts at
            // kFirstAutoVport, which also keeps the addition below within 16 bits.
            u16 candidate = next_auto_vport;
            if (candidate == 0xFFFF) {
                candidate = kFirstAutoVport;
            }
            next_auto_vport = static_cast<u16>(candidate + 1);
            // Counting is done in host order and lookup in network order: on a little-endian host,
            // candidate 0x8001 is looked up as 0x0180.
            const u16 net = htons(candidate);
            if (net != kInternalVport && !registry.contains(net)) {
                vport = net;
            }
        }
        if (vport == 0) {
            return false;
        }
    }
    if (vport == kInternalVport || registry.contains(vport)) {
        return false;
    }
    if (registry.empty()) {
        registry.max_load_factor(1.0f);
    }
    registry.emplace(vport, sink);
    if (assigned) {
        *assigned = vport;
    }
    LOG_INFO(kLogClass, "P2P socket bound to vport {} t={}", ntohs(vport), SteadyMs());
    return true;
}

void P2PTransport::UnregisterSocket(u16 vport, const P2PPacketSink* sink) {
    std::scoped_lock lock{registry_mutex};
    const auto it = registry.find(vport);
    // The sink is compared as well, so that a caller cannot remove an entry that another sink
    // holds under the same port.
    if (it != registry.end() && it->second == sink) {
        registry.erase(it);
    }
}

// Returns the payload length, or -1 for bad arguments, a missing server, a failed seal or a failed
// send. The address and all three ports are in network byte order.
s32 P2PTransport::SendFrame(u16 source_vport, u16 dest_vport, const void* data, u32 length,
                            u32 addr, u16 port) {
    if (!Start() || !socket.IsOpen() || port == 0 || addr == 0 || length > kMaxFramePayload ||
        (data == nullptr && length != 0)) {
        return -1;
    }
    // Looks for silent peers from the sending side too, since Deliver does not run while nothing
    // arrives.
    NoteSilence(std::nullopt);
    // Every frame for a peer goes sealed through the server; without a link,
    // or to the server itself, nothing is sent in clear.
    const NetEndpoint server = ServerEndpoint();
    if (!server.IsSet() || (addr == server.addr && port == server.port) ||
        length > kMaxSealedFramePayload) {
        return -1;
    }
    // Bytes 0-1 hold the source port, 2-3 the destination port and the payload starts at 4, which
    // is how Deliver reads it. The peer's address goes into EncodeData, while the datagram itself
    // is sent to the server.
    std::vector<u8> frame(4 + std::size_t{length});
    std::memcpy(frame.data(), &source_vport, 2);
    std::memcpy(frame.data() + 2, &dest_vport, 2);
    if (length != 0) {
        std::memcpy(frame.data() + 4, data, length);
    }
    auto sealed = SealLink(Link::EncodeData(addr, port, frame));
    if (!sealed) {
        return -1;
    }
    return Transmit(server, std::move(*sealed)) ? static_cast<s32>(length) : -1;
}

bool P2PTransport::Transmit(const NetEndpoint& destination, std::vector<u8> datagram) {
    if (Cut()) {
        // Reports success, because a datagram lost on the network would look the same to the
        // sender.
        return true;
    }
    if (!FirewallAllows(destination.addr, destination.port, "a datagram to")) {
        return false;
    }
    if (delay_on.load(std::memory_order_acquire)) {
        std::scoped_lock lock{delay_mutex};
        // Tested again under the lock, as Shutdown may have reset the line since the flag was
        // read. The packet then falls through to the direct send.
        if (delay_line) {
            const s64 due = delay_line->Due(Platform::SteadyNowNs());
            held.push_back({due, destination, std::move(datagram)});
            delay_signal.notify_one();
            // True only means queued here; an error in the later send by DelayMain is not reported
            // back.
            return true;
        }
    }
    const long sent = socket.SendTo(datagram.data(), datagram.size(), HostOrder(destination));
    if (sent < 0) {
        LOG_DEBUG(kLogClass, "P2P sendto failed error={} dst={:#x}:{}", Platform::LastError(),
                  destination.addr, ntohs(destination.port));
        return false;
    }
    if (static_cast<std::size_t>(sent) < datagram.size()) {
        LOG_WARNING(kLogClass, "P2P short UDP send: {} of {} bytes", sent, datagram.size());
        return false;
    }
    return true;
}

void P2PTransport::DelayMain() {
    std::unique_lock lock{delay_mutex};
    while (running.load(std::memory_order_acquire)) {
        if (held.empty()) {
            delay_signal.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        const s64 now = Platform::SteadyNowNs();
        // Only the front is looked at, so frames leave in the order they were queued, and a later
        // one waits behind it even if its own time has come.
        if (held.front().due_ns > now) {
            delay_signal.wait_for(lock, std::chrono::nanoseconds(held.front().due_ns - now));
            continue;
        }
        // Moved out and popped before unlocking, so that the send does not hold up Transmit, which
        // can then add to held without touching this frame.
        DelayedFrame frame = std::move(held.front());
        held.pop_front();
        lock.unlock();
        socket.SendTo(frame.datagram.data(), frame.datagram.size(), HostOrder(frame.destination));
        lock.lock();
    }
}

void P2PTransport::Deliver(u32 addr, u16 port, std::span<const u8> frame) {
    // Fewer than 4 bytes cannot hold both virtual ports. Exactly 4 make a valid frame with an
    // empty payload.
    if (frame.size() <= 3) {
        return;
    }
    // A frame counts as a sign of life from its peer even when no socket takes it afterwards.
    NoteSilence(PeerSilence::KeyOf(addr, port));
    const u16 source_vport = ReadRawU16(frame.data());
    const u16 dest_vport = ReadRawU16(frame.data() + 2);
    const auto payload = frame.subspan(4);
    if (dest_vport == kInternalVport) {
        PushInternal(ChannelOf(payload), addr, port, payload.data(), payload.size());
        return;
    }
    // Held through EnqueuePacket: UnregisterSocket needs the same lock, so a closing socket waits
    // and the sink pointer stays valid during the call. For the same reason a sink must not
    // register or unregister from within EnqueuePacket.
    std::scoped_lock lock{registry_mutex};
    const auto it = registry.find(dest_vport);
    if (it != registry.end()) {
        it->second->EnqueuePacket(
            P2PDatagram{addr, port, source_vport, std::vector<u8>(payload.begin(), payload.end())});
        return;
    }
    if (drops_logged.fetch_add(1, std::memory_order_relaxed) < kDropLogLines) {
        LOG_INFO(kLogClass,
                 "P2P RX dropped, no socket for dst_vport={} (src_vport={}, {} bytes, first byte {:#x}) t={}",
                 ntohs(dest_vport), ntohs(source_vport), payload.size(),
                 payload.empty() ? 0 : payload[0], SteadyMs());
    }
}

void P2PTransport::NoteSilence(std::optional<u64> peer_key) {
    std::vector<SilenceChange> changes;
    {
        std::scoped_lock lock{silence_mutex};
        const s64 now = Now();
        if (peer_key) {
            if (auto change = silence.Heard(*peer_key, now)) {
                changes.push_back(*change);
            }
        }
        // The same as a gap of at least silence_check_ms: if that is 500, a gap of 500 ms runs the
        // check and 499 does not. This spares a full check on each packet.
        if (now - last_silence_check > options.timing.silence_check_ms - 1) {
            last_silence_check = now;
            auto checked = silence.Check(now);
            changes.insert(changes.end(), checked.begin(), checked.end());
        }
    }
    // Logged after silence_mutex is released, so slow log output does not hold up other threads
    // that report here.
    LogSilenceChanges(changes);
}

// Puts the port above the address, unlike the peer keys, which hold the address on top: address
// 0x0100007F and port 0x2418 give 0x24180100007F.
u64 P2PTransport::Server() const {
    const NetEndpoint server = ServerEndpoint();
    return u64{server.addr} | u64{server.port} << 32;
}

NetEndpoint P2PTransport::ServerEndpoint() const {
    std::scoped_lock lock{link_mutex};
    return link.server;
}

void P2PTransport::PushInternal(InternalChannel channel, u32 addr, u16 port, const u8* bytes,
                                std::size_t size) {
    // Copied before the lock is taken, so the allocation does not hold up readers of the queues.
    QueuedPacket packet{addr, port, std::vector<u8>(bytes, bytes + size)};
    const std::size_t bound = ChannelBound(channel);
    std::scoped_lock lock{queue_mutex};
    auto& queue = queues[static_cast<std::size_t>(channel)];
    while (queue.size() >= bound) {
        queue.pop_front();
    }
    queue.push_back(std::move(packet));
}

// Does not wait for a packet: -1 means that the queue is empty, while 0 can be a packet without
// payload. The packet is removed whole, so with len 100 a 300-byte packet yields 100 bytes and the
// rest is gone.
s32 P2PTransport::ReceiveInternal(InternalChannel channel, void* buf, u32 len, u32* addr,
                                  u16* port) {
    QueuedPacket packet;
    {
        std::scoped_lock lock{queue_mutex};
        auto& queue = queues[static_cast<std::size_t>(channel)];
        if (queue.empty()) {
            return -1;
        }
        packet = std::move(queue.front());
        queue.pop_front();
    }
    const std::size_t copied = std::min<std::size_t>(packet.data.size(), len);
    if (buf && copied != 0) {
        std::memcpy(buf, packet.data.data(), copied);
    }
    if (addr) {
        *addr = packet.addr;
    }
    if (port) {
        *port = packet.port;
    }
    return static_cast<s32>(copied);
}

// With kInternalVport on both ends, a receiver that runs Deliver puts the payload in a channel
// queue chosen by ChannelOf, not in a socket's. Nothing is sent unless
// ConnectsPeersWithoutHandshake allows it.
s32 P2PTransport::SendInternal(const void* data, u32 len, u32 addr, u16 port) {
    if (!ConnectsPeersWithoutHandshake()) {
        return -1;
    }
    return SendFrame(kInternalVport, kInternalVport, data, len, addr, port);
}

// Carries messages for the server itself, which SendFrame refuses as a destination. Unlike
// SendFrame it does not start the transport, but fails when it is not running.
bool P2PTransport::SendToServer(Link::Kind kind, const void* data, u32 len) {
    const NetEndpoint server = ServerEndpoint();
    // The size is summed in size_t, so that a len near the u32 limit does not wrap round to a
    // small number and pass the test.
    if (!server.IsSet() || !IsRunning() || (data == nullptr && len != 0) ||
        std::size_t{len} + Link::kHeaderSize + LinkAuth::kSealTrailerSize > kMaxDatagram) {
        return false;
    }
    auto sealed =
        SealLink(Link::EncodeStream(kind, std::span<const u8>(static_cast<const u8*>(data), len)));
    if (!sealed) {
        return false;
    }
    return Transmit(server, std::move(*sealed));
}

} // namespace Libraries::Net
