#pragma once

// Readers and builders between the server world's board, vitals, enemy and
// resume messages and the co-op rules' records. Readers never fail: what a
// message lacks reads as zero or empty. Fields named `member` in the messages a
// member sends are left empty; the server world fills them in.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/rules/board_records.h"
#include "model/rules/enemy_records.h"
#include "model/rules/resume_point.h"
#include "model/rules/vitals.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

/// Most enemy places one `EnemyPlaces` carries; a reader keeps the first ones.
inline constexpr std::size_t kMostEnemyPlaces = 64;

std::array<float, 3> PositionOf(const qmcoop::Position& position);
void SetPosition(qmcoop::Position* out, const std::array<float, 3>& position);

// ---- boards ----------------------------------------------------------------------

/// The map board's rows in message order.
std::vector<Core::Quillmoor::MemberMap> MapBoardOf(const qmcoop::MapBoard& board);

/// This member's rest: lamp 0 when it does not rest (and so not written); the
/// position only when the rest has a joinable one.
qmcoop::Rest ToRest(s32 lamp, const std::optional<std::array<float, 3>>& position);
/// A present position, (0, 0, 0) included, is a position.
std::vector<Core::Quillmoor::LampRest> RestBoardOf(const qmcoop::RestBoard& board);

qmcoop::Trophies ToTrophies(std::span<const s32> ids);
std::vector<s32> TrophiesOf(const qmcoop::Trophies& trophies);

qmcoop::Echoes ToMessage(std::span<const Core::Quillmoor::KillEchoes> kills);
std::vector<Core::Quillmoor::KillEchoes> EchoesOf(const qmcoop::Echoes& echoes);

// ---- vitals ----------------------------------------------------------------------

/// This member's row with the revive hit totals of party death. The row's own
/// member, revive_received and hostile mark are the board's, not posted.
qmcoop::Vitals ToMessage(const Core::Quillmoor::MemberVitals& row,
                         std::span<const Core::Quillmoor::ReviveHitTotal> revive_hits);
/// A row of `member` from posted vitals: the vital clamped to 4; the revive hits
/// (field 9) are not read.
Core::Quillmoor::MemberVitals VitalsOf(const qmcoop::Vitals& vitals, std::string member);
/// Every row in board order, the hostile ones marked and kept, with the wipes.
Core::Quillmoor::VitalsBoard VitalsBoardOf(const qmcoop::VitalsBoard& board);
/// The first wipe in board order that names the member exactly; none for an
/// empty member.
const Core::Quillmoor::PartyWipe* WipeOf(const Core::Quillmoor::VitalsBoard& board,
                                         std::string_view member);

// ---- enemies ---------------------------------------------------------------------

std::vector<Core::Quillmoor::EnemyOwnerEntry> EnemyOwnersOf(const qmcoop::EnemyOwners& owners);

/// One hit this member's player landed, or one the server world passed on.
struct EnemyHitReport {
    u32 map = 0;
    u32 enemy = 0;
    s32 hp_left = 0;
    s32 max_hp = 0;
    std::string member; ///< the sender, in a hit passed on

    bool operator==(const EnemyHitReport&) const = default;
};

/// The HP left is never below 0 (and 0 is not written).
qmcoop::EnemyHit ToMessage(const EnemyHitReport& hit);
EnemyHitReport EnemyHitOf(const qmcoop::EnemyHit& hit);

struct EnemyPlacesReport {
    u32 map = 0;
    std::vector<Core::Quillmoor::EnemyPlace> places;
    std::string member;

    bool operator==(const EnemyPlacesReport&) const = default;
};

/// At most the first kMostEnemyPlaces places.
qmcoop::EnemyPlaces ToMessage(u32 map, std::span<const Core::Quillmoor::EnemyPlace> places);
/// The first kMostEnemyPlaces places of the message.
EnemyPlacesReport EnemyPlacesOf(const qmcoop::EnemyPlaces& places);

// ---- resume ----------------------------------------------------------------------

/// Where the member last was in the team's world; no flag count is carried.
Core::Quillmoor::ResumePoint ResumeAtOf(const qmcoop::ResumeAt& resume);

} // namespace QuillmoorCoop
