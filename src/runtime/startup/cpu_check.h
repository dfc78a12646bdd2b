#pragma once

// The processor check of start-up: the game's own code needs AVX, POPCNT and
// SSE4.2, and BMI1, MOVBE and LZCNT unless their absence is waived.

#include <cstdint>
#include <string>

namespace Startup {

/// The CPUID and XGETBV values the check reads.
struct CpuIdentity {
    std::uint32_t max_basic_leaf = 0;
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;  ///< sub-leaf 0
    std::uint32_t max_extended_leaf = 0;
    std::uint32_t ext1_ecx = 0;  ///< leaf 0x80000001
    std::uint64_t xcr0 = 0;      ///< XGETBV(0), read only when the OS saves extended state
    char brand[49] = {};         ///< leaves 0x80000002 to 0x80000004
};

struct CpuVerdict {
    std::string waived;   ///< absent instruction sets accepted by the waiver, ", "-separated
    std::string missing;  ///< absent instruction sets that stop the program
};

/// Reads the running processor.
CpuIdentity ReadCpuIdentity();

/// Decides which instruction sets are absent, in the order AVX, BMI1, MOVBE,
/// LZCNT, POPCNT, SSE4.2; with waive_legacy, BMI1, MOVBE and LZCNT are waived.
CpuVerdict EvaluateCpu(const CpuIdentity& cpu, bool waive_legacy);

/// The brand text without surrounding blanks, or "unknown processor".
std::string CpuBrand(const CpuIdentity& cpu);

/// Runs the check on this processor unless QM_SKIP_CPU_CHECK is present;
/// exits with code 24 when a required instruction set is missing.
void CheckProcessor();

} // namespace Startup
