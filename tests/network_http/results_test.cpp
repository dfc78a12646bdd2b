// Reads, status, headers and content length of stored outcomes; non-blocking
// requests; aborts; the epoll objects and their waits.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "support/test_time.h"

namespace Libraries::Http {
namespace {

using namespace std::chrono_literals;
using HttpResults = HttpLibraryTest;

// Polls until `ready` holds (under the state mutex) or the test gives up.
template <typename Ready>
bool Eventually(Ready&& ready) {
    // The lock is taken anew for each poll and dropped in between, so the library's threads can
    // make the progress that is being waited for.
    return QmTest::PollUntil(
        [&ready] {
            std::scoped_lock lock{g_state.mutex};
            return ready();
        },
        5ms);
}

// Successive reads walk through the 11 bytes of the body: 5, then the 6 that are left although 16
// were asked for, then 0 at the end. A read of size 0 moves nothing.
TEST_F(HttpResults, PartialReads) {
    const int req = Request();
    Complete(req, Response(200, "hello world"));
    char buffer[16] = {};
    EXPECT_EQ(sceHttpReadData(req, buffer, 0), 0);
    EXPECT_EQ(sceHttpReadData(req, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(sceHttpReadData(req, buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(sceHttpReadData(req, buffer, sizeof(buffer)), 0);
    // Arguments are still checked at the end of the body: a null buffer is an error there, not a
    // 0.
    EXPECT_EQ(sceHttpReadData(req, nullptr, 1), kInvalidValue);
    EXPECT_EQ(sceHttpReadData(req + 1000, buffer, 1), kInvalidId);
    int result = 1;
    u64 length = 0;
    // The length is that of the whole body and doesn't shrink as it is read.
    ASSERT_EQ(sceHttpGetResponseContentLength(req, &result, &length), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 11u);
}

// Before a send, the four result calls answer kBeforeSend. An abort is accepted in that state too,
// and from then on it decides the answer.
TEST_F(HttpResults, NotSentAndAborted) {
    const int req = Request();
    char buffer[4];
    int status = 0;
    int result = 0;
    u64 length = 0;
    char* header = nullptr;
    u64 size = 0;
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), kBeforeSend);
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), kBeforeSend);
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), kBeforeSend);
    EXPECT_EQ(sceHttpGetAllResponseHeaders(req, &header, &size), kBeforeSend);
    ASSERT_EQ(sceHttpAbortRequest(req), 0);
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), kAborted);
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), kAborted);
    // Capturing starts after the first abort, so the message found can only come from the second,
    // which succeeds without doing anything.
    LogCapture log;
    EXPECT_EQ(sceHttpAbortRequest(req), 0);
    EXPECT_NE(log.Take().find("already Sent/Aborted, no-op"), std::string::npos);
    EXPECT_EQ(sceHttpAbortRequest(req + 1000), kInvalidId);
}

// With non-blocking set, calls on a request in flight return kAgain instead of waiting. The test
// plays the worker itself: it holds the reference that Send returned and stores the outcome by
// hand.
TEST_F(HttpResults, NonBlockingInFlight) {
    const int req = Request();
    ASSERT_EQ(sceHttpSetNonblock(req, 1), 0);
    const auto held = Send(req);
    char buffer[4];
    int status = 0;
    int result = 0;
    u64 length = 0;
    char* header = nullptr;
    u64 size = 0;
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), kAgain);
    EXPECT_EQ(sceHttpGetAllResponseHeaders(req, &header, &size), kAgain);
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), kAgain);
    // The content length differs from the other three calls here: while the request is in flight
    // it answers kBeforeSend, not kAgain.
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), kBeforeSend);
    StoreRequestOutcome(held, req, Response(201, "ab"), 0, kEventResponse);
    // The buffer takes 4 bytes but the body has 2, and the read returns 2.
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 2);
    ASSERT_EQ(sceHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 201);
}

