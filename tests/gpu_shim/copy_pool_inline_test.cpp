// The copy pool without workers (QM_COPY_THREADS=0): everything runs on the
// caller at once, with the same results.

#include <gtest/gtest.h>

#include <thread>

#include "core/copy/copy_pool.h"

namespace {

thread_local int t_runs = 0;

TEST(CopyPoolInline, NoWorkersRunEverythingOnTheCaller) {
    EXPECT_EQ(QmCopy::WorkerCount(), 0u);
    EXPECT_FALSE(QmCopy::Enabled());
    QmCopy::QueueCopy({[](const QmCopy::Item&) { ++t_runs; }, 0, 0, 0, 8, 0});
    EXPECT_EQ(t_runs, 1);
    bool task = false;
    QmCopy::Async([&] { task = true; });
    EXPECT_TRUE(task);
    bool callback = false;
    QmCopy::AfterCopies([&] { callback = true; });
    EXPECT_TRUE(callback);
    std::vector<std::uint64_t> order;
    QmCopy::ParallelFor(5, [&](std::uint64_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    QmCopy::WaitAsync();
}

} // namespace
