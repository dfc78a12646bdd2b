// The thunks of function imports, the no-access pages of data imports, and
// the stop that an unbound import's thunk leads to.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/page_access.h"
#include "runtime/binding/binding.h"
#include "runtime/fail.h"
#include "runtime/memory/memory_map.h"
#include "runtime/runtime_state.h"

namespace {

constexpr std::uint64_t kSlotBytes = 32;

std::uint8_t* thunk_table = nullptr;
std::uint64_t thunk_table_bytes = 0;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

/// Low memory first, so that 32-bit displacements of the game reach it; any
/// host address otherwise.
void* MapReadWrite(std::uint64_t bytes) {
    void* memory = runtime_low_map(bytes, 3);
    return memory != nullptr ? memory : Platform::MapPages(nullptr, bytes, Platform::PageAccess::ReadWrite);
}

/// Under --cpu-only the video out and graphics libraries are not bound (the
/// GPU side binds them): a program that calls one draws, and needs the GPU
/// side that the option leaves out.
void SayDrawsWithoutTheGpuSide(const char* api) {
    const std::string_view name = api;
    if (!name.starts_with("sceVideoOut") && !name.starts_with("sceGnm")) {
        return;
    }
    std::printf("Runtime: %s belongs to the GPU side (video out and graphics), which --cpu-only "
                "leaves out: this program draws and needs it; run it without --cpu-only (with "
                "xvfb-run -a in front where there is no display)\n",
                api);
}

} // namespace

extern "C" {

// Entered by a jump from an import thunk: the import index in the first
// argument register, the game's first argument in the second, and the game's
// return address on top of the stack.
[[noreturn]] void unresolved(uint64_t index, uint64_t first_argument);

void unresolved(uint64_t index, uint64_t first_argument) {
    const uint64_t index32 = index & 0xFFFFFFFFu;
    if (index32 >= runtime_state.import_count) {
        fail("bad import trap index");
    }
    const char* name = runtime_state.names[index32];
    const auto caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    const uint64_t offset = caller - reinterpret_cast<uint64_t>(runtime_state.image);
    std::printf("STOP: first unsupported PS4 import: %s (index %u)\n", name, static_cast<unsigned>(index32));
    // The symbol's name, or a hint where the import's name is not known.
    const char* const api = runtime_import_name(name);
    std::printf("API: %s\n", api);
    std::printf("Caller return offset: 0x%llx; first argument: 0x%llx\n", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(first_argument));
    for (uint64_t m = 0; m < runtime_state.module_count && m < kMaxModules; ++m) {
        const RuntimeModule& module = runtime_state.modules[m];
        if (offset >= module.offset && offset - module.offset < module.size) {
            std::printf("Caller in linked module %llu (%s): +0x%llx\n", static_cast<unsigned long long>(m),
                        m == 0 ? "libc.prx" : "system module",
                        static_cast<unsigned long long>(offset - module.offset));
        }
    }
    runtime_report();
    std::puts(runtime_state.entered_game
                  ? "Original guest entry instructions executed; game initialization is incomplete."
                  : "Native libc initialization is incomplete; game entry has not run.");
    if (!runtime_state.gpu_enabled) {
        SayDrawsWithoutTheGpuSide(api);
    }
    std::fflush(nullptr);
    std::_Exit(20);
}

uint8_t* runtime_thunks_create(uint64_t import_count, uint64_t* table_bytes) {
    const uint64_t bytes = RoundUp(import_count * kSlotBytes + kSlotBytes, 4096);
    auto* table = static_cast<uint8_t*>(MapReadWrite(bytes));
    if (table == nullptr) {
        return nullptr;
    }
    const auto trap = reinterpret_cast<uint64_t>(&unresolved);
    for (uint64_t i = 0; i < import_count; ++i) {
        uint8_t* slot = table + i * kSlotBytes;
        const auto index = static_cast<uint32_t>(i);
        slot[0] = 0x48, slot[1] = 0x89, slot[2] = 0xFE;  // mov rsi, rdi
        slot[3] = 0xBF;                                  // mov edi, index
        std::memcpy(slot + 4, &index, 4);
        slot[8] = 0x48, slot[9] = 0xB8;  // mov rax, unresolved
        std::memcpy(slot + 10, &trap, 8);
        slot[18] = 0xFF, slot[19] = 0xE0;  // jmp rax
    }
    thunk_table = table;
    thunk_table_bytes = bytes;
    *table_bytes = bytes;
    return table;
}

uint8_t* runtime_data_imports_create(uint64_t import_count, uint64_t page_size) {
    const uint64_t bytes = (import_count + 1) * page_size;
    void* memory = MapReadWrite(bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    if (!Platform::ProtectPages(memory, bytes, Platform::PageAccess::None)) {
        return nullptr;
    }
    Platform::FlushInstructionCache(memory, bytes);
    return static_cast<uint8_t*>(memory);
}

int runtime_thunks_seal(void) {
    if (thunk_table == nullptr) {
        return 1;
    }
    if (!Platform::ProtectPages(thunk_table, thunk_table_bytes, Platform::PageAccess::Execute)) {
        return 0;
    }
    Platform::FlushInstructionCache(thunk_table, thunk_table_bytes);
    return 1;
}

} // extern "C"
