// One read of the party's vitals view with 8 board rows and 8 fresh direct
// records (merged, filtered), beside the plain copy of 8 rows under one mutex.

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "support/report_main.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::DirectVitals;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::ReviveHitTotal;

// Both benchmarks work on the same generated rows. The first fills the shared board once, then
// refills the direct inbox before each read with the clock paused, so its time covers the read and
// the release of the result. The second sets the lower mark with an uncontended lock and a vector
// copy that builds the rows anew.
constexpr int kMembers = 8;

MemberVitals Row(int i) {
    MemberVitals row;
    // The suffix starts at 10 so that the names keep one length: i = 0 ends in 10 and i = 7 in 17.
    row.member = "6d656d626572" + std::to_string(10 + i);
    row.map = 0x0A0B0000;
    row.vital = Core::Quillmoor::Vital::Up;
    row.hp = 400 + i;
    row.max_hp = 1000;
    row.position = {float(i), 1.0f, -float(i)};
    return row;
}

std::vector<MemberVitals> Rows() {
    std::vector<MemberVitals> rows;
    for (int i = 0; i < kMembers; ++i) {
        rows.push_back(Row(i));
    }
    return rows;
}

void BM_ReadVitalsBoard(benchmark::State& state) {
    Coop::NoteGameThread();
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_member = Row(0).member;
    }
    Coop::TakeServerVitals({Rows(), {}});
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Eight peers' direct records, fresh at every read.
            const s64 now = Coop::SteadyMilliseconds();
            // The block ends before the clock resumes, so this lock is free again when the view is
            // read.
            const std::lock_guard lock(Coop::direct_boards_mutex);
            for (int i = 0; i < kMembers; ++i) {
                // The hit total names the next member and wraps at the end, so record 7 points to
                // row 0.
                DirectVitals record{Row(i), {ReviveHitTotal{Row((i + 1) % kMembers).member, 3, 120}}};
                Coop::direct_vitals_inbox.Take(static_cast<u64>(i), std::move(record), now);
            }
        }
        state.ResumeTiming();
        Coop::VitalsView view = Coop::ReadVitalsBoard();
        benchmark::DoNotOptimize(view.board.rows.data());
    }
}
BENCHMARK(BM_ReadVitalsBoard);

void BM_CopyRowsUnderOneMutex(benchmark::State& state) {
    std::mutex mutex;
    const std::vector<MemberVitals> rows = Rows();
    for (auto _ : state) {
        std::vector<MemberVitals> copy;
        {
            const std::lock_guard lock(mutex);
            copy = rows;
        }
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyRowsUnderOneMutex);

} // namespace

QM_BENCHMARK_MAIN();
