/*
 * Builds a small game image with a session object and member records for link tests to drive, and
 * keeps what the game's receive entry is handed. The constructor patches that entry to jump into a
 * recording function, which copies each payload into one process-wide list under a mutex. Member
 * makes the records, Connect hangs them on the session's circular list, and Deliveries returns a
 * copy of what arrived. That list outlives each world, so ClearDeliveries has to run before a test
 * that counts from zero.
 */
#include "coop_link/link_world.h"

#include <cstring>
#include <mutex>

#include "emulator/core/session/quillmoor_game_link.h"

namespace CoopLink {

namespace Coop = Core::Quillmoor::Coop;

namespace {

std::mutex g_deliveries_mutex;
std::vector<Delivery> g_deliveries;

void RecordDelivery(std::uint64_t connection, std::uint32_t high_channel, std::uint64_t payload,
                    std::uint32_t length) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload);
    std::scoped_lock lock(g_deliveries_mutex);
    // The payload is copied here, so a delivery stays readable after the caller reuses its buffer.
    g_deliveries.push_back({connection, high_channel, std::vector<std::uint8_t>(bytes, bytes + length)});
}

} // namespace

LinkWorld::LinkWorld()
    : game_(std::make_unique<CoopGame::MappedGame>()),
      world_(std::make_unique<CoopGame::SyntheticWorld>(*game_, 1)) {
    // The receive function: movabs rax, RecordDelivery; jmp rax.
    std::uint8_t* at = game_->at(Coop::kGameReceiveOffset);
    const auto target = reinterpret_cast<std::uint64_t>(&RecordDelivery);
    // The eight address bytes fill offsets 2 to 9, so the jump starts at 10. Being a jump, it
    // leaves the argument registers and the return address alone, and RecordDelivery returns
    // straight to the caller.
    at[0] = 0x48;
    at[1] = 0xB8;
    std::memcpy(at + 2, &target, 8);
    at[10] = 0xFF;
    at[11] = 0xE0;
    head_ = world_->Allocate(0x20);
    // An empty circle is a head that points to itself; Connect's walk stops when it meets the head
    // again.
    world_->Put(head_, head_);
    session_ = world_->Allocate(0x100);
    world_->Put(session_ + Coop::kConnectionListOffset, head_);
    SetSession(true);
}

LinkWorld::~LinkWorld() {
    SetSession(false);
}

std::uint64_t LinkWorld::Member(const std::string& online_id) {
    // A repeated id gets its first pointer back, so sends and connections share one record.
    auto it = records_.find(online_id);
    if (it == records_.end()) {
        const std::uint64_t record = world_->Allocate(0x60);
        std::memcpy(reinterpret_cast<void*>(record + Coop::kMemberIdOffset), online_id.c_str(),
                    online_id.size() + 1);
        const std::uint64_t pointer = world_->Allocate(8);
        world_->Put(pointer, record);
        it = records_.emplace(online_id, pointer).first;
    }
    return it->second;
}

void LinkWorld::SetSession(bool present) {
    world_->Put(game_->base() + Coop::kSessionObjectOffset, present ? session_ : std::uint64_t{0});
}

std::uint64_t LinkWorld::Connect(const std::string& online_id) {
    // Member returns the address of a pointer, so one read gives the record itself.
    const std::uint64_t record = world_->Get<std::uint64_t>(Member(online_id));
    const std::uint64_t connection = world_->Allocate(0x20);
    world_->Put(connection + 0x8, record);
    const std::uint64_t node = world_->Allocate(0x20);
    world_->Put(node + 0x10, connection);
    // Appended behind the last node of the circle.
    std::uint64_t last = head_;
    while (world_->Get<std::uint64_t>(last) != head_) {
        last = world_->Get<std::uint64_t>(last);
    }
    world_->Put(node, head_);
    world_->Put(last, node);
    return connection;
}

std::uint64_t LinkWorld::Bytes(const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t address = world_->Allocate(bytes.size() + 16);
    std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
    return address;
}

std::vector<Delivery> LinkWorld::Deliveries() {
    std::scoped_lock lock(g_deliveries_mutex);
    return g_deliveries;
}

void LinkWorld::ClearDeliveries() {
    std::scoped_lock lock(g_deliveries_mutex);
    g_deliveries.clear();
}

std::vector<std::uint8_t> GamePacket(std::uint32_t channel, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> packet(8 + payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(packet.data(), &channel, 4);
    std::memcpy(packet.data() + 4, &length, 4);
    std::memcpy(packet.data() + 8, payload.data(), payload.size());
    return packet;
}

void ClearGameLink() {
    std::scoped_lock lock(Coop::game_link.lock);
    Coop::GameLink& link = Coop::game_link;
    link.own_id.clear();
    link.peers.clear();
    link.inbound.clear();
    link.silence_noted.clear();
    link.addresses.clear();
    link.address_wanted.clear();
    link.taken = link.no_member_id = link.bad_payloads = link.handed = link.expired = 0;
}

} // namespace CoopLink
