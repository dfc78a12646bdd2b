/*
 * Turns room notices from the online service into updates of the context's cached room, members
 * and peers, and into the byte records the game's callbacks read. HandleRoomEvent and
 * HandleRoomMessage hold the room state mutex for their whole run, look up the context and build
 * the record in a fresh payload. They then schedule a pending event that carries both the record
 * pointer and ownership of the payload behind it. For room events the cache changes first and the
 * record is filled from it, and a null record means that nothing is delivered.
 */
#include "emulator/core/libraries/np_matching2/np_matching2_room_events.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/core/libraries/np_matching2/np_matching2_signaling.h"
#include "emulator/larknet/notifications.h"
#include "gpu/shim/net_glue.h"

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* kRoomEventsLog = "Lib.NpMatching2";
constexpr std::size_t kMemberUpdateSize = 40;
constexpr std::size_t kRoomUpdateSize = 32;
constexpr std::size_t kOwnerChangeSize = 32;
constexpr std::size_t kRoomDataUpdateSize = 72;
// Top bit of a member's flag_attr, which marks the room owner; OwnerChanged keeps it on one member
// at a time.
constexpr u32 kOwnerBit = 0x80000000u;
/// The notice history's kind for session information.
constexpr u32 kNoticeInfo = 4;

// Copies exactly sizeof(T) bytes, so the type named at the call fixes the field's width: a u32
// where the record has a u16 would overwrite the next field. Using memcpy also means the offset
// needs no particular alignment.
template <typename T>
void PutValue(u8* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

void PutPointer(u8* record, std::size_t offset, const void* pointer) {
    std::memcpy(record + offset, &pointer, sizeof(pointer));
}

// The string's length comes from the vector, so zero bytes inside binary attribute data survive.
std::string BytesText(const std::vector<u8>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Copies at most 16 bytes into a zeroed id, so a shorter name is padded with zeros and a longer
// one is cut.
OrbisNpId NpIdOfText(const std::string& text) {
    OrbisNpId id{};
    std::memcpy(&id, text.data(), std::min<std::size_t>(text.size(), 16));
    return id;
}

// The label sits between offsets 4 and 12, so it may take at most 8 bytes before slot_num
// overwrites it. The last field ends at 16 + 4 = 20, which is kRoomGroupSize.
void FillGroup(u8* record, const RoomGroupCache& group) {
    PutValue<u8>(record, 0, group.group_id);
    PutValue<u8>(record, 1, group.with_password ? 1 : 0);
    PutValue<u8>(record, 2, group.with_label ? 1 : 0);
    std::memcpy(record + 4, group.label, sizeof(group.label));
    PutValue<u32>(record, 12, group.slot_num);
    PutValue<u32>(record, 16, group.cur_members);
}

// Overwrites the scalar fields of an entry that may already exist. Attributes are merged by id:
// one named in the notice replaces its cached bytes, while cached ids the notice omits stay.
void FillMemberCache(MemberCache& m, const LarkNet::NotifyRoomEvent::Member& member) {
    m.member_id = static_cast<u16>(member.member_id);
    m.team_id = static_cast<u8>(member.team_id);
    m.group_id = static_cast<u8>(member.room_group_id);
    m.nat_type = static_cast<u8>(member.nat_type);
    m.flag_attr = member.flag_attr;
    m.join_date = member.join_date;
    m.addr = IpStringToAddr(member.addr);
    // The port is kept in network byte order to match addr, so 3658 (0x0E4A) is stored as 0x4A0E
    // on a little-endian host.
    m.port = Libraries::Net::sceNetHtons(static_cast<u16>(member.port));
    m.np_id = NpIdOfText(member.npid);
    m.account_id = member.account_id;
    m.platform = member.platform;
    for (const LarkNet::MatchingBinAttr& attr : member.bin_attrs) {
        MemberBinCache& cached = m.bin_attrs[static_cast<u16>(attr.id)];
        cached.id = static_cast<u16>(attr.id);
        cached.bytes = BytesText(attr.data);
    }
}

// Adds the member to a cached room, or refreshes an existing entry, then builds the record from
// the cache. A notice for a room that is not cached changes nothing and returns null.
void* MemberJoined(ContextObject& ctx, CallbackPayload& payload, const LarkNet::NotifyRoomEvent& event) {
    const auto room = ctx.rooms.find(event.room_id);
    if (room == ctx.rooms.end()) {
        return nullptr;
    }
    const u16 member_id = static_cast<u16>(event.member.member_id);
    MemberCache& member = room->second.members[member_id];
    FillMemberCache(member, event.member);
    PeerInfo& peer = ctx.peers[member_id];
    // Resetting the whole entry first keeps state from an earlier peer with the same member id
    // from carrying over to the new one.
    peer = PeerInfo{};
    peer.addr = member.addr;
    peer.port = member.port;
    peer.member_id = member_id;
    peer.online_id = event.member.npid.substr(0, 16);
    return BuildMemberUpdate(payload, room->second, member, static_cast<u8>(event.cause), ctx.a_variant);
}

// Handles a departure only for a member still cached, so a repeated notice returns null and queues
// no second signaling event.
void* MemberLeft(ContextObject& ctx, CallbackPayload& payload, const LarkNet::NotifyRoomEvent& event) {
    const auto room = ctx.rooms.find(event.room_id);
    const u16 member_id = static_cast<u16>(event.member.member_id);
    if (room == ctx.rooms.end() || !room->second.members.contains(member_id)) {
        return nullptr;
    }
    // Must run before the erase below, because the record is filled from the cached member and the
    // reference into the map dies with the entry.
    void* data = BuildMemberUpdate(payload, room->second, room->second.members.at(member_id),
                                   static_cast<u8>(event.cause), ctx.a_variant);
    QueueMatching2SignalingEvent(ctx, event.room_id, member_id, kSignalingEventDead, kErrMemberLeft);
    // The player hears who went: the member's online id, cut where the room
    // keeps it.
    const std::string name = event.member.npid.substr(0, 16);
    ImGui::LarkNetNotify::Push(kNoticeInfo, (name.empty() ? std::string("A member") : name) + " left the session");
    // The member and peer are dropped even when building the record failed, so the cache still
    // follows the room when the game gets no event.
    room->second.members.erase(member_id);
    ctx.peers.erase(member_id);
    return data;
}

// Needs neither the context nor the room cache; the record holds just the low byte of the cause
// and the error code.
void* RoomUpdated(CallbackPayload& payload, const LarkNet::NotifyRoomEvent& event) {
    u8* record = payload.Alloc(kRoomUpdateSize);
    if (record == nullptr) {
        return nullptr;
    }
    PutValue<u8>(record, 0, static_cast<u8>(event.cause));
    PutValue<s32>(record, 4, event.error_code);
    return record;
}

// Updates the cached ownership before allocating the record, so the cache is right even if the
// allocation fails and null is returned.
void* OwnerChanged(ContextObject& ctx, CallbackPayload& payload, const LarkNet::NotifyRoomEvent& event) {
    const auto room = ctx.rooms.find(event.room_id);
    if (room == ctx.rooms.end()) {
        return nullptr;
    }
    const u16 owner = static_cast<u16>(event.member.member_id);
    for (auto& [member_id, member] : room->second.members) {
        // Sets the bit on the new owner and clears it on everyone else, leaving the other flags
        // alone: a former owner with 0x80000001 ends with 0x00000001.
        member.flag_attr = member_id == owner ? (member.flag_attr | kOwnerBit) : (member.flag_attr & ~kOwnerBit);
    }
    const bool mine = ctx.my_member_id == owner;
    room->second.i_own_room = mine;
    room->second.owner_member_id = owner;
    ctx.i_own_room = mine;
    ctx.last_owner_member_id = static_cast<u16>(event.prev_owner_member_id);
    u8* record = payload.Alloc(kOwnerChangeSize);
    if (record == nullptr) {
        return nullptr;
    }
    PutValue<u16>(record, 0, static_cast<u16>(event.prev_owner_member_id));
    PutValue<u16>(record, 2, owner);
    PutValue<u8>(record, 4, static_cast<u8>(event.cause));
    LOG_INFO(kRoomEventsLog, "Room {} owner changed: member {} -> {}{}", event.room_id, event.prev_owner_member_id,
             owner, mine ? " (this game)" : "");
    return record;
}

// Applies changed room data to the cache and reports new and old values side by side. The record
// lists all cached groups but just the attributes named in this notice.
void* RoomDataChanged(ContextObject& ctx, CallbackPayload& payload, const LarkNet::NotifyRoomEvent& event) {
    const auto found = ctx.rooms.find(event.room_id);
    if (found == ctx.rooms.end()) {
        return nullptr;
    }
    RoomCache& room = found->second;
    // The old values must be saved before the cache is overwritten, since the record reports them
    // too. Without a new slot mask in the notice, the old and new masks come out equal.
    const u32 old_flags = room.flag_attr;
    const u64 old_value = room.password_slot_mask;
    room.flag_attr = event.flag_attr;
    if (event.has_password_slot_mask) {
        room.password_slot_mask = event.password_slot_mask;
    }
    std::vector<RoomBinAttrCache> updated;
    std::vector<u16> updated_by;
    for (const LarkNet::MatchingBinAttr& attr : event.bin_attrs) {
        const RoomBinAttrCache entry{static_cast<u16>(attr.id), attr.update_date, BytesText(attr.data)};
        const auto same = std::find_if(room.bin_attrs.begin(), room.bin_attrs.end(),
                                       [&](const RoomBinAttrCache& cached) { return cached.id == entry.id; });
        // Replaces the cached attribute with the same id or appends a new one, so the cache holds
        // one entry per id. If a notice names an id twice, the last one stays cached while both
        // are listed in the record.
        if (same != room.bin_attrs.end()) {
            *same = entry;
        } else {
            room.bin_attrs.push_back(entry);
        }
        updated.push_back(entry);
        // Kept in a parallel list with the same index as updated, because the updating member is
        // reported to the game but is not part of the cached entry.
        updated_by.push_back(static_cast<u16>(attr.update_member_id & 0xFFFF));
    }
    // Groups take two blocks: the packed records and an array of pointers to them. With three
    // groups that is 60 and 24 bytes, and the third record starts at offset 40. The room data
    // points to the records, the update record to the pointer array.
    u8* groups = room.groups.empty() ? nullptr : payload.Alloc(room.groups.size() * kRoomGroupSize);
    u8* group_pointers = room.groups.empty() ? nullptr : payload.Alloc(room.groups.size() * sizeof(void*));
    std::size_t gi = 0;
    for (const auto& [id, group] : room.groups) {
        u8* rec = groups + gi * kRoomGroupSize;
        FillGroup(rec, group);
        PutPointer(group_pointers, gi * sizeof(void*), rec);
        ++gi;
    }
    u8* attrs = updated.empty() ? nullptr : payload.Alloc(updated.size() * kRoomBinAttrInternalSize);
    u8* attr_pointers = updated.empty() ? nullptr : payload.Alloc(updated.size() * sizeof(void*));
    for (std::size_t i = 0; i < updated.size(); ++i) {
        u8* rec = attrs + i * kRoomBinAttrInternalSize;
        PutValue<u64>(rec, 0, updated[i].update_date);
        PutValue<u16>(rec, 8, updated_by[i]);
        PutValue<u16>(rec, 16, updated[i].id);
        PutPointer(rec, 24, payload.CopyBytes(updated[i].bytes));
        PutValue<u64>(rec, 32, updated[i].bytes.size());
        PutPointer(attr_pointers, i * sizeof(void*), rec);
    }
    u8* data = payload.Alloc(kRoomDataInternalSize);
    // Holds the new flags at 0, old flags at 4, new slot mask at 8 and old slot mask at 16, 24
    // bytes in all. The update record points at each of these, so the offsets here must match the
    // pointers written at its offsets 8 to 32.
    u8* values = payload.Alloc(24);
    u8* record = payload.Alloc(kRoomDataUpdateSize);
    if (data == nullptr || values == nullptr || record == nullptr) {
        return nullptr;
    }
    PutValue<u16>(data, 0, room.public_slots);
    PutValue<u16>(data, 2, room.private_slots);
    PutValue<u16>(data, 4, room.open_public_slots);
    PutValue<u16>(data, 6, room.open_private_slots);
    PutValue<u16>(data, 8, room.max_slot);
    PutValue<u16>(data, 10, room.server_id);
    PutValue<u32>(data, 12, room.world_id);
    PutValue<u64>(data, 16, room.lobby_id);
    PutValue<u64>(data, 24, room.room_id);
    PutValue<u64>(data, 32, room.password_slot_mask);
    PutValue<u64>(data, 40, room.joined_slot_mask);
    PutPointer(data, 48, groups);
    PutValue<u64>(data, 56, room.groups.size());
    PutValue<u32>(data, 64, room.flag_attr);
    PutPointer(data, 72, attrs);
    PutValue<u64>(data, 80, updated.size());
    PutValue<u32>(values, 0, room.flag_attr);
    PutValue<u32>(values, 4, old_flags);
    PutValue<u64>(values, 8, room.password_slot_mask);
    PutValue<u64>(values, 16, old_value);
    PutPointer(record, 0, data);
    PutPointer(record, 8, values);
    PutPointer(record, 16, values + 4);
    PutPointer(record, 24, values + 8);
    PutPointer(record, 32, values + 16);
    PutPointer(record, 40, group_pointers);
    PutValue<u64>(record, 48, room.groups.size());
    PutPointer(record, 56, attr_pointers);
    PutValue<u64>(record, 64, updated.size());
    return record;
}

} // namespace

// Builds the member record and the update that points to it, for both joins and departures. It
// reads the cached member without changing it, and returns null if either main record can't be
// allocated.
void* BuildMemberUpdate(CallbackPayload& payload, const RoomCache& room, const MemberCache& member, u8 cause,
                        bool a_form) {
    u8* group = nullptr;
    // Group id 0 means the member is in no group; then, or when the id is not among the room's
    // groups, the group pointer stays null.
    if (member.group_id != 0) {
        if (const auto found = room.groups.find(member.group_id); found != room.groups.end()) {
            group = payload.Alloc(kRoomGroupSize);
            if (group != nullptr) {
                FillGroup(group, found->second);
            }
        }
    }
    u8* attrs = member.bin_attrs.empty() ? nullptr
                                          : payload.Alloc(member.bin_attrs.size() * kMemberBinAttrInternalSize);
    std::size_t ai = 0;
    for (const auto& [id, attr] : member.bin_attrs) {
        u8* rec = attrs + ai++ * kMemberBinAttrInternalSize;
        PutValue<u64>(rec, 0, attr.value);
        PutValue<u16>(rec, 8, attr.id);
        PutPointer(rec, 16, payload.CopyBytes(attr.bytes));
        PutValue<u64>(rec, 24, attr.bytes.size());
    }
    u8* data = payload.Alloc(kMemberDataInternalSize);
    u8* update = payload.Alloc(kMemberUpdateSize);
    if (data == nullptr || update == nullptr) {
        return nullptr;
    }
    PutValue<u64>(data, 8, member.join_date);
    // The two forms share the space from offset 16 up to 56. The A form stores the account id, the
    // platform and then the leading online id part of np_id at 32; the other stores the whole
    // np_id at 16.
    if (a_form) {
        PutValue<u64>(data, 16, member.account_id);
        PutValue<u32>(data, 24, member.platform);
        std::memcpy(data + 32, &member.np_id, sizeof(OrbisNpOnlineId));
    } else {
        std::memcpy(data + 16, &member.np_id, sizeof(OrbisNpId));
    }
    PutValue<u16>(data, 56, member.member_id);
    PutValue<u8>(data, 58, member.team_id);
    PutValue<u8>(data, 59, member.nat_type);
    PutValue<u32>(data, 60, member.flag_attr);
    PutPointer(data, 64, group);
    PutPointer(data, 72, attrs);
    PutValue<u64>(data, 80, member.bin_attrs.size());
    PutPointer(update, 0, data);
    PutValue<u8>(update, 8, cause);
    payload.data = update;
    return update;
}

// Dispatches on the low 16 bits of the event code. An unknown context or code, or a builder that
// returns null, ends the call with nothing scheduled.
void HandleRoomEvent(const LarkNet::NotifyRoomEvent& event) {
    std::scoped_lock lock(RoomStateMutex());
    ContextObject* ctx = ContextManager::Instance().Get(static_cast<u16>(event.context_id & 0xFFFF));
    if (ctx == nullptr) {
        return;
    }
    auto payload = std::make_shared<CallbackPayload>();
    const u16 code = static_cast<u16>(event.event & 0xFFFF);
    const u8 cause = static_cast<u8>(event.cause & 0xFF);
    void* data = nullptr;
    // Kept apart from code because A-variant contexts get a different number for joins and
    // departures, while the check after scheduling still compares the original code.
    u16 delivered = code;
    switch (code) {
    case kRoomEventMemberJoined:
        data = MemberJoined(*ctx, *payload, event);
        delivered = ctx->a_variant ? kRoomEventMemberJoinedA : code;
        break;
    case kRoomEventMemberLeft:
        data = MemberLeft(*ctx, *payload, event);
        delivered = ctx->a_variant ? kRoomEventMemberLeftA : code;
        break;
    case kRoomEventUpdated:
        data = RoomUpdated(*payload, event);
        break;
    case kRoomEventOwnerChanged:
        data = OwnerChanged(*ctx, *payload, event);
        break;
    case kRoomEventDataInternalChanged:
        data = RoomDataChanged(*ctx, *payload, event);
        break;
    default:
        LOG_WARNING(kRoomEventsLog, "unhandled room event {:#x}", event.event);
        return;
    }
    if (data == nullptr) {
        return;
    }
    LOG_DEBUG(kRoomEventsLog, "RoomEvent ctx={} room={} event={:#x} cause={}", event.context_id, event.room_id,
              code, cause);
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::RoomEvent);
    ev.ctx_id = ctx->id;
    ev.due_ns = NowNs();
    ev.room_id = event.room_id;
    ev.room_event = delivered;
    ev.room_event_data = data;
    // The record lies in the payload's memory, so the event must own the payload for the pointer
    // to stay valid until the game's callback has read it.
    ev.payload = std::move(payload);
    ScheduleEvent(std::move(ev));
    // Reached after the join event is scheduled, and just for a member that MemberJoined has
    // already put in the room and peer maps.
    if (code == kRoomEventMemberJoined) {
        StartMatching2PeerConnect(*ctx, event.room_id, static_cast<u16>(event.member.member_id));
    }
}

