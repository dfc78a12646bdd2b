// The exchange against a hostile server on 127.0.0.1, plain and over TLS:
// status lines of 40 KB and 1 MB, 200 MB of headers, one 64 MiB header
// line, two million interim answers, 64 MiB chunk-size and trailer lines and
// a server that drips its answer; and answers whose framing is broken or
// cannot be read one way only (a Content-Length past 64 bits, or short of its
// body, or twice with two values; a Transfer-Encoding other than chunked as
// the one and final coding; a chunked or gzip body cut before its end). Each
// ends in the library's code with one line naming the host and the bound or
// the fault; the answers just inside each bound, and the framings that read
// one way, still arrive whole. The server makes its bytes as it writes them, so each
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
constexpr s32 kBroken = static_cast<s32>(0x80431085);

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
    std::string body = "ok";  ///< the body the game gets when the answer arrives
};

std::vector<Case> Cases() {
    const std::string status_bound = fmt::format("status line past {} bytes", kMaxStatusLineBytes);
    const std::string head_bound =
        fmt::format("response head past {} bytes", kDefaultResponseHeaderMax);
    const std::string trailer_bound = fmt::format("trailer past {} bytes", kMaxTrailerBytes);
    const std::string past_length = "a Content-Length past 9223372036854775807 bytes";
    const std::string coding = "a Transfer-Encoding other than chunked alone";
    const std::string gzip_cut = "a compressed body that ends before its stream does";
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
        {"a Content-Length of 2^64-1, 10 bytes and a close", "/length/18446744073709551615/10",
         kBroken, past_length},
        {"a Content-Length one past 2^63-1", "/length/9223372036854775808/2", kBroken,
         past_length},
        {"a Content-Length of 2^63-1, 2 bytes and a close", "/length/9223372036854775807/2",
         kBroken, "a body that ends after 2 of its 9223372036854775807 bytes"},
        {"a body shorter than its Content-Length", "/length/20/10", kBroken,
         "a body that ends after 10 of its 20 bytes"},
        {"two Content-Length lines that disagree", "/length/2+3/2", kBroken,
         "Content-Length values that disagree"},
        {"a Content-Length list that disagrees", "/length/2,3/2", kBroken,
         "Content-Length values that disagree"},
        {"two Content-Length lines that agree", "/length/2+2/2", 0, ""},
        {"a Content-Length list that agrees", "/length/2,2/2", 0, ""},
        {"a Content-Length with more than digits", "/length/2x/2", kBroken,
         "an unreadable Content-Length"},
        {"identity, then chunked on a line of its own", "/te/identity+chunked", 0, ""},
        {"identity alone: the body runs to the close", "/te/identity", 0, "", 0, 0,
         "2\r\nok\r\n0\r\n\r\n"},
        {"chunked, gzip", "/te/chunked,gzip", kBroken, coding},
        {"chunked, then gzip on a line of its own", "/te/chunked+gzip", kBroken, coding},
        {"gzip, chunked", "/te/gzip,chunked", kBroken, coding},
        {"chunked twice", "/te/chunked,chunked", kBroken, coding},
        {"xchunked and a close", "/te/xchunked", kBroken, coding},
        {"chunked with a Content-Length: chunked holds", "/te-length", 0, ""},
        {"a chunked body cut before its last chunk", "/te/chunked/cut", kBroken,
         "a chunked body that ends before its last chunk"},
        {"a whole gzip body", "/gzip/whole", 0, ""},
        {"a gzip body cut in half", "/gzip/half", kBroken, gzip_cut},
        {"a gzip body without its trailer", "/gzip/trailerless", kBroken, gzip_cut},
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
            EXPECT_EQ(code, c.code) << log;
            if (code != c.code) {
                continue;
            }
            if (c.code == 0) {
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
                EXPECT_EQ(response.content_length, c.body.size());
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
