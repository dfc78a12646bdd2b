/*
 * Carries the game's own packets between party members over peer datagrams. TakeGamePacket and
 * SendHitToOwner queue outgoing packets on a member's GameLinkPeer, and the link thread's pass
 * sends what the peers flush. The same pass decodes incoming frames into `inbound`, and
 * DeliverGamePackets hands those to the game's receive function, from the net-sync hook or, if
 * that falls quiet, from the link thread. The tables in `game_link` are guarded by its lock; where
 * `deliver_mutex` is needed too, it is taken first. The packet decision and trace hooks work
 * beside this path.
 */
#include "emulator/core/session/quillmoor_game_link.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/map_boards.h"
#include "platform/thread.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Never destroyed: the game's threads, which the process does not join, call
// the hooks into it while the process exits. At exit the link thread stops
// first and the tables are emptied (StopGamePacketLink).
GameLink& game_link = *new GameLink;
// Held by whoever calls DeliverGamePackets. Two deliveries at once would each take part of the
// queue and could hand one member's packets over out of order.
std::mutex deliver_mutex;
// When the net-sync hook last ran. It starts at 0, so until the hook first runs the link thread
// does the delivering.
std::atomic<s64> net_sync_updated_ms{0};
PacketTraceMode packet_trace_mode = PacketTraceMode::Off;

