// The map chart service over a synthetic game folder (the art writer's two
// sample maps): queueing, failures, cache files read back without charting,
// the readers of the game's files and qmport_prepare_map.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "game_art/writer/art_writer.h"
#include "gpu/ui/map_chart_service.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {
namespace map_chart_service_test {

namespace fs = std::filesystem;
using QmMapCharts::Service;
constexpr std::uint32_t kA = ArtWriter::kSampleMapA;
constexpr std::uint32_t kB = ArtWriter::kSampleMapB;
// The low digits of a key pick what is asked of a map: a view number, or 7 for its mesh. For this
// key, view 2 is 0x30010002 and the mesh is 0x30010007. The sample files hold no such map, so
// asking for it fails.
constexpr std::uint32_t kNowhere = 0x30010000u;

// Replaces a file that already exists. The stream is a temporary, so it is flushed and closed by
// the end of the statement and the next reader sees the whole file.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFolder(const fs::path& root, const std::map<std::string, ArtWriter::Bytes>& files) {
    for (const auto& [name, bytes] : files) {
        WriteBytes(root / name, bytes);
    }
}

/// QM_GPU_USER_DIR set for one case and put back afterwards.
class UserFolder {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable is changed.
    explicit UserFolder(const std::string& path) {
        if (const char* old = std::getenv("QM_GPU_USER_DIR")) {
            old_ = old;
        }
        ::setenv("QM_GPU_USER_DIR", path.c_str(), 1);
    }
    // Guards may be nested: the inner one goes first and puts back the value the outer one had
    // set, so they have to end in reverse order of creation.
    ~UserFolder() {
        if (old_) {
            ::setenv("QM_GPU_USER_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("QM_GPU_USER_DIR");
        }
    }

private:
    // Empty when the variable was not set at all, which the destructor answers by unsetting it
    // again.
    std::optional<std::string> old_;
};

/// Readers over a folder that count every read.
struct CountingReaders {
    // The readers handed out capture this, so the object has to outlive whatever calls them; the
    // tests declare it before the service. The atomic member also rules out copies, which would
    // leave a reader counting in the wrong object.
    explicit CountingReaders(fs::path root) : root(std::move(root)) {}
    QmMapArt::FileReader File() {
        return [this](const std::string& name) {
            // Counted before the file is opened, so a read that fails or finds nothing counts too.
            ++reads;
            return QmMapCharts::ReadFile((root / name).string());
        };
    }
    QmMapArt::RangeReader Range() {
        return [this](const std::string& name, std::uint64_t offset, std::uint64_t length) {
            ++reads;
            return QmMapCharts::ReadRange((root / name).string(), offset, length);
        };
    }
    std::shared_ptr<Service> Make() { return Service::Make(File(), Range()); }

