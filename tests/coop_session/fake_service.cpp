/*
 * Plays the service end of the game's stream inside the test process. Each Step ticks the game's
 * side, decodes what it sent, answers by message kind from a world log and a trade desk, and
 * flushes the answers as datagrams. These travel over two mutex-guarded queues, or through a
 * carrier once one is set. The queues and the link to the game are process-wide, so the lifetimes
 * of two instances must not overlap.
 */
#include "coop_session/fake_service.h"

#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/convert/world_log_messages.h"
#include "model/wire/envelope.h"

namespace SessionTest {

namespace Coop = Core::Quillmoor::Coop;

namespace {

// Returns the datagram's full size even when the buffer is smaller: 1500 bytes into a 1200-byte
// buffer copies 1200 and returns 1500. The rest is lost, as the datagram has left the queue. An
// empty queue gives -1.
s32 Receive(void* buf, u32 len) {
    Wire& wire = TheWire();
    const std::lock_guard lock(wire.mutex);
    if (wire.to_game.empty()) {
        return -1;
    }
    std::vector<u8> datagram = std::move(wire.to_game.front());
    wire.to_game.pop_front();
    const std::size_t n = std::min<std::size_t>(datagram.size(), len);
    std::copy_n(datagram.begin(), n, static_cast<u8*>(buf));
    return static_cast<s32>(datagram.size());
}

bool Send(const void* data, u32 len) {
    Wire& wire = TheWire();
    const std::lock_guard lock(wire.mutex);
    const u8* bytes = static_cast<const u8*>(data);
    wire.to_service.emplace_back(bytes, bytes + len);
    return true;
}

} // namespace

// The link takes plain functions with no instance to refer to, so they reach the queues through
// this one static object.
Wire& TheWire() {
    static Wire wire;
    return wire;
}

FakeService::FakeService() {
    stream_.emplace("larknet", session_);
    desk.next_id = 1;
    Coop::SetStreamLink({&Receive, &Send});
}

FakeService::~FakeService() {
    // Unlinked before the queues are cleared, so the game's side can't refill them through this
    // link and the next test starts empty.
    Coop::SetStreamLink({});
    Wire& wire = TheWire();
    const std::lock_guard lock(wire.mutex);
    wire.to_game.clear();
    wire.to_service.clear();
}

// Only hands the message to the stream; its datagrams leave in the flush at the end of a Step.
void FakeService::Push(const qmcoop::Envelope& envelope, s64 now) {
    stream_->Send(QuillmoorCoop::EncodeEnvelope(envelope), now);
}

void FakeService::PushMessage(const std::vector<u8>& message, s64 now) {
    stream_->Send(message, now);
}

// Bypasses the stream, so the bytes go out at once, unframed, and don't use up the DropNext count.
void FakeService::PushRaw(std::vector<u8> datagram) {
    if (carrier_) {
        carrier_->send(datagram);
        return;
    }
    Wire& wire = TheWire();
    const std::lock_guard lock(wire.mutex);
    wire.to_game.push_back(std::move(datagram));
}

// Replaces the stream and its state under a session number one higher. The log, the desk and the
// recorded messages stay, as if only the connection had been lost.
void FakeService::Restart() {
    stream_.emplace("larknet", ++session_);
}

// Sets the count rather than adding to it. With DropNext(2), a flush of three datagrams sends only
// the third, and a count not used up carries over to later Steps.
void FakeService::DropNext(int n) {
    drop_ = n;
}

void FakeService::SetCarrier(Carrier carrier) {
    carrier_ = std::move(carrier);
}

void FakeService::Step(s64 now) {
    // The game ticks first so that what it sends now is handled in this same Step. On the queues,
    // the answers then wait for its next read.
    Coop::StreamTick(now);
    std::deque<std::vector<u8>> in;
    if (carrier_) {
        carrier_->deliver();
        for (std::vector<u8>& datagram : carrier_->take()) {
            in.push_back(std::move(datagram));
        }
    } else {
        Wire& wire = TheWire();
        const std::lock_guard lock(wire.mutex);
        // Takes the whole queue under a short lock. Handling runs unlocked because the test's
        // callbacks may call PushRaw, which locks the same mutex.
        in.swap(wire.to_service);
    }
    for (const std::vector<u8>& datagram : in) {
        // A datagram can yield no message or several. Those that don't decode are skipped and
        // never recorded.
        for (const std::vector<u8>& message : stream_->Receive(datagram, now)) {
            std::optional<qmcoop::Envelope> envelope = QuillmoorCoop::DecodeEnvelope(message);
            if (envelope) {
                Take(*envelope, message, now);
            }
        }
    }
    std::vector<std::vector<u8>> out = stream_->Flush(now);
    if (carrier_) {
        for (const std::vector<u8>& datagram : out) {
            if (drop_ > 0) {
                --drop_;
                continue;
            }
            carrier_->send(datagram);
        }
        carrier_->deliver();
        return;
    }
    Wire& wire = TheWire();
    const std::lock_guard lock(wire.mutex);
    for (std::vector<u8>& datagram : out) {
        if (drop_ > 0) {
            --drop_;
            continue;
        }
        wire.to_game.push_back(std::move(datagram));
    }
}

// Stamps the entries with the log's present epoch and sequence, so call it right after the change
// that made them, before the log moves on. A change that yields no entries sends nothing.
void FakeService::SendEntries(const std::vector<QuillmoorCoop::WorldLogEntry>& entries, s64 now) {
    if (entries.empty()) {
        return;
    }
    qmcoop::Envelope envelope;
    *envelope.mutable_entries() = QuillmoorCoop::ToMessage(log.epoch, log.sequence, entries);
    Push(envelope, now);
}

void FakeService::Take(const qmcoop::Envelope& envelope, const std::vector<u8>& bytes, s64 now) {
    // Recorded before the check on answers, so a silenced service still shows what the game sent.
    got_.emplace_back(static_cast<int>(envelope.body_case()), bytes);
    if (!answers) {
        return;
    }
    switch (envelope.body_case()) {
    case qmcoop::Envelope::kHello: {
        // Later proposals and trades are credited to this name, so a hello has to come before
        // them.
        member_ = envelope.hello().member();
        qmcoop::Envelope answer;
        qmcoop::Welcome* welcome = answer.mutable_welcome();
        if (refusal) {
            welcome->set_accepted(false);
            welcome->set_text(*refusal);
            Push(answer, now);
            return;
        }
        std::vector<QuillmoorCoop::WorldLogEntry> started;
        // Only a log still at epoch 0 is started, so a second hello, such as one after Restart,
        // keeps the existing epoch and contents.
        if (log.epoch == 0 && keeps_log) {
            started = log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
        }
        welcome->set_accepted(true);
        welcome->set_log(log.epoch);
        // Read after Start, so the welcome already counts the starting entries, which follow it as
        // a separate message.
        welcome->set_seq(log.sequence);
        welcome->set_trades(true);
        Push(answer, now);
        SendEntries(started, now);
        return;
    }
    case qmcoop::Envelope::kKills: {
        const auto result = log.Propose(QuillmoorCoop::ProposalOf(envelope.kills(), member_), member_);
        SendEntries(result.entries, now);
        return;
    }
    case qmcoop::Envelope::kFlags: {
        const auto result = log.ProposeFlags(QuillmoorCoop::FlagsOf(envelope.flags(), member_), member_, now);
        SendEntries(result.entries, now);
        return;
    }
    case qmcoop::Envelope::kShown: {
        const std::vector<QuillmoorCoop::CharacterShown> shown = QuillmoorCoop::CharactersOf(envelope.shown());
        SendEntries(log.Show(envelope.shown().map(), shown), now);
        return;
    }
    case qmcoop::Envelope::kMapState: {
        const std::string& state = envelope.map_state().state();
        SendEntries(log.MapState(envelope.map_state().map(),
                                 std::span(reinterpret_cast<const u8*>(state.data()), state.size())),
                    now);
        return;
    }
    case qmcoop::Envelope::kHp: {
        const auto result = log.ProposeHp(QuillmoorCoop::HpOf(envelope.hp(), member_), member_);
        SendEntries(result.entries, now);
        return;
    }
    case qmcoop::Envelope::kTradeOffer: {
        // Works on a copy, so the game's own member doesn't end up in the test's set of others.
        std::set<std::string> online = others;
        online.insert(member_);
        Deliver(desk.Offer(member_, envelope.trade_offer(), online, now), now);
        return;
    }
    case qmcoop::Envelope::kTradeAnswer:
        Deliver(desk.Answer(member_, envelope.trade_answer()), now);
        return;
    case qmcoop::Envelope::kTradeCancel:
        Deliver(desk.Cancel(member_, envelope.trade_cancel().trade()), now);
        return;
    case qmcoop::Envelope::kTradeGranted:
        Deliver(desk.Granted(member_, envelope.trade_granted().grant()), now);
        return;
    case qmcoop::Envelope::kTeamRequest:
        if (lobby) {
            // The callback may return nothing, and then the request goes unanswered.
            if (std::optional<qmcoop::LobbyState> state = lobby(envelope.team_request(), now)) {
                qmcoop::Envelope answer;
                *answer.mutable_lobby_state() = std::move(*state);
                Push(answer, now);
            }
        }
        return;
    case qmcoop::Envelope::kDuelRequest:
        if (duel_requests) {
            duel_requests(envelope.duel_request(), now);
        }
        return;
    case qmcoop::Envelope::kSnapshotRequest: {
        qmcoop::Envelope answer;
        *answer.mutable_snapshot() = QuillmoorCoop::SnapshotOf(log);
        Push(answer, now);
        return;
    }
    default:
        return;
    }
}

// Splits the desk's messages by receiver: the game's own member gets them over the stream, while
// those for other members are kept for the test to look at.
void FakeService::Deliver(QuillmoorCoop::TradeDesk::Result result, s64 now) {
    for (QuillmoorCoop::TradeDesk::Send& send : result.sends) {
        if (send.to == member_) {
            Push(send.envelope, now);
        } else {
            to_others.push_back(std::move(send));
        }
    }
}

// Proposes in another member's name straight to the log, without a stream message, and sends the
// game the entries that result. Numbers rise by one per member and are counted apart from those
// for kills.
void FakeService::MemberHp(const std::string& member, u32 map, u64 key, std::vector<QuillmoorCoop::EnemyHp> enemies,
                           s64 now) {
    const u32 number = ++hp_numbers_[member];
    const auto result = log.ProposeHp({member, log.epoch, 7, number, map, key, std::move(enemies)}, member);
    SendEntries(result.entries, now);
}

void FakeService::MemberKills(const std::string& member, u32 map, std::set<u32> handles, s64 now) {
    const u32 number = ++kill_numbers_[member];
    QuillmoorCoop::WorldLogKills kills;
    kills[map] = std::move(handles);
    const auto result = log.Propose({member, log.epoch, 7, number, kills}, member);
    SendEntries(result.entries, now);
}

void FakeService::HostShows(u32 map, std::vector<QuillmoorCoop::CharacterShown> characters, s64 now) {
    SendEntries(log.Show(map, characters), now);
}

// Decodes the kept bytes afresh on each call. The dereference holds because Step passes on only
// messages that decoded once already.
std::vector<qmcoop::Envelope> FakeService::Got(int kind) const {
    std::vector<qmcoop::Envelope> list;
    for (const auto& [k, bytes] : got_) {
        if (k == kind) {
            list.push_back(*QuillmoorCoop::DecodeEnvelope(bytes));
        }
    }
    return list;
}

std::vector<std::vector<u8>> FakeService::GotBytes(int kind) const {
    std::vector<std::vector<u8>> list;
    for (const auto& [k, bytes] : got_) {
        if (k == kind) {
            list.push_back(bytes);
        }
    }
    return list;
}

// Keeps arrival order and repeats: a hello and two kills messages give three numbers.
std::vector<int> FakeService::Kinds() const {
    std::vector<int> kinds;
    for (const auto& entry : got_) {
        kinds.push_back(entry.first);
    }
    return kinds;
}

// Clears the record only; the log, the desk and the known member carry on.
void FakeService::Forget() {
    got_.clear();
}

} // namespace SessionTest
