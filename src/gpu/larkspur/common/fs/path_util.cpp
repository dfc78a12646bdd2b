/*
 * Maps each user folder type to a directory and offers path helpers. The table is built at the
 * first use, through InitUserPaths or any getter or setter, which also creates the folders and the
 * trophy notice. SetUserPath then redirects single entries of that shared table. The size and game
 * searches work on the paths they are given and use error codes, so unreadable places are skipped
 * or end the search rather than throw.
 */
#include "common/fs/path_util.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace Common::FS {

namespace fs = std::filesystem;

// HoldsExactly compares the file with this text byte for byte, so changing the text here rewrites
// an existing Notice.txt at the next start.
const char* const kCustomTrophyNotice =
    "++++++++++++++++++++++++++++++++\n+ Custom Trophy Images / Sound +\n"
    "++++++++++++++++++++++++++++++++\n\nYou can add custom images to the trophies.\n*We "
    "recommend a square resolution image, for example 200x200, 500x500, the same size as the "
    "height and width.\nIn this folder ('user\\custom_trophy'), add the files with the following "
    "names:\n\nbronze.png\nsilver.png\ngold.png\nplatinum.png\n\nYou can add a custom sound for "
    "trophy notifications.\n*By default, no audio is played unless it is in this folder and you "
    "are using the QT version.\nIn this folder ('user\\custom_trophy'), add the files with the "
    "following names:\n\ntrophy.mp3";

namespace {

constexpr const char* kLogClass = "Common.Filesystem";

// The index is the numeric value of PathType, so the order must match that enum. Entry 0 is empty
// because it stands for the base folder itself.
constexpr std::array<const char*, 19> kFolderNames = {
    "",          "log",     "screenshots", "shader",        "temp",           "data",
    "sys_modules", "download", "captures",  "cheats",        "patches",        "game_data",
    "custom_trophy", "custom_configs", "cache", "fonts",     "trophy",         "home",
    "custom_modules",
};

using Table = std::unordered_map<s32, fs::path>;

// The file at `path` is a regular file (not through a link) holding exactly `text`.
bool HoldsExactly(const fs::path& path, std::string_view text) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a pipe
    // that has no writer; fstat then rejects whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    std::string held;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) == text.size()) {
        // One byte more than the text tells a file that grew meanwhile.
        held.resize(text.size() + 1);
        const ssize_t done = Platform::ReadFullAt(fd, held.data(), held.size(), 0);
        held.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
    }
    ::close(fd);
    // When a check above fails, held is still empty and so differs from the notice.
    return held == text;
}

// Replaces Notice.txt whole, or leaves it as it was: never half a file
// (a full disk, a file-size limit), and never written through a link in its
// place (the link is replaced; what it points to stays as it is). A notice
// that already holds the text is left alone.
void WriteNotice(const fs::path& path) {
    const std::string_view text = kCustomTrophyNotice;
    if (HoldsExactly(path, text)) {
        return;
    }
    if (!Platform::ReplaceFile(path.string(), text.data(), text.size())) {
        LOG_ERROR(kLogClass, "Failed to write to the file at path={}, ec_message={}",
                  PathToUTF8String(path), Platform::ErrorText(errno));
    }
}

Table BuildTable() {
    Table table;
    std::error_code ec;
    const char* env = std::getenv("QM_GPU_USER_DIR");
    // An empty variable counts as unset, and the base is then "user" under the current directory.
    const fs::path base = (env && env[0] != '\0') ? fs::path(env) : fs::current_path(ec) / "user";
    if (!fs::exists(base, ec)) {
        fs::create_directories(base, ec);
    }
    fs::create_directory(base, ec);
    table[0] = base;
    for (s32 type = 1; type < static_cast<s32>(kFolderNames.size()); ++type) {
        const fs::path folder = base / kFolderNames[type];
        // The error is ignored, so a folder that could not be made still gets its entry and
        // GetUserPath does not throw for it.
        fs::create_directory(folder, ec);
        table[type] = folder;
    }
    // Must follow the loop, which creates the folder. It uses the local table because GetUserPath
    // would re-enter the static that UserPaths is still initializing.
    WriteNotice(table[static_cast<s32>(PathType::CustomTrophy)] / "Notice.txt");
    return table;
}

Table& UserPaths() {
    // Built once, even with several threads arriving together; a later change of QM_GPU_USER_DIR
    // has no effect.
    static Table table = BuildTable();
    return table;
}

} // namespace

void InitUserPaths() {
    (void)UserPaths();
}

const char* UserFolderName(PathType type) {
    const auto index = static_cast<size_t>(type);
    // An index past the table gives the same empty text as entry 0.
    return index < kFolderNames.size() ? kFolderNames[index] : "";
}

// The reference points into the shared table, so a later SetUserPath for the same type changes
// what the holder sees.
const fs::path& GetUserPath(PathType type) {
    // An unknown type is a programming error: at() throws and nothing catches it.
    return UserPaths().at(static_cast<s32>(type));
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

void SetUserPath(PathType type, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        LOG_ERROR(kLogClass, "Filesystem object at new_path={} is not a directory",
                  PathToUTF8String(path));
        return;
    }
    // Only this entry changes: replacing entry 0 does not move the folders already built under the
    // old base.
    UserPaths()[static_cast<s32>(type)] = path;
}

// Checks the text alone; whether the path exists is not looked at.
bool ValidatePath(const fs::path& path) {
    if (path.empty()) {
        LOG_ERROR(kLogClass, "Input path is empty, path={}", PathToUTF8String(path));
        return false;
    }
    const std::string text = PathToUTF8String(path);
    // A length of 259 passes and 260 is refused.
    if (Utf16Length(text) >= 260) {
        LOG_ERROR(kLogClass, "Input path is too long, path={}", text);
        return false;
    }
    return true;
}

std::string PathToUTF8String(const fs::path& path) {
    return path.string();
}

u64 GetDirectorySize(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return 0;
    }
    u64 total = 0;
    // An iteration error ends the walk, and the total gathered so far is returned.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which the loop tests, so one unreadable file is left out without
        // ending the walk.
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) {
                total += size;
            }
        }
    }
    return total;
}

std::optional<fs::path> FindGameByID(const fs::path& folder, const std::string& game_id,
                                     int depth) {
    // Depth 0 still checks this folder and its direct candidates. With depth 1, folder/a/<id> is
    // found but folder/a/b/<id> is not.
    if (depth < 0) {
        return std::nullopt;
    }
    // A matching name is not enough: the directory must hold both param.sfo and eboot.bin, and the
    // result is the path of eboot.bin.
    const auto qualifies = [](const fs::path& candidate) -> std::optional<fs::path> {
        std::error_code ec;
        if (fs::is_directory(candidate, ec) &&
            fs::exists(candidate / "sce_sys" / "param.sfo", ec) &&
            fs::exists(candidate / "eboot.bin", ec)) {
            return candidate / "eboot.bin";
        }
        return std::nullopt;
    };
    // Covers a caller that passes the game's own folder; if it lacks the files, the search goes on
    // below it.
    if (folder.filename() == game_id) {
        if (auto found = qualifies(folder)) {
            return found;
        }
    }
    if (auto found = qualifies(folder / game_id)) {
        return found;
    }
    if (auto found = qualifies(folder / (game_id + ".zar"))) {
        return found;
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) {
            continue;
        }
        // Goes depth first, so with the same id under two subfolders the one listed first wins,
        // and the listing order is unspecified.
        if (auto found = FindGameByID(it->path(), game_id, depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace Common::FS
