#pragma once

// A relay server for tests, on UDP 127.0.0.1 with its own thread: cookies
// (with its own key or another), proof-of-work requests checked by the
// client's formula, welcomes and refusals, a redirect to a second instance
// with a ticket, pongs (that can pause), member notices, kind 7 and 8 echoes,
// kind 3 forwarding by advertised address with scripted loss, delay and
// reordering, seeded weather (loss, duplicates, reordering and delay) on every
// session datagram, cuts of one member's data to another and of the stream
// service's chunks to a member, known accounts' passwords checked, members
// whose link fell silent told to a taker, injected clear and replayed sealed
// datagrams (also another session's), cuts of a member's whole link, and a
// record of every datagram in and out. Each client is one RelayEnd of the link tests.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/core/libraries/network/link/datagram.h"
#include "network_link/relay_end.h"
#include "platform/socket.h"

namespace RelayTest {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;

struct RelayRecord {
    bool outgoing = false;
    Platform::Ipv4Endpoint peer; ///< host byte order
    std::vector<u8> bytes;
    s64 at_ns = 0; ///< steady clock
};

/// What the relay learnt from one sealed hello.
struct SeenHello {
    LinkAuth::Cookie cookie{};
    std::string account;
    std::string build;
    std::string password;
    std::optional<u64> work_answer;
    std::vector<u8> ticket;
};

class FakeRelay {
public:
    struct Redirect {
        Platform::Ipv4Endpoint shard; ///< host byte order
        LinkAuth::Key shard_key{};
        std::vector<u8> ticket;
        std::string name;
    };

    struct Config {
        /// Where it listens, host byte order (any port).
        u32 address = 0x7F000001;
        LinkAuth::Key static_private = LinkTest::KeyOf(0x33);
        /// The key the cookies name; the relay's own when empty.
        std::optional<LinkAuth::Key> cookie_key;
        /// Accounts that must do this many bits of work first.
        std::map<std::string, int> work_bits;
        /// Accounts refused, with the reason.
        std::map<std::string, std::string> refused;
        /// The text of every accepted welcome.
        std::string warning;
        /// Every hello is sent on to this shard.
        std::optional<Redirect> redirect;
        /// A shard: a hello must carry this ticket, else it is refused.
        std::optional<std::vector<u8>> ticket;
        /// The accounts it knows, with their passwords: a hello for one of
        /// them with another password is refused ("wrong password").
        std::map<std::string, std::string> passwords;
        /// A welcomed client not heard from this long (no ping, no datagram)
        /// is gone: the gone taker hears of it once, until it is heard again.
        /// 0: never.
        s64 gone_after_ms = 0;
    };

    /// Forwarding of data datagrams (kind 3): counted from 0 in arrival order.
    struct ForwardScript {
        std::set<u64> drop;
        s64 delay_ms = 0;        ///< every forward held this long
        bool swap_pairs = false; ///< 0 and 1, 2 and 3, ... leave swapped
    };

    /// Echoes of stream chunks (kinds 7 and 8) to their sender: counted from 0
    /// in arrival order.
    struct StreamScript {
        bool echo = true;        ///< off: chunks are only recorded
        std::set<u64> drop;
        bool swap_pairs = false; ///< 0 and 1, 2 and 3, ... go back swapped
    };

    /// Seeded weather on every session datagram (after the welcome) both ways:
    /// arriving ones may be lost or handled twice, leaving ones lost, sent
    /// twice, held back up to `reorder_ms` (so later ones overtake them) and
    /// delayed. A seed of 0 is calm weather.
    struct Weather {
        u64 seed = 0;
        double loss = 0;
        double duplicate = 0;
        double reorder = 0;
        s64 reorder_ms = 50;
        s64 delay_ms = 0;
    };

    FakeRelay();
    explicit FakeRelay(Config config);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    u16 Port() const {
        return port;
    }
    /// The relay's address and port, network byte order, as the transport takes them.
    u32 AddrNet() const;
    u16 PortNet() const;
    const LinkAuth::Key& PublicKey() const {
        return public_key;
    }

