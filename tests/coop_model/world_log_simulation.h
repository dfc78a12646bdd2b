#pragma once

// One host and two members over an in-memory channel that drops, duplicates
// and reorders frames. The host's game changes kills, shown characters, map
// state, HP reports and the return point, resets maps and starts new logs
// (some after a party wipe); the host's process restarts with a new run word,
// and so does each member's. The members propose kills, flags and HP, and hold
// them back after a wipe. After a quiet phase every member's world, its flags
// included, must equal the host's, the host must hold every member's kills and
// HP report, and every entry a member applied must be the host's.
//
// Seeded: the seed is printed, and QM_WORLD_LOG_SEED=<n> reruns one seed.

#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/flag_outbox.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_host.h"
#include "model/coop/world_log_member.h"
#include "model/coop/world_log_snapshot_frames.h"
#include "model/rules/coop_frame.h"

namespace QuillmoorCoopTest {

using namespace QuillmoorCoop;
using Core::Quillmoor::DecodeCoopFrame;
using Core::Quillmoor::EncodeCoopFrame;

constexpr s64 kTickMs = 100;
constexpr int kActiveTicks = 800;
constexpr int kMostQuietTicks = 4000;
constexpr std::array<u32, 3> kMaps{0x0A000000, 0x18000000, 0x18010000};

class Random {
public:
    explicit Random(u64 seed) : engine_{seed} {}
    u64 Next() { return engine_(); }
    u32 Below(u32 n) { return static_cast<u32>(engine_() % n); }
    bool Chance(u32 percent) { return Below(100) < percent; }

private:
    std::mt19937_64 engine_;
};

// Frames for one destination wait a random number of ticks, so that they
// arrive reordered; some are dropped and some are delivered twice. Each frame
// keeps the name of its sender, as the transport reports it.
class LossyChannel {
public:
    struct Delivery {
        std::string from;
        std::vector<u8> frame;
    };

    explicit LossyChannel(Random& random) : random_{random} {}

    void Send(const std::string& from, const std::string& to, std::vector<u8> frame) {
        ++sent_;
        Mix(frame);
        if (random_.Chance(20)) {
            return;
        }
        const int copies = random_.Chance(10) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            queued_[to].push_back({tick_ + random_.Below(4), {from, frame}});
        }
    }

    std::vector<Delivery> Receive(const std::string& to) {
        std::vector<Delivery> due;
        auto& queue = queued_[to];
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->first <= tick_) {
                due.push_back(std::move(it->second));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t i = due.size(); i > 1; --i) {
            std::swap(due[i - 1], due[random_.Below(static_cast<u32>(i))]);
        }
        return due;
    }

    void Tick() { ++tick_; }
    u64 Digest() const { return digest_; }
    u64 Sent() const { return sent_; }

private:
    void Mix(const std::vector<u8>& frame) {
        for (const u8 byte : frame) {
            digest_ = (digest_ ^ byte) * 0x100000001B3ull;
        }
    }

    Random& random_;
    u64 tick_ = 0;
    u64 sent_ = 0;
    u64 digest_ = 0xCBF29CE484222325ull;
    std::map<std::string, std::vector<std::pair<u64, Delivery>>> queued_;
};

template <typename Record>
std::vector<u8> Frame(WorldLogFrame type, const Record& record, std::vector<u8> (*encode)(const Record&)) {
    return EncodeCoopFrame(static_cast<u8>(type), encode(record));
}

inline const std::vector<std::string> kMemberIds{"m1", "m2"};
inline const std::string kHostId = "host-online-id";

// A member that has no base in the host's current log yet.
constexpr u64 kNotBased = ~u64{0};

struct Simulation {
    explicit Simulation(u64 seed) : random{seed}, channel{random} {}

    // ---- host -------------------------------------------------------------------------
    struct HostGame {
        u32 run = 0;
        u32 counter = 0;
        std::map<u32, u8> characters;
        u32 shown_map = kMaps[0];
        std::vector<u8> state = std::vector<u8>(kMapStateBytes);
        u32 state_map = kMaps[0];
        WorldLogReturnPoint return_point;
        WorldLogKills kills;
        u32 kill_number = 0;
        u32 hp_number = 0;
    };

