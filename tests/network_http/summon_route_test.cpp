// The co-op summon route on plans (target, Host header, co-op headers, party
// setting, link host, switches), the header search of response blocks and the
// host placement header's text form.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "common/settings.h"
#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/http/quillmoor_route.h"
#include "emulator/core/libraries/network/http/summon_placement.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "support/scoped_env.h"

namespace Libraries::Http {
namespace {
namespace summon_route_test {

using QmTest::ScopedEnv;

SendRequestPlan GamePlan(const char* scheme, u16 port, const char* path) {
    SendRequestPlan plan;
    plan.scheme = scheme;
    plan.host = "summon.game.invalid";
    plan.port = port;
    plan.path = path;
    plan.method = 1;
    plan.body = {'{', '}'};
    plan.headers = {{"host", "summon.game.invalid"}, {"Content-Type", "application/json"}};
    return plan;
}

constexpr const char* kEmptyHost =
    "Quillmoor revuzada route requested, but LarkNet WebAPI server is empty";
constexpr const char* kBadParty = "Ignoring LARKSPUR_QUILLMOOR_PARTY: expected <name>:<secret>";
constexpr const char* kClearText = "the party secret travels in the clear";

#ifndef QM_SUMMON_OFFLINE

std::vector<std::string> Values(const SendRequestPlan& plan, const char* name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : plan.headers) {
        if (HeaderNameEquals(n, name)) {
            values.push_back(v);
        }
    }
    return values;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(QuillmoorRoute, RewritesSummonRequestsAsTheSwitchesAndTheWebApiSay) {
    struct Case {
        const char* name;
        const char* coop;
        const char* webapi;
        const char* party;
        const char* link;
        const char* scheme;
        u16 port;
        const char* path;
        bool routed;
        const char* out_scheme;
        const char* out_host;
        u16 out_port;
        const char* out_host_header;
        std::optional<std::string> party_header;
        const char* warning;  // one line holding this, or none at all
    };
    const Case cases[] = {
        {"default web API: https on 443 becomes http to the loopback endpoint", "1", nullptr,
         nullptr, nullptr, "https", 443, "/summon_messenger/request", true, "http", "127.0.0.1",
         31315, "127.0.0.1:31315", std::nullopt, nullptr},
        {"an empty web API is the default", "yes", "", nullptr, nullptr, "https", 443,
         "/v1/summon_messenger/get?x=1", true, "http", "127.0.0.1", 31315, "127.0.0.1:31315",
         std::nullopt, nullptr},
        {"switch \"0\" sends it unchanged", "0", nullptr, nullptr, nullptr, "https", 443,
         "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, nullptr},
        {"switch empty sends it unchanged", "", nullptr, nullptr, nullptr, "https", 443,
         "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, nullptr},
        {"switch unset sends it unchanged", nullptr, nullptr, nullptr, nullptr, "https", 443,
         "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, nullptr},
        {"a path without the summon part is not routed", "1", nullptr, nullptr, nullptr, "https",
         443, "/Summon_Messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, nullptr},
        {"host without scheme or port keeps https on 443", "1", "webapi.invalid", nullptr,
         nullptr, "https", 443, "/summon_messenger/create", true, "https", "webapi.invalid", 443,
         "webapi.invalid", std::nullopt, nullptr},
        {"http host without port moves https on 443 to 80", "1", "http://webapi.invalid",
         nullptr, nullptr, "https", 443, "/summon_messenger/create", true, "http",
         "webapi.invalid", 80, "webapi.invalid", std::nullopt, nullptr},
        {"an unchanged scheme without port keeps the game's port", "1", "HTTP://webapi.invalid",
         nullptr, nullptr, "http", 8080, "/summon_messenger/create", true, "http",
         "webapi.invalid", 8080, "webapi.invalid:8080", std::nullopt, nullptr},
        {"https web API with a port", "1", "https://webapi.invalid:8443", nullptr, nullptr, "http",
         80, "/summon_messenger/create", true, "https", "webapi.invalid", 8443,
         "webapi.invalid:8443", std::nullopt, nullptr},
        {"a scheme with no host is refused", "1", "http://", nullptr, nullptr, "https", 443,
         "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, kEmptyHost},
        {"a port with no host is refused", "1", ":31315", nullptr, nullptr, "https", 443,
         "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, kEmptyHost},
        {"a host with a line break is refused", "1", "http://evil\r\nX-A: b:1", nullptr, nullptr,
         "https", 443, "/summon_messenger/request", false, "https", "summon.game.invalid", 443,
         "summon.game.invalid", std::nullopt, "names no plain host"},
        {"the link host replaces the host and keeps the port", "1", "http://127.0.0.1:31315",
         nullptr, "10.9.8.7", "https", 443, "/summon_messenger/request", true, "http", "10.9.8.7",
         31315, "10.9.8.7:31315", std::nullopt, nullptr},
        {"an accepted party setting goes as it is", "1", nullptr, "alice:open sesame", nullptr,
         "https", 443, "/summon_messenger/request", true, "http", "127.0.0.1", 31315,
         "127.0.0.1:31315", std::string("alice:open sesame"), nullptr},
        {"surrounding blanks are trimmed", "1", nullptr, " \t alice:pw \r\n\v\f", nullptr, "https",
         443, "/summon_messenger/request", true, "http", "127.0.0.1", 31315, "127.0.0.1:31315",
         std::string("alice:pw"), nullptr},
        {"no ':' gives no party header", "1", nullptr, "alice", nullptr, "https", 443,
         "/summon_messenger/request", true, "http", "127.0.0.1", 31315, "127.0.0.1:31315",
         std::nullopt, kBadParty},
        {"':' last gives no party header", "1", nullptr, "alice: ", nullptr, "https", 443,
         "/summon_messenger/request", true, "http", "127.0.0.1", 31315, "127.0.0.1:31315",
         std::nullopt, kBadParty},
        {"':' first gives no party header", "1", nullptr, ":pw", nullptr, "https", 443,
         "/summon_messenger/request", true, "http", "127.0.0.1", 31315, "127.0.0.1:31315",
         std::nullopt, kBadParty},
        {"a control byte inside gives no party header", "1", nullptr, "al\x01ice:pw", nullptr,
         "https", 443, "/summon_messenger/request", true, "http", "127.0.0.1", 31315,
         "127.0.0.1:31315", std::nullopt, kBadParty},
        {"plain http to another machine warns about the secret", "1", "http://203.0.113.5:31315",
         "alice:pw", nullptr, "https", 443, "/summon_messenger/request", true, "http",
         "203.0.113.5", 31315, "203.0.113.5:31315", std::string("alice:pw"), kClearText},
        {"https to another machine does not warn", "1", "https://203.0.113.5", "alice:pw", nullptr,
         "https", 443, "/summon_messenger/request", true, "https", "203.0.113.5", 443,
         "203.0.113.5", std::string("alice:pw"), nullptr},
        {"plain http to localhost does not warn", "1", "http://localhost:31315", "alice:pw",
         nullptr, "https", 443, "/summon_messenger/request", true, "http", "localhost", 31315,
         "localhost:31315", std::string("alice:pw"), nullptr},
        {"plain http to 127.1.2.3 does not warn", "1", "http://127.1.2.3:9", "alice:pw", nullptr,
         "https", 443, "/summon_messenger/request", true, "http", "127.1.2.3", 9, "127.1.2.3:9",
         std::string("alice:pw"), nullptr},
        {"a bracketed address is not a host the target syntax reads", "1", "http://[::1]:31315",
         "alice:pw", nullptr, "https", 443, "/summon_messenger/request", false, "https",
         "summon.game.invalid", 443, "summon.game.invalid", std::nullopt, "names no plain host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", c.coop);
        ScopedEnv webapi("QM_LARKNET_WEBAPI", c.webapi);
        ScopedEnv party("LARKSPUR_QUILLMOOR_PARTY", c.party);
        FollowLinkHost(c.link != nullptr ? c.link : "");
        SendRequestPlan plan = GamePlan(c.scheme, c.port, c.path);
        const SendRequestPlan before = plan;
        LogCapture capture;
        const bool routed = ApplyQuillmoorRevuzadaRoute(plan);
        const std::string log = capture.Take();
        FollowLinkHost("");
        EXPECT_EQ(routed, c.routed);
        EXPECT_EQ(plan.scheme, c.out_scheme);
        EXPECT_EQ(plan.host, c.out_host);
        EXPECT_EQ(plan.port, c.out_port);
        EXPECT_EQ(plan.path, before.path);
        EXPECT_EQ(plan.body, before.body);
        EXPECT_EQ(plan.method, before.method);
        EXPECT_EQ(Values(plan, "Host"), std::vector<std::string>{c.out_host_header});
        EXPECT_EQ(Values(plan, "Content-Type"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(Values(plan, QuillmoorRevuzadaHeader),
                  c.routed ? std::vector<std::string>{"1"} : std::vector<std::string>{});
        EXPECT_EQ(Values(plan, QuillmoorPartyHeader),
                  c.party_header ? std::vector<std::string>{*c.party_header}
                                 : std::vector<std::string>{});
        if (!c.routed) {
            EXPECT_EQ(plan.headers, before.headers);
        }
        EXPECT_EQ(Count(log, "<Warning>"), c.warning != nullptr ? 1u : 0u) << log;
        if (c.warning != nullptr) {
            EXPECT_EQ(Count(log, c.warning), 1u) << log;
        }
        EXPECT_EQ(log.find("open sesame"), std::string::npos) << log;
        EXPECT_EQ(log.find("Quillmoor revuzada route active") != std::string::npos, c.routed)
            << log;
    }
}

TEST(QuillmoorRoute, TheLogLineNamesBothTargetsAndExistingCoopHeadersStay) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv webapi("QM_LARKNET_WEBAPI", nullptr);
    ScopedEnv party("LARKSPUR_QUILLMOOR_PARTY", nullptr);
    SendRequestPlan plan = GamePlan("https", 443, "/summon_messenger/request?a=b");
    plan.headers.emplace_back("x-larkspur-quillmoor-revuzada", "game's own");
    plan.headers.emplace_back("HOST", "second");
    LogCapture capture;
    ASSERT_TRUE(ApplyQuillmoorRevuzadaRoute(plan));
    const std::string log = capture.Take();
    EXPECT_NE(log.find("Quillmoor revuzada route active: https://summon.game.invalid:443"
                       "/summon_messenger/request?a=b -> http://127.0.0.1:31315"
                       "/summon_messenger/request?a=b"),
              std::string::npos)
        << log;
    EXPECT_EQ(Values(plan, "Host"),
              (std::vector<std::string>{"127.0.0.1:31315", "127.0.0.1:31315"}));
    EXPECT_EQ(Values(plan, QuillmoorRevuzadaHeader), (std::vector<std::string>{"game's own", "1"}));
    EXPECT_EQ(plan.headers.back().first, QuillmoorRevuzadaHeader);
}

TEST(QuillmoorRoute, NoHostHeaderIsAddedAndTheServiceFlagStopsTheRoute) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv webapi("QM_LARKNET_WEBAPI", nullptr);
    SendRequestPlan plan = GamePlan("https", 443, "/summon_messenger/create");
    plan.headers.clear();
    ASSERT_TRUE(ApplyQuillmoorRevuzadaRoute(plan));
    EXPECT_TRUE(Values(plan, "Host").empty());

    EmulatorSettingsImpl::GetInstance().online_disabled.store(true);
    SendRequestPlan refused = GamePlan("https", 443, "/summon_messenger/create");
    EXPECT_FALSE(ApplyQuillmoorRevuzadaRoute(refused));
    EmulatorSettingsImpl::GetInstance().online_disabled.store(false);
    EXPECT_EQ(refused.host, "summon.game.invalid");
}

TEST(QuillmoorRoute, RequestsAndSearchesCarryTheHostPlacementAndSearchesAreNoted) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv webapi("QM_LARKNET_WEBAPI", nullptr);
    const Core::Quillmoor::HostPlacement host{0x00c0ffee, 1.5f, -2.0f, 100.25f, 3.0f, -7};
    const std::string value = "1,00c0ffee,3fc00000,c0000000,42c88000,40400000,-7";
    struct Case {
        const char* path;
        bool placed;
        bool header;
        bool search;
    };
    const Case cases[] = {
        {"/summon_messenger/request", true, true, false},
        {"/summon_messenger/get?n=3", true, true, true},
        {"/summon_messenger/create", true, false, false},
        {"/summon_messenger/delete", true, false, false},
        {"/summon_messenger/request", false, false, false},
        {"/summon_messenger/get", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.placed);
        Core::Quillmoor::SetHostPlacement(c.placed ? std::optional(host) : std::nullopt);
        const auto searched_before = Core::Quillmoor::LastSummonSearchPosted();
        SendRequestPlan plan = GamePlan("https", 443, c.path);
        ASSERT_TRUE(ApplyQuillmoorRevuzadaRoute(plan));
        EXPECT_EQ(Values(plan, QuillmoorHostPlacementHeader),
                  c.header ? std::vector<std::string>{value} : std::vector<std::string>{});
        const auto searched = Core::Quillmoor::LastSummonSearchPosted();
        if (c.search) {
            ASSERT_TRUE(searched.has_value());
            EXPECT_TRUE(!searched_before || *searched >= *searched_before);
            EXPECT_NE(searched, searched_before);
        } else {
            EXPECT_EQ(searched, searched_before);
        }
    }
    Core::Quillmoor::SetHostPlacement(std::nullopt);
}

#else

TEST(QuillmoorRouteOffline, WithOnlinePlayOffNothingIsRouted) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    SendRequestPlan plan = GamePlan("https", 443, "/summon_messenger/request");
    const SendRequestPlan before = plan;
    EXPECT_FALSE(ApplyQuillmoorRevuzadaRoute(plan));
    EXPECT_EQ(plan.scheme, before.scheme);
    EXPECT_EQ(plan.host, before.host);
    EXPECT_EQ(plan.port, before.port);
    EXPECT_EQ(plan.headers, before.headers);
}

class SummonOffline : public HttpLibraryTest {};

TEST_F(SummonOffline, TheCaptureRecordsTheOfflineCodeOfAnUntouchedNetwork) {
    namespace fs = std::filesystem;
    const fs::path user = fs::temp_directory_path() / fmt::format("qm_summon_offline_{}", getpid());
    fs::create_directories(user);
    Common::FS::SetUserPath(Common::FS::PathType::CapturesDir, user);
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv capture("LARKSPUR_CAPTURE_QUILLMOOR_SUMMON", "1");
    const int conn = sceHttpCreateConnection(Template(), "summon.game.invalid", "https", 443, 1);
    const int req = sceHttpCreateRequest(conn, 1, "/summon_messenger/create", 3);
    ASSERT_EQ(sceHttpSendRequest(req, "abc", 3), 0);
    int status = -1;
    EXPECT_NE(sceHttpGetStatusCode(req, &status), 0);  // waits for the worker
    const fs::path folder = user / "quillmoor-summon";
    std::vector<fs::path> texts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".txt") {
            texts.push_back(entry.path());
        }
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].filename().string().ends_with(fmt::format("-p{}-1.txt", getpid())));
    std::ifstream in(texts[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "method=POST\nurl=https://summon.game.invalid:443/summon_messenger/create\n"
              "request_bytes=3\nstatus=0\nresponse_bytes=0\nrequest_error=-2143068158\n");
    fs::remove_all(user);
}

#endif

TEST(QuillmoorRoute, FindResponseHeaderReadsCrLfLinesIgnoringNameCase) {
    constexpr const char* kName = "X-Larkspur-Quillmoor-Host-Placement";
    struct Case {
        const char* name;
        const char* block;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"lower-case name, three blanks",
         "HTTP/1.1 200 OK\r\nx-larkspur-quillmoor-host-placement:   1,a\r\n\r\n",
         std::string("1,a")},
        {"tabs and blanks skipped, trailing kept",
         "HTTP/1.1 200 OK\r\nX-LARKSPUR-QUILLMOOR-HOST-PLACEMENT:\t 1,b  \r\n",
         std::string("1,b  ")},
        {"last line without CR LF",
         "HTTP/1.1 200 OK\r\nA: b\r\nX-Larkspur-Quillmoor-Host-Placement:1,c",
         std::string("1,c")},
        {"the first of two wins",
         "X-Larkspur-Quillmoor-Host-Placement: one\r\nX-Larkspur-Quillmoor-Host-Placement: two\r\n",
         std::string("one")},
        {"an empty value is found", "X-Larkspur-Quillmoor-Host-Placement:\r\n", std::string("")},
        {"a lone LF does not end a line", "A: b\nX-Larkspur-Quillmoor-Host-Placement: hidden\r\n",
         std::nullopt},
        {"a longer name does not match", "X-Larkspur-Quillmoor-Host-Placements: no\r\n",
         std::nullopt},
        {"a blank before the colon does not match", "X-Larkspur-Quillmoor-Host-Placement : no\r\n",
         std::nullopt},
        {"the status line never matches", "X-Larkspur-Quillmoor-Host-Placement 200 OK\r\n",
         std::nullopt},
        {"an empty block", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = FindResponseHeader(c.block, kName);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.value);
    }
}

TEST(QuillmoorRoute, SummonPathTestsAreCaseSensitiveSubstrings) {
    struct Case {
        const char* path;
        bool summon, request, search, create;
    };
    const Case cases[] = {
        {"/summon_messenger/request", true, true, false, false},
        {"/api/summon_messenger/request_sign?x", true, true, false, false},
        {"/summon_messenger/get", true, false, true, false},
        {"/summon_messenger/create", true, false, false, true},
        {"/q?next=/summon_messenger/create", true, false, false, true},
        {"/summon_messenger", false, false, false, false},
        {"/SUMMON_MESSENGER/get", false, false, false, false},
        {"/summon_messenger/Get", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsQuillmoorSummonPath(c.path), c.summon);
        EXPECT_EQ(IsQuillmoorSummonRequestPath(c.path), c.request);
        EXPECT_EQ(IsQuillmoorSummonSearchPath(c.path), c.search);
        EXPECT_EQ(IsQuillmoorSummonCreatePath(c.path), c.create);
    }
}

TEST(HostPlacementHeader, ReadsOnlyWholeSevenFieldTextsAndWritesLowerCaseHex) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused
    };
    const Case cases[] = {
        {"1,00c0ffee,3fc00000,c0000000,42c88000,40400000,-7",
         "1,00c0ffee,3fc00000,c0000000,42c88000,40400000,-7"},
        {"1,00C0FFEE,3FC00000,C0000000,42C88000,40400000,12",
         "1,00c0ffee,3fc00000,c0000000,42c88000,40400000,12"},
        {"1,c0ffee,0,0,0,0,0", "1,00c0ffee,00000000,00000000,00000000,00000000,0"},
        {"1,00000001,00000000,80000000,00000000,00000000,2147483647",
         "1,00000001,00000000,80000000,00000000,00000000,2147483647"},
        {"1,00000001,0,0,0,0,-2147483648",
         "1,00000001,00000000,00000000,00000000,00000000,-2147483648"},
        {"2,00c0ffee,0,0,0,0,0", nullptr},
        {"01,00c0ffee,0,0,0,0,0", nullptr},
        {"1,00000000,0,0,0,0,0", nullptr},
        {"1,ffffffff,0,0,0,0,0", nullptr},
        {"1,00c0ffee,7fc00000,0,0,0,0", nullptr},
        {"1,00c0ffee,0,7f800000,0,0,0", nullptr},
        {"1,00c0ffee,0,0,ff800000,0,0", nullptr},
        {"1,00c0ffee,0,0,0,7fffffff,0", nullptr},
        {"1,100000000,0,0,0,0,0", nullptr},
        {"1,0x10,0,0,0,0,0", nullptr},
        {"1,-1,0,0,0,0,0", nullptr},
        {"1,+1,0,0,0,0,0", nullptr},
        {"1, 1,0,0,0,0,0", nullptr},
        {"1,00c0ffee,0,0,0,0,2147483648", nullptr},
        {"1,00c0ffee,0,0,0,0,7 ", nullptr},
        {"1,00c0ffee,0,0,0,0,", nullptr},
        {"1,00c0ffee,0,0,0,0", nullptr},
        {"1,00c0ffee,0,0,0,0,0,0", nullptr},
        {"1,00c0ffee,,0,0,0,0", nullptr},
        {"", nullptr},
    };
    const std::string kept = "1,0000abcd,00000000,00000000,00000000,00000000,5";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(Core::Quillmoor::SetRevuzadaHostPlacementHeader(kept));
        const auto before = Core::Quillmoor::PendingRevuzadaPlacement();
        EXPECT_EQ(Core::Quillmoor::SetRevuzadaHostPlacementHeader(c.text), c.canonical != nullptr);
        const auto pending = Core::Quillmoor::PendingRevuzadaPlacement();
        if (c.canonical == nullptr) {
            EXPECT_EQ(pending, before);
            continue;
        }
        // The host side writes the same placement back in the one form.
        ASSERT_TRUE(pending.has_value());
        Core::Quillmoor::SetHostPlacement(pending);
        EXPECT_EQ(Core::Quillmoor::GetRevuzadaHostPlacementHeader(), std::string(c.canonical));
    }
    Core::Quillmoor::SetHostPlacement(std::nullopt);
    EXPECT_FALSE(Core::Quillmoor::GetRevuzadaHostPlacementHeader().has_value());
    Core::Quillmoor::MarkPendingRevuzadaPlacementApplied();
    EXPECT_TRUE(Core::Quillmoor::PendingRevuzadaPlacementApplied());
    Core::Quillmoor::ClearRevuzadaHostPlacementHeader();
    EXPECT_FALSE(Core::Quillmoor::PendingRevuzadaPlacement().has_value());
    EXPECT_FALSE(Core::Quillmoor::PendingRevuzadaPlacementApplied());
}

} // namespace summon_route_test
} // namespace
} // namespace Libraries::Http
