// The HTTP sample end to end: python3 -m http.server serves a file on
// 127.0.0.1, qm-runner runs the boot file with QM_ONLINE=1, and the guest's
// line names the status, the size and zlib's CRC-32 of the file. With the
// co-op layer on, a summon URL on a host that does not resolve reaches the
// fake web API on 127.0.0.1 instead. Against a hostile server the guest is
// told its request failed, with the library's code, and the run ends.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "network_http/wire_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The sample fetching the URL of `dir`/app0/url.txt, online, with the log at
// `level`.
QmTest::ProcessResult RunFetch(const std::filesystem::path& dir, const char* level) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_ONLINE", "1"}, {"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_LOG", level}};
    return QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), QM_HTTP_FETCH_BOOT, "--app0",
                               (dir / "app0").string(), "--user", (dir / "user").string(),
                               "--cpu-only"},
                              options);
}

// The hostile server of the network tests, started.
bool StartHostile(Libraries::Http::WireServer& server) {
    const char* source_dir = std::getenv("QM_SOURCE_DIR");
    const std::string source = source_dir != nullptr ? source_dir : ".";
    return server.Start({QM_PYTHON3, source + "/tests/network_http/hostile_http_server.py"});
}

TEST(HttpFetchSample, FetchesTheFileThroughTheGamesImports) {
    QmTest::TempDir dir;
    std::filesystem::create_directories(dir / "served");
    std::filesystem::create_directories(dir / "app0");
    std::string content(200'003, '\0');
    std::mt19937 random(11);
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    QmTest::WriteFile(dir / "served" / "file.bin", content);
    Libraries::Http::WireServer files;
    ASSERT_TRUE(files.Start({QM_PYTHON3, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                             "--directory", (dir / "served").string()}));
    QmTest::WriteFile(dir / "app0" / "url.txt",
                      fmt::format("http://127.0.0.1:{}/file.bin\n", files.port()));

    const QmTest::ProcessResult run = RunFetch(dir.path(), "warning");
    const unsigned crc = static_cast<unsigned>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(fmt::format("http_fetch: status 200, {} bytes, crc32 {:08x}\n",
                                       content.size(), crc)),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("has no online version"), std::string::npos) << run.out;
}

TEST(HttpFetchSample, ASummonUrlGoesToTheWebApiWithTheCoopHeaders) {
    QmTest::TempDir dir;
    std::filesystem::create_directories(dir / "app0");
    const std::string reply = R"({"signs":[{"id":7}]})";
    {
        std::ofstream(dir / "script.json") << nlohmann::json{{"body", reply}}.dump();
    }
    const char* source_dir = std::getenv("QM_SOURCE_DIR");
    const std::string source = source_dir != nullptr ? source_dir : ".";
    Libraries::Http::WireServer fake;
    ASSERT_TRUE(fake.Start({QM_PYTHON3, source + "/tests/network_http/fake_webapi.py",
                            (dir / "record.jsonl").string(), (dir / "script.json").string()}));
    QmTest::WriteFile(dir / "app0" / "url.txt",
                      "https://summon.quillmoor.invalid/v1/summon_messenger/get?area=3\n");

    QmTest::ProcessOptions options;
    options.set_env = {{"QM_ONLINE", "1"},
                       {"QM_SKIP_CPU_CHECK", "1"},
                       {"QM_GPU_LOG", "info"},
                       {"LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1"},
                       {"LARKSPUR_QUILLMOOR_PARTY", "wayfarers:open sesame"},
                       {"QM_LARKNET_WEBAPI", fmt::format("http://127.0.0.1:{}", fake.port())}};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_HTTP_FETCH_BOOT, "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string(), "--cpu-only"},
        options);
    const unsigned crc = static_cast<unsigned>(
        crc32(0, reinterpret_cast<const Bytef*>(reply.data()), static_cast<uInt>(reply.size())));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(fmt::format("http_fetch: status 200, {} bytes, crc32 {:08x}\n",
                                       reply.size(), crc)),
              std::string::npos)
        << run.out;
    const std::string log = run.out + run.err;
    EXPECT_NE(log.find(fmt::format("Quillmoor revuzada route active: https://"
                                   "summon.quillmoor.invalid:443/v1/summon_messenger/get?area=3"
                                   " -> http://127.0.0.1:{}/v1/summon_messenger/get?area=3",
                                   fake.port())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("open sesame"), std::string::npos);

    std::ifstream in(dir / "record.jsonl");
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["path"], "/v1/summon_messenger/get?area=3");
    std::vector<std::pair<std::string, std::string>> coop;
    for (const auto& h : records[0]["headers"]) {
        const std::string name = h[0].get<std::string>();
        if (name.starts_with("X-Larkspur-Quillmoor-")) {
            coop.emplace_back(name, h[1].get<std::string>());
        }
    }
    // The client writes its headers in name order.
    std::sort(coop.begin(), coop.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Larkspur-Quillmoor-Party", "wayfarers:open sesame"},
        {"X-Larkspur-Quillmoor-Revuzada", "1"}};
    EXPECT_EQ(coop, expected);
}

