// The depth-only sample end to end through qm-runner on the validation
// layer: a pixel draw at sample rate and a depth-only pass, in both orders,
// give the same depth-only pipeline key and a depth-only pipeline without
// sample shading (read back from the pipeline cache's key records), and the
// bands that read the depth back through the depth test stop where the pass
// put the depth. Boot files without param.sfo each get a cache folder of
// their own, which their next run preloads; a param.sfo's title ID keeps
// naming the folder.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_logs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace depth_only_test {

namespace fs = std::filesystem;
using QmSampleTest::ValidationLines;

/// One qm-runner run of a boot file with its own user folder, the given
/// cache base folder and application folder, and a dump of its first flip.
struct BootRun {
    QmTest::ProcessResult result;
    std::string all;  ///< standard output and error
    int width = 0, height = 0;
    std::string rgba;  ///< the first flip's dump
};

BootRun RunBoot(const char* boot, const fs::path& cache, const fs::path& work, const fs::path& app0) {
    const fs::path dumps = work / "dumps";
    fs::create_directories(dumps);
    QmTest::WriteFile(dumps / "trigger", "");
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_ID",
                         "QM_DRAW_PIPE", "QM_TEXTURE_HELPER", "QM_ASYNC_PIPELINES",
                         "QM_PIPELINE_CACHE", "QM_CACHE_MAX_MB"};
    options.set_env = {{"QM_VK_VALIDATION", "1"},
                       {"QM_GPU_LOG", "info"},
                       {"QM_SKIP_CPU_CHECK", "1"},
                       {"QM_CACHE_DIR", cache.string()},
                       {"QM_DUMP_DIR", dumps.string()},
                       {"QM_FRAME_DUMP_TRIGGER", (dumps / "trigger").string()}};
    BootRun run;
    run.result = QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), boot, "--app0", app0.string(),
                                     "--user", (work / "user").string()},
                                    options);
    run.all = run.result.out + run.result.err;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dumps, error)) {
        int index = -1;
        int width = 0;
        int height = 0;
        if (std::sscanf(entry.path().filename().c_str(), "output_%d_%dx%d.raw", &index, &width,
                        &height) == 3 &&
            index == 0) {
            run.width = width;
            run.height = height;
            run.rgba = QmTest::ReadFile(entry.path());
        }
    }
    return run;
}

/// "N of M" of the preload line, or nothing.
std::optional<std::pair<int, int>> Preloaded(const std::string& all) {
    std::smatch m;
    if (std::regex_search(all, m, std::regex{"Pipeline cache: (\\d+) of (\\d+) pipelines preloaded"})) {
        return std::pair{std::stoi(m[1]), std::stoi(m[2])};
    }
    return std::nullopt;
}

bool NewCache(const std::string& all) {
    return all.find("Pipeline cache: new, for shader build ") != std::string::npos;
}

/// A graphics key record as the pipeline cache writes it: version and type,
/// the 352 key bytes, the vertex lists, the 48-byte multisample state, and
/// the two auxiliary tessellation programs (empty for these draws).
struct KeyRecord {
    std::string name;
    std::string key;
    unsigned long long fragment_stage_key = 0;
    bool sample_shading = false;
};

std::vector<KeyRecord> KeyRecords(const fs::path& folder) {
    std::vector<KeyRecord> records;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".key") {
            continue;
        }
        const std::string bytes = QmTest::ReadFile(entry.path());
        KeyRecord record;
        record.name = entry.path().stem().string();
        if (bytes.size() < 8 + 352 + 64) {
            ADD_FAILURE() << record.name << " holds " << bytes.size() << " bytes";
            continue;
        }
        unsigned type = 1;
        std::memcpy(&type, bytes.data() + 4, 4);
        record.key = bytes.substr(8, 352);
        std::memcpy(&record.fragment_stage_key, record.key.data(), 8);
        unsigned long long tess[2] = {1, 1};
        std::memcpy(tess, bytes.data() + bytes.size() - 16, 16);
        const size_t ms = bytes.size() - 16 - 48;
        unsigned s_type = 0;
        unsigned shading = 0;
        std::memcpy(&s_type, bytes.data() + ms, 4);
        std::memcpy(&shading, bytes.data() + ms + 24, 4);
        // A graphics record whose tessellation lists are empty and whose
        // multisample state carries its structure type.
        EXPECT_EQ(type, 0u) << record.name;
        EXPECT_EQ(tess[0], 0u) << record.name;
        EXPECT_EQ(tess[1], 0u) << record.name;
        EXPECT_EQ(s_type, 24u) << record.name << ": VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO";
        record.sample_shading = shading != 0;
        records.push_back(record);
    }
    std::sort(records.begin(), records.end(),
              [](const KeyRecord& a, const KeyRecord& b) { return a.name < b.name; });
    return records;
}

/// The cache folders below a base folder.
std::vector<std::string> Folders(const fs::path& base) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The dump's RGB at (x, y) of the 1920 x 1080 frame found in it (the box of
/// its pixels that are not black).
struct Frame {
    const BootRun& run;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;

