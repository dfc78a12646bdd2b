/*
 * Carries the co-op envelopes between the game and the service, on a detached thread that calls
 * StreamTick about every 20 ms. A tick reads datagrams, lets the stream join them into messages,
 * decodes these and files each by its kind, then sends the hellos and the waiting outboxes and
 * flushes the stream to the link. The game thread queues into `outbox` and collects from `inbox`,
 * the kept lists and the Take functions. stream_mutex guards the stream, both queues and the
 * hello's fields and is taken before team_mutex; the lists have mutexes of their own. Reports wait
 * for the hello, which needs a party and a member name.
 */
#include "emulator/core/session/quillmoor_server_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/convert/board_messages.h"
#include "model/convert/world_log_messages.h"
#include "model/party/host_rules.h"
#include "model/rules/enemy_places.h"
#include "model/wire/coop_stream.h"
#include "model/wire/envelope.h"
#include "platform/random.h"

namespace Core::Quillmoor::Coop {

namespace {

// Draws the number that tells one start of the program from another.
u32 DrawRun() {
    u32 word = 0;
    if (!Platform::RandomBytes(&word, sizeof(word))) {
        // No random source: the clocks still tell two runs apart.
        word = static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                std::chrono::system_clock::now().time_since_epoch().count());
    }
    // Setting the lowest bit makes the number odd and so never 0: a drawn 0x10 becomes 0x11.
    return word | 1u;
}

} // namespace

// Drawn once when the program starts and the same until it ends. The stream, the hello and the
// proposals all carry it.
const u32 run = DrawRun();

std::mutex stream_mutex;
// Reports to the service in the order they were queued. They stay here until the hello is out, up
// to kMostOutbox of them.
std::deque<qmcoop::Envelope> outbox;
// Envelopes for the game thread; SessionTick takes them all in one swap.
std::deque<qmcoop::Envelope> inbox;
std::string hello_party;
std::string hello_member;
bool hello_host = true;
// True once the hello was sent on the present stream. Setting it to false makes StreamTick say the
// hello again, and until then the outbox waits.
bool hello_due = false;
std::atomic<bool> invader_link{false};
std::atomic<bool> invader_away{false};
// Tells the game thread that something is waiting without making it take a lock; the session's
// TakeNews reads and clears it.
std::atomic<bool> inbox_news{false};
std::atomic<bool> server_member_reset{false};

// Guards the lobby and team state below. It may be taken while stream_mutex is held, not the other
// way round, and kept_rot_mutex may be taken inside it.
std::mutex team_mutex;
std::string lobby_member;
std::string lobby_name;
bool lobby_playing = false;
// Works like hello_due, but for the lobby hello: true once sent, and cleared to have it sent
// again, for instance after a change of name.
bool lobby_hello_due = false;
std::deque<qmcoop::Envelope> lobby_outbox;
std::string team_party;
bool team_host = false;
bool in_team = false;
std::optional<qmcoop::LobbyState> team_gate;
// The team's rules packed by RulesBits; they count only while in_team is set.
u32 team_rules_bits = 0;
std::optional<qmcoop::TeamWorld> team_world;
bool team_world_due = false;
// Set by FileTeamWorld when the service answers a due request with no world, so that the wait for
// one can end.
bool team_world_taken = false;
std::optional<qmcoop::TeamSession> team_session;
std::set<u32> team_world_blocks;
s64 title_load_ms = 0;
std::atomic<s64> session_host_moved_ms{0};

std::mutex kept_rot_mutex;
std::optional<std::vector<u32>> kept_rot;

std::mutex kept_mutex;
KeptForLater kept_for_later;

