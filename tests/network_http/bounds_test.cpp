// The exchange against a hostile server on 127.0.0.1, plain and over TLS:
// status lines of 40 KB and 1 MB, 200 MB of headers, one 64 MiB header
// line, two million interim answers, 64 MiB chunk-size and trailer lines and
// a server that drips its answer. Each ends in the library's code with one
// line naming the host and the bound; the answers just inside each bound
// still arrive whole. The server makes its bytes as it writes them, so each
// case costs what the client reads before it stops.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http_bounds.h"
#include "emulator/core/libraries/network/http/http_exchange.h"
#include "network_http/log_capture.h"
#include "network_http/test_certificates.h"
#include "network_http/wire_server.h"

namespace Libraries::Http {
namespace {
namespace bounds_test {

constexpr s32 kPastBound = static_cast<s32>(0x80431081);
constexpr s32 kTimedOut = static_cast<s32>(0x80431068);

std::string HostileScript() {
    const char* source = std::getenv("QM_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") +
           "/tests/network_http/hostile_http_server.py";
}

struct Case {
    const char* name;
    std::string path;
    s32 code;          ///< 0: the answer arrives
    std::string line;  ///< the reason of the failure line; "" when the answer arrives
    u64 header_max = 0;      ///< the game's response-header maximum (0: none set)
    u32 recv_timeout_us = 0;
};

std::vector<Case> Cases() {
    const std::string status_bound = fmt::format("status line past {} bytes", kMaxStatusLineBytes);
    const std::string head_bound =
        fmt::format("response head past {} bytes", kDefaultResponseHeaderMax);
    const std::string trailer_bound = fmt::format("trailer past {} bytes", kMaxTrailerBytes);
    // "HTTP/1.1 200 " and CR LF around the reason.
    const u64 longest_reason = kMaxStatusLineBytes - 15;
    return {
        {"a status line of 40 KB", "/status/40000", kPastBound, status_bound},
        {"a status line of 1 MB", "/status/1048576", kPastBound, status_bound},
        {"a status line at its bound", fmt::format("/status/{}", longest_reason), 0, "", 16384},
        {"a status line one byte past", fmt::format("/status/{}", longest_reason + 1), kPastBound,
         status_bound, 16384},
        {"200 MB of headers", "/headers/209715200", kPastBound, head_bound},
        {"a head inside the default maximum", "/headers/40960", 0, ""},
        {"a head past the game's own maximum", "/headers/4096", kPastBound,
         "response head past 4000 bytes", 4000},
        {"a head inside a larger maximum of the game", "/headers/40960", 0, "", 65536},
        {"a maximum past the ceiling buys the ceiling", "/headers/209715200", kPastBound,
         fmt::format("response head past {} bytes", kResponseHeaderCeiling), 1ull << 40},
        {"one header line of 64 MiB", "/line/67108864", kPastBound, head_bound},
        {"two million interim answers", "/interim/2000000", kPastBound,
         fmt::format("more than {} interim answers", kMaxInterimAnswers)},
        {"as many interim answers as allowed", fmt::format("/interim/{}", kMaxInterimAnswers), 0,
         ""},
        {"a chunk-size line of 64 MiB", "/chunkline/67108864", kPastBound,
         fmt::format("chunk-size line past {} bytes", kMaxChunkLineBytes)},
        {"a chunk extension inside the bound", "/chunkline/100", 0, ""},
        {"one trailer line of 64 MiB", "/trailer/67108864", kPastBound, trailer_bound},
        {"200 MB of trailer lines", "/trailers/209715200", kPastBound, trailer_bound},
        {"a short trailer", "/trailer/100", 0, ""},
        {"a head dripped a byte at a time", "/drip/head/100", kTimedOut,
         "no whole answer within the receive time-out of 1 s", 0, 1'000'000},
        {"a body dripped a byte at a time", "/drip/body/100", kTimedOut,
         "no whole answer within the receive time-out of 1 s", 0, 1'000'000},
    };
}

class HostileServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCertificates("http_bounds");
        ASSERT_EQ(certs_->failed, "");
        const std::string der = ReadTestFile(certs_->dir / "ca.der");
        ca_der_ = new std::vector<u8>(der.begin(), der.end());
        plain_ = new WireServer;
        tls_ = new WireServer;
        ASSERT_TRUE(plain_->Start({QM_PYTHON3, HostileScript()}));
        ASSERT_TRUE(tls_->Start({QM_PYTHON3, HostileScript(), "--cert",
                                 (certs_->dir / "server.pem").string(), "--key",
                                 (certs_->dir / "server.key").string()}));
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        plain_ = tls_ = nullptr;
        delete certs_;
        delete ca_der_;
        certs_ = nullptr;
        ca_der_ = nullptr;
    }

    void RunTable(bool tls) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(fmt::format("{} ({})", c.name, tls ? "https" : "http"));
            SendRequestPlan plan;
            plan.scheme = tls ? "https" : "http";
            plan.host = "127.0.0.1";
            plan.port = static_cast<u16>((tls ? tls_ : plain_)->port());
            plan.path = c.path;
            plan.settings.response_header_max = c.header_max;
            plan.settings.recv_timeout_us = c.recv_timeout_us;
            if (tls) {
                plan.custom_ca_certs = {*ca_der_};
            }
            HttpResponse response;
            u32 bits = 0;
            LogCapture capture;
            const s32 code = RunRealHttpRequest(plan, response, bits);
            const std::string log = capture.Take();
            ASSERT_EQ(code, c.code) << log;
            if (c.code == 0) {
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "ok");
                EXPECT_EQ(bits, kEventResponse);
                continue;
            }
            EXPECT_EQ(response.status, 0);
            EXPECT_TRUE(response.body.empty());
            EXPECT_TRUE(response.header_text.empty());
            EXPECT_EQ(bits, 0u);
            // One line, with the host and the bound.
            const std::string line =
                fmt::format("libcurl failed for GET {}://127.0.0.1:{}{}: ", plan.scheme, plan.port,
                            c.path);
            const std::size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find(fmt::format("({})\n", c.line), at), std::string::npos) << log;
            EXPECT_EQ(log.find("libcurl failed", at + 1), std::string::npos) << log;
        }
    }

    static inline TestCertificates* certs_ = nullptr;
    static inline std::vector<u8>* ca_der_ = nullptr;
    static inline WireServer* plain_ = nullptr;
    static inline WireServer* tls_ = nullptr;
};

TEST_F(HostileServer, EveryBoundHoldsOverPlainHttp) {
    RunTable(false);
}

TEST_F(HostileServer, EveryBoundHoldsOverTls) {
    RunTable(true);
}

} // namespace bounds_test
} // namespace
} // namespace Libraries::Http
