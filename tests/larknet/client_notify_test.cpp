// Notifications pushed by the fake service reach their listeners as records;
// empty, bad and unknown ones are logged and dropped.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "larknet/client_support.h"

namespace LarkNetTest {
namespace {

/// Records that a listener receives on the reader thread.
template <typename Record>
class Seen {
public:
    // The function keeps a pointer to this object, so the object must stay in place and outlive
    // the last notification. The lock is needed because the reader thread appends while the test
    // thread reads.
    std::function<void(const Record&)> Listener() {
        return [this](const Record& record) {
            std::scoped_lock lock{mutex};
            records.push_back(record);
        };
    }
    // Returns a copy made under the lock, so reading it does not race with new records. Take a
    // record out by value: a reference into the temporary vector dies with the statement.
    std::vector<Record> All() const {
        std::scoped_lock lock{mutex};
        return records;
    }
    // Takes no lock of its own: All locks the same mutex, which a thread must not lock twice.
    std::size_t Count() const { return All().size(); }

private:
    mutable std::mutex mutex;
    std::vector<Record> records;
};

template <typename Message>
Bytes Blob(const Message& message) {
    return LarkNet::MakeProtoPayload(message);
}

const Bytes kEmptyBlob{0, 0, 0, 0};

/// The header fields up to the pair count.
PushEventWriter& Head(PushEventWriter& writer) {
    // The data text begins with a zero byte, so its length is given by hand; from the bare literal
    // the string would be empty. The whole head is 60 bytes: 14 + 4 + 11 + 9 + 10 + 12.
    return writer.Text("np:service").U32(7).Text("np:type").Text(std::string("\0data", 5))
        .Text("sender").Text("receiver");
}

// Signs a client in to a fake service and records what its notification listeners receive. A test
// pushes notifications, waits with Drain or on a count, then stops the client to read the log.
class ClientNotify : public testing::Test {
protected:
    // The capture starts before the client, so its first log lines are included. The listeners
    // assigned here directly are in place before any packet can come. If the sign-in fails,
    // googletest skips the test body but still calls TearDown, which ends the capture.
    void SetUp() override {
        testing::internal::CaptureStderr();
        capturing = true;
        client.on_friend_query = queries.Listener();
        client.on_friend_new = news.Listener();
        client.on_friend_lost = losts.Listener();
        client.on_friend_status = statuses.Listener();
        client.on_web_api_push_event = pushes.Listener();
        StartClient(client, service.Port());
        ASSERT_TRUE(SignedIn(client));
        // As the matching side does: room listeners once signed in.
        client.SetRoomListeners(events.Listener(), messages.Listener());
    }

    // Stops the client while the recorders its listeners point to still exist: declared after the
    // client, they are destroyed before it. A capture that StopAndLog has not taken must end here,
    // since googletest allows one at a time.
    void TearDown() override {
        client.Stop();
        if (capturing) {
            testing::internal::GetCapturedStderr();
        }
    }

    // Packet type 2 is a notification; its kind travels in the command field, and the packet id is
    // 0 because it answers no request.
    void Notify(std::uint16_t type, const Bytes& body) { service.Push(2, type, 0, body); }

    /// Pushes a friend-lost marker and waits until it arrived: every packet
    /// sent before it has then been handled.
    void Drain() {
        // The marker is noticed by the count going up, so a valid friend-lost notification still
        // on its way would be taken for it. On a timeout ASSERT_TRUE leaves Drain alone, and the
        // test body goes on.
        const std::size_t before = losts.Count();
        larknet::NotifyFriendLost marker;
        marker.set_npid("marker");
        Notify(7, Blob(marker));
        ASSERT_TRUE(Eventually([&] { return losts.Count() > before; }));
    }

    /// Stops the client and returns what it logged.
    std::string StopAndLog() {
        // Stopped first, so that lines logged while stopping are in the text too. Clearing the
        // flag keeps TearDown from fetching the capture again, though it does call Stop a second
        // time.
        client.Stop();
        capturing = false;
        return testing::internal::GetCapturedStderr();
    }

