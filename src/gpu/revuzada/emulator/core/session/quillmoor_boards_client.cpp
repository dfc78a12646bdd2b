/*
 * Keeps this member's state on the party's boards and stores the boards that come back.
 * PostBoardVitals and NoteCutsceneVote write under `vitals_mutex` and wake the thread in
 * RunServerBoards, which waits and then calls BoardsPass::Run. Run copies shared values under
 * their locks and sends them after letting go, so a slow send holds up no writer. Map, lamp rest,
 * echoes and trophies are written elsewhere and picked up by the timed posts. The Take functions
 * run the other way: they put received boards under their own locks with the time they came.
 */
#include "emulator/core/session/quillmoor_boards_client.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_frame.h"
#include "model/rules/map_boards.h"
#include "model/rules/session_rules.h"
#include "model/rules/vitals_text.h"
#include "platform/random.h"

namespace Core::Quillmoor::Coop {

// The row last given to PostBoardVitals. BoardsPass::Run overwrites `board_a`, `vials`, `bullets`
// and `lamp_uses` in its copy, so for the service those four come from the atomics and not from
// here.
MemberVitals vitals_mine;
std::vector<ReviveHitTotal> vitals_hits;
// Set by PostBoardVitals and NoteCutsceneVote. Run clears it in the same locked section that
// copies the row, so a change made after the copy brings on another pass.
bool vitals_changed = false;
std::condition_variable_any vitals_wake;

std::atomic<u32> own_cutscene{0};
std::atomic<u32> own_vials{0};
std::atomic<u32> own_bullets{0};
std::atomic<bool> rest_board_active{false};
std::atomic<s32> rest_board_lamp{0};
std::mutex rest_board_position_mutex;
std::optional<std::array<float, 3>> rest_board_position;
std::atomic<bool> lamp_rest_hooks_installed{false};
std::mutex echo_board_mutex;
// Run swaps this list out, so an echo is posted once; the trophy list below is copied instead and
// goes out whole each time.
std::vector<KillEchoes> echoes_to_post;
KillEchoLedger echo_ledger;
std::atomic<bool> trophy_board_active{false};
std::mutex trophy_mutex;
std::vector<s32> trophies_earned_in_party;

std::mutex rest_board_mutex;
std::vector<LampRest> rest_board;
s64 rest_board_time = 0;

namespace {

std::mutex boards_client_mutex;
std::jthread server_boards_client; // boards_client_mutex
// StartVitalsBoardClient may run again and replace the thread; the flag keeps the exit handler
// from being registered twice.
std::once_flag boards_exit_registered;
std::atomic<bool> trophy_observer_wanted{false};

// PostBoardVitals' own (vitals_mutex).
VitalsPostLog post_log;
s64 direct_sent_at = 0;
// Lets the first direct frame through whatever the clock reads: at 200 ms, with `direct_sent_at`
// still 0, the 500 ms spacing alone would hold it back.
bool direct_ever_sent = false;

// The handler moves the thread out under the lock and joins it after letting go, so
// BoardsClientRunning isn't blocked by the join. Exit handlers run in reverse order with static
// destructors, so the mutexes built before this registration outlive the thread.
void StopBoardClientsAtExit() {
    std::call_once(boards_exit_registered, [] {
        std::atexit([] {
            std::jthread thread;
            {
                const std::lock_guard lock(boards_client_mutex);
                thread = std::move(server_boards_client);
            }
            if (thread.joinable()) {
                thread.request_stop();
                thread.join();
            }
        });
    });
}

/// The checks both starts make: the online service on and reachable, and a
/// party to play in.
bool BoardsMayStart() {
    const char* setting = std::getenv("LARKSPUR_QUILLMOOR_PARTY");
    const bool party_setting = ParsePartySetting(setting == nullptr ? "" : setting).has_value();
    // Read once, at the first call, and kept for the whole run; the party setting is parsed anew
    // at each start.
    static const bool online = EmulatorSettingsImpl::Flag("QM_ONLINE", false);
    return (party_setting || TeamModeOn()) && online &&
           !EmulatorSettingsImpl::GetInstance().online_disabled.load();
}

/// Waits on `vitals_wake` (lock held) until the co-op time reaches the
/// deadline, the predicate holds or a stop is requested. The wait is cut in
/// slices of at most 100 ms, so a clock a test moves by hand is seen soon.
template <typename Predicate>
void WaitUntil(std::unique_lock<std::mutex>& lock, std::stop_token stop, s64 deadline, Predicate done) {
    while (!stop.stop_requested() && !done()) {
        // Worked out again after each slice. With the deadline at 1250 and the time at 1000, the
        // waits are 100, 100 and then 50 ms.
        const s64 left = deadline - SteadyMilliseconds();
        if (left <= 0) {
            return;
        }
        // The wait lets go of the caller's lock while it sleeps, which is what allows
        // PostBoardVitals to take `vitals_mutex` and set the flag that `done` looks at.
        vitals_wake.wait_for(lock, stop, std::chrono::milliseconds(std::min(left, kBoardsPauseMs)), done);
    }
}

// Nothing notifies this condition variable and the predicate stays false, so the pause ends after
// 500 ms or at once on a stop request. A plain sleep would delay the stop.
void PauseForName(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::milliseconds(kBoardNamePauseMs), [] { return false; });
}

// Reads the shared vitals board, so the caller must hold `vitals_mutex`, as Run does.
bool AnyRowDown() {
    for (const MemberVitals& row : vitals_board.rows) {
        if (row.vital == Vital::Down) {
            return true;
        }
    }
    return false;
}

// PostBoardVitals compares rows with the position blanked on both sides. Without this, walking
// alone would count as a change and wake the thread on nearly every call.
MemberVitals WithoutPosition(MemberVitals row) {
    row.position = {};
    return row;
}

} // namespace

