/*
 * Serves the game's save calls from host folders: a save is a folder below a title folder, and its
 * parameter record and icon sit in a sibling folder ending in .sce_sys. Calls arrive through
 * kSaveExports, and those here other than initialise are refused until the flag in State is set. A
 * mount claims one of 16 slots and registers the folder with the file system; the parameter and
 * icon calls turn the mount point back into that slot, while search and delete work from the title
 * folder alone. Start-up stores the title id that is used when a call names no title.
 */
#include "runtime/save_data/save_data.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/log_text.h"
#include "runtime/compat.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/library_table.h"
#include "runtime/save_data/save_exports.h"
#include "runtime/save_data/save_records.h"
#include "runtime/immortal.h"

// The quit hook that waits for the game's saves; absent in programs without it.
extern "C" void runtime_quit_on_save_done(void) __attribute__((weak));

namespace Runtime::SaveData {

namespace {

constexpr int kSlots = 16;
// Counts the terminator, so a name has at most 31 characters. It is also the stride of the name
// array that save_search fills.
constexpr size_t kNameSize = 32;
constexpr size_t kInfoSize = 48;

// A free slot has used false and both strings empty; save_umount restores that by assigning
// Slot{}. The two folders are siblings, so the parameter files do not appear inside the folder
// mounted for the game.
struct Slot {
    bool used = false;
    std::string save_folder;
    std::string param_folder;
};

// The lock guards slots, mounts_done and title_id. It is not recursive, so code that holds it must
// not call ConfiguredTitle, TitleFolder or ParamFolderOf, which take it themselves.
struct State {
    std::mutex lock;
    std::array<Slot, kSlots> slots;
    bool initialized = false;
    uint64_t mounts_done = 0;
    char title_id[16] = "UNKNOWN";
};

State& state() {
    return Runtime::Immortal<State>();
}

// Reads a field of a guest record at a byte offset. Copying the bytes avoids any demand on
// alignment or on a matching C++ type: Get<uint32_t>(request, 40) takes bytes 40 to 43.
template <typename T>
T Get(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
    return value;
}

template <typename T>
void Set(void* record, size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}

/// Save folder and title names: 1 to 31 characters, no leading '.', no
/// slashes, no "..", so a name never leaves its folder.
bool ValidName(const char* name) {
    if (name == nullptr) return false;
    // Looks at no more than 32 bytes, so an unterminated name is not read past that; a length of
    // 32 means no terminator was found and the name is refused.
    const size_t length = strnlen(name, kNameSize);
    if (length == 0 || length >= kNameSize) return false;
    if (name[0] == '.' || name[0] == '/' || name[0] == '\\') return false;
    // Starts at 1 because the first character was tested above and each step looks back one. "a.b"
    // passes, while "a..b" fails at index 2.
    for (size_t i = 1; i < length; ++i) {
        if (name[i] == '/' || name[i] == '\\' || (name[i] == '.' && name[i - 1] == '.')) {
            return false;
        }
    }
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The title folder: the game's title id when given, else the configured one.
/// Empty when the game's title id is not a valid name.
std::string TitleFolder(int32_t user_id, const char* title) {
    // Takes the state lock for a moment, so the caller must not hold it.
    std::string name = ConfiguredTitle();
    if (title != nullptr && title[0] != '\0') {
        if (!ValidName(title)) return {};
        name = title;
    }
    return UserSaveRoot(user_id) + "/" + name;
}

/// The slot of a "/savedataK" mount point in use; -1 otherwise. Caller holds lock.
int SlotOf(const char* mount_point) {
    if (mount_point == nullptr || std::strncmp(mount_point, "/savedata", 9) != 0) return -1;
    // Only the number is left to parse. "/savedata3" gives slot 3 if it is in use; "/savedata" has
    // no digits, "/savedata3/x" has text after them and "/savedata16" is out of range, so these
    // give -1.
    const char* digits = mount_point + 9;
    char* end = nullptr;
    const long k = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || k < 0 || k >= kSlots) return -1;
    return state().slots[k].used ? static_cast<int>(k) : -1;
}

// Shared body of both mount calls. It checks the arguments, settles whether the save exists, then
// under the lock picks a slot, creates what is missing, mounts the folder and fills the 64-byte
// result. Failures before the file system mount leave the slot table as it was.
int32_t Mount(int32_t user_id, const char* title, const char* folder, uint32_t mode, void* result) {
    State& s = state();
    if (!s.initialized) return kErrorNotInitialized;
    if (user_id < 0) return kErrorUserId;
    if (folder == nullptr || result == nullptr) return kErrorParameter;
    if (!ValidName(folder)) return kErrorParameter;
    // Must come before the lock below, because TitleFolder locks the same mutex through
    // ConfiguredTitle.
    const std::string title_folder = TitleFolder(user_id, title);
    if (title_folder.empty()) return kErrorParameter;
    const std::string save_folder = title_folder + "/" + folder;
    const std::string param_folder = title_folder + "/" + folder + ".sce_sys";
    // The guest's name, escaped on the terminal.
    const std::string shown = Platform::LogText(folder);
    // Holds the answer from before any folder is made. The later steps still need it to tell a new
    // save from an old one, both for how strict to be about param.bin and for the created flag in
    // the result.
    const bool exists = IsFolder(save_folder);
    // Bit 4 demands a new save and bit 32 creates one only when missing. With mode 32 an existing
    // folder is simply mounted; with mode 4, or 36, it gives kErrorExists; with neither bit a
    // missing folder gives kErrorNotFound.
    if ((mode & 4) && exists) return kErrorExists;
    if (!exists && !(mode & (4 | 32))) return kErrorNotFound;

    char mount_point[24];
    {
        // Held until the slot is filled in, so two threads mounting at once cannot pick the same
        // free slot or both mount the same folder.
        std::lock_guard guard(s.lock);
        int free_slot = -1;
        // Runs over all slots even after a free one is found, since a later slot may hold this
        // folder: with slot 0 free and slot 1 on the same save, the answer must be kErrorBusy, not
        // slot 0.
        for (int k = 0; k < kSlots; ++k) {
            if (s.slots[k].used && s.slots[k].save_folder == save_folder) return kErrorBusy;
            if (!s.slots[k].used && free_slot < 0) free_slot = k;
        }
        if (free_slot < 0) return kErrorNoSlot;
        if (!exists) {
            std::string why;
            if (!MakeDirs(save_folder, &why)) {
                std::fprintf(stderr, "Runtime: save data '%s' cannot be created: %s\n", shown.c_str(),
                             why.c_str());
                return kErrorFile;
            }
            Runtime::Fs::ReportSaveStep(Runtime::Fs::SaveStep::SaveFolderMade);
            if (!MakeDirs(param_folder, &why)) {
                std::fprintf(stderr, "Runtime: save data '%s' cannot be created: %s\n", shown.c_str(),
                             why.c_str());
                return kErrorFile;
            }
            Runtime::Fs::ReportSaveStep(Runtime::Fs::SaveStep::ParamFolderMade);
        }
        // A run killed during a first mount may have left the parameter record
        // unwritten, or a copy of it: the copy goes, the record is written now.
        const std::string param_path = param_folder + "/param.bin";
        Runtime::Fs::RemoveStaleCopiesIn(param_folder);
        // A save without a parameter record gets a default one. For a new save a failed write ends
        // the mount; for an existing one it is only reported, so the player's data can still be
        // opened.
        if (!exists || !IsFile(param_path)) {
            const bool written = MakeDirs(param_folder) && WriteParam(param_path, ParamRecord{});
            if (!written && !exists) {
                std::fprintf(stderr, "Runtime: save data '%s' cannot be created: its param.bin "
                                     "cannot be written (%s)\n",
                             shown.c_str(), Platform::ErrorText(errno).c_str());
                return kErrorFile;
            }
            if (!written) {
                std::fprintf(stderr, "Runtime: save data '%s' has no param.bin and none can be written\n",
                             shown.c_str());
            } else if (exists) {
                std::printf("Runtime: save data '%s' had no param.bin; a new one was written\n",
                            shown.c_str());
            }
        }
        std::snprintf(mount_point, sizeof(mount_point), "/savedata%d", free_slot);
        // The file system's mount table is shared with start-up's mounts; a save
        // that it cannot hold is refused rather than left unreachable.
        if (runtime_file_mount(mount_point, save_folder.c_str()) != 0) {
            std::fprintf(stderr, "Runtime: save data '%s' cannot be mounted: mount table full\n",
                         shown.c_str());
            return kErrorNoSlot;
        }
        // Filled only after the file system accepted the mount, so a used slot has a mount point
        // that save_umount can take away.
        s.slots[free_slot] = Slot{true, save_folder, param_folder};
        std::memset(result, 0, 64);
        // The longest name, "/savedata15", needs 12 bytes with its terminator, so it ends well
        // before the field at offset 28, which is 1 when this call created the save and 0
        // otherwise.
        std::memcpy(result, mount_point, std::strlen(mount_point) + 1);
        Set<uint32_t>(result, 28, exists ? 0 : 1);
        ++s.mounts_done;
    }
    std::printf("Runtime: save data '%s' mounted at %s (%s%s)\n", shown.c_str(), mount_point,
                exists ? "existing" : "created", (mode & 1) ? ", read-only" : "");
    return 0;
}

int32_t save_initialize(const void*) {
    state().initialized = true;
    return 0;
}

// Clears only the flag. Slots in use keep their entries, and their mount points can be used again
// after the next initialise.
int32_t save_terminate() {
    if (!state().initialized) return kErrorNotInitialized;
    state().initialized = false;
    return 0;
}

// Record layout: user id at 0, title pointer at 8, folder name pointer at 16 and mode at 40. Only
// the record pointer is tested here; Mount checks the rest.
int32_t save_mount(const void* request, void* result) {
    if (request == nullptr) return kErrorParameter;
    return Mount(Get<int32_t>(request, 0), Get<const char*>(request, 8),
                 Get<const char*>(request, 16), Get<uint32_t>(request, 40), result);
}

// The shorter record has no title, so the folder name moves to 8 and the mode to 24. The null
// title makes TitleFolder use the configured one.
int32_t save_mount2(const void* request, void* result) {
    if (request == nullptr) return kErrorParameter;
    return Mount(Get<int32_t>(request, 0), nullptr, Get<const char*>(request, 8),
                 Get<uint32_t>(request, 24), result);
}

int32_t save_umount(const char* mount_point) {
    State& s = state();
    if (!s.initialized) return kErrorNotInitialized;
    {
        std::lock_guard guard(s.lock);
        // Looked up under the same lock that clears the slot, so a second unmount of the same
        // point finds nothing and returns kErrorNotFound.
        const int k = SlotOf(mount_point);
        if (k < 0) return kErrorNotFound;
        runtime_file_unmount(mount_point);
        s.slots[k] = Slot{};
    }
    // Called after the lock is released: a hook that asks runtime_savedata_mounted would otherwise
    // wait for a mutex its own thread holds. The weak symbol is null in a program that does not
    // define the hook.
    if (runtime_quit_on_save_done != nullptr) {
        runtime_quit_on_save_done();
    }
    return 0;
}

/// The parameter folder of a mounted slot; empty when not mounted.
std::string ParamFolderOf(const char* mount_point) {
    State& s = state();
    std::lock_guard guard(s.lock);
    const int k = SlotOf(mount_point);
    // Returned as a copy, so the caller can go on using the path after the lock is gone.
    return k < 0 ? std::string() : s.slots[k].param_folder;
}

int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, uint64_t size) {
    if (!state().initialized) return kErrorNotInitialized;
    if (buffer == nullptr) return kErrorParameter;
    const std::string folder = ParamFolderOf(mount_point);
    if (folder.empty()) return kErrorNotMounted;
    const std::string path = folder + "/param.bin";
    // The whole record is read, changed in one place and written back, so setting the title keeps
    // the subtitle, detail and other fields.
    ParamRecord record = ReadParam(path);
    // Replaces one text field. At most field - 1 bytes are copied into the cleared field, so it
    // always ends in a zero: 200 bytes of title without a terminator keep 127. Clearing first also
    // removes the tail of a longer old text.
    auto text = [&](size_t offset, size_t field) {
        const size_t length = strnlen(static_cast<const char*>(buffer), std::min<uint64_t>(size, field - 1));
        std::memset(record.bytes + offset, 0, field);
        std::memcpy(record.bytes + offset, buffer, length);
    };
    // Type 0 replaces the entire record, 1 to 3 set one text each, and 4 sets the four-byte user
    // parameter that save_search can sort by. The two binary forms refuse a buffer that is too
    // small, while a short text is accepted.
    switch (type) {
    case 0:
        if (size < kParamSize) return kErrorParameter;
        std::memcpy(record.bytes, buffer, kParamSize);
        break;
    case 1: text(kTitleOffset, 128); break;
    case 2: text(kSubtitleOffset, 128); break;
    case 3: text(kDetailOffset, 1024); break;
    case 4:
        if (size < 4) return kErrorParameter;
        std::memcpy(record.bytes + kUserParamOffset, buffer, 4);
        break;
    default:
        return kErrorParameter;
    }
    WriteParam(path, record);
    return 0;
}

int32_t save_icon(const char* mount_point, const void* icon) {
    if (!state().initialized) return kErrorNotInitialized;
    // The icon record holds the data pointer at 0 and the byte count at 16.
    if (icon == nullptr || Get<const void*>(icon, 0) == nullptr) return kErrorParameter;
    const std::string folder = ParamFolderOf(mount_point);
    if (folder.empty()) return kErrorNotMounted;
    const bool ok = WriteWhole(folder + "/icon0.png", Get<const void*>(icon, 0),
                               Get<uint64_t>(icon, 16));
    return ok ? 0 : kErrorFile;
}

int32_t save_delete(const void* request) {
    if (!state().initialized) return kErrorNotInitialized;
    if (request == nullptr) return kErrorParameter;
    const char* folder = Get<const char*>(request, 16);
    // This check matters more here than elsewhere, because the path goes to a recursive removal:
    // an empty name would make it the title folder itself, with every save in it.
    if (!ValidName(folder)) return kErrorParameter;
    const std::string title_folder = TitleFolder(Get<int32_t>(request, 0), Get<const char*>(request, 8));
    if (title_folder.empty()) return kErrorParameter;
    const std::string save_folder = title_folder + "/" + folder;
    if (!IsFolder(save_folder)) return kErrorNotFound;
    compat_remove_tree(save_folder.c_str());
    // The parameter folder is a sibling, not a child, so removing the save folder does not take it
    // along.
    compat_remove_tree((save_folder + ".sce_sys").c_str());
    std::printf("Runtime: save data '%s' deleted\n", Platform::LogText(folder).c_str());
    return 0;
}

} // namespace