    void Record(const std::vector<WorldLogEntry>& entries) {
        for (const WorldLogEntry& e : entries) {
            made[{e.epoch, e.sequence}] = e;
            if (e.kind == WorldLogKind::FlagOn || e.kind == WorldLogKind::FlagOff) {
                host_flags[static_cast<s32>(e.a)] = e;
            }
        }
        outgoing.insert(outgoing.end(), entries.begin(), entries.end());
    }

    std::vector<CharacterShown> ShownList() const {
        std::vector<CharacterShown> list;
        for (const auto& [handle, bits] : game.characters) {
            list.push_back(ShownFromBits(handle, bits));
        }
        return list;
    }

    /// The host's process starts over: a new run word and an empty host, which
    /// the game side feeds again with what its game shows.
    void RestartHost() {
        ++host_restarts;
        outgoing.clear(); // what the old process had not sent is gone with it
        host = WorldLogHost{};
        game.run = static_cast<u32>(random.Next()) | 1;
        game.counter = 0;
        game.kill_number = 0;
        game.hp_number = 0;
        Record(host.Start(WorldLogEpoch(game.run, ++game.counter), false));
        Record(host.Show(game.shown_map, ShownList()));
        Record(host.MapState(game.state_map, game.state));
        Record(host.ReturnPoint(game.return_point.lamp, game.return_point.map));
    }

    void HostGameTick() {
        if (random.Below(400) == 0 || tick == kActiveTicks / 2) {
            HostSends();
            RestartHost();
        }
        if (random.Chance(2)) {
            HostSends(); // a batch carries the entries of one epoch
            Record(host.Start(WorldLogEpoch(game.run, ++game.counter), random.Chance(30)));
        }
        if (random.Chance(15)) {
            game.shown_map = kMaps[random.Below(2)];
            for (int i = 0; i < 3; ++i) {
                game.characters[0x100 + random.Below(30)] = static_cast<u8>(random.Below(32));
            }
            if (random.Chance(30) && !game.characters.empty()) {
                game.characters.erase(game.characters.begin());
            }
            Record(host.Show(game.shown_map, ShownList()));
        }
        if (random.Chance(15)) {
            if (random.Chance(10)) {
                game.state_map = kMaps[random.Below(3)];
            }
            for (int i = 0; i < 4; ++i) {
                const u32 bit = random.Below(kMapStateBits);
                game.state[bit / 8] ^= static_cast<u8>(0x80 >> (bit % 8));
            }
            Record(host.MapState(game.state_map, game.state));
        }
        if (random.Chance(5)) {
            const WorldLogReturnPoint point{static_cast<s32>(random.Below(4)), kMaps[random.Below(3)]};
            if (point.lamp > 0) {
                game.return_point = point;
            }
            Record(host.ReturnPoint(point.lamp, point.map));
        }
        if (random.Chance(1)) {
            Record(host.ResetMap(kMaps[random.Below(3)]));
        }
        if (random.Chance(1)) {
            Record(host.Drop(kMemberIds[random.Below(2)]));
        }
        if (random.Chance(10)) {
            ChangeKills(game.kills);
            Record(host.Propose({kHostId, host.epoch, game.run, ++game.kill_number, game.kills}, kHostId)
                       .entries);
        }
        if (random.Chance(8)) {
            WorldLogHpProposal hp{kHostId, host.epoch, game.run, ++game.hp_number,
                                  kMaps[random.Below(3)], 0xF000, RandomEnemies()};
            Record(host.ProposeHp(hp, kHostId).entries);
        }
        if (random.Chance(2)) {
            host.Restore(host.Save());
        }
    }

