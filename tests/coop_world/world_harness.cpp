// qm-coop-world --seed N --work DIR [--keep-ticking-ms MS] [--checks a.b,...] [--world-log on|off]
//               [--server-world on|off] [--loss P] [--dup P] [--reorder P] [--delay MS]
// qm-coop-world --seed N --work DIR --bench-kills N
//
// Two players share one world: the online service's fakes on 127.0.0.1 (the
// relay with its server link and seeded weather on every link, the LarkNet
// fake keeping the rooms behind the RPC tunnel, the co-op stream service with
// the party's world log and trade desk), two qm-coop-world-peer processes
// signed in through it, scripted over their pipes, their game memory read
// back. A third transport on the relay plays the hostile one. The relay's
// weather on every link: --loss, --dup and --reorder are shares (0 to 1) of
// the datagrams lost, sent twice and held back up to 50 ms, --delay the
// milliseconds each is held (10 %, 5 %, 10 % and 0 by default). With
// --server-world off the service keeps no world of its own (its welcome names
// no log, and it takes no kills, flags, shown characters, map state, HP or
// snapshot requests), so the party's log is the host's game's whatever
// --world-log says. One line per
// check, each with its parts; "shared world: P/10 checks, seed N, log seq S"
// last. With --checks the exit status says whether the named parts passed
// (the others are run and printed all the same); without, whether all did.
//
// With --bench-kills N it measures instead of checking, on each of a kill's
// two roads in a world of its own (service, players, session to its hello):
// the service's world holding the party's log (the players' switch off, the
// peer frames between them cut) and the host's log with no world at the
// service. N enemies stand on both players, the host kills each in turn and
// the guest's memory is read until it shows the kill; after each kill one
// datagram goes from a prober on the relay to itself through the relay. All
// under the same weather (the options', 10 % loss by default). Lines of
// medians and 99th percentiles, the weather after each road:
//   "bench kill-via-service-world: seen S/N median_us M p99_us P"
//   "bench kill-via-host-log: seen S/N median_us M p99_us P"
//   "bench relay-round-trip: back B/2N median_us M p99_us P"

#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "coop_world/hand_scene.h"
#include "coop_world/world_services.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_member.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"
#include "model/rules/vitals_text.h"
#include "model/wire/game_link_peer.h"
#include "network_transport/fake_relay.h"
#include "platform/socket.h"

namespace {
namespace world_harness {

using namespace CoopWorld;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "qm_world_host";
constexpr const char* kGuest = "qm_world_guest";
constexpr const char* kSecondGuest = "qm_world_guest2";
constexpr const char* kHostile = "qm_world_mallory";
constexpr const char* kProber = "qm_world_prober";
constexpr s32 kHostFlag = 12204000;
constexpr s32 kGuestFlag = 12204001;
constexpr s32 kSharedFlag = 12204002;
constexpr u32 kKilled = 7001;
constexpr u32 kShared = 7002;
/// Killed on the host while the service's stream to the guest is cut.
constexpr u32 kWaited = 7003;
/// What the hostile frames would kill or hurt on the guest.
constexpr u32 kVictim = 7004;
/// Stands on the guest alone: its kill is the guest's claim alone.
constexpr u32 kGuestsOwn = 7005;
/// Stood on the host alone while the first guest is still there: their shown
/// entries put the host's log more than a batch past its start before the
/// second guest comes.
constexpr u32 kFirstLateEnemy = 7100;
constexpr u32 kLateEnemies = 120;
/// Vials for bullets.
constexpr u32 kGivenGoods = 1000;
constexpr u32 kWantedGoods = 900;
/// The played map (the players' game puts its session there).
constexpr u32 kPlayedMap = 0x16040000;
/// The relay takes a member's link for ended when it heard nothing of it this
/// long (its pings go once a second, its streams keep alive as often).
constexpr s64 kGoneAfterMs = 3000;
/// The host's strikes on the downed guest (one press each 500 ms) that get it
/// up, with room: four presses of 300 for its 1000.
constexpr s64 kStrikingMs = 3000;
/// The relay's weather holds a reordered datagram back up to this long.
constexpr s64 kReorderHoldMs = 50;

// ---- The roads the checks wait on ---------------------------------------------
//
// A change goes from one process to another by copies: the co-op stream sends
// a reliable packet again by its resend timers until it is acknowledged, the
// peer frames repeat a change by the sender's own timers. Every copy crosses
// the relay's weather once on each leg (a player to the relay, the relay to a
// player or to the service). A check's window is the time of the copy that
// goes after the losses in a row the window allows for, the relay's reorder
// hold and delay on each leg, and the passes of the processes on the way.

/// The odds of a change a window leaves behind: it allows for as many losses
/// in a row of one copy as are likelier than this. One in 3125 is five losses
/// in a row on one leg at 20 % loss: four are allowed there.
constexpr double kLeftBehind = 1.0 / 3125;
/// The windows count the losses of this weather when the run's is lighter:
/// the heaviest the scene is measured at. The stream delivers in order, so a
/// change also waits for the packets before it, which the odds of one copy
/// leave out; at 20 % the measured runs hold with room, and a lighter weather
/// with shorter windows would only make a loaded machine fail more often.
constexpr double kWindowLoss = 0.2;

/// A change's copies: the first at once, the next `first_ms` later, each gap
/// after that twice the last, up to `most_ms` (a fixed gap when both are the
/// same).
struct Copies {
    s64 first_ms;
    s64 most_ms;
};

/// A reliable packet of the co-op stream (the service's stream and the RPC
/// tunnel): the settings both ends' streams are built with.
const Copies kStreamCopies{QuillmoorCoop::GameLinkSettings{}.first_resend_ms,
                           QuillmoorCoop::GameLinkSettings{}.longest_resend_ms};
/// The host's newest log entries to its members, after new ones went.
constexpr Copies kLogBatchCopies{Core::Quillmoor::Coop::kHostLogRepeatFirstMs,
                                 Core::Quillmoor::Coop::kHostLogBatchEveryMs};
/// A member's changed kills proposed to the host's log (each behind its hello).
constexpr Copies kMemberKillCopies{Core::Quillmoor::Coop::kMemberKillsAgainFirstMs,
                                   Core::Quillmoor::Coop::kMemberKillsEveryMs};
/// A member's flag changes proposed to the host's log (each behind its hello),
/// while its outbox keeps them.
constexpr Copies kMemberFlagCopies{Core::Quillmoor::Coop::kMemberFlagsEveryMs,
                                   Core::Quillmoor::Coop::kMemberFlagsEveryMs};
/// A changed direct kill or damage report to the room's peers.
constexpr Copies kDirectCopies{Core::Quillmoor::Coop::kDirectAgainFirstMs,
                               Core::Quillmoor::Coop::kDirectSendEveryMs};

/// When a change's copy after `losses` lost ones goes, counted from the first.
s64 CopyAtMs(Copies copies, int losses) {
    s64 at = 0;
    for (s64 gap = copies.first_ms; losses > 0; --losses) {
        at += gap;
        gap = std::min(gap * 2, copies.most_ms);
    }
    return at;
}

/// The passes a change over the stream waits for besides the wire, with room
/// to spare: the game's frame (60 Hz), the boards client's pass (at least
/// 100 ms), each player's stream tick (20 ms) and the service's pump (5 ms).
constexpr s64 kStreamPassesMs = 300;
/// The passes a peer frame waits for besides the wire, with room to spare:
/// the sender's co-op tick, the relay's pass, the receiver's co-op tick (a
/// game frame each) and the harness's read.
constexpr s64 kPeerPassesMs = 200;
/// What happens within one player's own game (its tick, the harness's read),
/// with room to spare.
constexpr s64 kLocalPassesMs = 500;
/// The game's flag watch compares its flags this often: a change waits for
/// it before its road begins.
constexpr s64 kFlagWatchMs = Core::Quillmoor::Coop::kFlagWatchEveryMs;
/// A member asks the host for its snapshot this often while it is behind.
constexpr s64 kSnapshotAskMs = QuillmoorCoop::kSnapshotRequestEveryMs;
/// The parts of the host's snapshot (each its own frame through the weather).
constexpr int kSnapshotParts = 5;

/// Why the shared-world checks after the room cannot pass on this build.
constexpr const char* kNoHello =
    "no hello reached the service: the title load gives the session the team's party once the service's team "
    "start has come, and the save plays once the team's world has come";
/// The same, for the checks that need the session.
constexpr const char* kNeedsHello = "no session hello (see check 1), so the party's world log carries nothing";

struct Options {
    u64 seed = 1;
    std::filesystem::path work;
    s64 keep_ticking_ms = 30000;
    double time_scale = 1.0;
    std::optional<std::set<std::string>> checks;
    std::string peer;
    int bench_kills = 0;
    /// The players' world-log switch: on, the party's log is the host's; off,
    /// the service's.
    bool world_log = true;
    /// Whether the service keeps a world of its own for the party; without
    /// one the party's log is the host's whatever the players' switch says.
    bool server_world = true;
    double loss = 0.10;
    double duplicate = 0.05;
    double reorder = 0.10;
    s64 delay_ms = 0;
    /// "hand": the scene of two players acting by hand on the overlay's screens.
    std::string scene;
    /// Road breaks (--break NAME:MS): the road of one check part cut for
    /// that long from the change the part waits for (`kRoadBreaks`).
    std::map<std::string, s64> breaks;
};

/// The road breaks, each aimed at the check part whose road it cuts for a
/// while from the change that part waits for: a break shorter than the
/// part's window less what the road takes anyway passes, a longer one fails
/// that part.
struct RoadBreak {
    const char* name;
    const char* part;
    const char* road;
};
constexpr RoadBreak kRoadBreaks[] = {
    {"kill", "kill.seen", "the party log's road to the guest, from the host's kill"},
    {"flag", "flag.guest-to-host",
     "the guest's flag proposals to the host (the service's stream to the host with its log), from the guest's flag"},
    {"hp", "hp.forty-percent", "the party log's road to the guest and the direct damage, from the host's blows"},
    {"finish", "hp.finishing-hit",
     "the guest's frames to the host (the service's stream to the host with its log), from the guest's hit"},
    {"down", "downs.downed", "the service's stream to the guest, from the guest's lethal hit"},
    {"revive", "downs.revived", "the service's stream and the host's frames to the guest, from the first strike"},
    {"trade", "trade.traded-once", "the service's stream to both players (their grants), from the guest's answer"},
    {"claim", "guest-killed.forgotten", "the guest's frames to the host, from the guest's kill of its own enemy"},
    {"host-link", "guest-killed.pruned",
     "the host's whole link to the relay (the relay takes it for ended after its time), from the guest's end"},
    {"snapshot", "host-killed.in-step", "the host's frames to the second guest, from its session hello"},
    {"late-flag", "host-killed.shared",
     "the host's frames to the second guest (the service's stream to it with its log), from the host's flag"},
};

struct Part {
    std::string name;
    bool pass = false;
    std::string why;
};

struct Check {
    int number = 0;
    std::string name;
    std::vector<Part> parts;
    bool Pass() const {
        for (const Part& part : parts) {
            if (!part.pass) {
                return false;
            }
        }
        return !parts.empty();
    }
    void Add(const std::string& part, bool pass, const std::string& why = {}) { parts.push_back({part, pass, why}); }
};

const Clock::time_point started_at = Clock::now();

/// One line on stderr, with the seconds since the run began.
void Progress(const std::string& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_at).count();
    std::fprintf(stderr, "qm-coop-world: %.1f s: %s\n", seconds, text.c_str());
}

/// A status line's fields: "status k v k v ... peers N a,b ...".
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string key;
    while (in >> key) {
        std::string value;
        in >> value;
        if (key == "peers") {
            std::string list;
            in >> list;
            fields["peer_list"] = list;
        }
        fields[key] = value;
    }
    return fields;
}

