// One player of the two-process room test: the process's NpHandler signed in
// (its stream straight to the service's fake on 127.0.0.1, its peer
// transport's server link to the transport tests' fake relay), the matching
// library driven through its NIDs as the game would, and the co-op layer's
// peer frames over the room peers the library lists. What happens is printed
// one line at a time for the test to read.
//
// Roles: "create" makes a room and stays until its other member left;
// "join" searches, joins, checks the frames, waits to be handed the room and
// leaves; "nolink" makes a room without any server link.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_frame.h"
#include "model/rules/peer_hello.h"
#include "np/np_rig.h"
#include "runtime/binding/hle_symbols.h"
#include "support/test_time.h"

namespace {

namespace Mm = Libraries::Np::NpMatching2;
namespace Coop = Core::Quillmoor::Coop;
using Clock = std::chrono::steady_clock;

std::mutex g_print_mutex;

// The text and its newline are two writes, so the lock keeps lines from callbacks and from Run
// whole. Flushing each line keeps it readable by the test even if the process ends abruptly.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    std::scoped_lock lock(g_print_mutex);
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// The callbacks set these and Run polls them. They are latches: an event that comes before Run
// starts waiting for it is still seen. A room id of 0 means none yet.
std::atomic<bool> g_started{false};
std::atomic<u64> g_room{0};
std::atomic<u64> g_found_room{0};
std::atomic<bool> g_left{false};
std::atomic<bool> g_dead{false};
std::atomic<bool> g_member_left{false};
std::atomic<bool> g_established{false};
std::atomic<int> g_requests_done{0};

void OnContext(u16, u16 event, u8, s32 error, void*) {
    if (event == 0x6F02) {
        // A failed start leaves this false, so Run's wait expires and reports the context start.
        g_started = error == 0;
    }
}

void OnRequest(u16, u32, u16 event, s32 error, const void* data, void*) {
    Say("request %#x %#x", event, static_cast<u32>(error));
    // Creating answers with 0x0101 and joining with 0x0102, both with data that begins with a
    // pointer to the room, whose id is at byte 24. The fields are copied out by offset because no
    // struct is declared for them here.
    if (data != nullptr && (event == 0x0101 || event == 0x0102)) {
        const u8* room = nullptr;
        std::memcpy(&room, data, sizeof(room));
        u64 id = 0;
        std::memcpy(&id, room + 24, sizeof(id));
        g_room = id;
        Say("room %llu", static_cast<unsigned long long>(id));
    }
    // A search answer has the pointer to its first room at byte 16, and that room's id is at byte
    // 32. With no room the pointer is null and g_found_room stays 0, which makes the joiner search
    // again.
    if (data != nullptr && (event == 0x0106 || event == 0x7106)) {
        const u8* rooms = nullptr;
        std::memcpy(&rooms, static_cast<const u8*>(data) + 16, sizeof(rooms));
        if (rooms != nullptr) {
            u64 id = 0;
            std::memcpy(&id, rooms + 32, sizeof(id));
            g_found_room = id;
        }
    }
    if (event == 0x0103) {
        g_left = true;
    }
    // This must come last: the search loop takes a raised count to mean that g_found_room has
    // already been written.
    ++g_requests_done;
}

// 0x5102 reports a member as established and 0x5101 as dead. The test compares the printed member
// and error, so the wording of this line matters to it.
void OnSignaling(u16, u64, u16 member, u16 event, s32 error, void*) {
    Say("signal %#x member %u error %#x", event, member, static_cast<u32>(error));
    if (event == 0x5102) {
        g_established = true;
    }
    if (event == 0x5101) {
        g_dead = true;
    }
}

void OnRoomEvent(u16, u64, u16 event, const void*, void*) {
    Say("room-event %#x", event);
    if (event == 0x1102 || event == 0x8102) {
        g_member_left = true;
    }
}

bool EnsureTransport() {
    return Libraries::Net::EnsureP2PTransport();
}

// Dropping the link's settings lets the sign-in go on while the server link never comes up.
void NoLink(u32, u16, std::string, std::string, std::string_view) {}

// StartBridge takes no arguments, so the port of the fake service reaches it through this
// variable, which Run fills before the handler is initialised.
int g_service_port = 0;
int StartBridge() {
    return g_service_port;
}

// Polls every 2 ms until the give-up time, then checks once more, so a condition met during the
// last sleep still counts. The condition runs at least once and may do work of its own, as the
// search does.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto end = QmTest::GiveUpTime();
    while (Clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Finds an entry only after Run has registered the library. Callers pass the decltype of the
// entry, which keeps the signature in step with its declaration.
template <typename F>
F* ByNid(const char* nid) {
    return reinterpret_cast<F*>(Core::Loader::FindSymbol(nid));
}

// Handed to each request as its options: the callback pointer first, then its argument. This is
// how OnRequest comes to receive the answers.
struct OptParam {
    void* callback = reinterpret_cast<void*>(&OnRequest);
    void* arg = nullptr;
};

std::string PeerText(u32 address, u16 port) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08x:%u", address, ntohs(port));
    return text;
}

std::string HostText() {
    const auto host = Coop::PartyHostPeer();
    return host ? PeerText(host->address, host->port) : std::string("none");
}

// Datagrams the co-op channel had, counted by the marker in them, before the
// co-op layer decides which it keeps.
std::atomic<int> g_raw_third{0};
// Sits between the channel and the co-op layer and passes each datagram on unchanged. The count
// proves that the outsider's datagrams arrived, so that "taken 0" means they were turned away and
// not merely lost. Checking n first keeps a negative result from becoming a huge string length.
s32 CountingReceive(void* buf, u32 len, u32* addr, u16* port) {
    const s32 n = Libraries::Net::P2PCoopRecvFrom(buf, len, addr, port);
    if (n > 0 && std::string(static_cast<const char*>(buf), static_cast<std::size_t>(n)).find("from-third") !=
                     std::string::npos) {
        ++g_raw_third;
    }
    return n;
}

int Fail(const char* what) {
    Say("fail %s", what);
    return 1;
}

} // namespace