namespace {

using QuillmoorCoop::GameFrame;
using QuillmoorCoop::GameLinkPeer;
using QuillmoorCoop::PacketClass;

// A packet begins with a 4-byte channel and a 4-byte length, so fewer than 8 bytes can't be one.
// The largest size is that header and 0x6400 bytes.
constexpr u32 kSmallestPacket = 8;
constexpr u32 kLargestPacket = 0x6408;
constexpr u32 kHighestChannel = 67;
// Channels from this number up are marked high, which CallGameReceive passes to the game as 1;
// lower ones pass 0.
constexpr u32 kHighChannels = 7;
constexpr u32 kEnemyPositionChannel = 4;
constexpr u32 kEnemyHitChannel = 21;
// Bounds one pass, because the datagrams are read with the link's lock held and the game's threads
// need that lock to send.
constexpr std::size_t kDatagramsPerPass = 512;
// Ends the walk through the game's list even if it never leads back to its head.
constexpr std::size_t kConnectionsWalked = 16;
constexpr s64 kWantedLookupMs = 2000;
constexpr s64 kFullRefreshMs = 5000;
constexpr s64 kStatisticsMs = 10000;
constexpr s64 kExpiryMs = 10000;
constexpr s64 kSilentAfterMs = 3001;
constexpr s64 kLinkDeliversAfterMs = 300;
constexpr u8 kDatagramType = 0x40;
constexpr std::array<u8, 4> kMagic = {'L', 'A', 'R', 'K'};

// Guards only the table of functions. Each pass copies it once, so a change made by SetGameLinkIo
// counts from the next pass.
std::mutex g_io_mutex;
GameLinkIo g_io = PeerTransportGameLinkIo();


// One flag for each row of `kTable` in DecidePacketSend, by index; a row added there needs a flag
// here.
std::atomic<bool> g_channel_noted[3] = {};
std::atomic<u32> g_owner_hit_logs{0};
std::once_flag g_link_started;

/// The link thread: started once, stopped and joined at exit.
struct LinkThread {
    // Guards `thread` between start and stop. The link thread itself reads only `stop`, without
    // this lock, so it can be joined while the lock is held.
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> stop{false};
};

LinkThread& TheLinkThread() {
    // Never destroyed, so that the exit handler finds it whatever ran before.
    static LinkThread* const link_thread = new LinkThread;
    return *link_thread;
}

void StopGamePacketLinkAtExit() {
    StopGamePacketLink();
}

GameLinkIo CurrentIo() {
    std::scoped_lock lock(g_io_mutex);
    return g_io;
}

/// The online id in a member record; empty when anything on the way is
/// missing or unreadable.
std::string OnlineIdOfRecord(u64 record) {
    if (record < kPointerFloor) {
        return {};
    }
    std::array<u8, 17> bytes{};
    if (!ReadGameBytes(record + kMemberIdOffset, bytes.data(), bytes.size())) {
        return {};
    }
    return NpOnlineIdAt(bytes).value_or(std::string{});
}

/// The member id behind a pointer to a pointer to the member record.
std::string MemberIdAt(u64 pointer_to_record) {
    if (pointer_to_record < kPointerFloor) {
        return {};
    }
    return OnlineIdOfRecord(ReadPointer(pointer_to_record));
}

void FillOwnIdLocked() {
    // Asked again on each call until an id comes, as it may not be known yet when the link starts.
    // It must be filled before GameLinkPeerOf, which hands it to the new peer.
    if (game_link.own_id.empty()) {
        game_link.own_id = LocalOnlineId();
    }
}

/// Whether the tables may hold this member (it is there already, or there is room).
template <typename Table>
bool HasRoomFor(const Table& table, const std::string& id) {
    // A member already in the table passes even when the table is full, so the limit turns away
    // only new names.
    return table.contains(id) || table.size() < kGameLinkMembers;
}

std::string HostOrderText(const MemberAddress& address) {
    // Address and port are kept in network byte order and swapped for the log: 0x0100007f with
    // port 0x5000 reads as 0x7f000001:80.
    return fmt::format("{:#x}:{}", __builtin_bswap32(address.address), __builtin_bswap16(address.port));
}

// Puts five bytes ahead of the frame, the four magic letters and the type, which the receiving
// pass checks and skips. A 100-byte frame makes a 105-byte datagram.
std::vector<u8> Datagram(const GameFrame& frame) {
    const std::vector<u8> encoded = QuillmoorCoop::EncodeGameFrame(frame);
    std::vector<u8> datagram(kMagic.begin(), kMagic.end());
    datagram.push_back(kDatagramType);
    datagram.insert(datagram.end(), encoded.begin(), encoded.end());
    return datagram;
}

// Datagrams are gathered under the link's lock and sent once it is free, so each carries its own
// copy of the address.
struct OutgoingDatagram {
    std::vector<u8> bytes;
    MemberAddress to;
};

/// The connection of the list whose member is this online id; 0 when none.
u64 FindConnection(u64 session, const std::string& online_id) {
    const u64 head = ReadPointer(session + kConnectionListOffset);
    if (head == 0) {
        return 0;
    }
    // The list is circular: the head points to the first node, each node starts with the pointer
    // to the next, and the connection is at +0x10. Coming back to the head means the member isn't
    // there.
    u64 node = ReadPointer(head);
    for (std::size_t walked = 0; walked < kConnectionsWalked && node != 0 && node != head; ++walked) {
        const u64 connection = ReadPointer(node + 0x10);
        if (connection != 0 && OnlineIdOfRecord(ReadPointer(connection + 0x8)) == online_id) {
            return connection;
        }
        node = ReadPointer(node);
    }
    return 0;
}

// Runs guest code with the link's lock free, so a hook reached from there can take it. The game
// gets a pointer into the packet's own buffer, which lasts only as long as the packet does.
void CallGameReceive(u64 connection, const InboundGamePacket& packet) {
    using Receive = void (*)(u64 connection, u32 high_channel, u64 payload, u32 length);
    const auto receive = reinterpret_cast<Receive>(image_base + kGameReceiveOffset);
    receive(connection, packet.high_channel ? 1 : 0, reinterpret_cast<u64>(packet.payload.data()),
            static_cast<u32>(packet.payload.size()));
}

void PutBackLocked(std::deque<InboundGamePacket>& kept) {
    // Goes from back to front to keep the order: with A and B kept and C queued since, B goes to
    // the front and then A, giving A, B, C. The caller holds the link's lock.
    while (!kept.empty()) {
        game_link.inbound.push_front(std::move(kept.back()));
        kept.pop_back();
    }
}

bool IsUsableAddress(bool found, u32 address, u16 port) {
    return found && address != 0 && port != 0;
}

/// Step 2 of a pass: the lookups of wanted and known members.
void RefreshMemberAddresses(GameLinkPassState& state, const GameLinkIo& io, const std::vector<std::string>& wanted,
                            const std::vector<std::string>& known, s64 now) {
    std::vector<std::pair<std::string, MemberAddress>> results;
    // All lookups are made without the link's lock, so a slow answer doesn't stall the game's
    // sends. Only the results are stored under it.
    if (!wanted.empty() && now - state.last_wanted_lookup >= kWantedLookupMs) {
        for (const std::string& name : wanted) {
            u32 address = 0;
            u16 port = 0;
            bool found = io.peer_address != nullptr && io.peer_address(name, &address, &port);
            // The online service is asked only for wanted members that signaling has no usable
            // address for. The values are zeroed first, so nothing left by the failed lookup is
            // taken for an answer.
            if (!IsUsableAddress(found, address, port) && io.signaling_infos != nullptr) {
                address = 0;
                port = 0;
                found = io.signaling_infos(name, &address, &port);
            }
            if (IsUsableAddress(found, address, port)) {
                results.push_back({name, {address, port}});
            }
        }
        // Set whether or not an address was found, so a member who can't be reached is looked up
        // every 2 s and not on every 4 ms pass.
        state.last_wanted_lookup = now;
    }
    // Known addresses are looked up again because a member's address may change, and frames from
    // any other address are dropped. A failed lookup leaves the old address in place.
    if (now - state.last_full_refresh >= kFullRefreshMs) {
        for (const std::string& name : known) {
            u32 address = 0;
            u16 port = 0;
            const bool found = io.peer_address != nullptr && io.peer_address(name, &address, &port);
            if (IsUsableAddress(found, address, port)) {
                results.push_back({name, {address, port}});
            }
        }
        state.last_full_refresh = now;
    }
    if (results.empty()) {
        return;
    }
    std::vector<std::string> lines;
    {
        std::scoped_lock lock(game_link.lock);
        for (const auto& [name, address] : results) {
            if (!HasRoomFor(game_link.addresses, name)) {
                continue;
            }
            MemberAddress& stored = game_link.addresses[name];
            // A refresh that brings the same address back gives no log line.
            if (!(stored == address)) {
                lines.push_back(fmt::format("Quillmoor game packet link: {} at {}", name, HostOrderText(address)));
            }
            stored = address;
            // The member has an address now, so the quicker wanted lookups end for it.
            game_link.address_wanted.erase(name);
        }
    }
    for (const std::string& line : lines) {
        LOG_INFO("Debug", "{}", line);
    }
}

/// The online service's answer for the member's signaling address.
bool AskServiceForSignalingAddress(const std::string& online_id, u32* address, u16* port) {
    return Libraries::Np::NpMatching2::RequestSignalingInfos(online_id, address, port);
}

void NoteWantedLocked(const std::string& name) {
    if (HasRoomFor(game_link.address_wanted, name)) {
        game_link.address_wanted.insert(name);
    }
}

} // namespace

