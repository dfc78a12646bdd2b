// The server link of the peer transport: hellos, the server's answers,
// cookies, proof of work, redirects, pings and the silence of the server.

#include <arpa/inet.h>
#include <random>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/link/work.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr int kUndecodableLogLines = 20;

// A text of the server for one log line: line breaks become " | ".
std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            line += " | ";
        } else {
            line += text[i];
        }
    }
    return line;
}

std::string DottedOf(u32 network_order) {
    const auto* a = reinterpret_cast<const u8*>(&network_order);
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

// 32 fresh bytes, one from each draw of the system's random device.
LinkAuth::Key FreshKey() {
    std::random_device device;
    LinkAuth::Key key;
    for (u8& byte : key) {
        byte = static_cast<u8>(device());
    }
    return key;
}

} // namespace

u32 AdvertisedAddressOf(std::string_view account) {
    u32 hash = 0x811C9DC5u;
    for (const char c : account) {
        hash ^= static_cast<u8>(c);
        hash *= 0x01000193u;
    }
    const auto octet = [&](int shift) {
        const u8 byte = static_cast<u8>(hash >> shift);
        return byte == 0 ? u8{1} : byte == 255 ? u8{254} : byte;
    };
    return htonl(u32{10} << 24 | u32{octet(16)} << 16 | u32{octet(8)} << 8 | octet(0));
}

void P2PTransport::ResetClientLocked() {
    link.client.Reset();
    link.work_bits = 0;
    link.work_running = false;
    link.ticket.clear();
    link.key_refusals = 0;
    work_generation.fetch_add(1, std::memory_order_acq_rel);
}

void P2PTransport::ConfigureServerLink(u32 server_addr, u16 server_port, std::string account,
                                       std::string password, std::string_view key_text) {
    if (server_addr == 0 || server_port == 0) {
        return;
    }
    LinkAuth::ServerKeyRules::Plan plan;
    {
        std::scoped_lock lock{key_rules_mutex};
        plan = key_rules.Configure(LinkAuth::ServerText(server_addr, server_port), key_text);
    }
    {
        std::scoped_lock lock{link_mutex};
        link.server = {server_addr, server_port};
        link.account = std::move(account);
        LinkAuth::Crypto::Wipe(link.password.data(), link.password.size());
        link.password = std::move(password);
        link.welcomed = false;
        link.last_hello_valid = false;
        ResetClientLocked();
        if (plan.pin) {
            link.client.PinServerKey(*plan.pin);
        }
    }
    LOG_INFO(kLogClass, "Server link: every frame for a peer goes through the server at {:#x}:{}",
             ntohl(server_addr), ntohs(server_port));
    LinkAuth::WriteNotices(plan.notices);
}

void P2PTransport::SetServerLinkBuild(std::string build) {
    std::scoped_lock lock{link_mutex};
    if (link.build.empty() && !build.empty()) {
        link.welcomed = false;
        link.last_hello_valid = false;
    }
    link.build = std::move(build);
}

bool P2PTransport::ServerLinkWelcomed() const {
    std::scoped_lock lock{link_mutex};
    return link.welcomed;
}

std::string P2PTransport::ServerLinkRefusal() const {
    std::scoped_lock lock{link_mutex};
    return link.refusal;
}

std::string P2PTransport::ServerLinkWarning() const {
    std::scoped_lock lock{link_mutex};
    return link.warning;
}

void P2PTransport::CutServerLinkForTest(u32 ms) {
    cut_until.store(Now() + ms, std::memory_order_relaxed);
    LOG_WARNING(kLogClass, "P2P: this game's connection is cut for {} ms (the rig)", ms);
}

P2PTransport::LinkCounters P2PTransport::Counters() const {
    std::scoped_lock lock{link_mutex};
    return {link.key_refusals, link.undecodable, clear_from_server.load(std::memory_order_relaxed),
            link.work_bits, link.work_running};
}

std::optional<std::vector<u8>> P2PTransport::SealLink(std::vector<u8> datagram) {
    std::scoped_lock lock{link_mutex};
    return link.client.Seal(std::move(datagram));
}

void P2PTransport::TellLinkObserver(std::string_view kind, const std::string& detail) {
    if (const ServerLinkObserver observer = observer_fn.load(std::memory_order_acquire)) {
        observer(kind, detail);
    }
}

std::optional<std::vector<u8>> P2PTransport::PingLocked(s64 now) {
    link.pinging = true;
    link.last_ping = now;
    ++link.pings_sent;
    const u32 sequence = link.next_ping_sequence++;
    return link.client.Seal(Link::EncodePing({sequence, now}));
}