namespace {

// Empty until NewServerStream or the first StreamTick makes it.
std::optional<QuillmoorCoop::CoopStream> stream; // stream_mutex
bool outbox_dropped = false;                     // stream_mutex

// Each of the following lists has its own mutex, so that the stream thread can file news without
// stream_mutex and a reader holds up only its own list.
std::mutex enemy_hits_mutex;
std::vector<EnemyHitNews> enemy_hits;
std::mutex enemy_places_mutex;
EnemyPlacesBook enemy_places;
std::mutex altar_records_mutex;
std::vector<AltarRecordNews> altar_records;
std::mutex team_pings_mutex;
std::vector<QuillmoorCoop::TeamPing> team_pings;
std::mutex duel_states_mutex;
std::vector<qmcoop::DuelState> duel_states;
std::mutex owners_mutex;
std::vector<EnemyOwnerEntry> server_owners;
// 0 means that no owners were heard, which HeardEnemyOwners answers with an empty list.
s64 owners_heard_ms = 0;

std::once_flag thread_started;
// Read once, inside StartServerWorld's call_once, so it has an effect only when it is set before
// the first start.
std::atomic<bool> thread_held{false};

// The way datagrams come and go, replaceable through SetStreamLink. A negative number from receive
// means there is nothing more to read.
std::atomic<s32 (*)(void*, u32)> link_receive{&Libraries::Net::ServerCoopReceive};
std::atomic<bool (*)(const void*, u32)> link_send{&Libraries::Net::ServerCoopSend};

// Whether the previous lobby state had a team; it lets FileLobbyState log the rules on joining a
// team even when their bits are unchanged.
bool had_team = false; // team_mutex

// Keeps the newest items: a full list loses its oldest before the new one goes in. The caller must
// hold the mutex of the list.
template <typename List, typename Item>
void KeepLater(List& list, Item item) {
    if (list.size() >= kMostKeptForLater) {
        list.erase(list.begin());
    }
    list.push_back(std::move(item));
}

const HostRules& OwnHostRules() {
    // Parsed and logged on the first call only, so a later change of the environment variable has
    // no effect. An unset variable is parsed as empty text.
    static const HostRules rules = [] {
        const char* text = std::getenv("LARKSPUR_QUILLMOOR_HOST_RULES");
        const HostRules own = ParseHostRules(text == nullptr ? "" : text);
        LOG_INFO("Debug", "Co-op host rules: this launcher's are {}", HostRulesText(own));
        return own;
    }();
    return rules;
}

/// Encodes and queues the envelope on the co-op stream; stream_mutex held.
void SendLocked(const qmcoop::Envelope& envelope, s64 now) {
    // Without a stream the envelope is dropped, not kept.
    if (!stream) {
        return;
    }
    const std::vector<u8> bytes = QuillmoorCoop::EncodeEnvelope(envelope);
    stream->Send(bytes, now);
}

// Packs the rules from the lowest bit up: rot, travel, vote, scale, two bits of tempo, no revive.
// Rot, scale and tempo 2 give 1 + 8 + 32 = 41. RulesOfBits reads the same layout, so the two must
// change together.
u32 RulesBits(const qmcoop::TeamRules& rules) {
    u32 bits = 0;
    bits |= rules.rot() ? 1u : 0u;
    bits |= rules.travel() ? 2u : 0u;
    // A vote means something only where travel is on, so vote without travel leaves its bit clear.
    bits |= rules.travel() && rules.vote() ? 4u : 0u;
    bits |= rules.scale() ? 8u : 0u;
    const int tempo = static_cast<int>(rules.boss_tempo());
    // A tempo other than 1 or 2 is packed as 0, so the field never spills into its neighbour, the
    // no-revive bit.
    bits |= (tempo == 1 || tempo == 2 ? static_cast<u32>(tempo) : 0u) << 4;
    bits |= rules.no_revive() ? 64u : 0u;
    return bits;
}

// The way back from RulesBits: 41 has bits 1, 8 and 32 set, which gives rot, scale and (41 >> 4) &
// 3 = 2 as the tempo.
HostRules RulesOfBits(u32 bits) {
    HostRules rules;
    rules.rot = (bits & 1u) != 0;
    rules.travel = (bits & 2u) != 0;
    rules.vote = (bits & 4u) != 0;
    rules.scale = (bits & 8u) != 0;
    // Two bits carry the tempo; their fourth value is no tempo of ours.
    const u32 tempo = (bits >> 4) & 3u;
    rules.tempo = tempo <= 2 ? static_cast<BossTempo>(tempo) : BossTempo::Vanilla;
    rules.no_revive = (bits & 64u) != 0;
    return rules;
}

// Stores the state under team_mutex and copies the two names out, so that PublishLobbyViews runs
// after the lock is released.
void FileLobbyState(const qmcoop::LobbyState& state) {
    std::string member;
    std::string name;
    {
        const std::lock_guard lock(team_mutex);
        team_gate = state;
        member = lobby_member;
        name = lobby_name;
        in_team = state.has_team();
        if (state.has_team()) {
            const u32 bits = RulesBits(state.team().rules());
            // Logged when the rules changed or the team is new, not for each lobby state that
            // arrives.
            if (bits != team_rules_bits || !had_team) {
                LOG_INFO("Debug", "Co-op host rules: the team's rules are {}", HostRulesText(RulesOfBits(bits)));
            }
            team_rules_bits = bits;
            // The loop's `member` hides the string of the same name outside, which still holds
            // this player's own name for the call below.
            for (const qmcoop::TeamMember& member : state.team().members()) {
                if (member.member() == lobby_member) {
                    const std::lock_guard rot_lock(kept_rot_mutex);
                    // Only this member's own row is taken, and it replaces the whole list. A state
                    // without a team leaves the last list in place.
                    kept_rot = std::vector<u32>(member.rot().begin(), member.rot().end());
                }
            }
        }
        // Set after the comparison above, which needs the value from the state before.
        had_team = state.has_team();
    }
    PublishLobbyViews(state, member, name);
    if (!state.notice().empty()) {
        LOG_WARNING("Debug", "Co-op team lobby: the server refused: {}", state.notice());
    }
}

void FileTeamStart(const qmcoop::Envelope& envelope) {
    const qmcoop::TeamStart& start = envelope.team_start();
    LOG_INFO("Debug", "Co-op team lobby: team {} starts (party {}, host {}, slot {}, world {})", start.team(),
             start.party(), start.host(), start.slot(), start.world());
    // The slot names a file: only the game's own save slots do.
    const s64 slot = static_cast<s32>(start.slot());
    if (slot < 0 || slot >= kSaveSlots) {
        LOG_WARNING("Debug", "Co-op team lobby: a team start for save slot {} (no such slot): dropped",
                    static_cast<s32>(start.slot()));
        return;
    }
    // Written before the start is kept for the game, so whoever takes the start finds the hint
    // file already there. A start that names no world leaves the file as it was.
    if (!start.world().empty()) {
        WriteLineInPlace(TeamWorldHintFile(static_cast<s32>(slot)), start.world());
    }
    const std::lock_guard lock(kept_mutex);
    KeepLater(kept_for_later.team_starts, envelope);
}

// Empty join data is how the service says that a session closed; the closed session is stored as
// well and replaces the open one.
void FileTeamSession(const qmcoop::TeamSession& session, s64 now) {
    if (session.join_data().empty()) {
        LOG_INFO("Debug", "Co-op team join: {}'s session {} closed", session.host(), session.serial());
    } else {
        LOG_INFO("Debug", "Co-op team join: {}'s session {} is open ({} bytes)", session.host(), session.serial(),
                 session.join_data().size());
    }
    const std::lock_guard lock(team_mutex);
    // Counts as a move only when the old and the new session both name a host and the names
    // differ. The first session of all, or one without a host, does not set the time.
    if (team_session && !team_session->host().empty() && !session.host().empty() &&
        team_session->host() != session.host()) {
        LOG_INFO("Debug", "Co-op team join: the session host moved to {}", session.host());
        session_host_moved_ms.store(now);
    }
    team_session = session;
}

void FileTeamWorld(const qmcoop::TeamWorld& world) {
    {
        const std::lock_guard lock(team_mutex);
        team_world = world;
        // Matters only while a request is due: the answer "no world yet" then also counts as
        // taken. A message that does bring a world does not set the mark here.
        if (!world.has_world() && team_world_due) {
            team_world_taken = true;
        }
    }
    LOG_INFO("Debug", "Co-op team world: the server's has {} ({} flags on, version {})",
             world.has_world() ? "a world" : "no world yet", world.flags_size(), world.version());
}

void FileEnemyPlaces(const qmcoop::EnemyPlaces& message, s64 now) {
    // The first places one round sends; those with a coordinate or facing
    // that is not a finite number are left out.
    QuillmoorCoop::EnemyPlacesReport report = QuillmoorCoop::EnemyPlacesOf(message);
    std::optional<std::vector<EnemyPlace>> sound = SoundEnemyPlaces(report.places);
    // No usable list means the message is dropped and the places heard before stay.
    if (!sound) {
        return;
    }
    const std::lock_guard lock(enemy_places_mutex);
    enemy_places.Heard(report.map, std::move(*sound), now);
}

// Replaces the owner list as a whole and notes the time, from which HeardEnemyOwners works out its
// age. The message is converted before the lock is taken.
void TakeOwners(const qmcoop::EnemyOwners& owners, s64 now) {
    std::vector<EnemyOwnerEntry> list = QuillmoorCoop::EnemyOwnersOf(owners);
    const std::lock_guard lock(owners_mutex);
    server_owners = std::move(list);
    owners_heard_ms = now;
}

/// Files one decoded envelope by its body kind. Board kinds are collected for
/// the hand-over, and the kinds of the game thread's inbox for one short hold
/// of stream_mutex.
void File(qmcoop::Envelope envelope, s64 now, std::vector<qmcoop::Envelope>& boards,
          std::vector<qmcoop::Envelope>& to_inbox) {
    using Body = qmcoop::Envelope::BodyCase;
    // Runs without stream_mutex. A kind with its own list or taker is finished here, boards wait
    // until after the sending, and whatever is not named goes to the game thread's inbox.
    switch (envelope.body_case()) {
    case Body::kLobbyState:
        FileLobbyState(envelope.lobby_state());
        return;
    case Body::kTeamStart:
        FileTeamStart(envelope);
        return;
    case Body::kTeamWorld:
        FileTeamWorld(envelope.team_world());
        return;
    case Body::kTeamSession:
        FileTeamSession(envelope.team_session(), now);
        return;
    case Body::kResumeAt: {
        const qmcoop::ResumeAt& at = envelope.resume_at();
        LOG_INFO("Debug", "Co-op team world: the server has this member last on map {:#x} at ({}, {}, {})", at.map(),
                 at.position().x(), at.position().y(), at.position().z());
        KeepServerResumePoint(QuillmoorCoop::ResumeAtOf(at));
        return;
    }
    case Body::kLoadProgress: {
        const std::lock_guard lock(kept_mutex);
        KeepLater(kept_for_later.lobby_kinds, std::move(envelope));
        return;
    }
    case Body::kInvasionNotice:
    case Body::kInvaderJoined:
    case Body::kInvasionEnd:
        FileInvasionMessage(envelope, now);
        return;
    case Body::kInvasionStart:
        // The owners an invasion brings are taken only by a trip that waits for it.
        if (FileInvasionMessage(envelope, now)) {
            TakeOwners(envelope.invasion_start().enemy_owners(), now);
        }
        return;
    case Body::kEnemyHit: {
        QuillmoorCoop::EnemyHitReport hit = QuillmoorCoop::EnemyHitOf(envelope.enemy_hit());
        {
            const std::lock_guard lock(enemy_hits_mutex);
            // A full list refuses the new hit and keeps the older ones, the opposite of KeepLater.
            if (enemy_hits.size() < kMostEnemyHits) {
                enemy_hits.push_back({hit.map, hit.enemy, hit.hp_left, hit.max_hp, std::move(hit.member)});
            }
        }
        // Hits do not pass through the inbox, but they raise the same mark so that the game thread
        // comes to look for them.
        inbox_news.store(true);
        return;
    }
    case Body::kPing: {
        const std::lock_guard lock(team_pings_mutex);
        if (team_pings.size() < kMostTeamPings) {
            team_pings.push_back(QuillmoorCoop::PingOf(envelope.ping()));
        }
        return;
    }
    case Body::kAltarRecord: {
        const qmcoop::AltarRecord& record = envelope.altar_record();
        if (record.record().size() != kAltarRecordBytes) {
            // A record that is not whole is never written into the game.
            const std::string& bytes = record.record();
            std::array<u8, 8> head{};
            // Copies at most 8 bytes; for a shorter record the rest of `head` stays 0, so the log
            // line can print all eight.
            std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
            LOG_WARNING("Debug",
                        "Quillmoor team altar: {}'s record for altar {} names no dungeon ({:02X} {:02X} {:02X} {:02X}, "
                        "channel {}); left out",
                        record.member(), static_cast<s32>(record.altar()), head[0], head[1], head[2], head[3],
                        (u32{head[4]} << 24) | (u32{head[5]} << 16) | (u32{head[6]} << 8) | head[7]);
            return;
        }
        const std::lock_guard lock(altar_records_mutex);
        if (altar_records.size() < kMostAltarRecords) {
            altar_records.push_back({static_cast<s32>(record.altar()),
                                     std::vector<u8>(record.record().begin(), record.record().end()),
                                     record.member()});
        }
        return;
    }
    case Body::kTeamTravel: {
        const std::lock_guard lock(kept_mutex);
        // Travels are kept with the newest winning, so a list that nobody reads does not grow
        // without end.
        KeepLater(kept_for_later.travels, envelope.team_travel());
        return;
    }
    case Body::kDuelState: {
        const std::lock_guard lock(duel_states_mutex);
        if (duel_states.size() < kMostDuelStates) {
            duel_states.push_back(envelope.duel_state());
        }
        return;
    }
    case Body::kEnemyPlaces:
        FileEnemyPlaces(envelope.enemy_places(), now);
        return;
    case Body::kTradeOffer:
    case Body::kTradeStatus:
    case Body::kTradeAsk:
    case Body::kTradeAnswer:
    case Body::kTradeCancel:
    case Body::kTradeClosed:
    case Body::kTradeGrant:
    case Body::kTradeGranted:
        TakeServerTrade(std::move(envelope));
        return;
    case Body::kMapBoard:
    case Body::kRestBoard:
    case Body::kTrophies:
    case Body::kEchoes:
    case Body::kVitalsBoard:
    case Body::kPortrait:
    case Body::kEnemyOwners:
        // Only collected here. StreamTick hands the boards over after its sending step, when it
        // holds no lock.
        boards.push_back(std::move(envelope));
        return;
    default:
        // The kinds SessionTick handles, entries, snapshot and welcome, arrive by this way.
        to_inbox.push_back(std::move(envelope));
        return;
    }
}

/// The rows of a board the game can use: a named member once, a row `usable`
/// takes, at most the party's four.
template <typename Row, typename Name, typename Usable>
std::vector<Row> UsableBoardRows(std::vector<Row> rows, Name name, Usable usable) {
    std::vector<Row> board;
    for (Row& row : rows) {
        // Compares with the rows already kept, not with all rows seen. Of two rows for one member
        // the first usable one stays, so an unusable row does not shut out a good one that
        // follows.
        const bool named = !name(row).empty() && std::none_of(board.begin(), board.end(), [&](const Row& kept) {
            return name(kept) == name(row);
        });
        if (board.size() < kBoardRowsMost && named && usable(row)) {
            board.push_back(std::move(row));
        }
    }
    return board;
}

/// The map board's rows on a usable map (or none).
std::vector<MemberMap> MapBoardRows(const qmcoop::MapBoard& message) {
    // Map 0 stays in the board, because "on no map" is news about a member too; any other value
    // must be a usable packed map.
    return UsableBoardRows(
        QuillmoorCoop::MapBoardOf(message), [](const MemberMap& row) -> const std::string& { return row.name; },
        [](const MemberMap& row) { return row.map == 0 || IsUsablePackedMap(row.map); });
}

/// The rest board's rows at a lamp of 0 (none) or above.
std::vector<LampRest> RestBoardRows(const qmcoop::RestBoard& message) {
    return UsableBoardRows(
        QuillmoorCoop::RestBoardOf(message), [](const LampRest& row) -> const std::string& { return row.member; },
        [](const LampRest& row) { return row.lamp >= 0; });
}

// Called without stream_mutex, so a taker may queue an envelope of its own.
void HandOverBoard(const qmcoop::Envelope& envelope, s64 now) {
    using Body = qmcoop::Envelope::BodyCase;
    switch (envelope.body_case()) {
    case Body::kMapBoard:
        TakeServerMapBoard(MapBoardRows(envelope.map_board()));
        return;
    case Body::kRestBoard:
        TakeServerRestBoard(RestBoardRows(envelope.rest_board()));
        return;
    case Body::kTrophies:
        ReadTrophyBoard(QuillmoorCoop::TrophiesOf(envelope.trophies()));
        return;
    case Body::kEchoes:
        TakeServerEchoes(QuillmoorCoop::EchoesOf(envelope.echoes()));
        return;
    case Body::kVitalsBoard:
        TakeServerVitals(QuillmoorCoop::VitalsBoardOf(envelope.vitals_board()));
        return;
    case Body::kPortrait: {
        const qmcoop::Portrait& portrait = envelope.portrait();
        // The span points into the envelope's own bytes and is good only during this call; the
        // taker has to copy what it keeps.
        TakeServerPortrait(portrait.member(), portrait.id(),
                           std::span<const u8>(reinterpret_cast<const u8*>(portrait.picture().data()),
                                               portrait.picture().size()));
        return;
    }
    case Body::kEnemyOwners:
        TakeOwners(envelope.enemy_owners(), now);
        return;
    default:
        return;
    }
}

/// Sends only the newest map and the newest vitals report of the outbox, then
/// drops those two kinds: a linked invader without a hello has no use for
/// older positions, while everything else waits for the hello in order.
void SendInvaderReportsLocked(s64 now) {
    using Body = qmcoop::Envelope::BodyCase;
    // These point into the outbox, which must not change before both have been sent; the erase
    // therefore comes last.
    const qmcoop::Envelope* newest_map = nullptr;
    const qmcoop::Envelope* newest_vitals = nullptr;
    for (const qmcoop::Envelope& envelope : outbox) {
        if (envelope.body_case() == Body::kMap) {
            newest_map = &envelope;
        } else if (envelope.body_case() == Body::kVitals) {
            newest_vitals = &envelope;
        }
    }
    // The map goes before the vitals, whatever their order in the outbox was.
    if (newest_map != nullptr) {
        SendLocked(*newest_map, now);
    }
    if (newest_vitals != nullptr) {
        SendLocked(*newest_vitals, now);
    }
    std::erase_if(outbox, [](const qmcoop::Envelope& envelope) {
        return envelope.body_case() == Body::kMap || envelope.body_case() == Body::kVitals;
    });
}

// Hands the reports over in the order they were queued. After this the stream holds them, and a
// later restart cannot take them from the outbox again.
void SendOutboxLocked(s64 now) {
    for (const qmcoop::Envelope& envelope : outbox) {
        SendLocked(envelope, now);
    }
    outbox.clear();
}

} // namespace