void StartVitalsBoardClient() {
    if (!party_controller.has_value() || !BoardsMayStart()) {
        return;
    }
    // The server world is always on: the boards go through it.
    {
        const std::lock_guard lock(boards_client_mutex);
        std::jthread old = std::move(server_boards_client);
        // The old thread is stopped and joined before the new one starts, so two of them never
        // post at once. The thread must not take `boards_client_mutex`, since it is held during
        // this join.
        if (old.joinable()) {
            old.request_stop();
            old.join();
        }
        server_boards_client = std::jthread(RunServerBoards);
    }
    StopBoardClientsAtExit();
}

// Starts no thread of its own; it only raises the flag TrophyObserverWanted reads, and only once
// the lamp-rest hooks are in and the online service may be used.
void StartRestBoardClient() {
    if (!lamp_rest_hooks_installed.load() || !BoardsMayStart()) {
        return;
    }
    // The rest board goes through the boards client's thread; the trophy
    // board takes the game's unlocks through NoteGameTrophyUnlock.
    trophy_observer_wanted.store(true);
}

bool TrophyObserverWanted() {
    return trophy_observer_wanted.load();
}

bool BoardsClientRunning() {
    const std::lock_guard lock(boards_client_mutex);
    // True from the start of the thread until its handle is moved out for a join.
    return server_boards_client.joinable();
}

std::string ChooseBoardName(std::stop_token stop, const std::function<std::string()>& online_id,
                            const std::function<void(std::stop_token)>& pause) {
    // With 120 tries and 500 ms between them, a missing online id holds the name back for about a
    // minute. A stop request leaves the loop as well and falls through to the random name.
    for (int i = 0; i < kBoardNameTries && !stop.stop_requested(); ++i) {
        const std::string id = online_id();
        if (!id.empty()) {
            return BoardMemberOfOnlineId(id);
        }
        pause(stop);
    }
    std::array<u8, 8> bytes{};
    if (!Platform::RandomBytes(bytes.data(), bytes.size())) {
        // No random source: the clocks still tell two games apart.
        u64 word = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   static_cast<u64>(std::chrono::system_clock::now().time_since_epoch().count());
        for (u8& byte : bytes) {
            // Takes the lowest byte first: a word ending in 0x0708 gives 0x08, then 0x07. Eight
            // shifts use up all 64 bits.
            byte = static_cast<u8>(word);
            word >>= 8;
        }
    }
    return BytesToHex(bytes);
}