GameLinkIo PeerTransportGameLinkIo() {
    GameLinkIo io;
    io.receive = &Libraries::Net::P2PGamePacketsRecvFrom;
    io.send = &Libraries::Net::P2PCoopSendTo;
    io.peer_address = &SignalingPeerAddress;
    io.signaling_infos = &AskServiceForSignalingAddress;
    return io;
}

void SetGameLinkIo(const GameLinkIo& io) {
    std::scoped_lock lock(g_io_mutex);
    g_io = io;
}

bool SignalingPeerAddress(const std::string& online_id, u32* address, u16* port) {
    return Libraries::Np::NpSignaling::GetPeerAddress(online_id, address, port);
}

// The caller must hold the link's lock and have `own_id` and `instance` set, since a new peer is
// built with them. The reference points into a map whose other entries may come and go without
// moving it.
GameLinkPeer& GameLinkPeerOf(const std::string& online_id) {
    auto it = game_link.peers.find(online_id);
    if (it == game_link.peers.end()) {
        it = game_link.peers
                 .try_emplace(online_id, game_link.own_id, game_link.instance,
                              QuillmoorCoop::GamePacketLinkSettings(online_id))
                 .first;
    }
    return it->second;
}

bool TakeGamePacket(u64, GuestRegisterSnapshot* snapshot) {
    const u64 bytes = snapshot->rcx;
    const auto length = static_cast<u32>(snapshot->r8);
    // Refused before any copy is made; nothing is queued and `rax` stays as it was.
    if (bytes < kPointerFloor || length < kSmallestPacket || length > kLargestPacket) {
        return false;
    }
    std::vector<u8> packet(length);
    if (!ReadGameBytes(bytes, packet.data(), length)) {
        return false;
    }
    const bool reliable = static_cast<u32>(snapshot->rsi) != 0;
    const std::string member = MemberIdAt(snapshot->rdx);
    const s64 now = SteadyMilliseconds();
    {
        std::scoped_lock lock(game_link.lock);
        FillOwnIdLocked();
        // Without an id on both sides, or with the peer table full, the packet is only counted.
        // The game is still told 1 below, as for a packet that was queued.
        if (member.empty() || game_link.own_id.empty() || !HasRoomFor(game_link.peers, member)) {
            ++game_link.no_member_id;
        } else {
            if (!game_link.addresses.contains(member)) {
                // The packet is queued even though no address is known yet. The peer holds it, and
                // the pass begins to flush once a lookup succeeds.
                NoteWantedLocked(member);
            }
            GameLinkPeerOf(member).Send(reliable ? PacketClass::Reliable : PacketClass::Unreliable, packet, now);
            ++game_link.taken;
        }
    }
    // The result the game's caller sees in place of its own send's.
    snapshot->rax = 1;
    return true;
}

