// The map chart service under the thread sanitizer: the presenter's frames
// ask for the open map screen's chart, and another thread asks for charts,
// meshes and failures, while the service's worker and its charting threads
// read a synthetic game folder.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "game_art/writer/art_writer.h"
#include "gpu/revuzada/qmcoop/qmcoop_views.h"
#include "gpu/ui/map_charts.h"
#include "model/party/map_lamps.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {
namespace map_chart_threads_test {

namespace fs = std::filesystem;
namespace Quillmoor = Core::Quillmoor;

// A null answer is taken as not charted yet, so the main thread asks again each frame until all
// three answers are there or time runs out.
TEST(MapChartThreads, FramesAskWhileTheWorkerCharts) {
    Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
    if (instance == nullptr) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const Quillmoor::MapLamp* lamp = nullptr;
    // The first lamp with a non-zero map will do; the files, the screen and each request below all
    // use that one map.
    for (const Quillmoor::MapLamp& l : Quillmoor::MapLamps()) {
        if (l.map != 0) {
            lamp = &l;
            break;
        }
    }
    ASSERT_NE(lamp, nullptr);
    QmTest::TempDir game;
    QmTest::TempDir user;
    for (const auto& [file, bytes] : ArtWriter::SampleMapFilesAs(QmMapArt::MapNameOf(lamp->map))) {
        const fs::path path = game.path() / "dvdroot_ps4" / file;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is closed, with its bytes written out, before the
        // next one is made.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Quillmoor::Coop::game_folder = game.path().string();
    ::setenv("QM_GPU_USER_DIR", user.path().string().c_str(), 1);

    QmOverlayTest::OffscreenTarget target{*instance};
    Quillmoor::MapScreenView view;
    view.open = true;
    view.map = lamp->map;
    view.lit_lamps = {lamp->id};
    Quillmoor::SetMapScreen(view);
    qmcoop_map_menu(2);
    std::atomic<bool> done{false};
    // The thread reads done and lamp by reference and must be joined before they go; a std::thread
    // destroyed unjoined ends the process, so nothing between here and the join may return early.
    std::thread asker([&] {
        while (!done.load()) {
            QmMapCharts::Get(lamp->map | 1);
            QmMapCharts::GetMesh(lamp->map);
            QmMapCharts::Failed(lamp->map);
            std::this_thread::yield();
        }
    });
    const auto until = QmTest::GiveUpTime();
    bool charted = false;
    while (!charted && std::chrono::steady_clock::now() < until) {
        target.Frame();
        // The && stops at the first null, so this thread asks for the mesh only once the plain
        // chart is there; the asker asks for the mesh and the | 1 chart from the start.
        charted = QmMapCharts::Get(lamp->map) != nullptr && QmMapCharts::GetMesh(lamp->map) != nullptr &&
                  QmMapCharts::Get(lamp->map | 1) != nullptr;
    }
    // Set before the join, which would otherwise wait forever.
    done.store(true);
    asker.join();
    EXPECT_TRUE(charted);
    EXPECT_FALSE(QmMapCharts::Failed(lamp->map));
    target.Frame();
    qmcoop_map_menu(0);
    Quillmoor::SetMapScreen(std::nullopt);
    target.Frame();
    Quillmoor::Coop::game_folder.clear();
    ::unsetenv("QM_GPU_USER_DIR");
}

} // namespace map_chart_threads_test
} // namespace