/// SQL-LIKE match: '%' any run, '_' any one character.
bool Like(const char* name, const char* pattern) {
    // The match covers the whole name: when the pattern ends, the name must have ended too.
    if (*pattern == '\0') return *name == '\0';
    // Tries the rest of the pattern at each remaining position, including the end of the name, so
    // '%' can stand for nothing. For "SAVE01" and "S%1", the tail "1" is tried against "AVE01",
    // "VE01", "E01" and "01" before it matches "1". This case must precede the empty-name test
    // below, or a trailing '%' would fail on an empty rest.
    if (*pattern == '%') {
        for (const char* rest = name;; ++rest) {
            if (Like(rest, pattern + 1)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern == '_' || *pattern == *name) return Like(name + 1, pattern + 1);
    return false;
}

namespace {

// One matching save, gathered before sorting. The name has the fixed size of an output entry and
// can be copied out whole.
struct Found {
    char name[kNameSize];
    ParamRecord param;
};

// Condition layout: user id at 0, title pointer at 8, pattern pointer at 16, sort key at 24, sort
// order at 28. The result record supplies the array pointers at 8, 24 and 32 and the capacity at
// 16, and receives the counts at 0 and 20.
int32_t save_search(const void* condition, void* result) {
    if (!state().initialized) return kErrorNotInitialized;
    if (condition == nullptr || result == nullptr) return kErrorParameter;
    const std::string title_folder =
        TitleFolder(Get<int32_t>(condition, 0), Get<const char*>(condition, 8));
    if (title_folder.empty()) return kErrorParameter;
    const char* pattern = Get<const char*>(condition, 16);
    const uint32_t sort_key = Get<uint32_t>(condition, 24);
    const uint32_t sort_order = Get<uint32_t>(condition, 28);

    std::vector<Found> found;
    // A title folder that cannot be opened, as before the first save, counts as no hits and not as
    // an error.
    if (DIR* dir = ::opendir(title_folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            const size_t length = std::strlen(name);
            // Leaves out dot entries, names that would not fit an output entry with their
            // terminator, and the .sce_sys parameter folders, which would otherwise show up as
            // saves of their own.
            if (name[0] == '.' || length >= kNameSize ||
                (length > 8 && std::strcmp(name + length - 8, ".sce_sys") == 0)) {
                continue;
            }
            if (pattern != nullptr && pattern[0] != '\0' && !Like(name, pattern)) continue;
            // Zeroed first, so the bytes after the name's terminator reach the game as zeros.
            Found item{};
            std::memcpy(item.name, name, length + 1);
            item.param = ReadParam(title_folder + "/" + name + ".sce_sys/param.bin");
            found.push_back(item);
        }
        ::closedir(dir);
    }
    // Key 3 compares modification times, key 1 user parameters, and any other key the names.
    auto less = [&](const Found& a, const Found& b) {
        int order;
        if (sort_key == 3) {
            const auto ta = Get<int64_t>(a.param.bytes, kMtimeOffset);
            const auto tb = Get<int64_t>(b.param.bytes, kMtimeOffset);
            order = ta < tb ? -1 : ta > tb ? 1 : 0;
        } else if (sort_key == 1) {
            const auto ua = Get<uint32_t>(a.param.bytes, kUserParamOffset);
            const auto ub = Get<uint32_t>(b.param.bytes, kUserParamOffset);
            order = ua < ub ? -1 : ua > ub ? 1 : 0;
        } else {
            order = std::strcmp(a.name, b.name);
        }
        // Both directions are strict, so equal entries are not less than each other, as the sort
        // requires. Negating the ascending test instead would break that for ties.
        return sort_order != 0 ? order > 0 : order < 0;
    };
    std::stable_sort(found.begin(), found.end(), less);

    const uint32_t capacity = Get<uint32_t>(result, 16);
    // Entries beyond the game's capacity are dropped, but the total is still reported: with 5 hits
    // and room for 3, offset 0 receives 5 and offset 20 receives 3.
    const uint32_t set = std::min<uint32_t>(static_cast<uint32_t>(found.size()), capacity);
    auto* names = Get<unsigned char*>(result, 8);
    auto* params = Get<unsigned char*>(result, 24);
    auto* infos = Get<unsigned char*>(result, 32);
    for (uint32_t i = 0; i < set; ++i) {
        // Each output array is optional; a null pointer skips it.
        if (names) std::memcpy(names + i * kNameSize, found[i].name, kNameSize);
        if (params) std::memcpy(params + i * kParamSize, found[i].param.bytes, kParamSize);
        if (infos) {
            std::memset(infos + i * kInfoSize, 0, kInfoSize);
            Set<uint64_t>(infos + i * kInfoSize, 0, 0x8000);
            Set<uint64_t>(infos + i * kInfoSize, 8, 0x4000);
        }
    }
    Set<uint32_t>(result, 0, static_cast<uint32_t>(found.size()));
    Set<uint32_t>(result, 20, set);
    return 0;
}

} // namespace

// Lets the memory block calls in save_memory.cpp obey the same initialise flag.
bool Initialized() {
    return state().initialized;
}

// Gives a copy made under the lock, so a later runtime_savedata_configure cannot change it under
// the caller.
std::string ConfiguredTitle() {
    std::lock_guard guard(state().lock);
    return state().title_id;
}

extern const runtime_export kSaveExports[] = {
    RUNTIME_EXPORT("sceSaveDataInitialize", save_initialize),
    RUNTIME_EXPORT("sceSaveDataInitialize2", save_initialize),
    RUNTIME_EXPORT("sceSaveDataInitialize3", save_initialize),
    RUNTIME_EXPORT("sceSaveDataTerminate", save_terminate),
    RUNTIME_EXPORT("sceSaveDataMount", save_mount),
    RUNTIME_EXPORT("sceSaveDataMount2", save_mount2),
    RUNTIME_EXPORT("sceSaveDataUmount", save_umount),
    RUNTIME_EXPORT("sceSaveDataSetParam", save_set_param),
    RUNTIME_EXPORT("sceSaveDataSaveIcon", save_icon),
    RUNTIME_EXPORT("sceSaveDataDelete", save_delete),
    RUNTIME_EXPORT("sceSaveDataDirNameSearch", save_search),
    RUNTIME_EXPORT("sceSaveDataSetupSaveDataMemory", MemorySetup),
    RUNTIME_EXPORT("sceSaveDataGetSaveDataMemory", MemoryGet),
    RUNTIME_EXPORT("sceSaveDataSetSaveDataMemory", MemorySet),
};
extern const size_t kSaveExportCount = sizeof(kSaveExports) / sizeof(kSaveExports[0]);
// Adding or removing an entry needs this number changed as well.
static_assert(sizeof(kSaveExports) / sizeof(kSaveExports[0]) == 14);

} // namespace Runtime::SaveData

using namespace Runtime::SaveData;

namespace {

// The sound-flag fix runs only for these title ids.
const char* const kGameTitles[] = {"CUSA99901", "CUSA99902", "CUSA99903", "CUSA99904", "CUSA99905",
                                   "CUSA99906", "CUSA99907", "CUSA99908", "CUSA99909"};

/// The game's own saves keep a sound switch that must be on for the port.
void FixSoundFlags(const std::string& title) {
    const std::string root = std::string(runtime_file_user_dir()) + "/savedata";
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return;
    // Goes through each entry of the savedata root and looks for the same title and save below it.
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path =
            root + "/" + entry->d_name + "/" + title + "/TVRN0005/userdata0010";
        // Opened without O_CREAT, so where this save does not exist nothing is created and the
        // entry is skipped.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        unsigned char flag = 0;
        // The flag is the byte at offset 8270. A file too short to hold it is left alone, and one
        // already at 1 is not written again, so repeated starts change nothing.
        if (Platform::ReadAt(fd, &flag, 1, 8270) == 1 && flag != 1) {
            const unsigned char on = 1;
            if (Platform::WriteAt(fd, &on, 1, 8270) == 1) {
                std::printf("Runtime: Quillmoor sound flag set in %s (was %d)\n", path.c_str(), flag);
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

extern "C" {

void runtime_savedata_configure(const char* title) {
    std::string configured;
    {
        std::lock_guard guard(state().lock);
        // The title comes from param.sfo and names a folder under the user
        // folder: it passes the same name check as the game's own titles, or
        // the folder stays the one configured before.
        if (title != nullptr && title[0] != '\0') {
            if (ValidName(title)) {
                // Keeps at most 15 characters and the terminator; a longer title is cut to fit.
                std::snprintf(state().title_id, sizeof(state().title_id), "%s", title);
            } else {
                std::fprintf(stderr,
                             "Runtime: save data title '%s' is not a usable folder name; saves go "
                             "to '%s'\n",
                             Platform::LogText(title).c_str(),
                             Platform::LogText(state().title_id).c_str());
            }
        }
        // Copied while locked so that the file work below runs without the lock. With a null,
        // empty or refused title this is the earlier one, and the fix is still considered for it.
        configured = state().title_id;
    }
    if (!Platform::Environment::Bit("QM_SOUND_HACK", true)) return;
    if (std::find_if(std::begin(kGameTitles), std::end(kGameTitles), [&](const char* t) {
            return configured == t;
        }) == std::end(kGameTitles)) {
        return;
    }
    FixSoundFlags(configured);
}

// Counts the slots in use now, unlike mounts_done, which grows with each mount and is not lowered
// by an unmount.
size_t runtime_savedata_mounted(void) {
    std::lock_guard guard(state().lock);
    return static_cast<size_t>(std::count_if(state().slots.begin(), state().slots.end(),
                                             [](const auto& slot) { return slot.used; }));
}

void runtime_savedata_report(void) {
    uint64_t mounts;
    {
        // Released before MemoryWrites takes the other mutex, so the two are not held together.
        std::lock_guard guard(state().lock);
        mounts = state().mounts_done;
    }
    std::printf("Runtime: save data mounts=%llu, memory writes=%llu\n",
                static_cast<unsigned long long>(mounts),
                static_cast<unsigned long long>(MemoryWrites()));
}

} // extern "C"