bool SendHitToOwner(u32 channel, u64 bytes, u32 length) {
    const std::string owner = CurrentEnemyOwner();
    // False means that nothing was queued, and DecidePacketSend then treats the packet like an
    // ordinary one.
    if (owner.empty() || bytes < kPointerFloor || length < 1 || length > 0x1000) {
        return false;
    }
    std::vector<u8> payload(length);
    if (!ReadGameBytes(bytes, payload.data(), length)) {
        return false;
    }
    std::vector<u8> packet(8 + payload.size());
    // Builds the header the other side reads. A 12-byte hit on channel 0x15 becomes 20 bytes: 0x15
    // in four bytes, 12 in four bytes, then the hit.
    std::memcpy(packet.data(), &channel, 4);
    std::memcpy(packet.data() + 4, &length, 4);
    std::memcpy(packet.data() + 8, payload.data(), payload.size());
    bool sent = false;
    {
        std::scoped_lock lock(game_link.lock);
        FillOwnIdLocked();
        if (!game_link.own_id.empty()) {
            for (const auto& [id, address] : game_link.addresses) {
                // The owner is known by board name while the table is keyed by online id, so each
                // id is turned into its board name to compare. An owner with no known address
                // isn't found.
                if (BoardMemberOfOnlineId(id) == owner) {
                    GameLinkPeerOf(id).Send(PacketClass::Reliable, packet, SteadyMilliseconds());
                    ++game_link.taken;
                    sent = true;
                    break;
                }
            }
        }
    }
    // The count goes up only for hits that were sent, so the first ten of those are logged.
    if (sent && g_owner_hit_logs.fetch_add(1) < 10) {
        u32 first = 0;
        if (length >= 4) {
            std::memcpy(&first, payload.data(), 4);
        }
        std::string hex;
        for (const u8 byte : payload) {
            hex += fmt::format("{:02x}", byte);
            // Stops at 64 digits, the first 32 bytes of the payload.
            if (hex.size() >= 64) {
                break;
            }
        }
        hex.resize(std::min<std::size_t>(hex.size(), 64));
        LOG_INFO("Debug", "Quillmoor enemy owner: channel {:#x} ({:#x}) went to the owner {} ({})", channel, first,
                 owner, hex);
    }
    return sent;
}

