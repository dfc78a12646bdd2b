#pragma once

// Start-up's calls into parts of the runtime host and its bridges that are
// built elsewhere. Each function keeps the name and signature of its real
// implementation; the definitions in startup_interim.cpp are the least that
// start-up needs and are replaced by the real ones when those land.

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// --- guest threads and TLS --------------------------------------------------

/// Allocates the host thread slot for guest TCBs on first call; returns the
/// slot's byte offset from the GS base.
uint32_t runtime_thread_tcb_offset(void);
void runtime_set_main_tls(const void* tls_template, uint64_t initialised_size, uint64_t total_size,
                          uint64_t alignment);
/// Gives the main thread its guest TLS block and TCB ("main").
void runtime_thread_attach_main(void);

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
