// NpMatching2 as the game reaches it: the entry points registered under the
// console's published NIDs and called through the addresses found there, the
// room-peer glue (connection records, signaling events, ping and connection
// information) and the service's room notifications, all without a service.

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/core/libraries/np_matching2/np_matching2_room_events.h"
#include "emulator/core/libraries/np_matching2/np_matching2_signaling.h"
#include "emulator/larknet/notifications.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "np/published_nids.h"
#include "platform/socket.h"
#include "runtime/binding/hle_symbols.h"
#include "support/test_time.h"

namespace {
namespace matching2_entry_test {

namespace Mm = Libraries::Np::NpMatching2;

// The console's NIDs of libSceNpMatching2, as published, in registration order.
using NpTest::PublishedNid;
// Each row pairs a NID with the function that has to be registered under it. Row order is part of
// the check, so a newly registered entry point needs its row at the same position here.
const PublishedNid kPublished[] = {
    {"10t3e5+JPnU", HleAddress(&Mm::sceNpMatching2Initialize)},
    {"Mqp3lJ+sjy4", HleAddress(&Mm::sceNpMatching2Terminate)},
    {"YfmpW719rMo", HleAddress(&Mm::sceNpMatching2CreateContext)},
    {"ajvzc8e2upo", HleAddress(&Mm::sceNpMatching2CreateContextA)},
    {"V6KSpKv9XJE", HleAddress(&Mm::sceNpMatching2CreateJoinRoomA)},
    {"zCWZmXXN600", HleAddress(&Mm::sceNpMatching2CreateJoinRoom)},
    {"CSIMDsVjs-g", HleAddress(&Mm::sceNpMatching2JoinRoom)},
    {"fQQfP87I7hs", HleAddress(&Mm::sceNpMatching2RegisterContextCallback)},
    {"4Nj7u5B5yCA", HleAddress(&Mm::sceNpMatching2RegisterLobbyEventCallback)},
    {"p+2EnxmaAMM", HleAddress(&Mm::sceNpMatching2RegisterRoomEventCallback)},
    {"0UMeWRGnZKA", HleAddress(&Mm::sceNpMatching2RegisterSignalingCallback)},
    {"7vjNQ6Z1op0", HleAddress(&Mm::sceNpMatching2ContextStart)},
    {"-f6M4caNe8k", HleAddress(&Mm::sceNpMatching2ContextStop)},
    {"LhCPctIICxQ", HleAddress(&Mm::sceNpMatching2GetServerId)},
    {"rJNPJqDCpiI", HleAddress(&Mm::sceNpMatching2GetWorldInfoList)},
    {"BD6kfx442Do", HleAddress(&Mm::sceNpMatching2LeaveRoom)},
    {"+8e7wXLmjds", HleAddress(&Mm::sceNpMatching2SetDefaultRequestOptParam)},
    {"VqZX7POg2Mk", HleAddress(&Mm::sceNpMatching2SearchRoom)},
    {"Iw2h0Jrrb5U", HleAddress(&Mm::sceNpMatching2SendRoomMessage)},
    {"meEjIdbjAA0", HleAddress(&Mm::sceNpMatching2SetUserInfo)},
    {"q7GK98-nYSE", HleAddress(&Mm::sceNpMatching2SetRoomDataExternal)},
    {"S9D8JSYIrjE", HleAddress(&Mm::sceNpMatching2SetRoomDataInternal)},
    {"tHD5FPFXtu4", HleAddress(&Mm::sceNpMatching2SignalingGetConnectionStatus)},
    {"pFzhpCMlJXQ", HleAddress(&Mm::sceNpMatching2AbortContextStart)},
    {"Nz-ZE7ur32I", HleAddress(&Mm::sceNpMatching2DestroyContext)},
    {"DnPUsBAe8oI", HleAddress(&Mm::sceNpMatching2RegisterLobbyMessageCallback)},
    {"uBESzz4CQws", HleAddress(&Mm::sceNpMatching2RegisterRoomMessageCallback)},
    {"gpSAvdheZ0Q", HleAddress(&Mm::sceNpMatching2GetMemoryInfo)},
    {"8btynvj0KNA", HleAddress(&Mm::sceNpMatching2GetSslMemoryInfo)},
    {"KC+GnHzrK2o", HleAddress(&Mm::sceNpMatching2GetRoomMemberIdListLocal)},
    {"vbtWT3lZBOM", HleAddress(&Mm::sceNpMatching2GetRoomPasswordLocal)},
    {"cgQhq3E0eGo", HleAddress(&Mm::sceNpMatching2GetSignalingOptParamLocal)},
    {"wyvlEgZ-55w", HleAddress(&Mm::sceNpMatching2GetLobbyInfoList)},
    {"1JtbJ0kxm3E", HleAddress(&Mm::sceNpMatching2GetLobbyMemberDataInternal)},
    {"1Z4Xxumgm+Y", HleAddress(&Mm::sceNpMatching2GetLobbyMemberDataInternalList)},
    {"26vWrPAWJfM", HleAddress(&Mm::sceNpMatching2GetRoomDataExternalList)},
    {"Jraxifmoet4", HleAddress(&Mm::sceNpMatching2GetRoomDataInternal)},
    {"dMQ+xGvTdqM", HleAddress(&Mm::sceNpMatching2GetRoomMemberDataExternalList)},
    {"5lhvOqheFBA", HleAddress(&Mm::sceNpMatching2GetRoomMemberDataInternal)},
    {"GyI2f9yDUXM", HleAddress(&Mm::sceNpMatching2GetUserInfoListA)},
    {"qeF-q5KDtAc", HleAddress(&Mm::sceNpMatching2GetUserInfoList)},
    {"NCP3bLGPt+o", HleAddress(&Mm::sceNpMatching2GrantRoomOwner)},
    {"n5JmImxTiZU", HleAddress(&Mm::sceNpMatching2JoinLobby)},
    {"gQ6cUriNpgs", HleAddress(&Mm::sceNpMatching2JoinRoomA)},
    {"AUVfU6byg3c", HleAddress(&Mm::sceNpMatching2KickoutRoomMember)},
    {"BBbJ92uUdCg", HleAddress(&Mm::sceNpMatching2LeaveLobby)},
    {"K+KtxhPsMZ4", HleAddress(&Mm::sceNpMatching2SendLobbyChatMessage)},
    {"opDpl74pi2E", HleAddress(&Mm::sceNpMatching2SendRoomChatMessage)},
    {"ir2CzSs9K-g", HleAddress(&Mm::sceNpMatching2SetLobbyMemberDataInternal)},
    {"HoqTrkS9c5Q", HleAddress(&Mm::sceNpMatching2SetRoomMemberDataInternal)},
    {"ES3UMUWWj9U", HleAddress(&Mm::sceNpMatching2SetSignalingOptParam)},
    {"8CqniKDzjvg", HleAddress(&Mm::sceNpMatching2SignalingGetPeerNetInfo)},
    {"wUmwXZHaX1w", HleAddress(&Mm::sceNpMatching2SignalingGetPingInfo)},
    {"GNSN5849fjU", HleAddress(&Mm::sceNpMatching2SignalingCancelPeerNetInfo)},
    {"nNeC3F8-g+4", HleAddress(&Mm::sceNpMatching2SignalingGetConnectionInfoA)},
    {"twVupeaYYrk", HleAddress(&Mm::sceNpMatching2SignalingGetConnectionInfo)},
    {"380EWm2DrVg", HleAddress(&Mm::sceNpMatching2SignalingGetLocalNetInfo)},
    {"CTy4PBhpWDw", HleAddress(&Mm::sceNpMatching2SignalingGetPeerNetInfoResult)},
};

void RegisterOnce() {
    NpTest::RegisterOnce<&Mm::RegisterLib>();
}

// Looks the function up by its NID, registering the library first so that a test can run alone.
// The caller supplies F, mainly as decltype of the entry point, and the cast is unchecked: an F
// that does not match the NID still compiles and then calls with the wrong signature.
template <typename F>
F* ByNid(const char* nid) {
    RegisterOnce();
    return reinterpret_cast<F*>(Core::Loader::FindSymbol(nid));
}

TEST(Matching2Registration, EveryPublishedNidInOrder) {
    RegisterOnce();
    NpTest::ExpectPublishedInOrder("libSceNpMatching2", kPublished);
}

// ---- What the callbacks saw ---------------------------------------------------------

struct Seen {
    char kind = 0;  ///< 'q' request, 's' signaling, 'r' room event, 'm' room message
    u16 event = 0;
    s32 error = 0;
    u16 member = 0;
    u64 room = 0;
    const void* data = nullptr;
    std::vector<u8> record;  ///< a copy of the first bytes the data points at
    /// Read while the records live (in the callback): the room data update's
    /// flags, group count and attributes (id, bytes), or a message's sender.
    u32 new_flags = 0;
    u32 old_flags = 0;
    u64 groups = 0;
    std::vector<std::pair<u16, std::string>> attrs;
    std::string sender;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void Record(Seen seen) {
    {
        std::scoped_lock lock(g_mutex);
        g_seen.push_back(std::move(seen));
    }
    g_cv.notify_all();
}

// A null pointer gives an empty vector, which lets tests tell no record from a record of zeros.
// Otherwise size bytes must be readable, so the sizes used by the callbacks must not exceed the
// record they receive.
std::vector<u8> Copy(const void* data, std::size_t size) {
    if (data == nullptr) {
        return {};
    }
    const u8* bytes = static_cast<const u8*>(data);
    return std::vector<u8>(bytes, bytes + size);
}

void OnRequest(u16, u32, u16 event, s32 error, const void* data, void*) {
    Record({'q', event, error, 0, 0, data, Copy(data, 40)});
}
void OnSignaling(u16, u64 room, u16 member, u16 event, s32 error, void*) {
    Record({'s', event, error, member, room, nullptr, {}});
}
// memcpy reads a field at a byte offset without needing alignment or the record's real type.
// Nothing checks the range: offset plus the size of T must lie inside the record, so a u64 at
// offset 8 needs 16 bytes.
template <typename T>
T At(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(T));
    return value;
}

void OnRoomEvent(u16, u64 room, u16 event, const void* data, void*) {
    Seen seen{'r', event, 0, 0, room, data, Copy(data, 40)};
    // The update record holds pointers to further data, so it has to be followed here, while the
    // callback runs; the copy of its first 40 bytes does not reach the group count at 48 or the
    // attributes.
    if (event == 0x1106 && data != nullptr) {
        seen.new_flags = *At<const u32*>(data, 8);
        seen.old_flags = *At<const u32*>(data, 16);
        seen.groups = At<u64>(data, 48);
        // Offset 56 points at an array of attribute pointers and offset 64 gives its length.
        // Within an attribute, the id is at 16, the byte pointer at 24 and the length at 32;
        // passing the length keeps bytes that follow a zero.
        const u8* const* attrs = At<const u8* const*>(data, 56);
        for (u64 i = 0; i < At<u64>(data, 64); ++i) {
            seen.attrs.emplace_back(At<u16>(attrs[i], 16),
                                    std::string(At<const char*>(attrs[i], 24), At<u64>(attrs[i], 32)));
        }
    }
    Record(std::move(seen));
}
void OnRoomMessage(u16, u64 room, u16 src, u16 event, const void* data, void*) {
    Seen seen{'m', event, 0, src, room, data, Copy(data, 48)};
    // The sender is a terminated string behind the pointer at offset 16, so it is copied before
    // the callback returns.
    seen.sender = reinterpret_cast<const char*>(At<const u8*>(data, 16));
    Record(std::move(seen));
}

class Matching2Entries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A server link toward a socket that never answers: peers with a
        // known address count as connected.
        silent = new Platform::UdpSocket();
        silent->Open();
        // Port 0 lets the system choose a free port, which is read back below. Binding comes
        // before LocalEndpoint because the port is not known until then.
        silent->Bind({0x7F000001, 0});
        Libraries::Net::ConfigureServerLink(htonl(0x7F000001), htons(silent->LocalEndpoint()->port), "lark_entry",
                                            "entry-password", "");
    }