    // Proposals are taken from the member the channel says sent them.
    void HostTakes(const LossyChannel::Delivery& delivery, s64 now) {
        const auto frame = DecodeCoopFrame(delivery.frame);
        ASSERT_TRUE(frame);
        const std::string& from = delivery.from;
        switch (static_cast<WorldLogFrame>(frame->type)) {
        case WorldLogFrame::Proposal: {
            const auto p = DecodeWorldLogProposal(frame->payload);
            ASSERT_TRUE(p);
            Record(host.Propose(*p, from).entries);
            break;
        }
        case WorldLogFrame::FlagProposal: {
            const auto p = DecodeWorldLogFlagProposal(frame->payload);
            ASSERT_TRUE(p);
            Record(host.ProposeFlags(*p, from, now).entries);
            break;
        }
        case WorldLogFrame::HpProposal: {
            const auto p = DecodeWorldLogHpProposal(frame->payload);
            ASSERT_TRUE(p);
            Record(host.ProposeHp(*p, from).entries);
            break;
        }
        case WorldLogFrame::SnapshotRequest: {
            ASSERT_TRUE(DecodeWorldLogSnapshotRequest(frame->payload));
            SendSnapshot(from);
            break;
        }
        default:
            FAIL() << "host got frame " << int{frame->type};
        }
    }

    void HostSendsTo(const std::string& to, std::vector<u8> frame) {
        channel.Send(kHostId, to, std::move(frame));
    }

    // The five parts in the order the game side sends them.
    void SendSnapshot(const std::string& to) {
        for (const auto& part : host.Snapshot(kHostId)) {
            HostSendsTo(to, Frame(WorldLogFrame::Snapshot, part, &EncodeWorldLogSnapshot));
        }
        for (const auto& part : host.ShownSnapshot(kHostId)) {
            HostSendsTo(to, Frame(WorldLogFrame::ShownSnapshot, part, &EncodeWorldLogShownSnapshot));
        }
        HostSendsTo(to, Frame(WorldLogFrame::MapStateSnapshot, host.MapStateSnapshot(kHostId),
                              &EncodeWorldLogMapStateSnapshot));
        for (const auto& part : host.HpSnapshot(kHostId)) {
            HostSendsTo(to, Frame(WorldLogFrame::HpSnapshot, part, &EncodeWorldLogHpSnapshot));
        }
        HostSendsTo(to, Frame(WorldLogFrame::FlagsSnapshot, host.FlagsSnapshot(kHostId),
                              &EncodeWorldLogFlagsSnapshot));
    }

    void HostSends() {
        for (const auto& batch : BatchWorldLog(kHostId, host.epoch, host.sequence, outgoing)) {
            for (const auto& id : kMemberIds) {
                HostSendsTo(id, Frame(WorldLogFrame::Batch, batch, &EncodeWorldLogBatch));
            }
        }
        outgoing.clear();
    }

    // ---- members ----------------------------------------------------------------------
    struct MemberNode {
        std::string id;
        WorldLogMember log;
        u32 run = 0;
        u32 kill_number = 0;
        u32 hp_number = 0;
        u64 hp_source = 0;
        WorldLogKills kills;
        std::vector<EnemyHp> enemies;
        u32 enemies_map = kMaps[0];
        WorldLogFlagOutbox outbox;
        s64 last_flags = -1000;
        WorldLogWipeHold hold;
        /// The flags as the entries this member carried out set them; they are
        /// the game's and outlive a restart of its process.
        std::map<s32, bool> flags;
        /// The host sequence from which on this member holds every entry of the
        /// current log: 0 when it took the log from sequence 1, the snapshot's
        /// sequence when a snapshot gave it its base.
        u64 based_from = kNotBased;
        /// The flag entries of the followed log that reached this member in a
        /// batch; a snapshot that gives it its base must carry them out too.
        std::set<std::pair<u64, u64>> received_flags;
    };

    /// The member's process starts over: a new run word, a new member log,
    /// outbox and wipe hold, and a game that has killed nothing yet.
    void RestartMember(MemberNode& m) {
        ++member_restarts;
        m.log = WorldLogMember{};
        m.run = static_cast<u32>(random.Next()) | 1;
        m.kill_number = 0;
        m.hp_number = 0;
        m.hp_source = 0;
        m.kills.clear();
        m.enemies.clear();
        m.outbox = WorldLogFlagOutbox{};
        m.last_flags = -1000;
        m.hold = WorldLogWipeHold{};
        m.based_from = kNotBased;
        m.received_flags.clear();
    }

