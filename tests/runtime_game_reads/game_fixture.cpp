/*
 * Builds one mapped game and its world on the first call and never frees them; fault handling is
 * installed before the game is mapped.
 */
#include "runtime_game_reads/game_fixture.h"

#include "runtime/fault/fault.h"

namespace GameReads {

CoopGame::SyntheticWorld& World() {
    static CoopGame::MappedGame* const game = [] {
        runtime_fault_install();
        return new CoopGame::MappedGame();
    }();
    static CoopGame::SyntheticWorld* const world = new CoopGame::SyntheticWorld(*game, 1);
    return *world;
}

std::uint64_t Allocate(std::uint64_t size) {
    return World().Allocate(size);
}

} // namespace GameReads
