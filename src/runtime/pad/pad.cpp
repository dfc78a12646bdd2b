/*
 * Serves the game's pad calls from an SDL controller or the keyboard, with one process-wide
 * library record behind one mutex. Init must come before open, and a successful open returns 1,
 * the only handle the later calls accept. A read starts from a neutral record, samples input
 * through the current bindings, merges recorded, injected and co-op input, then applies the hold
 * and cutscene rules. Bindings load on the first read that finds no overlay, and a requested
 * reload replaces them at the start of a read.
 */
#include "runtime/pad/pad.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "runtime/pad/coop_pad.h"
#include "runtime/pad/pad_internal.h"

// The caller hands in these records as raw memory, so sizes and offsets are a binary contract.
// Moving or resizing a field stops the build here.
static_assert(sizeof(PadState) == 120);
static_assert(offsetof(PadState, orientation) == 12);
static_assert(offsetof(PadState, touch_count) == 52);
static_assert(offsetof(PadState, touch_us) == 56);
static_assert(offsetof(PadState, touches) == 60);
static_assert(offsetof(PadState, connected) == 76);
static_assert(offsetof(PadState, timestamp) == 80);
static_assert(offsetof(PadState, connection_count) == 104);
static_assert(sizeof(PadControllerInformation) == 28);
static_assert(offsetof(PadControllerInformation, connection_count) == 11);

