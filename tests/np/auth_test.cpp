// NpAuth through its records: the placeholder answers with QM_ONLINE on, the
// signed-out codes with it off, the request discipline and the argument
// checks. Built into an online and an offline program; each case runs in the
// program of its switch.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "emulator/core/libraries/np/np_auth.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace auth_test {

using Libraries::Np::NpAuth::RegisterLib;
using Libraries::Np::NpAuth::kFirstRequestId;
using Libraries::Np::NpAuth::OrbisNpAuthGetAuthorizationCodeParameterA;
using Libraries::Np::NpAuth::OrbisNpAuthGetIdTokenParameterA;
using Libraries::Np::NpAuth::OrbisNpAuthCreateAsyncRequestParameter;
using Libraries::Np::NpAuth::OrbisNpAuthGetAuthorizationCodeParameter;
using Libraries::Np::NpAuth::OrbisNpAuthGetIdTokenParameter;
using Libraries::Np::NpAuth::OrbisNpAuthorizationCode;
using Libraries::Np::NpAuth::OrbisNpIdToken;
using Libraries::Np::NpAuth::sceNpAuthCreateRequest;
using Libraries::Np::NpAuth::sceNpAuthCreateAsyncRequest;
using Libraries::Np::NpAuth::sceNpAuthGetAuthorizationCode;
using Libraries::Np::NpAuth::sceNpAuthGetAuthorizationCodeA;
using Libraries::Np::NpAuth::sceNpAuthGetAuthorizationCodeV3;
using Libraries::Np::NpAuth::sceNpAuthGetIdToken;
using Libraries::Np::NpAuth::sceNpAuthGetIdTokenA;
using Libraries::Np::NpAuth::sceNpAuthSetTimeout;
using Libraries::Np::NpAuth::sceNpAuthAbortRequest;
using Libraries::Np::NpAuth::sceNpAuthWaitAsync;
using Libraries::Np::NpAuth::sceNpAuthPollAsync;
using Libraries::Np::NpAuth::sceNpAuthDeleteRequest;

/// The entries, bound through the published NIDs after one registration.
struct Entries {
    decltype(&sceNpAuthCreateRequest) create;
    decltype(&sceNpAuthCreateAsyncRequest) create_async;
    decltype(&sceNpAuthGetAuthorizationCode) code_plain;
    decltype(&sceNpAuthGetAuthorizationCodeA) code_a;
    decltype(&sceNpAuthGetAuthorizationCodeV3) code_v3;
    decltype(&sceNpAuthGetIdToken) token_plain;
    decltype(&sceNpAuthGetIdTokenA) token_a;
    decltype(&sceNpAuthSetTimeout) set_timeout;
    decltype(&sceNpAuthAbortRequest) abort;
    decltype(&sceNpAuthWaitAsync) wait;
    decltype(&sceNpAuthPollAsync) poll;
    decltype(&sceNpAuthDeleteRequest) remove;
};

template <typename F>
F Find(const char* nid) {
    const std::uint64_t address = Core::Loader::FindSymbol(nid);
    EXPECT_NE(address, 0u) << nid;
    return reinterpret_cast<F>(address);
}

const Entries& Auth() {
    static const Entries entries = [] {
        Core::Loader::SymbolsResolver resolver;
        RegisterLib(&resolver);
        Entries e{};
        e.create = Find<decltype(e.create)>("6bwFkosYRQg");
        e.create_async = Find<decltype(e.create_async)>("N+mr7GjTvr8");
        e.code_plain = Find<decltype(e.code_plain)>("KxGkOrQJTqY");
        e.code_a = Find<decltype(e.code_a)>("qAUXQ9GdWp8");
        e.code_v3 = Find<decltype(e.code_v3)>("KI4dHLlTNl0");
        e.token_plain = Find<decltype(e.token_plain)>("uaB-LoJqHis");
        e.token_a = Find<decltype(e.token_a)>("CocbHVIKPE8");
        e.set_timeout = Find<decltype(e.set_timeout)>("PM3IZCw-7m0");
        e.abort = Find<decltype(e.abort)>("cE7wIsqXdZ8");
        e.wait = Find<decltype(e.wait)>("SK-S7daqJSE");
        e.poll = Find<decltype(e.poll)>("gjSyfzSsDcE");
        e.remove = Find<decltype(e.remove)>("H8wG9Bk-nPc");
        return e;
    }();
    return entries;
}

constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

const char kClient[] = "client";
const char kSecret[] = "secret";
const char kScope[] = "openid";
const char kAuthOnlineId[16] = "hunter";

OrbisNpAuthGetAuthorizationCodeParameterA CodeParamA() {
    OrbisNpAuthGetAuthorizationCodeParameterA p{};
    p.size = sizeof(p);
    p.user_id = 1;
    p.client_id = kClient;
    p.scope = kScope;
    return p;
}