void P2PTransport::LinkHousekeeping() {
    const s64 now = Now();
    if (housekeeping_ran && now - last_housekeeping < options.timing.housekeeping_ms) {
        return;
    }
    housekeeping_ran = true;
    last_housekeeping = now;

    const Timing& timing = options.timing;
    std::vector<u8> hello;
    std::optional<std::vector<u8>> ping;
    std::optional<s64> silent_gap;
    struct Report {
        s64 min, avg, max;
        u32 pongs, pings;
    };
    std::optional<Report> report;
    NetEndpoint server;
    struct StepDone {
        std::atomic<u64>& steps;
        ~StepDone() {
            steps.fetch_add(1, std::memory_order_acq_rel);
        }
    } step_done{housekeeping_steps};
    {
        std::scoped_lock lock{link_mutex};
        server = link.server;
        if (!server.IsSet()) {
            return;
        }
        const s64 retry = link.refusal.empty() ? timing.hello_retry_ms : timing.refused_hello_retry_ms;
        if (!link.work_running && !link.welcomed &&
            (!link.last_hello_valid || now - link.last_hello >= retry)) {
            link.last_hello = now;
            link.last_hello_valid = true;
            LinkAuth::Key ephemeral = FreshKey();
            hello = Link::HelloDatagram(link.client, link.account, link.build, link.password,
                                        ephemeral, link.ticket);
            LinkAuth::Crypto::Wipe(ephemeral);
        }
        if (!link.pinging) {
            link.first_ping = now;
            link.last_report = now;
            ping = PingLocked(now);
        } else if (now - link.last_ping >= timing.ping_interval_ms) {
            ping = PingLocked(now);
        }
        if (link.pinging && !link.server_silent && now - link.LastHeard() > timing.server_silence_ms) {
            link.server_silent = true;
            link.welcomed = false;
            link.client.DropPending();
            silent_gap = now - link.LastHeard();
        }
        if (now - link.last_report >= timing.report_interval_ms) {
            report = Report{link.rtt_min, link.pongs ? link.rtt_sum / link.pongs : 0, link.rtt_max,
                            link.pongs, link.pings_sent};
            link.last_report = now;
            link.pings_sent = 0;
            link.pongs = 0;
            link.rtt_min = 0;
            link.rtt_max = 0;
            link.rtt_sum = 0;
        }
    }
    if (!hello.empty()) {
        Transmit(server, std::move(hello));
    }
    if (ping) {
        Transmit(server, std::move(*ping));
    }
    if (silent_gap) {
        LOG_WARNING(kLogClass, "Server link: no answer from the server for {} ms", *silent_gap);
        TellLinkObserver("quiet", fmt::format("gap_ms={}", *silent_gap));
    }
    if (report) {
        LOG_INFO(kLogClass, "Server link: round trip {}/{}/{} ms (min/avg/max), {} of {} pings answered",
                 report->min, report->avg, report->max, report->pongs, report->pings);
        TellLinkObserver("rtt", fmt::format("min_ms={} avg_ms={} max_ms={} pongs={} pings={}",
                                            report->min, report->avg, report->max, report->pongs,
                                            report->pings));
    }
}

void P2PTransport::OnCookie(std::span<const u8> datagram) {
    const auto offer = Link::DecodeCookie(datagram);
    if (!offer) {
        return;
    }
    LinkAuth::ServerKeyRules::CookieVerdict verdict;
    bool first_refusal = false;
    {
        std::scoped_lock lock{link_mutex};
        if (link.welcomed) {
            return;
        }
        {
            std::scoped_lock rules_lock{key_rules_mutex};
            verdict = key_rules.TakeCookie(link.client, offer->cookie, offer->server_key);
        }
        switch (verdict.result) {
        case LinkAuth::Client::CookieResult::Stored:
            link.last_hello_valid = false;
            break;
        case LinkAuth::Client::CookieResult::KeyRefused:
            first_refusal = ++link.key_refusals == 1;
            break;
        case LinkAuth::Client::CookieResult::KeyIgnored:
            break;
        }
    }
    LinkAuth::WriteNotices(verdict.notices);
    if (first_refusal) {
        TellLinkObserver("refused", "the server's key is not the one pinned for it");
    }
}

