/*
 * Turns request records laid out by the game into protobuf messages and hands them to
 * MmSubmitRequest, where every path here ends. The record is read by raw byte offset through
 * ReadAt and PtrField, and small helpers walk the arrays that it points to. Calls that come in a
 * plain and an A form share one body, with `a_form` choosing the event and, for create and join,
 * whether users are named by account id or online id. Nothing is kept between calls: the message
 * is a local, serialized before the function returns, and the status of the submission is the
 * result.
 */
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"

#include <cstring>
#include <string>
#include <tuple>

#include "common/logging/log.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* kMmLog = "Lib.NpMatching2";

// Copies the bytes out with memcpy, so a field needs no alignment and no struct of the console's
// layout has to exist here. T sets how many bytes are read, so it must match the field's width in
// the record. The record pointer is not tested, so callers need a non-null one.
template <typename T>
T ReadAt(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(T));
    return value;
}

// Reads a pointer stored inside the record, not the address of the field. The stored value is then
// used directly as a host address, without translation. Null means the game left the optional part
// out, which callers test for.
const u8* PtrField(const void* record, std::size_t offset) {
    return ReadAt<const u8*>(record, offset);
}

/// An online id's text: up to 16 characters, ending at the first zero.
std::string OnlineIdText(const u8* id) {
    // The bound is tested before the byte, so an id that fills all 16 characters without a zero is
    // never read at index 16.
    std::size_t n = 0;
    while (n < 16 && id[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(id), n);
}

// Reads one 24-byte attribute: id at 0, data pointer at 8, size at 16. With a null pointer or a
// zero size the data field stays unset, but the id is still sent. The string is built from pointer
// and size because the data is binary and may hold zero bytes.
void FillBinAttr(larknet::MatchingBinAttr* out, const u8* attr) {
    out->set_id(ReadAt<u16>(attr, 0));
    const u8* data = PtrField(attr, 8);
    const u64 size = ReadAt<u64>(attr, 16);
    if (data != nullptr && size != 0) {
        out->set_data(std::string(reinterpret_cast<const char*>(data), size));
    }
}

/// Binary attributes: read whenever the count is non-zero (a null pointer
/// then gives no elements: nothing can be read from it).
template <typename Add>
void ForBinAttrs(const void* record, std::size_t ptr_offset, std::size_t count_offset, Add add) {
    const u8* first = PtrField(record, ptr_offset);
    const u64 count = ReadAt<u64>(record, count_offset);
    if (first == nullptr || count == 0) {
        return;
    }
    for (u64 i = 0; i < count; ++i) {
        FillBinAttr(add(), first + i * 24);
    }
}

// The integer counterpart of ForBinAttrs, with 8-byte elements: a 16-bit id at 0 and a 32-bit
// value at 4. Element 3, for example, has its id at byte 24 and its value at byte 28.
template <typename Add>
void ForIntAttrs(const void* record, std::size_t ptr_offset, std::size_t count_offset, Add add) {
    const u8* first = PtrField(record, ptr_offset);
    const u64 count = ReadAt<u64>(record, count_offset);
    if (first == nullptr || count == 0) {
        return;
    }
    for (u64 i = 0; i < count; ++i) {
        larknet::MatchingIntAttr* out = add();
        out->set_id(ReadAt<u16>(first + i * 8, 0));
        out->set_num(ReadAt<u32>(first + i * 8, 4));
    }
}

// Fills the optional parts found from 0x18 to 0x3F of a create record. Each is a pointer that may
// be null, so the message carries a separate `has_` flag for the password, the slot mask and the
// join label. That way a mask of zero can be told from no mask at all.
void AppendCreateJoinRoomCommon(larknet::CreateRoomRequest& out, const void* request) {
    if (const u8* password = PtrField(request, 0x18); password != nullptr) {
        // The password is a fixed field of 8 bytes, copied whole. Zero bytes inside it are kept,
        // since no terminator is looked for.
        out.set_password(std::string(reinterpret_cast<const char*>(password), 8));
        out.set_has_password(true);
    }
    if (const u8* mask = PtrField(request, 0x20); mask != nullptr) {
        out.set_has_password_slot_mask(true);
        out.set_password_slot_mask(ReadAt<u64>(mask, 0));
    }
    const u8* groups = PtrField(request, 0x28);
    const u64 group_count = ReadAt<u64>(request, 0x30);
    if (groups != nullptr && group_count != 0) {
        for (u64 i = 0; i < group_count; ++i) {
            // Group entries are 16 bytes: slot count at 0, label flag at 4, the 8 label bytes at 5
            // to 12 and the password flag at 13. The label starts at an odd offset, directly after
            // its flag.
            const u8* g = groups + i * 16;
            larknet::MatchingRoomGroupConfig* config = out.add_group_configs();
            config->set_slot_num(ReadAt<u32>(g, 0));
            config->set_with_label(g[4] != 0);
            config->set_with_password(g[13] != 0);
            if (g[4] == 1) {
                config->set_label(std::string(reinterpret_cast<const char*>(g + 5), 8));
            }
        }
    }
    // The count is sent as the game gave it, even when the array pointer is null and no entries
    // were added.
    out.set_group_config_count(static_cast<u32>(group_count));
    if (const u8* label = PtrField(request, 0x38); label != nullptr) {
        out.set_join_group_label(std::string(reinterpret_cast<const char*>(label), 8));
        out.set_has_join_group_label(true);
    }
}

// Shared body of both create forms. The records differ only in how the two user lists are encoded,
// while all other offsets are the same. The service command is CreateRoom in both cases, and the
// event tells the game's callback which form is being answered.
s32 CreateJoin(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::CreateRoomRequest out;
    out.set_request_id(req_id);
    out.set_max_slot(ReadAt<u16>(request, 0x00));
    out.set_team_id(ReadAt<u8>(request, 0x02));
    out.set_flag_attr(ReadAt<u32>(request, 0x08));
    out.set_world_id(ReadAt<u32>(request, 0x0C));
    out.set_lobby_id(ReadAt<u32>(request, 0x10));
    AppendCreateJoinRoomCommon(out, request);
    // Runs the same code over the allowed list (pointer 0x40, count 0x48) and then the blocked
    // list (pointer 0x50, count 0x58). The third tuple value selects the message fields to fill.
    for (const auto& [ptr_off, count_off, blocked] : {std::tuple{0x40, 0x48, false}, std::tuple{0x50, 0x58, true}}) {
        const u8* ids = PtrField(request, ptr_off);
        const u64 count = ReadAt<u64>(request, count_off);
        if (ids != nullptr && count != 0) {
            for (u64 i = 0; i < count; ++i) {
                // The stride depends on the form: 8 bytes for an account id, 20 for an online id,
                // of which at most 16 are text. The third entry is therefore read at byte 16 in
                // the A form and at byte 40 in the other.
                if (a_form) {
                    const u64 account = ReadAt<u64>(ids, i * 8);
                    blocked ? out.add_blocked_account_ids(account) : out.add_allowed_account_ids(account);
                } else {
                    const std::string text = OnlineIdText(ids + i * 20);
                    blocked ? out.add_blocked_online_ids(text) : out.add_allowed_online_ids(text);
                }
            }
        }
        // Set outside the pointer test, so the count goes out even when the list itself could not
        // be read.
        blocked ? out.set_blocked_user_count(static_cast<u32>(count))
                : out.set_allowed_user_count(static_cast<u32>(count));
    }
    ForBinAttrs(request, 0x60, 0x68, [&] { return out.add_internal_bin_attrs(); });
    // Of the attribute lists in this request, this is the one whose count is also sent on its own,
    // taken from the record and not from the elements added.
    out.set_internal_bin_attr_count(static_cast<u32>(ReadAt<u64>(request, 0x68)));
    ForIntAttrs(request, 0x70, 0x78, [&] { return out.add_searchable_int_attrs(); });
    ForBinAttrs(request, 0x80, 0x88, [&] { return out.add_searchable_bin_attrs(); });
    ForBinAttrs(request, 0x90, 0x98, [&] { return out.add_external_bin_attrs(); });
    ForBinAttrs(request, 0xA0, 0xA8, [&] { return out.add_member_bin_attrs(); });
    // The signaling options are a small separate record, with a type byte, a flag byte and a
    // 16-bit member id at offset 2. When the pointer is null, all three fields keep their protobuf
    // defaults.
    if (const u8* sig = PtrField(request, 0xB0); sig != nullptr) {
        out.set_sig_type(sig[0]);
        out.set_sig_flag(sig[1]);
        out.set_sig_hub_member_id(ReadAt<u16>(sig, 2));
    }
    // Tells the service which kind of user list was filled, since the account ids and the online
    // ids travel in different fields.
    out.set_user_id_kind(a_form ? larknet::MATCHING_USER_ID_ACCOUNT_ID : larknet::MATCHING_USER_ID_ONLINE_ID);
    return MmSubmitRequest(ctx_id, req_id, a_form ? kEventCreateJoinRoomA : kEventCreateJoinRoom,
                           MmCommand::CreateRoom, LarkNet::MakeProtoPayload(out), a_form);
}

// Shared body of both join forms. As in CreateJoin, the form decides the encoding of the user
// list, the kind reported to the service and the event, while the command stays JoinRoom.
s32 Join(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::JoinRoomRequest out;
    out.set_room_id(ReadAt<u64>(request, 0x00));
    out.set_request_id(req_id);
    out.set_has_password(PtrField(request, 0x08) != nullptr);
    out.set_has_join_group_label(PtrField(request, 0x10) != nullptr);
    ForBinAttrs(request, 0x18, 0x20, [&] { return out.add_member_bin_attrs(); });
    out.set_team_id(ReadAt<u8>(request, 0x40));
    out.set_flag_attr(ReadAt<u32>(request, 0x44));
    const u8* ids = PtrField(request, 0x48);
    const u64 count = ReadAt<u64>(request, 0x50);
    if (ids != nullptr && count != 0) {
        for (u64 i = 0; i < count; ++i) {
            if (a_form) {
                // Same strides as in CreateJoin: 8 bytes per account id here, 20 per online id
                // below.
                out.add_blocked_account_ids(ReadAt<u64>(ids, i * 8));
            } else {
                out.add_blocked_online_ids(OnlineIdText(ids + i * 20));
            }
        }
    }
    out.set_blocked_user_count(static_cast<u32>(count));
    out.set_user_id_kind(a_form ? larknet::MATCHING_USER_ID_ACCOUNT_ID : larknet::MATCHING_USER_ID_ONLINE_ID);
    return MmSubmitRequest(ctx_id, req_id, a_form ? kEventJoinRoomA : kEventJoinRoom, MmCommand::JoinRoom,
                           LarkNet::MakeProtoPayload(out), a_form);
}

} // namespace

