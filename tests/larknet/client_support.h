#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "emulator/larknet/client.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "larknet/fake_service.h"
#include "support/test_time.h"

namespace LarkNetTest {

/// Short pauses between attempts. A service that answers sends its
/// ServerInfo at once, but a busy machine may run its thread late: the wait
/// for it is long enough not to count as silence there.
inline LarkNet::ClientTimings FastTimings() {
    LarkNet::ClientTimings timings;
    timings.server_info_timeout_ms = 2000;
    timings.first_retry_delay_ms = 10;
    timings.max_retry_delay_ms = 40;
    timings.pause_step_ms = 5;
    return timings;
}

inline constexpr const char* Password = "s3cret-Pass";
inline constexpr const char* LoginToken = "login-T0ken";
inline constexpr const char* BearerToken = "bearer-XYZ-123";

/// A service that accepts the login and answers the token and feature requests.
inline FakeScript LoginScript() {
    FakeScript script;
    larknet::LoginReply login;
    login.set_avatar_url("https://avatars.example/lark.png");
    login.set_user_id(4242);
    auto* ally = login.add_friends();
    ally->set_npid("ally");
    ally->set_online(true);
    login.add_friends()->set_npid("bob");
    login.add_blocked("troll");
    script.replies[0] = ReplyBody(0, login);
    larknet::GetTokenReply token;
    token.set_token(BearerToken);
    token.set_account_id(99);
    token.set_npid("Lark_User");
    script.replies[39] = ReplyBody(0, token);
    larknet::ServerFeaturesReply features;
    features.set_matching2_enabled(true);
    script.replies[12] = ReplyBody(0, features);
    return script;
}

/// The binary layout of a web-API push event: texts and 32-bit values.
class PushEventWriter {
public:
    PushEventWriter& Text(const std::string& text) {
        return Length(static_cast<std::uint32_t>(text.size())).Raw(text);
    }
    PushEventWriter& Length(std::uint32_t value) { return U32(value); }
    PushEventWriter& U32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    PushEventWriter& Raw(const std::string& raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
    Bytes bytes;
};

/// For a service that stays silent on purpose: its silence is waited for
/// briefly, once per attempt.
inline LarkNet::ClientTimings SilenceTimings(int wait_ms = 100) {
    LarkNet::ClientTimings timings = FastTimings();
    timings.server_info_timeout_ms = wait_ms;
    return timings;
}

inline void StartClient(LarkNet::LarkNetClient& client, std::uint16_t port,
                        const std::string& host = "127.0.0.1",
                        const LarkNet::ClientTimings& timings = FastTimings()) {
    client.SetTimings(timings);
    client.SetTitle("CUSA00001", "Quillmoor");
    client.Start(host, port, "lark_user", Password, LoginToken);
}

/// Polls a condition until it holds or the test gives up.
template <typename Condition>
bool Eventually(Condition condition) {
    return QmTest::PollUntil(condition, std::chrono::milliseconds(5));
}

// WaitForAuthenticated may return as soon as the login reply is taken, before
// the token and features replies that end the sign-in; with the fake's login
// script the sequence is over once Matching2 reads enabled.
inline bool SignedIn(LarkNet::LarkNetClient& client) {
    return client.WaitForAuthenticated() == LarkNet::LarkNetState::None &&
           Eventually([&] { return client.IsMatching2Enabled(); });
}

} // namespace LarkNetTest
