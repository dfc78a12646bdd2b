#pragma once

// The co-op layer's entries that the pad read and the touchpad gestures
// call. Boolean results are 32-bit 0 or 1; boolean arguments are ints.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Scripted play: on 1 writes the buttons and the four stick bytes.
int32_t qmcoop_autoplay_pad(uint32_t* buttons, uint8_t* sticks);
/// Lets the party-death and spectate rules edit the pad state in place.
void qmcoop_party_death_pad(uint32_t* buttons, uint8_t* sticks, uint8_t* l2, uint8_t* r2);
/// Lets the free camera check its hotkey and take the pad state.
void qmcoop_free_camera_pad(uint32_t* buttons, uint8_t* sticks, uint8_t* l2, uint8_t* r2);
int32_t qmcoop_cutscene_skip(void);
/// 0 leave options alone, 1 clear it, 2 set it.
int32_t qmcoop_cutscene_vote_pad(int32_t pressed);
int32_t qmcoop_team_menu_back(void);
void qmcoop_ping_aim(void);
void qmcoop_map_from_pad(void);
/// 1 when a co-op camera took the mouse motion.
int32_t qmcoop_camera_mouse(float x, float y);

#ifdef __cplusplus
}
#endif
