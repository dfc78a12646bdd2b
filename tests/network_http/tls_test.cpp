// TLS trust of https requests against a Python TLS server whose certificate a
// CA made here by openssl signed: trust through sceHttpsLoadCert (PEM and DER)
// and through SSL_CERT_FILE, unloading that reaches only later sends, refusals
// (unknown CA, wrong host name, a host named only by the common name) with
// their one Info line, no redirect from https to http, and the CA-list calls.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/http_trust.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "network_http/test_certificates.h"
#include "network_http/wire_server.h"

namespace Libraries::Http {
namespace {
namespace tls_test {

constexpr s32 kTlsRefused = static_cast<s32>(0x80431075);
constexpr const char* kNoWindowsStore = "no Windows store on this system, OpenSSL's verdict stands";

class HttpsTrust : public HttpLibraryTest {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCertificates("http_tls");
        ASSERT_EQ(certs_->failed, "");
        const std::string d = certs_->dir.string();
        tls_ = new WireServer;
        ASSERT_TRUE(tls_->Start({QM_PYTHON3, WireScript(), "--cert", d + "/server.pem", "--key",
                                 d + "/server.key"}));
        plain_ = new WireServer;
        ASSERT_TRUE(plain_->Start({QM_PYTHON3, WireScript()}));
        cn_only_ = new WireServer;
        ASSERT_TRUE(cn_only_->Start({QM_PYTHON3, WireScript(), "--cert", d + "/cn_only.pem",
                                     "--key", d + "/cn_only.key"}));
        // No system store of this machine knows the test's CA.
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    static void TearDownTestSuite() {
        delete tls_;
        delete plain_;
        delete cn_only_;
        tls_ = plain_ = cn_only_ = nullptr;
        delete certs_;
        certs_ = nullptr;
    }

    int HttpsRequest(int ctx, const char* path, const char* host = "127.0.0.1",
                     const WireServer* server = nullptr) {
        const int tmpl = sceHttpCreateTemplate(ctx, "qm-test", 2, 0);
        const int port = (server != nullptr ? server : tls_)->port();
        const int conn = sceHttpCreateConnection(tmpl, host, "https", static_cast<u16>(port), 1);
        return sceHttpCreateRequest(conn, 0, path, 0);
    }
    /// Sends and waits: the status, or -1 with `code` holding the transport code.
    static int Fetch(int req, s32* code = nullptr) {
        if (sceHttpSendRequest(req, nullptr, 0) != 0) {
            return -2;
        }
        return Finish(req, code);
    }
    static int Finish(int req, s32* code = nullptr) {
        int status = -1;
        const int rc = sceHttpGetStatusCode(req, &status);
        int errnum = 0;
        sceHttpGetLastErrno(req, &errnum);
        if (code != nullptr) {
            *code = errnum;
        }
        return rc == 0 ? status : -1;
    }
    static int Load(int ctx, const std::string& bytes) {
        const Libraries::Ssl::OrbisSslData entry{bytes.data(), bytes.size()};
        const void* list[] = {&entry};
        return sceHttpsLoadCert(ctx, 1, list, nullptr, nullptr);
    }
    static std::string Pem(const char* name) {
        return ReadTestFile(certs_->dir / name);
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    static inline TestCertificates* certs_ = nullptr;
    static inline WireServer* tls_ = nullptr;
    static inline WireServer* plain_ = nullptr;
    static inline WireServer* cn_only_ = nullptr;  ///< certificate without subjectAltName
};

// First in the program: the Info line is written once per process, at the
// first refusal.
TEST_F(HttpsTrust, RefusalsGiveTheTlsCodeAndOneInfoLine) {
    struct Case {
        const char* name;
        const char* loaded;  ///< CA file loaded on the context ("" for none)
        const char* host;
        const WireServer* server;  ///< null: the one whose certificate names 127.0.0.1
    };
    const Case cases[] = {
        {"no CA that knows the server", "", "127.0.0.1", nullptr},
        {"an unknown CA", "other.pem", "127.0.0.1", nullptr},
        {"the right CA, a host name the certificate does not name", "ca.pem", "localhost",
         nullptr},
        {"the right CA, the host named only by the subject's common name", "ca.pem", "127.0.0.1",
         cn_only_},
    };
    LogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loaded[0] != '\0') {
            ASSERT_EQ(Load(ctx_, Pem(c.loaded)), 0);
        }
        s32 code = 0;
        EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo", c.host, c.server), &code), -1);
        EXPECT_EQ(code, kTlsRefused);
    }
    const std::string log = capture.Take();
    EXPECT_EQ(Count(log, kNoWindowsStore), 1u) << log;
    EXPECT_EQ(Count(log, "(body 0 bytes, errno=0x80431075)"), std::size(cases)) << log;
}

TEST_F(HttpsTrust, LoadedCertificatesReachOnlyTheSendsAfterThem) {
    s32 code = 0;
    ASSERT_EQ(Fetch(HttpsRequest(ctx_, "/echo"), &code), -1);
    EXPECT_EQ(code, kTlsRefused);

    ASSERT_EQ(Load(ctx_, Pem("ca.pem")), 0);
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo")), 200);

    // Sent before the unload: it keeps the trust it was sent with.
    const int held = HttpsRequest(ctx_, "/hold/unload");
    ASSERT_EQ(sceHttpSendRequest(held, nullptr, 0), 0);
    ASSERT_EQ(sceHttpsUnloadCert(ctx_), 0);
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo"), &code), -1);
    EXPECT_EQ(code, kTlsRefused);
    {
        const int other = sceHttpInit(0, 0, 4096);
        ASSERT_EQ(Load(other, Pem("ca.pem")), 0);
        ASSERT_EQ(Fetch(HttpsRequest(other, "/release/unload")), 200);
        sceHttpTerm(other);
    }
    EXPECT_EQ(Finish(held), 200);

    // A certificate loaded on another context does nothing for this one.
    const int other = sceHttpInit(0, 0, 4096);
    ASSERT_EQ(Load(other, Pem("ca.pem")), 0);
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo"), &code), -1);
    EXPECT_EQ(code, kTlsRefused);
    EXPECT_EQ(Fetch(HttpsRequest(other, "/echo")), 200);
    sceHttpTerm(other);

    // DER bytes are read as well as PEM ones.
    ASSERT_EQ(Load(ctx_, Pem("ca.der")), 0);
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo")), 200);
}

TEST_F(HttpsTrust, OpenSslsDefaultPathsFollowSslCertFile) {
    ::setenv("SSL_CERT_FILE", (certs_->dir / "ca.pem").c_str(), 1);
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo")), 200);
    ::unsetenv("SSL_CERT_FILE");
    s32 code = 0;
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, "/echo"), &code), -1);
    EXPECT_EQ(code, kTlsRefused);
}

