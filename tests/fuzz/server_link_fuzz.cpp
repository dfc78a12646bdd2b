// The server link's datagrams and its authentication, fed bytes from outside.
// The client and the relay end of the test rig start from a fixed handshake
// (fixed keys), copied for every input so that inputs do not see each other.
//
// The first byte picks the mode (its value modulo 5), the rest is the input:
//   0  the clear decoders of every kind: what one reads carries its kind, and
//      the kinds with a writer write back to exactly the datagram;
//   1  a forged session datagram, opened by a client with a session: it never
//      opens (a cookie datagram included), and afterwards the client still
//      opens the server's next real datagram;
//   2  a real session datagram: the relay end seals the input (its first byte
//      picks the kind) and the client must open exactly it once; the datagram
//      with any one byte changed or cut short never opens, and none of those
//      refusals keeps the real one from opening;
//   3  a forged handshake answer to a client whose sealed hello is pending: it
//      never opens, and the real welcome opens afterwards; as a cookie it is
//      refused by a client that pinned another key, which keeps its key;
//   4  a real handshake answer (welcome, work request or redirect with the
//      input as its body): it opens to its clear form, and changed or cut
//      short it never does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "network_link/relay_end.h"

namespace {

namespace Link = Libraries::Net::Link;
namespace LinkAuth = Libraries::Net::LinkAuth;
using Bytes = std::span<const u8>;
using LinkTest::RelayEnd;

struct Ends {
    RelayEnd server{LinkTest::KeyOf(0x33)};
    LinkAuth::Client client;
};

/// The client's hello sealed and opened by the server: the client waits for
/// the answer.
Ends Pending() {
    Ends ends;
    const LinkAuth::Cookie cookie = LinkTest::CookieOf(0xC0);
    (void)ends.client.TakeCookie(cookie, ends.server.PublicKey());
    Link::Hello hello;
    hello.account = "player-one";
    hello.build = "qm 0.1";
    hello.password = "secret";
    hello.cookie = cookie;
    const auto sealed = ends.client.SealHello(Link::Encode(hello), LinkTest::KeyOf(0x21));
    if (!ends.server.OpenHello(sealed)) {
        __builtin_trap();
    }
    return ends;
}

const Ends& PendingEnds() {
    static const Ends ends = Pending();
    return ends;
}

const Ends& Established() {
    static const Ends ends = [] {
        Ends e = PendingEnds();
        const auto welcome = e.server.Answer(Link::Kind::Welcome, LinkTest::WelcomeBody(true, ""),
                                             LinkTest::KeyOf(0x41));
        if (!e.client.Open(welcome) || !e.client.HasSession()) {
            __builtin_trap();
        }
        return e;
    }();
    return ends;
}

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

bool Same(const std::vector<u8>& a, Bytes b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<u8> WithHeader(Link::Kind kind, Bytes body) {
    const auto header = Link::HeaderOf(kind);
    std::vector<u8> out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void ClearDecoders(Bytes d) {
    const auto kind = Link::KindOf(d);
    if (const auto welcome = Link::DecodeWelcome(d)) {
        Check(kind == Link::Kind::Welcome && welcome->text.size() <= d.size());
    }
    if (const auto data = Link::DecodeData(d)) {
        Check(kind == Link::Kind::Data && Same(Link::EncodeData(data->ipv4, data->port, data->frame), d));
    }
    if (const auto pong = Link::DecodePong(d)) {
        Check(kind == Link::Kind::Pong || kind == Link::Kind::Ping);
        // The pong echoes a ping: the same fields at the same places.
        const auto ping = Link::EncodePing(*pong);
        Check(d.size() >= ping.size() && std::equal(ping.begin(), ping.begin() + 8, d.begin()) &&
              std::equal(ping.begin() + 9, ping.end(), d.begin() + 9));
    }
    if (const auto notice = Link::DecodeMember(d)) {
        Check(kind == Link::Kind::MemberNotice && notice->state < 3);
    }
    if (Link::DecodeCookie(d)) {
        Check(kind == Link::Kind::Cookie && d.size() >= 58);
    }
    if (Link::DecodeWorkBits(d)) {
        Check(kind == Link::Kind::WorkRequest);
    }
    if (const auto redirect = Link::DecodeRedirect(d)) {
        Check(kind == Link::Kind::Redirect && redirect->ticket.size() + redirect->name.size() + 49 <= d.size());
    }
    for (const Link::Kind stream : {Link::Kind::CoopViaServer, Link::Kind::RpcViaServer}) {
        if (const auto chunk = Link::DecodeStream(stream, d)) {
            Check(kind == stream && Same(Link::EncodeStream(stream, *chunk), d));
        }
    }
}

/// The real datagram opens on the client to `clear`.
void OpensTo(LinkAuth::Client& client, const std::vector<u8>& sealed, const std::vector<u8>& clear) {
    const auto opened = client.Open(sealed);
    Check(opened.has_value() && *opened == clear);
}

/// Every one-byte change and every cut of `sealed` is refused by a copy of
/// `client`; positions are taken from both ends for long datagrams.
void RefusesChanges(const LinkAuth::Client& client, const std::vector<u8>& sealed) {
    LinkAuth::Client copy = client;
    const std::size_t n = sealed.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= 48 && i + 48 < n) {
            continue;
        }
        std::vector<u8> changed = sealed;
        changed[i] ^= static_cast<u8>(1u << (i % 8));
        Check(!copy.Open(changed).has_value());
        Check(!copy.Open(Bytes(sealed).first(i)).has_value());
    }
}

void ForgedSession(Bytes d) {
    Ends ends = Established();
    const u64 highest = ends.client.CurrentSession()->HighestReceived();
    Check(!ends.client.Open(d).has_value());
    Check(ends.client.HasSession() && ends.client.CurrentSession()->HighestReceived() == highest);
    const auto clear = Link::EncodeStream(Link::Kind::CoopViaServer, std::vector<u8>{1, 2, 3});
    OpensTo(ends.client, ends.server.Seal(clear), clear);
}

void RealSession(Bytes d) {
    if (d.empty()) {
        return;
    }
    static constexpr Link::Kind kKinds[] = {Link::Kind::Data, Link::Kind::Pong,
                                            Link::Kind::MemberNotice, Link::Kind::CoopViaServer,
                                            Link::Kind::RpcViaServer, Link::Kind::Redirect};
    Ends ends = Established();
    const auto clear = WithHeader(kKinds[d[0] % std::size(kKinds)], d.subspan(1));
    const auto sealed = ends.server.Seal(clear);
    RefusesChanges(ends.client, sealed);
    OpensTo(ends.client, sealed, clear);
    Check(!ends.client.Open(sealed).has_value()); // a replay
    ClearDecoders(clear);
}

void ForgedAnswer(Bytes d) {
    Ends ends = PendingEnds();
    Check(!ends.client.Open(d).has_value() && !ends.client.HasSession());
    Check(ends.client.PendingHello().has_value());
    const auto welcome = ends.server.Answer(Link::Kind::Welcome, LinkTest::WelcomeBody(true, "hi"),
                                            LinkTest::KeyOf(0x42));
    Check(ends.client.Open(welcome).has_value() && ends.client.HasSession());

    if (const auto offer = Link::DecodeCookie(d)) {
        LinkAuth::Client pinned;
        pinned.PinServerKey(LinkTest::KeyOf(0x77));
        const auto result = pinned.TakeCookie(offer->cookie, offer->server_key);
        if (offer->server_key == LinkTest::KeyOf(0x77)) {
            Check(result == LinkAuth::Client::CookieResult::Stored);
        } else {
            Check(result == LinkAuth::Client::CookieResult::KeyRefused &&
                  pinned.ServerKey() == LinkTest::KeyOf(0x77) && !pinned.CurrentCookie());
        }
    }
}

void RealAnswer(Bytes d) {
    if (d.empty()) {
        return;
    }
    static constexpr Link::Kind kKinds[] = {Link::Kind::Welcome, Link::Kind::WorkRequest,
                                            Link::Kind::Redirect};
    const Link::Kind kind = kKinds[d[0] % std::size(kKinds)];
    const Bytes body = d.subspan(1);
    Ends ends = PendingEnds();
    const auto answer = ends.server.Answer(kind, body, LinkTest::KeyOf(0x41));
    RefusesChanges(ends.client, answer);
    const auto opened = ends.client.Open(answer);
    if (body.empty()) {
        Check(!opened.has_value()); // an answer holds at least one body byte
        return;
    }
    Check(opened.has_value() && *opened == WithHeader(kind, body));
    Check(ends.client.HasSession() == (kind == Link::Kind::Welcome && body[0] != 0));
    ClearDecoders(*opened);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Bytes input(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        ClearDecoders(input);
        break;
    case 1:
        ForgedSession(input);
        break;
    case 2:
        RealSession(input);
        break;
    case 3:
        ForgedAnswer(input);
        break;
    default:
        RealAnswer(input);
        break;
    }
    return 0;
}