// A blocking read must sleep until the outcome is stored and then return the body that came with
// it.
TEST_F(HttpResults, BlockedReaderWakesOnCompletion) {
    const int req = Request();
    const auto held = Send(req);
    std::string read;
    std::thread reader([&] {
        char buffer[32];
        const int n = sceHttpReadData(req, buffer, sizeof(buffer));
        if (n > 0) {
            read.assign(buffer, static_cast<size_t>(n));
        }
    });
    // Three references mean the library's own, the one in held, and one taken by the reader inside
    // its call. Storing the outcome earlier could let the test pass without a reader that ever
    // waited.
    ASSERT_TRUE(Eventually([&] { return held.use_count() >= 3; }));
    StoreRequestOutcome(held, req, Response(200, "payload"), 0, kEventResponse);
    // The string is written by the reader without a lock, so it may be looked at only after the
    // join.
    reader.join();
    EXPECT_EQ(read, "payload");
}

// An abort must wake the reader at once, without help from the worker. The epoll is bound so that
// the end of the test can show that the late outcome posts no event.
TEST_F(HttpResults, AbortWakesABlockedReader) {
    const int req = Request();
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    ASSERT_EQ(sceHttpSetEpoll(req, eh, reinterpret_cast<void*>(0x77)), 0);
    const auto held = Send(req);
    // Starts at 1, which is not the expected result, so a reader that never stored its answer
    // would be noticed.
    std::atomic<int> rc{1};
    std::thread reader([&] {
        char buffer[8];
        rc = sceHttpReadData(req, buffer, sizeof(buffer));
    });
    ASSERT_TRUE(Eventually([&] { return held.use_count() >= 3; }));
    ASSERT_EQ(sceHttpAbortRequest(req), 0);
    reader.join();
    EXPECT_EQ(rc.load(), kAborted);
    LogCapture log;
    // The worker's result comes after the abort: it is dropped with a log line, and the wait below
    // finds the queue empty.
    StoreRequestOutcome(held, req, Response(200, "late"), 0, kEventResponse);
    EXPECT_NE(log.Take().find("request was aborted before completion"), std::string::npos);
    OrbisHttpNBEvent events[2];
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 0);
}

// A failed exchange counts as finished, yet the calls report it differently. The status call gives
// an error; length, headers and body succeed and come back empty.
TEST_F(HttpResults, TransportFailure) {
    const int req = Request();
    Fail(req, kOffline);
    // The outputs are preset to odd values to show which ones are written: the status keeps its
    // 12345, while length, header and size are overwritten with zero or null.
    int status = 12345;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), kBeforeSend);
    EXPECT_EQ(status, 12345);
    int result = 0;
    u64 length = 99;
    ASSERT_EQ(sceHttpGetResponseContentLength(req, &result, &length), 0);
    EXPECT_EQ(result, kNoContentLength);
    EXPECT_EQ(length, 0u);
    char* header = reinterpret_cast<char*>(1);
    u64 size = 99;
    ASSERT_EQ(sceHttpGetAllResponseHeaders(req, &header, &size), 0);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(size, 0u);
    char buffer[4];
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 0);
}

