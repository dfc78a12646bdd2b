// NpHandler's reading of the service address and key, and its NP
// communication ids from the game's npbind.dat.

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_handler.h"
#include "gpu/shim/net_glue.h"
#include "np/np_rig.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Libraries::Np::NpHandler;
using QmTest::ScopedEnv;

// One setting and what parsing must make of it. warns covers only the message about an invalid
// port number; some cases use a default port silently.
struct AddressCase {
    const char* text;  ///< null: unset
    const char* host;
    u16 port;
    bool warns;
};

class ServerAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, SplitsAtTheLastColon) {
    const AddressCase& c = GetParam();
    ScopedEnv env("QM_LARKNET_SERVER", c.text);
    NpHandler handler;
    // Started after the handler is built, so the log holds only what the parsing writes.
    testing::internal::CaptureStderr();
    const auto [host, port] = handler.ParseServerAddress();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(NpTest::Count(log, "is not a valid number; using default 31313"), c.warns ? 1 : 0) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddress,
    testing::Values(AddressCase{nullptr, "127.0.0.1", 31314, false},
                    AddressCase{"", "127.0.0.1", 31314, false},
                    AddressCase{"lark.example:4000", "lark.example", 4000, false},
                    AddressCase{"lark.example:abc", "lark.example", 31313, true},
                    AddressCase{"lark.example", "lark.example", 31313, false},
                    AddressCase{"[::1]:5000", "[::1]", 5000, false},
                    AddressCase{"lark.example: +42x", "lark.example", 42, false},
                    AddressCase{"lark.example:65535", "lark.example", 65535, false},
                    // Beyond the 16-bit range or not a port at all: a 16-bit cut would
                    // name another port (70000 would be 4464).
                    AddressCase{"lark.example:70000", "lark.example", 31313, true},
                    AddressCase{"lark.example:-1", "lark.example", 31313, true},
                    AddressCase{"lark.example:0", "lark.example", 31313, true},
                    AddressCase{"lark.example:99999999999", "lark.example", 31313, true}));

TEST(ServerKey, ARemoteServerWithoutAKeyGetsOneWarningNamingTheSetting) {
    // The fake transport is shared by the cases of this program, so each sets the fields it
    // depends on.
    NpTest::FakeTransport().bridge_port = 0;  // nothing is reached beyond the link set-up
    NpTest::FakeTransport().transport_ok = true;
    ScopedEnv server("QM_LARKNET_SERVER", "10.20.30.40:31314");
    ScopedEnv key("QM_LARKNET_SERVER_KEY", nullptr);
    NpHandler handler;
    // Must come before the first connect, which would otherwise go to the process's own transport.
    handler.SetNetCalls(NpTest::FakeNetCalls());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler.ConnectUserById(1));
    // The second attempt is the point: it fails in the same way but must not repeat the warning.
    EXPECT_FALSE(handler.ConnectUserById(1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NpTest::Count(log, "set QM_LARKNET_SERVER_KEY"), 1) << log;
    {
        NpTest::Transport& t = NpTest::FakeTransport();
        std::scoped_lock lock{t.mutex};
        EXPECT_EQ(t.last.server_ipv4, htonl(0x0A141E28));
    }
}

TEST(ServerKey, APinnedKeyOrALoopbackServerGetsNoWarning) {
    NpTest::FakeTransport().bridge_port = 0;
    NpTest::FakeTransport().transport_ok = true;
    // Declared outside the loop because the table below keeps a pointer into it.
    const std::string pinned(64, 'a');
    for (const auto& [server_text, key_text] :
         {std::pair<const char*, const char*>{"10.20.30.40:31314", pinned.c_str()},
          std::pair<const char*, const char*>{"127.0.0.1:31314", nullptr}}) {
        ScopedEnv server("QM_LARKNET_SERVER", server_text);
        ScopedEnv key("QM_LARKNET_SERVER_KEY", key_text);
        NpHandler handler;
        handler.SetNetCalls(NpTest::FakeNetCalls());
        testing::internal::CaptureStderr();
        // With bridge port 0 the connect fails in both cases; what counts is the log and the key
        // handed to the link.
        EXPECT_FALSE(handler.ConnectUserById(1));
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("QM_LARKNET_SERVER_KEY"), std::string::npos);
        NpTest::Transport& t = NpTest::FakeTransport();
        std::scoped_lock lock{t.mutex};
        EXPECT_EQ(t.last.server_key, key_text != nullptr ? key_text : "");
    }
}

