#pragma once

// The user folders under QM_GPU_USER_DIR (or ./user), and small path helpers.

#include <filesystem>
#include <optional>
#include <string>

#include "common/types.h"

namespace Common::FS {

enum class PathType : s32 {
    UserDir = 0,
    LogDir = 1,
    ScreenshotsDir = 2,
    ShaderDir = 3,
    TempDataDir = 4,
    GameDataDir = 5,
    SysModuleDir = 6,
    DownloadDir = 7,
    CapturesDir = 8,
    CheatsDir = 9,
    PatchesDir = 10,
    MetaDataDir = 11,
    CustomTrophy = 12,
    CustomConfigs = 13,
    CacheDir = 14,
    FontsDir = 15,
    TrophyDir = 16,
    HomeDir = 17,
    CustomModulesDir = 18,
};

/// Builds the table (creating the folders and Notice.txt) on the first call of
/// any function below; the program calls it first thing so that the base
/// folder is read from the environment as the process was started.
void InitUserPaths();

/// The table's folder. A type outside the table is a fatal error.
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);
/// Replaces (or adds) the entry when the path is an existing folder.
void SetUserPath(PathType type, const std::filesystem::path& path);

/// The folder name of a type below the base folder ("" for the base itself).
const char* UserFolderName(PathType type);

/// Not empty and shorter than 260 UTF-16 code units.
bool ValidatePath(const std::filesystem::path& path);
std::string PathToUTF8String(const std::filesystem::path& path);

/// 0 when the path does not exist; else the total size of the regular files below it.
u64 GetDirectorySize(const std::filesystem::path& path);

/// Finds FOLDER/.../ID/eboot.bin in a folder that also holds sce_sys/param.sfo,
/// searching subfolders up to the given depth.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& folder,
                                                  const std::string& game_id, int depth);

/// The text written to custom_trophy/Notice.txt.
extern const char* const kCustomTrophyNotice;

} // namespace Common::FS