// True keeps the packet from being sent by the game; false lets it go and counts it. The enemy
// role is looked at first, then the fixed channel table.
bool DecidePacketSend(u64, const GuestRegisterSnapshot* snapshot) {
    const auto channel = static_cast<u32>(snapshot->rdx);
    const u64 bytes = snapshot->rcx;
    const auto length = static_cast<u32>(snapshot->r8);
    if (enemy_owner_installed) {
        const EnemyRole role = CurrentEnemyRole();
        // Hands over a view of the game's own buffer and not a copy, along with whether it may be
        // written. This comes before the decision below, so whatever is noted or changed there
        // precedes the send.
        if (channel == 0x17 && role == EnemyRole::Owner && length >= 4 && length <= 0x2004 &&
            bytes >= kPointerFloor && HasMemoryAccess(bytes, length, MemoryProt::Read)) {
            const bool writable = HasMemoryAccess(bytes, length, MemoryProt::Write);
            NoteHandOutSent(MemberIdAt(snapshot->rsi), std::span<u8>(reinterpret_cast<u8*>(bytes), length),
                            writable);
        }
        switch (EnemyPacketOut(channel, role)) {
        case EnemyPacketWay::Held:
            return true;
        case EnemyPacketWay::ToOwner:
            // The game's packet is held back only if the owner's copy was queued. Otherwise it
            // goes on to the channel table below like any other.
            if (SendHitToOwner(channel, bytes, length)) {
                CountEnemyPacketSent(channel);
                return true;
            }
            break;
        case EnemyPacketWay::Own:
            break;
        }
    }
    static constexpr std::array<std::pair<u32, const char*>, 3> kTable = {
        std::pair<u32, const char*>{0x2F, "ours"}, {0x2C, "ours"}, {0x27, "drop"}};
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (kTable[i].first == channel) {
            // The exchange returns the old value, so only the first packet of each listed channel
            // is logged, even with several threads sending.
            if (!g_channel_noted[i].exchange(true)) {
                LOG_INFO("Debug", "Quillmoor channel table: first packet on channel {:#x} not sent ({})", channel,
                         kTable[i].second);
            }
            return true;
        }
    }
    CountEnemyPacketSent(channel);
    return false;
}

void DecidePacketReceived(u64 site_id, GuestRegisterSnapshot* snapshot) {
    if (!enemy_owner_installed) {
        return;
    }
    const u32 channel =
        site_id == 0 ? ReadValue<unsigned int>(snapshot->rbx, 0x64) : static_cast<u32>(snapshot->rax);
    if (channel == kEnemyHitChannel && CurrentEnemyRole() == EnemyRole::Owner) {
        // A member's hit on the enemies this game owns: watch the kills now.
        ForceEnemySteps();
    } else if (channel == kEnemyPositionChannel) {
        CountPositionPacketIn();
    }
}

void DeliverAtNetSyncUpdate(u64, const GuestRegisterSnapshot*) {
    // Stored before the lock is tried, so the link thread can tell that the hook is alive even
    // when this call delivers nothing.
    net_sync_updated_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
    // Only tries the lock, so the game's thread never waits here. If it is taken, another thread
    // is already delivering.
    std::unique_lock deliver(deliver_mutex, std::try_to_lock);
    if (deliver.owns_lock()) {
        DeliverGamePackets();
    }
}

void DeliverGamePackets() {
    std::deque<InboundGamePacket> taken;
    {
        std::scoped_lock lock(game_link.lock);
        // The whole queue is taken at once, so the link's lock is free while the game handles the
        // packets.
        taken.swap(game_link.inbound);
    }
    if (taken.empty()) {
        return;
    }
    const u64 session = image_base != 0 ? ReadPointer(image_base + kSessionObjectOffset) : 0;
    // With no session there is no connection to look for. Everything goes back in its old order,
    // and nothing expires while this lasts.
    if (session == 0) {
        std::scoped_lock lock(game_link.lock);
        PutBackLocked(taken);
        return;
    }
    const s64 cutoff = SteadyMilliseconds() - kExpiryMs;
    std::set<std::string> blocked;
    std::deque<InboundGamePacket> kept;
    u64 delivered = 0;
    u64 expired = 0;
    for (InboundGamePacket& packet : taken) {
        // Once a packet of a member can't be delivered, the member's later ones wait too. If the
        // connection appeared halfway through, they would otherwise overtake the earlier ones.
        if (!blocked.contains(packet.peer)) {
            if (const u64 connection = FindConnection(session, packet.peer)) {
                CallGameReceive(connection, packet);
                ++delivered;
                continue;
            }
        }
        blocked.insert(packet.peer);
        // Undelivered packets are kept for less than 10 s. At 50000 the cutoff is 40000: a packet
        // from 40001 is kept, one from 40000 is dropped.
        if (packet.received_at > cutoff) {
            kept.push_back(std::move(packet));
        } else {
            ++expired;
        }
    }
    std::scoped_lock lock(game_link.lock);
    game_link.handed += delivered;
    game_link.expired += expired;
    // The kept packets go ahead of those that arrived during the delivery, so each member's order
    // holds.
    PutBackLocked(kept);
}

