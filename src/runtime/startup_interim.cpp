// Least versions of the functions declared in startup_interim.h: just what
// start-up and the bundled sample need until the real parts land.

#include "runtime/startup_interim.h"

#include "runtime/binding/binding.h"
#include "video_core/renderer_vulkan/vk_instance.h"

extern "C" {

void runtime_rebirth_set_image(void*) {}
void runtime_discord_start(void*) {}

// The chain's hook for the class-based side: nothing is bound there until it
// lands.
void* qmgpu_resolve(const char*) {
    return nullptr;
}

void qmgpu_register_kernel(void) {}
// Until the presenter lands, GPU start-up brings up the Vulkan device (on the
// game window when one can open, else headless); the device prints its
// summary line.
int qmgpu_init(const QmGpuConfig*) {
    Vulkan::ShowDevice();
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
