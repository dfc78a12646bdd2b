// User service, system service, the command channel, the quit sequence and
// trophies.

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "gpu/shim/gpu_shim.h"
#include "platform/environment.h"
#include "gpu/shim/window_thread.h"
#include "runtime/compat.h"
#include "runtime/fs/file_system.h"
#include "runtime/immortal.h"
#include "runtime/save_data/save_data.h"
#include "runtime/services/services.h"
#include "runtime/services/services_state.h"

// Parts that live in other libraries; absent in programs without them.
extern "C" int32_t runtime_rebirth(void) __attribute__((weak));
extern "C" bool runtime_rebirth_free_level(int32_t level) __attribute__((weak));
extern "C" void runtime_rebirth_closed(void) __attribute__((weak));
extern "C" void qmcoop_trophy_unlocked(int32_t trophy_id) __attribute__((weak));
// The PC settings pages (co-op layer); without them no line is added or
// hidden and the game's own button and question texts are used.
extern "C" int32_t qmgpu_pc_menu_add_line(void* page) __attribute__((weak));
extern "C" int32_t qmgpu_pc_menu_hide(void* page) __attribute__((weak));
extern "C" int32_t qmgpu_pc_menu_button_text(void* page) __attribute__((weak));
extern "C" int32_t qmgpu_pc_menu_question(void* page) __attribute__((weak));
extern "C" int32_t qmgpu_pc_menu_yes(void* page) __attribute__((weak));
extern "C" void qmcoop_window_closing(void);