TEST(HttpFetchSample, AHostileServerEndsInAFailedRequest) {
    struct Case {
        const char* path;
        const char* settings;  ///< lines after the URL
        const char* code;      ///< what the guest prints
        const char* reason;    ///< of the library's failure line
    };
    const Case cases[] = {
        {"/status/40000", "", "0x80431081", "status line past 8192 bytes"},
        {"/headers/209715200", "", "0x80431081", "response head past 65536 bytes"},
        {"/headers/209715200", "response_header_max=2000\n", "0x80431081",
         "response head past 2000 bytes"},
        {"/line/67108864", "", "0x80431081", "response head past 65536 bytes"},
        {"/interim/2000000", "", "0x80431081", "more than 5 interim answers"},
        {"/chunkline/67108864", "", "0x80431081", "chunk-size line past 8192 bytes"},
        {"/drip/head/100", "recv_timeout_us=1000000\n", "0x80431068",
         "no whole answer within the receive time-out of 1 s"},
    };
    QmTest::TempDir dir;
    std::filesystem::create_directories(dir / "app0");
    Libraries::Http::WireServer hostile;
    ASSERT_TRUE(StartHostile(hostile));
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.path, c.settings));
        const std::string url = fmt::format("http://127.0.0.1:{}{}", hostile.port(), c.path);
        QmTest::WriteFile(dir / "app0" / "url.txt", fmt::format("{}\n{}", url, c.settings));
        const QmTest::ProcessResult run = RunFetch(dir.path(), "error");
        EXPECT_EQ(run.exit_code, 13) << run.out << run.err;
        EXPECT_NE(run.out.find(fmt::format("http_fetch: request failed: {}\n", c.code)),
                  std::string::npos)
            << run.out;
        const std::string log = run.out + run.err;
        EXPECT_NE(log.find(fmt::format("libcurl failed for GET {}: ", url)), std::string::npos) << log;
        EXPECT_NE(log.find(fmt::format("({})", c.reason)), std::string::npos) << log;
    }
}

// A server's redirect whose Location holds a bare CR and terminal control
// bytes: the request to it fails, and its error line shows those bytes
// escaped, so that the server can neither forge a line nor drive the
// terminal.
TEST(HttpFetchSample, AServersLocationReachesTheErrorLineEscaped) {
    QmTest::TempDir dir;
    std::filesystem::create_directories(dir / "app0");
    Libraries::Http::WireServer hostile;
    ASSERT_TRUE(StartHostile(hostile));
    QmTest::WriteFile(dir / "app0" / "url.txt",
                      fmt::format("http://127.0.0.1:{}/redirect\n", hostile.port()));
    const QmTest::ProcessResult run = RunFetch(dir.path(), "error");
    EXPECT_EQ(run.exit_code, 13) << run.out << run.err;
    const std::string log = run.out + run.err;
    EXPECT_NE(log.find(fmt::format("libcurl failed for GET http://127.0.0.1:{}/status/"
                                   "40000?\\x1b[2J\\rforged\\x07: ",
                                   hostile.port())),
              std::string::npos)
        << log;
    for (const char raw : {'\x1b', '\r', '\x07'}) {
        EXPECT_EQ(log.find(raw), std::string::npos) << "a raw byte " << int{raw} << "\n" << log;
    }
}

// What the sample needs, named when it is missing: a folder without url.txt,
// and a run without QM_ONLINE=1 (its network libraries answer as a console
// without a connection). One line each and an exit code of its own.
TEST(HttpFetchSample, SaysWhatItNeedsWhenItIsMissing) {
    struct Case {
        const char* what;
        bool url;
        bool online;
        int exit_code;
        const char* line;
    };
    const Case cases[] = {
        {"no url.txt", false, true, 2,
         "http_fetch: no /app0/url.txt: put the URL to fetch on the first line of url.txt in the folder --app0 "
         "names\n"},
        {"no QM_ONLINE", true, false, 14,
         "http_fetch: the network is off: run qm-runner with QM_ONLINE=1 to let the game's requests out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::TempDir dir;
        std::filesystem::create_directories(dir / "app0");
        if (c.url) {
            QmTest::WriteFile(dir / "app0" / "url.txt", "http://127.0.0.1:9/file.bin\n");
        }
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
        if (c.online) {
            options.set_env["QM_ONLINE"] = "1";
        } else {
            options.unset_env = {"QM_ONLINE"};
        }
        const QmTest::ProcessResult run = QmTest::RunProcess(
            {QmTest::BuiltProgram("qm-runner"), QM_HTTP_FETCH_BOOT, "--app0", (dir / "app0").string(), "--user",
             (dir / "user").string(), "--cpu-only"},
            options);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

} // namespace
