// Messages built by the client checked byte for byte against protoc's own
// encoding of the same text form.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "emulator/larknet/schema/larknet.pb.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

std::optional<std::string> ProtocEncode(const std::string& type, const std::string& text) {
    QmTest::TempDir dir;
    const auto input = dir / "message.txt";
    QmTest::WriteFile(input, text);
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" --encode=\"$3\" larknet.proto < \"$4\"",
         "sh", std::getenv("QM_PROTOC"), std::getenv("QM_LARKNET_PROTO_DIR"), type,
         input.string()});
    if (result.exit_code != 0) {
        ADD_FAILURE() << "protoc --encode=" << type << " failed: " << result.err;
        return std::nullopt;
    }
    return result.out;
}

TEST(Schema, LoginRequestWithoutTokenOrAppearOffline) {
    larknet::LoginRequest request;
    request.set_npid("lark_user");
    request.set_password("pw");
    request.set_title_id("CUSA00001");
    request.set_title_name("Quillmoor");
    const std::string bytes = request.SerializeAsString();
    EXPECT_EQ(bytes, ProtocEncode("larknet.LoginRequest",
                                  "npid: 'lark_user' password: 'pw' title_id: 'CUSA00001' "
                                  "title_name: 'Quillmoor'"));
    // An empty token and a false choice are not written at all.
    request.set_token("");
    request.set_appear_offline(false);
    EXPECT_EQ(request.SerializeAsString(), bytes);
}

TEST(Schema, LoginReplyWithFriends) {
    larknet::LoginReply reply;
    reply.set_avatar_url("https://a/b.png");
    reply.set_user_id(0x1234567890ULL);
    auto* entry = reply.add_friends();
    entry->set_npid("ally");
    entry->set_online(true);
    entry->set_presence(std::string("\x00\xff", 2));
    reply.add_friends()->set_npid("bob");
    reply.add_friend_requests_sent("c");
    reply.add_friend_requests_received("d");
    reply.add_blocked("e");
    reply.add_blocked("f");
    EXPECT_EQ(reply.SerializeAsString(),
              ProtocEncode("larknet.LoginReply",
                           "avatar_url: 'https://a/b.png' user_id: 78187493520 "
                           "friends { npid: 'ally' online: true presence: '\\000\\377' } "
                           "friends { npid: 'bob' } friend_requests_sent: 'c' "
                           "friend_requests_received: 'd' blocked: 'e' blocked: 'f'"));
}

TEST(Schema, SmallMessagesMatchProtoc) {
    larknet::GetTokenReply token;
    token.set_token("t0k");
    token.set_account_id(7);
    token.set_npid("canon");
    EXPECT_EQ(token.SerializeAsString(),
              ProtocEncode("larknet.GetTokenReply", "token: 't0k' account_id: 7 npid: 'canon'"));
    larknet::SetAppearOfflineRequest offline;
    offline.set_appear_offline(true);
    EXPECT_EQ(offline.SerializeAsString(),
              ProtocEncode("larknet.SetAppearOfflineRequest", "appear_offline: true"));
    larknet::NotifyFriendStatus status;
    status.set_npid("x");
    status.set_online(true);
    status.set_stamp(1ULL << 40);
    EXPECT_EQ(status.SerializeAsString(),
              ProtocEncode("larknet.NotifyFriendStatus", "npid: 'x' online: true stamp: 1099511627776"));
    larknet::RegistrationRequest registration;
    registration.set_email("a@b");
    registration.set_secret_key("k");
    EXPECT_EQ(registration.SerializeAsString(),
              ProtocEncode("larknet.RegistrationRequest", "email: 'a@b' secret_key: 'k'"));
}

TEST(Schema, UserIdKindNames) {
    EXPECT_EQ(larknet::MatchingUserIdKind_Name(larknet::MATCHING_USER_ID_ACCOUNT_ID),
              "MATCHING_USER_ID_ACCOUNT_ID");
    EXPECT_EQ(larknet::MatchingUserIdKind_Name(static_cast<larknet::MatchingUserIdKind>(7)), "");
    larknet::MatchingUserIdKind kind{};
    EXPECT_TRUE(larknet::MatchingUserIdKind_Parse("MATCHING_USER_ID_ONLINE_ID", &kind));
    EXPECT_EQ(kind, larknet::MATCHING_USER_ID_ONLINE_ID);
    EXPECT_FALSE(larknet::MatchingUserIdKind_Parse("ACCOUNT_ID", &kind));
}

TEST(Schema, EmptyLoginReplyParsesToNoFriends) {
    larknet::LoginReply reply;
    ASSERT_TRUE(reply.ParseFromString(""));
    EXPECT_EQ(reply.friends_size(), 0);
}

TEST(Schema, InvalidUtf8FailsToParse) {
    // field 1 (npid), length 1, byte 0xFF
    larknet::NotifyFriendStatus status;
    EXPECT_FALSE(status.ParseFromString(std::string("\x0a\x01\xff", 3)));
}

} // namespace
