/*
 * Stands up the service side of a co-op world in one process on top of a fake relay, and runs
 * player programs as child processes that talk over pipes. Relay callbacks only queue bodies and
 * ended links under a short lock; RpcProxy and CoopDesk each have a pump thread that drains the
 * queue, runs the per-account sessions and sends the answers back. RpcProxy carries tunnelled
 * bytes to and from a loopback TCP service, while CoopDesk answers envelopes itself from a shared
 * log, trade desk, team and duel, or hands lobby matters to a LobbyKeeper. The relay must be built
 * first and outlive both, since they hold references to it and clear their callbacks when
 * destroyed.
 */
#include "coop_world/world_services.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "model/convert/world_log_messages.h"
#include "model/wire/envelope.h"
#include "platform/sleep.h"

namespace CoopWorld {

using Message = QuillmoorCoop::RpcTunnel::Message;
using Event = QuillmoorCoop::RpcTunnel::Event;

// Steady time, so differences hold when the wall clock is changed. The division drops the
// remainder: 1'999'999 ns gives 1.
s64 NowMs() {
    return Platform::SteadyNowNs() / 1'000'000;
}

// ---- RpcProxy ---------------------------------------------------------------

RpcProxy::RpcProxy(RelayTest::FakeRelay& relay, u16 service_port) : relay_(relay), service_port_(service_port) {
    // The callback just stores the body. Tunnels, sockets and members_ are left to Pump, which is
    // why members_ needs no lock.
    relay_.SetRpcTaker([this](const std::string& account, std::vector<u8> body) {
        const std::lock_guard lock(taken_mutex_);
        taken_.emplace_back(account, std::move(body));
    });
    // Started last, when the other fields are constructed and the callback is in place.
    thread_ = std::thread([this] { Pump(); });
}

// Pump works on members_ without a lock, so it is stopped and joined before the members are closed
// here. The empty taker then replaces the one that holds this object's pointer.
RpcProxy::~RpcProxy() {
    stop_ = true;
    thread_.join();
    relay_.SetRpcTaker({});
    for (auto& [account, member] : members_) {
        Close(*member);
    }
}

// The order is fixed: the shutdown lets a reader blocked in Receive return, the join waits for it,
// and only then is the socket freed, because the reader uses a raw pointer to it. A member that
// was never opened passes through unchanged.
void RpcProxy::Close(Member& member) {
    if (member.socket) {
        member.socket->Shutdown();
    }
    if (member.reader.joinable()) {
        member.reader.join();
    }
    member.socket.reset();
}

// Closes any earlier connection first: assigning to a std::thread that is still joinable ends the
// program. If the connect fails the socket stays null, and Pump drops the bytes that arrive for
// it.
void RpcProxy::Open(Member& member) {
    Close(member);
    member.socket = std::make_unique<Platform::TcpSocket>();
    if (!member.socket->Open() || !member.socket->Connect({0x7F000001, service_port_}, 5000)) {
        member.socket.reset();
        return;
    }
    // The thread keeps a reference to the member and a raw socket pointer. Both hold because
    // members live on the heap behind a unique_ptr and Close joins the thread before either goes
    // away.
    member.reader = std::thread([&member, socket = member.socket.get()] {
        u8 buffer[4096];
        for (;;) {
            const long n = socket->Receive(buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            const std::lock_guard lock(member.mutex);
            // The reader never touches the tunnel. It leaves the bytes here for Pump, so the
            // tunnel is used by one thread.
            member.from_service.emplace_back(buffer, buffer + n);
        }
    });
}

// Only notes the account. Closing joins a reader thread, and that is left to Pump so the caller
// does not wait for it.
void RpcProxy::LinkEnded(const std::string& account) {
    const std::lock_guard lock(taken_mutex_);
    ended_.push_back(account);
}

// One round handles ended links, then bodies, then answers. Because ended links come first, a body
// taken in the same round as its account's end is given to a new Member with a new session.
void RpcProxy::Pump() {
    while (!stop_) {
        std::vector<std::pair<std::string, std::vector<u8>>> bodies;
        std::vector<std::string> ended;
        {
            // The lock covers the two swaps and nothing else, so the relay's callback never waits
            // for a connect or a send.
            const std::lock_guard lock(taken_mutex_);
            bodies.swap(taken_);
            ended.swap(ended_);
        }
        for (const std::string& account : ended) {
            // Its connection to the service closes as the service would see
            // a dead link's: the service takes it out of its rooms.
            if (const auto found = members_.find(account); found != members_.end()) {
                Close(*found->second);
                // Must follow Close: the reader refers to this Member, and destroying a joinable
                // thread would end the program.
                members_.erase(found);
            }
        }
        const s64 now = NowMs();
        for (auto& [account, body] : bodies) {
            auto& slot = members_[account];
            if (!slot) {
                // Each new Member gets a session number two above the last one given, so an
                // account that returns does not run under its old number.
                slot = std::make_unique<Member>(next_session_);
                next_session_ += 2;
            }
            for (const Event& event : slot->tunnel.Receive(body, now)) {
                if (event.kind == Event::Kind::Opened) {
                    // Connects before the next event is looked at, so bytes that follow the
                    // opening in the same body already find a socket.
                    Open(*slot);
                } else if (event.kind == Event::Kind::Received && slot->socket) {
                    slot->socket->SendAll(event.bytes.data(), event.bytes.size());
                } else if (event.kind == Event::Kind::Closed) {
                    Close(*slot);
                }
            }
        }
        for (auto& [account, member] : members_) {
            std::deque<std::vector<u8>> answers;
            {
                const std::lock_guard lock(member->mutex);
                // Swapped out under the member's lock, so the reader can go on receiving while the
                // tunnel packs these bytes.
                answers.swap(member->from_service);
            }
            for (const std::vector<u8>& bytes : answers) {
                member->tunnel.Put(Message::Data, bytes, now);
            }
            // Flushed in each round, with or without new answers, so whatever the stream has due
            // at this time still leaves.
            for (const std::vector<u8>& frame : member->tunnel.Stream().Flush(now)) {
                relay_.SendRpc(account, frame);
            }
        }
        // Sets the pace of the loop. The destructor's join can therefore take up to one round plus
        // this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- CoopDesk ---------------------------------------------------------------

CoopDesk::CoopDesk(RelayTest::FakeRelay& relay, std::string leading_account, LobbyKeeper* lobby)
    : relay_(relay), leading_account_(std::move(leading_account)), lobby_(lobby) {
    // RepeatLastTradeGrants draws its new grant ids from this same counter.
    desk_.next_id = 1;
    relay_.SetStreamTaker([this](const std::string& account, std::vector<u8> body) {
        const std::lock_guard lock(taken_mutex_);
        taken_.emplace_back(account, std::move(body));
    });
    thread_ = std::thread([this] { Pump(); });
}

// As in RpcProxy, the thread is joined before the callback that captures this object is taken
// away.
CoopDesk::~CoopDesk() {
    stop_ = true;
    thread_.join();
    relay_.SetStreamTaker({});
}

// Acts on envelopes handled from now on. While it is off, world proposals and snapshot requests
// are dropped and a hello neither starts the log nor brings a snapshot; a log already started
// stays as it is.
void CoopDesk::KeepServerWorld(bool keep) {
    const std::lock_guard lock(mutex_);
    keeps_world_ = keep;
}

void CoopDesk::LinkEnded(const std::string& account) {
    const std::lock_guard lock(taken_mutex_);
    ended_.push_back(account);
}

// The caller holds mutex_. An account without a session is ignored; otherwise its traces in the
// vitals, the sign-ins and the started set go too, and the team is placed again from those who
// remain.
void CoopDesk::ForgetLocked(const std::string& account, s64 now) {
    const auto found = members_.find(account);
    if (found == members_.end()) {
        return;
    }
    // A copy, because the erase below destroys the Member and its view with it, and the names are
    // still needed to clear the other tables.
    const MemberView view = found->second->view;
    members_.erase(found);
    vitals_.erase(view.member);
    std::erase_if(signed_in_, [&](const auto& row) { return row.first == view.lobby_member; });
    // Without this, a member who signs in again would count as having heard the start and would
    // get none.
    started_.erase(view.lobby_member);
    PlaceTeam();
    SendLobby(now);
}

// Two locks keep this apart: taken_mutex_ guards the relay's queue, and mutex_ guards the world,
// team, trade and duel state that the public getters also read.
void CoopDesk::Pump() {
    while (!stop_) {
        std::vector<std::pair<std::string, std::vector<u8>>> bodies;
        std::vector<std::string> ended;
        {
            const std::lock_guard lock(taken_mutex_);
            bodies.swap(taken_);
            ended.swap(ended_);
        }
        const s64 now = NowMs();
        // Datagrams are gathered here and sent once mutex_ is released, so no relay call is made
        // while the desk's state is locked.
        std::vector<std::pair<std::string, std::vector<u8>>> out;
        {
            const std::lock_guard lock(mutex_);
            for (const std::string& account : ended) {
                ForgetLocked(account, now);
            }
            for (auto& [account, body] : bodies) {
                auto& slot = members_[account];
                if (!slot) {
                    slot = std::make_unique<Member>(account, next_session_);
                    next_session_ += 2;
                }
                for (const std::vector<u8>& message : slot->stream.Receive(body, now)) {
                    // A message that does not decode is skipped, and the ones behind it are still
                    // taken.
                    if (std::optional<qmcoop::Envelope> envelope = QuillmoorCoop::DecodeEnvelope(message)) {
                        Take(*slot, *envelope, now);
                    }
                }
            }
            // Runs before the flush, so a duel whose countdown has ended reaches its members in
            // this same round.
            TickDuelLocked(now);
            for (const auto& [account, member] : members_) {
                for (std::vector<u8>& datagram : member->stream.Flush(now)) {
                    out.emplace_back(account, std::move(datagram));
                }
            }
        }
        for (const auto& [account, datagram] : out) {
            relay_.SendStream(account, datagram);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Puts the envelope on the member's stream. Nothing leaves until Pump flushes, so a push made from
// another thread under mutex_ goes out with the next flush.
void CoopDesk::Push(Member& to, const qmcoop::Envelope& envelope, s64 now) {
    to.stream.Send(QuillmoorCoop::EncodeEnvelope(envelope), now);
}

// Finds welcomed members only, so a name announced but not yet accepted is not matched. The
// pointer holds while mutex_ is held and the member is not forgotten; null means nobody by that
// name is linked.
CoopDesk::Member* CoopDesk::ByName(const std::string& name) {
    for (const auto& [account, member] : members_) {
        if (member->view.welcomed && member->view.member == name) {
            return member.get();
        }
    }
    return nullptr;
}

// Sends the log's new entries to each welcomed member, the proposer included, whatever party they
// named. A proposal that yields no entries sends nothing.
void CoopDesk::ToParty(const std::vector<QuillmoorCoop::WorldLogEntry>& entries, s64 now) {
    if (entries.empty()) {
        return;
    }
    for (const QuillmoorCoop::WorldLogEntry& entry : entries) {
        // Keeps flags_on_ as the net result of the entries in order: a flag switched on and then
        // off in one batch ends up absent.
        if (entry.kind == QuillmoorCoop::WorldLogKind::FlagOn) {
            flags_on_.insert(static_cast<s32>(entry.a));
        } else if (entry.kind == QuillmoorCoop::WorldLogKind::FlagOff) {
            flags_on_.erase(static_cast<s32>(entry.a));
        }
    }
    qmcoop::Envelope envelope;
    *envelope.mutable_entries() = QuillmoorCoop::ToMessage(log_.epoch, log_.sequence, entries);
    for (const auto& [account, member] : members_) {
        if (member->view.welcomed) {
            Push(*member, envelope, now);
        }
    }
}

namespace {

constexpr const char* kWorldTeam = "team-w";
constexpr const char* kWorldParty = kTeamWorldParty;
// The leader and one more. A third member who signs in still gets the lobby state but stays
// outside the team.
constexpr std::size_t kWorldTeamSize = 2;

} // namespace

// The caller holds mutex_. An envelope first goes past the keeper, then past the check for a kept
// world, and only then to the case that handles it.
void CoopDesk::Take(Member& from, const qmcoop::Envelope& envelope, s64 now) {
    // Counted before any check, so envelopes that are refused or ignored below show up in the
    // view's numbers as well.
    ++from.view.kinds[static_cast<int>(envelope.body_case())];
    // With a keeper present these two kinds never reach the switch, so the desk's own sign-ins and
    // team stay empty.
    if (lobby_ != nullptr && (envelope.has_lobby_hello() || envelope.has_team_request())) {
        TakeByKeeper(from, envelope, now);
        return;
    }
    if (lobby_ != nullptr && envelope.has_ping() && from.view.welcomed) {
        // A ping goes to the sender's team under the name its session hello gave.
        qmcoop::Envelope named = envelope;
        named.mutable_ping()->set_member(from.view.member);
        TakeByKeeper(from, named, now);
        return;
    }
    // A reference, not a copy: it is empty until the hello case sets the member's name, and shows
    // the new name from then on.
    const std::string& name = from.view.member;
    switch (envelope.body_case()) {
    case qmcoop::Envelope::kKills:
    case qmcoop::Envelope::kFlags:
    case qmcoop::Envelope::kShown:
    case qmcoop::Envelope::kMapState:
    case qmcoop::Envelope::kHp:
    case qmcoop::Envelope::kSnapshotRequest:
        if (!keeps_world_) {
            return; // no world here to take them
        }
        break;
    default:
        break;
    }
    switch (envelope.body_case()) {
    case qmcoop::Envelope::kHello: {
        // A member's name is its own: the first hello binds it to the account.
        if (!name.empty() && name != envelope.hello().member()) {
            return;
        }
        // A second hello under the same name gets this far too. It may change party and host, and
        // it is welcomed again.
        from.view.member = envelope.hello().member();
        from.view.party = envelope.hello().party();
        from.view.host = envelope.hello().host();
        std::vector<QuillmoorCoop::WorldLogEntry> started;
        // Epoch 0 marks a log that has not begun. The first hello with a world kept starts it, and
        // later ones find it running.
        if (log_.epoch == 0 && keeps_world_) {
            started = log_.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
        }
        qmcoop::Envelope answer;
        qmcoop::Welcome* welcome = answer.mutable_welcome();
        welcome->set_accepted(true);
        welcome->set_log(log_.epoch);
        welcome->set_seq(log_.sequence);
        welcome->set_trades(true);
        Push(from, answer, now);
        // Set after the welcome is queued and before ToParty, which skips members not yet
        // welcomed. The member who starts the log thus gets the welcome, then the starting
        // entries, then the snapshot.
        from.view.welcomed = true;
        ToParty(started, now);
        // A member who comes later gets the log so far.
        if (keeps_world_) {
            qmcoop::Envelope snapshot;
            *snapshot.mutable_snapshot() = QuillmoorCoop::SnapshotOf(log_);
            Push(from, snapshot, now);
        }
        // A hello in the team's party is answered with the team's world: it
        // has none stored yet.
        if (from.view.party == kWorldParty) {
            qmcoop::Envelope world;
            world.mutable_team_world()->set_has_world(false);
            Push(from, world, now);
        }
        return;
    }
    case qmcoop::Envelope::kKills:
        if (from.view.welcomed) {
            // The proposer's name comes from the session and not from the message, so a member
            // cannot propose under another's name. The flags and hp cases do the same.
            ToParty(log_.Propose(QuillmoorCoop::ProposalOf(envelope.kills(), name), name).entries, now);
        }
        return;
    case qmcoop::Envelope::kFlags:
        if (from.view.welcomed) {
            ToParty(log_.ProposeFlags(QuillmoorCoop::FlagsOf(envelope.flags(), name), name, now).entries, now);
        }
        return;
    case qmcoop::Envelope::kShown:
        if (from.view.welcomed) {
            ToParty(log_.Show(envelope.shown().map(), QuillmoorCoop::CharactersOf(envelope.shown())), now);
        }
        return;
    case qmcoop::Envelope::kMapState:
        if (from.view.welcomed) {
            // Refers into the envelope, which outlives the call, so the byte span made from it
            // stays valid while MapState reads it.
            const std::string& state = envelope.map_state().state();
            ToParty(log_.MapState(envelope.map_state().map(),
                                  std::span(reinterpret_cast<const u8*>(state.data()), state.size())),
                    now);
        }
        return;
    case qmcoop::Envelope::kHp:
        if (from.view.welcomed) {
            ToParty(log_.ProposeHp(QuillmoorCoop::HpOf(envelope.hp(), name), name).entries, now);
        }
        return;
    case qmcoop::Envelope::kVitals: {
        // The party's vitals board: every member's latest row, to every
        // member, each with the revive damage the other members' rows report
        // for its current down.
        if (!from.view.welcomed) {
            return;
        }
        // Replaces the member's earlier row. The board is then rebuilt in full from the latest
        // rows, so a member who missed one board is put right by the next.
        vitals_[name] = envelope.vitals();
        qmcoop::Envelope board;
        for (const auto& [member, row] : vitals_) {
            qmcoop::VitalsBoard::Member* entry = board.mutable_vitals_board()->add_members();
            entry->set_member(member);
            *entry->mutable_vitals() = row;
            u32 received = 0;
            for (const auto& [other, other_row] : vitals_) {
                for (const qmcoop::ReviveHit& hit : other_row.revive_hits()) {
                    // Hits count only for the down they were aimed at. If A is on down 2, and B
                    // reports 30 for A's down 2 while C reports 20 for A's down 1, A receives 30.
                    // A member's own hits on itself are left out.
                    if (other != member && hit.target() == member && hit.down_number() == row.down_number()) {
                        received += hit.amount();
                    }
                }
            }
            entry->set_revive_received(received);
        }
        for (const auto& [account, member] : members_) {
            if (member->view.welcomed) {
                Push(*member, board, now);
            }
        }
        return;
    }
    case qmcoop::Envelope::kLobbyHello:
        TakeLobbyHello(from, envelope.lobby_hello(), now);
        return;
    case qmcoop::Envelope::kSnapshotRequest: {
        qmcoop::Envelope answer;
        *answer.mutable_snapshot() = QuillmoorCoop::SnapshotOf(log_);
        Push(from, answer, now);
        return;
    }
    case qmcoop::Envelope::kTradeOffer: {
        // Built anew for each offer, so it names exactly the members who are welcomed and still
        // linked at this moment.
        std::set<std::string> online;
        for (const auto& [account, member] : members_) {
            if (member->view.welcomed) {
                online.insert(member->view.member);
            }
        }
        Deliver(desk_.Offer(name, envelope.trade_offer(), online, now), now);
        return;
    }
    case qmcoop::Envelope::kTradeAnswer:
        Deliver(desk_.Answer(name, envelope.trade_answer()), now);
        return;
    case qmcoop::Envelope::kTradeCancel:
        Deliver(desk_.Cancel(name, envelope.trade_cancel().trade()), now);
        return;
    case qmcoop::Envelope::kTradeGranted:
        Deliver(desk_.Granted(name, envelope.trade_granted().grant()), now);
        return;
    case qmcoop::Envelope::kLoadProgress:
        TakeLoadProgress(from, envelope, now);
        return;
    case qmcoop::Envelope::kDuelRequest:
        TakeDuelRequest(from, envelope.duel_request(), now);
        return;
    // Other kinds are dropped here, among them a ping or team request when there is no keeper.
    // They were still counted at the top.
    default:
        return;
    }
}

// The desk's own lobby, used when there is no keeper. An accepted hello, even a repeated one,
// places the team again and sends the lobby state to everybody signed in.
void CoopDesk::TakeLobbyHello(Member& from, const qmcoop::LobbyHello& hello, s64 now) {
    // A lobby of another protocol, or a member id that is not this account's, is not heard.
    if (hello.protocol() != qmcoop::PROTOCOL_CURRENT || hello.member().empty()) {
        return;
    }
    if (!from.view.lobby_member.empty() && from.view.lobby_member != hello.member()) {
        return;
    }
    from.view.lobby_member = hello.member();
    from.view.playing = hello.playing();
    const auto seen = std::find_if(signed_in_.begin(), signed_in_.end(),
                                   [&](const auto& row) { return row.first == hello.member(); });
    if (seen != signed_in_.end()) {
        // Only the name changes. The row keeps its place, and that place decides who stands beside
        // the leader.
        seen->second = hello.name();
    } else {
        signed_in_.emplace_back(hello.member(), hello.name());
    }
    PlaceTeam();
    SendLobby(now);
}

// Lets the keeper decide, then delivers its answers by lobby member id. An account that has not
// bound an id with a lobby hello is not heard, and an answer for an id without a session is
// dropped.
void CoopDesk::TakeByKeeper(Member& from, const qmcoop::Envelope& envelope, s64 now) {
    if (envelope.has_lobby_hello()) {
        // The first lobby hello binds the member id to the account, as the service's own lobby does.
        const qmcoop::LobbyHello& hello = envelope.lobby_hello();
        if (hello.protocol() != qmcoop::PROTOCOL_CURRENT || hello.member().empty() ||
            (!from.view.lobby_member.empty() && from.view.lobby_member != hello.member())) {
            return;
        }
        from.view.lobby_member = hello.member();
        from.view.playing = hello.playing();
    }
    if (from.view.lobby_member.empty()) {
        return;
    }
    for (const auto& [to, answer] : lobby_->Take(from.view.lobby_member, envelope, now)) {
        for (const auto& [account, member] : members_) {
            if (member->view.lobby_member == to) {
                Push(*member, answer, now);
            }
        }
    }
}

// Builds the team from scratch, leader first, because SendLobby reads the leader from the front.
// With sign-ins B, L, C and L leading, the team is L and B. While the leader is away there is no
// team, however many others are signed in.
void CoopDesk::PlaceTeam() {
    team_.clear();
    if (!LeaderSignedIn()) {
        return;
    }
    // The lookup cannot fail, since LeaderSignedIn has just found this account.
    const std::string& leader = members_.at(leading_account_)->view.lobby_member;
    for (const auto& row : signed_in_) {
        if (row.first == leader) {
            team_.push_back(row);
        }
    }
    for (const auto& row : signed_in_) {
        if (row.first != leader && team_.size() < kWorldTeamSize) {
            team_.push_back(row);
        }
    }
}

// A session alone is not enough: the leading account must also have had its lobby hello accepted.
bool CoopDesk::LeaderSignedIn() const {
    const auto leader = members_.find(leading_account_);
    return leader != members_.end() && !leader->second->view.lobby_member.empty();
}

void CoopDesk::SendLobby(s64 now) {
    qmcoop::LobbyState state;
    state.set_team_size(static_cast<u32>(kWorldTeamSize));
    // Without a team the state carries only the team size. This returns before mutable_team is
    // called, since that call alone would make a team present in the message.
    if (team_.empty()) {
        qmcoop::Envelope lobby;
        *lobby.mutable_lobby_state() = state;
        for (const auto& [account, member] : members_) {
            if (!member->view.lobby_member.empty()) {
                Push(*member, lobby, now);
            }
        }
        return;
    }
    qmcoop::Team* team = state.mutable_team();
    team->set_id(kWorldTeam);
    team->set_leader(team_.front().first);
    team->set_party(kWorldParty);
    team->set_playing(team_.size() == kWorldTeamSize);
    for (const auto& [member, name] : team_) {
        qmcoop::TeamMember* row = team->add_members();
        row->set_member(member);
        row->set_name(name);
        row->set_state(qmcoop::LobbyPlayer::PLAYING);
        row->set_ready(true);
        row->set_slot(0);
    }
    qmcoop::Envelope lobby;
    *lobby.mutable_lobby_state() = state;
    // The start is prepared for a full team only. Until then members hear the lobby state and
    // wait.
    const bool start_now = team_.size() == kWorldTeamSize;
    qmcoop::Envelope start;
    qmcoop::TeamStart* body = start.mutable_team_start();
    body->set_team(kWorldTeam);
    body->set_party(kWorldParty);
    body->set_host(team->leader());
    body->set_slot(0);
    for (const auto& [account, member] : members_) {
        const std::string& id = member->view.lobby_member;
        if (id.empty()) {
            continue;
        }
        Push(*member, lobby, now);
        const bool in_team = std::any_of(team_.begin(), team_.end(), [&](const auto& row) { return row.first == id; });
        // Each member of the team hears its start once.
        if (start_now && in_team && started_.insert(id).second) {
            Push(*member, start, now);
        }
    }
}

// Passes the desk's answers to the members they name; one who is not linked gets nothing. Grants
// with reason 0 are also kept, reached or not, for RepeatLastTradeGrants.
void CoopDesk::Deliver(QuillmoorCoop::TradeDesk::Result result, s64 now) {
    std::vector<std::pair<std::string, qmcoop::Envelope>> grants;
    for (QuillmoorCoop::TradeDesk::Send& send : result.sends) {
        if (send.envelope.body_case() == qmcoop::Envelope::kTradeGrant &&
            send.envelope.trade_grant().reason() == 0) {
            grants.emplace_back(send.to, send.envelope);
        }
        if (Member* to = ByName(send.to)) {
            Push(*to, send.envelope, now);
        }
    }
    // Other trade traffic leaves the kept grants alone. They are replaced only by a newer set.
    if (!grants.empty()) {
        last_grants_ = std::move(grants);
    }
}

// May be called from outside the pump thread, hence the lock. The result counts grants whose
// member was reached, not envelopes: with two kept grants and one member gone, it queues two
// envelopes and returns 1.
int CoopDesk::RepeatLastTradeGrants() {
    const std::lock_guard lock(mutex_);
    const s64 now = NowMs();
    int repeated = 0;
    for (const auto& [member, grant] : last_grants_) {
        Member* to = ByName(member);
        if (to == nullptr) {
            continue;
        }
        // The same grant twice: once under its id, once under a new one.
        Push(*to, grant, now);
        qmcoop::Envelope again = grant;
        // Changes only the copy. A further call repeats the original id again, beside yet another
        // new one.
        again.mutable_trade_grant()->set_grant(desk_.next_id++);
        Push(*to, again, now);
        ++repeated;
    }
    return repeated;
}

// Goes from account to member name to vitals row. The answer is -1 both for an account without a
// session and for a member who has sent no vitals.
int CoopDesk::VitalOf(const std::string& account) const {
    const std::lock_guard lock(mutex_);
    const auto member = members_.find(account);
    if (member == members_.end()) {
        return -1;
    }
    const auto row = vitals_.find(member->second->view.member);
    return row == vitals_.end() ? -1 : static_cast<int>(row->second.vital());
}

// Returns copies, so the caller can read them while the pump thread goes on changing the
// originals.
std::vector<CoopDesk::MemberView> CoopDesk::Members() const {
    const std::lock_guard lock(mutex_);
    std::vector<MemberView> views;
    for (const auto& [account, member] : members_) {
        views.push_back(member->view);
    }
    return views;
}

CoopDesk::LogView CoopDesk::Log() const {
    const std::lock_guard lock(mutex_);
    // All four values are read under one lock, so the flags and kills belong to the sequence
    // returned with them.
    return {log_.epoch, log_.sequence, log_.Kills(), flags_on_};
}

// ---- The service's start and a player's environment --------------------------

OnlineService StartOnlineService(const std::vector<std::string>& accounts, s64 gone_after_ms,
                                 const RelayTest::FakeRelay::Weather& weather, const std::string& leading_account,
                                 LobbyKeeper* lobby) {
    // The order of building matters: the proxy needs the relay and the service's port, the desk
    // needs the relay, and the relay's gone callback needs both of them to exist.
    OnlineService service;
    RelayTest::FakeRelay::Config config;
    for (const std::string& account : accounts) {
        // PlayerEnv forms the password by the same rule, so the two have to change together or the
        // logins fail.
        config.passwords[account] = "pw-" + account;
    }
    config.gone_after_ms = gone_after_ms;
    service.relay = std::make_unique<RelayTest::FakeRelay>(config);
    service.relay->SetWeather(weather);
    LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
    script.rooms = LarkNetTest::RoomKeeping{};
    // Captures the relay's own address rather than the local variable. The heap object stays where
    // it is when service is returned to the caller.
    script.rooms->address_of = [relay = service.relay.get()](const std::string& npid) -> LarkNetTest::MemberAddress {
        const auto where = relay->ReachedAt(npid);
        if (!where) {
            return {};
        }
        char text[INET_ADDRSTRLEN]{};
        // Address and port both come in network byte order. inet_ntop takes the address as it
        // stands, while the port is turned to host order.
        const u32 address = where->first;
        ::inet_ntop(AF_INET, &address, text, sizeof(text));
        return {text, ntohs(where->second)};
    };
    service.larknet = std::make_unique<LarkNetTest::FakeService>(script);
    service.rpc = std::make_unique<RpcProxy>(*service.relay, service.larknet->Port());
    service.desk = std::make_unique<CoopDesk>(*service.relay, leading_account, lobby);
    // Proxy and desk must both hear of an ended link, since each keeps its own session for the
    // account. Both calls only queue it, so the callback returns quickly.
    service.relay->SetGoneTaker([rpc = service.rpc.get(), desk = service.desk.get()](const std::string& account) {
        // Said on stderr: a run's log shows when the service let a member go.
        std::fprintf(stderr, "qm-coop-world: the relay takes %s's link for ended\n", account.c_str());
        rpc->LinkEnded(account);
        desk->LinkEnded(account);
    });
    return service;
}

// Also creates the player's two folders; ones that exist already are kept. The relay has to be up
// beforehand, because its port and public key are read here.
std::map<std::string, std::string> PlayerEnv(const std::string& account, const std::filesystem::path& folder,
                                             const RelayTest::FakeRelay& relay) {
    std::filesystem::create_directories(folder / "user");
    std::filesystem::create_directories(folder / "app0");
    return {{"QM_ONLINE", "1"},
            {"QM_LARKNET_NPID", account},
            {"QM_LARKNET_PASSWORD", "pw-" + account},
            {"QM_LARKNET_SERVER", "127.0.0.1:" + std::to_string(relay.Port())},
            {"QM_LARKNET_SERVER_KEY", Libraries::Net::LinkAuth::HexOf(relay.PublicKey())},
            {"QM_GPU_USER_DIR", (folder / "user").string()},
            {"LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1"},
            {"QM_GPU_LOG", "info"}};
}

// ---- Player -----------------------------------------------------------------

Player::~Player() {
    // A child still alive is killed before the reader is joined. The reader leaves its loop only
    // when the child's output ends, so joining first could wait forever.
    if (pid_ > 0 && !status_) {
        Kill(SIGKILL);
        Wait(5000);
    }
    if (in_ >= 0) {
        ::close(in_);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

// True means the child was forked, not that the program ran: if execve fails, the child exits with
// 127 and Wait reports that. The path in argv[0] must be complete, since execve does not search
// PATH.
bool Player::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& unset, const std::string& log_path) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back the end of output. The copies dup2 makes on 0 and 1 do not carry the flag, so they
    // survive the exec.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
        return false;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Cuts at the first equals sign, so "A=1=2" has the key "A".
        const std::string key = text.substr(0, text.find('='));
        bool drop = env.contains(key);
        for (const std::string& name : unset) {
            drop = drop || name == key;
        }
        if (!drop) {
            environment.push_back(text);
        }
    }
    // Added after the inherited entries with the same keys were dropped, so no key appears twice.
    // A name that is both in env and in unset still gets its value from env.
    for (const auto& [key, value] : env) {
        environment.push_back(key + "=" + value);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Pointers are taken only once the list is complete, because a vector that grows may move its
    // strings. execve needs the null at the end of both arrays.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // A log that cannot be opened does not stop the start: the child then keeps the parent's
    // stderr. An existing log is emptied.
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // This process has other threads, and one of them may hold the allocator's lock at the fork.
    // The child therefore makes only plain system calls until execve.
    pid_ = ::fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        if (log >= 0) {
            ::dup2(log, 2);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // From here the parent drops the ends that belong to the child. If it kept the write end of
    // the output pipe, Read would never see the output end.
    if (log >= 0) {
        ::close(log);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    reader_ = std::thread([this] { Read(); });
    return true;
}

// Runs on the reader thread and cuts the output into whole lines, however the reads fall. "ok
// a\nok" followed by " b\n" gives "ok a" and "ok b".
void Player::Read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out_, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::lock_guard lock(mutex_);
            unread_.push_back(pending.substr(0, end));
            // The second list is never consumed, so Lines can still show what Expect has taken or
            // passed over.
            all_.push_back(unread_.back());
            pending.erase(0, end + 1);
            cv_.notify_all();
        }
    }
    ::close(out_);
    // Set under the lock, so an Expect between its test and its wait cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
}

// Without an open pipe the line is dropped, and a failed write is not reported. The caller learns
// of it only through a missing answer.
void Player::Send(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(in_, text.data(), text.size());
    }
}

// Takes lines in order and discards those that do not match, so wait for answers in the order they
// are printed. It also returns a failure: for "trade done", a line starting "fail trade" ends the
// wait, so the caller must check which one came. Nothing is returned on timeout or when the output
// ends.
std::optional<std::string> Player::Expect(const std::string& prefix, int timeout_ms) {
    const std::string verb = prefix.substr(0, prefix.find(' '));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!unread_.empty()) {
            std::string line = std::move(unread_.front());
            unread_.pop_front();
            if (line.rfind(prefix, 0) == 0 || line.rfind("fail " + verb, 0) == 0) {
                return line;
            }
        }
        // Reached only with the unread lines used up, so lines printed just before the child ended
        // are still searched.
        if (ended_ || !cv_.wait_until(lock, deadline, [&] { return !unread_.empty() || ended_; })) {
            if (unread_.empty()) {
                return std::nullopt;
            }
        }
    }
}

// Relies on the child starting its answer with the command's first word: "move 3 4" waits for
// "move" or "fail move". An unread older line with that start would be taken as the answer.
std::optional<std::string> Player::Ask(const std::string& command, int timeout_ms) {
    Send(command);
    return Expect(command.substr(0, command.find(' ')), timeout_ms);
}

// Looks once without waiting. A child found ended is reaped here, and its status is kept for later
// calls to Wait.
bool Player::Running() {
    return !Wait(0).has_value();
}

void Player::Kill(int signal) {
    // Once the child has been reaped the system may give its pid to another process, so no signal
    // is sent after that.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signal);
    }
}

// waitpid reports an ended child just once, so the status is stored and handed out again on later
// calls. A timeout of 0 still looks once, and after a timeout the caller may wait again.
std::optional<int> Player::Wait(int timeout_ms) {
    if (status_ || pid_ <= 0) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Follows the shell's convention: an exit with 3 gives 3, and an end by SIGKILL,
            // signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> Player::Lines() const {
    const std::lock_guard lock(mutex_);
    return all_;
}

// ---- CoopDesk: the team's load and the party's duel --------------------------

void CoopDesk::TakeLoadProgress(Member& from, const qmcoop::Envelope& envelope, s64 now) {
    // Each member's load view matches rows by lobby member id; the sender leaves it unset.
    if (from.view.lobby_member.empty()) {
        return;
    }
    // Works on a copy, since the envelope is const. The id comes from the sender's session, so
    // whatever the message carried there is overwritten.
    qmcoop::Envelope stamped = envelope;
    stamped.mutable_load_progress()->set_member(from.view.lobby_member);
    if (lobby_ != nullptr) {
        TakeByKeeper(from, stamped, now);
        return;
    }
    const bool in_team = std::any_of(team_.begin(), team_.end(),
                                     [&](const auto& row) { return row.first == from.view.lobby_member; });
    if (!in_team) {
        return;
    }
    // Goes to the other members of the team. The sender does not get its own progress back.
    for (const auto& [id, team_name] : team_) {
        if (id == from.view.lobby_member) {
            continue;
        }
        for (const auto& [account, member] : members_) {
            if (member->view.lobby_member == id) {
                Push(*member, stamped, now);
            }
        }
    }
}

// Sends the whole duel state, not a change, to the welcomed members of the party it was proposed
// in, including those who were not asked to fight.
void CoopDesk::SendDuel(s64 now) {
    qmcoop::Envelope envelope;
    *envelope.mutable_duel_state() = duel_;
    for (const auto& [account, member] : members_) {
        if (member->view.welcomed && member->view.party == duel_party_) {
            Push(*member, envelope, now);
        }
    }
}

namespace {

// Points into the state, so callers change the row in place. Null means the member is not part of
// this duel.
qmcoop::Duelist* DuelistOf(qmcoop::DuelState& state, const std::string& member) {
    for (qmcoop::Duelist& duelist : *state.mutable_duelists()) {
        if (duelist.member() == member) {
            return &duelist;
        }
    }
    return nullptr;
}

/// The members still fighting (accepted, not out) and how many teams they stand in.
std::pair<std::vector<std::string>, std::size_t> Standing(const qmcoop::DuelState& state) {
    std::vector<std::string> members;
    std::set<u32> teams;
    for (const qmcoop::Duelist& duelist : state.duelists()) {
        if (duelist.answer() == 1 && !duelist.out()) {
            members.push_back(duelist.member());
            teams.insert(duelist.team());
        }
    }
    // Without teams each fighter is a side of its own. They all carry team 0, so counting teams
    // would give 1 for three fighters where the answer is 3. With teams 1, 1 and 2 it gives 2.
    return {members, state.teams() ? teams.size() : members.size()};
}

} // namespace

// A duel goes from ASKING to COUNTDOWN to FIGHTING to OVER, and may be over from any stage.
// TickDuelLocked makes the step to FIGHTING; the requests here make the others. A finished duel
// stays in duel_ until the next proposal replaces it.
void CoopDesk::TakeDuelRequest(Member& from, const qmcoop::DuelRequest& request, s64 now) {
    if (!from.view.welcomed) {
        return;
    }
    const std::string me = from.view.member;
    // Number 0 means no duel has been proposed yet.
    const bool under_way = duel_.duel() != 0 && duel_.stage() != qmcoop::DuelState::OVER;
    const auto over = [&](qmcoop::DuelState::End end, const std::string& by) {
        duel_.set_stage(qmcoop::DuelState::OVER);
        duel_.set_end(end);
        if (!by.empty()) {
            duel_.set_ended_by(by);
        }
        duel_.clear_countdown_ms();
    };
    switch (request.action()) {
    case qmcoop::DuelRequest::PROPOSE: {
        if (under_way) {
            // One duel at a time in a party: the proposer hears the one under way.
            qmcoop::Envelope envelope;
            *envelope.mutable_duel_state() = duel_;
            Push(from, envelope, now);
            return;
        }
        qmcoop::DuelState state;
        // The number grows with each proposal, so a late answer to an earlier duel fails the
        // comparison in the cases below.
        state.set_duel(++next_duel_);
        state.set_stage(qmcoop::DuelState::ASKING);
        state.set_proposer(me);
        state.set_map(request.map());
        state.set_teams(request.picks_size() > 0);
        std::set<std::string> party;
        for (const auto& [account, member] : members_) {
            if (member->view.welcomed && member->view.party == from.view.party) {
                party.insert(member->view.member);
            }
        }
        // Leaves out names that are not in the proposer's party and names already listed. An
        // answer is 0 while open, 1 for yes and 2 for no; the proposer counts as having said yes.
        const auto ask = [&](const std::string& member, u32 team) {
            if (party.count(member) == 0 || DuelistOf(state, member) != nullptr) {
                return;
            }
            qmcoop::Duelist* duelist = state.add_duelists();
            duelist->set_member(member);
            duelist->set_team(team);
            duelist->set_answer(member == me ? 1 : 0);
        };
        if (request.picks_size() == 0) {
            // Asked first so that the proposer heads the list. The loop meets the same name again
            // and skips it as already listed.
            ask(me, 0);
            for (const std::string& member : party) {
                ask(member, 0);
            }
        } else {
            for (const qmcoop::DuelPick& pick : request.picks()) {
                // Picks for a team outside 1 to 3 are passed over without stopping the proposal.
                if (pick.team() >= 1 && pick.team() <= 3) {
                    ask(pick.member(), pick.team());
                }
            }
        }
        duel_ = std::move(state);
        duel_party_ = from.view.party;
        // The state is stored first because over works on duel_. A proposer who left itself out of
        // the picks, or who is alone in the party, gets a duel that is over at once, and the party
        // hears of it.
        if (DuelistOf(duel_, me) == nullptr || duel_.duelists_size() < 2) {
            over(qmcoop::DuelState::ONE_TEAM, {});
        }
        SendDuel(now);
        return;
    }
    case qmcoop::DuelRequest::ACCEPT:
    case qmcoop::DuelRequest::DECLINE: {
        qmcoop::Duelist* duelist = DuelistOf(duel_, me);
        // Only a first answer counts, and only while the duel is asking. The proposer's row
        // already holds a yes, so its own answer changes nothing.
        if (!under_way || request.duel() != duel_.duel() || duel_.stage() != qmcoop::DuelState::ASKING ||
            duelist == nullptr || duelist->answer() != 0) {
            return;
        }
        const bool yes = request.action() == qmcoop::DuelRequest::ACCEPT;
        duelist->set_answer(yes ? 1 : 2);
        // Names only the latest refusal: a yes that follows clears it.
        duel_.clear_refused();
        if (!yes) {
            duel_.set_refused(me);
        }
        // A refusal does not end the asking. The outcome is decided when the last answer is in.
        const bool all_answered = std::all_of(duel_.duelists().begin(), duel_.duelists().end(),
                                              [](const qmcoop::Duelist& d) { return d.answer() != 0; });
        if (all_answered) {
            const std::size_t sides = Standing(duel_).second;
            if (sides >= 2) {
                duel_.set_stage(qmcoop::DuelState::COUNTDOWN);
                duel_.set_countdown_ms(kDuelCountdownMs);
                duel_fights_at_ = now + kDuelCountdownMs;
            } else if (duel_.teams() && Standing(duel_).first.size() >= 2) {
                over(qmcoop::DuelState::ONE_TEAM, {});
            } else {
                over(qmcoop::DuelState::DECLINED, {});
            }
        }
        SendDuel(now);
        return;
    }
    case qmcoop::DuelRequest::CANCEL:
        // Whoever is listed in the duel may cancel at any stage before it is over, even after
        // declining or being out.
        if (under_way && request.duel() == duel_.duel() && DuelistOf(duel_, me) != nullptr) {
            duel_.clear_refused();
            over(qmcoop::DuelState::CANCELLED, me);
            SendDuel(now);
        }
        return;
    case qmcoop::DuelRequest::DEFEATED: {
        qmcoop::Duelist* duelist = DuelistOf(duel_, me);
        if (!under_way || request.duel() != duel_.duel() || duel_.stage() != qmcoop::DuelState::FIGHTING ||
            duelist == nullptr || duelist->answer() != 1 || duelist->out()) {
            return;
        }
        duelist->set_out(true);
        duel_.clear_refused();
        const auto [standing, sides] = Standing(duel_);
        // In a team duel several may be left standing; the winner named is the first of them in
        // the list. With teams 1, 1 and 2, the fall of team 2's fighter leaves one side and ends
        // it.
        if (sides <= 1) {
            over(qmcoop::DuelState::WON, {});
            if (!standing.empty()) {
                duel_.set_winner(standing.front());
            }
        }
        SendDuel(now);
        return;
    }
    default:
        return;
    }
}

// The caller holds mutex_. Pump calls this in each round, but the change of stage makes it act
// once per duel; the fight starts with the first round at or after duel_fights_at_.
void CoopDesk::TickDuelLocked(s64 now) {
    if (duel_.stage() == qmcoop::DuelState::COUNTDOWN && now >= duel_fights_at_) {
        duel_.set_stage(qmcoop::DuelState::FIGHTING);
        duel_.clear_countdown_ms();
        duel_.clear_refused();
        SendDuel(now);
    }
}

} // namespace CoopWorld
