// libSceNpWebApi's requests through their NIDs, against the fake web API on
// 127.0.0.1 that checks the bearer token the service's fake handed out at
// login.

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/settings.h"
#include "np/web_api_rig.h"

namespace {
namespace web_api_request_test {

using namespace Libraries::Np::NpWebApi;
using NpTest::WebApiSuite;

using CreateFn = s32(s32, const char*, const char*, s32, const OrbisNpWebApiContentParameter*, s64*);
using SendFn = s32(s64, const void*, u64);
using Send2Fn = s32(s64, const void*, u64, OrbisNpWebApiResponseInformationOption*);

// Each test calls Open first, which fills lib and user for the helpers. The helpers call the
// library by name through Call and mostly return its raw result. Tests that compare SDK versions
// run Open and TearDown once per round.
class WebApiRequests : public WebApiSuite {
protected:
    // The SDK version is set before the library is made, so that everything after it runs under
    // that version. A failed ASSERT_GT leaves Open but not the test that called it.
    void Open(u32 sdk = 0x04000000) {
        UseSdk(sdk);
        lib = Library();
        user = Call<s32(s32, s32)>("sceNpWebApiCreateContextA")(lib, 1);
        ASSERT_GT(user, 0);
    }
    // A failed creation is recorded without ending the test, and the id then stays 0 unless the
    // call wrote one.
    s64 Make(const char* path, s32 method = 0, const OrbisNpWebApiContentParameter* content = nullptr) {
        s64 id = 0;
        EXPECT_EQ(Call<CreateFn>("sceNpWebApiCreateRequest")(user, "group", path, method, content, &id), 0);
        return id;
    }
    // An empty body is passed as a null pointer with size 0, not as a pointer to an empty text.
    s32 Send(s64 id, const std::string& body = "") {
        return Call<SendFn>("sceNpWebApiSendRequest")(id, body.empty() ? nullptr : body.data(), body.size());
    }
    s32 Send2(s64 id, OrbisNpWebApiResponseInformationOption* info, const std::string& body = "") {
        return Call<Send2Fn>("sceNpWebApiSendRequest2")(id, body.empty() ? nullptr : body.data(), body.size(),
                                                        info);
    }
    // Starts at -1, so a call that returns 0 without writing a status does not pass for a real
    // one.
    s32 Status(s64 id) {
        s32 status = -1;
        EXPECT_EQ(Call<s32(s64, s32*)>("sceNpWebApiGetHttpStatusCode")(id, &status), 0);
        return status;
    }
    // One read of up to 512 bytes. An error and the end of the body both give an empty text, so
    // tests that care about the code call the entry directly.
    std::string Read(s64 id) {
        char buffer[512];
        const s32 n = Call<s32(s64, void*, u64)>("sceNpWebApiReadData")(id, buffer, sizeof(buffer));
        return n > 0 ? std::string(buffer, n) : std::string{};
    }
    s32 Delete(s64 id) { return Call<s32(s64)>("sceNpWebApiDeleteRequest")(id); }
    // Looks inside the library for a request. Both holds are given back in reverse order before
    // the return, so no deletion has to wait for them. The request's own references are not
    // raised, which the test that deletes during a send depends on when it polls them.
    RequestPtr Peek(s64 id) {
        const ContextPtr context = findAndValidateContext(lib);
        const UserContextPtr u = findUserContext(context, user);
        RequestPtr r = u->requests.at(id);
        releaseUserContext(u);
        releaseContext(context);
        return r;
    }
    // Joins the values of a repeated header with a bar, so that duplicates are visible: values 1
    // and 2 give 1|2. Names are compared exactly, case included.
    static std::string HeaderOf(const NpTest::SeenRequest& seen, const std::string& name) {
        std::string out;
        for (const auto& [n, v] : seen.headers) {
            if (n == name) out += (out.empty() ? "" : "|") + v;
        }
        return out;
    }
    s32 lib = 0;
    s32 user = 0;
};

TEST_F(WebApiRequests, ASendCarriesTheBearerTokenToTheBaseAndTheSecondMakesNothingAnew) {
    Open();
    const s64 id = Make("/v1/users/me", 1);
    EXPECT_EQ(id >> 32, user);
    EXPECT_EQ(Send(id, "{}"), 0);
    EXPECT_EQ(Status(id), 200);
    EXPECT_EQ(Read(id), "hello world");
    // The Http ids are noted after the first send and compared after the second, which must leave
    // them as they are.
    const RequestPtr made = Peek(id);
    const s32 http_request = made->httpRequestId;
    const s32 http_template = made->httpTemplateId;
    // The second send makes no template, connection or request anew; the
    // Http library answers for its request, which has been sent.
    EXPECT_EQ(Send(id, "{}"), static_cast<s32>(0x80431066));
    EXPECT_EQ(made->httpRequestId, http_request);
    EXPECT_EQ(made->httpTemplateId, http_template);
    const auto seen = fake->Seen();
    // The second send was refused by the Http library, so the fake has seen a single request.
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.path, "/v1/users/me");  // the api group is never part of the URL
        EXPECT_EQ(s.authorization, std::string("Bearer ") + LarkNetTest::BearerToken);
        // A bar would mean that two Authorization headers were sent.
        EXPECT_EQ(HeaderOf(s, "Authorization").find('|'), std::string::npos);
        EXPECT_EQ(s.body, "{}");
    }
    EXPECT_EQ(Delete(id), 0);
    EXPECT_EQ(Delete(id), static_cast<s32>(0x80552906));
}

