// libSceHttp2 over the Http library and libSceNpWebApi2 through their NIDs:
// contexts, requests against the fake web API on 127.0.0.1 with the bearer
// token of the service's fake, push subscriptions and both entry tables.

#include <cstring>
#include <thread>

#include "common/settings.h"
#include "emulator/core/libraries/network/http2/http2.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2.h"
#include "np/web_api_rig.h"

namespace {
namespace web_api2_test {

using namespace Libraries::Np::NpWebApi2;
using NpTest::WebApiSuite;

// One row of the entry table included below: the NID a function is resolved by, the name tests ask
// for it with, and the library it must be registered under.
struct Record2 {
    const char* nid;
    const char* name;
    const char* library;
};
// The order of rows matters: the entry table test at the end compares row by row with the loader's
// symbols, so a new function has to stand where its registration puts it.
constexpr Record2 kWebApi2Records[] = {
#include "np/web_api2_nids.inc"
};

// Searches the table for the name and resolves its NID anew on each call. F must be the entry's
// real signature, since the cast checks nothing. A name missing from the table records a test
// failure and gives null.
template <typename F>
F* Call2(const char* name) {
    for (const Record2& record : kWebApi2Records) {
        if (std::string_view(record.name) == name) {
            return reinterpret_cast<F*>(qmgpu_resolve(record.nid));
        }
    }
    ADD_FAILURE() << "no NID for " << name;
    return nullptr;
}

// Every call under test goes through Call2, so the registration is exercised along with the
// functions. The helpers hide the long signatures; Lib also records what has to be terminated
// after the test.
class WebApi2 : public WebApiSuite {
protected:
    // The base class sets up first. The flag keeps the two libraries from being registered again
    // when the suite is set up more than once in a process, as with repeated runs.
    static void SetUpTestSuite() {
        WebApiSuite::SetUpTestSuite();
        static bool done = false;
        if (!done) {
            done = true;
            Core::Loader::SymbolsResolver resolver;
            Libraries::Http2::RegisterLib(&resolver);
            Libraries::Np::NpWebApi2::RegisterLib(&resolver);
        }
    }
    // Terminates what Lib and the tests recorded, then empties the fake so that the next test
    // counts its own requests from zero. A test that terminates a library itself has to clear
    // libs, or its id would be terminated again here.
    void TearDown() override {
        for (const s32 id : libs) {
            Call2<s32(s32)>("sceNpWebApi2Terminate")(id);
        }
        libs.clear();
        fake->Clear();
    }
    // -1 stands for the fixture's own Http context; a test passes another number to bind the
    // library to a context that does not exist. The pool size 0x1000 is what the pool stats test
    // expects back.
    s32 Lib(s32 http = -1) {
        const s32 id = Call2<s32(s32, u64)>("sceNpWebApi2Initialize")(http == -1 ? http_ctx : http, 0x1000);
        EXPECT_GT(id, 0);
        libs.push_back(id);
        return id;
    }
    // The result is handed back unchecked, so that tests can compare error codes as well as ids.
    s32 User(s32 lib, s32 user = 1) { return Call2<s32(s32, s32)>("sceNpWebApi2CreateUserContext")(lib, user); }
    // Returns the new request's id. A failed creation is recorded but does not stop the test, and
    // the id then stays 0 unless the call wrote one.
    s64 Make(s32 user, const char* path, const char* method = "GET",
             const OrbisNpWebApi2ContentParameter* content = nullptr) {
        s64 id = 0;
        // The extra parentheses keep the commas of the template argument from splitting the
        // macro's arguments.
        EXPECT_EQ((Call2<s32(s32, const char*, const char*, const char*, const OrbisNpWebApi2ContentParameter*,
                             s64*)>("sceNpWebApi2CreateRequest")(user, "group", path, method, content, &id)),
                  0);
        return id;
    }
    s32 Send(s64 id, const void* data = nullptr, u64 size = 0, OrbisNpWebApi2ResponseInformationOption* info = nullptr) {
        return Call2<s32(s64, const void*, u64, OrbisNpWebApi2ResponseInformationOption*)>("sceNpWebApi2SendRequest")(
            id, data, size, info);
    }
    s32 Header(s64 id, const char* name, const char* value) {
        return Call2<s32(s64, const char*, const char*)>("sceNpWebApi2AddHttpRequestHeader")(id, name, value);
    }
    std::vector<s32> libs;
};

// Http2.

TEST_F(WebApi2, Http2RequestsGetConnectionsOfTheirOwnAndTakeThemAlong) {
    using namespace Libraries::Http2;
    const s32 ctx = sceHttp2Init(0, 0, 0x1000, 12345);  // the fourth argument is not used
    ASSERT_GT(ctx, 0);
    const s32 tmpl = sceHttp2CreateTemplate(ctx, "agent", 3, 0);
    ASSERT_GT(tmpl, 0);
    const std::string url = fake->Base() + "/h2";
    // Both requests use the same template and URL, so a connection shared between them would show
    // as equal ids below.
    const s32 a = sceHttp2CreateRequestWithURL(tmpl, "GET", url.c_str(), 0);
    const s32 b = sceHttp2CreateRequestWithURL(tmpl, "GET", url.c_str(), 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const s32 conn_a = ConnectionOfRequest(a);
    const s32 conn_b = ConnectionOfRequest(b);
    EXPECT_GT(conn_a, 0);
    EXPECT_NE(conn_a, conn_b);
    EXPECT_EQ(sceHttp2DeleteRequest(a), 0);
    // 0 is the answer for a request that has no connection on record, here because the deletion
    // removed the entry.
    EXPECT_EQ(ConnectionOfRequest(a), 0);
    // Neither the request nor its connection is left in the Http library.
    EXPECT_LT(Libraries::Http::sceHttpDeleteRequest(a), 0);
    EXPECT_LT(Libraries::Http::sceHttpDeleteConnection(conn_a), 0);

    // A request made through the Http library directly: deleted, then the
    // Http library's answer for connection 0; nothing else goes.
    const s32 own_conn = Libraries::Http::sceHttpCreateConnectionWithURL(tmpl, url.c_str(), true);
    const s32 direct = Libraries::Http::sceHttpCreateRequestWithURL(own_conn, 0, url.c_str(), 0);
    // The negative result does not mean that the request survived. It is kept because the Http
    // library gives the same code for a request it no longer holds, which the next lines compare.
    const s32 invalid = sceHttp2DeleteRequest(direct);
    EXPECT_LT(invalid, 0);
    EXPECT_EQ(Libraries::Http::sceHttpDeleteRequest(direct), invalid);  // already gone
    EXPECT_EQ(Libraries::Http::sceHttpDeleteConnection(own_conn), 0);  // untouched till now
    // A request id the Http library does not hold: its answer, no connection deleted.
    EXPECT_EQ(sceHttp2DeleteRequest(direct), invalid);
    // The refused deletions above must not have touched the connection of the other request.
    EXPECT_EQ(ConnectionOfRequest(b), conn_b);

    // b has not been sent. The call still returns 0 and leaves both outputs alone, which the odd
    // starting values make visible.
    std::int32_t result = 77;
    u64 length = 99;
    EXPECT_EQ(sceHttp2GetResponseContentLength(b, &result, &length), 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(sceHttp2DeleteRequest(b), 0);
    EXPECT_EQ(sceHttp2Term(ctx), 0);
    // The Http context stays.
    const s32 again = sceHttp2CreateTemplate(ctx, "agent", 3, 0);
    EXPECT_GT(again, 0);
    EXPECT_EQ(sceHttp2DeleteTemplate(again), 0);
    EXPECT_EQ(sceHttp2DeleteTemplate(tmpl), 0);
}

// Contexts.

TEST_F(WebApi2, LibraryAndUserContextIdsAndTheUserAgent) {
    // The id counters outlive a test, so the library and user counters are set to 0 to make the
    // ids below predictable. The request counter keeps its value.
    const Counters saved = GetCounters();
    SetCounters({0, 0, saved.request});
    const s32 one = Lib();
    const s32 two = Lib();
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 2);
    // The library id is in the upper 16 bits and the user number in the lower. The second
    // library's user gets 2, not 1, because both libraries draw from one user counter: 2 << 16 | 2
    // = 0x20002.
    EXPECT_EQ(User(one), 0x10001);
    EXPECT_EQ(User(two), 0x20002);
    // User 1 already has a context in this library, and a second one for the same user is refused.
    EXPECT_EQ(User(one), static_cast<s32>(0x8055340A));
    // 0x8000 lies above the largest library id, 0x7FFF, and is refused as a bad id. 0x7000 below
    // is in range but not in use, which gives a different code.
    EXPECT_EQ(User(0x8000), static_cast<s32>(0x80553403));
    EXPECT_EQ(User(one, -1), static_cast<s32>(0x80553402));
    EXPECT_EQ(User(0x7000), static_cast<s32>(0x80553404));

    // After 32767 the next id is 1 again, skipping ids in use.
    SetCounters({0x7FFF, 0, saved.request});
    // The counter stands at 0x7FFF, so the search starts over at 1; 1 and 2 are still held by the
    // libraries above, which leaves 3.
    const s32 three = Lib();
    EXPECT_EQ(three, 3);

    // The user agent, with and without a name, cut at 63 characters.
    const std::string long_name(80, 'n');
    struct Case {
        const char* name;
        std::string agent;
    };
    // The text before the name is 17 characters long, so 46 of the 80 letters fit into 63 and the
    // closing bracket is lost.
    for (const Case& c : {Case{"Quillmoor", "NpWebApi2/11.00 (Quillmoor)"}, Case{nullptr, "NpWebApi2/11.00"},
                          Case{long_name.c_str(), ("NpWebApi2/11.00 (" + long_name).substr(0, 63)}}) {
        OrbisNpWebApi2IntInitializeArgs args{http_ctx, {}, 0x1000, c.name, 32};
        const s32 lib = Call2<s32(const OrbisNpWebApi2IntInitializeArgs*)>("sceNpWebApi2IntInitialize")(&args);
        ASSERT_GT(lib, 0);
        // These libraries are not made through Lib, so they are recorded by hand for TearDown.
        libs.push_back(lib);
        const s32 user = User(lib);
        ASSERT_GT(user, 0);
        // The lookup is paired with the release below, which comes before TearDown terminates the
        // library.
        const LibPtr context = getLibraryContext(lib);
        EXPECT_EQ(context->user_contexts.at(user)->user_agent, c.agent);
        releaseLibraryContext(context);
    }
    // The last field differs between the two calls: IntInitialize took 32 above and refuses 40
    // here, while IntInitialize2 takes 40.
    OrbisNpWebApi2IntInitializeArgs bad{http_ctx, {}, 0, nullptr, 40};
    EXPECT_EQ(Call2<s32(const OrbisNpWebApi2IntInitializeArgs*)>("sceNpWebApi2IntInitialize")(&bad),
              static_cast<s32>(0x80553402));
    OrbisNpWebApi2IntInitialize2Args good2{http_ctx, {}, 0, nullptr, 7, {}, 40};
    const s32 lib2 = Call2<s32(const OrbisNpWebApi2IntInitialize2Args*)>("sceNpWebApi2IntInitialize2")(&good2);
    EXPECT_GT(lib2, 0);
    libs.push_back(lib2);
    // Puts back the request counter alone; the library and user counters stay where the test has
    // moved them.
    SetCounters({GetCounters().lib_context, GetCounters().user_context, saved.request});
}

// Initialization takes the unknown Http context without complaint; the error appears when a user
// context is made. That context has to be taken back on failure, or the second attempt would
// answer 0x8055340A for a user that already has one.
TEST_F(WebApi2, ABadHttpContextLeavesNoUserContext) {
    const s32 lib = Lib(0x7777);
    const s32 first = User(lib);
    EXPECT_LT(first, 0);
    EXPECT_NE(first, static_cast<s32>(0x8055340A));
    EXPECT_EQ(User(lib), first);  // not refused as a second user context
}

TEST_F(WebApi2, DeletionTerminationAndPoolStats) {
    const s32 lib = Lib();
    const s32 user = User(lib);
    const auto del = Call2<s32(s32)>("sceNpWebApi2DeleteUserContext");
    const auto term = Call2<s32(s32)>("sceNpWebApi2Terminate");
    const auto stats = Call2<s32(s32, OrbisNpWebApi2MemoryPoolStats*)>("sceNpWebApi2GetMemoryPoolStats");
    OrbisNpWebApi2MemoryPoolStats s;
    // The fill shows whether the call really writes the fields: reserved must come back as 0, not
    // as 0x55 bytes.
    std::memset(&s, 0x55, sizeof(s));
    EXPECT_EQ(stats(lib, &s), 0);
    EXPECT_EQ(s.pool_size, 0x1000u);
    EXPECT_EQ(s.reserved, 0u);
    // A null output is accepted and still returns 0.
    EXPECT_EQ(stats(lib, nullptr), 0);

    // A deletion that waits for another holder; a second one meanwhile finds nothing.
    const LibPtr context = getLibraryContext(lib);
    // This hold is what the deletion on the main thread has to wait for.
    const UserPtr held = getUserContext(context, user);
    std::atomic<bool> released{false};
    std::thread other([&] {
        // Gives the main thread time to enter its deletion first. If the order were reversed, this
        // thread's deletion would be the one left waiting for the hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(del(user), static_cast<s32>(0x80553405));
        // Set before the release: once the hold is gone the main thread may return from its
        // deletion and check the flag at once.
        released = true;
        releaseUserContext(context, held);
    });
    EXPECT_EQ(del(user), 0);
    EXPECT_TRUE(released.load());
    other.join();
    releaseLibraryContext(context);

    // A second user context is left in place, to show that a library can be terminated while it
    // still has one.
    User(lib, 2);
    EXPECT_EQ(term(lib), 0);
    // The library is gone, so TearDown must not terminate it again.
    libs.clear();
    EXPECT_EQ(term(lib), static_cast<s32>(0x80553404));
    // The user id carries the library id in its upper half. With the library gone the lookup fails
    // there, so the code is the library's and not the 0x80553405 of a missing user context.
    EXPECT_EQ(del(user), static_cast<s32>(0x80553404));
}

// Requests.

TEST_F(WebApi2, ARequestGoesOutWithTheBearerTokenAndTheTraceTag) {
    const s32 lib = Lib();
    const s32 user = User(lib);
    const s64 id = Make(user, "/v2/things");
    // The upper 32 bits of a request id are the user context id; the lower 32 are the request's
    // number.
    EXPECT_EQ(id >> 32, user);
    EXPECT_EQ(Call2<s32(s64, const char*)>("sceNpWebApi2AddWebTraceTag")(id, "trace-1"), 0);
    EXPECT_EQ(Header(id, "Content-Type", "text/x"), 0);  // reserved: skipped
    // Reserved in whatever case it is written: the call returns 0, yet the service's token is what
    // arrives below. In libSceNpWebApi the game's own header goes out instead.
    EXPECT_EQ(Header(id, "AUTHORIZATION", "Bearer mine"), 0);
    EXPECT_EQ(Header(id, "X-Game", "1"), 0);
    OrbisNpWebApi2ResponseInformationOption info{0};
    // The log is captured around the send, where the token is put on the request, so that a leak
    // would be found.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(id, nullptr, 0, &info), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(LarkNetTest::BearerToken), std::string::npos);
    EXPECT_EQ(info.http_status, 200);
    char buffer[32] = {};
    // The buffer is zeroed and larger than the 11 bytes read, so it ends in a zero whether or not
    // the call writes one.
    EXPECT_EQ(Call2<s32(s64, void*, u64)>("sceNpWebApi2ReadData")(id, buffer, sizeof(buffer)), 11);
    EXPECT_STREQ(buffer, "hello world");
    const auto seen = fake->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/v2/things");
    EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + LarkNetTest::BearerToken);
    std::string trace, game;
    for (const auto& [n, v] : seen[0].headers) {
        if (n == "X-Psn-WebTrace-Tag") trace = v;
        if (n == "X-Game") game = v;
    }
    EXPECT_EQ(trace, "trace-1");
    EXPECT_EQ(game, "1");
    // Empty because the Content-Type header was skipped and Make passed no content parameter that
    // could supply a type.
    EXPECT_EQ(seen[0].content_type, "");

    // After the first send no header is added.
    EXPECT_EQ(Header(id, "X-Late", "1"), static_cast<s32>(0x8055341A));
    // Header values: zero-filled, cut without a terminator, full length reported.
    char small[4];
    EXPECT_EQ(Call2<s32(s64, const char*, char*, u64)>("sceNpWebApi2GetHttpResponseHeaderValue")(
                  id, "Content-Type", small, sizeof(small)),
              0);
    // All four bytes hold text, so the buffer must not be read as a C string. The counterpart in
    // libSceNpWebApi keeps the last byte for a terminator.
    EXPECT_EQ(std::string(small, 4), "text");
    u64 length = 0;
    EXPECT_EQ(Call2<s32(s64, const char*, u64*)>("sceNpWebApi2GetHttpResponseHeaderValueLength")(
                  id, "Content-Type", &length),
              0);
    EXPECT_EQ(length, 10u);
    // A buffer size of 0 is refused before the unknown header name can matter.
    EXPECT_EQ(Call2<s32(s64, const char*, char*, u64)>("sceNpWebApi2GetHttpResponseHeaderValue")(id, "X", small, 0),
              static_cast<s32>(0x80553402));

    const auto del = Call2<s32(s64)>("sceNpWebApi2DeleteRequest");
    EXPECT_EQ(del(id), 0);
    EXPECT_EQ(del(id), static_cast<s32>(0x80553406));
}

TEST_F(WebApi2, StatusesPathsAndTheOfflineSend) {
    const s32 lib = Lib();
    const s32 user = User(lib);
    OrbisNpWebApi2ResponseInformationOption info{0};
    // An HTTP error status becomes the call's result: 0x82F00000 + 0x194, and 0x194 is 404. The
    // status is also stored in info.
    EXPECT_EQ(Send(Make(user, "/status/404"), nullptr, 0, &info), static_cast<s32>(0x82F00194));
    EXPECT_EQ(info.http_status, 404);

    // The path is appended to the base as it stands, so this one would turn the base's host into
    // user info and make evil the host that receives the token.
    const s64 evil = Make(user, "@evil/x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(evil), static_cast<s32>(0x80553402));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NpTest::Count(log, "would leave the web API at QM_LARKNET_WEBAPI"), 1);

    const s64 offline = Make(user, "/offline");
    // The setting belongs to the whole process. It is put back right after the send, and the check
    // between does not leave the test on failure.
    EmulatorSettingsImpl::GetInstance().online_disabled = true;
    EXPECT_EQ(Send(offline), static_cast<s32>(0x80553407));
    EmulatorSettingsImpl::GetInstance().online_disabled = false;
    EXPECT_EQ(Header(offline, "X-After", "1"), static_cast<s32>(0x8055341A));  // sent was set first
    // The 404 request alone reached the fake; the refused path and the offline send did not get
    // that far.
    EXPECT_EQ(fake->Seen().size(), 1u);
}

TEST_F(WebApi2, CreationChecksIdsAndNullRequestId) {
    const s32 lib = Lib();
    const s32 user = User(lib);
    using Create = s32(s32, const char*, const char*, const char*, const OrbisNpWebApi2ContentParameter*, s64*);
    const auto create = Call2<Create>("sceNpWebApi2CreateRequest");
    s64 id = 0;
    // The longest group name accepted has 62 characters; 63 is refused with a code of its own.
    const std::string group62(62, 'g');
    const std::string group63(63, 'g');
    EXPECT_EQ(create(user, group62.c_str(), "/p", "GET", nullptr, &id), 0);
    EXPECT_EQ(create(user, group63.c_str(), "/p", "GET", nullptr, &id), static_cast<s32>(0x80553416));
    // A content length without a content type is refused.
    OrbisNpWebApi2ContentParameter no_type{16, nullptr};
    EXPECT_EQ(create(user, "g", "/p", "GET", &no_type, &id), static_cast<s32>(0x80553408));
    EXPECT_EQ(create(user, nullptr, "/p", "GET", nullptr, &id), static_cast<s32>(0x80553402));

    // A null requestId makes nothing and still returns 0.
    const LibPtr context = getLibraryContext(lib);
    // The count is taken first, so that a request made but not reported through the null pointer
    // would be noticed.
    const std::size_t before = context->user_contexts.at(user)->requests.size();
    EXPECT_EQ(create(user, "g", "/p", "GET", nullptr, nullptr), 0);
    EXPECT_EQ(context->user_contexts.at(user)->requests.size(), before);
    releaseLibraryContext(context);

    // Request id halves and their wrap.
    const Counters saved = GetCounters();
    // The counter is placed just below its end: the next number is 0xFFFFFFFF and the one after it
    // is 1, so 0 is passed over. The wrap must not carry into the upper half, where the user
    // context id is.
    SetCounters({saved.lib_context, saved.user_context, 0xFFFFFFFEull});
    const s64 last = Make(user, "/n");
    const s64 first = Make(user, "/n");
    EXPECT_EQ(static_cast<u32>(last), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<u32>(first), 1u);
    EXPECT_EQ(first >> 32, user);

    // Multipart: part index 0 refused before the lookup, or by the request.
    s64 multi = 0;
    ASSERT_EQ((Call2<s32(s32, const char*, const char*, const char*, s64*)>("sceNpWebApi2CreateMultipartRequest")(
                  user, "g", "/m", "POST", &multi)),
              0);
    EXPECT_EQ((Call2<s32(s64, s32, const void*, u64, OrbisNpWebApi2ResponseInformationOption*)>(
                  "sceNpWebApi2SendMultipartRequest")(multi, 0, "x", 1, nullptr)),
              static_cast<s32>(0x80553402));
    // The plain send does find the request, which then refuses it because it was made as
    // multipart; hence a different code from the bad part index above.
    EXPECT_EQ(Send(multi), static_cast<s32>(0x80553414));
}

// Push subscriptions.

TEST_F(WebApi2, PushHandlesFiltersCallbacksAndContexts) {
    const s32 lib = Lib();
    const s32 user = User(lib);
    const auto create_handle = Call2<s32(s32)>("sceNpWebApi2PushEventCreateHandle");
    const auto set_timeout = Call2<s32(s32, s32, u32)>("sceNpWebApi2PushEventSetHandleTimeout");
    const auto abort_handle = Call2<s32(s32, s32)>("sceNpWebApi2PushEventAbortHandle");
    const auto delete_handle = Call2<s32(s32, s32)>("sceNpWebApi2PushEventDeleteHandle");
    using FilterFn = s32(s32, s32, const char*, u32, const OrbisNpWebApi2PushEventFilterParameter*, u64);
    const auto create_filter = Call2<FilterFn>("sceNpWebApi2PushEventCreateFilter");
    const auto reg = Call2<s32(s32, s32, const void*, void*)>("sceNpWebApi2PushEventRegisterCallback");
    const auto unreg = Call2<s32(s32, s32)>("sceNpWebApi2PushEventUnregisterCallback");

    OrbisNpWebApi2PushEventFilterParameter param{};
    std::strcpy(param.data_type.val, "np:type");
    const s32 h = create_handle(lib);
    ASSERT_GT(h, 0);
    // 0xFFFFFFFF is accepted without a service name and refused with one.
    EXPECT_EQ(create_filter(lib, h, nullptr, 0xFFFFFFFF, &param, 1) > 0, true);
    EXPECT_EQ(create_filter(lib, h, "svc", 0xFFFFFFFF, &param, 1), static_cast<s32>(0x80553402));
    // A filter needs at least one data type, so a count of 0 is refused even with a valid pointer.
    EXPECT_EQ(create_filter(lib, h, "svc", 1, &param, 0), static_cast<s32>(0x80553402));
    const s32 filter = create_filter(lib, h, "svc", 1, &param, 1);
    ASSERT_GT(filter, 0);
    EXPECT_EQ(create_filter(lib, 0x12345, "svc", 1, &param, 1), static_cast<s32>(0x8055340D));

    // Static, because a lambda that captures nothing can still reach it. Without captures the
    // unary plus can turn the lambda into a plain function pointer, which the cast to const void*
    // needs.
    static int calls = 0;
    const auto callback = +[](s32, s32, const char*, u32, const void*, const void*, const void*, const void*,
                             const void*, const char*, u64, const void*, u64, void*) { ++calls; };
    // The filter has to exist when a callback is registered for it; a null callback is refused
    // separately.
    EXPECT_EQ(reg(user, 0x7777, reinterpret_cast<const void*>(callback), nullptr), static_cast<s32>(0x8055340B));
    EXPECT_EQ(reg(user, filter, nullptr, nullptr), static_cast<s32>(0x80553402));
    const s32 cb = reg(user, filter, reinterpret_cast<const void*>(callback), nullptr);
    ASSERT_GT(cb, 0);
    Libraries::Np::NpManager::sceNpCheckCallback();
    EXPECT_EQ(calls, 0);  // nothing ever reaches this library's callbacks
    EXPECT_EQ(unreg(user, cb), 0);
    // The first call removed the registration, so the id is unknown the second time.
    EXPECT_EQ(unreg(user, cb), static_cast<s32>(0x8055340C));

    // A handle's clock: started by a filter creation, a sweep after it ends marks it.
    const s32 timed = create_handle(lib);
    // Set before the filter is created, since that creation starts the clock. A value of 1000 has
    // to run out within the 3 ms slept below.
    EXPECT_EQ(set_timeout(lib, timed, 1000), 0);
    EXPECT_GT(create_filter(lib, timed, "svc", 1, &param, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Call2<s32()>("sceNpWebApi2CheckTimeout")();
    EXPECT_EQ(create_filter(lib, timed, "svc", 1, &param, 1), static_cast<s32>(0x8055341B));
    // An aborted handle still exists but refuses new filters. It has to be deleted all the same,
    // and the second deletion no longer finds it.
    EXPECT_EQ(abort_handle(lib, h), 0);
    EXPECT_EQ(create_filter(lib, h, "svc", 1, &param, 1), static_cast<s32>(0x80553409));
    EXPECT_EQ(delete_handle(lib, h), 0);
    EXPECT_EQ(delete_handle(lib, h), static_cast<s32>(0x8055340D));

    // Push contexts: the number in bytes 0 to 7, zeros after.
    OrbisNpWebApi2PushEventPushContextId push;
    // The fill makes bytes that the call leaves unwritten show up in the loop below.
    std::memset(&push, 0xEE, sizeof(push));
    EXPECT_EQ(Call2<s32(s32, OrbisNpWebApi2PushEventPushContextId*)>("sceNpWebApi2PushEventCreatePushContext")(
                  user, &push),
              0);
    s64 number = 0;
    // Copied bytewise, since uuid is a character array and need not be aligned for a 64-bit read.
    std::memcpy(&number, push.uuid, 8);
    EXPECT_GT(number, 0);
    for (int i = 8; i < 37; ++i) {
        EXPECT_EQ(push.uuid[i], 0);
    }
    using PushFn = s32(s32, const OrbisNpWebApi2PushEventPushContextId*);
    // Starting and deleting look the context up by the number in the id, so the very struct filled
    // above is passed back. After the deletion the same id is unknown.
    EXPECT_EQ(Call2<PushFn>("sceNpWebApi2PushEventStartPushContextCallback")(user, &push), 0);
    EXPECT_EQ(Call2<PushFn>("sceNpWebApi2PushEventDeletePushContext")(user, &push), 0);
    EXPECT_EQ(Call2<PushFn>("sceNpWebApi2PushEventDeletePushContext")(user, &push), static_cast<s32>(0x8055341C));
    EXPECT_EQ(Call2<PushFn>("sceNpWebApi2PushEventStartPushContextCallback")(user, nullptr),
              static_cast<s32>(0x80553402));
}

// Entry tables.

TEST_F(WebApi2, EveryNidOfBothTablesResolvesAndStubsReturnZero) {
    u32 found = 0;
    for (u32 i = 0; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (record.module != "libSceNpWebApi2") {
            continue;
        }
        // Stops the test before a surplus symbol would read beyond the table.
        ASSERT_LT(found, std::size(kWebApi2Records));
        EXPECT_EQ(record.nid, kWebApi2Records[found].nid);
        EXPECT_EQ(record.library, kWebApi2Records[found].library);
        // Resolving by NID must lead to the same address that the symbol list holds for this
        // entry.
        EXPECT_EQ(reinterpret_cast<u64>(qmgpu_resolve(record.nid.c_str())), record.address);
        ++found;
    }
    // Catches rows missing at the end, which the comparison inside the loop would not notice.
    EXPECT_EQ(found, 42u);
    for (const char* stub : {"sceNpWebApi2AddMultipartPart", "sceNpWebApi2IntCreateRequest",
                             "sceNpWebApi2SetMultipartContentType", "sceNpWebApi2IntPushEventCreateCtxIndFilter",
                             "Func_A9A31C5F6FBA6620", "Func_03D22863300D2B73", "Func_97296F7578AAD541",
                             "Func_E0DF39A36F087DB9"}) {
        // The stubs are called without arguments, whatever their real parameters, because they
        // just return 0.
        EXPECT_EQ(Call2<s32()>(stub)(), 0) << stub;
    }
    // There is no table to compare this library with, so its entries are counted and each NID is
    // resolved back to its address.
    u32 http2 = 0;
    for (u32 i = 0; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (record.library == "libSceHttp2") {
            ++http2;
            EXPECT_EQ(reinterpret_cast<u64>(qmgpu_resolve(record.nid.c_str())), record.address);
        }
    }
    EXPECT_EQ(http2, 55u);
    // One NID is tied to its function by hand; the loop above would pass even if two functions had
    // changed places.
    EXPECT_EQ(reinterpret_cast<u64>(qmgpu_resolve("mmyOCxQMVYQ")),
              reinterpret_cast<u64>(&Libraries::Http2::sceHttp2CreateRequestWithURL));
}

} // namespace web_api2_test
} // namespace
