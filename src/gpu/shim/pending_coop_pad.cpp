// The least versions of the co-op layer's pad entries, in a file of their
// own so that a program defining all of them (a test watching the calls)
// leaves this one out.

#include "runtime/pad/coop_pad.h"

// The co-op layer's pad entries, neutral until the co-op entries land: no
// scripted play, no filters, no votes, no gestures taken.
extern "C" {
int32_t qmcoop_autoplay_pad(uint32_t*, uint8_t*) {
    return 0;
}
void qmcoop_party_death_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
void qmcoop_free_camera_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
int32_t qmcoop_cutscene_skip(void) {
    return 0;
}
int32_t qmcoop_cutscene_vote_pad(int32_t) {
    return 0;
}
// Weak: the co-op layer's entries replace these two wherever it is linked.
__attribute__((weak)) int32_t qmcoop_team_menu_back(void) {
    return 0;
}
void qmcoop_ping_aim(void) {}
__attribute__((weak)) void qmcoop_map_from_pad(void) {}
int32_t qmcoop_camera_mouse(float, float) {
    return 0;
}
} // extern "C"