// The header block is built from the status code and the stored fields, with the names in the case
// they were given and a blank line at the end.
TEST_F(HttpResults, NotFoundHeaderBlock) {
    const int req = Request();
    Complete(req, Response(404, "", {{"Content-Type", "text/html"}, {"x-Odd", "1"}}));
    int status = 0;
    ASSERT_EQ(sceHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 404);
    char* header = nullptr;
    u64 size = 0;
    ASSERT_EQ(sceHttpGetAllResponseHeaders(req, &header, &size), 0);
    const std::string block{header, size};
    EXPECT_EQ(block, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nx-Odd: 1\r\n\r\n");
    // The size leaves out the terminator, but one is there, so a game may treat the block as a C
    // string.
    EXPECT_EQ(header[size], '\0');
    // The block reads back through the library's own parsers.
    int major = 0, minor = 0, code = 0;
    const char* phrase = nullptr;
    u64 phrase_len = 0;
    const int consumed =
        sceHttpParseStatusLine(header, size, &major, &minor, &code, &phrase, &phrase_len);
    // The status line with its line break: 8 for "HTTP/1.1", 1 space, 3 digits, 1 space, 9 for
    // "Not Found" and 2 for the break make 24. The phrase starts right behind the digits and so
    // keeps its space.
    ASSERT_EQ(consumed, 24);
    EXPECT_EQ(code, 404);
    EXPECT_EQ(std::string(phrase, phrase_len), " Not Found");
    const char* value = nullptr;
    u64 value_len = 0;
    // The header parser is given the whole block, status line included, and finds "x-Odd" under a
    // name in another case.
    ASSERT_GT(sceHttpParseResponseHeader(header, size, "X-ODD", &value, &value_len), 0);
    EXPECT_EQ(std::string(value, value_len), "1");
    // A code without a known phrase uses its own number as the phrase, which is why 418 appears
    // twice.
    EXPECT_EQ(BuildHeaderBlock(418, {}), "HTTP/1.1 418 418\r\n\r\n");
    EXPECT_EQ(HttpStatusLabel(-5), "-5");
    EXPECT_EQ(HttpStatusLabel(0), "0 (no status)");
}

// Events queue in the order in which requests finish, not in the order of creation: 2, 0, 1. A
// wait with room for two takes the first two and leaves the third for the next call.
TEST_F(HttpResults, WaitReturnsEventsInCompletionOrder) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int conn = Connection(Template());
    int reqs[3];
    for (int i = 0; i < 3; ++i) {
        reqs[i] = sceHttpCreateRequest(conn, 0, "/", 0);
        ASSERT_EQ(sceHttpSetEpoll(reqs[i], eh, reinterpret_cast<void*>(uptr{0x100} + i)), 0);
    }
    Complete(reqs[2], Response(200, "c"));
    Fail(reqs[0]);
    Complete(reqs[1], Response(200, "b"));
    OrbisHttpNBEvent events[3] = {};
    ASSERT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 2);
    EXPECT_EQ(events[0].id, reqs[2]);
    EXPECT_EQ(events[0].events, kEventResponse);
    EXPECT_EQ(events[0].eventDetail, kEventResponse);
    // The user argument travels with the binding: 0x100 plus the index 2.
    EXPECT_EQ(events[0].userArg, reinterpret_cast<void*>(0x102));
    EXPECT_EQ(events[1].id, reqs[0]);
    EXPECT_EQ(events[1].events, kEventFailure);
    ASSERT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 1);
    EXPECT_EQ(events[0].id, reqs[1]);
    // An empty queue with a timeout of 0 is no error and gives 0; a count of 0, a null array and a
    // null handle are refused.
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 0);
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 0, 0), kInvalidValue);
    EXPECT_EQ(sceHttpWaitRequest(eh, nullptr, 1, 0), kInvalidValue);
    EXPECT_EQ(sceHttpWaitRequest(nullptr, events, 1, 0), kInvalidValue);
}

TEST_F(HttpResults, WaitTimeouts) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    OrbisHttpNBEvent events[1];
    // A wait of 0 returns at once (one that waited for good would hang the
    // test); 50000 us are 50 ms, not seconds (the bound is far past what a
    // busy machine adds, far short of 50 s).
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 1, 0), 0);
    // The steady clock isn't moved by changes to the system time, which could break the lower
    // bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 1, 50000), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 25s);
}

// A timeout of -1 waits without limit. The delay makes it likely that the wait starts first, but
// the test holds either way, since an event posted earlier is found in the queue.
TEST_F(HttpResults, BlockingWaitSeesACompletion) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int req = Request();
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    const auto held = Send(req);
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        StoreRequestOutcome(held, req, Response(200, "x"), 0, kEventResponse);
    });
    OrbisHttpNBEvent events[1] = {};
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 1, -1), 1);
    EXPECT_EQ(events[0].id, req);
    worker.join();
}

