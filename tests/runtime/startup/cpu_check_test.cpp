/*
 * Checks how EvaluateCpu sorts absent instruction sets into waived and missing ones, and how
 * CpuBrand cleans up the brand text. The table's cases begin with the processor from Complete,
 * which lacks nothing, and let a change function take something away. The result lists are
 * compared as whole strings, so their order counts too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/startup/cpu_check.h"

namespace {

using Startup::CpuIdentity;

// A processor with every instruction set the game needs.
CpuIdentity Complete() {
    CpuIdentity cpu;
    cpu.max_basic_leaf = 0x16;
    cpu.leaf1_ecx = (1u << 20) | (1u << 22) | (1u << 23) | (1u << 27) | (1u << 28);
    cpu.leaf7_ebx = 1u << 3;
    cpu.max_extended_leaf = 0x80000008u;
    cpu.ext1_ecx = 1u << 5;
    // Bits 0 to 2 say that the system saves x87, SSE and AVX state. With 0x3 the AVX bit is clear,
    // and AVX counts as missing although CPUID reports it.
    cpu.xcr0 = 0x7;
    return cpu;
}

struct Case {
    const char* name;
    void (*change)(CpuIdentity&);
    bool waive;
    const char* waived;
    const char* missing;
};

class CpuCheck : public testing::TestWithParam<Case> {};

TEST_P(CpuCheck, ListsAbsentSetsInTableOrder) {
    CpuIdentity cpu = Complete();
    GetParam().change(cpu);
    const Startup::CpuVerdict verdict = Startup::EvaluateCpu(cpu, GetParam().waive);
    EXPECT_EQ(verdict.waived, GetParam().waived);
    EXPECT_EQ(verdict.missing, GetParam().missing);
}

// Waiving moves MOVBE and BMI1 to the waived list, but AVX, POPCNT and SSE4.2 stay missing. A
// register counts only if its leaf is within the reported maximum: with max_basic_leaf 0 the bits
// are still set, yet the five sets from basic leaves are absent, while LZCNT, from an extended
// leaf, is not.
INSTANTIATE_TEST_SUITE_P(
    Processors, CpuCheck,
    testing::Values(
        Case{"complete", [](CpuIdentity&) {}, false, "", ""},
        Case{"no_movbe_waived", [](CpuIdentity& c) { c.leaf1_ecx &= ~(1u << 22); }, true, "MOVBE", ""},
        Case{"no_avx_not_waivable", [](CpuIdentity& c) { c.leaf1_ecx &= ~(1u << 28); }, true, "", "AVX"},
        Case{"avx_state_not_saved", [](CpuIdentity& c) { c.xcr0 = 0x3; }, false, "", "AVX"},
        Case{"no_osxsave", [](CpuIdentity& c) { c.leaf1_ecx &= ~(1u << 27); }, false, "", "AVX"},
        Case{"no_bmi1_lzcnt",
             [](CpuIdentity& c) {
                 c.leaf7_ebx = 0;
                 c.ext1_ecx = 0;
             },
             false, "", "BMI1, LZCNT"},
        Case{"leaf7_beyond_highest", [](CpuIdentity& c) { c.max_basic_leaf = 6; }, true, "BMI1", ""},
        Case{"extended_leaf_beyond_highest", [](CpuIdentity& c) { c.max_extended_leaf = 0x80000000u; },
             false, "", "LZCNT"},
        Case{"no_basic_leaves", [](CpuIdentity& c) { c.max_basic_leaf = 0; }, true, "BMI1, MOVBE",
             "AVX, POPCNT, SSE4.2"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CpuBrand, TrimsBlanksAndNamesAnUnknownProcessor) {
    CpuIdentity cpu = Complete();
    std::strcpy(cpu.brand, "   Some CPU @ 3.0GHz   ");
    EXPECT_EQ(Startup::CpuBrand(cpu), "Some CPU @ 3.0GHz");
    std::strcpy(cpu.brand, "    ");
    EXPECT_EQ(Startup::CpuBrand(cpu), "unknown processor");
    std::strcpy(cpu.brand, "Some CPU");
    // The brand text takes the extended leaves up to 0x80000004, so with a lower maximum it is
    // ignored even though the field is filled.
    cpu.max_extended_leaf = 0x80000003u;
    EXPECT_EQ(Startup::CpuBrand(cpu), "unknown processor");
}

} // namespace
