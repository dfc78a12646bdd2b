#pragma once

// Process-wide state that start-up fills once and other parts of the runtime
// host read (the import trap, the fault report). Written only on the main
// thread before the game's entry; read-only afterwards.

#include <cstdint>

/// One linked module of the boot file: the console's libc module first, then
/// system modules. All offsets are image offsets.
struct RuntimeModule {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t init_offset;
    std::uint64_t tls_template;  ///< image offset of the TLS template
    std::uint64_t tls_memsz;     ///< TLS block total size
    std::uint64_t tls_filesz;    ///< part copied from the template
    std::uint64_t tls_id;        ///< 0 for none, else 2 to 7
};

inline constexpr unsigned kMaxModules = 16;
inline constexpr unsigned kImportNameSize = 128;

struct RuntimeState {
    std::uint64_t page_size = 0;
    std::uint8_t* image = nullptr;  ///< guest and host addresses are the same numbers
    std::uint64_t image_size = 0;
    bool gpu_enabled = false;
    bool entered_game = false;
    std::uint64_t import_count = 0;
    const char (*names)[kImportNameSize] = nullptr;  ///< import_count zero-terminated names
    std::uint64_t module_count = 0;
    RuntimeModule modules[kMaxModules] = {};
};

extern RuntimeState runtime_state;
