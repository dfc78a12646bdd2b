// NpHandler's session invitations: recorded from the service's push events,
// listed, accepted (the console's system event posted, the use marked at the
// service) and declined; sent as a multipart request to the service's web API.
// The requests go over the HTTP library's exchange, under its bounds of an
// answer; the bearer token goes only to the web-API host, never through a
// redirect.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http_exchange.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/http_uri.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_user.h"
#include "gpu/shim/net_glue.h"

namespace Libraries::Np {

namespace {

// Keeps each user's received invitations in pendingInvitations, guarded by invitationsMutex, and
// carries them from a push notification to an accept or a decline. RecordInvitation stores the
// entry and raises the on-screen prompt; accepting takes the entry out, posts the system event and
// then reports to the web API, while declining touches local state alone. Both web requests,
// sending an invitation and marking one used, go through WebApiRequest, which reads and checks the
// base address anew on each call. The mutex is held for the map work only, not during a request.
constexpr const char* InvitationsLog = "NpHandler";
constexpr const char* kDefaultWebApi = "http://127.0.0.1:31315";
constexpr u32 kConnectTimeoutUs = 5'000'000;
constexpr u32 kSendTimeoutUs = 5'000'000;
/// The whole answer, head and body, within this.
constexpr u32 kReceiveTimeoutUs = 10'000'000;
// libSceHttp's method codes.
constexpr s32 kMethodPost = 1;
constexpr s32 kMethodPut = 4;

// The session-invitation event of the system service, as the game reads it.
constexpr u32 kSessionInvitationEvent = 0x10000002;
// Four bytes of event number and 8192 of data, 8196 in all. The offsets below count from the start
// of the whole event, so the session id at 4 is the first byte of the data.
constexpr std::size_t kEventSize = 4 + 8192;
constexpr std::size_t kSessionIdAt = 4;
// At most 44 bytes from offset 4 end at byte 47; bytes 48 to 51 stay zero before the invitation id
// at 52, so even a cut session id is terminated.
constexpr std::size_t kSessionIdMax = 44;
constexpr std::size_t kInvitationIdAt = 52;
// Bytes 52 to 110 at most, which leaves 111 to 115 zero in front of the flag at 116.
constexpr std::size_t kInvitationIdMax = 59;
constexpr std::size_t kFlagAt = 116;
constexpr std::size_t kOnlineIdAt = 124;
// Bytes 124 to 138 at most; byte 139 stays zero and ends the text.
constexpr std::size_t kOnlineIdMax = 15;

// Wall-clock milliseconds since the Unix epoch, not a steady clock: the value is compared with
// validUntil, which comes from the service.
s64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A decimal integer at the start of the text; 0 when there is none.
s64 DecimalOr0(const std::string& text) {
    // from_chars stops at the first character that is no digit, so "123abc" gives 123. A number
    // too large for s64 is an error and gives 0, which GetPendingInvitations takes as "no expiry".
    s64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} ? value : 0;
}

// The web API's base: scheme, host and optional port only.
struct WebApiBase {
    std::string text;
    std::string scheme;
    std::string host;  ///< an IPv6 address keeps its brackets
    u16 port = 0;
    bool tls = false;
    bool loopback = false;
};

// Takes the host by value because it strips the brackets from its own copy: "[::1]" is compared as
// "::1".
bool IsLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// A port of decimal digits alone, 1 to 65535; 0 for anything else.
u16 PortOf(std::string_view digits) {
    unsigned value = 0;
    // The end pointer must reach the end of the text, or "80x" would pass as 80. 70000 parses but
    // fails the range test, and both give 0.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value == 0 ||
        value > 65535) {
        return 0;
    }
    return static_cast<u16>(value);
}

