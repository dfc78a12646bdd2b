/*
 * Plays this player's side of a duel, one game tick at a time. `TickDuel` feeds the service's
 * states to the follower, sends the queued answers, proposals and cancels, then turns the
 * follower's role into writes to game memory and publishes a view. Other callers meet it only
 * through `Records()`: requests go in, copies of the published records come out, while `Driver()`
 * has no lock and belongs to the game thread. A lethal hit travels from `NoteDuelCatch` through
 * `TakeCatches` to `GoOut`. What the player had when the duel began is kept, and given back once
 * per duel.
 */
#include "emulator/core/party/quillmoor_duel_game.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/rules/map_boards.h"

namespace Core::Quillmoor::Coop {

namespace {

using Action = qmcoop::DuelRequest_Action;
using Picks = std::vector<std::pair<std::string, u32>>;

/// The published records and the entries' queues, under `mutex`.
struct DuelRecords {
    // Guards the plain fields; the atomics are used without it. It is not recursive, and `Notice`
    // and `RaiseDuelBanner` lock it themselves, so neither may be called while it is held.
    std::mutex mutex;
    DuelView view;
    DuelBannerRecord banner;
    std::optional<DuelQuestion> ask_now;
    // The duel id travels with the split, so `DuelAskTeamsOf` can refuse a split that belongs to
    // another duel.
    std::optional<std::pair<u32, DuelAskTeams>> ask_teams_now;
    std::vector<DuelCandidate> candidates_now;
    std::deque<DuelNotice> notices;
    std::vector<DuelAnswer> answers;
    Picks propose_teams;
    // Counts of asks since the last tick. The tick takes them with an exchange to 0, so several
    // presses between two ticks become one request.
    std::atomic<u32> propose_asks{0};
    std::atomic<u32> cancel_asks{0};
    // Only rises until `ResetDuelState`. The driver compares it with `seen_catches` instead of
    // clearing it, so the hook and the game thread never write the same value.
    std::atomic<u32> catches{0};
    std::atomic<bool> catches_lethal{false};
    std::atomic<bool> under_way{false};
};

DuelRecords& Records() {
    // Built on first use, which C++ makes safe between threads, so an entry may be called before
    // the first tick.
    static DuelRecords records;
    return records;
}

// A body whose team was overwritten, with the team it had before.
struct TakenTeam {
    u32 handle = 0;
    s32 team = 0;
};

/// State only the game thread touches.
struct DuelDriver {
    DuelFollower follower;
    u32 seen_catches = 0;
    // Set when this player goes out of the fight and cleared by `GiveBack`. While set, hits no
    // longer count as lethal and hp is held above 0.
    bool out_here = false;
    // Only the bits `GoOut` really added, so that giving back does not clear a bit the game had
    // set itself.
    u8 out_flags_added = 0;
    u32 lost_shown = 0;
    // Also tells whether anything is kept at all: without it `GiveBack` stops after the flags.
    std::optional<s32> kept_hp;
    std::vector<HeldGoods> goods_before;
    std::vector<int> effects_before;
    std::vector<TakenTeam> taken_teams;
    std::optional<s64> off_map_since;
    // The last countdown value logged: -1 for none, 0 for "fight", otherwise the seconds.
    s32 counted = -1;
    /// The duel whose keepings were given back: its repeated end gives nothing again.
    std::optional<u32> given_back_duel;
    /// The duel whose end banner was raised.
    std::optional<u32> banner_duel;
};

DuelDriver& Driver() {
    static DuelDriver driver;
    return driver;
}

/// The player's game data and whether it can be written whole.
struct GameData {
    u64 character = 0;
    u64 data = 0;
    bool usable = false;
};

// Follows player, instance and game data, stopping at the first pointer below `kPointerFloor`.
// `character` may be set although `usable` is false, so test `usable` before touching `data`.
GameData ResolveGameData() {
    GameData g;
    g.character = GetLocalPlayer();
    if (g.character < kPointerFloor) {
        return g;
    }
    const u64 instance = ReadGame<u64>(g.character + kDuelInstanceField).value_or(0);
    if (instance < kPointerFloor) {
        return g;
    }
    g.data = ReadGame<u64>(instance + kDuelGameDataField).value_or(0);
    g.usable = g.data >= kPointerFloor &&
               HasMemoryAccess(g.data, kDuelGameDataBytes, MemoryProt::Read | MemoryProt::Write);
    return g;
}

std::string_view ActionName(Action action) {
    return qmcoop::DuelRequest_Action_Name(action);
}

void Send(Action action, u32 duel_id, const Picks& picks) {
    SendDuelRequest(action, duel_id, PlayingMap(), picks);
    LOG_INFO("Debug", "Co-op duel: {} for duel {}{}", ActionName(action), duel_id,
             picks.empty() ? std::string() : fmt::format(" ({} on teams)", picks.size()));
}

void Notice(DuelNoticeKind kind, const std::string& board_name, u32 team) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // At the limit the oldest notice makes room, so the newest is always kept even if nobody reads
    // the queue.
    if (r.notices.size() >= kDuelNoticesMost) {
        r.notices.pop_front();
    }
    r.notices.push_back({kind, board_name.empty() ? std::string() : CharacterNameOf(board_name), team});
}

// For the log: goods 3 held twice and goods 7 held once read "3 x2, 7 x1".
std::string JoinedGoods(const std::vector<HeldGoods>& goods) {
    std::string text;
    for (const HeldGoods& g : goods) {
        text += fmt::format("{}{} x{}", text.empty() ? "" : ", ", g.goods, g.count);
    }
    return text;
}

std::string JoinedIds(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids) {
        text += fmt::format("{}{}", text.empty() ? "" : ", ", id);
    }
    return text;
}