OrbisNpAuthGetIdTokenParameterA TokenParamA() {
    OrbisNpAuthGetIdTokenParameterA p{};
    p.size = sizeof(p);
    p.user_id = 1;
    p.client_id = kClient;
    p.client_secret = kSecret;
    p.scope = kScope;
    return p;
}

OrbisNpAuthCreateAsyncRequestParameter AsyncParam() {
    OrbisNpAuthCreateAsyncRequestParameter p{};
    p.size = sizeof(p);
    return p;
}

bool Online() {
    return EmulatorSettingsImpl::IsConnectedToNetwork();
}


TEST(NpAuthRegistration, FifteenRecordsWithTheCompatibilityForms) {
    const std::uint32_t first = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_EQ(Core::Loader::SymbolCount() - first, 15u);
    const char* nids[] = {"6bwFkosYRQg", "N+mr7GjTvr8", "KxGkOrQJTqY", "qAUXQ9GdWp8", "KI4dHLlTNl0",
                          "uaB-LoJqHis", "CocbHVIKPE8", "RdsFVsgSpZY", "PM3IZCw-7m0", "cE7wIsqXdZ8",
                          "SK-S7daqJSE", "gjSyfzSsDcE", "H8wG9Bk-nPc", "KxGkOrQJTqY", "uaB-LoJqHis"};
    for (std::uint32_t i = 0; i < 15; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        EXPECT_EQ(record.nid, nids[i]) << i;
        EXPECT_EQ(record.library, i < 13 ? "libSceNpAuth" : "libSceNpAuthCompat") << i;
        EXPECT_EQ(record.module, "libSceNpAuth");
    }
}

TEST(NpAuthOffline, QueriesFailSignedOut) {
    if (Online()) GTEST_SKIP() << "QM_ONLINE on";
    const Entries& a = Auth();
    const auto param = CodeParamA();
    OrbisNpAuthorizationCode code;
    std::memset(&code, 0x7E, sizeof(code));
    const s32 sync = a.create();
    EXPECT_EQ(a.code_a(sync, &param, &code, nullptr), Code(0x80550006));
    s32 result = -1;
    EXPECT_EQ(a.wait(sync, &result), Code(0x80550307));  // synchronous
    EXPECT_EQ(result, -1);
    const auto async_param = AsyncParam();
    const s32 async = a.create_async(&async_param);
    EXPECT_EQ(a.wait(async, &result), Code(0x80550307));  // not run yet
    EXPECT_EQ(a.code_v3(async, &param, &code, nullptr), 0);
    EXPECT_EQ(a.wait(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550006));
    EXPECT_EQ(code.code[0], 0x7E);
    // The plain forms fail before the request is touched.
    const s32 plain = a.create();
    OrbisNpAuthGetAuthorizationCodeParameter plain_param{sizeof(plain_param), kAuthOnlineId, kClient, kScope};
    EXPECT_EQ(a.code_plain(plain, &plain_param, &code, nullptr), Code(0x80550007));
    EXPECT_EQ(a.code_a(plain, &param, &code, nullptr), Code(0x80550006));  // still created
    OrbisNpAuthGetIdTokenParameter token_param{sizeof(token_param), kAuthOnlineId, kClient, kSecret, kScope};
    OrbisNpIdToken token{};
    EXPECT_EQ(a.token_plain(plain, &token_param, &token), Code(0x80550007));
    for (s32 id : {sync, async, plain}) EXPECT_EQ(a.remove(id), 0);
}