void TraceNativePacket(bool sent, u32 channel, u64 member_pointer_address, u64 payload_address, u32 length) {
    static std::mutex traced_mutex;
    static std::unordered_map<u64, std::string> traced_peers = [] {
        std::unordered_map<u64, std::string> names;
        names.max_load_factor(1.0f);
        return names;
    }();
    const u64 member = member_pointer_address >= kPointerFloor ? ReadPointer(member_pointer_address) : 0;
    NativePacketRecord record;
    {
        std::scoped_lock lock(traced_mutex);
        // Names are cached by record address, so the game's memory is read for a name only on the
        // first packet with that record.
        auto it = traced_peers.find(member);
        if (it == traced_peers.end()) {
            std::string name = OnlineIdOfRecord(member);
            // A record without a readable online id goes by its address in hex, so its packets can
            // still be told apart in the trace.
            it = traced_peers.emplace(member, name.empty() ? fmt::format("{:x}", member) : std::move(name)).first;
        }
        record.peer = it->second;
    }
    record.sent = sent;
    record.type = channel;
    record.size = length;
    record.map = GetCurrentPackedMap();
    const u64 session = image_base != 0 ? ReadPointer(image_base + kSessionObjectOffset) : 0;
    // -1 marks that there was no session to read the word from; the matching state's word below
    // follows the same rule.
    record.sync = session == 0 ? -1 : static_cast<s32>(ReadValue<unsigned int>(session, kSyncWordOffset));
    const u64 matching = GetMatchingState();
    record.match = matching == 0 ? -1 : static_cast<s32>(ReadValue<unsigned int>(matching, kMatchWordOffset));
    const u64 kept = TracedPayloadBytes(packet_trace_mode, channel, length);
    if (kept > 0 && payload_address >= kPointerFloor) {
        std::vector<u8> bytes(kept);
        // If the payload can't be read, the record is still traced, just without its bytes.
        if (ReadGameBytes(payload_address, bytes.data(), kept)) {
            record.payload = std::move(bytes);
        }
    }
    Trace(std::string(NativePacketTraceKind(sent)), NativePacketFields(record));
}

void TracePacketSent(u64, const GuestRegisterSnapshot* snapshot) {
    // Here the header is in the game's memory: the channel at +0, the length at +4 and the payload
    // from +8.
    const u64 packet = snapshot->rcx;
    if (packet < kPointerFloor || !HasMemoryAccess(packet, 8, MemoryProt::Read)) {
        return;
    }
    TraceNativePacket(true, ReadValue<unsigned int>(packet, 0), snapshot->rdx, packet + 8,
                      ReadValue<unsigned int>(packet, 4));
}

void TracePacketReceived(u64 site_id, const GuestRegisterSnapshot* snapshot) {
    u32 channel = 0;
    u64 entry = 0;
    // The two sites keep channel and entry in different places. Both lead to an entry with the
    // length at +0 and a pointer to the payload at +8.
    if (site_id == 0) {
        channel = static_cast<u32>(snapshot->rax);
        entry = snapshot->rbx >= kPointerFloor ? ReadPointer(snapshot->rbx + 0x68) : 0;
    } else {
        channel = ReadValue<unsigned int>(snapshot->rbp - 0x40, 0);
        entry = snapshot->rbp >= kPointerFloor ? ReadPointer(snapshot->rbp - 0x38) : 0;
    }
    if (entry == 0 || !HasMemoryAccess(entry, 16, MemoryProt::Read)) {
        return;
    }
    const u32 length = ReadValue<unsigned int>(entry, 0);
    const u64 payload = ReadPointer(entry + 8);
    TraceNativePacket(false, channel, snapshot->rbx + 0x8, payload, length);
}

