#pragma once

// What the game side's enemy, kill and world-log units use of the co-op
// session over the online service: the party's log kept by the service, its
// enemy owner list, the members' map board, this game's board name, the
// inboxes of peer frames and the few messages these units send, and the
// switches of server-side enemy ownership and team mode. The session itself
// is a `ServerWorld`: the program's own is the session over the online
// service (`SessionWorld`) unless a test installs another; the base class
// answers "nothing heard" and sends nothing.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"
#include "model/rules/board_records.h"
#include "model/party/host_rules.h"
#include "model/rules/enemy_records.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor::Coop {

/// What one step of the service's party log gave back.
struct ServerWorldKills {
    std::unordered_set<u32> kills;                     ///< handles the party's log holds as killed
    bool after_wipe = false;                           ///< the log restarted after a party wipe
    std::vector<QuillmoorCoop::WorldLogEntry> entries; ///< log entries taken in this step
    QuillmoorCoop::WorldLogReturnPoint return_point;   ///< the host's return point
    bool fresh = false;                                ///< in step with the log and heard within 3000 ms
};

/// A room peer's address as the peer transport names it.
struct PeerAddress {
    u32 address = 0; ///< IPv4, host order
    u16 port = 0;
    bool operator==(const PeerAddress&) const = default;
};

/// A co-op frame received from a room peer: its type byte, payload (the whole
/// datagram for direct damage), address, and the online id or board name the
/// sender is known by (each empty when unknown; the dispatcher then takes the
/// name the peer's first hello bound to its address).
struct PeerFrame {
    u8 type = 0;
    std::vector<u8> payload;
    PeerAddress from;
    std::string online_id;
    std::string member;
};

/// An enemy hit of another member, as the service passed it on.
struct EnemyHitNews {
    u32 map = 0;
    u32 enemy = 0;
    s32 hp = 0;
    s32 fourth = 0;
    std::string member;
    bool operator==(const EnemyHitNews&) const = default;
};

/// The session over the online service, as these units see it.
class ServerWorld {
public:
    virtual ~ServerWorld() = default;

    /// Queues this member's standing kills as a proposal when `propose`, and
    /// applies what the service sent.
    virtual ServerWorldKills Tick(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms);
    /// The enemy owner list; empty when none was heard lately.
    virtual std::vector<EnemyOwnerEntry> EnemyOwners(s64 now_ms);
    virtual void ReturnPoint(s32 lamp, u32 map);
    /// Peer frames received since the last call, oldest first.
    virtual std::vector<PeerFrame> TakePeerFrames();
    /// Whether the service's world changed since the last call.
    virtual bool TakeNews();
    virtual void SendHello();
    virtual void TickPortraits();
    virtual void ForgetEnemyPlaces();
    /// The party host's peer address: the owner of the matching room this
    /// game is in; none while this game owns its room or is in none.
    virtual std::optional<PeerAddress> HostPeer();
    /// This game owns its matching room; and that room lists another member
    /// than this game and its previous owner (team join).
    virtual bool OwnsItsRoom();
    virtual bool OwnedRoomHasOthers();
    /// The host's map from its last posted map state, when known.
    virtual std::optional<u32> HostMap();
    /// Sends this member's vitals and revive totals to the party.
    virtual void PostVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> totals);
    /// The team's death mode, 0 outside a team; 1 makes every caught lethal hit a spectate.
    virtual s32 TeamDeathMode();
    /// The host rules in force: the team's from the service, else this game's own.
    virtual HostRules ActiveHostRules();
    /// The board name of the invader now in this world, empty when none.
    virtual std::string InvaderInWorld();
    /// Tells the service that this member's map was wiped.
    virtual void MapWipe(u32 map);
    /// Proposes this member's enemy HP report to the party's log.
    virtual void PostHp(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force);
    /// The HP reports the party's log holds, by report key.
    virtual QuillmoorCoop::WorldLogHpTable HpReports();
    /// Tells the party of this player's hit on an enemy.
    virtual void PostEnemyHit(u32 map, u32 handle, s32 hp, s32 max_hp);
    /// The other members' hits heard since the last call, oldest first.
    virtual std::vector<EnemyHitNews> TakeHitNews();
    /// Puts the host's shown characters of the map on the party's log.
    virtual void PostShown(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
    /// The host's shown characters the party's log holds; absent when none.
    virtual std::optional<QuillmoorCoop::WorldLogShown> Shown();
    /// Queues the map's enemy places to the party (the map's owner sends them).
    virtual void PostEnemyPlaces(u32 map, std::span<const EnemyPlace> places);
    /// The places the map's last owner sent, when younger than 10000 ms.
    virtual std::vector<EnemyPlace> HeardPlaces(u32 map);
    /// Forgets the map's heard places, so that they are applied once.
    virtual void DropHeardPlaces(u32 map);
    /// Whether the service keeps a world log for the party (its welcome named
    /// one); true until a welcome says otherwise.
    virtual bool KeepsWorldLog();
};

