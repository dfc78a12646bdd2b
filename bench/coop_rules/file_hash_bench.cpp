// `FileHash` hashes the game executable and every event file once at start-up,
// before the game runs. Beside it, reading the same 50 MB temp file through the
// same 65536-byte buffer with nothing done to the bytes: the floor of any hash
// over the file, so the difference is the FNV-1a work itself.

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/fs/io_file.h"
#include "model/rules/game_fingerprint.h"

namespace {

using namespace Core::Quillmoor;

constexpr std::size_t kFileBytes = 50u << 20;
constexpr std::size_t kBlock = 65536;

/// A 50 MB file of random bytes in the temp folder, removed at exit.
struct TempFile {
    std::filesystem::path path;

    TempFile() {
        path = std::filesystem::temp_directory_path() / ("qm-file-hash-bench-" + std::to_string(::getpid()));
        std::mt19937_64 rng(71);
        std::vector<u64> words(kFileBytes / sizeof(u64));
        for (u64& word : words) {
            word = rng();
        }
        const Common::FS::IOFile out(path, Common::FS::FileAccessMode::Create);
        out.WriteSpan(std::span<const u64>(words));
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const TempFile& File() {
    static const TempFile file;
    return file;
}

void FileHashOf50MB(benchmark::State& state) {
    const auto& path = File().path;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileHash(path));
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kFileBytes));
}

void ReadOf50MB(benchmark::State& state) {
    const auto& path = File().path;
    std::vector<u8> buffer(kBlock);
    for (auto _ : state) {
        const Common::FS::IOFile in(path, Common::FS::FileAccessMode::Read);
        std::size_t total = 0;
        while (true) {
            const std::size_t read = in.ReadRaw(buffer.data(), buffer.size());
            benchmark::DoNotOptimize(buffer.data());
            total += read;
            if (read < buffer.size()) {
                break;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kFileBytes));
}

BENCHMARK(FileHashOf50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOf50MB)->Unit(benchmark::kMillisecond);

} // namespace
