#pragma once

// The relay server's end of the server link, as far as tests need it: cookie
// datagrams, opening sealed hellos, handshake answers and the session in the
// server's direction. Built on the responder half of the Noise module.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/noise.h"
#include "emulator/core/libraries/network/link/session.h"

namespace LinkTest {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;

class RelayEnd {
public:
    explicit RelayEnd(const LinkAuth::Key& static_private);

    const LinkAuth::Key& PublicKey() const {
        return static_public_;
    }

    /// A kind-9 datagram with this server's key.
    std::vector<u8> CookieDatagram(const LinkAuth::Cookie& cookie) const;

    /// The clear hello (head and rest) of a sealed hello, or empty. The
    /// handshake is kept for the answers.
    std::optional<std::vector<u8>> OpenHello(std::span<const u8> sealed);

    /// A handshake answer: header, ephemeral key, encrypted (header || body),
    /// tag. An accepted welcome starts this end's session.
    std::vector<u8> Answer(Link::Kind kind, std::span<const u8> body,
                           const LinkAuth::Key& ephemeral_private);

    /// A session datagram to the client (the clear datagram sealed).
    std::vector<u8> Seal(std::vector<u8> datagram);

    /// Opens a session datagram from the client: header and body, or empty.
    std::optional<std::vector<u8>> Open(std::span<const u8> sealed);

    bool HasSession() const {
        return session_.has_value();
    }

private:
    LinkAuth::Key static_private_;
    LinkAuth::Key static_public_;
    std::optional<LinkAuth::Noise::Symmetric> after_hello_;
    LinkAuth::Key client_ephemeral_{};
    std::optional<LinkAuth::Session> session_;
};

/// The body of a welcome: the accepted flag and the text.
std::vector<u8> WelcomeBody(bool accepted, std::string_view text);

/// A key of 32 copies of one byte, for tests.
LinkAuth::Key KeyOf(u8 byte);

/// A cookie of 16 copies of one byte, for tests.
LinkAuth::Cookie CookieOf(u8 byte);

} // namespace LinkTest
