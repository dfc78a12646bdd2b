#pragma once

// The peer transport: one host UDP socket that carries every frame for a peer,
// every server-kept co-op and RPC chunk and the game's P2P sockets, all
// through the relay server's authenticated and sealed server link. A frame
// for a peer goes to the server wrapped in a sealed data datagram; only
// datagrams from the server that the link opens are taken.
//
// The process has one instance (Instance(), reached through p2p_channels.h);
// tests make their own, with their own clock, intervals and host facts.
//
// Lock order: a P2P socket's own lock, then the registry lock; the registry
// lock, then a socket's queue lock (Deliver); the link lock, then the key-rule
// lock. The link lock is never held while sending, logging or calling the
// observer.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/link/server_keys.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_delay.h"
#include "emulator/core/libraries/network/peer_silence.h"
#include "platform/socket.h"

namespace NetUtil {
class NetUtilInternal;
}

namespace Libraries::Net {

/// An IPv4 address and port, both in network byte order.
struct NetEndpoint {
    u32 addr = 0;
    u16 port = 0;

    bool operator==(const NetEndpoint&) const = default;
    bool IsSet() const {
        return addr != 0 && port != 0;
    }
};

/// One datagram for a game P2P socket.
struct P2PDatagram {
    u32 addr = 0;      ///< the peer, network byte order
    u16 port = 0;      ///< network byte order
    u16 src_vport = 0; ///< network byte order
    std::vector<u8> data;
};

/// What the transport hands the frames for a bound virtual port to: the game's
/// P2P socket. EnqueuePacket runs on the receive thread with the registry lock
/// held.
class P2PPacketSink {
public:
    virtual void EnqueuePacket(P2PDatagram datagram) = 0;

protected:
    ~P2PPacketSink() = default;
};

/// The six queues of internal frames.
enum class InternalChannel : u8 {
    Signaling = 0,   ///< NP signaling: every internal frame not below
    Control = 1,     ///< "LARK" type 0x10
    Coop = 2,        ///< "LARK" types 0x30 to 0x3F
    GamePackets = 3, ///< "LARK" type 0x40
    ServerCoop = 4,  ///< server-link kind 7 bodies
    ServerRpc = 5,   ///< server-link kind 8 bodies
};
inline constexpr std::size_t kInternalChannels = 6;

struct QueuedPacket {
    u32 addr = 0; ///< network byte order
    u16 port = 0; ///< network byte order
    std::vector<u8> data;
};

/// The queue of an internal frame's payload.
InternalChannel ChannelOf(std::span<const u8> payload);

/// The frames a queue keeps before it drops its oldest.
std::size_t ChannelBound(InternalChannel channel);

/// "" (the host picks), or 1 to 65535 in decimal digits; empty when invalid.
std::optional<u16> ParseP2PPort(std::string_view text);

/// The address the relay knows this game by: 10.x.y.z from the FNV-1a hash of
/// the account, network byte order.
u32 AdvertisedAddressOf(std::string_view account);

class P2PTransport {
public:
    static constexpr u16 kInternalVport = 0xFFFF;
    static constexpr u16 kFirstAutoVport = 30000;
    static constexpr u32 kMaxFramePayload = 65503;
    /// The largest datagram one IPv4 UDP send carries.
    static constexpr u32 kMaxDatagram = 65507;
    /// The largest frame payload whose sealed data datagram fits one send:
    /// header 9, peer 6, frame header 4, trailer 24.
    static constexpr u32 kMaxSealedFramePayload = kMaxDatagram - 9 - 6 - 4 - 24;

    struct Timing {
        s64 housekeeping_ms = 100;
        s64 hello_retry_ms = 1000;
        s64 refused_hello_retry_ms = 10000;
        s64 ping_interval_ms = 1000;
        s64 server_silence_ms = 3000;
        s64 report_interval_ms = 10000;
        s64 silence_check_ms = 1000; ///< checks run when more than this less 1 passed
        s64 peer_silence_floor_ms = PeerSilence::kDefaultFloor;
    };

