/*
 * Forwards the game units' calls to one replaceable session object and sorts the frames that room
 * peers send. The free functions fetch the current world through `TheServerWorld()` at the moment
 * of the call and pass their arguments on, so they hold no session state of their own. The base
 * class methods mostly return empty values or do nothing, which lets a replacement override just
 * what it needs. `TakeDirectDamage` is where the logic sits: it drains the received frames, works
 * out who sent them and hands them on by type.
 */
#include "emulator/core/session/quillmoor_server_world.h"

#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"
#include "model/rules/map_boards.h"
#include "model/rules/vitals_text.h"

namespace Core::Quillmoor::Coop {

// Members, own name and time belong to one report, so a reader that needs them to match has to
// copy all of them under a single lock.
std::mutex map_board_mutex;
std::vector<MemberMap> map_board;
std::string map_board_member;
s64 map_board_time = 0;

std::mutex vitals_mutex;
std::string vitals_member;

std::mutex direct_boards_mutex;

namespace {

// Null means no replacement is installed. The pointer does not own its object: whoever installs a
// world must keep it alive until it is replaced and calls already running in it have returned.
std::atomic<ServerWorld*> installed{nullptr};

} // namespace

// The empty result has `fresh` false, so it reads as "not in step with the log" and not as a fresh
// log without kills.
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
void ServerWorld::TickPortraits() {
    // Unlike most of the base methods this one does real work, so an override that still wants the
    // party portraits ticked has to make this call itself.
    TickPartyPortraits();
}
void ServerWorld::ForgetEnemyPlaces() {}
std::optional<PeerAddress> ServerWorld::HostPeer() {
    const auto owner = Libraries::Np::NpMatching2::RoomOwnerPeer();
    if (!owner) {
        return std::nullopt;
    }
    return PeerAddress{owner->address, owner->port};
}
bool ServerWorld::OwnsItsRoom() {
    return Libraries::Np::NpMatching2::OwnsItsRoom();
}
bool ServerWorld::OwnedRoomHasOthers() {
    return Libraries::Np::NpMatching2::OwnedRoomHasOthers();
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
void ServerWorld::PostHp(u32, const QuillmoorCoop::EnemyHpReport&, bool) {}
QuillmoorCoop::WorldLogHpTable ServerWorld::HpReports() {
    return {};
}
void ServerWorld::PostEnemyHit(u32, u32, s32, s32) {}
std::vector<EnemyHitNews> ServerWorld::TakeHitNews() {
    return {};
}
void ServerWorld::PostShown(u32, std::span<const QuillmoorCoop::CharacterShown>) {}
std::optional<QuillmoorCoop::WorldLogShown> ServerWorld::Shown() {
    return std::nullopt;
}
void ServerWorld::PostEnemyPlaces(u32, std::span<const EnemyPlace>) {}
std::vector<EnemyPlace> ServerWorld::HeardPlaces(u32) {
    return {};
}
void ServerWorld::DropHeardPlaces(u32) {}
bool ServerWorld::KeepsWorldLog() {
    return true;
}

bool EnemyOwnerOn() {
    return true;
}
bool TeamModeOn() {
    return true;
}

void SetServerWorld(ServerWorld* world) {
    // The store swaps the pointer without waiting for calls in progress; a thread that loaded the
    // old pointer goes on using the old world.
    installed.store(world);
}

ServerWorld& TheServerWorld() {
    ServerWorld* world = installed.load();
    // The pointer is loaded once into a local, so the null test and the dereference see the same
    // value even when another thread installs or removes a world in between.
    return world == nullptr ? SessionWorld() : *world;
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

namespace {

/// The board name a frame may speak for: the one of the online id the
/// transport knows the sender by, else the one its first hello bound (looked
/// up as the frame is taken, so a hello earlier in the same call counts).
std::string SenderName(const PeerFrame& frame) {
    // An online id settles the matter: whatever its lookup returns is the answer, and `member` and
    // the hello binding are not consulted after it.
    if (!frame.online_id.empty()) {
        return BoardMemberOfOnlineId(frame.online_id);
    }
    if (!frame.member.empty()) {
        return frame.member;
    }
    return BoundPeerName(PeerKey(frame.from.address, frame.from.port));
}

// Counts up from program start and is not reset; atomic, so it can be read while frames are being
// dispatched.
std::atomic<u64> refused_direct_damage{0};

} // namespace

u64 RefusedDirectDamageFrames() {
    return refused_direct_damage.load();
}

bool TakeDirectDamage() {
    bool result = false;
    // The frames are taken out of the session by this call, so one that is dropped below does not
    // come back on the next call.
    for (const PeerFrame& frame : TheServerWorld().TakePeerFrames()) {
        const u64 key = DirectDamageInbox::SenderKey(frame.from.address, frame.from.port);
        if (QuillmoorCoop::IsWorldLogFrameType(frame.type)) {
            result = true;
            TakeWorldLogFrame(frame.type, frame.payload, frame.from.address, frame.from.port);
        } else if (frame.type == kCoopFrameVitals) {
            // A peer may only speak for its own member name.
            const std::string name = SenderName(frame);
            // The payload is viewed as text in place, with its length passed along, so it needs no
            // terminating zero.
            std::optional<DirectVitals> record =
                ParseVitalsUpdate(std::string_view(reinterpret_cast<const char*>(frame.payload.data()),
                                                   frame.payload.size()));
            // The empty-name test matters because an unknown sender has the name "", which would
            // equal the member of a record that names nobody. A record that fails here is dropped
            // without being counted.
            if (record && !name.empty() && record->row.member == name) {
                // The time is read before the lock, so waiting for the mutex does not make the
                // record look newer than it is.
                const s64 now = SteadyMilliseconds();
                const std::lock_guard lock(direct_boards_mutex);
                direct_vitals_inbox.Take(key, std::move(*record), now);
            }
        } else if (frame.type == kCoopFrameDirectKills) {
            const std::string name = SenderName(frame);
            std::optional<DirectKills> kills = DecodeDirectKills(frame.payload);
            // Same rule as for vitals, with the sender named inside the kills. Neither kind sets
            // `result`, so a batch holding just vitals and kills returns false.
            if (kills && !name.empty() && kills->sender == name) {
                const s64 now = SteadyMilliseconds();
                const std::lock_guard lock(direct_boards_mutex);
                direct_kills_inbox.Take(key, std::move(*kills), now);
            }
        } else if (frame.type == kCoopFrameHello) {
            TakePeerHello(frame);
        } else if (frame.type == kCoopFramePortrait) {
            // Only in the member name bound to the sender (as vitals and kills).
            TakePeerPortraitPart(frame.payload, SenderName(frame));
        } else if (std::optional<MemberMapState> state = DecodeDirectDamage(frame.payload)) {
            // Only in the member name bound to the sender's peer key by its hello.
            const std::string bound = BoundPeerName(PeerKey(frame.from.address, frame.from.port));
            if (bound.empty() || SenderName(frame) != bound) {
                refused_direct_damage.fetch_add(1);
                continue;
            }
            direct_damage_inbox.Take(key, std::move(*state), SteadyMilliseconds());
            result = true;
        }
    }
    // Covers the whole batch: with a world-log frame followed by a hello, the first sets true and
    // the second leaves it.
    return result;
}

bool TakeServerWorldNews() {
    // Asking uses up the answer, so with two callers the second one can miss a change the first
    // was told of.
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

void PostHpToServer(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force) {
    TheServerWorld().PostHp(map, report, force);
}

QuillmoorCoop::WorldLogHpTable PartyHpReports() {
    return TheServerWorld().HpReports();
}

bool ServerWorldKeepsLog() {
    return TheServerWorld().KeepsWorldLog();
}

void PostEnemyHitToServer(u32 map, u32 handle, s32 hp, s32 max_hp) {
    TheServerWorld().PostEnemyHit(map, handle, hp, max_hp);
}

std::vector<EnemyHitNews> TakeHitNewsFromServer() {
    // Hits are handed out once; a second consumer would get just those that arrive after the first
    // one's call.
    return TheServerWorld().TakeHitNews();
}

void ShownToServer(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    TheServerWorld().PostShown(map, shown);
}

std::optional<QuillmoorCoop::WorldLogShown> ServerShown() {
    return TheServerWorld().Shown();
}

void EnemyPlacesToServer(u32 map, std::span<const EnemyPlace> places) {
    TheServerWorld().PostEnemyPlaces(map, places);
}

std::vector<EnemyPlace> HeardEnemyPlacesOf(u32 map) {
    // Reading does not remove the places. A caller that applies them follows up with
    // `DropHeardEnemyPlaces` for the same map, or the next read can return them again.
    return TheServerWorld().HeardPlaces(map);
}

void DropHeardEnemyPlaces(u32 map) {
    TheServerWorld().DropHeardPlaces(map);
}

} // namespace Core::Quillmoor::Coop
