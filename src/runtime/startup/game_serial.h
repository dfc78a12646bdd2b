#pragma once

// The game serial that names the game's folders (the shader and pipeline
// cache among them): the title ID of its param.sfo, or for a boot file
// without one a serial of the boot file's own.

#include <cstdint>
#include <string>

namespace Startup {

/// "UNKNOWN-" and the 16 lowercase hexadecimal digits of the XXH3-64 hash of
/// the main executable's image bytes as the boot file holds them (before
/// relocation), so that two programs without a title never share a folder
/// and one program finds its own folder again on every run.
std::string UntitledGameSerial(const std::uint8_t* image, std::uint64_t size);

/// The title ID read from param.sfo when there is one and it is not empty,
/// else the untitled serial of the image.
std::string GameSerial(const char* title_id, const std::uint8_t* image, std::uint64_t size);

} // namespace Startup
