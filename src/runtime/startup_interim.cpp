// Least versions of the functions declared in startup_interim.h: just what
// start-up and the bundled sample need until the real parts land.

#include "runtime/startup_interim.h"


extern "C" {

void runtime_rebirth_set_image(void*) {}
void runtime_discord_start(void*) {}

void qmgpu_pc_menu_set_image(void*) {}
void qmgpu_pc_menu_prepare(void*) {}
void qmrevuzada_patch_image(void*, uint64_t) {}

void qmnet_configure(const char*, const char*, const char*, const char*) {}
void qmnet_set_image(void) {}
void qmnet_initialize(void) {}

} // extern "C"
