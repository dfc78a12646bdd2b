// A world-log host's history written down as journal records and taken again:
// a host that starts from the same stored state and takes the records in order
// returns, record by record, the entries the first host gave, and ends in the
// same state.

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/convert/journal.h"
#include "model/convert/world_log_messages.h"

namespace {

using namespace QuillmoorCoop;

// Small pools of maps, members and handles make records meet the same state again and again, which
// fills, repeats and resets it.
constexpr u32 kMaps[] = {0x0A000000, 0x18000000, 0x18010000};
const std::string kMembers[] = {"m1", "m2", "m3"};

// A source of random but repeatable records. It keeps the run and the last numbers of each member,
// as that member's process would, so most proposals continue where the previous one stopped. Next
// only builds a record; the caller applies it with TakeJournalRecord.
class Journal {
public:
    explicit Journal(u64 seed) : random_{seed} {}

    /// One random change made on `host`, written down as a record.
    qmcoop::JournalRecord Next(WorldLogHost& host, s64 now) {
        qmcoop::JournalRecord record;
        record.set_serial(++serial_);
        record.set_time(now);
        const std::string& member = kMembers[Below(3)];
        // Kills own two of the ten draws and each other kind one; 9 falls to the default, a map
        // reset.
        switch (Below(10)) {
        case 0: {
            auto* start = record.mutable_start();
            // The counter rises with each start, so no two starts of one journal share an epoch.
            start->set_epoch(WorldLogEpoch(9, ++counter_));
            start->set_wiped(Below(3) == 0);
            break;
        }
        case 1:
        case 2: {
            WorldLogKills kills;
            // Below is drawn once for the loop, giving 0 to 3 handles. Both an empty proposal and
            // a repeated handle, which the set swallows, can occur.
            for (u32 i = Below(4); i > 0; --i) {
                kills[kMaps[Below(3)]].insert(0x100 + Below(20));
            }
            // Now and then a repeat of an old number: stale for the host.
            const u32 number = Below(5) == 0 ? 1 : ++numbers_[member];
            auto* propose = record.mutable_propose();
            propose->set_member(member);
            *propose->mutable_proposal() = ToMessage(WorldLogProposal{member, 0, runs_[member], number, kills});
            break;
        }
        case 3:
            record.mutable_drop()->set_member(member);
            break;
        case 4: {
            std::vector<CharacterShown> shown;
            for (u32 i = Below(5); i > 0; --i) {
                // Below(32) covers the combinations of the low five bits.
                shown.push_back(ShownFromBits(0x200 + Below(8), static_cast<u8>(Below(32))));
            }
            *record.mutable_shown() = ToMessage(kMaps[Below(2)], shown);
            break;
        }
        case 5: {
            std::vector<WorldLogFlagEvent> events;
            for (u32 i = Below(3) + 1; i > 0; --i) {
                // Braces evaluate from left to right, so the number is taken and the two draws are
                // made in a fixed order.
                events.push_back({++flag_numbers_[member], static_cast<s32>(Below(12)), Below(2) == 0});
            }
            auto* flags = record.mutable_flags();
            flags->set_member(member);
            *flags->mutable_proposal() = ToMessage(WorldLogFlagProposal{member, 0, runs_[member], events});
            break;
        }
        case 6: {
            auto* state = record.mutable_map_state();
            state->set_map(kMaps[Below(3)]);
            // Starts as zeros of the full length; up to six bytes then change, fewer if a position
            // is drawn twice.
            std::string bytes(kMapStateBytes, '\0');
            for (u32 i = 0; i < 6; ++i) {
                bytes[Below(kMapStateBytes)] = static_cast<char>(Below(256));
            }
            state->set_state(bytes);
            break;
        }
        case 7: {
            auto* point = record.mutable_return_point();
            point->set_lamp(static_cast<s32>(Below(3)));
            point->set_map(kMaps[Below(3)]);
            break;
        }
        case 8: {
            std::vector<EnemyHp> enemies;
            for (u32 i = Below(4); i > 0; --i) {
                enemies.push_back({0x300 + Below(6), static_cast<s32>(Below(100)), 100});
            }
            auto* hp = record.mutable_hp();
            hp->set_member(member);
            *hp->mutable_proposal() = ToMessage(WorldLogHpProposal{
                member, 0, runs_[member], ++hp_numbers_[member], kMaps[Below(3)], 0x40 + Below(3), enemies});
            break;
        }
        default:
            record.mutable_reset_map()->set_map(kMaps[Below(3)]);
            break;
        }
        // Comes after the record is built, so that one still carries the old run. The three
        // counters must restart together with the run, making the member's next number 1. Setting
        // the lowest bit keeps the new run from being 0.
        if (Below(40) == 0) {
            runs_[member] = static_cast<u32>(random_()) | 1; // the member's process starts over
            numbers_[member] = flag_numbers_[member] = hp_numbers_[member] = 0;
        }
        return record;
    }

private:
    // n must not be zero. The engine's output is fixed by the standard and the remainder is plain
    // arithmetic, so a seed draws the same numbers with any standard library, which
    // std::uniform_int_distribution does not promise.
    u32 Below(u64 n) { return static_cast<u32>(random_() % n); }

