// The road of one enemy hit, three members: each keeps its place and visit
// trackers, books its own hits, runs its shared-damage rule every tick and
// sends its HP payload in direct-damage frames to the other two over a channel
// that drops, delays and reorders them; received frames go through each
// member's inbox. The party plays apart, then in one world (the game's own
// delivery carries a guest's hits to the host, and the guests lower their
// copies to the host's one-world report), travels to a new map, and wipes: the reports
// held then are forgotten and the map reloads with its enemies whole, while
// frames of the old visit are still on their way. One phase lets the game
// also deliver a member's hits itself, so that the copy that took both gives
// the applied part back. After each quiet spell every copy must show all the
// damage once.
//
// Seeded: the seed is printed, and QM_SHARED_DAMAGE_SEED=<n> reruns one seed.

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_payloads.h"
#include "model/rules/direct_damage.h"
#include "model/rules/lifecycle.h"
#include "model/rules/place_tracker.h"
#include "model/rules/shared_damage.h"

namespace {

using namespace Core::Quillmoor;
using QuillmoorCoop::EnemyHp;
using QuillmoorCoop::EnemyHpReport;

constexpr s64 kTickMs = 50;
constexpr int kMembers = 3;
constexpr std::array<s32, kMembers> kScale{1, 1, 2}; // member 2's copies have twice the HP
constexpr std::array<u32, 2> kMaps{0x18000000, 0x1C010000};
constexpr int kEnemiesPerMap = 6;

enum class Mode { Apart, OneWorld };

class Random {
public:
    explicit Random(u64 seed) : engine_{seed} {}
    u32 Below(u32 n) { return static_cast<u32>(engine_() % n); }
    bool Chance(u32 percent) { return Below(100) < percent; }
    u64 Next() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

struct Copy {
    s32 hp = 0;
    s32 max_hp = 0;
};

struct Member {
    int index = 0;
    PartyRole role = PartyRole::Guest;
    u32 word = 0; ///< the random odd number drawn once per run
    u64 player = 0;
    u32 map = 0;
    u64 load = 0;
    bool loading = false;
    bool trip = false;
    std::array<float, 3> position{};
    PlaceTracker place;
    VisitTracker visits;
    u64 visit = 0;
    OwnDamage own;
    SharedDamage shared;
    DirectDamageInbox inbox;
    std::map<u32, Copy> copies;
    std::vector<EnemyHpReport> held; ///< the reports of the last step
    std::vector<EnemyHp> report;     ///< this member's payload entries
    bool forget = false;             ///< raised by the wipe's lifecycle reset
    int arrivals = 0;
};

struct Frame {
    s64 at = 0;
    u64 order = 0;
    int to = 0;
    u64 sender = 0;
    std::vector<u8> bytes;
};

/// A hit the game itself delivers to another member's copy.
struct GameHit {
    s64 at = 0;
    int to = 0;
    u32 handle = 0;
    s32 damage = 0;
};

u32 Handle(u32 map, int k) {
    return (map >> 16) * 100 + static_cast<u32>(k);
}

s32 BaseMax(int k) {
    return 120 + 40 * k;
}

class Simulation {
public:
    explicit Simulation(u64 seed) : random_{seed} {
        for (int m = 0; m < kMembers; ++m) {
            Member& member = members_[m];
            member.index = m;
            member.role = m == 0 ? PartyRole::Host : PartyRole::Guest;
            member.word = static_cast<u32>(random_.Next()) | 1;
            member.player = 0x20000000 + 0x1000 * static_cast<u64>(m);
            resets_[m].Register("enemy hp until the wipe's trip", {Lifecycle::Wipe},
                                [&member] { member.forget = true; });
        }
        Arrive(kMaps[0]);
    }

    /// Damage dealt on the current visit, by dealer and handle.
    std::array<std::map<u32, s64>, kMembers> dealt;

    void Run(int ticks, Mode mode, bool hits, bool echo) {
        for (int i = 0; i < ticks; ++i) {
            now_ += kTickMs;
            if (hits) {
                Hit(mode, echo);
            }
            DeliverGameHits();
            DeliverFrames();
            for (Member& member : members_) {
                Step(member, mode);
            }
        }
    }

    /// Everyone travels (a trip, or the reload after a wipe) to `map`.
    void Travel(u32 map, bool wipe) {
        for (int m = 0; m < kMembers; ++m) {
            Member& member = members_[m];
            if (wipe) {
                resets_[m].Dispatch(Lifecycle::Wipe);
                if (member.forget) {
                    member.shared.ForgetDamageBefore(member.held);
                    member.forget = false;
                }
            }
            member.loading = true;
            member.trip = true;
            Read(member);
        }
        // Frames of the old visit keep arriving while the party loads.
        for (int i = 0; i < 10; ++i) {
            now_ += kTickMs;
            DeliverFrames();
        }
        Arrive(map);
    }

