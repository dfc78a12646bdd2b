/*
 * Turns an encoded hello into the first handshake message, opens the server's answers with the
 * state kept from it, and moves to session encryption once a welcome accepts. TakeCookie supplies
 * the cookie and, when none is held, the key that SealHello needs; SealHello leaves the pending
 * state that OpenAnswer reads; an accepting welcome replaces that state with the session behind
 * Seal and Open. Until a cookie and a key are both held, SealHello gives only a bare hello.
 */
#include "emulator/core/libraries/network/link/link_auth.h"

#include <algorithm>

#include "common/string_util.h"
#include "emulator/core/libraries/network/link/link_header.h"

namespace Libraries::Net::LinkAuth {

namespace {

// Needs at least kHelloHeadSize bytes, which SealHello checks first. The result is 26 + 48 = 74
// bytes whatever the hello's length, so what follows the head, the password included, is left out.
std::vector<u8> BareHello(std::span<const u8> hello) {
    std::vector<u8> bare(hello.begin(), hello.begin() + kHelloHeadSize);
    bare.resize(kHelloHeadSize + kHelloSealOverhead, 0);
    return bare;
}

} // namespace

std::string HexOf(const Key& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(key.size() * 2);
    for (const u8 byte : key) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

std::optional<Key> ParseServerKey(std::string_view text) {
    Key key{};
    // With the length fixed here, the index 2 * i + 1 below stays inside the text.
    if (text.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = Common::HexDigitValue(text[2 * i]);
        const int low = Common::HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The digits 'a' and '7' give 10 << 4 | 7 = 167.
        key[i] = static_cast<u8>(high << 4 | low);
    }
    return key;
}

Client::Pending::Pending() = default;

Client::Pending::~Pending() {
    // The plain hello and the private key are wiped by hand; the state wipes itself in its own
    // destructor.
    Crypto::Wipe(hello.data(), hello.size());
    Crypto::Wipe(ephemeral_private);
}

std::vector<u8> Client::SealHello(std::span<const u8> hello, const Key& ephemeral_private) {
    if (hello.size() < kHelloHeadSize) {
        return {hello.begin(), hello.end()};
    }
    if (!cookie_ || !server_key_) {
        return BareHello(hello);
    }
    // A resent hello repeats the first exactly, so the server sees one handshake.
    if (pending_ && pending_->responder_key == *server_key_ &&
        std::equal(hello.begin(), hello.end(), pending_->hello.begin(), pending_->hello.end())) {
        // The ephemeral key passed for the repeat goes unused, since the pending state belongs to
        // the first one.
        return pending_->sealed;
    }

    const auto head = hello.first(kHelloHeadSize);
    const auto rest = hello.subspan(kHelloHeadSize);
    // Layout: head (26), ephemeral public key (32), encrypted rest, tag (16). A 100-byte hello
    // gives 148 bytes, with its 74 payload bytes at 58 and the tag at 132.
    std::vector<u8> sealed(hello.size() + kHelloSealOverhead);
    std::copy(head.begin(), head.end(), sealed.begin());
    const auto payload = std::span(sealed).subspan(kHelloHeadSize + 32, rest.size());
    std::copy(rest.begin(), rest.end(), payload.begin());

    // The head goes in as the prologue, so a head altered on the way makes the tag check fail at
    // the server.
    Noise::Symmetric state = Noise::StartNk(head, *server_key_);
    const auto message = Noise::WriteNkFirst(state, ephemeral_private, *server_key_, payload);
    if (!message) {
        return BareHello(hello);
    }
    std::copy(message->e_public.begin(), message->e_public.end(), sealed.begin() + kHelloHeadSize);
    std::copy(message->tag.begin(), message->tag.end(), sealed.end() - 16);

    // An answer to the earlier hello can no longer be opened from here on.
    pending_.reset();
    pending_.emplace();
    pending_->hello.assign(hello.begin(), hello.end());
    pending_->sealed = sealed;
    pending_->state = state;
    pending_->ephemeral_private = ephemeral_private;
    pending_->responder_key = *server_key_;
    return sealed;
}

std::optional<std::vector<u8>> Client::Open(std::span<const u8> datagram) {
    const auto kind = Link::KindOf(datagram);
    // The cookie datagram is clear by design: nothing it says is sealed content.
    if (!kind || *kind == Link::Kind::Cookie) {
        return std::nullopt;
    }
    if (*kind == Link::Kind::Welcome || *kind == Link::Kind::WorkRequest) {
        return OpenAnswer(datagram);
    }
    // A redirect may come as a handshake answer or under the session, so a failed first try falls
    // through to the session.
    if (*kind == Link::Kind::Redirect) {
        if (auto plain = OpenAnswer(datagram)) {
            return plain;
        }
    }
    if (!session_) {
        return std::nullopt;
    }
    return session_->Unseal(datagram);
}

std::optional<std::vector<u8>> Client::OpenAnswer(std::span<const u8> datagram) {
    // The minimum keeps the slices below in range: 66 bytes leave 66 - 9 - 32 - 16 = 9 of
    // ciphertext.
    if (!pending_ || datagram.size() < kMinAnswerSize) {
        return std::nullopt;
    }
    Key responder_e{};
    std::copy_n(datagram.begin() + Link::kHeaderSize, responder_e.size(), responder_e.begin());
    Tag tag{};
    std::copy(datagram.end() - tag.size(), datagram.end(), tag.begin());
    std::vector<u8> plain(datagram.begin() + Link::kHeaderSize + responder_e.size(),
                          datagram.end() - tag.size());

    // A copy, so that a refusal, work request or redirect leaves the pending
    // state able to open a later answer.
    Noise::Symmetric state = pending_->state;
    if (!Noise::ReadNkSecond(state, pending_->ephemeral_private, responder_e, plain, tag)) {
        return std::nullopt;
    }
    // The clear header is not part of the handshake hash; comparing it with the encrypted repeat
    // is what ties the kind to the content. At least one body byte must follow.
    if (plain.size() < Link::kHeaderSize + 1 ||
        !std::equal(plain.begin(), plain.begin() + Link::kHeaderSize, datagram.begin())) {
        Crypto::Wipe(plain.data(), plain.size());
        return std::nullopt;
    }

    // The first body byte of a welcome is nonzero when the server accepts; a refusal is returned
    // in clear without starting a session.
    if (datagram[8] == static_cast<u8>(Link::Kind::Welcome) && plain[Link::kHeaderSize] != 0) {
        auto [send, receive] = state.Split();
        session_.emplace(send, receive);
        Crypto::Wipe(send);
        Crypto::Wipe(receive);
        // The key is the one this handshake proved, whatever a later cookie said.
        const Key proven = pending_->responder_key;
        // The key is copied out before this destroys it. With no pending hello left, a repeated
        // welcome does not open and cannot replace the session.
        pending_.reset();
        if (!pinned_) {
            server_key_ = proven;
            pinned_ = true;
            newly_trusted_key_ = proven;
        }
    }
    return plain;
}

std::optional<std::vector<u8>> Client::Seal(std::vector<u8> datagram) {
    if (!session_) {
        return std::nullopt;
    }
    session_->Seal(datagram);
    return datagram;
}

std::optional<u64> Client::WorkToSend() const {
    // An answer counts only for the cookie it was solved for; once another cookie is stored it is
    // held back, not deleted.
    if (solved_work_ && cookie_ && solved_work_->cookie == *cookie_) {
        return solved_work_->answer;
    }
    return std::nullopt;
}

Client::CookieResult Client::TakeCookie(const Cookie& cookie, const Key& server_key) {
    if (server_key_ && *server_key_ != server_key) {
        return pinned_ ? CookieResult::KeyRefused : CookieResult::KeyIgnored;
    }
    // The pending hello stays, so an answer to it can still open after a new cookie.
    cookie_ = cookie;
    if (!server_key_) {
        server_key_ = server_key;
    }
    return CookieResult::Stored;
}

// Afterwards the next cookie's key is taken as it comes, so a known key has to be pinned after
// this call, not before.
void Client::Reset() {
    if (server_key_) {
        Crypto::Wipe(*server_key_);
    }
    server_key_.reset();
    pinned_ = false;
    newly_trusted_key_.reset();
    cookie_.reset();
    solved_work_.reset();
    pending_.reset();
    session_.reset();
}

void Client::PinServerKey(const Key& key) {
    // A hello pending under another key is not resent: SealHello compares responder_key and seals
    // afresh.
    server_key_ = key;
    pinned_ = true;
}

void Client::SetSolvedWork(const Cookie& cookie, u64 answer) {
    solved_work_ = SolvedWork{cookie, answer};
}

void Client::DropSolvedWork() {
    solved_work_.reset();
}

void Client::DropPending() {
    pending_.reset();
}

std::optional<Key> Client::TakeNewlyTrustedKey() {
    auto key = newly_trusted_key_;
    newly_trusted_key_.reset();
    return key;
}

} // namespace Libraries::Net::LinkAuth
