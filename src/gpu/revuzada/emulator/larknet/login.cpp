// The login sequence of a new connection: Login, then GetToken, then
// GetServerFeatures, whose reply completes the sign-in.

#include <algorithm>
#include <array>
#include <iterator>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace LarkNet {

namespace {

constexpr const char* Log = "LarkNet";

// The list fields of LoginReply: friends, requests sent, requests received,
// blocked users.
constexpr std::array<std::uint32_t, 4> kLoginLists{3, 4, 5, 6};

// The login reply's bytes with at most kMaxLoginListEntries entries of each
// list, walked before the runtime parses anything: an entry takes two bytes
// on the wire and an object of its own once parsed. Empty when the bytes are
// no sequence of fields; the bytes unchanged when nothing was over.
std::optional<std::string> BoundLoginLists(const std::string& blob) {
    namespace pb = google::protobuf;
    std::array<std::size_t, kLoginLists.size()> counts{};
    std::string kept;
    bool cut = false;
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(blob.data()),
                                static_cast<int>(blob.size()));
    while (true) {
        const int start = in.CurrentPosition();
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0) {
            break;
        }
        if (!pb::internal::WireFormatLite::SkipField(&in, tag)) {
            return std::nullopt;
        }
        const int end = in.CurrentPosition();
        const std::uint32_t number = pb::internal::WireFormatLite::GetTagFieldNumber(tag);
        const auto list = std::find(kLoginLists.begin(), kLoginLists.end(), number);
        bool keep = true;
        if (list != kLoginLists.end()) {
            std::size_t& count = counts[static_cast<std::size_t>(list - kLoginLists.begin())];
            keep = ++count <= kMaxLoginListEntries;
        }
        if (!keep && !cut) {
            cut = true;
            kept.assign(blob, 0, static_cast<std::size_t>(start));
        } else if (keep && cut) {
            kept.append(blob, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        }
    }
    // A tag of 0 ends the walk at the end of the bytes, or at a bad tag.
    if (in.CurrentPosition() != static_cast<int>(blob.size())) {
        return std::nullopt;
    }
    if (!cut) {
        return blob;
    }
    LOG_WARNING(Log, "Login reply lists {} friends, {} and {} friend requests and {} blocked users: "
                "the first {} of each are taken", counts[0], counts[1], counts[2], counts[3],
                kMaxLoginListEntries);
    return kept;
}

// Moves the strings of a repeated field out of the message.
std::vector<std::string> TakeStrings(google::protobuf::RepeatedPtrField<std::string>& field) {
    return {std::make_move_iterator(field.begin()), std::make_move_iterator(field.end())};
}

LarkNetState StateOfLoginError(ErrorType error) {
    if (error >= 6 && error <= 9) {
        return static_cast<LarkNetState>(error);
    }
    return LarkNetState::LoginRejected;
}

} // namespace

void LarkNetClient::SendLogin() {
    larknet::LoginRequest request;
    request.set_npid(npid);
    request.set_password(password);
    if (!token.empty()) {
        request.set_token(token);
    }
    request.set_title_id(title_id);
    request.set_title_name(title_name);
    request.set_appear_offline(appear_offline);
    const std::uint64_t id = next_packet_id.fetch_add(1);
    if (!SendAll(BuildPacket(CommandType::Login, id, MakeProtoPayload(request)))) {
        LOG_ERROR(Log, "LarkNet: Failed to send Login packet");
        state = LarkNetState::Disconnected;
        return;
    }
    LOG_INFO(Log, "Login packet sent for '{}'", npid);
}

void LarkNetClient::FinishLogin() {
    login_finished = true;
    Raise(login_done);
}

