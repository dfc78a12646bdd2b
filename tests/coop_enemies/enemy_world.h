#pragma once

// The game's character table for the enemy tests, on top of the synthetic
// world: a character manager (in place of the world's player manager, whose
// fields it keeps) with blocks of character slots, the ownership table that
// doubles as the enemy sync record, and the map pieces that give the entity
// ids. A fake session over the online service scripts the enemy owner list,
// the host's peer and the peer frames, and keeps the party's log in a real
// `WorldLogHost`, so a proposed kill comes back as the party's; it records
// the vitals posted and the map wipes told, and scripts the death mode, the
// host rules and the invader in this world.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/coop/world_log_host.h"
#include "model/party/host_rules.h"
#include "model/rules/vitals_text.h"

namespace EnemyTest {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

class EnemyWorld {
public:
    /// A manager of `blocks` blocks of `slots` slots each.
    EnemyWorld(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world, u32 blocks = 2, u32 slots = 64);

    /// A character in the next free slot: its handle, entity handle, HP and position.
    u64 AddCharacter(u32 handle, u32 entity, s32 hp = 500, std::array<float, 3> position = {0, 0, 0});
    /// Puts a character (for example the local player) into the next free slot.
    void AddExisting(u64 character);
    void MakeBoss(u64 character);
    void SetDeathFlags(u64 character, u8 flags);
    void SetHp(u64 character, s32 hp);
    void MoveTo(u64 character, std::array<float, 3> position);
    /// The map piece entry that names the character's entity id.
    void NameEntity(u64 character, u32 entity_id);

    u64 word_address(u32 entity) const;
    u16 Word(u32 entity) const;
    void SetWord(u32 entity, u16 word);

    u64 manager() const { return manager_; }
    u64 table() const { return table_; }
    float Period(u64 offset) const;

private:
    CoopGame::SyntheticWorld& world_;
    u64 manager_ = 0;
    u64 blocks_ = 0;
    u32 block_count_ = 0;
    u32 slot_count_ = 0;
    u32 used_ = 0;
    u64 table_ = 0;
    std::vector<u64> word_blocks_;
    u64 piece_ = 0;
    u32 piece_entries_ = 0;
    std::map<u64, u32> slot_codes_;
};

/// The session over the online service, scripted by the test; the party's
/// log is a real host log.
class FakeServerWorld : public Core::Quillmoor::Coop::ServerWorld {
public:
    struct TickCall {
        std::map<u32, std::set<u32>> standing;
        bool propose = false;
    };

    Core::Quillmoor::Coop::ServerWorldKills Tick(const std::map<u32, std::set<u32>>& standing, bool propose,
                                                 s64 now_ms) override;
    std::vector<Core::Quillmoor::EnemyOwnerEntry> EnemyOwners(s64) override { return owners; }
    void ReturnPoint(s32 lamp, u32 map) override { return_points.emplace_back(lamp, map); }
    std::vector<Core::Quillmoor::Coop::PeerFrame> TakePeerFrames() override { return std::exchange(frames, {}); }
    bool TakeNews() override { return std::exchange(news, false); }
    void SendHello() override { ++hellos; }
    void TickPortraits() override { ++portraits; }
    void ForgetEnemyPlaces() override { ++places_forgotten; }
    std::optional<Core::Quillmoor::Coop::PeerAddress> HostPeer() override { return host_peer; }
    std::optional<u32> HostMap() override { return host_map; }
    void PostVitals(const Core::Quillmoor::MemberVitals& vitals,
                    std::span<const Core::Quillmoor::ReviveHitTotal> totals) override {
        posted_vitals.push_back({vitals, {totals.begin(), totals.end()}});
    }
    s32 TeamDeathMode() override { return death_mode; }
    Core::Quillmoor::HostRules ActiveHostRules() override { return host_rules; }
    std::string InvaderInWorld() override { return invader; }
    void MapWipe(u32 map) override { map_wipes.push_back(map); }
    /// This member's HP reports go into the party's log under its name.
    void PostHp(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force) override;
    QuillmoorCoop::WorldLogHpTable HpReports() override { return log.hp_reports; }
    void PostEnemyHit(u32 map, u32 handle, s32 hp, s32 max_hp) override {
        posted_hits.push_back({map, handle, hp, max_hp, member});
    }
    std::vector<Core::Quillmoor::Coop::EnemyHitNews> TakeHitNews() override { return std::exchange(hit_news, {}); }
    /// The host's shown report goes into the party's log.
    void PostShown(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) override;
    /// The party's log's shown report; `shown_override` stands in for it when set.
    std::optional<QuillmoorCoop::WorldLogShown> Shown() override;
    /// The enemy places this member sends, in order.
    void PostEnemyPlaces(u32 map, std::span<const Core::Quillmoor::EnemyPlace> places) override {
        posted_places.emplace_back(map, std::vector<Core::Quillmoor::EnemyPlace>(places.begin(), places.end()));
    }
    /// The places `heard_places` holds for the map (as the stream filed them).
    std::vector<Core::Quillmoor::EnemyPlace> HeardPlaces(u32 map) override {
        const auto found = heard_places.find(map);
        return found == heard_places.end() ? std::vector<Core::Quillmoor::EnemyPlace>{} : found->second;
    }
    void DropHeardPlaces(u32 map) override {
        heard_places.erase(map);
        dropped_places.push_back(map);
    }
    /// Another member's HP report, as the party's log takes it.
    void OtherHp(const std::string& name, u32 map, u64 source, std::vector<QuillmoorCoop::EnemyHp> enemies);

    QuillmoorCoop::WorldLogHost log;
    std::string member = "guest";
    std::vector<TickCall> ticks;
    /// Entries handed over with the next tick, beside those the log made.
    std::vector<QuillmoorCoop::WorldLogEntry> extra_entries;
    bool after_wipe = false;
    QuillmoorCoop::WorldLogReturnPoint return_point;
    std::vector<Core::Quillmoor::EnemyOwnerEntry> owners;
    std::vector<std::pair<s32, u32>> return_points;
    std::vector<Core::Quillmoor::Coop::PeerFrame> frames;
    bool news = false;
    int hellos = 0;
    int portraits = 0;
    int places_forgotten = 0;
    std::optional<Core::Quillmoor::Coop::PeerAddress> host_peer;
    std::optional<u32> host_map;
    u32 number = 0;
    /// The vitals this member posted, with their revive totals.
    std::vector<Core::Quillmoor::DirectVitals> posted_vitals;
    s32 death_mode = 0;
    Core::Quillmoor::HostRules host_rules;
    std::string invader;
    std::vector<u32> map_wipes;
    struct PostedHp {
        u32 map = 0;
        QuillmoorCoop::EnemyHpReport report;
        bool force = false;
    };
    std::vector<PostedHp> posted_hp;
    std::vector<Core::Quillmoor::Coop::EnemyHitNews> posted_hits;
    std::vector<Core::Quillmoor::Coop::EnemyHitNews> hit_news;
    std::map<std::string, u32> hp_numbers;
    std::vector<std::pair<u32, std::vector<QuillmoorCoop::CharacterShown>>> posted_shown;
    std::optional<QuillmoorCoop::WorldLogShown> shown_override;
    std::vector<std::pair<u32, std::vector<Core::Quillmoor::EnemyPlace>>> posted_places;
    std::map<u32, std::vector<Core::Quillmoor::EnemyPlace>> heard_places;
    std::vector<u32> dropped_places;
};

} // namespace EnemyTest
