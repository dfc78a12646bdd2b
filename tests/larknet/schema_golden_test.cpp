// Messages built by the client checked byte for byte against protoc's own
// encoding of the same text form.

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/larknet/packet.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Writes the text form to a temporary file, feeds it to protoc on standard input and returns the
// binary message from standard output. QM_PROTOC and QM_LARKNET_PROTO_DIR must be set in the
// environment, since getenv returns null for an unset name.
std::optional<std::string> ProtocEncode(const std::string& type, const std::string& text) {
    QmTest::TempDir dir;
    const auto input = dir / "message.txt";
    QmTest::WriteFile(input, text);
    // The shell is there for the input redirection. After -c and its script, the next argument
    // ("sh") becomes $0, so protoc is $1, the schema directory $2, the message type $3 and the
    // input file $4. Passing them as quoted parameters keeps a path with spaces in one piece, and
    // exec makes the exit code protoc's own.
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" --encode=\"$3\" larknet.proto < \"$4\"",
         "sh", std::getenv("QM_PROTOC"), std::getenv("QM_LARKNET_PROTO_DIR"), type,
         input.string()});
    // ADD_FAILURE records the error and carries on, which a function that returns a value needs:
    // the ASSERT macros return void. The empty optional also compares unequal to any string, so
    // the caller's EXPECT_EQ fails too instead of matching an empty message.
    if (result.exit_code != 0) {
        ADD_FAILURE() << "protoc --encode=" << type << " failed: " << result.err;
        return std::nullopt;
    }
    return result.out;
}

// These fields have no presence of their own: a value equal to the type's default leaves no trace
// on the wire. The bytes taken before the two default setters must therefore equal those taken
// after them.
TEST(Schema, LoginRequestWithoutTokenOrAppearOffline) {
    larknet::LoginRequest request;
    request.set_npid("lark_user");
    request.set_password("pw");
    request.set_title_id("CUSA00001");
    request.set_title_name("Quillmoor");
    const std::string bytes = request.SerializeAsString();
    EXPECT_EQ(bytes, ProtocEncode("larknet.LoginRequest",
                                  "npid: 'lark_user' password: 'pw' title_id: 'CUSA00001' "
                                  "title_name: 'Quillmoor'"));
    // An empty token and a false choice are not written at all.
    request.set_token("");
    request.set_appear_offline(false);
    EXPECT_EQ(request.SerializeAsString(), bytes);
}

// Covers nested records, repeated strings and a user id wider than 32 bits: 0x1234567890 is
// 78187493520, which a 32-bit field would cut.
TEST(Schema, LoginReplyWithFriends) {
    larknet::LoginReply reply;
    reply.set_avatar_url("https://a/b.png");
    reply.set_user_id(0x1234567890ULL);
    auto* entry = reply.add_friends();
    entry->set_npid("ally");
    entry->set_online(true);
    // The explicit length keeps the leading zero byte, where a plain literal would end at once.
    // The text form spells the same two bytes in octal, \000 and \377.
    entry->set_presence(std::string("\x00\xff", 2));
    reply.add_friends()->set_npid("bob");
    reply.add_friend_requests_sent("c");
    reply.add_friend_requests_received("d");
    reply.add_blocked("e");
    reply.add_blocked("f");
    EXPECT_EQ(reply.SerializeAsString(),
              ProtocEncode("larknet.LoginReply",
                           "avatar_url: 'https://a/b.png' user_id: 78187493520 "
                           "friends { npid: 'ally' online: true presence: '\\000\\377' } "
                           "friends { npid: 'bob' } friend_requests_sent: 'c' "
                           "friend_requests_received: 'd' blocked: 'e' blocked: 'f'"));
}