namespace Runtime::Pad {
namespace {

// Guards the library record and the three test hooks below. It is not recursive: helpers that run
// under it must not call a function that takes it again.
std::mutex g_lock;

std::uint64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

Clock g_clock = MonotonicUs;
const std::uint8_t* g_test_keys = nullptr;

bool WindowOverlayCaptures() {
    return qmgpu_overlay_captures_input();
}
OverlayQuery g_overlay = WindowOverlayCaptures;

// Reports at least 1, so keyboard-only play also counts as one connection.
std::uint8_t ConnectionCount(const PadLibrary& pad) {
    return pad.connected_count != 0 ? pad.connected_count : 1;
}

// The open controller, reopened when the held one went away (under the lock).
SDL_GameController* CurrentGamepad(PadLibrary& pad) {
    // The layer is settled once: 0 untried, 1 usable, 2 failed. After a failure no later call
    // tries SDL again, and the pad runs without a controller.
    if (pad.layer == 0) {
        pad.layer = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : 2;
    }
    if (pad.layer != 1) {
        return nullptr;
    }
    if (pad.controller != nullptr) {
        if (SDL_GameControllerGetAttached(pad.controller) == SDL_TRUE) {
            return pad.controller;
        }
        // A detached controller is closed before the scan, so a replacement can be picked up in
        // this same call.
        SDL_GameControllerClose(pad.controller);
        pad.controller = nullptr;
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_IsGameController(i) != SDL_TRUE) {
            continue;
        }
        pad.controller = SDL_GameControllerOpen(i);
        if (pad.controller != nullptr) {
            ++pad.connected_count;
            const char* name = SDL_GameControllerName(pad.controller);
            std::printf("Runtime: gamepad connected: %s\n", name != nullptr ? name : "");
            std::fflush(stdout);
        }
        // Only the first device SDL recognises as a game controller is tried. If opening it fails,
        // the result is null and the next call scans again.
        break;
    }
    return pad.controller;
}

// The settings of the configuration in use go to the window, the prompts
// and the mouse camera.
void PassSettingsOn(PadLibrary& pad) {
    const input_config& c = Config(pad);
    const bool loaded = pad.loaded != nullptr;
    // Mouse-to-stick and the direct camera need a loaded file; with the built-in defaults both
    // stay off, whatever the record says. The hotkeys are passed on either way.
    qmgpu_input_configure(loaded && c.mouse_to_stick != 0, c.hotkey_toggle_mouse, c.hotkey_reload);
    ConfigurePrompts(c);
    // Inversion travels as a sign: X gets plain -1 or 1, while Y also carries its own sensitivity,
    // so 0.5 inverted becomes -0.5.
    qmgpu_mouse_camera_configure(loaded && c.mouse_camera == 1, c.mouse_camera_sensitivity,
                                 c.mouse_invert_x != 0 ? -1.0f : 1.0f,
                                 c.mouse_invert_y != 0 ? -c.mouse_sensitivity_y : c.mouse_sensitivity_y,
                                 c.mouse_camera_sync);
}

// Reads the file into a new record that the caller then owns. On any failure, including a load
// that only produced defaults, that record is deleted, ok stays false and keep_on_failure comes
// back untouched. The verb only words the log line.
input_config* LoadFresh(const char* verb, input_config* keep_on_failure, bool& ok) {
    ok = false;
    auto* record = new (std::nothrow) input_config;
    char path[1024];
    if (record == nullptr || input_config_path(path, sizeof(path)) == 0 || input_config_load(record, path) != 1) {
        delete record;
        return keep_on_failure;
    }
    if (record->ignored_lines != 0) {
        std::printf("Input config: %s %s, %u line(s) ignored (see above)\n", path, verb, record->ignored_lines);
    } else {
        std::printf("Input config: %s %s\n", path, verb);
    }
    std::fflush(stdout);
    ok = true;
    return record;
}

void FirstLoad(PadLibrary& pad) {
    if (pad.config_initialized) {
        return;
    }
    // Set before the attempt, so a missing or bad file is not tried again on every read; only a
    // requested reload tries again.
    pad.config_initialized = true;
    pad.defaults = new (std::nothrow) input_config;
    if (pad.defaults != nullptr) {
        input_config_defaults(pad.defaults);
    }
    bool ok = false;
    pad.loaded = LoadFresh("loaded", nullptr, ok);
    if (!ok) {
        std::printf("Input config: using built-in defaults\n");
        std::fflush(stdout);
    }
    PassSettingsOn(pad);
}

void Reload(PadLibrary& pad) {
    if (!qmgpu_input_reload_requested()) {
        return;
    }
    bool ok = false;
    input_config* fresh = LoadFresh("reloaded", pad.loaded, ok);
    if (!ok) {
        return;
    }
    // The old record goes only after the new one has loaded, so a failed reload leaves the current
    // bindings in force.
    delete pad.loaded;
    pad.loaded = fresh;
    // A reload can come before the first load, for instance while the overlay is up. Without this
    // flag FirstLoad would load again and overwrite the pointer to this record. As FirstLoad is
    // then skipped, the defaults are created here too.
    pad.config_initialized = true;
    if (pad.defaults == nullptr) {
        pad.defaults = new (std::nothrow) input_config;
        if (pad.defaults != nullptr) {
            input_config_defaults(pad.defaults);
        }
    }
    PassSettingsOn(pad);
}

// Builds the neutral record: sticks centred at 128, orientation at the identity quaternion,
// everything else zero. It reports connected even without a controller, since the keyboard can
// drive the pad.
void ResetRecord(const PadLibrary& pad, PadState& s, std::uint64_t now) {
    std::memset(&s, 0, sizeof(s));
    s.left_x = s.left_y = s.right_x = s.right_y = 128;
    s.orientation[3] = 1.0f;
    s.connected = 1;
    s.connection_count = ConnectionCount(pad);
    s.timestamp = now;
}

// Gives each touch an id that stays the same while its slot is down, and fills in the time since
// touching began. A second touch that ends and returns gets a new id, while slot 0 keeps its own
// until no touch is left.
void TouchIdentifiers(PadLibrary& pad, PadState& s) {
    if (s.touch_count == 0) {
        pad.touch_down[0] = pad.touch_down[1] = false;
        pad.touch_start_us = 0;
        s.touch_us = 0;
        return;
    }
    const auto take = [&pad] {
        const auto id = static_cast<std::uint8_t>(pad.next_touch_id);
        // Ids run from 1 to 127 and wrap: after 127 the next one is 1, so 0 is not reached by
        // counting.
        pad.next_touch_id = pad.next_touch_id >= 127 ? 1 : pad.next_touch_id + 1;
        return id;
    };
    if (!pad.touch_down[0]) {
        pad.touch_ids[0] = take();
        pad.touch_down[0] = true;
    }
    if (s.touch_count >= 2) {
        if (!pad.touch_down[1]) {
            pad.touch_ids[1] = take();
            pad.touch_down[1] = true;
        }
    } else {
        pad.touch_down[1] = false;
    }
    for (int i = 0; i < s.touch_count && i < 2; ++i) {
        s.touches[i].id = pad.touch_ids[i];
    }
    // Zero means no touch sequence is running. The first read with a touch stores its own
    // timestamp, so that read reports 0 microseconds and later ones the elapsed time.
    if (pad.touch_start_us == 0) {
        pad.touch_start_us = s.timestamp;
    }
    s.touch_us = static_cast<std::uint32_t>(s.timestamp - pad.touch_start_us);
}

// Fills one record; the caller holds the lock and has checked the handle. Reload runs first, so
// new bindings already apply to this read.
void ReadState(PadLibrary& pad, PadState& s) {
    qmgpu_input_note_read();
    Reload(pad);
    ResetRecord(pad, s, NowUs());
    if (SDL_GameController* controller = CurrentGamepad(pad)) {
        (void)controller;
        // Refreshes SDL's controller state before SampleInput looks at it.
        SDL_GameControllerUpdate();
    }
    if (!g_overlay()) {
        FirstLoad(pad);
        SampleInput(pad, s);
    }
    if (g_overlay()) {
        std::uint32_t buttons = 0;
        std::uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        (void)qmcoop_autoplay_pad(&buttons, sticks);
        // Remembers that the overlay had the input, so a button still held when it closes does not
        // reach the game.
        pad.hold_after_capture = true;
        s.buttons = qmcoop_cutscene_skip() != 0 ? PAD_OPTIONS : 0;
    } else {
        RecordAndInject(pad, s);
        std::uint32_t buttons = 0;
        std::uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        if (qmcoop_autoplay_pad(&buttons, sticks) != 0) {
            s.buttons |= buttons;
            // A stick is replaced as a pair when either axis is off centre: (128, 0) overrides
            // both left axes, while (128, 128) leaves the player's stick alone.
            if (sticks[0] != 128 || sticks[1] != 128) {
                s.left_x = sticks[0];
                s.left_y = sticks[1];
            }
            if (sticks[2] != 128 || sticks[3] != 128) {
                s.right_x = sticks[2];
                s.right_y = sticks[3];
            }
            s.connected = 1;
        }
        // The two filters take the sticks as one array in the order left X, left Y, right X, right
        // Y. They run in sequence, so the second sees what the first changed.
        std::uint8_t filtered[4] = {s.left_x, s.left_y, s.right_x, s.right_y};
        qmcoop_party_death_pad(&s.buttons, filtered, &s.l2, &s.r2);
        qmcoop_free_camera_pad(&s.buttons, filtered, &s.l2, &s.r2);
        s.left_x = filtered[0];
        s.left_y = filtered[1];
        s.right_x = filtered[2];
        s.right_y = filtered[3];
        TouchIdentifiers(pad, s);
        // After a capture all buttons are blanked until one read finds none pressed. With Cross
        // held as the overlay closes, reads report 0 until it is released, and the next press goes
        // through. Sticks and triggers are not held back.
        if (pad.hold_after_capture) {
            if (s.buttons == 0) {
                pad.hold_after_capture = false;
            } else {
                s.buttons = 0;
            }
        }
        const bool options = !pad.hold_after_capture && (s.buttons & PAD_OPTIONS) != 0;
        // The vote sees Options only outside the hold. An answer of 2 forces the button on, 1
        // takes it away, and any other value leaves it as it was.
        const std::int32_t vote = qmcoop_cutscene_vote_pad(options ? 1 : 0);
        if (vote == 2) {
            s.buttons |= PAD_OPTIONS;
        } else if (vote == 1) {
            s.buttons &= ~PAD_OPTIONS;
        }
        // Comes after the vote, so a skip still presses Options when the vote has just removed it.
        if (qmcoop_cutscene_skip() != 0) {
            s.buttons |= PAD_OPTIONS;
        }
    }
    // Lies outside both branches, so this Circle press gets through even under the overlay or
    // during the hold.
    if (qmcoop_team_menu_back() != 0) {
        s.buttons |= PAD_CIRCLE;
    }
    ++pad.reads;
}

bool HandleOpen(const PadLibrary& pad, std::int32_t handle) {
    return handle == 1 && pad.opened;
}

} // namespace

