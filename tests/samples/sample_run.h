#pragma once

// One run of qm-runner on a sample's boot file with its first flip's display
// dumped.

#include <filesystem>
#include <map>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace QmSampleTest {

/// A pixel of a display dump: red, green and blue, 0 to 255.
struct DumpRgb {
    int r, g, b;
};

/// Pixel (x, y) of a 1920-wide display dump (B G R A bytes a pixel).
inline DumpRgb DumpPixel(const std::string& display, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 1920 + x) * 4;
    return {static_cast<unsigned char>(display[i + 2]), static_cast<unsigned char>(display[i + 1]),
            static_cast<unsigned char>(display[i])};
}

struct DumpedRun {
    QmTest::ProcessResult result;
    std::string all;      ///< standard output, then standard error
    std::string display;  ///< the first flip's display dump, B G R A (empty without one)
};

/// Runs qm-runner on `boot` with `app0`, under the validation layer with the
/// info log, the first flip's display dumped; `env` is added. The settings a
/// caller's environment could carry into the run (strict handles, the CPU
/// checks, the GPU choice, the stall limits) are left out.
inline DumpedRun RunDumpingFirstFlip(const std::string& boot, const char* app0,
                                     std::map<std::string, std::string> env) {
    namespace fs = std::filesystem;
    QmTest::TempDir dir;
    const fs::path dumps = dir / "dumps";
    fs::create_directories(dumps);
    // The trigger is there from the start: the first flip is dumped.
    QmTest::WriteFile(dumps / "trigger", "");
    env["QM_DUMP_DIR"] = dumps.string();
    env["QM_FRAME_DUMP_TRIGGER"] = (dumps / "trigger").string();
    env["QM_SKIP_CPU_CHECK"] = "1";
    env["QM_VK_VALIDATION"] = "1";
    env["QM_GPU_LOG"] = "info";
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_ID",
                         "QM_GPU_STALL_SECONDS", "QM_GPU_DEVICE_SECONDS"};
    options.set_env = std::move(env);
    DumpedRun run;
    run.result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), boot, "--app0", app0, "--user", (dir / "user").string()},
        options);
    run.all = run.result.out + run.result.err;
    const fs::path display = dumps / "display_000_1920x1080.raw";
    if (fs::exists(display)) {
        run.display = QmTest::ReadFile(display);
    }
    return run;
}

} // namespace QmSampleTest
