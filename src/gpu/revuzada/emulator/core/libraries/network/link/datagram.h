#pragma once

// The datagrams of the server link: a 9-byte header (link_header.h) and one
// body per kind. Numbers that the link defines are little-endian; IPv4
// addresses and ports are copied in network byte order as they stand in socket
// addresses. Decoders take a datagram in clear (as Client::Open returns it) and
// give nothing for anything short or malformed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/libraries/network/link/crypto.h"
#include "emulator/core/libraries/network/link/link_header.h"

namespace Libraries::Net::LinkAuth {
class Client;
}

namespace Libraries::Net::Link {

inline constexpr u8 kHelloVersion = 4;

struct Hello {
    u8 version = kHelloVersion;
    std::string account;
    std::string build;
    std::string password;
    LinkAuth::Cookie cookie{};
    std::optional<u64> work_answer;
    std::vector<u8> ticket;
};

struct Welcome {
    bool accepted = false;
    std::string text; ///< the warning when accepted, the reason when refused
};

/// The two fields of a ping, which the pong echoes.
struct PingStamp {
    u32 sequence = 0;
    s64 time_ms = 0; ///< the pinger's steady clock
};

struct Data {
    u32 ipv4 = 0; ///< network byte order
    u16 port = 0; ///< network byte order
    std::span<const u8> frame;
};

struct MemberNotice {
    u8 state = 0; ///< 0 quiet, 1 heard again, 2 gone
    u32 gap_ms = 0;
    u32 ipv4 = 0;
    u16 port = 0;
    std::string name;
};

struct CookieOffer {
    LinkAuth::Cookie cookie{};
    LinkAuth::Key server_key{};
};

struct Redirect {
    u32 ipv4 = 0;
    u16 port = 0;
    LinkAuth::Key key{};
    std::vector<u8> ticket;
    std::string name;
};

/// Kind 1 in clear. Texts are cut to 255 bytes; the work answer (0 without
/// one) is present when there is an answer or a ticket, the ticket only when
/// it is not empty.
std::vector<u8> Encode(const Hello& hello);

/// Kind 3 in clear: the peer's address and port, then one direct frame.
std::vector<u8> EncodeData(u32 ipv4, u16 port, std::span<const u8> frame);

/// Kind 4 in clear.
std::vector<u8> EncodePing(const PingStamp& ping);

/// Kinds 7 and 8 in clear: the header, then the stream chunk.
std::vector<u8> EncodeStream(Kind kind, std::span<const u8> chunk);

/// The hello to send: with a cookie it carries that cookie, the solved work for
/// it and the ticket; without one a zero cookie and neither. Sealed by the
/// client with `ephemeral_private` (32 fresh random bytes).
std::vector<u8> HelloDatagram(LinkAuth::Client& client, std::string_view account,
                              std::string_view build, std::string_view password,
                              const LinkAuth::Key& ephemeral_private, std::span<const u8> ticket);

std::optional<Welcome> DecodeWelcome(std::span<const u8> datagram);
std::optional<Data> DecodeData(std::span<const u8> datagram);
/// A pong (or a ping): the echoed sequence and time.
std::optional<PingStamp> DecodePong(std::span<const u8> datagram);
std::optional<MemberNotice> DecodeMember(std::span<const u8> datagram);
std::optional<CookieOffer> DecodeCookie(std::span<const u8> datagram);
/// The wanted leading zero bits of a work request.
std::optional<int> DecodeWorkBits(std::span<const u8> datagram);
std::optional<Redirect> DecodeRedirect(std::span<const u8> datagram);
/// The chunk of a kind 7 or 8 datagram.
std::optional<std::span<const u8>> DecodeStream(Kind kind, std::span<const u8> datagram);

namespace Detail {

/// The bytes after the header, read from the front. Every getter gives false
/// (and does not move) when too few bytes remain.
class Reader {
public:
    explicit Reader(std::span<const u8> datagram);

    std::size_t Remaining() const {
        return bytes_.size() - position_;
    }
    bool GetU8(u8& out);
    bool GetU16(u16& out); ///< little-endian
    bool GetU32(u32& out); ///< little-endian
    bool GetU64(u64& out); ///< little-endian
    /// Bytes copied as they stand (addresses and ports in network order).
    bool GetRaw(void* out, std::size_t size);
    bool GetBytes(std::size_t size, std::span<const u8>& out);
    /// One length byte and that many bytes.
    bool GetText(std::string& out);

private:
    bool GetLe(std::size_t size, u64& out);

    std::span<const u8> bytes_;
    std::size_t position_ = 0;
};

} // namespace Detail

} // namespace Libraries::Net::Link
