/*
 * Turns service replies into the records that the game's callback reads, writing each field at a
 * fixed byte offset. A builder resets a CallbackPayload, allocates the nested arrays from it, and
 * then fills an outer record that points to them. That record is stored in the payload and
 * returned. Create and join replies also rebuild the context's room state, which the leave builder
 * clears and BuildGetRoomDataInternalPayload reads back without asking the service. Plain and A
 * variants share their code and differ mainly in how a user is identified.
 */
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// The width of the write is sizeof(T), so callers name T explicitly. If it were deduced from a
// wider argument, the write would run over the neighbouring field.
template <typename T>
void PutAt(u8* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

// Stores the address itself, not the bytes it points to. A null pointer is stored as null, which
// is how empty arrays appear in a record.
void PutPtr(u8* record, std::size_t offset, const void* pointer) {
    std::memcpy(record + offset, &pointer, sizeof(pointer));
}

/// An NpId from a text: at most 16 bytes, a zero at 16, zeros elsewhere.
void PutNpIdText(u8* record, std::size_t offset, const std::string& text, std::size_t record_size) {
    // The clear must come before the copy. With a size of 36, the text "abc" fills bytes 0 to 2
    // and leaves 3 to 35 zero, and a text of 20 characters is cut to 16. `record_size` is the
    // width of the whole id field, 20 or 36 for most callers.
    std::memset(record + offset, 0, record_size);
    std::memcpy(record + offset, text.data(), std::min<std::size_t>(text.size(), 16));
}

// Same cut at 16 bytes as PutNpIdText, for an id kept in the context's cache. The value
// initialization leaves the remaining bytes zero.
OrbisNpId NpIdFromText(const std::string& text) {
    OrbisNpId id{};
    std::memcpy(&id, text.data(), std::min<std::size_t>(text.size(), 16));
    return id;
}

// Gives null for an empty list, so the record ends up with a null pointer beside a zero count. The
// fill loops then run zero times and never touch that pointer.
u8* NewArray(CallbackPayload& payload, std::size_t count, std::size_t element) {
    return count == 0 ? nullptr : payload.Alloc(count * element);
}

/// Links the elements of a contiguous list through their first 8 bytes.
void LinkList(u8* first, std::size_t count, std::size_t element) {
    // Written as `i + 1 < count` because `count - 1` would wrap around for an empty list. With 3
    // elements, 0 points to 1 and 1 to 2, while the link of the last one is not written here.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        PutPtr(first + i * element, 0, first + (i + 1) * element);
    }
}

// Writes one full group record. Byte 0 must stay the group id, because BuildCreateJoinMembers
// searches the finished records by that byte.
void FillRoomGroup(u8* record, const larknet::MatchingRoomGroup& group) {
    PutAt<u8>(record, 0, static_cast<u8>(group.group_id()));
    PutAt<u8>(record, 1, group.with_password() ? 1 : 0);
    PutAt<u8>(record, 2, group.with_label() ? 1 : 0);
    // The label field is bytes 4 to 11 and the slot count starts at 12, so a copy of more than 8
    // bytes would run into it.
    std::memcpy(record + 4, group.label().data(), std::min<std::size_t>(group.label().size(), 8));
    PutAt<u32>(record, 12, group.slot_num());
    PutAt<u32>(record, 16, group.cur_group_member_num());
}

/// `OrbisNpMatching2BinAttr` (24 bytes) elements for a repeated attribute.
u8* FillBinAttrs(CallbackPayload& payload, const google::protobuf::RepeatedPtrField<larknet::MatchingBinAttr>& attrs) {
    u8* first = NewArray(payload, attrs.size(), 24);
    for (int i = 0; i < attrs.size(); ++i) {
        u8* rec = first + i * 24;
        PutAt<u16>(rec, 0, static_cast<u16>(attrs[i].id()));
        PutPtr(rec, 8, payload.CopyBytes(attrs[i].data()));
        PutAt<u64>(rec, 16, attrs[i].data().size());
    }
    return first;
}

// --- Create and join ---------------------------------------------------------

struct CreateJoinParts {
    u8* room = nullptr;
    u8* groups = nullptr;
    int group_count = 0;
};