// Sent with request id 0, as no request of the game stands behind it. The status is dropped, so a
// caller cannot learn from this function whether the submission succeeded, whereas MmContextStop
// returns it.
void MmContextStart(u16 ctx_id) {
    larknet::ContextStartRequest out;
    out.set_context_id(ctx_id);
    MmSubmitRequest(ctx_id, 0, 0x6F02, MmCommand::ContextStart, LarkNet::MakeProtoPayload(out), false);
}

s32 MmContextStop(u16 ctx_id) {
    larknet::ContextStopRequest out;
    out.set_context_id(ctx_id);
    return MmSubmitRequest(ctx_id, 0, 0x6F03, MmCommand::ContextStop, LarkNet::MakeProtoPayload(out), false);
}

s32 MmCreateJoinRoom(u16 ctx_id, u32 req_id, const void* request) {
    return CreateJoin(ctx_id, req_id, request, false);
}
// The record must hold 8-byte account ids in its user lists. Passing a plain record here would
// make the loop read online id text as numbers.
s32 MmCreateJoinRoomA(u16 ctx_id, u32 req_id, const void* request) {
    return CreateJoin(ctx_id, req_id, request, true);
}
s32 MmJoinRoom(u16 ctx_id, u32 req_id, const void* request) {
    return Join(ctx_id, req_id, request, false);
}
s32 MmJoinRoomA(u16 ctx_id, u32 req_id, const void* request) {
    return Join(ctx_id, req_id, request, true);
}

