// The party's vitals view: the service's board joined with the peers' direct
// records, less an invader's row and the rows of players outside the game's
// session.

#include <thread>

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/map_boards.h"
#include "model/rules/session_members.h"

namespace Core::Quillmoor::Coop {

// Guarded by vitals_mutex together with hostile_vitals and vitals_heard_at. TakeServerVitals
// replaces the three under one lock, so a reader never pairs one message's rows with another
// message's time.
VitalsBoard vitals_board;
std::vector<MemberVitals> hostile_vitals;
// Holds no value until the first board from the service arrives; ReadVitalsBoard then keeps the
// age at kNeverHeardAge.
std::optional<s64> vitals_heard_at;
// Guarded by direct_boards_mutex, not by vitals_mutex.
DirectInbox<DirectVitals> direct_vitals_inbox;

namespace {

// The smallest s64, written as a subtraction because its magnitude does not fit a positive s64. It
// has to be tested for before any subtraction, since now - kNeverRead would overflow.
constexpr s64 kNeverRead = -9223372036854775807LL - 1;
constexpr s64 kSessionNamesEveryMs = 1000;

// A default thread id belongs to no running thread, so OnGameThread answers false everywhere until
// NoteGameThread has run.
std::atomic<std::thread::id> game_thread{};

// The session-name cache, shared by every reader.
std::mutex session_names_mutex;
// No value means that there is no answer, which differs from a list with no names in it.
std::optional<std::vector<std::string>> session_names;
s64 session_names_read_at = kNeverRead;

// Gathers the online ids behind the board's rows, own row left out, and asks the seam for a board
// name for each other session member with those ids as candidates.
std::optional<std::vector<std::string>> SearchSessionNames(std::span<const MemberVitals> rows,
                                                           std::string_view own,
                                                           std::span<const MemberVitals> hostile) {
    const TickStepTimer timer("SessionNames");
    if (party_death_seams.other_session_members == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    // Hostile rows lend their ids too, so that a hostile member can be recognised by name; those
    // names are taken out again below.
    for (const std::span<const MemberVitals> list : {rows, hostile}) {
        for (const MemberVitals& row : list) {
            if (row.member == own) {
                continue;
            }
            std::optional<std::string> id = OnlineIdOfBoardMember(row.member);
            if (id && !id->empty()) {
                ids.push_back(std::move(*id));
            }
        }
    }
    std::vector<std::optional<std::string>> answers;
    for (const u64 member : party_death_seams.other_session_members()) {
        // A member without a name still adds an empty answer, so SessionBoardNames sees one answer
        // for each member.
        answers.push_back(party_death_seams.session_member_board_name == nullptr
                              ? std::nullopt
                              : party_death_seams.session_member_board_name(member, ids, false));
    }
    std::optional<std::vector<std::string>> names = SessionBoardNames(answers);
    if (names) {
        std::erase_if(*names, [&](const std::string& name) {
            return std::any_of(hostile.begin(), hostile.end(),
                               [&](const MemberVitals& row) { return row.member == name; });
        });
    }
    return names;
}

// The session members' board names: refreshed at most once a second, and
// only on the game's thread (the search calls the game's routines); every
// other thread gets the last answer.
std::optional<std::vector<std::string>> SessionNames(std::span<const MemberVitals> rows, std::string_view own,
                                                     std::span<const MemberVitals> hostile) {
    // Held through the search as well, so callers on other threads wait for a running refresh.
    const std::lock_guard lock(session_names_mutex);
    const s64 now = SteadyMilliseconds();
    // With a read at 5000 ms, a call at 5999 gets the cached names and one at 6000 may search
    // again.
    const bool recent = session_names_read_at != kNeverRead && now - session_names_read_at < kSessionNamesEveryMs;
    if (recent || !OnGameThread()) {
        return session_names;
    }
    // Stamped before the session test, so a call outside a session or a search without an answer
    // also waits a second before the next try.
    session_names_read_at = now;
    session_names.reset();
    if (!InPartySession()) {
        return std::nullopt;
    }
    session_names = SearchSessionNames(rows, own, hostile);
    return session_names;
}

} // namespace

void NoteGameThread() {
    game_thread.store(std::this_thread::get_id());
}

bool OnGameThread() {
    return game_thread.load() == std::this_thread::get_id();
}

void TakeServerVitals(VitalsBoard board) {
    std::vector<MemberVitals> hostile;
    std::erase_if(board.rows, [&](MemberVitals& row) {
        if (!row.hostile) {
            return false;
        }
        hostile.push_back(std::move(row));
        return true;
    });
    const s64 now = SteadyNanoseconds();
    const std::lock_guard lock(vitals_mutex);
    vitals_board = std::move(board);
    hostile_vitals = std::move(hostile);
    vitals_heard_at = now;
}

VitalsView ReadVitalsBoard() {
    VitalsView view;
    view.age = kNeverHeardAge;
    std::vector<MemberVitals> hostile;
    {
        const std::lock_guard lock(vitals_mutex);
        view.board = vitals_board;
        view.member = vitals_member;
        hostile = hostile_vitals;
        if (vitals_heard_at) {
            // Nanoseconds to milliseconds: 2,500,000,000 ns gives an age of 2500.
            view.age = (SteadyNanoseconds() - *vitals_heard_at) / 1'000'000;
        }
    }
    std::vector<DirectVitals> fresh;
    {
        const s64 now = SteadyMilliseconds();
        const std::lock_guard lock(direct_boards_mutex);
        fresh = direct_vitals_inbox.Fresh(now);
    }
    if (!fresh.empty()) {
        view.board = MergeDirectVitals(view.board, NewestOfEachMember(fresh));
        // Fresh direct records make a heard board count as current. An age below zero stays, so
        // direct records alone do not make the service's board look heard.
        if (view.age >= 0) {
            view.age = 0;
        }
    }
    const std::string invader = InvaderInWorld();
    if (!invader.empty()) {
        std::erase_if(view.board.rows, [&](const MemberVitals& row) { return row.member == invader; });
    }
    // Runs after both locks are released, because on the game's thread it may call the game's
    // routines.
    const std::optional<std::vector<std::string>> names = SessionNames(view.board.rows, view.member, hostile);
    view.board.rows = OnlySessionMembers(view.board.rows, view.member, names);
    return view;
}

} // namespace Core::Quillmoor::Coop
