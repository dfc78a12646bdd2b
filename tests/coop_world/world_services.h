#pragma once

// The online service's pieces for the shared-world run, on top of the fake
// relay: the RPC tunnel's far end (each member's kind-8 bodies carried to and
// from a TCP connection of its own to the LarkNet fake, which keeps the
// rooms), and the co-op stream's far end (each member's kind-7 stream, one
// `WorldLogHost` for the party that answers kill, flag, HP, shown and
// map-state proposals with entry batches to every member, snapshots, and a
// `TradeDesk` for offers, answers and grants). Both run threads of their own
// and take the relay's bodies through its takers. And a player process with
// pipes: commands in, answer lines out.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "larknet/fake_service.h"
#include "model/coop/world_log_host.h"
#include "model/party/trade_desk.h"
#include "model/wire/coop_stream.h"
#include "model/wire/rpc_tunnel.h"
#include "model/wire/schema/qmcoop.pb.h"
#include "network_transport/fake_relay.h"
#include "platform/socket.h"

namespace CoopWorld {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

s64 NowMs();

/// The party whose session hellos the co-op stream service answers with the team's world.
inline constexpr const char* kTeamWorldParty = "party-w";

/// Each member's RPC tunnel to the LarkNet fake on 127.0.0.1.
class RpcProxy {
public:
    RpcProxy(RelayTest::FakeRelay& relay, u16 service_port);
    ~RpcProxy();
    RpcProxy(const RpcProxy&) = delete;
    RpcProxy& operator=(const RpcProxy&) = delete;

    /// The member's link ended (the relay heard nothing from it): its
    /// connection to the LarkNet fake is closed, which then takes it out of
    /// its rooms. Any thread; only kept until the proxy's thread runs.
    void LinkEnded(const std::string& account);

private:
    struct Member {
        explicit Member(u32 session) : tunnel(session, "larknet") {}
        QuillmoorCoop::RpcTunnel tunnel;
        std::unique_ptr<Platform::TcpSocket> socket;
        std::thread reader;
        std::mutex mutex;
        std::deque<std::vector<u8>> from_service;
    };

    void Pump();
    void Open(Member& member);
    void Close(Member& member);

    RelayTest::FakeRelay& relay_;
    u16 service_port_;
    std::mutex taken_mutex_;
    std::vector<std::pair<std::string, std::vector<u8>>> taken_;
    std::vector<std::string> ended_; ///< under taken_mutex_
    std::map<std::string, std::unique_ptr<Member>> members_;
    u32 next_session_ = 0x5EC1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// A lobby of teams the players make by hand, in place of the one team the
/// co-op stream service makes: it takes each lobby hello, team request and
/// ping (with the lobby member id the sender's account signed in with; a
/// ping names its sender as the session knows it) and says what goes to
/// which member, by lobby member id.
class LobbyKeeper {
public:
    using Sends = std::vector<std::pair<std::string, qmcoop::Envelope>>;
    virtual ~LobbyKeeper() = default;
    virtual Sends Take(const std::string& member, const qmcoop::Envelope& envelope, s64 now) = 0;
};

/// The party's co-op stream service: one world log for every member.
class CoopDesk {
public:
    /// `leading_account` is the account the service makes its team's leader
    /// (the one that hosts the room); the others join its team as they sign in.
    /// With a `lobby`, the lobby's hellos and team requests go to it instead.
    CoopDesk(RelayTest::FakeRelay& relay, std::string leading_account, LobbyKeeper* lobby = nullptr);
    ~CoopDesk();
    CoopDesk(const CoopDesk&) = delete;
    CoopDesk& operator=(const CoopDesk&) = delete;

    struct MemberView {
        std::string account;
        std::string member; ///< the name its hello gave; empty before
        std::string party;
        bool host = false;
        bool welcomed = false;
        std::map<int, int> kinds; ///< envelopes received by body kind
        std::string lobby_member; ///< the member its lobby hello gave; empty before
        bool playing = false;     ///< its last lobby hello said its save plays
    };
    std::vector<MemberView> Members() const;
    /// The party log's epoch, sequence, standing kills and flags that are on.
    struct LogView {
        u64 epoch = 0;
        u64 sequence = 0;
        QuillmoorCoop::WorldLogKills kills;
        std::set<s32> flags_on;
    };
    LogView Log() const;
    /// The vital of the account's latest vitals row (0 off, 1 up, 2 down, ...); -1 when none.
    int VitalOf(const std::string& account) const;
    /// Sends every grant of the desk's last trade to its member twice more:
    /// under its own grant id and under a new one. The number sent again.
    int RepeatLastTradeGrants();
    /// The member's link ended: the service forgets it (its stream, its
    /// vitals row, its place in the team) and sends the others the lobby
    /// without it. Any thread; only kept until the desk's thread runs.
    void LinkEnded(const std::string& account);
    /// Whether the service keeps a world of its own for the party (on by
    /// default; set before the players sign in). Without it, as a service that
    /// has none: its welcome names no log, it sends no snapshot and answers
    /// nothing to the kills, flags, shown characters, map state, HP reports and
    /// snapshot requests of the stream; the lobby and team, the vitals board
    /// and the trade desk stay.
    void KeepServerWorld(bool keep);

private:
    struct Member {
        Member(const std::string& account, u32 session) : stream("larknet", session) { view.account = account; }
        QuillmoorCoop::CoopStream stream;
        MemberView view;
    };

