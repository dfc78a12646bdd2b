#pragma once

// The plain-function bridge between the runtime host and the class-based
// graphics, media and network side: start-up entries, the last resolver of
// import binding, and the small bridges the host's libraries call while the
// game runs. Every function answers sensibly before the window exists.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// What start-up hands to qmgpu_init.
typedef struct QmGpuConfig {
    const char* title;        ///< param.sfo TITLE, may be null
    const char* title_id;     ///< param.sfo TITLE_ID, may be null
    const char* user_folder;  ///< may be null
    uint32_t sdk_version;
    uint32_t attributes;      ///< param.sfo ATTRIBUTE
    int32_t width;            ///< window size asked for when no output preset is chosen
    int32_t height;
} QmGpuConfig;

/// Parts of the GPU side that qmgpu_init brought up (qmgpu_ready bits).
#define QMGPU_READY_WINDOW 1u
#define QMGPU_READY_DEVICE 2u
#define QMGPU_READY_PRESENTER 4u

/// Starts the kernel service thread and registers the first class-based
/// libraries (event queues, AvPlayer, the network side).
void qmgpu_register_kernel(void);
/// Loads the settings, describes the game, starts the window thread, waits
/// for the window and registers the graphics libraries. Returns 0.
int qmgpu_init(const QmGpuConfig* config);
/// QMGPU_READY_* bits of what is up.
uint32_t qmgpu_ready(void);
/// What every orderly end of the program does on the GPU side before the
/// process goes (the window closed, the game's or the menu's quit, the
/// game's exit, SIGINT or SIGTERM): settings changed in the open menu are
/// saved. Safe to call without the GPU side.
void qmgpu_orderly_end(void);
/// Number of registered HLE functions.
uint32_t qmgpu_symbol_count(void);
/// The first registered function whose NID is the import name's text before
/// its first '#' (the whole text without one), or null.
void* qmgpu_resolve(const char* import_name);
/// The same for the registered data objects (a data import).
void* qmgpu_resolve_data(const char* import_name);

/// Notes one pad read for the input-timing report.
void qmgpu_input_note_read(void);
/// Takes and clears the window's request to reload the input bindings.
bool qmgpu_input_reload_requested(void);
/// Configures the window's mouse input and its two hotkeys.
bool qmgpu_input_configure(int enabled, int32_t toggle_scancode, int32_t reload_scancode);
bool qmgpu_mouse_camera_configure(int direct, float sensitivity, float x_sign, float y_factor,
                                  int sync);

typedef struct QmGpuMouse {
    float motion_x;
    float motion_y;
    uint32_t buttons;
    uint32_t wheel;     ///< bit 0 up, 1 down, 2 left, 3 right
    uint32_t captured;
    uint32_t locked_on;
} QmGpuMouse;

/// Takes the mouse motion summed since the last take; all zero without a window.
void qmgpu_mouse_take(QmGpuMouse* mouse);
bool qmgpu_overlay_captures_input(void);
/// Hands the 20 keyboard-and-mouse prompt texts to the button prompts.
void qmgpu_prompts_configure(const char* const* texts, int32_t count);
/// Hands the 20 controller button names of the prompt slots on.
void qmgpu_prompts_configure_pad(const char* const* names, int32_t count);
void qmgpu_trophy_unlocked(int32_t id);
/// True when the window exists, "mute when unfocused" is on and the window
/// has no focus.
bool qmgpu_audio_muted(void);
/// Starts an on-screen text entry; false without a window.
bool qmgpu_text_input_begin(const char* initial_text, const char* prompt);
/// 0 editing, 1 accepted, 2 cancelled; copies at most size - 1 bytes of the
/// text and a terminating zero when size is not 0.
int32_t qmgpu_text_input_poll(char* buffer, uint64_t size);

#ifdef __cplusplus
}
#endif