TEST(ServerKey, AnUnresolvableHostHasNoServerLink) {
    // The text splits well into host and port, as the address cases show, but the link takes an
    // IPv4 address and this host has none.
    ScopedEnv server("QM_LARKNET_SERVER", "[::1]:5000");
    NpTest::FakeTransport().link_calls = 0;
    NpHandler handler;
    handler.SetNetCalls(NpTest::FakeNetCalls());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler.ConnectUserById(1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("user_id=1 no server link to [::1]:5000"),
              std::string::npos);
    // No link may even be tried; the counter was set to 0 above because it is shared.
    EXPECT_EQ(NpTest::FakeTransport().link_calls, 0);
}

// Writes 128 zero bytes and then one record for each id: 00 10, a two-byte length with the high
// byte first, and the text. "NPWR1" becomes 00 10 00 05 and five characters. The high length byte
// is fixed at 0, so an id must stay below 256 characters.
void WriteNpBind(const std::filesystem::path& folder, const std::vector<std::string>& ids) {
    std::filesystem::create_directories(folder / "sce_sys");
    std::string bytes(128, '\0');
    for (const std::string& id : ids) {
        bytes += '\0';
        bytes += '\x10';
        bytes += '\0';
        bytes += static_cast<char>(id.size());
        bytes += id;
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a handler reads it.
    std::ofstream(folder / "sce_sys" / "npbind.dat", std::ios::binary) << bytes;
}

TEST(NpCommId, AnOutOfRangeLabelFallsBackToTheFirstEntryPaddedToTwelve) {
    QmTest::TempDir dir;
    // One id shorter and one longer than twelve: "NPWR1" gets seven NULs, and "NPWR0000002_00"
    // loses its last two characters.
    WriteNpBind(dir.path(), {"NPWR1", "NPWR0000002_00"});
    Core::Emulator::SetGame(dir.path().string().c_str(), "CUSA99901", "Quillmoor", "01.00");
    NpHandler handler;
    testing::internal::CaptureStderr();
    // The explicit length keeps the NULs, which a plain literal would lose at the first one.
    EXPECT_EQ(handler.GetNpCommId(-1), std::string("NPWR1\0\0\0\0\0\0\0", 12));
    // With two entries the labels 0 and 1 are in range, so 2 is the first one past the end.
    EXPECT_EQ(handler.GetNpCommId(2), std::string("NPWR1\0\0\0\0\0\0\0", 12));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NpTest::Count(log, "falling back to index 0"), 2) << log;
    EXPECT_NE(log.find("service_label=-1 >= npbind entry count 2"), std::string::npos);
    EXPECT_EQ(handler.GetNpCommId(1), "NPWR0000002_");
    // The NUL padding does not make a short id invalid.
    EXPECT_TRUE(Libraries::Np::IsValidNpCommId(handler.GetNpCommId(0)));
}

TEST(NpCommId, NoEntriesGiveTwelveNulsWithoutAWarning) {
    QmTest::TempDir dir;
    Core::Emulator::SetGame(dir.path().string().c_str(), "CUSA99901", "Quillmoor", "01.00");
    NpHandler handler;
    testing::internal::CaptureStderr();
    // The label is out of range here too, but there is no entry 0 to fall back to, hence no
    // warning.
    const std::string id = handler.GetNpCommId(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("falling back"), std::string::npos);
    // The result keeps its length of twelve even without an entry, so callers must test it with
    // IsValidNpCommId and not for being empty.
    EXPECT_EQ(id, std::string(12, '\0'));
    EXPECT_FALSE(Libraries::Np::IsValidNpCommId(id));
    EXPECT_FALSE(Libraries::Np::IsValidNpCommId(""));
}

} // namespace