// Splits the configured text into its parts first and judges them together at the end, so one log
// line covers every refusal. Nothing is returned for a bad setting; there is no fallback to the
// default address.
std::optional<WebApiBase> ReadWebApiBase() {
    WebApiBase base;
    base.text = QmEnv::Text("QM_LARKNET_WEBAPI", kDefaultWebApi);
    const std::size_t marker = base.text.find("://");
    base.scheme = marker == std::string::npos ? std::string{} : base.text.substr(0, marker);
    const std::string authority = marker == std::string::npos ? std::string{} : base.text.substr(marker + 3);
    const bool plain_authority =
        !authority.empty() && authority.find_first_of("/?#@\\ \t\r\n") == std::string::npos;
    base.tls = base.scheme == "https";
    base.host = authority;
    // The scheme's usual port, replaced below when the address names one.
    base.port = base.tls ? 443 : 80;
    const std::size_t bracket = base.host.rfind(']');
    const std::size_t colon = base.host.rfind(':');
    // Only a colon after the closing bracket starts a port. "[::1]:8080" has its bracket at 4 and
    // the last colon at 5, so the port is 8080 and the host "[::1]"; in "[::1]" the last colon is
    // at 2 and belongs to the address.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        base.port = PortOf(std::string_view(base.host).substr(colon + 1));
        base.host.resize(colon);
    }
    const bool bracketed = base.host.starts_with('[') && bracket == base.host.size() - 1;
    // An IPv6 address without brackets ends here: "::1" was split into host ":" and port 1, and
    // the colon left in the host refuses it.
    const bool plain_host = !base.host.empty() && (bracketed || base.host.find_first_of("[]:") == std::string::npos);
    if ((base.scheme != "http" && base.scheme != "https") || !plain_authority || !plain_host || base.port == 0) {
        LOG_ERROR(InvitationsLog, "QM_LARKNET_WEBAPI '{}' is not a scheme (http or https), a host and a port",
                  Common::LogText(base.text));
        return std::nullopt;
    }
    base.loopback = IsLoopbackHost(base.host);
    return base;
}

// Writes no terminator: the caller passes a zeroed event, and the limits above leave a zero after
// each field. The offset plus the limit must lie within the event.
void CopyCut(std::array<u8, kEventSize>& event, std::size_t at, const std::string& text, std::size_t most) {
    std::memcpy(event.data() + at, text.data(), std::min(text.size(), most));
}

} // namespace

// The result goes between quotes that the caller writes. Bytes from 0x80 up are copied unchanged,
// so UTF-8 text stays UTF-8.
std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<u8>(ch) < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<u8>(ch));
            } else {
                out.push_back(ch);
            }
        }
    }
    return out;
}

void NpHandler::RecordInvitation(s32 user_id, const LarkNet::NotifyWebApiPushEvent& notification) {
    std::string invitation_id;
    std::string session_id;
    s64 valid_until = 0;
    for (const auto& [key, value] : notification.extd_data) {
        if (key == "invitationId") {
            invitation_id = value;
        } else if (key == "sessionId") {
            session_id = value;
        } else if (key == "validUntil") {
            valid_until = DecimalOr0(value);
        }
    }
    // An invitation without a session cannot be joined, so it is neither stored nor shown.
    if (session_id.empty()) {
        return;
    }
    {
        std::scoped_lock lock{invitationsMutex};
        std::vector<PendingInvitation>& list = pendingInvitations[user_id];
        // A repeated notification replaces the earlier entry instead of adding a second one, and
        // moves to the end of the list.
        std::erase_if(list, [&](const PendingInvitation& entry) { return entry.invitationId == invitation_id; });
        list.push_back({session_id, invitation_id, notification.from_npid, notification.to_npid, valid_until});
    }
    // Runs after the entry is stored, so an accept that comes from the prompt finds it, and
    // outside the lock, so the prompt's code does not run under invitationsMutex.
    ImGui::InvitationPrompt::Push(user_id, invitation_id, session_id, notification.from_npid);
}

// Returns copies, which stay valid when the list changes afterwards. Expired entries are passed
// over but not erased.
std::vector<NpHandler::PendingInvitation> NpHandler::GetPendingInvitations(s32 user_id) const {
    std::scoped_lock lock{invitationsMutex};
    std::vector<PendingInvitation> listed;
    const auto found = pendingInvitations.find(user_id);
    if (found == pendingInvitations.end()) {
        return listed;
    }
    const s64 now = NowMs();
    for (const PendingInvitation& entry : found->second) {
        // 0 means that no readable expiry came with the invitation; such an entry is listed until
        // it is accepted, declined or replaced.
        if (entry.validUntil == 0 || entry.validUntil >= now) {
            listed.push_back(entry);
        }
    }
    return listed;
}

