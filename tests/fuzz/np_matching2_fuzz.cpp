// The online service's matching replies into NpMatching2's payload builders:
// the first byte picks the reply kind and form, the rest is the reply message
// as the service sends it. Whatever parses is built into a context's payload
// (both forms where there are two) and every record reached from the data
// pointer is walked: lists must end, hold exactly the reply's counts and lie
// in the payload, which AddressSanitizer watches. A create or join reply is
// then also answered from the room cache and left again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace {

namespace Mm = Libraries::Np::NpMatching2;

// The argument is the failure condition, the reverse of an assert: true ends the process. The
// builtin also stays active in builds that define NDEBUG.
void Trap(bool fault) {
    if (fault) {
        __builtin_trap();
    }
}

// Reads a field by byte offset. Copying with memcpy makes the read independent of the record's
// alignment and declared type. The record must not be null, since the offset is added without a
// check.
template <typename T>
T At(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(T));
    return value;
}

const std::uint8_t* Ptr(const void* record, std::size_t offset) {
    return At<const std::uint8_t*>(record, offset);
}

/// Touches every byte of a record (ASan reports a record outside the payload).
std::uint64_t Touch(const std::uint8_t* record, std::size_t size) {
    std::uint64_t sum = 0;
    // A null record is skipped whatever its size, so a caller for whom null is wrong has to check
    // that itself.
    for (std::size_t i = 0; record != nullptr && i < size; ++i) {
        sum += record[i];
    }
    return sum;
}

/// Walks a list linked through its first 8 bytes: exactly count elements.
void WalkList(const std::uint8_t* first, std::uint64_t count, std::size_t element) {
    std::uint64_t seen = 0;
    for (const std::uint8_t* at = first; at != nullptr; at = Ptr(at, 0)) {
        Touch(at, element);
        // Trapping inside the loop is what ends a list that links back to itself: with count 2,
        // the third element stops the walk. The check after the loop catches a list that is too
        // short.
        Trap(++seen > count);
    }
    Trap(seen != count);
}

/// An attribute array's data pointers hold their sizes.
void WalkBinAttrs(const std::uint8_t* first, std::uint64_t count, std::size_t element, std::size_t data_at) {
    // The array pointer is null exactly when the count is 0; an empty list with a pointer fails
    // just like a missing array.
    Trap((first == nullptr) != (count == 0));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* attr = first + i * element;
        // The size follows the data pointer by 8 bytes. With element 24 and data_at 8, the second
        // attribute starts at 24, its pointer lies at 32 and its size at 40.
        Touch(Ptr(attr, data_at), At<std::uint64_t>(attr, data_at + 8));
    }
}

