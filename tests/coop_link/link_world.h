#pragma once

// A game for the packet link: the synthetic image with its receive function
// (+0x1790C20) recording what it is handed, a session object in guest memory
// whose connection list holds the members given, and member records that the
// game's send passes (a pointer to a pointer to the record).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coop_game/synthetic_world.h"

namespace CoopLink {

struct Delivery {
    std::uint64_t connection = 0;
    std::uint32_t high_channel = 0;
    std::vector<std::uint8_t> payload;
};

class LinkWorld {
public:
    LinkWorld();
    ~LinkWorld();

    /// A member record with this online id; returns the guest address of a
    /// pointer to it, as the game's send passes it.
    std::uint64_t Member(const std::string& online_id);
    /// Puts a session object in place (or takes it away).
    void SetSession(bool present);
    /// Adds a connection of this member to the session's list; returns it.
    std::uint64_t Connect(const std::string& online_id);
    /// Guest memory holding these bytes.
    std::uint64_t Bytes(const std::vector<std::uint8_t>& bytes);

    /// What the game's receive function was handed so far, in order.
    static std::vector<Delivery> Deliveries();
    static void ClearDeliveries();

    CoopGame::SyntheticWorld& world() { return *world_; }
    std::uint64_t base() const { return game_->base(); }

private:
    std::unique_ptr<CoopGame::MappedGame> game_;
    std::unique_ptr<CoopGame::SyntheticWorld> world_;
    std::map<std::string, std::uint64_t> records_;
    std::uint64_t session_ = 0;
    std::uint64_t head_ = 0;
};

/// A game packet: channel, length, payload.
std::vector<std::uint8_t> GamePacket(std::uint32_t channel, const std::vector<std::uint8_t>& payload);

/// Puts the process's link back to empty (peers, queues, tables, counters).
void ClearGameLink();

} // namespace CoopLink
