// References of the corpus programs for the edges of the instruction set
// that SPIR-V's own operations leave undefined or answer otherwise: bit-field
// extracts past bit 31, fract below 1, the SCC of 64-bit scalar results and
// the whole-pair reads of lane masks, and the increments and decrements with
// a limit. Each is written from the instruction set's description of the
// instruction, over the same inputs as the program.

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gcn/corpus.h"

namespace GcnHarness {
namespace {
namespace references_edge_cases {

u32 Bit(bool value) {
    return value ? 1u : 0u;
}

// The bit-field extract: x shifted right by the offset (arithmetically for
// the signed form), its low `width` bits kept, all of them from 32 on, and
// the signed form sign-extended from the top kept bit; width 0 gives 0.
u32 Bfe(u32 x, u32 offset, u32 width, bool is_signed) {
    if (width == 0) {
        return 0;
    }
    const u32 shifted =
        is_signed ? static_cast<u32>(static_cast<s32>(x) >> offset) : x >> offset;
    if (width >= 32) {
        return shifted;
    }
    const u32 mask = (1u << width) - 1;
    const u32 field = shifted & mask;
    const bool negative = ((field >> (width - 1)) & 1) != 0;
    return is_signed && negative ? field | ~mask : field;
}

constexpr u32 kFieldValues[] = {0xF0F0F0F0u, 0x80000001u, 0x7F3CA5E1u};

// Workgroup (x, y): offset x, width y; v_bfe reads five bits of each, s_bfe
// the offset's five and the width's seven (y, then 127 - y).
std::vector<u32> BitFieldExtract(const Invocation& inv) {
    const u32 offset = inv.group[0];
    const u32 width = inv.group[1];
    std::vector<u32> out;
    for (const bool is_signed : {false, true}) {
        for (const u32 x : kFieldValues) {
            out.push_back(Bfe(x, offset & 31, width & 31, is_signed));
        }
    }
    for (const u32 scalar_width : {width, 127 - width}) {
        for (const bool is_signed : {false, true}) {
            for (const u32 x : kFieldValues) {
                const u32 r = Bfe(x, offset, scalar_width, is_signed);
                out.push_back(r);
                out.push_back(Bit(r != 0));
            }
        }
    }
    out.push_back(Bfe(0xF0F0F0F0u, 28, 8, true));
    out.push_back(Bfe(0xF0F0F0F0u, 40 & 31, 8, false));
    out.push_back(Bfe(0x7F3CA5E1u, 0, 32 & 31, false));
    out.push_back(Bfe(0x80000001u, 31, 1, true));
    const u32 s40 = Bfe(0xF0F0F0F0u, 28, 32, true);
    const u32 s42 = Bfe(0x7F3CA5E1u, 4, 127, false);
    out.insert(out.end(), {s40, Bit(s40 != 0), s42, Bit(s42 != 0)});
    return out;
}

constexpr u32 kFract32Inputs[] = {0xB089705F, 0xB300D959, 0xB3000000, 0xB3800000, 0x00000000,
                                  0x3089705F, 0xBFC00000, 0x40300000, 0xC2F68000, 0x60AD78EC,
                                  0xE0AD78EC, 0x80800000, 0x3F7FFFFF, 0xBF7FFFFF};
constexpr u64 kFract64Inputs[] = {0xBC32725DD1D243ACull, 0xBC90000000000000ull,
                                  0xBCA0000000000000ull, 0xBE112E0BE826D695ull,
                                  0x4004000000000000ull, 0xC002000000000000ull,
                                  0x7E37E43C8800759Cull, 0xBC30000000000000ull};

// x - floor(x) with one rounding, kept below 1: a difference that rounds to
// 1 is the largest value below it.
std::vector<u32> FloatFract(const Invocation&) {
    std::vector<u32> out;
    for (const u32 bits : kFract32Inputs) {
        const f32 x = std::bit_cast<f32>(bits);
        const f32 fract = x - std::floor(x);
        out.push_back(fract < 1.0f ? std::bit_cast<u32>(fract) : 0x3F7FFFFFu);
    }
    for (const u64 bits : kFract64Inputs) {
        const f64 x = std::bit_cast<f64>(bits);
        const f64 fract = x - std::floor(x);
        const u64 r = fract < 1.0 ? std::bit_cast<u64>(fract) : 0x3FEFFFFFFFFFFFFFull;
        out.push_back(static_cast<u32>(r));
        out.push_back(static_cast<u32>(r >> 32));
    }
    return out;
}

// A workgroup of 160: waves of 64, 64 and 32 lanes. The masks hold the bits
// of the wave's lanes that exist, EXEC all of them.
std::vector<u32> WaveScc(const Invocation& inv) {
    const u32 wave = inv.local_index / 64;
    const u32 lanes = std::min(64u, 160 - wave * 64);
    const auto below = [](u32 n) { return n >= 64 ? ~u64{0} : (u64{1} << n) - 1; };
    const u64 exec = below(lanes);
    const u64 lane45 = lanes > 45 ? u64{1} << 45 : 0;
    const u64 invocation130 = wave == 2 ? u64{1} << 2 : 0;
    const u64 all = exec;           // v_cmp_le_u32 0, lane
    const u64 below40 = below(std::min(40u, lanes));
    const auto ffbl = [](u64 m) { return m == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(m)); };
    const auto flbit = [](u64 m) { return m == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countl_zero(m)); };
    return {
        1,                                   // s_and_b64 of bit 40 alone
        Bit((lane45 & exec) != 0),           // lane 45 and EXEC
        Bit(invocation130 != 0),             // invocation 130 or 0
        Bit((exec & ~all) != 0),             // andn2
        0,                                   // xor with itself
        Bit(~all != 0),                      // not
        Bit(~(below40 & exec) != 0),         // nand
        Bit(~(below40 | exec) != 0),         // nor
        1,                                   // xnor with itself
        Bit((below40 | ~exec) != 0),         // orn2
        static_cast<u32>(std::popcount(below40)),
        static_cast<u32>(std::popcount(exec)),
        ffbl(lane45),
        flbit(lane45),
        static_cast<u32>(std::popcount(lane45)),
        Bit(invocation130 != 0),             // the branch taken
        Bit((exec & lane45) != 0),           // s_and_saveexec_b64
        3 * (wave * 64 + 29) + 7,            // v_readlane_b32 at lane 29, from s_ff1
    };
}

// The increment with a limit: 0 from the limit up, else one more; the
// decrement: the limit from 0 and from above it, else one less.
u64 Step(u64 old, u64 limit, bool increment) {
    if (increment) {
        return old >= limit ? 0 : old + 1;
    }
    return old == 0 || old > limit ? limit : old - 1;
}

constexpr u32 kLanes = 512;

struct Steps {
    u64 last = 0;
    u64 sum = 0;
    std::vector<u32> histogram = std::vector<u32>(12);
};

// kLanes steps from start; the old values each lane got, summed and counted
// (from 11 up in the last bucket). The order the lanes take their steps in
// changes which lane gets which old value, not these.
Steps Run(u64 start, u64 limit, bool increment) {
    Steps steps;
    u64 value = start;
    for (u32 i = 0; i < kLanes; ++i) {
        steps.sum += value;
        ++steps.histogram[std::min<u64>(value, 11)];
        value = Step(value, limit, increment);
    }
    steps.last = value;
    return steps;
}

std::vector<u32> AtomicLimitWords(const Invocation&) {
    const Steps inc = Run(0, 10, true);
    const Steps dec = Run(3, 10, false);
    const Steps inc_above = Run(50, 10, true);
    const Steps dec_above = Run(50, 10, false);
    const Steps inc64 = Run(0xFFFFFFF0ull, 0x100000100ull, true);
    const Steps dec64 = Run(3, 0x100000000ull, false);
    const auto lo = [](u64 v) { return static_cast<u32>(v); };
    const auto hi = [](u64 v) { return static_cast<u32>(v >> 32); };
    return {lo(inc.last),        lo(dec.last),        lo(inc_above.last), lo(dec_above.last),
            lo(inc64.last),      hi(inc64.last),      lo(dec64.last),     hi(dec64.last),
            lo(inc_above.sum),   lo(dec_above.sum),   lo(inc64.sum),      hi(inc64.sum),
            lo(dec64.sum),       hi(dec64.sum)};
}

std::vector<u32> AtomicLimitHistograms(const Invocation&) {
    std::vector<u32> out;
    for (const Steps& steps : {Run(0, 10, true), Run(3, 10, false), Run(0, 10, true),
                               Run(3, 10, false)}) {
        out.insert(out.end(), steps.histogram.begin(), steps.histogram.end());
    }
    return out;
}

std::vector<u32> AtomicLimitLds(const Invocation&) {
    return {static_cast<u32>(Run(0, 10, true).last), static_cast<u32>(Run(3, 10, false).last),
            static_cast<u32>(Run(0, 10, true).last), static_cast<u32>(Run(0, 6, false).last)};
}

} // namespace references_edge_cases
using namespace references_edge_cases;
} // namespace

Reference FindEdgeCaseReference(const std::string& name) {
    static const std::map<std::string, Reference> references{
        {"BitFieldExtract", BitFieldExtract},
        {"FloatFract", FloatFract},
        {"WaveScc", WaveScc},
        {"AtomicLimitWords", AtomicLimitWords},
        {"AtomicLimitHistograms", AtomicLimitHistograms},
        {"AtomicLimitLds", AtomicLimitLds},
    };
    const auto it = references.find(name);
    return it != references.end() ? it->second : nullptr;
}

} // namespace GcnHarness
