// The command processor's neighbours in its fuzz target: the guest memory
// services over the arena, the stops, and the few kernel, settings and log
// services the command processor reads, answered without the runtime.

#include "liverpool_fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <sys/mman.h>

#include "common/assert.h"
#include "common/thread.h"
#include "core/copy/copy_pool.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/memory/memory_manager.h"
#include "core/write_log/write_log.h"
#include "platform/thread.h"
#include "runtime/memory/memory_services.h"
#include "video_core/renderer_vulkan/vk_switches.h"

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

using LiverpoolFuzz::Inside;

[[noreturn]] void assert_fail_impl() {
    throw LiverpoolFuzz::Stop{};
}

[[noreturn]] void unreachable_impl() {
    throw LiverpoolFuzz::Stop{};
}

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

namespace EmulatorSettingsImpl {
bool Flag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    return value == nullptr ? default_value : (value[0] == '1' || value[0] == 't' || value[0] == 'y');
}
} // namespace EmulatorSettingsImpl

namespace Common {
void SetCurrentThreadName(std::string_view) {}
} // namespace Common

namespace Platform {
int CurrentThreadId() {
    return 1;
}
} // namespace Platform
