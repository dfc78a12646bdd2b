/*
 * Drives a matching room in one process: the library's entry points act for the local player,
 * while a fake service scripts the other members. Sign-in happens once and its state is shared by
 * later rigs. Library callbacks record context and request events under one mutex; the rig blocks
 * on those records, then polls the published peer list until it matches. A room id reaches the rig
 * only through a create or join event, so creating, joining and leaving share the same wait.
 */
#include "np/room_rig.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"
#include "larknet/client_support.h"
#include "np/np_rig.h"
#include "support/test_time.h"

namespace NpTest {

namespace {

namespace Mm = Libraries::Np::NpMatching2;

/// The process's sign-in: one service and one signed-in user for all rigs.
struct Shared {
    std::unique_ptr<LarkNetTest::FakeService> service;
    Platform::UdpSocket silent_server;
    bool signed_in = false;
};

// The net callbacks below carry no state of their own and read these instead, so sign-in must
// store them before it initializes the handler. The link port is kept in host order and swapped at
// use.
std::atomic<int> g_bridge_port{0};
std::atomic<u16> g_link_port{0};
std::atomic<bool> g_configure_link{false};

bool RigEnsureTransport() {
    return Libraries::Net::EnsureP2PTransport();
}

// Ignores the address and port the handler passes and substitutes the silent local socket, keeping
// only the member name and account secret. With the flag off, the link stays as it was.
void RigConfigureLink(u32, u16, std::string member_name, std::string account_secret, std::string_view) {
    if (!g_configure_link.load()) {
        return;
    }
    // A server that never answers: the link is configured, so room members
    // count as connected as soon as their address is known.
    Libraries::Net::ConfigureServerLink(htonl(0x7F000001), htons(g_link_port.load()), std::move(member_name),
                                        std::move(account_secret), "");
}

int RigStartBridge() {
    return g_bridge_port.load();
}

// The static initializer runs once per process, so later calls ignore both arguments: if the first
// call passes `configure_link` false, a rig built afterwards gets no link either. The result is
// never freed, which keeps the service pointer held by each rig valid.
Shared& SignedIn(const std::string& online_id, bool configure_link) {
    static Shared* shared = [&] {
        auto* made = new Shared();
        g_configure_link = configure_link;
        setenv("QM_ONLINE", "1", 1);
        setenv("QM_LARKNET_NPID", online_id.c_str(), 1);
        // Overwrite is 0 here, unlike the two calls above, so a password already in the
        // environment wins.
        setenv("QM_LARKNET_PASSWORD", "room-rig-password", 0);
        LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
        script.rooms = LarkNetTest::RoomKeeping{};
        made->service = std::make_unique<LarkNetTest::FakeService>(script);
        made->silent_server.Open();
        // Port 0 lets the system choose a free port, which is why the endpoint is read back
        // afterwards.
        made->silent_server.Bind({0x7F000001, 0});
        g_link_port = made->silent_server.LocalEndpoint() ? made->silent_server.LocalEndpoint()->port : 9;
        g_bridge_port = made->service->Port();
        Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
        handler.SetNetCalls({&RigEnsureTransport, &RigConfigureLink, &RigStartBridge});
        handler.SetPacing(FastPacing(false));
        handler.Initialize();
        // The sign-in ends with the service's features: until they are heard
        // Matching2 reads disabled and a room request fails at once.
        const std::shared_ptr<LarkNet::LarkNetClient> client = handler.GetClient(1);
        made->signed_in = handler.IsPsnSignedIn(1) && client != nullptr && LarkNetTest::SignedIn(*client);
        return made;
    }();
    return *shared;
}

struct SeenRequest {
    u16 event = 0;
    s32 error = 0;
    u64 room = 0;
};

// Guards both lists, which callbacks append to and rigs search. They are process-wide, so a new
// rig clears them to avoid taking an earlier rig's events for its own.
std::mutex g_seen_mutex;
std::condition_variable g_seen_cv;
std::vector<SeenRequest> g_requests;
std::vector<u16> g_contexts;

void RigOnContext(u16, u16 event, u8, s32, void*) {
    {
        std::scoped_lock lock(g_seen_mutex);
        g_contexts.push_back(event);
    }
    g_seen_cv.notify_all();
}

// For the four create and join events, `data` starts with a pointer to a room record whose id lies
// at byte 24. Other events, and null pointers, leave `room` at 0, which the waiter takes as "no
// id".
void RigOnRequest(u16, u32, u16 event, s32 error, const void* data, void*) {
    SeenRequest seen{event, error, 0};
    if (data != nullptr && (event == Mm::kEventCreateJoinRoom || event == Mm::kEventJoinRoom ||
                            event == Mm::kEventCreateJoinRoomA || event == Mm::kEventJoinRoomA)) {
        const u8* room = nullptr;
        std::memcpy(&room, data, sizeof(room));
        if (room != nullptr) {
            std::memcpy(&seen.room, room + 24, sizeof(seen.room));
        }
    }
    {
        std::scoped_lock lock(g_seen_mutex);
        g_requests.push_back(seen);
    }
    g_seen_cv.notify_all();
}

// Passed with every request, so `RigOnRequest` is named per call and no default request callback
// is registered.
struct OptParam {
    void* callback = reinterpret_cast<void*>(&RigOnRequest);
    void* arg = nullptr;
};

// Takes copies so that sorting leaves the callers' lists alone. Order is ignored but repeats
// count: {A, A} differs from {A}.
bool SamePeers(std::vector<RoomPeerAddress> a, std::vector<RoomPeerAddress> b) {
    const auto less = [](const RoomPeerAddress& x, const RoomPeerAddress& y) {
        return x.address != y.address ? x.address < y.address : x.port < y.port;
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}

} // namespace

LarkNetTest::MemberAddress MemberAddressOf(RoomPeerAddress peer) {
    return {fmt::format("{}.{}.{}.{}", peer.address & 0xFF, (peer.address >> 8) & 0xFF, (peer.address >> 16) & 0xFF,
                        peer.address >> 24),
            ntohs(peer.port)};
}

bool SignInAs(const std::string& online_id) {
    return SignedIn(online_id, false).signed_in;
}

RoomRig::RoomRig(const std::string& online_id) {
    Shared& shared = SignedIn(online_id, true);
    service_ = shared.service.get();
    {
        std::scoped_lock lock(g_seen_mutex);
        g_requests.clear();
        g_contexts.clear();
    }
    if (!Mm::IsInitialized()) {
        alignas(8) u8 init[0x30]{};
        const u64 size = 0x28;
        std::memcpy(init + 32, &size, sizeof(size));
        Mm::sceNpMatching2Initialize(init);
    }
    // Registered before the context starts; otherwise the started event awaited below could pass
    // unrecorded.
    Mm::sceNpMatching2RegisterContextCallback(reinterpret_cast<void*>(&RigOnContext), nullptr);
    alignas(8) u8 param[0x10]{};
    const s32 user = 1;
    const u64 size = 0x10;
    std::memcpy(param, &user, sizeof(user));
    std::memcpy(param + 8, &size, sizeof(size));
    Mm::sceNpMatching2CreateContextA(param, &ctx_);
    Mm::sceNpMatching2ContextStart(ctx_, 0);
    std::unique_lock lock(g_seen_mutex);
    // The predicate is tested before sleeping, so an event recorded before this lock was taken
    // still counts.
    g_seen_cv.wait_until(lock, QmTest::GiveUpTime(), [] {
        return std::find(g_contexts.begin(), g_contexts.end(), Mm::kEventContextStarted) != g_contexts.end();
    });
}

RoomRig::~RoomRig() {
    if (room_ != 0) {
        Leave();
    }
    Mm::sceNpMatching2Terminate();
    // The connect thread publishes the empty list at its next round.
    for (const auto give_up = QmTest::GiveUpTime(); !Mm::GetActiveRoomPeers().empty() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Consumes the first record of this event, so a second request of the same kind waits for its own
// reply. Returns false on a timeout and on a reported error alike. The lock is still held after
// the wait, which keeps `found` valid.
bool RoomRig::WaitForRequest(u16 event) {
    std::unique_lock lock(g_seen_mutex);
    const bool seen = g_seen_cv.wait_until(lock, QmTest::GiveUpTime(), [event] {
        return std::any_of(g_requests.begin(), g_requests.end(),
                           [event](const SeenRequest& r) { return r.event == event; });
    });
    if (!seen) {
        return false;
    }
    const auto found = std::find_if(g_requests.begin(), g_requests.end(),
                                    [event](const SeenRequest& r) { return r.event == event; });
    const bool ok = found->error == 0;
    if (found->room != 0) {
        room_ = found->room;
    }
    g_requests.erase(found);
    return ok;
}

bool RoomRig::CreateRoom() {
    alignas(8) u8 request[0xB8]{};
    const u16 slots = 4;
    std::memcpy(request, &slots, sizeof(slots));
    OptParam opt;
    u32 request_id = 0;
    if (Mm::sceNpMatching2CreateJoinRoomA(ctx_, request, &opt, &request_id) != 0) {
        return false;
    }
    // A successful event that brought no room id still counts as a failure.
    return WaitForRequest(Mm::kEventCreateJoinRoomA) && room_ != 0;
}

bool RoomRig::JoinRoomOf(const std::string& owner_npid, RoomPeerAddress owner) {
    // The room has to exist on the service before the join, since its id fills the first 8 bytes
    // of the request.
    const u64 room = service_->AddScriptedRoom(owner_npid, MemberAddressOf(owner));
    alignas(8) u8 request[0x100]{};
    std::memcpy(request, &room, sizeof(room));
    OptParam opt;
    u32 request_id = 0;
    if (Mm::sceNpMatching2JoinRoomA(ctx_, request, &opt, &request_id) != 0 ||
        !WaitForRequest(Mm::kEventJoinRoomA)) {
        return false;
    }
    scripted_.push_back({owner_npid, owner, service_->Owner(room)});
    return WaitForPeers({owner});
}

bool RoomRig::SetRoomPeers(const std::vector<RoomPeerAddress>& peers) {
    if (room_ == 0 && !CreateRoom()) {
        return false;
    }
    // Moves from the current members to `peers` by difference. With A and B present and {B, C}
    // wanted, A is removed, B keeps its member id and C is added. An owner from `JoinRoomOf` is in
    // this list too, so it is removed if not named.
    std::erase_if(scripted_, [&](const Scripted& member) {
        if (std::find(peers.begin(), peers.end(), member.where) != peers.end()) {
            return false;
        }
        service_->RemoveMember(room_, member.member_id);
        return true;
    });
    for (const RoomPeerAddress& peer : peers) {
        const bool present = std::any_of(scripted_.begin(), scripted_.end(),
                                         [&](const Scripted& member) { return member.where == peer; });
        if (!present) {
            // The counter never goes back, so an address that leaves and returns gets a new name.
            const std::string npid = fmt::format("rig-peer-{}", next_name_++);
            scripted_.push_back({npid, peer, service_->AddScriptedMember(room_, npid, MemberAddressOf(peer))});
        }
    }
    return WaitForPeers(peers);
}

bool RoomRig::WaitForPeers(const std::vector<RoomPeerAddress>& peers) {
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        if (SamePeers(Mm::GetActiveRoomPeers(), peers)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool RoomRig::Leave() {
    alignas(8) u8 request[0x10]{};
    std::memcpy(request, &room_, sizeof(room_));
    OptParam opt;
    u32 request_id = 0;
    if (Mm::sceNpMatching2LeaveRoom(ctx_, request, &opt, &request_id) != 0 ||
        !WaitForRequest(Mm::kEventLeaveRoom)) {
        return false;
    }
    // Reset only after the leave event; on failure the id and the scripted members are kept.
    room_ = 0;
    scripted_.clear();
    return WaitForPeers({});
}

} // namespace NpTest
