/*
 * Plays the server end of the link for tests, on a real socket served by one thread. A hello leads
 * to a cookie, then to a redirect, a work request, a refusal or a welcome; after the welcome the
 * thread opens sealed datagrams, answers pings, hands on or echoes streams, and forwards data to
 * the client whose advertised address it names. Tests steer and inspect this from their own
 * threads, so one mutex guards the shared state, and functions ending in Locked expect it to be
 * held. Datagrams due later wait in one queue, which is looked through when the socket runs empty
 * and after some sends.
 */
#include "network_transport/fake_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>

#include "emulator/core/libraries/network/link/crypto.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/link/work.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "platform/error.h"
#include "platform/random.h"
#include "platform/sleep.h"
#include "support/test_time.h"

namespace RelayTest {

namespace {

// Puts the address above the 16 port bits, so two clients on one host stay apart: address
// 0x7F000001 with port 0x1234 gives 0x7F0000011234.
u64 KeyOf(const Platform::Ipv4Endpoint& endpoint) {
    return u64{endpoint.address} << 16 | endpoint.port;
}

std::vector<u8> Header(Link::Kind kind) {
    const auto header = Link::HeaderOf(kind);
    return {header.begin(), header.end()};
}

// Writes the lowest bytes first and drops what lies above the given size: 0x0102 in two bytes
// becomes 02 01.
void PutLe(std::vector<u8>& out, u64 value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<u8>(value >> (8 * i)));
    }
}

// Copies bytes as they lie in memory, so a value already in network order keeps that order.
// Numbers meant to be little-endian go through PutLe.
void PutRaw(std::vector<u8>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const u8*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

/// The account among the cut ones, or not.
void MarkCut(std::set<std::string>& cuts, const std::string& account, bool cut) {
    if (cut) {
        cuts.insert(account);
    } else {
        cuts.erase(account);
    }
}

LinkAuth::Key RandomKey() {
    LinkAuth::Key key{};
    Platform::RandomBytes(key.data(), key.size());
    return key;
}

// A bare hello has the exact size of a head plus an empty seal, and that seal is still zero.
// OnHello answers it with a cookie instead of trying to open it.
bool IsBareHello(const std::vector<u8>& datagram) {
    return datagram.size() == LinkAuth::kHelloHeadSize + LinkAuth::kHelloSealOverhead &&
           std::all_of(datagram.begin() + LinkAuth::kHelloHeadSize, datagram.end(),
                       [](u8 b) { return b == 0; });
}

// Reads the opened hello in wire order. The version, cookie and three texts must be there or there
// is no result; the work answer and the ticket may be missing. The answer comes first, so a tail
// of 8 bytes or more is read as starting with it.
std::optional<SeenHello> ParseHello(const std::vector<u8>& hello) {
    Link::Detail::Reader r(hello);
    SeenHello seen;
    u8 version = 0;
    if (!r.GetU8(version) || !r.GetRaw(seen.cookie.data(), seen.cookie.size()) ||
        !r.GetText(seen.account) || !r.GetText(seen.build) || !r.GetText(seen.password)) {
        return std::nullopt;
    }
    if (r.Remaining() >= 8) {
        u64 answer = 0;
        r.GetU64(answer);
        seen.work_answer = answer;
    }
    u16 ticket_size = 0;
    std::span<const u8> ticket;
    // If a read fails here the ticket stays empty and the hello still counts.
    if (r.Remaining() >= 2 && r.GetU16(ticket_size) && r.GetBytes(ticket_size, ticket)) {
        seen.ticket.assign(ticket.begin(), ticket.end());
    }
    return seen;
}

} // namespace

FakeRelay::FakeRelay() : FakeRelay(Config{}) {}

// Port 0 lets the system pick a free port, so several relays can run side by side; the chosen one
// is read back for PortNet. The thread starts last because Main uses the socket at once.
FakeRelay::FakeRelay(Config given)
    : config(std::move(given)),
      public_key(LinkAuth::Crypto::X25519Public(config.static_private)) {
    socket.Open();
    socket.SetNonBlocking(true);
    socket.Bind({config.address, 0});
    port = socket.LocalEndpoint().value_or(Platform::Ipv4Endpoint{}).port;
    thread = std::thread([this] { Main(); });
}