    /// Every copy shows the damage of every member exactly once.
    void ExpectConverged(const std::string& phase) const {
        for (const Member& member : members_) {
            for (const auto& [handle, copy] : member.copies) {
                s64 expected = copy.max_hp;
                for (int r = 0; r < kMembers; ++r) {
                    const auto it = dealt[r].find(handle);
                    const s64 d = it == dealt[r].end() ? 0 : it->second;
                    if (r == member.index) {
                        expected -= d;
                    } else {
                        // The reported damage scaled as the rule does: (d x max + from / 2) / from.
                        const s64 from = BaseMaxOf(handle) * kScale[r];
                        expected -= (d * copy.max_hp + from / 2) / from;
                    }
                }
                EXPECT_EQ(copy.hp, expected) << phase << ": member " << member.index << " handle " << handle;
            }
        }
    }

    /// In one world every copy equals the host's, scaled.
    void ExpectLikeTheHost(const std::string& phase) const {
        for (const Member& member : members_) {
            for (const auto& [handle, copy] : member.copies) {
                const Copy& host = members_[0].copies.at(handle);
                EXPECT_EQ(copy.hp, host.hp * kScale[member.index]) << phase << ": member " << member.index
                                                                   << " handle " << handle;
            }
        }
    }

    void ExpectVisits(int arrivals) const {
        for (const Member& member : members_) {
            EXPECT_EQ(member.arrivals, arrivals);
            EXPECT_EQ(member.place.Current().visit, static_cast<u64>(arrivals));
            EXPECT_EQ(member.visit & 0xFFFFFFFF, static_cast<u64>(arrivals));
            EXPECT_EQ(member.visit >> 32, member.map);
        }
    }

    u64 Digest() const {
        u64 h = 1469598103934665603ull;
        for (const Member& member : members_) {
            for (const auto& [handle, copy] : member.copies) {
                h = (h ^ (u64{handle} << 32 | static_cast<u32>(copy.hp))) * 1099511628211ull;
            }
        }
        return h ^ frames_sent_;
    }

private:
    static s64 BaseMaxOf(u32 handle) {
        return BaseMax(static_cast<int>(handle % 100));
    }

    void Arrive(u32 map) {
        for (Member& member : members_) {
            member.map = map;
            member.loading = false;
            ++member.load;
            member.copies.clear();
            for (int k = 0; k < kEnemiesPerMap; ++k) {
                const s32 max_hp = BaseMax(k) * kScale[member.index];
                member.copies[Handle(map, k)] = {max_hp, max_hp};
            }
            member.position = {float(member.index), 0.0f, 0.0f};
            member.trip = false;
        }
        for (auto& d : dealt) {
            d.clear();
        }
        // Each copy's record begins before the first hit of the visit.
        for (Member& member : members_) {
            Step(member, Mode::Apart);
        }
    }

    void Read(Member& member) {
        PlaceReading reading;
        reading.now = now_;
        reading.map = member.map;
        reading.player = member.loading ? 0 : member.player;
        reading.position = member.position;
        reading.has_position = !member.loading;
        reading.loading = member.loading;
        reading.trip = member.trip;
        if (const auto change = member.place.Update(reading)) {
            if (change->to.state == PlaceState::Playing && change->to.visit != change->from.visit) {
                ++member.arrivals;
                EXPECT_EQ(change->cause, member.arrivals == 1 ? PlaceCause::Load : PlaceCause::Lamp);
            }
        }
        if (!member.loading) {
            member.visit = member.visits.Update(member.map, member.player, true, member.load);
        }
    }

    void Hit(Mode mode, bool echo) {
        for (Member& member : members_) {
            // One world: the host and member 1 fight; the echo phase: member 0 alone.
            if ((mode == Mode::OneWorld && member.index == 2) || (echo && member.index != 0) ||
                !random_.Chance(20)) {
                continue;
            }
            const u32 handle = Handle(member.map, static_cast<int>(random_.Below(kEnemiesPerMap)));
            Copy& copy = member.copies[handle];
            if (copy.hp * 2 < copy.max_hp) {
                continue; // keep every enemy alive
            }
            const s32 damage = 1 + static_cast<s32>(random_.Below(6));
            copy.hp -= damage;
            member.own.Hit(handle, HitBy::ThisPlayer, damage);
            member.own.HitLeft(handle, copy.hp, now_);
            dealt[member.index][handle] += damage;
            for (Member& other : members_) {
                if (other.index == member.index) {
                    continue;
                }
                const bool delivered = mode == Mode::OneWorld ? other.index == 0 : (echo && other.index == 1);
                if (delivered) {
                    game_hits_.push_back({now_ + random_.Below(400), other.index, handle,
                                          damage * kScale[other.index] / kScale[member.index]});
                }
            }
        }
    }

    void DeliverGameHits() {
        std::erase_if(game_hits_, [&](const GameHit& hit) {
            if (hit.at > now_) {
                return false;
            }
            Member& member = members_[hit.to];
            const auto it = member.copies.find(hit.handle);
            if (it != member.copies.end()) {
                it->second.hp -= hit.damage;
                member.own.Hit(hit.handle, HitBy::Other, hit.damage);
            }
            return true;
        });
    }