// Does two jobs from one reply: it builds the room record and replaces the context's state for
// that room. It allocates without resetting, so the caller must have reset the payload first. The
// member records are left to the caller, and only the member cache is filled here.
CreateJoinParts BuildCreateJoinRoomPayloadCommon(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response) {
    CallbackPayload& payload = ctx.CurrentPayload();
    const larknet::MatchingRoomDataInternal& room = response.room_data();
    CreateJoinParts parts;
    parts.group_count = room.room_groups_size();
    parts.groups = NewArray(payload, parts.group_count, kRoomGroupSize);
    for (int i = 0; i < parts.group_count; ++i) {
        FillRoomGroup(parts.groups + i * kRoomGroupSize, room.room_groups(i));
    }
    u8* attrs = NewArray(payload, room.internal_bin_attrs_size(), kRoomBinAttrInternalSize);
    for (int i = 0; i < room.internal_bin_attrs_size(); ++i) {
        const larknet::MatchingBinAttr& attr = room.internal_bin_attrs(i);
        // Each entry is a header with the update date at 0 and the updating member at 8, followed
        // by an ordinary 24-byte attribute at 16. That places its id at 16, its data pointer at 24
        // and its size at 32.
        u8* rec = attrs + i * kRoomBinAttrInternalSize;
        PutAt<u64>(rec, 0, attr.update_date());
        PutAt<u16>(rec, 8, static_cast<u16>(attr.update_member_id()));
        PutAt<u16>(rec, 16, static_cast<u16>(attr.id()));
        PutPtr(rec, 24, payload.CopyBytes(attr.data()));
        PutAt<u64>(rec, 32, attr.data().size());
    }
    // Allocated after the arrays above, whose addresses it stores at 48 and 72.
    u8* data = payload.Alloc(kRoomDataInternalSize);
    PutAt<u16>(data, 0, static_cast<u16>(room.public_slot_num()));
    PutAt<u16>(data, 2, static_cast<u16>(room.private_slot_num()));
    PutAt<u16>(data, 4, static_cast<u16>(room.open_public_slot_num()));
    PutAt<u16>(data, 6, static_cast<u16>(room.open_private_slot_num()));
    PutAt<u16>(data, 8, static_cast<u16>(room.max_slot()));
    PutAt<u16>(data, 10, static_cast<u16>(room.server_id()));
    PutAt<u32>(data, 12, room.world_id());
    PutAt<u64>(data, 16, room.lobby_id());
    PutAt<u64>(data, 24, room.room_id());
    PutAt<u64>(data, 32, room.password_slot_mask());
    PutAt<u64>(data, 40, room.joined_slot_mask());
    PutPtr(data, 48, parts.groups);
    PutAt<u64>(data, 56, static_cast<u64>(parts.group_count));
    PutAt<u32>(data, 64, room.flag_attr());
    PutPtr(data, 72, attrs);
    PutAt<u64>(data, 80, static_cast<u64>(room.internal_bin_attrs_size()));
    parts.room = data;

    // The context's room state.
    const u64 room_id = room.room_id();
    // Zero stands for "in no room". Going from room 5 to room 7 erases the entry of 5, while a new
    // reply for room 5 erases nothing here and overwrites the entry below.
    if (ctx.current_room_id != 0 && ctx.current_room_id != room_id) {
        ctx.rooms.erase(ctx.current_room_id);
    }
    // Peers belong to the current room only, so the old set goes even when the room id is
    // unchanged. The member loop below fills it again.
    ctx.peers.clear();
    RoomCache& cache = ctx.rooms[room_id];
    // The entry may remain from an earlier reply. Without this assignment its old members and
    // groups would survive, and the attributes appended below would pile up.
    cache = RoomCache{};
    cache.valid = true;
    cache.owner_member_id = static_cast<u16>(response.owner_member_id());
    cache.server_id = static_cast<u16>(room.server_id());
    cache.world_id = room.world_id();
    cache.lobby_id = room.lobby_id();
    cache.room_id = room_id;
    cache.max_slot = static_cast<u16>(room.max_slot());
    cache.public_slots = static_cast<u16>(room.public_slot_num());
    cache.private_slots = static_cast<u16>(room.private_slot_num());
    cache.open_public_slots = static_cast<u16>(room.open_public_slot_num());
    cache.open_private_slots = static_cast<u16>(room.open_private_slot_num());
    cache.password_slot_mask = room.password_slot_mask();
    cache.joined_slot_mask = room.joined_slot_mask();
    cache.flag_attr = room.flag_attr();
    for (const larknet::MatchingBinAttr& attr : room.internal_bin_attrs()) {
        cache.bin_attrs.push_back({static_cast<u16>(attr.id()), attr.update_date(), attr.data()});
    }
    const bool owns = response.me_member_id() == response.owner_member_id();
    cache.i_own_room = owns;
    ctx.current_room_id = room_id;
    // Must be set before the member loop, which compares against it to keep the local player out
    // of the peers.
    ctx.my_member_id = static_cast<u16>(response.me_member_id());
    ctx.i_own_room = owns;
    for (const larknet::MatchingRoomGroup& group : room.room_groups()) {
        RoomGroupCache& g = cache.groups[static_cast<u8>(group.group_id())];
        g.group_id = static_cast<u8>(group.group_id());
        g.with_password = group.with_password();
        g.with_label = group.with_label();
        // Clears the label first so that a short one is padded with zeros.
        // BuildGetRoomDataInternalPayload later copies all 8 bytes, whatever the label's length.
        std::memset(g.label, 0, sizeof(g.label));
        std::memcpy(g.label, group.label().data(), std::min<std::size_t>(group.label().size(), 8));
        g.slot_num = group.slot_num();
        g.cur_members = group.cur_group_member_num();
    }
    for (const larknet::MatchingRoomMemberData& member : response.members()) {
        const u16 member_id = static_cast<u16>(member.member_id());
        MemberCache& m = cache.members[member_id];
        m = MemberCache{};
        m.np_id = NpIdFromText(member.npid());
        m.account_id = member.account_id();
        m.platform = member.platform();
        m.join_date = member.join_date();
        m.member_id = member_id;
        m.team_id = static_cast<u8>(member.team_id());
        m.group_id = static_cast<u8>(member.room_group_id());
        m.nat_type = static_cast<u8>(member.nat_type());
        m.flag_attr = member.flag_attr();
        // Address and port are both kept in network byte order. Port 3658 (0x0E4A), for example,
        // is stored as 0x4A0E on a little-endian host.
        m.addr = IpStringToAddr(member.addr());
        m.port = htons(static_cast<u16>(member.port()));
        for (const larknet::MatchingBinAttr& attr : member.member_bin_attrs()) {
            // Keyed by attribute id, so a repeated id keeps the last value. The room's own
            // attributes are kept in a list instead, where repeats would all stay.
            m.bin_attrs[static_cast<u16>(attr.id())] = {static_cast<u16>(attr.id()), attr.update_date(), attr.data()};
        }
        // Only the other members become peers. Each starts with connection state 0, because the
        // set was cleared above and nothing is carried over from an earlier room.
        if (member_id != ctx.my_member_id) {
            PeerInfo& peer = ctx.peers[member_id];
            peer.addr = m.addr;
            peer.port = m.port;
            peer.member_id = member_id;
            peer.connection_state = 0;
            peer.online_id = member.npid().substr(0, 16);
        }
    }
    return parts;
}

