// Guest code hooks on the functions of hook_functions.s: the four modes, the
// refusals with their messages, overlaps, the site patch, removal, reach and
// the patch-module registry.

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "coop_hooks/hook_functions.h"
#include "platform/address_space.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"

namespace {

using namespace HookTest;
using Core::GuestRegisterSnapshot;

std::string Address(u64 address) {
    return fmt::format("{}", reinterpret_cast<const void*>(address));
}

struct Seen {
    u64 calls = 0;
    u64 site_id = 0;
    GuestRegisterSnapshot registers{};
    u64 snapshot_address = 0;
};
Seen seen;
bool answer = false;
std::vector<u64> order;

void Observe(u64 site_id, const GuestRegisterSnapshot* snapshot) {
    ++seen.calls;
    seen.site_id = site_id;
    seen.registers = *snapshot;
    seen.snapshot_address = reinterpret_cast<u64>(snapshot);
    order.push_back(site_id);
}

bool Override(u64 site_id, const GuestRegisterSnapshot* snapshot) {
    Observe(site_id, snapshot);
    return answer;
}

bool ReturnSeven(u64 site_id, GuestRegisterSnapshot* snapshot) {
    Observe(site_id, snapshot);
    snapshot->rax = 7;
    snapshot->rdx = 0x55;
    return answer;
}

void StepStack(u64, GuestRegisterSnapshot* snapshot) {
    snapshot->rsp += 8;
}

void EditFirstArgument(u64, GuestRegisterSnapshot* snapshot) {
    snapshot->rdi = 10;
}

/// Leaves flags, vector registers and mxcsr other than it found them.
void Clobber(u64 site_id, const GuestRegisterSnapshot* snapshot) {
    Observe(site_id, snapshot);
    _mm_setcsr(_mm_getcsr() ^ 0x6000);
    asm volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n\tvpcmpeqd %%ymm15, %%ymm15, %%ymm15\n\tcmp %%rsp, %%rsp"
                 :
                 :
                 : "xmm0", "xmm15", "cc");
}

void EditVectors(u64, GuestRegisterSnapshot* snapshot) {
    const double nine = 9.0;
    std::memcpy(snapshot->ymm[0], &nine, sizeof(nine));
    snapshot->mxcsr ^= 0x6000;
}

class GuestHooks : public ::testing::Test {
protected:
    void SetUp() override {
        seen = {};
        answer = false;
        order.clear();
    }

    HookImage image;
};

TEST_F(GuestHooks, ObservingHookSeesTheRegistersAndChangesNothing) {
    const auto sum = image.Function<SumFunction>(kSum);
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kSum), image.Expected(kSum, 6), 41, Observe));
    const Pair result = sum(3, 4);
    EXPECT_EQ(result.rax, 7u);
    EXPECT_EQ(result.rdx, static_cast<u64>(-1));
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.site_id, 41u);
    EXPECT_EQ(seen.registers.rdi, 3u);
    EXPECT_EQ(seen.registers.rsi, 4u);
    // At a function's entry the return address is on top of an 8 mod 16 stack;
    // the snapshot is 16-byte aligned, 800 to 815 bytes below it.
    EXPECT_EQ(seen.registers.rsp % 16, 8u);
    EXPECT_EQ(seen.snapshot_address % 16, 0u);
    const u64 below = seen.registers.rsp - seen.snapshot_address;
    EXPECT_GE(below, 800u);
    EXPECT_LE(below, 815u);
}

TEST_F(GuestHooks, FunctionOverrideReturnsZeroOnlyWhenTheHandlerSaysSo) {
    const auto sum = image.Function<SumFunction>(kSum);
    ASSERT_TRUE(Core::InstallGuestFunctionOverride(image.at(kSum), image.Expected(kSum, 6), 1, Override));
    answer = true;
    EXPECT_EQ(sum(3, 4).rax, 0u);
    answer = false;
    EXPECT_EQ(sum(3, 4).rax, 7u);
    EXPECT_EQ(seen.calls, 2u);
}

TEST_F(GuestHooks, FunctionResultReturnsTheEditedRegisters) {
    const auto sum = image.Function<SumFunction>(kSum);
    ASSERT_TRUE(Core::InstallGuestFunctionResult(image.at(kSum), image.Expected(kSum, 6), 2, ReturnSeven));
    answer = true;
    const Pair edited = sum(3, 4);
    EXPECT_EQ(edited.rax, 7u);
    EXPECT_EQ(edited.rdx, 0x55u);
    // False runs the function on the registers as they were handed over,
    // edits included: its own results overwrite rax and rdx.
    answer = false;
    const Pair normal = sum(30, 4);
    EXPECT_EQ(normal.rax, 34u);
    EXPECT_EQ(normal.rdx, 26u);
}