// Returns the HTTP status of whatever answer came, error statuses included, or 0 when the base
// address is unusable or the exchange failed. It blocks for the length of the exchange, so callers
// hold no lock.
int NpHandler::WebApiRequest(bool post, const std::string& path, const std::string& token, const std::string& body,
                             const std::string& content_type) {
    const std::optional<WebApiBase> base = ReadWebApiBase();
    if (!base) {
        return 0;
    }
    // The flag is set only when the first two tests hold, so https or loopback use does not spend
    // the one warning.
    if (!base->tls && !base->loopback && !plainWebApiWarningGiven.exchange(true)) {
        LOG_WARNING(InvitationsLog,
                    "the web API {} is reached over plain http: the bearer token crosses the network "
                    "unencrypted; use https for a remote web API",
                    Common::LogText(base->text));
    }
    Libraries::Http::SendRequestPlan plan;
    plan.scheme = base->scheme;
    plan.host = base->host;
    plan.port = base->port;
    // The path's one variable segment is percent-encoded already.
    plan.path = path;
    plan.method = post ? kMethodPost : kMethodPut;
    plan.content_type = content_type;
    plan.body.assign(body.begin(), body.end());
    plan.headers = {{"Authorization", "Bearer " + token}};
    plan.settings.connect_timeout_us = kConnectTimeoutUs;
    plan.settings.send_timeout_us = kSendTimeoutUs;
    plan.settings.recv_timeout_us = kReceiveTimeoutUs;
    // The token is for this host alone: a redirect is an answer, not followed.
    plan.settings.auto_redirect = false;
    // Only the status is read: no compressed body is asked for.
    plan.settings.accept_encoding_gzip = false;
    plan.settings.inflate_gzip = false;
    plan.max_body_size = Libraries::Http::MaxBodySize();
    Libraries::Http::HttpResponse response;
    u32 bits = 0;
    // A failure has its line from the exchange, with the host and the reason.
    const s32 failed = Libraries::Http::RunRealHttpRequest(plan, response, bits);
    return failed == 0 ? response.status : 0;
}

bool NpHandler::SendSessionInvitation(s32 user_id, const std::string& session_id,
                                      const std::vector<std::string>& recipients, const std::string& message) {
    // Refused before a token is fetched: the session id becomes a segment of the path and the "to"
    // list must name someone.
    if (session_id.empty() || recipients.empty()) {
        LOG_ERROR(InvitationsLog, "SendSessionInvitation: empty session_id or recipient list");
        return false;
    }
    const std::string token = GetBearerToken(user_id);
    if (token.empty()) {
        LOG_ERROR(InvitationsLog, "SendSessionInvitation: no bearer token for user_id={}", user_id);
        return false;
    }
    std::string json = "{\"to\":[";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        // The comma goes in front of each recipient but the first: two of them and a message give
        // {"to":["a","b"],"message":"hi"}.
        json += (i == 0 ? "\"" : ",\"") + JsonEscape(recipients[i]) + "\"";
    }
    json += "]";
    if (!message.empty()) {
        json += ",\"message\":\"" + JsonEscape(message) + "\"";
    }
    json += "}";
    const std::string boundary = fmt::format("larkspurinvite{}", user_id);
    // One part between an opening and a closing boundary line. JsonEscape has turned line breaks
    // in the text into escapes, so no recipient or message can form a boundary line inside the
    // JSON.
    const std::string body = "--" + boundary +
                             "\r\n"
                             "Content-Type: application/json; charset=utf-8\r\n"
                             "Content-Description: invitation-request\r\n\r\n" +
                             json + "\r\n--" + boundary + "--\r\n";
    // Escaping keeps a slash or question mark in the session id from changing the path.
    const std::string path = "/v1/sessions/" + Libraries::Http::UriEscapeText(session_id) + "/invitations";
    const int status = WebApiRequest(true, path, token, body, "multipart/mixed; boundary=" + boundary);
    const std::string logged_path = Common::LogText(path);
    if (status == 0) {
        LOG_ERROR(InvitationsLog, "SendSessionInvitation: POST {} failed (no response)", logged_path);
        return false;
    }
    if (status == 200 || status == 204) {
        LOG_INFO(InvitationsLog, "SendSessionInvitation: sent invite to {} recipient(s) for session '{}'", recipients.size(),
                 Common::LogText(session_id));
        return true;
    }
    LOG_ERROR(InvitationsLog, "SendSessionInvitation: POST {} -> HTTP {}", logged_path, status);
    return false;
}