    void SetUp() override {
        Mm::TerminateLibrary();
        {
            std::scoped_lock lock(g_mutex);
            g_seen.clear();
        }
        ASSERT_EQ(init(Param(0x28)), 0);
    }
    void TearDown() override { Mm::TerminateLibrary(); }

    // A zeroed, aligned buffer for the initialize parameter. Param writes the size as a u64 at
    // offset 32, so that field ends at byte 40, which is 0x28, and fits in the 0x30 bytes.
    struct InitParam {
        alignas(8) u8 bytes[0x30]{};
    };
    static InitParam Param(u64 size) {
        InitParam param;
        std::memcpy(param.bytes + 32, &size, sizeof(size));
        return param;
    }
    s32 init(const InitParam& param) {
        return ByNid<decltype(Mm::sceNpMatching2Initialize)>("10t3e5+JPnU")(param.bytes);
    }

    // Makes the context through the manager rather than an entry point, so a test can pick the
    // form with one flag. The form decides later behaviour, such as whether a join is reported as
    // 0x1101 or 0x8101. The four recording callbacks are set straight on the object.
    u16 NewContext(bool a_form) {
        u16 id = 0;
        EXPECT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &id, a_form), 0);
        Mm::ContextObject* ctx = Mm::ContextManager::Instance().Get(id);
        ctx->default_request_callback = {reinterpret_cast<void*>(&OnRequest), nullptr};
        ctx->signaling_callback = {reinterpret_cast<void*>(&OnSignaling), nullptr};
        ctx->room_event_callback = {reinterpret_cast<void*>(&OnRoomEvent), nullptr};
        ctx->room_message_callback = {reinterpret_cast<void*>(&OnRoomMessage), nullptr};
        return id;
    }

    /// The context is in room 77 as member 1, with the other members given
    /// (id, address text, port).
    struct Member {
        u32 id;
        std::string addr;
        u32 port;
        std::string npid;
    };
    // Plays the server's answer to a room join: builds the response, feeds it to the code that
    // caches the room, then starts signaling for the members in it. The local member comes first
    // and is given no address. The owner id may name the local member or another one.
    void EnterRoom(u16 ctx_id, u32 me, u32 owner, const std::vector<Member>& others) {
        larknet::CreateJoinRoomResponse response;
        response.mutable_room_data()->set_room_id(77);
        response.mutable_room_data()->set_server_id(3);
        response.mutable_room_data()->set_world_id(5);
        auto* own = response.add_members();
        own->set_member_id(me);
        own->set_npid("lark_entry");
        for (const Member& m : others) {
            auto* out = response.add_members();
            out->set_member_id(m.id);
            out->set_addr(m.addr);
            out->set_port(m.port);
            out->set_npid(m.npid);
        }
        response.set_me_member_id(me);
        response.set_owner_member_id(owner);
        // The lock covers the lookup, the cache building and the signaling start, so code that
        // takes the same mutex cannot see a half built room.
        std::scoped_lock lock(Mm::RoomStateMutex());
        Mm::ContextObject& ctx = *Mm::ContextManager::Instance().Get(ctx_id);
        // The payload builder fills the room cache that signaling then uses for room 77, so it has
        // to run first.
        Mm::BuildCreateJoinRoomPayload(ctx, response);
        Mm::StartMatching2SignalingForRoomPeers(ctx, 77);
    }

    /// Everything queued before it has been delivered once this returns.
    std::vector<Seen> Delivered(u16 ctx_id) {
        Mm::PendingEvent marker;
        marker.kind = 1;
        marker.ctx_id = ctx_id;
        marker.due_ns = Mm::NowNs();
        marker.request_event = 0xF1F1;
        marker.request_callback = {reinterpret_cast<void*>(&OnRequest), nullptr};
        Mm::ScheduleEvent(marker);
        std::unique_lock lock(g_mutex);
        g_cv.wait_until(lock, QmTest::GiveUpTime(), [] {
            return !g_seen.empty() && g_seen.back().kind == 'q' && g_seen.back().event == 0xF1F1;
        });
        std::vector<Seen> out(g_seen.begin(), g_seen.end());
        // On a timeout the marker may be missing; the last entry is then a real one and must stay.
        if (!out.empty() && out.back().event == 0xF1F1) {
            out.pop_back();
        }
        g_seen.clear();
        return out;
    }

    static inline Platform::UdpSocket* silent = nullptr;
};