// The join makes sure the thread has finished with the socket, the queue and the clients before
// they are destroyed.
FakeRelay::~FakeRelay() {
    running = false;
    thread.join();
}

u32 FakeRelay::AddrNet() const {
    return htonl(config.address);
}

u16 FakeRelay::PortNet() const {
    return htons(port);
}

void FakeRelay::SetPongs(bool on) {
    std::scoped_lock lock{mutex};
    pongs = on;
}

// An empty reason lifts the refusal. It is looked up when a new hello is judged, so a client
// already welcomed keeps its session and a resend of its welcomed hello still gets the same
// welcome.
void FakeRelay::SetRefusal(const std::string& account, const std::string& reason) {
    std::scoped_lock lock{mutex};
    if (reason.empty()) {
        config.refused.erase(account);
    } else {
        config.refused[account] = reason;
    }
}

// Restarts the count, so the script's drop indexes are numbered from the next forwarded datagram,
// starting at 0.
void FakeRelay::SetForwardScript(ForwardScript given) {
    std::scoped_lock lock{mutex};
    script = std::move(given);
    forwarded = 0;
}

void FakeRelay::SetStreamTaker(StreamTaker taker) {
    std::scoped_lock lock{mutex};
    stream_taker = std::move(taker);
}

void FakeRelay::SendStream(const std::string& account, std::span<const u8> body) {
    std::scoped_lock lock{mutex};
    if (stream_cuts.contains(account)) {
        return;
    }
    if (Client* client = ByAccountLocked(account)) {
        SealAndSendLocked(*client, Link::EncodeStream(Link::Kind::CoopViaServer, body));
    }
}

void FakeRelay::SetRpcTaker(StreamTaker taker) {
    std::scoped_lock lock{mutex};
    rpc_taker = std::move(taker);
}

// Does not look at stream_cuts, so an account whose coop stream is cut can still be reached this
// way.
void FakeRelay::SendRpc(const std::string& account, std::span<const u8> body) {
    std::scoped_lock lock{mutex};
    if (Client* client = ByAccountLocked(account)) {
        SealAndSendLocked(*client, Link::EncodeStream(Link::Kind::RpcViaServer, body));
    }
}

// Seeding here restarts the row of random numbers at each call. A seed of 0 turns the weather off,
// whatever the other fields say.
void FakeRelay::SetWeather(Weather given) {
    std::scoped_lock lock{mutex};
    weather = given;
    weather_rng.seed(given.seed);
}

void FakeRelay::SetGoneTaker(GoneTaker taker) {
    std::scoped_lock lock{mutex};
    gone_taker = std::move(taker);
}

// Cuts one direction: with A to B cut, data from B to A still passes.
void FakeRelay::CutData(const std::string& from, const std::string& to, bool cut) {
    std::scoped_lock lock{mutex};
    if (cut) {
        data_cuts.emplace(from, to);
    } else {
        data_cuts.erase({from, to});
    }
}

void FakeRelay::CutStreamTo(const std::string& account, bool cut) {
    std::scoped_lock lock{mutex};
    MarkCut(stream_cuts, account, cut);
}

void FakeRelay::CutLink(const std::string& account, bool cut) {
    std::scoped_lock lock{mutex};
    MarkCut(link_cuts, account, cut);
}

// The account is known once a sealed hello from the endpoint has been opened. A cut account on a
// new port therefore still gets its cookie, and the answer to its full hello is then dropped in
// SendLocked.
bool FakeRelay::LinkCutLocked(const Platform::Ipv4Endpoint& endpoint) const {
    if (link_cuts.empty()) {
        return false;
    }
    const auto client = clients.find(KeyOf(endpoint));
    return client != clients.end() && link_cuts.contains(client->second->account);
}

u64 FakeRelay::WeatherLost() const {
    std::scoped_lock lock{mutex};
    return weather_lost;
}