    fs::path root;
    // Atomic because the service's worker raises it while the test thread looks at it.
    std::atomic<int> reads{0};
};

/// Waits for the worker (generous: charting runs on a loaded machine).
template <typename Done>
bool Eventually(Done done) {
    // The deadline is fixed once. Each round tests the condition before the clock, so a result
    // that is already there counts even when the time is up.
    const auto until = QmTest::GiveUpTime();
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class MapChartService : public ::testing::Test {
protected:
    QmTest::TempDir game;
    QmTest::TempDir user;
    // Declared after user, whose path it takes: the folder exists before the variable points to
    // it, and the variable is put back before the folder goes.
    UserFolder user_env{user.path().string()};
};

TEST_F(MapChartService, KeyZeroQueuesNothingAndRepeatedAsksQueueOnce) {
    CountingReaders readers(game.path());
    const auto service = readers.Make();
    // Held before the first ask, so the worker cannot take keys off the queue while the test
    // checks what is waiting and that nothing was read.
    service->HoldWork(true);
    EXPECT_EQ(service->Get(0), nullptr);
    EXPECT_EQ(service->GetMesh(0), nullptr);
    EXPECT_TRUE(service->TakeAsked().empty());
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(service->Get(kNowhere), nullptr);
        EXPECT_EQ(service->GetMesh(kNowhere), nullptr);
        EXPECT_EQ(service->Get(kNowhere | 2), nullptr);
    }
    // Fifteen asks in five rounds leave three entries, in the order they were first asked:
    // 0x30010000, 0x30010007, 0x30010002.
    EXPECT_EQ(service->TakeAsked(), (std::vector<std::uint32_t>{kNowhere, kNowhere | 7, kNowhere | 2}));
    EXPECT_FALSE(service->Failed(kNowhere)) << "still queued";
    EXPECT_EQ(readers.reads.load(), 0) << "held";
    service->HoldWork(false);
    // No sample files were written here, so once the hold ends the key can only fail.
    ASSERT_TRUE(Eventually([&] { return service->Failed(kNowhere | 2); }));
}

TEST_F(MapChartService, FailedKeysAreNotQueuedAgainAndViewsAreIndependent) {
    WriteFolder(game.path(), ArtWriter::SampleMapFiles());
    CountingReaders readers(game.path());
    const auto service = readers.Make();
    // A mesh that cannot be made fails as map | 7 only.
    service->GetMesh(kNowhere);
    ASSERT_TRUE(Eventually([&] { return service->Failed(kNowhere | 7); }));
    EXPECT_FALSE(service->Failed(kNowhere));
    service->Get(kNowhere | 1);
    ASSERT_TRUE(Eventually([&] { return service->Failed(kNowhere | 1); }));
    EXPECT_FALSE(service->Failed(kNowhere)) << "view 1 failing leaves view 0 alone";
    // Taking the list also empties it. The asks made so far are dropped here, so the next check
    // sees only what the two repeated asks add.
    service->TakeAsked();
    EXPECT_EQ(service->Get(kNowhere | 1), nullptr);
    EXPECT_EQ(service->GetMesh(kNowhere), nullptr);
    EXPECT_TRUE(service->TakeAsked().empty()) << "failed keys are never queued again";
    service->Get(kNowhere);
    EXPECT_EQ(service->TakeAsked(), std::vector<std::uint32_t>{kNowhere});
    ASSERT_TRUE(Eventually([&] { return service->Failed(kNowhere); }));
    // Views of a chartable map are charts of their own.
    service->Get(kA | 1);
    ASSERT_TRUE(Eventually([&] { return service->Get(kA | 1) != nullptr; }));
    // A first ask only queues the key and returns null; the chart comes from a later Get, which is
    // why the wait polls Get itself.
    EXPECT_EQ(service->Get(kA), nullptr) << "view 0 is asked only now";
    ASSERT_TRUE(Eventually([&] { return service->Get(kA) != nullptr; }));
    EXPECT_NE(service->Get(kA)->rgba, service->Get(kA | 1)->rgba);
    EXPECT_FALSE(service->Failed(kA));
}

TEST_F(MapChartService, CacheFileNames) {
    const fs::path folder = user.path() / "map";
    EXPECT_EQ(QmMapCharts::MapFolder(), folder.string());
    EXPECT_EQ(QmMapCharts::CachePath(kA), (folder / "m24_01_00_00.qmmap").string());
    EXPECT_EQ(QmMapCharts::CachePath(kA | 3), (folder / "m24_01_00_00_v3.qmmap").string());
    EXPECT_EQ(QmMapCharts::CachePath(kB | 1), (folder / "m24_02_00_00_v1.qmmap").string());
    {
        // Lasts for this block only; at its end the fixture's folder is back in the variable.
        UserFolder unset("");
        EXPECT_EQ(QmMapCharts::MapFolder(), (fs::path("user") / "map").string());
    }
}

TEST_F(MapChartService, CacheFilesAreReadBackWithoutChartingAndBadOnesAreRedrawn) {
    WriteFolder(game.path(), ArtWriter::SampleMapFiles());
    CountingReaders first(game.path());
    const auto drawing = first.Make();
    drawing->Get(kA);
    drawing->GetMesh(kA);
    // Both were asked for beforehand because && stops at a missing chart: without the earlier
    // GetMesh, the mesh would not be queued until the chart was ready.
    ASSERT_TRUE(Eventually([&] { return drawing->Get(kA) && drawing->GetMesh(kA); }));
    // Checked before DrawArea below, which reads through the same counters and would raise the
    // count by itself.
    EXPECT_GT(first.reads.load(), 0);
    const auto expected = QmMapCharts::DrawArea(kA, 0, first.File(), first.Range());
    ASSERT_TRUE(expected);
    EXPECT_EQ(*drawing->Get(kA), *expected);
    // Read as soon as the chart is served, so this relies on the service writing the file before
    // it hands the chart out. The bytes are kept for the comparison at the end.
    const auto chart_file = QmMapCharts::ReadFile(QmMapCharts::CachePath(kA));
    ASSERT_TRUE(QmMapArt::Load(chart_file));
    EXPECT_EQ(*QmMapArt::Load(chart_file), *expected);
    const fs::path mesh_path = user.path() / "map" / "m24_01_00_00.qmmesh";
    const auto mesh = QmMapArt::LoadMesh(QmMapCharts::ReadFile(mesh_path.string()));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(*mesh, *drawing->GetMesh(kA));

    // A new service (a new process) reads both files and no game file.
    CountingReaders second(game.path());
    const auto reading = second.Make();
    reading->Get(kA);
    reading->GetMesh(kA);
    ASSERT_TRUE(Eventually([&] { return reading->Get(kA) && reading->GetMesh(kA); }));
    EXPECT_EQ(second.reads.load(), 0);
    EXPECT_EQ(*reading->Get(kA), *expected);
    EXPECT_EQ(*reading->GetMesh(kA), *mesh);

    // A file that no longer loads is drawn again and replaced.
    std::vector<std::uint8_t> corrupt = chart_file;
    // Half a file is still found under its name but does not load, which is a different case from
    // a missing one.
    corrupt.resize(corrupt.size() / 2);
    WriteBytes(QmMapCharts::CachePath(kA), corrupt);
    CountingReaders third(game.path());
    const auto redrawing = third.Make();
    redrawing->Get(kA);
    ASSERT_TRUE(Eventually([&] { return redrawing->Get(kA) != nullptr; }));
    EXPECT_GT(third.reads.load(), 0);
    EXPECT_EQ(*redrawing->Get(kA), *expected);
    // Equal byte for byte, not just equal once loaded: drawing the same map again has to give the
    // same file.
    EXPECT_EQ(QmMapCharts::ReadFile(QmMapCharts::CachePath(kA)), chart_file);
}

TEST_F(MapChartService, AFailedWriteStillServesTheChart) {
    WriteFolder(game.path(), ArtWriter::SampleMapFiles());
    WriteBytes(user.path() / "blocked", {1});
    UserFolder blocked((user.path() / "blocked").string()); // a file: no folder can be made under it
    CountingReaders readers(game.path());
    const auto service = readers.Make();
    service->Get(kB);
    // Also stops on failure, so a service that gives up is reported at once by the next check
    // instead of after the full wait.
    ASSERT_TRUE(Eventually([&] { return service->Get(kB) || service->Failed(kB); }));
    EXPECT_NE(service->Get(kB), nullptr);
    EXPECT_FALSE(fs::exists(QmMapCharts::CachePath(kB)));
}

// On a full disk or a read-only user folder the charts are still served,
// and each cache file that cannot be written is said once a run, naming the
// file and the reason, however often it is drawn again.
TEST_F(MapChartService, ACacheFileTheDiskRefusesIsSaidOnce) {
    WriteFolder(game.path(), ArtWriter::SampleMapFiles());
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "a read-only folder" : "a full disk");
        QmTest::TempDir small;
        UserFolder on_disk(small.path().string());
        const QmTest::SmallDiskRun run =
            QmTest::RunOnSmallDisk(small.path(), 256 * 1024, [&](QmTest::SmallDisk& disk) {
                // Made while the disk still takes writes, so what fails later is writing the cache
                // files and not creating their folder.
                fs::create_directories(small.path() / "map");
                if (!(read_only ? disk.MakeReadOnly() : disk.Fill())) return 10;
                // The first service leaves no cache file, so the second draws and fails to write
                // again. The message must still appear once for both, not once for each service.
                for (int service = 0; service < 2; ++service) {
                    CountingReaders readers(game.path());
                    const auto charts = readers.Make();
                    charts->Get(kA);
                    charts->GetMesh(kA);
                    if (!Eventually([&] { return charts->Get(kA) && charts->GetMesh(kA); })) return 11;
                }
                // The callback's result comes back as run.exit_code, and the numbers tell the
                // steps apart: 10 the disk could not be prepared, 11 the charts were not served,
                // 12 a chart file exists after all.
                return fs::exists(QmMapCharts::CachePath(kA)) ? 12 : 0;
            });
        ASSERT_EQ(run.setup_error, "");
        EXPECT_EQ(run.exit_code, 0) << run.out;
        const std::string reason = read_only ? "Read-only file system" : "No space left on device";
        for (const fs::path& file : {fs::path(QmMapCharts::CachePath(kA)), small.path() / "map" / "m24_01_00_00.qmmesh"}) {
            const std::string line = "Map: cannot write " + file.string() + " (" + reason + ")\n";
            // If the line is missing, first is npos and first + 1 wraps to 0; the second search
            // then finds nothing either, and only the first check fails.
            const size_t first = run.out.find(line);
            EXPECT_NE(first, std::string::npos) << line << "in:\n" << run.out;
            EXPECT_EQ(run.out.find(line, first + 1), std::string::npos) << "said twice: " << line;
        }
    }
}

