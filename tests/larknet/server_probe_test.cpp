// The server probe against the fake service and against a port without a
// listener, all on 127.0.0.1.

#include <cstring>

#include <gtest/gtest.h>

#include "emulator/larknet/server_probe.h"
#include "larknet/client_support.h"

namespace LarkNetTest {
namespace {

using LarkNet::ProbeStatus;

// Long enough that a fake service starved on a loaded machine still answers
// within it; only the silent case waits it out.
constexpr std::uint32_t kTimeoutMs = 3000;

// One scripted handshake and what the probe must make of it. The version is 0 wherever none could
// be read, and line is only a part of the expected log text.
struct ProbeCase {
    const char* name;
    FirstPacket first;
    // The version is read from the first four bytes, low byte first: {2, 0, 0, 0, 9} gives 2 and
    // the fifth byte changes nothing. Fewer than four bytes, as in {1, 0, 0}, count as no version
    // field and still leave the server reachable.
    Bytes server_info_body;
    ProbeStatus status;
    std::uint32_t version;
    const char* line;
};

class ServerProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(ServerProbe, ReportsTheHandshake) {
    const ProbeCase& c = GetParam();
    FakeScript script;
    script.first = c.first;
    script.server_info_body = c.server_info_body;
    FakeService service(script);
    // The capture starts after the service is up and ends before the first check, so the log holds
    // what was written during the probe and failure messages still reach the real stderr.
    testing::internal::CaptureStderr();
    const LarkNet::ProbeResult result = LarkNet::ProbeServer("127.0.0.1", service.Port(), kTimeoutMs);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.server_version, c.version);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // Nothing is sent, and the connection is closed.
    EXPECT_TRUE(service.WaitForPeerClose());
    // Asked after the wait for the close, when no more bytes can come from the probe, so an empty
    // list is final.
    EXPECT_TRUE(service.WaitForRequests(0).empty());
}

// Each name becomes part of a test name, so it must be unique and made of letters and digits. The
// oversize total, 8388609, is 8 MiB plus one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerProbe,
    testing::Values(
        ProbeCase{"VersionOne", FirstPacket::ServerInfo, {1, 0, 0, 0}, ProbeStatus::Reachable, 1,
                  "is reachable (protocol v1)"},
        ProbeCase{"NoVersionField", FirstPacket::ServerInfo, {}, ProbeStatus::Reachable, 0,
                  "is reachable (no version field in ServerInfo)"},
        ProbeCase{"ThreeBytes", FirstPacket::ServerInfo, {1, 0, 0}, ProbeStatus::Reachable, 0,
                  "is reachable (no version field in ServerInfo)"},
        ProbeCase{"VersionTwo", FirstPacket::ServerInfo, {2, 0, 0, 0, 9}, ProbeStatus::VersionMismatch,
                  2, "protocol version mismatch (server v2, ours v1)"},
        ProbeCase{"Silent", FirstPacket::Silence, {}, ProbeStatus::BadHandshake, 0,
                  "reachable but no ServerInfo header received"},
        ProbeCase{"WrongType", FirstPacket::WrongType, {}, ProbeStatus::BadHandshake, 0,
                  "sent packet type 01 instead of ServerInfo"},
        ProbeCase{"Oversize", FirstPacket::Oversize, {}, ProbeStatus::BadHandshake, 0,
                  "sent corrupt ServerInfo (total_sz=8388609)"},
        ProbeCase{"Undersize", FirstPacket::Undersize, {}, ProbeStatus::BadHandshake, 0,
                  "sent corrupt ServerInfo (total_sz=14)"},
        ProbeCase{"BodyCut", FirstPacket::CutServerInfo, {}, ProbeStatus::BadHandshake, 0,
                  "ServerInfo payload read failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerProbeReach, PortWithoutListenerIsUnreachable) {
    std::uint16_t port = 0;
    {
        // The listener lends a port number that was free a moment ago. Its scope ends before the
        // probe starts, so nothing listens there any more; the number has to be copied out first.
        Platform::LoopbackListener listener;
        ASSERT_TRUE(listener.Listen());
        port = listener.Port();
    }
    testing::internal::CaptureStderr();
    const auto result = LarkNet::ProbeServer("127.0.0.1", port, kTimeoutMs);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status, ProbeStatus::Unreachable);
    EXPECT_EQ(result.server_version, 0u);
    EXPECT_NE(log.find("probe: server 127.0.0.1:" + std::to_string(port) +
                       " is unreachable (timeout " + std::to_string(kTimeoutMs) + " ms)"),
              std::string::npos)
        << log;
}

// An empty host gives the same status as a failed connection, so only the log line tells the two
// apart.
TEST(ServerProbeReach, EmptyHostIsNotProbed) {
    testing::internal::CaptureStderr();
    const auto empty = LarkNet::ProbeServer("", 31313, kTimeoutMs);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty.status, ProbeStatus::Unreachable);
    EXPECT_NE(log.find("probe skipped: empty larkNet host"), std::string::npos);
}

TEST(ServerProbeReach, ResultPacksStatusInTheLowHalf) {
    const LarkNet::ProbeResult result{ProbeStatus::VersionMismatch, 2};
    std::uint64_t packed = 0;
    std::memcpy(&packed, &result, sizeof(packed));
    // With the status in the first four bytes and the version in the next four, a little-endian
    // load gives 0x0000000200000002. This also pins VersionMismatch to the value 2, so renumbering
    // the enum fails here.
    EXPECT_EQ(packed, (std::uint64_t{2} << 32) | 2u);
}

} // namespace
} // namespace LarkNetTest
