#pragma once

// Start-up's calls into parts of the runtime host and its bridges that are
// built elsewhere. Each function keeps the name and signature of its real
// implementation; the definitions in startup_interim.cpp are the least that
// start-up needs and are replaced by the real ones when those land.

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// --- guest C runtime --------------------------------------------------------

/// Stores the boot file's runtime capabilities (bit 0: native runtime).
void runtime_start(uint64_t capabilities);
void runtime_set_module_tls(uint64_t module_id, const void* tls_template, uint64_t initialised_size,
                            uint64_t total_size);
void runtime_set_procparam(const void* address);
/// The guest's exit: prints its line, runs the exit handlers and the
/// counters report, then exits with the status.
[[noreturn]] void guest_libc_exit(int status);

// --- import binding ---------------------------------------------------------

/// Address bound to an import name, or null.
void* runtime_resolve(const char* import_name, int is_data);
/// Prints the runtime's counters.
void runtime_report(void);
/// Writes the thunk table (one 32-byte slot per import, each jumping to the
/// unbound-import trap with the import index). Null when it cannot be mapped.
uint8_t* runtime_thunks_create(uint64_t import_count, uint64_t* table_bytes);
/// The no-access data-import area of (import_count + 1) pages. Null when it
/// cannot be mapped or protected.
uint8_t* runtime_data_imports_create(uint64_t import_count, uint64_t page_size);
/// Makes the thunk table execute-read. False when the host refuses.
int runtime_thunks_seal(void);

// --- rebirth, Discord --------------------

void runtime_rebirth_set_image(void* image_base);
void runtime_discord_start(void* image_base);

// --- bridges to the class-based side ----------------------------------------

typedef struct QmGpuConfig {
    const char* title;
    const char* title_id;
    const char* user_folder;
    uint32_t sdk_version;
    uint32_t attributes;
    int32_t width;
    int32_t height;
} QmGpuConfig;

void qmgpu_register_kernel(void);
int qmgpu_init(const QmGpuConfig* config);
uint32_t qmgpu_symbol_count(void);
void qmgpu_pc_menu_set_image(void* image_base);
void qmgpu_pc_menu_prepare(void* image_base);
void qmrevuzada_patch_image(void* image_base, uint64_t image_size);

void qmnet_configure(const char* application_folder, const char* title_id, const char* title,
                     const char* version);
void qmnet_set_image(void);
void qmnet_initialize(void);

void qmcoop_note_segment(uint64_t start, uint64_t size, uint32_t flags);
void qmcoop_install(void* image_base, uint64_t image_size, void* hook_area, uint64_t hook_area_size,
                    const char* application_folder);

#ifdef __cplusplus
}
#endif