TEST_F(GuestHooks, RegisterEditsReachTheDisplacedInstructions) {
    const auto probe = image.Function<StackProbeFunction>(kStackProbe);
    EXPECT_EQ(probe(), 0u);
    ASSERT_TRUE(Core::InstallGuestRegisterEditHook(image.at(kStackProbeSite),
                                                   image.Expected(kStackProbeSite, 6), 0, StepStack));
    EXPECT_EQ(probe(), 8u);

    const auto sum = image.Function<SumFunction>(kSum);
    ASSERT_TRUE(Core::InstallGuestRegisterEditHook(image.at(kSum), image.Expected(kSum, 6), 0,
                                                   EditFirstArgument));
    EXPECT_EQ(sum(3, 4).rax, 14u);
}

TEST_F(GuestHooks, FlagsVectorsAndMxcsrSurviveTheHandler) {
    const auto probe = image.Function<StateProbeFunction>(kStateProbe);
    const u64 mxcsr = _mm_getcsr();
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kStateProbeSite), image.Expected(kStateProbeSite, 5), 0,
                                           Clobber));
    const Pair result = probe(1, 2, 2.5);
    EXPECT_EQ(result.rax, 1u | mxcsr << 32);
    EXPECT_EQ(result.rdx, std::bit_cast<u64>(2.5));
    EXPECT_EQ(_mm_getcsr(), mxcsr);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.registers.rflags & 1, 1u) << "the compare's carry";
    EXPECT_EQ(seen.registers.mxcsr, mxcsr);
    u64 xmm0 = 0;
    std::memcpy(&xmm0, seen.registers.ymm[0], sizeof(xmm0));
    EXPECT_EQ(xmm0, std::bit_cast<u64>(2.5));
}

TEST_F(GuestHooks, VectorAndMxcsrEditsTakeEffect) {
    const auto probe = image.Function<StateProbeFunction>(kStateProbe);
    const u64 mxcsr = _mm_getcsr();
    ASSERT_TRUE(Core::InstallGuestRegisterEditHook(image.at(kStateProbeSite),
                                                   image.Expected(kStateProbeSite, 5), 0, EditVectors));
    const Pair result = probe(2, 1, 2.5);
    _mm_setcsr(static_cast<unsigned>(mxcsr));
    EXPECT_EQ(result.rax, (mxcsr ^ 0x6000) << 32);
    EXPECT_EQ(result.rdx, std::bit_cast<u64>(9.0));
}

TEST_F(GuestHooks, HookedCallsFromManyThreads) {
    static std::atomic<u64> hits{0};
    hits = 0;
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kSum), image.Expected(kSum, 6), 0,
                                           [](u64, const GuestRegisterSnapshot*) { ++hits; }));
    const auto sum = image.Function<SumFunction>(kSum);
    std::atomic<u64> wrong{0};
    std::vector<std::thread> threads;
    for (u64 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (u64 i = 0; i < 5000; ++i) {
                wrong += sum(t, i).rax != t + i;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(hits, 20000u);
    EXPECT_EQ(wrong, 0u);
}

struct Refusal {
    const char* name;
    u64 offset;
    std::size_t length;
    std::string (*message)(const HookImage&); ///< null: refused without a message
};

const Refusal kRefusals[] = {
    {"four bytes", kSum, 4, nullptr},
    {"rip-relative load", kRipLoad, 7,
     [](const HookImage& i) {
         return fmt::format("Guest code hook at {} contains relative addressing at instruction {}",
                            Address(i.at(kRipLoad)), Address(i.at(kRipLoad)));
     }},
    {"relative call", kCallInside, 9,
     [](const HookImage& i) {
         return fmt::format("Guest code hook at {} contains relative addressing at instruction {}",
                            Address(i.at(kCallInside)), Address(i.at(kCallInside + 4)));
     }},
    {"relative jump", kJumpInside, 5,
     [](const HookImage& i) {
         return fmt::format("Guest code hook at {} contains relative addressing at instruction {}",
                            Address(i.at(kJumpInside)), Address(i.at(kJumpInside + 2)));
     }},
    {"part of an instruction", kSum, 5,
     [](const HookImage& i) {
         return fmt::format("Guest code hook at {} does not cover whole instructions", Address(i.at(kSum)));
     }},
};

TEST_F(GuestHooks, RefusedSitesStayAsTheyWere) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        const std::vector<u8> before = image.Bytes(refusal.offset, refusal.length);
        const u64 fill = image.CodeBytes();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(refusal.offset), before, 0, Observe));
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (refusal.message == nullptr) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(refusal.message(image)), std::string::npos) << log;
        }
        EXPECT_EQ(image.Bytes(refusal.offset, refusal.length), before);
        EXPECT_EQ(image.CodeBytes(), fill);
    }
}