void LarkNetClient::HandleLoginReply(const std::vector<std::uint8_t>& body) {
    LoginResult result;
    bool usable = false;
    if (body.empty()) {
        result.error = 1;
        LOG_ERROR(Log, "Empty Login reply");
    } else if (body[0] != 0) {
        result.error = body[0];
        state = StateOfLoginError(result.error);
        LOG_ERROR(Log, "Login rejected error code {}", result.error);
        FinishLogin();
        DoDisconnect();
    } else {
        const std::string blob = ExtractBlob(body, 1);
        const std::optional<std::string> bounded =
            blob.empty() ? std::nullopt : BoundLoginLists(blob);
        // The message lives only while its contents are moved out: the reply's
        // lists are held once, in the result, and the friend list then in the
        // client.
        larknet::LoginReply reply;
        usable = bounded && reply.ParseFromString(*bounded);
        if (!usable) {
            result.error = 1;
            LOG_ERROR(Log, "Failed to parse LoginReply proto");
        } else {
            result.avatar_url = std::move(*reply.mutable_avatar_url());
            result.user_id = reply.user_id();
            result.friends.reserve(static_cast<std::size_t>(reply.friends_size()));
            for (auto& entry : *reply.mutable_friends()) {
                result.friends.push_back({std::move(*entry.mutable_npid()), entry.online()});
            }
            result.friend_requests_sent = TakeStrings(*reply.mutable_friend_requests_sent());
            result.friend_requests_received = TakeStrings(*reply.mutable_friend_requests_received());
            result.blocked = TakeStrings(*reply.mutable_blocked());
        }
    }

    if (usable) {
        avatar_url = result.avatar_url;
        user_id = result.user_id;
        const std::size_t friend_count = result.friends.size();
        {
            std::scoped_lock lock{friends_mutex};
            // The listener gets its own copy only when there is one.
            friends = on_login_result ? result.friends : std::move(result.friends);
        }
        authenticated = true;
        LOG_INFO(Log, "Logged in npid='{}' userId={} friends={}", npid, result.user_id, friend_count);
        const std::uint64_t id = SubmitRequest(CommandType::GetToken, {});
        LOG_DEBUG(Log, "GetToken request fired pkt_id={}", id);
    } else if (result.error == 1 && (body.empty() || body[0] == 0)) {
        state = LarkNetState::ProtocolError;
        FinishLogin();
        DoDisconnect();
    }

    if (on_login_result) {
        on_login_result(result);
    }
}

void LarkNetClient::HandleGetTokenReply(const std::vector<std::uint8_t>& body) {
    // The token is asked for after the login; one that comes before is no answer.
    if (!authenticated) {
        LOG_WARNING(Log, "GetToken reply before the login: ignored");
        return;
    }
    if (body.empty()) {
        LOG_ERROR(Log, "Empty GetToken reply");
    } else if (body[0] != 0) {
        LOG_WARNING(Log, "GetToken returned error={} \u2014 WebAPI calls will be unauthenticated",
                    body[0]);
    } else {
        larknet::GetTokenReply reply;
        const std::string blob = ExtractBlob(body, 1);
        if (!blob.empty() && reply.ParseFromString(blob)) {
            {
                std::scoped_lock lock{token_mutex};
                bearer_token = reply.token();
            }
            LOG_INFO(Log, "Bearer token captured ({} chars) for accountID={} canonical npid='{}'",
                     reply.token().size(), reply.account_id(), Common::LogText(reply.npid()));
        } else {
            LOG_ERROR(Log, "Failed to parse GetTokenReply proto");
        }
    }
    RequestServerFeatures();
}

void LarkNetClient::HandleServerFeaturesReply(const std::vector<std::uint8_t>& body) {
    // The features reply completes a login; before the login it completes nothing.
    if (!authenticated) {
        LOG_WARNING(Log, "GetServerFeatures reply before the login: ignored");
        return;
    }
    bool enabled = false;
    bool defaulted = true;
    if (!body.empty() && body[0] != 0) {
        LOG_WARNING(Log, "GetServerFeatures returned error={} - assuming Matching2 disabled",
                    body[0]);
    } else if (!body.empty()) {
        larknet::ServerFeaturesReply reply;
        const std::string blob = ExtractBlob(body, 1);
        if (!blob.empty() && reply.ParseFromString(blob)) {
            enabled = reply.matching2_enabled();
            defaulted = false;
        }
    }
    matching2_enabled = enabled;
    LOG_INFO(Log, "Server features: matching2_enabled={}{}", enabled ? "true" : "false",
             defaulted ? " (defaulted)" : "");
    FinishLogin();
}

} // namespace LarkNet
