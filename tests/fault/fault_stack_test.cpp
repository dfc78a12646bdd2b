// Per-thread fault stacks: every live thread has its own, of the full size,
// with an inaccessible page below it, also when the stacks come from threads
// that have ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"

namespace {

struct Seen {
    std::uintptr_t low = 0;
    std::size_t size = 0;
    bool attached = false;
};

/// The permissions of the mapping holding the address, per the kernel's own
/// list of this process's mappings ("" when none holds it).
std::string PermissionsAt(std::uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range;
        std::string permissions;
        in >> range >> permissions;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (start <= address && address < end) {
            return permissions;
        }
    }
    return "";
}

/// Rounds of live threads that each attach with `attach`: every one must end
/// up with a fault stack of its own, of the full size, with a guard page.
void CheckLiveThreadsRoundAfterRound(bool (*attach)()) {
    constexpr int kThreads = 6;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int round = 0; round < 4; ++round) {
        std::vector<Seen> seen(kThreads);
        std::barrier all_attached(kThreads + 1);
        std::barrier checked(kThreads + 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                seen[i].attached = attach();
                stack_t current{};
                if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
                    seen[i].low = reinterpret_cast<std::uintptr_t>(current.ss_sp);
                    seen[i].size = current.ss_size;
                }
                // Everyone stays alive until the stacks have been compared.
                all_attached.arrive_and_wait();
                checked.arrive_and_wait();
            });
        }
        all_attached.arrive_and_wait();
        std::set<std::uintptr_t> lows;
        for (const Seen& s : seen) {
            EXPECT_TRUE(s.attached);
            ASSERT_NE(s.low, 0u) << "round " << round;
            EXPECT_GE(s.size, 256u * 1024u);
            EXPECT_TRUE(lows.insert(s.low).second) << "two live threads share a fault stack, round " << round;
            EXPECT_EQ(PermissionsAt(s.low).substr(0, 2), "rw");
            EXPECT_EQ(PermissionsAt(s.low + s.size - 1).substr(0, 2), "rw");
            EXPECT_EQ(PermissionsAt(s.low - page).substr(0, 3), "---") << "no guard page below the stack";
        }
        checked.arrive_and_wait();
        for (std::thread& t : threads) {
            t.join();
        }
    }
}

TEST(FaultStacks, LiveThreadsHaveTheirOwnGuardedStacksRoundAfterRound) {
    CheckLiveThreadsRoundAfterRound(Platform::AttachFaultStack);
}

TEST(FaultStacks, NewThreadsAttachingWithoutTheQueryGetTheSameStacks) {
    CheckLiveThreadsRoundAfterRound(Platform::AttachNewThreadFaultStack);
}

TEST(FaultStacks, AttachingTwiceKeepsTheThreadsStack) {
    struct Attach {
        const char* name;
        bool (*first)();
        bool (*second)();
    };
    for (const Attach& a : {Attach{"query, then new-thread", Platform::AttachFaultStack,
                                   Platform::AttachNewThreadFaultStack},
                            Attach{"new-thread, then query", Platform::AttachNewThreadFaultStack,
                                   Platform::AttachFaultStack}}) {
        std::uintptr_t before = 0;
        std::uintptr_t after = 0;
        bool attached = false;
        std::thread([&] {
            stack_t current{};
            attached = a.first();
            if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
                before = reinterpret_cast<std::uintptr_t>(current.ss_sp);
            }
            attached = attached && a.second();
            if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
                after = reinterpret_cast<std::uintptr_t>(current.ss_sp);
            }
        }).join();
        EXPECT_TRUE(attached) << a.name;
        EXPECT_NE(before, 0u) << a.name;
        EXPECT_EQ(after, before) << a.name << ": the second attach replaced the stack";
    }
}

/// The low end of the calling thread's alternate stack; 0 without one.
std::uintptr_t AltStackLow() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(current.ss_sp);
}

// A thread's fault stack goes back to the pool when the thread ends, so the
// next thread to attach takes that one instead of mapping another.
TEST(FaultStacks, AnEndedThreadsStackServesTheNextThread) {
    struct Attach {
        const char* name;
        bool (*attach)();
    };
    for (const Attach& a : {Attach{"query", Platform::AttachFaultStack},
                            Attach{"new-thread", Platform::AttachNewThreadFaultStack}}) {
        std::uintptr_t first = 0;
        std::uintptr_t second = 0;
        std::thread([&] { first = a.attach() ? AltStackLow() : 0; }).join();
        std::thread([&] { second = a.attach() ? AltStackLow() : 0; }).join();
        ASSERT_NE(first, 0u) << a.name;
        EXPECT_EQ(second, first) << a.name << ": the ended thread's stack was not given back";
    }
}

} // namespace
