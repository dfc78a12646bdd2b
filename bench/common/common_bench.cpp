/*
 * Times small helpers that other code calls often: a suppressed log call, the formatting of one
 * log line, UTF-8 to UTF-16 conversion and a positioned file read. The benchmarks share no state,
 * and each prepares its input before its timed loop. The read benchmark also makes its own
 * temporary file and removes it at the end.
 */
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "runtime/compat.h"
#include "support/report_main.h"

namespace {

// A line below the threshold must cost no formatting at all.
void BM_LogBelowThreshold(benchmark::State& state) {
    for (auto _ : state) {
        LOG_DEBUG("Render.Vulkan", "draw {} of {}", 1, 2);
    }
}
BENCHMARK(BM_LogBelowThreshold);

void BM_FormatLine(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Common::Log::FormatLine(
            "Render.Vulkan", Common::Log::Level::Warning, "/src/renderer/rasterizer.cpp", 120,
            "Draw", "pipeline not ready"));
    }
}
BENCHMARK(BM_FormatLine);

void BM_Utf8ToUtf16(benchmark::State& state) {
    // Only one-byte characters, so the length in characters is also the byte count reported below.
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Common::UTF8ToUTF16W(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(260)->Arg(64 << 10);

// compat_pread beside a bare pread of the same 64 KiB.
void BM_PositionedRead(benchmark::State& state) {
    char path[] = "/tmp/qmbench-XXXXXX";
    const int fd = mkstemp(path);
    std::vector<char> data(64 << 10, 'x');
    ::write(fd, data.data(), data.size());
    const bool compat = state.range(0) != 0;
    for (auto _ : state) {
        // Both variants pay for this branch, so it does not favour either. Reading at offset 0
        // every time needs no seek between passes, and the buffer that filled the file is reused
        // as the destination.
        const ssize_t n = compat ? compat_pread(fd, data.data(), data.size(), 0)
                                 : ::pread(fd, data.data(), data.size(), 0);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
    ::close(fd);
    ::unlink(path);
}
BENCHMARK(BM_PositionedRead)->Arg(0)->Arg(1);

} // namespace

QM_BENCHMARK_MAIN();
