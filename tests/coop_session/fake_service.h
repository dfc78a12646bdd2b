#pragma once

// The online service's side of the co-op stream for the session tests: its own
// `CoopStream`, a real `WorldLogHost` that answers kill, flag and HP proposals
// and shown and map-state reports with entry batches and snapshot requests with snapshots, a scripted welcome or
// refusal, pushes of any body, a restart (a new stream session), drops and
// oversize datagrams, and a record of every envelope by body kind. The game's
// stream thread talks to it through the server link hooks of the session.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/coop/world_log_host.h"
#include "model/party/trade_desk.h"
#include "model/wire/coop_stream.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace SessionTest {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

class FakeService {
public:
    FakeService();
    ~FakeService();

    /// The service's answer to a hello: a welcome unless refused.
    std::optional<std::string> refusal;
    /// Answers proposals with batches and snapshots.
    bool answers = true;
    /// Keeps a world log for the party; without one its welcome names no log.
    bool keeps_log = true;

    /// Queues an envelope to the game.
    void Push(const qmcoop::Envelope& envelope, s64 now);
    /// Queues bytes as one stream message (an envelope or not).
    void PushMessage(const std::vector<u8>& message, s64 now);
    /// Queues raw bytes as one datagram to the game, outside the stream.
    void PushRaw(std::vector<u8> datagram);
    /// The service's side starts over: a stream of a new session.
    void Restart();
    /// Drops the next n datagrams the service would send.
    void DropNext(int n);

    /// Another member's HP report proposed to the party's log; its entries go to the game.
    void MemberHp(const std::string& member, u32 map, u64 key, std::vector<QuillmoorCoop::EnemyHp> enemies, s64 now);
    /// Another member's standing kills proposed to the party's log; its entries go to the game.
    void MemberKills(const std::string& member, u32 map, std::set<u32> handles, s64 now);
    /// The host's shown characters put on the party's log; its entries go to the game.
    void HostShows(u32 map, std::vector<QuillmoorCoop::CharacterShown> characters, s64 now);

    /// One exchange: the game's stream tick at now, the service takes what
    /// came and sends its answers.
    void Step(s64 now);

    /// How datagrams travel; in memory (the `Wire`) unless a test names another.
    struct Carrier {
        std::function<void()> deliver;                              ///< lets datagrams in flight arrive
        std::function<std::vector<std::vector<u8>>()> take;         ///< what reached the service
        std::function<void(const std::vector<u8>&)> send;           ///< one datagram to the game
    };
    void SetCarrier(Carrier carrier);

    /// Envelopes received of a body kind, oldest first, and their bytes.
    std::vector<qmcoop::Envelope> Got(int kind) const;
    std::vector<std::vector<u8>> GotBytes(int kind) const;
    /// Every kind received, in order.
    std::vector<int> Kinds() const;
    void Forget();

    QuillmoorCoop::WorldLogHost log;

    /// The service's trade desk: the game's offers, answers, cancels and
    /// acknowledgements go to it; what it sends to the game is pushed, what
    /// it sends to other members waits in `to_others`.
    QuillmoorCoop::TradeDesk desk;
    /// Other members online beside the game's own.
    std::set<std::string> others;
    std::vector<QuillmoorCoop::TradeDesk::Send> to_others;
    /// Sends the desk's result: the game's envelopes are pushed.
    void Deliver(QuillmoorCoop::TradeDesk::Result result, s64 now);
    const std::string& member() const { return member_; }

    /// The service's lobby: it takes each team request of the game; a lobby
    /// state it answers with goes to the game.
    std::function<std::optional<qmcoop::LobbyState>(const qmcoop::TeamRequest&, s64)> lobby;

    /// The game's duel requests, as the service's duel desk takes them.
    std::function<void(const qmcoop::DuelRequest&, s64)> duel_requests;

private:
    void Take(const qmcoop::Envelope& envelope, const std::vector<u8>& bytes, s64 now);
    void SendEntries(const std::vector<QuillmoorCoop::WorldLogEntry>& entries, s64 now);

    std::optional<QuillmoorCoop::CoopStream> stream_;
    u32 session_ = 0x5E55;
    std::string member_;
    std::vector<std::pair<int, std::vector<u8>>> got_;
    int drop_ = 0;
    std::map<std::string, u32> hp_numbers_;
    std::map<std::string, u32> kill_numbers_;
    std::optional<Carrier> carrier_;
};

/// Datagrams in flight between the game and the service.
struct Wire {
    std::mutex mutex;
    std::deque<std::vector<u8>> to_game;
    std::deque<std::vector<u8>> to_service;
};
Wire& TheWire();

} // namespace SessionTest