    void ChangeKills(WorldLogKills& kills) {
        const u32 map = kMaps[random.Below(3)];
        const u32 handle = (map >> 16) * 64 + random.Below(24);
        if (random.Chance(70)) {
            kills[map].insert(handle);
        } else if (kills.contains(map) && kills[map].erase(handle) && kills[map].empty()) {
            kills.erase(map);
        }
    }

    std::vector<EnemyHp> RandomEnemies() {
        std::vector<EnemyHp> list;
        const u32 count = random.Below(6);
        for (u32 i = 0; i < count; ++i) {
            list.push_back({0x500 + random.Below(12), static_cast<s32>(random.Below(1000)), 1000});
        }
        return list;
    }

    void MemberSends(MemberNode& m, std::vector<u8> frame) {
        channel.Send(m.id, kHostId, std::move(frame));
    }

    void MemberGameTick(MemberNode& m, s64 now, bool active) {
        if (active && (random.Below(300) == 0 || tick == kActiveTicks / 4)) {
            RestartMember(m);
        }
        if (active && random.Chance(20)) {
            ChangeKills(m.kills);
        }
        if (active && random.Chance(10)) {
            m.enemies = RandomEnemies();
            if (random.Chance(20)) {
                m.enemies_map = kMaps[random.Below(3)];
            }
            if (random.Chance(10) || m.hp_source == 0) {
                // A new source, sometimes with the marker bit of the other merge rule.
                m.hp_source = (u64{random.Below(2)} << 63) | (u64{m.run} << 8) | random.Below(200);
            }
        }
        if (active && random.Chance(10)) {
            const std::vector<std::pair<s32, bool>> change{{static_cast<s32>(random.Below(50)), random.Chance(50)}};
            m.outbox.Add(change, now);
        }
        if (active && random.Below(200) == 0) {
            m.hold.board = now; // a board of the online service's world was seen
        }

        // While the hold after a wipe stands, the member proposes nothing.
        if (m.hold.HoldsProposals(now)) {
            ++held_ticks;
            return;
        }
        // Proposals are repeated every tick, each with a new number: a lost one is
        // replaced by the next, and unchanged content makes no entries.
        const WorldLogProposal kills{m.id, m.log.epoch, m.run, ++m.kill_number, m.kills};
        MemberSends(m, Frame(WorldLogFrame::Proposal, kills, &EncodeWorldLogProposal));
        if (m.hp_source != 0 && !HoldsHpReports(m.hold, false, true, now)) {
            const WorldLogHpProposal hp{m.id, m.log.epoch, m.run, ++m.hp_number,
                                        m.enemies_map, m.hp_source, m.enemies};
            MemberSends(m, Frame(WorldLogFrame::HpProposal, hp, &EncodeWorldLogHpProposal));
        }
        if (m.outbox.added || now - m.last_flags > 499) {
            m.outbox.added = false;
            auto events = m.outbox.Pending(now);
            if (!events.empty()) {
                m.last_flags = now;
                const WorldLogFlagProposal flags{m.id, m.log.epoch, m.run, std::move(events)};
                MemberSends(m, Frame(WorldLogFrame::FlagProposal, flags, &EncodeWorldLogFlagProposal));
            }
        }
    }