TEST_F(WebApiRequests, APathThatWouldLeaveTheBaseIsRefused) {
    Open();
    // None of these begins with a slash, so joined to the base they would run on into its host and
    // port. With @evil/x, everything before the @ becomes user info and evil becomes the host.
    for (const char* path : {"@evil/x", ":1@evil/x", "x", ".evil.example/x"}) {
        SCOPED_TRACE(path);
        const s64 id = Make(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send(id), static_cast<s32>(0x80552902));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(NpTest::Count(log, "would leave the web API at QM_LARKNET_WEBAPI"), 1) << log;
        EXPECT_EQ(log.find(LarkNetTest::BearerToken), std::string::npos);
        // Still 0, so the path was refused before anything was made in the Http library.
        EXPECT_EQ(Peek(id)->httpTemplateId, 0);
        EXPECT_EQ(Delete(id), 0);
    }
    EXPECT_TRUE(fake->Seen().empty());
}

TEST_F(WebApiRequests, TheJoinedUrlMustKeepTheBaseOrigin) {
    struct Case {
        const char* base;
        const char* path;
        bool same;
    };
    // The path is appended without a separator, and scheme, host and port must all stay the same.
    // Thus :8080/x replaces the default port, and .evil/x turns the host into api.example.evil. An
    // @ after the path has begun, as in /x?y=@z, no longer touches the host.
    const Case cases[] = {
        {"http://127.0.0.1:31315", "/v1/x", true},
        {"http://127.0.0.1:31315", "@evil/x", false},
        {"http://127.0.0.1:31315", ":x@evil/x", false},
        {"http://127.0.0.1", ":8080/x", false},
        {"http://127.0.0.1", "/x?y=@z", true},
        {"https://api.example:443", "/x", true},
        {"https://api.example", ".evil/x", false},
        {"http://127.0.0.1:31315/base", "/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + c.path);
        EXPECT_EQ(SameWebApiOrigin(c.base, std::string(c.base) + c.path), c.same);
    }
    // Plain http to a host that is not this machine: one Warning naming the
    // variable, once per process; loopback and https say nothing.
    testing::internal::CaptureStderr();
    // The two silent cases come first, then the same warning twice, so a count of 1 covers both
    // rules. An earlier test that warned in this process would use up the one Warning and leave 0
    // here.
    WarnIfTokenInClear("http://127.0.0.1:31315", kLog);
    WarnIfTokenInClear("https://api.example", kLog);
    WarnIfTokenInClear("http://api.example:8080", kLog);
    WarnIfTokenInClear("http://api.example:8080", kLog);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NpTest::Count(log, "QM_LARKNET_WEBAPI names plain http to api.example"), 1) << log;
}

