// The login sequence of a new connection: Login, then GetToken, then
// GetServerFeatures, whose reply completes the sign-in.

#include "common/logging/log.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace LarkNet {

namespace {

constexpr const char* Log = "LarkNet";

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
    larknet::LoginReply reply;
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
        usable = !blob.empty() && reply.ParseFromString(blob);
        if (!usable) {
            result.error = 1;
            LOG_ERROR(Log, "Failed to parse LoginReply proto");
        }
    }

    if (usable) {
        result.avatar_url = reply.avatar_url();
        result.user_id = reply.user_id();
        for (const auto& entry : reply.friends()) {
            result.friends.push_back({entry.npid(), entry.online()});
        }
        result.friend_requests_sent.assign(reply.friend_requests_sent().begin(),
                                           reply.friend_requests_sent().end());
        result.friend_requests_received.assign(reply.friend_requests_received().begin(),
                                               reply.friend_requests_received().end());
        result.blocked.assign(reply.blocked().begin(), reply.blocked().end());
        avatar_url = result.avatar_url;
        user_id = result.user_id;
        {
            std::scoped_lock lock{friends_mutex};
            friends = result.friends;
        }
        authenticated = true;
        LOG_INFO(Log, "Logged in npid='{}' userId={} friends={}", npid, result.user_id,
                 result.friends.size());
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
                     reply.token().size(), reply.account_id(), reply.npid());
        } else {
            LOG_ERROR(Log, "Failed to parse GetTokenReply proto");
        }
    }
    RequestServerFeatures();
}

void LarkNetClient::HandleServerFeaturesReply(const std::vector<std::uint8_t>& body) {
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
