#pragma once

// Parts shared by the save-data files: error codes, the parameter record and
// the folders of a title.

#include <cstdint>
#include <string>

namespace Runtime::SaveData {

inline constexpr int32_t kErrorParameter = static_cast<int32_t>(0x809F0000);
inline constexpr int32_t kErrorNotInitialized = static_cast<int32_t>(0x809F0001);
inline constexpr int32_t kErrorNotMounted = static_cast<int32_t>(0x809F0004);
inline constexpr int32_t kErrorExists = static_cast<int32_t>(0x809F0007);
inline constexpr int32_t kErrorNotFound = static_cast<int32_t>(0x809F0008);
inline constexpr int32_t kErrorFile = static_cast<int32_t>(0x809F000B);
inline constexpr int32_t kErrorNoSlot = static_cast<int32_t>(0x809F000C);
inline constexpr int32_t kErrorBusy = static_cast<int32_t>(0x809F000D);
inline constexpr int32_t kErrorUserId = static_cast<int32_t>(0x809F0011);
inline constexpr int32_t kErrorNoMemory = static_cast<int32_t>(0x809F0012);

/// The parameter record "param.bin".
inline constexpr size_t kParamSize = 1328;
inline constexpr size_t kTitleOffset = 0;
inline constexpr size_t kSubtitleOffset = 128;
inline constexpr size_t kDetailOffset = 256;
inline constexpr size_t kUserParamOffset = 1280;
inline constexpr size_t kMtimeOffset = 1288;

struct ParamRecord {
    unsigned char bytes[kParamSize] = {};
};

/// Writes the record whole with the current time at its time field; false
/// when the file could not be written.
bool WriteParam(const std::string& path, ParamRecord record);
/// The record with the file's modification time; zeros when it is missing.
ParamRecord ReadParam(const std::string& path);

/// Creates every folder of the path; false only when the last one is neither
/// there nor creatable, with the cause in `why` (when given): the part of the
/// path that is a file, or the folder that cannot be made and the system's
/// reason (a read-only or full disk).
bool MakeDirs(const std::string& path, std::string* why = nullptr);

/// Writes the bytes whole under a temporary name and moves them over the file.
bool WriteWhole(const std::string& path, const void* data, size_t size);

/// U/savedata/N for a user id.
std::string UserSaveRoot(int32_t user_id);
/// The configured title folder name.
std::string ConfiguredTitle();

bool Initialized();

} // namespace Runtime::SaveData

namespace Runtime::SaveData {

/// The save-data memory calls of the game.
int32_t MemorySetup(int32_t user_id, uint64_t size, const void* param);
int32_t MemoryGet(int32_t user_id, void* buffer, uint64_t size, int64_t offset);
int32_t MemorySet(int32_t user_id, const void* buffer, uint64_t size, int64_t offset);
uint64_t MemoryWrites();

} // namespace Runtime::SaveData