    // Declared before the client and so destroyed after it; it already listens when SetUp asks for
    // its port.
    FakeService service{LoginScript()};
    LarkNet::LarkNetClient client;
    Seen<LarkNet::NotifyFriendQuery> queries;
    Seen<LarkNet::NotifyFriendNew> news;
    Seen<LarkNet::NotifyFriendLost> losts;
    Seen<LarkNet::NotifyFriendStatus> statuses;
    Seen<LarkNet::NotifyRoomEvent> events;
    Seen<LarkNet::NotifyRoomMessage> messages;
    Seen<LarkNet::NotifyWebApiPushEvent> pushes;
    bool capturing = false;
};

std::size_t Occurrences(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ClientNotify, FriendNotificationsReachTheirListeners) {
    larknet::NotifyFriendQuery query;
    query.set_from_npid("asker");
    larknet::NotifyFriendNew added;
    added.set_npid("newbie");
    added.set_online(true);
    larknet::NotifyFriendStatus status;
    status.set_npid("ally");
    // Needs more than 32 bits, to show that the stamp is not shortened. The online field stays
    // unset and must read as false.
    status.set_stamp(1ULL << 50);
    Notify(5, Blob(query));
    Notify(6, Blob(added));
    Notify(8, Blob(status));
    Drain();
    const std::string log = StopAndLog();

    // ASSERT, since the next line indexes into the list and must not run on an empty one.
    ASSERT_EQ(queries.Count(), 1u);
    EXPECT_EQ(queries.All()[0].from_npid, "asker");
    ASSERT_EQ(news.Count(), 1u);
    EXPECT_EQ(news.All()[0].npid, "newbie");
    EXPECT_TRUE(news.All()[0].online);
    ASSERT_EQ(statuses.Count(), 1u);
    EXPECT_EQ(statuses.All()[0].npid, "ally");
    EXPECT_FALSE(statuses.All()[0].online);
    EXPECT_EQ(statuses.All()[0].stamp, 1ULL << 50);
    EXPECT_EQ(losts.All().back().npid, "marker");
    for (const char* line : {"FriendQuery from 'asker'", "FriendNew 'newbie' (online)",
                             "FriendStatus 'ally' is offline", "FriendLost 'marker'"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(ClientNotify, RoomEventCarriesMemberAndAttributes) {
    larknet::NotifyRoomEvent event;
    event.set_context_id(3);
    // One above 2^32: cut to 32 bits it would read 1. The log shows it in decimal, as 4294967297.
    event.set_room_id(0x100000001ULL);
    event.set_event(0x1101);
    event.set_cause(2);
    event.set_error_code(-7);
    event.set_flag_attr(0x10);
    event.set_has_password_slot_mask(true);
    event.set_password_slot_mask(0xF0);
    event.set_prev_owner_member_id(9);
    auto* member = event.mutable_member();
    member->set_npid("joiner");
    member->set_member_id(4);
    member->set_team_id(1);
    member->set_member_flag(true);
    member->mutable_room_group()->set_group_id(2);  // not copied
    auto* member_attr = member->add_member_bin_attrs();
    member_attr->set_id(0x5f);
    member_attr->set_data(std::string("\0\1", 2));
    member_attr->set_update_date(55);
    member->set_join_date(1234);
    member->set_nat_type(2);
    member->set_flag_attr(0x80000000u);
    member->set_addr("10.0.0.5");
    member->set_port(3658);
    member->set_room_group_id(2);
    member->set_account_id(77);
    member->set_platform(1);
    auto* room_attr = event.add_bin_attrs();
    room_attr->set_id(0x54);
    room_attr->set_data("r");
    room_attr->set_update_member_id(4);
    event.add_bin_attrs()->set_id(0x55);
    Notify(10, Blob(event));
    // Without a member: the group stays empty and zero.
    larknet::NotifyRoomEvent bare;
    bare.set_room_id(5);
    bare.set_event(0x1103);
    Notify(10, Blob(bare));
    ASSERT_TRUE(Eventually([&] { return events.Count() == 2; }));
    const std::string log = StopAndLog();

    const LarkNet::NotifyRoomEvent got = events.All()[0];
    EXPECT_EQ(got.context_id, 3u);
    EXPECT_EQ(got.room_id, 0x100000001ULL);
    EXPECT_EQ(got.event, 0x1101u);
    EXPECT_EQ(got.cause, 2u);
    EXPECT_EQ(got.error_code, -7);
    EXPECT_EQ(got.flag_attr, 0x10u);
    EXPECT_TRUE(got.has_password_slot_mask);
    EXPECT_EQ(got.password_slot_mask, 0xF0u);
    EXPECT_EQ(got.prev_owner_member_id, 9u);
    EXPECT_EQ(got.member.npid, "joiner");
    EXPECT_EQ(got.member.account_id, 77u);
    EXPECT_EQ(got.member.platform, 1u);
    EXPECT_EQ(got.member.member_id, 4u);
    EXPECT_EQ(got.member.team_id, 1u);
    EXPECT_TRUE(got.member.member_flag);
    EXPECT_EQ(got.member.join_date, 1234u);
    EXPECT_EQ(got.member.nat_type, 2u);
    EXPECT_EQ(got.member.flag_attr, 0x80000000u);
    EXPECT_EQ(got.member.room_group_id, 2u);
    EXPECT_EQ(got.member.addr, "10.0.0.5");
    EXPECT_EQ(got.member.port, 3658u);
    ASSERT_EQ(got.member.bin_attrs.size(), 1u);
    EXPECT_EQ(got.member.bin_attrs[0].id, 0x5fu);
    EXPECT_EQ(got.member.bin_attrs[0].update_date, 55u);
    EXPECT_EQ(got.member.bin_attrs[0].data, (std::vector<std::uint8_t>{0, 1}));
    ASSERT_EQ(got.bin_attrs.size(), 2u);
    EXPECT_EQ(got.bin_attrs[0].id, 0x54u);
    EXPECT_EQ(got.bin_attrs[0].update_member_id, 4u);
    EXPECT_EQ(got.bin_attrs[0].data, (std::vector<std::uint8_t>{'r'}));
    EXPECT_EQ(got.bin_attrs[1].id, 0x55u);
    EXPECT_TRUE(got.bin_attrs[1].data.empty());

    // An unset protobuf submessage reads as its defaults, so the record's member has empty texts
    // and zeros, with nothing left over from the event before.
    const LarkNet::NotifyRoomEvent empty = events.All()[1];
    EXPECT_EQ(empty.room_id, 5u);
    EXPECT_EQ(empty.member.npid, "");
    EXPECT_EQ(empty.member.member_id, 0u);
    EXPECT_EQ(empty.member.addr, "");
    EXPECT_TRUE(empty.member.bin_attrs.empty());
    EXPECT_NE(log.find("RoomEvent room_id=4294967297 event=0x1101 cause=2"), std::string::npos)
        << log;
}

TEST_F(ClientNotify, RoomMessagesAreDeliveredWithoutALogLine) {
    larknet::NotifyRoomMessage message;
    message.set_context_id(1);
    message.set_room_id(8);
    message.set_src_member_id(2);
    message.set_msg_info(0xAB);
    message.set_cast_type(3);
    // The list must keep its order, the zero in the middle, and 70000, which does not fit in 16
    // bits.
    message.add_dst_member_ids(1);
    message.add_dst_member_ids(0);
    message.add_dst_member_ids(70000);
    message.set_src_npid("talker");
    message.set_src_account_id(123);
    message.set_src_platform(4);
    message.set_msg(std::string("\0hi", 3));
    Notify(11, Blob(message));
    // One that does not parse (src_npid not UTF-8) is dropped, also silently.
    Notify(11, Bytes{3, 0, 0, 0, 0x3a, 0x01, 0xff});
    // The dropped message leaves nothing to wait for; once the marker is in, that message has been
    // handled.
    Drain();
    const std::string log = StopAndLog();

    ASSERT_EQ(messages.Count(), 1u);
    const LarkNet::NotifyRoomMessage got = messages.All()[0];
    EXPECT_EQ(got.context_id, 1u);
    EXPECT_EQ(got.room_id, 8u);
    EXPECT_EQ(got.src_member_id, 2u);
    EXPECT_EQ(got.msg_info, 0xABu);
    EXPECT_EQ(got.cast_type, 3u);
    EXPECT_EQ(got.dst_member_ids, (std::vector<std::uint32_t>{1, 0, 70000}));
    EXPECT_EQ(got.src_npid, "talker");
    EXPECT_EQ(got.src_account_id, 123u);
    EXPECT_EQ(got.src_platform, 4u);
    EXPECT_EQ(got.msg, (std::vector<std::uint8_t>{0, 'h', 'i'}));
    // The marker's line is the only one of the notification handling.
    EXPECT_EQ(Occurrences(log, "HandleNotification"), 1u) << log;
}

/// The whole log line that holds the text; empty when none does.
std::string LogLine(const std::string& log, const std::string& text) {
    const auto at = log.find(text);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = log.rfind('\n', at);
    const auto end = log.find('\n', at);
    // In "a\nbc\nd" the text "c" is at 3, start is 1 and end is 4, which gives 2 characters from
    // position 2: "bc". On the first line start is npos, and end - start - 1 wraps round to end,
    // the right length from position 0.
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      end == std::string::npos ? std::string::npos : end - start - 1);
}

// One notification that must be dropped. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores. The level must stand on the same log line as
// the text in line.
struct DroppedCase {
    const char* name;
    std::uint16_t type;
    Bytes body;
    const char* level;
    const char* line;
};

class ClientNotifyDropped : public ClientNotify,
                            public testing::WithParamInterface<DroppedCase> {};

// If the text is not in the log, LogLine gives an empty string and the level check fails too.
// Friend-lost stays out of the sum because Drain's marker arrives there.
TEST_P(ClientNotifyDropped, IsLoggedAndReachesNoListener) {
    Notify(GetParam().type, GetParam().body);
    Drain();
    const std::string log = StopAndLog();
    const std::string line = LogLine(log, GetParam().line);
    EXPECT_NE(line.find(GetParam().level), std::string::npos) << log;
    EXPECT_EQ(queries.Count() + news.Count() + statuses.Count() + events.Count() +
                  messages.Count() + pushes.Count(),
              0u);
    EXPECT_EQ(losts.Count(), 1u);  // the marker alone
}

// Not empty, so an unknown type gets past the check for empty payloads and reaches its own log
// line.
const Bytes kSomeBlob{2, 0, 0, 0, 0x08, 0x01};
// The last byte, 0xff, cannot occur in UTF-8, so the parser refuses the text.
const Bytes kBadUtf8Npid{3, 0, 0, 0, 0x0a, 0x01, 0xff};

// Unknown16EmptyBlob pins the order of the checks: an unknown type with an empty blob is reported
// as empty, not as unknown. BlobRunsPastTheEnd declares 9 bytes and brings one, which counts as
// empty too. RoomEventBad has a complete blob, but the message in it announces five bytes and
// ends.
INSTANTIATE_TEST_SUITE_P(
    Notify, ClientNotifyDropped,
    testing::Values(
        DroppedCase{"FriendQueryEmptyBlob", 5, kEmptyBlob, "<Warning>",
                    "Empty notification payload type=5"},
        DroppedCase{"RoomEventEmptyBody", 10, {}, "<Warning>", "Empty notification payload type=10"},
        DroppedCase{"BlobRunsPastTheEnd", 6, {9, 0, 0, 0, 1}, "<Warning>",
                    "Empty notification payload type=6"},
        DroppedCase{"Unknown9", 9, kSomeBlob, "<Debug>", "Unknown notification type 9"},
        DroppedCase{"Unknown12", 12, kSomeBlob, "<Debug>", "Unknown notification type 12"},
        DroppedCase{"Unknown16", 16, kSomeBlob, "<Debug>", "Unknown notification type 16"},
        DroppedCase{"Unknown16EmptyBlob", 16, kEmptyBlob, "<Warning>",
                    "Empty notification payload type=16"},
        DroppedCase{"FriendQueryBad", 5, kBadUtf8Npid, "<Warning>", "FriendQuery parse error"},
        DroppedCase{"FriendNewBad", 6, kBadUtf8Npid, "<Warning>", "FriendNew parse error"},
        DroppedCase{"FriendStatusBad", 8, kBadUtf8Npid, "<Warning>", "FriendStatus parse error"},
        DroppedCase{"RoomEventBad", 10, {2, 0, 0, 0, 0x32, 0x05}, "<Warning>",
                    "RoomEvent parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bad notification and the marker share a listener, so a count of one means that the marker
// alone got through.
TEST_F(ClientNotify, FriendLostThatDoesNotParseIsLogged) {
    Notify(7, kBadUtf8Npid);
    Drain();
    const std::string log = StopAndLog();
    EXPECT_NE(log.find("FriendLost parse error"), std::string::npos) << log;
    EXPECT_EQ(losts.Count(), 1u);
}

TEST_F(ClientNotify, OtherPacketsFromTheServerChangeNothing) {
    service.Push(3, 0, 0, {1, 0, 0, 0});  // a later ServerInfo is only logged
    service.Push(0, 0, 0, {});            // a request from the server is dropped
    service.Push(9, 0, 0, {1});           // so is an unknown packet type
    // That the marker arrives also shows that the connection is still open and being read after
    // these packets.
    Drain();
    const std::string log = StopAndLog();
    EXPECT_NE(log.find("ServerInfo update received"), std::string::npos);
    EXPECT_NE(log.find("Unexpected Request from server"), std::string::npos);
}

// The record must carry the texts unchanged, while the log shows control characters escaped.
// Unescaped, the newline in the sender would start what looks like a log line of its own.
TEST_F(ClientNotify, WebApiPushEventIsDeliveredAndLoggedEscaped) {
    PushEventWriter body;
    // The body goes out as written, with no blob length around it. The hex escape ends at the
    // bracket, so the type holds one escape character followed by "[2J".
    body.Text("np:service").U32(7).Text("type\x1b[2J").Text("payload")
        .Text("evil\nGPU [LarkNet] <Error> forged").Text("me").U32(2)
        .Text("k1").Text("v1").Text("k2").Text("");
    Notify(17, body.bytes);
    Notify(17, {});  // an empty body still reaches the listener
    ASSERT_TRUE(Eventually([&] { return pushes.Count() == 2; }));
    const std::string log = StopAndLog();

    const LarkNet::NotifyWebApiPushEvent got = pushes.All()[0];
    EXPECT_EQ(got.service, "np:service");
    EXPECT_EQ(got.service_label, 7u);
    EXPECT_EQ(got.data_type, "type\x1b[2J");
    EXPECT_EQ(got.data, "payload");
    EXPECT_EQ(got.from_npid, "evil\nGPU [LarkNet] <Error> forged");
    EXPECT_EQ(got.to_npid, "me");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(got.extd_data, (Pairs{{"k1", "v1"}, {"k2", ""}}));
    const LarkNet::NotifyWebApiPushEvent empty = pushes.All()[1];
    EXPECT_EQ(empty.service, "");
    EXPECT_EQ(empty.data, "");
    EXPECT_TRUE(empty.extd_data.empty());

    // The newline must appear as a backslash and an n; bytes=7 is the length of "payload" and
    // extd=2 the number of pairs.
    EXPECT_NE(log.find("WebApiPushEvent svc='np:service' type='type\\x1b[2J' "
                       "from='evil\\nGPU [LarkNet] <Error> forged' bytes=7 extd=2"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WebApiPushEvent svc='' type='' from='' bytes=0 extd=0"), std::string::npos);
    EXPECT_EQ(log.find("\nGPU [LarkNet] <Error> forged"), std::string::npos);
}

TEST_F(ClientNotify, RoomListenersSetAfterTheLoginCanBeReplaced) {
    // The client's listener points at this local, which is gone before TearDown stops the client.
    // Drain makes sure the event has been handled by then, so push no room event after it.
    Seen<LarkNet::NotifyRoomEvent> later;
    client.SetRoomListeners(later.Listener(), nullptr);
    larknet::NotifyRoomEvent event;
    event.set_room_id(1);
    Notify(10, Blob(event));
    larknet::NotifyRoomMessage message;
    message.set_room_id(1);
    Notify(11, Blob(message));  // no listener: dropped
    Drain();
    EXPECT_EQ(later.Count(), 1u);
    EXPECT_EQ(events.Count(), 0u);
    EXPECT_EQ(messages.Count(), 0u);
    EXPECT_TRUE(client.IsConnected());
}

// The layout of a push event, read without a connection.

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The body holds all 1000 pairs, so the limit comes from the reader and not from missing bytes. It
// keeps k0 to k255 and reports no cut, as no text ran past the end.
TEST(WebApiPushEvent, PairCountIsCutTo256) {
    PushEventWriter body;
    Head(body).U32(1000);
    for (int i = 0; i < 1000; ++i) {
        body.Text("k" + std::to_string(i)).Text("v");
    }
    const auto read = LarkNet::ParseWebApiPushEvent(body.bytes);
    ASSERT_EQ(read.event.extd_data.size(), 256u);
    EXPECT_EQ(read.event.extd_data[255].first, "k255");
    EXPECT_FALSE(read.cut);
}

TEST(WebApiPushEvent, BodyCutInsideTheThirdPairYieldsTwo) {
    for (const std::size_t keep : {1u, 4u, 6u, 9u}) {  // in the key, after it, in the value
        PushEventWriter body;
        Head(body).U32(3).Text("a").Text("1").Text("b").Text("2");
        // The head is 60 bytes, the count 4 and the four texts 5 each, so full is 84. The third
        // pair adds 10 bytes, 5 for the key and 5 for the value.
        const std::size_t full = body.bytes.size();
        body.Text("c").Text("3");
        body.bytes.resize(full + keep);
        const auto read = LarkNet::ParseWebApiPushEvent(body.bytes);
        SCOPED_TRACE(keep);
        EXPECT_EQ(read.event.extd_data, (Pairs{{"a", "1"}, {"b", "2"}}));
        EXPECT_EQ(read.event.to_npid, "receiver");
        EXPECT_TRUE(read.cut);
        // The offset is the start of the text that did not fit, its length field included: with 1
        // or 4 bytes kept the key at 84, with 6 or 9 the value at 89. A key without its value is
        // not delivered.
        EXPECT_EQ(read.cut_at, keep < 5 ? full : full + 5);
    }
}

TEST(WebApiPushEvent, TextThatDoesNotFitEndsTheReading) {
    // The data type declares more bytes than follow; the bytes after its
    // length field look like texts of their own, but they are inside it.
    PushEventWriter body;
    // The length declares 64 bytes and 37 follow: 13 + 13 + 11. The service takes 7 bytes and the
    // label 4, so the text that fails starts at 11.
    body.Text("svc").U32(1).Length(64).Text("fake-data").Text("fake-from").Text("fake-to");
    const auto read = LarkNet::ParseWebApiPushEvent(body.bytes);
    EXPECT_EQ(read.event.service, "svc");
    EXPECT_EQ(read.event.service_label, 1u);
    EXPECT_EQ(read.event.data_type, "");
    EXPECT_EQ(read.event.data, "");
    EXPECT_EQ(read.event.from_npid, "");
    EXPECT_EQ(read.event.to_npid, "");
    EXPECT_TRUE(read.event.extd_data.empty());
    EXPECT_TRUE(read.cut);
    EXPECT_EQ(read.cut_at, 11u);
}

// A body that stops between two fields is short but not cut; a cut means that bytes are left which
// do not make a whole text.
TEST(WebApiPushEvent, ShortBodiesLeaveTheRestEmpty) {
    // Ends after the service: no label, nothing cut.
    PushEventWriter service_only;
    service_only.Text("svc");
    auto read = LarkNet::ParseWebApiPushEvent(service_only.bytes);
    EXPECT_EQ(read.event.service, "svc");
    EXPECT_EQ(read.event.service_label, 0u);
    EXPECT_FALSE(read.cut);
    // Two stray bytes where the label would be: the label stays 0, and the
    // next text cannot start there.
    service_only.Raw("xy");
    read = LarkNet::ParseWebApiPushEvent(service_only.bytes);
    EXPECT_EQ(read.event.service_label, 0u);
    EXPECT_EQ(read.event.data_type, "");
    EXPECT_TRUE(read.cut);
    // No pair count after the four texts.
    PushEventWriter head;
    Head(head);
    read = LarkNet::ParseWebApiPushEvent(head.bytes);
    EXPECT_EQ(read.event.from_npid, "sender");
    EXPECT_EQ(read.event.data, std::string("\0data", 5));
    EXPECT_TRUE(read.event.extd_data.empty());
    EXPECT_FALSE(read.cut);
    // A count larger than the pairs that follow.
    head.U32(5).Text("a").Text("1");
    read = LarkNet::ParseWebApiPushEvent(head.bytes);
    EXPECT_EQ(read.event.extd_data, (Pairs{{"a", "1"}}));
    EXPECT_FALSE(read.cut);
    // A text length near 2^32 does not wrap the bound.
    PushEventWriter huge;
    // Added in 32 bits, 4 + 0xFFFFFFFF is 3, which would seem to lie within the 8 bytes of the
    // body.
    huge.Length(0xFFFFFFFFu).Raw("abcd");
    read = LarkNet::ParseWebApiPushEvent(huge.bytes);
    EXPECT_EQ(read.event.service, "");
    EXPECT_TRUE(read.cut);
}

} // namespace
} // namespace LarkNetTest