// Each message sets only a few fields. The stamp, 1 << 40, shows that the field holds more than 32
// bits.
TEST(Schema, SmallMessagesMatchProtoc) {
    larknet::GetTokenReply token;
    token.set_token("t0k");
    token.set_account_id(7);
    token.set_npid("canon");
    EXPECT_EQ(token.SerializeAsString(),
              ProtocEncode("larknet.GetTokenReply", "token: 't0k' account_id: 7 npid: 'canon'"));
    larknet::SetAppearOfflineRequest offline;
    offline.set_appear_offline(true);
    EXPECT_EQ(offline.SerializeAsString(),
              ProtocEncode("larknet.SetAppearOfflineRequest", "appear_offline: true"));
    larknet::NotifyFriendStatus status;
    status.set_npid("x");
    status.set_online(true);
    status.set_stamp(1ULL << 40);
    EXPECT_EQ(status.SerializeAsString(),
              ProtocEncode("larknet.NotifyFriendStatus", "npid: 'x' online: true stamp: 1099511627776"));
    larknet::RegistrationRequest registration;
    registration.set_email("a@b");
    registration.set_secret_key("k");
    EXPECT_EQ(registration.SerializeAsString(),
              ProtocEncode("larknet.RegistrationRequest", "email: 'a@b' secret_key: 'k'"));
}