std::vector<FakeRelay::Unopened> FakeRelay::UnopenedFrom() const {
    std::scoped_lock lock{mutex};
    std::vector<Unopened> out;
    for (const auto& [key, client] : clients) {
        if (!client->account.empty() && client->unopened != 0) {
            out.push_back({client->account, client->unopened, client->doubled});
        }
    }
    return out;
}

FakeRelay::Stalls FakeRelay::ThreadStalls() const {
    std::scoped_lock lock{mutex};
    return stalls;
}

u64 FakeRelay::WeatherDuplicated() const {
    std::scoped_lock lock{mutex};
    return weather_duplicated;
}

// An effect with no chance draws no number, so switching one off changes which numbers the others
// get from the same seed. A chance of 0.25 hits about one time in four.
bool FakeRelay::WeatherRoll(double chance) {
    if (weather.seed == 0 || chance <= 0) {
        return false;
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(weather_rng) < chance;
}

// Returns false when the weather loses the datagram, so that callers leave last_sealed alone.
// Without weather, a datagram that is already due goes straight out and a later one is queued.
// Under weather even an undelayed one passes through the queue. A cut link is found later, in
// SendLocked, and is not reported here.
bool FakeRelay::SendSessionLocked(const Platform::Ipv4Endpoint& to, std::vector<u8> bytes, s64 due_ns) {
    const s64 now = Platform::SteadyNowNs();
    if (weather.seed == 0) {
        if (due_ns <= now) {
            SendLocked(to, bytes);
        } else {
            delayed.push_back({due_ns, to, std::move(bytes)});
        }
        return true;
    }
    if (WeatherRoll(weather.loss)) {
        ++weather_lost;
        return false;
    }
    const int copies = WeatherRoll(weather.duplicate) ? 2 : 1;
    weather_duplicated += copies - 1;
    for (int copy = 0; copy < copies; ++copy) {
        // Each copy rolls its own reordering, so the second may arrive first. With a datagram due
        // in 30 ms, a delay_ms of 50 and a reorder_ms of 20, a reordered copy leaves 81 to 100 ms
        // from now.
        s64 due = std::max(due_ns, now) + weather.delay_ms * 1'000'000;
        if (WeatherRoll(weather.reorder)) {
            // The inner max keeps the range valid when reorder_ms is 0, since the upper end must
            // not be below the lower one.
            due += std::uniform_int_distribution<s64>(1, std::max<s64>(1, weather.reorder_ms))(weather_rng) *
                   1'000'000;
        }
        delayed.push_back({due, to, bytes});
    }
    SendDueLocked();
    return true;
}

// Restarts the echo numbering and discards an echo still held for a swap, so it cannot go out
// under the new script.
void FakeRelay::SetStreamScript(StreamScript given) {
    std::scoped_lock lock{mutex};
    stream_script = std::move(given);
    echoed = 0;
    echo_held.reset();
}

void FakeRelay::Main() {
    // Large enough for any IPv4 datagram, so none is cut short.
    std::vector<u8> buffer(65536);
    s64 last_round_ns = Platform::SteadyNowNs();
    while (running) {
        const s64 round_ns = Platform::SteadyNowNs();
        // A gap between rounds includes time in which the thread was not scheduled. One of 1.5 s
        // counts as one stall of 1500 ms.
        if (round_ns - last_round_ns > 1'000'000'000) {
            std::scoped_lock lock{mutex};
            ++stalls.count;
            stalls.longest_ms = std::max(stalls.longest_ms, (round_ns - last_round_ns) / 1'000'000);
        }
        last_round_ns = round_ns;
        // A request made before this receive began is answered only when the
        // receive finds the socket empty: what had arrived by then is handled.
        u64 asked;
        {
            std::scoped_lock lock{mutex};
            asked = sync_asked;
        }
        Platform::Ipv4Endpoint from;
        const long size = socket.ReceiveFrom(buffer.data(), buffer.size(), &from);
        // While datagrams keep coming the loop returns straight to the socket; queued sends, the
        // check for silence and Sync wait for a receive that finds nothing.
        if (size >= 0) {
            Handle(from, std::vector<u8>(buffer.begin(), buffer.begin() + size));
            continue;
        }
        {
            std::scoped_lock lock{mutex};
            SendDueLocked();
            // Only with the socket drained: a datagram waiting in it was heard.
            NoteGoneLocked();
            // If 3 was read before the empty receive, tickets up to 3 are answered; a Sync that
            // took ticket 4 meanwhile waits for a later round.
            if (sync_done < asked) {
                sync_done = asked;
                synced.notify_all();
            }
        }
        // The bounded wait keeps the loop from spinning, yet due times and the running flag are
        // still looked at when nothing arrives.
        socket.WaitReadable(1);
    }
}

// Reports a client once per silence: gone stays set until a datagram opens or a new welcome clears
// it. The client stays welcomed, so sends by account still find it. The taker runs with the mutex
// held. A gone_after_ms of 0 or less turns the check off.
void FakeRelay::NoteGoneLocked() {
    if (config.gone_after_ms <= 0) {
        return;
    }
    const s64 now = Platform::SteadyNowNs();
    for (auto& [key, client] : clients) {
        if (client->welcomed && !client->gone && now - client->heard_ns >= config.gone_after_ms * 1'000'000) {
            client->gone = true;
            if (gone_taker) {
                gone_taker(client->account);
            }
        }
    }
}

// Blocks until the thread has found the socket empty in a receive begun after this call. It must
// not be called from a taker, which runs on the very thread that has to answer.
void FakeRelay::Sync() {
    std::unique_lock lock{mutex};
    const u64 ticket = ++sync_asked;
    synced.wait(lock, [&] { return sync_done >= ticket; });
}

// The one place that writes to the socket, so cuts and records cover what is sent. A datagram
// stopped by a cut is not recorded, and a queued one is recorded when it leaves.
void FakeRelay::SendLocked(const Platform::Ipv4Endpoint& to, const std::vector<u8>& bytes) {
    if (LinkCutLocked(to)) {
        return;
    }
    records.push_back({true, to, bytes, Platform::SteadyNowNs()});
    socket.SendTo(bytes.data(), bytes.size(), to);
}

void FakeRelay::SealAndSendLocked(Client& client, std::vector<u8> datagram) {
    if (!client.end.HasSession()) {
        return;
    }
    // A replay repeats what the client was sent: a datagram the weather lost
    // never reached it, and sent now it would be news, not a replay.
    std::vector<u8> sealed = client.end.Seal(std::move(datagram));
    if (SendSessionLocked(client.endpoint, sealed)) {
        client.last_sealed = std::move(sealed);
    }
}

// Seals the answer with a fresh random key and sends it past the weather. It is kept for resends
// when it is a welcome whose first body byte is not zero; after anything else the same hello is
// judged anew.
void FakeRelay::Answer(Client& client, Link::Kind kind, const std::vector<u8>& body) {
    client.last_answer = client.end.Answer(kind, body, RandomKey());
    SendLocked(client.endpoint, client.last_answer);
    if (kind != Link::Kind::Welcome || body.empty() || body[0] == 0) {
        client.last_answer.clear(); // only a welcome stands for the handshake
    }
}

// The cookie is drawn at first contact and kept, so later hellos from this endpoint are checked
// against the same one. Clients are held by pointer, so a reference to one stays good as others
// are added.
FakeRelay::Client& FakeRelay::ClientFor(const Platform::Ipv4Endpoint& endpoint) {
    auto& slot = clients[KeyOf(endpoint)];
    if (!slot) {
        slot = std::make_unique<Client>(config.static_private);
        slot->endpoint = endpoint;
        Platform::RandomBytes(slot->cookie.data(), slot->cookie.size());
    }
    return *slot;
}

// Looks at welcomed clients only, including those that have since gone silent.
FakeRelay::Client* FakeRelay::ByAccountLocked(const std::string& account) {
    for (auto& [key, client] : clients) {
        if (client->welcomed && client->account == account) {
            return client.get();
        }
    }
    return nullptr;
}

// The order decides what a test can see: a datagram from a cut link leaves no record, while one
// lost to the weather is recorded but not opened. Hellos are spared the weather, and a datagram of
// no known kind is recorded and otherwise ignored.
void FakeRelay::Handle(const Platform::Ipv4Endpoint& from, std::vector<u8> datagram) {
    std::scoped_lock lock{mutex};
    if (LinkCutLocked(from)) {
        return;
    }
    records.push_back({false, from, datagram, Platform::SteadyNowNs()});
    Client& client = ClientFor(from);
    const auto kind = Link::KindOf(datagram);
    if (kind == Link::Kind::Hello) {
        OnHello(client, datagram);
    } else if (kind && client.welcomed && weather.seed != 0) {
        if (WeatherRoll(weather.loss)) {
            ++weather_lost;
            return;
        }
        // Both copies go through the same opening, so the client's unopened count may include
        // copies made here; doubled tells how many there were.
        if (WeatherRoll(weather.duplicate)) {
            ++weather_duplicated;
            ++client.doubled;
            OnSession(client, datagram);
        }
        OnSession(client, datagram);
    } else if (kind) {
        OnSession(client, datagram);
    }
}

// The first check that applies gives the answer and ends the handshake: redirect, work, ticket,
// refusal, then password. So an account that is both refused and given work must solve the work
// before it hears the refusal. A sealed hello that does not open or carries the wrong cookie gets
// no answer.
void FakeRelay::OnHello(Client& client, const std::vector<u8>& datagram) {
    if (IsBareHello(datagram)) {
        ++bare_hellos;
        auto cookie = Header(Link::Kind::Cookie);
        PutRaw(cookie, client.cookie.data(), client.cookie.size());
        cookie.push_back(0);
        // cookie_key, when set, is handed out in place of the key derived from static_private.
        const LinkAuth::Key& key = config.cookie_key ? *config.cookie_key : public_key;
        PutRaw(cookie, key.data(), key.size());
        SendLocked(client.endpoint, cookie);
        return;
    }
    // A hello resent after its welcome is the same handshake: it gets the
    // same welcome, so that the client's session and this end's stay one.
    if (datagram == client.last_hello && !client.last_answer.empty()) {
        // Repeats the last entry so that Hellos counts the resend too. The list cannot be empty
        // here, since last_hello is set after a hello has been listed.
        client.hellos.push_back(client.hellos.back());
        SendLocked(client.endpoint, client.last_answer);
        return;
    }
    const auto opened = client.end.OpenHello(datagram);
    if (!opened) {
        return;
    }
    // A new hello that opens ends the standing of the former one: if this one is refused, a copy
    // of the former no longer brings back its welcome.
    client.last_hello.clear();
    client.last_answer.clear();
    auto seen = ParseHello(*opened);
    if (!seen || seen->cookie != client.cookie) {
        return;
    }
    client.hellos.push_back(*seen);
    // Set before the checks, so link cuts and Hellos also work for an account that is turned away.
    client.account = seen->account;

    if (config.redirect) {
        // Address and port go in network order, the ticket length in two little-endian bytes and
        // the name length in one. A ticket of 300 bytes has the length bytes 2C 01, and with a
        // name of 5 the body is 4 + 2 + 32 + 2 + 300 + 1 + 5 = 346 bytes.
        std::vector<u8> body;
        const u32 shard = htonl(config.redirect->shard.address);
        const u16 shard_port = htons(config.redirect->shard.port);
        PutRaw(body, &shard, 4);
        PutRaw(body, &shard_port, 2);
        PutRaw(body, config.redirect->shard_key.data(), 32);
        PutLe(body, config.redirect->ticket.size(), 2);
        PutRaw(body, config.redirect->ticket.data(), config.redirect->ticket.size());
        body.push_back(static_cast<u8>(config.redirect->name.size()));
        PutRaw(body, config.redirect->name.data(), config.redirect->name.size());
        Answer(client, Link::Kind::Redirect, body);
        return;
    }
    if (const auto work = config.work_bits.find(seen->account); work != config.work_bits.end()) {
        // The client's formula: SHA-256(cookie || account || answer) has the leading zero bits.
        const bool solved =
            seen->work_answer &&
            LinkAuth::SolveWork(client.cookie, seen->account, work->second, *seen->work_answer, 1);
        if (!solved) {
            // Not a final no: the cookie stays the same, so an answer worked out for it holds in
            // the next hello from this endpoint.
            Answer(client, Link::Kind::WorkRequest, {static_cast<u8>(work->second)});
            return;
        }
    }
    if (config.ticket && seen->ticket != *config.ticket) {
        Answer(client, Link::Kind::Welcome, LinkTest::WelcomeBody(false, "no ticket for this shard"));
        return;
    }
    if (const auto refused = config.refused.find(seen->account); refused != config.refused.end()) {
        Answer(client, Link::Kind::Welcome, LinkTest::WelcomeBody(false, refused->second));
        return;
    }
    // An account with no stored password gets in with whatever it sends.
    if (const auto known = config.passwords.find(seen->account);
        known != config.passwords.end() && known->second != seen->password) {
        Answer(client, Link::Kind::Welcome, LinkTest::WelcomeBody(false, "wrong password"));
        return;
    }
    Answer(client, Link::Kind::Welcome, LinkTest::WelcomeBody(true, config.warning));
    // Stored after Answer has kept the welcome, so the two belong together when the same bytes
    // come again.
    client.last_hello = datagram;
    client.welcomed = true;
    // The silence is counted from the welcome, even if the client never sends anything afterwards.
    client.heard_ns = Platform::SteadyNowNs();
    client.gone = false;
    client.advertised = Libraries::Net::AdvertisedAddressOf(seen->account);
}

// Any datagram that opens is a sign of life, whatever its kind. One that does not open raises the
// unopened count and changes nothing else.
void FakeRelay::OnSession(Client& client, const std::vector<u8>& datagram) {
    const auto plain = client.end.Open(datagram);
    if (!plain) {
        ++client.unopened;
        return;
    }
    client.heard_ns = Platform::SteadyNowNs();
    client.gone = false;
    const auto kind = Link::KindOf(*plain);
    if (kind == Link::Kind::Ping) {
        // Counted even with pongs off, so a test can silence the relay and still see the client
        // asking.
        ++client.pings;
        if (pongs) {
            // The pong is the ping with its kind byte changed, so the rest of the content goes
            // back as it came.
            auto pong = *plain;
            pong[8] = static_cast<u8>(Link::Kind::Pong);
            SealAndSendLocked(client, std::move(pong));
        }
    } else if (kind == Link::Kind::Data) {
        if (const auto data = Link::DecodeData(*plain)) {
            ++data_in;
            Forward(client, *data);
        }
    } else if (kind == Link::Kind::CoopViaServer || kind == Link::Kind::RpcViaServer) {
        // Kept before the takers and the script are asked, so Streams also shows chunks that are
        // not echoed. Coop and rpc chunks share this list in order of handling.
        client.streams.emplace_back(plain->begin() + Link::kHeaderSize, plain->end());
        if (stream_taker && kind == Link::Kind::CoopViaServer) {
            stream_taker(client.account, client.streams.back());
            return;
        }
        if (rpc_taker && kind == Link::Kind::RpcViaServer) {
            rpc_taker(client.account, client.streams.back());
            return;
        }
        // The number is used up even if the echo is dropped: with 1 in the drop set, the second of
        // three chunks is lost and the third is number 2.
        const u64 index = echoed++;
        if (!stream_script.echo || stream_script.drop.contains(index) || !client.end.HasSession()) {
            return;
        }
        std::vector<u8> sealed = client.end.Seal(*plain);
        client.last_sealed = sealed;
        // Swapping holds the first echo of a pair until the second has gone: 0 1 2 3 comes back as
        // 1 0 3 2, and an odd last one stays held. The endpoint is kept with it because the two
        // may belong to different clients.
        if (!stream_script.swap_pairs) {
            SendLocked(client.endpoint, sealed);
        } else if (!echo_held) {
            echo_held = std::move(sealed);
            echo_held_to = client.endpoint;
        } else {
            SendLocked(client.endpoint, sealed);
            SendLocked(echo_held_to, *echo_held);
            echo_held.reset();
        }
    }
}

void FakeRelay::Forward(Client& from, const Link::Data& data) {
    Client* to = nullptr;
    for (auto& [key, client] : clients) {
        if (client->welcomed && client->advertised == data.ipv4) {
            to = client.get();
        }
    }
    // Data with no receiver, or stopped by a cut, uses up a number too, so the drop indexes count
    // what came in rather than what went out.
    const u64 index = forwarded++;
    if (!to || script.drop.contains(index) || data_cuts.contains({from.account, to->account})) {
        return;
    }
    const u16 source_port = htons(from.endpoint.port);
    // Sealed anew under the receiver's session, and carrying the sender's advertised address where
    // the incoming data named the receiver.
    auto sealed = to->end.Seal(Link::EncodeData(from.advertised, source_port, data.frame));
    Pending pending{Platform::SteadyNowNs() + script.delay_ms * 1'000'000, to->endpoint, sealed};
    if (weather.seed != 0) {
        if (SendSessionLocked(pending.to, std::move(pending.bytes), pending.due_ns)) {
            to->last_sealed = std::move(sealed);
        }
        return;
    }
    to->last_sealed = std::move(sealed);
    if (script.swap_pairs) {
        if (!swap_held) {
            swap_held = std::move(pending);
            return;
        }
        // Both take the later due time and the newer is queued first. With a delay of 10 ms,
        // datagrams from 0 and 4 ms are due at 10 and 14, and both leave at 14 with the second
        // ahead.
        pending.due_ns = std::max(pending.due_ns, swap_held->due_ns);
        swap_held->due_ns = pending.due_ns;
        delayed.push_back(std::move(pending));
        delayed.push_back(std::move(*swap_held));
        swap_held.reset();
    } else {
        delayed.push_back(std::move(pending));
    }
    SendDueLocked();
}

void FakeRelay::SendDueLocked() {
    const s64 now = Platform::SteadyNowNs();
    if (weather.seed == 0) {
        // Stops at the first datagram not yet due, so one behind it with an earlier due time waits
        // and the queue's order holds.
        while (!delayed.empty() && delayed.front().due_ns <= now) {
            SendLocked(delayed.front().to, delayed.front().bytes);
            delayed.pop_front();
        }
        return;
    }
    // Under weather the held datagrams leave by their own due times, so a
    // datagram held back is overtaken by later ones.
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->due_ns <= now) {
            SendLocked(it->to, it->bytes);
            it = delayed.erase(it);
        } else {
            ++it;
        }
    }
}

