// The console records built from the online service's matching replies, read
// back at their ABI offsets, and the room state the create and join replies
// leave in the context.

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace {
namespace matching2_payload_test {

namespace Mm = Libraries::Np::NpMatching2;

// Copies the bytes out with memcpy, so an offset needs no alignment and T must be trivially
// copyable. There is no bounds check: offset plus sizeof(T) has to lie inside the record.
template <typename T>
T At(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(T));
    return value;
}
// Follows a pointer stored in the record. Text behind a pointer is therefore read as
// TextAt(PtrAt(r, 64), 0), while text lying in the record itself is TextAt(r, 80).
const u8* PtrAt(const void* record, std::size_t offset) {
    return At<const u8*>(record, offset);
}
// Reads up to the first zero byte, so comparing a text cut to 16 characters also proves that a
// terminator follows the sixteenth.
std::string TextAt(const void* record, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(record) + offset);
}

// The returned member belongs to r and stays valid as r grows, so a caller can go on to set flags
// or attributes on it.
larknet::MatchingRoomMemberData* AddMember(larknet::CreateJoinRoomResponse& r, u32 id, const std::string& npid,
                                           u32 group, const std::string& addr, u32 port) {
    larknet::MatchingRoomMemberData* m = r.add_members();
    m->set_member_id(id);
    m->set_npid(npid);
    m->set_room_group_id(group);
    m->set_addr(addr);
    m->set_port(port);
    return m;
}

// Each member carries its own edge cases. Member 1 is this user, with a 17-character name and a
// good address. Member 2 has the flag, a group the room does not define and a host-like address.
// Member 3 is the owner without the flag, with a three-number address. Several tests rely on these
// ids and strings.
larknet::CreateJoinRoomResponse ThreeMemberRoom(u64 room_id) {
    larknet::CreateJoinRoomResponse r;
    larknet::MatchingRoomDataInternal* room = r.mutable_room_data();
    room->set_room_id(room_id);
    room->set_max_slot(4);
    room->set_server_id(3);
    room->set_world_id(77);
    larknet::MatchingRoomGroup* g = room->add_room_groups();
    g->set_group_id(2);
    g->set_label("LABEL-LONGER-THAN-EIGHT");
    g->set_slot_num(4);
    larknet::MatchingBinAttr* a = room->add_internal_bin_attrs();
    a->set_id(0x54);
    a->set_data("room-bytes");
    a->set_update_member_id(3);
    a->set_update_date(99);
    AddMember(r, 1, "me_the_player_one", 2, "10.1.2.3", 3658);
    larknet::MatchingRoomMemberData* flagged = AddMember(r, 2, "flagged", 9, "not-an-address", 3659);
    // The flag and the attribute are separate in the reply but share one word in the record:
    // 0x80000000 | 5 gives 0x80000005. Member 2 is not the owner, so an owner taken from the flag
    // would show up as the wrong member.
    flagged->set_member_flag(true);
    flagged->set_flag_attr(5);
    larknet::MatchingBinAttr* ma = flagged->add_member_bin_attrs();
    ma->set_id(0x5F);
    ma->set_data("mb");
    AddMember(r, 3, "owner", 2, "10.0.0", 3660);
    r.set_me_member_id(1);
    r.set_owner_member_id(3);
    return r;
}

// The context manager is a process-wide singleton, so it is reset on both sides of a test to keep
// rooms and peers from leaking into the next one.
class Matching2Payload : public ::testing::Test {
protected:
    void SetUp() override {
        Mm::ContextManager::Instance().Reset();
        u16 id = 0;
        ASSERT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &id, false), 0);
        ctx = Mm::ContextManager::Instance().Get(id);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { Mm::ContextManager::Instance().Reset(); }
    // Borrowed from the manager; the fixture never frees it.
    Mm::ContextObject* ctx = nullptr;
};

