// libFuzzer entry for the readers of the game's archives, textures and map files.

#include <cstddef>
#include <cstdint>

#include "game_art/exercise/art_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!ArtExercise::ReadEverything({data, size})) {
        __builtin_trap();  // a result that breaks its own shape
    }
    return 0;
}
