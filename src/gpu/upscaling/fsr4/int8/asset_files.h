#pragma once

// Reading the FSR 4 models' asset files, which come from outside the program:
// the folder is opened without following a symbolic link, each file inside it
// likewise, and no file is read past a size limit. Names are fixed tables of
// the back ends, joined below the folder one component at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/upscaling/fsr4/int8/fsr4_int8_backend.h"

namespace Fsr4Assets {

inline constexpr std::size_t MAX_SPIRV_BYTES = 16u << 20;

enum class ReadResult { Ok, Missing, TooLarge };

/// Reads `folder/components...` (each component one name without '/' or
/// "..") into `bytes`, at most `limit` bytes.
ReadResult ReadFile(const std::string& folder, const std::vector<std::string>& components,
                    std::size_t limit, std::vector<std::uint8_t>& bytes);

/// Whether the words are a SPIR-V module that the validator accepts for
/// Vulkan 1.3: a damaged module is refused before a driver reads it.
bool ValidSpirv(const std::uint32_t* words, std::size_t count);

/// The INT8 model's folder: QM_FSR4_DIR when set and not empty, else "fsr4_shaders".
std::string Int8Folder();

/// The FSR 4.1.1 model's folder: QM_FSR411_DIR when set and not empty, else "fsr4_411".
std::string Replay411Folder();

/// The INT8 model's files for one preset and output size, ready for the back
/// end's creation record.
struct Int8Assets {
    std::vector<std::uint8_t> passes[FSR4VK_PASS_COUNT];
    std::vector<std::uint8_t> initializer;
    std::vector<std::uint8_t> pre_weights;
    std::string tier;
    std::uint32_t optimised = 0;  ///< files taken from the folder's "opt" folder

    /// Points the creation record's passes and weights at these bytes, with
    /// the model's entry points.
    void Fill(Fsr4VkCreateDesc& desc) const;
};

inline constexpr std::size_t INT8_INITIALIZER_BYTES = 89216;
inline constexpr std::size_t INT8_PRE_WEIGHTS_BYTES = 1024;

/// Loads the asset set of (preset, width, height) from `folder` (with "/"
/// appended by the caller's text) in the front's order; `optimised` tries
/// folder "opt/" first. False with the front's failure text in `error`.
bool LoadInt8(std::uint32_t preset, std::uint32_t width, std::uint32_t height,
              const std::string& folder, bool optimised, Int8Assets& out, std::string& error);

} // namespace Fsr4Assets
