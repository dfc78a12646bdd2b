// NpCommon's callout contexts: one thread per context runs handlers as they
// fall due, earliest first and the newest first among equal due times. Order
// cases hold the callout thread in a first handler (the gate) while they add
// entries, so that every entry is in the list before any is taken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_common.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::Np::NpCommon;
using namespace std::chrono_literals;

// SetCalloutClock takes a plain function pointer, so the value ManualClock reads has to live
// outside the fixture. It is atomic so that a case can advance it while another thread reads it.
std::atomic<s64> g_manual_clock{1'000'000'000};
s64 ManualClock() {
    return g_manual_clock.load();
}

// Shared by the callout thread, which adds through Record, and the test thread, which waits and
// reads. The mutex covers names.
struct Ran {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> names;

    void Add(const std::string& name) {
        std::scoped_lock lock{mutex};
        names.push_back(name);
        cv.notify_all();
    }
    // The count is cumulative, as names is not cleared within a case: a second wait asks for 2,
    // not 1. True means at least count handlers ran, so the cases compare Names() afterwards to
    // rule out extra ones. False means the give-up time passed.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock{mutex};
        return cv.wait_until(lock, QmTest::GiveUpTime(), [&] { return names.size() >= count; });
    }
    std::vector<std::string> Names() {
        std::scoped_lock lock{mutex};
        return names;
    }
};

// The callout gets a raw pointer to this, and the cases keep their tags as locals. Each callout
// must therefore have run, been stopped or been dropped by termination before the case returns.
struct Tagged {
    Ran* ran;
    std::string name;
};

void Record(void* argument) {
    auto* tagged = static_cast<Tagged*>(argument);
    tagged->ran->Add(tagged->name);
}

// Holds the callout thread until opened.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    // Initialised from open, so it must stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> opened{open.get_future().share()};
};
void HoldAtGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    // A promise takes its value once and throws on a second one, so a Gate serves a single run of
    // this handler.
    gate->entered.set_value();
    gate->opened.wait();
}

class Callouts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sceNpCalloutInitCtx(&ctx, "NpCalloutTest", 0x10000, 0, 0), 0);
    }
    void TearDown() override {
        // The clock is set without naming a context, so it would otherwise carry over into the
        // next case.
        SetCalloutClock(nullptr);
        // Some cases have terminated the context already; a second termination does nothing.
        sceNpCalloutTermCtx(&ctx);
    }

    // Starts the gate and waits until the thread is inside it.
    void CloseGate() {
        // With delay 0 the gate is due at once, even while the manual clock stands still.
        ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &gate_entry, 0, &HoldAtGate, &gate), 0);
        ASSERT_EQ(gate.entered.get_future().wait_until(QmTest::GiveUpTime()), std::future_status::ready);
    }
    // A case that closed the gate must open it before the context is terminated: termination joins
    // the callout thread, which would still be waiting in HoldAtGate.
    void OpenGate() { gate.open.set_value(); }

    OrbisNpCalloutContext ctx{};
    Gate gate;
    OrbisNpCalloutEntry gate_entry{};
    Ran ran;
};

TEST_F(Callouts, RunInDueOrderAndNewestFirstOnTies) {
    // Set before the first start, so that all due times are counted from one standing clock value
    // T: late T+300, early T+100, both ties T+200.
    SetCalloutClock(&ManualClock);
    CloseGate();
    OrbisNpCalloutEntry entries[5]{};
    Tagged tags[5] = {{&ran, "late"}, {&ran, "early"}, {&ran, "tie-old"}, {&ran, "tie-new"}, {&ran, "never"}};
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &entries[0], 300, &Record, &tags[0]), 0);
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &entries[1], 100, &Record, &tags[1]), 0);
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &entries[2], 200, &Record, &tags[2]), 0);
    ASSERT_EQ(sceNpCalloutStartOnCtx64(&ctx, &entries[3], 200, &Record, &tags[3]), 0);
    // The largest 32-bit delay, about 71.6 minutes when read as unsigned. Taken as -1 it would be
    // due at once and a fifth name would turn up.
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &entries[4], 0xFFFFFFFFu, &Record, &tags[4]), 0);
    // Advanced while the gate is still closed, so that the thread finds T+100 to T+300 all due
    // when it comes out and only the order rule decides.
    g_manual_clock += 1000;
    OpenGate();
    ASSERT_TRUE(ran.WaitFor(4));
    EXPECT_EQ(ran.Names(), (std::vector<std::string>{"early", "tie-new", "tie-old", "late"}));
    // Neither 0 nor 1, so the checks below show that the call stored its answer.
    u32 removed = 7;
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &entries[4], &removed), 0);
    EXPECT_EQ(removed, 1u) << "the far one is still pending";
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &entries[1], &removed), 0);
    EXPECT_EQ(removed, 0u) << "a callout that ran is not pending";
}