// Only asks the service to leave. The context's cached room and peers are untouched here and are
// cleared by BuildLeaveRoomPayload once a reply is turned into a payload.
s32 MmLeaveRoom(u16 ctx_id, u32 req_id, const void* request) {
    larknet::LeaveRoomRequest out;
    out.set_room_id(ReadAt<u64>(request, 0x00));
    out.set_request_id(req_id);
    return MmSubmitRequest(ctx_id, req_id, kEventLeaveRoom, MmCommand::LeaveRoom, LarkNet::MakeProtoPayload(out),
                           false);
}

s32 MmKickoutRoomMember(u16 ctx_id, u32 req_id, const void* request) {
    larknet::KickoutRoomMemberRequest out;
    out.set_room_id(ReadAt<u64>(request, 0x00));
    out.set_request_id(req_id);
    out.set_target_member_id(ReadAt<u16>(request, 0x08));
    out.set_kick_flag(ReadAt<u8>(request, 0x0A));
    return MmSubmitRequest(ctx_id, req_id, kEventKickoutRoomMember, MmCommand::KickoutRoomMember,
                           LarkNet::MakeProtoPayload(out), false);
}

// The message has no request id of its own, so `req_id` reaches only MmSubmitRequest. The same
// holds for the user info, message, search and list requests below.
s32 MmGetWorldInfoList(u16 ctx_id, u32 req_id, const void* request) {
    larknet::GetWorldInfoListRequest out;
    out.set_server_id(ReadAt<u16>(request, 0x00));
    return MmSubmitRequest(ctx_id, req_id, kEventGetWorldInfoList, MmCommand::GetWorldInfoList,
                           LarkNet::MakeProtoPayload(out), false);
}