void GiveBack(u64 character, u64 game_data, std::string_view reason) {
    DuelDriver& d = Driver();
    // Hits stop being handed to the duel before anything is restored. This and the flags come
    // ahead of the `kept_hp` test because they must be undone even when nothing was kept.
    Records().catches_lethal.store(false);
    d.out_here = false;
    if (game_data >= kPointerFloor && d.out_flags_added != 0) {
        if (const std::optional<u8> flags = ReadGame<u8>(game_data + kDuelFlagsField)) {
            WriteGame<u8>(game_data + kDuelFlagsField, static_cast<u8>(*flags & ~d.out_flags_added));
        }
    }
    d.out_flags_added = 0;
    if (!d.kept_hp) {
        return;
    }
    if (game_data >= kPointerFloor) {
        const s32 max_hp = std::max(ReadGame<s32>(game_data + kDuelMaxHpField).value_or(0), 0);
        const s32 hp_now = ReadGame<s32>(game_data + kDuelHpField).value_or(0);
        s32 kept = *d.kept_hp;
        // Kept hp must fit the present maximum: 1500 with a maximum of 1200 becomes 1200, and -5
        // becomes 0. A maximum that reads as 0 is taken as unknown and limits only negative
        // values.
        if (kept < 0 || (max_hp > 0 && kept > max_hp)) {
            LOG_WARNING("Debug", "Co-op duel: kept hp {} outside 0 to {}: clamped", kept, max_hp);
            kept = std::clamp(kept, 0, std::max(max_hp, 0));
        }
        // Without a value from `DuelHpBack` the hp stays as it is, and the log shows the present
        // hp on both sides of the arrow.
        const std::optional<int> hp = DuelHpBack(kept, hp_now, max_hp);
        if (hp) {
            WriteGame<s32>(game_data + kDuelHpField, *hp);
        }
        const std::vector<HeldGoods> goods = DuelGoodsGiveBack(d.goods_before, HeldItemGoods());
        if (!goods.empty() && TradeItemsCanBeAdded()) {
            std::vector<QuillmoorCoop::TradeItem> items;
            for (const HeldGoods& g : goods) {
                items.push_back({QuillmoorCoop::TradeItemKind::Goods, static_cast<u32>(g.goods),
                                 static_cast<u32>(g.count), {}, {}});
            }
            AddTradeItems(items, ItemPopup::Silent);
        }
        // Ids are converted because the effects kept at the start are compared as `int`, while the
        // game's list holds unsigned ones.
        std::vector<int> now_effects;
        for (const u32 id : LocalEffects()) {
            now_effects.push_back(static_cast<int>(id));
        }
        const std::vector<int> ailments = DuelAilmentsToEnd(d.effects_before, now_effects);
        for (const int id : ailments) {
            EndPlayerEffect(character, static_cast<u32>(id));
        }
        LOG_INFO("Debug", "Co-op duel: given back ({}): hp {} -> {}, goods [{}], ailments [{}]", reason, hp_now,
                 hp.value_or(hp_now), JoinedGoods(goods), JoinedIds(ailments));
    }
    // Dropped even when the game data could not be reached, so values from this duel cannot be
    // restored after a later one.
    d.kept_hp.reset();
    d.goods_before.clear();
    d.effects_before.clear();
}

