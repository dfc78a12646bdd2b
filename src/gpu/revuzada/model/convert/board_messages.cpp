/*
 * Copies data field by field between protobuf messages and the plain records of the co-op rules,
 * in both directions. Lists keep their order, and positions pass through one shared pair of
 * helpers. Besides copying, the code clamps a vital on reading, floors an enemy's HP on sending
 * and caps enemy places both ways. No state is kept between calls, and the readers return records
 * that own their data.
 */
#include "model/convert/board_messages.h"

#include <algorithm>
#include <utility>

#include "model/rules/vitals_text.h"

namespace QuillmoorCoop {

namespace {

using namespace Core::Quillmoor;

Vital VitalOf(u32 value) {
    // Clamped before the cast, so a number above the last known vital, say 9, becomes Spectate
    // rather than an enum value that no rule handles.
    return static_cast<Vital>(std::min<u32>(value, static_cast<u32>(Vital::Spectate)));
}

EnemyPlace PlaceOf(const qmcoop::EnemyPlace& place) {
    // An absent position submessage reads as protobuf's default instance, which gives (0, 0, 0)
    // here.
    return {place.enemy(), PositionOf(place.position()), place.facing(), place.fighting()};
}

} // namespace

std::array<float, 3> PositionOf(const qmcoop::Position& position) {
    return {position.x(), position.y(), position.z()};
}

void SetPosition(qmcoop::Position* out, const std::array<float, 3>& position) {
    out->set_x(position[0]);
    out->set_y(position[1]);
    out->set_z(position[2]);
}

std::vector<MemberMap> MapBoardOf(const qmcoop::MapBoard& board) {
    std::vector<MemberMap> rows;
    rows.reserve(static_cast<std::size_t>(board.entries_size()));
    for (const auto& entry : board.entries()) {
        // Braced values are matched to the record's members by position, here and in the other
        // readers; reordering the members of a record means reordering these lists too.
        rows.push_back({entry.member(), entry.map()});
    }
    return rows;
}

qmcoop::Rest ToRest(s32 lamp, const std::optional<std::array<float, 3>>& position) {
    qmcoop::Rest rest;
    rest.set_lamp(lamp);
    // Merely calling mutable_position marks the field present, even if all coordinates are zero.
    // It must therefore stay inside this test, or a rest without a position would arrive as one at
    // the origin.
    if (position) {
        SetPosition(rest.mutable_position(), *position);
    }
    return rest;
}

std::vector<LampRest> RestBoardOf(const qmcoop::RestBoard& board) {
    std::vector<LampRest> rests;
    rests.reserve(static_cast<std::size_t>(board.entries_size()));
    for (const auto& entry : board.entries()) {
        // PositionOf returns zeros for a missing position, so the last value records whether one
        // was sent. Without it, a rest at the origin and a rest without a position would look the
        // same.
        rests.push_back({entry.member(), entry.lamp(), PositionOf(entry.position()), entry.has_position()});
    }
    return rests;
}

qmcoop::Trophies ToTrophies(std::span<const s32> ids) {
    qmcoop::Trophies trophies;
    trophies.mutable_ids()->Add(ids.begin(), ids.end());
    return trophies;
}

std::vector<s32> TrophiesOf(const qmcoop::Trophies& trophies) {
    return {trophies.ids().begin(), trophies.ids().end()};
}

qmcoop::Echoes ToMessage(std::span<const KillEchoes> kills) {
    // One message entry per kill record, in order; records with the same map are not merged.
    qmcoop::Echoes echoes;
    for (const KillEchoes& kill : kills) {
        qmcoop::EchoKill* message = echoes.add_kills();
        message->set_amount(kill.amount);
        message->set_map(kill.map);
    }
    return echoes;
}

std::vector<KillEchoes> EchoesOf(const qmcoop::Echoes& echoes) {
    std::vector<KillEchoes> kills;
    kills.reserve(static_cast<std::size_t>(echoes.kills_size()));
    for (const qmcoop::EchoKill& kill : echoes.kills()) {
        kills.push_back({kill.amount(), kill.map()});
    }
    return kills;
}

qmcoop::Vitals ToMessage(const MemberVitals& row, std::span<const ReviveHitTotal> revive_hits) {
    qmcoop::Vitals vitals;
    vitals.set_map(row.map);
    vitals.set_vital(static_cast<u32>(row.vital));
    vitals.set_hp(row.hp);
    vitals.set_max_hp(row.max_hp);
    vitals.set_down_number(row.down_number);
    vitals.set_revive_done(row.revive_done);
    vitals.set_revive_needed(row.revive_needed);
    // Written unconditionally, unlike the position of a rest, so posted vitals carry a position
    // even when it is the origin.
    SetPosition(vitals.mutable_position(), row.position);
    // The totals come from a separate list because the row does not hold them. Each one names its
    // target and that target's down number along with the amount.
    for (const ReviveHitTotal& total : revive_hits) {
        qmcoop::ReviveHit* hit = vitals.add_revive_hits();
        hit->set_target(total.target);
        hit->set_down_number(total.down_number);
        hit->set_amount(total.amount);
    }
    vitals.set_board_a(row.board_a);
    vitals.set_vials(row.vials);
    vitals.set_bullets(row.bullets);
    vitals.set_level(row.level);
    vitals.set_boss_fight(row.boss_fight);
    vitals.set_death_resets(row.death_resets);
    vitals.set_board_b(row.board_b);
    vitals.mutable_boss_claims()->Add(row.boss_claims.begin(), row.boss_claims.end());
    return vitals;
}

// The member name comes from the caller because the board keeps it beside the vitals, not inside
// them. It is taken by value and moved into the row. The fields that only the board knows keep
// their defaults here, and VitalsBoardOf sets them afterwards.
MemberVitals VitalsOf(const qmcoop::Vitals& vitals, std::string member) {
    MemberVitals row;
    row.member = std::move(member);
    row.map = vitals.map();
    row.vital = VitalOf(vitals.vital());
    row.hp = vitals.hp();
    row.max_hp = vitals.max_hp();
    row.down_number = vitals.down_number();
    row.revive_done = vitals.revive_done();
    row.revive_needed = vitals.revive_needed();
    row.position = PositionOf(vitals.position());
    row.board_a = vitals.board_a();
    row.vials = vitals.vials();
    row.bullets = vitals.bullets();
    row.level = vitals.level();
    row.boss_fight = vitals.boss_fight();
    row.death_resets = vitals.death_resets();
    row.board_b = vitals.board_b();
    row.boss_claims.assign(vitals.boss_claims().begin(), vitals.boss_claims().end());
    return row;
}

VitalsBoard VitalsBoardOf(const qmcoop::VitalsBoard& board) {
    VitalsBoard out;
    out.rows.reserve(static_cast<std::size_t>(board.members_size()));
    for (const auto& member : board.members()) {
        // The posted part is read first, then the two values below are added from the board entry,
        // since VitalsOf does not see them.
        MemberVitals row = VitalsOf(member.vitals(), member.member());
        row.revive_received = member.revive_received();
        row.hostile = member.hostile();
        out.rows.push_back(std::move(row));
    }
    out.wipes.reserve(static_cast<std::size_t>(board.wipes_size()));
    for (const auto& wipe : board.wipes()) {
        // The inner braces copy the names through an iterator pair, so the wipe does not depend on
        // the message's lifetime.
        out.wipes.push_back({wipe.number(), wipe.tag(), {wipe.members().begin(), wipe.members().end()}});
    }
    return out;
}

const PartyWipe* WipeOf(const VitalsBoard& board, std::string_view member) {
    return FindWipe(board, member);
}

std::vector<EnemyOwnerEntry> EnemyOwnersOf(const qmcoop::EnemyOwners& owners) {
    std::vector<EnemyOwnerEntry> list;
    list.reserve(static_cast<std::size_t>(owners.owners_size()));
    for (const qmcoop::EnemyOwner& owner : owners.owners()) {
        // The epoch stays with its owner entry; entries for the same map are neither merged nor
        // compared here.
        list.push_back({owner.map(), owner.member(), owner.epoch()});
    }
    return list;
}

qmcoop::EnemyHit ToMessage(const EnemyHitReport& hit) {
    qmcoop::EnemyHit message;
    message.set_map(hit.map);
    message.set_enemy(hit.enemy);
    // A blow that takes more than the enemy had left can give a negative number: -37 is sent as 0.
    message.set_hp_left(std::max(hit.hp_left, 0));
    message.set_max_hp(hit.max_hp);
    return message;
}

EnemyHitReport EnemyHitOf(const qmcoop::EnemyHit& hit) {
    // The HP is taken as received; the floor at 0 is applied only when sending. Map and enemy
    // share a type, so swapping them would still compile.
    return {hit.map(), hit.enemy(), hit.hp_left(), hit.max_hp(), hit.member()};
}

qmcoop::EnemyPlaces ToMessage(u32 map, std::span<const EnemyPlace> places) {
    qmcoop::EnemyPlaces message;
    message.set_map(map);
    // span::first requires a count no larger than the span, hence the min: 70 places send the
    // first 64, and 10 places send all 10.
    for (const EnemyPlace& place : places.first(std::min(places.size(), kMostEnemyPlaces))) {
        qmcoop::EnemyPlace* out = message.add_places();
        out->set_enemy(place.enemy);
        SetPosition(out->mutable_position(), place.position);
        out->set_facing(place.facing);
        out->set_fighting(place.fighting);
    }
    return message;
}

EnemyPlacesReport EnemyPlacesOf(const qmcoop::EnemyPlaces& places) {
    EnemyPlacesReport report{places.map(), {}, places.member()};
    // The count is capped before the reserve, so an oversized message costs no more than
    // kMostEnemyPlaces records.
    const std::size_t kept = std::min(static_cast<std::size_t>(places.places_size()), kMostEnemyPlaces);
    report.places.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        report.places.push_back(PlaceOf(places.places(static_cast<int>(i))));
    }
    return report;
}

Core::Quillmoor::ResumePoint ResumeAtOf(const qmcoop::ResumeAt& resume) {
    const std::array<float, 3> position = PositionOf(resume.position());
    // A message without a position yields the origin, and the returned point does not show the
    // difference.
    return {resume.map(), position[0], position[1], position[2], 0};
}

} // namespace QuillmoorCoop