// Needs ctx.payload_target set by the caller. Checks the built record first, then the state that
// building it left in the context, and finally leaves the room so that the next input does not
// inherit it.
void CheckCreateJoin(Mm::ContextObject& ctx, const larknet::CreateJoinRoomResponse& response, bool is_a) {
    const void* record = is_a ? Mm::BuildCreateJoinRoomPayloadA(ctx, response)
                              : Mm::BuildCreateJoinRoomPayload(ctx, response);
    // The returned record has to be the start of the current payload, because the walks below
    // begin from it.
    Trap(record == nullptr || ctx.CurrentPayload().data != record);
    const std::uint8_t* room = Ptr(record, 0);
    Touch(room, Mm::kRoomDataInternalSize);
    // The group count is compared with the reply before it is used to size the read of the group
    // array.
    Trap(At<std::uint64_t>(room, 56) != static_cast<std::uint64_t>(response.room_data().room_groups_size()));
    Touch(Ptr(room, 48), At<std::uint64_t>(room, 56) * Mm::kRoomGroupSize);
    WalkBinAttrs(Ptr(room, 72), At<std::uint64_t>(room, 80), Mm::kRoomBinAttrInternalSize, 24);
    const std::uint64_t members = At<std::uint64_t>(record, 16);
    Trap(members != static_cast<std::uint64_t>(response.members_size()));
    WalkList(Ptr(record, 8), members, Mm::kMemberDataInternalSize);
    for (const std::uint8_t* m = Ptr(record, 8); m != nullptr; m = Ptr(m, 0)) {
        // A null group pointer is accepted here, as Touch then reads nothing.
        Touch(Ptr(m, 64), Mm::kRoomGroupSize);
        WalkBinAttrs(Ptr(m, 72), At<std::uint64_t>(m, 80), Mm::kMemberBinAttrInternalSize, 16);
        // Texts are cut to 16 bytes and terminated.
        Trap(m[(is_a ? 32 : 16) + 16] != 0);
    }
    Trap(ctx.current_room_id != response.room_data().room_id());
    Trap(ctx.peers.count(ctx.my_member_id) != 0);
    // This answer takes only the context and the room id, not the reply, so it shows what the
    // context kept. Its member list must agree with its own count.
    const void* cached = Mm::BuildGetRoomDataInternalPayload(ctx, ctx.current_room_id);
    Trap(cached == nullptr);
    WalkList(Ptr(cached, 8), At<std::uint64_t>(cached, 16), Mm::kMemberDataInternalSize);
    larknet::LeaveRoomReply leave;
    leave.set_room_id(ctx.current_room_id);
    Mm::BuildLeaveRoomPayload(ctx, leave);
    // Leaving must clear both the room id and the peers, since the same context serves later
    // inputs.
    Trap(ctx.current_room_id != 0 || !ctx.peers.empty());
}

// The caller supplies the count, so a record's own count field is trusted only where the caller
// has compared it with the reply.
void CheckExternalRooms(const std::uint8_t* first, std::uint64_t count, bool is_a) {
    const std::size_t element = is_a ? Mm::kRoomDataExternalASize : Mm::kRoomDataExternalSize;
    WalkList(first, count, element);
    // The four lists are pointer and count pairs 16 bytes apart, in the same order in both forms;
    // only their start differs. In the plain form the pointers lie at 72, 88, 104 and 120, in the
    // A form at 104, 120, 136 and 152.
    const std::size_t lists = is_a ? 104 : 72;
    for (const std::uint8_t* room = first; room != nullptr; room = Ptr(room, 0)) {
        // Only the plain form has this separate id record, reached through the pointer at 64, just
        // before the lists.
        if (!is_a) {
            Touch(Ptr(room, 64), sizeof(Libraries::Np::OrbisNpId));
        }
        Touch(Ptr(room, lists), At<std::uint64_t>(room, lists + 8) * 12);
        Touch(Ptr(room, lists + 16), At<std::uint64_t>(room, lists + 24) * 8);
        WalkBinAttrs(Ptr(room, lists + 32), At<std::uint64_t>(room, lists + 40), 24, 8);
        WalkBinAttrs(Ptr(room, lists + 48), At<std::uint64_t>(room, lists + 56), 24, 8);
    }
}