TEST(NpAuthOnline, ThePlaceholderCodeAndToken) {
    if (!Online()) GTEST_SKIP() << "QM_ONLINE off";
    const Entries& a = Auth();
    const auto param = CodeParamA();
    OrbisNpAuthorizationCode code;
    std::memset(&code, 0x7E, sizeof(code));
    s32 issuer = 0;
    const auto async_param = AsyncParam();
    const s32 async = a.create_async(&async_param);
    ASSERT_GE(async, kFirstRequestId);
    EXPECT_EQ(a.code_a(async, &param, &code, &issuer), 0);
    EXPECT_EQ(std::string(code.code, 8), "QMAUTHCD");
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(code.code[i] >= 'A' && code.code[i] <= 'Z');
    for (std::size_t i = 8; i < sizeof(code); ++i) ASSERT_EQ(code.code[i], 0) << i;
    EXPECT_EQ(issuer, 100);
    s32 result = -1;
    EXPECT_EQ(a.poll(async, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(a.wait(async, &result), 0);
    EXPECT_EQ(result, 0);
    // A request runs once.
    EXPECT_EQ(a.code_a(async, &param, &code, &issuer), Code(0x80550301));
    EXPECT_EQ(a.wait(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550301));

    // The plain token form asks for the initial user; a null issuer pointer is allowed.
    const s32 sync = a.create();
    OrbisNpAuthGetIdTokenParameter token_param{sizeof(token_param), kAuthOnlineId, kClient, kSecret, kScope};
    std::vector<char> token(sizeof(OrbisNpIdToken), 0x55);
    EXPECT_EQ(a.token_plain(sync, &token_param, reinterpret_cast<OrbisNpIdToken*>(token.data())), 0);
    EXPECT_EQ(std::string(token.data(), 5), "QMTOK");
    for (std::size_t i = 5; i < token.size(); ++i) ASSERT_EQ(token[i], 0) << i;
    const s32 aborted = a.create();
    EXPECT_EQ(a.abort(aborted), 0);
    EXPECT_EQ(a.code_a(aborted, &param, &code, nullptr), Code(0x80550304));
    EXPECT_EQ(a.abort(sync), 0);  // completed stays completed
    EXPECT_EQ(a.code_a(sync, &param, &code, nullptr), Code(0x80550301));
    for (s32 id : {async, sync, aborted}) EXPECT_EQ(a.remove(id), 0);
}

TEST(NpAuthRequests, SixteenAtATimeAndIdsReused) {
    const Entries& a = Auth();
    std::vector<s32> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(a.create());
    EXPECT_EQ(ids.front(), kFirstRequestId);
    EXPECT_EQ(ids.back(), kFirstRequestId + 15);
    EXPECT_EQ(a.create(), Code(0x80550305));
    const auto async_param = AsyncParam();
    EXPECT_EQ(a.create_async(&async_param), Code(0x80550305));
    EXPECT_EQ(a.remove(kFirstRequestId + 4), 0);
    EXPECT_EQ(a.remove(kFirstRequestId + 4), Code(0x80550306));
    EXPECT_EQ(a.create(), kFirstRequestId + 4);
    for (s32 id : ids) EXPECT_EQ(a.remove(id), 0);
    // With none in use, no id is known.
    EXPECT_EQ(a.abort(kFirstRequestId), Code(0x80550306));
    s32 result = 7;
    EXPECT_EQ(a.poll(kFirstRequestId, &result), Code(0x80550306));
    EXPECT_EQ(result, 7);
}

TEST(NpAuthArguments, ChecksInOrderBeforeTheRequest) {
    const Entries& a = Auth();
    const s32 id = a.create();
    OrbisNpAuthorizationCode code{};
    OrbisNpIdToken token{};
    struct Case {
        const char* what;
        std::uint64_t size;
        bool null_client;
        bool null_scope;
        s32 user;
        s32 request;
        s32 expected;
    };
    const Case cases[] = {
        {"size 24", 24, false, false, 1, id, Code(0x80550302)},
        {"size 40", 40, false, false, 1, id, Code(0x80550302)},
        {"size before pointers", 33, true, true, 1, id, Code(0x80550302)},
        {"null client", 32, true, false, 1, id, Code(0x80550301)},
        {"null scope", 32, false, true, 1, id, Code(0x80550301)},
        {"user -1", 32, false, false, -1, id, Code(0x80550301)},
        {"no such request", 32, false, false, 1, id + 1, Code(0x80550306)},
        {"negative id", 32, false, false, 1, -1, Code(0x80550306)},
    };
    for (const Case& c : cases) {
        auto p = CodeParamA();
        p.size = c.size;
        if (c.null_client) p.client_id = nullptr;
        if (c.null_scope) p.scope = nullptr;
        p.user_id = c.user;
        EXPECT_EQ(a.code_a(c.request, &p, &code, nullptr), c.expected) << c.what;
    }
    const auto good = CodeParamA();
    EXPECT_EQ(a.code_a(id, nullptr, &code, nullptr), Code(0x80550301));
    EXPECT_EQ(a.code_a(id, &good, nullptr, nullptr), Code(0x80550301));
    auto token_param = TokenParamA();
    token_param.size = 32;
    EXPECT_EQ(a.token_a(id, &token_param, &token), Code(0x80550302));
    token_param = TokenParamA();
    token_param.client_secret = nullptr;
    EXPECT_EQ(a.token_a(id, &token_param, &token), Code(0x80550301));
    OrbisNpAuthGetAuthorizationCodeParameter plain{sizeof(plain), nullptr, kClient, kScope};
    EXPECT_EQ(a.code_plain(id, &plain, &code, nullptr), Code(0x80550301));
    plain.size = 40;
    EXPECT_EQ(a.code_plain(id, &plain, &code, nullptr), Code(0x80550302));
    EXPECT_EQ(a.create_async(nullptr), Code(0x80550301));
    OrbisNpAuthCreateAsyncRequestParameter bad = AsyncParam();
    bad.size = 16;
    EXPECT_EQ(a.create_async(&bad), Code(0x80550302));
    EXPECT_EQ(a.wait(id, nullptr), Code(0x80550301));
    // Nothing above ran the request.
    EXPECT_EQ(a.code_a(id, &good, &code, nullptr), Online() ? 0 : Code(0x80550006));
    EXPECT_EQ(a.remove(id), 0);
    for (s32 req : {0, kFirstRequestId, -5, 0x7FFFFFFF}) {
        EXPECT_EQ(a.set_timeout(req, -1, 0, 1, 2, 3), 0) << req;
    }
}

} // namespace auth_test
} // namespace