    void Pump();
    void Take(Member& from, const qmcoop::Envelope& envelope, s64 now);
    void Push(Member& to, const qmcoop::Envelope& envelope, s64 now);
    void ToParty(const std::vector<QuillmoorCoop::WorldLogEntry>& entries, s64 now);
    void Deliver(QuillmoorCoop::TradeDesk::Result result, s64 now);
    /// The lobby: a member signed in; the service places it in the party's team.
    void TakeLobbyHello(Member& from, const qmcoop::LobbyHello& hello, s64 now);
    /// Every signed-in member's lobby state, and the team start once two are in the team.
    void SendLobby(s64 now);
    bool LeaderSignedIn() const;
    /// The service decides the team: the room's host leads once it is signed
    /// in, the first other signed-in member joins it.
    void PlaceTeam();
    Member* ByName(const std::string& member);
    /// A lobby hello, team request or ping for the lobby keeper.
    void TakeByKeeper(Member& from, const qmcoop::Envelope& envelope, s64 now);

    RelayTest::FakeRelay& relay_;
    std::mutex taken_mutex_;
    std::vector<std::pair<std::string, std::vector<u8>>> taken_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Member>> members_;
    QuillmoorCoop::WorldLogHost log_;
    bool keeps_world_ = true;
    std::set<s32> flags_on_;
    QuillmoorCoop::TradeDesk desk_;
    std::map<std::string, qmcoop::Vitals> vitals_;
    /// The one team the service makes: its members (member, name), the leader first, then in sign-in order.
    std::vector<std::pair<std::string, std::string>> team_;
    std::string leading_account_;
    LobbyKeeper* lobby_ = nullptr;
    std::vector<std::pair<std::string, std::string>> signed_in_; ///< (member, name) in sign-in order
    std::set<std::string> started_; ///< members that were sent the team's start
    /// The grants of the last trade (receiver, envelope), in the order sent.
    std::vector<std::pair<std::string, qmcoop::Envelope>> last_grants_;
    std::vector<std::string> ended_; ///< under taken_mutex_
    void ForgetLocked(const std::string& account, s64 now);
    u32 next_session_ = 0xC0DE1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // The team's load and the party's duel.
    /// A member's load progress, stamped with its lobby member id, to the
    /// other members of its team (the lobby keeper's team when there is one).
    void TakeLoadProgress(Member& from, const qmcoop::Envelope& envelope, s64 now);
    /// A member's duel request: proposing (every welcomed member of its
    /// party asked, or the ones it picked on teams, the proposer accepted),
    /// accepting, declining, cancelling, beaten. Each change of the duel goes
    /// to every welcomed member of the duel's party.
    void TakeDuelRequest(Member& from, const qmcoop::DuelRequest& request, s64 now);
    /// A duel whose countdown ran out fights. Under mutex_.
    void TickDuelLocked(s64 now);
    void SendDuel(s64 now);
    /// The countdown the service gives between the last yes and the fight.
    static constexpr u32 kDuelCountdownMs = 3000;
    qmcoop::DuelState duel_;   ///< the party's latest duel; duel 0 before the first
    std::string duel_party_;
    s64 duel_fights_at_ = 0;
    u32 next_duel_ = 0;
};

/// The online service's fakes of a run: the relay on 127.0.0.1 (each account
/// known by the password "pw-<account>", a member's link taken for ended
/// after `gone_after_ms` of silence, the weather as given), the LarkNet fake
/// keeping the rooms (each member's address as the relay reached it), the RPC
/// tunnel's far end and the co-op stream service. A member whose link ended
/// is taken out of the LarkNet fake's rooms and of the co-op stream service.
struct OnlineService {
    std::unique_ptr<RelayTest::FakeRelay> relay;
    std::unique_ptr<LarkNetTest::FakeService> larknet;
    std::unique_ptr<RpcProxy> rpc;
    std::unique_ptr<CoopDesk> desk;
};
OnlineService StartOnlineService(const std::vector<std::string>& accounts, s64 gone_after_ms,
                                 const RelayTest::FakeRelay::Weather& weather, const std::string& leading_account,
                                 LobbyKeeper* lobby = nullptr);
/// The environment of a player process that signs in as the account through
/// the relay, with its user folder under `folder` (made here) and the co-op
/// layer on.
std::map<std::string, std::string> PlayerEnv(const std::string& account, const std::filesystem::path& folder,
                                             const RelayTest::FakeRelay& relay);

/// A player process: commands on its stdin, answer lines from its stdout,
/// its log (stderr) in a file.
class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& unset, const std::string& log_path);
    void Send(const std::string& line);
    /// The next line that starts with the prefix (or with "fail <first word of
    /// the prefix>"), earlier lines dropped; none after the time-out.
    std::optional<std::string> Expect(const std::string& prefix, int timeout_ms);
    /// Sends the command and waits for its answer.
    std::optional<std::string> Ask(const std::string& command, int timeout_ms = 5000);
    bool Running();
    void Kill(int signal);
    /// The exit status (128 + signal when killed), none while it still runs after the time-out.
    std::optional<int> Wait(int timeout_ms);
    pid_t pid() const { return pid_; }
    /// Every line it printed so far.
    std::vector<std::string> Lines() const;

private:
    void Read();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> unread_;
    std::vector<std::string> all_;
    bool ended_ = false;
};

} // namespace CoopWorld