    /// Takes the kind-7 bodies of every client in place of the echo, on the
    /// relay's thread with its lock held: the taker only keeps them.
    using StreamTaker = std::function<void(const std::string& account, std::vector<u8> body)>;
    void SetStreamTaker(StreamTaker taker);
    /// One kind-7 body (a co-op stream datagram) sealed to the client.
    void SendStream(const std::string& account, std::span<const u8> body);
    /// Takes the kind-8 bodies (the RPC tunnel) of every client in place of
    /// the echo, like `SetStreamTaker`.
    void SetRpcTaker(StreamTaker taker);
    /// One kind-8 body (an RPC tunnel datagram) sealed to the client.
    void SendRpc(const std::string& account, std::span<const u8> body);
    void SetWeather(Weather weather);
    /// Told of each welcomed client whose link fell silent (`gone_after_ms`),
    /// on the relay's thread with its lock held: the taker only keeps it.
    using GoneTaker = std::function<void(const std::string& account)>;
    void SetGoneTaker(GoneTaker taker);
    /// While cut, data (kind 3) from one account's client to another's is dropped.
    void CutData(const std::string& from, const std::string& to, bool cut);
    /// While cut, the stream service's chunks (kind 7, `SendStream`) to the account are dropped.
    void CutStreamTo(const std::string& account, bool cut);
    /// While cut, every datagram from the account's client and to it is
    /// dropped, hellos and answers too, as when its network is down.
    void CutLink(const std::string& account, bool cut);
    /// Session datagrams the weather lost, and sent twice.
    u64 WeatherLost() const;
    u64 WeatherDuplicated() const;
    /// The times the relay's thread went round its loop more than a second
    /// after its last round (its process or the machine held it), and the
    /// longest such gap.
    struct Stalls {
        u64 count = 0;
        s64 longest_ms = 0;
    };
    Stalls ThreadStalls() const;
    /// Per account, the session datagrams from its client that did not open
    /// here, and how many of those the weather had doubled (a copy that
    /// opened once is refused the second time): the rest came under other
    /// keys than this end's session.
    struct Unopened {
        std::string account;
        u64 count = 0;
        u64 doubled = 0;
    };
    std::vector<Unopened> UnopenedFrom() const;

    void SetPongs(bool on);
    /// Refuses the account with the reason from now on; an empty reason accepts it.
    void SetRefusal(const std::string& account, const std::string& reason);
    void SetForwardScript(ForwardScript script);
    void SetStreamScript(StreamScript script);

    /// Sealed to the client of that account.
    void SendMemberNotice(const std::string& account, u8 state, u32 gap_ms, u32 ipv4, u16 port,
                          const std::string& name);
    /// Any session datagram (in clear) sealed to the client.
    void SendSealed(const std::string& account, std::vector<u8> datagram);
    /// Bytes sent as they are, from the relay's address, to the client.
    void SendClear(const std::string& account, const std::vector<u8>& bytes);
    /// Bytes sent as they are, from the relay's address, to anyone.
    void SendRaw(const Platform::Ipv4Endpoint& to, const std::vector<u8>& bytes);
    /// The last sealed datagram sent to the client, once more.
    void ReplayLastSealed(const std::string& account);
    /// The last sealed datagram sent to the client of `of` (its session), sent
    /// from the relay's address to the client of `to`.
    void ReplaySealedOf(const std::string& of, const std::string& to);
    /// The datagram (in clear) sealed in the session of `of`'s client, as
    /// that client would be sent it; none without such a session.
    std::optional<std::vector<u8>> SealedFor(const std::string& of, std::vector<u8> datagram);
    /// Where a welcomed client's datagrams come from, host byte order.
    std::optional<Platform::Ipv4Endpoint> EndpointOf(const std::string& account) const;

    /// Returns once every datagram that had reached the relay's socket when it
    /// was called has been handled (and answered).
    void Sync();

