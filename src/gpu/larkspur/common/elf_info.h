#pragma once

// The description of the running game that start-up hands the class-based
// libraries: title, title id, application version, game folder, NP
// communication ids, SDK version and param.sfo attributes. The shim fills it
// (gpu/shim/game_info.h: qmgpu_init and the network glue's SetGame); the
// graphics, media and network libraries read it.

#include <cstdint>
#include <filesystem>
#include <string>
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

} // namespace Common
