// The weak defaults of the co-op layer's pad entries, in a file of their own
// so that a program defining all of them (a test watching the calls) leaves
// this one out.

#include "runtime/pad/coop_pad.h"

// The co-op layer's pad entries for programs built without the co-op layer:
// no scripted play, no filters, no votes, no gestures taken. All are weak, so
// that the co-op layer's entries replace them wherever it is linked.
extern "C" {
__attribute__((weak)) int32_t qmcoop_autoplay_pad(uint32_t*, uint8_t*) {
    return 0;
}
__attribute__((weak)) void qmcoop_party_death_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
__attribute__((weak)) void qmcoop_free_camera_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
__attribute__((weak)) int32_t qmcoop_cutscene_skip(void) {
    return 0;
}
__attribute__((weak)) int32_t qmcoop_cutscene_vote_pad(int32_t) {
    return 0;
}
__attribute__((weak)) int32_t qmcoop_team_menu_back(void) {
    return 0;
}
__attribute__((weak)) void qmcoop_ping_aim(void) {}
__attribute__((weak)) void qmcoop_map_from_pad(void) {}
__attribute__((weak)) int32_t qmcoop_camera_mouse(float, float) {
    return 0;
}
} // extern "C"