std::string Hex(u32 address, u16 port_net) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08x:%u", address, ntohs(port_net));
    return text;
}

/// Every wait's window is multiplied by this (--time-scale): the checks ask
/// whether the worlds become one, and a loaded machine may take longer than
/// the windows of an idle one. The time a change takes is the benchmark's.
double time_scale = 1.0;

template <typename Condition>
bool WaitFor(s64 ms, Condition condition, s64 step_ms = 50) {
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<s64>(static_cast<double>(ms) * time_scale));
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    return condition();
}

/// A transport on the relay that is no member of the room: signed in under
/// its own account, or trying to sign in under another's with a password of
/// its own.
class Hostile {
public:
    Hostile(RelayTest::FakeRelay& relay, const std::filesystem::path& folder, const std::string& account,
            const std::string& password) {
        std::filesystem::create_directories(folder);
        Libraries::Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_;
        options.server_key_file = folder / "keys.txt";
        transport_ = std::make_unique<Libraries::Net::P2PTransport>(std::move(options));
        transport_->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account, password,
                                        Libraries::Net::LinkAuth::HexOf(relay.PublicKey()));
        started_ = transport_->Start() && RelayTest::WaitUntil([&] {
                       return transport_->ServerLinkWelcomed() || !transport_->ServerLinkRefusal().empty();
                   }) && transport_->ServerLinkWelcomed();
    }
    ~Hostile() { transport_->ShutdownForGood(); }
    bool started() const { return started_; }
    std::string refusal() const { return transport_->ServerLinkRefusal(); }
    /// Through the relay, as a frame of this transport; false when nothing went.
    bool Send(const std::vector<u8>& frame, u32 address, u16 port) {
        return transport_->SendInternal(frame.data(), static_cast<u32>(frame.size()), address, port) > 0;
    }

private:
    NetUtil::NetUtilInternal host_;
    std::unique_ptr<Libraries::Net::P2PTransport> transport_;
    bool started_ = false;
};

