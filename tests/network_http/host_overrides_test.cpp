// Host override tables, their lookup order, the link host, GameUrl and HostOfUrl.

#include <string>

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/core/libraries/network/http/host_overrides.h"
#include "network_http/log_capture.h"

namespace Libraries::Http {
namespace {

struct Target {
    std::string scheme;
    std::string host;
    u16 port;
    bool secure;
};

struct Applied {
    bool matched;
    Target target;
};

Applied Apply(const HostOverrideTable& table, Target t, std::string_view path = {}) {
    const bool matched = ApplyHostOverride(table, t.scheme, t.host, t.port, t.secure, path);
    return {matched, t};
}

void ExpectTarget(const Applied& a, const Target& want) {
    EXPECT_TRUE(a.matched);
    EXPECT_EQ(a.target.scheme, want.scheme);
    EXPECT_EQ(a.target.host, want.host);
    EXPECT_EQ(a.target.port, want.port);
    EXPECT_EQ(a.target.secure, want.secure);
}

TEST(HostOverrideTarget, ReadsSchemeHostAndPort) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        u16 port;
    };
    for (const Case& c : {
             Case{"https://g.example:8443", "https", "g.example", 8443},
             Case{"HTTP://G", "http", "G", 0},
             Case{"ftp://g:21", "", "g", 21},
             Case{"g", "", "g", 0},
             Case{"g:0", "", "g", 0},
             Case{"g:65535", "", "g", 65535},
             Case{"g:65536", "", "g", 0},
             Case{"g:-1", "", "g", 0},
             Case{"g: 81/path", "", "g", 81},
             Case{"g:x", "", "g", 0},
             Case{"h/x:9", "", "h/x", 9},
             Case{"https://", "https", "", 0},
         }) {
        const HostOverrideTarget t = ParseHostOverrideTarget(c.text);
        EXPECT_EQ(t.scheme, c.scheme) << c.text;
        EXPECT_EQ(t.host, c.host) << c.text;
        EXPECT_EQ(t.port, c.port) << c.text;
    }
}

TEST(HostOverridesJson, MembersAndTheirErrors) {
    LogCapture log;
    const HostOverrideTable table = ParseHostOverridesJson(R"({
        "_comment": 5,
        "_note": "skipped too",
        "n": 7,
        "e": "",
        "h": "g:8080"
    })");
    const std::string text = log.Take();
    EXPECT_EQ(table.size(), 1u);
    ASSERT_TRUE(table.contains("h"));
    EXPECT_EQ(table.at("h").port, 8080);
    EXPECT_NE(text.find("host overrides JSON: value for 'n' is not a string; skipped"),
              std::string::npos);
    EXPECT_NE(text.find("host overrides JSON: value for 'e' is empty; skipped"),
              std::string::npos);
    EXPECT_EQ(text.find("_comment"), std::string::npos);
    EXPECT_EQ(text.find("_note"), std::string::npos);
}

TEST(HostOverridesJson, BadFilesGiveEmptyTables) {
    {
        LogCapture log;
        EXPECT_TRUE(ParseHostOverridesJson("").empty());
        EXPECT_EQ(log.Take(), "");
    }
    {
        LogCapture log;
        EXPECT_TRUE(ParseHostOverridesJson("{ // no comments\n \"h\": \"g\" }").empty());
        EXPECT_NE(log.Take().find("<Error>"), std::string::npos);
    }
    {
        LogCapture log;
        EXPECT_TRUE(ParseHostOverridesJson("[\"h\"]").empty());
        EXPECT_NE(log.Take().find("host overrides JSON root must be an object"),
                  std::string::npos);
    }
    {
        LogCapture log;
        EXPECT_TRUE(ParseHostOverridesJson("{\"h\": \"g\"").empty());
        EXPECT_NE(log.Take().find("host overrides JSON parse failed: "), std::string::npos);
    }
}

TEST(HostOverridesJson, ParserFailuresOfAnyKindAreMalformedFiles) {
    // Out-of-range numbers fail inside the parser too; none may escape it.
    for (const char* text : {R"({"h": "g", "n": 1e400})", R"({"n": -1e400})", R"({"h": "g"} x)",
                             "{\"h\": \"\\ud800\"}"}) {
        LogCapture log;
        HostOverrideTable table;
        EXPECT_NO_THROW(table = ParseHostOverridesJson(text)) << text;
        EXPECT_TRUE(table.empty()) << text;
        EXPECT_NE(log.Take().find("host overrides JSON parse failed: "), std::string::npos) << text;
    }
}

TEST(HostOverridesJson, TargetHostsWithSlashesOrControlBytesAreRefused) {
    struct Case {
        const char* name;
        std::string target;
        bool kept;
    };
    const std::vector<Case> cases{
        {"plain", "g.example:8080", true},
        {"port_with_path", "g: 81/path", true},
        {"slash", "h/x:9", false},
        {"scheme_and_slash", "https://g.example/evil:443", false},
        {"newline", std::string{"g\r\nHost: x"}, false},
        {"nul", std::string{"g\0x", 3}, false},
        {"tab", "g\tx", false},
        {"delete", "g\x7f", false},
    };
    nlohmann::json root = nlohmann::json::object();
    for (const Case& c : cases) {
        root[c.name] = c.target;
    }
    LogCapture log;
    const HostOverrideTable table = ParseHostOverridesJson(root.dump());
    const std::string text = log.Take();
    for (const Case& c : cases) {
        EXPECT_EQ(table.contains(c.name), c.kept) << c.name;
        const std::string line = std::string{"host overrides JSON: target for '"} + c.name +
                                 "' has '/' or a control byte in its host; skipped";
        EXPECT_EQ(text.find(line) != std::string::npos, !c.kept) << c.name << "\n" << text;
    }
}