// Allocated once and never freed, so no destructor runs on it at program exit.
PadLibrary& Library() {
    static PadLibrary* pad = new PadLibrary;
    return *pad;
}

// Picks the loaded file, then the allocated defaults, then a static copy built on first need. The
// last covers calls before any load and a failed allocation, so callers get a valid reference.
const input_config& Config(const PadLibrary& pad) {
    static input_config fallback = [] {
        input_config c;
        input_config_defaults(&c);
        return c;
    }();
    if (pad.loaded != nullptr) {
        return *pad.loaded;
    }
    return pad.defaults != nullptr ? *pad.defaults : fallback;
}

const std::uint8_t* KeyboardState() {
    if (g_test_keys != nullptr) {
        return g_test_keys;
    }
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetKeyboardState(nullptr) : nullptr;
}

// Keeps the pointer, not a copy: the array must outlive its use. Null returns to SDL's keyboard.
void SetKeyboardState(const std::uint8_t* keys) {
    const std::lock_guard lock(g_lock);
    g_test_keys = keys;
}

void SetOverlayQuery(OverlayQuery query) {
    const std::lock_guard lock(g_lock);
    g_overlay = query != nullptr ? query : WindowOverlayCaptures;
}

void SetClock(Clock clock) {
    const std::lock_guard lock(g_lock);
    g_clock = clock != nullptr ? clock : MonotonicUs;
}