TEST_F(WebApiRequests, TheTokenNeverReachesTheLog) {
    Open();
    const s64 id = Make("/v1/log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(id), 0);
    EXPECT_EQ(Status(id), 200);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(LarkNetTest::BearerToken), std::string::npos);
    // Shows that the value was logged in replaced form. Without this, a log that held nothing at
    // all would pass as well.
    EXPECT_NE(log.find("<redacted,"), std::string::npos) << log;
}

TEST_F(WebApiRequests, MethodsBySdkVersion) {
    struct Case {
        u32 sdk;
        const char* entry;
        s32 method;
        s32 create;
    };
    // The same method can be refused at different points. SDK 2.50 refuses 4 at creation, while
    // 2.00 lets both 4 and 5 through. The Int entry takes 4 even under 4.00, but not 5.
    const Case cases[] = {
        {0x02500000, "sceNpWebApiCreateRequest", 4, static_cast<s32>(0x80552902)},
        {0x02000000, "sceNpWebApiCreateRequest", 4, 0},
        {0x02000000, "sceNpWebApiCreateRequest", 5, 0},
        {0x04000000, "sceNpWebApiIntCreateRequest", 4, 0},
        {0x04000000, "sceNpWebApiIntCreateRequest", 5, static_cast<s32>(0x80552902)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.method));
        Open(c.sdk);
        s64 id = 0;
        s32 made;
        // This entry has one more parameter before the id, so it needs a signature of its own.
        if (std::string_view(c.entry) == "sceNpWebApiIntCreateRequest") {
            made = Call<s32(s32, const char*, const char*, s32, const OrbisNpWebApiContentParameter*,
                            const OrbisNpWebApiIntCreateRequestExtraArgs*, s64*)>(c.entry)(user, "g", "/m", c.method,
                                                                                    nullptr, nullptr, &id);
        } else {
            made = Call<CreateFn>(c.entry)(user, "g", "/m", c.method, nullptr, &id);
        }
        EXPECT_EQ(made, c.create);
        if (made == 0) {
            // Drops what earlier rounds left behind, so that the count below belongs to this
            // request.
            fake->Clear();
            // Method 5 can be created under the old SDK, but the send refuses it; method 4 goes
            // out as PATCH.
            EXPECT_EQ(Send(id), c.method == 4 ? 0 : static_cast<s32>(0x80552902));
            if (c.method == 4) {
                EXPECT_EQ(Status(id), 200);
                ASSERT_EQ(fake->Seen().size(), 1u);
                EXPECT_EQ(fake->Seen()[0].method, "PATCH");
            }
        }
        // Ends the round, so that the next Open starts afresh under its own SDK version.
        // GoogleTest calls TearDown once more after the test, so it has to cope with having run
        // already.
        TearDown();
    }
}

