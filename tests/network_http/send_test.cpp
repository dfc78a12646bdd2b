// sceHttpSendRequest through the game's calls, on the wire: a file from
// python3 -m http.server read back whole through an epoll wait, the plan
// (target, path, header order, content type, body copy, CUSTOM), refusals,
// sends deleted or aborted in flight, destroyed epolls, and QM_ONLINE off.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/settings.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "network_http/wire_server.h"

namespace Libraries::Http {
namespace {
namespace send_test {

// Fixture for sends over real sockets. One scripted server serves the whole suite; its echo path
// answers with a JSON record of the request it received, and its hold paths keep a reply back
// until Release. Connection and Request hide the base class helpers of the same names, so that
// requests go to this server.
class SendRequest : public HttpLibraryTest {
protected:
    // GoogleTest runs this once before the first test of the suite, so the tests share one server
    // and each must use hold keys of its own.
    static void SetUpTestSuite() {
        server_ = new WireServer;
        ASSERT_TRUE(server_->Start({QM_PYTHON3, WireScript()}));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    int Connection(int tmpl) {
        return sceHttpCreateConnection(tmpl, "127.0.0.1", "http",
                                       static_cast<u16>(server_->port()), 1);
    }
    // Builds a new template and connection for each request, so headers or bindings set in one
    // place don't leak into another. Method 0 is GET and 1 is POST.
    int Request(const char* path, int method = 0) {
        return sceHttpCreateRequest(Connection(Template()), method, path, 0);
    }

    /// The body of a completed request, read in small pieces.
    static std::string Body(int req) {
        std::string body;
        // The odd size makes the last piece a partial one: 70001 bytes are 90 reads of 777 and one
        // of 71, followed by the 0 that ends the loop.
        char piece[777];
        for (;;) {
            const int n = sceHttpReadData(req, piece, sizeof(piece));
            if (n <= 0) {
                // The loop stops on errors as well as at the end; this check tells the two apart.
                EXPECT_EQ(n, 0);
                return body;
            }
            body.append(piece, static_cast<std::size_t>(n));
        }
    }
    // The status call blocks until the outcome is stored, so this also serves as the way to wait
    // for a request.
    static int Status(int req) {
        int status = -1;
        EXPECT_EQ(sceHttpGetStatusCode(req, &status), 0);
        return status;
    }
    // Parsing doesn't throw: a body that isn't JSON gives a discarded value, and the comparisons
    // that follow fail. The call reads the body to its end, so it works once per request.
    static nlohmann::json Record(int req) {
        return nlohmann::json::parse(Body(req), nullptr, false);
    }
    // Collects the values of all headers with this name in the order the server listed them, so
    // repeated headers and their order can be checked. The result is empty when there is none.
    static std::vector<std::string> Header(const nlohmann::json& record, const char* name) {
        std::vector<std::string> values;
        for (const auto& h : record["headers"]) {
            if (HeaderNameEquals(h[0].get<std::string>(), name)) {
                values.push_back(h[1].get<std::string>());
            }
        }
        return values;
    }
    /// Waits until the worker of `request` let its reference go; `others`
    /// holders remain (the test's, and the library's while it is not deleted).
    static bool WorkerDone(const std::shared_ptr<HttpRequest>& request, long others = 2) {
        // The count must match exactly. With the default of 2 it is the test's reference and the
        // library's; after a deletion the test's is the last, and 1 has to be passed.
        return WaitUntil([&] { return request.use_count() == others; });
    }
    /// Waits for the request and returns what the status call gives.
    static int StatusCall(int req, int& status) {
        // The preset of -1 lets the caller see whether a failed call left the output alone.
        status = -1;
        return sceHttpGetStatusCode(req, &status);
    }
    // The reference is taken under the state mutex and keeps the object alive, so a test can still
    // look at a request after the library has deleted it.
    static std::shared_ptr<HttpRequest> Held(int req) {
        std::scoped_lock lock{g_state.mutex};
        return FindRequest(req);
    }
    static void Release(const char* key) {
        // A second request, straight on the wire, lets the held one answer.
        const int ctx = sceHttpInit(0, 0, 4096);
        const int r = sceHttpCreateRequest(
            sceHttpCreateConnection(sceHttpCreateTemplate(ctx, "qm-test", 2, 0), "127.0.0.1",
                                    "http", static_cast<u16>(server_->port()), 1),
            0, (std::string("/release/") + key).c_str(), 0);
        ASSERT_EQ(sceHttpSendRequest(r, nullptr, 0), 0);
        // Waits for the answer, so the server has handled the release when this returns. It must
        // come before sceHttpTerm, which would abort a request still in flight.
        EXPECT_EQ(Status(r), 200);
        sceHttpTerm(ctx);
    }

    static inline WireServer* server_ = nullptr;
};

TEST_F(SendRequest, AFileFromPythonsHttpServerArrivesWholeThroughAnEpollWait) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("qm_http_send_{}", getpid());
    std::filesystem::create_directories(dir);
    // Far larger than one read of Body, and filled with random bytes, zeros among them, so that a
    // body handled as text or cut between pieces would differ.
    std::string content(70'001, '\0');
    std::mt19937 random(7);
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before the server starts.
    std::ofstream(dir / "file.bin", std::ios::binary) << content;
    WireServer files;
    ASSERT_TRUE(files.Start({QM_PYTHON3, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                             "--directory", dir.string()}));

    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int conn = sceHttpCreateConnection(Template(), "127.0.0.1", "http",
                                             static_cast<u16>(files.port()), 1);
    const int req = sceHttpCreateRequest(conn, 0, "/file.bin", 0);
    int user = 0;
    ASSERT_EQ(sceHttpSetEpoll(req, eh, &user), 0);
    // Capturing has to start before the send, as the dump and the dispatch line are logged on the
    // way.
    LogCapture capture;
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    OrbisHttpNBEvent event{};
    // Waiting without limit is fine here, because failures post an event too; the checks below
    // tell which kind it was.
    ASSERT_EQ(sceHttpWaitRequest(eh, &event, 1, -1), 1);
    EXPECT_EQ(event.events, kEventResponse);
    EXPECT_EQ(event.eventDetail, kEventResponse);
    EXPECT_EQ(event.id, req);
    // The pointer given to sceHttpSetEpoll comes back unchanged.
    EXPECT_EQ(event.userArg, &user);
    EXPECT_EQ(Status(req), 200);
    int result = -1;
    u64 length = 0;
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), 0);
    EXPECT_EQ(length, content.size());
    EXPECT_EQ(Body(req), content);
    const std::string log = capture.Take();
    EXPECT_NE(log.find(fmt::format("reqId={} dispatched to async worker [ONLINE GET "
                                   "http://127.0.0.1:{}/file.bin]",
                                   req, files.port())),
              std::string::npos)
        << log;
    // The size in the log is the full 70001 bytes, not what the game has read so far.
    EXPECT_NE(log.find(fmt::format("(SUCCESS) reqId={} status=200 body=70001 bytes", req)),
              std::string::npos);
    EXPECT_NE(log.find(fmt::format("--- SendRequest dump reqId={} ---", req)), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(SendRequest, ThePlanTakesTargetPathHeadersAndBodyFromTheObjects) {
    struct Case {
        const char* name;
        // A function rather than a finished id, so that each request is created inside the loop,
        // right before its send.
        std::function<int()> make;
        const void* data;
        u64 size;
        const char* method;
        const char* path;
        const char* body;
    };
    static const char kData[] = "0123456789";
    const Case cases[] = {
        {"URL of another host goes to the connection",
         [this] {
             // The host in the URL can't be resolved, as .invalid is reserved, so a reply of 200
             // shows that the connection's address was used. Path and query are taken from the
             // URL.
             return sceHttpCreateRequestWithURL(Connection(Template()), 1,
                                                "http://elsewhere.invalid:9/echo/a?b=c", 0);
         },
         kData, 10, "POST", "/echo/a?b=c", "0123456789"},
        {"null data with a size sends no body",
         [this] { return Request("/echo", 1); }, nullptr, 100, "POST", "/echo", ""},
        {"a size of 0 sends no body",
         [this] { return Request("/echo", 1); }, kData, 0, "POST", "/echo", ""},
        {"CUSTOM without a name is PATCH",
         [this] {
             // Method 8 is CUSTOM, and this call has no parameter for a name. The body is cut by
             // the size given: 4 of the ten digits, "0123".
             return sceHttpCreateRequestWithURL(Connection(Template()), 8,
                                                "http://127.0.0.1/echo", 0);
         },
         kData, 4, "PATCH", "/echo", "0123"},
        {"a named method",
         [this] {
             // The variant that takes the method as a string passes it through to the wire as it
             // is.
             return sceHttpCreateRequest2(Connection(Template()), "PUT", "/echo", 0);
         },
         kData, 3, "PUT", "/echo", "012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int req = c.make();
        // Creation returns an id above 0; errors must not reach the send.
        ASSERT_GT(req, 0);
        ASSERT_EQ(sceHttpSendRequest(req, c.data, c.size), 0);
        // The exchange has to be finished before the record can be read, and a failed one would
        // leave no record.
        ASSERT_EQ(Status(req), 200);
        const nlohmann::json record = Record(req);
        EXPECT_EQ(record["method"], c.method);
        EXPECT_EQ(record["path"], c.path);
        EXPECT_EQ(record["body"], c.body);
    }
}

TEST_F(SendRequest, HeadersOfTemplateConnectionAndRequestAllGoInThatOrder) {
    const int tmpl = Template();
    const int conn = Connection(tmpl);
    const int req = sceHttpCreateRequest(conn, 1, "/echo", 0);
    // The headers are added to template and connection after the request was created, and they
    // still go out. The send has to look them up at that time rather than rely on copies made at
    // creation.
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "X-Level", "template", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "Content-Type", "text/template", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(conn, "X-Level", "connection", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(req, "X-Level", "request", kHeaderAdd), 0);
    // A second content type, in another case and at the request level. It doesn't displace the
    // template's one, which comes first.
    ASSERT_EQ(sceHttpAddRequestHeader(req, "content-type", "text/request", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(req, "Authorization", "Bearer hidden-token", kHeaderAdd), 0);
    LogCapture capture;
    ASSERT_EQ(sceHttpSendRequest(req, "ab", 2), 0);
    ASSERT_EQ(Status(req), 200);
    const std::string log = capture.Take();
    // The dump names every header by its level; credentials only by their size.
    EXPECT_NE(log.find("  header[template] X-Level: template"), std::string::npos) << log;
    EXPECT_NE(log.find("  header[connection] X-Level: connection"), std::string::npos);
    // "Bearer " is 7 bytes and "hidden-token" 12, together the 19 in the log.
    EXPECT_NE(log.find("  header[request] Authorization: <redacted, 19 bytes>"), std::string::npos);
    // The token must be missing from the log as a whole, not just from its header line; the record
    // read next shows that the server did get it.
    EXPECT_EQ(log.find("hidden-token"), std::string::npos);
    const nlohmann::json record = Record(req);
    EXPECT_EQ(Header(record, "Authorization"), std::vector<std::string>{"Bearer hidden-token"});
    EXPECT_EQ(Header(record, "X-Level"),
              (std::vector<std::string>{"template", "connection", "request"}));
    // The template's value leads because its level is written first.
    EXPECT_EQ(Header(record, "Content-Type").front(), "text/template");
}

TEST_F(SendRequest, RefusalsAndSendsThatCannotBeRepeated) {
    // Held by the server until released: surely in flight at the second send.
    const int twice = Request("/hold/twice");
    ASSERT_EQ(sceHttpSendRequest(twice, nullptr, 0), 0);
    // A request can be sent once. The answer is the same while it is in flight and, further down,
    // after it has completed.
    EXPECT_EQ(sceHttpSendRequest(twice, nullptr, 0), kSendTwice);
    Release("twice");
    // Waits for the held request to finish before the rest of the test, which ends by shutting
    // down the library.
    EXPECT_EQ(Status(twice), 200);
    EXPECT_EQ(sceHttpSendRequest(twice, nullptr, 0), kSendTwice);

    const int aborted = Request("/echo");
    // Aborting before the send is allowed, and the send then reports the abort instead of starting
    // an exchange.
    ASSERT_EQ(sceHttpAbortRequest(aborted), 0);
    EXPECT_EQ(sceHttpSendRequest(aborted, nullptr, 0), kAborted);

    const int deleted = Request("/echo");
    ASSERT_EQ(sceHttpDeleteRequest(deleted), 0);
    EXPECT_EQ(sceHttpSendRequest(deleted, nullptr, 0), kInvalidId);

    // After the shutdown the missing initialisation is reported, not the id that no longer exists.
    TerminateAll();
    EXPECT_EQ(sceHttpSendRequest(twice, nullptr, 0), kLibraryNotInitialized);
}

TEST_F(SendRequest, AFailedExchangeCompletesWithItsCodeAndTheFailureEvent) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int req = Request("/cut");
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    LogCapture capture;
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    OrbisHttpNBEvent event{};
    // The send itself succeeded; the failure arrives through the epoll, with both fields set to
    // kEventFailure.
    ASSERT_EQ(sceHttpWaitRequest(eh, &event, 1, -1), 1);
    EXPECT_EQ(event.events, kEventFailure);
    EXPECT_EQ(event.eventDetail, kEventFailure);
    int status = -1;
    // A failed exchange has no status: the call gives the same error as before a send and leaves
    // the output at -1.
    EXPECT_EQ(StatusCall(req, status), kBeforeSend);
    EXPECT_EQ(status, -1);
    int errnum = 0;
    EXPECT_EQ(sceHttpGetLastErrno(req, &errnum), 0);
    // The constant doesn't fit a signed 32-bit integer, so it is cast to the negative number that
    // the call stores.
    EXPECT_EQ(errnum, static_cast<s32>(0x80431085));
    const std::shared_ptr<HttpRequest> held = Held(req);
    // The worker must have finished before the checks for a second event or log line, or one that
    // came late would be missed.
    ASSERT_TRUE(WorkerDone(held));
    // One outcome, one event: nothing is stored or posted twice.
    EXPECT_EQ(sceHttpWaitRequest(eh, &event, 1, 0), 0);
    const std::string log = capture.Take();
    // The first and the last match are at the same place, so the line occurs at most once; the
    // next check shows that it is there.
    EXPECT_EQ(log.find("(TRANSPORT FAIL)"), log.rfind("(TRANSPORT FAIL)"));
    EXPECT_NE(log.find(fmt::format("(TRANSPORT FAIL) reqId={} -> 0 (body 0 bytes, errno=0x80431085)",
                                   req)),
              std::string::npos)
        << log;
}

TEST_F(SendRequest, ADeletionOrAbortDuringTheExchangeDropsTheResult) {
    struct Case {
        const char* key;
        const char* word;
        // How the request is ended while the server still holds back its reply. The word is what
        // the log is expected to say about it.
        std::function<void(int)> end;
    };
    const Case cases[] = {
        {"deleted", "deleted", [](int req) { ASSERT_EQ(sceHttpDeleteRequest(req), 0); }},
        {"aborted", "aborted", [](int req) { ASSERT_EQ(sceHttpAbortRequest(req), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        void* eh = nullptr;
        ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
        const int req = Request((std::string("/hold/") + c.key).c_str());
        ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
        // Taken before the deletion, after which the id leads nowhere.
        const std::shared_ptr<HttpRequest> held = Held(req);
        LogCapture capture;
        ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        c.end(req);
        // Only now does the server answer, so the worker finishes with a good reply to a request
        // that has already ended. That is why the log speaks of status 200.
        Release(c.key);
        // A deleted request is held by the test alone, so 1 is expected; an aborted one stays in
        // the library as well, so 2.
        ASSERT_TRUE(WorkerDone(held, c.word[0] == 'd' ? 1 : 2));
        const std::string log = capture.Take();
        EXPECT_NE(log.find(fmt::format("reqId={} worker finished but request was {} before "
                                       "completion; dropping result (would have been status=200, "
                                       "errno=0x0)",
                                       req, c.word)),
                  std::string::npos)
            << log;
        // Both ways of ending leave the same state behind. The late reply changes neither the
        // state nor the body, and no event is queued.
        EXPECT_EQ(held->state, Aborted);
        EXPECT_TRUE(held->response.body.empty());
        OrbisHttpNBEvent event{};
        EXPECT_EQ(sceHttpWaitRequest(eh, &event, 1, 0), 0);
    }
}

TEST_F(SendRequest, AnEpollDestroyedBeforeTheEndGetsNoEvent) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int req = Request("/hold/epoll");
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    const std::shared_ptr<HttpRequest> held = Held(req);
    LogCapture capture;
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    // The reply is still held back, so the epoll is surely gone before the worker has an event to
    // post.
    ASSERT_EQ(sceHttpDestroyEpoll(ctx_, eh), 0);
    Release("epoll");
    // The result itself isn't lost with the epoll: the status call still waits for it and returns
    // it.
    EXPECT_EQ(Status(req), 200);
    // A check that something was not logged means little while the worker may still write, so it
    // has to be done first.
    ASSERT_TRUE(WorkerDone(held));
    const std::string log = capture.Take();
    EXPECT_EQ(log.find(fmt::format("pushed epoll event for reqId={}", req)), std::string::npos)
        << log;
}

TEST_F(SendRequest, ARequestWhoseConnectionIsGoneFailsOnTheWire) {
    const int conn = Connection(Template());
    const int req = sceHttpCreateRequest(conn, 0, "/echo", 0);
    // The request outlives its connection and can still be sent, but the address was the
    // connection's and is gone with it.
    ASSERT_EQ(sceHttpDeleteConnection(conn), 0);
    LogCapture capture;
    // The send reports success even so; the failure is stored by the worker like that of any other
    // exchange.
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    int status = -1;
    EXPECT_EQ(StatusCall(req, status), kBeforeSend);
    const std::shared_ptr<HttpRequest> held = Held(req);
    ASSERT_TRUE(WorkerDone(held));
    EXPECT_EQ(held->state, Completed);
    EXPECT_NE(held->transport_result, 0);
    const std::string log = capture.Take();
    // The target in the log has an empty scheme and host and port 0, while the path is still the
    // request's own.
    EXPECT_NE(log.find(fmt::format("reqId={} dispatched to async worker [ONLINE GET ://:0/echo]",
                                   req)),
              std::string::npos)
        << log;
}

// QM_ONLINE is read once per process: the offline case runs in a process of its own.
TEST(SendRequestOffline, WithTheServiceOffNothingLeavesAndTheFailureIsStored) {
    // In this style the child starts the test program anew instead of carrying on from a fork, so
    // QM_ONLINE is set there before its first use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, where a failed EXPECT wouldn't count for the parent, so the
    // verdict travels as the exit code: 0 if all conditions hold. The send still returns 0 when
    // offline; the refusal appears as a failure event, a status call that gives kBeforeSend, and
    // kOffline stored in the request.
    EXPECT_EXIT(
        {
            ::setenv("QM_ONLINE", "0", 1);
            const int ctx = sceHttpInit(0, 0, 4096);
            void* eh = nullptr;
            sceHttpCreateEpoll(ctx, &eh);
            // Port 9 of 127.0.0.1: nothing must try it.
            const int req = sceHttpCreateRequest(
                sceHttpCreateConnection(sceHttpCreateTemplate(ctx, "qm-test", 2, 0), "127.0.0.1",
                                        "http", 9, 1),
                0, "/echo", 0);
            sceHttpSetEpoll(req, eh, nullptr);
            const int sent = sceHttpSendRequest(req, nullptr, 0);
            OrbisHttpNBEvent event{};
            const int events = sceHttpWaitRequest(eh, &event, 1, -1);
            int status = -1;
            const int status_rc = sceHttpGetStatusCode(req, &status);
            s32 result = 0;
            {
                std::scoped_lock lock{g_state.mutex};
                result = FindRequest(req)->transport_result;
            }
            const bool ok = !EmulatorSettingsImpl::IsConnectedToNetwork() && sent == 0 &&
                            events == 1 && event.events == kEventFailure &&
                            event.eventDetail == kEventFailure && status_rc == kBeforeSend &&
                            result == kOffline;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace send_test
} // namespace
} // namespace Libraries::Http
