#include "emulator/core/libraries/network/link/datagram.h"

#include <cstring>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/link/wire_text.h"

namespace Libraries::Net::Link {

namespace {

class Writer {
public:
    explicit Writer(Kind kind) {
        const auto header = HeaderOf(kind);
        bytes_.assign(header.begin(), header.end());
    }

    void U8(u8 value) {
        bytes_.push_back(value);
    }
    void Le(u64 value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes_.push_back(static_cast<u8>(value >> (8 * i)));
        }
    }
    void Raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const u8*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void Text(std::string_view text) {
        const std::string_view sent = LinkAuth::WireText(text);
        U8(static_cast<u8>(sent.size()));
        Raw(sent.data(), sent.size());
    }

    std::vector<u8> Take() {
        return std::move(bytes_);
    }

private:
    std::vector<u8> bytes_;
};

/// A reader over a datagram of the given kind, or empty when the header is not.
std::optional<Detail::Reader> ReaderFor(Kind kind, std::span<const u8> datagram) {
    if (KindOf(datagram) != kind) {
        return std::nullopt;
    }
    return Detail::Reader(datagram);
}

constexpr std::size_t kMaxTicket = 0xFFFF;

} // namespace

std::vector<u8> Encode(const Hello& hello) {
    Writer w(Kind::Hello);
    w.U8(hello.version);
    w.Raw(hello.cookie.data(), hello.cookie.size());
    w.Text(hello.account);
    w.Text(hello.build);
    w.Text(hello.password);
    if (hello.work_answer || !hello.ticket.empty()) {
        w.Le(hello.work_answer.value_or(0), 8);
    }
    if (!hello.ticket.empty()) {
        const std::size_t size = std::min(hello.ticket.size(), kMaxTicket);
        w.Le(size, 2);
        w.Raw(hello.ticket.data(), size);
    }
    return w.Take();
}

std::vector<u8> EncodeData(u32 ipv4, u16 port, std::span<const u8> frame) {
    Writer w(Kind::Data);
    w.Raw(&ipv4, sizeof(ipv4));
    w.Raw(&port, sizeof(port));
    w.Raw(frame.data(), frame.size());
    return w.Take();
}

std::vector<u8> EncodePing(const PingStamp& ping) {
    Writer w(Kind::Ping);
    w.Le(ping.sequence, 4);
    w.Le(static_cast<u64>(ping.time_ms), 8);
    return w.Take();
}

std::vector<u8> EncodeStream(Kind kind, std::span<const u8> chunk) {
    Writer w(kind);
    w.Raw(chunk.data(), chunk.size());
    return w.Take();
}

std::vector<u8> HelloDatagram(LinkAuth::Client& client, std::string_view account,
                              std::string_view build, std::string_view password,
                              const LinkAuth::Key& ephemeral_private, std::span<const u8> ticket) {
    Hello hello;
    hello.account = account;
    hello.build = build;
    hello.password = password;
    if (const auto& cookie = client.CurrentCookie()) {
        hello.cookie = *cookie;
        hello.work_answer = client.WorkToSend();
        hello.ticket.assign(ticket.begin(), ticket.end());
    }
    std::vector<u8> encoded = Encode(hello);
    std::vector<u8> sent = client.SealHello(encoded, ephemeral_private);
    // The clear hello holds the password.
    LinkAuth::Crypto::Wipe(encoded.data(), encoded.size());
    LinkAuth::Crypto::Wipe(hello.password.data(), hello.password.size());
    return sent;
}

std::optional<Welcome> DecodeWelcome(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::Welcome, datagram);
    Welcome welcome;
    u8 accepted = 0;
    if (!r || !r->GetU8(accepted) || !r->GetText(welcome.text)) {
        return std::nullopt;
    }
    welcome.accepted = accepted != 0;
    return welcome;
}

std::optional<Data> DecodeData(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::Data, datagram);
    Data data;
    if (!r || !r->GetRaw(&data.ipv4, sizeof(data.ipv4)) ||
        !r->GetRaw(&data.port, sizeof(data.port)) || !r->GetBytes(r->Remaining(), data.frame)) {
        return std::nullopt;
    }
    return data;
}