TEST_F(GuestHooks, RefusedWithoutAModuleAHandlerOrTheSiteBytes) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(kSum), image.Expected(kSum, 6), 0, nullptr));
    const std::vector<u8> elsewhere = image.Bytes(kSum, 6);
    EXPECT_FALSE(Core::InstallGuestCodeHook(reinterpret_cast<u64>(elsewhere.data()),
                                            elsewhere, 0, Observe));
    std::vector<u8> past_the_end = image.Bytes(kImageBytes - 3, 3);
    past_the_end.resize(5);
    EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(kImageBytes - 3), past_the_end, 0, Observe));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::vector<u8> wrong = image.Expected(kSum, 6);
    wrong[5] ^= 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(kSum), wrong, 0, Observe));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Guest code hook signature mismatch at " + Address(image.at(kSum))),
              std::string::npos);
    EXPECT_EQ(image.CodeBytes(), 0u);
}

TEST_F(GuestHooks, OverlapsAreRefusedAndTouchingHooksAccepted) {
    const std::vector<u8> nops = image.Bytes(kNops, 32);
    const auto hook = [&](u64 at, std::size_t length) {
        const std::vector<u8> expected(nops.begin() + at, nops.begin() + at + length);
        return Core::InstallGuestCodeHook(image.at(kNops + at), expected, at, Observe);
    };
    // An 8-byte hook: the jump at 8..12, the game's nops padded at 13..15.
    ASSERT_TRUE(hook(8, 8));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(hook(13, 5)) << "starts inside the first one's bytes";
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Guest code hook overlaps an existing hook at " + Address(image.at(kNops + 13))),
              std::string::npos);
    // Bytes that run into the jump no longer hold what the caller expects.
    EXPECT_FALSE(hook(4, 5));
    EXPECT_FALSE(hook(8, 8));
    EXPECT_TRUE(hook(16, 5)) << "starts where the first ends";
    EXPECT_TRUE(hook(3, 5)) << "ends where the first starts";
    image.Function<void (*)()>(kNops)();
    EXPECT_EQ(order, (std::vector<u64>{3, 8, 16}));
}

TEST_F(GuestHooks, TheSitePatchIsAJumpPaddedWithNops) {
    const u64 first = image.CodeBytes();
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kNops), image.Expected(kNops, 5), 0, Observe));
    const u64 second = image.CodeBytes();
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kNops + 16), image.Expected(kNops + 16, 8), 0, Observe));
    const auto target = [&](u64 site) {
        s32 rel = 0;
        std::memcpy(&rel, reinterpret_cast<const void*>(site + 1), sizeof(rel));
        return site + 5 + static_cast<u64>(static_cast<s64>(rel));
    };
    const std::vector<u8> five = image.Bytes(kNops, 6);
    EXPECT_EQ(five[0], 0xE9);
    EXPECT_EQ(five[5], 0x90) << "the byte after a 5-byte hook is the game's";
    EXPECT_EQ(target(image.at(kNops)), image.code_area() + first);
    const std::vector<u8> eight = image.Bytes(kNops + 16, 8);
    EXPECT_EQ(eight[0], 0xE9);
    EXPECT_EQ(std::vector<u8>(eight.begin() + 5, eight.end()), (std::vector<u8>{0x90, 0x90, 0x90}));
    EXPECT_EQ(target(image.at(kNops + 16)), image.code_area() + second);
}

TEST_F(GuestHooks, RemovalPutsTheBytesBack) {
    const std::vector<u8> before = image.Bytes(kSum, 6);
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kSum), before, 0, Observe));
    EXPECT_NE(image.Bytes(kSum, 6), before);
    EXPECT_FALSE(Core::RemoveGuestCodeHook(image.at(kSum + 1))) << "not a hook's address";
    EXPECT_TRUE(Core::RemoveGuestCodeHook(image.at(kSum)));
    EXPECT_EQ(image.Bytes(kSum, 6), before);
    EXPECT_FALSE(Core::RemoveGuestCodeHook(image.at(kSum)));
    EXPECT_EQ(image.Function<SumFunction>(kSum)(3, 4).rax, 7u);
    EXPECT_EQ(seen.calls, 0u);
    EXPECT_EQ(Core::PatchModuleUsage(image.base())->hooks, 0u);
}

TEST(GuestHookReach, AFarCodeAreaIsOutOfReach) {
    const HookImage image(kCodeAreaBytes, Area::Far);
    const std::vector<u8> before = image.Bytes(kSum, 6);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(kSum), before, 0, Observe));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  fmt::format("Guest code hook trampoline at {} is out of reach of {}",
                              Address(image.code_area()), Address(image.at(kSum)))),
              std::string::npos);
    EXPECT_EQ(image.CodeBytes(), 0u);
    EXPECT_EQ(image.Bytes(kSum, 6), before);
}