    struct Options {
        Timing timing;
        /// Steady milliseconds; the steady clock when empty.
        std::function<s64()> now_ms;
        /// In place of LARKSPUR_P2P_PORT and LARKSPUR_P2P_DELAY_MS when set.
        std::optional<std::string> port_text;
        std::optional<std::string> delay_text;
        /// The host facts that take the advertised address; the process's when null.
        NetUtil::NetUtilInternal* host_info = nullptr;
        /// Where trusted server keys are kept; server_keys.txt in the user folder when empty.
        std::optional<std::filesystem::path> server_key_file;
    };

    /// Counters of the server link, for diagnostics.
    struct LinkCounters {
        int key_refusals = 0;
        int undecodable = 0;
        u32 clear_from_server = 0;
        int work_bits = 0;
        bool work_running = false;
    };

    P2PTransport();
    explicit P2PTransport(Options options);
    ~P2PTransport();
    P2PTransport(const P2PTransport&) = delete;
    P2PTransport& operator=(const P2PTransport&) = delete;

    /// The process's transport, made on first use; shut down at exit.
    static P2PTransport& Instance();

    /// Opens the socket and starts the receive thread once; true while running.
    bool Start();
    /// Stops the threads, drops held datagrams and closes the socket. A later
    /// Start opens it again.
    void Shutdown();

    bool IsRunning() const {
        return running.load(std::memory_order_acquire);
    }
    /// Host byte order; 0 before start.
    u16 PhysicalPort() const {
        return physical_port.load(std::memory_order_relaxed);
    }
    u32 AdvertisedAddr() const;

    // Virtual ports.
    /// Binds a socket to a virtual port (network byte order; 0 picks a free one).
    bool RegisterSocket(P2PPacketSink* socket, u16 vport, u16* assigned);
    /// Removes the binding when it still names this socket.
    void UnregisterSocket(u16 vport, const P2PPacketSink* socket);

    // Frames and datagrams.
    /// One direct frame to a peer through the server: length, or -1.
    s32 SendFrame(u16 source_vport, u16 dest_vport, const void* data, u32 length, u32 addr,
                  u16 port);
    /// One finished datagram to a destination.
    bool Transmit(const NetEndpoint& destination, std::vector<u8> datagram);
    /// Routes one received direct frame.
    void Deliver(u32 addr, u16 port, std::span<const u8> frame);
    void NoteSilence(std::optional<u64> peer_key);
    /// Server IPv4 in the low 32 bits, its port in the next 16 (network byte order).
    u64 Server() const;
    NetEndpoint ServerEndpoint() const;

    // Internal channels.
    void PushInternal(InternalChannel channel, u32 addr, u16 port, const u8* bytes,
                      std::size_t size);
    s32 ReceiveInternal(InternalChannel channel, void* buf, u32 len, u32* addr, u16* port);
    /// A signaling, control or co-op frame (both virtual ports 0xFFFF).
    s32 SendInternal(const void* data, u32 len, u32 addr, u16 port);
    /// One kind 7 or 8 datagram to the server.
    bool SendToServer(Link::Kind kind, const void* data, u32 len);

    // The server link.
    void ConfigureServerLink(u32 server_addr, u16 server_port, std::string account,
                             std::string password, std::string_view key_text);
    void SetServerLinkBuild(std::string build);
    void SetServerLinkObserver(ServerLinkObserver observer) {
        observer_fn.store(observer, std::memory_order_release);
    }
    bool ServerLinkWelcomed() const;
    bool ConnectsPeersWithoutHandshake() const {
        return ServerEndpoint().IsSet();
    }
    std::string ServerLinkRefusal() const;
    std::string ServerLinkWarning() const;
    void CutServerLinkForTest(u32 ms);
    LinkCounters Counters() const;
    /// Housekeeping steps taken (each after its datagrams were handed to the
    /// socket), and receive passes that found the socket empty: with a clock of
    /// their own, tests wait on these for a step to be done and for every
    /// datagram that had arrived to be handled.
    u64 HousekeepingSteps() const {
        return housekeeping_steps.load(std::memory_order_acquire);
    }
    u64 IdlePasses() const {
        return idle_passes.load(std::memory_order_acquire);
    }