/// Gives back once per duel: a repeated end of a duel already given back
/// only clears what this player carries of it.
void GiveBackDuel(const GameData& g, u32 duel_id, std::string_view reason) {
    DuelDriver& d = Driver();
    // With `kept_hp` emptied here, the `GiveBack` below still undoes flags and the lethal mark but
    // returns before hp and goods. A repeated end therefore cannot hand out the same goods twice.
    if (d.given_back_duel == duel_id) {
        d.kept_hp.reset();
        d.goods_before.clear();
        d.effects_before.clear();
    }
    GiveBack(g.character, g.usable ? g.data : 0, reason);
    d.given_back_duel = duel_id;
}

void TakeNews(const GameData& g, const std::string& me, s64 now) {
    DuelDriver& d = Driver();
    for (const qmcoop::DuelState& state : TakeDuelStates()) {
        // Read before `Take`, which may change the role; the notices at the end of the loop need
        // the role from before this state.
        const DuelRole old_role = d.follower.role();
        const DuelNews news = d.follower.Take(state, me, now);
        const qmcoop::DuelState& stored = d.follower.state();
        const u32 duel = stored.duel();
        if (news.odd_values != 0) {
            LOG_WARNING("Debug", "Co-op duel: duel {} from the service had {} values out of range (clamped)",
                        duel, news.odd_values);
        }
        if (!news.refused.empty()) {
            // The follower's role after the state picks the wording: a player free to propose
            // hears that nobody is there to duel, others that the request was refused.
            Notice(d.follower.MayPropose() ? DuelNoticeKind::NobodyToDuel : DuelNoticeKind::Refused, {}, 0);
        }
        // The snapshot needs readable game data, and a duel already given back is not kept again
        // if its start arrives once more.
        if (news.began && g.usable && d.given_back_duel != duel) {
            d.kept_hp = ReadGame<s32>(g.data + kDuelHpField).value_or(0);
            d.goods_before = HeldItemGoods();
            d.effects_before.clear();
            for (const u32 id : LocalEffects()) {
                d.effects_before.push_back(static_cast<int>(id));
            }
            LOG_INFO("Debug", "Co-op duel: in duel {} (hp {}, {} kinds of goods kept)", duel, *d.kept_hp,
                     d.goods_before.size());
        }
        if (news.fighting) {
            LOG_INFO("Debug", "Co-op duel: duel {} fights", duel);
        }
        if (news.ended) {
            LOG_INFO("Debug", "Co-op duel: duel {} is over: {}{}", duel, qmcoop::DuelState_End_Name(stored.end()),
                     news.won ? ", this player's side won" : (news.lost ? ", this player lost" : ""));
            // `banner_duel` keeps a repeated end from raising the banner again, and `GoOut` sets
            // it too. Kind 3 names the winning team to those who accepted a team duel; otherwise 1
            // is for the winner and 2 for the loser.
            if (stored.end() == qmcoop::DuelState::WON && d.banner_duel != duel) {
                const qmcoop::Duelist* mine = FindDuelist(stored, me);
                const qmcoop::Duelist* winner = FindDuelist(stored, stored.winner());
                if (stored.teams() && mine != nullptr && mine->answer() == 1 && winner != nullptr) {
                    RaiseDuelBanner(3, winner->team());
                    d.banner_duel = duel;
                } else if (news.won) {
                    RaiseDuelBanner(1, 0);
                    d.banner_duel = duel;
                } else if (news.lost && d.lost_shown != duel) {
                    RaiseDuelBanner(2, 0);
                    d.banner_duel = duel;
                }
            }
            if (const std::optional<u32> team = DuelTeamWon(stored, me)) {
                LOG_INFO("Debug", "Co-op duel: team {} won duel {}", *team, duel);
            }
            const qmcoop::DuelState_End end = stored.end();
            if (end == qmcoop::DuelState::CANCELLED || end == qmcoop::DuelState::LEFT ||
                end == qmcoop::DuelState::MAP) {
                // Relies on the two enumerations running in step: each of these three ends has its
                // notice kind exactly one higher. Reordering either of them changes which notice
                // is shown.
                Notice(static_cast<DuelNoticeKind>(static_cast<u32>(end) + 1), stored.ended_by(), 0);
            }
            GiveBackDuel(g, duel, "the duel ended");
        }
        // The duel was over before it started. That nobody accepted is told to the proposer alone,
        // while the one-team end is told to every player who had accepted.
        if (old_role == DuelRole::Accepted && stored.stage() == qmcoop::DuelState::OVER) {
            const qmcoop::DuelState_End end = stored.end();
            if (stored.proposer() == me && (end == qmcoop::DuelState::DECLINED || end == qmcoop::DuelState::NO_ANSWER)) {
                Notice(DuelNoticeKind::NobodyAccepted, {}, 0);
            }
            if (end == qmcoop::DuelState::ONE_TEAM) {
                Notice(DuelNoticeKind::OneTeam, {}, 0);
            }
        }
    }
}