// Shared body of both create and join payloads. The reset has to precede the common step, since
// the room and group records built there are linked into the final record.
void* BuildCreateJoinMembers(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response, bool is_a) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    const CreateJoinParts parts = BuildCreateJoinRoomPayloadCommon(ctx, response);
    const int count = response.members_size();
    u8* members = NewArray(payload, count, kMemberDataInternalSize);
    // All members' attributes share one array, sized by this first pass. With 2, 0 and 3
    // attributes it has 5 entries: the first member's slice starts at 0, the second gets none, and
    // the third's starts at 2.
    std::size_t total_attrs = 0;
    for (const larknet::MatchingRoomMemberData& member : response.members()) {
        total_attrs += static_cast<std::size_t>(member.member_bin_attrs_size());
    }
    u8* attrs = NewArray(payload, total_attrs, kMemberBinAttrInternalSize);
    std::size_t next_attr = 0;
    u8* me = nullptr;
    u8* owner = nullptr;
    for (int i = 0; i < count; ++i) {
        const larknet::MatchingRoomMemberData& member = response.members(i);
        u8* rec = members + i * kMemberDataInternalSize;
        PutAt<u64>(rec, 8, member.join_date());
        // The identity occupies bytes 16 to 51 in both forms. The A form splits it into an account
        // id at 16, a platform at 24 and a 20-byte online id at 32, while the other stores one
        // 36-byte NpId. The fields from 56 on are therefore shared.
        if (is_a) {
            PutAt<u64>(rec, 16, member.account_id());
            PutAt<u32>(rec, 24, member.platform());
            PutNpIdText(rec, 32, member.npid(), 20);
        } else {
            PutNpIdText(rec, 16, member.npid(), 36);
        }
        PutAt<u16>(rec, 56, static_cast<u16>(member.member_id()));
        PutAt<u8>(rec, 58, static_cast<u8>(member.team_id()));
        PutAt<u8>(rec, 59, static_cast<u8>(member.nat_type()));
        // The separate member flag of the reply is folded into the top bit. Attributes of 0x1 with
        // the flag set become 0x80000001.
        PutAt<u32>(rec, 60, member.flag_attr() | (member.member_flag() ? 0x80000000u : 0u));
        const u8 group_id = static_cast<u8>(member.room_group_id());
        for (int g = 0; g < parts.group_count; ++g) {
            // Compares the id in byte 0 of the finished group records and points into that shared
            // array instead of copying. If no group matches, the field at 64 is not written.
            if (parts.groups[g * kRoomGroupSize] == group_id) {
                PutPtr(rec, 64, parts.groups + g * kRoomGroupSize);
                break;
            }
        }
        const int n = member.member_bin_attrs_size();
        // A member without attributes gets neither pointer nor count written and does not advance
        // the shared index.
        if (n > 0) {
            u8* first = attrs + next_attr * kMemberBinAttrInternalSize;
            for (int a = 0; a < n; ++a) {
                const larknet::MatchingBinAttr& attr = member.member_bin_attrs(a);
                u8* arec = first + a * kMemberBinAttrInternalSize;
                PutAt<u64>(arec, 0, attr.update_date());
                PutAt<u16>(arec, 8, static_cast<u16>(attr.id()));
                PutPtr(arec, 16, payload.CopyBytes(attr.data()));
                PutAt<u64>(arec, 24, attr.data().size());
            }
            next_attr += static_cast<std::size_t>(n);
            PutPtr(rec, 72, first);
            PutAt<u64>(rec, 80, static_cast<u64>(n));
        }
        // `me` and `owner` point into the member array rather than at copies. Both can be the same
        // record, and either stays null if the reply does not list that member.
        if (member.member_id() == response.me_member_id()) {
            me = rec;
        }
        if (member.member_id() == response.owner_member_id()) {
            owner = rec;
        }
    }
    // The array is contiguous and also chained, so a reader can follow the links from the first
    // record or index by the count stored at 16.
    LinkList(members, static_cast<std::size_t>(count), kMemberDataInternalSize);
    u8* record = payload.Alloc(kCreateJoinResponseSize);
    PutPtr(record, 0, parts.room);
    PutPtr(record, 8, members);
    PutAt<u64>(record, 16, static_cast<u64>(count));
    PutPtr(record, 24, me);
    PutPtr(record, 32, owner);
    payload.data = record;
    return record;
}