void BoardsPass::Run(s64 now) {
    // d. The snapshot, under vitals_mutex.
    std::optional<MemberVitals> snapshot;
    std::vector<ReviveHitTotal> hits;
    s64 interval = kVitalsEveryMs;
    {
        const std::lock_guard lock(vitals_mutex);
        interval = AnyRowDown() ? kVitalsWhileDownMs : kVitalsEveryMs;
        // A pass may be woken for the sheet alone; then no snapshot is taken and the vitals keep
        // their own time.
        if (vitals_changed || now >= vitals_at) {
            vitals_changed = false;
            snapshot = vitals_mine;
            snapshot->board_a = own_cutscene.load();
            snapshot->vials = own_vials.load();
            snapshot->bullets = own_bullets.load();
            snapshot->lamp_uses = lamp_uses.load();
            hits = vitals_hits;
        }
    }
    // f. Vitals: an "off" row goes once after a member goes off.
    if (snapshot) {
        // Moved on even when the row below isn't sent, or WakeAt would stay in the past. From 5000
        // the next post is due at 6000, or at 5250 while a row is down.
        vitals_at = now + interval;
        const bool on = snapshot->vital != Vital::Off;
        // `last_posted_on` starts false, so a member that was never on posts nothing. The rows on,
        // on, off, off give three posts: the two on rows and the first off row.
        if (on || last_posted_on) {
            SendServerVitals(*snapshot, hits);
            last_posted_on = on;
        }
    }
    // g. The map, at once when it changes.
    const u32 map = party_map_now.load();
    // Map 0 is posted only while the enemy owner feature is on; otherwise it is skipped and
    // `last_map` keeps the map posted before.
    const bool map_postable = map != 0 || EnemyOwnerOn();
    if (map != last_map && map_postable) {
        SendServerMap(map);
        last_map = map;
    }
    // h. Every second: the map again, the sheet and the lamp rest; every 3 s
    // the echoes and the trophies.
    if (now < sheet_at) {
        return;
    }
    // Counted from now and not from the missed due time, so a late pass doesn't lead to a burst of
    // posts to catch up.
    sheet_at = now + kSheetEveryMs;
    if (map_postable) {
        SendServerMap(map);
        last_map = map;
    }
    SendServerCharacterSheet();
    std::optional<s32> lamp;
    if (rest_board_active.load()) {
        lamp = rest_board_lamp.load();
    } else if (last_lamp != 0) {
        // Clears the lamp on the service after a rest ends. Resting at lamp 7 posts 7 every
        // second; the first pass afterwards posts 0, which sets `last_lamp` to 0 and ends the
        // posts.
        lamp = 0;
    }
    if (lamp) {
        std::optional<std::array<float, 3>> position;
        {
            const std::lock_guard lock(rest_board_position_mutex);
            position = rest_board_position;
        }
        SendServerRest(*lamp, position);
        last_lamp = *lamp;
    }
    // Reached only on the once-a-second passes, and WakeAt doesn't count `echo_at`. After a post
    // at 1000 it is due at 4000, so with passes at 2010, 3020 and 4030 it goes out at 4030.
    if (now < echo_at) {
        return;
    }
    std::vector<KillEchoes> echoes;
    {
        const std::lock_guard lock(echo_board_mutex);
        echoes.swap(echoes_to_post);
    }
    if (!echoes.empty()) {
        SendServerEchoes(echoes);
    }
    if (trophy_board_active.load()) {
        std::vector<s32> trophies;
        {
            const std::lock_guard lock(trophy_mutex);
            trophies = trophies_earned_in_party;
        }
        SendServerTrophies(trophies);
    }
    echo_at = now + kEchoesEveryMs;
}

// The name comes first because the rows carry it. Until it is set, `vitals_member` is empty and
// PostBoardVitals sends nothing to the peers.
void RunServerBoards(std::stop_token stop) {
    const std::string name = ChooseBoardName(stop, &LocalOnlineId, &PauseForName);
    {
        const std::lock_guard lock(vitals_mutex);
        vitals_member = name;
    }
    LOG_INFO("Debug", "Quillmoor party boards on the server's world as member {}", name);
    StartServerWorld();
    s64 t = SteadyMilliseconds();
    // All three timers start at `t`, so the first pass, after its 100 ms pause, posts everything
    // that is due.
    BoardsPass pass(t);
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(vitals_mutex);
            // At least 100 ms a pass; only a stop ends this pause early.
            WaitUntil(lock, stop, t + kBoardsPauseMs, [] { return false; });
            // A change that came during the pause above has already set the flag, so this wait
            // then returns at once.
            WaitUntil(lock, stop, pass.WakeAt(), [] { return vitals_changed; });
        }
        if (stop.stop_requested()) {
            return;
        }
        t = SteadyMilliseconds();
        pass.Run(t);
    }
}

void PostBoardVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> hits) {
    const std::lock_guard lock(vitals_mutex);
    if (std::optional<std::string> text = post_log.Next(vitals.vital, vitals.map)) {
        LOG_INFO("Debug", "Quillmoor party vitals: {}", *text);
    }
    // Compared before the stored row and hits are overwritten below; afterwards the two sides
    // would be equal.
    const bool changed = WithoutPosition(vitals) != WithoutPosition(vitals_mine) ||
                         !std::equal(hits.begin(), hits.end(), vitals_hits.begin(), vitals_hits.end());
    vitals_mine = vitals;
    vitals_hits.assign(hits.begin(), hits.end());
    if (changed) {
        vitals_changed = true;
        vitals_wake.notify_all();
    }
    const s64 now = SteadyMilliseconds();
    // Off rows don't go to the peers directly; Run tells the service once that the member went
    // off.
    if (vitals.vital == Vital::Off || vitals_member.empty()) {
        return;
    }
    // A change goes out at once, an unchanged row or one that only moved every 500 ms. After a
    // send at 1000, a call at 1400 returns here and one at 1500 sends.
    if (!changed && direct_ever_sent && now - direct_sent_at < kDirectVitalsEveryMs) {
        return;
    }
    direct_ever_sent = true;
    direct_sent_at = now;
    MemberVitals row = vitals;
    row.member = vitals_member;
    const std::string text = EncodeVitalsUpdate(row, hits);
    const std::span<const u8> payload(reinterpret_cast<const u8*>(text.data()), text.size());
    // vitals_mutex may be held while a peer frame goes out.
    SendToRoomPeers(EncodeCoopFrame(kCoopFrameVitals, payload));
}

void NoteCutsceneVote(u32 vote) {
    // The vote is stored before the flag is set, so a pass that sees the flag reads the new vote.
    // Repeating the same vote returns without taking the lock.
    if (own_cutscene.exchange(vote) == vote) {
        return;
    }
    const std::lock_guard lock(vitals_mutex);
    vitals_changed = true;
    vitals_wake.notify_all();
}

void TakeServerMapBoard(std::vector<MemberMap> board) {
    std::string own;
    {
        const std::lock_guard lock(vitals_mutex);
        // Copied out first so that `vitals_mutex` and `map_board_mutex` are never held together
        // here. Board, own name and time are then replaced under one lock and match one another
        // for a reader.
        own = vitals_member;
    }
    const s64 now = SteadyNanoseconds();
    const std::lock_guard lock(map_board_mutex);
    map_board = std::move(board);
    map_board_member = std::move(own);
    map_board_time = now;
}

void TakeServerRestBoard(std::vector<LampRest> board) {
    const s64 now = SteadyNanoseconds();
    const std::lock_guard lock(rest_board_mutex);
    rest_board = std::move(board);
    rest_board_time = now;
}

void TakeServerEchoes(std::vector<KillEchoes> echoes) {
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(echo_board_mutex);
    // Unlike the map and rest boards, echoes don't replace what was there: each one is entered in
    // the ledger, with the time in milliseconds.
    for (const KillEchoes& echo : echoes) {
        echo_ledger.Received(echo, now);
    }
}

// Takes the locks one after another, never nested. The chosen `vitals_member` is left as it is.
void ResetBoardsForTest() {
    {
        const std::lock_guard lock(vitals_mutex);
        vitals_mine = {};
        vitals_hits.clear();
        vitals_changed = false;
        post_log = {};
        direct_sent_at = 0;
        direct_ever_sent = false;
    }
    own_cutscene.store(0);
    own_vials.store(0);
    own_bullets.store(0);
    party_map_now.store(0);
    rest_board_active.store(false);
    rest_board_lamp.store(0);
    {
        const std::lock_guard lock(rest_board_position_mutex);
        rest_board_position.reset();
    }
    {
        const std::lock_guard lock(echo_board_mutex);
        echoes_to_post.clear();
        echo_ledger = {};
    }
    trophy_board_active.store(false);
    {
        const std::lock_guard lock(trophy_mutex);
        trophies_earned_in_party.clear();
    }
    {
        const std::lock_guard lock(rest_board_mutex);
        rest_board.clear();
        rest_board_time = 0;
    }
}

} // namespace Core::Quillmoor::Coop