// One round of the link thread: look up addresses, then under the lock read datagrams, flush peers
// and gather log lines, then deliver if needed, send and log. `state` belongs to the calling
// thread and carries its timers and receive buffer.
void GamePacketLinkPass(GameLinkPassState& state) {
    const GameLinkIo io = CurrentIo();
    std::vector<std::string> wanted;
    std::vector<std::string> known;
    {
        std::scoped_lock lock(game_link.lock);
        wanted.assign(game_link.address_wanted.begin(), game_link.address_wanted.end());
        for (const auto& [name, address] : game_link.addresses) {
            known.push_back(name);
        }
    }
    RefreshMemberAddresses(state, io, wanted, known, SteadyMilliseconds());

    std::vector<OutgoingDatagram> datagrams;
    std::vector<std::string> lines;
    s64 now = 0;
    {
        std::scoped_lock lock(game_link.lock);
        FillOwnIdLocked();
        now = SteadyMilliseconds();
        if (state.last_statistics == 0) {
            state.last_statistics = now;
        }
        for (std::size_t i = 0; i < kDatagramsPerPass && io.receive != nullptr; ++i) {
            u32 address = 0;
            u16 port = 0;
            const s32 received =
                io.receive(state.buffer.data(), static_cast<u32>(state.buffer.size()), &address, &port);
            // Covers an empty queue and errors as well as a datagram too short for magic and type;
            // any of them ends the reading for this pass.
            if (received < 5) {
                break;
            }
            const std::span<const u8> bytes(state.buffer.data(), static_cast<std::size_t>(received));
            // A datagram of another kind is passed over without ending the loop, so those behind
            // it are still read.
            if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0 || bytes[4] != kDatagramType) {
                continue;
            }
            const std::optional<GameFrame> frame = QuillmoorCoop::DecodeGameFrame(bytes.subspan(5));
            if (!frame || frame->sender.empty() || game_link.own_id.empty()) {
                continue;
            }
            // Only a member whose known address sent it; before its lookup its
            // frames are dropped (the sender resends what was reliable).
            const auto known_address = game_link.addresses.find(frame->sender);
            if (known_address == game_link.addresses.end() ||
                !(known_address->second == MemberAddress{address, port}) ||
                !HasRoomFor(game_link.peers, frame->sender)) {
                continue;
            }
            // One frame may yield no payload or several, and they are queued in the order the peer
            // returns them.
            for (std::vector<u8>& payload : GameLinkPeerOf(frame->sender).Receive(*frame, now)) {
                u32 channel = 0;
                if (payload.size() >= 4) {
                    std::memcpy(&channel, payload.data(), 4);
                }
                if (payload.size() < kSmallestPacket || channel > kHighestChannel) {
                    ++game_link.bad_payloads;
                } else if (game_link.inbound.size() >= kGameLinkInbound) {
                    ++game_link.expired;
                } else {
                    game_link.inbound.push_back({frame->sender, channel >= kHighChannels, std::move(payload), now});
                }
            }
        }
        for (auto& [name, peer] : game_link.peers) {
            const auto address = game_link.addresses.find(name);
            if (address == game_link.addresses.end()) {
                // Without an address the peer isn't flushed, so its packets stay queued in it
                // while the lookup is asked for.
                NoteWantedLocked(name);
                continue;
            }
            for (const GameFrame& frame : peer.Flush(now)) {
                datagrams.push_back({Datagram(frame), address->second});
            }
            bool& noted = game_link.silence_noted[name];
            if (peer.Heard()) {
                const s64 silence = now - peer.LastHeardMs();
                // The flag allows one line for each silence; without it every pass would log
                // again. A peer last heard at 10000 is reported at 13001, and once more when it is
                // heard again.
                if (silence >= kSilentAfterMs && !noted) {
                    noted = true;
                    lines.push_back(fmt::format("nothing from {} for {} ms", name, silence));
                } else if (silence < kSilentAfterMs && noted) {
                    noted = false;
                    lines.push_back(fmt::format("{} heard again", name));
                }
            }
        }
        if (now - state.last_statistics >= kStatisticsMs) {
            // The counters are totals since the start, not per 10 s, because nothing sets them
            // back here.
            std::string line = fmt::format("{} packets taken from the game, {} handed to it, {} dropped (no member), "
                                           "{} dropped by larkNet, {} for no member id;",
                                           game_link.taken, game_link.handed, game_link.expired,
                                           game_link.bad_payloads, game_link.no_member_id);
            for (const auto& [name, peer] : game_link.peers) {
                line += fmt::format(" {}: {} unacked, {} resends, {} late dropped;", name, peer.InFlight(),
                                    peer.Resends(), peer.StaleDrops());
            }
            lines.push_back(std::move(line));
            state.last_statistics = now;
        }
    }
    // Takes over when the hook hasn't run for 300 ms: last run at 1000, delivery from here at
    // 1300. This thread may wait for the mutex, and the link's lock was let go above, which keeps
    // the order of the two.
    if (now - net_sync_updated_ms.load(std::memory_order_relaxed) >= kLinkDeliversAfterMs) {
        std::scoped_lock deliver(deliver_mutex);
        DeliverGamePackets();
    }
    for (const OutgoingDatagram& datagram : datagrams) {
        if (io.send != nullptr) {
            io.send(datagram.bytes.data(), static_cast<u32>(datagram.bytes.size()), datagram.to.address,
                    datagram.to.port);
        }
    }
    for (const std::string& line : lines) {
        LOG_INFO("Debug", "Quillmoor game packet link: {}", line);
        Trace("glink", {{"what", line}});
    }
}

