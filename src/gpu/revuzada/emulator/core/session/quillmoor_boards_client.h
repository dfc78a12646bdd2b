#pragma once

// The boards client: one background thread that names this member on the
// party's boards, keeps its vitals row current on the service (at once on a
// change, else every 1000 ms, or 250 ms while someone is down), posts its map,
// character sheet and lamp rest every second and its echoes and trophies
// every 3 s through the server world's senders; this member's vitals straight
// to the room's peers; and the map, rest and echo boards the service sends
// back, stored for the game thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"
#include "model/rules/kill_echoes.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor::Coop {

inline constexpr int kBoardNameTries = 120;
inline constexpr s64 kBoardNamePauseMs = 500;
inline constexpr s64 kBoardsPauseMs = 100;
inline constexpr s64 kVitalsEveryMs = 1000;
inline constexpr s64 kVitalsWhileDownMs = 250;
inline constexpr s64 kSheetEveryMs = 1000;
inline constexpr s64 kEchoesEveryMs = 3000;
inline constexpr s64 kDirectVitalsEveryMs = 500;
/// Most rows a board from the service is taken with: the party's four slots.
inline constexpr std::size_t kBoardRowsMost = 4;

// ---- This member's vitals (vitals_mutex, with vitals_member) ----------------
extern MemberVitals vitals_mine;
extern std::vector<ReviveHitTotal> vitals_hits;
extern bool vitals_changed;
extern std::condition_variable_any vitals_wake;

// ---- Values other parts write and the boards client posts -------------------
extern std::atomic<u32> own_cutscene;
extern std::atomic<u32> own_vials;
extern std::atomic<u32> own_bullets;
/// `party_map_now` (party/quillmoor_join_players.h): the packed map the party
/// plays on now, written by the players-on-this-map driver.
/// This member's lamp rest: whether it rests, the lamp and where.
extern std::atomic<bool> rest_board_active;
extern std::atomic<s32> rest_board_lamp;
extern std::mutex rest_board_position_mutex;
extern std::optional<std::array<float, 3>> rest_board_position;
/// Set once every lamp-rest hook is in place.
extern std::atomic<bool> lamp_rest_hooks_installed;
/// Echoes waiting to be posted and the ledger of paid and received ones.
extern std::mutex echo_board_mutex;
extern std::vector<KillEchoes> echoes_to_post;
extern KillEchoLedger echo_ledger;
/// The trophy board: whether the party shares trophies, and those earned in it.
extern std::atomic<bool> trophy_board_active;
extern std::mutex trophy_mutex;
extern std::vector<s32> trophies_earned_in_party;

// ---- Boards from the service -------------------------------------------------
/// The rest board and the steady time (ns) it came, under `rest_board_mutex`.
extern std::mutex rest_board_mutex;
extern std::vector<LampRest> rest_board;
extern s64 rest_board_time;

/// Start the boards client (once, from the co-op install).
void StartVitalsBoardClient();
void StartRestBoardClient();
/// Set by `StartRestBoardClient` once the trophy board may take the game's
/// unlocks: the co-op entry then makes `NoteGameTrophyUnlock` the trophy
/// library's unlock observer (that library builds on this one).
bool TrophyObserverWanted();
/// Whether the boards client thread runs.
bool BoardsClientRunning();

/// This member's vitals from the party-death tick (game thread): kept for the
/// boards client, which is woken when anything but the position changed, and
/// sent straight to the room's peers on a change or every 500 ms.
void PostBoardVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> hits);
/// The cutscene vote of this member; a change wakes the boards client.
void NoteCutsceneVote(u32 vote);
/// A trophy the game unlocked: kept for the trophy board while the party shares.
void NoteGameTrophyUnlock(s32 trophy);

/// The boards the stream thread hands over; each takes its argument.
void TakeServerMapBoard(std::vector<MemberMap> board);
void TakeServerRestBoard(std::vector<LampRest> board);
void TakeServerEchoes(std::vector<KillEchoes> echoes);

/// The board name: the online id's as hex once one comes (up to 120 tries,
/// `pause` between them), else 16 random hex digits.
std::string ChooseBoardName(std::stop_token stop, const std::function<std::string()>& online_id,
                            const std::function<void(std::stop_token)>& pause);

/// The boards client's timers and last posts; `Run` is one pass after the
/// wait, at now (co-op ms), with no lock held.
struct BoardsPass {
    explicit BoardsPass(s64 now) : sheet_at(now), echo_at(now), vitals_at(now) {}

    s64 sheet_at;
    s64 echo_at;
    s64 vitals_at;
    u32 last_map = 0;
    bool last_posted_on = false;
    s32 last_lamp = 0;

    /// The time the wait ends at when nothing changes.
    s64 WakeAt() const { return sheet_at < vitals_at ? sheet_at : vitals_at; }
    void Run(s64 now);
};

/// The thread's body.
void RunServerBoards(std::stop_token stop);

/// Puts the boards' and vitals' state back to its start (tests).
void ResetBoardsForTest();

} // namespace Core::Quillmoor::Coop
