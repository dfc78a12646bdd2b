/*
 * Forwards the co-op layer's server calls to one current ServerWorld object. The forwarding
 * functions ask TheServerWorld for that object on each call, so SetServerWorld redirects later
 * calls at once; with nothing installed they reach a default object whose members here return
 * empty values or do nothing. TakeDirectDamage does more than forward: it sorts the frames it
 * takes into the world log and the vitals inbox. The mutexes for the map board, the vitals and the
 * direct boards are also defined here.
 */
#include "emulator/core/quillmoor_server_world.h"

#include "emulator/core/quillmoor_coop_clock.h"
#include "emulator/core/quillmoor_party_death.h"
#include "emulator/core/quillmoor_world_log.h"
#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"
#include "model/rules/vitals_text.h"

namespace Core::Quillmoor::Coop {

std::mutex map_board_mutex;
std::vector<MemberMap> map_board;
std::string map_board_member;
s64 map_board_time = 0;

std::mutex vitals_mutex;
std::string vitals_member;

std::mutex direct_boards_mutex;

namespace {

// Null means the built-in object is used. The pointer is not owned, so an installed object must
// outlive its use through these functions.
std::atomic<ServerWorld*> installed{nullptr};

} // namespace

ServerWorldKills ServerWorld::Tick(const std::map<u32, std::set<u32>>&, bool, s64) {
    return {};
}
std::vector<EnemyOwnerEntry> ServerWorld::EnemyOwners(s64) {
    return {};
}
void ServerWorld::ReturnPoint(s32, u32) {}
std::vector<PeerFrame> ServerWorld::TakePeerFrames() {
    return {};
}
bool ServerWorld::TakeNews() {
    return false;
}
void ServerWorld::SendHello() {}
void ServerWorld::TickPortraits() {}
void ServerWorld::ForgetEnemyPlaces() {}
std::optional<PeerAddress> ServerWorld::HostPeer() {
    return std::nullopt;
}
std::optional<u32> ServerWorld::HostMap() {
    return std::nullopt;
}
void ServerWorld::PostVitals(const MemberVitals&, std::span<const ReviveHitTotal>) {}
s32 ServerWorld::TeamDeathMode() {
    return 0;
}
HostRules ServerWorld::ActiveHostRules() {
    return {};
}
std::string ServerWorld::InvaderInWorld() {
    return {};
}
void ServerWorld::MapWipe(u32) {}

void SetServerWorld(ServerWorld* world) {
    installed.store(world);
}

ServerWorld& TheServerWorld() {
    static ServerWorld own;
    // One load serves both the test and the dereference, so a concurrent SetServerWorld(nullptr)
    // cannot turn the pointer null between them.
    ServerWorld* world = installed.load();
    return world == nullptr ? own : *world;
}

ServerWorldKills TickServerWorld(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms) {
    return TheServerWorld().Tick(standing, propose, now_ms);
}

std::vector<EnemyOwnerEntry> ServerEnemyOwners(s64 now_ms) {
    return TheServerWorld().EnemyOwners(now_ms);
}

void ReturnPointToServer(s32 lamp, u32 map) {
    TheServerWorld().ReturnPoint(lamp, map);
}

bool TakeDirectDamage() {
    for (const PeerFrame& frame : TheServerWorld().TakePeerFrames()) {
        // World-log types are tested first, and their payload goes on undecoded, with the sender's
        // address and port.
        if (QuillmoorCoop::IsWorldLogFrameType(frame.type)) {
            TakeWorldLogFrame(frame.type, frame.payload, frame.from.address, frame.from.port);
        } else if (frame.type == kCoopFrameVitals) {
            // A peer may only speak for its own member name.
            std::optional<DirectVitals> record = VitalsUpdateFromPeer(frame.payload, frame.online_id);
            // A payload that yields no record is dropped without touching the inbox.
            if (record) {
                const s64 now = SteadyMilliseconds();
                // Taken per record, after decoding and the clock read, so the boards are locked
                // only while the inbox takes it.
                const std::lock_guard lock(direct_boards_mutex);
                direct_vitals_inbox.Take(DirectDamageInbox::SenderKey(frame.from.address, frame.from.port),
                                         std::move(*record), now);
            }
        }
    }
    return false;
}

bool TakeServerWorldNews() {
    return TheServerWorld().TakeNews();
}

void SendPeerHello() {
    TheServerWorld().SendHello();
}

void TickPortraits() {
    TheServerWorld().TickPortraits();
}

void ForgetEnemyPlaces() {
    TheServerWorld().ForgetEnemyPlaces();
}

std::optional<PeerAddress> PartyHostPeer() {
    return TheServerWorld().HostPeer();
}

std::optional<u32> HostMapFromItsPost() {
    return TheServerWorld().HostMap();
}

void PostVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> totals) {
    TheServerWorld().PostVitals(vitals, totals);
}

s32 TeamDeathModeNow() {
    return TheServerWorld().TeamDeathMode();
}

HostRules ActiveHostRules() {
    return TheServerWorld().ActiveHostRules();
}

std::string InvaderInWorld() {
    return TheServerWorld().InvaderInWorld();
}

void TellServerMapWipe(u32 map) {
    TheServerWorld().MapWipe(map);
}

} // namespace Core::Quillmoor::Coop
