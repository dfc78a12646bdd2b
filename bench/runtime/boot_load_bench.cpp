// Loading a boot file at the format's limits (64 segments, 1,000,000
// relocations, 100,000 distinct imports, each load binding from a clean
// slate) beside a plain read of the same file.
//
// BM_FirstStartPerProcess measures the load as a user meets it: each
// iteration starts this program again for one load in a fresh process, then
// once more for one read of the file into fresh pages, and each child times
// its own work; nothing the first load faulted in is there for the next.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot_tool/boot_model.h"
#include "platform/memory.h"
#include "platform/page_access.h"
#include "runtime/binding/binding.h"
#include "runtime/loader/boot_file.h"

namespace {

constexpr std::uint64_t kSegments = 64;
constexpr std::uint64_t kSegmentSize = 256 * 1024;
constexpr std::uint64_t kRelocations = 1000000;
constexpr std::uint64_t kImports = 100000;

std::string WriteLargeBootFile() {
    BootTool::BootModel m;
    m.image.assign(kSegments * kSegmentSize, '\x90');
    for (std::uint64_t i = 0; i < kSegments; ++i) {
        // Code first, then read-only and writable data.
        const std::uint64_t flags = i < 16 ? 5 : (i < 32 ? 4 : 6);
        m.segments.push_back({i * kSegmentSize, kSegmentSize, flags});
    }
    m.entry_offset = 0;
    m.procparam_offset = 16 * kSegmentSize;
    m.modules = {{0, kSegmentSize, 0, 0, 0, 0, 0}};
    for (std::uint64_t i = 0; i < kImports; ++i) {
        m.imports.push_back(BootTool::Nid("import_" + std::to_string(i)) + "#q#q");
    }
    // Slots in the writable segments, every tenth a function import and
    // every tenth a data import; between them they name every import twice.
    const std::uint64_t first_slot = 32 * kSegmentSize;
    for (std::uint64_t i = 0; i < kRelocations; ++i) {
        const std::uint64_t kind = i % 10 == 0 ? 1 : (i % 10 == 5 ? 2 : 0);
        m.relocations.push_back({first_slot + i * 8, kind, kind == 0 ? i * 16 : (i / 5) % kImports, 0});
    }
    char path[] = "/tmp/qm-boot-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string bytes = BootTool::Serialize(m);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    ::close(fd);
    return path;
}

const std::string& BootPath() {
    static const std::string path = WriteLargeBootFile();
    return path;
}

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = BootPath();
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long length = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (static_cast<std::size_t>(length) != size) {
            size = static_cast<std::size_t>(length);
            buffer.reset(new char[size]);
        }
        benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, f));
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same read into fresh pages, which the loader has to fault in as well.
void BM_PlainReadFreshMemory(benchmark::State& state) {
    const std::string& path = BootPath();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const auto size = static_cast<std::size_t>(std::ftell(f));
        std::fseek(f, 0, SEEK_SET);
        void* buffer = Platform::MapPages(nullptr, size, Platform::PageAccess::ReadWrite);
        benchmark::DoNotOptimize(std::fread(buffer, 1, size, f));
        std::fclose(f);
        Platform::UnmapPages(buffer, size);
    }
}

/// One load, bind, rewrite and protect of the file, as a start does it.
void LoadOnce(const std::string& path) {
    const std::uint64_t page = Platform::PageSize();
    const std::uint64_t thunk_bytes = (kImports * 32 + 32 + page - 1) / page * page;
    const std::uint64_t data_bytes = (kImports + 1) * page;
    {
        BootFile boot;
        ReadBootMetadata(boot, path.c_str(), false, page);
        auto* image = static_cast<std::uint8_t*>(
            Platform::MapPages(nullptr, boot.image_size, Platform::PageAccess::ReadWrite));
        auto* thunks = static_cast<std::uint8_t*>(
            Platform::MapPages(nullptr, thunk_bytes, Platform::PageAccess::ReadWrite));
        auto* data = static_cast<std::uint8_t*>(
            Platform::MapPages(nullptr, data_bytes, Platform::PageAccess::None));
        ReadBootImage(boot, image);
        ApplyRelocations(boot, image, thunks, data, page, true);
        benchmark::DoNotOptimize(RewriteThreadPointerLoads(boot, image, 0x1480));
        ProtectImage(boot, image, page);
        Platform::UnmapPages(image, boot.image_size);
        Platform::UnmapPages(thunks, thunk_bytes);
        Platform::UnmapPages(data, data_bytes);
    }
}

/// One read of the file into freshly mapped pages.
void ReadFreshOnce(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const auto size = static_cast<std::size_t>(std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    void* buffer = Platform::MapPages(nullptr, size, Platform::PageAccess::ReadWrite);
    benchmark::DoNotOptimize(std::fread(buffer, 1, size, f));
    std::fclose(f);
    Platform::UnmapPages(buffer, size);
}

void BM_LoadBootFile(benchmark::State& state) {
    const std::string& path = BootPath();
    for (auto _ : state) {
        // A first start: nothing bound by an earlier load is remembered.
        Runtime::Binding::ForgetResults();
        LoadOnce(path);
    }
}

constexpr const char* kChildFlag = "--qm-boot-bench-child";

/// Runs this program as a child doing `what` once on the file; the
/// nanoseconds the child measured for it.
double TimeInChild(const char* what, const std::string& path) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        std::abort();
    }
    self.resize(static_cast<std::size_t>(length));
    std::string flag = kChildFlag;
    std::string kind = what;
    std::string file = path;
    char* argv[] = {self.data(), flag.data(), kind.data(), file.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char text[64] = {};
    std::size_t got = 0;
    while (got < sizeof(text) - 1) {
        const ssize_t n = ::read(pipe_fds[0], text + got, sizeof(text) - 1 - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got == 0) {
        std::abort();
    }
    return std::strtod(text, nullptr);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_FirstStartPerProcess(benchmark::State& state) {
    const std::string& path = BootPath();
    std::vector<double> loads;
    std::vector<double> reads;
    for (auto _ : state) {
        const double load = TimeInChild("load", path);
        const double read = TimeInChild("read", path);
        loads.push_back(load);
        reads.push_back(read);
        state.SetIterationTime(load * 1e-9);
    }
    const double load_ms = Median(loads) * 1e-6;
    const double read_ms = Median(reads) * 1e-6;
    state.counters["load_ms"] = load_ms;
    state.counters["fresh_read_ms"] = read_ms;
    state.counters["ratio"] = read_ms > 0 ? load_ms / read_ms : 0;
}

int RunChild(const char* what, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    if (std::strcmp(what, "load") == 0) {
        LoadOnce(path);
    } else {
        ReadFreshOnce(path);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", ns);
    return 0;
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadFreshMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBootFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstStartPerProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) {
        return RunChild(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove(BootPath().c_str());
    return 0;
}
