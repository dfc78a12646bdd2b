// What the party's kills and trophies give this game: the kill echoes of
// members who played apart, paid through the player's own add-echoes method;
// the two answers the add-echoes hook asks; and the party's trophies, taken
// from the team's board and unlocked here a few per frame.

#include <algorithm>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/kill_echoes.h"
#include "model/rules/map_boards.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

std::vector<s32> trophies_handled;
std::vector<s32> trophies_to_unlock;
s32 (*unlock_party_trophy)(s32 trophy) = nullptr;

namespace {
namespace party_rewards {

constexpr u64 kAddEchoesMethodSlot = 0x3D0;
constexpr u64 kAddEchoesMethod = 0x18FC600;
constexpr s64 kEchoBoardFreshNs = 3'000'000'000;

using AddEchoes = void (*)(u64 character, s32 amount, s32 zero, s32 one);

} // namespace party_rewards
} // namespace

// ---- Kill echoes ---------------------------------------------------------------

void GrantPartyEchoes() {
    const u64 me = GetLocalPlayer();
    if (me == 0 || !HasVirtual(me, party_rewards::kAddEchoesMethodSlot, party_rewards::kAddEchoesMethod, "GrantPartyEchoes AddDevor") ||
        runtime_thread_has_guest_tls() == 0) {
        return;
    }
    std::vector<KillEchoes> due;
    {
        const std::lock_guard lock(echo_board_mutex);
        due = echo_ledger.Due(SteadyMilliseconds());
    }
    const auto add = reinterpret_cast<party_rewards::AddEchoes>(image_base + party_rewards::kAddEchoesMethod);
    for (const KillEchoes& echoes : due) {
        if (echoes.amount <= 0) {
            continue;
        }
        add(me, echoes.amount, 0, 1);
        LOG_INFO("Debug", "Quillmoor party: {}", FormatEchoGrant(echoes.amount));
    }
}

bool PostsKillEchoesInSession() {
    const u32 map = PlayingMap();
    if (!InPartySession() || !IsUsablePackedMap(map)) {
        return false;
    }
    const s64 now = SteadyNanoseconds();
    const std::lock_guard lock(map_board_mutex);
    if (map_board_time == 0 || now < map_board_time || now - map_board_time > party_rewards::kEchoBoardFreshNs) {
        return false;
    }
    return PostsKillEchoes(map_board, map_board_member, map);
}

bool TakesQuietKillReward(u64 character) {
    const std::lock_guard lock(quiet_kills_mutex);
    return quiet_kills.Takes(character, SteadyMilliseconds());
}

// ---- Party trophies ------------------------------------------------------------

void NoteGameTrophyUnlock(s32 trophy) {
    if (!trophy_board_active.load()) {
        return;
    }
    {
        const std::lock_guard lock(trophy_mutex);
        if (std::find(trophies_earned_in_party.begin(), trophies_earned_in_party.end(), trophy) ==
            trophies_earned_in_party.end()) {
            trophies_earned_in_party.push_back(trophy);
            trophies_handled.push_back(trophy);
        }
    }
    LOG_INFO("Debug", "Quillmoor party: sharing trophy {} with the party", trophy);
}

void ReadTrophyBoard(std::span<const s32> board) {
    // A hostile board of many ids would make each frame's work unbounded: the
    // board is taken with at most the game's trophy count of ids, and an id
    // that names none of the game's trophies is left out.
    std::vector<s32> taken;
    for (const s32 trophy : board.first(std::min(board.size(), kGameTrophyCount))) {
        if (trophy >= 0 && static_cast<std::size_t>(trophy) < kGameTrophyCount) {
            taken.push_back(trophy);
        }
    }
    const std::lock_guard lock(trophy_mutex);
    for (const s32 trophy : TrophiesToUnlock(taken, trophies_handled)) {
        trophies_handled.push_back(trophy);
        trophies_to_unlock.push_back(trophy);
    }
}

void UnlockPartyTrophies(bool shares) {
    trophy_board_active.store(shares);
    if (unlock_party_trophy == nullptr) {
        return;
    }
    std::vector<s32> now;
    {
        const std::lock_guard lock(trophy_mutex);
        const std::size_t n = std::min(trophies_to_unlock.size(), kPartyTrophiesPerFrame);
        now.assign(trophies_to_unlock.begin(), trophies_to_unlock.begin() + static_cast<std::ptrdiff_t>(n));
        trophies_to_unlock.erase(trophies_to_unlock.begin(), trophies_to_unlock.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (const s32 trophy : now) {
        const s32 result = unlock_party_trophy(trophy);
        LOG_INFO("Debug", "Quillmoor party: unlocked the party's trophy {} result={:#x}", trophy,
                 static_cast<u32>(result));
    }
}

} // namespace Core::Quillmoor::Coop