namespace Runtime::Services {

namespace {

// The top bit is set in these codes, so they reach the caller as negative numbers: 0x80960005
// becomes -2137653243.
constexpr int32_t kUserParameter = Code(0x80960005);
constexpr int32_t kUserNoEvent = Code(0x80960007);
constexpr int32_t kUserBufferSmall = Code(0x8096000A);
constexpr int32_t kSystemParameter = Code(0x80A10003);
constexpr int32_t kSystemNoEvent = Code(0x80A10004);
constexpr int32_t kTrophyParameter = Code(0x80551604);

// Ids 0 to 127 can be recorded in the trophy log; other ids are only printed.
constexpr int kTrophyCount = 128;
/// An armed quit lapses after this many seconds.
constexpr int64_t kQuitWindow = 120;

struct Shared {
    std::mutex lock;
    int32_t next_id = 1;
    // Despite the name, true means that the login event has already been handed out; user_event
    // sets it once and nothing here clears it.
    bool login_event_pending = false;
};

Shared& S() {
    return Runtime::Immortal<Shared>();
}

// State of the quit sequence, guarded by its own lock. Command 'p' sets pending, command 'd' turns
// pending into an armed time, and an armed quit then either ends the game or becomes waiting while
// saves are still mounted.
struct Quit {
    std::mutex lock;
    bool pending = false;
    // Time at which the quit was armed, as given by QuitNow(); 0 stands for not armed, so a
    // replacement clock must not return 0 when arming.
    int64_t armed = 0;
    bool waiting = false;
    std::function<int64_t()> clock;
};

Quit& Q() {
    return Runtime::Immortal<Quit>();
}

// Callers hold the quit lock, so a replacement clock must not call SetQuitClock or another
// function that takes that lock.
int64_t QuitNow() {
    // The clock is set only while no game thread runs (tests).
    if (Q().clock) return Q().clock();
    return static_cast<int64_t>(std::time(nullptr));
}

void Status(const char* text) {
    std::printf("Runtime: %s\n", text);
}

// A variable that is set but empty gives an empty name; the default applies only when it is
// absent.
const char* UserName() {
    const char* name = std::getenv("QM_USER_NAME");
    return name != nullptr ? name : "Hunter";
}

// --- UserService ---------------------------------------------------------

int32_t user_initialize(const void*) {
    Status("UserService initialized (user 1 logged in)");
    return 0;
}

int32_t user_terminate() {
    return 0;
}

int32_t user_initial(int32_t* user) {
    if (user == nullptr) return kUserParameter;
    *user = 1;
    return 0;
}

int32_t user_list(int32_t* users) {
    if (users == nullptr) return kUserParameter;
    // User 1 is the only one logged in and -1 fills the free places. The caller's array must have
    // room for all four entries, 16 bytes.
    const int32_t ids[4] = {1, -1, -1, -1};
    std::memcpy(users, ids, sizeof(ids));
    return 0;
}

int32_t user_name(int32_t user, char* buffer, uint64_t size) {
    if (user != 1 || buffer == nullptr) return kUserParameter;
    const char* name = UserName();
    const size_t length = std::strlen(name);
    // The terminator counts too: "Hunter" needs a size of at least 7, and with 6 nothing is
    // written to the buffer.
    if (size < length + 1) return kUserBufferSmall;
    std::memcpy(buffer, name, length + 1);
    return 0;
}

int32_t user_event(int32_t* event) {
    if (event == nullptr) return kUserParameter;
    {
        const std::lock_guard guard(S().lock);
        // The login is reported once per process. Test and set happen under one lock, so two
        // threads polling at the same time cannot both receive it.
        if (S().login_event_pending) return kUserNoEvent;
        S().login_event_pending = true;
    }
    event[0] = 0; // login
    event[1] = 1;
    return 0;
}

// --- SystemService -------------------------------------------------------

int32_t system_param(int32_t id, int32_t* value) {
    if (value == nullptr) return kSystemParameter;
    switch (id) {
    case 1: {
        *value = Platform::Environment::SystemLanguage();
        return 0;
    }
    case 2:
    case 3:
        *value = 1;
        return 0;
    case 4:
        *value = compat_utc_offset(static_cast<int64_t>(std::time(nullptr))) / 60;
        return 0;
    case 5:
    case 7:
        *value = 0;
        return 0;
    case 1000:
        *value = 1;
        return 0;
    default:
        break;
    }
    // _exit does not flush the stdio buffers, so both streams are flushed by hand; otherwise the
    // last messages could be lost.
    std::fflush(stdout);
    std::fprintf(stderr, "STOP: unsupported system parameter %d\n", id);
    std::fflush(stderr);
    ::_exit(21);
}

int32_t system_status(void* status) {
    if (status == nullptr) return kSystemParameter;
    // Clears exactly 12 bytes, so the caller's record must be at least that long.
    std::memset(status, 0, 12);
    return 0;
}

int32_t system_event(void*) {
    return kSystemNoEvent;
}

int32_t hide_splash() {
    Status("SystemService: splash screen hidden");
    return 0;
}

// --- The command channel ---------------------------------------------------

int32_t launch_browser(const char* text, uint64_t argument) {
    void* const page = reinterpret_cast<void*>(argument);
    // The characters are tested from left to right and the test stops at the first mismatch, so a
    // text shorter than four characters is never read past its terminator.
    if (text != nullptr && text[0] == 'q' && text[1] == 'm' && text[2] == ':' && text[3] != '\0' &&
        text[4] == '\0') {
        switch (text[3]) {
        case 'b':
            // A weak function without a definition has a null address, so each of these calls must
            // be preceded by the test. The fallback value is what the caller gets in a program
            // without that part.
            return runtime_rebirth != nullptr ? runtime_rebirth() : 0;
        case 'f':
            return runtime_rebirth_free_level != nullptr &&
                           runtime_rebirth_free_level(static_cast<int32_t>(argument))
                       ? 1
                       : 0;
        case 'e':
            if (runtime_rebirth_closed != nullptr) runtime_rebirth_closed();
            return 0;
        case 'o':
            return qmgpu_pc_menu_add_line != nullptr ? qmgpu_pc_menu_add_line(page) : 0;
        case 'h':
            return qmgpu_pc_menu_hide != nullptr ? qmgpu_pc_menu_hide(page) : 0;
        case 'l':
            return qmgpu_pc_menu_button_text != nullptr ? qmgpu_pc_menu_button_text(page) : 40330;
        case 'r':
            return qmgpu_pc_menu_question != nullptr ? qmgpu_pc_menu_question(page) : 40300;
        case 'y':
            return qmgpu_pc_menu_yes != nullptr ? qmgpu_pc_menu_yes(page) : 0;
        case 'q':
            quit_game();
            return 0;
        case 'p': {
            const std::lock_guard guard(Q().lock);
            Q().pending = true;
            return 0;
        }
        case 'd': {
            const std::lock_guard guard(Q().lock);
            // Pending is used up here, so a second 'd' without another 'p' returns 0 and also
            // disarms a quit that the first one armed.
            const bool was = Q().pending;
            Q().pending = false;
            Q().armed = was ? QuitNow() : 0;
            return was ? 1 : 0;
        }
        case 't': {
            bool quit = false;
            {
                const std::lock_guard guard(Q().lock);
                // Quits for an arming less than 120 seconds old or for a quit that waits on the
                // saves. Both marks are cleared under the lock, so the request is acted on once.
                quit = (Q().armed != 0 && QuitNow() - Q().armed < kQuitWindow) || Q().waiting;
                Q().armed = 0;
                Q().waiting = false;
            }
            // Called after the lock is released: the mutex is not recursive, and anything reached
            // from quit_game that came back to the quit state would block.
            if (quit) quit_game();
            return 0;
        }
        default:
            break;
        }
    }
    Status("SystemService: web browser request ignored (offline)");
    return 0;
}

// --- Trophies ----------------------------------------------------------------

std::string TrophyLog() {
    return std::string(runtime_file_user_dir()) + "/trophies.log";
}

/// Records the unlock; the platinum out gets 0 when this unlock completed
/// the set, else -1.
void trophy_award(int32_t id, int32_t* platinum) {
    // Such an id would not fit the bitset, so it is printed but neither logged nor passed to
    // qmgpu_trophy_unlocked.
    if (id < 0 || id >= kTrophyCount) {
        std::printf("Runtime: trophy %d unlocked\n", id);
        if (platinum != nullptr) *platinum = -1;
        return;
    }
    bool fresh = false;
    bool platinum_added = false;
    {
        // Held from reading the log to appending to it, so two threads unlocking the same trophy
        // cannot both find it absent. NextId() must not be called in this block, because it takes
        // the same mutex.
        const std::lock_guard guard(S().lock);
        // The log file is the only record of earned trophies; the set is rebuilt from it at each
        // award.
        std::bitset<kTrophyCount> have;
        const std::string path = TrophyLog();
        if (FILE* log = std::fopen(path.c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof(line), log) != nullptr) {
                int got = -1;
                long long when = 0;
                // Each entry is an id and a time in seconds. Lines that do not parse as two
                // numbers, or whose id is out of range, are skipped.
                if (std::sscanf(line, "%d %lld", &got, &when) == 2 && got >= 0 && got < kTrophyCount) {
                    have.set(static_cast<size_t>(got));
                }
            }
            std::fclose(log);
        }
        if (!have.test(static_cast<size_t>(id))) {
            fresh = true;
            have.set(static_cast<size_t>(id));
            // Trophy 0 is the platinum and is granted once, when 1 to 33 are all present. With 1
            // to 32 in the log, unlocking 33 appends a line for 33 and one for 0. Unlocking 34 or
            // above can also complete nothing new unless 1 to 33 are there and 0 is not.
            bool all = !have.test(0);
            for (int t = 1; t <= 33 && all; ++t) all = have.test(static_cast<size_t>(t));
            platinum_added = all;
            const long long now = static_cast<long long>(std::time(nullptr));
            if (FILE* log = std::fopen(path.c_str(), "a")) {
                std::fprintf(log, "%d %lld\n", id, now);
                if (platinum_added) std::fprintf(log, "%d %lld\n", 0, now);
                std::fclose(log);
            }
        }
    }
    std::printf("Runtime: trophy %d unlocked\n", id);
    // A repeated unlock is still printed above but not announced again.
    if (fresh) qmgpu_trophy_unlocked(id);
    if (platinum_added) {
        std::printf("Runtime: trophy %d unlocked\n", 0);
        qmgpu_trophy_unlocked(0);
    }
    if (platinum != nullptr) *platinum = platinum_added ? 0 : -1;
}

int32_t trophy_context(int32_t* context, int32_t, uint64_t, uint64_t) {
    if (context == nullptr) return kTrophyParameter;
    *context = NextId();
    return 0;
}

int32_t trophy_handle(int32_t* handle) {
    if (handle == nullptr) return kTrophyParameter;
    *handle = NextId();
    return 0;
}

int32_t trophy_register(int32_t, int32_t, uint64_t) {
    return 0;
}

int32_t trophy_unlock(int32_t, int32_t, int32_t id, int32_t* platinum) {
    trophy_award(id, platinum);
    // Called for repeated unlocks too. Party unlocks go straight to trophy_award, so they are not
    // passed on through this hook.
    if (qmcoop_trophy_unlocked != nullptr) qmcoop_trophy_unlocked(id);
    return 0;
}

/// A record that begins with its size: every byte after the size field is
/// cleared when the size is sensible.
void ClearSized(void* record) {
    if (record == nullptr) return;
    uint64_t size = 0;
    std::memcpy(&size, record, sizeof(size));
    // The size counts its own 8 bytes: 24 clears bytes 8 to 23. A size of 8 or less leaves nothing
    // to clear, and one above 4095 is not believed, so the record stays untouched.
    if (size >= 9 && size <= 4095) {
        std::memset(static_cast<unsigned char*>(record) + 8, 0, size - 8);
    }
}

int32_t trophy_game_info(int32_t, int32_t, void* details, void* data) {
    ClearSized(details);
    ClearSized(data);
    return 0;
}

int32_t trophy_info(int32_t, int32_t, int32_t, void* details, void* data) {
    ClearSized(details);
    ClearSized(data);
    return 0;
}

} // namespace