    /// The session-sealed form of a datagram; empty without a session.
    std::optional<std::vector<u8>> SealLink(std::vector<u8> datagram);
    void TellLinkObserver(std::string_view kind, const std::string& detail);
    /// One server-link datagram from the server (receive thread).
    void OnLinkDatagram(Link::Kind kind, std::span<const u8> datagram);
    /// The server link's periodic step (receive thread).
    void LinkHousekeeping();

    /// Leaves the transport shut down for good and releases its queues,
    /// bindings, texts and keys (process exit).
    void ShutdownForGood();

private:
    struct DelayedFrame {
        s64 due_ns = 0;
        NetEndpoint destination;
        std::vector<u8> datagram;
    };

    struct LinkState {
        NetEndpoint server;
        std::string account;
        std::string password;
        std::string build;
        bool welcomed = false;
        std::string refusal;
        std::string warning;
        s64 last_hello = 0;
        bool last_hello_valid = false;
        LinkAuth::Client client;
        int work_bits = 0;
        bool work_running = false;
        std::vector<u8> ticket;
        int key_refusals = 0;
        int undecodable = 0;
        // The ping exchange.
        u32 next_ping_sequence = 0;
        bool pinging = false;
        bool pong_heard = false;
        bool server_silent = false;
        s64 first_ping = 0;
        s64 last_ping = 0;
        s64 last_pong = 0;
        s64 last_report = 0;
        u32 pings_sent = 0;
        u32 pongs = 0;
        s64 rtt_min = 0;
        s64 rtt_max = 0;
        s64 rtt_sum = 0;

        s64 LastHeard() const {
            return pong_heard ? last_pong : first_ping;
        }
    };

    s64 Now() const;
    bool Cut() const;
    void CloseSocketLocked();
    void ReceiveMain();
    void OnDatagram(std::span<const u8> datagram, const NetEndpoint& from);
    void DelayMain();
    void StartWork(LinkAuth::Cookie cookie, std::string account, int bits, u64 generation);
    void ResetClientLocked();
    std::optional<std::vector<u8>> PingLocked(s64 now);
    void OnWelcome(std::span<const u8> plain);
    void OnPong(std::span<const u8> plain);
    void OnMemberNotice(std::span<const u8> plain);
    void OnWorkRequest(std::span<const u8> plain);
    void OnRedirect(std::span<const u8> plain);
    void OnCookie(std::span<const u8> datagram);
    NetUtil::NetUtilInternal& HostInfo() const;

    Options options;

    // Start and threads.
    std::mutex start_mutex;
    std::atomic<bool> running{false};
    bool shut_down_for_good = false;
    std::thread receive_thread;
    std::thread delay_thread;
    std::thread work_thread; ///< started and joined by the receive thread, and at shutdown

    // Delay simulation.
    std::mutex delay_mutex;
    std::condition_variable delay_signal;
    std::optional<DelayLine> delay_line;
    std::atomic<bool> delay_on{false};
    std::deque<DelayedFrame> held;

    std::atomic<s64> cut_until{0};

    Platform::UdpSocket socket;
    std::atomic<u16> physical_port{0};

    // Virtual ports.
    std::mutex registry_mutex;
    std::unordered_map<u16, P2PPacketSink*> registry;
    u16 next_auto_vport = kFirstAutoVport;
    std::atomic<u32> drops_logged{0};

    // The server link.
    mutable std::mutex link_mutex;
    LinkState link;
    std::mutex key_rules_mutex;
    LinkAuth::ServerKeyRules key_rules;
    std::atomic<u64> work_generation{0};
    std::atomic<ServerLinkObserver> observer_fn{nullptr};
    std::atomic<u32> clear_from_server{0};
    s64 last_housekeeping = 0; ///< receive thread only
    bool housekeeping_ran = false;
    std::atomic<u64> housekeeping_steps{0};
    std::atomic<u64> idle_passes{0};

    // Silent peers.
    std::mutex silence_mutex;
    PeerSilence silence;
    s64 last_silence_check = 0;

    // Internal queues.
    std::mutex queue_mutex;
    std::array<std::deque<QueuedPacket>, kInternalChannels> queues;
};

} // namespace Libraries::Net