// True means that the service confirmed the use. False may still come after the event was posted
// and the entry removed, so a second call with the same id finds nothing to accept.
bool NpHandler::AcceptSessionInvitation(s32 user_id, const std::string& invitation_id) {
    std::optional<PendingInvitation> entry;
    {
        std::scoped_lock lock{invitationsMutex};
        const auto list = pendingInvitations.find(user_id);
        if (list != pendingInvitations.end()) {
            const auto found =
                std::find_if(list->second.begin(), list->second.end(),
                             [&](const PendingInvitation& pending) { return pending.invitationId == invitation_id; });
            if (found != list->second.end()) {
                // Copied and erased under one lock, so of two accepts for the same invitation only
                // one gets the entry and posts the event.
                entry = *found;
                list->second.erase(found);
            }
        }
    }
    ImGui::InvitationPrompt::Dismiss(invitation_id);
    if (!entry) {
        LOG_ERROR(InvitationsLog, "AcceptSessionInvitation: no pending invite '{}' for user_id={}",
                  Common::LogText(invitation_id), user_id);
        return false;
    }
    // Posted before the token and the request, so the game gets its event without waiting for the
    // network or depending on its outcome.
    PostSessionInvitationEvent(entry->sessionId, invitation_id, entry->toOnlineId);
    const std::string token = GetBearerToken(user_id);
    if (token.empty()) {
        LOG_ERROR(InvitationsLog, "AcceptSessionInvitation: no WebAPI server/token for user_id={}", user_id);
        return false;
    }
    const std::string path = "/v1/users/me/invitations/" + Libraries::Http::UriEscapeText(invitation_id);
    const int status = WebApiRequest(false, path, token, "{\"usedFlag\":true}", "application/json");
    if (status == 200 || status == 204) {
        LOG_INFO(InvitationsLog, "AcceptSessionInvitation: consumed '{}' session='{}'", Common::LogText(invitation_id),
                 Common::LogText(entry->sessionId));
        return true;
    }
    LOG_ERROR(InvitationsLog, "AcceptSessionInvitation: PUT {} failed ({})", Common::LogText(path), status);
    return false;
}

// Sends nothing to the service: the prompt and the local entry go, and an unknown user or id is no
// error.
void NpHandler::DeclineSessionInvitation(s32 user_id, const std::string& invitation_id) {
    ImGui::InvitationPrompt::Dismiss(invitation_id);
    std::scoped_lock lock{invitationsMutex};
    const auto list = pendingInvitations.find(user_id);
    if (list == pendingInvitations.end()) {
        return;
    }
    std::erase_if(list->second, [&](const PendingInvitation& entry) { return entry.invitationId == invitation_id; });
    LOG_INFO(InvitationsLog, "DeclineSessionInvitation: dismissed '{}' for user_id={}", Common::LogText(invitation_id), user_id);
}

void NpHandler::PostSessionInvitationEvent(const std::string& session_id, const std::string& invitation_id,
                                           const std::string& online_id) {
    // Starts as zeros, which provides the terminators and gaps that CopyCut does not write.
    std::array<u8, kEventSize> event{};
    std::memcpy(event.data(), &kSessionInvitationEvent, sizeof(kSessionInvitationEvent));
    CopyCut(event, kSessionIdAt, session_id, kSessionIdMax);
    CopyCut(event, kInvitationIdAt, invitation_id, kInvitationIdMax);
    // 1 when an invitation id is present, 0 for an event that carries a session alone.
    const u32 flag = invitation_id.empty() ? 0 : 1;
    std::memcpy(event.data() + kFlagAt, &flag, sizeof(flag));
    CopyCut(event, kOnlineIdAt, online_id, kOnlineIdMax);
    Libraries::SystemService::PushSystemServiceEvent(event.data());
    LOG_INFO(InvitationsLog, "Posted SESSION_INVITATION session='{}' flag={} onlineId='{}'", Common::LogText(session_id), flag,
             Common::LogText(online_id));
}

} // namespace Libraries::Np