void GoOut(const GameData& g) {
    DuelDriver& d = Driver();
    const u32 duel = d.follower.state().duel();
    d.out_here = true;
    const std::optional<u8> flags = ReadGame<u8>(g.data + kDuelFlagsField);
    // Bits in `kDuelOutBits` that are not set yet. If the flags cannot be read, all of them are
    // taken as added.
    d.out_flags_added = flags ? static_cast<u8>(kDuelOutBits & ~*flags) : kDuelOutBits;
    WriteGame<u8>(g.data + kDuelFlagsField, static_cast<u8>(flags.value_or(0) | kDuelOutBits));
    const std::optional<s32> hp = ReadGame<s32>(g.data + kDuelHpField);
    // Hp that is unreadable, 0, negative or already 1 is written as 1; anything higher stays as it
    // is.
    if (!hp || *hp < 2) {
        WriteGame<s32>(g.data + kDuelHpField, 1);
    }
    RaiseDuelBanner(2, 0);
    // The "out" banner stands for this duel from now on: both marks keep `TakeNews` from raising
    // another when the end arrives.
    d.lost_shown = duel;
    d.banner_duel = duel;
    Send(qmcoop::DuelRequest::DEFEATED, duel, {});
    LOG_INFO("Debug", "Co-op duel: this player is out of duel {} (no party death)", duel);
}

/// The lethal hits the party-death hook handed to the duel: this player goes out.
void TakeCatches(const GameData& g) {
    DuelDriver& d = Driver();
    DuelRecords& r = Records();
    const u32 catches = r.catches.load();
    if (catches == d.seen_catches) {
        return;
    }
    // Marked as seen whether or not the hit counts. A catch from outside a fight would otherwise
    // wait and put the player out at the start of the next duel. Several catches between two ticks
    // count as one.
    d.seen_catches = catches;
    if (r.catches_lethal.load() && g.usable && !d.out_here) {
        GoOut(g);
    }
}

/// A duelist out of the fight stays alive.
void KeepOutDuelistAlive(const GameData& g) {
    if (!g.usable || !Driver().out_here) {
        return;
    }
    const std::optional<s32> hp = ReadGame<s32>(g.data + kDuelHpField);
    // Unlike `GoOut`, this acts only on hp that is gone or unreadable, so it can run every frame
    // without disturbing a living player.
    if (!hp || *hp <= 0) {
        WriteGame<s32>(g.data + kDuelHpField, 1);
    }
}