/// The installed session; null puts the program's own back.
void SetServerWorld(ServerWorld* world);
ServerWorld& TheServerWorld();
/// The program's own: the session over the online service.
ServerWorld& SessionWorld();

/// Server-side enemy ownership and team mode: always on, and every caller
/// takes the branch for "on".
bool EnemyOwnerOn();
bool TeamModeOn();

ServerWorldKills TickServerWorld(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms);
std::vector<EnemyOwnerEntry> ServerEnemyOwners(s64 now_ms);
void ReturnPointToServer(s32 lamp, u32 map);
/// The peer-frame dispatcher: world-log frames (types 52 to 61) go to
/// `TakeWorldLogFrame` with their sender, vitals, direct kills and direct
/// damage to their inboxes (vitals and kills only in the sender's own name),
/// hellos to the build check; true when a world-log frame or direct damage
/// arrived.
bool TakeDirectDamage();
bool TakeServerWorldNews();
void SendPeerHello();
void TickPortraits();
void ForgetEnemyPlaces();
std::optional<PeerAddress> PartyHostPeer();
std::optional<u32> HostMapFromItsPost();
void PostVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> totals);
s32 TeamDeathModeNow();
HostRules ActiveHostRules();
std::string InvaderInWorld();
void TellServerMapWipe(u32 map);
void PostHpToServer(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force);
QuillmoorCoop::WorldLogHpTable PartyHpReports();
/// Whether the service's world keeps the party's log: without one the party's
/// log goes through its host whatever the world-log switch says.
bool ServerWorldKeepsLog();
void PostEnemyHitToServer(u32 map, u32 handle, s32 hp, s32 max_hp);
std::vector<EnemyHitNews> TakeHitNewsFromServer();
void ShownToServer(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
void EnemyPlacesToServer(u32 map, std::span<const EnemyPlace> places);
std::vector<EnemyPlace> HeardEnemyPlacesOf(u32 map);
void DropHeardEnemyPlaces(u32 map);
/// Direct-damage frames dropped because their sender spoke for a member
/// other than the one bound to its peer key (or for none).
u64 RefusedDirectDamageFrames();

/// The map state the party's log holds for this member.
struct ServerMapStateNews {
    u32 map = 0;
    std::vector<u8> state;
    bool operator==(const ServerMapStateNews&) const = default;
};
/// What the party's log holds for this member: the shown characters of its
/// map and its map state (none until the log carried them), and the enemy HP
/// table (empty when none). Any thread, outside `TickServerWorld`. The shown
/// characters are the installed server world's (`ServerWorld::Shown`).
std::optional<QuillmoorCoop::WorldLogShown> ServerShown();
std::optional<ServerMapStateNews> ServerMapState();
QuillmoorCoop::WorldLogHpTable ServerHp();

/// The members on the current map as last reported, this game's own board
/// name and the steady time (ns) of the report, under `map_board_mutex`.
extern std::mutex map_board_mutex;
extern std::vector<MemberMap> map_board;
extern std::string map_board_member;
extern s64 map_board_time;

/// This game's board member name, under `vitals_mutex`.
extern std::mutex vitals_mutex;
extern std::string vitals_member;

/// Guards the inboxes of records room peers send straight to this game (the
/// direct vitals inbox of the party-death unit among them).
extern std::mutex direct_boards_mutex;

} // namespace Core::Quillmoor::Coop
