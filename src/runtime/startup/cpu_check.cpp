/*
 * Reads the processor's feature words into a plain record, judges that record in a separate step,
 * and stops start-up when a required instruction set is absent. CheckProcessor drives the path:
 * ReadCpuIdentity queries the hardware, EvaluateCpu sorts absent sets into waived and missing, and
 * CpuBrand supplies the name for the error text. EvaluateCpu and CpuBrand depend only on their
 * arguments, so they also work on a record filled in by hand.
 */
#include "runtime/startup/cpu_check.h"

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Startup {

namespace {

struct Feature {
    const char* name;
    bool waivable;
};
// EvaluateCpu pairs these entries with its own list by index, so both lists and the loop bound
// must change together.
constexpr Feature kFeatures[] = {
    {"AVX", false},   {"BMI1", true},    {"MOVBE", true},
    {"LZCNT", true},  {"POPCNT", false}, {"SSE4.2", false},
};

bool Bit(std::uint32_t word, unsigned bit) {
    return ((word >> bit) & 1u) != 0;
}

void Append(std::string& list, const char* name) {
    if (!list.empty()) {
        list += ", ";
    }
    list += name;
}

} // namespace

CpuIdentity ReadCpuIdentity() {
    CpuIdentity cpu;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    cpu.max_basic_leaf = a;
    if (cpu.max_basic_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        cpu.leaf1_ecx = c;
        // Bit 27 says that the OS has enabled XGETBV; without it the instruction raises an
        // invalid-opcode fault.
        if (Bit(c, 27)) {
            std::uint32_t lo = 0, hi = 0;
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            cpu.xcr0 = (std::uint64_t{hi} << 32) | lo;
        }
    }
    if (cpu.max_basic_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        cpu.leaf7_ebx = b;
    }
    __cpuid(0x80000000u, a, b, c, d);
    cpu.max_extended_leaf = a;
    if (cpu.max_extended_leaf >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        cpu.ext1_ecx = c;
    }
    if (cpu.max_extended_leaf >= 0x80000004u) {
        for (unsigned i = 0; i < 3; ++i) {
            unsigned regs[4];
            __cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
            // Three leaves of 16 bytes fill 48 of the 49 characters; the last stays zero and ends
            // the text.
            std::memcpy(cpu.brand + i * 16, regs, 16);
        }
    }
    return cpu;
}

CpuVerdict EvaluateCpu(const CpuIdentity& cpu, bool waive_legacy) {
    const bool basic = cpu.max_basic_leaf >= 1;
    // Words from leaves that the processor does not report count as zero, so their features are
    // absent.
    const std::uint32_t ecx1 = basic ? cpu.leaf1_ecx : 0;
    const std::uint32_t ebx7 = cpu.max_basic_leaf >= 7 ? cpu.leaf7_ebx : 0;
    const std::uint32_t ext1 = cpu.max_extended_leaf >= 0x80000001u ? cpu.ext1_ecx : 0;
    // AVX also needs the OS to save the XMM and YMM state.
    const bool avx = Bit(ecx1, 27) && Bit(ecx1, 28) && (cpu.xcr0 & 0x6) == 0x6;
    const bool present[] = {avx,           Bit(ebx7, 3),  Bit(ecx1, 22),
                            Bit(ext1, 5),  Bit(ecx1, 23), Bit(ecx1, 20)};
    CpuVerdict verdict;
    for (unsigned i = 0; i < 6; ++i) {
        if (present[i]) {
            continue;
        }
        // Without MOVBE, for example, the name goes to waived when the waiver is on and to missing
        // otherwise; a missing AVX goes to missing either way.
        Append(waive_legacy && kFeatures[i].waivable ? verdict.waived : verdict.missing,
               kFeatures[i].name);
    }
    return verdict;
}

std::string CpuBrand(const CpuIdentity& cpu) {
    std::string text = cpu.max_extended_leaf >= 0x80000004u ? std::string(cpu.brand) : std::string();
    const auto first = text.find_first_not_of(' ');
    // Covers both an absent brand text and one made only of blanks.
    if (first == std::string::npos) {
        return "unknown processor";
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void CheckProcessor() {
    // Only the presence of the variable counts, so an empty value or "0" also skips the check;
    // QM_CPU_COMPAT below works the same way.
    if (std::getenv("QM_SKIP_CPU_CHECK") != nullptr) {
        return;
    }
    const CpuIdentity cpu = ReadCpuIdentity();
    const CpuVerdict verdict = EvaluateCpu(cpu, std::getenv("QM_CPU_COMPAT") != nullptr);
    if (!verdict.waived.empty()) {
        std::printf("CPU: no %s; the Legacy CPU translations run instead (best effort)\n",
                    verdict.waived.c_str());
    }
    if (verdict.missing.empty()) {
        return;
    }
    const std::string brand = CpuBrand(cpu);
    std::fprintf(stderr,
                 "STOP: unsupported CPU %s: missing %s (needs Intel Core 4th generation or newer, or "
                 "AMD Ryzen)\n",
                 brand.c_str(), verdict.missing.c_str());
    // The message box of a desktop session becomes a second text on stderr.
    char box[512];
    std::snprintf(box, sizeof(box),
                  "This processor cannot run the game:\n%s\n\nMissing instructions: %s\n\nThe game uses "
                  "instructions of the PS4's processor. They need an Intel Core of the 4th generation "
                  "(Haswell, 2013) or newer, or an AMD Ryzen.",
                  brand.c_str(), verdict.missing.c_str());
    std::fprintf(stderr, "Quillmoor: %s\n", box);
    std::fflush(nullptr);
    std::exit(24);
}

} // namespace Startup