// The table holds host-order values and htonl turns them into the expected result. Text that is
// not four dotted numbers gives 0. The short form "10.0.0" matters because inet_aton would accept
// it as 10.0.0.0.
TEST(Matching2Address, DottedTextOnly) {
    struct Case {
        const char* text;
        u32 expected_network_order;
    };
    const Case cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"127.0.0.1", 0x7F000001},
        {"10.0.0", 0},
        {"", 0},
        {"host.example", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mm::IpStringToAddr(c.text), htonl(c.expected_network_order)) << c.text;
    }
    // Checks the bytes in memory without htonl, so the result does not depend on the host's byte
    // order.
    const u32 value = Mm::IpStringToAddr("10.1.2.3");
    const u8 bytes[4] = {0x0A, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(&value, bytes, 4), 0);
}

TEST_F(Matching2Payload, CreateReplyMembersOwnerFlagGroupsAndCache) {
    // Both forms share the offsets checked here except the member's name, which moves from 16 to
    // 32 in the A form. The second pass joins the same room again on the same context, so the
    // state checked after the loop must not have doubled.
    for (const bool is_a : {false, true}) {
        SCOPED_TRACE(is_a ? "A form" : "plain form");
        const larknet::CreateJoinRoomResponse reply = ThreeMemberRoom(0x1234);
        const void* record = is_a ? Mm::BuildCreateJoinRoomPayloadA(*ctx, reply)
                                  : Mm::BuildCreateJoinRoomPayload(*ctx, reply);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(ctx->CurrentPayload().data, record);
        const u8* room = PtrAt(record, 0);
        EXPECT_EQ(At<u16>(room, 8), 4);
        EXPECT_EQ(At<u16>(room, 10), 3);
        EXPECT_EQ(At<u32>(room, 12), 77u);
        EXPECT_EQ(At<u64>(room, 24), 0x1234u);
        const u8* group = PtrAt(room, 48);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(At<u64>(room, 56), 1u);
        // Read with an explicit length because the label fills its 8 bytes, 4 to 11, and the slot
        // count follows directly at 12.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(group) + 4, 8), "LABEL-LO") << "label cut to 8";
        EXPECT_EQ(At<u32>(group, 12), 4u);
        // Attribute data is a pointer at 24 with a length at 32, so the string is built from the
        // length and needs no terminator.
        const u8* attr = PtrAt(room, 72);
        EXPECT_EQ(At<u16>(attr, 8), 3) << "updating member id";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(PtrAt(attr, 24)), At<u64>(attr, 32)), "room-bytes");

        // The record holds the list head at 8 and the count at 16; each member's next pointer is
        // at its offset 0, and the last one is null.
        EXPECT_EQ(At<u64>(record, 16), 3u);
        const u8* m1 = PtrAt(record, 8);
        const u8* m2 = PtrAt(m1, 0);
        const u8* m3 = PtrAt(m2, 0);
        ASSERT_NE(m3, nullptr);
        EXPECT_EQ(PtrAt(m3, 0), nullptr);
        EXPECT_EQ(At<u16>(m2, 56), 2);
        EXPECT_EQ(At<u32>(m2, 60), 0x80000005u) << "bit 31 from the member flag";
        EXPECT_EQ(At<u32>(m3, 60), 0u);
        // Compared by address: this user and the owner must be entries of the list itself, not
        // copies. The same goes for a member's group, which must point into the room's group
        // array.
        EXPECT_EQ(PtrAt(record, 24), m1) << "this user: response field 3";
        EXPECT_EQ(PtrAt(record, 32), m3) << "owner: response field 4, whatever the flags say";
        EXPECT_EQ(PtrAt(m1, 64), group);
        EXPECT_EQ(PtrAt(m2, 64), nullptr) << "group 9 is not in the room";
        EXPECT_EQ(At<u64>(m2, 80), 1u);
        EXPECT_EQ(At<u16>(PtrAt(m2, 72), 8), 0x5F);
        EXPECT_EQ(At<u64>(m1, 80), 0u);
        EXPECT_EQ(PtrAt(m1, 72), nullptr);
        EXPECT_EQ(TextAt(m1, is_a ? 32 : 16), "me_the_player_on") << "text cut to 16";
    }
    EXPECT_EQ(ctx->current_room_id, 0x1234u);
    EXPECT_EQ(ctx->my_member_id, 1);
    EXPECT_FALSE(ctx->i_own_room);
    ASSERT_EQ(ctx->peers.size(), 2u);
    EXPECT_EQ(ctx->peers.count(1), 0u) << "own member id is not a peer";
    // The room cache keeps this user as well, unlike peers. Address and port are stored in network
    // order.
    const Mm::MemberCache& me = ctx->rooms.at(0x1234).members.at(1);
    EXPECT_EQ(me.addr, htonl(0x0A010203));
    EXPECT_EQ(me.port, htons(3658));
    EXPECT_EQ(ctx->peers.at(2).addr, 0u) << "an address that is not dotted IPv4";
    EXPECT_EQ(ctx->peers.at(3).addr, 0u) << "three numbers";
    // A peer whose address does not parse stays in the list and keeps its port; an address of 0
    // marks it as unresolved.
    EXPECT_EQ(ctx->peers.at(3).port, htons(3660));
}