TEST_F(WebApiRequests, ContentParametersAndHeaders) {
    Open();
    const auto create = Call<CreateFn>("sceNpWebApiCreateRequest");
    s64 id = 0;
    // A length of 5 without a type is refused; below, a length of 0 without a type is accepted.
    OrbisNpWebApiContentParameter no_type{5, nullptr};
    EXPECT_EQ(create(user, "g", "/c", 1, &no_type, &id), static_cast<s32>(0x80552908));
    OrbisNpWebApiContentParameter empty{0, nullptr};
    EXPECT_EQ(create(user, "g", "/c", 1, &empty, &id), 0);
    EXPECT_EQ(create(user, nullptr, "/c", 1, nullptr, &id), static_cast<s32>(0x80552902));

    const auto add = Call<s32(s64, const char*, const char*)>("sceNpWebApiAddHttpRequestHeader");
    // The declared length 2 matches the body {} sent below.
    OrbisNpWebApiContentParameter json{2, "application/json"};
    const s64 typed = Make("/typed", 1, &json);
    EXPECT_EQ(add(typed, "X-Twice", "1"), 0);
    // A second value replaces the first instead of adding a header, so the fake sees 2.
    EXPECT_EQ(add(typed, "X-Twice", "2"), 0);
    // The type given at creation wins. The header is dropped although the call returns 0.
    EXPECT_EQ(add(typed, "content-type", "text/dropped"), 0);
    EXPECT_EQ(add(typed, "X-Bad", nullptr), static_cast<s32>(0x80552902));
    EXPECT_EQ(Send(typed, "{}"), 0);
    EXPECT_EQ(Status(typed), 200);

    const s64 untyped = Make("/untyped", 1);
    // With no content parameter there is no other type, so here the same header is kept.
    EXPECT_EQ(add(untyped, "Content-Type", "text/kept"), 0);
    // The line break would start a header of its own. Adding it returns 0 and the send still
    // works; what shows the refusal is that neither name arrives.
    EXPECT_EQ(add(untyped, "X-Evil", "a\r\nInjected: yes"), 0);  // refused by the Http library
    EXPECT_EQ(Send(untyped), 0);
    EXPECT_EQ(Status(untyped), 200);

    const s64 own_auth = Make("/own-auth");
    // The game's own Authorization takes the place of the service's token, so the fake, which
    // knows just its own token, answers 401.
    EXPECT_EQ(add(own_auth, "Authorization", "Bearer the-game's"), 0);
    EXPECT_EQ(Send(own_auth), 0);
    EXPECT_EQ(Status(own_auth), 401);

    const auto seen = fake->Seen();
    // The indexes below follow the order of the sends: typed, untyped, own_auth.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(HeaderOf(seen[0], "X-Twice"), "2");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[1].content_type, "text/kept");
    EXPECT_EQ(HeaderOf(seen[1], "Injected"), "");
    EXPECT_EQ(HeaderOf(seen[1], "X-Evil"), "");
    EXPECT_EQ(seen[2].authorization, "Bearer the-game's");
}

TEST_F(WebApiRequests, MultipartPartsShortPartsAndTheDefaultBoundary) {
    Open();
    s64 id = 0;
    ASSERT_EQ(Call<s32(s32, const char*, const char*, s32, s64*)>("sceNpWebApiCreateMultipartRequest")(
                  user, "g", "/upload", 1, &id),
              0);
    const auto add_part = Call<s32(s64, const OrbisNpWebApiMultipartPartParameter*, s32*)>("sceNpWebApiAddMultipartPart");
    const auto send_part = Call<s32(s64, s32, const void*, u64)>("sceNpWebApiSendMultipartRequest");
    // The type is passed on. The Content-Length is dropped in any case of letters, because the
    // part's declared length is written instead, and the entry without a name is skipped.
    const OrbisNpWebApiHttpHeader headers[] = {{"Content-Type", "text/plain"}, {"CONTENT-LENGTH", "99"}, {nullptr, "x"}};
    // Three headers and a declared content length of 4.
    OrbisNpWebApiMultipartPartParameter first{headers, 3, 4};
    OrbisNpWebApiMultipartPartParameter empty{nullptr, 0, 0};
    s32 index = 0;
    EXPECT_EQ(add_part(id, &first, &index), 0);
    // Part indexes start at 1, which is why 0 and 3 are refused below while two parts exist.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(add_part(id, &empty, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(add_part(id, nullptr, &index), static_cast<s32>(0x80552902));
    EXPECT_EQ(send_part(id, 0, "ab", 2), static_cast<s32>(0x80552902));
    EXPECT_EQ(send_part(id, 3, "ab", 2), static_cast<s32>(0x80552902));
    EXPECT_EQ(Send(id, "ab"), static_cast<s32>(0x80552902));  // part index 0
    EXPECT_EQ(send_part(id, 1, "ab", 2), 0);                 // short: nothing sent
    EXPECT_TRUE(fake->Seen().empty());
    // The 3 bytes join the 2 held from before: 5 is at least the declared 4, so part 1 is
    // complete. Part 2 declares 0 bytes and needs no send, so the whole body goes out now as one
    // request.
    EXPECT_EQ(send_part(id, 1, "cde", 3), 0);  // one byte beyond the declared length
    EXPECT_EQ(Status(id), 200);
    const auto seen = fake->Seen();
    ASSERT_EQ(seen.size(), 1u);
    // The default boundary ends in the request id as 16 hex digits padded with zeros: an id of
    // 0x2A would give 000000000000002a.
    const std::string boundary = "----LarkspurBoundary" + fmt::format("{:016x}", static_cast<u64>(id));
    EXPECT_EQ(seen[0].content_type, "multipart/mixed; boundary=" + boundary);
    // The header still states the declared length 4, although the 5 bytes received follow it.
    EXPECT_EQ(seen[0].body, "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nabcde\r\n" +
                                "--" + boundary + "\r\nContent-Length: 0\r\n\r\n\r\n--" + boundary + "--\r\n");

    // A request that is not multipart sends the data as its body.
    const s64 plain = Make("/plain", 1);
    // The part index 9 is ignored here, since the request has no parts.
    EXPECT_EQ(send_part(plain, 9, "xyz", 3), 0);
    EXPECT_EQ(Status(plain), 200);
    EXPECT_EQ(fake->Seen().back().body, "xyz");
}

