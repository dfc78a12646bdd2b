// Score and matching commands: the client carries the bodies that their
// callers build, unchanged, and hands every reply to the reply listener with
// its command, packet id and error byte.

#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "larknet/client_support.h"

namespace LarkNetTest {
namespace {

using LarkNet::CommandType;

/// The title's communication id as a score body starts with it: 12 bytes.
Bytes CommunicationId() {
    const std::string id = "NPWR01234_00";
    return Bytes(id.begin(), id.end());
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Le32(std::uint32_t value) {
    Bytes out(4);
    LarkNet::LarkNetClient::PutLE32(out, 0, value);
    return out;
}

struct Command {
    CommandType command;
    Bytes request;
    Bytes reply;  ///< body the fake answers with: error byte, then the payload
};

std::vector<Command> Commands() {
    std::vector<Command> commands;
    // Matching: a blob of the request; replies an error byte and a blob.
    larknet::CreateRoomRequest create;
    create.set_max_slot(4);
    create.set_world_id(1);
    create.add_member_bin_attrs()->set_id(0x5f);
    larknet::CreateRoomReply created;
    auto* response = created.mutable_response();
    response->mutable_room_data()->set_room_id(77);
    response->add_members()->set_npid("lark_user");
    response->set_me_member_id(1);
    response->set_owner_member_id(1);
    commands.push_back({CommandType::CreateRoom, LarkNet::MakeProtoPayload(create),
                        ReplyBody(0, created)});
    // An all-default request still goes out as a blob of length 0.
    larknet::SearchRoomReply found;
    found.set_range_total(3);
    commands.push_back({CommandType::SearchRoom,
                        LarkNet::MakeProtoPayload(larknet::SearchRoomRequest{}),
                        ReplyBody(0, found)});
    larknet::SendRoomMessageRequest send;
    send.set_room_id(77);
    send.set_cast_type(2);
    send.add_dst_member_ids(0);
    commands.push_back({CommandType::SendRoomMessage, LarkNet::MakeProtoPayload(send), {0}});
    larknet::JoinRoomRequest join;
    join.set_room_id(78);
    commands.push_back({CommandType::JoinRoom, LarkNet::MakeProtoPayload(join), {0x15}});
    // Score: the communication id, then a blob of the request.
    larknet::GetScoreRangeRequest range;
    range.set_board(1);
    range.set_startrank(1);
    range.set_numranks(10);
    larknet::GetScoreResponse ranking;
    ranking.add_rankarray()->set_npid("top");
    ranking.set_totalrecord(1);
    commands.push_back({CommandType::GetScoreRange,
                        Concat(CommunicationId(), LarkNet::MakeProtoPayload(range)),
                        ReplyBody(0, ranking)});
    // GetBoardInfo sends the board number in place of a message.
    larknet::BoardInfo board;
    board.set_ranklimit(100);
    commands.push_back({CommandType::GetBoardInfo, Concat(CommunicationId(), Le32(1)),
                        ReplyBody(0, board)});
    // RecordScore is answered by the new rank, outside any message.
    larknet::RecordScoreRequest record;
    record.set_board(1);
    record.set_pcid(-1);
    record.set_score(5000);
    commands.push_back({CommandType::RecordScore,
                        Concat(CommunicationId(), LarkNet::MakeProtoPayload(record)),
                        Concat({0}, Le32(3))});
    // RecordScoreGameData: the raw data follows the message.
    larknet::RecordScoreGameDataRequest data;
    data.set_board(1);
    commands.push_back({CommandType::RecordScoreGameData,
                        Concat(Concat(CommunicationId(), LarkNet::MakeProtoPayload(data)),
                               Bytes{0xde, 0xad}),
                        {0}});
    return commands;
}

struct Reply {
    std::uint16_t command = 0;
    LarkNet::ErrorType error = 0;
    Bytes payload;
};

TEST(ClientCommands, BodiesAreCarriedAndRepliesReachTheListener) {
    const std::vector<Command> commands = Commands();
    FakeScript script = LoginScript();
    for (const Command& c : commands) {
        script.replies[static_cast<std::uint16_t>(c.command)] = c.reply;
    }
    FakeService service(script);
    LarkNet::LarkNetClient client;
    std::mutex mutex;
    std::map<std::uint64_t, Reply> replies;
    client.on_reply = [&](CommandType command, std::uint64_t id, LarkNet::ErrorType error,
                          const Bytes& payload) {
        std::scoped_lock lock{mutex};
        replies[id] = {static_cast<std::uint16_t>(command), error, payload};
    };
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    std::vector<std::uint64_t> ids;
    for (const Command& c : commands) {
        ids.push_back(client.SubmitRequest(c.command, c.request));
    }
    ASSERT_TRUE(Eventually([&] {
        std::scoped_lock lock{mutex};
        return replies.size() == commands.size();
    }));
    const auto requests = service.WaitForRequests(3 + commands.size());
    client.Stop();

    ASSERT_EQ(requests.size(), 3 + commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        SCOPED_TRACE(static_cast<int>(c.command));
        const RecordedPacket& sent = requests[3 + i];
        EXPECT_EQ(sent.type, 0);
        EXPECT_EQ(sent.command, static_cast<std::uint16_t>(c.command));
        EXPECT_EQ(sent.packet_id, ids[i]);
        EXPECT_EQ(sent.body, c.request);
        const Reply& got = replies[ids[i]];
        EXPECT_EQ(got.command, static_cast<std::uint16_t>(c.command));
        EXPECT_EQ(got.error, c.reply[0]);
        EXPECT_EQ(got.payload, Bytes(c.reply.begin() + 1, c.reply.end()));
    }
    EXPECT_EQ(requests[4].body, (Bytes{0, 0, 0, 0}));  // the all-default search

    // What the callers read from the payloads.
    larknet::CreateRoomReply created;
    ASSERT_TRUE(created.ParseFromString(
        LarkNet::LarkNetClient::ExtractBlob(replies[ids[0]].payload, 0)));
    ASSERT_TRUE(created.has_response());
    EXPECT_EQ(created.response().room_data().room_id(), 77u);
    EXPECT_EQ(created.response().members(0).npid(), "lark_user");
    larknet::GetScoreResponse ranking;
    ASSERT_TRUE(ranking.ParseFromString(
        LarkNet::LarkNetClient::ExtractBlob(replies[ids[4]].payload, 0)));
    EXPECT_EQ(ranking.rankarray(0).npid(), "top");
    EXPECT_EQ(LarkNet::LarkNetClient::GetLE32(replies[ids[6]].payload.data()), 3u);
}

} // namespace
} // namespace LarkNetTest