// Takes no lock, because ReadState calls it while already holding the mutex.
std::uint64_t NowUs() {
    return g_clock();
}

// Null until a first load or reload has taken place. The record belongs to the library and a
// successful reload deletes it, so ask again instead of storing the pointer.
const input_config* ConfigInUse() {
    const std::lock_guard lock(g_lock);
    PadLibrary& pad = Library();
    return pad.config_initialized ? &Config(pad) : nullptr;
}

// Releases the recording, controller and both configurations before the record is overwritten, as
// their pointers are lost then. The keyboard, overlay and clock hooks stay as set.
void ResetForTest() {
    const std::lock_guard lock(g_lock);
    PadLibrary& pad = Library();
    CloseRecording(pad.record);
    if (pad.controller != nullptr) {
        SDL_GameControllerClose(pad.controller);
    }
    delete pad.loaded;
    delete pad.defaults;
    pad = PadLibrary{};
}

} // namespace Runtime::Pad

using namespace Runtime::Pad;

extern "C" {

int32_t scePadInit(void) {
    const std::lock_guard lock(g_lock);
    Library().initialized = true;
    return 0;
}

int32_t scePadOpen(int32_t user, int32_t type, int32_t index, const void*) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!pad.initialized) {
        return PAD_ERROR_NOT_INITIALIZED;
    }
    // Arguments are checked before the open flag, so a bad user, type or index gives the argument
    // error even when the pad is open.
    if (user != 1 || (type != 0 && type != 2) || index != 0) {
        return PAD_ERROR_INVALID_ARG;
    }
    if (pad.opened) {
        return PAD_ERROR_ALREADY_OPENED;
    }
    pad.opened = true;
    std::printf("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    std::fflush(stdout);
    return 1;
}

int32_t scePadClose(int32_t handle) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!HandleOpen(pad, handle)) {
        return PAD_ERROR_INVALID_HANDLE;
    }
    pad.opened = false;
    return 0;
}

int32_t scePadReadState(int32_t handle, PadState* state) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!HandleOpen(pad, handle)) {
        return PAD_ERROR_INVALID_HANDLE;
    }
    if (state == nullptr) {
        return PAD_ERROR_INVALID_ARG;
    }
    ReadState(pad, *state);
    return 0;
}

// Writes only the first record and returns 1, however many the caller has room for; a count
// outside 1 to 64 is refused.
int32_t scePadRead(int32_t handle, PadState* states, int32_t count) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!HandleOpen(pad, handle)) {
        return PAD_ERROR_INVALID_HANDLE;
    }
    if (states == nullptr || count < 1 || count > 64) {
        return PAD_ERROR_INVALID_ARG;
    }
    ReadState(pad, states[0]);
    return 1;
}