// The team's rules win while this member is in a team. The lock is released before the launcher's
// own rules are asked for, since their first use parses and logs them.
HostRules TeamOrOwnHostRules() {
    {
        const std::lock_guard lock(team_mutex);
        if (in_team) {
            return RulesOfBits(team_rules_bits);
        }
    }
    return OwnHostRules();
}

void SetStreamLink(StreamLink link) {
    // A null function brings back the network library's own, so an empty StreamLink undoes an
    // earlier replacement.
    link_receive.store(link.receive != nullptr ? link.receive : &Libraries::Net::ServerCoopReceive);
    link_send.store(link.send != nullptr ? link.send : &Libraries::Net::ServerCoopSend);
}

void NewServerStream() {
    const std::string id = LocalOnlineId();
    const std::lock_guard lock(stream_mutex);
    // emplace destroys a stream that is already there, along with whatever it had not sent yet.
    stream.emplace(id, run);
}

void StartServerWorld() {
    // Later calls return at once, and callers that arrive during the first one wait until the
    // stream exists.
    std::call_once(thread_started, [] {
        NewServerStream();
        if (thread_held.load()) {
            return;
        }
        // The thread is detached and its loop has no end, so it runs until the program does. The
        // 20 ms are a pause between ticks, not a fixed beat: a tick of 5 ms makes it 25.
        std::thread([] {
            for (;;) {
                StreamTick(SteadyMilliseconds());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
        LOG_INFO("Debug", "Co-op server world: on, LarkNet keeps the party's world (run {:#x})", run);
    });
}

void HoldStreamThread() {
    // The flag must be set first: StartServerWorld reads it once, and a thread that has started is
    // not stopped by it.
    thread_held.store(true);
    StartServerWorld();
}

void StreamTick(s64 now) {
    // 1. Receive: a datagram longer than the buffer would reach the stream cut.
    std::vector<std::vector<u8>> datagrams;
    {
        auto receive = link_receive.load();
        // The extra byte makes a datagram that is too long show itself: a read that fills the
        // buffer gives kStreamDatagramBytes + 1, which the check below skips, while one of exactly
        // the allowed length passes.
        std::vector<u8> buffer(kStreamDatagramBytes + 1);
        // The limit keeps a flood of datagrams from holding the tick here; the rest is read in the
        // next one.
        for (int i = 0; i < kStreamDatagramsPerTick; ++i) {
            const s32 n = receive(buffer.data(), static_cast<u32>(buffer.size()));
            if (n < 0) {
                break;
            }
            if (static_cast<u32>(n) > kStreamDatagramBytes) {
                continue; // cut: what is left of it would only corrupt the stream
            }
            datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    }

    // The stream joins the messages under stream_mutex; decoding and filing
    // run without it, so a sender's Queue waits only for the joining.
    std::vector<std::vector<u8>> messages;
    bool restarted = false;
    {
        const std::lock_guard lock(stream_mutex);
        if (!stream) {
            // Only for a tick that runs before NewServerStream; the stream then has an empty id
            // until a new one replaces it.
            stream.emplace(std::string{}, run);
        }
        for (const std::vector<u8>& datagram : datagrams) {
            for (std::vector<u8>& message : stream->Receive(datagram, now)) {
                messages.push_back(std::move(message));
            }
        }
        // Asked after all the datagrams of the tick went in. Clearing the mark before the sending
        // step lets the new hello go out in this same tick.
        restarted = stream->TakeRestarted();
        if (restarted) {
            hello_due = false;
        }
    }
    std::vector<qmcoop::Envelope> boards;
    std::vector<qmcoop::Envelope> to_inbox;
    for (const std::vector<u8>& message : messages) {
        std::optional<qmcoop::Envelope> envelope = QuillmoorCoop::DecodeEnvelope(message);
        if (envelope) {
            File(std::move(*envelope), now, boards, to_inbox);
        } else {
            // A body that does not decode (a board among them) goes whole.
            LOG_DEBUG("Debug", "Co-op server world: a message of {} bytes from LarkNet did not decode; dropped",
                      message.size());
        }
    }

    std::vector<std::vector<u8>> to_send;
    {
        const std::lock_guard lock(stream_mutex);
        // The mark is raised after the envelopes are in the inbox, so a reader who sees it also
        // finds them.
        if (!to_inbox.empty()) {
            for (qmcoop::Envelope& envelope : to_inbox) {
                inbox.push_back(std::move(envelope));
            }
            inbox_news.store(true);
        }
        {
            // Nested inside stream_mutex because the lobby's envelopes go through the same stream;
            // this sets the lock order for the rest of the code.
            const std::lock_guard team_lock(team_mutex);
            if (restarted) {
                lobby_hello_due = false;
            }
            // Without a member name there is nobody to announce, so the lobby outbox waits.
            if (!lobby_member.empty()) {
                // The lobby hello goes first, the launcher's own rules follow, and then the
                // waiting lobby envelopes, so the service knows the sender before it reads a
                // request. After a restart all of this is said again.
                if (!lobby_hello_due) {
                    lobby_hello_due = true;
                    qmcoop::Envelope hello;
                    qmcoop::LobbyHello* body = hello.mutable_lobby_hello();
                    body->set_protocol(kServerProtocol);
                    body->set_member(lobby_member);
                    body->set_name(lobby_name);
                    body->set_playing(lobby_playing);
                    SendLocked(hello, now);
                    const HostRules& own = OwnHostRules();
                    qmcoop::Envelope request;
                    qmcoop::TeamRequest* ask = request.mutable_team_request();
                    ask->set_action(qmcoop::TeamRequest::RULES);
                    qmcoop::TeamRules* rules = ask->mutable_rules();
                    rules->set_rot(own.rot);
                    rules->set_travel(own.travel);
                    rules->set_vote(own.vote);
                    rules->set_scale(own.scale);
                    rules->set_boss_tempo(static_cast<qmcoop::BossTempo>(own.tempo));
                    rules->set_no_revive(own.no_revive);
                    SendLocked(request, now);
                }
                for (const qmcoop::Envelope& envelope : lobby_outbox) {
                    SendLocked(envelope, now);
                }
                lobby_outbox.clear();
            }
        }
        // Three cases: the hello is out and the reports follow, the hello can be said now and the
        // reports go right behind it, or it cannot and a linked invader sends just its newest map
        // and vitals. Otherwise the outbox keeps waiting.
        if (hello_due) {
            SendOutboxLocked(now);
        } else if (!hello_party.empty() && !hello_member.empty()) {
            // A party and a member name are both needed, since the hello carries both.
            hello_due = true;
            qmcoop::Envelope hello;
            qmcoop::Hello* body = hello.mutable_hello();
            body->set_protocol(kServerProtocol);
            body->set_party(hello_party);
            body->set_member(hello_member);
            body->set_run(run);
            body->set_host(hello_host);
            body->set_trades(true);
            SendLocked(hello, now);
            SendOutboxLocked(now);
        } else if (invader_link.load()) {
            SendInvaderReportsLocked(now);
        }
        // Comes after all the SendLocked calls, so that the hello and its reports can leave in
        // this tick rather than the next. The datagrams are copied out and sent after the lock is
        // gone.
        to_send = stream->Flush(now);
    }

    // Done without a lock held, because takers lock for themselves and one that queued an answer
    // would otherwise wait for stream_mutex forever.
    for (const qmcoop::Envelope& envelope : boards) {
        HandOverBoard(envelope, now);
    }
    if (restarted) {
        LOG_WARNING("Debug", "Co-op server world: LarkNet started over (or lost this game): saying hello again");
        Trace("srvworld", {{"event", "restarted"}});
    }
    auto send = link_send.load();
    for (const std::vector<u8>& datagram : to_send) {
        send(datagram.data(), static_cast<u32>(datagram.size()));
    }
}

// Always accepts the new envelope; when the outbox is full the oldest one makes room. Use
// QueueServerWorldIfRoom where no other report may be lost.
void QueueServerWorld(qmcoop::Envelope envelope) {
    bool first_drop = false;
    {
        const std::lock_guard lock(stream_mutex);
        if (outbox.size() >= kMostOutbox) {
            // No hello can go out (no party or member name yet): the oldest
            // report gives way, so a game that never joins does not grow
            // without end.
            outbox.pop_front();
            // True for the first loss only, so the warning appears once and not with each dropped
            // report. It is logged after the lock is released.
            first_drop = !outbox_dropped;
            outbox_dropped = true;
        }
        outbox.push_back(std::move(envelope));
    }
    if (first_drop) {
        LOG_WARNING("Debug", "Co-op server world: {} reports wait for the hello; the oldest now give way",
                    kMostOutbox);
    }
}

// Gives false instead of dropping an older report, when there is no stream or no room. The
// envelope was passed by value, so a caller who wants to try again must still have its own copy.
bool QueueServerWorldIfRoom(qmcoop::Envelope envelope) {
    const std::lock_guard lock(stream_mutex);
    if (!stream.has_value() || outbox.size() >= kMostOutbox) {
        return false;
    }
    outbox.push_back(std::move(envelope));
    return true;
}

void RequestServerHello() {
    const std::lock_guard lock(stream_mutex);
    // The next StreamTick says the hello, provided the party and the member are named; until then
    // the reports wait in the outbox.
    hello_due = false;
}

// ---- Takers ----------------------------------------------------------------------

std::vector<EnemyHitNews> TakeEnemyHits() {
    const std::lock_guard lock(enemy_hits_mutex);
    // Hands over the list and leaves an empty one, so each hit is given out once. The three
    // functions that follow work the same way.
    return std::exchange(enemy_hits, {});
}

std::vector<QuillmoorCoop::TeamPing> TakeTeamPings() {
    const std::lock_guard lock(team_pings_mutex);
    return std::exchange(team_pings, {});
}

std::vector<qmcoop::DuelState> TakeDuelStates() {
    const std::lock_guard lock(duel_states_mutex);
    return std::exchange(duel_states, {});
}

std::vector<AltarRecordNews> TakeAltarRecords() {
    const std::lock_guard lock(altar_records_mutex);
    return std::exchange(altar_records, {});
}

std::vector<EnemyPlace> HeardEnemyPlaces(u32 map) {
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(enemy_places_mutex);
    return enemy_places.Take(map, now);
}

void DropEnemyPlaces(u32 map) {
    const std::lock_guard lock(enemy_places_mutex);
    enemy_places.Drop(map);
}

void ForgetHeardEnemyPlaces() {
    const std::lock_guard lock(enemy_places_mutex);
    enemy_places.Clear();
}

std::vector<EnemyOwnerEntry> HeardEnemyOwners(s64 now) {
    const std::lock_guard lock(owners_mutex);
    if (owners_heard_ms == 0) {
        return {};
    }
    // Owners heard at 10000 ms are still given at 13000 ms and no longer at 13001. While this
    // player is away as an invader, the age does not matter.
    if (now - owners_heard_ms > 3000 && !invader_away.load()) {
        return {};
    }
    return server_owners;
}

bool Invading() {
    return invader_away.load();
}

// The time is cleared as well, because 0 is what marks the list as never heard.
void ForgetServerEnemyOwners() {
    const std::lock_guard lock(owners_mutex);
    server_owners.clear();
    owners_heard_ms = 0;
}

void ResetStreamStateForTest() {
    {
        const std::lock_guard lock(stream_mutex);
        outbox.clear();
        inbox.clear();
        hello_party.clear();
        hello_member.clear();
        hello_host = true;
        hello_due = false;
        // Replaces the stream so that nothing half received or unsent passes from one test to the
        // next. The run number stays the same.
        stream.emplace(LocalOnlineId(), run);
    }
    invader_link.store(false);
    invader_away.store(false);
    inbox_news.store(false);
    server_member_reset.store(false);
    {
        const std::lock_guard lock(team_mutex);
        lobby_member.clear();
        lobby_name.clear();
        lobby_playing = false;
        lobby_hello_due = false;
        lobby_outbox.clear();
        team_party.clear();
        team_host = false;
        in_team = false;
        had_team = false;
        team_gate.reset();
        team_rules_bits = 0;
        team_world.reset();
        team_world_due = false;
        team_world_taken = false;
        team_session.reset();
        team_world_blocks.clear();
        title_load_ms = 0;
    }
    session_host_moved_ms.store(0);
    {
        const std::lock_guard lock(kept_rot_mutex);
        kept_rot.reset();
    }
    {
        const std::lock_guard lock(kept_mutex);
        kept_for_later = {};
    }
    // The returned lists are thrown away; the calls serve to empty them under their own locks.
    TakeEnemyHits();
    TakeTeamPings();
    TakeDuelStates();
    TakeAltarRecords();
    ForgetHeardEnemyPlaces();
    {
        const std::lock_guard lock(owners_mutex);
        server_owners.clear();
        owners_heard_ms = 0;
    }
}

} // namespace Core::Quillmoor::Coop