TEST_F(Matching2Entries, LibraryAndContextChecksAsATable) {
    using InitFn = decltype(Mm::sceNpMatching2Initialize);
    using CreateFn = decltype(Mm::sceNpMatching2CreateContext);
    auto* terminate = ByNid<decltype(Mm::sceNpMatching2Terminate)>("Mqp3lJ+sjy4");
    auto* initialize = ByNid<InitFn>("10t3e5+JPnU");
    auto* create = ByNid<CreateFn>("YfmpW719rMo");
    auto* create_a = ByNid<decltype(Mm::sceNpMatching2CreateContextA)>("ajvzc8e2upo");
    auto* start = ByNid<decltype(Mm::sceNpMatching2ContextStart)>("7vjNQ6Z1op0");
    auto* server_id = ByNid<decltype(Mm::sceNpMatching2GetServerId)>("LhCPctIICxQ");
    // The calls are closures run in row order, and each row starts from the library state the one
    // before left; initialize, for example, works again after terminate. Capturing by reference
    // matters too: ctx is 0 when the table is built and holds the new id once the successful
    // create row has run.
    struct Case {
        const char* what;
        std::function<s32()> call;
        s32 expected;
    };
    const InitParam size_28 = Param(0x28);
    const InitParam size_30 = Param(0x30);
    const InitParam size_20 = Param(0x20);
    // The plain create record keeps its size at offset 32, the A form at offset 8. The table has
    // the plain form refuse 0x10, while the A form accepts 0x10 and refuses 0x28.
    alignas(8) u8 plain_10[0x28]{};
    const u64 ten = 0x10;
    std::memcpy(plain_10 + 32, &ten, sizeof(ten));
    alignas(8) u8 a_10[0x10]{};
    std::memcpy(a_10 + 8, &ten, sizeof(ten));
    alignas(8) u8 a_28[0x10]{};
    const u64 forty = 0x28;
    std::memcpy(a_28 + 8, &forty, sizeof(forty));
    u16 ctx = 0;
    u16 server = 0;
    const Case cases[] = {
        {"a second initialize", [&] { return initialize(size_28.bytes); }, static_cast<s32>(0x80550C02)},
        {"terminate", [&] { return terminate(); }, 0},
        {"an entry point before initialize", [&] { return create_a(a_10, &ctx); }, static_cast<s32>(0x80550C03)},
        {"initialize of size 0x20", [&] { return initialize(size_20.bytes); }, static_cast<s32>(0x80550C0A)},
        {"initialize without a record", [&] { return initialize(nullptr); }, static_cast<s32>(0x80550C0A)},
        {"initialize of size 0x30", [&] { return initialize(size_30.bytes); }, 0},
        {"create context of size 0x10", [&] { return create(plain_10, &ctx); }, static_cast<s32>(0x80550C0A)},
        {"create context A of size 0x28", [&] { return create_a(a_28, &ctx); }, static_cast<s32>(0x80550C0A)},
        {"create context A without an id out", [&] { return create_a(a_10, nullptr); }, static_cast<s32>(0x80550C0A)},
        {"create context A of size 0x10", [&] { return create_a(a_10, &ctx); }, 0},
        {"start with online play off", [&] { return start(ctx, 0); }, static_cast<s32>(0x804101E2)},
        {"server id of a context not in use", [&] { return server_id(9, &server); }, 0},
        {"server id without an out", [&] { return server_id(ctx, nullptr); }, static_cast<s32>(0x80550C0A)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    // Context 9 was not created, yet the call returned 0 and wrote server 1; the later call
    // without an out pointer leaves this value alone.
    EXPECT_EQ(server, 1);
    ASSERT_NE(Mm::ContextManager::Instance().Get(ctx), nullptr);
    EXPECT_FALSE(Mm::ContextManager::Instance().Get(ctx)->started) << "online play off starts nothing";
}

TEST_F(Matching2Entries, RequestEntryPointsCheckBeforeTheySend) {
    const u16 ctx = NewContext(false);
    alignas(8) u8 request[0x100]{};
    using RequestFn = s32(u16, const void*, const void*, u32*);
    struct Case {
        const char* nid;
        const char* name;
    };
    const Case entries[] = {
        {"zCWZmXXN600", "create join"}, {"CSIMDsVjs-g", "join"},         {"BD6kfx442Do", "leave"},
        {"VqZX7POg2Mk", "search"},      {"Iw2h0Jrrb5U", "room message"}, {"rJNPJqDCpiI", "world list"},
        {"AUVfU6byg3c", "kickout"},     {"Jraxifmoet4", "room data internal"},
    };
    for (const Case& entry : entries) {
        auto* call = ByNid<RequestFn>(entry.nid);
        u32 request_id = 0xDEAD;
        EXPECT_EQ(call(9, request, nullptr, &request_id), static_cast<s32>(0x80550C0B)) << entry.name;
        EXPECT_EQ(request_id, 0xDEADu) << entry.name << ": no request id for an unknown context";
        // Both arguments are bad here, so the result shows the order of the checks: 0x80550C0A for
        // the null request wins over 0x80550C0B for the unknown context 9.
        EXPECT_EQ(call(9, nullptr, nullptr, &request_id), static_cast<s32>(0x80550C0A))
            << entry.name << ": the null request is found first";
        EXPECT_EQ(call(ctx, request, nullptr, nullptr), static_cast<s32>(0x80550C0A)) << entry.name;
    }
}

TEST_F(Matching2Entries, LocalAnswersGoThroughTheDispatcher) {
    // The lambda registers first and creates afterwards, so the context must take its callback
    // from the manager's default. The argument 0x77 is a tag that gets compared, not a real
    // address.
    const u16 late = [] {
        // The context callback registered before the context exists.
        EXPECT_EQ(ByNid<decltype(Mm::sceNpMatching2RegisterContextCallback)>("fQQfP87I7hs")(
                      reinterpret_cast<void*>(&OnRequest), reinterpret_cast<void*>(0x77)),
                  0);
        u16 id = 0;
        EXPECT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &id, false), 0);
        return id;
    }();
    EXPECT_EQ(Mm::ContextManager::Instance().Get(late)->context_callback.arg, reinterpret_cast<void*>(0x77));

    const u16 ctx = NewContext(false);
    // The first eight bytes are the room id. No room was entered, so 1234 is not cached, and both
    // requests are still accepted and answered through the callback.
    alignas(8) u8 request[0x10]{};
    const u64 uncached = 1234;
    std::memcpy(request, &uncached, sizeof(uncached));
    u32 request_id = 0;
    ASSERT_EQ(ByNid<decltype(Mm::sceNpMatching2GetRoomDataInternal)>("Jraxifmoet4")(ctx, request, nullptr,
                                                                                    &request_id),
              0);
    ASSERT_EQ(ByNid<decltype(Mm::sceNpMatching2SignalingGetPingInfo)>("wUmwXZHaX1w")(ctx, request, nullptr,
                                                                                     &request_id),
              0);
    const std::vector<Seen> seen = Delivered(ctx);
    ASSERT_EQ(seen.size(), 2u);
    // Answers come back in the order the requests were made. A room that is not cached is no
    // error: the room data reply has code 0 and null data, while the ping reply has a record that
    // echoes the room id at offset 8.
    EXPECT_EQ(seen[0].event, 0x010A);
    EXPECT_EQ(seen[0].error, 0);
    EXPECT_EQ(seen[0].data, nullptr) << "a room not cached has no record";
    EXPECT_EQ(seen[1].event, 0x0E01);
    ASSERT_EQ(seen[1].record.size(), 40u);
    EXPECT_EQ(At<u16>(seen[1].record.data(), 0), 1) << "the context's default server";
    EXPECT_EQ(At<u32>(seen[1].record.data(), 4), 0u);
    EXPECT_EQ(At<u64>(seen[1].record.data(), 8), uncached);
    EXPECT_EQ(At<u32>(seen[1].record.data(), 16), 0u);
}