TEST_F(WebApiRequests, SendWithStatusCheck) {
    Open();
    OrbisNpWebApiResponseInformationOption info{};
    const s64 ok = Make("/ok");
    EXPECT_EQ(Send2(ok, &info), 0);
    EXPECT_EQ(info.httpStatus, 200);

    const s64 missing = Make("/status/404");
    // The status is folded into the result as in the second library's test: 0x194 is 404.
    EXPECT_EQ(Send2(missing, &info), static_cast<s32>(0x82F00194));
    EXPECT_EQ(info.httpStatus, 404);

    char error_body[16];
    info = {};
    // With a buffer for the error object the check also hands the error body to the caller.
    info.pErrorObject = error_body;
    info.errorObjectSize = sizeof(error_body);
    const s64 bad = Make("/status/400");
    // The result now comes from the code in the body: 0x82000000 + 0x7B, and 0x7B is 123.
    EXPECT_EQ(Send2(bad, &info), static_cast<s32>(0x8200007B));
    EXPECT_EQ(info.httpStatus, 400);
    const std::string body = "{\"error\":{\"message\":\"no\",\"code\":123}}";
    // The full size of the body, 37 bytes, is reported although the buffer holds 15 characters and
    // a terminator.
    EXPECT_EQ(info.responseDataSize, body.size());
    EXPECT_EQ(std::string(error_body), body.substr(0, 15));
    EXPECT_EQ(Read(bad), "");  // the body was read by the check
    EXPECT_EQ(Call<s32()>("sceNpWebApiGetErrorCode")(), 123);
    // The last error code is kept per thread: a new thread reads 0 while this one still has 123.
    // The starting -1 shows that the call was made.
    s32 other_thread = -1;
    std::thread([&] { other_thread = Call<s32()>("sceNpWebApiGetErrorCode")(); }).join();
    EXPECT_EQ(other_thread, 0);
}