    std::vector<RelayRecord> Records() const;
    /// Sealed hellos opened, by account.
    std::vector<SeenHello> Hellos(const std::string& account) const;
    int BareHellos() const;
    bool Welcomed(const std::string& account) const;
    /// A welcomed client's advertised address (network byte order) and the
    /// port its datagrams come from, as forwarded data carries them (network
    /// byte order): where room peers reach it.
    std::optional<std::pair<u32, u16>> ReachedAt(const std::string& account) const;
    /// Pings opened from the account, and the sequence of the last.
    int Pings(const std::string& account) const;
    /// Stream chunks (kinds 7 and 8) received from an account, bodies in order.
    std::vector<std::vector<u8>> Streams(const std::string& account) const;
    /// Data datagrams received (before forwarding), from any client.
    u64 DataIn() const;

private:
    struct Client {
        Platform::Ipv4Endpoint endpoint;
        LinkTest::RelayEnd end;
        LinkAuth::Cookie cookie{};
        std::string account;
        bool welcomed = false;
        u32 advertised = 0; ///< network byte order
        std::vector<u8> last_sealed;
        std::vector<u8> last_hello;  ///< the last sealed hello, as received
        std::vector<u8> last_answer; ///< what it was answered
        std::vector<SeenHello> hellos;
        int pings = 0;
        std::vector<std::vector<u8>> streams;
        s64 heard_ns = 0; ///< the last session datagram that opened
        u64 unopened = 0; ///< session datagrams that did not open
        u64 doubled = 0;  ///< session datagrams the weather handled twice
        bool gone = false; ///< silent past `gone_after_ms`, the taker told

        explicit Client(const LinkAuth::Key& key) : end(key) {}
    };

    struct Pending {
        s64 due_ns = 0;
        Platform::Ipv4Endpoint to;
        std::vector<u8> bytes;
    };

    void Main();
    void Handle(const Platform::Ipv4Endpoint& from, std::vector<u8> datagram);
    void OnHello(Client& client, const std::vector<u8>& datagram);
    void OnSession(Client& client, const std::vector<u8>& datagram);
    void Forward(Client& from, const Link::Data& data);
    void SendLocked(const Platform::Ipv4Endpoint& to, const std::vector<u8>& bytes);
    /// A session datagram out through the weather, no earlier than due_ns.
    /// Sends (or queues) a session datagram through the weather; false when
    /// the weather lost it.
    bool SendSessionLocked(const Platform::Ipv4Endpoint& to, std::vector<u8> bytes, s64 due_ns = 0);
    bool WeatherRoll(double chance);
    void SealAndSendLocked(Client& client, std::vector<u8> datagram);
    void Answer(Client& client, Link::Kind kind, const std::vector<u8>& body);
    Client* ByAccountLocked(const std::string& account);
    Client& ClientFor(const Platform::Ipv4Endpoint& endpoint);
    void SendDueLocked();
    /// Tells the gone taker of every welcomed client that fell silent.
    void NoteGoneLocked();

    Config config;
    LinkAuth::Key public_key{};
    Platform::UdpSocket socket;
    u16 port = 0;

    mutable std::mutex mutex;
    std::map<u64, std::unique_ptr<Client>> clients;
    std::vector<RelayRecord> records;
    bool pongs = true;
    ForwardScript script;
    StreamScript stream_script;
    StreamTaker stream_taker;
    StreamTaker rpc_taker;
    GoneTaker gone_taker;
    std::set<std::pair<std::string, std::string>> data_cuts;
    std::set<std::string> stream_cuts;
    std::set<std::string> link_cuts;
    /// Whether the datagram to or from the endpoint falls in a cut link.
    bool LinkCutLocked(const Platform::Ipv4Endpoint& endpoint) const;
    Weather weather;
    std::mt19937_64 weather_rng;
    u64 weather_lost = 0;
    Stalls stalls;
    u64 weather_duplicated = 0;
    u64 echoed = 0;
    std::optional<std::vector<u8>> echo_held; ///< sealed, for swap_pairs
    Platform::Ipv4Endpoint echo_held_to;
    u64 forwarded = 0;
    std::optional<Pending> swap_held;
    std::deque<Pending> delayed;
    int bare_hellos = 0;
    u64 data_in = 0;

    std::condition_variable synced;
    u64 sync_asked = 0;
    u64 sync_done = 0;

    std::atomic<bool> running{true};
    std::thread thread;
};

/// Waits (polling) until the predicate holds; false when the test gives up.
bool WaitUntil(const std::function<bool()>& predicate);

} // namespace RelayTest