std::vector<u32> FoeHandles(const std::string& me, const VitalsView& view, u32 map,
                            const std::vector<OtherPlayer>& others) {
    std::vector<std::string> foes = Driver().follower.Foes();
    if (foes.empty()) {
        return {};
    }
    // Online ids of the others on the board, the list against which a session member is matched to
    // a board name.
    std::vector<std::string> ids;
    for (const MemberVitals& row : view.board.rows) {
        if (row.member == me) {
            continue;
        }
        if (std::optional<std::string> id = OnlineIdOfBoardMember(row.member)) {
            ids.push_back(std::move(*id));
        }
    }
    std::vector<u32> handles;
    std::vector<DuelBody> bodies;
    for (const OtherPlayer& other : others) {
        // Every step of the pointer chain may fail and give 0; the body then simply has no name
        // and is matched by position instead.
        const u32 handle = ReadGame<u32>(other.character + kDuelHandleField).value_or(0);
        const u64 session = ReadGame<u64>(other.character + kDuelSessionField).value_or(0);
        const u64 member = session >= kPointerFloor ? ReadGame<u64>(session + kDuelMemberField).value_or(0) : 0;
        const std::optional<std::string> name =
            member >= kPointerFloor ? SessionMemberBoardName(member, ids, false) : std::nullopt;
        // A name settles the matter in both directions: a named body that is no foe is not offered
        // to the position match, where standing near a foe could confuse the two.
        if (name) {
            if (std::find(foes.begin(), foes.end(), *name) != foes.end()) {
                handles.push_back(handle);
            }
        } else if (other.has_position) {
            bodies.push_back({handle, other.position[0], other.position[1], other.position[2]});
        }
    }
    std::vector<DuelMemberAt> members;
    for (const MemberVitals& row : view.board.rows) {
        // Only members on this player's map take part, since positions from different maps cannot
        // be compared. With map 0 the list stays empty and only names count.
        if (row.member != me && map != 0 && row.map == map) {
            members.push_back({row.member, row.position[0], row.position[1], row.position[2]});
        }
    }
    for (const u32 handle : DuelFoeBodies(bodies, members, foes)) {
        handles.push_back(handle);
    }
    return handles;
}

// Runs every tick. Outside a fight `foes` is empty, so the same pass that marks foes also gives
// every taken body its team back.
void SetFoeTeams(const std::vector<u32>& foes, const std::vector<OtherPlayer>& others) {
    DuelDriver& d = Driver();
    std::vector<u32> present;
    for (const OtherPlayer& other : others) {
        const u32 handle = ReadGame<u32>(other.character + kDuelHandleField).value_or(0);
        // Noted before the access check, so a body whose team cannot be written right now is still
        // present and keeps its record.
        present.push_back(handle);
        const u64 field = other.character + kDuelTeamField;
        if (!HasMemoryAccess(field, 4, MemoryProt::Read | MemoryProt::Write)) {
            continue;
        }
        const s32 team = ReadGame<s32>(field).value_or(0);
        const auto taken = std::find_if(d.taken_teams.begin(), d.taken_teams.end(),
                                        [&](const TakenTeam& t) { return t.handle == handle; });
        const bool foe = std::find(foes.begin(), foes.end(), handle) != foes.end();
        if (!foe) {
            if (taken != d.taken_teams.end()) {
                // Restored only if the duel's team is still there; a team the game has set in the
                // meantime stands.
                if (team == kDuelFoeTeam) {
                    WriteGame<s32>(field, taken->team);
                }
                LOG_INFO("Debug", "Co-op duel: body {:#x} takes its team {} back", handle, taken->team);
                d.taken_teams.erase(taken);
            }
            continue;
        }
        if (team == kDuelKeptTeam || team == kDuelFoeTeam) {
            continue;
        }
        // The first team seen is the one remembered. If the game changes a foe's team during the
        // fight, the field is overwritten again but the record stays.
        if (taken == d.taken_teams.end()) {
            d.taken_teams.push_back({handle, team});
            LOG_INFO("Debug", "Co-op duel: body {:#x} (team {}) is a foe's", handle, team);
        }
        WriteGame<s32>(field, kDuelFoeTeam);
    }
    // Records of bodies that are gone are dropped, so a later body that reuses the handle does not
    // receive a stranger's team.
    std::erase_if(d.taken_teams, [&](const TakenTeam& t) {
        return std::find(present.begin(), present.end(), t.handle) == present.end();
    });
}

} // namespace

// ---- Entries ----

DuelView ReadDuel() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    return r.view;
}

DuelBannerRecord ReadDuelBanner() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    return r.banner;
}