// The address and port are copied as given, so the caller settles their byte order, while the gap
// is written little-endian. The name length has one byte, so a name may have at most 255.
void FakeRelay::SendMemberNotice(const std::string& account, u8 state, u32 gap_ms, u32 ipv4,
                                 u16 member_port, const std::string& name) {
    auto notice = Header(Link::Kind::MemberNotice);
    notice.push_back(state);
    PutLe(notice, gap_ms, 4);
    PutRaw(notice, &ipv4, 4);
    PutRaw(notice, &member_port, 2);
    notice.push_back(static_cast<u8>(name.size()));
    PutRaw(notice, name.data(), name.size());
    SendSealed(account, std::move(notice));
}

void FakeRelay::SendSealed(const std::string& account, std::vector<u8> datagram) {
    std::scoped_lock lock{mutex};
    if (Client* client = ByAccountLocked(account)) {
        SealAndSendLocked(*client, std::move(datagram));
    }
}

// Goes out unsealed and past the weather, to the endpoint of a welcomed client.
void FakeRelay::SendClear(const std::string& account, const std::vector<u8>& bytes) {
    std::scoped_lock lock{mutex};
    if (Client* client = ByAccountLocked(account)) {
        SendLocked(client->endpoint, bytes);
    }
}

void FakeRelay::SendRaw(const Platform::Ipv4Endpoint& to, const std::vector<u8>& bytes) {
    std::scoped_lock lock{mutex};
    SendLocked(to, bytes);
}