// Ids 4 and 7 do not occur in the first room, so a peer left over from it would change the count.
TEST_F(Matching2Payload, JoinIntoAnotherRoomRebuildsCacheAndPeers) {
    Mm::BuildCreateJoinRoomPayload(*ctx, ThreeMemberRoom(100));
    larknet::CreateJoinRoomResponse other;
    other.mutable_room_data()->set_room_id(200);
    AddMember(other, 4, "host", 0, "10.9.9.9", 1);
    AddMember(other, 7, "me", 0, "10.9.9.8", 2);
    other.set_me_member_id(7);
    // This user and the owner are both 7, which makes i_own_room true; in the first room they are
    // 1 and 3.
    other.set_owner_member_id(7);
    Mm::BuildCreateJoinRoomPayload(*ctx, other);
    EXPECT_EQ(ctx->rooms.count(100), 0u);
    EXPECT_EQ(ctx->rooms.count(200), 1u);
    ASSERT_EQ(ctx->peers.size(), 1u);
    EXPECT_EQ(ctx->peers.begin()->first, 4);
    EXPECT_EQ(ctx->peers.at(4).online_id, "host");
    EXPECT_TRUE(ctx->i_own_room);

    // A reply without a room: an all-zero room record under room id 0.
    larknet::CreateJoinRoomResponse empty;
    const void* record = Mm::BuildCreateJoinRoomPayload(*ctx, empty);
    EXPECT_EQ(At<u64>(PtrAt(record, 0), 24), 0u);
    EXPECT_EQ(PtrAt(record, 8), nullptr);
    EXPECT_EQ(ctx->current_room_id, 0u);
    EXPECT_EQ(ctx->rooms.count(200), 0u);
}

TEST_F(Matching2Payload, LeaveChangesStateOnlyForTheCurrentRoom) {
    Mm::BuildCreateJoinRoomPayload(*ctx, ThreeMemberRoom(100));
    struct Case {
        u64 left;
        u64 room_after;
        std::size_t peers_after;
    };
    // Order matters: the leave for room 555 must be ignored while room 100 is current, and only
    // then does the leave for 100 clear the state. Both records still echo the id from their own
    // reply.
    const Case cases[] = {{555, 100, 2}, {100, 0, 0}};
    for (const Case& c : cases) {
        larknet::LeaveRoomReply reply;
        reply.set_room_id(c.left);
        const void* record = Mm::BuildLeaveRoomPayload(*ctx, reply);
        EXPECT_EQ(At<u64>(record, 0), c.left);
        EXPECT_EQ(ctx->current_room_id, c.room_after) << c.left;
        EXPECT_EQ(ctx->peers.size(), c.peers_after) << c.left;
    }
    EXPECT_EQ(ctx->my_member_id, 0);
    EXPECT_TRUE(ctx->rooms.empty());
}