TEST_F(Callouts, StartingAPendingEntryAgainKeepsTheFirstStart) {
    CloseGate();
    OrbisNpCalloutEntry entry{};
    Tagged first{&ran, "first"};
    Tagged second{&ran, "second"};
    // Due at once, yet it stays pending because the thread is held at the gate.
    ASSERT_EQ(sceNpCalloutStartOnCtx64(&ctx, &entry, -1, &Record, &first), 0);
    const s64 due = entry.due_usec;
    EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &entry, 0, &Record, &second), ORBIS_NP_CALLOUT_ERROR_ALREADY_PENDING);
    // The refused start must not touch the entry: a changed argument would make "second" run in
    // place of "first".
    EXPECT_EQ(entry.due_usec, due);
    EXPECT_EQ(entry.arg, &first);
    OpenGate();
    ASSERT_TRUE(ran.WaitFor(1));
    EXPECT_EQ(ran.Names(), std::vector<std::string>{"first"});
    // Once it ran it may be started again.
    EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &entry, 0, &Record, &second), 0);
    ASSERT_TRUE(ran.WaitFor(2));
}

TEST_F(Callouts, ZeroAndNegativeDelaysRunAtTheNextPass) {
    OrbisNpCalloutEntry zero{}, negative{};
    Tagged a{&ran, "zero"};
    Tagged b{&ran, "negative"};
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &zero, 0, &Record, &a), 0);
    // Waiting here fixes the order. Were both pending together, the negative one would go first,
    // by its earlier due time or as the newer of a tie.
    ASSERT_TRUE(ran.WaitFor(1));
    ASSERT_EQ(sceNpCalloutStartOnCtx64(&ctx, &negative, -5'000'000'000ll, &Record, &b), 0);
    ASSERT_TRUE(ran.WaitFor(2));
    EXPECT_EQ(ran.Names(), (std::vector<std::string>{"zero", "negative"}));
    u32 removed = 9;
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &zero, &removed), 0);
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &zero, nullptr), 0);
}

TEST_F(Callouts, AStoppedCalloutNeverRuns) {
    CloseGate();
    OrbisNpCalloutEntry stopped{}, kept{};
    Tagged a{&ran, "stopped"};
    Tagged b{&ran, "kept"};
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &stopped, 0, &Record, &a), 0);
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &kept, 0, &Record, &b), 0);
    u32 removed = 0;
    // Stopped while the gate still holds the thread, so the entry is certain to be in the list.
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &stopped, &removed), 0);
    EXPECT_EQ(removed, 1u);
    OpenGate();
    ASSERT_TRUE(ran.WaitFor(1));
    sceNpCalloutTermCtx(&ctx);  // joins: everything due has run by now
    EXPECT_EQ(ran.Names(), std::vector<std::string>{"kept"});
}

TEST_F(Callouts, SecondInitIsRefusedAndTerminationDropsWhatIsNotDue) {
    EXPECT_EQ(sceNpCalloutInitCtx(&ctx, "again", 0x10000, 0, 0), ORBIS_NP_CALLOUT_ERROR_ALREADY_INITIALIZED);
    OrbisNpCalloutEntry far{};
    Tagged a{&ran, "far"};
    // One hour ahead. Termination has to return without waiting for it and without running it.
    ASSERT_EQ(sceNpCalloutStartOnCtx64(&ctx, &far, 3'600'000'000ll, &Record, &a), 0);
    sceNpCalloutTermCtx(&ctx);
    EXPECT_EQ(ctx.started, 0);
    EXPECT_TRUE(ran.Names().empty());
    EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &far, 0, &Record, &a), ORBIS_NP_CALLOUT_ERROR_NOT_INITIALIZED);
    // An uninitialised context leaves the output as it was, whereas stopping an entry that is not
    // pending stores 0.
    u32 removed = 3;
    EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &far, &removed), ORBIS_NP_CALLOUT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(removed, 3u);
    sceNpCalloutTermCtx(&ctx);  // a context that is not started is left alone

    // It can be made again.
    ASSERT_EQ(sceNpCalloutInitCtx(&ctx, "again", 0x10000, 0, 0), 0);
    OrbisNpCalloutEntry now{};
    Tagged b{&ran, "after re-init"};
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &now, 0, &Record, &b), 0);
    ASSERT_TRUE(ran.WaitFor(1));
}

// A handler may start a callout on its own context.
struct Chain {
    OrbisNpCalloutContext* ctx;
    OrbisNpCalloutEntry next{};
    // Used twice: the outer handler takes only ran from it, and Record later adds its name,
    // "inner".
    Tagged tag;
};
void StartsAnother(void* argument) {
    auto* chain = static_cast<Chain*>(argument);
    chain->tag.ran->Add("outer");
    // Called on the callout thread itself, so the start must not wait for anything that thread
    // holds while it runs a handler. A failed start shows up as WaitFor(2) running out.
    sceNpCalloutStartOnCtx(chain->ctx, &chain->next, 0, &Record, &chain->tag);
}

TEST_F(Callouts, AHandlerMayStartAnotherOnItsContext) {
    OrbisNpCalloutEntry entry{};
    Chain chain{&ctx, {}, {&ran, "inner"}};
    ASSERT_EQ(sceNpCalloutStartOnCtx(&ctx, &entry, 0, &StartsAnother, &chain), 0);
    ASSERT_TRUE(ran.WaitFor(2));
    EXPECT_EQ(ran.Names(), (std::vector<std::string>{"outer", "inner"}));
}

} // namespace