void ProposeDuel(std::vector<std::pair<std::string, u32>> picks) {
    DuelRecords& r = Records();
    {
        const std::lock_guard lock(r.mutex);
        // Stored before the count goes up: the other way round, a tick could see the ask and send
        // it without these picks.
        r.propose_teams = std::move(picks);
    }
    r.propose_asks.fetch_add(1);
}

void CancelDuel() {
    Records().cancel_asks.fetch_add(1);
}

std::vector<DuelCandidate> DuelCandidates() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    return r.candidates_now;
}

std::optional<DuelQuestion> DuelAsk() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    return r.ask_now;
}

bool DuelAskOpen(u32 duel_id) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    return r.ask_now && r.ask_now->duel == duel_id;
}

std::optional<DuelAskTeams> DuelAskTeamsOf(u32 duel_id) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    if (!r.ask_teams_now || r.ask_teams_now->first != duel_id) {
        return std::nullopt;
    }
    return r.ask_teams_now->second;
}

void AnswerDuel(u32 duel_id, bool accept) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // Takes an answer only for the question now open. Clearing the question under the same lock
    // makes a second press drop out instead of queueing a second answer.
    if (!r.ask_now || r.ask_now->duel != duel_id) {
        return;
    }
    r.ask_now.reset();
    r.answers.push_back({duel_id, accept});
}

std::optional<DuelNotice> NextDuelNotice() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    if (r.notices.empty()) {
        return std::nullopt;
    }
    DuelNotice notice = std::move(r.notices.front());
    r.notices.pop_front();
    return notice;
}

bool DuelCatchesLethal() {
    // Lock-free, as are `NoteDuelCatch` and `DuelUnderWay`, so asking never waits for a tick that
    // is publishing.
    return Records().catches_lethal.load();
}

void NoteDuelCatch() {
    Records().catches.fetch_add(1);
}

bool DuelUnderWay() {
    return Records().under_way.load();
}

// ---- Published records ----

void SetDuelView(const DuelView& view) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // Holds until the next `TickDuel`, which publishes a view of its own.
    r.view = view;
}

void RaiseDuelBanner(u8 kind, u32 team) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // The serial moves on with every banner, so a reader can tell two equal banners in a row
    // apart.
    r.banner = {kind, team, r.banner.serial + 1};
}

void SetDuelCandidates(std::vector<DuelCandidate> candidates) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    r.candidates_now = std::move(candidates);
}

void SetDuelQuestion(std::optional<DuelQuestion> question, std::optional<DuelAskTeams> teams) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // A split without a question has no duel id to belong to and is dropped, along with any older
    // split.
    if (teams && question) {
        r.ask_teams_now = std::make_pair(question->duel, std::move(*teams));
    } else {
        r.ask_teams_now.reset();
    }
    r.ask_now = std::move(question);
}

void PostDuelNotice(DuelNotice notice) {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    if (r.notices.size() >= kDuelNoticesMost) {
        r.notices.pop_front();
    }
    r.notices.push_back(std::move(notice));
}

std::vector<DuelAnswer> QueuedDuelAnswers() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    // A copy: looking at the queue leaves the answers for the tick. The same goes for
    // `QueuedDuelProposal`.
    return r.answers;
}

std::optional<std::vector<std::pair<std::string, u32>>> QueuedDuelProposal() {
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    if (r.propose_asks.load() == 0) {
        return std::nullopt;
    }
    return r.propose_teams;
}

// ---- The tick ----

