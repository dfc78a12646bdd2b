#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/signal_dispatch/signal_context.h"
#include "core/signal_dispatch/signal_dispatch.h"
#include "platform/fault.h"

namespace {

using Core::SignalDispatch;

// Which handlers ran, in order, as a string of their letters.
thread_local std::string t_calls;

bool HandlerA(void*, void*) {
    t_calls += 'a';
    return false;
}
bool HandlerB(void*, void*) {
    t_calls += 'b';
    return true;
}
bool HandlerC(void*, void*) {
    t_calls += 'c';
    return true;
}
bool HandlerD(void*, void*) {
    t_calls += 'd';
    return false;
}

struct Registration {
    Core::SignalHandler handler;
    u32 priority;
    bool accepted;
};

struct DispatchCase {
    const char* name;
    std::vector<Registration> registrations;
    bool handled;
    const char* calls;
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, WalksInPriorityOrderUntilHandled) {
    const auto& param = GetParam();
    SignalDispatch dispatch;
    for (const auto& r : param.registrations) {
        EXPECT_EQ(dispatch.RegisterAccessViolationHandler(r.handler, r.priority), r.accepted)
            << "priority " << r.priority;
    }
    t_calls.clear();
    Platform::FaultContext context;
    EXPECT_EQ(dispatch.DispatchAccessViolation(&context, reinterpret_cast<void*>(0x1000)),
              param.handled);
    EXPECT_EQ(t_calls, param.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DispatchTest,
    testing::Values(
        DispatchCase{"Empty", {}, false, ""},
        DispatchCase{"FalsePassesOn", {{HandlerA, 0, true}, {HandlerB, 1, true}}, true, "ab"},
        DispatchCase{"FirstTrueStops",
                     {{HandlerB, 0, true}, {HandlerC, 1, true}, {HandlerA, 2, true}}, true, "b"},
        DispatchCase{"OrderedByPriorityNotRegistration",
                     {{HandlerC, 7, true}, {HandlerA, 3, true}, {HandlerD, 5, true}}, true,
                     "adc"},
        DispatchCase{"SamePriorityKeepsTheFirst", {{HandlerA, 1, true}, {HandlerB, 1, false}},
                     false, "a"},
        DispatchCase{"NoneHandles", {{HandlerA, 0, true}, {HandlerD, 1, true}}, false, "ad"},
        DispatchCase{"NullRefused", {{nullptr, 0, false}}, false, ""}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST(Dispatch, FullRegistryDropsFurtherHandlers) {
    SignalDispatch dispatch;
    for (u32 p = 0; p < SignalDispatch::kMaxHandlers; ++p) {
        EXPECT_TRUE(dispatch.RegisterAccessViolationHandler(HandlerA, p));
    }
    EXPECT_FALSE(dispatch.RegisterAccessViolationHandler(HandlerB, 1000));
    EXPECT_EQ(dispatch.HandlerCount(), SignalDispatch::kMaxHandlers);
}

std::atomic<u64> g_walk_calls{0};
bool CountingHandler(void*, void*) {
    g_walk_calls.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// Walkers must always see a whole, ordered table while handlers are added.
TEST(Dispatch, RegistrationWhileAnotherThreadWalks) {
    SignalDispatch dispatch;
    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::thread walker([&] {
        Platform::FaultContext context;
        while (!done.load(std::memory_order_acquire)) {
            const u64 before = g_walk_calls.load(std::memory_order_relaxed);
            const std::size_t count_before = dispatch.HandlerCount();
            dispatch.DispatchAccessViolation(&context, nullptr);
            const u64 calls = g_walk_calls.load(std::memory_order_relaxed) - before;
            if (calls < count_before || calls > SignalDispatch::kMaxHandlers) {
                torn.store(true);
            }
        }
    });
    for (u32 p = SignalDispatch::kMaxHandlers; p > 0; --p) {
        EXPECT_TRUE(dispatch.RegisterAccessViolationHandler(CountingHandler, p * 10));
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    walker.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(dispatch.HandlerCount(), SignalDispatch::kMaxHandlers);
}

TEST(SignalContext, RegistersOfTheContext) {
    ucontext_t uc{};
    Platform::FaultContext context;
    context.context = &uc;

    const struct {
        u32 gpr;
        int reg;
    } cases[] = {{0, REG_RDI}, {1, REG_R10}, {7, REG_R10}};
    for (const auto& c : cases) {
        uc = {};
        Common::SetGpr(&context, static_cast<Common::Gpr>(c.gpr), 0xfeedull + c.gpr);
        EXPECT_EQ(static_cast<u64>(uc.uc_mcontext.gregs[c.reg]), 0xfeedull + c.gpr) << c.gpr;
        const int other = c.reg == REG_RDI ? REG_R10 : REG_RDI;
        EXPECT_EQ(uc.uc_mcontext.gregs[other], 0) << c.gpr;
    }

    uc.uc_mcontext.gregs[REG_RIP] = 0x4000;
    EXPECT_EQ(Common::GetRip(&context), 0x4000u);
    Common::IncrementRip(&context, 3);
    EXPECT_EQ(Common::GetRip(&context), 0x4003u);

    context.has_address = true;
    context.access = Platform::FaultAccess::Write;
    EXPECT_TRUE(Common::IsWriteError(&context));
    context.access = Platform::FaultAccess::Read;
    EXPECT_FALSE(Common::IsWriteError(&context));
}

// A stack that runs out faults where the new frame is first written: the
// return address just below the stack pointer, or the frame's top above it
// (an argument spilled at -O0, a local array). An access far from the stack
// pointer stays an access violation.
TEST(DescribeSignal, AFaultNearTheStackPointerIsAStackOverflow) {
    constexpr std::uint64_t kRsp = 0x7ffc58406000;
    const struct {
        std::uint64_t address;
        Platform::FaultKind kind;
    } cases[] = {
        {kRsp - 8, Platform::FaultKind::StackOverflow},
        {kRsp + 0x118, Platform::FaultKind::StackOverflow},
        {kRsp + 0x3000, Platform::FaultKind::StackOverflow},
        {kRsp - 0x8000, Platform::FaultKind::StackOverflow},
        {kRsp + 0x100000, Platform::FaultKind::Access},
        {kRsp - 0x100000, Platform::FaultKind::Access},
        {0x1000, Platform::FaultKind::Access},
    };
    for (const auto& c : cases) {
        ucontext_t uc{};
        uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(kRsp);
        uc.uc_mcontext.gregs[REG_ERR] = 1 << 1;
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = reinterpret_cast<void*>(c.address);
        const Platform::FaultContext fault = Platform::DescribeSignal(SIGSEGV, &info, &uc);
        EXPECT_EQ(fault.kind, c.kind) << std::hex << c.address;
        EXPECT_EQ(fault.address, c.address);
        EXPECT_EQ(fault.access, Platform::FaultAccess::Write);
    }
}

} // namespace