int32_t scePadGetControllerInformation(int32_t handle, PadControllerInformation* info) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!HandleOpen(pad, handle)) {
        return PAD_ERROR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        return PAD_ERROR_INVALID_ARG;
    }
    (void)CurrentGamepad(pad);
    std::memset(info, 0, sizeof(*info));
    info->touch_pixel_density = 44.86f;
    info->touch_width = 1920;
    info->touch_height = 943;
    info->left_deadzone = 2;
    info->right_deadzone = 2;
    info->connection_type = 0;
    info->connection_count = ConnectionCount(pad);
    info->connected = 1;
    return 0;
}

int32_t scePadSetVibration(int32_t handle, const uint8_t* parameter) {
    const std::lock_guard lock(g_lock);
    auto& pad = Library();
    if (!HandleOpen(pad, handle)) {
        return PAD_ERROR_INVALID_HANDLE;
    }
    if (parameter == nullptr) {
        return PAD_ERROR_INVALID_ARG;
    }
    if (pad.controller != nullptr) {
        // Multiplying by 257 spreads a byte over SDL's 16-bit range: 0 stays 0, 128 gives 32896
        // and 255 gives 65535. SDL ends the rumble after 1000 ms unless another call renews it.
        SDL_GameControllerRumble(pad.controller, static_cast<Uint16>(parameter[0] * 257),
                                 static_cast<Uint16>(parameter[1] * 257), 1000);
    }
    return 0;
}

// The four calls that only check the handle; scePadClose aside, they take
// no lock (the open flag is one aligned byte, read as it is).
int32_t scePadResetOrientation(int32_t handle) {
    return HandleOpen(Library(), handle) ? 0 : PAD_ERROR_INVALID_HANDLE;
}
int32_t scePadSetAngularVelocityDeadbandState(int32_t handle, int32_t) {
    return scePadResetOrientation(handle);
}
int32_t scePadSetTiltCorrectionState(int32_t handle, int32_t) {
    return scePadResetOrientation(handle);
}
int32_t scePadSetMotionSensorState(int32_t handle, int32_t) {
    return scePadResetOrientation(handle);
}

namespace {
// Both the table and the resolve function below use this list, so a new pad call has to be entered
// here to be found by name.
const runtime_export kPadTable[] = {
    RUNTIME_EXPORT("scePadInit", scePadInit),
    RUNTIME_EXPORT("scePadOpen", scePadOpen),
    RUNTIME_EXPORT("scePadClose", scePadClose),
    RUNTIME_EXPORT("scePadReadState", scePadReadState),
    RUNTIME_EXPORT("scePadRead", scePadRead),
    RUNTIME_EXPORT("scePadGetControllerInformation", scePadGetControllerInformation),
    RUNTIME_EXPORT("scePadSetVibration", scePadSetVibration),
    RUNTIME_EXPORT("scePadResetOrientation", scePadResetOrientation),
    RUNTIME_EXPORT("scePadSetAngularVelocityDeadbandState", scePadSetAngularVelocityDeadbandState),
    RUNTIME_EXPORT("scePadSetTiltCorrectionState", scePadSetTiltCorrectionState),
    RUNTIME_EXPORT("scePadSetMotionSensorState", scePadSetMotionSensorState),
};
} // namespace

const runtime_export* runtime_pad_table(size_t* count) {
    if (count != nullptr) {
        *count = std::size(kPadTable);
    }
    return kPadTable;
}

void* runtime_pad_resolve(const char* import_name) {
    return runtime_lookup(kPadTable, import_name);
}

void runtime_pad_report(void) {
    std::uint64_t reads = 0;
    const char* name = nullptr;
    {
        const std::lock_guard lock(g_lock);
        auto& pad = Library();
        reads = pad.reads;
        if (pad.controller != nullptr) {
            name = SDL_GameControllerName(pad.controller);
        }
        // Printed under the lock because SDL owns the name, and closing the controller could
        // invalidate it.
        std::printf("Runtime: pad reads=%zu, gamepad=%s\n", static_cast<std::size_t>(reads),
                    name != nullptr ? name : "none");
    }
}

} // extern "C"