    void DeliverFrames() {
        std::stable_sort(frames_.begin(), frames_.end(),
                         [](const Frame& a, const Frame& b) { return a.at < b.at; });
        std::erase_if(frames_, [&](const Frame& frame) {
            if (frame.at > now_) {
                return false;
            }
            if (auto state = DecodeDirectDamage(frame.bytes)) {
                members_[frame.to].inbox.Take(frame.sender, std::move(*state), now_);
            } else {
                ADD_FAILURE() << "a sent frame did not decode";
            }
            return true;
        });
    }

    void Step(Member& member, Mode mode) {
        Read(member);
        std::vector<EnemyCopy> copies;
        for (const auto& [handle, copy] : member.copies) {
            copies.push_back({handle, copy.hp, copy.max_hp, member.own.Total(handle).value_or(0)});
        }
        member.held.clear();
        for (const MemberMapState& state : member.inbox.Fresh(now_)) {
            if (state.map != member.map) {
                continue;
            }
            if (auto report = QuillmoorCoop::DecodeEnemyHp(state.payload)) {
                member.held.push_back(std::move(*report));
            }
        }
        const SharedDamage::Step step = member.shared.Update(member.visit, mode == Mode::Apart, copies,
                                                             member.held, now_, member.role);
        for (const EnemyWrite& write : step.writes) {
            member.copies.at(write.handle).hp = write.hp;
        }
        const u64 key = (u64{member.word & 0x7FFFFFFF} << 32) | (member.visit & 0xFFFFFFFF);
        std::vector<EnemyHp> entries = step.report;
        u64 sent_key = key;
        if (mode == Mode::OneWorld) {
            if (member.role == PartyRole::Host) {
                sent_key |= kOneWorldReportBit;
                entries.clear();
                for (const auto& [handle, copy] : member.copies) {
                    entries.push_back({handle, copy.hp, copy.max_hp});
                }
            } else {
                for (const EnemyWrite& write : LowerToHostHp(copies, member.held)) {
                    member.copies.at(write.handle).hp = write.hp;
                }
            }
        }
        const std::vector<u8> payload = QuillmoorCoop::EncodeEnemyHp(sent_key, entries);
        for (Member& other : members_) {
            if (other.index == member.index || random_.Chance(20)) {
                continue; // dropped
            }
            frames_.push_back({now_ + random_.Below(300), frame_order_++, other.index,
                               DirectDamageInbox::SenderKey(0x7F000001, static_cast<u16>(4000 + member.index)),
                               EncodeDirectDamage(member.map, payload)});
            ++frames_sent_;
        }
    }

    Random random_;
    s64 now_ = 1000;
    std::array<Member, kMembers> members_;
    std::array<LifecycleResets, kMembers> resets_;
    std::vector<Frame> frames_;
    std::vector<GameHit> game_hits_;
    u64 frame_order_ = 0;
    u64 frames_sent_ = 0;
};

constexpr int kActive = 80;
constexpr int kQuiet = 60;

u64 RunRoad(u64 seed) {
    Simulation sim{seed};
    sim.Run(kActive, Mode::Apart, true, false);
    sim.Run(kQuiet, Mode::Apart, false, false);
    sim.ExpectConverged("apart");

    sim.Run(kActive, Mode::Apart, true, true);
    sim.Run(kQuiet, Mode::Apart, false, false);
    sim.ExpectConverged("apart with the game's own delivery");

    sim.Run(kActive, Mode::OneWorld, true, false);
    sim.Run(kQuiet, Mode::OneWorld, false, false);
    sim.ExpectLikeTheHost("one world");

    sim.Travel(kMaps[1], false);
    sim.Run(kActive, Mode::Apart, true, false);
    sim.Run(kQuiet, Mode::Apart, false, false);
    sim.ExpectConverged("apart after a trip");

    sim.Run(kActive / 2, Mode::Apart, true, false);
    sim.Travel(kMaps[1], true);
    sim.Run(kQuiet, Mode::Apart, false, false);
    sim.ExpectConverged("after the wipe's reload");
    sim.Run(kActive, Mode::Apart, true, false);
    sim.Run(kQuiet, Mode::Apart, false, false);
    sim.ExpectConverged("fighting after the wipe");
    sim.ExpectVisits(3);
    return sim.Digest();
}

std::vector<u64> Seeds() {
    if (const char* seed = std::getenv("QM_SHARED_DAMAGE_SEED"); seed && *seed) {
        return {std::strtoull(seed, nullptr, 0)};
    }
    return {1, 68, 20240607, 0xC0FFEE};
}

class SharedDamageRoad : public testing::TestWithParam<u64> {};

TEST_P(SharedDamageRoad, CopiesConvergeThroughVisitsFlipsEchoesAndAWipe) {
    const u64 seed = GetParam();
    std::cout << "shared damage simulation seed " << seed << " (rerun with QM_SHARED_DAMAGE_SEED=" << seed
              << ")\n";
    const u64 digest = RunRoad(seed);
    EXPECT_EQ(RunRoad(seed), digest) << "the same seed gave another run";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SharedDamageRoad, testing::ValuesIn(Seeds()));

} // namespace