// --- External rooms ----------------------------------------------------------

using ExternalRooms = google::protobuf::RepeatedPtrField<larknet::MatchingRoomDataExternal>;

// Builds the room list used by both search and list replies. Bytes 8 to 63 are the same in both
// forms. After that the owner's identity takes a different amount of space, which shifts
// everything behind it.
u8* BuildExternalRooms(CallbackPayload& payload, const ExternalRooms& rooms, bool is_a) {
    const std::size_t element = is_a ? kRoomDataExternalASize : kRoomDataExternalSize;
    u8* first = NewArray(payload, rooms.size(), element);
    for (int i = 0; i < rooms.size(); ++i) {
        const larknet::MatchingRoomDataExternal& room = rooms[i];
        u8* rec = first + i * element;
        PutAt<u16>(rec, 8, static_cast<u16>(room.max_slot()));
        PutAt<u16>(rec, 10, static_cast<u16>(room.cur_member_num()));
        PutAt<u32>(rec, 12, room.flag_attr());
        PutAt<u16>(rec, 16, static_cast<u16>(room.server_id()));
        PutAt<u32>(rec, 20, room.world_id());
        PutAt<u64>(rec, 24, room.lobby_id());
        PutAt<u64>(rec, 32, room.room_id());
        PutAt<u64>(rec, 40, room.password_slot_mask());
        PutAt<u64>(rec, 48, room.joined_slot_mask());
        PutAt<u16>(rec, 56, static_cast<u16>(room.public_slot_num()));
        PutAt<u16>(rec, 58, static_cast<u16>(room.private_slot_num()));
        PutAt<u16>(rec, 60, static_cast<u16>(room.open_public_slot_num()));
        PutAt<u16>(rec, 62, static_cast<u16>(room.open_private_slot_num()));
        // Offset where the four pointer and count pairs begin: 72 in the plain form and 104 in the
        // A form, whose owner data lies inline. The integer attribute pointer at `lists + 16`, for
        // example, lands at 88 or 120.
        std::size_t lists = 72;
        if (is_a) {
            PutAt<u64>(rec, 64, room.owner_account_id());
            PutAt<u32>(rec, 72, room.owner_platform());
            // An empty name means the reply gave no owner text, so the id field is not written.
            if (!room.owner_npid().empty()) {
                PutNpIdText(rec, 80, room.owner_npid(), 20);
            }
            lists = 104;
        } else if (!room.owner_npid().empty()) {
            // In the plain form the owner is a separate NpId reached through the pointer at 64.
            // That pointer is written only when the reply names an owner.
            u8* owner = payload.Alloc(sizeof(OrbisNpId));
            PutNpIdText(owner, 0, room.owner_npid(), sizeof(OrbisNpId));
            PutPtr(rec, 64, owner);
        }
        // These group entries are a shorter layout of 12 bytes without a label, so FillRoomGroup
        // cannot be used for them.
        u8* groups = NewArray(payload, room.room_groups_size(), 12);
        for (int g = 0; g < room.room_groups_size(); ++g) {
            u8* grec = groups + g * 12;
            PutAt<u8>(grec, 0, static_cast<u8>(room.room_groups(g).group_id()));
            PutAt<u8>(grec, 1, room.room_groups(g).with_password() ? 1 : 0);
            PutAt<u32>(grec, 4, room.room_groups(g).slot_num());
            PutAt<u32>(grec, 8, room.room_groups(g).cur_group_member_num());
        }
        PutPtr(rec, lists, groups);
        PutAt<u64>(rec, lists + 8, static_cast<u64>(room.room_groups_size()));
        // Same 8-byte layout that ForIntAttrs reads from requests, with the id at 0 and the value
        // at 4.
        u8* ints = NewArray(payload, room.searchable_int_attrs_size(), 8);
        for (int a = 0; a < room.searchable_int_attrs_size(); ++a) {
            PutAt<u16>(ints + a * 8, 0, static_cast<u16>(room.searchable_int_attrs(a).id()));
            PutAt<u32>(ints + a * 8, 4, room.searchable_int_attrs(a).num());
        }
        PutPtr(rec, lists + 16, ints);
        PutAt<u64>(rec, lists + 24, static_cast<u64>(room.searchable_int_attrs_size()));
        PutPtr(rec, lists + 32, FillBinAttrs(payload, room.searchable_bin_attrs()));
        PutAt<u64>(rec, lists + 40, static_cast<u64>(room.searchable_bin_attrs_size()));
        PutPtr(rec, lists + 48, FillBinAttrs(payload, room.external_bin_attrs()));
        PutAt<u64>(rec, lists + 56, static_cast<u64>(room.external_bin_attrs_size()));
    }
    // The stride passed here must be the same `element` used for filling, because the two forms
    // have records of different size.
    LinkList(first, static_cast<std::size_t>(rooms.size()), element);
    return first;
}

