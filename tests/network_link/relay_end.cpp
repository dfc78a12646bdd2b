/*
 * Plays the responder of a Noise NK handshake and then the far side of a session, so that tests
 * can exercise a client without a real server. OpenHello decrypts the client's first message and
 * keeps the handshake state and the client's ephemeral key. Answer continues from both, so it has
 * to follow a successful OpenHello. An accepted welcome made by Answer creates the session that
 * Seal and Open work on.
 */
#include "network_link/relay_end.h"

#include <algorithm>

#include "emulator/core/libraries/network/link/link_auth.h"

namespace LinkTest {

RelayEnd::RelayEnd(const LinkAuth::Key& static_private)
    : static_private_(static_private),
      static_public_(LinkAuth::Crypto::X25519Public(static_private)) {
}

std::vector<u8> RelayEnd::CookieDatagram(const LinkAuth::Cookie& cookie) const {
    const auto header = Link::HeaderOf(Link::Kind::Cookie);
    std::vector<u8> datagram(header.begin(), header.end());
    datagram.insert(datagram.end(), cookie.begin(), cookie.end());
    datagram.push_back(0);
    datagram.insert(datagram.end(), static_public_.begin(), static_public_.end());
    return datagram;
}

std::optional<std::vector<u8>> RelayEnd::OpenHello(std::span<const u8> sealed) {
    constexpr std::size_t head_size = LinkAuth::kHelloHeadSize;
    // Checked before any slicing, because the ephemeral key and the tag are cut out by fixed
    // offsets from both ends.
    if (sealed.size() < head_size + LinkAuth::kHelloSealOverhead) {
        return std::nullopt;
    }
    const auto head = sealed.first(head_size);
    std::copy_n(sealed.begin() + head_size, 32, client_ephemeral_.begin());
    LinkAuth::Tag tag{};
    std::copy(sealed.end() - 16, sealed.end(), tag.begin());
    std::vector<u8> rest(sealed.begin() + head_size + 32, sealed.end() - 16);

    auto state = LinkAuth::Noise::StartNk(head, static_public_);
    if (!LinkAuth::Noise::ReadNkFirst(state, static_private_, client_ephemeral_, rest, tag)) {
        return std::nullopt;
    }
    // Kept only once ReadNkFirst has accepted the tag, as Answer builds on this state.
    after_hello_ = state;
    std::vector<u8> hello(head.begin(), head.end());
    hello.insert(hello.end(), rest.begin(), rest.end());
    return hello;
}

std::vector<u8> RelayEnd::Answer(Link::Kind kind, std::span<const u8> body,
                                 const LinkAuth::Key& ephemeral_private) {
    const auto header = Link::HeaderOf(kind);
    std::vector<u8> payload(header.begin(), header.end());
    payload.insert(payload.end(), body.begin(), body.end());

    // Works on a copy, so after_hello_ stays as the hello left it and one hello can get several
    // answers.
    auto state = *after_hello_;
    const auto message =
        LinkAuth::Noise::WriteNkSecond(state, ephemeral_private, client_ephemeral_, payload);
    // The header goes out twice: in clear here, and as the first bytes of the payload, which
    // WriteNkSecond has encrypted in place.
    std::vector<u8> datagram(header.begin(), header.end());
    datagram.insert(datagram.end(), message->e_public.begin(), message->e_public.end());
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    datagram.insert(datagram.end(), message->tag.begin(), message->tag.end());

    // The first body byte is the accepted flag that WelcomeBody writes; a refusal leaves session_
    // untouched.
    if (kind == Link::Kind::Welcome && !body.empty() && body[0] != 0) {
        // Split names the keys from the client's side. Session takes its sending key first, so
        // they are swapped here: this end sends with what the client receives with.
        const auto [client_send, client_receive] = state.Split();
        session_.emplace(client_receive, client_send);
    }
    return datagram;
}

std::vector<u8> RelayEnd::Seal(std::vector<u8> datagram) {
    session_->Seal(datagram);
    return datagram;
}

std::optional<std::vector<u8>> RelayEnd::Open(std::span<const u8> sealed) {
    if (!session_) {
        return std::nullopt;
    }
    return session_->Unseal(sealed);
}

std::vector<u8> WelcomeBody(bool accepted, std::string_view text) {
    std::vector<u8> body;
    body.reserve(2 + text.size());
    body.push_back(accepted ? 1 : 0);
    // The length is a single byte, so the text may have at most 255 bytes. WelcomeBody(true, "hi")
    // gives 1, 2, 'h', 'i'.
    body.push_back(static_cast<u8>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

LinkAuth::Key KeyOf(u8 byte) {
    LinkAuth::Key key;
    key.fill(byte);
    return key;
}

LinkAuth::Cookie CookieOf(u8 byte) {
    LinkAuth::Cookie cookie;
    cookie.fill(byte);
    return cookie;
}

} // namespace LinkTest