void RunGamePacketLink() {
    // The game's receive function is guest code: it needs this thread's GS base.
    runtime_thread_attach_host("qm:game_link");
    Platform::SetCurrentThreadName(Platform::FitThreadName(kGameLinkThreadName));
    GameLinkPassState state;
    state.last_statistics = SteadyMilliseconds();
    const LinkThread& link_thread = TheLinkThread();
    // Looked at between passes only, so a stop waits for the pass under way and its 4 ms sleep.
    while (!link_thread.stop.load(std::memory_order_acquire)) {
        GamePacketLinkPass(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

void StartGamePacketLink(u32 instance) {
    // A second call does nothing, even with another instance number.
    std::call_once(g_link_started, [instance] {
        {
            std::scoped_lock lock(game_link.lock);
            // Set before the thread exists, because peers take the instance when they are made and
            // keep it.
            game_link.instance = instance;
        }
        // What the thread's passes use beyond the link is made first, so that
        // it is destroyed only after the exit handler below has stopped them.
        Common::Log::ShouldLog(Common::Log::Level::Info);
        CoopTraceOn();
        LinkThread& link_thread = TheLinkThread();
        std::scoped_lock lock(link_thread.lock);
        link_thread.thread = std::thread(RunGamePacketLink);
        std::atexit(StopGamePacketLinkAtExit);
    });
}

void StopGamePacketLink() {
    LinkThread& link_thread = TheLinkThread();
    {
        std::scoped_lock lock(link_thread.lock);
        // Set before the join, which would otherwise never return. A later call finds no thread
        // left to join and just empties the tables again.
        link_thread.stop.store(true, std::memory_order_release);
        if (link_thread.thread.joinable()) {
            // An exit from inside a pass cannot wait for its own thread.
            if (link_thread.thread.get_id() == std::this_thread::get_id()) {
                link_thread.thread.detach();
            } else {
                link_thread.thread.join();
            }
        }
    }
    std::deque<InboundGamePacket> inbound;
    std::map<std::string, QuillmoorCoop::GameLinkPeer> peers;
    {
        // Not deliver_mutex: the exit may come from a thread that holds it.
        std::scoped_lock lock(game_link.lock);
        // Swapped into locals that outlive the lock, so the packets and peers are destroyed after
        // it is released and a hook waiting for it isn't held up.
        inbound.swap(game_link.inbound);
        peers.swap(game_link.peers);
        game_link.silence_noted.clear();
        game_link.addresses.clear();
        game_link.address_wanted.clear();
    }
}

} // namespace Core::Quillmoor::Coop