s32 MmSetUserInfo(u16 ctx_id, u32 req_id, const void* request) {
    larknet::SetUserInfoRequest out;
    out.set_server_id(ReadAt<u16>(request, 0x00));
    ForBinAttrs(request, 0x08, 0x10, [&] { return out.add_bin_attrs(); });
    // Logs the count found in the record, which is larger than the number of attributes sent if
    // the array pointer is null.
    LOG_DEBUG(kMmLog, "setUserInfo server={} binAttrs={}", out.server_id(), ReadAt<u64>(request, 0x10));
    return MmSubmitRequest(ctx_id, req_id, kEventSetUserInfo, MmCommand::SetUserInfo, LarkNet::MakeProtoPayload(out),
                           false);
}

// The destination at 0x10 is a union whose meaning depends on the cast type, so the type has to be
// read first. BuildRoomMessagePayload writes the same union for the receiving side.
s32 MmSendRoomMessage(u16 ctx_id, u32 req_id, const void* request) {
    larknet::SendRoomMessageRequest out;
    out.set_room_id(ReadAt<u64>(request, 0x00));
    const u8 cast = ReadAt<u8>(request, 0x08);
    out.set_cast_type(cast);
    // For cast type 2 the 16-bit member id sits directly at 0x10. For type 3 the same bytes are a
    // pointer to an array of 16-bit ids, with the count at 0x18. For other types no destination is
    // added.
    if (cast == 2) {
        out.add_dst_member_ids(ReadAt<u16>(request, 0x10));
    } else if (cast == 3) {
        const u8* ids = PtrField(request, 0x10);
        const u64 count = ReadAt<u64>(request, 0x18);
        if (ids != nullptr && count != 0) {
            for (u64 i = 0; i < count; ++i) {
                out.add_dst_member_ids(ReadAt<u16>(ids, i * 2));
            }
        }
    }
    const u8* message = PtrField(request, 0x20);
    const u32 size = ReadAt<u32>(request, 0x28);
    // An empty message leaves `msg` unset, but the request is still submitted. The size field is
    // 32 bits wide here, unlike the 64-bit counts elsewhere in the record.
    if (message != nullptr && size != 0) {
        out.set_msg(std::string(reinterpret_cast<const char*>(message), size));
    }
    out.set_option(ReadAt<s32>(request, 0x2C));
    return MmSubmitRequest(ctx_id, req_id, kEventSendRoomMessage, MmCommand::SendRoomMessage,
                           LarkNet::MakeProtoPayload(out), false);
}