TEST_F(Matching2Entries, StatusOfACachedMemberWithoutPeerRecordCreatesIt) {
    const u16 ctx = NewContext(false);
    EnterRoom(ctx, 1, 1, {{2, "10.0.0.2", 7000, "other"}});
    {
        std::scoped_lock lock(Mm::RoomStateMutex());
        // Dropping the peers but keeping the room leaves member 2 known from the cache alone, so
        // the status call has to rebuild the peer record from the cached address.
        Mm::ContextManager::Instance().Get(ctx)->peers.clear();
    }
    auto* status_of = ByNid<decltype(Mm::sceNpMatching2SignalingGetConnectionStatus)>("tHD5FPFXtu4");
    s32 status = -1;
    u32 addr = 0;
    u16 port = 0;
    EXPECT_EQ(status_of(ctx, 77, 5, &status, &addr, &port), 0);
    EXPECT_EQ(status, 0) << "not a member";
    EXPECT_EQ(status_of(ctx, 77, 2, &status, &addr, &port), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(addr, Mm::IpStringToAddr("10.0.0.2"));
    EXPECT_EQ(port, htons(7000));
    std::scoped_lock lock(Mm::RoomStateMutex());
    ASSERT_TRUE(Mm::ContextManager::Instance().Get(ctx)->peers.contains(2));
    // The rebuilt record is in state 1, the value the call also reported; peers established
    // through signaling are in state 2 in the next test.
    EXPECT_EQ(Mm::ContextManager::Instance().Get(ctx)->peers.at(2).connection_state, 1);
}

TEST_F(Matching2Entries, OnlyOtherMembersWithAnAddressAreConnectedOnceEach) {
    const u16 ctx = NewContext(false);
    // Member 0, the local member 1 and a second entry of member 3.
    EnterRoom(ctx, 1, 1,
              {{0, "10.0.0.9", 7009, "zero"},
               {3, "10.0.0.3", 7003, "third"},
               {2, "10.0.0.2", 7002, "second"},
               {3, "10.0.0.3", 7003, "third"},
               {1, "10.0.0.1", 7001, "lark_entry"}});
    const std::vector<Seen> seen = Delivered(ctx);
    std::vector<u16> established;
    for (const Seen& s : seen) {
        ASSERT_EQ(s.kind, 's');
        EXPECT_EQ(s.event, 0x5102);
        EXPECT_EQ(s.error, 0);
        established.push_back(s.member);
    }
    // The response lists 3 before 2 and 3 twice, so the expected pair shows both the ordering and
    // the removal of the repeat. Members 0 and 1 come with addresses as well and are still left
    // out.
    EXPECT_EQ(established, (std::vector<u16>{2, 3})) << "ascending member id, each once";
    std::scoped_lock lock(Mm::RoomStateMutex());
    const auto& peers = Mm::ContextManager::Instance().Get(ctx)->peers;
    EXPECT_FALSE(peers.contains(1));
    EXPECT_TRUE(!peers.contains(0) || peers.at(0).connection_state == 0) << "member 0 is never connected";
    EXPECT_EQ(peers.at(2).connection_state, 2);
    EXPECT_EQ(peers.at(3).connection_state, 2);
}

TEST_F(Matching2Entries, ConnectionInformationByTypeAsATable) {
    const u16 ctx = NewContext(false);
    EnterRoom(ctx, 1, 1, {{2, "10.0.0.2", 7002, "second"}});
    {
        std::scoped_lock lock(Mm::RoomStateMutex());
        Mm::ContextObject& c = *Mm::ContextManager::Instance().Get(ctx);
        // Without the peer record, the address has to come from the cached member. The account id
        // and platform are then set in the cache directly, as EnterRoom supplies neither.
        c.peers.erase(2);
        c.rooms[77].members[2].account_id = 0xABCDEF;
        c.rooms[77].members[2].platform = 9;
    }
    // A row checks the bytes at the front of the output and the point where writing has stopped.
    // For the A form address, first covers 6 bytes of address and port and untouched is 8, so
    // bytes 6 and 7 are left unchecked.
    struct Case {
        const char* what;
        u64 room;
        u32 type;
        bool a_form;
        s32 result;
        std::vector<u8> first;   ///< the first bytes expected
        std::size_t untouched;   ///< from here the record keeps its filler
    };
    const u32 addr = Mm::IpStringToAddr("10.0.0.2");
    const u16 port = htons(7002);
    std::vector<u8> address(6);
    std::memcpy(address.data(), &addr, 4);
    std::memcpy(address.data() + 4, &port, 2);
    // The plain form has a fixed 36 byte result, so the six letters of the name are followed by 30
    // zeros.
    std::vector<u8> npid(36, 0);
    std::memcpy(npid.data(), "second", 6);
    std::vector<u8> account(12, 0);
    const u64 account_id = 0xABCDEF;
    const u32 platform = 9;
    std::memcpy(account.data(), &account_id, 8);
    std::memcpy(account.data() + 8, &platform, 4);
    // Refused types still clear part of the output: type 3 in the A form zeroes 4 bytes and type 8
    // in the plain form 36. An unknown room is no error for type 0: room 12 gives 0 and a zeroed
    // result.
    const Case cases[] = {
        {"rtt, plain", 77, 1, false, 0, {0, 0, 0, 0}, 36},
        {"address without a peer record", 77, 4, false, 0, address, 36},
        {"address, A form", 77, 5, true, 0, address, 8},
        {"npid, plain", 77, 3, false, 0, npid, 36},
        {"npid, A form is not served", 77, 3, true, static_cast<s32>(0x80550E15), {0, 0, 0, 0}, 4},
        {"account and platform, A form", 77, 7, true, 0, account, 12},
        {"type 8", 77, 8, false, static_cast<s32>(0x80550E15), std::vector<u8>(36, 0), 36},
        {"type 0 of a room not cached", 12, 0, false, 0, std::vector<u8>(36, 0), 36},
    };
    for (const Case& c : cases) {
        // The buffer is longer than the largest result, 48 bytes against 36, so the filler byte at
        // index 36 exists and shows an overrun.
        std::vector<u8> out(48, 0xEE);
        EXPECT_EQ((c.a_form ? ByNid<decltype(Mm::sceNpMatching2SignalingGetConnectionInfoA)>("nNeC3F8-g+4")
                            : ByNid<decltype(Mm::sceNpMatching2SignalingGetConnectionInfo)>("twVupeaYYrk"))(
                      ctx, c.room, 2, c.type, out.data()),
                  c.result)
            << c.what;
        EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + c.first.size()), c.first) << c.what;
        EXPECT_EQ(out[c.untouched], 0xEE) << c.what;
    }
    EXPECT_EQ(ByNid<decltype(Mm::sceNpMatching2SignalingGetConnectionInfo)>("twVupeaYYrk")(ctx, 77, 2, 1, nullptr),
              static_cast<s32>(0x80550C0A));
}

