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

// --- bridges to the class-based side ----------------------------------------

void qmgpu_pc_menu_set_image(void* image_base);
void qmgpu_pc_menu_prepare(void* image_base);

// The PC settings pages' commands of the command channel: until the pages
// land, no line is added or hidden and the game's own texts are used.
int32_t qmgpu_pc_menu_add_line(void* page);
int32_t qmgpu_pc_menu_hide(void* page);
int32_t qmgpu_pc_menu_button_text(void* page);
int32_t qmgpu_pc_menu_question(void* page);
int32_t qmgpu_pc_menu_yes(void* page);
void qmrevuzada_patch_image(void* image_base, uint64_t image_size);

#ifdef __cplusplus
}
#endif
