#pragma once

// Start-up's calls into parts of the runtime host and its bridges that are
// built elsewhere. Each function keeps the name and signature of its real
// implementation; the definitions in startup_interim.cpp are the least that
// start-up needs and are replaced by the real ones when those land.

#include <cstdint>

#include "gpu/shim/gpu_shim.h"

#ifdef __cplusplus
extern "C" {
#endif


// --- rebirth, Discord --------------------

void runtime_rebirth_set_image(void* image_base);
void runtime_discord_start(void* image_base);

// --- bridges to the class-based side ----------------------------------------

void qmgpu_pc_menu_set_image(void* image_base);
void qmgpu_pc_menu_prepare(void* image_base);
void qmrevuzada_patch_image(void* image_base, uint64_t image_size);

void qmnet_configure(const char* application_folder, const char* title_id, const char* title,
                     const char* version);
void qmnet_set_image(void);
void qmnet_initialize(void);

#ifdef __cplusplus
}
#endif
