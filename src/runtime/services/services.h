#pragma once

// The services library: the console's user service, system service, trophy,
// network, NP, HTTP, voice, dialog, IME, PlayGo, mouse and disc-map entries,
// answered as one offline console, plus the command channel through which the
// port's menu pages talk to the host and the "Quit to Desktop" sequence.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The services' function for an import, or null. When QM_ONLINE begins with
/// "1", network, NP, HTTP and SSL names are offered to the class-based
/// libraries first.
void* runtime_services_resolve(const char* import_name);

/// Ends the game: the window thread's quit when a window exists, else what
/// that thread would do (co-op close-down, then exit code 0).
void quit_game(void);
/// The guest file system's open hook: the logo screen after an armed quit.
void runtime_quit_on_open(const char* guest_path);
/// The save library's hook after every unmount: a quit waiting for the saves.
void runtime_quit_on_save_done(void);
/// A trophy that the party earned; 0.
int32_t runtime_trophy_unlock_from_party(int32_t trophy_id);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstdint>
#include <functional>

namespace Runtime::Services {

/// The clock of the quit sequence, in seconds; the host's wall clock unless a
/// test puts another in (an empty function restores it).
void SetQuitClock(std::function<int64_t()> clock);

} // namespace Runtime::Services
#endif