namespace {

int Run(const std::string& role) {
    // The variable must be set, since atoi cannot take a null pointer.
    g_service_port = std::atoi(std::getenv("QM_TEST_SERVICE_PORT"));

    Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
    Libraries::Np::NpHandler::NetCalls calls;
    calls.ensure_transport = &EnsureTransport;
    calls.configure_link = role == "nolink" ? &NoLink : &Libraries::Net::ConfigureServerLink;
    calls.start_bridge = &StartBridge;
    // The calls and the pacing are set before Initialize so that the sign-in uses the fakes from
    // its start.
    handler.SetNetCalls(calls);
    handler.SetPacing(NpTest::FastPacing(false));
    handler.Initialize();
    if (!handler.IsPsnSignedIn(1)) {
        return Fail("not signed in");
    }
    // The nolink role skips this wait because its link is never configured and no welcome could
    // come.
    if (role != "nolink" && !WaitFor([] { return Libraries::Net::ServerLinkWelcomed(); })) {
        return Fail("no welcome from the relay");
    }
    Say("signed-in %s", Coop::LocalOnlineId().c_str());

    Core::Loader::SymbolsResolver resolver;
    Mm::RegisterLib(&resolver);
    alignas(8) u8 init[0x28]{};
    const u64 init_size = 0x28;
    // The structure states its own size in its last eight bytes: 32 + 8 = 0x28.
    std::memcpy(init + 32, &init_size, sizeof(init_size));
    if (ByNid<decltype(Mm::sceNpMatching2Initialize)>("10t3e5+JPnU")(init) != 0) {
        return Fail("initialize");
    }
    ByNid<decltype(Mm::sceNpMatching2RegisterContextCallback)>("fQQfP87I7hs")(reinterpret_cast<void*>(&OnContext),
                                                                              nullptr);
    alignas(8) u8 param[0x10]{};
    const s32 user = 1;
    const u64 param_size = 0x10;
    // The user id is at byte 0 and the structure's size, 0x10, at byte 8.
    std::memcpy(param, &user, sizeof(user));
    std::memcpy(param + 8, &param_size, sizeof(param_size));
    u16 ctx = 0;
    if (ByNid<decltype(Mm::sceNpMatching2CreateContextA)>("ajvzc8e2upo")(param, &ctx) != 0) {
        return Fail("context");
    }
    // Both callbacks are in place before the context starts and before there is a room, so no
    // early event is missed.
    ByNid<decltype(Mm::sceNpMatching2RegisterSignalingCallback)>("0UMeWRGnZKA")(
        ctx, reinterpret_cast<void*>(&OnSignaling), nullptr);
    ByNid<decltype(Mm::sceNpMatching2RegisterRoomEventCallback)>("p+2EnxmaAMM")(
        ctx, reinterpret_cast<void*>(&OnRoomEvent), nullptr);
    // A return of 0 means only that the start was accepted; its outcome comes later through
    // OnContext.
    if (ByNid<decltype(Mm::sceNpMatching2ContextStart)>("7vjNQ6Z1op0")(ctx, 0) != 0 ||
        !WaitFor([] { return g_started.load(); })) {
        return Fail("context start");
    }
    OptParam opt;
    u32 request_id = 0;

    if (role == "create" || role == "nolink") {
        alignas(8) u8 request[0xB8]{};
        const u16 slots = 4;
        std::memcpy(request, &slots, sizeof(slots));
        // A refused request brings no room id, so a failure reported through the callback ends
        // here when the wait gives up.
        if (ByNid<decltype(Mm::sceNpMatching2CreateJoinRoom)>("zCWZmXXN600")(ctx, request, &opt, &request_id) != 0 ||
            !WaitFor([] { return g_room.load() != 0; })) {
            return Fail("create");
        }
    }

    if (role == "nolink") {
        // Without the server link no member counts as connected: it is
        // declared dead after 10 s, and the list stays empty throughout.
        bool ever_listed = false;
        const bool dead = WaitFor([&] {
            // The list is sampled before the dead flag in each round, so the final round is
            // covered too. Once true it stays true, and the test expects "listed 0".
            ever_listed = ever_listed || !Mm::GetActiveRoomPeers().empty();
            return g_dead.load();
        });
        Say("listed %d", ever_listed ? 1 : 0);
        return dead ? 0 : Fail("no dead event");
    }

    if (role == "join") {
        // The other player may not have made its room yet: search again.
        alignas(8) u8 search[0x100]{};
        const bool found = WaitFor([&] {
            // The count is taken before the request goes out; taken afterwards, it could already
            // include a quick answer and the wait would run to its end.
            const int before = g_requests_done.load();
            ByNid<decltype(Mm::sceNpMatching2SearchRoom)>("VqZX7POg2Mk")(ctx, search, &opt, &request_id);
            WaitFor([&] { return g_requests_done.load() > before; });
            if (g_found_room.load() == 0) {
                // An empty search is followed by a pause, so the service is not flooded while the
                // other player makes its room.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return g_found_room.load() != 0;
        });
        if (!found) {
            return Fail("search");
        }
        Say("found %llu", static_cast<unsigned long long>(g_found_room.load()));
        alignas(8) u8 join[0x100]{};
        const u64 room = g_found_room.load();
        std::memcpy(join, &room, sizeof(room));
        if (ByNid<decltype(Mm::sceNpMatching2JoinRoom)>("CSIMDsVjs-g")(ctx, join, &opt, &request_id) != 0 ||
            !WaitFor([] { return g_room.load() != 0; })) {
            return Fail("join");
        }
    }

    if (!WaitFor([] { return g_established.load(); })) {
        return Fail("no established event");
    }
    std::vector<Mm::RoomPeerAddress> peers;
    if (!WaitFor([&] {
            // The list is kept in the outer variable, so what is printed below is the same
            // snapshot that ended the wait.
            peers = Mm::GetActiveRoomPeers();
            return !peers.empty();
        })) {
        return Fail("no room peer listed");
    }
    Say("peers %zu %s", peers.size(), PeerText(peers[0].address, peers[0].port).c_str());
    Say("online-id %s", Coop::LocalOnlineId().c_str());
    Say("host %s", HostText().c_str());
    // Printed before any hand-over: the test expects "owns 1 others 1" from the creator and "owns
    // 0 others 0" from the joiner.
    Say("owns %d others %d", Mm::OwnsItsRoom() ? 1 : 0, Mm::OwnedRoomHasOthers() ? 1 : 0);

    Core::Quillmoor::PeerHello own;
    own.protocol = 9;
    own.build = "ziri100-p198";
    own.name = role;
    Coop::SetOwnHello(own);
    // Receiving goes through CountingReceive, so the raw count and the frames the layer takes can
    // be compared.
    Coop::SetPeerLink({&CountingReceive, nullptr});
    // The creator's payload is "from-A", which the joiner looks for under the same type, 0x34.
    const std::vector<u8> world_log = Core::Quillmoor::EncodeCoopFrame(
        0x34, std::vector<u8>{'f', 'r', 'o', 'm', '-', role == "create" ? u8{'A'} : u8{'B'}});
    bool hello = false;
    bool from_host = false;
    bool took_third = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        // Sent again in every round, about 20 ms apart, because the other side may not be
        // receiving yet and a datagram can be lost.
        Coop::SendRoomHello();
        if (role == "create") {
            Coop::SendToRoomPeers(world_log);
        }
        for (const Coop::PeerFrame& frame : Coop::ReceiveRoomFrames()) {
            const std::string payload(frame.payload.begin(), frame.payload.end());
            if (frame.type == Core::Quillmoor::kCoopFrameHello && !hello) {
                hello = true;
                Say("hello %s after %lld ms", PeerText(frame.from.address, frame.from.port).c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
            }
            if (frame.type == 0x34 && payload == "from-A" && !from_host) {
                const auto host = Coop::PartyHostPeer();
                // A frame counts only if its sender is the peer the layer names as host. On a
                // mismatch the flag stays false and the next such frame is tried again.
                from_host = host && host->address == frame.from.address && host->port == frame.from.port;
                Say("world-log from-A %s", from_host ? "from-host" : "not-from-host");
            }
            took_third = took_third || payload.find("from-third") != std::string::npos;
        }
        // More than 3 means at least four of the outsider's datagrams arrived, which gives the
        // layer several chances to take one wrongly.
        if (role == "join" && hello && from_host && g_raw_third.load() > 3) {
            break;
        }
        // The creator keeps sending until the joiner has left, since the joiner needs its hello
        // and world-log frames to finish its checks.
        if (role == "create" && hello && g_member_left.load()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!hello) {
        return Fail("no peer hello");
    }

    if (role == "join") {
        Say("third raw %d taken %d", g_raw_third.load(), took_third ? 1 : 0);
        if (const char* folder = std::getenv("QM_TEST_FOLDER")) {
            // The empty file tells the test that the frame checks are over, and only then does it
            // hand over the room. An earlier hand-over would change the host while frames were
            // still being compared with it.
            std::fclose(std::fopen((std::string(folder) + "/join.checked").c_str(), "w"));
        }
        // The test hands this game the room.
        if (!WaitFor([] { return Mm::OwnsItsRoom(); })) {
            return Fail("never owned the room");
        }
        // As owner the joiner has no host any more, so the test expects "handed host none owns 1".
        Say("handed host %s owns %d", HostText().c_str(), Mm::OwnsItsRoom() ? 1 : 0);
        alignas(8) u8 leave[0x10]{};
        const u64 room = g_room.load();
        std::memcpy(leave, &room, sizeof(room));
        if (ByNid<decltype(Mm::sceNpMatching2LeaveRoom)>("BD6kfx442Do")(ctx, leave, &opt, &request_id) != 0 ||
            !WaitFor([] { return g_left.load(); })) {
            return Fail("leave");
        }
        Say("left");
    } else {
        // Returns at once if the loop ended on this flag; it matters when the loop ran into its 60
        // s deadline instead.
        if (!WaitFor([] { return g_member_left.load(); })) {
            return Fail("the other never left");
        }
        // Gone from the list at the connect thread's next round.
        if (!WaitFor([] { return Mm::GetActiveRoomPeers().empty(); })) {
            return Fail("the member who left is still listed");
        }
        Say("peers-empty");
    }
    ByNid<decltype(Mm::sceNpMatching2Terminate)>("Mqp3lJ+sjy4")();
    Say("done");
    return 0;
}

} // namespace

// The exit code is 0 when the role ran through, 1 after a printed "fail" line and 2 for a missing
// role.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qm-np-room-member create|join|nolink\n");
        return 2;
    }
    const int code = Run(argv[1]);
    // _Exit does not promise to flush the streams, so both are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    // The handler's and the transport's threads are not waited for.
    std::_Exit(code);
}
