#pragma once

// Scripted play over the installed co-op layer: the synthetic world with a
// character table of two characters, the runtime's pad library opened with
// no keys held and no overlay, and the script file named by
// LARKSPUR_QUILLMOOR_AUTOPLAY.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/pad/pad.h"

namespace AutoplayTest {

using namespace CoopInstallTest;

constexpr std::uint32_t kCross = 0x4000;

inline std::array<std::uint8_t, 512> g_keys{};
inline bool NoOverlay() {
    return false;
}

class Autoplay : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        Runtime::Pad::SetKeyboardState(g_keys.data());
        Runtime::Pad::SetOverlayQuery(NoOverlay);
        ASSERT_EQ(scePadInit(), 0);
        ASSERT_EQ(scePadOpen(1, 0, 0, nullptr), 1);
        MakeCharacterTable();
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        Runtime::Pad::SetOverlayQuery(nullptr);
        Runtime::Pad::SetKeyboardState(nullptr);
        InstalledGame::TearDown();
    }

    /// The game's character table (its root is the player manager) with two
    /// characters: 0x111 at 2 m and 0x222 at 40 m from the local player.
    void MakeCharacterTable() {
        const std::uint64_t root = world->player_manager();
        const std::uint64_t blocks = world->Allocate(352);
        const std::uint64_t entries = world->Allocate(56 * 2);
        world->Put<std::uint32_t>(root + 0x20, 1);
        world->Put(root + 0x28, blocks);
        world->Put<std::uint32_t>(blocks + 0xB8, 2);
        world->Put(blocks + 0xC0, entries);
        const auto here = world->Get<std::array<float, 3>>(Physics(world->local()) + 0x1E0);
        near = world->MakeCharacter({here[0] + 2, here[1], here[2]}, 0, 700);
        far = world->MakeCharacter({here[0] + 40, here[1], here[2]}, 0, 900);
        world->Put<std::uint32_t>(near + 0x08, 0x111);
        world->Put<std::uint32_t>(far + 0x08, 0x222);
        world->Put(entries, near);
        world->Put(entries + 56, far);
    }
    std::uint64_t Physics(std::uint64_t character) const {
        return world->Get<std::uint64_t>(world->Get<std::uint64_t>(character + 0x3B0) + 0x68);
    }

    void UseScript(const std::string& text) {
        script = app0.path() / "play.txt";
        std::ofstream(script, std::ios::binary) << text;
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", script.c_str(), 1);
    }
    /// One read of the pad library, as the game makes it.
    PadState ReadPad() {
        PadState state{};
        EXPECT_EQ(scePadReadState(1, &state), 0);
        return state;
    }
    /// The first pad read (which loads the script and sees the world), then
    /// co-op frames until the run has ended or `frames` passed; the log.
    std::string Play(int frames = 40, std::int64_t step_ms = 16) {
        ::testing::internal::CaptureStderr();
        ReadPad();
        std::string log;
        for (int i = 0; i < frames; ++i) {
            Frame();
            clock->Advance(step_ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }
    /// The co-op pad entry's answer: 0 for no override, else the pad.
    int EntryPad(std::uint32_t& buttons, std::array<std::uint8_t, 4>& sticks) {
        buttons = 0xDEAD;
        sticks = {1, 2, 3, 4};
        return qmcoop_autoplay_pad(&buttons, sticks.data());
    }

    std::filesystem::path script;
    std::uint64_t near = 0;
    std::uint64_t far = 0;
};

} // namespace AutoplayTest