void P2PTransport::OnLinkDatagram(Link::Kind kind, std::span<const u8> datagram) {
    if (kind == Link::Kind::Cookie) {
        OnCookie(datagram);
        return;
    }
    std::optional<std::vector<u8>> plain;
    std::optional<LinkAuth::Key> trusted;
    bool log_undecodable = false;
    {
        std::scoped_lock lock{link_mutex};
        plain = link.client.Open(datagram);
        if (!plain || plain->size() < Link::kHeaderSize || Link::KindOf(*plain) != kind) {
            plain.reset();
            log_undecodable = ++link.undecodable <= kUndecodableLogLines;
        }
        trusted = link.client.TakeNewlyTrustedKey();
    }
    if (log_undecodable) {
        LOG_INFO(kLogClass, "Server link: a datagram of kind {} that does not open: dropped",
                 static_cast<int>(kind));
    }
    if (trusted) {
        std::vector<LinkAuth::KeyNotice> notices;
        {
            std::scoped_lock rules_lock{key_rules_mutex};
            notices = key_rules.Trusted(*trusted);
        }
        LinkAuth::WriteNotices(notices);
    }
    if (!plain) {
        return;
    }
    switch (kind) {
    case Link::Kind::Welcome:
        OnWelcome(*plain);
        break;
    case Link::Kind::Data:
        if (const auto data = Link::DecodeData(*plain)) {
            Deliver(data->ipv4, data->port, data->frame);
        }
        break;
    case Link::Kind::Pong:
        OnPong(*plain);
        break;
    case Link::Kind::MemberNotice:
        OnMemberNotice(*plain);
        break;
    case Link::Kind::CoopViaServer:
    case Link::Kind::RpcViaServer:
        if (const auto body = Link::DecodeStream(kind, *plain)) {
            const NetEndpoint server = ServerEndpoint();
            PushInternal(kind == Link::Kind::CoopViaServer ? InternalChannel::ServerCoop
                                                           : InternalChannel::ServerRpc,
                         server.addr, server.port, body->data(), body->size());
        }
        break;
    case Link::Kind::WorkRequest:
        OnWorkRequest(*plain);
        break;
    case Link::Kind::Redirect:
        OnRedirect(*plain);
        break;
    default:
        break; // hellos and pings go only to the server
    }
    LinkAuth::Crypto::Wipe(plain->data(), plain->size());
}

void P2PTransport::OnWelcome(std::span<const u8> plain) {
    const auto welcome = Link::DecodeWelcome(plain);
    if (!welcome) {
        return;
    }
    bool was_welcomed = false;
    bool same_text = false;
    std::string account;
    {
        std::scoped_lock lock{link_mutex};
        if (welcome->accepted) {
            was_welcomed = link.welcomed;
            link.welcomed = true;
            link.refusal.clear();
            same_text = welcome->text == link.warning;
            link.warning = welcome->text;
            account = link.account;
        } else {
            same_text = welcome->text == link.refusal;
            link.refusal = welcome->text;
        }
    }
    if (!welcome->accepted) {
        if (!same_text) {
            LOG_ERROR(kLogClass, "Server link: the server refused this game: {}", OneLine(welcome->text));
            TellLinkObserver("refused", welcome->text);
        }
        return;
    }
    HostInfo().SetExternalIp(AdvertisedAddressOf(account));
    if (!was_welcomed) {
        LOG_INFO(kLogClass, "Server link: the server took this game's hello");
        TellLinkObserver("welcome", welcome->text);
    }
    if (!welcome->text.empty() && !same_text) {
        LOG_WARNING(kLogClass, "Server link: this game's installation differs: {}",
                    OneLine(welcome->text));
        TellLinkObserver("differs", welcome->text);
    }
}

void P2PTransport::OnPong(std::span<const u8> plain) {
    const auto pong = Link::DecodePong(plain);
    if (!pong) {
        return;
    }
    const s64 now = Now();
    std::optional<s64> back_gap;
    {
        std::scoped_lock lock{link_mutex};
        if (pong->sequence >= link.next_ping_sequence || !link.pinging || now < pong->time_ms) {
            return;
        }
        const s64 rtt = now - pong->time_ms;
        if (link.pongs == 0) {
            link.rtt_min = rtt;
            link.rtt_max = rtt;
        } else {
            link.rtt_min = std::min(link.rtt_min, rtt);
            link.rtt_max = std::max(link.rtt_max, rtt);
        }
        link.rtt_sum += rtt;
        ++link.pongs;
        if (link.server_silent) {
            link.server_silent = false;
            back_gap = now - link.LastHeard();
        }
        link.last_pong = now;
        link.pong_heard = true;
    }
    if (back_gap) {
        LOG_INFO(kLogClass, "Server link: the server answers again after {} ms", *back_gap);
        TellLinkObserver("back", fmt::format("gap_ms={}", *back_gap));
    }
}