// The record holds the range's start, total and size, followed by the head of the room list at 16.
// The size comes from the reply's own field and is not counted from the rooms.
void* BuildSearch(ContextObject& ctx, const larknet::SearchRoomReply& reply, bool is_a) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* rooms = BuildExternalRooms(payload, reply.rooms(), is_a);
    u8* record = payload.Alloc(24);
    PutAt<u32>(record, 0, reply.range_start());
    PutAt<u32>(record, 4, reply.range_total());
    PutAt<u32>(record, 8, reply.range_size());
    PutPtr(record, 16, rooms);
    payload.data = record;
    return record;
}

// Differs from BuildSearch only in the outer record, which is a list head and a 64-bit count taken
// from the rooms actually present.
void* BuildExternalList(ContextObject& ctx, const larknet::GetRoomDataExternalListReply& reply, bool is_a) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* rooms = BuildExternalRooms(payload, reply.rooms(), is_a);
    u8* record = payload.Alloc(16);
    PutPtr(record, 0, rooms);
    PutAt<u64>(record, 8, static_cast<u64>(reply.rooms_size()));
    payload.data = record;
    return record;
}

void* BuildMemberList(ContextObject& ctx, const larknet::GetRoomMemberDataExternalListReply& reply, bool is_a) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* first = NewArray(payload, reply.members_size(), kMemberDataExternalSize);
    for (int i = 0; i < reply.members_size(); ++i) {
        const larknet::MatchingRoomMemberDataExternal& member = reply.members(i);
        u8* rec = first + i * kMemberDataExternalSize;
        // The identity starts at 8 here, directly after the link, and covers bytes 8 to 43 in both
        // forms. In the A form that is an account id at 8, a platform at 16 and a 20-byte online
        // id at 24.
        if (is_a) {
            PutAt<u64>(rec, 8, member.account_id());
            PutAt<u32>(rec, 16, member.platform());
            PutNpIdText(rec, 24, member.npid(), 20);
        } else {
            PutNpIdText(rec, 8, member.npid(), 36);
        }
        PutAt<u64>(rec, 48, member.join_date());
        PutAt<u8>(rec, 56, static_cast<u8>(member.role()));
    }
    LinkList(first, static_cast<std::size_t>(reply.members_size()), kMemberDataExternalSize);
    u8* record = payload.Alloc(16);
    PutPtr(record, 0, first);
    PutAt<u64>(record, 8, static_cast<u64>(reply.members_size()));
    payload.data = record;
    return record;
}