TEST(GuestHookReach, AFullCodeAreaFailsTheGeneration) {
    const HookImage image(64);
    const std::vector<u8> before = image.Bytes(kSum, 6);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Core::InstallGuestCodeHook(image.at(kSum), before, 0, Observe));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not generate guest code hook at " +
                                                            Address(image.at(kSum)) + ": "),
              std::string::npos);
    EXPECT_EQ(image.CodeBytes(), 0u);
    EXPECT_EQ(image.Bytes(kSum, 6), before);
}

TEST(PatchModules, AModuleHoldingHooksIsNotReplaced) {
    const HookImage image;
    ASSERT_TRUE(Core::InstallGuestCodeHook(image.at(kSum), image.Expected(kSum, 6), 0, Observe));
    const u64 fill = image.CodeBytes();
    std::vector<u8> other_area(4096);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Core::RegisterPatchModule(image.base(), kImageBytes, other_area.data(), other_area.size()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  fmt::format("Patch module at {} still holds 1 hooks", Address(image.base()))),
              std::string::npos);
    const auto use = Core::PatchModuleUsage(image.base());
    EXPECT_EQ(use->code_bytes, fill);
    EXPECT_EQ(use->code_capacity, kCodeAreaBytes);
    seen = {};
    EXPECT_EQ(image.Function<SumFunction>(kSum)(1, 2).rax, 3u);
    EXPECT_EQ(seen.calls, 1u) << "the hook still works";

    ASSERT_TRUE(Core::RemoveGuestCodeHook(image.at(kSum)));
    EXPECT_TRUE(Core::RegisterPatchModule(image.base(), kImageBytes, reinterpret_cast<void*>(image.code_area()),
                                          kCodeAreaBytes));
    EXPECT_EQ(image.CodeBytes(), 0u);
    EXPECT_FALSE(Core::RegisterPatchModule(image.base(), kImageBytes, nullptr, 0));
}

unsigned HostAccess(u64 address) {
    const auto mapping = Platform::FindHostMapping(address);
    return mapping ? mapping->access : ~0u;
}

TEST(WriteCode, PagesGetBackTheProtectionOfTheRecords) {
    constexpr unsigned kReadExecute = Platform::kAccessRead | Platform::kAccessExecute;
    constexpr unsigned kReadWrite = Platform::kAccessRead | Platform::kAccessWrite;
    const std::vector<u8> bytes = {0xC3, 0xCC, 0xCC};

    // No record: the host's own mapping answers.
    const auto plain = reinterpret_cast<u64>(runtime_low_map(0x4000, 5));
    ASSERT_NE(plain, 0u);
    EXPECT_TRUE(Core::WriteCode(plain + 0xFFE, bytes)) << "across two pages";
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(plain + 0xFFE), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(HostAccess(plain), kReadExecute);
    EXPECT_EQ(HostAccess(plain + 0x1000), kReadExecute);

    // A noted image segment wins over what the pages hold now.
    const auto noted = reinterpret_cast<u64>(runtime_low_map(0x4000, 7));
    ASSERT_NE(noted, 0u);
    Core::NoteImageSegment(noted, 0x4000, 5);
    EXPECT_TRUE(Core::WriteCode(noted + 0x10, bytes));
    EXPECT_EQ(HostAccess(noted), kReadExecute);
    EXPECT_EQ(HostAccess(noted + 0x2000), kReadWrite | Platform::kAccessExecute) << "an untouched page";

    EXPECT_FALSE(Core::WriteCode(0x10, bytes)) << "no mapping answers for page 0";
}

} // namespace

namespace {

TEST(GuestHookBytes, TheCopyableRunOfASitesBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::size_t copyable;
    };
    const Case cases[] = {
        // push rbp; mov rbp, rsp; push r15: all of them.
        {{0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}, 6},
        // push rbp; push rbx; cmp ecx, -1 before a je rel32: the run before the branch.
        {{0x55, 0x53, 0x83, 0xF9, 0xFF, 0x0F, 0x84, 0x9D, 0x00, 0x00, 0x00}, 5},
        // push rbp; mov rbp, rsp, then shl esi without its immediate: nothing.
        {{0x55, 0x48, 0x89, 0xE5, 0xC1, 0xE6}, 0},
        // A relative call first: nothing.
        {{0xE8, 0x00, 0x01, 0x00, 0x00, 0x90}, 0},
        // Whole but shorter than the jump: nothing.
        {{0x55, 0x48, 0x89, 0xE5}, 0},
        // ret and a 15-byte nop: all of them.
        {{0xC3, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::CopyableGuestHookLength(c.bytes), c.copyable) << c.bytes.size();
    }
}

} // namespace