// Delivers a room message whether or not the room or its sender is cached. The lock also keeps the
// pointer into the member map valid while the record is built.
void HandleRoomMessage(const LarkNet::NotifyRoomMessage& message) {
    std::scoped_lock lock(RoomStateMutex());
    ContextObject* ctx = ContextManager::Instance().Get(static_cast<u16>(message.context_id & 0xFFFF));
    if (ctx == nullptr) {
        return;
    }
    const u16 source = static_cast<u16>(message.src_member_id & 0xFFFF);
    const MemberCache* sender = nullptr;
    if (const auto room = ctx->rooms.find(message.room_id); room != ctx->rooms.end()) {
        if (const auto member = room->second.members.find(source); member != room->second.members.end()) {
            sender = &member->second;
        }
    }
    // Declared outside the branch so that it outlives the sender pointer. It stands in for an
    // uncached sender, with the identity taken from the message itself and the remaining fields
    // left at their defaults.
    MemberCache stranger;
    if (sender == nullptr) {
        stranger.member_id = source;
        stranger.np_id = NpIdOfText(message.src_npid);
        stranger.account_id = message.src_account_id;
        stranger.platform = message.src_platform;
        sender = &stranger;
    }
    std::vector<u16> destinations;
    for (const u32 id : message.dst_member_ids) {
        destinations.push_back(static_cast<u16>(id & 0xFFFF));
    }
    auto payload = std::make_shared<CallbackPayload>();
    void* record = BuildRoomMessagePayload(*payload, ctx->a_variant, static_cast<u8>(message.cast_type & 0xFF),
                                           destinations, sender, message.msg);
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::RoomMessage);
    ev.ctx_id = ctx->id;
    ev.due_ns = NowNs();
    ev.room_id = message.room_id;
    ev.src_member_id = source;
    ev.message_event = ctx->a_variant ? kRoomMessageEventA : kRoomMessageEvent;
    ev.message_data = record;
    ev.payload = std::move(payload);
    ScheduleEvent(std::move(ev));
}

} // namespace Libraries::Np::NpMatching2
