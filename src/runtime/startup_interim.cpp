// Least versions of the functions declared in startup_interim.h: just what
// start-up and the bundled sample need until the real parts land.

#include "runtime/startup_interim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/page_access.h"
#include "runtime/fail.h"
#include "runtime/memory/memory_map.h"
#include "runtime/runtime_state.h"

namespace {

uint64_t capabilities = 0;


uint8_t* thunk_table = nullptr;
uint64_t thunk_table_bytes = 0;

uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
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
    const auto caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    std::printf("STOP: first unsupported PS4 import: %s (index %u)\n", runtime_state.names[index32],
                static_cast<unsigned>(index32));
    std::printf("Caller return offset: 0x%llx; first argument: 0x%llx\n",
                static_cast<unsigned long long>(caller - reinterpret_cast<uint64_t>(runtime_state.image)),
                static_cast<unsigned long long>(first_argument));
    runtime_report();
    std::puts(runtime_state.entered_game
                  ? "Original guest entry instructions executed; game initialization is incomplete."
                  : "Native libc initialization is incomplete; game entry has not run.");
    std::fflush(nullptr);
    std::_Exit(20);
}

void runtime_start(uint64_t caps) {
    capabilities = caps;
}

void runtime_set_module_tls(uint64_t module_id, const void*, uint64_t, uint64_t) {
    if (module_id < 2 || module_id > 7) {
        std::fputs("STOP: unsupported TLS module id\n", stderr);
        std::exit(21);
    }
}

void runtime_set_procparam(const void*) {}

void guest_libc_exit(int status) {
    std::printf("Runtime: guest requested exit(%d)\n", status);
    runtime_report();
    std::exit(status);
}

void* runtime_resolve(const char* import_name, int is_data) {
    if ((capabilities & 1) == 0 || is_data != 0) {
        return nullptr;
    }
    if (std::strcmp(import_name, "uMei1W9uyNo#q#q") == 0) {
        return reinterpret_cast<void*>(&guest_libc_exit);
    }
    return nullptr;
}

void runtime_report(void) {}

uint8_t* runtime_thunks_create(uint64_t import_count, uint64_t* table_bytes) {
    const uint64_t bytes = RoundUp(import_count * 32 + 32, 4096);
    void* memory = runtime_low_map(bytes, 3);
    if (memory == nullptr) {
        memory = Platform::MapPages(nullptr, bytes, Platform::PageAccess::ReadWrite);
    }
    if (memory == nullptr) {
        return nullptr;
    }
    auto* table = static_cast<uint8_t*>(memory);
    const auto trap = reinterpret_cast<uint64_t>(&unresolved);
    for (uint64_t i = 0; i < import_count; ++i) {
        uint8_t* slot = table + i * 32;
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
    void* memory = runtime_low_map(bytes, 3);
    if (memory == nullptr) {
        memory = Platform::MapPages(nullptr, bytes, Platform::PageAccess::ReadWrite);
    }
    if (memory == nullptr) {
        return nullptr;
    }
    if (!Platform::ProtectPages(memory, bytes, Platform::PageAccess::None)) {
        return nullptr;
    }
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

void runtime_rebirth_set_image(void*) {}
void runtime_discord_start(void*) {}

void qmgpu_register_kernel(void) {}
int qmgpu_init(const QmGpuConfig*) {
    return 0;
}
uint32_t qmgpu_symbol_count(void) {
    return 0;
}
void qmgpu_pc_menu_set_image(void*) {}
void qmgpu_pc_menu_prepare(void*) {}
void qmrevuzada_patch_image(void*, uint64_t) {}

void qmnet_configure(const char*, const char*, const char*, const char*) {}
void qmnet_set_image(void) {}
void qmnet_initialize(void) {}

void qmcoop_note_segment(uint64_t, uint64_t, uint32_t) {}
void qmcoop_install(void*, uint64_t, void*, uint64_t, const char*) {}

} // extern "C"