void FakeRelay::ReplayLastSealed(const std::string& account) {
    std::scoped_lock lock{mutex};
    if (Client* client = ByAccountLocked(account); client && !client->last_sealed.empty()) {
        SendLocked(client->endpoint, client->last_sealed);
    }
}

// Sends one client a datagram sealed under another client's session.
void FakeRelay::ReplaySealedOf(const std::string& of, const std::string& to) {
    std::scoped_lock lock{mutex};
    Client* from = ByAccountLocked(of);
    Client* client = ByAccountLocked(to);
    if (from && client && !from->last_sealed.empty()) {
        SendLocked(client->endpoint, from->last_sealed);
    }
}

// Seals without sending and leaves last_sealed alone, so the caller can alter the bytes or send
// them later through SendRaw.
std::optional<std::vector<u8>> FakeRelay::SealedFor(const std::string& of, std::vector<u8> datagram) {
    std::scoped_lock lock{mutex};
    Client* client = ByAccountLocked(of);
    if (!client || !client->end.HasSession()) {
        return std::nullopt;
    }
    return client->end.Seal(std::move(datagram));
}

std::optional<Platform::Ipv4Endpoint> FakeRelay::EndpointOf(const std::string& account) const {
    std::scoped_lock lock{mutex};
    const Client* client = const_cast<FakeRelay*>(this)->ByAccountLocked(account);
    if (client == nullptr) {
        return std::nullopt;
    }
    return client->endpoint;
}

