/*
 * Turns console paths into host paths and prepares the folders behind them at start-up. Start-up
 * checks the application folder, settles the user folder and then fills the mount table, which
 * translation searches under the shared lock. A translation makes the path absolute, refuses
 * parent references, picks the longest matching prefix and swaps language parts where such a file
 * exists. Last it follows the links of the result and checks that it is still inside the mount's
 * folder; this must come after the swap, which changes the path. Mounting a save prefix also
 * sweeps out copies that an interrupted save left behind.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "runtime/console_errno.h"
#include "runtime/fail.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/immortal.h"

namespace Runtime::Fs {

State& state() {
    // RemoveStaleCopies and ReplacementCopyLocked call this while State's lock is held, so it must
    // not take that lock itself.
    return Runtime::Immortal<State>();
}

namespace {

bool EnvSwitch(const char* name) {
    return Platform::Environment::Bit(name, false);
}

// Follows links, so a link that leads nowhere counts as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The character after the prefix must end a path component: "/app0" matches "/app0" and "/app0/x"
// but not "/app01/x".
bool PrefixMatches(const char* prefix, const char* path) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(prefix, path, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/// A ".." component anywhere in the absolute guest path.
bool HasParentReference(const char* path) {
    // Steps on by one character, not two, so overlapping dots are looked at too. "/a/../b" is
    // caught, while "/a..b" and "/..." pass, as their dots do not fill a component of exactly two.
    for (const char* p = std::strstr(path, ".."); p != nullptr; p = std::strstr(p + 1, "..")) {
        const bool starts = p == path || p[-1] == '/';
        const bool ends = p[2] == '/' || p[2] == '\0';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// The path with links and dots worked out, or an empty text on failure. realpath needs the whole
// path to exist, so a file still to be created gives an empty text, and InsideRoot then tries its
// parents.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return {};
    }
    return buffer;
}

/// The host path, with every link on it followed, lies inside root. The part
/// of the path that does not exist yet cannot hold links; a link that cannot
/// be followed (dangling or looping) is refused, as a create through it would
/// land wherever it points. A root that cannot be resolved (empty, missing)
/// holds nothing: every path counts as outside.
bool InsideRoot(const std::string& root, const std::string& path) {
    const std::string real_root = Resolved(root);
    if (real_root.empty()) {
        return false;
    }
    std::string probe = path;
    std::string real;
    // Climbs from the full path towards root until something exists. With root "/u/data" and path
    // "/u/data/a/b.txt" where "a" is missing, it tries the file, then "/u/data/a", then stops at
    // "/u/data". It does not climb above root, as the length test ends it there.
    while (probe.size() > root.size()) {
        real = Resolved(probe);
        if (!real.empty()) {
            break;
        }
        struct stat st;
        // lstat looks at the link itself. It succeeds on a link whose target cannot be resolved,
        // which tells such a link from a name that is simply not there.
        if (::lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return false;
        }
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || slash < root.size()) {
            probe = root;
            break;
        }
        probe.resize(slash);
    }
    if (real.empty()) {
        real = Resolved(probe);
        if (real.empty()) {
            return true;
        }
    }
    // The test below looks for a slash right after the root's text. For "/" that slash is the root
    // itself, so the test would refuse every path but "/".
    if (real_root == "/") {
        return true;
    }
    // Equal, or longer with a slash at the border: for the root "/u/data", "/u/data/x" is inside
    // and "/u/database" is not, though both begin with the same letters.
    return real == real_root ||
           (real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
            real[real_root.size()] == '/');
}

/// Tries new letters at [at, at + letters.size()) and keeps them only when
/// something exists at the changed path.
void TryRedirect(std::string& path, size_t at, const char* letters) {
    const size_t n = std::strlen(letters);
    const std::string previous = path.substr(at, n);
    path.replace(at, n, letters);
    if (!Exists(path)) {
        path.replace(at, n, previous);
    }
}

// Compares the first three letters only, so a longer text such as "english" passes. Callers check
// for a length of three themselves or hand in exactly three letters.
bool IsVoiceCode(const char* code) {
    static const char* const kCodes[] = {"eng", "ptb", "ded", "esa", "ese", "frf", "iti", "jaj"};
    for (const char* c : kCodes) {
        if (std::strncmp(code, c, 3) == 0 && std::strlen(code) >= 3) {
            return true;
        }
    }
    return false;
}

// Works on the host path before the link check. Both swaps go through TryRedirect, so a language
// that is not installed leaves the path as it was. Paths without the "/dvdroot_ps4/" part are not
// touched.
void RedirectLanguage(std::string& path) {
    if (path.find("/dvdroot_ps4/") == std::string::npos) {
        return;
    }
    // 17: Portuguese (Brazil).
    if (Platform::Environment::SystemLanguage() == 17) {
        static const char* const kPatterns[] = {"/msg/porpt/", "/menu/porpt/", "/msg/engus/",
                                                "/menu/engus/"};
        for (const char* pattern : kPatterns) {
            const size_t at = path.find(pattern);
            // In "/msg/engus/", 11 characters long, 11 - 6 = 5 is where "engus" begins, so
            // "/msg/engus/x" is tried as "/msg/porbr/x". Only the first pattern found is tried,
            // whether or not the new path exists.
            if (at != std::string::npos) {
                // The five letters sit just before the pattern's closing slash.
                TryRedirect(path, at + std::strlen(pattern) - 6, "porbr");
                break;
            }
        }
    }
    const char* voice = std::getenv("QM_VOICE_LANGUAGE");
    // Said once: the voice is looked at for every file the game opens.
    static const bool voice_said = [voice] {
        if (voice != nullptr && voice[0] != '\0' && (std::strlen(voice) != 3 || !IsVoiceCode(voice))) {
            Platform::Environment::SayUnusable("QM_VOICE_LANGUAGE", voice,
                                               "one of eng, ptb, ded, esa, ese, frf, iti or jaj",
                                               "the game's own voices");
        }
        return true;
    }();
    (void)voice_said;
    if (voice == nullptr || std::strlen(voice) != 3 || !IsVoiceCode(voice) ||
        path.find("/dvdroot_ps4/sound/") == std::string::npos) {
        return;
    }
    const size_t underscore = path.find_last_of('_');
    // Eight characters from the underscore to the end means "_eng.fsb": the underscore, three
    // letters and the ending. So "line_eng.fsb" qualifies and "line_english.fsb" does not.
    if (underscore == std::string::npos || path.size() - underscore != 8 ||
        path.compare(path.size() - 4, 4, ".fsb") != 0) {
        return;
    }
    const std::string current = path.substr(underscore + 1, 3);
    // Swaps only when the three letters are themselves a known voice code. Another three-letter
    // part, as in "line_abc.fsb", is not a language and stays.
    if (IsVoiceCode(current.c_str())) {
        TryRedirect(path, underscore + 1, voice);
    }
}

/// Deletes interrupted save copies below folder, down to four levels.
void RemoveStaleCopies(const std::string& folder, int level) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Also passes over "." and "..", which would otherwise send the recursion round in the
        // same folder or up out of it.
        if (name[0] == '.') {
            continue;
        }
        const std::string path = folder + "/" + name;
        if (path.size() >= 1024) {
            continue;
        }
        const size_t length = std::strlen(name);
        constexpr size_t suffix = sizeof(kSaveCopySuffix) - 1;
        // The suffix is 6 characters long, so "a.bin.1.qmtmp" with 13 is compared from its
        // character 7 on.
        if (length > suffix && std::strcmp(name + length - suffix, kSaveCopySuffix) == 0) {
            bool in_use = false;
            // A copy that an open descriptor is still writing carries the same suffix. Removing it
            // would lose the save in progress, as its close could no longer move it into place.
            for (uint32_t fd = kFirstDescriptor; fd < kDescriptors; ++fd) {
                const FileEntry& file = state().files[fd];
                if (file.in_use && file.replace_copy == path) {
                    in_use = true;
                    break;
                }
            }
            if (!in_use && ::unlink(path.c_str()) == 0) {
                std::printf("Runtime: removed %s (a save interrupted earlier; the file it would "
                            "have replaced is intact)\n",
                            path.c_str());
            }
            continue;
        }
        struct stat st;
        // lstat, not stat: a link to a folder is not entered, so the sweep deletes nothing outside
        // the tree it was given.
        if (level < 3 && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            RemoveStaleCopies(path, level + 1);
        }
    }
    ::closedir(dir);
}

} // namespace

bool SaveTrace() {
    static const bool on = EnvSwitch("QM_SAVE_TRACE");
    return on;
}

bool AudioTrace() {
    static const bool on = EnvSwitch("QM_AUDIO_TRACE");
    return on;
}

// Level 3 is the deepest, so subfolders are not entered. It takes the lock itself and must not be
// called with the lock held.
void RemoveStaleCopiesIn(const std::string& folder) {
    std::lock_guard guard(state().lock);
    RemoveStaleCopies(folder, 3);
}

// Compares nine characters and asks for no slash after them, so "/savedata0/x" counts as well as
// "/savedata/x".
bool IsSaveGuestPath(const char* guest_path) {
    return guest_path != nullptr && std::strncmp(guest_path, "/savedata", 9) == 0;
}

bool InReadOnlyArea(const char* guest_path) {
    // Not read-only, so that the translation that follows answers a null or empty path with ENOENT
    // instead of the caller refusing it as a write.
    if (guest_path == nullptr || guest_path[0] == '\0') {
        return false;
    }
    // A relative path counts because runtime_file_translate puts it under /app0.
    return guest_path[0] != '/' || PrefixMatches("/app0", guest_path) ||
           PrefixMatches("/hostapp", guest_path);
}

} // namespace Runtime::Fs

using namespace Runtime::Fs;

extern "C" {

int runtime_file_mount(const char* guest_prefix, const char* host_folder) {
    // An empty folder would put the mount's paths on the host's root.
    if (guest_prefix == nullptr || host_folder == nullptr || host_folder[0] == '\0') {
        return -1;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    // Looks for the prefix before the table's limit is tested, so a known prefix can get a new
    // folder even when all 16 places are taken. It also keeps prefixes unique, on which
    // runtime_file_unmount relies when it stops at the first match.
    for (int i = 0; i < s.mount_count; ++i) {
        Mount& mount = s.mounts[i];
        if (std::strcmp(mount.prefix, guest_prefix) == 0) {
            std::snprintf(mount.folder, sizeof(mount.folder), "%s", host_folder);
            return 0;
        }
    }
    if (s.mount_count >= kMaxMounts || std::strlen(guest_prefix) >= kPrefixSize ||
        std::strlen(host_folder) >= kFolderSize) {
        return -1;
    }
    Mount& mount = s.mounts[s.mount_count++];
    std::snprintf(mount.prefix, sizeof(mount.prefix), "%s", guest_prefix);
    std::snprintf(mount.folder, sizeof(mount.folder), "%s", host_folder);
    // Done with the lock still held, as the sweep compares what it finds with the copies of open
    // descriptors.
    if (IsSaveGuestPath(guest_prefix)) {
        RemoveStaleCopies(host_folder, 0);
    }
    return 0;
}

// Descriptors already open carry on, as their entries hold their own host descriptor and paths. A
// prefix that is not mounted changes nothing.
void runtime_file_unmount(const char* guest_prefix) {
    if (guest_prefix == nullptr) {
        return;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    for (int i = 0; i < s.mount_count; ++i) {
        if (std::strcmp(s.mounts[i].prefix, guest_prefix) == 0) {
            // The last mount fills the gap, so the order of the table changes. Translation does
            // not depend on order: it goes by the length of the prefix.
            s.mounts[i] = s.mounts[s.mount_count - 1];
            --s.mount_count;
            return;
        }
    }
}

const char* runtime_file_user_dir(void) {
    // Points at the shared buffer, not at a copy, so a later runtime_file_use_user_dir changes the
    // text behind it. The caller must not free it.
    return state().user_root;
}

void runtime_file_use_user_dir(const char* user_folder) {
    const char* const user = user_folder != nullptr ? user_folder : "user";
    if (user[0] == '\0') {
        fail("the user folder (--user) is empty");
    }
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        std::snprintf(s.user_root, sizeof(s.user_root), "%s", user);
    }
    // The error is kept but not yet judged: EEXIST is the normal result of every run after the
    // first. Whether a folder is there decides, and the error only serves to explain a failure.
    const int made_error = ::mkdir(s.user_root, 0755) == 0 ? 0 : errno;
    if (!IsFolder(s.user_root)) {
        // The system's reason, in the user's terms where it has a plain one.
        std::string reason = made_error == EEXIST || made_error == 0
                                 ? "a file of that name is there, not a folder"
                                 : std::strerror(made_error);
        if (made_error == ENOENT) {
            reason += " (the folder it would be made in does not exist; make that first)";
        }
        fail(("the user folder " + std::string(user) + " (--user) cannot be created: " + reason).c_str());
    }
    // Saves, caches and logs go there: a folder that takes no file is said
    // now, before the game runs, not at its first save.
    std::string probe = std::string(s.user_root) + "/.qm-write-check-XXXXXX";
    // mkstemp writes the name it made over the six X letters in probe, so the same text names the
    // file to remove. It creates a new file and so cannot hit one the user already has.
    const int probe_fd = ::mkstemp(probe.data());
    if (probe_fd < 0) {
        const std::string reason = std::strerror(errno);
        fail(("the user folder " + std::string(user) + " (--user) cannot be written: " + reason).c_str());
    }
    ::close(probe_fd);
    ::unlink(probe.c_str());
}

// The order matters: the application folder is proved usable before the user folder is made or
// written to, and the user folder must be settled before the three mounts that are built from it.
void runtime_file_configure(const char* app_folder, const char* user_folder) {
    if (app_folder == nullptr || app_folder[0] == '\0') {
        fail("the application folder (--app0) is empty");
    }
    if (!IsFolder(app_folder)) {
        fail(("the application folder " + std::string(app_folder) + " (--app0) is not a folder").c_str());
    }
    // The game reads its files below it: a folder it cannot list or enter
    // is named now, not met as missing files later. (Opening "." in it
    // needs both.)
    const int readable = ::open((std::string(app_folder) + "/.").c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) {
        fail(("the application folder " + std::string(app_folder) + " (--app0) cannot be read: " +
              std::strerror(errno))
                 .c_str());
    }
    ::close(readable);
    runtime_file_use_user_dir(user_folder);
    runtime_file_mount("/app0", app_folder);
    runtime_file_mount("/hostapp", app_folder);
    State& s = state();
    // Each name serves twice: "temp0" becomes the folder "user/temp0" and the prefix "/temp0". A
    // folder left by an earlier run is used again with its content.
    for (const char* name : {"temp0", "download0", "data"}) {
        char folder[600];
        char prefix[32];
        std::snprintf(folder, sizeof(folder), "%s/%s", s.user_root, name);
        std::snprintf(prefix, sizeof(prefix), "/%s", name);
        ::mkdir(folder, 0755);
        runtime_file_mount(prefix, folder);
    }
}

// Writes host_path only on success, and returns positive errno numbers, which DoOpen negates. The
// file itself need not exist, so paths about to be created translate too.
int runtime_file_translate(const char* guest_path, char* host_path, size_t host_size) {
    if (guest_path == nullptr || guest_path[0] == '\0') {
        return ENOENT;
    }
    char absolute[kGuestPathSize];
    // Without a leading slash "data/x.bin" becomes "/app0/data/x.bin". snprintf returns the length
    // the whole text needs, so a result of 1024 or more shows that it was cut.
    const int formed = guest_path[0] == '/'
                           ? std::snprintf(absolute, sizeof(absolute), "%s", guest_path)
                           : std::snprintf(absolute, sizeof(absolute), "/app0/%s", guest_path);
    if (formed < 0 || static_cast<size_t>(formed) >= sizeof(absolute)) {
        return ENAMETOOLONG;  // refused whole: a cut path would name another file
    }
    if (HasParentReference(absolute)) {
        return EACCES;
    }
    std::string root;
    std::string host;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        const Mount* best = nullptr;
        size_t best_length = 0;
        for (int i = 0; i < s.mount_count; ++i) {
            const Mount& mount = s.mounts[i];
            const size_t length = std::strlen(mount.prefix);
            // The longest prefix wins: with both "/data" and "/data/dlc" mounted, "/data/dlc/x"
            // goes to the second whichever was mounted first.
            if (PrefixMatches(mount.prefix, absolute) && (best == nullptr || length > best_length)) {
                best = &mount;
                best_length = length;
            }
        }
        if (best == nullptr) {
            std::fprintf(stderr, "Runtime: no mount for guest path %s\n", guest_path);
            return ENOENT;
        }
        // Copied out so that the lock can go before the language and link checks, which ask the
        // disk and could hold up other threads. An unmount after this point no longer affects the
        // translation.
        root = best->folder;
        host = root + (absolute + best_length);
    }
    // The size must leave room for the closing zero. It holds for the final path too, as the
    // language swap keeps the length.
    if (host_path == nullptr || host.size() >= host_size) {
        return ENAMETOOLONG;
    }
    RedirectLanguage(host);
    if (!InsideRoot(root, host)) {
        std::fprintf(stderr, "Runtime: guest path %s leads outside its mount; refused\n",
                     guest_path);
        return EACCES;
    }
    std::memcpy(host_path, host.c_str(), host.size() + 1);
    return 0;
}

void runtime_file_report(void) {
    State& s = state();
    uint64_t opens;
    {
        std::lock_guard guard(s.lock);
        // This counter is a plain number guarded by the lock, while the others are atomic and read
        // one by one. Files in use meanwhile can move them between two reads.
        opens = s.opens;
    }
    std::printf("Runtime: files opened=%llu, reads=%llu (%llu bytes), writes=%llu, not found=%llu\n",
                static_cast<unsigned long long>(opens),
                static_cast<unsigned long long>(s.reads.load()),
                static_cast<unsigned long long>(s.bytes_read.load()),
                static_cast<unsigned long long>(s.writes.load()),
                static_cast<unsigned long long>(s.missing.load()));
    if (s.raced.load() != 0) {
        std::printf("Runtime: %llu seeks and reads came during a pread of the same file\n",
                    static_cast<unsigned long long>(s.raced.load()));
    }
}

// Expects the positive number. A negative result passed without turning its sign matches no case
// and comes out as an I/O error.
int runtime_guest_errno(int host_errno) {
    namespace C = Runtime::ConsoleErrno;
    // Mapped by meaning; anything the console has no number for is an I/O error.
    switch (host_errno) {
    case 0: return 0;
    case EPERM: return C::kEPERM;
    case ENOENT: return C::kENOENT;
    case ESRCH: return C::kESRCH;
    case EINTR: return C::kEINTR;
    case EIO: return C::kEIO;
    case ENXIO: return C::kENXIO;
    case E2BIG: return C::kE2BIG;
    case ENOEXEC: return C::kENOEXEC;
    case EBADF: return C::kEBADF;
    case ECHILD: return C::kECHILD;
    case ENOMEM: return C::kENOMEM;
    case EACCES: return C::kEACCES;
    case EFAULT: return C::kEFAULT;
    case EBUSY: return C::kEBUSY;
    case EEXIST: return C::kEEXIST;
    case EXDEV: return C::kEXDEV;
    case ENODEV: return C::kENODEV;
    case ENOTDIR: return C::kENOTDIR;
    case EISDIR: return C::kEISDIR;
    case EINVAL: return C::kEINVAL;
    case ENFILE: return C::kENFILE;
    case EMFILE: return C::kEMFILE;
    case ENOTTY: return C::kENOTTY;
    case EFBIG: return C::kEFBIG;
    case ENOSPC: return C::kENOSPC;
    case ESPIPE: return C::kESPIPE;
    case EROFS: return C::kEROFS;
    case EMLINK: return C::kEMLINK;
    case EPIPE: return C::kEPIPE;
    case ERANGE: return C::kERANGE;
    case EAGAIN: return C::kEAGAIN;
    case EDEADLK: return C::kEDEADLK;
    case ENAMETOOLONG: return C::kENAMETOOLONG;
    case ENOSYS: return C::kENOSYS;
    case ENOTEMPTY: return C::kENOTEMPTY;
    case ECANCELED: return C::kECANCELED;
    case ELOOP: return C::kELOOP;
    case EOVERFLOW: return 84;  // the console's EOVERFLOW
    case ETIMEDOUT: return C::kETIMEDOUT;
    default: return C::kEIO;
    }
}

} // extern "C"