// The first room has nothing but an id, so it shows that empty lists become a null pointer with
// count 0; the second fills the same fields.
TEST_F(Matching2Payload, SearchRoomsAttributesAndOwnerTexts) {
    larknet::SearchRoomReply reply;
    reply.set_range_start(1);
    reply.set_range_total(2);
    reply.set_range_size(2);
    larknet::MatchingRoomDataExternal* bare = reply.add_rooms();
    bare->set_room_id(1);
    larknet::MatchingRoomDataExternal* full = reply.add_rooms();
    full->set_room_id(2);
    full->set_owner_npid("twenty_characters_xx");
    full->set_owner_account_id(0xABCDEF);
    for (u32 id : {0x55u, 0x56u}) {
        larknet::MatchingBinAttr* a = full->add_searchable_bin_attrs();
        a->set_id(id);
        // The data repeats the id as a character, so 0x56 becomes "VVV" and data attached to the
        // wrong attribute is noticed.
        a->set_data(std::string(3, static_cast<char>(id)));
    }
    full->add_searchable_int_attrs()->set_num(9);
    full->add_room_groups()->set_group_id(4);
    for (const bool is_a : {false, true}) {
        SCOPED_TRACE(is_a ? "A form" : "plain form");
        const void* record = is_a ? Mm::BuildSearchRoomPayloadA(*ctx, reply) : Mm::BuildSearchRoomPayload(*ctx, reply);
        EXPECT_EQ(At<u32>(record, 0), 1u);
        EXPECT_EQ(At<u32>(record, 4), 2u);
        EXPECT_EQ(At<u32>(record, 8), 2u);
        const u8* first = PtrAt(record, 16);
        const u8* second = PtrAt(first, 0);
        ASSERT_NE(second, nullptr);
        // The owner fields before the lists take 32 bytes more in the A form, hence 104 against
        // 72. From that base, groups start at 0, integer attributes at 16 and binary attributes at
        // 32, with the counts of groups and binary attributes 8 bytes after their pointers.
        const std::size_t lists = is_a ? 104 : 72;
        EXPECT_EQ(PtrAt(first, lists + 32), nullptr);
        EXPECT_EQ(At<u64>(first, lists + 40), 0u);
        const u8* bins = PtrAt(second, lists + 32);
        ASSERT_NE(bins, nullptr);
        EXPECT_EQ(At<u64>(second, lists + 40), 2u);
        EXPECT_EQ(At<u16>(bins, 0), 0x55);
        // Attributes form an array with a 24-byte step, whereas the rooms are chained through the
        // pointer at offset 0.
        EXPECT_EQ(At<u16>(bins + 24, 0), 0x56);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(PtrAt(bins + 24, 8)), 3), "VVV");
        EXPECT_EQ(At<u64>(second, lists + 8), 1u);
        EXPECT_EQ(At<u8>(PtrAt(second, lists), 0), 4);
        EXPECT_EQ(At<u32>(PtrAt(second, lists + 16), 4), 9u);
        // The A form keeps the owner text in the record, so a missing owner is an empty string.
        // The plain form keeps a pointer, so a missing owner is null.
        if (is_a) {
            EXPECT_EQ(At<u64>(second, 64), 0xABCDEFu);
            EXPECT_EQ(TextAt(second, 80), "twenty_character");
            EXPECT_EQ(TextAt(first, 80), "");
        } else {
            EXPECT_EQ(PtrAt(first, 64), nullptr) << "no owner text";
            EXPECT_EQ(TextAt(PtrAt(second, 64), 0), "twenty_character");
        }
    }
}

TEST_F(Matching2Payload, WorldsMembersAndUsersAreLinkedLists) {
    larknet::GetWorldInfoListReply worlds;
    // The two worlds set different fields, so reading 6 at offset 24 proves that the link led to
    // the second one.
    worlds.add_worlds()->set_world_id(1);
    worlds.add_worlds()->set_room_count(6);
    const void* wrec = Mm::BuildGetWorldInfoListPayload(*ctx, worlds);
    EXPECT_EQ(At<u64>(wrec, 8), 2u);
    EXPECT_EQ(At<u32>(PtrAt(wrec, 0), 8), 1u);
    EXPECT_EQ(At<u32>(PtrAt(PtrAt(wrec, 0), 0), 24), 6u);

    larknet::GetUserInfoListReply users;
    larknet::MatchingUserInfo* u = users.add_users();
    u->set_npid("user");
    u->add_bin_attrs()->set_data("xy");
    const void* urec = Mm::BuildGetUserInfoListPayload(*ctx, users);
    EXPECT_EQ(At<u64>(urec, 8), 1u);
    EXPECT_EQ(TextAt(PtrAt(urec, 0), 8), "user");
    EXPECT_EQ(At<u64>(PtrAt(urec, 0), 56), 1u);
    EXPECT_EQ(At<u64>(PtrAt(PtrAt(urec, 0), 48), 16), 2u);

    larknet::GetUserInfoListReply none;
    // An empty reply still yields a record, with a null head and count 0.
    const void* empty = Mm::BuildGetUserInfoListPayload(*ctx, none);
    EXPECT_EQ(PtrAt(empty, 0), nullptr);
    EXPECT_EQ(At<u64>(empty, 8), 0u);
}