void TickDuel() {
    // The order of the steps matters: news first, so requests and writes use the newest role, and
    // publishing last, so the view shows what this tick changed.
    DuelDriver& d = Driver();
    DuelRecords& r = Records();
    // 1. The player, its game data and the vitals view.
    const GameData g = ResolveGameData();
    const VitalsView view = ReadVitalsBoard();
    const std::string& me = view.member;

    // 2. The states that arrived.
    TakeNews(g, me, SteadyMilliseconds());

    // 3. Answers.
    const s64 now = SteadyMilliseconds();
    std::vector<DuelAnswer> answers;
    {
        const std::lock_guard lock(r.mutex);
        // Taken out under the lock and sent after it is released, so an entry called meanwhile
        // does not wait for the sending.
        answers = std::exchange(r.answers, {});
    }
    for (const DuelAnswer& answer : answers) {
        Send(answer.accept ? qmcoop::DuelRequest::ACCEPT : qmcoop::DuelRequest::DECLINE, answer.duel, {});
    }
    // 4. A proposal: the last picks, once.
    if (r.propose_asks.exchange(0) != 0) {
        Picks picks;
        {
            const std::lock_guard lock(r.mutex);
            picks = std::exchange(r.propose_teams, {});
        }
        Send(qmcoop::DuelRequest::PROPOSE, 0, picks);
    }
    // 5. A cancel, only while in a duel.
    if (r.cancel_asks.exchange(0) != 0) {
        // A cancel outside a duel is used up without being sent, so it cannot hit a later duel.
        if (const std::optional<u32> duel = d.follower.InDuel()) {
            Send(qmcoop::DuelRequest::CANCEL, *duel, {});
        }
    }
    // 6. Off the duel's map.
    const u32 map = PlayingMap();
    const std::optional<u32> in_duel = d.follower.InDuel();
    if (in_duel && map != d.follower.state().map()) {
        // The time starts at the first tick off the map and is cleared on return, so short
        // absences do not add up. Left at 5000, the duel is over here once `now` reaches 5000 plus
        // `kDuelOffMapMs`.
        if (!d.off_map_since) {
            d.off_map_since = now;
        }
        if (now - *d.off_map_since >= kDuelOffMapMs) {
            LOG_INFO("Debug", "Co-op duel: off duel {}'s map for {} s: over here", *in_duel, kDuelOffMapMs / 1000);
            // `in_duel` was read before the role changes, so the id is still at hand.
            // `GiveBackDuel` records it, and the end the service reports later gives nothing a
            // second time.
            d.follower.set_role(DuelRole::None);
            d.off_map_since.reset();
            GiveBackDuel(g, *in_duel, "off the duel's map");
        }
    } else {
        d.off_map_since.reset();
    }
    // 7. Lethal hits caught by the party-death hook.
    const bool lethal = d.follower.role() == DuelRole::Fighting && g.usable && !d.out_here;
    // Stored before `TakeCatches`, which reads it back: catches are judged by this tick's role,
    // not the last one's.
    r.catches_lethal.store(lethal);
    TakeCatches(g);
    // 8. Counted out by the service; a duelist out stays alive.
    if (d.follower.role() == DuelRole::Out && g.usable && d.out_flags_added == 0 && !d.out_here) {
        d.out_here = true;
    }
    KeepOutDuelistAlive(g);
    // 9, 10. Foes and their bodies' teams.
    const std::vector<OtherPlayer> others = OtherPlayers();
    const bool in_party = InPartySession();
    std::vector<u32> foes;
    if (lethal && in_party) {
        foes = FoeHandles(me, view, map, others);
    }
    SetFoeTeams(foes, others);
    // 11. The countdown.
    DuelCountdown countdown;
    if (d.follower.role() == DuelRole::CountingDown || d.follower.role() == DuelRole::Fighting) {
        countdown = DuelCountdownAt(d.follower.countdown_end(), d.follower.fight_start(), now);
    }
    // One number for the whole countdown, so the log gets a line per change and not per tick: 3,
    // 2, 1 and "fight" make four lines.
    const s32 shown = !countdown.shown ? -1 : (countdown.fight ? 0 : static_cast<s32>(countdown.seconds));
    if (shown != d.counted) {
        d.counted = shown;
        if (shown >= 0) {
            LOG_INFO("Debug", "Co-op duel: countdown {} (bar {:.2f})",
                     shown == 0 ? std::string("fight") : std::to_string(shown), countdown.bar);
        }
    }
    // 12, 13. Someone to duel here and the candidates.
    const auto others_here = [&](const MemberVitals& row) { return row.member != me && row.map == map; };
    const bool on_map = in_party && map != 0;
    const bool someone_here =
        d.follower.MayPropose() && on_map &&
        std::any_of(view.board.rows.begin(), view.board.rows.end(), others_here);
    std::vector<DuelCandidate> candidates;
    if (on_map) {
        // This player leads the list, marked as such; the rest are the others on the same map.
        candidates.push_back({me, CharacterNameOf(me), true});
        for (const MemberVitals& row : view.board.rows) {
            if (others_here(row)) {
                candidates.push_back({row.member, CharacterNameOf(row.member), false});
            }
        }
    }
    // 14. The question's split into teams.
    const qmcoop::DuelState& state = d.follower.state();
    const std::optional<u32> asked = d.follower.AskedDuel();
    std::optional<DuelAskTeams> split;
    if (asked && state.teams()) {
        DuelAskTeams teams;
        const qmcoop::Duelist* mine = FindDuelist(state, me);
        if (mine != nullptr && mine->team() >= 1 && mine->team() <= 3) {
            teams.my_team = mine->team();
        }
        for (const qmcoop::Duelist& duelist : state.duelists()) {
            // Teams 1 to 3 become indices 0 to 2, and any other number would reach outside the
            // array. Comparing addresses keeps only the entry `FindDuelist` picks, so a member
            // listed twice is shown once.
            if (duelist.team() >= 1 && duelist.team() <= 3 && FindDuelist(state, duelist.member()) == &duelist) {
                teams.teams[duelist.team() - 1].push_back(CharacterNameOf(duelist.member()));
            }
        }
        split = std::move(teams);
    }
    // 15. Publish.
    DuelView published;
    published.role = static_cast<u32>(d.follower.role());
    published.stage = static_cast<u32>(state.stage());
    published.countdown_seconds = static_cast<float>(state.countdown_ms()) / 1000.0f;
    published.someone_here = someone_here;
    published.busy = d.follower.InDuel().has_value() || d.follower.role() == DuelRole::Accepted;
    std::vector<std::string> counted_members;
    for (const qmcoop::Duelist& duelist : state.duelists()) {
        // Counts members, not entries: accepted and not out, each once. If A appears twice and B
        // is out, one fighter is left.
        if (duelist.answer() == 1 && !duelist.out() &&
            std::find(counted_members.begin(), counted_members.end(), duelist.member()) == counted_members.end()) {
            counted_members.push_back(duelist.member());
        }
    }
    published.fighters_left = static_cast<u32>(counted_members.size());
    published.countdown = countdown;
    published.team_duel = state.teams() && d.follower.role() != DuelRole::None;
    if (published.team_duel) {
        const qmcoop::Duelist* mine = FindDuelist(state, me);
        published.my_team = mine != nullptr ? mine->team() : 0;
    }
    r.under_way.store(d.follower.InDuel().has_value());
    // Held to the end of the function, so view, candidates and question change together for a
    // reader.
    const std::lock_guard lock(r.mutex);
    r.view = published;
    r.candidates_now = std::move(candidates);
    if (asked) {
        if (split) {
            r.ask_teams_now = std::make_pair(*asked, std::move(*split));
        } else {
            r.ask_teams_now.reset();
        }
        // An open question is replaced only when the duel changes; the record for the same duel is
        // left as it is.
        if (!r.ask_now || r.ask_now->duel != *asked) {
            r.ask_now = DuelQuestion{*asked, CharacterNameOf(state.proposer())};
        }
    } else {
        r.ask_now.reset();
        r.ask_teams_now.reset();
    }
}

// The part of the tick that must not come late: catches and hp, with no news, sending or
// publishing. It uses the lethal mark the last tick stored, and a catch taken here is not taken
// again by `TickDuel`.
void KeepDuelistUp() {
    const GameData g = ResolveGameData();
    TakeCatches(g);
    KeepOutDuelistAlive(g);
}

void ResetDuelState() {
    DuelDriver& d = Driver();
    // Only records are cleared and game memory is not touched, so kept hp, flags and taken teams
    // are forgotten, not given back. `seen_catches` and `catches` must return to 0 together, since
    // any difference between them reads as a new hit.
    d = DuelDriver{};
    DuelRecords& r = Records();
    const std::lock_guard lock(r.mutex);
    r.view = {};
    r.banner = {};
    r.ask_now.reset();
    r.ask_teams_now.reset();
    r.candidates_now.clear();
    r.notices.clear();
    r.answers.clear();
    r.propose_teams.clear();
    r.propose_asks.store(0);
    r.cancel_asks.store(0);
    r.catches.store(0);
    r.catches_lethal.store(false);
    r.under_way.store(false);
}

} // namespace Core::Quillmoor::Coop