    explicit Frame(const BootRun& r) : run{r} {
        x0 = run.width;
        y0 = run.height;
        for (int y = 0; y < run.height; ++y) {
            for (int x = 0; x < run.width; ++x) {
                const unsigned char* p = Pixel(x, y);
                if (p[0] > 40 || p[1] > 40 || p[2] > 40) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
        }
    }
    bool Found() const { return x1 > x0 && y1 > y0; }
    const unsigned char* Pixel(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(run.rgba.data()) +
               4 * (static_cast<size_t>(y) * run.width + x);
    }
    int X(double x) const { return x0 + static_cast<int>(x * (x1 - x0 + 1) / 1920.0); }
    int Y(double y) const { return y0 + static_cast<int>(y * (y1 - y0 + 1) / 1080.0); }
    double Scale() const { return (x1 - x0 + 1) / 1920.0; }
};

enum class Colour { Red, Green, Blue, Other };

Colour Classify(const unsigned char* p) {
    const auto high = [](unsigned char v) { return v >= 230; };
    const auto low = [](unsigned char v) { return v <= 25; };
    if (high(p[0]) && low(p[1]) && low(p[2])) return Colour::Red;
    if (low(p[0]) && high(p[1]) && low(p[2])) return Colour::Green;
    if (low(p[0]) && low(p[1]) && high(p[2])) return Colour::Blue;
    return Colour::Other;
}

/// The picture both orders draw: the red strip at the top, blue between the
/// bands, and band k green up to x = (0.125 + 0.25 k) x 1920, where the
/// depth-only pass left the band's depth, and blue after it.
void ExpectPicture(const BootRun& run, const char* what) {
    ASSERT_FALSE(run.rgba.empty()) << what << ": no dump of the first flip";
    ASSERT_EQ(run.rgba.size(), static_cast<size_t>(run.width) * run.height * 4) << what;
    const Frame frame{run};
    ASSERT_TRUE(frame.Found()) << what << ": the dump is black";
    EXPECT_EQ(Classify(frame.Pixel(frame.X(960), frame.Y(100))), Colour::Red) << what << ": the strip";
    EXPECT_EQ(Classify(frame.Pixel(frame.X(960), frame.Y(270))), Colour::Blue) << what << ": below the strip";
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(std::string{what} + ", band " + std::to_string(k));
        const double top = 0.4 - 0.35 * k;
        const int y = frame.Y((1.0 - (top - 0.125)) * 540.0);
        const double boundary = (0.125 + 0.25 * k) * 1920.0;
        // Where the band stops being green along its middle row.
        int stop = -1;
        for (int x = frame.X(0); x <= frame.x1; ++x) {
            if (Classify(frame.Pixel(x, y)) != Colour::Green) {
                stop = x;
                break;
            }
        }
        const double want = frame.x0 + boundary * frame.Scale();
        EXPECT_NEAR(stop, want, 3.0) << "the depth read back is not " << 0.125 + 0.25 * k << " there";
        EXPECT_EQ(Classify(frame.Pixel(frame.X(boundary + 24), y)), Colour::Blue);
        EXPECT_EQ(Classify(frame.Pixel(frame.X(boundary - 24), y)), Colour::Green);
        // Between this band and the next one: blue.
        EXPECT_EQ(Classify(frame.Pixel(frame.X(boundary - 24), frame.Y((1.0 - (top - 0.3)) * 540.0))),
                  Colour::Blue);
    }
}

const fs::path kApp0 = QM_DEPTH_ONLY_APP0;

TEST(DepthOnlySample, BothOrdersGiveOneDepthOnlyPipelineWithoutSampleShading) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    struct Order {
        const char* what;
        const char* boot;
        const char* line;
    };
    const Order orders[] = {
        {"the pixel draw first", QM_DEPTH_ONLY_BOOT, "Depth-only: the pixel draw first\n"},
        {"the depth-only pass first", QM_DEPTH_ONLY_REVERSED_BOOT, "Depth-only: the depth-only pass first\n"},
    };
    std::vector<KeyRecord> depth_only;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        QmTest::TempDir dir;
        const BootRun run = RunBoot(order.boot, dir / "cache", dir.path(), kApp0);
        ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"), std::string::npos)
            << "the run had no validation layer";
        EXPECT_NE(run.result.out.find(order.line), std::string::npos);
        EXPECT_NE(run.result.out.find("Depth-only: 30 frames flipped"), std::string::npos);
        for (const std::string& line : ValidationLines(run.all)) {
            ADD_FAILURE() << line;
        }
        ExpectPicture(run, order.what);
        const std::vector<std::string> folders = Folders(dir / "cache");
        ASSERT_EQ(folders.size(), 1u);
        const std::vector<KeyRecord> records = KeyRecords(dir / "cache" / folders[0]);
        // The strip, the depth-only pass and the bands.
        ASSERT_EQ(records.size(), 3u);
        int found = 0;
        for (const KeyRecord& record : records) {
            if (record.fragment_stage_key == 0) {
                ++found;
                EXPECT_FALSE(record.sample_shading) << record.name << ": the depth-only pipeline";
                depth_only.push_back(record);
            }
        }
        EXPECT_EQ(found, 1);
        // The strip's pipeline shades at sample rate: the state the
        // depth-only pass must not inherit was there to inherit.
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const KeyRecord& r) { return r.sample_shading; }),
                  1);
    }
    ASSERT_EQ(depth_only.size(), 2u);
    EXPECT_EQ(depth_only[0].name, depth_only[1].name) << "the depth-only key depends on the draw order";
    EXPECT_TRUE(depth_only[0].key == depth_only[1].key);
}

