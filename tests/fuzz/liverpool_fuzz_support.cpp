// The command processor's neighbours in its fuzz target: the guest memory
// services over the arena, the stops with the registry of those the
// command processor's rules prescribe and the report of the others (the
// findings), the log that the stops are told by, and the few kernel
// services the command processor reads, answered without the runtime (its
// settings are the real ones of common/settings.cpp).

#include "liverpool_fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/copy/copy_pool.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/memory/memory_manager.h"
#include "core/write_log/write_log.h"
#include "platform/thread.h"
#include "runtime/memory/memory_services.h"
#include "support/command_processor_stops.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace LiverpoolFuzz {

namespace {

std::uint8_t* Arena() {
    static std::uint8_t* const arena = [] {
        void* at = mmap(reinterpret_cast<void*>(kArenaBase), kArenaSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (at != reinterpret_cast<void*>(kArenaBase)) {
            std::fprintf(stderr, "the fuzz arena at %#llx cannot be mapped\n",
                         static_cast<unsigned long long>(kArenaBase));
            std::abort();
        }
        return static_cast<std::uint8_t*>(at);
    }();
    return arena;
}

// Bytes of [address, address + length) inside the arena, from address on.
std::uint64_t Inside(std::uint64_t address, std::uint64_t length) {
    if (address < kArenaBase || address >= kArenaBase + kArenaSize) {
        return 0;
    }
    return std::min(length, kArenaBase + kArenaSize - address);
}

} // namespace

void FillArena(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t* const arena = Arena();
    std::memset(arena, 0, kArenaSize);
    std::memcpy(arena, bytes, std::min<std::size_t>(size, kArenaSize));
}

} // namespace LiverpoolFuzz

namespace LiverpoolFuzz {

namespace {

using QmTest::PrescribedStop;
using CriticalLine = QmTest::StopLine;

/// The newest critical line, which the stop macros write just before they
/// stop.
CriticalLine& LastCritical() {
    static thread_local CriticalLine last;
    return last;
}

/// QM_FUZZ_UNPRESCRIBE=FILE:FUNCTION takes the registry's entries of that
/// place out, so that their stops are findings (the check that a finding is
/// reported and the run goes on).
bool Unprescribed(const PrescribedStop& entry) {
    static const std::string place = [] {
        const char* value = std::getenv("QM_FUZZ_UNPRESCRIBE");
        return std::string{value ? value : ""};
    }();
    return !place.empty() && place.size() == entry.file.size() + 1 + entry.function.size() &&
           place.starts_with(entry.file) && place[entry.file.size()] == ':' &&
           place.ends_with(entry.function);
}

bool Prescribed(const CriticalLine& stop) {
    for (const PrescribedStop& entry : QmTest::kCommandProcessorStops) {
        if (!Unprescribed(entry) && QmTest::Prescribes(entry, stop)) {
            return true;
        }
    }
    return false;
}

/// A prescribed stop ends the input's run; any other stop is a finding, which
/// the entry reports before it goes on with the next input.
[[noreturn]] void StopHere() {
    const CriticalLine& stop = LastCritical();
    if (Prescribed(stop)) {
        throw Stop{};
    }
    throw Finding{stop.file + ":" + std::to_string(stop.line) + " " + stop.function,
                  stop.message};
}

std::string& ArtifactPrefix() {
    static std::string prefix = "./";
    return prefix;
}

std::set<std::string>& PlacesMet() {
    static std::set<std::string> places;
    return places;
}

std::size_t& FindingsMet() {
    static std::size_t count = 0;
    return count;
}

// A run that met a finding ends with exit code 1, like one that crashed,
// but only once every input has been run.
void ExitWithFindings() {
    if (FindingsMet() == 0) {
        return;
    }
    std::fprintf(stderr, "liverpool_fuzz: %zu input(s) met a stop no rule prescribes, at %zu place(s)\n",
                 FindingsMet(), PlacesMet().size());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

void ReadOptions(int argc, char** argv) {
    constexpr std::string_view kOption = "-artifact_prefix=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument{argv[i]};
        if (argument.starts_with(kOption)) {
            ArtifactPrefix() = std::string{argument.substr(kOption.size())};
        }
    }
}

void ReportFinding(const Finding& finding, const std::uint8_t* data, std::size_t size) {
    if (FindingsMet()++ == 0) {
        std::atexit(ExitWithFindings);
    }
    if (!PlacesMet().insert(finding.where).second) {
        return;
    }
    std::string name = finding.where.substr(0, finding.where.find(' '));
    std::replace(name.begin(), name.end(), ':', '-');
    const std::string path = ArtifactPrefix() + "stop-" + name;
    std::string message = finding.message;
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "finding: a stop no rule prescribes: %s: %s (input kept as %s)\n",
                 finding.where.c_str(), message.c_str(), path.c_str());
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

} // namespace LiverpoolFuzz

using LiverpoolFuzz::Inside;

[[noreturn]] void assert_fail_impl() {
    LiverpoolFuzz::StopHere();
}

[[noreturn]] void unreachable_impl() {
    LiverpoolFuzz::StopHere();
}

// The log: only critical lines are formatted; each is kept, not written, so
// that the stop after it can be told from the registry.
namespace Common::Log {

bool ShouldLog(Level level) {
    return level == Level::Critical;
}

void Write(std::string_view, Level level, const char* file, s32 line, const char* function,
           std::string_view message) {
    if (level != Level::Critical) {
        return;
    }
    LiverpoolFuzz::CriticalLine& last = LiverpoolFuzz::LastCritical();
    const char* slash = file ? std::strrchr(file, '/') : nullptr;
    last.file = slash ? slash + 1 : (file ? file : "");
    last.function = function ? function : "";
    last.message = message;
    last.line = line;
}

} // namespace Common::Log

extern "C" void runtime_memory_read_backing(uint64_t address, void* buffer, size_t length) {
    const std::uint64_t n = Inside(address, length);
    std::memcpy(buffer, reinterpret_cast<const void*>(address), n);
    std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, length - n);
}

// The fuzzer's command processor runs on the fuzzer's own thread: no fault
// handler to join.
extern "C" int runtime_fault_attach_thread(void) {
    return 0;
}

namespace Core {

MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}

u64 MemoryManager::ClampRangeSize(VAddr address, u64 length) const {
    return Inside(address, length);
}

bool MemoryManager::TryWriteBacking(VAddr address, const void* source, u64 length) {
    if (Inside(address, length) != length) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(address), source, length);
    return true;
}

} // namespace Core

namespace QmWriteLog {
void Note(VAddr, const void*, u64, s32) {}
void NoteIntent(VAddr, const void*, u64, s32) {}
} // namespace QmWriteLog

namespace QmCopy {
void AfterCopies(std::function<void()> callback) {
    callback();
}
void WaitAsync() {}
} // namespace QmCopy

namespace Libraries::Kernel {
u64 sceKernelGetTscFrequency() {
    return 3'000'000'000;
}
u64 sceKernelReadTsc() {
    static u64 tsc = 0;
    return tsc += 1000;
}
s32 sceKernelIsNeoMode() {
    return 0;
}
} // namespace Libraries::Kernel

namespace Common {
void SetCurrentThreadName(std::string_view) {}
} // namespace Common

namespace Platform {
int CurrentThreadId() {
    return 1;
}
} // namespace Platform
