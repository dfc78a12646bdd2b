#pragma once

// The console's Pad library for user 1: one virtual controller assembled at
// every read from the first connected SDL game controller and from keyboard
// and mouse through the bindings of "input.ini". Results are 0, a count or a
// 0x8092xxxx code.

#include <stddef.h>
#include <stdint.h>

#include "runtime/library_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAD_ERROR_INVALID_ARG ((int32_t)0x80920001u)
#define PAD_ERROR_INVALID_HANDLE ((int32_t)0x80920003u)
#define PAD_ERROR_ALREADY_OPENED ((int32_t)0x80920004u)
#define PAD_ERROR_NOT_INITIALIZED ((int32_t)0x80920005u)

/// Button bits of the state record.
#define PAD_L3 0x2u
#define PAD_R3 0x4u
#define PAD_OPTIONS 0x8u
#define PAD_UP 0x10u
#define PAD_RIGHT 0x20u
#define PAD_DOWN 0x40u
#define PAD_LEFT 0x80u
#define PAD_L2 0x100u
#define PAD_R2 0x200u
#define PAD_L1 0x400u
#define PAD_R1 0x800u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u
#define PAD_TOUCHPAD 0x100000u

typedef struct PadTouch {
    uint16_t x; ///< 0..1919
    uint16_t y; ///< 0..942
    uint8_t id;
    uint8_t reserved[3];
} PadTouch;

/// What one read writes for the game (120 bytes).
typedef struct PadState {
    uint32_t buttons;
    uint8_t left_x, left_y, right_x, right_y; ///< 128 centre
    uint8_t l2, r2;
    uint8_t reserved0[2];
    float orientation[4];
    float acceleration[3];
    float angular_velocity[3];
    uint8_t touch_count;
    uint8_t reserved1[3];
    uint32_t touch_us; ///< microseconds since the current touch began
    PadTouch touches[2];
    uint8_t connected;
    uint8_t reserved2[3];
    uint64_t timestamp; ///< monotonic microseconds
    uint8_t reserved3[16];
    uint8_t connection_count;
    uint8_t reserved4[15];
} PadState;

/// The controller information (28 bytes).
typedef struct PadControllerInformation {
    float touch_pixel_density;
    uint16_t touch_width;
    uint16_t touch_height;
    uint8_t left_deadzone;
    uint8_t right_deadzone;
    uint8_t connection_type;
    uint8_t connection_count;
    uint8_t connected;
    uint8_t reserved[15];
} PadControllerInformation;

int32_t scePadInit(void);
int32_t scePadOpen(int32_t user, int32_t type, int32_t index, const void* parameter);
int32_t scePadClose(int32_t handle);
int32_t scePadReadState(int32_t handle, PadState* state);
/// Fills only the first record; returns 1.
int32_t scePadRead(int32_t handle, PadState* states, int32_t count);
int32_t scePadGetControllerInformation(int32_t handle, PadControllerInformation* info);
/// parameter: large motor strength, then small motor strength (bytes).
int32_t scePadSetVibration(int32_t handle, const uint8_t* parameter);
int32_t scePadResetOrientation(int32_t handle);
int32_t scePadSetAngularVelocityDeadbandState(int32_t handle, int32_t flag);
int32_t scePadSetTiltCorrectionState(int32_t handle, int32_t flag);
int32_t scePadSetMotionSensorState(int32_t handle, int32_t flag);

/// The library table (11 entries) that import binding looks names up in.
const runtime_export* runtime_pad_table(size_t* count);
void* runtime_pad_resolve(const char* import_name);
/// "Runtime: pad reads=..., gamepad=..." for the counters report.
void runtime_pad_report(void);

#ifdef __cplusplus
} // extern "C"

#include <cstdint>

struct input_config;

namespace Runtime::Pad {

/// Monotonic microseconds; tests may put their own clock in.
using Clock = std::uint64_t (*)();
void SetClock(Clock clock);
std::uint64_t NowUs();

/// A finger of the controller's touchpad: down, x and y in 0..1.
struct Finger {
    bool down;
    float x;
    float y;
};
/// Where the touchpad fingers come from (SDL's controller by default). A
/// source answers the touchpad count and finger `index` of touchpad 0.
struct FingerSource {
    int (*touchpads)(void* controller);
    int (*fingers)(void* controller);
    Finger (*finger)(void* controller, int index);
};
void SetFingerSource(const FingerSource* source);

/// The keyboard state the sampling reads instead of SDL's (null: SDL's).
void SetKeyboardState(const std::uint8_t* keys);

/// Whether the overlay holds the input (the window's overlay by default).
using OverlayQuery = bool (*)();
void SetOverlayQuery(OverlayQuery query);

/// Forgets every bit of library state: handle, configuration, controller,
/// sampling, gestures, injection and replay (tests start from a clean slate).
void ResetForTest();

/// The configuration in use (loaded or built-in), null before the first load.
const input_config* ConfigInUse();

} // namespace Runtime::Pad
#endif