std::optional<PingStamp> DecodePong(std::span<const u8> datagram) {
    const auto kind = KindOf(datagram);
    if (kind != Kind::Pong && kind != Kind::Ping) {
        return std::nullopt;
    }
    Detail::Reader r(datagram);
    PingStamp ping;
    u64 time = 0;
    if (!r.GetU32(ping.sequence) || !r.GetU64(time)) {
        return std::nullopt;
    }
    ping.time_ms = static_cast<s64>(time);
    return ping;
}

std::optional<MemberNotice> DecodeMember(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::MemberNotice, datagram);
    MemberNotice notice;
    if (!r || !r->GetU8(notice.state) || notice.state >= 3 || !r->GetU32(notice.gap_ms) ||
        !r->GetRaw(&notice.ipv4, sizeof(notice.ipv4)) ||
        !r->GetRaw(&notice.port, sizeof(notice.port)) || !r->GetText(notice.name)) {
        return std::nullopt;
    }
    return notice;
}

std::optional<CookieOffer> DecodeCookie(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::Cookie, datagram);
    CookieOffer offer;
    u8 unused = 0;
    if (!r || !r->GetRaw(offer.cookie.data(), offer.cookie.size()) || !r->GetU8(unused) ||
        !r->GetRaw(offer.server_key.data(), offer.server_key.size())) {
        return std::nullopt;
    }
    return offer;
}

std::optional<int> DecodeWorkBits(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::WorkRequest, datagram);
    u8 bits = 0;
    if (!r || !r->GetU8(bits)) {
        return std::nullopt;
    }
    return bits;
}

std::optional<Redirect> DecodeRedirect(std::span<const u8> datagram) {
    auto r = ReaderFor(Kind::Redirect, datagram);
    Redirect redirect;
    u16 ticket_size = 0;
    std::span<const u8> ticket;
    if (!r || !r->GetRaw(&redirect.ipv4, sizeof(redirect.ipv4)) ||
        !r->GetRaw(&redirect.port, sizeof(redirect.port)) ||
        !r->GetRaw(redirect.key.data(), redirect.key.size()) || !r->GetU16(ticket_size) ||
        !r->GetBytes(ticket_size, ticket) || !r->GetText(redirect.name)) {
        return std::nullopt;
    }
    redirect.ticket.assign(ticket.begin(), ticket.end());
    return redirect;
}

std::optional<std::span<const u8>> DecodeStream(Kind kind, std::span<const u8> datagram) {
    if ((kind != Kind::CoopViaServer && kind != Kind::RpcViaServer) || KindOf(datagram) != kind) {
        return std::nullopt;
    }
    return datagram.subspan(kHeaderSize);
}

namespace Detail {

Reader::Reader(std::span<const u8> datagram)
    : bytes_(datagram.size() >= kHeaderSize ? datagram.subspan(kHeaderSize)
                                            : std::span<const u8>{}) {
}

bool Reader::GetU8(u8& out) {
    return GetRaw(&out, 1);
}

bool Reader::GetLe(std::size_t size, u64& out) {
    std::span<const u8> bytes;
    if (!GetBytes(size, bytes)) {
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < size; ++i) {
        out |= u64{bytes[i]} << (8 * i);
    }
    return true;
}

bool Reader::GetU16(u16& out) {
    u64 value = 0;
    const bool ok = GetLe(2, value);
    out = static_cast<u16>(value);
    return ok;
}

bool Reader::GetU32(u32& out) {
    u64 value = 0;
    const bool ok = GetLe(4, value);
    out = static_cast<u32>(value);
    return ok;
}

bool Reader::GetU64(u64& out) {
    return GetLe(8, out);
}

bool Reader::GetRaw(void* out, std::size_t size) {
    std::span<const u8> bytes;
    if (!GetBytes(size, bytes)) {
        return false;
    }
    std::memcpy(out, bytes.data(), size);
    return true;
}

bool Reader::GetBytes(std::size_t size, std::span<const u8>& out) {
    if (Remaining() < size) {
        return false;
    }
    out = bytes_.subspan(position_, size);
    position_ += size;
    return true;
}

bool Reader::GetText(std::string& out) {
    const std::size_t start = position_;
    u8 size = 0;
    std::span<const u8> bytes;
    if (!GetU8(size) || !GetBytes(size, bytes)) {
        position_ = start;
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace Detail

} // namespace Libraries::Net::Link