TEST_F(WebApiRequests, ErrorCodesFromBodiesAreReadWithinTheirLength) {
    struct Case {
        std::string text;
        u64 length;
        bool found;
        s32 code;
    };
    // The parser looks for the quoted key in the text and does not check the JSON around it, so
    // the malformed third case still gives 5. Numbers may be quoted or signed, and a number may
    // end right at the length, as in the last case.
    const Case cases[] = {
        {"{\"code\": 123}", 13, true, 123},
        {"{\"code\" : \"-7\"}", 15, true, -7},
        {"{\"x\":\"\"code\":5}", 15, true, 5},
        {"{\"code\":}", 9, false, 0},
        {"{\"code\":12345", 8, false, 0},  // the digits lie past the length
        {"{\"cod", 5, false, 0},
        {"{\"code\":+9", 10, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s32 code = 0;
        // The text is copied into a buffer of exactly `length` bytes.
        std::vector<char> exact(c.text.begin(), c.text.begin() + c.length);
        // The buffer has no terminator, so the parser has to stop by the size it is given; a read
        // beyond it would leave the allocation.
        EXPECT_EQ(parseErrorCode(exact.data(), exact.size(), &code), c.found);
        // The code is compared just for the cases where one is found.
        if (c.found) {
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST_F(WebApiRequests, ResponseHeaderLookups) {
    Open();
    const s64 id = Make("/headers");
    EXPECT_EQ(Send(id), 0);
    const auto value = Call<s32(s64, const char*, char*, u64)>("sceNpWebApiGetHttpResponseHeaderValue");
    const auto length = Call<s32(s64, const char*, u64*)>("sceNpWebApiGetHttpResponseHeaderValueLength");
    char buffer[4];
    u64 n = 99;
    // Names match in any case of letters. The value is cut to three characters plus a terminator,
    // while the length call below reports the full 5.
    EXPECT_EQ(value(id, "x-repeated", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "fir");
    EXPECT_EQ(length(id, "X-REPEATED", &n), 0);
    EXPECT_EQ(n, 5u);
    // A header that is absent counts as success, with an empty text and a length of 0.
    EXPECT_EQ(value(id, "X-Absent", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length(id, "X-Absent", &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(value(id, nullptr, buffer, 4), static_cast<s32>(0x80552902));
    EXPECT_EQ(length(id, "X", nullptr), static_cast<s32>(0x80552902));

    // The block holds the awkward cases: a longer name beginning with the same letter, a line
    // without a colon, a name repeated in another case, and a last line with neither value nor
    // line end.
    std::string block = "HTTP/1.1 200 OK\r\nA: x\r\nno colon line\r\nAb:  \tv1 \r\nab: v2\nc:";
    std::string found;
    EXPECT_TRUE(findHeaderValue(block, "AB", &found));
    // The first match wins over v2. The blank and tab before the value are dropped, but the blank
    // after it stays.
    EXPECT_EQ(found, "v1 ");
    EXPECT_TRUE(findHeaderValue(block, "c", &found));
    // An empty value still counts as found, unlike the line without a colon below.
    EXPECT_EQ(found, "");
    EXPECT_FALSE(findHeaderValue(block, "no colon line", &found));
}

TEST_F(WebApiRequests, ReadsAfterAbortAndTimeOut) {
    Open();
    const s64 aborted = Make("/a");
    EXPECT_EQ(Send(aborted), 0);
    EXPECT_EQ(Status(aborted), 200);
    // Aborted after the response has arrived: the remaining data can no longer be read, and a new
    // send is refused with the same code.
    EXPECT_EQ(Call<s32(s64)>("sceNpWebApiAbortRequest")(aborted), 0);
    char buffer[32];
    const auto read = Call<s32(s64, void*, u64)>("sceNpWebApiReadData");
    EXPECT_EQ(read(aborted, buffer, sizeof(buffer)), static_cast<s32>(0x80552909));
    EXPECT_EQ(Send(aborted), static_cast<s32>(0x80552909));
    // The null buffer is checked before the abort, so the argument error wins.
    EXPECT_EQ(read(aborted, nullptr, 4), static_cast<s32>(0x80552902));

    const s64 timed = Make("/t");
    // Set before the send, which still succeeds. The sweep below finds the time run out and marks
    // the request, and the read then reports it.
    EXPECT_EQ(Call<s32(s64, u32)>("sceNpWebApiSetRequestTimeout")(timed, 1), 0);
    EXPECT_EQ(Send(timed), 0);
    EXPECT_EQ(Status(timed), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Call<s32()>("sceNpWebApiCheckTimeout")();
    EXPECT_TRUE(Peek(timed)->timedOut);
    EXPECT_EQ(read(timed, buffer, sizeof(buffer)), static_cast<s32>(0x8055291F));
}

TEST_F(WebApiRequests, DeleteDuringSendWaitsUnderSdk400AndRefusesBelow) {
    for (const u32 sdk : {0x04000000u, 0x03500000u}) {
        SCOPED_TRACE(sdk);
        Open(sdk);
        const s64 id = Make("/slow");
        std::atomic<bool> sent{false};
        // Send2 also fetches the status, so it stays inside the library while the slow answer is
        // pending. Its result is not checked, because the deletion may cut it short.
        std::thread sender([&] {
            OrbisNpWebApiResponseInformationOption info{};
            Send2(id, &info);
            sent = true;
        });
        // The deletion must not start before the send holds the request, or there would be nothing
        // to wait for.
        ASSERT_TRUE(NpTest::Eventually([&] { return Peek(id)->references > 0; }));
        // Taken before the deletion, since the id can no longer be looked up afterwards.
        const RequestPtr request = Peek(id);
        const s32 result = Delete(id);
        if (sdk >= 0x04000000u) {
            // From SDK 4.00 on, the deletion marks the request as aborted and returns once the
            // send has let go of it.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(request->references, 0);  // it returned only once the send had left
            EXPECT_TRUE(request->aborted);
        } else {
            // Below 4.00 a request in use is not deleted at all, so it remains and has to be
            // deleted again after the send has ended.
            EXPECT_EQ(result, static_cast<s32>(0x80552913));
        }
        // Joined before TearDown, so that no send is still inside the library when it goes.
        sender.join();
        if (sdk < 0x04000000u) {
            EXPECT_EQ(Delete(id), 0);
        }
        TearDown();
    }
}

TEST_F(WebApiRequests, OfflineSendsMakeNoRequest) {
    Open();
    const s64 id = Make("/offline");
    EmulatorSettingsImpl::GetInstance().online_disabled = true;
    EXPECT_EQ(Send(id), static_cast<s32>(0x80552907));
    EmulatorSettingsImpl::GetInstance().online_disabled = false;
    // The offline check comes before any Http object is made, so the template id is still 0.
    EXPECT_EQ(Peek(id)->httpTemplateId, 0);
    EXPECT_TRUE(fake->Seen().empty());
}

TEST_F(WebApiRequests, RequestNumbersWrapAndPassOverNumbersInUse) {
    Open();
    const Counters saved = GetCounters();
    Counters c = saved;
    // The number after the counter is used: first 0xFFFFFFFF, then 1, with 0 passed over.
    c.request = 0xFFFFFFFEull;
    SetCounters(c);
    const s64 last = Make("/n");
    EXPECT_EQ(static_cast<u32>(last), 0xFFFFFFFFu);
    const s64 one = Make("/n");
    EXPECT_EQ(static_cast<u32>(one), 1u);
    EXPECT_EQ(Delete(one), 0);
    c.request = 0;
    SetCounters(c);
    const s64 again = Make("/n");  // 1 is free again
    EXPECT_EQ(static_cast<u32>(again), 1u);
    c.request = 1;
    SetCounters(c);
    const s64 two = Make("/n");
    EXPECT_EQ(static_cast<u32>(two), 2u);
    // Frees 1 while the request called two keeps 2, which sets up the collision for the next
    // creation.
    EXPECT_EQ(Delete(again), 0);
    c.request = 1;
    SetCounters(c);
    const s64 passed = Make("/n");  // 2 is in use: passed over downwards to 1
    EXPECT_EQ(static_cast<u32>(passed), 1u);
    // Gives later tests back the counters they would have had.
    SetCounters(saved);
}

TEST_F(WebApiRequests, UtilityParseNpId) {
    const auto parse = Call<s32(const char*, OrbisNpId*)>("sceNpWebApiUtilityParseNpId");
    OrbisNpId id;
    // The fill makes sure that the zeros checked below were written by the call.
    std::memset(&id, 0x77, sizeof(id));
    // "alice@a1.b/2" in Base64, with a character outside the alphabet.
    EXPECT_EQ(parse("YWxp!Y2VAYTEuYi8y", &id), 0);
    EXPECT_EQ(std::string(id.handle.data), "alice");
    // The part after the @ is a1.b/2; its dot and slash are left out, which gives a1b2.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id.opt), 4), "a1b2");
    EXPECT_EQ(id.opt[4], 0);
    EXPECT_EQ(id.reserved[0], 1);
    EXPECT_EQ(id.handle.term, 0);
    // "a_handle_that_is_too_long@options_too_long" cut to 16 and 8.
    EXPECT_EQ(parse("YV9oYW5kbGVfdGhhdF9pc190b29fbG9uZ0BvcHRpb25zX3Rvb19sb25n", &id), 0);
    // Both fields are filled to the end without a terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(id.handle.data, 16), "a_handle_that_is");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id.opt), 8), "options_");
    // A null text is refused with a code from another range than the web API's own argument error.
    EXPECT_EQ(parse(nullptr, &id), static_cast<s32>(0x80550003));
}

} // namespace web_api_request_test
} // namespace