void P2PTransport::OnMemberNotice(std::span<const u8> plain) {
    const auto notice = Link::DecodeMember(plain);
    if (!notice) {
        return;
    }
    const u32 address = ntohl(notice->ipv4);
    const u16 port = ntohs(notice->port);
    static constexpr const char* kEvents[] = {"member-quiet", "member-back", "member-gone"};
    switch (notice->state) {
    case 0:
        LOG_WARNING(kLogClass, "Server link: nothing from {} ({:#x}:{}) for {} ms", notice->name,
                    address, port, notice->gap_ms);
        break;
    case 1:
        LOG_INFO(kLogClass, "Server link: {} ({:#x}:{}) heard again after {} ms", notice->name,
                 address, port, notice->gap_ms);
        break;
    default:
        LOG_WARNING(kLogClass, "Server link: {} ({:#x}:{}) gone, nothing for {} ms", notice->name,
                    address, port, notice->gap_ms);
        break;
    }
    TellLinkObserver(kEvents[notice->state], fmt::format("member={} peer={:#x}:{} gap_ms={}",
                                                         notice->name, address, port, notice->gap_ms));
}

void P2PTransport::OnWorkRequest(std::span<const u8> plain) {
    const auto bits = Link::DecodeWorkBits(plain);
    if (!bits) {
        return;
    }
    LinkAuth::Cookie cookie{};
    std::string account;
    {
        std::scoped_lock lock{link_mutex};
        if (link.welcomed) {
            return;
        }
        if (*bits == link.work_bits && (link.work_running || link.client.WorkToSend())) {
            return;
        }
        link.work_bits = *bits;
        link.client.DropSolvedWork();
        link.work_running = true;
        link.client.DropPending();
        cookie = link.client.CurrentCookie().value_or(LinkAuth::Cookie{});
        account = link.account;
    }
    LOG_INFO(kLogClass, "Server link: a new account: the server asks for {} bits of work", *bits);
    const u64 generation = work_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (work_thread.joinable()) {
        work_thread.join();
    }
    work_thread = std::thread([this, cookie, account = std::move(account), bits = *bits, generation] {
        StartWork(cookie, account, bits, generation);
    });
}

void P2PTransport::StartWork(LinkAuth::Cookie cookie, std::string account, int bits,
                             u64 generation) {
    const s64 started = Now();
    const auto answer = LinkAuth::SearchWork(cookie, account, bits, [&] {
        return running.load(std::memory_order_acquire) &&
               work_generation.load(std::memory_order_acquire) == generation;
    });
    {
        std::scoped_lock lock{link_mutex};
        if (work_generation.load(std::memory_order_acquire) != generation) {
            return;
        }
        link.work_running = false;
        if (answer && bits == link.work_bits) {
            link.client.SetSolvedWork(cookie, *answer);
        }
        link.last_hello_valid = false;
    }
    LOG_INFO(kLogClass, "Server link: the new account's work took {} ms", Now() - started);
}

void P2PTransport::OnRedirect(std::span<const u8> plain) {
    const auto redirect = Link::DecodeRedirect(plain);
    if (!redirect || redirect->ipv4 == 0 || redirect->port == 0) {
        return;
    }
    {
        std::scoped_lock lock{link_mutex};
        link.server = {redirect->ipv4, redirect->port};
        link.welcomed = false;
        link.last_hello_valid = false;
        link.refusal.clear();
        link.warning.clear();
        ResetClientLocked();
        link.client.PinServerKey(redirect->key);
        link.ticket = redirect->ticket;
        std::scoped_lock rules_lock{key_rules_mutex};
        key_rules.Redirected(LinkAuth::ServerText(redirect->ipv4, redirect->port));
    }
    const std::string shard = DottedOf(redirect->ipv4);
    const u16 port = ntohs(redirect->port);
    Libraries::Http::FollowLinkHost(shard);
    LOG_INFO(kLogClass, "Server link: sent on to the shard at {}:{} ({}), key {}", shard, port,
             redirect->name, LinkAuth::HexOf(redirect->key));
    TellLinkObserver("redirect", fmt::format("shard={}:{}", shard, port));
}

} // namespace Libraries::Net