    template <typename Record>
    void MemberTakes(MemberNode& m, const std::optional<Record>& record, s64 now) {
        ASSERT_TRUE(record) << m.id << " could not decode a " << typeid(Record).name();
        const bool was_based = m.log.based;
        const WorldLogMember::Step step = m.log.Take(*record, now);
        if (step.new_epoch) {
            m.based_from = kNotBased;
            m.received_flags.clear();
        }
        if constexpr (std::is_same_v<Record, WorldLogBatch>) {
            for (const WorldLogEntry& e : record->entries) {
                if (!step.stale && (e.kind == WorldLogKind::FlagOn || e.kind == WorldLogKind::FlagOff)) {
                    m.received_flags.insert({e.epoch, e.sequence});
                }
            }
        }
        if (!was_based && m.log.based) {
            if constexpr (std::is_same_v<Record, WorldLogBatch>) {
                m.based_from = 0;
            } else {
                m.based_from = record->sequence;
            }
        }
        for (const WorldLogEntry& e : step.entries) {
            const auto made_entry = made.find({e.epoch, e.sequence});
            ASSERT_NE(made_entry, made.end()) << m.id << " applied an entry the host never made";
            EXPECT_EQ(e, made_entry->second) << m.id << " at sequence " << e.sequence;
            if (e.kind == WorldLogKind::FlagOn || e.kind == WorldLogKind::FlagOff) {
                m.flags[static_cast<s32>(e.a)] = e.kind == WorldLogKind::FlagOn;
                ++flag_entries_applied;
            }
        }
        if (step.after_wipe || StartsAfterAWipe(step.entries)) {
            m.hold.wipe = now;
            ++wipes_seen;
        }
        applied_entries += step.entries.size();
        snapshots_taken += step.snapshot_taken ? 1 : 0;
        if (step.behind && m.log.SnapshotDue(now)) {
            const WorldLogSnapshotRequest request{m.id, m.log.epoch, m.log.applied};
            MemberSends(m, Frame(WorldLogFrame::SnapshotRequest, request, &EncodeWorldLogSnapshotRequest));
        }
    }

    void MemberReceives(MemberNode& m, const LossyChannel::Delivery& delivery, s64 now) {
        ASSERT_EQ(delivery.from, kHostId);
        const auto frame = DecodeCoopFrame(delivery.frame);
        ASSERT_TRUE(frame && IsWorldLogFrameType(frame->type));
        const std::span<const u8> payload{frame->payload};
        switch (static_cast<WorldLogFrame>(frame->type)) {
        case WorldLogFrame::Batch:
            return MemberTakes(m, DecodeWorldLogBatch(payload), now);
        case WorldLogFrame::Snapshot:
            return MemberTakes(m, DecodeWorldLogSnapshot(payload), now);
        case WorldLogFrame::ShownSnapshot:
            return MemberTakes(m, DecodeWorldLogShownSnapshot(payload), now);
        case WorldLogFrame::MapStateSnapshot:
            return MemberTakes(m, DecodeWorldLogMapStateSnapshot(payload), now);
        case WorldLogFrame::HpSnapshot:
            return MemberTakes(m, DecodeWorldLogHpSnapshot(payload), now);
        case WorldLogFrame::FlagsSnapshot:
            return MemberTakes(m, DecodeWorldLogFlagsSnapshot(payload), now);
        default:
            FAIL() << m.id << " got frame " << int{frame->type};
        }
    }

    // ---- the run ----------------------------------------------------------------------
    static void Check(std::string& out, bool same, const std::string& what) {
        if (!same) {
            out += out.empty() ? what : ", " + what;
        }
    }

    /// The flags whose last change in the host's current log came after the
    /// member's base, or reached the member before it: every one of them must
    /// read as that change set it.
    std::string FlagDifferences(const MemberNode& m) {
        std::string out;
        for (const auto& [flag, entry] : host_flags) {
            if (entry.epoch != host.epoch || m.based_from == kNotBased ||
                (entry.sequence <= m.based_from &&
                 !m.received_flags.contains({entry.epoch, entry.sequence}))) {
                continue;
            }
            ++flag_checks;
            const auto held = m.flags.find(flag);
            if (held == m.flags.end() || held->second != (entry.kind == WorldLogKind::FlagOn)) {
                Check(out, false, "flag " + std::to_string(flag));
            }
        }
        return out;
    }

    /// What of the member's world differs from the host's; empty when none.
    std::string Differences(const MemberNode& m) {
        std::string out;
        Check(out, m.log.epoch == host.epoch, "epoch");
        Check(out, m.log.applied == host.sequence && m.log.based && m.log.pending.empty(), "sequence");
        Check(out, m.log.kills == host.Kills(), "kills");
        Check(out, m.log.shown_map == host.shown.map && m.log.shown_table == host.shown.shown, "shown");
        Check(out, m.log.map_state_map == host.map_state_map && m.log.map_state_bytes == host.map_state_bits,
              "map state");
        Check(out, m.log.return_point == host.return_point, "return point");
        Check(out, m.log.hp_reports == host.hp_reports, "HP reports");
        const std::string flags = FlagDifferences(m);
        Check(out, flags.empty(), flags);
        return out;
    }

