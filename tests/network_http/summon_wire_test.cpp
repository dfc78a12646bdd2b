// The co-op summon route through the game's calls against a fake web API on
// 127.0.0.1: what arrives there, what the replies hand to the travel layer,
// and the capture files of summon exchanges.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fs/path_util.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/quillmoor_route.h"
#include "emulator/core/libraries/network/http/summon_placement.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"
#include "support/scoped_env.h"
#include "network_http/wire_server.h"

namespace Libraries::Http {
namespace {
namespace summon_wire_test {

using QmTest::ScopedEnv;

namespace fs = std::filesystem;

// With QM_SOURCE_DIR unset the path starts at ".", so the tests then have to run from the source
// root. The null check comes first because a std::string cannot be built from a null pointer.
std::string FakeScript() {
    const char* source = std::getenv("QM_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/network_http/fake_webapi.py";
}

// Binary mode keeps each byte, including the NUL in a captured request body. A file that cannot be
// opened reads as an empty string, so callers that care whether it exists have to check that
// separately.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// kHost and kHostText are the same placement as a struct and as header text. The floats travel as
// the hex of their IEEE-754 bits, so 10.0f is 41200000, 20.5f is 41a40000 and -3.0f is c0400000,
// while the last field is plain decimal. Change the two together.
const Core::Quillmoor::HostPlacement kHost{0x0100beef, 10.0f, 20.5f, -3.0f, 1.0f, 4};
constexpr const char* kHostText = "1,0100beef,41200000,41a40000,c0400000,3f800000,4";
// A second valid placement that differs from kHost, used as the value already pending before a
// reply. That way "kept" and "replaced" give different results.
constexpr const char* kOtherText = "1,00000777,00000000,00000000,00000000,00000000,-1";

// One fake server and one temporary folder serve the whole suite. The server is driven through two
// files: a test writes script.json to choose the next replies and reads record.jsonl to see what
// arrived. The record is not emptied between tests, so a test looks at the last entry or compares
// counts, while the script is reset before each test.
class SummonWire : public HttpLibraryTest {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir_ = new fs::path(fs::temp_directory_path() / fmt::format("qm_summon_wire_{}", getpid()));
        fs::create_directories(*dir_);
        fake_ = new WireServer;
        ASSERT_TRUE(fake_->Start({QM_PYTHON3, FakeScript(), (*dir_ / "record.jsonl").string(),
                                  (*dir_ / "script.json").string()}));
    }
    static void TearDownTestSuite() {
        // The server goes first, so that it is no longer using the folder when that is removed.
        delete fake_;
        fake_ = nullptr;
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        HttpLibraryTest::SetUp();
        webapi_text_ = fmt::format("http://127.0.0.1:{}", fake_->port());
        // An empty script drops the status, headers and body that an earlier test may have left
        // for the shared server.
        Script(nlohmann::json::object());
    }

    static void Script(const nlohmann::json& script) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. A request sent right after Script() therefore meets the complete new script.
        std::ofstream(*dir_ / "script.json", std::ios::trunc) << script.dump();
    }
    static std::vector<nlohmann::json> Records() {
        std::vector<nlohmann::json> records;
        std::ifstream in(*dir_ / "record.jsonl");
        // Each line of the record is one request as a JSON object. A line that is not complete
        // JSON makes parse() throw, which fails the test.
        for (std::string line; std::getline(in, line);) {
            records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }
    // Returns each value sent under the name, in order. Comparing the whole vector thus proves
    // that a header came exactly once, or, with an empty vector, that it did not come.
    static std::vector<std::string> Header(const nlohmann::json& record, const char* name) {
        std::vector<std::string> values;
        for (const auto& h : record["headers"]) {
            if (HeaderNameEquals(h[0].get<std::string>(), name)) {
                values.push_back(h[1].get<std::string>());
            }
        }
        return values;
    }

    /// A POST of `body` from the game to its own https host on 443 (a name that
    /// does not resolve); the status it completes with.
    int Send(const std::string& path, const std::string& body = "{}") {
        // Since the name does not resolve, a status can only come back if the request was
        // redirected to the address in QM_LARKNET_WEBAPI.
        const int conn =
            sceHttpCreateConnection(Template(), "summon.game.invalid", "https", 443, 1);
        const int req = sceHttpCreateRequest(conn, 1, path.c_str(), body.size());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function
        // returns an int.
        EXPECT_GT(req, 0);
        EXPECT_EQ(sceHttpAddRequestHeader(req, "Host", "summon.game.invalid", 0), 0);
        // Sending is expected to return 0 even when the exchange then fails. A transport failure
        // first shows in sceHttpGetStatusCode, whose negative code is returned in place of a
        // status, so callers test for a result below 0.
        EXPECT_EQ(sceHttpSendRequest(req, body.data(), body.size()), 0);
        int status = -1;
        const int rc = sceHttpGetStatusCode(req, &status);
        return rc == 0 ? status : rc;
    }

    const char* webapi() const {
        return webapi_text_.c_str();
    }

    static inline WireServer* fake_ = nullptr;
    static inline fs::path* dir_ = nullptr;
    // Kept as a member so that the pointer from webapi() stays valid for the whole test. A pointer
    // into a local string would dangle once the string is gone.
    std::string webapi_text_;
};

TEST_F(SummonWire, SummonRequestsArriveAtTheWebApiWithTheCoopHeaders) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv api("QM_LARKNET_WEBAPI", webapi());
    // The blanks around the value are deliberate: the header must arrive as "wayfarers:open
    // sesame", with the outer blanks trimmed and the inner one kept.
    ScopedEnv party("LARKSPUR_QUILLMOOR_PARTY", "  wayfarers:open sesame ");
    struct Case {
        const char* path;
        bool placed;
        bool placement_header;
        bool search;
    };
    // The placement header needs both a known placement and a request or get path: create goes
    // without it even when a placement is set, and get goes without it when none is. Only get
    // counts as a search, and the query string after it does not change that.
    const Case cases[] = {
        {"/v2/summon_messenger/request", true, true, false},
        {"/v2/summon_messenger/get?limit=5", true, true, true},
        {"/v2/summon_messenger/get", false, false, true},
        {"/v2/summon_messenger/create", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Core::Quillmoor::SetHostPlacement(c.placed ? std::optional(kHost) : std::nullopt);
        // Read before the request, since only a change matters: a search must move this value and
        // the other calls must leave it as it was.
        const auto searched_before = Core::Quillmoor::LastSummonSearchPosted();
        const std::size_t before = Records().size();
        LogCapture log;
        ASSERT_EQ(Send(c.path, R"({"sign":7})"), 200);
        const std::string text = log.Take();
        const std::vector<nlohmann::json> records = Records();
        // Exactly one more record means the request arrived once, neither lost nor sent twice.
        ASSERT_EQ(records.size(), before + 1);
        const nlohmann::json& got = records.back();
        EXPECT_EQ(got["line"], fmt::format("POST {} HTTP/1.1", c.path));
        EXPECT_EQ(got["body"], R"({"sign":7})");
        // The game set Host to summon.game.invalid, so this shows that the route replaces that
        // header with the web API's address instead of adding a second one.
        EXPECT_EQ(Header(got, "Host"),
                  std::vector<std::string>{fmt::format("127.0.0.1:{}", fake_->port())});
        EXPECT_EQ(Header(got, QuillmoorRevuzadaHeader), std::vector<std::string>{"1"});
        EXPECT_EQ(Header(got, QuillmoorPartyHeader),
                  std::vector<std::string>{"wayfarers:open sesame"});
        EXPECT_EQ(Header(got, QuillmoorHostPlacementHeader),
                  c.placement_header ? std::vector<std::string>{kHostText}
                                     : std::vector<std::string>{});
        EXPECT_EQ(Core::Quillmoor::LastSummonSearchPosted() != searched_before, c.search);
        // The secret is in no log line; the dump shows the header redacted.
        EXPECT_EQ(text.find("open sesame"), std::string::npos) << text;
        EXPECT_NE(text.find("Quillmoor revuzada route active: https://summon.game.invalid:443"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("<Warning>"), std::string::npos) << text;
    }
    // The placement is state of the process, not of the fixture, and would otherwise carry over
    // into later tests.
    Core::Quillmoor::SetHostPlacement(std::nullopt);
}

TEST_F(SummonWire, RepliesHandThePlacementAndTheDeliveryToTheTravelLayer) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv api("QM_LARKNET_WEBAPI", webapi());
    // The 600 extra zeros pad the first hex field without changing its number, so the value means
    // the same as kOtherText, which is already pending. The warning is therefore what tells a
    // refusal from an accepted value.
    const std::string oversize =
        "1," + std::string(600, '0') + "00000777,00000000,00000000,00000000,00000000,-1";
    struct Case {
        const char* name;
        const char* path;
        nlohmann::json script;
        std::optional<std::string> pending_after;  // as the header text; nullopt: none
        bool delivered;
        bool warning;
    };
    // A create whose reply has no placement header clears the pending placement, while request and
    // get keep it. A refused header keeps it on create as well, so it is not treated like an
    // absent one. A delivery is noted only for create, and only for the exact member name: a
    // plural, another case or a trailing blank does not match. The literal with the control byte
    // is split after \x01 because a hex escape would otherwise take in the digit that follows.
    const Case cases[] = {
        {"a create without the header clears the pending placement", "/summon_messenger/create",
         {{"body", "{}"}}, std::nullopt, false, false},
        {"a request without the header keeps it", "/summon_messenger/request", {{"body", "{}"}},
         std::string(kOtherText), false, false},
        {"a create naming its target notes a delivery", "/summon_messenger/create",
         {{"body", R"({"TargetUserId":"u-1"})"}}, std::nullopt, true, false},
        {"another member name is no delivery", "/summon_messenger/create",
         {{"body", R"({"TargetUserIds":1,"targetUserId":2,"TargetUserId ":3})"}}, std::nullopt,
         false, false},
        {"a delivery on a search path is not noted", "/summon_messenger/get",
         {{"body", R"({"TargetUserId":1})"}}, std::string(kOtherText), false, false},
        {"lower-case name, three blanks after the colon", "/summon_messenger/get",
         {{"header_line", fmt::format("x-larkspur-quillmoor-host-placement:   {}", kHostText)}},
         std::string(kHostText), false, false},
        {"a create with the header sets it and may deliver as well", "/summon_messenger/create",
         {{"header_line", fmt::format("X-Larkspur-Quillmoor-Host-Placement: {}", kHostText)},
          {"body", R"({"TargetUserId":2})"}},
         std::string(kHostText), true, false},
        {"a value past 512 bytes is refused", "/summon_messenger/create",
         {{"header_line", "X-Larkspur-Quillmoor-Host-Placement: " + oversize}},
         std::string(kOtherText), false, true},
        {"a control byte is refused", "/summon_messenger/get",
         {{"header_line", "X-Larkspur-Quillmoor-Host-Placement: 1,0100beef,\x01" "0,0,0,0,4"}},
         std::string(kOtherText), false, true},
        {"a malformed value is refused", "/summon_messenger/create",
         {{"header_line", "X-Larkspur-Quillmoor-Host-Placement: 1,00000000,0,0,0,0,0"}},
         std::string(kOtherText), false, true},
        {"any status counts", "/summon_messenger/create",
         {{"status", 503}, {"body", R"({"TargetUserId":3})"}}, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with kOtherText pending and, through the next line, with no delivery
        // left from the case before.
        ASSERT_TRUE(Core::Quillmoor::SetRevuzadaHostPlacementHeader(kOtherText));
        Core::Quillmoor::TakeSummonDelivered();
        Script(c.script);
        LogCapture log;
        const int status = Send(c.path);
        const std::string text = log.Take();
        EXPECT_EQ(status, c.script.value("status", 200));
        const auto pending = Core::Quillmoor::PendingRevuzadaPlacement();
        if (c.pending_after) {
            ASSERT_TRUE(pending.has_value());
            // The pending placement is compared as header text. Making it the host placement for a
            // moment lets GetRevuzadaHostPlacementHeader format it, and the reset below keeps it
            // out of the next case's request.
            Core::Quillmoor::SetHostPlacement(pending);
            EXPECT_EQ(Core::Quillmoor::GetRevuzadaHostPlacementHeader(), *c.pending_after);
            Core::Quillmoor::SetHostPlacement(std::nullopt);
        } else {
            EXPECT_FALSE(pending.has_value());
        }
        EXPECT_EQ(Core::Quillmoor::TakeSummonDelivered(), c.delivered);
        // Together the two counts show that a refusal logs one warning, that it is the
        // host-placement one, and that accepted replies log none.
        EXPECT_EQ(Occurrences(text, "<Warning>"), c.warning ? 1u : 0u) << text;
        EXPECT_EQ(Occurrences(text, "Ignored invalid Quillmoor host-placement header"),
                  c.warning ? 1u : 0u);
    }
}

TEST_F(SummonWire, AnUnroutedSummonReplyIsHandledTheSameWay) {
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", nullptr);
    // Both the pending placement and the delivery mark are emptied first, so what is found at the
    // end can only come from this reply.
    Core::Quillmoor::ClearRevuzadaHostPlacementHeader();
    Core::Quillmoor::TakeSummonDelivered();
    Script({{"header_line", fmt::format("X-Larkspur-Quillmoor-Host-Placement: {}", kHostText)},
            {"body", R"({"TargetUserId":5})"}});
    // The connection goes straight to the fake server over plain http, so it succeeds without any
    // rerouting.
    const int conn = sceHttpCreateConnection(Template(), "127.0.0.1", "http",
                                             static_cast<u16>(fake_->port()), 1);
    const int req = sceHttpCreateRequest(conn, 1, "/summon_messenger/create", 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    int status = -1;
    ASSERT_EQ(sceHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 200);
    const std::vector<nlohmann::json> records = Records();
    ASSERT_FALSE(records.empty());
    // The absent co-op header proves that the route did not take this request, although its reply
    // is still read for a placement and a delivery.
    EXPECT_TRUE(Header(records.back(), QuillmoorRevuzadaHeader).empty());
    const auto pending = Core::Quillmoor::PendingRevuzadaPlacement();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(*pending, kHost);
    EXPECT_TRUE(Core::Quillmoor::TakeSummonDelivered());
}

TEST_F(SummonWire, AFailedExchangeLeavesThePendingPlacementAlone) {
    WireServer gone;
    // Starting and stopping a server yields a port on which nothing listens any more, so the
    // connection attempt fails on the local machine.
    ASSERT_TRUE(gone.Start({QM_PYTHON3, WireScript()}));
    const std::string unused = fmt::format("http://127.0.0.1:{}", gone.port());
    gone.Stop();
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv api("QM_LARKNET_WEBAPI", unused.c_str());
    ASSERT_TRUE(Core::Quillmoor::SetRevuzadaHostPlacementHeader(kOtherText));
    // Create is the telling path here: a reply without the header would clear the pending
    // placement, so its survival shows that a failed exchange is not handled as an empty reply.
    EXPECT_LT(Send("/summon_messenger/create"), 0);
    EXPECT_TRUE(Core::Quillmoor::PendingRevuzadaPlacement().has_value());
}

// One captured exchange. `stem` is the part of the name that its three files share, before ".txt",
// "-request.bin" and "-response.bin".
struct CaptureSet {
    std::string stem;
    std::string text;
    std::string request;
    std::string response;
};

// The capture sets in `folder` by number, each checked to have its three files
// with owner-only modes.
std::vector<CaptureSet> CaptureSets(const fs::path& folder) {
    std::vector<CaptureSet> sets;
    // A folder that was never made counts as no captures, which is what the test expects while
    // capturing is off.
    if (!fs::is_directory(folder)) {
        return sets;
    }
    std::set<std::string> stems;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.ends_with(".txt")) {
            stems.insert(name.substr(0, name.size() - 4));
        }
    }
    for (const std::string& stem : stems) {
        CaptureSet set{stem, ReadAll(folder / (stem + ".txt")),
                       ReadAll(folder / (stem + "-request.bin")),
                       ReadAll(folder / (stem + "-response.bin"))};
        for (const char* suffix : {".txt", "-request.bin", "-response.bin"}) {
            // Zeroed so that, if stat() fails, the mode check below fails on a known value instead
            // of reading uninitialised memory.
            struct stat st{};
            EXPECT_EQ(::stat((folder / (stem + suffix)).c_str(), &st), 0) << stem << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << stem << suffix;
        }
        sets.push_back(set);
    }
    // Sorted by the number after the last '-', compared as a number: by text, "10" would come
    // before "9". Tests can then index the sets in the order of the exchanges.
    std::sort(sets.begin(), sets.end(), [](const CaptureSet& a, const CaptureSet& b) {
        return std::stoull(a.stem.substr(a.stem.rfind('-') + 1)) <
               std::stoull(b.stem.substr(b.stem.rfind('-') + 1));
    });
    return sets;
}

TEST_F(SummonWire, CapturesNumberEverySummonExchangeAndRecordFailures) {
    const fs::path user = *dir_ / "captures_user";
    fs::create_directories(user);
    Common::FS::SetUserPath(Common::FS::PathType::CapturesDir, user);
    const fs::path folder = user / "quillmoor-summon";
    ScopedEnv coop("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1");
    ScopedEnv api("QM_LARKNET_WEBAPI", webapi());
    ScopedEnv party("LARKSPUR_QUILLMOOR_PARTY", "wayfarers:open sesame");

    {
        // Off: nothing is written, and no number is used up.
        ScopedEnv off("LARKSPUR_CAPTURE_QUILLMOOR_SUMMON", "0");
        // The exchange itself must still succeed. That it used no number shows further down, where
        // the first captured set ends in 1.
        ASSERT_EQ(Send("/summon_messenger/create"), 200);
        EXPECT_TRUE(CaptureSets(folder).empty());
    }
    ScopedEnv capture("LARKSPUR_CAPTURE_QUILLMOOR_SUMMON", "1");
    Core::Quillmoor::SetHostPlacement(kHost);
    Script({{"header_line", fmt::format("x-larkspur-quillmoor-host-placement:   {}", kHostText)},
            {"body", R"({"TargetUserId":"u-9"})"}});
    LogCapture log;
    ASSERT_EQ(Send("/summon_messenger/request", "first"), 200);
    // The explicit length keeps the NUL and the "nd" after it. Built from the pointer alone, the
    // string would stop at "sec" and the test would not show that bodies are stored by length.
    ASSERT_EQ(Send("/summon_messenger/create", std::string("sec\0nd", 6)), 200);
    // A request the route does not take is not captured either.
    {
        const int conn = sceHttpCreateConnection(Template(), "127.0.0.1", "http",
                                                 static_cast<u16>(fake_->port()), 1);
        const int req = sceHttpCreateRequest(conn, 0, "/status", 0);
        ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        int status = -1;
        ASSERT_EQ(sceHttpGetStatusCode(req, &status), 0);
        EXPECT_EQ(status, 200);
    }
    const std::string text = log.Take();
    std::vector<CaptureSet> sets = CaptureSets(folder);
    ASSERT_EQ(sets.size(), 2u);
    const std::string pid = fmt::format("-p{}-", getpid());
    EXPECT_TRUE(sets[0].stem.starts_with("summon-")) << sets[0].stem;
    // Numbering runs per process and starts at 1, so no exchange may be captured in this process
    // before this test.
    EXPECT_TRUE(sets[0].stem.ends_with(pid + "1")) << sets[0].stem;
    EXPECT_TRUE(sets[1].stem.ends_with(pid + "2")) << sets[1].stem;
    const std::string url = fmt::format("http://127.0.0.1:{}", fake_->port());
    // The url is the web API address the request really went to, not the game's host. The byte
    // counts are those of the bodies: 5 for "first" and 22 for the scripted reply. The placement
    // from the reply is stored without the three blanks that preceded it.
    EXPECT_EQ(sets[0].text, fmt::format("method=POST\nurl={}/summon_messenger/request\n"
                                        "request_bytes=5\nstatus=200\nresponse_bytes=22\n"
                                        "request_error=0\nhost_placement_request={}\n"
                                        "host_placement_response={}\n",
                                        url, kHostText, kHostText));
    EXPECT_EQ(sets[0].request, "first");
    EXPECT_EQ(sets[0].response, R"({"TargetUserId":"u-9"})");
    // No host_placement_request line here, although a placement is set, because create does not
    // send that header.
    EXPECT_EQ(sets[1].text, fmt::format("method=POST\nurl={}/summon_messenger/create\n"
                                        "request_bytes=6\nstatus=200\nresponse_bytes=22\n"
                                        "request_error=0\nhost_placement_response={}\n",
                                        url, kHostText));
    EXPECT_EQ(sets[1].request, std::string("sec\0nd", 6));
    for (const CaptureSet& set : sets) {
        EXPECT_EQ(set.text.find("open sesame"), std::string::npos);
    }
    EXPECT_EQ(Occurrences(text, "Captured Quillmoor summon exchange 1 under " + folder.string()),
              1u)
        << text;
    EXPECT_EQ(Occurrences(text, "Captured Quillmoor summon exchange 2 under "), 1u);
    EXPECT_EQ(Occurrences(text, "Captured Quillmoor summon exchange"), 2u);

    // A failed exchange: status 0 and the transport code, signed.
    WireServer gone;
    ASSERT_TRUE(gone.Start({QM_PYTHON3, WireScript()}));
    const std::string unused = fmt::format("http://127.0.0.1:{}", gone.port());
    gone.Stop();
    {
        // Replaces the web API address for this one request only, so the sends after the block
        // reach the fake server again.
        ScopedEnv dead("QM_LARKNET_WEBAPI", unused.c_str());
        EXPECT_LT(Send("/summon_messenger/get"), 0);
    }
    sets = CaptureSets(folder);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_TRUE(sets[2].stem.ends_with(pid + "3")) << sets[2].stem;
    EXPECT_NE(sets[2].text.find("\nstatus=0\nresponse_bytes=0\nrequest_error=-"), std::string::npos)
        << sets[2].text;
    EXPECT_NE(sets[2].text.find(fmt::format("url={}/summon_messenger/get\n", unused)),
              std::string::npos);
    // The response file is still written for a failed exchange, only empty; CaptureSets has
    // already checked that it exists.
    EXPECT_TRUE(sets[2].response.empty());

    // A folder that cannot be made: one Error line and no files; the number is used up.
    const fs::path blocked = *dir_ / "blocked_user";
    fs::create_directories(blocked);
    // A regular file where the folder belongs makes creating the folder fail. The request below
    // must still return 200, as a capture that fails does not disturb the game's exchange.
    std::ofstream(blocked / "quillmoor-summon") << "a file";
    Common::FS::SetUserPath(Common::FS::PathType::CapturesDir, blocked);
    LogCapture failed;
    ASSERT_EQ(Send("/summon_messenger/create"), 200);
    const std::string failed_text = failed.Take();
    EXPECT_EQ(Occurrences(failed_text, "<Error>"), 1u) << failed_text;
    EXPECT_NE(failed_text.find("Could not create Quillmoor summon capture directory " +
                               (blocked / "quillmoor-summon").string() + ": "),
              std::string::npos)
        << failed_text;
    EXPECT_EQ(ReadAll(blocked / "quillmoor-summon"), "a file");

    // Files that cannot be opened (a folder of the kernel's, where no one,
    // not even root, makes files): one Error line, nothing written.
    const fs::path closed = *dir_ / "closed_user";
    fs::create_directories(closed);
    // The link leads to an existing directory, so the step that makes the folder passes and the
    // failure comes only when the files are opened. The cleanup at the end of the suite removes
    // the link itself and does not follow it.
    fs::create_directory_symlink("/proc/self/fdinfo", closed / "quillmoor-summon");
    Common::FS::SetUserPath(Common::FS::PathType::CapturesDir, closed);
    LogCapture unopened;
    ASSERT_EQ(Send("/summon_messenger/create"), 200);
    const std::string unopened_text = unopened.Take();
    EXPECT_EQ(Occurrences(unopened_text, "<Error>"), 1u) << unopened_text;
    EXPECT_NE(unopened_text.find("Could not open Quillmoor summon capture files under " +
                                 (closed / "quillmoor-summon").string()),
              std::string::npos)
        << unopened_text;
    EXPECT_EQ(unopened_text.find("Captured Quillmoor summon exchange"), std::string::npos);

    // The numbers go on after the failures.
    Common::FS::SetUserPath(Common::FS::PathType::CapturesDir, user);
    ASSERT_EQ(Send("/summon_messenger/create"), 200);
    sets = CaptureSets(folder);
    ASSERT_EQ(sets.size(), 4u);
    // Numbers 1 to 3 are in this folder, 4 went to the blocked folder and 5 to the closed one, so
    // the fourth set found here carries 6.
    EXPECT_TRUE(sets[3].stem.ends_with(pid + "6")) << sets[3].stem;
    Core::Quillmoor::SetHostPlacement(std::nullopt);
}

} // namespace summon_wire_test
} // namespace
} // namespace Libraries::Http