s32 MmSetRoomDataInternal(u16 ctx_id, u32 req_id, const void* request) {
    larknet::SetRoomDataInternalRequest out;
    out.set_request_id(req_id);
    out.set_room_id(ReadAt<u64>(request, 0x00));
    out.set_flag_filter(ReadAt<u32>(request, 0x08));
    out.set_flag_attr(ReadAt<u32>(request, 0x0C));
    ForBinAttrs(request, 0x10, 0x18, [&] { return out.add_internal_bin_attrs(); });
    // The mask is passed by pointer so that null can mean "not given". The flag stays false in
    // that case, and a mask of zero is still sent as a real value.
    if (const u8* mask = PtrField(request, 0x30); mask != nullptr) {
        out.set_has_password_slot_mask(true);
        out.set_password_slot_mask(ReadAt<u64>(mask, 0));
    }
    return MmSubmitRequest(ctx_id, req_id, kEventSetRoomDataInternal, MmCommand::SetRoomDataInternal,
                           LarkNet::MakeProtoPayload(out), false);
}

// The three attribute lists are pointer and count pairs 16 bytes apart, at 0x08, 0x18 and 0x28. An
// absent list simply adds no elements to the message.
s32 MmSetRoomDataExternal(u16 ctx_id, u32 req_id, const void* request) {
    larknet::SetRoomDataExternalRequest out;
    out.set_request_id(req_id);
    out.set_room_id(ReadAt<u64>(request, 0x00));
    ForIntAttrs(request, 0x08, 0x10, [&] { return out.add_searchable_int_attrs(); });
    ForBinAttrs(request, 0x18, 0x20, [&] { return out.add_searchable_bin_attrs(); });
    ForBinAttrs(request, 0x28, 0x30, [&] { return out.add_external_bin_attrs(); });
    return MmSubmitRequest(ctx_id, req_id, kEventSetRoomDataExternal, MmCommand::SetRoomDataExternal,
                           LarkNet::MakeProtoPayload(out), false);
}

// Both forms read the same record and build the same message. `a_form` changes only the event and
// the flag given to MmSubmitRequest.
s32 MmSearchRoom(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::SearchRoomRequest out;
    out.set_world_id(ReadAt<u32>(request, 0x04));
    out.set_lobby_id(ReadAt<u64>(request, 0x08));
    out.set_range_start(ReadAt<u32>(request, 0x10));
    out.set_range_max(ReadAt<u32>(request, 0x14));
    out.set_flag_filter(ReadAt<u32>(request, 0x18));
    out.set_flag_attr(ReadAt<u32>(request, 0x1C));
    // Read before the pointers are tested so that the log line shows what the game asked for. A
    // count without its pointer has no further effect.
    const u64 int_count = ReadAt<u64>(request, 0x28);
    const u64 bin_count = ReadAt<u64>(request, 0x38);
    const u64 attr_count = ReadAt<u64>(request, 0x48);
    LOG_DEBUG(kMmLog, "search world={} lobby={} range={}+{} flags={:#x}/{:#x} intN={} binN={} attrN={}",
              out.world_id(), out.lobby_id(), out.range_start(), out.range_max(), out.flag_filter(), out.flag_attr(),
              int_count, bin_count, attr_count);
    if (const u8* filters = PtrField(request, 0x20); filters != nullptr) {
        for (u64 i = 0; i < int_count; ++i) {
            // An integer filter is 16 bytes: operator at 0, then an attribute with its id at 8 and
            // its value at 12. The second filter thus has its operator at byte 16, its id at 24
            // and its value at 28.
            const u8* f = filters + i * 16;
            larknet::MatchingIntSearchFilter* filter = out.add_int_filters();
            filter->set_op(f[0]);
            filter->set_id(ReadAt<u16>(f, 8));
            filter->set_num(ReadAt<u32>(f, 12));
            LOG_DEBUG(kMmLog, "  intFilter[{}] op={} id={:#x} num={}", i, filter->op(), filter->id(), filter->num());
        }
    }
    if (const u8* filters = PtrField(request, 0x30); filters != nullptr) {
        for (u64 i = 0; i < bin_count; ++i) {
            // A binary filter is 32 bytes, because the attribute starting at 8 holds an id, a data
            // pointer at 16 and a size at 24. Without data the filter is still sent with its
            // operator and id.
            const u8* f = filters + i * 32;
            larknet::MatchingBinSearchFilter* filter = out.add_bin_filters();
            filter->set_op(f[0]);
            filter->set_id(ReadAt<u16>(f, 8));
            const u8* data = PtrField(f, 16);
            const u64 size = ReadAt<u64>(f, 24);
            if (data != nullptr && size != 0) {
                filter->set_data(std::string(reinterpret_cast<const char*>(data), size));
            }
        }
    }
    if (const u8* ids = PtrField(request, 0x40); ids != nullptr) {
        for (u64 i = 0; i < attr_count; ++i) {
            out.add_attr_ids(ReadAt<u16>(ids, i * 2));
        }
    }
    return MmSubmitRequest(ctx_id, req_id, a_form ? kEventSearchRoomA : kEventSearchRoom, MmCommand::SearchRoom,
                           LarkNet::MakeProtoPayload(out), a_form);
}