std::mutex& Lock() {
    return S().lock;
}

// Takes the library's mutex itself, so a caller that already holds Lock() would deadlock.
int32_t NextId() {
    const std::lock_guard guard(S().lock);
    return S().next_id++;
}

void SetQuitClock(std::function<int64_t()> clock) {
    const std::lock_guard guard(Q().lock);
    Q().clock = std::move(clock);
}

const runtime_export kUserSystemExports[] = {
    RUNTIME_EXPORT("sceUserServiceInitialize", user_initialize),
    RUNTIME_EXPORT("sceUserServiceTerminate", user_terminate),
    RUNTIME_EXPORT("sceUserServiceGetInitialUser", user_initial),
    RUNTIME_EXPORT("sceUserServiceGetLoginUserIdList", user_list),
    RUNTIME_EXPORT("sceUserServiceGetUserName", user_name),
    RUNTIME_EXPORT("sceUserServiceGetEvent", user_event),
    RUNTIME_EXPORT("sceSystemServiceParamGetInt", system_param),
    RUNTIME_EXPORT("sceSystemServiceGetStatus", system_status),
    RUNTIME_EXPORT("sceSystemServiceReceiveEvent", system_event),
    RUNTIME_EXPORT("sceSystemServiceHideSplashScreen", hide_splash),
    RUNTIME_EXPORT("sceSystemServiceLaunchWebBrowser", launch_browser),
    RUNTIME_EXPORT("sceNpTrophyCreateContext", trophy_context),
    RUNTIME_EXPORT("sceNpTrophyCreateHandle", trophy_handle),
    RUNTIME_EXPORT("sceNpTrophyRegisterContext", trophy_register),
    RUNTIME_EXPORT("sceNpTrophyUnlockTrophy", trophy_unlock),
    RUNTIME_EXPORT("sceNpTrophyGetGameInfo", trophy_game_info),
    RUNTIME_EXPORT("sceNpTrophyGetTrophyInfo", trophy_info),
};
// The header declares the table without a bound, so its length can be taken only here, where the
// array is complete.
const std::size_t kUserSystemExportCount = std::size(kUserSystemExports);

} // namespace Runtime::Services

