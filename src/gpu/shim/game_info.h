#pragma once

// The description of the running game and the start-up values the shim
// keeps for the class-based libraries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct QmGpuConfig;

namespace Core::Emulator {
void SetGame(const char* application_folder, const char* title_id, const char* title, const char* version);
}

namespace Common {

class ElfInfo {
public:
    static ElfInfo& Instance();

    /// The title; asking before start-up described the game is an assertion.
    const std::string& Title() const;
    const std::string& GameSerial() const { return game_serial; }
    std::uint32_t GetPSFAttributes() const { return psf_attributes; }
    std::uint32_t SdkVersion() const { return sdk_version; }
    bool IsInitialized() const { return initialized; }
    const std::string& AppVersion() const { return app_version; }
    const std::filesystem::path& GameFolder() const { return game_folder; }
    const std::vector<std::string>& NpCommIds() const { return np_comm_ids; }

private:
    friend void FillElfInfoFrom(const QmGpuConfig& config);
    friend void Core::Emulator::SetGame(const char*, const char*, const char*, const char*);
    bool initialized = false;
    std::string game_serial;
    std::string title;
    std::string app_version;
    std::filesystem::path game_folder;
    std::vector<std::string> np_comm_ids;
    std::uint32_t sdk_version = 0;
    std::uint32_t psf_attributes = 0;
};

void FillElfInfoFrom(const QmGpuConfig& config);

} // namespace Common

namespace QmGpu {

/// The window size: the settings' output preset when it is 0 to 9, else the
/// configured size.
std::pair<std::int32_t, std::int32_t> WindowSize(std::int32_t preset, std::int32_t width,
                                                 std::int32_t height);

/// The input-timing report's line for the counters, or empty before 5 s or
/// without a counted read. Resets what it reported.
struct InputTiming {
    std::int64_t window_start = 0;
    std::int64_t age_sum = 0;
    std::int64_t age_max = 0;
    std::uint32_t reads = 0;
};
std::string NoteInputRead(InputTiming& timing, std::int64_t now_ns);

} // namespace QmGpu
