// The co-op install over the synthetic game with the online service signed
// in, as the install programs of this folder set it up before each case.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"

namespace SessionTest {

/// Clears the co-op state, turns the co-op switch on, writes param.sfo into
/// app0, maps a fresh game and clock, signs in as "Qm-1", holds the stream
/// thread (the cases run its ticks), resets the server world and sets the
/// party "party-1". False when the sign-in failed.
bool PrepareCoopInstall(const std::filesystem::path& app0, std::unique_ptr<CoopGame::MappedGame>& game,
                        std::unique_ptr<CoopGame::FakeClock>& clock);

/// Installs the co-op layer over the game and returns what it printed.
std::string InstallCoopCapturingLog(CoopGame::MappedGame& game, const std::filesystem::path& app0);

} // namespace SessionTest