// The context is created on the first call and reused by every later input, so state left in it
// carries over from one input to the next.
Mm::ContextObject& Context() {
    static Mm::ContextObject* ctx = [] {
        u16 id = 0;
        Mm::ContextManager::Instance().CreateContext(nullptr, 0, &id, false);
        return Mm::ContextManager::Instance().Get(id);
    }();
    return *ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Bit 7 does not disturb the kind, as 128 is a multiple of 8: 0x85 gives kind 5 with the A
    // form. Bits 3 to 6 have no effect.
    const std::uint8_t kind = data[0] % 8;
    const bool is_a = (data[0] & 0x80) != 0;
    const std::uint8_t* message = data + 1;
    // An input of one byte gives length 0, an empty message.
    const int length = static_cast<int>(size - 1);
    Mm::ContextObject& ctx = Context();
    // Replies are built into a fresh payload, as for a request event.
    Mm::CallbackPayload payload;
    // The target is a local of this call, so each case must leave through break to reach the reset
    // at the end.
    ctx.payload_target = &payload;
    switch (kind) {
    case 0:
    case 1: {
        larknet::CreateRoomReply created;
        larknet::JoinRoomReply joined;
        // Only the message of the chosen kind is parsed; the other stays empty and unused.
        const bool ok = kind == 0 ? created.ParseFromArray(message, length) : joined.ParseFromArray(message, length);
        if (ok) {
            CheckCreateJoin(ctx, kind == 0 ? created.response() : joined.response(), is_a);
        }
        break;
    }
    case 2: {
        larknet::SearchRoomReply reply;
        if (reply.ParseFromArray(message, length)) {
            const void* record = is_a ? Mm::BuildSearchRoomPayloadA(ctx, reply) : Mm::BuildSearchRoomPayload(ctx, reply);
            // The expected count comes from the reply itself, so a room lost or added while
            // building fails the walk.
            CheckExternalRooms(Ptr(record, 16), static_cast<std::uint64_t>(reply.rooms_size()), is_a);
        }
        break;
    }
    case 3: {
        larknet::GetRoomDataExternalListReply reply;
        if (reply.ParseFromArray(message, length)) {
            const void* record = is_a ? Mm::BuildGetRoomDataExternalListPayloadA(ctx, reply)
                                      : Mm::BuildGetRoomDataExternalListPayload(ctx, reply);
            // Once the record's count equals the reply's, it can serve as the expected length of
            // the walk.
            Trap(At<std::uint64_t>(record, 8) != static_cast<std::uint64_t>(reply.rooms_size()));
            CheckExternalRooms(Ptr(record, 0), At<std::uint64_t>(record, 8), is_a);
        }
        break;
    }
    case 4: {
        larknet::GetRoomMemberDataExternalListReply reply;
        if (reply.ParseFromArray(message, length)) {
            const void* record = is_a ? Mm::BuildGetRoomMemberDataExternalListPayloadA(ctx, reply)
                                      : Mm::BuildGetRoomMemberDataExternalListPayload(ctx, reply);
            WalkList(Ptr(record, 0), static_cast<std::uint64_t>(reply.members_size()), Mm::kMemberDataExternalSize);
        }
        break;
    }
    case 5: {
        larknet::GetUserInfoListReply reply;
        if (reply.ParseFromArray(message, length)) {
            const void* record =
                is_a ? Mm::BuildGetUserInfoListPayloadA(ctx, reply) : Mm::BuildGetUserInfoListPayload(ctx, reply);
            WalkList(Ptr(record, 0), static_cast<std::uint64_t>(reply.users_size()), Mm::kUserInfoSize);
            // The list walk above has already shown that the links end, so this second pass can
            // follow them without a counter.
            for (const std::uint8_t* u = Ptr(record, 0); u != nullptr; u = Ptr(u, 0)) {
                WalkBinAttrs(Ptr(u, 48), At<std::uint64_t>(u, 56), 24, 8);
            }
        }
        break;
    }
    case 6: {
        larknet::GetWorldInfoListReply reply;
        if (reply.ParseFromArray(message, length)) {
            // Worlds have a single form, so bit 7 changes nothing here.
            const void* record = Mm::BuildGetWorldInfoListPayload(ctx, reply);
            WalkList(Ptr(record, 0), static_cast<std::uint64_t>(reply.worlds_size()), Mm::kWorldSize);
        }
        break;
    }
    // Takes kind 7, the only value the modulo leaves. The payload's first 8 bytes must repeat the
    // room id of the reply, whichever room that names.
    default: {
        larknet::LeaveRoomReply reply;
        if (reply.ParseFromArray(message, length)) {
            Trap(At<std::uint64_t>(Mm::BuildLeaveRoomPayload(ctx, reply), 0) != reply.room_id());
        }
        break;
    }
    }
    // Cleared before payload goes out of scope, or the long-lived context would keep a dangling
    // pointer.
    ctx.payload_target = nullptr;
    return 0;
}