    std::mt19937_64 random_;
    u64 serial_ = 0;
    u32 counter_ = 0;
    std::map<std::string, u32> runs_{{"m1", 1}, {"m2", 3}, {"m3", 5}};
    // Members missing here begin at 0 through operator[], so their first number is 1.
    std::map<std::string, u32> numbers_, flag_numbers_, hp_numbers_;
};

std::vector<u64> Seeds() {
    if (const char* seed = std::getenv("QM_JOURNAL_SEED"); seed && *seed) {
        // Base 0 accepts decimal as well as hex with 0x. Text that is no number gives seed 0, and
        // an empty variable counts as unset.
        return {std::strtoull(seed, nullptr, 0)};
    }
    return {1, 2, 0xBEEF};
}

class JournalReplay : public testing::TestWithParam<u64> {};

TEST_P(JournalReplay, GivesTheSameEntriesAndState) {
    const u64 seed = GetParam();
    std::cout << "journal seed " << seed << " (rerun with QM_JOURNAL_SEED=" << seed << ")\n";
    Journal journal{seed};

    WorldLogHost first;
    first.Start(WorldLogEpoch(9, 0x100), false);
    // Saved after Start and before the first record: the second host must begin from exactly this
    // state, or its entries would differ from the first record on.
    const qmcoop::StoredHost stored = ToMessage(first.Save());

    std::vector<std::string> records;
    std::vector<WorldLogHost::Result> given;
    u64 refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const qmcoop::JournalRecord record = journal.Next(first, i * 700);
        given.push_back(TakeJournalRecord(first, record));
        refused += given.back().refused ? 1 : 0;
        // Kept as bytes, so the replay sees just what a written record carries.
        records.push_back(record.SerializeAsString());
    }

    WorldLogHost again;
    qmcoop::StoredHost read;
    ASSERT_TRUE(read.ParseFromString(stored.SerializeAsString()));
    again.Restore(StateOf(read));
    for (std::size_t i = 0; i < records.size(); ++i) {
        qmcoop::JournalRecord record;
        ASSERT_TRUE(record.ParseFromString(records[i]));
        const WorldLogHost::Result result = TakeJournalRecord(again, record);
        // ASSERT rather than EXPECT, because once the hosts part the later records would differ as
        // well; the index names the first one.
        ASSERT_EQ(result.refused, given[i].refused) << "record " << i;
        ASSERT_EQ(result.entries, given[i].entries) << "record " << i;
    }
    EXPECT_TRUE(again.Save() == first.Save());
    std::cout << "  " << records.size() << " records, " << refused << " refused, last sequence "
              << first.sequence << "\n";
    // Makes sure the history held refusals, so that the replay was tried on those too.
    EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JournalReplay, testing::ValuesIn(Seeds()));

TEST(JournalRecord, StaleProposalChangesNothingAndEmptyRecordTakesNothing) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(1, 1), false);
    qmcoop::JournalRecord record;
    auto* propose = record.mutable_propose();
    propose->set_member("m1");
    *propose->mutable_proposal() = ToMessage(WorldLogProposal{"m1", 0, 7, 3, {{kMaps[0], {1}}}});
    ASSERT_EQ(TakeJournalRecord(host, record).entries.size(), 1u);

    const WorldLogHost::State before = host.Save();
    *propose->mutable_proposal() = ToMessage(WorldLogProposal{"m1", 0, 7, 3, {{kMaps[0], {1, 2}}}});
    const auto stale = TakeJournalRecord(host, record);
    EXPECT_TRUE(stale.refused);
    EXPECT_TRUE(stale.entries.empty());
    EXPECT_TRUE(host.Save() == before);

    // A record with no change set is refused like a stale one and leaves the state alone.
    const auto nothing = TakeJournalRecord(host, qmcoop::JournalRecord{});
    EXPECT_TRUE(nothing.refused);
    EXPECT_TRUE(host.Save() == before);
}

} // namespace
