// Guest threads that start on spare host threads: the runtime keeps a couple
// of host threads started ahead for the stack size asked for twice in a row,
// and a create of that size hands one its record. These tests make sure a
// spare waits before they create (runtime_thread_await_spare) and tell where
// a thread started by its signal mask: a spare begins with the mask the
// process started with (SIGUSR2 open), a host thread started by the create
// itself inherits its creator's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/thread.h"
#include "runtime/thread/spare_threads.h"
#include "runtime/thread/thread.h"

namespace {
namespace spare_threads_test {

using Handle = void*;
using Routine = std::uint64_t (*)(std::uint64_t);

template <typename F>
F* Fn(const char* import_name) {
    return reinterpret_cast<F*>(runtime_thread_resolve(import_name));
}

std::int32_t Create(Handle* out, Handle* attr, Routine routine, std::uint64_t argument, const char* name) {
    return Fn<std::int32_t(Handle*, Handle*, Routine, std::uint64_t, const char*)>("6UgtwV+0zb4#p#J")(
        out, attr, routine, argument, name);
}
std::int32_t Join(Handle thread, std::uint64_t* value) {
    return Fn<std::int32_t(Handle, std::uint64_t*)>("onNY9Byn-W8#p#J")(thread, value);
}
std::int32_t Detach(Handle thread) {
    return Fn<std::int32_t(Handle)>("4qGrR6eoP9Y#p#J")(thread);
}

/// An attribute object with the stack size (0: default), detach state and
/// priority; destroyed with the test.
struct Attr {
    Handle handle = nullptr;
    Attr(std::uint64_t stack, bool detached, std::int32_t priority = 700) {
        EXPECT_EQ(Fn<std::int32_t(Handle*)>("nsYoNRywwNg#p#J")(&handle), 0);
        if (stack != 0) {
            EXPECT_EQ(Fn<std::int32_t(Handle*, std::uint64_t)>("UTXzJbWhhTE#p#J")(&handle, stack), 0);
        }
        EXPECT_EQ(Fn<std::int32_t(Handle*, std::int32_t)>("-Wreprtu0Qs#p#J")(&handle, detached ? 1 : 0), 0);
        EXPECT_EQ(Fn<std::int32_t(Handle*, const std::int32_t*)>("DzES9hQF4f4#p#J")(&handle, &priority), 0);
    }
    ~Attr() { Fn<std::int32_t(Handle*)>("62KCwEMmzcM#p#J")(&handle); }
};

std::uint64_t Twice(std::uint64_t argument) {
    return argument * 2;
}

/// Two creates of the size in a row, then waits for a spare of that size.
void KeepSparesFor(std::uint64_t stack) {
    for (int i = 0; i < 2; ++i) {
        RuntimeThread* thread = nullptr;
        ASSERT_EQ(runtime_thread_spawn(&thread, Twice, 21, stack, "warm"), 0);
        std::uint64_t value = 0;
        ASSERT_EQ(runtime_thread_join_spawned(thread, &value), 0);
        ASSERT_EQ(value, 42u);
    }
    ASSERT_EQ(runtime_thread_await_spare(stack), 1);
}

/// Blocks SIGUSR2 on the calling thread while it lives.
struct Usr2Blocked {
    sigset_t before;
    Usr2Blocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &set, &before);
    }
    ~Usr2Blocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

bool Usr2BlockedHere() {
    sigset_t set;
    pthread_sigmask(SIG_SETMASK, nullptr, &set);
    return sigismember(&set, SIGUSR2) == 1;
}

void* GsTcb() {
    const std::uint64_t offset = runtime_thread_tcb_offset();
    void* tcb;
    __asm__ volatile("movq %%gs:(%1), %0" : "=r"(tcb) : "r"(static_cast<std::uint64_t>(offset)));
    return tcb;
}

/// What a thread finds about itself.
struct Seen {
    void* gs_tcb = nullptr;
    RuntimeThread* record = nullptr;
    std::uint64_t tls_word = 0;
    char host_name[32] = {};
    std::uint64_t stack_low = 0;
    std::uint64_t stack_high = 0;
    std::uint64_t stack_word = 0;
    int held = -1;
    int has_tls = -1;
    bool usr2_blocked = true;
    int nice = 99;
};

std::uint64_t Look(std::uint64_t argument) {
    volatile std::uint64_t word = 0;
    auto* seen = reinterpret_cast<Seen*>(argument);
    seen->gs_tcb = GsTcb();
    seen->record = runtime_thread_current();
    std::memcpy(&seen->tls_word, seen->record->block, sizeof(seen->tls_word));
    pthread_getname_np(pthread_self(), seen->host_name, sizeof(seen->host_name));
    seen->stack_low = seen->record->stack_low;
    seen->stack_high = seen->record->stack_high;
    seen->stack_word = reinterpret_cast<std::uint64_t>(&word);
    seen->held = runtime_thread_stack_holds(seen->stack_word, sizeof(word));
    seen->has_tls = runtime_thread_has_guest_tls();
    seen->usr2_blocked = Usr2BlockedHere();
    seen->nice = Platform::CurrentThreadNice();
    return 0x5EED;
}

Seen RunAndJoin(std::uint64_t stack, const char* name) {
    Seen seen;
    Attr attr(stack, false);
    Handle thread = nullptr;
    EXPECT_EQ(Create(&thread, &attr.handle, Look, reinterpret_cast<std::uint64_t>(&seen), name), 0);
    std::uint64_t value = 0;
    EXPECT_EQ(Join(thread, &value), 0);
    EXPECT_EQ(value, 0x5EEDu);
    EXPECT_EQ(seen.record, thread);
    return seen;
}

// Spares are refilled only while host thread starts wait for a processor:
// three slow starts in a row mark the machine busy, a quick one between
// them starts the count again, two quick ones in a row mark it idle.
TEST(SpareThreads, SlowStartsInARowMarkTheMachineBusyAndQuickOnesIdleAgain) {
    using Runtime::Thread::HostStartsFindTheMachineBusy;
    using Runtime::Thread::NoteHostThreadStart;
    const auto slow = [] { NoteHostThreadStart(Runtime::Thread::HostStartClock() - 2'000'000); };
    const auto quick = [] { NoteHostThreadStart(Runtime::Thread::HostStartClock()); };
    quick();
    quick();
    ASSERT_FALSE(HostStartsFindTheMachineBusy());
    const struct {
        const char* starts;  ///< s: slow, q: quick
        bool busy;
    } steps[] = {{"ss", false}, {"q", false}, {"ss", false}, {"s", true},
                 {"q", true},   {"s", true},  {"q", true},   {"q", false}};
    for (const auto& step : steps) {
        for (const char* c = step.starts; *c != '\0'; ++c) {
            *c == 's' ? slow() : quick();
        }
        EXPECT_EQ(HostStartsFindTheMachineBusy(), step.busy) << "after " << step.starts;
    }
    // Not measured: no change.
    NoteHostThreadStart(0);
    NoteHostThreadStart(0);
    NoteHostThreadStart(0);
    EXPECT_FALSE(HostStartsFindTheMachineBusy());
}

TEST(SpareThreads, AThreadOnASpareHasItsOwnControlBlockNameStackAndResult) {
    ASSERT_FALSE(Usr2BlockedHere()) << "the tests take SIGUSR2 to be open when the process starts";
    static const std::uint64_t tmpl[2] = {0x0123456789ABCDEFu, 2};
    runtime_set_main_tls(tmpl, sizeof(tmpl), 128, 64);
    Seen seen;
    {
        // The refill thread may start from this thread too: it opens what
        // its creator blocked.
        const Usr2Blocked blocked;
        KeepSparesFor(0);
        seen = RunAndJoin(0, "a-guest-thread-on-a-spare");
    }
    EXPECT_FALSE(seen.usr2_blocked) << "started ahead, by the refill thread";
    EXPECT_EQ(seen.gs_tcb, seen.record->tcb);
    const auto* tcb = static_cast<const std::uint64_t*>(seen.gs_tcb);
    EXPECT_EQ(tcb[0], reinterpret_cast<std::uint64_t>(tcb));
    EXPECT_EQ(tcb[2], reinterpret_cast<std::uint64_t>(seen.record));
    EXPECT_EQ(seen.tls_word, tmpl[0]);
    EXPECT_EQ(seen.has_tls, 1);
    EXPECT_STREQ(seen.host_name, "a-guest-thread-");
    EXPECT_EQ(seen.held, 1);
    EXPECT_LE(seen.stack_low, seen.stack_word);
    EXPECT_LT(seen.stack_word, seen.stack_high);
    EXPECT_GE(seen.stack_high - seen.stack_low, 1048576u + 262144u);
    EXPECT_EQ(runtime_thread_stack_holds(seen.stack_word, 8), 0) << "an ended thread's stack is no one's";
}

// A size other than the kept one gets a host thread of its own and leaves
// the spares alone; asked for twice in a row, it becomes the kept size.
TEST(SpareThreads, AnotherStackSizeStartsItsOwnHostThreadUntilAskedForTwice) {
    constexpr std::uint64_t kOther = 2 * 1048576;
    KeepSparesFor(0);
    const Usr2Blocked blocked;
    const Seen other = RunAndJoin(kOther, "other");
    EXPECT_TRUE(other.usr2_blocked) << "its creator's mask: started by the create";
    EXPECT_GE(other.stack_high - other.stack_low, kOther + 262144u);
    EXPECT_LE(other.stack_low, other.stack_word);
    EXPECT_LT(other.stack_word, other.stack_high);
    EXPECT_EQ(other.held, 1);
    EXPECT_EQ(runtime_thread_await_spare(0), 1) << "one create of another size keeps the spares";
    EXPECT_FALSE(RunAndJoin(0, "default").usr2_blocked);

    EXPECT_TRUE(RunAndJoin(kOther, "other").usr2_blocked);
    EXPECT_TRUE(RunAndJoin(kOther, "other").usr2_blocked) << "the second in a row still starts its own";
    EXPECT_EQ(runtime_thread_await_spare(0), 0);
    ASSERT_EQ(runtime_thread_await_spare(kOther), 1);
    const Seen spared = RunAndJoin(kOther, "other");
    EXPECT_FALSE(spared.usr2_blocked);
    EXPECT_GE(spared.stack_high - spared.stack_low, kOther + 262144u);
    EXPECT_EQ(spared.held, 1);
}

// The priority rule on a spare: raised for priorities up to 399, otherwise
// the process's own, whatever the creator runs at.
struct PriorityCase {
    const char* name;
    bool creator_raised;
    std::int32_t priority;
    bool raised;
};

class SparePriority : public testing::TestWithParam<PriorityCase> {};

TEST_P(SparePriority, FollowsTheGuestPriorityNotTheCreator) {
    const PriorityCase& c = GetParam();
    const int normal = Platform::CurrentThreadNice();
    bool may_raise = false;
    std::thread([&] { may_raise = Platform::SetCurrentThreadNice(-2); }).join();
    Seen seen;
    std::thread([&] {
        if (c.creator_raised && !Platform::SetCurrentThreadNice(-2)) {
            return;
        }
        // The refill thread starts from this creator, raised or not.
        KeepSparesFor(0);
        Attr attr(0, false, c.priority);
        Handle thread = nullptr;
        ASSERT_EQ(Create(&thread, &attr.handle, Look, reinterpret_cast<std::uint64_t>(&seen), "prio"), 0);
        ASSERT_EQ(Join(thread, nullptr), 0);
    }).join();
    if (c.creator_raised && !may_raise) {
        GTEST_SKIP() << "no right to raise a thread's priority here";
    }
    EXPECT_EQ(seen.nice, c.raised && may_raise ? -2 : normal);
}

INSTANTIATE_TEST_SUITE_P(Cases, SparePriority,
                         testing::Values(PriorityCase{"high", false, 256, true},
                                         PriorityCase{"normal", false, 700, false},
                                         PriorityCase{"normal_from_raised_creator", true, 700, false},
                                         PriorityCase{"high_from_raised_creator", true, 399, true}),
                         [](const testing::TestParamInfo<PriorityCase>& info) { return std::string(info.param.name); });

// Creates in a row from host threads and guest threads at once, each thread
// joined or detached (when created or while it runs): every one runs once,
// with its own argument and record.
constexpr int kCreators = 4;
constexpr int kPerCreator = 60;
std::atomic<int> runs[kCreators * kPerCreator];
std::atomic<int> wrong_record{0};
std::latch* all_ran = nullptr;

std::uint64_t CountRun(std::uint64_t argument) {
    runs[argument].fetch_add(1);
    if (runtime_thread_current()->argument != argument) {
        wrong_record.fetch_add(1);
    }
    all_ran->count_down();
    return argument + 1000;
}

std::uint64_t CreateMany(std::uint64_t creator) {
    Attr detached(0, true);
    for (int i = 0; i < kPerCreator; ++i) {
        const std::uint64_t argument = creator * kPerCreator + i;
        Handle thread = nullptr;
        switch (i % 3) {
        case 0: {
            if (Create(&thread, nullptr, CountRun, argument, "many") != 0) {
                return 1;
            }
            std::uint64_t value = 0;
            if (Join(thread, &value) != 0 || value != argument + 1000) {
                return 2;
            }
            break;
        }
        case 1:
            if (Create(&thread, &detached.handle, CountRun, argument, "many") != 0) {
                return 3;
            }
            break;
        default:
            if (Create(&thread, nullptr, CountRun, argument, "many") != 0 || Detach(thread) != 0) {
                return 4;
            }
            break;
        }
    }
    return 0;
}

TEST(SpareThreads, CreatesInARowFromSeveralThreadsEachRunOnceWithTheirArgument) {
    KeepSparesFor(0);
    for (std::atomic<int>& count : runs) {
        count.store(0);
    }
    wrong_record.store(0);
    std::latch ran(kCreators * kPerCreator);
    all_ran = &ran;
    std::uint64_t host_results[kCreators / 2] = {9, 9};
    std::vector<std::thread> hosts;
    for (int c = 0; c < kCreators / 2; ++c) {
        hosts.emplace_back([c, &host_results] { host_results[c] = CreateMany(c); });
    }
    RuntimeThread* guests[kCreators / 2] = {};
    for (int c = 0; c < kCreators / 2; ++c) {
        ASSERT_EQ(runtime_thread_spawn(&guests[c], CreateMany, kCreators / 2 + c, 0, "creator"), 0);
    }
    for (std::thread& t : hosts) {
        t.join();
    }
    for (RuntimeThread* g : guests) {
        std::uint64_t result = 9;
        ASSERT_EQ(runtime_thread_join_spawned(g, &result), 0);
        EXPECT_EQ(result, 0u);
    }
    for (std::uint64_t result : host_results) {
        EXPECT_EQ(result, 0u);
    }
    ran.wait();
    for (int i = 0; i < kCreators * kPerCreator; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << i;
    }
    EXPECT_EQ(wrong_record.load(), 0);
}

// Detached threads on spares keep their stacks while they run, whatever
// starts meanwhile, and give them back once they have ended.
std::latch* holders_noted = nullptr;
std::atomic<bool> holders_go{false};

std::uint64_t LookAndHold(std::uint64_t argument) {
    Look(argument);
    holders_noted->count_down();
    holders_go.wait(false);
    return 0;
}

bool Overlap(const Seen& a, const Seen& b) {
    return a.stack_low < b.stack_high && b.stack_low < a.stack_high;
}

TEST(SpareThreads, DetachedThreadsGiveTheirStacksBackOnlyOnceTheyHaveEnded) {
    KeepSparesFor(0);
    holders_go.store(false);
    std::latch noted(2);
    holders_noted = &noted;
    Seen held[2];
    Handle holders[2] = {};
    {
        Attr detached(0, true);
        ASSERT_EQ(Create(&holders[0], &detached.handle, LookAndHold, reinterpret_cast<std::uint64_t>(&held[0]),
                         "held"),
                  0);
    }
    ASSERT_EQ(runtime_thread_await_spare(0), 1);
    ASSERT_EQ(Create(&holders[1], nullptr, LookAndHold, reinterpret_cast<std::uint64_t>(&held[1]), "held"), 0);
    ASSERT_EQ(Detach(holders[1]), 0);
    noted.wait();
    EXPECT_FALSE(Overlap(held[0], held[1]));
    for (int i = 0; i < 6; ++i) {
        const Seen next = RunAndJoin(0, "meanwhile");
        EXPECT_EQ(next.held, 1);
        EXPECT_FALSE(Overlap(next, held[0])) << i;
        EXPECT_FALSE(Overlap(next, held[1])) << i;
    }
    for (Handle h : holders) {
        EXPECT_NE(__atomic_load_n(&static_cast<RuntimeThread*>(h)->host_stack, __ATOMIC_ACQUIRE), 0u);
    }
    holders_go.store(true);
    holders_go.notify_all();
    // Each create takes back the stacks of detached threads that have ended.
    bool given_back = false;
    for (int i = 0; i < 20000 && !given_back; ++i) {
        RunAndJoin(0, "after");
        given_back = true;
        for (Handle h : holders) {
            given_back = given_back &&
                         __atomic_load_n(&static_cast<RuntimeThread*>(h)->host_stack, __ATOMIC_ACQUIRE) == 0;
        }
    }
    EXPECT_TRUE(given_back);
}

// A forked child has none of its parent's spares nor the refill thread: it
// starts its own threads, keeps spares of its own, and exits with them
// waiting.
int ChildRun() {
    if (runtime_thread_await_spare(0) != 0) {
        return 10;
    }
    for (std::uint64_t i = 0; i < 3; ++i) {
        RuntimeThread* thread = nullptr;
        std::uint64_t value = 0;
        if (runtime_thread_spawn(&thread, Twice, i, 0, "child") != 0 ||
            runtime_thread_join_spawned(thread, &value) != 0 || value != 2 * i) {
            return 11;
        }
    }
    if (runtime_thread_await_spare(0) != 1) {
        return 12;
    }
    const Usr2Blocked blocked;
    Seen seen;
    Handle thread = nullptr;
    std::uint64_t value = 0;
    if (Create(&thread, nullptr, Look, reinterpret_cast<std::uint64_t>(&seen), "child") != 0 ||
        Join(thread, &value) != 0 || value != 0x5EED) {
        return 13;
    }
    if (seen.usr2_blocked || seen.held != 1 || seen.gs_tcb != seen.record->tcb) {
        return 14;
    }
    return 0;
}

TEST(SpareThreads, AForkedChildStartsItsOwnAndExitsWithSparesWaiting) {
    KeepSparesFor(0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::exit(ChildRun());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(RunAndJoin(0, "parent").held, 1) << "the parent's spares still serve it";
}

} // namespace spare_threads_test
} // namespace