// Uses the same identity layout as BuildMemberList, followed at 48 by a pointer to the user's
// attributes and at 56 by their count. Each user has an attribute array of its own.
void* BuildUserList(ContextObject& ctx, const larknet::GetUserInfoListReply& reply, bool is_a) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* first = NewArray(payload, reply.users_size(), kUserInfoSize);
    for (int i = 0; i < reply.users_size(); ++i) {
        const larknet::MatchingUserInfo& user = reply.users(i);
        u8* rec = first + i * kUserInfoSize;
        if (is_a) {
            PutAt<u64>(rec, 8, user.account_id());
            PutAt<u32>(rec, 16, user.platform());
            PutNpIdText(rec, 24, user.npid(), 20);
        } else {
            PutNpIdText(rec, 8, user.npid(), 36);
        }
        PutPtr(rec, 48, FillBinAttrs(payload, user.bin_attrs()));
        PutAt<u64>(rec, 56, static_cast<u64>(user.bin_attrs_size()));
    }
    LinkList(first, static_cast<std::size_t>(reply.users_size()), kUserInfoSize);
    u8* record = payload.Alloc(16);
    PutPtr(record, 0, first);
    PutAt<u64>(record, 8, static_cast<u64>(reply.users_size()));
    payload.data = record;
    return record;
}

} // namespace

u32 IpStringToAddr(std::string_view text) {
    // A string_view need not end in a zero, which sscanf relies on, hence the copy.
    const std::string copy(text);
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(copy.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return 0;
    }
    return (a & 0xFF) | ((b & 0xFF) << 8) | ((c & 0xFF) << 16) | ((d & 0xFF) << 24);
}

void* BuildCreateJoinRoomPayload(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response) {
    return BuildCreateJoinMembers(ctx, response, false);
}

void* BuildCreateJoinRoomPayloadA(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response) {
    return BuildCreateJoinMembers(ctx, response, true);
}

// Builds an 8-byte record holding the room id and, if that is the current room, forgets it in the
// context. A reply about any other room leaves the context as it is.
void* BuildLeaveRoomPayload(ContextObject& ctx, const larknet::LeaveRoomReply& reply) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* record = payload.Alloc(8);
    PutAt<u64>(record, 0, reply.room_id());
    if (reply.room_id() == ctx.current_room_id) {
        // The erase uses `current_room_id` as its key, so it has to come before the id is set to
        // 0.
        ctx.rooms.erase(ctx.current_room_id);
        ctx.peers.clear();
        ctx.current_room_id = 0;
        ctx.my_member_id = 0;
        ctx.i_own_room = false;
    }
    payload.data = record;
    return record;
}

// World records are linked through bytes 0 to 7, so their own fields start at 8. An empty reply
// still produces an outer record, with a null list and a count of 0.
void* BuildGetWorldInfoListPayload(ContextObject& ctx, const larknet::GetWorldInfoListReply& reply) {
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* first = NewArray(payload, reply.worlds_size(), kWorldSize);
    for (int i = 0; i < reply.worlds_size(); ++i) {
        const larknet::MatchingWorld& world = reply.worlds(i);
        u8* rec = first + i * kWorldSize;
        PutAt<u32>(rec, 8, world.world_id());
        PutAt<u32>(rec, 12, world.lobby_count());
        PutAt<u32>(rec, 16, world.max_lobby_members());
        PutAt<u32>(rec, 20, world.cur_lobby_members());
        PutAt<u32>(rec, 24, world.room_count());
        PutAt<u32>(rec, 28, world.cur_room_members());
    }
    LinkList(first, static_cast<std::size_t>(reply.worlds_size()), kWorldSize);
    u8* record = payload.Alloc(16);
    PutPtr(record, 0, first);
    PutAt<u64>(record, 8, static_cast<u64>(reply.worlds_size()));
    payload.data = record;
    return record;
}

