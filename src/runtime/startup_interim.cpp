// Least versions of the functions declared in startup_interim.h: just what
// start-up and the bundled sample need until the real parts land.

#include "runtime/startup_interim.h"


extern "C" {


void qmgpu_pc_menu_set_image(void*) {}
void qmgpu_pc_menu_prepare(void*) {}

int32_t qmgpu_pc_menu_add_line(void*) {
    return 0;
}
int32_t qmgpu_pc_menu_hide(void*) {
    return 0;
}
/// The game's text id of the confirm button.
int32_t qmgpu_pc_menu_button_text(void*) {
    return 40330;
}
/// The game's text id of the question.
int32_t qmgpu_pc_menu_question(void*) {
    return 40300;
}
int32_t qmgpu_pc_menu_yes(void*) {
    return 0;
}
void qmrevuzada_patch_image(void*, uint64_t) {}

} // extern "C"