s32 MmGetRoomDataExternalList(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::GetRoomDataExternalListRequest out;
    const u8* rooms = PtrField(request, 0x00);
    const u64 room_count = ReadAt<u64>(request, 0x08);
    // The null test sits in the loop condition, so a null array gives an empty list whatever its
    // count says. The request is submitted even then.
    for (u64 i = 0; rooms != nullptr && i < room_count; ++i) {
        out.add_room_ids(ReadAt<u64>(rooms, i * 8));
    }
    const u8* ids = PtrField(request, 0x10);
    const u64 attr_count = ReadAt<u64>(request, 0x18);
    for (u64 i = 0; ids != nullptr && i < attr_count; ++i) {
        out.add_attr_ids(ReadAt<u16>(ids, i * 2));
    }
    LOG_DEBUG(kMmLog, "getRoomDataExternalList roomN={} attrN={}", room_count, attr_count);
    return MmSubmitRequest(ctx_id, req_id, a_form ? kEventGetRoomDataExternalListA : kEventGetRoomDataExternalList,
                           MmCommand::GetRoomDataExternalList, LarkNet::MakeProtoPayload(out), a_form);
}

s32 MmGetRoomMemberDataExternalList(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::GetRoomMemberDataExternalListRequest out;
    out.set_room_id(ReadAt<u64>(request, 0x00));
    LOG_DEBUG(kMmLog, "getRoomMemberDataExternalList room={}", out.room_id());
    return MmSubmitRequest(ctx_id, req_id,
                           a_form ? kEventGetRoomMemberDataExternalListA : kEventGetRoomMemberDataExternalList,
                           MmCommand::GetRoomMemberDataExternalList, LarkNet::MakeProtoPayload(out), a_form);
}

// Both forms submit the same event, unlike the other paired requests. Only the `a_form` flag tells
// them apart later.
s32 MmGetUserInfoList(u16 ctx_id, u32 req_id, const void* request, bool a_form) {
    larknet::GetUserInfoListRequest out;
    const u8* ids = PtrField(request, 0x08);
    const u64 id_count = ReadAt<u64>(request, 0x10);
    for (u64 i = 0; ids != nullptr && i < id_count; ++i) {
        // Entries here are 36-byte NpIds, not the 20-byte online ids of the create and join lists.
        // Only the leading text, up to 16 characters, is sent.
        out.add_npids(OnlineIdText(ids + i * 36));
    }
    const u8* attrs = PtrField(request, 0x18);
    const u64 attr_count = ReadAt<u64>(request, 0x20);
    for (u64 i = 0; attrs != nullptr && i < attr_count; ++i) {
        out.add_attr_ids(ReadAt<u16>(attrs, i * 2));
    }
    out.set_option(ReadAt<s32>(request, 0x28));
    LOG_DEBUG(kMmLog, "getUserInfoList npN={} attrN={}", id_count, attr_count);
    return MmSubmitRequest(ctx_id, req_id, kEventGetUserInfoList, MmCommand::GetUserInfoList,
                           LarkNet::MakeProtoPayload(out), a_form);
}

} // namespace Libraries::Np::NpMatching2