// Gives two lowercase digits a byte, high half first, so byte 0x2a becomes "2a". Expected strings
// must use lowercase as well, because they are compared as text.
std::string Hex(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: with a signed char, a byte such as 0xff would be negative and its
    // shifted value would index before the digit table.
    for (const unsigned char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// One row of the table that MessagesMatchProtocAndParseBack walks. The message is built only when
// the row runs. A null hex skips the exact check, while an empty hex still demands zero bytes.
struct GoldenCase {
    const char* type;
    /// The message as the code builds it.
    std::function<std::unique_ptr<google::protobuf::MessageLite>()> build;
    /// The same message in protoc's text form.
    const char* text;
    /// When set, the exact bytes in hexadecimal.
    const char* hex = nullptr;
};

// Moves a message of any generated type to the heap behind the common base class, so that all the
// build functions share one return type. The caller owns the result, and the concrete type stays
// intact behind the pointer.
template <typename Message>
std::unique_ptr<google::protobuf::MessageLite> Made(Message message) {
    return std::make_unique<Message>(std::move(message));
}

// One or more messages of each group of the schema: score, matching records,
// room requests and replies, room notifications, searches and lists.
std::vector<GoldenCase> GoldenCases() {
    std::vector<GoldenCase> cases;
    // A tag is the field number times 8 plus the wire type, so 08 is field 1 as a varint and 22 is
    // field 4 with a length. The parts of the hex string, joined by the compiler, are one field
    // each: board, pcId, score, comment, gameInfo. In the negative numbers only the first byte
    // after the tag differs, ff for -1 and fe for -2.
    cases.push_back({"larknet.RecordScoreRequest",
                     [] {
                         larknet::RecordScoreRequest m;
                         m.set_board(3);
                         m.set_pcid(-1);
                         m.set_score(-2);
                         m.set_comment("gg");
                         m.set_gameinfo(std::string("\x00\x01", 2));
                         return Made(m);
                     },
                     "board: 3 pcId: -1 score: -2 comment: 'gg' gameInfo: '\\000\\001'",
                     // A negative int32 or int64 is a plain ten-byte varint.
                     "0803" "10ffffffffffffffffff01" "18feffffffffffffffff01" "22026767" "2a020001"});
    // Nothing set means nothing written. The empty text makes protoc encode an empty message too,
    // and the empty hex pins the result at zero bytes.
    cases.push_back({"larknet.RecordScoreRequest",
                     [] { return Made(larknet::RecordScoreRequest{}); }, "", ""});
    // A ranking reply keeps its entries, comments and game data in separate lists, each with its
    // own repeated field.
    cases.push_back({"larknet.GetScoreResponse",
                     [] {
                         larknet::GetScoreResponse m;
                         auto* rank = m.add_rankarray();
                         rank->set_npid("lark");
                         rank->set_pcid(1);
                         rank->set_rank(7);
                         rank->set_score(900);
                         rank->set_hasgamedata(true);
                         rank->set_recorddate(1ULL << 40);
                         rank->set_accountid(-5);
                         // An empty record in a list is still written, as a tag and a zero length.
                         // The reader therefore counts two entries, and the positions of later
                         // ones do not shift.
                         m.add_rankarray();  // a position without an entry
                         m.add_commentarray("nice");
                         m.add_infoarray()->set_data("\xff");
                         m.set_lastsortdate(12);
                         m.set_totalrecord(2);
                         return Made(m);
                     },
                     "rankArray { npId: 'lark' pcId: 1 rank: 7 score: 900 hasGameData: true "
                     "recordDate: 1099511627776 accountId: -5 } rankArray { } "
                     "commentArray: 'nice' infoArray { data: '\\377' } lastSortDate: 12 "
                     "totalRecord: 2"});
    // The first entry writes its pcId of -1, while the second leaves pcId at 0 and so carries only
    // its npid.
    cases.push_back({"larknet.GetScoreNpIdRequest",
                     [] {
                         larknet::GetScoreNpIdRequest m;
                         m.set_board(1);
                         auto* who = m.add_npidarray();
                         who->set_npid("a");
                         who->set_pcid(-1);
                         m.add_npidarray()->set_npid("b");
                         m.set_withcomment(false);  // false is not written
                         m.set_withgameinfo(true);
                         return Made(m);
                     },
                     "board: 1 npIdArray { npid: 'a' pcId: -1 } npIdArray { npid: 'b' } "
                     "withGameInfo: true"});
    // The deepest nesting in the table: records inside the room and inside a member. Setter order
    // has no effect on the output, as room_id is set before lobby_id here while the text form
    // lists them the other way round.
    cases.push_back({"larknet.CreateJoinRoomResponse",
                     [] {
                         larknet::CreateJoinRoomResponse m;
                         // Asking for the mutable record creates it and marks it present, so it
                         // would be written even if none of its fields were set.
                         auto* room = m.mutable_room_data();
                         room->set_max_slot(4);
                         room->set_room_id(0x1122334455ULL);
                         room->set_lobby_id(9);
                         room->set_joined_slot_mask(3);
                         auto* group = room->add_room_groups();
                         group->set_group_id(1);
                         group->set_with_label(true);
                         group->set_label("LABEL001");
                         auto* attr = room->add_internal_bin_attrs();
                         attr->set_id(0x54);
                         attr->set_data("xy");
                         attr->set_update_date(77);
                         attr->set_update_member_id(2);
                         auto* member = m.add_members();
                         member->set_npid("owner");
                         member->set_member_id(1);
                         // Only the top bit is set, which is 2147483648. That is beyond a signed
                         // 32-bit field, so the text form would not be accepted if flag_attr were
                         // int32.
                         member->set_flag_attr(0x80000000u);
                         member->set_addr("10.0.0.5");
                         member->set_port(3658);
                         member->set_account_id(1ULL << 60);
                         member->set_platform(2);
                         member->mutable_room_group()->set_slot_num(4);
                         member->add_member_bin_attrs()->set_id(0x5f);
                         m.set_me_member_id(1);
                         m.set_owner_member_id(1);
                         return Made(m);
                     },
                     "room_data { max_slot: 4 lobby_id: 9 room_id: 73588229205 "
                     "joined_slot_mask: 3 room_groups { group_id: 1 with_label: true "
                     "label: 'LABEL001' } internal_bin_attrs { id: 84 data: 'xy' update_date: 77 "
                     "update_member_id: 2 } } members { npid: 'owner' member_id: 1 "
                     "room_group { slot_num: 4 } member_bin_attrs { id: 95 } flag_attr: 2147483648 "
                     "addr: '10.0.0.5' port: 3658 account_id: 1152921504606846976 platform: 2 } "
                     "me_member_id: 1 owner_member_id: 1"});
    // An explicit id of 0 and empty data are both defaults, so the message comes out the same as
    // one never filled in. A reader cannot tell the two apart.
    cases.push_back({"larknet.MatchingBinAttr",
                     [] {
                         larknet::MatchingBinAttr m;
                         m.set_id(0);
                         m.set_data("");
                         return Made(m);
                     },
                     "", ""});
    // The lobby id, 1 << 33, needs more than 32 bits. The integer attribute sets only num and the
    // binary one only data, so their ids are absent and read back as 0.
    cases.push_back({"larknet.MatchingRoomDataExternal",
                     [] {
                         larknet::MatchingRoomDataExternal m;
                         m.set_cur_member_num(2);
                         m.set_lobby_id(1ULL << 33);
                         m.add_searchable_int_attrs()->set_num(5);
                         m.add_external_bin_attrs()->set_data("e");
                         m.set_owner_npid("host");
                         m.set_owner_account_id(8);
                         m.set_owner_platform(1);
                         return Made(m);
                     },
                     "cur_member_num: 2 lobby_id: 8589934592 searchable_int_attrs { num: 5 } "
                     "external_bin_attrs { data: 'e' } owner_npid: 'host' owner_account_id: 8 "
                     "owner_platform: 1"});
    // Mixes large values, packed lists and fields whose zero value has to be signalled separately.
    cases.push_back({"larknet.CreateRoomRequest",
                     [] {
                         // The account-id form: user_id_kind 1 and the packed id lists.
                         larknet::CreateRoomRequest m;
                         m.set_request_id(5);
                         m.set_max_slot(8);
                         m.set_world_id(1);
                         m.set_lobby_id(0xFFFFFFFFu);
                         m.set_allowed_user_count(2);
                         m.add_group_configs()->set_slot_num(4);
                         m.set_user_id_kind(larknet::MATCHING_USER_ID_ACCOUNT_ID);
                         m.add_allowed_account_ids(1);
                         // A packed list has one tag and one length for all its values. 300 takes
                         // two varint bytes, ac 02, so with the single byte for 1 the payload is
                         // three bytes long.
                         m.add_allowed_account_ids(300);
                         // Eight zero bytes are not an empty string, so the password is written in
                         // full. The count passed to the constructor is what keeps the zeros.
                         m.set_password(std::string(8, '\0'));
                         m.set_has_password(true);
                         // The mask of 0 set below is dropped as a default. This flag is what
                         // still reaches the reader and tells a mask of zero from no mask.
                         m.set_has_password_slot_mask(true);
                         m.set_password_slot_mask(0);
                         return Made(m);
                     },
                     "request_id: 5 max_slot: 8 world_id: 1 lobby_id: 4294967295 "
                     "allowed_user_count: 2 has_password: true user_id_kind: MATCHING_USER_ID_ACCOUNT_ID "
                     "allowed_account_ids: [1, 300] group_configs { slot_num: 4 } "
                     "password: '\\000\\000\\000\\000\\000\\000\\000\\000' "
                     "has_password_slot_mask: true"});
    // Strings cannot be packed, so each blocked id would get a tag and length of its own, unlike
    // the account ids of the other form.
    cases.push_back({"larknet.JoinRoomRequest",
                     [] {
                         // The online-id form leaves user_id_kind unwritten.
                         larknet::JoinRoomRequest m;
                         m.set_room_id(42);
                         m.set_team_id(1);
                         m.add_member_bin_attrs()->set_id(0x5f);
                         m.set_user_id_kind(larknet::MATCHING_USER_ID_ONLINE_ID);
                         m.add_blocked_online_ids("pest");
                         return Made(m);
                     },
                     "room_id: 42 team_id: 1 member_bin_attrs { id: 95 } blocked_online_ids: 'pest'"});
    // In the hex, 1a0100 is the packed list: the tag of field 3, a length of 1 and the single
    // value 0. The option is field 5, tag 28, and its -1 takes ten bytes.
    cases.push_back({"larknet.SendRoomMessageRequest",
                     [] {
                         larknet::SendRoomMessageRequest m;
                         m.set_room_id(1);
                         m.set_cast_type(2);
                         m.add_dst_member_ids(0);  // still written: the list is not empty
                         m.set_option(-1);
                         return Made(m);
                     },
                     "room_id: 1 cast_type: 2 dst_member_ids: [0] option: -1",
                     "0801" "1002" "1a0100" "28ffffffffffffffffff01"});
    // The port value is 65536 + 3658 = 69194, wider than 16 bits. Narrowing it to a 16-bit port
    // anywhere on the way would leave 3658 and fail the comparison.
    cases.push_back({"larknet.RequestSignalingInfosReply",
                     [] {
                         larknet::RequestSignalingInfosReply m;
                         m.set_target_npid("peer");
                         m.set_target_ip("192.168.1.20");
                         m.set_target_port(0x10000 | 3658);
                         m.set_target_info(1);
                         return Made(m);
                     },
                     "target_npid: 'peer' target_ip: '192.168.1.20' target_port: 69194 target_info: 1"});
    // Event 0x1106 is 4358 in the text form. The zero flag_attr and the false
    // has_password_slot_mask are left out, yet the mask of 0xF0 (240) is written, since the
    // encoder does not link the flag to the mask.
    cases.push_back({"larknet.NotifyRoomEvent",
                     [] {
                         larknet::NotifyRoomEvent m;
                         m.set_context_id(1);
                         m.set_room_id(99);
                         m.set_event(0x1106);
                         m.set_error_code(-3);
                         m.add_bin_attrs()->set_id(0x54);
                         m.set_flag_attr(0);
                         m.set_has_password_slot_mask(false);
                         m.set_password_slot_mask(0xF0);
                         return Made(m);
                     },
                     "context_id: 1 room_id: 99 event: 4358 error_code: -3 bin_attrs { id: 84 } "
                     "password_slot_mask: 240"});
    // Member id 70000 does not fit in 16 bits and takes three varint bytes, f0 a2 04. With the one
    // byte for id 1 the packed list is four bytes long.
    cases.push_back({"larknet.NotifyRoomMessage",
                     [] {
                         larknet::NotifyRoomMessage m;
                         m.set_context_id(1);
                         m.set_room_id(99);
                         m.set_src_member_id(3);
                         m.set_cast_type(3);
                         m.add_dst_member_ids(1);
                         m.add_dst_member_ids(70000);
                         m.set_src_npid("sender");
                         // The length of 3 keeps the zero byte at the front. The hexadecimal
                         // escape ends there because h is not a hex digit.
                         m.set_msg(std::string("\x00hi", 3));
                         return Made(m);
                     },
                     "context_id: 1 room_id: 99 src_member_id: 3 cast_type: 3 "
                     "dst_member_ids: [1, 70000] src_npid: 'sender' msg: '\\000hi'"});
    // A start of 0 is the default, so this search request encodes to no bytes at all.
    cases.push_back({"larknet.SearchRoomRequest",
                     [] {
                         larknet::SearchRoomRequest m;
                         m.set_range_start(0);
                         return Made(m);
                     },
                     "", ""});
    // The filled-in search: both kinds of filter are nested records, while the attribute ids are a
    // packed list of plain numbers. 0x4c and 0x4d are 76 and 77 in the text form.
    cases.push_back({"larknet.SearchRoomRequest",
                     [] {
                         larknet::SearchRoomRequest m;
                         m.set_world_id(1);
                         m.set_lobby_id(1ULL << 40);
                         m.set_range_max(20);
                         auto* filter = m.add_int_filters();
                         filter->set_op(1);
                         filter->set_id(0x4c);
                         filter->set_num(2);
                         m.add_bin_filters()->set_data("k");
                         m.add_attr_ids(0x4c);
                         m.add_attr_ids(0x4d);
                         return Made(m);
                     },
                     "world_id: 1 lobby_id: 1099511627776 range_max: 20 "
                     "int_filters { op: 1 id: 76 num: 2 } bin_filters { data: 'k' } attr_ids: [76, 77]"});
    // The hex shows a one-element packed list, 12 01 01: the tag of field 2, a length of 1 and the
    // value 1. The option follows as field 3, tag 18, with -1 in ten bytes.
    cases.push_back({"larknet.GetUserInfoListRequest",
                     [] {
                         larknet::GetUserInfoListRequest m;
                         m.add_attr_ids(1);
                         m.set_option(-1);
                         return Made(m);
                     },
                     "attr_ids: [1] option: -1", "120101" "18ffffffffffffffffff01"});
    // The first world has only an id. Its member count of 0 is not written and reads back as 0.
    cases.push_back({"larknet.GetWorldInfoListReply",
                     [] {
                         larknet::GetWorldInfoListReply m;
                         m.add_worlds()->set_world_id(1);
                         auto* world = m.add_worlds();
                         world->set_world_id(2);
                         world->set_cur_room_members(6);
                         return Made(m);
                     },
                     "worlds { world_id: 1 } worlds { world_id: 2 cur_room_members: 6 }"});
    // A member record with just three fields set, to check their numbers and types against the
    // schema.
    cases.push_back({"larknet.GetRoomMemberDataExternalListReply",
                     [] {
                         larknet::GetRoomMemberDataExternalListReply m;
                         auto* member = m.add_members();
                         member->set_npid("m");
                         member->set_join_date(5);
                         member->set_role(1);
                         return Made(m);
                     },
                     "members { npid: 'm' join_date: 5 role: 1 }"});
    // A reply with nothing set is still a valid message, and its encoding is empty.
    cases.push_back({"larknet.SetUserInfoReply",
                     [] { return Made(larknet::SetUserInfoReply{}); }, "", ""});
    return cases;
}

// Takes each row through four checks: equality with protoc, the exact hex where given, a
// successful parse, and the same bytes when the parsed copy is written again.
TEST(Schema, MessagesMatchProtocAndParseBack) {
    for (const GoldenCase& c : GoldenCases()) {
        // Names the row in a failure message, which would otherwise show only the shared lines of
        // this loop.
        SCOPED_TRACE(std::string(c.type) + " { " + c.text + " }");
        const auto message = c.build();
        const std::string bytes = message->SerializeAsString();
        // A mismatch here does not stop the loop, so one run reports the differences of several
        // rows. The ASSERT on parsing below does end the whole test.
        EXPECT_EQ(bytes, ProtocEncode(c.type, c.text));
        if (c.hex != nullptr) {
            EXPECT_EQ(Hex(bytes), c.hex);
        }
        // New makes an empty message of the same concrete type through the base pointer. It
        // returns a raw pointer that the caller owns, hence the unique_ptr.
        const std::unique_ptr<google::protobuf::MessageLite> back(message->New());
        ASSERT_TRUE(back->ParseFromString(bytes));
        EXPECT_EQ(back->SerializeAsString(), bytes);
    }
}

// The payload is a four-byte length followed by the message, so an empty message gives four zero
// bytes and not an empty vector. In the other direction, parsing an empty string succeeds and
// leaves the defaults.
TEST(Schema, AllDefaultRequestIsAnEmptyBlob) {
    larknet::SearchRoomRequest request;
    request.set_range_start(0);
    EXPECT_EQ(LarkNet::MakeProtoPayload(request), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    larknet::BoardInfo board;
    ASSERT_TRUE(board.ParseFromString(""));
    EXPECT_EQ(board.uploadsizelimit(), 0u);
}

// Protects fields that a newer peer may send: they survive a parse and a write, though their place
// can change. Here a0 01 05 sits between the two known fields in the input and comes last in the
// output.
TEST(Schema, UnknownFieldsAreKeptAndWrittenAfterTheKnownOnes) {
    // MatchingWorld: world_id 1, an unknown field 20 (varint 5), lobby_count 3.
    const std::string wire("\x08\x01\xa0\x01\x05\x10\x03", 7);
    larknet::MatchingWorld world;
    ASSERT_TRUE(world.ParseFromString(wire));
    EXPECT_EQ(world.world_id(), 1u);
    EXPECT_EQ(world.lobby_count(), 3u);
    EXPECT_EQ(Hex(world.SerializeAsString()), "08011003a00105");
    // Inside a record of a reply, too.
    larknet::SearchRoomReply reply;
    // The record is three bytes long, f8 01 07: tag 248 is field 31 as a varint, with value 7. The
    // unknown field stays within its record, so the length 03 still holds and range_total, 18 09,
    // follows unchanged.
    ASSERT_TRUE(reply.ParseFromString(std::string("\x0a\x03\xf8\x01\x07\x18\x09", 7)));
    ASSERT_EQ(reply.rooms_size(), 1);
    EXPECT_EQ(reply.range_total(), 9u);
    EXPECT_EQ(Hex(reply.SerializeAsString()), "0a03f801071809");
}

// String fields must hold valid UTF-8, and a bad one in a nested record fails the parse of the
// outer message.
TEST(Schema, InvalidUtf8InsideRecordsFailsTheParse) {
    larknet::MatchingRoomMemberData member;
    member.set_addr("10.0.0.1");
    larknet::NotifyRoomEvent event;
    *event.mutable_member() = member;
    // The address is the only field set in the member, and the member the only one in the event,
    // so the last byte of the encoding belongs to the address. Setting another field could move it
    // and make the change below hit something else.
    std::string bytes = event.SerializeAsString();
    // Shows first that the untouched bytes parse. Replacing one byte by another keeps the lengths
    // right, so the failure that follows can only come from the text check.
    ASSERT_TRUE(larknet::NotifyRoomEvent{}.ParseFromString(bytes));
    bytes[bytes.size() - 1] = '\xff';  // the address's last character
    EXPECT_FALSE(larknet::NotifyRoomEvent{}.ParseFromString(bytes));
    // A bytes field takes any bytes.
    larknet::NotifyRoomMessage message;
    message.set_msg("\xff\xfe");
    EXPECT_TRUE(larknet::NotifyRoomMessage{}.ParseFromString(message.SerializeAsString()));
    // A comment of a ranking.
    EXPECT_FALSE(larknet::GetScoreResponse{}.ParseFromString(std::string("\x12\x01\xc3", 3)));
}

// An enum field accepts numbers that the schema does not list. Tag 48 is 9 times 8 as a varint,
// and the value 2 is kept and written back unchanged, although it has no name.
TEST(Schema, UserIdKindOutsideTheListPassesThrough) {
    // JoinRoomRequest field 9 = 2.
    larknet::JoinRoomRequest request;
    ASSERT_TRUE(request.ParseFromString(std::string("\x48\x02", 2)));
    EXPECT_EQ(static_cast<int>(request.user_id_kind()), 2);
    EXPECT_EQ(larknet::MatchingUserIdKind_Name(request.user_id_kind()), "");
    EXPECT_EQ(Hex(request.SerializeAsString()), "4802");
}

// Names are matched in full, prefix included, so the short form ACCOUNT_ID is refused. An unlisted
// number gives an empty name and no error.
TEST(Schema, UserIdKindNames) {
    EXPECT_EQ(larknet::MatchingUserIdKind_Name(larknet::MATCHING_USER_ID_ACCOUNT_ID),
              "MATCHING_USER_ID_ACCOUNT_ID");
    EXPECT_EQ(larknet::MatchingUserIdKind_Name(static_cast<larknet::MatchingUserIdKind>(7)), "");
    larknet::MatchingUserIdKind kind{};
    EXPECT_TRUE(larknet::MatchingUserIdKind_Parse("MATCHING_USER_ID_ONLINE_ID", &kind));
    EXPECT_EQ(kind, larknet::MATCHING_USER_ID_ONLINE_ID);
    EXPECT_FALSE(larknet::MatchingUserIdKind_Parse("ACCOUNT_ID", &kind));
}

// No field is required, so zero bytes are a complete message and its lists are simply empty.
TEST(Schema, EmptyLoginReplyParsesToNoFriends) {
    larknet::LoginReply reply;
    ASSERT_TRUE(reply.ParseFromString(""));
    EXPECT_EQ(reply.friends_size(), 0);
}

// The same text check on a top-level field. The length is correct, so only the content of the
// string is at fault.
TEST(Schema, InvalidUtf8FailsToParse) {
    // field 1 (npid), length 1, byte 0xFF
    larknet::NotifyFriendStatus status;
    EXPECT_FALSE(status.ParseFromString(std::string("\x0a\x01\xff", 3)));
}

} // namespace