// Aborting a wait ends the one in progress and marks the epoll for good, so later waits fail as
// well, even with an event queued.
TEST_F(HttpResults, AbortWait) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int req = Request();
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    std::atomic<int> rc{1};
    std::thread waiter([&] {
        OrbisHttpNBEvent events[1];
        rc = sceHttpWaitRequest(eh, events, 1, -1);
    });
    // The handle is the epoll's id cast to a pointer, so casting it back gives the key into
    // g_state.epolls.
    const s32 id = static_cast<s32>(reinterpret_cast<intptr_t>(eh));
    // The second reference is the waiter's, so it is inside the call when the abort comes.
    ASSERT_TRUE(Eventually([&] { return g_state.epolls.at(id).use_count() >= 2; }));
    ASSERT_EQ(sceHttpAbortWaitRequest(eh), 0);
    waiter.join();
    EXPECT_EQ(rc.load(), kAborted);
    // Events still arrive and stay queued, but every wait answers ABORTED.
    Complete(req, Response(200, ""));
    OrbisHttpNBEvent events[1];
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 1, 0), kAborted);
    {
        // The queue is shared with the library's threads and is read under the state mutex.
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.epolls.at(id)->events.size(), 1u);
    }
    EXPECT_EQ(sceHttpAbortWaitRequest(nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpAbortWaitRequest(reinterpret_cast<void*>(99999)), kInvalidId);
}

// A waiter whose epoll is destroyed returns 0, as if it had timed out, and not kAborted as after
// sceHttpAbortWaitRequest. Calls that come later find no such id.
TEST_F(HttpResults, DestroyWhileWaiting) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    std::atomic<int> rc{1};
    std::thread waiter([&] {
        OrbisHttpNBEvent events[1];
        rc = sceHttpWaitRequest(eh, events, 1, -1);
    });
    const s32 id = static_cast<s32>(reinterpret_cast<intptr_t>(eh));
    // The waiter must already hold the epoll; if the destroy came first, its wait would return
    // kInvalidId instead of 0.
    ASSERT_TRUE(Eventually([&] { return g_state.epolls.at(id).use_count() >= 2; }));
    // A second context, to show that destroying the epoll through the wrong one is logged but
    // still carried out.
    const int other = sceHttpInit(0, 0, 1);
    LogCapture log;
    ASSERT_EQ(sceHttpDestroyEpoll(other, eh), 0);
    EXPECT_NE(log.Take().find("ctxId mismatch"), std::string::npos);
    waiter.join();
    EXPECT_EQ(rc.load(), 0);
    OrbisHttpNBEvent events[1];
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 1, 0), kInvalidId);
    EXPECT_EQ(sceHttpDestroyEpoll(ctx_, eh), kInvalidId);
    EXPECT_EQ(sceHttpDestroyEpoll(ctx_, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpDestroyEpoll(ctx_ + 1000, eh), kInvalidId);
}

// The binding outlives the epoll. When the outcome arrives, the event has nowhere to go, and the
// request must still reach Completed.
TEST_F(HttpResults, DestroyedEpollGetsNoEvent) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int req = Request();
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    const auto held = Send(req);
    ASSERT_EQ(sceHttpDestroyEpoll(ctx_, eh), 0);
    StoreRequestOutcome(held, req, Response(200, "x"), 0, kEventResponse);
    EXPECT_EQ(held->state, Completed);
}