TEST_F(MapChartService, RangeReads) {
    const fs::path file = game.path() / "ten";
    WriteBytes(file, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct Case {
        std::uint64_t offset, length;
        std::vector<std::uint8_t> bytes;
    };
    // A range is cut at the end of the ten bytes: 100 from offset 7 gives three. For offset 2 with
    // length UINT64_MAX the sum wraps round to 1, so the limit has to come from the bytes left, 10
    // - 2 = 8.
    const Case cases[] = {{0, 3, {0, 1, 2}},        {7, 100, {7, 8, 9}}, {10, 1, {}},
                          {11, 4, {}},              {3, 0, {}},          {2, UINT64_MAX, {2, 3, 4, 5, 6, 7, 8, 9}},
                          {UINT64_MAX, 1, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(QmMapCharts::ReadRange(file.string(), c.offset, c.length), c.bytes) << c.offset << " " << c.length;
    }
    // A missing file gives the same empty result as an offset past the end, so callers cannot tell
    // the two apart.
    EXPECT_TRUE(QmMapCharts::ReadRange((game.path() / "absent").string(), 0, 4).empty());
    EXPECT_EQ(QmMapCharts::ReadFile(file.string()).size(), 10u);
}

TEST_F(MapChartService, GameFilesAreReadUnderTheGameFolder) {
    WriteBytes(game.path() / "dvdroot_ps4" / "map" / "x.bin", {5, 6, 7});
    // Shared by the whole process and not covered by a guard, so the test clears it as its last
    // change.
    Core::Quillmoor::Coop::game_folder = game.path().string();
    EXPECT_EQ(QmMapCharts::ReadGameFile("map/x.bin"), (std::vector<std::uint8_t>{5, 6, 7}));
    EXPECT_EQ(QmMapCharts::ReadGameRange("map/x.bin", 1, 9), (std::vector<std::uint8_t>{6, 7}));
    EXPECT_TRUE(QmMapCharts::ReadGameRange("map/x.bin", 3, 1).empty());
    EXPECT_TRUE(QmMapCharts::ReadGameFile("map/absent").empty());
    Core::Quillmoor::Coop::game_folder.assign(2000, 'g'); // longer than the 1024-byte path buffer
    EXPECT_TRUE(QmMapCharts::ReadGameFile("map/x.bin").empty());
    Core::Quillmoor::Coop::game_folder.clear();
    EXPECT_TRUE(QmMapCharts::ReadGameFile("map/x.bin").empty());
}

TEST_F(MapChartService, PrepareMapChartsViewsZeroAndOneOfEveryMap) {
    const std::string game_path = game.path().string();
    const std::string user_path = (user.path() / "prepared").string();
    // A one-byte map file that cannot be charted makes the whole call return 1. It is removed
    // below so that the next run meets only the sample maps.
    WriteBytes(game.path() / "map" / "MapStudio" / "m21_01_00_01.msb.dcx", {1});
    EXPECT_EQ(qmport_prepare_map(game_path.c_str(), user_path.c_str()), 1);
    fs::remove(game.path() / "map" / "MapStudio" / "m21_01_00_01.msb.dcx");

    WriteFolder(game.path(), ArtWriter::SampleMapFiles());
    EXPECT_EQ(qmport_prepare_map(game_path.c_str(), user_path.c_str()), 0);
    const fs::path folder = fs::path(user_path) / "map";
    const char* names[] = {"m24_01_00_00.qmmap", "m24_01_00_00_v1.qmmap", "m24_02_00_00.qmmap",
                           "m24_02_00_00_v1.qmmap"};
    std::vector<ino_t> inodes;
    for (const char* name : names) {
        const auto chart = QmMapArt::Load(QmMapCharts::ReadFile((folder / name).string()));
        EXPECT_TRUE(chart) << name;
        struct stat st {};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
        // Reached only after stat succeeded, so inodes[k] belongs to names[k] in the second loop.
        // A new file renamed into place would have another number.
        inodes.push_back(st.st_ino);
    }
    // Two maps with two views each make four files. The exact count also shows that no mesh was
    // written and that the failed run left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    // Run again: every file loads, none is drawn or written again.
    EXPECT_EQ(qmport_prepare_map(game_path.c_str(), user_path.c_str()), 0);
    for (std::size_t k = 0; k < inodes.size(); ++k) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / names[k]).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inodes[k]) << names[k];
    }
}

} // namespace map_chart_service_test
} // namespace