LarkNet::NotifyRoomEvent RoomEvent(u16 ctx, u32 event, u32 member, const std::string& npid = {}) {
    LarkNet::NotifyRoomEvent notice;
    notice.context_id = ctx;
    notice.room_id = 77;
    notice.event = event;
    notice.cause = 4;
    notice.member.member_id = member;
    notice.member.npid = npid;
    notice.member.addr = "10.0.0." + std::to_string(member);
    notice.member.port = 7000 + member;
    return notice;
}

TEST_F(Matching2Entries, RoomEventsByCodeAndFormAsATable) {
    struct Case {
        const char* what;
        bool a_form;
        u32 code;
        u32 member;
        // The expected callbacks as kind and code, in order. Order matters: a join is reported to
        // the room before the connection is established, while a departure ends the connection
        // first and then reports the member gone.
        std::vector<std::pair<char, u16>> delivered;
    };
    const Case cases[] = {
        {"joined, plain", false, 0x1101, 4, {{'r', 0x1101}, {'s', 0x5102}}},
        {"joined, A form", true, 0x1101, 4, {{'r', 0x8101}, {'s', 0x5102}}},
        {"left, plain", false, 0x1102, 2, {{'s', 0x5101}, {'r', 0x1102}}},
        {"left, A form", true, 0x1102, 2, {{'s', 0x5101}, {'r', 0x8102}}},
        {"left, unknown member", false, 0x1102, 9, {}},
        {"room updated keeps its code", true, 0x1103, 0, {{'r', 0x1103}}},
        {"owner changed keeps its code", true, 0x1105, 2, {{'r', 0x1105}}},
        {"room data changed keeps its code", true, 0x1106, 0, {{'r', 0x1106}}},
        {"0x1104 is not delivered", false, 0x1104, 2, {}},
        {"an unknown code", false, 0x1199, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting for each row drops the context and room of the row before, so member 4 joins
        // a room that holds just 1 and 2 in both forms.
        Mm::TerminateLibrary();
        ASSERT_EQ(Mm::InitializeLibrary(), 0);
        const u16 ctx = NewContext(c.a_form);
        EnterRoom(ctx, 1, 1, {{2, "10.0.0.2", 7002, "second"}});
        // Takes away the 0x5102 that entering the room produced for member 2; left in, it would
        // head the list compared below.
        Delivered(ctx);
        testing::internal::CaptureStderr();
        Mm::HandleRoomEvent(RoomEvent(ctx, c.code, c.member, "joiner"));
        const std::string log = testing::internal::GetCapturedStderr();
        std::vector<std::pair<char, u16>> got;
        for (const Seen& s : Delivered(ctx)) {
            got.emplace_back(s.kind, s.event);
            if (s.kind == 's' && s.event == 0x5101) {
                EXPECT_EQ(s.error, static_cast<s32>(0x80550E10));
            }
        }
        EXPECT_EQ(got, c.delivered);
        // Delivering nothing does not by itself mean a log line: a leave by unknown member 9
        // passes without this message, while 0x1104 and 0x1199 must produce it.
        const bool unknown = c.code == 0x1104 || c.code == 0x1199;
        EXPECT_EQ(log.find("unhandled room event") != std::string::npos, unknown) << log;
    }
    // A notification for a context that is gone is dropped.
    Mm::HandleRoomEvent(RoomEvent(9, 0x1101, 4));
}

TEST_F(Matching2Entries, OwnerChangeSetsTheFlagsAndTheRoomQuestions) {
    const u16 ctx = NewContext(false);
    EnterRoom(ctx, 1, 2, {{2, "10.0.0.2", 7002, "second"}});
    Delivered(ctx);
    EXPECT_FALSE(Mm::OwnsItsRoom());
    auto owner = Mm::RoomOwnerPeer();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->address, Mm::IpStringToAddr("10.0.0.2"));
    EXPECT_EQ(owner->port, htons(7002));
    LarkNet::NotifyRoomEvent change = RoomEvent(ctx, 0x1105, 1);
    change.prev_owner_member_id = 2;
    Mm::HandleRoomEvent(change);
    EXPECT_TRUE(Mm::OwnsItsRoom());
    EXPECT_FALSE(Mm::OwnedRoomHasOthers()) << "the only other member is the previous owner";
    EXPECT_FALSE(Mm::RoomOwnerPeer().has_value()) << "this game owns the room";
    {
        std::scoped_lock lock(Mm::RoomStateMutex());
        const Mm::RoomCache& room = Mm::ContextManager::Instance().Get(ctx)->rooms.at(77);
        // The top bit of flag_attr marks the owner. The change has to set it on 1 and clear it on
        // 2; doing half of that would leave two owners or none.
        EXPECT_NE(room.members.at(1).flag_attr & 0x80000000u, 0u);
        EXPECT_EQ(room.members.at(2).flag_attr & 0x80000000u, 0u);
    }
    // Member 5 is neither the local member nor the previous owner, so the same question now
    // answers yes.
    Mm::HandleRoomEvent(RoomEvent(ctx, 0x1101, 5, "newcomer"));
    EXPECT_TRUE(Mm::OwnedRoomHasOthers());
    const std::vector<Seen> seen = Delivered(ctx);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].event, 0x1101);
    EXPECT_EQ(seen[2].event, 0x5102);
    const Seen& changed = seen[0];
    ASSERT_EQ(changed.event, 0x1105);
    // The record holds the previous owner at 0, the new owner at 2 and the cause, a single byte,
    // at 4.
    EXPECT_EQ(At<u16>(changed.record.data(), 0), 2);
    EXPECT_EQ(At<u16>(changed.record.data(), 2), 1);
    EXPECT_EQ(At<u8>(changed.record.data(), 4), 4);
}