    /// What the member proposes that the host does not hold: its kills (less
    /// those a map reset holds back) and its HP report.
    std::string ProposalDifferences(const MemberNode& m) const {
        std::string out;
        WorldLogKills expected = m.kills;
        const auto record = host.members.find(m.id);
        if (record != host.members.end()) {
            for (auto it = expected.begin(); it != expected.end();) {
                std::erase_if(it->second, [&](u32 h) { return record->second.held.contains(h); });
                it = it->second.empty() ? expected.erase(it) : std::next(it);
            }
        }
        const WorldLogKills claimed = record != host.members.end() ? record->second.claims : WorldLogKills{};
        Check(out, claimed == expected, "claims");
        if (m.hp_source != 0) {
            WorldLogHpReport report{m.enemies_map, {}};
            for (const EnemyHp& e : m.enemies) {
                report.enemies[e.handle] = {e.hp, e.max_hp};
            }
            const auto held = host.hp_reports.find(m.hp_source);
            Check(out, report.enemies.empty() ? held == host.hp_reports.end()
                                              : held != host.hp_reports.end() && held->second == report,
                  "HP report");
        }
        return out;
    }

    std::string AllDifferences(const MemberNode& m) {
        std::string out = Differences(m);
        const std::string proposals = ProposalDifferences(m);
        Check(out, proposals.empty(), proposals);
        return out;
    }

    void Tick(bool active) {
        const s64 now = tick * kTickMs;
        if (active) {
            HostGameTick();
        }
        for (auto& m : members) {
            MemberGameTick(m, now, active);
        }
        for (const auto& delivery : channel.Receive(kHostId)) {
            HostTakes(delivery, now);
        }
        HostSends();
        for (auto& m : members) {
            for (const auto& delivery : channel.Receive(m.id)) {
                MemberReceives(m, delivery, now);
            }
            // The host has not changed since it sent this tick's batches: a member
            // that is in step with it must hold the same world at every point.
            if (m.log.epoch == host.epoch && !m.log.Behind() && m.log.applied == host.sequence) {
                ++in_step_checks;
                EXPECT_EQ(Differences(m), "") << m.id << " in step at tick " << tick;
            }
        }
        channel.Tick();
        if (observe) {
            observe(*this);
        }
        ++tick;
    }

    /// Returns the number of quiet ticks it took to converge, or -1.
    int Run() {
        game.run = static_cast<u32>(random.Next()) | 1;
        for (const auto& id : kMemberIds) {
            MemberNode m;
            m.id = id;
            m.run = static_cast<u32>(random.Next()) | 1;
            members.push_back(std::move(m));
        }
        Record(host.Start(WorldLogEpoch(game.run, ++game.counter), false));
        for (int i = 0; i < kActiveTicks; ++i) {
            Tick(true);
            if (testing::Test::HasFailure()) {
                return -1;
            }
        }
        for (int i = 0; i < kMostQuietTicks; ++i) {
            Tick(false);
            if (testing::Test::HasFailure()) {
                return -1;
            }
            if (AllDifferences(members[0]).empty() && AllDifferences(members[1]).empty()) {
                return i;
            }
        }
        return -1;
    }

    /// Called after every tick, for tests that look at the host's states on the way.
    std::function<void(const Simulation&)> observe;

    Random random;
    LossyChannel channel;
    WorldLogHost host;
    HostGame game;
    std::vector<MemberNode> members;
    std::vector<WorldLogEntry> outgoing;
    std::map<std::pair<u64, u64>, WorldLogEntry> made;
    /// The last flag entry the host made for each flag.
    std::map<s32, WorldLogEntry> host_flags;
    u64 tick = 0;
    u64 applied_entries = 0;
    u64 snapshots_taken = 0;
    u64 in_step_checks = 0;
    u64 flag_entries_applied = 0;
    u64 flag_checks = 0;
    u64 host_restarts = 0;
    u64 member_restarts = 0;
    u64 wipes_seen = 0;
    u64 held_ticks = 0;
};

} // namespace QuillmoorCoopTest
