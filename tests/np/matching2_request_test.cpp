// NpMatching2's requests over a signed-in client of the fake online service
// on 127.0.0.1: the framings the service receives, read back by protoc, and
// the replies turned into the events the game's callbacks receive.

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "../larknet/client_support.h"
#include "../larknet/fake_service.h"
#include "support/test_time.h"

namespace {
namespace matching2_request_test {

namespace Mm = Libraries::Np::NpMatching2;
using LarkNetTest::Bytes;
using LarkNetTest::FakeScript;
using LarkNetTest::FakeService;

// One callback of whichever kind, flattened so that a single list keeps the order across kinds.
// Some fields are reused: req holds the member id for signaling events, and room_id holds the
// world count for a world list.
struct Seen {
    bool context = false;
    u16 ctx = 0;
    u32 req = 0;
    u16 event = 0;
    u8 cause = 0;
    s32 error = 0;
    std::optional<u64> room_id;  ///< from a create/join record
    // Kept for comparison with null; what the tests need from the record is read inside the
    // callback.
    const void* data = nullptr;
};

// The callbacks are plain functions without captures, so what they record lives at namespace
// scope. g_mutex guards g_seen, and g_cv signals that it has grown.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void Push(Seen seen) {
    {
        std::scoped_lock lock(g_mutex);
        g_seen.push_back(seen);
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    g_cv.notify_all();
}

// Registered through a void pointer, so the compiler does not check the signature; the parameters
// here and in the other callbacks must match what the library calls.
void OnContext(u16 ctx, u16 event, u8 cause, s32 error, void*) {
    Push({true, ctx, 0, event, cause, error, std::nullopt, nullptr});
}

void OnRequest(u16 ctx, u32 req, u16 event, s32 error, const void* data, void*) {
    Seen seen{false, ctx, req, event, 0, error, std::nullopt, data};
    // A refused request arrives with null data, so the pointer is tested first. The room is
    // reached in two steps: the record starts with a pointer to it, and the id is at offset 24 of
    // the room.
    if (data != nullptr && (event == Mm::kEventCreateJoinRoom || event == Mm::kEventJoinRoom)) {
        const u8* room = nullptr;
        std::memcpy(&room, data, sizeof(room));
        u64 id = 0;
        std::memcpy(&id, room + 24, sizeof(id));
        seen.room_id = id;
    }
    if (data != nullptr && event == Mm::kEventGetWorldInfoList) {
        u64 count = 0;
        std::memcpy(&count, static_cast<const u8*>(data) + 8, sizeof(count));
        seen.room_id = count;  // the world count
    }
    Push(seen);
}

// The member id goes into req, which is where the leave test looks for it.
void OnSignaling(u16 ctx, u64 room, u16 member, u16 event, s32 error, void*) {
    Push({false, ctx, member, event, 0, error, room, nullptr});
}

// Returns a copy made under the lock, so callers can walk it while more events arrive. On a
// timeout it holds fewer than count, which is why tests assert the size before indexing. A count
// of 0 returns the present state without waiting.
std::vector<Seen> WaitSeen(std::size_t count) {
    std::unique_lock lock(g_mutex);
    g_cv.wait_until(lock, QmTest::GiveUpTime(), [count] { return g_seen.size() >= count; });
    return g_seen;
}

/// protoc's text form of the message in a request body (u32 length framing).
std::string ProtocDecode(const std::string& type, const Bytes& body) {
    // Without four bytes there is no length to read, so the failure is recorded and an empty text
    // returned.
    if (body.size() < 4) {
        ADD_FAILURE() << "body shorter than its length";
        return {};
    }
    u32 length = 0;
    // The length is read in host order, which matches the little-endian framing on a little-endian
    // host. A body of 02 00 00 00 plus two bytes gives 2 + 4 = 6, its full size.
    std::memcpy(&length, body.data(), 4);
    EXPECT_EQ(length + 4u, body.size()) << "little-endian length of the rest";
    QmTest::TempDir dir;
    const auto input = dir / "message.bin";
    QmTest::WriteFile(input, std::string(body.begin() + 4, body.end()));
    // Decodes from the .proto file rather than the generated classes the sender uses, so an
    // encoding error is not hidden by the same code reading it back. The paths are positional
    // arguments, "sh" being $0, so spaces in them need no quoting. Through exec the exit code is
    // protoc's own. Both environment variables must be set.
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$1\" --proto_path=\"$2\" --decode=\"$3\" larknet.proto < \"$4\"", "sh",
         std::getenv("QM_PROTOC"), std::getenv("QM_LARKNET_PROTO_DIR"), type, input.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

template <typename Message>
Bytes ReplyBody(std::uint8_t error, const Message& message) {
    return LarkNetTest::ReplyBody(error, message);
}

// Starts the library afresh with one context and no client; a test adds the service and client
// through SignIn or by hand.
class Matching2Requests : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends whatever an earlier test left running, so that the initialisation below starts from
        // nothing and returns 0.
        Mm::TerminateLibrary();
        ASSERT_EQ(Mm::InitializeLibrary(), 0);
        {
            std::scoped_lock lock(g_mutex);
            // The list outlives a test, and WaitSeen counts from its start, so it has to be empty
            // here.
            g_seen.clear();
        }
        Mm::ContextManager::Instance().ApplyContextCallback(reinterpret_cast<void*>(&OnContext), nullptr);
        ASSERT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &ctx_id, false), 0);
        // Context events use the callback set on the manager, while request results use this
        // default on the context, so both must be in place before a request is made.
        Mm::ContextManager::Instance().Get(ctx_id)->default_request_callback = {reinterpret_cast<void*>(&OnRequest),
                                                                                nullptr};
    }
    void TearDown() override {
        // The library lets go of the client before it is stopped, so no new request goes to a
        // stopping client. A test that never signed in has no client to stop.
        Mm::ClearMmLarkNetClient();
        if (client) {
            client->Stop();
        }
        Mm::TerminateLibrary();
    }
    // Takes the script by value because it replaces the features reply when matching is to be off.
    // In that case the wait is for authentication and three recorded requests instead of SignedIn.
    void SignIn(FakeScript script, bool matching = true) {
        if (!matching) {
            larknet::ServerFeaturesReply features;
            features.set_matching2_enabled(false);
            script.replies[12] = LarkNetTest::ReplyBody(0, features);
        }
        service = std::make_unique<FakeService>(script);
        client = std::make_shared<LarkNet::LarkNetClient>();
        // Set before the client starts, so no reply can arrive without a handler.
        client->on_reply = [](LarkNet::CommandType command, u64 id, LarkNet::ErrorType error,
                              const std::vector<u8>& payload) { Mm::OnMatchingReply(command, id, error, payload); };
        LarkNetTest::StartClient(*client, service->Port());
        if (matching) {
            ASSERT_TRUE(LarkNetTest::SignedIn(*client));
        } else {
            ASSERT_TRUE(LarkNetTest::Eventually([&] { return client->IsAuthenticated(); }));
            // The features reply is the last of the sign-in.
            service->WaitForRequests(3);
        }
        Mm::SetMmLarkNetClient(client);
    }
    /// The requests the fake recorded with this command, waiting (bounded) for
    /// at least count of them.
    std::vector<LarkNetTest::RecordedPacket> Recorded(LarkNet::CommandType command, std::size_t count = 1) {
        // Looks at least once, then retries up to 100 rounds with 20 ms between them, about two
        // seconds. With count 0 it returns after a single look, which is how tests take a snapshot
        // or check that nothing was sent. After the last round the result may be shorter than
        // count.
        std::vector<LarkNetTest::RecordedPacket> out;
        for (int round = 0; round == 0 || (round < 100 && out.size() < count); ++round) {
            // The recording is scanned from the start in each round, so earlier matches are
            // dropped to avoid counting them twice.
            out.clear();
            for (const auto& packet : service->WaitForRequests(0)) {
                if (packet.command == static_cast<u16>(command)) {
                    out.push_back(packet);
                }
            }
            if (out.size() < count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return out;
    }
    // Sends a reply the script did not plan. The packet id has to come from a recorded request,
    // since that is what ties a reply to its request.
    void PushReply(LarkNet::CommandType command, u64 packet_id, const Bytes& body) {
        service->Push(static_cast<std::uint8_t>(LarkNet::PacketType::Reply), static_cast<u16>(command), packet_id,
                      body);
    }
    /// Everything queued before it has been delivered once this returns.
    void Flush() {
        // Notes how many events have been seen, queues a marker due now, and waits until the list
        // has grown. The marker carries its own callback, so this also works on a context without
        // a default one. No test uses 0xF1F1 as a request id.
        const std::size_t before = WaitSeen(0).size();
        Mm::PendingEvent marker;
        marker.kind = 1;
        marker.ctx_id = ctx_id;
        marker.due_ns = Mm::NowNs();
        marker.request_id = 0xF1F1;
        marker.request_callback = {reinterpret_cast<void*>(&OnRequest), nullptr};
        Mm::ScheduleEvent(marker);
        WaitSeen(before + 1);
    }

    u16 ctx_id = 0;
    // Declared before client, so at destruction the client reference goes first and the service
    // after it.
    std::unique_ptr<FakeService> service;
    // Shared because the library is handed the same client.
    std::shared_ptr<LarkNet::LarkNetClient> client;
};

/// A create/join record (0xB8 bytes) with the members the framings show.
struct CreateRecord {
    // Starts as zeros, so a field no test sets reads as a null pointer or a count of 0.
    alignas(8) u8 bytes[0xB8]{};
    // T decides how many bytes are written, so callers name it: Put<u16>(0x00, 4) writes two
    // bytes, where a plain 4 would write an int's four and spill into the next field.
    template <typename T>
    void Put(std::size_t offset, T value) {
        std::memcpy(bytes + offset, &value, sizeof(T));
    }
};

TEST_F(Matching2Requests, WithoutAClientNothingIsSent) {
    CreateRecord record;
    // The context exists, yet the result is the context error, and the failed call must not leave
    // a waiting request behind.
    EXPECT_EQ(Mm::MmCreateJoinRoom(ctx_id, 1, record.bytes), Mm::kErrContextNotFound);
    EXPECT_EQ(Mm::PendingRequestCount(), 0u);
}

TEST_F(Matching2Requests, CreateJoinFramingsReadBackByProtoc) {
    SignIn(LarkNetTest::LoginScript());
    // Names lie in fixed rows of 20 bytes, so finding "bob" shows that the second row was reached
    // with the right step.
    const char allowed[2][20] = {"alice", "bob"};
    // protoc prints decimal: 0x1111 is 4369 and 0x2222 is 8738.
    const u64 accounts[2] = {0x1111, 0x2222};
    // Eight characters without a terminator, so the password has to be taken by length.
    const u8 password[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    // Mirrors the record's layout, with the id at 0 and the value at 4; the id 0x4C appears as 76
    // in the decoded text.
    struct IntAttr {
        u16 id;
        u16 pad;
        u32 value;
    } ints[1] = {{0x4C, 0, 77}};
    struct Case {
        const char* what;
        bool a_form;
        bool null_ids;
        std::vector<std::string> expected;
        // Fields that must not show up. They catch a form that fills the other form's id list.
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"plain form",
         false,
         false,
         {"request_id: 41", "max_slot: 4", "world_id: 9", "allowed_user_count: 2", "allowed_online_ids: \"alice\"",
          "allowed_online_ids: \"bob\"", "has_password: true", "password: \"password\"",
          "searchable_int_attrs {\n  id: 76\n  num: 77\n}"},
         {"user_id_kind", "allowed_account_ids"}},
        {"A form", true, false,
         {"request_id: 41", "user_id_kind: MATCHING_USER_ID_ACCOUNT_ID", "allowed_account_ids: 4369",
          "allowed_account_ids: 8738", "allowed_user_count: 2"},
         {"allowed_online_ids"}},
        {"null id list with a count", false, true, {"allowed_user_count: 3"},
         {"allowed_online_ids", "allowed_account_ids"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateRecord record;
        record.Put<u16>(0x00, 4);
        record.Put<u32>(0x0C, 9);
        record.Put<const void*>(0x18, password);
        // Both forms keep their id list at the same offset, so the function called decides how it
        // is read. With a null list and count 3, the count is still sent but the list is not
        // followed.
        record.Put<const void*>(0x40, c.null_ids ? nullptr : (c.a_form ? static_cast<const void*>(accounts) : allowed));
        record.Put<u64>(0x48, c.null_ids ? 3 : 2);
        record.Put<const void*>(0x70, ints);
        record.Put<u64>(0x78, 1);
        // The three cases share one service that keeps every packet, so the new request is
        // recognised by the count rising by one and is the last entry.
        const std::size_t before = Recorded(LarkNet::CommandType::CreateRoom, 0).size();
        ASSERT_EQ(c.a_form ? Mm::MmCreateJoinRoomA(ctx_id, 41, record.bytes) : Mm::MmCreateJoinRoom(ctx_id, 41, record.bytes), 0);
        const auto packets = Recorded(LarkNet::CommandType::CreateRoom, before + 1);
        ASSERT_EQ(packets.size(), before + 1);
        const std::string text = ProtocDecode("larknet.CreateRoomRequest", packets.back().body);
        for (const std::string& line : c.expected) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
}

TEST_F(Matching2Requests, JoinLeaveSearchAndMessageFramings) {
    SignIn(LarkNetTest::LoginScript());
    alignas(8) u8 join[0x58]{};
    // Needs more than 32 bits, so a truncated room id would not decode as 4886718345.
    const u64 room = 0x123456789;
    std::memcpy(join, &room, 8);
    const u8 team = 3;
    std::memcpy(join + 0x40, &team, 1);
    ASSERT_EQ(Mm::MmJoinRoom(ctx_id, 5, join), 0);
    // Searches for a run of fields, so others may surround it. The leave, search and message
    // checks compare the whole text and so also prove that nothing else is sent.
    EXPECT_NE(ProtocDecode("larknet.JoinRoomRequest", Recorded(LarkNet::CommandType::JoinRoom).back().body)
                  .find("room_id: 4886718345\nrequest_id: 5\nteam_id: 3"),
              std::string::npos);

    alignas(8) u8 leave[8]{};
    std::memcpy(leave, &room, 8);
    ASSERT_EQ(Mm::MmLeaveRoom(ctx_id, 6, leave), 0);
    EXPECT_EQ(ProtocDecode("larknet.LeaveRoomRequest", Recorded(LarkNet::CommandType::LeaveRoom).back().body),
              "room_id: 4886718345\nrequest_id: 6\n");

    alignas(8) u8 search[0x50]{};
    const u32 world = 2;
    std::memcpy(search + 0x04, &world, 4);
    // One filter, with the operator in byte 0 and the attribute id at 8. The search record holds
    // its address at 0x20 and the number of filters at 0x28.
    alignas(8) u8 filter[16]{};
    filter[0] = 1;
    const u16 attr = 0x4C;
    std::memcpy(filter + 8, &attr, 2);
    const void* filter_ptr = filter;
    const u64 one = 1;
    std::memcpy(search + 0x20, &filter_ptr, 8);
    std::memcpy(search + 0x28, &one, 8);
    ASSERT_EQ(Mm::MmSearchRoom(ctx_id, 7, search, false), 0);
    // Request id 7 is absent from this message, so the service cannot echo it, and the reply has
    // to be matched by its packet id.
    EXPECT_EQ(ProtocDecode("larknet.SearchRoomRequest", Recorded(LarkNet::CommandType::SearchRoom).back().body),
              "world_id: 2\nint_filters {\n  op: 1\n  id: 76\n}\n");

    struct CastCase {
        u8 cast;
        const char* expected;
    };
    const CastCase casts[] = {
        {1, "room_id: 4886718345\ncast_type: 1\nmsg: \"hi\"\n"},
        {2, "room_id: 4886718345\ncast_type: 2\ndst_member_ids: 7\nmsg: \"hi\"\n"},
    };
    std::size_t count = 0;
    for (const CastCase& c : casts) {
        alignas(8) u8 message[0x30]{};
        std::memcpy(message, &room, 8);
        message[0x08] = c.cast;
        // The member id is written for both cast types; type 1 must leave it out of the message
        // and type 2 must send it.
        const u16 member = 7;
        std::memcpy(message + 0x10, &member, 2);
        const char* text = "hi";
        std::memcpy(message + 0x20, &text, 8);
        // Counts the two characters without the terminator, which must not be sent.
        const u32 size = 2;
        std::memcpy(message + 0x28, &size, 4);
        ASSERT_EQ(Mm::MmSendRoomMessage(ctx_id, 8, message), 0);
        // Packets accumulate in the fake, so the first case expects one and the second expects
        // two.
        const auto packets = Recorded(LarkNet::CommandType::SendRoomMessage, ++count);
        ASSERT_EQ(packets.size(), count);
        EXPECT_EQ(ProtocDecode("larknet.SendRoomMessageRequest", packets.back().body), c.expected) << int(c.cast);
    }
    // An empty message is four zero bytes.
    alignas(8) u8 world_request[2]{};
    ASSERT_EQ(Mm::MmGetWorldInfoList(ctx_id, 9, world_request), 0);
    EXPECT_EQ(Recorded(LarkNet::CommandType::GetWorldInfoList).back().body, (Bytes{0, 0, 0, 0}));
}

// With matching off the game still gets an answer to both requests: the world list succeeds with
// one entry, and the search fails with the disabled error and no record.
TEST_F(Matching2Requests, MatchingDisabledByTheService) {
    SignIn(LarkNetTest::LoginScript(), false);
    alignas(8) u8 world_request[2]{};
    alignas(8) u8 search[0x50]{};
    ASSERT_EQ(Mm::MmGetWorldInfoList(ctx_id, 1, world_request), 0);
    ASSERT_EQ(Mm::MmSearchRoom(ctx_id, 2, search, false), 0);
    Mm::MmContextStart(ctx_id);
    const std::vector<Seen> seen = WaitSeen(2);
    ASSERT_GE(seen.size(), 2u);
    // Read by position, so the answers must come in the order the requests were made.
    EXPECT_EQ(seen[0].event, Mm::kEventGetWorldInfoList);
    EXPECT_EQ(seen[0].error, 0);
    EXPECT_EQ(seen[0].room_id, 1u) << "a world list of one";
    EXPECT_EQ(seen[1].event, Mm::kEventSearchRoom);
    EXPECT_EQ(seen[1].error, Mm::kErrMatchingDisabled);
    EXPECT_EQ(seen[1].data, nullptr);
    // Checked after the search event has arrived, so a snapshot is enough here.
    EXPECT_EQ(Recorded(LarkNet::CommandType::SearchRoom, 0).size(), 0u);
    EXPECT_EQ(Recorded(LarkNet::CommandType::ContextStart).size(), 1u) << "context start is always sent";
}

TEST_F(Matching2Requests, RepliesBecomeEvents) {
    FakeScript script = LarkNetTest::LoginScript();
    larknet::ContextStartRequest unused;
    // The message is just an empty body; what counts is the error byte 0x2A, which must reach the
    // context callback as its error. The script's keys are command numbers.
    script.replies[100] = ReplyBody(0x2A, unused);
    larknet::CreateRoomReply created;
    created.mutable_response()->mutable_room_data()->set_room_id(0xBEEF);
    created.mutable_response()->set_me_member_id(1);
    script.replies[101] = ReplyBody(0, created);
    larknet::JoinRoomReply refused;
    // An error byte other than 0 with an empty message: the error is passed on and no record is
    // built.
    script.replies[102] = ReplyBody(0x11, refused);
    // A search reply whose message does not parse.
    script.replies[104] = Bytes{0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    SignIn(script);
    Mm::MmContextStart(ctx_id);
    CreateRecord record;
    ASSERT_EQ(Mm::MmCreateJoinRoom(ctx_id, 11, record.bytes), 0);
    alignas(8) u8 join[0x58]{};
    ASSERT_EQ(Mm::MmJoinRoom(ctx_id, 12, join), 0);
    alignas(8) u8 search[0x50]{};
    ASSERT_EQ(Mm::MmSearchRoom(ctx_id, 13, search, false), 0);
    // Four requests, four events: the context start goes to the context callback and the other
    // three to the request callback.
    std::vector<Seen> seen = WaitSeen(4);
    ASSERT_EQ(seen.size(), 4u);
    // Each reply comes back in its own order; find them by event.
    auto find = [&](u16 event) {
        for (const Seen& s : seen) {
            if (s.event == event) {
                return s;
            }
        }
        // Records the failure and returns an empty Seen, so the remaining events are still
        // checked.
        ADD_FAILURE() << "no event " << event;
        return Seen{};
    };
    const Seen started = find(Mm::kEventContextStarted);
    EXPECT_TRUE(started.context);
    EXPECT_EQ(started.cause, Mm::kCauseContextAction);
    EXPECT_EQ(started.error, 0x2A);
    const Seen create = find(Mm::kEventCreateJoinRoom);
    EXPECT_EQ(create.req, 11u);
    EXPECT_EQ(create.error, 0);
    EXPECT_EQ(create.room_id, 0xBEEFu);
    // The reply also has to update the context, not just produce the event.
    EXPECT_EQ(Mm::ContextManager::Instance().Get(ctx_id)->current_room_id, 0xBEEFu);
    const Seen join_seen = find(Mm::kEventJoinRoom);
    EXPECT_EQ(join_seen.error, 0x11);
    EXPECT_EQ(join_seen.data, nullptr);
    // The scripted body has error byte 0, length 3 and three 0xFF bytes. Each of those says
    // another byte follows, so the first field tag never ends and parsing fails.
    const Seen search_seen = find(Mm::kEventSearchRoom);
    EXPECT_EQ(search_seen.error, 0);
    EXPECT_EQ(search_seen.data, nullptr) << "no half-filled record from a reply that does not parse";
    // A request stops waiting whether its reply succeeded, was refused or could not be parsed.
    EXPECT_EQ(Mm::PendingRequestCount(), 0u);
}

TEST_F(Matching2Requests, LateSecondAndOrphanReplies) {
    SignIn(LarkNetTest::LoginScript());  // no matching replies scripted
    alignas(8) u8 leave[8]{};
    ASSERT_EQ(Mm::MmLeaveRoom(ctx_id, 21, leave), 0);
    // The packet id is chosen on the sending side, so the test learns it from the recording.
    const u64 leave_packet = Recorded(LarkNet::CommandType::LeaveRoom).back().packet_id;
    larknet::LeaveRoomReply left;
    left.set_room_id(0);
    PushReply(LarkNet::CommandType::LeaveRoom, leave_packet, ReplyBody(0, left));
    // Waits for the first answer to be delivered, so the next reply is a true second one for a
    // request already finished.
    ASSERT_EQ(WaitSeen(1).size(), 1u);
    // The same packet id again: no second callback.
    PushReply(LarkNet::CommandType::LeaveRoom, leave_packet, ReplyBody(0, left));
    Flush();
    std::vector<Seen> seen = WaitSeen(0);
    int leaves = 0;
    for (const Seen& s : seen) {
        leaves += s.event == Mm::kEventLeaveRoom ? 1 : 0;
    }
    EXPECT_EQ(leaves, 1);

    // A reply after its context is gone: no callback, and the context took its
    // waiting request with it.
    ASSERT_EQ(Mm::MmLeaveRoom(ctx_id, 22, leave), 0);
    // One waiting request, not two: the answered leave 21 has already been removed.
    ASSERT_TRUE(LarkNetTest::Eventually([] { return Mm::PendingRequestCount() == 1; }));
    // Waits for two packets because the first leave is still in the recording; the newer one is
    // last.
    const u64 orphan_packet = Recorded(LarkNet::CommandType::LeaveRoom, 2).back().packet_id;
    ASSERT_TRUE(Mm::ContextManager::Instance().Destroy(ctx_id));
    // Checked before the reply is pushed, to show that destroying the context removed the request,
    // not the reply.
    EXPECT_EQ(Mm::PendingRequestCount(), 0u);
    // Flush names ctx_id in its marker, so a live context has to take the place of the destroyed
    // one.
    u16 other = 0;
    ASSERT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &other, false), 0);
    ctx_id = other;
    PushReply(LarkNet::CommandType::LeaveRoom, orphan_packet, ReplyBody(0, left));
    Flush();
    for (const Seen& s : WaitSeen(0)) {
        EXPECT_NE(s.req, 22u) << "callback for a destroyed context's request";
    }
}

TEST_F(Matching2Requests, SignalingLookUpAnswersAndRefusals) {
    SignIn(LarkNetTest::LoginScript());
    struct Case {
        const char* what;
        const char* ip;
        u32 port;
        bool expected;
    };
    const Case cases[] = {
        {"usable", "127.0.0.9", 4000, true},
        {"port 0", "127.0.0.9", 0, false},
        {"not dotted IPv4", "peer.example", 4000, false},
    };
    std::size_t asked = 0;
    for (const Case& c : cases) {
        // Start values that no answer produces, so a refused answer can be shown to leave both
        // outputs untouched.
        u32 addr = 0xAAAA;
        u16 port = 0xBB;
        // The look-up blocks until its reply comes, so it runs on another thread while this one
        // plays the service. The future is declared after addr and port, so even if an assertion
        // returns early it is waited for before they go away.
        auto answer = std::async(std::launch::async, [&] { return Mm::RequestSignalingInfos("Bob-1", &addr, &port); });
        // Each case adds one look-up to the recording, and the reply must carry the packet id of
        // the newest.
        const auto packets = Recorded(LarkNet::CommandType::RequestSignalingInfos, ++asked);
        ASSERT_EQ(packets.size(), asked);
        larknet::RequestSignalingInfosReply reply;
        reply.set_target_ip(c.ip);
        reply.set_target_port(c.port);
        PushReply(LarkNet::CommandType::RequestSignalingInfos, packets.back().packet_id, ReplyBody(0, reply));
        EXPECT_EQ(answer.get(), c.expected) << c.what;
        if (c.expected) {
            // Both outputs are in network order, ready for a socket address.
            EXPECT_EQ(addr, htonl(0x7F000009));
            EXPECT_EQ(port, htons(4000));
        } else {
            EXPECT_EQ(addr, 0xAAAAu) << c.what;
            EXPECT_EQ(port, 0xBB) << c.what;
        }
    }
    // Nobody answers: false after the wait; the late answer is then dropped.
    u32 addr = 0;
    u16 port = 0;
    EXPECT_FALSE(Mm::RequestSignalingInfos("Nobody", &addr, &port));
    // A missing output pointer also gives false.
    EXPECT_FALSE(Mm::RequestSignalingInfos("Bob-1", nullptr, &port));
}

TEST_F(Matching2Requests, LeaveQueuesDeadForTheRoomsPeersBeforeItsCallback) {
    FakeScript script = LarkNetTest::LoginScript();
    larknet::CreateRoomReply created;
    larknet::CreateJoinRoomResponse* response = created.mutable_response();
    response->mutable_room_data()->set_room_id(77);
    // This user is member 1, which leaves 2 and 3 as the peers to be reported dead.
    for (u32 id : {1u, 2u, 3u}) {
        response->add_members()->set_member_id(id);
    }
    response->set_me_member_id(1);
    script.replies[101] = ReplyBody(0, created);
    larknet::LeaveRoomReply left;
    left.set_room_id(77);
    script.replies[103] = ReplyBody(0, left);
    SignIn(script);
    Mm::ContextObject* ctx = Mm::ContextManager::Instance().Get(ctx_id);
    ctx->signaling_callback = {reinterpret_cast<void*>(&OnSignaling), nullptr};
    CreateRecord record;
    ASSERT_EQ(Mm::MmCreateJoinRoom(ctx_id, 1, record.bytes), 0);
    // The create reply must have set room 77 and its peers before the leave, or there would be
    // nobody to report.
    ASSERT_EQ(WaitSeen(1).size(), 1u);
    alignas(8) u8 leave[8]{};
    const u64 room = 77;
    std::memcpy(leave, &room, 8);
    ASSERT_EQ(Mm::MmLeaveRoom(ctx_id, 2, leave), 0);
    // The expected order is create, dead for member 2, dead for member 3, leave.
    const std::vector<Seen> seen = WaitSeen(4);
    ASSERT_EQ(seen.size(), 4u);
    // Positions 1 and 2 are the dead events in id order, so position i belongs to member i + 1.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(seen[i].event, Mm::kSignalingEventDead);
        EXPECT_EQ(seen[i].error, Mm::kErrRoomLeft);
        EXPECT_EQ(seen[i].req, static_cast<u32>(i + 1)) << "the other members, not this user";
        EXPECT_EQ(seen[i].room_id, 77u);
    }
    EXPECT_EQ(seen[3].event, Mm::kEventLeaveRoom);
    // By the time the game hears of the leave, the context is already out of the room.
    EXPECT_EQ(ctx->current_room_id, 0u);
}

// The client is handed over at sign-in; the service's features reply, which
// turns matching on, may come after that.
TEST_F(Matching2Requests, MatchingTurnedOnAfterTheClientWasInstalled) {
    FakeScript script = LarkNetTest::LoginScript();
    larknet::RequestSignalingInfosReply where;
    where.set_target_ip("127.0.0.9");
    where.set_target_port(4000);
    script.replies[static_cast<std::uint16_t>(LarkNet::CommandType::RequestSignalingInfos)] = ReplyBody(0, where);
    service = std::make_unique<FakeService>(script);
    client = std::make_shared<LarkNet::LarkNetClient>();
    client->on_reply = [](LarkNet::CommandType command, u64 id, LarkNet::ErrorType error,
                          const std::vector<u8>& payload) { Mm::OnMatchingReply(command, id, error, payload); };
    // Installed before the client is started, the reverse of SignIn, so the library cannot know
    // yet whether matching is on.
    Mm::SetMmLarkNetClient(client);
    LarkNetTest::StartClient(*client, service->Port());
    ASSERT_TRUE(LarkNetTest::SignedIn(*client));
    u32 addr = 0;
    u16 port = 0;
    // Comes in from the signaling side and reaches the service through the client installed above;
    // the scripted reply answers it.
    EXPECT_TRUE(Libraries::Np::NpSignaling::Stubs::ResolvePeer("Bob-1", &addr, &port));
    EXPECT_EQ(port, htons(4000));
    EXPECT_TRUE(Libraries::Np::NpSignaling::Stubs::Matching2Enabled());
    // If the setting had been read once at installation, this search would end with the disabled
    // error and no packet would be recorded.
    alignas(8) u8 search[0x50]{};
    ASSERT_EQ(Mm::MmSearchRoom(ctx_id, 3, search, false), 0);
    EXPECT_EQ(Recorded(LarkNet::CommandType::SearchRoom).size(), 1u) << "sent, not failed as disabled";
}

} // namespace matching2_request_test
} // namespace