TEST_F(HttpsTrust, ARedirectFromHttpsToHttpIsReturnedAsItIs) {
    ASSERT_EQ(Load(ctx_, Pem("ca.pem")), 0);
    const std::string location = fmt::format("http%3A//127.0.0.1%3A{}/echo", plain_->port());
    LogCapture capture;
    EXPECT_EQ(Fetch(HttpsRequest(ctx_, ("/redirect/302?to=" + location).c_str())), 302);
    const std::string log = capture.Take();
    EXPECT_NE(log.find(fmt::format("302 response Location='http://127.0.0.1:{}/echo' "
                                   "unresolvable (relative or malformed); returning as-is",
                                   plain_->port())),
              std::string::npos)
        << log;
}

TEST_F(HttpsTrust, WithTheWindowsSwitchOffARefusalWritesNoLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("QM_WINDOWS_TRUST", "0", 1);
            LogCapture capture;
            s32 code = 0;
            const int status = Fetch(HttpsRequest(ctx_, "/echo"), &code);
            const std::string log = capture.Take();
            std::exit(status == -1 && code == kTlsRefused &&
                              log.find(kNoWindowsStore) == std::string::npos && !WindowsTrustEnabled()
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpsTrust, CaListCallsCheckInitialisationContextAndPointer) {
    Libraries::Ssl::OrbisSslCaList list{0x1234, 77};
    EXPECT_EQ(sceHttpsGetCaList(ctx_ + 1000, nullptr), kInvalidId);
    EXPECT_EQ(sceHttpsGetCaList(ctx_, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpsFreeCaList(ctx_, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpsFreeCaList(ctx_ + 1000, &list), kInvalidId);
    EXPECT_EQ(sceHttpsLoadCert(ctx_ + 1000, 0, nullptr, nullptr, nullptr), kInvalidId);
    EXPECT_EQ(sceHttpsUnloadCert(ctx_ + 1000), kInvalidId);
    EXPECT_EQ(list.count, 77);

    LogCapture capture;
    EXPECT_EQ(sceHttpsGetCaList(ctx_, &list), 0);
    EXPECT_EQ(list.entries, 0x1234u);
    EXPECT_EQ(list.count, 0);
    list.count = 5;
    EXPECT_EQ(sceHttpsFreeCaList(ctx_, &list), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries, 0x1234u);
    EXPECT_EQ(sceHttpsUnloadCert(ctx_), 0);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("returning empty CA list (libSceSsl integration not implemented)"),
              std::string::npos);
    EXPECT_NE(log.find(fmt::format("ctxId={} cleared custom-CA marker", ctx_)), std::string::npos);

    TerminateAll();
    EXPECT_EQ(sceHttpsGetCaList(1, &list), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpsFreeCaList(1, &list), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpsLoadCert(1, 0, nullptr, nullptr, nullptr), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpsUnloadCert(1), kLibraryNotInitialized);
}

TEST_F(HttpsTrust, APemBundleGivesEachCertificateAsOpensslEncodesIt) {
    const std::string bundle = Pem("ca.pem") + Pem("other.pem");
    const auto certs = DecodeCaCertificates(reinterpret_cast<const u8*>(bundle.data()), bundle.size());
    ASSERT_EQ(certs.size(), 2u);
    const std::string der = Pem("ca.der");
    EXPECT_EQ(std::string(certs[0].begin(), certs[0].end()), der);
}

TEST(HttpsCertificates, UnreadableEntriesGiveNothing) {
    EXPECT_TRUE(DecodeCaCertificates(nullptr, 10).empty());
    const std::string junk = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    EXPECT_TRUE(DecodeCaCertificates(reinterpret_cast<const u8*>(junk.data()), junk.size()).empty());
    const u8 truncated[] = {0x30, 0x82, 0x10, 0x00, 0x01};
    EXPECT_TRUE(DecodeCaCertificates(truncated, sizeof(truncated)).empty());
}

} // namespace tls_test
} // namespace
} // namespace Libraries::Http