void PutLe(std::string& out, unsigned long long value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

/// A param.sfo holding one text entry.
std::string ParamSfo(const std::string& key, const std::string& text) {
    const std::string data = text + '\0';
    std::string index;
    PutLe(index, 0, 2);       // key offset
    PutLe(index, 0x0204, 2);  // text
    PutLe(index, data.size(), 4);
    PutLe(index, data.size(), 4);
    PutLe(index, 0, 4);       // data offset
    const std::string keys = key + '\0';
    std::string out("\0PSF", 4);
    PutLe(out, 0x101, 4);
    PutLe(out, 20 + index.size(), 4);
    PutLe(out, 20 + index.size() + keys.size(), 4);
    PutLe(out, 1, 4);
    return out + index + keys + data;
}

// Two boot files without param.sfo, one after the other over one cache base
// folder: each writes a folder of its own, the second's first run warms up
// nothing of the first's, and each one's second run preloads its own
// pipelines. An application folder with a param.sfo uses its title ID.
TEST(DepthOnlySample, BootFilesWithoutATitleKeepCacheFoldersOfTheirOwn) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const fs::path cache = dir / "cache";
    const auto run = [&](const char* boot, const char* what, const fs::path& app0 = kApp0) {
        const BootRun r = RunBoot(boot, cache, dir / what, app0);
        EXPECT_EQ(r.result.exit_code, 0) << what << "\n" << QmSampleTest::Tail(r.all);
        for (const std::string& line : ValidationLines(r.all)) {
            ADD_FAILURE() << what << ": " << line;
        }
        return r;
    };
    const std::regex untitled{"UNKNOWN-[0-9a-f]{16}"};

    const BootRun first = run(QM_DEPTH_ONLY_BOOT, "first");
    EXPECT_TRUE(NewCache(first.all)) << first.all;
    const std::vector<std::string> after_first = Folders(cache);
    ASSERT_EQ(after_first.size(), 1u);
    EXPECT_TRUE(std::regex_match(after_first[0], untitled)) << after_first[0];

    const BootRun second = run(QM_DEPTH_ONLY_REVERSED_BOOT, "second");
    // A folder of its own: a new cache, nothing of the first's preloaded.
    EXPECT_TRUE(NewCache(second.all)) << second.all;
    const std::optional<std::pair<int, int>> warmed = Preloaded(second.all);
    EXPECT_TRUE(!warmed || (*warmed == std::pair<int, int>{0, 0})) << second.all;
    const std::vector<std::string> after_second = Folders(cache);
    ASSERT_EQ(after_second.size(), 2u);
    for (const std::string& name : after_second) {
        EXPECT_TRUE(std::regex_match(name, untitled)) << name;
        EXPECT_EQ(KeyRecords(cache / name).size(), 3u) << name;
    }

    // Each one's next run preloads its own three pipelines.
    const std::pair<const char*, const char*> boots[] = {{QM_DEPTH_ONLY_BOOT, "first_again"},
                                                         {QM_DEPTH_ONLY_REVERSED_BOOT, "second_again"}};
    for (const auto& [boot, what] : boots) {
        SCOPED_TRACE(what);
        const BootRun again = run(boot, what);
        EXPECT_FALSE(NewCache(again.all)) << again.all;
        EXPECT_EQ(Preloaded(again.all), (std::optional<std::pair<int, int>>{{3, 3}})) << again.all;
        ExpectPicture(again, "a preloaded run");
    }
    EXPECT_EQ(Folders(cache), after_second) << "a run made another folder";

    // An application folder with a param.sfo: the title ID names the folder.
    const fs::path titled = dir / "titled_app0";
    fs::create_directories(titled / "sce_sys");
    QmTest::WriteFile(titled / "sce_sys" / "param.sfo", ParamSfo("TITLE_ID", "QMDO00001"));
    const BootRun with_title = run(QM_DEPTH_ONLY_BOOT, "titled", titled);
    EXPECT_TRUE(NewCache(with_title.all)) << with_title.all;
    std::vector<std::string> want = after_second;
    want.push_back("QMDO00001");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Folders(cache), want);
    EXPECT_EQ(KeyRecords(cache / "QMDO00001").size(), 3u);
}

} // namespace depth_only_test
} // namespace
