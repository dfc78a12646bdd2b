#pragma once

// The co-op session over the online service: the outbox that the senders
// fill, the stream thread that every 20 ms takes the service's datagrams from
// the server link, joins them through the co-op stream, files each envelope by
// its body kind and sends the hellos and the outbox back, and the game-thread
// tick that applies the service's welcome, world-log batches and snapshots to
// this game's member of the party's log. The program's `ServerWorld` is this
// session unless a test installs another.
//
// Included by the session's own files and their tests only: it brings the
// qmcoop schema in.

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/convert/team_ping.h"
#include "model/party/altar_records.h"
#include "model/party/host_rules.h"
#include "model/coop/world_log.h"
#include "model/rules/board_records.h"
#include "model/rules/enemy_records.h"
#include "model/rules/vitals.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor::Coop {

/// Every hello and lobby hello carries this protocol number.
inline constexpr u32 kServerProtocol = 8;
/// Most datagrams one stream tick takes, and the most bytes one may hold.
inline constexpr int kStreamDatagramsPerTick = 512;
inline constexpr u32 kStreamDatagramBytes = 4096;
inline constexpr std::size_t kMostEnemyHits = 256;
inline constexpr std::size_t kMostAltarRecords = 16;
inline constexpr std::size_t kMostTeamPings = 64;
inline constexpr std::size_t kMostDuelStates = 64;
/// Most envelopes the outbox holds while no hello can go out; past it the oldest goes.
inline constexpr std::size_t kMostOutbox = 8192;
/// Save slots of the game: 0 to 9.
inline constexpr s32 kSaveSlots = 10;

/// An altar record of another member.
struct AltarRecordNews {
    s32 altar = 0;
    std::vector<u8> record;
    std::string member;
    bool operator==(const AltarRecordNews&) const = default;
};

/// The server link the stream thread talks over: the peer transport's kind-7
/// stream unless a test names another.
struct StreamLink {
    /// Bytes of the oldest datagram waiting (at most len are copied), -1 when none.
    s32 (*receive)(void* buf, u32 len) = nullptr;
    bool (*send)(const void* data, u32 len) = nullptr;
};
void SetStreamLink(StreamLink link);

/// This process's run number: drawn once from the system's random source, odd.
extern const u32 run;

// ---- Stream state (stream_mutex) -------------------------------------------
extern std::mutex stream_mutex;
extern std::deque<qmcoop::Envelope> outbox;
extern std::deque<qmcoop::Envelope> inbox;
extern std::string hello_party;
extern std::string hello_member;
/// This game is not a party guest, as the game thread last saw it (the role
/// is game state, so the stream thread never reads it itself).
extern bool hello_host;
extern bool hello_due;
/// Linked to a party as an invader; written on the game thread, read by the stream thread.
extern std::atomic<bool> invader_link;
/// Away invading another world.
extern std::atomic<bool> invader_away;
extern std::atomic<bool> inbox_news;
/// The world-log member is reset at the next game-thread tick.
extern std::atomic<bool> server_member_reset;

// ---- Team state (team_mutex), the least of it the session needs ------------
extern std::mutex team_mutex;
extern std::string lobby_member;
extern std::string lobby_name;
extern bool lobby_playing;
extern bool lobby_hello_due;
extern std::deque<qmcoop::Envelope> lobby_outbox;
/// The party the team plays in; the hello carries it.
extern std::string team_party;
extern bool team_host;
extern bool in_team;
extern std::optional<qmcoop::LobbyState> team_gate;
extern u32 team_rules_bits;
extern std::optional<qmcoop::TeamWorld> team_world;
extern bool team_world_due;
extern bool team_world_taken;
extern std::optional<qmcoop::TeamSession> team_session;
/// Block numbers already taken from the team's world in this play.
extern std::set<u32> team_world_blocks;
/// When the title load began (0: none).
extern s64 title_load_ms;
/// When the team session's host last moved (0: never); any thread.
extern std::atomic<s64> session_host_moved_ms;

/// The rules of the team this game is in, else this game's own
/// (LARKSPUR_QUILLMOOR_HOST_RULES).
HostRules TeamOrOwnHostRules();

/// Kept rot penalties of this member (kept_rot_mutex).
extern std::mutex kept_rot_mutex;
extern std::optional<std::vector<u32>> kept_rot;

/// What the stream filed for takers that later features own: each keeps what
/// it gets, oldest first, under `kept_mutex`.
struct KeptForLater {
    std::vector<qmcoop::Envelope> trades;
    std::vector<qmcoop::Envelope> team_starts;
    std::vector<qmcoop::Envelope> lobby_kinds; ///< load progress, resume, invasion kinds
    std::vector<qmcoop::TeamTravel> travels;
    std::optional<std::vector<LampRest>> rest_board;
    std::optional<std::vector<s32>> trophies;
    std::optional<std::vector<KillEchoes>> echoes;
    std::vector<qmcoop::Portrait> portraits;
};
extern std::mutex kept_mutex;
extern KeptForLater kept_for_later;
/// Most envelopes each list of `KeptForLater` holds; past it the oldest goes.
inline constexpr std::size_t kMostKeptForLater = 256;