TEST(HostOverrideLookup, SchemeAndPortSwitches) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({
        "H:443": "http://G:8080",
        "S": "https://G",
        "B": "G"
    })");
    ExpectTarget(Apply(table, {"https", "H", 443, true}), {"http", "G", 8080, false});
    EXPECT_FALSE(Apply(table, {"https", "H", 8443, true}).matched);
    ExpectTarget(Apply(table, {"http", "S", 80, false}), {"https", "G", 443, true});
    ExpectTarget(Apply(table, {"http", "S", 8080, false}), {"https", "G", 8080, true});
    ExpectTarget(Apply(table, {"https", "S", 443, true}), {"https", "G", 443, true});
    ExpectTarget(Apply(table, {"https", "B", 443, true}), {"https", "G", 443, true});
    ExpectTarget(Apply(table, {"http", "B", 80, false}), {"http", "G", 80, false});
}

TEST(HostOverrideLookup, HttpsToHttpOn443Gives80) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({"H": "http://G"})");
    ExpectTarget(Apply(table, {"https", "H", 443, true}), {"http", "G", 80, false});
    ExpectTarget(Apply(table, {"https", "H", 8443, true}), {"http", "G", 8443, false});
}

TEST(HostOverrideLookup, KeyOrderK1K2K3) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({
        "https://H:443": "k1",
        "H:443": "k2",
        "H": "k3"
    })");
    EXPECT_EQ(Apply(table, {"https", "H", 443, true}).target.host, "k1");
    EXPECT_EQ(Apply(table, {"http", "H", 443, false}).target.host, "k2");
    EXPECT_EQ(Apply(table, {"https", "H", 8443, true}).target.host, "k3");
    // Letter case of a key matters.
    EXPECT_FALSE(Apply(table, {"https", "h", 8443, true}).matched);
}

TEST(HostOverrideLookup, PathPrefixes) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({
        "H/a": "first",
        "H/a/b": "second",
        "https://H:443": "exact",
        "D/dir/": "slash"
    })");
    const Target h{"https", "H", 443, true};
    EXPECT_EQ(Apply(table, h, "/a/b/x").target.host, "second");
    EXPECT_EQ(Apply(table, h, "/a/b").target.host, "second");
    EXPECT_EQ(Apply(table, h, "/a").target.host, "first");
    EXPECT_EQ(Apply(table, h, "/a/x").target.host, "first");
    EXPECT_EQ(Apply(table, h, "/ax").target.host, "exact");
    EXPECT_EQ(Apply(table, h).target.host, "exact");
    const Target d{"http", "D", 80, false};
    EXPECT_EQ(Apply(table, d, "/dir/x").target.host, "slash");
    EXPECT_FALSE(Apply(table, d, "/dir").matched);
}

TEST(HostOverrideLookup, StarCatchesTheRest) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({"*": "any:81", "H": "own"})");
    EXPECT_EQ(Apply(table, {"http", "H", 80, false}).target.host, "own");
    ExpectTarget(Apply(table, {"http", "X", 80, false}), {"http", "any", 81, false});
    EXPECT_FALSE(Apply({}, {"http", "X", 80, false}).matched);
}

TEST(HostOverrideLookup, LogsTheRewrite) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({"H:443": "http://G:8080"})");
    LogCapture log;
    Apply(table, {"https", "H", 443, true});
    EXPECT_NE(log.Take().find(
                  "host override active: https://H:443 -> http://G:8080 (matched key 'H:443')"),
              std::string::npos);
}

TEST(LinkHost, OverridesFollowItUntilCleared) {
    const HostOverrideTable table = ParseHostOverridesJson(R"({"H": "https://G:9443"})");
    FollowLinkHost("10.1.2.3");
    ExpectTarget(Apply(table, {"http", "H", 80, false}), {"https", "10.1.2.3", 9443, true});
    EXPECT_FALSE(Apply(table, {"http", "other", 80, false}).matched);
    std::string host = "mine";
    FollowedHost(host);
    EXPECT_EQ(host, "10.1.2.3");
    FollowLinkHost("");
    ExpectTarget(Apply(table, {"http", "H", 80, false}), {"https", "G", 9443, true});
    host = "mine";
    FollowedHost(host);
    EXPECT_EQ(host, "mine");
}

TEST(GameUrl, EmptyTakesTheRegionalAddress) {
    const char* given = "http://x/";
    EXPECT_EQ(GameUrl(given), given);
    LogCapture log;
    const std::string regional = GameUrl("");
    EXPECT_TRUE(regional.starts_with("https://"));
    EXPECT_NE(log.Take().find("empty URL (the Unlock Game Region patch's region) taken as " +
                              regional),
              std::string::npos);
}

TEST(HostOfUrl, StripsEverythingButTheHost) {
    EXPECT_EQ(HostOfUrl("https://u:p@[2001:db8::1]:8443/a?b"), "2001:db8::1");
    EXPECT_EQ(HostOfUrl("http://h.example:8080?q=1"), "h.example");
    EXPECT_EQ(HostOfUrl("h.example"), "h.example");
    EXPECT_EQ(HostOfUrl("https://a@b@h/x#y"), "h");
    EXPECT_EQ(HostOfUrl("http://h#x:1"), "h");
}

} // namespace
} // namespace Libraries::Http
