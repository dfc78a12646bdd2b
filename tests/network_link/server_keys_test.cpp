// Where the server link's key comes from: the setting, the key stored for the
// server in the user folder, or the first cookie of an attempt, and what a
// cookie with another key gets.

#include <arpa/inet.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "emulator/core/libraries/network/link/server_keys.h"
#include "network_link/relay_end.h"
#include "support/temp_dir.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
using LinkAuth::Client;
using LinkAuth::ServerKeyRules;
using LinkAuth::ServerKeyStore;
using LinkTest::CookieOf;
using LinkTest::KeyOf;

std::string Joined(const std::vector<LinkAuth::KeyNotice>& notices) {
    std::string out;
    for (const auto& notice : notices) {
        out += notice.text + "\n";
    }
    return out;
}

// The server link's part of a configure: the plan, then reset and pin.
std::string Configure(ServerKeyRules& rules, Client& client, const std::string& server,
                      std::string_view key_text = "") {
    auto plan = rules.Configure(server, key_text);
    client.Reset();
    if (plan.pin) {
        client.PinServerKey(*plan.pin);
    }
    return Joined(plan.notices);
}

TEST(ServerKeys, ServerTextIsAddressAndPort) {
    EXPECT_EQ(LinkAuth::ServerText(htonl(0x7F000001), htons(31313)), "127.0.0.1:31313");
    EXPECT_EQ(LinkAuth::ServerText(htonl(0x0A0B0C0D), htons(1)), "10.11.12.13:1");
}

TEST(ServerKeys, DefaultStoreIsInTheUserFolder) {
    EXPECT_EQ(ServerKeyStore::DefaultFile(),
              Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "server_keys.txt");
}

TEST(ServerKeys, StoreKeepsOneLinePerServerAndOtherLinesAsTheyAre) {
    QmTest::TempDir dir;
    const ServerKeyStore store{dir / "keys.txt"};
    EXPECT_FALSE(store.Find("1.2.3.4:5").has_value());
    ASSERT_TRUE(store.Remember("1.2.3.4:5", KeyOf(0x11)));
    {
        std::ofstream out(dir / "keys.txt", std::ios::app);
        out << "a line of another form\n";
    }
    ASSERT_TRUE(store.Remember("5.6.7.8:9", KeyOf(0x22)));
    ASSERT_TRUE(store.Remember("1.2.3.4:5", KeyOf(0x33)));
    EXPECT_EQ(store.Find("1.2.3.4:5"), KeyOf(0x33));
    EXPECT_EQ(store.Find("5.6.7.8:9"), KeyOf(0x22));
    EXPECT_FALSE(store.Find("1.2.3.4").has_value());
    EXPECT_EQ(QmTest::ReadFile(dir / "keys.txt"), "1.2.3.4:5 " + LinkAuth::HexOf(KeyOf(0x33)) +
                                          "\na line of another form\n5.6.7.8:9 " +
                                          LinkAuth::HexOf(KeyOf(0x22)) + "\n");
    // Written whole through a temporary name: nothing else is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST(ServerKeys, StoreThatCannotBeWrittenLeavesNothingHalfWritten) {
    QmTest::TempDir dir;
    const ServerKeyStore store{dir / "missing-folder" / "keys.txt"};
    EXPECT_FALSE(store.Remember("1.2.3.4:5", KeyOf(0x11)));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    // A file that is there stays as it was when it cannot be replaced.
    const ServerKeyStore kept{dir / "keys.txt"};
    ASSERT_TRUE(kept.Remember("1.2.3.4:5", KeyOf(0x11)));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool replaced = kept.Remember("1.2.3.4:5", KeyOf(0x22));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    if (!replaced) {  // root writes into read-only folders
        EXPECT_EQ(kept.Find("1.2.3.4:5"), KeyOf(0x11));
    }
}