// ---- The stream ---------------------------------------------------------------

/// Starts the stream thread once per process.
void StartServerWorld();
/// Marks the stream thread as started without starting it: the caller runs
/// `StreamTick` itself (tests on their own clock).
void HoldStreamThread();
/// One pass of the stream thread at `now`.
void StreamTick(s64 now);
/// Creates the co-op stream anew from (`LocalOnlineId`, `run`).
void NewServerStream();
/// Under stream_mutex, appends the envelope to the outbox.
void QueueServerWorld(qmcoop::Envelope envelope);
/// The same for an envelope that must not be dropped: refused (false,
/// nothing queued) while there is no stream or the outbox is at its cap.
bool QueueServerWorldIfRoom(qmcoop::Envelope envelope);
/// The hello goes out again at the next stream tick.
void RequestServerHello();

// ---- The game thread's side ----------------------------------------------------

/// The session's tick (the program's `TickServerWorld`).
ServerWorldKills SessionTick(const std::map<u32, std::set<u32>>& kills, bool propose, s64 now);
/// The member's log, applied sequence and kill proposals made so far (member_mutex).
struct MemberView {
    u64 log = 0;
    u64 seq = 0;
    u32 proposals = 0;
    bool fresh = false;
};
MemberView ServerMemberView(s64 now);

// ---- Senders ---------------------------------------------------------------------

void SendLifecycle(qmcoop::Lifecycle_Event event, u32 map);
void SendEnemyPlaces(u32 map, std::span<const EnemyPlace> places);
void SendEnemyHit(u32 map, u32 handle, s32 hp, s32 fourth);
void SendTeamPing(const QuillmoorCoop::TeamPing& ping);
void SendTeamTravel(const qmcoop::TeamTravel& travel);
void SendDuelRequest(qmcoop::DuelRequest_Action action, u32 duel, u32 map,
                     std::span<const std::pair<std::string, u32>> picks);
void SendAltarRecord(u32 altar, std::span<const u8> record);
void ShowToServer(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
void MapStateToServer(u32 map, std::span<const u8> state);
/// The repeat-ruled return point (points below 1 are ignored).
void SendReturnPointToServer(s32 point, u32 map);
void FlagsToServer(std::span<const std::pair<s32, bool>> flags);
void HpToServer(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force);
void SendServerMap(u32 map);
void SendServerRest(s32 lamp, std::optional<std::array<float, 3>> position);
void SendServerTrophies(std::span<const s32> ids);
void SendServerEchoes(std::span<const KillEchoes> echoes);
void SendServerVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> revive_hits);
void SendServerPortrait(u32 value, std::span<const u8> image);
void SendServerCharacterSheet();
void NoteSaveEdit();
/// A save file was opened at now: the character name is read again 3000 ms later.
void NoteSaveOpenedForNameAt(s64 now);

// ---- Game-thread steps -----------------------------------------------------------

/// Every 2000 ms, once the name can be read: this character's name for the
/// lobby hello and the character files, when it changed.
void NoteCharacterName(s64 now);
/// The name and "\n" into the slot's character file (the last character's for -1).
void WriteCharacterName(s32 slot, std::string_view name);
/// Whether the service's welcome allowed trades (a refusal allows none).
void TakeServerTradeWelcome(bool trades);
bool ServerTradesAllowed();
/// Whether the service's last accepted welcome named a world log of the party
/// (a log epoch above 0); true before the first.
bool ServerKeepsWorldLog();

// ---- Takers ----------------------------------------------------------------------

std::vector<EnemyHitNews> TakeEnemyHits();
std::vector<QuillmoorCoop::TeamPing> TakeTeamPings();
std::vector<qmcoop::DuelState> TakeDuelStates();
std::vector<AltarRecordNews> TakeAltarRecords();
std::vector<EnemyPlace> HeardEnemyPlaces(u32 map);
void DropEnemyPlaces(u32 map);
void ForgetHeardEnemyPlaces();
/// The owners last heard; empty when none, or 3000 ms old while not away invading.
std::vector<EnemyOwnerEntry> HeardEnemyOwners(s64 now);
bool Invading();
/// Forgets the enemy owners the service assigned (the invader's way home).
void ForgetServerEnemyOwners();

/// Puts every stream, team and report state back to its start (tests).
void ResetServerWorldForTest();
/// The stream and team part of it.
void ResetStreamStateForTest();

} // namespace Core::Quillmoor::Coop