TEST_F(Matching2Entries, RoomDataChangeReplacesAndAppendsAttributes) {
    const u16 ctx = NewContext(false);
    EnterRoom(ctx, 1, 1, {});
    {
        // The room is seeded by hand with one attribute, a flag word and one group, so that the
        // update has old values to replace and report.
        std::scoped_lock lock(Mm::RoomStateMutex());
        Mm::RoomCache& room = Mm::ContextManager::Instance().Get(ctx)->rooms.at(77);
        room.bin_attrs.push_back({0x51, 1, "old"});
        room.flag_attr = 0x10;
        room.groups[1] = Mm::RoomGroupCache{1, false, false, {}, 4, 1};
    }
    Delivered(ctx);
    LarkNet::NotifyRoomEvent change = RoomEvent(ctx, 0x1106, 0);
    change.flag_attr = 0x20;
    // Attribute 0x51 is already cached and 0x52 is not, so one update exercises both replacing and
    // appending.
    change.bin_attrs = {{0x51, 9, 1, {'n', 'e', 'w'}}, {0x52, 9, 1, {'x'}}};
    Mm::HandleRoomEvent(change);
    const std::vector<Seen> seen = Delivered(ctx);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].new_flags, 0x20u);
    EXPECT_EQ(seen[0].old_flags, 0x10u);
    EXPECT_EQ(seen[0].groups, 1u) << "every group";
    const std::vector<std::pair<u16, std::string>> only_updated = {{0x51, "new"}, {0x52, "x"}};
    EXPECT_EQ(seen[0].attrs, only_updated);
    std::scoped_lock lock(Mm::RoomStateMutex());
    const Mm::RoomCache& room = Mm::ContextManager::Instance().Get(ctx)->rooms.at(77);
    // Size 2 shows that 0x51 was replaced in place; appending it as well would give 3.
    ASSERT_EQ(room.bin_attrs.size(), 2u);
    EXPECT_EQ(room.bin_attrs[0].bytes, "new");
    EXPECT_EQ(room.bin_attrs[1].bytes, "x");
}

TEST_F(Matching2Entries, RoomMessageFromAMemberNotCached) {
    const u16 ctx = NewContext(false);
    EnterRoom(ctx, 1, 1, {});
    Delivered(ctx);
    LarkNet::NotifyRoomMessage message;
    message.context_id = ctx;
    message.room_id = 77;
    // The room holds just local member 1, so the sender's name cannot come from the cache and has
    // to be taken from src_npid.
    message.src_member_id = 6;
    message.cast_type = 1;
    message.src_npid = "stranger";
    message.msg = {'h', 'i'};
    Mm::HandleRoomMessage(message);
    const std::vector<Seen> seen = Delivered(ctx);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, 0x2102);
    EXPECT_EQ(seen[0].member, 6);
    EXPECT_EQ(seen[0].sender, "stranger");
}

} // namespace matching2_entry_test
} // namespace