// First contact: the first cookie's key is taken, the welcome proves it and it
// is stored; the next attempt pins it, and a cookie with another key is
// ignored with a message that names the setting.
TEST(ServerKeys, FirstTrustedKeyPinsTheServerFromThenOn) {
    QmTest::TempDir dir;
    ServerKeyRules rules{ServerKeyStore{dir / "keys.txt"}};
    LinkTest::RelayEnd server{KeyOf(0x33)};
    Client client;
    EXPECT_NE(Configure(rules, client, "127.0.0.1:4000").find("its first cookie's is taken"),
              std::string::npos);
    EXPECT_EQ(rules.TakeCookie(client, CookieOf(1), server.PublicKey()).result, Client::CookieResult::Stored);
    const auto ignored = rules.TakeCookie(client, CookieOf(2), KeyOf(0x66));
    EXPECT_EQ(ignored.result, Client::CookieResult::KeyIgnored);
    EXPECT_EQ(ignored.notices.size(), 1u);
    EXPECT_TRUE(rules.TakeCookie(client, CookieOf(2), KeyOf(0x67)).notices.empty()) << "one line per attempt";

    const std::string trusted = Joined(rules.Trusted(server.PublicKey()));
    EXPECT_NE(trusted.find("trusted on first use"), std::string::npos) << trusted;
    EXPECT_EQ(rules.Store().Find("127.0.0.1:4000"), server.PublicKey());

    EXPECT_NE(Configure(rules, client, "127.0.0.1:4000").find("stored for 127.0.0.1:4000"), std::string::npos);
    EXPECT_TRUE(client.Pinned());
    EXPECT_EQ(rules.KeySource(), ServerKeyRules::Source::Stored);
    const auto refused = rules.TakeCookie(client, CookieOf(3), KeyOf(0x66));
    EXPECT_EQ(refused.result, Client::CookieResult::KeyRefused);
    ASSERT_EQ(refused.notices.size(), 1u);
    EXPECT_EQ(refused.notices[0].level, Common::Log::Level::Error);
    EXPECT_NE(refused.notices[0].text.find(LinkAuth::kServerKeySetting), std::string::npos);
    EXPECT_NE(refused.notices[0].text.find("keys.txt"), std::string::npos);
    EXPECT_FALSE(client.CurrentCookie().has_value()) << "the other key's cookie was used";
    EXPECT_TRUE(rules.TakeCookie(client, CookieOf(3), KeyOf(0x66)).notices.empty());
    EXPECT_EQ(rules.TakeCookie(client, CookieOf(4), server.PublicKey()).result, Client::CookieResult::Stored);

    // Another server has a line of its own.
    Configure(rules, client, "127.0.0.1:4001");
    EXPECT_FALSE(client.Pinned());
}

TEST(ServerKeys, SettingPinsOverTheStore) {
    QmTest::TempDir dir;
    ServerKeyRules rules{ServerKeyStore{dir / "keys.txt"}};
    ASSERT_TRUE(rules.Store().Remember("127.0.0.1:4000", KeyOf(0x11)));
    Client client;
    const std::string text = LinkAuth::HexOf(KeyOf(0x22));
    EXPECT_NE(Configure(rules, client, "127.0.0.1:4000", text).find("from the launcher"), std::string::npos);
    EXPECT_EQ(client.ServerKey(), KeyOf(0x22));
    const auto refused = rules.TakeCookie(client, CookieOf(1), KeyOf(0x11));
    EXPECT_EQ(refused.result, Client::CookieResult::KeyRefused);
    EXPECT_NE(Joined(refused.notices).find(LinkAuth::kServerKeySetting), std::string::npos);
    // A text that is no key warns and falls back to the stored key.
    const std::string bad = Configure(rules, client, "127.0.0.1:4000", "not-a-key");
    EXPECT_NE(bad.find("'not-a-key' is not a server key"), std::string::npos) << bad;
    EXPECT_EQ(client.ServerKey(), KeyOf(0x11));
}

} // namespace