void* BuildSearchRoomPayload(ContextObject& ctx, const larknet::SearchRoomReply& reply) {
    return BuildSearch(ctx, reply, false);
}
void* BuildSearchRoomPayloadA(ContextObject& ctx, const larknet::SearchRoomReply& reply) {
    return BuildSearch(ctx, reply, true);
}
void* BuildGetRoomDataExternalListPayload(ContextObject& ctx, const larknet::GetRoomDataExternalListReply& reply) {
    return BuildExternalList(ctx, reply, false);
}
void* BuildGetRoomDataExternalListPayloadA(ContextObject& ctx, const larknet::GetRoomDataExternalListReply& reply) {
    return BuildExternalList(ctx, reply, true);
}
void* BuildGetRoomMemberDataExternalListPayload(ContextObject& ctx,
                                                const larknet::GetRoomMemberDataExternalListReply& reply) {
    return BuildMemberList(ctx, reply, false);
}
void* BuildGetRoomMemberDataExternalListPayloadA(ContextObject& ctx,
                                                 const larknet::GetRoomMemberDataExternalListReply& reply) {
    return BuildMemberList(ctx, reply, true);
}
void* BuildGetUserInfoListPayload(ContextObject& ctx, const larknet::GetUserInfoListReply& reply) {
    return BuildUserList(ctx, reply, false);
}
void* BuildGetUserInfoListPayloadA(ContextObject& ctx, const larknet::GetUserInfoListReply& reply) {
    return BuildUserList(ctx, reply, true);
}

// Answers from the cache that BuildCreateJoinRoomPayloadCommon filled, using the same outer record
// as a create or join payload. The values are therefore those last stored in the cache, not fresh
// ones from the service.
void* BuildGetRoomDataInternalPayload(ContextObject& ctx, u64 room_id) {
    const auto found = ctx.rooms.find(room_id);
    // An unknown room returns null before the payload is reset, so whatever the payload held stays
    // in place.
    if (found == ctx.rooms.end()) {
        return nullptr;
    }
    const RoomCache& cache = found->second;
    CallbackPayload& payload = ctx.CurrentPayload();
    payload.Reset();
    u8* groups = NewArray(payload, cache.groups.size(), kRoomGroupSize);
    std::size_t gi = 0;
    for (const auto& [id, group] : cache.groups) {
        // The groups come from a map keyed by id, so a separate counter gives the position in the
        // array. The members below are placed the same way.
        u8* rec = groups + gi++ * kRoomGroupSize;
        PutAt<u8>(rec, 0, group.group_id);
        PutAt<u8>(rec, 1, group.with_password ? 1 : 0);
        PutAt<u8>(rec, 2, group.with_label ? 1 : 0);
        std::memcpy(rec + 4, group.label, 8);
        PutAt<u32>(rec, 12, group.slot_num);
        PutAt<u32>(rec, 16, group.cur_members);
    }
    u8* attrs = NewArray(payload, cache.bin_attrs.size(), kRoomBinAttrInternalSize);
    for (std::size_t i = 0; i < cache.bin_attrs.size(); ++i) {
        u8* rec = attrs + i * kRoomBinAttrInternalSize;
        PutAt<u64>(rec, 0, cache.bin_attrs[i].update_date);
        PutAt<u16>(rec, 16, cache.bin_attrs[i].id);
        PutPtr(rec, 24, payload.CopyBytes(cache.bin_attrs[i].bytes));
        PutAt<u64>(rec, 32, cache.bin_attrs[i].bytes.size());
    }
    u8* data = payload.Alloc(kRoomDataInternalSize);
    PutAt<u16>(data, 0, cache.public_slots);
    PutAt<u16>(data, 2, cache.private_slots);
    PutAt<u16>(data, 4, cache.open_public_slots);
    PutAt<u16>(data, 6, cache.open_private_slots);
    PutAt<u16>(data, 8, cache.max_slot);
    PutAt<u16>(data, 10, cache.server_id);
    PutAt<u32>(data, 12, cache.world_id);
    PutAt<u64>(data, 16, cache.lobby_id);
    PutAt<u64>(data, 24, cache.room_id);
    PutAt<u64>(data, 32, cache.password_slot_mask);
    PutAt<u64>(data, 40, cache.joined_slot_mask);
    PutPtr(data, 48, groups);
    PutAt<u64>(data, 56, cache.groups.size());
    PutAt<u32>(data, 64, cache.flag_attr);
    PutPtr(data, 72, attrs);
    PutAt<u64>(data, 80, cache.bin_attrs.size());
    u8* members = NewArray(payload, cache.members.size(), kMemberDataInternalSize);
    u8* me = nullptr;
    u8* owner = nullptr;
    std::size_t mi = 0;
    for (const auto& [id, member] : cache.members) {
        u8* rec = members + mi++ * kMemberDataInternalSize;
        PutAt<u64>(rec, 8, member.join_date);
        // Copies the cached NpId whole into the plain layout at 16. This builder has no A form, so
        // the cached account id and platform are not written.
        std::memcpy(rec + 16, &member.np_id, sizeof(OrbisNpId));
        PutAt<u16>(rec, 56, member.member_id);
        PutAt<u8>(rec, 58, member.team_id);
        PutAt<u8>(rec, 59, member.nat_type);
        PutAt<u32>(rec, 60, member.flag_attr);
        if (member.member_id == ctx.my_member_id) {
            me = rec;
        }
        if ((member.flag_attr & 0x80000000u) != 0) {
            owner = rec;
        }
    }
    LinkList(members, cache.members.size(), kMemberDataInternalSize);
    u8* record = payload.Alloc(kCreateJoinResponseSize);
    PutPtr(record, 0, data);
    PutPtr(record, 8, members);
    PutAt<u64>(record, 16, cache.members.size());
    PutPtr(record, 24, me);
    PutPtr(record, 32, owner);
    payload.data = record;
    return record;
}