/// A transport on the relay that sends datagrams to itself through it.
class Prober {
public:
    Prober(RelayTest::FakeRelay& relay, const std::filesystem::path& folder, const std::string& account)
        : account_(account) {
        std::filesystem::create_directories(folder);
        Libraries::Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_;
        options.server_key_file = folder / "keys.txt";
        transport_ = std::make_unique<Libraries::Net::P2PTransport>(std::move(options));
        transport_->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account, "pw-" + account,
                                        Libraries::Net::LinkAuth::HexOf(relay.PublicKey()));
        started_ = transport_->Start() && RelayTest::WaitUntil([&] { return transport_->ServerLinkWelcomed(); });
        if (started_) {
            at_ = relay.ReachedAt(account);
            started_ = at_.has_value();
        }
    }
    ~Prober() { transport_->ShutdownForGood(); }
    bool started() const { return started_; }

    /// One datagram out to the relay and back; its round trip, or none when
    /// it did not come back within `within_ms` (lost on either leg).
    std::optional<s64> RoundTripUs(u32 sequence, s64 within_ms) {
        std::vector<u8> body(16, 0);
        std::memcpy(body.data(), &sequence, sizeof(sequence));
        const std::vector<u8> frame = Core::Quillmoor::EncodeCoopFrame(0x3E, body);
        const auto start = Clock::now();
        transport_->SendInternal(frame.data(), static_cast<u32>(frame.size()), at_->first, at_->second);
        const auto end = start + std::chrono::milliseconds(within_ms);
        std::vector<u8> back(frame.size() + 64);
        while (Clock::now() < end) {
            const s32 got = transport_->ReceiveInternal(Libraries::Net::InternalChannel::Coop, back.data(),
                                                        static_cast<u32>(back.size()), nullptr, nullptr);
            if (got == static_cast<s32>(frame.size()) && std::equal(frame.begin(), frame.end(), back.begin())) {
                return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            }
            if (got < 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return std::nullopt;
    }

private:
    std::string account_;
    NetUtil::NetUtilInternal host_;
    std::unique_ptr<Libraries::Net::P2PTransport> transport_;
    std::optional<std::pair<u32, u16>> at_;
    bool started_ = false;
};

/// The value below which `share` of the sorted samples lie (nearest rank).
s64 Percentile(std::vector<s64> samples, double share) {
    if (samples.empty()) {
        return -1;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

class Run {
public:
    explicit Run(Options options) : options_(std::move(options)) {}

    int Main();

private:
    std::map<std::string, std::string> Env(const std::string& account) {
        auto env = PlayerEnv(account, folder_ / account, *relay_);
        env["LARKSPUR_QUILLMOOR_WORLD_LOG"] = options_.world_log ? "on" : "off";
        return env;
    }

    std::unique_ptr<Player> StartPlayer(const std::string& account) {
        auto player = std::make_unique<Player>();
        const std::filesystem::path folder = folder_ / account;
        const auto env = Env(account);
        if (!player->Start({options_.peer, (folder / "app0").string()}, env, {"LARKSPUR_P2P_PORT"},
                           (folder / "player.log").string())) {
            return nullptr;
        }
        return player;
    }

    bool Ready(Player& player, const std::string& account) {
        const auto ready = player.Expect("ready", 90000);
        if (!ready || *ready != "ready") {
            Progress(account + " did not start: " + (ready ? *ready : std::string("no answer")));
            return false;
        }
        return true;
    }

    std::map<std::string, std::string> Status(Player& player) {
        const auto line = player.Ask("status");
        return line ? Fields(*line) : std::map<std::string, std::string>{};
    }

    std::string ReachedAt(const std::string& account) {
        const auto where = relay_->ReachedAt(account);
        return where ? Hex(where->first, where->second) : std::string("?");
    }

    /// Joins the host's room: searches until a room is found, then joins.
    bool JoinRoom(Player& guest) {
        return WaitFor(30000, [&] {
            guest.Ask("join");
            const auto status = Status(guest);
            return status.contains("room") && status.at("room") != "0";
        }, 300);
    }

    /// Each lists the other in its room peers.
    bool SeeEachOther(Player& a, const std::string& a_account, Player& b, const std::string& b_account) {
        return WaitFor(20000, [&] {
            const auto sa = Status(a);
            const auto sb = Status(b);
            return sa.contains("peers") && sa.at("peers") == "1" && sa.at("peer_list") == ReachedAt(b_account) &&
                   sb.contains("peers") && sb.at("peers") == "1" && sb.at("peer_list") == ReachedAt(a_account);
        }, 200);
    }

    bool Welcomed(const std::string& account) {
        for (const CoopDesk::MemberView& member : desk_->Members()) {
            if (member.account == account && member.welcomed) {
                return true;
            }
        }
        return false;
    }

    /// A value read from a player until it is the wanted one; the time it took.
    std::optional<s64> Reads(Player& player, const std::string& command, const std::string& wanted, s64 within_ms) {
        return ReadsWhen(player, command, [&](const std::string& line) { return line == wanted; }, within_ms);
    }
    std::optional<s64> ReadsWhen(Player& player, const std::string& command,
                                 const std::function<bool(const std::string&)>& wanted, s64 within_ms) {
        const s64 start = NowMs();
        if (WaitFor(within_ms, [&] {
                const auto line = player.Ask(command);
                return line && wanted(*line);
            }, 20)) {
            return NowMs() - start;
        }
        return std::nullopt;
    }
    /// A road break at work: its road cut from its start for its time, then
    /// open again, on a thread of its own that is joined when it goes.
    class BrokenRoad {
    public:
        BrokenRoad() = default;
        BrokenRoad(s64 ms, std::function<void(bool)> cut) {
            cut(true);
            thread_ = std::thread([ms, cut = std::move(cut)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                cut(false);
                Progress("road break over after " + std::to_string(ms) + " ms");
            });
        }
        BrokenRoad(BrokenRoad&&) = default;
        BrokenRoad& operator=(BrokenRoad&&) = delete;
        ~BrokenRoad() {
            if (thread_.joinable()) {
                thread_.join();
            }
        }

    private:
        std::thread thread_;
    };
    /// The named road break when it was asked for (--break), started now by
    /// `cut` (true cuts, false opens); else nothing.
    BrokenRoad Break(const std::string& name, std::function<void(bool)> cut) {
        const auto found = options_.breaks.find(name);
        if (found == options_.breaks.end()) {
            return {};
        }
        Progress("road break " + name + ": cut for " + std::to_string(found->second) + " ms");
        return BrokenRoad(found->second, std::move(cut));
    }
    /// Cuts, or opens again, the peer frames between host and guest (both
    /// ways), or the service's stream to the guest.
    void CutRoad(bool peer_frames, bool cut) {
        if (peer_frames) {
            relay_->CutData(kHost, kGuest, cut);
            relay_->CutData(kGuest, kHost, cut);
        } else {
            relay_->CutStreamTo(kGuest, cut);
        }
    }
    /// Whether the party's log is the host's game's own: with the world-log
    /// switch on, or with no world at the service.
    bool HostHoldsLog() const { return options_.world_log || !options_.server_world; }
    /// The party's log: the host's game's own (as its "hostlog" says it), else
    /// the service's.
    std::string LogName() const { return HostHoldsLog() ? "the host's log" : "the service's log"; }
    struct HostLogView {
        u64 epoch = 0;
        u64 sequence = 0;
        std::set<std::string> kills;
        std::set<std::string> flags;
        std::set<std::string> members;
    };
    HostLogView HostsLog() { return LogOf(*host_); }
    static std::string Joined(const std::set<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            text += (text.empty() ? "" : ",") + item;
        }
        return text.empty() ? "none" : text;
    }
    /// A player's "hostlog": the host's own log, or a member's copy of it.
    HostLogView LogOf(Player& player) {
        HostLogView view;
        std::istringstream words(player.Ask("hostlog").value_or(""));
        std::string word;
        const auto list = [&](std::set<std::string>& into) {
            std::string items;
            words >> items;
            std::istringstream in(items);
            for (std::string item; std::getline(in, item, ',');) {
                into.insert(item);
            }
        };
        while (words >> word) {
            if (word == "epoch") {
                words >> view.epoch;
            } else if (word == "seq") {
                words >> view.sequence;
            } else if (word == "kills") {
                list(view.kills);
            } else if (word == "flags") {
                list(view.flags);
            } else if (word == "members") {
                list(view.members);
            }
        }
        return view;
    }
    /// A player's "logstate": the host's snapshots it took, and the lowest HP
    /// of each enemy on the host's log (the host's own, or its copy).
    /// Also the player's board name.
    struct LogState {
        u64 snapshots = 0;
        std::map<u32, s32> hp;
        std::string name;
    };
    LogState StateOfLog(Player& player) {
        LogState state;
        std::istringstream words(player.Ask("logstate").value_or(""));
        std::string word;
        while (words >> word) {
            if (word == "snapshots") {
                words >> state.snapshots;
            } else if (word == "name") {
                words >> state.name;
            } else if (word == "hp") {
                std::string items;
                words >> items;
                std::istringstream in(items);
                for (std::string item; std::getline(in, item, ',');) {
                    const std::size_t colon = item.find(':');
                    if (colon != std::string::npos) {
                        state.hp[static_cast<u32>(std::stoul(item.substr(0, colon)))] =
                            static_cast<s32>(std::stol(item.substr(colon + 1)));
                    }
                }
            }
        }
        return state;
    }
    bool LogHoldsKill(u32 handle) {
        if (HostHoldsLog()) {
            return HostsLog().kills.contains(std::to_string(handle));
        }
        const CoopDesk::LogView log = desk_->Log();
        return std::any_of(log.kills.begin(), log.kills.end(),
                           [&](const auto& map) { return map.second.contains(handle); });
    }
    bool LogHoldsFlag(s32 flag) {
        return HostHoldsLog() ? HostsLog().flags.contains(std::to_string(flag))
                                  : desk_->Log().flags_on.contains(flag);
    }

    /// A flag set on one player, followed along its road: when the party's
    /// log holds it (the setter's flag watch took it and sent it), and when
    /// the other player's flag manager reads it set; ms after the set. The
    /// road's two windows: the setter's flag watch and its way to the party's
    /// log, then the log's way to the reader.
    struct FlagRoad {
        s64 to_log_ms = 0;
        s64 to_reader_ms = 0;
        std::optional<s64> logged;
        std::optional<s64> read;
    };
    /// The road of a flag the host (or the guest) sets, to the other player.
    FlagRoad FlagRoadOf(bool set_on_host) const {
        FlagRoad road;
        if (HostHoldsLog()) {
            // The host's own flag is on its log once its watch took it; a
            // member's goes in its flag proposals, the log's entries come to
            // a member in the host's batches and to the host at once.
            road.to_log_ms = kFlagWatchMs + (set_on_host ? kLocalPassesMs : PeerRoadMs(kMemberFlagCopies));
            road.to_reader_ms = set_on_host ? PeerRoadMs(kLogBatchCopies) : kLocalPassesMs;
        } else {
            // Over the setter's stream to the service, and the service's to the other.
            road.to_log_ms = kFlagWatchMs + StreamRoadMs(1);
            road.to_reader_ms = StreamRoadMs(1);
        }
        return road;
    }
    FlagRoad FollowFlag(Player& other, s32 flag, s64 set_at, FlagRoad road) {
        const std::string wanted = "flagget " + std::to_string(flag) + " 1";
        WaitFor(road.to_log_ms + road.to_reader_ms, [&] {
            if (!road.logged && LogHoldsFlag(flag)) {
                road.logged = NowMs() - set_at;
            }
            if (!road.read && other.Ask("flagget " + std::to_string(flag)) == wanted) {
                road.read = NowMs() - set_at;
            }
            return road.logged && road.read;
        }, 10);
        return road;
    }
    /// The game's flag watch compares the flags every 3 s, so a flag set just
    /// after a compare waits up to 3 s before its road begins; then it goes to
    /// the party's log, and the other reads it once the log's entries reached
    /// it. Each part is judged by its own window. Empty when it did; else why
    /// not.
    std::string FlagLate(const FlagRoad& road, const std::string& whose) {
        const std::string times = " (on the log after " + (road.logged ? std::to_string(*road.logged) + " ms" : "-") +
                                  ", in the " + whose + " flag manager after " +
                                  (road.read ? std::to_string(*road.read) + " ms" : "-") + ")";
        Progress("a flag for the " + whose + " flag manager:" + times);
        if (!road.logged || *road.logged > Scaled(road.to_log_ms)) {
            return "the setter's flag watch did not put it on the party's log within " +
                   std::to_string(Scaled(road.to_log_ms)) + " ms" + times;
        }
        if (!road.read || *road.read - *road.logged > Scaled(road.to_reader_ms)) {
            return "not set in the " + whose + " flag manager within " + std::to_string(Scaled(road.to_reader_ms)) +
                   " ms of the log holding it" + times;
        }
        return {};
    }
    /// The enemy is dead, or kept out of the world, in the player's memory.
    std::optional<s64> ReadsKilled(Player& player, u32 handle, s64 within_ms) {
        const std::string head = "enemyget " + std::to_string(handle) + " hp ";
        return ReadsWhen(player, "enemyget " + std::to_string(handle), [&](const std::string& line) {
            return line == head + "0 hidden 0" || (line.rfind(head, 0) == 0 && line.ends_with(" hidden 1"));
        }, within_ms);
    }
    std::optional<s64> ReadsHp(Player& player, u32 handle, s32 hp, s64 within_ms) {
        const std::string head = "enemyget " + std::to_string(handle) + " hp " + std::to_string(hp) + " ";
        return ReadsWhen(player, "enemyget " + std::to_string(handle),
                         [&](const std::string& line) { return line.rfind(head, 0) == 0; }, within_ms);
    }

    /// What the player's game holds: its status (less the frames it ran and
    /// the count of the direct inboxes, which the host's frames refresh and
    /// the weather thins), flags and enemies.
    std::string Digest(Player& player) {
        auto status = Status(player);
        status.erase("frames");
        status.erase("inbox");
        std::string text;
        for (const auto& [key, value] : status) {
            text += key + "=" + value + " ";
        }
        for (const std::string& command : {std::string("flagget ") + std::to_string(kHostFlag),
                                           std::string("flagget ") + std::to_string(kGuestFlag),
                                           std::string("enemyget ") + std::to_string(kKilled),
                                           std::string("enemyget ") + std::to_string(kShared),
                                           std::string("enemyget ") + std::to_string(kVictim)}) {
            text += player.Ask(command).value_or("?") + "; ";
        }
        return text;
    }

    /// A player's "own": its game's HP, down, armed (a lethal hit would put it
    /// down) and covered (the team's load view is over it).
    std::map<std::string, std::string> OwnOf(Player& player) { return Fields(player.Ask("own").value_or("")); }
    /// A player's name on the party's vitals board, as its own board says it
    /// (its row there is the service's, over two legs of the stream; empty
    /// when it says none within them).
    std::string BoardNameOf(Player& player) {
        std::string name;
        WaitFor(StreamRoadMs(2), [&] {
            const auto line = player.Ask("vitals");
            name = line ? Fields(*line)["own"] : "";
            return !name.empty() && name != "-";
        });
        return name == "-" ? "" : name;
    }
    std::string GuestsBoardName() { return BoardNameOf(*guest_); }
    /// A member's row on a player's own vitals board: "up", "down", ...; "none" without one.
    std::string RowOn(Player& player, const std::string& member) {
        std::istringstream in(player.Ask("vitals").value_or(""));
        std::string word;
        while (!member.empty() && in >> word) {
            if (word.rfind(member + ":", 0) == 0) {
                const std::string rest = word.substr(member.size() + 1);
                return rest.substr(0, rest.find(':'));
            }
        }
        return "none";
    }

    /// The share of datagrams a window counts lost on each leg: the run's, or
    /// `kWindowLoss` when that is heavier.
    double WindowLoss() const { return std::max(options_.loss, kWindowLoss); }
    /// Losses in a row of one copy that a window allows for, for a copy that
    /// crosses `legs` legs of the relay's weather: as many as are likelier
    /// than `kLeftBehind` at the window's loss (four on one leg at 20 %, seven
    /// on the two of a peer frame).
    int LossesAllowed(int legs) const {
        const double lost = 1.0 - std::pow(1.0 - WindowLoss(), legs);
        int losses = 0;
        // (The odds a hair above the bound: 0.2 to the fifth is 1 in 3125.)
        for (double odds = lost; odds > kLeftBehind * (1.0 + 1e-9) && losses < 64; odds *= lost) {
            ++losses;
        }
        return losses;
    }
    /// The wire's part of a road whose copies each cross `legs` legs: the copy
    /// after the losses allowed, and the reorder hold and delay on each leg.
    s64 WireMs(Copies copies, int legs) const {
        return CopyAtMs(copies, LossesAllowed(legs)) + legs * (kReorderHoldMs + options_.delay_ms);
    }
    /// The window for a change that crosses `legs` legs of the co-op stream
    /// one after the other (a player to the service, the service to a
    /// player), each by the stream's resends; then the passes.
    s64 StreamRoadMs(int legs) const { return legs * WireMs(kStreamCopies, 1) + kStreamPassesMs; }
    /// The window for a change that goes to another player in peer frames by
    /// `copies`: each copy crosses the relay's weather twice.
    s64 PeerRoadMs(Copies copies) const { return WireMs(copies, 2) + kPeerPassesMs; }
    /// The window for a change whose road was cut until now: its copies had
    /// backed off to their longest gap, so the first after the road opened
    /// goes within that gap and the allowed losses cost one gap each.
    s64 ReopenedMs(Copies copies, int legs) const {
        return WireMs({copies.most_ms, copies.most_ms}, legs) + copies.most_ms +
               (legs == 1 ? kStreamPassesMs : kPeerPassesMs);
    }
    /// The window for the host's snapshot to a member that asks for it
    /// (behind its hello) once a second: a round is the request and the
    /// answer, four legs, and every one of its parts must come.
    s64 SnapshotRoadMs() const {
        const double lost = 1.0 - std::pow(1.0 - WindowLoss(), 4);
        int rounds = 1;
        for (double odds = kSnapshotParts * lost; odds > kLeftBehind && rounds < 64; odds *= lost) {
            ++rounds;
        }
        return rounds * kSnapshotAskMs + 4 * (kReorderHoldMs + options_.delay_ms) + kPeerPassesMs;
    }
    /// The party log's road from a change of the host's game to the other
    /// player's game: the host's batches, or the stream to the service and
    /// back.
    s64 LogToGuestMs() const { return HostHoldsLog() ? PeerRoadMs(kLogBatchCopies) : StreamRoadMs(2); }
    static s64 Scaled(s64 ms) { return static_cast<s64>(static_cast<double>(ms) * time_scale); }

    /// The relay's weather as asked, and what it did; and the times the
    /// relay's thread was held more than a second (the service's process, or
    /// the machine, stalled).
    void PrintWeather() {
        const RelayTest::FakeRelay::Stalls stalls = relay_->ThreadStalls();
        std::string unopened;
        for (const RelayTest::FakeRelay::Unopened& from : relay_->UnopenedFrom()) {
            unopened += (unopened.empty() ? "" : ", ") + from.account + " " + std::to_string(from.count) + " (" +
                        std::to_string(from.doubled) + " doubled)";
        }
        std::printf("relay weather: loss %.2f, duplicates %.2f, reordered %.2f, delay %lld ms: %llu lost, %llu "
                    "duplicated; the relay held %llu times over 1 s (longest %lld ms); did not open at the relay: "
                    "%s\n",
                    options_.loss, options_.duplicate, options_.reorder, static_cast<long long>(options_.delay_ms),
                    static_cast<unsigned long long>(relay_->WeatherLost()),
                    static_cast<unsigned long long>(relay_->WeatherDuplicated()),
                    static_cast<unsigned long long>(stalls.count), static_cast<long long>(stalls.longest_ms),
                    unopened.empty() ? "none" : unopened.c_str());
    }

    void CheckJoin();
    void CheckKill();
    void CheckFlag();
    void CheckHp();
    void CheckDowns();
    void CheckTrade();
    void CheckLogs();
    void CheckServicesLog(Check& check);
    void CheckHostsLog(Check& check);
    void CheckHostile();
    void CheckGuestKilled();
    void CheckHostKilled();
    /// The online service's fakes and both players signed in, in `folder_`,
    /// then the join check; false when a player did not start.
    bool StartWorld();
    /// Both players and the service's fakes gone.
    void StopWorld();
    int Bench();

    /// The survivor keeps ticking, prunes the gone member's frames and shows
    /// the notice that it left.
    /// Called as soon as the other was killed: the keep-ticking wait counts from here.
    void Survives(Check& check, Player& survivor, const std::string& gone) {
        const auto killed_at = Clock::now();
        const auto before = Status(survivor);
        // The relay takes the gone member's link for ended once it heard
        // nothing of it for its time; the LarkNet fake, its connection
        // closed, sends the survivor member-left over the survivor's RPC
        // tunnel (a leg of the stream); then the survivor's game prunes.
        const s64 road_ms = kGoneAfterMs + StreamRoadMs(1) + kLocalPassesMs;
        const bool pruned = WaitFor(road_ms, [&] {
            const auto status = Status(survivor);
            return status.contains("peers") && status.at("peers") == "0" && status.contains("inbox") &&
                   status.at("inbox") == "0";
        }, 200);
        const auto at_prune = Status(survivor);
        check.Add("pruned", pruned,
                  pruned ? ""
                         : "after " + std::to_string(Scaled(road_ms)) +
                               " ms the gone member is still among the room peers or its frames are kept (peers " +
                               (at_prune.contains("peers") ? at_prune.at("peers") : "?") + ", inbox " +
                               (at_prune.contains("inbox") ? at_prune.at("inbox") : "?") + ")");
        const std::string notice = gone + " left the session";
        std::string shown;
        const bool noticed = WaitFor(5000, [&] {
            shown = survivor.Ask("notices").value_or("");
            return shown.find(notice) != std::string::npos;
        }, 200);
        std::this_thread::sleep_until(killed_at + std::chrono::milliseconds(options_.keep_ticking_ms));
        const auto after = Status(survivor);
        const bool alive = survivor.Running() && before.contains("frames") && after.contains("frames") &&
                           std::stoull(after.at("frames")) > std::stoull(before.at("frames")) +
                                                                 static_cast<u64>(options_.keep_ticking_ms) / 100;
        check.Add("ticking", alive,
                  alive ? "" : "it stopped ticking or ended within " + std::to_string(options_.keep_ticking_ms) + " ms");
        check.Add("notice", noticed, noticed ? "" : "no \"" + notice + "\" among its notices: " + shown);
    }

    Options options_;
    /// Where the players' folders are: the work folder, or one of each bench road.
    std::filesystem::path folder_;
    std::unique_ptr<RelayTest::FakeRelay> relay_;
    std::unique_ptr<LarkNetTest::FakeService> larknet_;
    std::unique_ptr<RpcProxy> rpc_;
    std::unique_ptr<CoopDesk> desk_;
    std::unique_ptr<Player> host_;
    std::unique_ptr<Player> guest_;
    bool hello_ = false;
    /// The host's log once the late enemies stood on it (check 8).
    HostLogView late_log_;
    /// The first guest's board name, read before its end.
    std::string first_guest_name_;
    /// The sequence of the party's log (the host's or the service's) at check 7.
    std::optional<u64> log_sequence_;
    std::vector<Check> checks_;
};

void Run::CheckJoin() {
    Check check{1, "join"};
    // The matching context starts over the service: until it has, the
    // create is refused and asked again.
    bool asked = false;
    const bool created = WaitFor(30000, [&] {
        if (!asked) {
            const auto answer = host_->Ask("create");
            asked = answer && *answer == "create asked";
        }
        const auto status = Status(*host_);
        return status.contains("room") && status.at("room") != "0";
    }, 100);
    const bool joined = created && JoinRoom(*guest_);
    check.Add("room", created && joined,
              !created ? "the host's room was not made" : (!joined ? "the guest did not join the host's room" : ""));
    const bool peers = joined && SeeEachOther(*host_, kHost, *guest_, kGuest);
    check.Add("peers", peers, peers ? "" : "the two do not list each other as room peers");
    // The game's matching state says party session on both: the co-op layer's
    // session says hello to the service, which takes it.
    host_->Ask("save 0");
    guest_->Ask("save 0");
    host_->Ask("session");
    guest_->Ask("session");
    // The game's session holds both members, as the room's member data named them.
    host_->Ask(std::string("member ") + kGuest);
    guest_->Ask(std::string("member ") + kHost);
    // Three legs of the stream: the session hello once the save plays in the
    // team, the team's world back, the welcome's hello taken.
    hello_ = WaitFor(StreamRoadMs(3), [&] { return Welcomed(kHost) && Welcomed(kGuest); });
    check.Add("hello", hello_, hello_ ? "" : kNoHello);
    // The team's load view covers each game until every member is ready, and
    // a covered game takes the party's world only once it opens: a member is
    // ready once the others stand on its map (the service's map board, two
    // legs of the stream), and its progress reaches the others through the
    // service (two more).
    const s64 load_ms = StreamRoadMs(4);
    const bool in_world = hello_ && WaitFor(load_ms, [&] {
        return OwnOf(*host_)["covered"] == "0" && OwnOf(*guest_)["covered"] == "0";
    });
    check.Add("in-world", in_world,
              in_world ? ""
                       : (!hello_ ? kNeedsHello
                                  : "a team load view still covers a game " + std::to_string(Scaled(load_ms)) +
                                        " ms after the session's hello (the host's covered " +
                                        OwnOf(*host_)["covered"] + ", the guest's " + OwnOf(*guest_)["covered"] + ")"));
    checks_.push_back(check);
}

void Run::CheckKill() {
    Check check{2, "kill"};
    // Every enemy of the run stands on both players; a fresh copy is no
    // fresh one any more once it has stood a while.
    for (Player* player : {host_.get(), guest_.get()}) {
        for (const u32 handle : {kKilled, kWaited, kVictim}) {
            player->Ask("enemy " + std::to_string(handle) + " 11 500 500");
        }
        player->Ask("enemy " + std::to_string(kShared) + " 12 1000 1000");
    }
    guest_->Ask("enemy " + std::to_string(kGuestsOwn) + " 11 500 500");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A kill's road: the host's game proposes it to the party's log and the
    // log's entries reach the guest, whose game kills its copy. With the
    // world-log switch on the host's game holds the log and sends its entries
    // over the peer frames; off, the service holds it and sends them over the
    // guest's stream from the service. The other link is cut meanwhile: it
    // is no part of the road.
    const std::string road = HostHoldsLog() ? "the peer frames" : "the service's stream to the guest";
    const std::string other = HostHoldsLog() ? "the service's stream to the guest" : "the peer frames";
    CutRoad(!HostHoldsLog(), true);
    // The host's killing blow, then the game marks it dead.
    const s64 road_ms = LogToGuestMs();
    std::optional<s64> seen;
    {
        const BrokenRoad broken = Break("kill", [&](bool cut) { CutRoad(HostHoldsLog(), cut); });
        host_->Ask("hit " + std::to_string(kKilled) + " 0");
        host_->Ask("kill " + std::to_string(kKilled));
        seen = ReadsKilled(*guest_, kKilled, road_ms);
    }
    CutRoad(!HostHoldsLog(), false);
    check.Add("seen", seen.has_value(),
              seen ? "" : (hello_ ? "the guest's copy is not killed " + std::to_string(Scaled(road_ms)) +
                                        " ms after the host's kill (" + other + " cut)"
                                  : kNeedsHello));
    // The same with the road cut, the other link open: the kill stands on
    // the party's log, and the guest waits for it.
    CutRoad(HostHoldsLog(), true);
    host_->Ask("hit " + std::to_string(kWaited) + " 0");
    host_->Ask("kill " + std::to_string(kWaited));
    const auto waited_since = Clock::now();
    // The host's own kill is on its log at once; the service's takes it over the host's stream.
    const bool on_log = WaitFor(HostHoldsLog() ? kLocalPassesMs : StreamRoadMs(1), [&] { return LogHoldsKill(kWaited); });
    // Meanwhile the guest's map loads again: the map's copies come back
    // whole, and the party's kill it already holds takes its copy again once
    // it is no fresh copy.
    std::optional<s64> again;
    if (seen) {
        guest_->Ask("reload");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        again = ReadsKilled(*guest_, kKilled, 6000);
    }
    check.Add("after-reload", again.has_value(),
              again ? "" : (seen ? "the guest's copy stands again after its map reload" : "needs the kill to reach the guest first"));
    // The window a kill takes, not scaled: the claim is that it does not come within it.
    bool waited = on_log && !ReadsKilled(*guest_, kWaited, 0).has_value();
    while (waited && Clock::now() < waited_since + std::chrono::milliseconds(road_ms)) {
        waited = !ReadsKilled(*guest_, kWaited, 0).has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CutRoad(HostHoldsLog(), false);
    // The log's entries come again (resent, or with the next batch) once the
    // road is open: its copies had backed off to their longest gap meanwhile.
    const s64 reopened_ms = HostHoldsLog() ? ReopenedMs(kLogBatchCopies, 2) : ReopenedMs(kStreamCopies, 1);
    const auto came = waited ? ReadsKilled(*guest_, kWaited, reopened_ms) : std::nullopt;
    check.Add("by-the-log", on_log && waited && came.has_value(),
              !on_log ? "the host's kill never stood on " + LogName()
                      : (!waited ? "the guest's copy died while " + road + " were cut"
                                 : (came ? "" : "the guest's copy stands " + std::to_string(Scaled(reopened_ms)) +
                                                    " ms after " + road + " came back")));
    checks_.push_back(check);
}

void Run::CheckFlag() {
    Check check{3, "flag"};
    host_->Ask("flag " + std::to_string(kHostFlag) + " 1");
    const std::string to_guest = FlagLate(FollowFlag(*guest_, kHostFlag, NowMs(), FlagRoadOf(true)), "guest's");
    check.Add("host-to-guest", to_guest.empty(), hello_ ? to_guest : kNeedsHello);
    const BrokenRoad broken = Break("flag", [&](bool cut) {
        if (HostHoldsLog()) {
            relay_->CutData(kGuest, kHost, cut);
        } else {
            relay_->CutStreamTo(kHost, cut);
        }
    });
    guest_->Ask("flag " + std::to_string(kGuestFlag) + " 1");
    const std::string to_host = FlagLate(FollowFlag(*host_, kGuestFlag, NowMs(), FlagRoadOf(false)), "host's");
    check.Add("guest-to-host", to_host.empty(), hello_ ? to_host : kNeedsHello);
    checks_.push_back(check);
}

void Run::CheckHp() {
    Check check{4, "hp"};
    // The host's blows bring it to 40 % (it stands on both since the kill check).
    // The host's HP report goes to the party's log at its own pace, and the
    // log's entries to the guest (the direct damage frames go beside them).
    const s64 hp_road_ms = Core::Quillmoor::Coop::kHpReportEveryMs + LogToGuestMs();
    std::optional<BrokenRoad> broken_hp;
    broken_hp.emplace(Break("hp", [&](bool cut) {
        CutRoad(true, cut);
        CutRoad(false, cut);
    }));
    host_->Ask("hit " + std::to_string(kShared) + " 700");
    host_->Ask("hit " + std::to_string(kShared) + " 400");
    const auto forty = ReadsHp(*guest_, kShared, 400, hp_road_ms);
    check.Add("forty-percent", forty.has_value(),
              forty ? "" : (hello_ ? "the guest's copy does not read 40 % within " +
                                         std::to_string(Scaled(hp_road_ms)) + " ms"
                                   : kNeedsHello));
    if (HostHoldsLog()) {
        // The host's HP report stands on its log and in the guest's copy of it
        // (not only in the direct damage frames).
        std::map<u32, s32> held;
        const bool logged = WaitFor(hp_road_ms, [&] {
            held = StateOfLog(*guest_).hp;
            return held.contains(kShared) && held.at(kShared) == 400;
        });
        std::string seen;
        for (const auto& [handle, hp] : held) {
            seen += (seen.empty() ? "" : ",") + std::to_string(handle) + ":" + std::to_string(hp);
        }
        check.Add("on-the-log", logged,
                  logged ? "" : (hello_ ? "the guest's copy of the host's log does not hold the host's 40 % within " +
                                              std::to_string(Scaled(hp_road_ms)) + " ms (it holds " +
                                              (seen.empty() ? std::string("none") : seen) + ")"
                                        : kNeedsHello));
    }
    // The guest's kill goes to the party's log (its proposal to the host's,
    // or its stream to the service's and the service's to the host) and the
    // log's entries to the host's game.
    const s64 finish_ms = HostHoldsLog() ? PeerRoadMs(kMemberKillCopies) + kLocalPassesMs : StreamRoadMs(2);
    broken_hp.reset();
    const BrokenRoad broken = Break("finish", [&](bool cut) {
        relay_->CutData(kGuest, kHost, cut);
        if (!HostHoldsLog()) {
            relay_->CutStreamTo(kHost, cut);
        }
    });
    guest_->Ask("hit " + std::to_string(kShared) + " 0");
    const auto finished = ReadsKilled(*host_, kShared, finish_ms);
    check.Add("finishing-hit", finished.has_value(),
              finished ? "" : (hello_ ? "the guest's finishing hit does not kill it on the host within " +
                                            std::to_string(Scaled(finish_ms)) + " ms"
                                      : kNeedsHello));
    checks_.push_back(check);
}

void Run::CheckDowns() {
    Check check{5, "downs"};
    if (!hello_) {
        check.Add("downed", false, std::string(kNeedsHello) + " (the vitals boards come through the session's stream)");
        checks_.push_back(check);
        return;
    }
    const std::string name = GuestsBoardName();
    const auto row_on = [&](Player& player) { return RowOn(player, name); };
    // A player's own board holds its own row as the service's board sent it
    // back: the guest's row reaches the guest's board over two legs of the
    // stream, and the host's (by the guest's direct vitals, or the service's
    // board over the same two legs).
    const s64 road_ms = StreamRoadMs(2);
    // Waits for the guest's row to read `state` on both boards; on failure,
    // says what each board read and when it first read `state`.
    const auto on_both = [&](const std::string& state, std::string& why) {
        const s64 from = NowMs();
        std::optional<s64> guest_at;
        std::optional<s64> host_at;
        std::string guest_row;
        std::string host_row;
        const bool both = WaitFor(road_ms, [&] {
            guest_row = row_on(*guest_);
            host_row = row_on(*host_);
            for (auto [row, at] : {std::pair{&guest_row, &guest_at}, std::pair{&host_row, &host_at}}) {
                if (!*at && *row == state) {
                    *at = NowMs() - from;
                }
            }
            return guest_row == state && host_row == state;
        });
        const auto when = [&](const std::optional<s64>& at) {
            return at ? " (" + state + " after " + std::to_string(*at) + " ms)" : std::string();
        };
        why = both ? "" : "within " + std::to_string(Scaled(road_ms)) +
                              " ms the guest's board says " + guest_row + when(guest_at) + ", the host's " +
                              host_row + when(host_at);
        return both;
    };
    // The guest's lethal hit while the host stands on its map: down, not dead.
    // Its game puts it down only while its fresh view of the party has
    // another member standing on its map: the host's row, by the service's
    // board (two legs) or the host's direct vitals.
    const bool armed = WaitFor(road_ms, [&] { return OwnOf(*guest_)["armed"] == "1"; });
    std::optional<BrokenRoad> broken_down;
    broken_down.emplace(Break("down", [&](bool cut) { relay_->CutStreamTo(kGuest, cut); }));
    const auto answer = armed ? guest_->Ask("lethal") : std::optional<std::string>();
    const bool caught = answer && answer->rfind("lethal 1 ", 0) == 0;
    const bool downed = caught && WaitFor(2000, [&] {
        auto own = OwnOf(*guest_);
        return own["hp"] == "1" && own["down"] == "1";
    });
    std::string boards;
    const bool on_boards = downed && on_both("down", boards);
    check.Add("downed", downed && on_boards,
              !armed ? "within " + std::to_string(Scaled(road_ms)) +
                           " ms the guest's view of the party has nobody else standing on its map (its board says the "
                           "host is " + RowOn(*guest_, BoardNameOf(*host_)) + ")"
              : !caught ? "the no-dead check let the guest die: " + answer.value_or("no answer")
                      : (!downed ? "the guest was not put down (" + guest_->Ask("own").value_or("?") + ")"
                                 : (on_boards ? "" : "the boards do not both show the guest down: " + boards)));
    // The host stands by the body and strikes: each press counts its attack
    // rating (300) towards the 1000 the down needs (the guest's maximum HP).
    // Each road in turn: the strikes reach the guest's game by the host's
    // direct vitals, or by the service's board, which sums them for the
    // guest's down (two legs); then the guest standing reaches both boards
    // (its post to the service and back, the host's also by its direct
    // vitals).
    bool revived = false;
    std::string not_up;
    broken_down.reset();
    if (downed && on_boards) {
        const BrokenRoad broken = Break("revive", [&](bool cut) {
            relay_->CutStreamTo(kGuest, cut);
            relay_->CutData(kHost, kGuest, cut);
        });
        const s64 from = NowMs();
        const bool struck = WaitFor(kStrikingMs + road_ms, [&] {
            host_->Ask("press");
            return OwnOf(*guest_)["down"] == "0";
        }, 500);
        if (struck) {
            Progress("the guest's game stood up " + std::to_string(NowMs() - from) + " ms after the host's first strike");
            revived = on_both("up", not_up);
        } else {
            not_up = "within " + std::to_string(Scaled(kStrikingMs + road_ms)) +
                     " ms of the host's first strike the guest's game is not up (its board says " +
                     row_on(*guest_) + ", the host's " + row_on(*host_) + ")";
        }
    }
    const auto own = guest_->Ask("own").value_or("?");
    auto own_fields = Fields(own);
    const bool standing = revived && own_fields["down"] == "0" && std::atoi(own_fields["hp"].c_str()) > 0;
    check.Add("revived", standing,
              standing ? ""
                       : (!downed || !on_boards ? "needs the down first"
                                                : (revived ? "the guest's game is not up again (" + own + ")"
                                                           : "the guest is not up again on both boards: " + not_up +
                                                                 " (" + own + ")")));
    checks_.push_back(check);
}

void Run::CheckTrade() {
    Check check{6, "trade"};
    if (!hello_) {
        check.Add("traded-once", false,
                  std::string(kNeedsHello) + " (the trade desk is reached only through the session's stream)");
        checks_.push_back(check);
        return;
    }
    // The host offers 3 of its 5 vials for 2 of the guest's 4 bullets; the
    // guest accepts, and the desk grants each side the other's goods.
    const std::string given = std::to_string(kGivenGoods);
    const std::string wanted = std::to_string(kWantedGoods);
    host_->Ask("goods " + given + " 5");
    guest_->Ask("goods " + wanted + " 4");
    // Every step crosses two legs of the stream: the guest up on the host's
    // board (the host's trade partners), the host's offer through the
    // service to the guest's ask, the guest's answer through the service to
    // both players' grants (and the grants' acknowledgements).
    const s64 road_ms = StreamRoadMs(2);
    const bool offered = WaitFor(road_ms, [&] {
        return host_->Ask("offer " + given + " 3 for " + wanted + " 2") == "offer 1";
    }, 250);
    int vitals = 0;
    for (const CoopDesk::MemberView& member : desk_->Members()) {
        const auto found = member.kinds.find(qmcoop::Envelope::kVitals);
        vitals += found == member.kinds.end() ? 0 : found->second;
    }
    // The trade menu's partners are the members up on the host's board (a
    // guest the downs check left down is none).
    check.Add("offered", offered,
              offered ? ""
                      : "the host found no partner or could not offer (the service had " + std::to_string(vitals) +
                            " vitals rows; the host's board says the guest is " + RowOn(*host_, GuestsBoardName()) +
                            ")");
    const bool accepted = offered && WaitFor(road_ms, [&] { return guest_->Ask("accept") == "accept 1"; }, 100);
    const BrokenRoad broken = Break("trade", [&](bool cut) {
        relay_->CutStreamTo(kGuest, cut);
        relay_->CutStreamTo(kHost, cut);
    });
    check.Add("accepted", accepted, accepted ? "" : "no ask reached the guest, or its answer did not go");
    // Each inventory holds the other's goods once, and its own less what it gave.
    const std::vector<std::tuple<Player*, const char*, std::string, std::string>> counts{
        {guest_.get(), "guest", given, "3"},
        {guest_.get(), "guest", wanted, "2"},
        {host_.get(), "host", given, "2"},
        {host_.get(), "host", wanted, "2"}};
    const auto held_text = [&] {
        std::string text;
        for (const auto& [player, who, goods, count] : counts) {
            text += std::string(text.empty() ? "" : ", ") + who + " " + player->Ask("held " + goods).value_or("?");
        }
        return text;
    };
    const auto holds = [&](s64 within_ms) {
        for (const auto& [player, who, goods, count] : counts) {
            if (!Reads(*player, "held " + goods, "held " + goods + " " + count, within_ms)) {
                return false;
            }
        }
        return true;
    };
    const bool got = accepted && holds(road_ms);
    check.Add("traded-once", got, got ? "" : "the counts are " + held_text());
    // The service grants both sides the same trade twice more (its grant ids
    // again, and new ones); each game acknowledges every grant it gets, the
    // ones it does not apply too.
    const auto acknowledged = [&] {
        int count = 0;
        for (const CoopDesk::MemberView& member : desk_->Members()) {
            const auto found = member.kinds.find(qmcoop::Envelope::kTradeGranted);
            count += found == member.kinds.end() ? 0 : found->second;
        }
        return count;
    };
    const int acknowledged_before = acknowledged();
    const int repeated = got ? desk_->RepeatLastTradeGrants() : 0;
    const bool arrived =
        repeated == 2 && WaitFor(road_ms, [&] { return acknowledged() >= acknowledged_before + 4; });
    const bool once = arrived && holds(0);
    check.Add("duplicated-grant", once,
              once ? "" : (!arrived ? std::to_string(acknowledged() - acknowledged_before) + " of the " +
                                          std::to_string(2 * repeated) + " grants sent again were acknowledged"
                                    : "after the grants came again " + held_text()));
    checks_.push_back(check);
}

void Run::CheckLogs() {
    Check check{7, "logs"};
    if (!hello_) {
        check.Add("converge", false,
                  std::string(kNeedsHello) + " (the service's log stayed at epoch " +
                      std::to_string(desk_->Log().epoch) + ")");
        checks_.push_back(check);
        return;
    }
    if (HostHoldsLog()) {
        CheckHostsLog(check);
    } else {
        CheckServicesLog(check);
    }
    // Its kills and flags stand in both games.
    std::string tables;
    for (const u32 handle : {kKilled, kShared}) {
        for (Player* player : {host_.get(), guest_.get()}) {
            if (!ReadsKilled(*player, handle, 0)) {
                tables += "a player's copy of " + std::to_string(handle) + " stands; ";
            }
        }
    }
    for (const s32 flag : {kHostFlag, kGuestFlag}) {
        for (Player* player : {host_.get(), guest_.get()}) {
            if (player->Ask("flagget " + std::to_string(flag)) != "flagget " + std::to_string(flag) + " 1") {
                tables += "a player lacks flag " + std::to_string(flag) + "; ";
            }
        }
    }
    check.Add("games", tables.empty(), tables);
    checks_.push_back(check);
}

/// Both players follow the service's log to its end (the same epoch and
/// applied sequence), and it holds the kills and flags.
void Run::CheckServicesLog(Check& check) {
    std::string differs;
    // The service's newest entries to each player over its stream.
    const bool same = WaitFor(StreamRoadMs(1), [&] {
        const CoopDesk::LogView log = desk_->Log();
        const std::string wanted =
            "log epoch " + std::to_string(log.epoch) + " seq " + std::to_string(log.sequence);
        differs.clear();
        for (Player* player : {host_.get(), guest_.get()}) {
            const std::string got = player->Ask("log").value_or("?");
            if (got != wanted) {
                differs += "a player's \"" + got + "\" against the service's \"" + wanted + "\"; ";
            }
        }
        return differs.empty();
    }, 200);
    check.Add("epoch-and-seq", same, differs);
    const CoopDesk::LogView log = desk_->Log();
    std::string tables;
    for (const u32 handle : {kKilled, kShared}) {
        const bool killed = std::any_of(log.kills.begin(), log.kills.end(),
                                        [&](const auto& map) { return map.second.contains(handle); });
        if (!killed) {
            tables += "the service's kills lack " + std::to_string(handle) + "; ";
        }
    }
    for (const s32 flag : {kHostFlag, kGuestFlag}) {
        if (!log.flags_on.contains(flag)) {
            tables += "the service's flags lack " + std::to_string(flag) + "; ";
        }
    }
    check.Add("kills-and-flags", tables.empty(), tables);
    log_sequence_ = log.sequence;
}

/// The guest follows the host's own log to its end (the same epoch and
/// applied sequence, the same kills), and the host's log holds the kills and
/// the flags of both players.
void Run::CheckHostsLog(Check& check) {
    std::string differs;
    std::string host_log;
    // The host's newest entries to the guest in its batches.
    const bool same = WaitFor(PeerRoadMs(kLogBatchCopies), [&] {
        host_log = host_->Ask("hostlog").value_or("?");
        const std::string got = guest_->Ask("hostlog").value_or("?");
        // The guest's answer is the host's without the flags.
        const std::string wanted = host_log.substr(0, host_log.find(" flags "));
        differs = got == wanted ? "" : "the guest's \"" + got + "\" against the host's \"" + wanted + "\"";
        return differs.empty();
    }, 200);
    check.Add("epoch-and-seq", same, differs);
    std::string tables;
    std::istringstream words(host_log);
    std::string word;
    std::string kills;
    std::string flags;
    u64 sequence = 0;
    while (words >> word) {
        if (word == "seq") {
            words >> sequence;
        } else if (word == "kills") {
            words >> kills;
        } else if (word == "flags") {
            words >> flags;
        }
    }
    const auto listed = [](const std::string& list, const std::string& item) {
        std::istringstream items(list);
        std::string one;
        while (std::getline(items, one, ',')) {
            if (one == item) {
                return true;
            }
        }
        return false;
    };
    for (const u32 handle : {kKilled, kShared}) {
        if (!listed(kills, std::to_string(handle))) {
            tables += "the host's kills lack " + std::to_string(handle) + "; ";
        }
    }
    for (const s32 flag : {kHostFlag, kGuestFlag}) {
        if (!listed(flags, std::to_string(flag))) {
            tables += "the host's flags lack " + std::to_string(flag) + "; ";
        }
    }
    check.Add("kills-and-flags", tables.empty(), tables + (tables.empty() ? "" : "(" + host_log + ")"));
    log_sequence_ = sequence;
}

void Run::CheckHostile() {
    Check check{10, "hostile"};
    // The world at rest first: what the earlier checks still have on the way
    // (a late copy through the relay's weather) lands before it is taken.
    std::string before = Digest(*guest_);
    for (int settle = 0; settle < 10; ++settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string again = Digest(*guest_);
        if (again == before) {
            break;
        }
        before = std::move(again);
    }
    // An impostor asks the relay for the host's account with a password of its own.
    {
        Hostile impostor(*relay_, options_.work / (std::string(kHostile) + "-as-host"), kHost, "not-the-hosts");
        const std::string refusal = impostor.refusal();
        const bool refused = !impostor.started() && refusal == "wrong password";
        const bool sent = impostor.Send(Core::Quillmoor::EncodeCoopFrame(0x33, std::vector<u8>(32, 'h')),
                                        relay_->ReachedAt(kGuest).value_or(std::pair<u32, u16>{}).first,
                                        relay_->ReachedAt(kGuest).value_or(std::pair<u32, u16>{}).second);
        check.Add("wrong-password", refused && !sent && relay_->Welcomed(kHost),
                  refused ? (sent ? "the refused impostor could still send a frame" : "")
                          : (impostor.started() ? "the relay welcomed the host's account with a wrong password"
                                                : "the impostor was not refused for its password (" + refusal + ")"));
    }
    Hostile hostile(*relay_, options_.work / kHostile, kHostile, std::string("pw-") + kHostile);
    check.Add("signed-in", hostile.started(), hostile.started() ? "" : "the hostile transport was not welcomed");
    const auto guest_at = relay_->ReachedAt(kGuest);
    const auto host_at = relay_->ReachedAt(kHost);
    const auto guest_endpoint = relay_->EndpointOf(kGuest);
    Platform::UdpSocket outside;
    const bool outside_open = outside.Open() && outside.Bind({0x7F000001, 0});
    if (hostile.started() && guest_at && host_at && guest_endpoint && outside_open) {
        // Frames that would change the guest's world, each in the host's name.
        std::string host_member = kHost;
        for (const CoopDesk::MemberView& member : desk_->Members()) {
            if (member.account == kHost && !member.member.empty()) {
                host_member = member.member;
            }
        }
        // The next entry of the party's log as its holder would send it.
        u64 epoch = desk_->Log().epoch;
        u64 sequence = desk_->Log().sequence;
        if (HostHoldsLog()) {
            const HostLogView log = HostsLog();
            epoch = log.epoch;
            sequence = log.sequence;
        }
        QuillmoorCoop::WorldLogBatch batch{host_member, epoch, sequence + 1, {}};
        batch.entries.push_back({sequence + 1, epoch, kPlayedMap, QuillmoorCoop::WorldLogKind::Kill, kVictim, 0});
        const std::vector<u8> world_log = Core::Quillmoor::EncodeCoopFrame(
            static_cast<u8>(QuillmoorCoop::WorldLogFrame::Batch), QuillmoorCoop::EncodeWorldLogBatch(batch));
        const std::vector<u32> victims{kVictim};
        const std::vector<u8> kills = Core::Quillmoor::EncodeCoopFrame(
            Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills(host_member, victims));
        const std::vector<QuillmoorCoop::EnemyHp> hurt{{kVictim, 1, 500}};
        const std::vector<u8> damage =
            Core::Quillmoor::EncodeDirectDamage(kPlayedMap, QuillmoorCoop::EncodeEnemyHp(1, hurt));
        Core::Quillmoor::MemberVitals dead;
        dead.member = host_member;
        dead.map = kPlayedMap;
        dead.vital = Core::Quillmoor::Vital::Dead;
        const std::string vitals_text = Core::Quillmoor::EncodeVitalsUpdate(dead, {});
        const std::vector<u8> vitals = Core::Quillmoor::EncodeCoopFrame(
            Core::Quillmoor::kCoopFrameVitals, std::vector<u8>(vitals_text.begin(), vitals_text.end()));
        const std::vector<u8> hello =
            Core::Quillmoor::EncodeCoopFrame(Core::Quillmoor::kCoopFrameHello, std::vector<u8>(32, 'h'));
        std::vector<u8> garbage(96);
        for (std::size_t i = 0; i < garbage.size(); ++i) {
            garbage[i] = static_cast<u8>(options_.seed * 131 + i * 7);
        }
        const std::vector<std::vector<u8>> frames{world_log, kills, damage, vitals, hello, garbage};
        for (int round = 0; round < 25; ++round) {
            for (const std::vector<u8>& frame : frames) {
                // Through the relay from the hostile transport, no member of the room.
                hostile.Send(frame, guest_at->first, guest_at->second);
                // Claiming the host's address: in clear from the relay's address,
                // and from an address that is not the relay's; sealed in the
                // hostile transport's session (another than the guest's), from both.
                const std::vector<u8> in_the_hosts_name =
                    Libraries::Net::Link::EncodeData(host_at->first, host_at->second, frame);
                relay_->SendClear(kGuest, in_the_hosts_name);
                outside.SendTo(in_the_hosts_name.data(), in_the_hosts_name.size(), *guest_endpoint);
                if (const auto sealed = relay_->SealedFor(kHostile, in_the_hosts_name)) {
                    relay_->SendRaw(*guest_endpoint, *sealed);
                    outside.SendTo(sealed->data(), sealed->size(), *guest_endpoint);
                }
            }
            // Sealed datagrams replayed: the guest's own, and the host's session's.
            relay_->ReplayLastSealed(kGuest);
            relay_->ReplaySealedOf(kHost, kGuest);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string after = Digest(*guest_);
    // Nor do the guest's direct inboxes hold a record of the hostile transport.
    const auto hostile_at = relay_->ReachedAt(kHostile);
    const std::string records =
        hostile_at ? guest_->Ask("inbox " + std::to_string(hostile_at->first) + " " + std::to_string(hostile_at->second))
                         .value_or("?")
                   : "inbox 0";
    const bool same = before == after && records == "inbox 0" && guest_->Running();
    check.Add("unchanged", same,
              same ? ""
                   : (records != "inbox 0" ? "the guest's direct inboxes hold the hostile transport's records (" +
                                                 records + ")"
                                           : "the guest's world changed: before " + before + " after " + after));
    checks_.push_back(check);
}

void Run::CheckGuestKilled() {
    Check check{8, "guest-killed"};
    bool claimed = false;
    std::string unclaimed = " hello";
    if (HostHoldsLog() && hello_) {
        // The host's log moves on by more than a batch while the guest is
        // there: the host stands enemies only it has, and their shown entries
        // go on its log. The second guest, coming late (check 9), is then
        // behind more than the host's repeats hold.
        const u64 before = HostsLog().sequence;
        for (u32 i = 0; i < kLateEnemies; ++i) {
            host_->Ask("enemy " + std::to_string(kFirstLateEnemy + i) + " 11 500 500");
        }
        WaitFor(5000, [&] { return HostsLog().sequence > before + QuillmoorCoop::kBatchEntries; });
        late_log_ = HostsLog();
        // The guest's own claim, and its flag (check 3), stand on the host's
        // log under its name before its end. (In one world a guest posts no
        // HP report of its own: the host's are the party's.)
        first_guest_name_ = StateOfLog(*guest_).name;
        const BrokenRoad broken = Break("claim", [&](bool cut) { relay_->CutData(kGuest, kHost, cut); });
        guest_->Ask("hit " + std::to_string(kGuestsOwn) + " 0");
        guest_->Ask("kill " + std::to_string(kGuestsOwn));
        // The guest's kill proposals to the host (its name comes with them).
        claimed = WaitFor(PeerRoadMs(kMemberKillCopies) + kLocalPassesMs, [&] {
            const HostLogView log = HostsLog();
            unclaimed.clear();
            if (!log.kills.contains(std::to_string(kGuestsOwn))) {
                unclaimed += " kill of its own enemy,";
            }
            if (!log.members.contains(first_guest_name_)) {
                unclaimed += " name (" + first_guest_name_ + ", the log has " + Joined(log.members) + "),";
            }
            return unclaimed.empty();
        }, 200);
        if (!unclaimed.empty()) {
            unclaimed.pop_back();
        }
    }
    guest_->Kill(SIGKILL);
    guest_->Wait(5000);
    const BrokenRoad broken = Break("host-link", [&](bool cut) { relay_->CutLink(kHost, cut); });
    // Nobody tells the service: its relay hears nothing more of the guest's link.
    Survives(check, *host_, kGuest);
    if (HostHoldsLog()) {
        // The game's member left lets the gone guest's claims and flags go
        // from the host's log.
        std::string held;
        const bool forgotten = claimed && WaitFor(5000, [&] {
            const HostLogView log = HostsLog();
            held.clear();
            if (log.kills.contains(std::to_string(kGuestsOwn))) {
                held += " kill of its own enemy,";
            }
            if (log.members.contains(first_guest_name_)) {
                held += " name,";
            }
            return held.empty();
        }, 200);
        if (!held.empty()) {
            held.pop_back();
        }
        check.Add("forgotten", forgotten,
                  forgotten ? ""
                            : (!hello_ ? kNeedsHello
                                       : (!claimed ? "before its end the host's log did not hold the guest's" +
                                                         unclaimed
                                                   : "the host's log still holds the gone guest's" + held)));
    }
    checks_.push_back(check);
}

void Run::CheckHostKilled() {
    Check check{9, "host-killed"};
    // A second guest joins the host's room and, the first guest's place in
    // the team freed by the service, its team and session.
    std::unique_ptr<Player> second = StartPlayer(kSecondGuest);
    const bool ready = second && Ready(*second, kSecondGuest);
    const bool joined = ready && JoinRoom(*second) && SeeEachOther(*host_, kHost, *second, kSecondGuest);
    check.Add("rejoined", joined, joined ? "" : "a second guest did not join the host's room");
    if (joined) {
        second->Ask("save 0");
        second->Ask("session");
        second->Ask(std::string("member ") + kHost);
        host_->Ask("session");
        host_->Ask(std::string("member ") + kSecondGuest);
        // Both say hello in the team's party, and a flag the host sets now
        // reaches the second guest's game through the party's log.
        const auto party_of = [&](const std::string& account) {
            for (const CoopDesk::MemberView& member : desk_->Members()) {
                if (member.account == account && member.welcomed) {
                    return member.party;
                }
            }
            return std::string();
        };
        // Five legs of the stream: its lobby hello, the team's state and
        // start back, the session hello and the team's world back.
        const bool hello = WaitFor(StreamRoadMs(5), [&] {
            return !party_of(kSecondGuest).empty() && party_of(kSecondGuest) == party_of(kHost);
        }, 100);
        if (HostHoldsLog()) {
            // The second guest comes in step with the host's log, by the
            // host's batches while they reach back to the log's start, else
            // by its snapshot. The host's log was more than a batch past its
            // start before it came (check 8), so only the snapshot brings it:
            // five frames through the weather, asked for once a second until
            // all its parts came.
            const bool past_repeats = late_log_.sequence > QuillmoorCoop::kBatchEntries;
            std::string differs = "nothing read";
            LogState state;
            const BrokenRoad broken = Break("snapshot", [&](bool cut) { relay_->CutData(kHost, kSecondGuest, cut); });
            const s64 asked_at = NowMs();
            WaitFor(hello ? SnapshotRoadMs() : 0, [&] {
                state = StateOfLog(*second);
                const std::string host_log = host_->Ask("hostlog").value_or("?");
                const std::string wanted = host_log.substr(0, host_log.find(" flags "));
                const std::string got = second->Ask("hostlog").value_or("?");
                differs = got == wanted ? "" : "its \"" + got + "\" against the host's \"" + wanted + "\"";
                return differs.empty() && (!past_repeats || state.snapshots > 0);
            }, 200);
            const bool in_step = hello && differs.empty();
            const bool by_snapshot = in_step && past_repeats && state.snapshots > 0;
            Progress("the second guest " + std::string(in_step ? "is" : "is not") + " in step with the host's log " +
                     (by_snapshot ? "by its snapshot " : "") + "after " + std::to_string(NowMs() - asked_at) +
                     " ms");
            check.Add("in-step", in_step, in_step ? "" : (!hello ? "needs the second guest's hello" : differs));
            check.Add("by-snapshot", by_snapshot,
                      by_snapshot ? ""
                                  : (!past_repeats ? "the host's log was at seq " +
                                                         std::to_string(late_log_.sequence) +
                                                         ", not more than a batch past its start, before the "
                                                         "second guest came"
                                                   : "the second guest took " + std::to_string(state.snapshots) +
                                                         " of the host's snapshots (the host's log at seq " +
                                                         std::to_string(late_log_.sequence) +
                                                         " before it came), " +
                                                         (in_step ? std::string("in step") : "not in step")));
            // Nor does its copy hold what the first guest let go when it left.
            std::string held;
            if (LogOf(*second).kills.contains(std::to_string(kGuestsOwn))) {
                held += " kill of its own enemy";
            }
            check.Add("first-forgotten", in_step && held.empty(),
                      !in_step ? "needs the second guest in step"
                               : (held.empty() ? "" : "the second guest's copy holds the first guest's" + held));
        }
        std::string flag = "no hello";
        if (hello) {
            const BrokenRoad broken = Break("late-flag", [&](bool cut) {
                if (HostHoldsLog()) {
                    relay_->CutData(kHost, kSecondGuest, cut);
                } else {
                    relay_->CutStreamTo(kSecondGuest, cut);
                }
            });
            host_->Ask("flag " + std::to_string(kSharedFlag) + " 1");
            flag = FlagLate(FollowFlag(*second, kSharedFlag, NowMs(), FlagRoadOf(true)), "second guest's");
        }
        check.Add("shared", hello && flag.empty(),
                  !hello ? "the second guest's session hello is not in the host's party at the service (" +
                               party_of(kSecondGuest) + " against " + party_of(kHost) + ")"
                         : flag);
        host_->Kill(SIGKILL);
        host_->Wait(5000);
        Survives(check, *second, kHost);
        second->Send("quit");
        const auto code = second->Wait(10000);
        check.Add("exit", code && *code == 0,
                  code ? "the guest alone ended with " + std::to_string(*code) : "the guest alone did not end");
    }
    checks_.push_back(check);
}

bool Run::StartWorld() {
    std::filesystem::create_directories(folder_);
    // The relay knows every account of the run by its password, and takes a
    // member's link for ended once it falls silent.
    OnlineService service =
        StartOnlineService({kHost, kGuest, kSecondGuest, kHostile, kProber}, kGoneAfterMs,
                           {options_.seed, options_.loss, options_.duplicate, options_.reorder, kReorderHoldMs,
                            options_.delay_ms},
                           kHost);
    relay_ = std::move(service.relay);
    larknet_ = std::move(service.larknet);
    rpc_ = std::move(service.rpc);
    desk_ = std::move(service.desk);
    desk_->KeepServerWorld(options_.server_world);

    host_ = StartPlayer(kHost);
    guest_ = StartPlayer(kGuest);
    if (!host_ || !guest_ || !Ready(*host_, kHost) || !Ready(*guest_, kGuest)) {
        return false;
    }
    Progress("both signed in");
    CheckJoin();
    return true;
}

void Run::StopWorld() {
    host_.reset();
    guest_.reset();
    // The relay outlives the desk and the tunnel, which take its links' news.
    relay_->SetGoneTaker({});
    desk_.reset();
    rpc_.reset();
    larknet_.reset();
    relay_.reset();
    checks_.clear();
    hello_ = false;
}

int Run::Bench() {
    const int count = options_.bench_kills;
    // The kill's two roads, each in a world of its own under the same weather:
    // the service's world holding the party's log (the players' switch off,
    // the peer frames between them cut, so neither the host's log nor the
    // direct kills can bring it), and the host's log with no world at the
    // service (peer frames only).
    struct Road {
        const char* name;
        bool server_world;
    };
    std::vector<s64> trips;
    bool all_seen = true;
    for (const Road road : {Road{"kill-via-service-world", true}, Road{"kill-via-host-log", false}}) {
        options_.server_world = road.server_world;
        options_.world_log = !road.server_world;
        folder_ = options_.work / road.name;
        if (!StartWorld() || !hello_) {
            std::printf("bench %s: no session hello, nothing to measure (%s)\n", road.name, kNoHello);
            return 1;
        }
        Prober prober(*relay_, folder_ / kProber, kProber);
        if (!prober.started()) {
            std::printf("bench %s: the prober was not welcomed by the relay\n", road.name);
            return 1;
        }
        constexpr u32 kFirst = 8000;
        for (int i = 0; i < count; ++i) {
            const std::string handle = std::to_string(kFirst + i);
            for (Player* player : {host_.get(), guest_.get()}) {
                const auto answer = player->Ask("enemy " + handle + " 11 500 500");
                if (!answer || *answer != "enemy " + handle) {
                    std::printf("bench %s: enemy %d of %d did not stand: %s\n", road.name, i + 1, count,
                                answer.value_or("no answer").c_str());
                    return 1;
                }
            }
        }
        // The guest's copies are no fresh ones any more once they have stood a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        Progress(std::to_string(count) + " enemies stand on both (" + road.name + ")");
        if (road.server_world) {
            CutRoad(true, true);
        }
        std::vector<s64> kills;
        for (int i = 0; i < count && host_->Running() && guest_->Running(); ++i) {
            const u32 handle = kFirst + static_cast<u32>(i);
            host_->Ask("hit " + std::to_string(handle) + " 0");
            const std::string head = "enemyget " + std::to_string(handle) + " hp ";
            const auto start = Clock::now();
            host_->Ask("kill " + std::to_string(handle));
            // Read as fast as the guest's game thread answers.
            const auto end = start + std::chrono::seconds(5);
            while (Clock::now() < end) {
                const auto line = guest_->Ask("enemyget " + std::to_string(handle));
                if (line &&
                    (*line == head + "0 hidden 0" || (line->rfind(head, 0) == 0 && line->ends_with(" hidden 1")))) {
                    kills.push_back(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
                    break;
                }
            }
            if (const auto trip = prober.RoundTripUs(static_cast<u32>(trips.size() + i), 1000)) {
                trips.push_back(*trip);
            }
        }
        if (road.server_world) {
            CutRoad(true, false);
        }
        std::printf("bench %s: seen %zu/%d median_us %lld p99_us %lld\n", road.name, kills.size(), count,
                    static_cast<long long>(Percentile(kills, 0.5)), static_cast<long long>(Percentile(kills, 0.99)));
        std::fflush(stdout);
        all_seen = all_seen && kills.size() == static_cast<std::size_t>(count);
        PrintWeather();
        StopWorld();
    }
    std::printf("bench relay-round-trip: back %zu/%d median_us %lld p99_us %lld\n", trips.size(), 2 * count,
                static_cast<long long>(Percentile(trips, 0.5)), static_cast<long long>(Percentile(trips, 0.99)));
    std::fflush(stdout);
    return all_seen ? 0 : 1;
}

int Run::Main() {
    std::filesystem::create_directories(options_.work);
    folder_ = options_.work;
    if (options_.bench_kills > 0) {
        return Bench();
    }
    if (!StartWorld()) {
        PrintWeather();
        std::printf("shared world: 0/10 checks, seed %llu, log seq 0 (the players did not start)\n",
                    static_cast<unsigned long long>(options_.seed));
        return 1;
    }
    Progress("windows at " + std::to_string(WindowLoss()) + " loss: the stream " + std::to_string(StreamRoadMs(1)) +
             " ms a leg (" + std::to_string(LossesAllowed(1)) + " losses), the host's batches " +
             std::to_string(PeerRoadMs(kLogBatchCopies)) + " ms, a member's kills " +
             std::to_string(PeerRoadMs(kMemberKillCopies)) + " ms and flags " +
             std::to_string(PeerRoadMs(kMemberFlagCopies)) + " ms (" + std::to_string(LossesAllowed(2)) +
             " losses), the snapshot " + std::to_string(SnapshotRoadMs()) + " ms");
    const std::vector<std::pair<const char*, void (Run::*)()>> steps{
        {"kill", &Run::CheckKill},       {"flag", &Run::CheckFlag},
        {"hp", &Run::CheckHp},           {"downs", &Run::CheckDowns},
        {"trade", &Run::CheckTrade},     {"logs", &Run::CheckLogs},
        {"hostile", &Run::CheckHostile}, {"guest-killed", &Run::CheckGuestKilled},
        {"host-killed", &Run::CheckHostKilled}};
    for (const auto& [name, step] : steps) {
        Progress(std::string("checking ") + name);
        (this->*step)();
    }
    Progress("checked");

    std::sort(checks_.begin(), checks_.end(), [](const Check& a, const Check& b) { return a.number < b.number; });
    int passed = 0;
    bool wanted_pass = true;
    for (const Check& check : checks_) {
        passed += check.Pass() ? 1 : 0;
        std::string line = "check " + std::to_string(check.number) + " " + check.name + ": " +
                           (check.Pass() ? "pass" : "failed") + " (";
        for (std::size_t i = 0; i < check.parts.size(); ++i) {
            const Part& part = check.parts[i];
            line += (i == 0 ? "" : "; ") + part.name + " " + (part.pass ? "pass" : "failed: " + part.why);
            if (options_.checks && options_.checks->contains(check.name + "." + part.name)) {
                wanted_pass = wanted_pass && part.pass;
            }
        }
        std::printf("%s)\n", line.c_str());
    }
    if (options_.checks) {
        // A named part that was never run fails too.
        std::set<std::string> ran;
        for (const Check& check : checks_) {
            for (const Part& part : check.parts) {
                ran.insert(check.name + "." + part.name);
            }
        }
        for (const std::string& name : *options_.checks) {
            if (!ran.contains(name)) {
                std::printf("part %s was not run\n", name.c_str());
                wanted_pass = false;
            }
        }
    }
    PrintWeather();
    std::printf("shared world: %d/10 checks, seed %llu, log seq %llu\n", passed,
                static_cast<unsigned long long>(options_.seed),
                static_cast<unsigned long long>(log_sequence_.value_or(desk_->Log().sequence)));
    std::fflush(stdout);
    return options_.checks ? (wanted_pass ? 0 : 1) : (passed == 10 ? 0 : 1);
}

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seed" && has_value) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--work" && has_value) {
            options.work = argv[++i];
        } else if (arg == "--keep-ticking-ms" && has_value) {
            options.keep_ticking_ms = std::strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--checks" && has_value) {
            std::set<std::string> names;
            std::istringstream in(argv[++i]);
            std::string name;
            while (std::getline(in, name, ',')) {
                if (!name.empty()) {
                    names.insert(name);
                }
            }
            options.checks = std::move(names);
        } else if (arg == "--time-scale" && has_value) {
            options.time_scale = std::strtod(argv[++i], nullptr);
        } else if (arg == "--bench-kills" && has_value) {
            options.bench_kills = std::atoi(argv[++i]);
        } else if (arg == "--scene" && has_value && std::string(argv[i + 1]) == "hand") {
            options.scene = argv[++i];
        } else if (arg == "--peer" && has_value) {
            options.peer = argv[++i];
        } else if (arg == "--loss" && has_value) {
            options.loss = std::strtod(argv[++i], nullptr);
        } else if (arg == "--dup" && has_value) {
            options.duplicate = std::strtod(argv[++i], nullptr);
        } else if (arg == "--reorder" && has_value) {
            options.reorder = std::strtod(argv[++i], nullptr);
        } else if (arg == "--delay" && has_value) {
            options.delay_ms = std::strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--break" && has_value) {
            const std::string text = argv[++i];
            const std::size_t colon = text.find(':');
            const std::string name = text.substr(0, colon);
            const bool known = std::any_of(std::begin(kRoadBreaks), std::end(kRoadBreaks),
                                           [&](const RoadBreak& road) { return name == road.name; });
            const s64 ms = colon == std::string::npos ? -1 : std::strtoll(text.c_str() + colon + 1, nullptr, 10);
            if (!known || ms <= 0 || ms > 120000) {
                return std::nullopt;
            }
            options.breaks[name] = ms;
        } else if (arg == "--world-log" && has_value && (std::string(argv[i + 1]) == "on" ||
                                                        std::string(argv[i + 1]) == "off")) {
            options.world_log = std::string(argv[++i]) == "on";
        } else if (arg == "--server-world" && has_value && (std::string(argv[i + 1]) == "on" ||
                                                           std::string(argv[i + 1]) == "off")) {
            options.server_world = std::string(argv[++i]) == "on";
        } else {
            return std::nullopt;
        }
    }
    if (options.seed == 0 || options.work.empty() || options.keep_ticking_ms < 0 || !(options.time_scale >= 1.0) ||
        options.time_scale > 100.0 || options.bench_kills < 0) {
        return std::nullopt;
    }
    for (const double share : {options.loss, options.duplicate, options.reorder}) {
        if (!(share >= 0.0 && share <= 1.0)) {
            return std::nullopt;
        }
    }
    if (options.delay_ms < 0 || options.delay_ms > 10000) {
        return std::nullopt;
    }
    if (options.peer.empty()) {
        // Beside this program.
        options.peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qm-coop-world-peer").string();
    }
    return options;
}

} // namespace world_harness
} // namespace

int main(int argc, char** argv) {
    const auto options = world_harness::Parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: qm-coop-world --seed N (1 or more) --work DIR [--keep-ticking-ms MS] "
                             "[--time-scale 1..100] [--checks check.part,...] [--bench-kills N] [--peer PROGRAM] "
                             "[--world-log on|off] [--server-world on|off] [--loss 0..1] [--dup 0..1] [--reorder 0..1] "
                             "[--delay 0..10000 ms] [--scene hand] [--break ROAD:MS ...]\nroad breaks:\n");
        for (const world_harness::RoadBreak& road : world_harness::kRoadBreaks) {
            std::fprintf(stderr, "  %-9s %s: %s\n", road.name, road.part, road.road);
        }
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    world_harness::time_scale = options->time_scale;
    const int code = options->scene == "hand"
                         ? CoopWorld::RunHandScene({options->seed, options->work, options->peer, options->time_scale,
                                                    options->loss, options->duplicate, options->reorder,
                                                    options->delay_ms})
                         : world_harness::Run(*options).Main();
    std::fflush(stdout);
    // The services' threads and the players' pipes are not waited for.
    std::_Exit(code);
}