using namespace Runtime::Services;

extern "C" {

// With a window this returns after posting the event and the caller carries on; without one it
// does not return.
void quit_game(void) {
    Status("Quit to Desktop");
    std::fflush(stdout);
    if (QmGpu::PostQuit()) return;
    // No window (--cpu-only): nobody would read the event, so close down as
    // the window thread does.
    qmcoop_window_closing();
    // _Exit skips the stdio flush, so anything printed during the close-down must be written out
    // first.
    std::fflush(stdout);
    std::_Exit(0);
}

void runtime_quit_on_open(const char* guest_path) {
    // Filters by path before taking the lock, so ordinary file opens cost only a string search.
    if (guest_path == nullptr || std::strstr(guest_path, "/menu/logo_") == nullptr) return;
    bool quit = false;
    {
        const std::lock_guard guard(Q().lock);
        if (Q().armed == 0) return;
        // The same limit as in command 't': 119 seconds after arming still quits, 120 does not.
        if (QuitNow() - Q().armed > kQuitWindow - 1) return;
        Q().armed = 0;
        // A mounted save may still be in use, so the quit is handed over to
        // runtime_quit_on_save_done.
        if (runtime_savedata_mounted() != 0) {
            Q().waiting = true;
        } else {
            quit = true;
        }
    }
    if (quit) quit_game();
}

void runtime_quit_on_save_done(void) {
    bool quit = false;
    {
        const std::lock_guard guard(Q().lock);
        // Runs after every unmount, but acts only when a quit waits and no save is left mounted;
        // with two mounted, the first unmount changes nothing.
        if (Q().waiting && runtime_savedata_mounted() == 0) {
            Q().waiting = false;
            quit = true;
        }
    }
    if (quit) quit_game();
}

int32_t runtime_trophy_unlock_from_party(int32_t trophy_id) {
    std::printf("Runtime: trophy %d unlocked (party)\n", trophy_id);
    trophy_award(trophy_id, nullptr);
    return 0;
}

} // extern "C"