// Builds the record for a room message. It works on a payload given by the caller, needs no
// context, and stores its result in `room_message_data` instead of `data`. The vectors are copied
// into the payload, so the record does not depend on them afterwards.
void* BuildRoomMessagePayload(CallbackPayload& payload, bool is_a, u8 cast_type,
                              const std::vector<u16>& destinations, const MemberCache* sender,
                              const std::vector<u8>& body) {
    payload.Reset();
    u8* dest = payload.Alloc(16);
    // Fills the 16-byte destination union that MmSendRoomMessage reads. Type 3 stores a pointer to
    // the ids and their count, and type 2 stores the first id in place. For other types, or with
    // no destinations, nothing is written, but the record still points to the union.
    if (cast_type == 3 && !destinations.empty()) {
        u8* ids = payload.Alloc(destinations.size() * sizeof(u16));
        std::memcpy(ids, destinations.data(), destinations.size() * sizeof(u16));
        PutPtr(dest, 0, ids);
        PutAt<u64>(dest, 8, destinations.size());
    } else if (cast_type == 2 && !destinations.empty()) {
        PutAt<u16>(dest, 0, destinations.front());
    }
    // An empty body stays a null pointer with a size of 0.
    u8* message = nullptr;
    if (!body.empty()) {
        message = payload.Alloc(body.size());
        std::memcpy(message, body.data(), body.size());
    }
    u8* info = nullptr;
    if (is_a) {
        u8* account = payload.Alloc(16);
        u8* online = payload.Alloc(sizeof(OrbisNpOnlineId));
        // The sender may be null. The identity buffers are allocated all the same, so the record's
        // pointers to them are still filled in, but no identity is copied.
        if (sender != nullptr) {
            PutAt<u64>(account, 0, sender->account_id);
            PutAt<u32>(account, 8, sender->platform);
            // Takes only the leading bytes of the cached NpId, where NpIdFromText placed the
            // online id text.
            std::memcpy(online, &sender->np_id, sizeof(OrbisNpOnlineId));
        }
        // The A record is 48 bytes because it has two identity pointers, account and online id,
        // where the plain one has a single NpId pointer. The message pointer therefore lies at 32
        // instead of 24, and the size at 40 instead of 32.
        info = payload.Alloc(48);
        PutAt<u8>(info, 1, cast_type);
        PutPtr(info, 8, dest);
        PutPtr(info, 16, account);
        PutPtr(info, 24, online);
        PutPtr(info, 32, message);
        PutAt<u32>(info, 40, static_cast<u32>(body.size()));
    } else {
        u8* np_id = payload.Alloc(sizeof(OrbisNpId));
        if (sender != nullptr) {
            std::memcpy(np_id, &sender->np_id, sizeof(OrbisNpId));
        }
        info = payload.Alloc(40);
        PutAt<u8>(info, 1, cast_type);
        PutPtr(info, 8, dest);
        PutPtr(info, 16, np_id);
        PutPtr(info, 24, message);
        PutAt<u32>(info, 32, static_cast<u32>(body.size()));
    }
    payload.room_message_data = info;
    return info;
}

} // namespace Libraries::Np::NpMatching2
