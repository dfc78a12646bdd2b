/*
 * Exchanges frames with the room's peers: sends go out as one datagram per peer, and
 * ReceiveRoomFrames returns the frames of listed peers for its caller to dispatch. Hellos tie a
 * peer key to one name, and that binding lasts until ForgetFramesOfMembersGone finds the peer no
 * longer in the room. Repeated sends are spaced by gaps that start short after a change and grow.
 * The send times and gaps are plain variables for the game thread, while the hello state and
 * bindings are under peer_hello_mutex.
 */
#include "emulator/core/session/quillmoor_boards.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "gpu/shim/net_glue.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"

namespace Core::Quillmoor::Coop {

DirectDamageInbox direct_damage_inbox;
DirectInbox<DirectKills> direct_kills_inbox;

namespace {

// Atomic so that SetPeerLink can change a function while another thread loads it; the two are
// separate stores, not one joint switch.
std::atomic<s32 (*)(void*, u32, u32*, u16*)> link_receive{&Libraries::Net::P2PCoopRecvFrom};
std::atomic<s32 (*)(const void*, u32, u32, u16)> link_send{&Libraries::Net::P2PCoopSendTo};

std::mutex peer_hello_mutex;
std::optional<PeerHello> own_hello;  // peer_hello_mutex
PeerBuildCheck peer_build_check;     // peer_hello_mutex
std::map<u64, std::string> bound_names; // peer_hello_mutex: peer key to the name of its first hello

// The hello sender's and the direct senders' times (game thread).
s64 checked_at = 0;
s64 sent_at = 0;
s64 hello_gap = kPeerHelloCheckMs; ///< before the next hello
std::set<u64> greeted;
s64 kills_sent_at = 0;
s64 damage_sent_at = 0;
/// Before the next unforced direct kills and damage report.
s64 kills_gap = kDirectSendEveryMs;
s64 damage_gap = kDirectSendEveryMs;
bool kills_ever_sent = false;
bool damage_ever_sent = false;
bool hello_ever_checked = false;
bool hello_ever_sent = false;

// The address prints as raw hex in the order the key holds it: key 0x0100007F245C becomes
// "0100007f:9308".
std::string PeerText(u64 key) {
    return fmt::format("{:08x}:{}", static_cast<u32>(key >> 16), static_cast<u16>(key & 0xFFFF));
}

// The variable exists for its initializer, which registers the reset during static start-up.
const bool members_gone_registered =
    RegisterLifecycleReset("frames of members gone", {Lifecycle::MemberLeft}, [] { ForgetFramesOfMembersGone(); });

} // namespace

std::string ThisGamesBoardName() {
    const std::lock_guard lock(vitals_mutex);
    return vitals_member;
}

std::string LocalOnlineId() {
    s32 user = -1;
    if (Libraries::UserService::sceUserServiceGetInitialUser(&user) != 0 || user < 0) {
        return {};
    }
    const Libraries::Np::NpHandler& handler = Libraries::Np::NpHandler::GetInstance();
    if (!handler.IsPsnSignedIn(user)) {
        return {};
    }
    const Libraries::Np::OrbisNpOnlineId id = handler.GetOnlineId(user);
    return std::string(id.data, strnlen(id.data, sizeof(id.data)));
}

void SetPeerLink(PeerLink link) {
    // A null member selects the default channel for that direction only, so SetPeerLink({})
    // restores both.
    link_receive.store(link.receive != nullptr ? link.receive : &Libraries::Net::P2PCoopRecvFrom);
    link_send.store(link.send != nullptr ? link.send : &Libraries::Net::P2PCoopSendTo);
}

void SendToPeer(std::span<const u8> frame, u32 address, u16 port) {
    link_send.load()(frame.data(), static_cast<u32>(frame.size()), address, port);
    TraceFrame("p2p-out", frame, address, port, std::nullopt);
}

void SendToRoomPeers(std::span<const u8> frame) {
    for (const RoomPeerAddress& peer : Libraries::Np::NpMatching2::GetActiveRoomPeers()) {
        SendToPeer(frame, peer.address, peer.port);
    }
}

void SendDirectKills(std::span<const u32> handles, bool force) {
    const s64 now = SteadyMilliseconds();
    if (!force && kills_ever_sent && now - kills_sent_at < kills_gap) {
        return;
    }
    // Unforced calls inside the gap return above and leave it alone. After a forced send at 0 ms
    // the gaps are 125, 250 and 500, so repeats fall due at 125, 375 and 875 ms.
    kills_gap = NextResendGap(force, kills_gap, kDirectAgainFirstMs, kDirectSendEveryMs);
    kills_ever_sent = true;
    kills_sent_at = now;
    const std::vector<u8> payload = EncodeDirectKills(ThisGamesBoardName(), handles);
    SendToRoomPeers(EncodeCoopFrame(kCoopFrameDirectKills, payload));
}

void SendDirectDamage(const MemberMapState& state, bool force) {
    // Returning before the timer is touched means a call without a map does not delay the next
    // report.
    if (state.map == 0) {
        return;
    }
    const s64 now = SteadyMilliseconds();
    if (!force && damage_ever_sent && now - damage_sent_at < damage_gap) {
        return;
    }
    damage_gap = NextResendGap(force, damage_gap, kDirectAgainFirstMs, kDirectSendEveryMs);
    damage_ever_sent = true;
    damage_sent_at = now;
    // Sent without EncodeCoopFrame here; the receive loop correspondingly keeps the whole datagram
    // for direct damage.
    SendToRoomPeers(EncodeDirectDamage(state.map, state.payload));
}

namespace {

std::optional<PeerHello> OwnHello() {
    const std::lock_guard lock(peer_hello_mutex);
    return own_hello;
}

/// This game's hello frame under its board name; none before the hello is known.
std::optional<std::vector<u8>> OwnHelloFrame() {
    std::optional<PeerHello> hello = OwnHello();
    if (!hello) {
        return std::nullopt;
    }
    // Filled in at send time on a copy, so a board name chosen after SetOwnHello still goes out.
    hello->name = ThisGamesBoardName();
    return EncodeCoopFrame(kCoopFrameHello, EncodePeerHello(*hello));
}

} // namespace

void SendRoomHello() {
    const s64 now = SteadyMilliseconds();
    if (hello_ever_checked && now - checked_at < kPeerHelloCheckMs) {
        return;
    }
    hello_ever_checked = true;
    checked_at = now;
    // Leaving before greeted is updated keeps peers already present counted as new once the hello
    // is set.
    if (!OwnHello()) {
        return;
    }
    std::set<u64> current;
    for (const RoomPeerAddress& peer : Libraries::Np::NpMatching2::GetActiveRoomPeers()) {
        current.insert(PeerKey(peer.address, peer.port));
    }
    bool joined = false;
    for (const u64 key : current) {
        if (!greeted.contains(key)) {
            joined = true;
            TraceLife("peer-join", {{"peer", PeerText(key)}});
        }
    }
    for (const u64 key : greeted) {
        if (!current.contains(key)) {
            TraceLife("peer-leave", {{"peer", PeerText(key)}});
        }
    }
    // Updated even when the room is empty, so a peer seen to leave counts as joined when it
    // returns.
    greeted = current;
    if (current.empty() || !(joined || !hello_ever_sent || now - sent_at >= hello_gap)) {
        return;
    }
    // A join restarts the spacing at 500 ms; it then doubles through 1000, 2000, 4000 and 8000 to
    // the 10000 cap. The 500 ms check above limits how soon a due hello is noticed.
    hello_gap = NextResendGap(joined || !hello_ever_sent, hello_gap, kPeerHelloCheckMs, kPeerHelloEveryMs);
    hello_ever_sent = true;
    sent_at = now;
    if (const std::optional<std::vector<u8>> frame = OwnHelloFrame()) {
        SendToRoomPeers(*frame);
    }
}

void SendPeerHelloTo(u32 address, u16 port) {
    if (const std::optional<std::vector<u8>> frame = OwnHelloFrame()) {
        SendToPeer(*frame, address, port);
    }
}

std::vector<PeerFrame> ReceiveRoomFrames() {
    std::vector<PeerFrame> frames;
    std::vector<u8> buffer(kPeerFrameBytes, 0);
    std::optional<std::vector<RoomPeerAddress>> peers;
    // Loaded once, so the whole batch uses one transport even if SetPeerLink runs meanwhile.
    auto receive = link_receive.load();
    for (int i = 0; i < kPeerFramesPerCall; ++i) {
        u32 address = 0;
        u16 port = 0;
        const s32 n = receive(buffer.data(), kPeerFrameBytes, &address, &port);
        if (n <= 0) {
            break;
        }
        // Listed once per call and only after a datagram arrived, so an idle poll does not query
        // the room.
        if (!peers) {
            peers = Libraries::Np::NpMatching2::GetActiveRoomPeers();
        }
        // Capped at the buffer, so a reported length of 1500 still yields a 1400-byte span.
        const std::span<const u8> datagram(buffer.data(), std::min<u32>(static_cast<u32>(n), kPeerFrameBytes));
        const bool known = std::find(peers->begin(), peers->end(), RoomPeerAddress{address, port}) != peers->end();
        std::optional<CoopFrame> frame = DecodeCoopFrame(datagram);
        TraceFrame("p2p-in", datagram, address, port, known);
        if (!known || !frame) {
            continue;
        }
        PeerFrame out;
        out.type = frame->type;
        out.from = {address, port};
        // Direct damage is decoded over the whole datagram.
        out.payload = frame->type == kCoopFrameDirectDamage || frame->type == 0x3F
                          ? std::vector<u8>(datagram.begin(), datagram.end())
                          : std::move(frame->payload);
        frames.push_back(std::move(out));
    }
    return frames;
}

void SetOwnHello(PeerHello hello) {
    const std::lock_guard lock(peer_hello_mutex);
    own_hello = std::move(hello);
}

// The first claim wins: after key 1 binds "Ann", key 1 with "Ann" is true, key 1 with "Bob" false
// and key 2 with "Ann" false. One lock covers search and insert, so two keys cannot both take a
// free name.
bool BindPeerName(u64 key, const std::string& name) {
    const std::lock_guard lock(peer_hello_mutex);
    const auto bound = bound_names.find(key);
    if (bound != bound_names.end()) {
        return bound->second == name;
    }
    for (const auto& [other, other_name] : bound_names) {
        if (other_name == name) {
            return false;
        }
    }
    bound_names.emplace(key, name);
    return true;
}

std::string BoundPeerName(u64 key) {
    const std::lock_guard lock(peer_hello_mutex);
    const auto bound = bound_names.find(key);
    return bound == bound_names.end() ? std::string{} : bound->second;
}

void TakePeerHello(const PeerFrame& frame) {
    std::optional<PeerHello> hello = DecodePeerHello(frame.payload);
    if (!hello) {
        return;
    }
    const u64 key = PeerKey(frame.from.address, frame.from.port);
    // BindPeerName takes peer_hello_mutex itself, so it must run before the lock below; that mutex
    // is not recursive. Nameless hellos skip binding, else the first empty name bound would shut
    // out other nameless peers.
    if (!hello->name.empty() && !BindPeerName(key, hello->name)) {
        // Another key speaks in this name already, or this key in another.
        Trace("p2p-refused", {{"peer", PeerText(key)}, {"why", "name bound elsewhere"}});
        return;
    }
    std::optional<std::string> message;
    {
        const std::lock_guard lock(peer_hello_mutex);
        if (!own_hello) {
            return;
        }
        if (hello->name.empty()) {
            hello->name = PeerAddressLabel(frame.from.address, frame.from.port);
        }
        message = peer_build_check.Take(*hello, *own_hello);
    }
    if (message) {
        LOG_WARNING("Debug", "{}", *message);
    }
}

// Outside a room the list is empty, so no inbox entry or binding is kept. The two locks are held
// one after the other, not nested, which leaves no order between them for other code to match.
void ForgetFramesOfMembersGone() {
    std::vector<u64> keys;
    for (const RoomPeerAddress& peer : Libraries::Np::NpMatching2::GetActiveRoomPeers()) {
        keys.push_back(PeerKey(peer.address, peer.port));
    }
    direct_damage_inbox.KeepOnly(keys);
    {
        const std::lock_guard lock(direct_boards_mutex);
        direct_vitals_inbox.KeepOnly(keys);
        direct_kills_inbox.KeepOnly(keys);
    }
    const std::lock_guard lock(peer_hello_mutex);
    // Dropping a binding frees its name, so a member who comes back under another port can claim
    // it.
    std::erase_if(bound_names, [&keys](const auto& entry) {
        return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
    });
}

// Leaves the functions set through SetPeerLink in place.
void ResetPeerFramesForTest() {
    direct_damage_inbox.KeepOnly({});
    {
        const std::lock_guard lock(direct_boards_mutex);
        direct_vitals_inbox.Clear();
        direct_kills_inbox.Clear();
    }
    {
        const std::lock_guard lock(peer_hello_mutex);
        own_hello.reset();
        peer_build_check = {};
        bound_names.clear();
    }
    checked_at = sent_at = kills_sent_at = damage_sent_at = 0;
    hello_gap = kPeerHelloCheckMs;
    kills_gap = damage_gap = kDirectSendEveryMs;
    kills_ever_sent = damage_ever_sent = hello_ever_checked = hello_ever_sent = false;
    greeted.clear();
}

} // namespace Core::Quillmoor::Coop
