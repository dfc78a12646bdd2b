/*
 * Picks the name for a game's folders: a non-empty title ID is returned unchanged, and otherwise
 * the image is hashed.
 */
#include "runtime/startup/game_serial.h"

#include <cstdio>

#include <xxhash.h>

namespace Startup {

std::string UntitledGameSerial(const std::uint8_t* image, std::uint64_t size) {
    const std::uint64_t hash = XXH3_64bits(size != 0 ? image : nullptr, size);
    // The text needs 8 + 16 characters and a terminator, 25 bytes.
    char serial[32];
    std::snprintf(serial, sizeof(serial), "UNKNOWN-%016llx", static_cast<unsigned long long>(hash));
    return serial;
}

std::string GameSerial(const char* title_id, const std::uint8_t* image, std::uint64_t size) {
    if (title_id != nullptr && title_id[0] != '\0') {
        return title_id;
    }
    return UntitledGameSerial(image, size);
}

} // namespace Startup
