// The HTTP sample end to end: python3 -m http.server serves a file on
// 127.0.0.1, qm-runner runs the boot file with QM_ONLINE=1, and the guest's
// line names the status, the size and zlib's CRC-32 of the file.

#include <unistd.h>

#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "network_http/wire_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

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

    QmTest::ProcessOptions options;
    options.timeout_seconds = 60;
    options.set_env = {{"QM_ONLINE", "1"}, {"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_LOG", "warning"}};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_HTTP_FETCH_BOOT, "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string(), "--cpu-only"},
        options);
    const unsigned crc = static_cast<unsigned>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(fmt::format("http_fetch: status 200, {} bytes, crc32 {:08x}\n",
                                       content.size(), crc)),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("has no online version"), std::string::npos) << run.out;
}

} // namespace