TEST_F(Matching2Payload, RoomDataInternalFromTheCache) {
    // This record is built from the room cache, not from a reply, so before the create reply has
    // filled the cache the result is null.
    EXPECT_EQ(Mm::BuildGetRoomDataInternalPayload(*ctx, 100), nullptr);
    larknet::CreateJoinRoomResponse reply = ThreeMemberRoom(100);
    // Members out of id order in the reply.
    std::swap(*reply.mutable_members(0), *reply.mutable_members(2));
    Mm::BuildCreateJoinRoomPayload(*ctx, reply);
    const void* record = Mm::BuildGetRoomDataInternalPayload(*ctx, 100);
    ASSERT_NE(record, nullptr);
    const u8* m = PtrAt(record, 8);
    // The swap makes the reply order 3, 2, 1, so this walk passes only if the cached members come
    // out in id order.
    for (u16 expected : {1, 2, 3}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(At<u16>(m, 56), expected);
        m = PtrAt(m, 0);
    }
    // The create record finds the owner by the reply's owner id; this one goes by the cached flag
    // words, so the pointer is null although member 3 was named owner.
    EXPECT_EQ(PtrAt(record, 32), nullptr) << "no member has bit 31 in its own flag word";
    EXPECT_EQ(At<u16>(PtrAt(PtrAt(record, 0), 72), 8), 0) << "updating member id";
    EXPECT_EQ(At<u16>(PtrAt(record, 24), 56), 1);
}

// The same two destinations, 7 and 9, are passed every time and the cast type decides what is
// kept: type 1 leaves the id at 0, type 2 stores 7 in place, and type 3 stores a pointer to both
// ids with count 2.
TEST(Matching2RoomMessage, DestinationByCastType) {
    struct Case {
        u8 cast;
        u16 first;
        u64 count;
        bool list;
    };
    const Case cases[] = {{1, 0, 0, false}, {2, 7, 0, false}, {3, 0, 2, true}};
    Mm::MemberCache sender;
    sender.np_id = Libraries::Np::MakeNpId("sender");
    sender.account_id = 42;
    const std::vector<u8> body = {'h', 'i'};
    for (const Case& c : cases) {
        for (const bool is_a : {false, true}) {
            Mm::CallbackPayload payload;
            const void* info = Mm::BuildRoomMessagePayload(payload, is_a, c.cast, {7, 9}, &sender, body);
            EXPECT_EQ(payload.room_message_data, info);
            EXPECT_EQ(At<u8>(info, 1), c.cast);
            const u8* dest = PtrAt(info, 8);
            if (c.list) {
                EXPECT_EQ(At<u64>(dest, 8), 2u);
                // The ids are packed as u16, so offset 2 is the second one.
                EXPECT_EQ(At<u16>(PtrAt(dest, 0), 2), 9);
            } else {
                EXPECT_EQ(At<u16>(dest, 0), c.first) << int(c.cast);
                EXPECT_EQ(At<u64>(dest, 8), 0u);
            }
            // The A form has an extra pointer, to the account id, at 16. That moves the name
            // pointer from 16 to 24 and the message length from 32 to 40.
            if (is_a) {
                EXPECT_EQ(At<u64>(PtrAt(info, 16), 0), 42u);
                EXPECT_EQ(TextAt(PtrAt(info, 24), 0), "sender");
                EXPECT_EQ(At<u32>(info, 40), 2u);
            } else {
                EXPECT_EQ(TextAt(PtrAt(info, 16), 0), "sender");
                EXPECT_EQ(At<u32>(info, 32), 2u);
            }
        }
    }
}

} // namespace matching2_payload_test
} // namespace