TEST_F(HttpResults, BindingsAtConnectionLevel) {
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    const int tmpl = Template();
    const int conn = Connection(tmpl);
    ASSERT_EQ(sceHttpSetEpoll(conn, eh, reinterpret_cast<void*>(0xC0)), 0);
    // The request is created after its connection was bound and takes over both handle and user
    // argument.
    const int req = sceHttpCreateRequest(conn, 0, "/", 0);
    void* got = nullptr;
    void* arg = nullptr;
    ASSERT_EQ(sceHttpGetEpoll(req, &got, &arg), 0);
    EXPECT_EQ(got, eh);
    EXPECT_EQ(arg, reinterpret_cast<void*>(0xC0));
    Complete(req, Response(200, ""));
    OrbisHttpNBEvent events[1] = {};
    ASSERT_EQ(sceHttpWaitRequest(eh, events, 1, 0), 1);
    EXPECT_EQ(events[0].userArg, reinterpret_cast<void*>(0xC0));
    // Unbinding works on the request; the id of a connection is refused, although binding accepts
    // one.
    EXPECT_EQ(sceHttpUnsetEpoll(conn), kInvalidId);
    EXPECT_EQ(sceHttpUnsetEpoll(req), 0);
    // The user argument may be left out when asking for the binding, while a null handle pointer
    // is refused further down.
    ASSERT_EQ(sceHttpGetEpoll(req, &got, nullptr), 0);
    EXPECT_EQ(got, nullptr);
    // An unbound request reports handle 0.
    const int plain = sceHttpCreateRequest(Connection(tmpl), 0, "/", 0);
    // Preset to a non-null value, so that the null below proves the call wrote it.
    got = reinterpret_cast<void*>(1);
    ASSERT_EQ(sceHttpGetEpoll(plain, &got, &arg), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(sceHttpGetEpoll(plain, nullptr, &arg), kInvalidValue);
    EXPECT_EQ(sceHttpSetEpoll(plain, nullptr, nullptr), kInvalidId);
    EXPECT_EQ(sceHttpSetEpoll(99999, eh, nullptr), kInvalidId);
    void** no_handle = nullptr;
    EXPECT_EQ(sceHttpCreateEpoll(ctx_, no_handle), kInvalidValue);
    EXPECT_EQ(sceHttpCreateEpoll(ctx_ + 1000, &got), kInvalidId);
}

// A reader blocked on a request that another thread deletes must neither use
// freed memory nor hang; run also under AddressSanitizer and ThreadSanitizer.
TEST_F(HttpResults, DeleteWhileAnotherThreadReads) {
    // Repeated because the threads interleave differently each time.
    for (int round = 0; round < 20; ++round) {
        const int req = Request();
        auto held = Send(req);
        std::atomic<int> rc{1};
        std::thread reader([&] {
            char buffer[8];
            rc = sceHttpReadData(req, buffer, sizeof(buffer));
        });
        // Deleting before the reader has its reference could give it kInvalidId instead of the
        // wake-up that is tested here.
        ASSERT_TRUE(Eventually([&] { return held.use_count() >= 3; }));
        ASSERT_EQ(sceHttpDeleteRequest(req), 0);
        // The worker finishes and lets go of its reference.
        StoreRequestOutcome(held, req, Response(200, "late"), 0, kEventResponse);
        // With the library's entry deleted and this reference gone, the reader's may be the last
        // one, so the request can be freed as the reader leaves its call.
        held.reset();
        reader.join();
        EXPECT_EQ(rc.load(), kAborted);
    }
}

// Ending the context has the same effect on a blocked call as an abort: the reader wakes with
// kAborted, though no outcome is ever stored for the request.
TEST_F(HttpResults, LastTermWhileAnotherThreadWaits) {
    const int req = Request();
    auto held = Send(req);
    std::atomic<int> rc{1};
    std::thread reader([&] {
        int status = 0;
        rc = sceHttpGetStatusCode(req, &status);
    });
    ASSERT_TRUE(Eventually([&] { return held.use_count() >= 3; }));
    ASSERT_EQ(sceHttpTerm(ctx_), 0);
    held.reset();
    reader.join();
    EXPECT_EQ(rc.load(), kAborted);
}

} // namespace
} // namespace Libraries::Http