std::vector<RelayRecord> FakeRelay::Records() const {
    std::scoped_lock lock{mutex};
    return records;
}

// Gathers across endpoints, so the hellos of an account that changed ports are grouped by endpoint
// and not sorted by time.
std::vector<SeenHello> FakeRelay::Hellos(const std::string& account) const {
    std::scoped_lock lock{mutex};
    std::vector<SeenHello> hellos;
    for (const auto& [key, client] : clients) {
        for (const SeenHello& hello : client->hellos) {
            if (hello.account == account) {
                hellos.push_back(hello);
            }
        }
    }
    return hellos;
}

int FakeRelay::BareHellos() const {
    std::scoped_lock lock{mutex};
    return bare_hellos;
}

bool FakeRelay::Welcomed(const std::string& account) const {
    std::scoped_lock lock{mutex};
    return const_cast<FakeRelay*>(this)->ByAccountLocked(account) != nullptr;
}

// The address is the advertised one, but the port is the one the relay saw, in network order.
std::optional<std::pair<u32, u16>> FakeRelay::ReachedAt(const std::string& account) const {
    std::scoped_lock lock{mutex};
    const Client* client = const_cast<FakeRelay*>(this)->ByAccountLocked(account);
    if (client == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(client->advertised, htons(client->endpoint.port));
}

// Also finds a client that was never welcomed. The first match ends the search, so the count is
// that of one endpoint, and 0 may also mean an unknown account.
int FakeRelay::Pings(const std::string& account) const {
    std::scoped_lock lock{mutex};
    for (const auto& [key, client] : clients) {
        if (client->account == account) {
            return client->pings;
        }
    }
    return 0;
}

// Returns a copy made under the lock, so the caller can read it while the thread goes on adding
// chunks.
std::vector<std::vector<u8>> FakeRelay::Streams(const std::string& account) const {
    std::scoped_lock lock{mutex};
    for (const auto& [key, client] : clients) {
        if (client->account == account) {
            return client->streams;
        }
    }
    return {};
}

u64 FakeRelay::DataIn() const {
    std::scoped_lock lock{mutex};
    return data_in;
}

// The predicate runs without the relay's lock, so it may call the locking getters. It is tried
// before the clock is read, so a condition that already holds passes at once.
bool WaitUntil(const std::function<bool()>& predicate) {
    const auto deadline = QmTest::GiveUpTime();
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace RelayTest
