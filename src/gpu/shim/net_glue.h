#pragma once

// What the network, NP and HTTP libraries need besides their own code: the
// game's identity and NP communication ids, the registration of their
// functions, pthread-style locks, conditions and threads kept behind console
// handles, a few kernel and user-service calls, and the notice history and
// invitation prompt that the overlays read.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Start-up: the application folder and param.sfo's TITLE_ID, TITLE and
/// APP_VER (null counts as empty). Describes the game and prints its line.
void qmnet_configure(const char* application_folder, const char* title_id, const char* title,
                     const char* version);
/// Start-up calls these at their places in the boot sequence; nothing to do.
void qmnet_set_image(void);
void qmnet_initialize(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

/// Registers the network, HTTP, SSL and NP libraries, in their fixed order
/// (qmgpu_register_kernel calls it).
void qmnet_register(Core::Loader::SymbolsResolver* resolver);

namespace Core::Emulator {

/// Fills the game's description and reads its NP communication ids from
/// sce_sys/npbind.dat of the folder.
void SetGame(const char* application_folder, const char* title_id, const char* title, const char* version);

/// The NP communication ids of an npbind.dat: from byte 128 on, records of
/// {type (u16 big-endian), length (u16 big-endian), data}; type 0x0010 holds
/// an id (cut at its first zero byte). Stops at the first record that would
/// run past the end; records of length 0 are skipped. A missing file gives none.
std::vector<std::string> ReadNpCommIds(const std::filesystem::path& file);

/// The start line of qmnet_configure for these values.
std::string StartLine(const char* title_id, const std::vector<std::string>& np_comm_ids, bool online);

} // namespace Core::Emulator

namespace Core::Debugger {
/// The host process id.
int GetCurrentPid();
} // namespace Core::Debugger

namespace Libraries::Kernel {

struct QmNetMutexAttr {
    s32 type = 1;
};
struct QmNetMutex;
struct QmNetCondAttr {};
struct QmNetCond;
struct QmNetThreadAttr {
    u64 stack_size = 0;
};
struct QmNetThread;

// pthread wrappers in the host's calling convention: 22 for a null handle or
// object, 11 when a non-recursive mutex is locked again by its holder, 16
// when trylock finds it held, 60 when a timed wait passed its deadline.
int posix_pthread_mutexattr_init(QmNetMutexAttr** attr);
int posix_pthread_mutexattr_settype(QmNetMutexAttr** attr, int type);
int posix_pthread_mutexattr_destroy(QmNetMutexAttr** attr);
int scePthreadMutexInit(QmNetMutex** mutex, QmNetMutexAttr* const* attr, const char* name);
int posix_pthread_mutex_destroy(QmNetMutex** mutex);
int posix_pthread_mutex_lock(QmNetMutex** mutex);
int posix_pthread_mutex_trylock(QmNetMutex** mutex);
int posix_pthread_mutex_unlock(QmNetMutex** mutex);
int posix_pthread_condattr_init(QmNetCondAttr** attr);
int posix_pthread_condattr_destroy(QmNetCondAttr** attr);
int scePthreadCondInit(QmNetCond** cond, QmNetCondAttr* const* attr, const char* name);
int posix_pthread_cond_destroy(QmNetCond** cond);
int posix_pthread_cond_signal(QmNetCond** cond);
int posix_pthread_cond_wait(QmNetCond** cond, QmNetMutex** mutex);
int posix_pthread_cond_reltimedwait_np(QmNetCond** cond, QmNetMutex** mutex, u32 usec);
int posix_pthread_attr_init(QmNetThreadAttr** attr);
int posix_pthread_attr_destroy(QmNetThreadAttr** attr);
int posix_pthread_attr_setstacksize(QmNetThreadAttr** attr, u64 size);
int posix_pthread_attr_setinheritsched(QmNetThreadAttr** attr, int inherit);
int posix_pthread_attr_setschedpolicy(QmNetThreadAttr** attr, int policy);
int posix_pthread_attr_setschedparam(QmNetThreadAttr** attr, const void* param);
int scePthreadAttrSetaffinity(QmNetThreadAttr** attr, u64 mask);
/// Starts the entry (game calling convention) on a guest-style thread of the
/// runtime host, with the attribute's stack size and the name ("np" when none).
int posix_pthread_create_name_np(QmNetThread** thread, QmNetThreadAttr* const* attr,
                                 void* (*entry)(void*), void* argument, const char* name);
int posix_pthread_join(QmNetThread* thread, void** value);

/// e in 1 to 0xFFFF gives e | 0x80020000; any other value is returned unchanged.
s32 ErrnoToSceKernelError(s32 e);

// Kernel calls for the NP libraries, in the game's calling convention.
s32 sceKernelGetSystemSwVersion(void* record);
s32 sceKernelClockGettime(s32 clock_id, void* timespec);
s32 sceKernelMapNamedFlexibleMemory(void** address, u64 size, s32 protection, s32 flags, const char* name);
s32 sceKernelMunmap(void* address, u64 size);

} // namespace Libraries::Kernel

namespace Libraries::UserService {
s32 sceUserServiceGetInitialUser(s32* user);
} // namespace Libraries::UserService

namespace Libraries::SystemService {
/// Delivers nothing: invitations are not ported.
void PushSystemServiceEvent(const void* event);
} // namespace Libraries::SystemService

namespace ImGui {

/// The online service's notices, newest last.
class LarkNetNotify {
public:
    struct HistoryEntry {
        u32 kind = 4;
        std::string text;
        std::string detail;
    };
    struct Colour {
        float red, green, blue, alpha;
    };

    /// Prints "Co-op: <label>: <text>" and appends the notice.
    static void Push(u32 kind, const std::string& text);
    static std::vector<HistoryEntry> GetHistory();
    static void ClearHistory();
    static std::size_t UnreadCount();
    static void MarkRead();
    static void Register() {}
    static void Unregister() {}
    static const char* DisplayOf(u32 kind);
    static Colour ColourOf(u32 kind);
};

/// Session invitations: not supported yet, only reported.
class InvitationPrompt {
public:
    /// Prints the session and the sender; shows nothing.
    static void Push(s32 user, const std::string& invitation_id, const std::string& session_id,
                     const std::string& sender);
    static void Dismiss(const std::string& invitation_id) { static_cast<void>(invitation_id); }
    static void Register() {}
    static void Unregister() {}
};

} // namespace ImGui
#endif
