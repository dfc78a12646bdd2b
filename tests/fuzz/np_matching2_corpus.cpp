// Seeds of np_matching2_fuzz: a kind byte (bit 7 for the A form), then a
// matching reply as the service sends it, written by the schema's generated
// code: a create reply with groups, members, attributes and addresses, a join
// into another room, a search with two rooms, an external list, members,
// users, worlds and a leave.

#include <string>
#include <vector>

#include "emulator/larknet/schema/larknet.pb.h"
#include "fuzz/corpus_writer.h"

namespace {

// The count constructor keeps a kind of 0 as a real byte, so the create seed starts with a zero
// byte. The kind byte is what the target reduces modulo 8 and tests for bit 7: 0x82 gives kind 2
// in the A form.
std::string Seed(unsigned char kind, const google::protobuf::MessageLite& message) {
    return std::string(1, static_cast<char>(kind)) + message.SerializeAsString();
}

// Builds the reply body shared by the create and join seeds, which differ only in the room id
// passed here.
larknet::CreateJoinRoomResponse Room(unsigned long long id) {
    larknet::CreateJoinRoomResponse r;
    r.mutable_room_data()->set_room_id(id);
    larknet::MatchingRoomGroup* g = r.mutable_room_data()->add_room_groups();
    g->set_group_id(1);
    g->set_label("a-label-much-longer-than-eight-bytes-and-its-record");
    larknet::MatchingBinAttr* a = r.mutable_room_data()->add_internal_bin_attrs();
    a->set_id(0x54);
    a->set_data("room");
    // The group id follows the member id, but the room has only group 1, so members 2 and 3 name a
    // group that is not in the reply.
    for (unsigned id = 1; id <= 3; ++id) {
        larknet::MatchingRoomMemberData* m = r.add_members();
        m->set_member_id(id);
        m->set_npid("member_text_of_twenty");
        m->set_room_group_id(id);
        // Member 2 gets three address parts instead of four, so one entry of the list has text
        // that is not a full dotted address.
        m->set_addr(id == 2 ? "10.0.0" : "10.1.2.3");
        m->set_port(3658);
        m->set_member_flag(id == 2);
        m->add_member_bin_attrs()->set_data("mb");
    }
    // The target traps if the context's own member id turns up among its peers, so this id names
    // one of the three members above.
    r.set_me_member_id(1);
    r.set_owner_member_id(3);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    larknet::CreateRoomReply created;
    *created.mutable_response() = Room(100);
    larknet::JoinRoomReply joined;
    *joined.mutable_response() = Room(200);
    larknet::SearchRoomReply search;
    // The first room carries nothing but an id, so its lists are all empty; the second fills them.
    search.add_rooms()->set_room_id(1);
    larknet::MatchingRoomDataExternal* full = search.add_rooms();
    full->set_owner_npid("twenty_characters_xx");
    full->add_searchable_bin_attrs()->set_data("x");
    full->add_searchable_bin_attrs()->set_data("yz");
    full->add_searchable_int_attrs()->set_num(3);
    full->add_room_groups()->set_group_id(2);
    // An attribute with no fields set, next to the filled ones, covers a zero-length value.
    full->add_external_bin_attrs();
    // full points into search, which still owns it, so the list takes a copy.
    larknet::GetRoomDataExternalListReply list;
    *list.add_rooms() = *full;
    larknet::GetRoomMemberDataExternalListReply members;
    members.add_members()->set_npid("someone");
    members.add_members()->set_role(3);
    larknet::GetUserInfoListReply users;
    users.add_users()->add_bin_attrs()->set_data("attr");
    larknet::GetWorldInfoListReply worlds;
    worlds.add_worlds()->set_world_id(1);
    worlds.add_worlds()->set_room_count(4);
    larknet::LeaveRoomReply leave;
    leave.set_room_id(100);
    // Messages are serialized here, so each must be complete by this point.
    const std::vector<std::pair<std::string, std::string>> seeds{
        {"create", Seed(0, created)},       {"create-a", Seed(0x80, created)}, {"join", Seed(1, joined)},
        {"search", Seed(2, search)},        {"search-a", Seed(0x82, search)},  {"list-a", Seed(0x83, list)},
        {"members", Seed(4, members)},      {"users-a", Seed(0x85, users)},    {"worlds", Seed(6, worlds)},
        {"leave", Seed(7, leave)},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, bytes)) {
            return 1;
        }
    }
    return 0;
}
