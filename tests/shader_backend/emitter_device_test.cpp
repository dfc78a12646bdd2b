// The emitter families run on the test device and compared with references
// computed here on the host: integer and bit operations, floating point with
// NaN and signed zeros, conversions and packed formats, lane operations on
// the device's subgroups, shared memory and atomics.
//
// Each family is one program: invocation i takes row i of the input table and
// writes the result of case k to slot k * rows + i of the output.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend_device.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "support/host_half.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::BackendDevice;
using QmTest::ProgramBuilder;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::StorageBuffer;

// Records small compute programs through the IR emitter, runs them on the test device and checks
// what they wrote against values worked out in C++. The table tests keep a list of cases, each
// pairing a callback that emits the operation with one that computes the expected answer, and
// RunTable turns the list into one program whose slots are found again by case and row index.
// Results travel as 64-bit words, so narrower ones are zero-extended or paired and floats are
// moved as bits. The subgroup and shared-memory tests build their own programs, because there the
// answer depends on an invocation's neighbours. Two further tests start this executable again with
// another environment and rerun the double-precision test in the child.
class EmitterDevice : public BackendDevice {};

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

/// Input rows of three words, one invocation each, and one 64-bit result
/// slot per case and row.
template <typename Case>
struct Table {
    std::vector<std::array<u32, 3>> rows;
    std::vector<Case> cases;
};

/// Runs `build(ir, a, b, c, k)` for every case k and row: the u64 it returns
/// lands in slot k * rows + row.
template <typename Build>
std::vector<u64> RunTable(BackendDevice& test, Vulkan::Instance& instance,
                          const Shader::Profile& profile,
                          Vulkan::ComputeTest::ComputeRunner& runner,
                          const std::vector<std::array<u32, 3>>& rows, size_t cases,
                          Build&& build) {
    // The buffers are added in the order input, output, and the host binds them as 0 and 1 in that
    // same order further down. Both places have to change together, or the program would read its
    // operands from the wrong buffer.
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 in = b.AddBuffer(IR::Type::U32, false);
    const u32 out = b.AddBuffer(IR::Type::U64, true);
    const u32 n = static_cast<u32>(rows.size());
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
            // Rows are packed three words apart, so row 2 starts at word 6 and its operands are
            // words 6, 7 and 8.
            const IR::U32 base{ir.IMul(i, Imm(3))};
            std::array<IR::U32, 3> abc;
            for (u32 w = 0; w < 3; ++w) {
                abc[w] = IR::U32{ir.LoadBufferU32(1, Imm(in), ir.IAdd(base, Imm(w)), {})};
            }
            // This loop runs on the host while the program is being recorded. k is a plain C++
            // number, so `build` can use it to pick a case from a vector, and the finished program
            // holds the code of all cases one after another, without a loop of its own.
            for (u32 k = 0; k < cases; ++k) {
                const IR::U64 value{build(ir, abc[0], abc[1], abc[2], k)};
                // With 12 rows, case 2 of row 5 is stored in slot 2 * 12 + 5 = 29. The callers
                // compute the same index when they read the results, so the layout can't change
                // here alone.
                ir.StoreBufferU64(Imm(out), ir.IAdd(i, Imm(k * n)), value, {});
            }
        },
        {n, 1, 1});
    // A row is three 32-bit words, hence 12 bytes, both in the size here and in the stride of the
    // copy below.
    HostBuffer input{instance, n * 12};
    for (u32 r = 0; r < n; ++r) {
        std::memcpy(input.Data() + r * 12, rows[r].data(), 12);
    }
    HostBuffer output{instance, cases * n * 8};
    // The output is filled with a pattern first. A slot the program fails to write then reads as
    // 0xCDCDCDCDCDCDCDCD instead of a zero or a leftover that might happen to equal the expected
    // value.
    std::memset(output.Data(), 0xCD, output.Size());
    const Binding bindings[] = {StorageBuffer(0, input), StorageBuffer(1, output)};
    const std::vector<u32> code = b.Emit(profile);
    const auto valid = SpirvTest::Validate(code);
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    // An invalid module is never dispatched. GoogleTest's ASSERT macros need a function returning
    // void, so the failure is recorded with EXPECT and an empty vector is returned; the size
    // assertion in each caller then ends the test before anything is indexed.
    if (valid.exit_code != 0) {
        return {};
    }
    // One workgroup is enough, because its local size was set to n above: the local invocation
    // index runs from 0 to n - 1 and equals the row number.
    runner.Dispatch(code, bindings, PushData{}, {1, 1, 1});
    (void)test;
    // The words are copied into the returned vector, since `output` is destroyed when this
    // function returns.
    const auto words = output.As<u64>();
    return {words.begin(), words.end()};
}

IR::U32 AsU32(const IR::Value& value) {
    return IR::U32{value};
}
// The high word is zero whatever the sign of the value, so a 32-bit -1 arrives as
// 0x00000000FFFFFFFF. Host references must therefore cast a signed result to u32 before widening
// it to u64; widening the s32 directly would fill the high word with ones and never match.
IR::U64 Widen(IREmitter& ir, const IR::Value& value) {
    return ir.PackUint2x32(ir.CompositeConstruct(IR::U32{value}, Imm(0)));
}
// The first component becomes the low half of the 64-bit word, the same order the host helper W
// uses. It serves both to build 64-bit operands and to return two 32-bit answers in one slot.
IR::U64 Wide(IREmitter& ir, const IR::Value& low, const IR::Value& high) {
    return ir.PackUint2x32(ir.CompositeConstruct(IR::U32{low}, IR::U32{high}));
}

s32 S(u32 v) {
    return static_cast<s32>(v);
}
// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined in
// C++.
u64 W(u32 low, u32 high) {
    return low | (u64{high} << 32);
}
// The bit is numbered from the least significant end: 0x00010000 has 15 leading zeros and gives 31
// - 15 = 16. Zero has no set bit and gives all ones, the -1 that SPIR-V's find instructions
// return.
u32 MsbU(u32 v) {
    return v == 0 ? 0xFFFFFFFFu : 31u - static_cast<u32>(std::countl_zero(v));
}
// For a negative number the bit looked for is the highest one that differs from the sign, which is
// the highest set bit of the complement. 0x80000000 becomes 0x7FFFFFFF and gives 30; -1 becomes 0
// and gives all ones, just as 0 does.
u32 MsbS(u32 v) {
    return MsbU(S(v) < 0 ? ~v : v);
}
// Serves the 32-bit and the 64-bit cases alike. A 32-bit argument is zero-extended, which adds no
// set bits, so the lowest one keeps its number and zero still gives all ones.
u32 Lsb(u64 v) {
    return v == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(v));
}
u32 Msb64(u64 v) {
    return v == 0 ? 0xFFFFFFFFu : 63u - static_cast<u32>(std::countl_zero(v));
}
u32 Reverse(u32 v) {
    u32 r = 0;
    for (u32 i = 0; i < 32; ++i) {
        r |= ((v >> i) & 1u) << (31 - i);
    }
    return r;
}
// A count of 32 gets its own mask because 1u << 32 is undefined, and a count of 0 gives an empty
// mask, so base comes back unchanged. With offset 15 and count 3 the mask is 7 << 15 = 0x38000.
// Bits of `insert` above the field are cut off by the same mask.
u32 Insert(u32 base, u32 insert, u32 offset, u32 count) {
    const u32 mask = count == 32 ? ~0u : ((1u << count) - 1) << offset;
    return (base & ~mask) | ((insert << offset) & mask);
}
// An empty field reads as 0. Offset 11 and count 9 of 0xDEADBEEF shift to 0x1BD5B7 and mask to
// 0x1B7. The offset must stay below 32, as the shift is undefined beyond that.
u32 UExtract(u32 base, u32 offset, u32 count) {
    return count == 0 ? 0 : (base >> offset) & (count == 32 ? ~0u : (1u << count) - 1);
}
u32 SExtract(u32 base, u32 offset, u32 count) {
    // An empty field has no sign bit, and count - 1 would wrap round to a huge shift below, so it
    // is answered first.
    if (count == 0) {
        return 0;
    }
    const u32 field = UExtract(base, offset, count);
    const u32 sign = 1u << (count - 1);
    // Flipping the sign bit and subtracting it again extends the sign without a branch. The 9-bit
    // field 0x1B7 has sign bit 0x100: 0x1B7 ^ 0x100 = 0x0B7, and 0x0B7 - 0x100 = 0xFFFFFFB7, which
    // is -73. A field with a clear sign bit comes back as it was.
    return (field ^ sign) - sign;
}
template <typename T>
T Med3(T a, T b, T c) {
    // The smaller of a and b competes with c capped by the larger one. For 5, 1, 3 this is max(1,
    // min(5, 3)) = 3. Floating-point callers exclude NaN, which has no place in such an order.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Pairs the device side of an integer operation with its host side. Both receive the three words
// of a row, and `host` must return the whole 64-bit slot, including the zero high word that Widen
// leaves behind.
struct IntCase {
    const char* name;
    // Called once per case while the program is recorded, not once per row. It emits code on
    // symbolic values, so it can't branch in C++ on what a, b or c will hold.
    std::function<IR::U64(IREmitter&, const IR::U32&, const IR::U32&, const IR::U32&)> build;
    // Called for a row only after `defined` has accepted it, so it may divide by b without a test
    // of its own.
    std::function<u64(u32, u32, u32)> host;
    /// Whether SPIR-V defines the result for the row (division by zero is not).
    std::function<bool(u32, u32, u32)> defined = [](u32, u32, u32) { return true; };
};

void CheckIntegerFamily(EmitterDevice& test, Vulkan::Instance& instance,
                        const Shader::Profile& profile,
                        Vulkan::ComputeTest::ComputeRunner& runner) {
    // Counts, offsets and widths come from c: shift c & 31, bit field at
    // offset c & 15 of width (c >> 8) & 15.
    const std::vector<std::array<u32, 3>> rows{
        {0u, 0u, 0u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0000031Fu},
        {0xFFFFFFFFu, 1u, 0x00000401u},
        {0xFFFFFFFFu, 2u, 0x00000810u},
        {0x80000000u, 0xFFFFFFFFu, 0x00000F07u},
        {0x7FFFFFFFu, 0x80000000u, 0x00000C0Fu},
        {5u, 1u, 3u},
        {0xFFFFFFFFu, 7u, 2u},
        {12345678u, 0xFFFFF000u, 0x0000051Eu},
        {0x00010000u, 0x00000100u, 0x00000A05u},
        {0xDEADBEEFu, 0x12345678u, 0x0000090Bu},
        {1u, 0x80000000u, 0x00000000u},
    };
    // SPIR-V leaves a shift by the operand's width or more undefined, so the count is cut to 0 to
    // 31. The host lambdas apply the same mask, which for the word 0x31F gives 31.
    const auto sh = [](IREmitter& ir, const IR::U32& c) { return IR::U32{ir.BitwiseAnd(c, Imm(31))}; };
    // Offset and width are each at most 15, so a field ends at bit 30 at the latest and stays
    // within the word, as SPIR-V requires of bit field instructions. The word 0x0F07 means offset
    // 7 and width 15.
    const auto off = [](IREmitter& ir, const IR::U32& c) { return IR::U32{ir.BitwiseAnd(c, Imm(15))}; };
    const auto cnt = [](IREmitter& ir, const IR::U32& c) {
        return IR::U32{ir.BitwiseAnd(IR::U32{ir.ShiftRightLogical(c, Imm(8))}, Imm(15))};
    };
    using U = const IR::U32&;
    // A case's position in this list is the k that RunTable hands to the callback, and it is used
    // again to find the results. Cases can therefore be added or moved freely, as long as a case
    // keeps its emitting and host callbacks together. Callbacks that capture do so by reference,
    // so they are valid only while this function runs.
    const std::vector<IntCase> cases{
        {"IAdd32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IAdd(a, b)); },
         [](u32 a, u32 b, u32) { return u64{a + b}; }},
        {"IAddCarry32 sum",
         [](IREmitter& ir, U a, U b, U) {
             // Member 0 of the pair IAddCarry returns is the wrapped sum and member 1 the carry.
             // For 0xFFFFFFFF + 1 the two cases expect 0 and 1.
             return Widen(ir, IR::U32{ir.CompositeExtract(ir.IAddCarry(a, b), 0)});
         },
         [](u32 a, u32 b, u32) { return u64{a + b}; }},
        {"IAddCarry32 carry",
         [](IREmitter& ir, U a, U b, U) {
             return Widen(ir, IR::U32{ir.CompositeExtract(ir.IAddCarry(a, b), 1)});
         },
         [](u32 a, u32 b, u32) { return u64{u64{a} + b > 0xFFFFFFFFu ? 1u : 0u}; }},
        {"ISub32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.ISub(a, b)); },
         [](u32 a, u32 b, u32) { return u64{a - b}; }},
        {"IMul32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IMul(a, b)); },
         [](u32 a, u32 b, u32) { return u64{a * b}; }},
        {"UMulHi", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IMulHi(a, b, false)); },
         [](u32 a, u32 b, u32) { return (u64{a} * b) >> 32; }},
        {"SMulHi", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IMulHi(a, b, true)); },
         [](u32 a, u32 b, u32) {
             // The product is formed in 64 bits with signed operands, then its high half is cut to
             // u32 so that the slot's own high word is zero. For -1 and 1 this gives 0xFFFFFFFF,
             // where the unsigned high product of the same bits is 0.
             return u64{static_cast<u32>((s64{S(a)} * S(b)) >> 32)};
         }},
        {"UDiv32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IDiv(a, b, false)); },
         [](u32 a, u32 b, u32) { return u64{a / b}; },
         [](u32, u32 b, u32) { return b != 0; }},
        {"SDiv32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IDiv(a, b, true)); },
         [](u32 a, u32 b, u32) { return u64{static_cast<u32>(S(a) / S(b))}; },
         [](u32 a, u32 b, u32) { return b != 0 && !(a == 0x80000000u && b == 0xFFFFFFFFu); }},
        {"UMod32", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.IMod(a, b, false)); },
         [](u32 a, u32 b, u32) { return u64{a % b}; },
         [](u32, u32 b, u32) { return b != 0; }},
        {"INeg32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.INeg(a)); },
         [](u32 a, u32, u32) { return u64{0u - a}; }},
        {"IAbs32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.IAbs(a)); },
         [](u32 a, u32, u32) { return u64{S(a) < 0 ? 0u - a : a}; }},
        {"ShiftLeftLogical32",
         [&](IREmitter& ir, U a, U, U c) { return Widen(ir, ir.ShiftLeftLogical(a, sh(ir, c))); },
         [](u32 a, u32, u32 c) { return u64{a << (c & 31)}; }},
        {"ShiftRightLogical32",
         [&](IREmitter& ir, U a, U, U c) { return Widen(ir, ir.ShiftRightLogical(a, sh(ir, c))); },
         [](u32 a, u32, u32 c) { return u64{a >> (c & 31)}; }},
        {"ShiftRightArithmetic32",
         [&](IREmitter& ir, U a, U, U c) {
             return Widen(ir, ir.ShiftRightArithmetic(a, sh(ir, c)));
         },
         [](u32 a, u32, u32 c) { return u64{static_cast<u32>(S(a) >> (c & 31))}; }},
        {"BitwiseAnd/Or/Xor/Not32",
         [](IREmitter& ir, U a, U b, U) {
             // Four bitwise operations share one slot: the low word combines and, not and
             // exclusive or, the high word holds the plain or. The host expression has to keep
             // this exact combination.
             return Wide(ir, ir.BitwiseXor(ir.BitwiseAnd(a, b), ir.BitwiseNot(b)),
                         ir.BitwiseOr(a, b));
         },
         [](u32 a, u32 b, u32) { return W((a & b) ^ ~b, a | b); }},
        {"BitFieldInsert32",
         [&](IREmitter& ir, U a, U b, U c) {
             return Widen(ir, ir.BitFieldInsert(a, b, off(ir, c), cnt(ir, c)));
         },
         [](u32 a, u32 b, u32 c) { return u64{Insert(a, b, c & 15, (c >> 8) & 15)}; }},
        {"BitFieldUExtract",
         [&](IREmitter& ir, U a, U, U c) {
             return Widen(ir, ir.BitFieldExtract(a, off(ir, c), cnt(ir, c), false));
         },
         [](u32 a, u32, u32 c) { return u64{UExtract(a, c & 15, (c >> 8) & 15)}; }},
        {"BitFieldSExtract",
         [&](IREmitter& ir, U a, U, U c) {
             return Widen(ir, ir.BitFieldExtract(a, off(ir, c), cnt(ir, c), true));
         },
         [](u32 a, u32, u32 c) { return u64{SExtract(a, c & 15, (c >> 8) & 15)}; }},
        {"BitReverse32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.BitReverse(a)); },
         [](u32 a, u32, u32) { return u64{Reverse(a)}; }},
        {"BitCount32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.BitCount(a)); },
         [](u32 a, u32, u32) { return u64{static_cast<u32>(std::popcount(a))}; }},
        {"FindSMsb32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.FindSMsb(a)); },
         [](u32 a, u32, u32) { return u64{MsbS(a)}; }},
        {"FindUMsb32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.FindUMsb(a)); },
         [](u32 a, u32, u32) { return u64{MsbU(a)}; }},
        {"FindILsb32", [](IREmitter& ir, U a, U, U) { return Widen(ir, ir.FindILsb(a)); },
         [](u32 a, u32, u32) { return u64{Lsb(a)}; }},
        {"BitCount64", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.BitCount(Wide(ir, a, b))); },
         [](u32 a, u32 b, u32) { return u64{static_cast<u32>(std::popcount(W(a, b)))}; }},
        {"FindUMsb64", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.FindUMsb(Wide(ir, a, b))); },
         [](u32 a, u32 b, u32) { return u64{Msb64(W(a, b))}; }},
        {"FindILsb64", [](IREmitter& ir, U a, U b, U) { return Widen(ir, ir.FindILsb(Wide(ir, a, b))); },
         [](u32 a, u32 b, u32) { return u64{Lsb(W(a, b))}; }},
        {"FindUMsb64 of the high half only",
         [](IREmitter& ir, U, U b, U) { return Widen(ir, ir.FindUMsb(Wide(ir, Imm(0), b))); },
         [](u32, u32 b, u32) { return u64{Msb64(W(0, b))}; }},
        {"FindILsb64 of the high half only",
         [](IREmitter& ir, U, U b, U) { return Widen(ir, ir.FindILsb(Wide(ir, Imm(0), b))); },
         [](u32, u32 b, u32) { return u64{Lsb(W(0, b))}; }},
        {"SMin/SMax32",
         [](IREmitter& ir, U a, U b, U) { return Wide(ir, ir.SMin(a, b), ir.SMax(a, b)); },
         [](u32 a, u32 b, u32) {
             return W(static_cast<u32>(std::min(S(a), S(b))), static_cast<u32>(std::max(S(a), S(b))));
         }},
        {"UMin/UMax32",
         [](IREmitter& ir, U a, U b, U) { return Wide(ir, ir.UMin(a, b), ir.UMax(a, b)); },
         [](u32 a, u32 b, u32) { return W(std::min(a, b), std::max(a, b)); }},
        {"SMinTri/SMaxTri32",
         [](IREmitter& ir, U a, U b, U c) { return Wide(ir, ir.SMinTri(a, b, c), ir.SMaxTri(a, b, c)); },
         [](u32 a, u32 b, u32 c) {
             return W(static_cast<u32>(std::min({S(a), S(b), S(c)})),
                      static_cast<u32>(std::max({S(a), S(b), S(c)})));
         }},
        {"UMinTri/UMaxTri32",
         [](IREmitter& ir, U a, U b, U c) { return Wide(ir, ir.UMinTri(a, b, c), ir.UMaxTri(a, b, c)); },
         [](u32 a, u32 b, u32 c) { return W(std::min({a, b, c}), std::max({a, b, c})); }},
        {"SMedTri/UMedTri32",
         [](IREmitter& ir, U a, U b, U c) { return Wide(ir, ir.SMedTri(a, b, c), ir.UMedTri(a, b, c)); },
         [](u32 a, u32 b, u32 c) { return W(static_cast<u32>(Med3(S(a), S(b), S(c))), Med3(a, b, c)); }},
        {"SClamp/UClamp32",
         [](IREmitter& ir, U a, U b, U c) {
             // The bounds are put in order first, since neither SPIR-V's clamp nor std::clamp
             // defines a result when the lower bound exceeds the upper. The signed and the
             // unsigned clamp order b and c separately, because a word such as 0xFFFFF000 is below
             // zero in one view and very large in the other.
             return Wide(ir, ir.SClamp(a, ir.SMin(b, c), ir.SMax(b, c)),
                         ir.UClamp(a, ir.UMin(b, c), ir.UMax(b, c)));
         },
         [](u32 a, u32 b, u32 c) {
             return W(static_cast<u32>(std::clamp(S(a), std::min(S(b), S(c)), std::max(S(b), S(c)))),
                      std::clamp(a, std::min(b, c), std::max(b, c)));
         }},
        {"comparisons 32",
         [](IREmitter& ir, U a, U b, U) {
             IR::U32 bits{Imm(0)};
             // The position in this array is the bit number in the result, and the host array
             // below lists the same tests in the same order. For a = 0xFFFFFFFF and b = 1, signed
             // less and less-or-equal set bits 0 and 3, unsigned greater bit 6, not-equal bit 7
             // and unsigned greater-or-equal bit 9, which makes 0x2C9.
             const IR::U1 flags[] = {ir.ILessThan(a, b, true),        ir.ILessThan(a, b, false),
                                     ir.IEqual(a, b),                 ir.ILessThanEqual(a, b, true),
                                     ir.ILessThanEqual(a, b, false),  ir.IGreaterThan(a, b, true),
                                     ir.IGreaterThan(a, b, false),    ir.INotEqual(a, b),
                                     ir.IGreaterThanEqual(a, b, true), ir.IGreaterThanEqual(a, b, false)};
             for (u32 k = 0; k < std::size(flags); ++k) {
                 // A boolean can't be stored or shifted directly, so Select turns it into its bit
                 // or zero. The bit's value is fixed when the program is recorded.
                 bits = IR::U32{ir.BitwiseOr(bits, IR::U32{ir.Select(flags[k], Imm(1u << k), Imm(0))})};
             }
             return Widen(ir, bits);
         },
         [](u32 a, u32 b, u32) {
             const bool f[] = {S(a) < S(b), a < b, a == b, S(a) <= S(b), a <= b, S(a) > S(b),
                               a > b, a != b, S(a) >= S(b), a >= b};
             u32 bits = 0;
             for (u32 k = 0; k < std::size(f); ++k) {
                 bits |= f[k] ? 1u << k : 0;
             }
             return u64{bits};
         }},
        {"64-bit add, subtract, multiply, negate, shifts, bitwise",
         [&](IREmitter& ir, U a, U b, U c) {
             // The operands are built by crossing the row's words: a is the low half of x and the
             // high half of y. The steps that follow form one chain, so a single slot depends on
             // every 64-bit operation named in the case.
             const IR::U64 x{Wide(ir, a, b)};
             const IR::U64 y{Wide(ir, c, a)};
             const IR::U64 s{ir.IAdd(IR::U64{ir.ISub(IR::U64{ir.IMul(x, y)}, IR::U64{ir.INeg(y)})}, x)};
             // The count is masked to 63 here, as the operands are 64 bits wide; `sh` would cut it
             // to 31.
             const IR::U32 n{ir.BitwiseAnd(c, Imm(63))};
             const IR::U64 left{ir.ShiftLeftLogical(s, n)};
             // One operand takes the logical and the other the arithmetic shift, and the results
             // are joined by or, so both right shifts reach the same word.
             const IR::U64 right{ir.BitwiseOr(IR::U64{ir.ShiftRightLogical(x, n)},
                                              IR::U64{ir.ShiftRightArithmetic(y, n)})};
             const IR::U64 t{ir.BitwiseXor(left, right)};
             const IR::U64 inserted{ir.BitFieldInsert(x, y, off(ir, c), cnt(ir, c))};
             return IR::U64{ir.BitwiseAnd(t, IR::U64{ir.BitwiseNot(inserted)})};
         },
         [](u32 a, u32 b, u32 c) {
             const u64 x = W(a, b);
             const u64 y = W(c, a);
             // This repeats the device's order of operations: multiply, subtract the negation of
             // y, add x. Unsigned arithmetic wraps modulo 2^64 on the host, as the integer
             // instructions do on the device, so overflow needs no special case.
             const u64 s = x * y - (0 - y) + x;
             const u32 n = c & 63;
             // The cast to s64 makes the second right shift copy the sign bit, while the first
             // shifts in zeros.
             const u64 t = (s << n) ^ ((x >> n) | static_cast<u64>(static_cast<s64>(y) >> n));
             const u32 o = c & 15;
             const u32 k = (c >> 8) & 15;
             // Width and offset are at most 15 here, so neither shift can reach 64 and no
             // full-width case is needed.
             const u64 mask = ((u64{1} << k) - 1) << o;
             const u64 inserted = (x & ~mask) | ((y << o) & mask);
             return t & ~inserted;
         }},
        {"64-bit comparisons",
         [](IREmitter& ir, U a, U b, U c) {
             // Both operands carry b as their high word, so the low words a and c decide. They
             // count as unsigned in the signed comparisons too, since the sign sits in the shared
             // high word.
             const IR::U64 x{Wide(ir, a, b)};
             const IR::U64 y{Wide(ir, c, b)};
             IR::U32 bits{Imm(0)};
             const IR::U1 flags[] = {ir.ILessThan(x, y, true),  ir.ILessThan(x, y, false),
                                     ir.IEqual(x, y),          ir.INotEqual(x, y),
                                     ir.IGreaterThanEqual(x, y, true),
                                     ir.IGreaterThan(x, y, false)};
             for (u32 k = 0; k < std::size(flags); ++k) {
                 bits = IR::U32{ir.BitwiseOr(bits, IR::U32{ir.Select(flags[k], Imm(1u << k), Imm(0))})};
             }
             return Widen(ir, bits);
         },
         [](u32 a, u32 b, u32 c) {
             const u64 x = W(a, b);
             const u64 y = W(c, b);
             const auto sx = static_cast<s64>(x);
             const auto sy = static_cast<s64>(y);
             const bool f[] = {sx < sy, x < y, x == y, x != y, sx >= sy, x > y};
             u32 bits = 0;
             for (u32 k = 0; k < std::size(f); ++k) {
                 bits |= f[k] ? 1u << k : 0;
             }
             return u64{bits};
         }},
        {"logic",
         [](IREmitter& ir, U a, U b, U) {
             // Booleans are made from the words by a test against zero, because the input table
             // can hold only integers.
             const IR::U1 p{ir.INotEqual(a, Imm(0))};
             const IR::U1 q{ir.INotEqual(b, Imm(0))};
             IR::U32 bits{Imm(0)};
             const IR::U1 flags[] = {ir.LogicalOr(p, q), ir.LogicalAnd(p, q), ir.LogicalXor(p, q),
                                     ir.LogicalNot(p)};
             for (u32 k = 0; k < std::size(flags); ++k) {
                 bits = IR::U32{ir.BitwiseOr(bits, IR::U32{ir.Select(flags[k], Imm(1u << k), Imm(0))})};
             }
             return Widen(ir, bits);
         },
         [](u32 a, u32 b, u32) {
             const bool p = a != 0;
             const bool q = b != 0;
             // The bits follow the order of the device's flags: or, and, exclusive or, not p. Two
             // zero operands set only the last bit and give 8; two non-zero operands give 1 + 2 =
             // 3.
             return u64{(p || q ? 1u : 0u) | (p && q ? 2u : 0u) | (p != q ? 4u : 0u) | (!p ? 8u : 0u)};
         }},
    };
    const std::vector<u64> result =
        RunTable(test, instance, profile, runner, rows, cases.size(),
                 [&](IREmitter& ir, U a, U b, U c, u32 k) { return cases[k].build(ir, a, b, c); });
    // Stops here when RunTable returned nothing for an invalid module; the loops below would
    // otherwise index an empty vector.
    ASSERT_EQ(result.size(), cases.size() * rows.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto [a, b, c] = rows[r];
            // The test comes before the host callback, which would itself be undefined on the rows
            // skipped. SDiv32, for example, leaves out 0x80000000 divided by -1, whose quotient
            // 2^31 does not fit a signed word, as well as any zero divisor.
            if (!cases[k].defined(a, b, c)) {
                continue;
            }
            EXPECT_EQ(result[k * rows.size() + r], cases[k].host(a, b, c))
                << cases[k].name << " of " << std::hex << a << ", " << b << ", " << c;
        }
    }
}

TEST_F(EmitterDevice, IntegerAndBitOperationsMatchTheHost) {
    // lavapipe has no AMD trinary instructions: it runs the fall-back
    // minimum, maximum and median sequences.
    ASSERT_EQ(profile.support_trinary_minmax, 0);
    CheckIntegerFamily(*this, *instance, profile, *runner);
}

// BitFieldInsert64 builds its mask with 64-bit shifts: fields in either
// half, across the halves, empty ones, and ones that end at bit 63. A row
// is (offset | count << 8, x, y); base and insert are made of x and y.
u64 InsertByDefinition(u64 base, u64 insert, u32 offset, u32 count) {
    // Bits offset to offset + count - 1 of base become bits 0 to count - 1
    // of insert.
    u64 result = base;
    // One bit is moved per step, so a count of 64 needs no mask and no shift by 64, and a count of
    // 0 returns base untouched. The caller must keep offset + count at 64 or less; offset 60 with
    // count 4 writes bits 60 to 63.
    for (u32 i = 0; i < count; ++i) {
        const u64 bit = u64{1} << (offset + i);
        result = ((insert >> i) & 1) != 0 ? result | bit : result & ~bit;
    }
    return result;
}

TEST_F(EmitterDevice, BitFieldInsert64MatchesItsDefinition) {
    // In each pair the offset plus the count is at most 64, the precondition of both the device's
    // operation and the host's definition. Several pairs reach exactly 64, such as 31 and 33 or 1
    // and 63, and the one with count 64 replaces the whole word.
    const std::vector<std::pair<u32, u32>> fields{
        {0, 0},  {17, 0}, {32, 0},  {63, 0},  {0, 1},   {31, 1},  {32, 1},  {63, 1},
        {0, 64}, {0, 32}, {32, 32}, {31, 2},  {30, 4},  {33, 31}, {40, 24}, {16, 48},
        {1, 63}, {5, 40}, {48, 16}, {60, 4},  {35, 7},  {8, 8},   {31, 33}, {47, 17},
    };
    const std::vector<std::array<u32, 2>> seeds{
        {0xDEADBEEFu, 0x01234567u}, {0x89ABCDEFu, 0xF00FF00Fu}, {0x5A5A5A5Au, 0xC3C3C3C3u}};
    std::vector<std::array<u32, 3>> rows;
    for (size_t r = 0; r < fields.size(); ++r) {
        const auto [offset, count] = fields[r];
        // The seeds are dealt out in turn, so neighbouring fields meet different operand bits. The
        // result check reads x and y back from the rows and does not need to know which seed was
        // used.
        const auto [x, y] = seeds[r % seeds.size()];
        // The shift binds tighter than the or, so offset 5 with count 40 is packed as 0x2805. The
        // count needs the bits above the low byte, because it can be as large as 64.
        rows.push_back({offset | count << 8, x, y});
    }
    // Base and insert per case, from x and y.
    struct Operands {
        // Holds only the host side of a case. The device side is the `operands` array in the
        // RunTable callback, matched by position, so the two lists must have the same length and
        // order.
        const char* name;
        u64 (*base)(u32, u32);
        u64 (*insert)(u32, u32);
    };
    // The two constant cases expose the mask itself: ones into zeros must give exactly the field's
    // bits, 0xF000000000000000 for offset 60 and count 4, and zeros into ones must give the
    // complement. The mixed case shows that the inserted bits also land in the right order.
    const std::vector<Operands> cases{
        {"mixed", [](u32 x, u32 y) { return W(x, y); }, [](u32 x, u32 y) { return W(~y, x); }},
        {"ones into zeros", [](u32, u32) { return u64{0}; }, [](u32, u32) { return ~u64{0}; }},
        {"zeros into ones", [](u32, u32) { return ~u64{0}; }, [](u32, u32) { return u64{0}; }},
    };
    using U = const IR::U32&;
    const std::vector<u64> result = RunTable(
        *this, *instance, profile, *runner, rows, cases.size(),
        [&](IREmitter& ir, U packed, U x, U y, u32 k) -> IR::U64 {
            // Undoes the packing of the rows. The count needs no mask after its shift, since
            // nothing is stored above it.
            const IR::U32 offset{ir.BitwiseAnd(packed, Imm(0xFF))};
            const IR::U32 count{ir.ShiftRightLogical(packed, Imm(8))};
            const IR::U32 not_y{ir.BitwiseNot(y)};
            const IR::U64 zero = Wide(ir, Imm(0), Imm(0));
            const IR::U64 ones = Wide(ir, Imm(~0u), Imm(~0u));
            // All three operand pairs are emitted for each case and the host index k picks one.
            // The first pair must spell the same words as the host's mixed case, with the
            // complement of y as the low half of the insert and x as the high half.
            const std::array<std::pair<IR::U64, IR::U64>, 3> operands{{
                {Wide(ir, x, y), Wide(ir, not_y, x)},
                {zero, ones},
                {ones, zero},
            }};
            return IR::U64{ir.BitFieldInsert(operands[k].first, operands[k].second, offset, count)};
        });
    ASSERT_EQ(result.size(), cases.size() * rows.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto [offset, count] = fields[r];
            const u32 x = rows[r][1];
            const u32 y = rows[r][2];
            EXPECT_EQ(result[k * rows.size() + r],
                      InsertByDefinition(cases[k].base(x, y), cases[k].insert(x, y), offset, count))
                << cases[k].name << " at offset " << offset << ", count " << count;
        }
    }
}


// Floating point. A reference is exact (bits, signed zeros included, any NaN
// for NaN) unless it states the Vulkan precision of its instruction: ULPs, or
// an absolute bound.

struct FloatRef {
    // The exact comparison with `value` or the alternative comes first; the tolerances apply only
    // when it fails. If both are left at zero, nothing but an exact match passes.
    f32 value;
    u32 ulps = 0;
    // Takes precedence over the ULP count when it is above zero. An absolute bound suits results
    // near zero, where a tiny error is already a great many ULPs.
    f32 abs_error = 0.0f;
    /// A second exact answer (a fused or an unfused multiply-add).
    std::optional<f32> alternative{};
};

// Counts the representable floats between two values, which works across zero as well as on one
// side of it.
u32 UlpDistance(f32 a, f32 b) {
    const auto ordered = [](f32 x) {
        const s32 bits = std::bit_cast<s32>(x);
        // Float bits ordered as signed integers run backwards below zero, so negative patterns are
        // mirrored. -0.0 has the bits of the lowest s32 and maps to 0, the same as +0.0, and -1.0
        // maps to the negative of 1.0's bits. The 64-bit type keeps the subtraction from
        // overflowing.
        return bits < 0 ? static_cast<s64>(std::numeric_limits<s32>::min()) - bits : s64{bits};
    };
    return static_cast<u32>(std::min<s64>(std::llabs(ordered(a) - ordered(b)), 0xFFFFFFFF));
}

// Decides in stages: exact match, then a refusal for values no tolerance can apply to, then the
// absolute bound if one is set, and the ULP count last.
bool Matches(const FloatRef& ref, f32 got) {
    // Bits are compared, not values, because 0.0 == -0.0 in C++ and the sign of a zero matters
    // here. A NaN reference accepts any NaN, as its payload is not fixed.
    const auto exact = [got](f32 want) {
        return std::isnan(want) ? std::isnan(got)
                                : std::bit_cast<u32>(want) == std::bit_cast<u32>(got);
    };
    if (exact(ref.value) || (ref.alternative && exact(*ref.alternative))) {
        return true;
    }
    // Infinity has to be hit exactly. Without this step the largest finite float, one step below
    // infinity in the bit order, would pass as infinity for a reference with an ULP tolerance.
    if (std::isnan(ref.value) || std::isinf(ref.value) || std::isnan(got)) {
        return false;
    }
    if (ref.abs_error > 0.0f) {
        return std::fabs(got - ref.value) <= ref.abs_error;
    }
    // A reference with a tolerance also accepts a zero of the other sign, since the distance
    // between the two zeros is 0.
    return ref.ulps != 0 && UlpDistance(ref.value, got) <= ref.ulps;
}

f32 F(u32 bits) {
    return std::bit_cast<f32>(bits);
}
u32 B(f32 value) {
    return std::bit_cast<u32>(value);
}

bool AnyNan(f32 a, f32 b, f32 c = 0.0f) {
    return std::isnan(a) || std::isnan(b) || std::isnan(c);
}
/// Minimum and maximum leave the NaN operand and the order of the zeros to
/// the device.
bool MinMaxDefined(f32 a, f32 b, f32 c = 1.0f) {
    // Zeros are counted by adding the booleans, and fewer than two may occur, so the operands
    // can't contain a -0.0 and a 0.0 whose order would matter. The default c of 1.0 is neither
    // zero nor NaN and so leaves a two-operand call to a and b alone.
    const auto zero = [](f32 x) { return x == 0.0f; };
    return !AnyNan(a, b, c) && (zero(a) + zero(b) + zero(c) < 2);
}

// Like the integer case, but the device callback works on floats and returns one. The common
// RunTable callback converts the words on the way in and out, so a case never handles the table's
// bits itself.
struct FloatCase {
    const char* name;
    std::function<IR::F32(IREmitter&, const IR::F32&, const IR::F32&, const IR::F32&)> build;
    std::function<FloatRef(f32, f32, f32)> host;
    std::function<bool(f32, f32, f32)> defined = [](f32, f32, f32) { return true; };
};

TEST_F(EmitterDevice, FloatingPointMatchesTheHost) {
    // The references demand exact signed zeros, infinities and NaNs. Without this device support
    // the shader may lose them, so the comparison would mean nothing.
    ASSERT_EQ(profile.support_fp32_signed_zero_inf_nan_preserve, 1);
    constexpr f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const std::vector<std::array<f32, 3>> values{
        {1.0f, 2.0f, 3.0f},      {-0.0f, 0.0f, 1.0f},     {nan, 1.0f, 2.0f},
        {inf, -inf, 0.5f},       {0.25f, 0.5f, -2.0f},    {8.0f, -3.0f, 0.1f},
        {3.0f, 1.0f, 2.0f},      {1.0f, 1.0f, 5.0f},      {-1.5f, 2.5f, 3.5f},
        {0.5f, -0.125f, 100.0f}, {1.0e-3f, 7.0f, -7.5f},  {-0.0f, -0.0f, -1.0f},
        {0.0f, -2.0f, 0.75f},    {2.5f, 0.5f, 1.5f},      {-2.5f, -0.5f, 6.0f},
        {1.75f, 1.0e10f, -0.4f},
    };
    std::vector<std::array<u32, 3>> rows;
    for (const auto& [a, b, c] : values) {
        // The floats are stored by their bits, so a NaN or a -0.0 reaches the shader unchanged; a
        // numeric conversion to u32 would destroy both.
        rows.push_back({B(a), B(b), B(c)});
    }
    using G = const IR::F32&;
    using Ir = IREmitter&;
    // The operand is in turns, so half a turn either way is the range from -pi to pi in which
    // Vulkan bounds the absolute error of sine and cosine. NaN fails the comparison and infinity
    // exceeds it, so both rows are skipped.
    const auto in_sin_range = [](f32 a, f32, f32) { return std::fabs(a) <= 0.5f; };
    // A second number in a reference is its allowance in whole ULPs; the 2.5 that Vulkan grants a
    // division is therefore written as 3. Where the third callback is absent, every row is
    // compared, including those with NaN and infinity.
    const std::vector<FloatCase> cases{
        {"FPAdd32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPAdd(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{a + b}; }},
        {"FPSub32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPSub(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{a - b}; }},
        {"FPMul32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPMul(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{a * b}; }},
        {"FPDiv32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPDiv(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{a / b, 3}; }},
        {"FPFma32", [](Ir ir, G a, G b, G c) { return IR::F32{ir.FPFma(a, b, c)}; },
         [](f32 a, f32 b, f32 c) {
             // The volatile variable forces the product to be rounded to 32 bits before c is
             // added. A host compiler could otherwise contract the two steps into one fused
             // operation, and the alternative would equal the fused result.
             volatile f32 product = a * b;
             return FloatRef{std::fma(a, b, c), 0, 0.0f, product + c};
         }},
        {"FPMin32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPMin(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{std::min(a, b)}; },
         [](f32 a, f32 b, f32) { return MinMaxDefined(a, b); }},
        {"FPMax32", [](Ir ir, G a, G b, G) { return IR::F32{ir.FPMax(a, b)}; },
         [](f32 a, f32 b, f32) { return FloatRef{std::max(a, b)}; },
         [](f32 a, f32 b, f32) { return MinMaxDefined(a, b); }},
        {"FPMinTri32", [](Ir ir, G a, G b, G c) { return ir.FPMinTri(a, b, c); },
         [](f32 a, f32 b, f32 c) { return FloatRef{std::min({a, b, c})}; },
         [](f32 a, f32 b, f32 c) { return MinMaxDefined(a, b, c); }},
        {"FPMaxTri32", [](Ir ir, G a, G b, G c) { return ir.FPMaxTri(a, b, c); },
         [](f32 a, f32 b, f32 c) { return FloatRef{std::max({a, b, c})}; },
         [](f32 a, f32 b, f32 c) { return MinMaxDefined(a, b, c); }},
        {"FPMedTri32", [](Ir ir, G a, G b, G c) { return ir.FPMedTri(a, b, c); },
         [](f32 a, f32 b, f32 c) { return FloatRef{Med3(a, b, c)}; },
         [](f32 a, f32 b, f32 c) { return MinMaxDefined(a, b, c); }},
        {"FPAbs32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPAbs(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::fabs(a)}; }},
        {"FPNeg32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPNeg(a)}; },
         [](f32 a, f32, f32) { return FloatRef{-a}; }},
        {"FPRecip32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPRecip(a)}; },
         [](f32 a, f32, f32) { return FloatRef{1.0f / a, 3}; }},
        {"FPRecipSqrt32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPRecipSqrt(a)}; },
         [](f32 a, f32, f32) { return FloatRef{1.0f / std::sqrt(a), 2}; },
         [](f32 a, f32, f32) { return !(a < 0.0f); }},
        {"FPSqrt", [](Ir ir, G a, G, G) { return ir.FPSqrt(a); },
         [](f32 a, f32, f32) { return FloatRef{std::sqrt(a), 3}; },
         [](f32 a, f32, f32) { return !(a < 0.0f); }},
        {"FPSin", [](Ir ir, G a, G, G) { return ir.FPSin(a); },
         [](f32 a, f32, f32) {
             // The factor 2 pi turns the operand from turns into radians: 0.25 gives sin(pi / 2) =
             // 1. The reference is computed in double and rounded once, so its own error is
             // negligible beside the bound of 1/2048.
             return FloatRef{static_cast<f32>(std::sin(2.0 * M_PI * a)), 0, 1.0f / 2048};
         },
         in_sin_range},
        {"FPCos", [](Ir ir, G a, G, G) { return ir.FPCos(a); },
         [](f32 a, f32, f32) {
             return FloatRef{static_cast<f32>(std::cos(2.0 * M_PI * a)), 0, 1.0f / 2048};
         },
         in_sin_range},
        {"FPExp2", [](Ir ir, G a, G, G) { return ir.FPExp2(a); },
         [](f32 a, f32, f32) {
             // The allowance grows with the operand, as Vulkan's bound for exp2 does: 2.5 is cut
             // to 2 and gives 3 + 2 * 2 = 7 ULPs, 8.0 gives 19. The cast is defined only for
             // finite operands, which the case's third callback ensures before this runs.
             return FloatRef{std::exp2(a), 3 + 2 * static_cast<u32>(std::fabs(a))};
         },
         [](f32 a, f32, f32) { return std::isfinite(a) && std::fabs(a) < 64.0f; }},
        {"FPLog2", [](Ir ir, G a, G, G) { return ir.FPLog2(a); },
         [](f32 a, f32, f32) {
             // Around 1 the logarithm passes through zero, so between 0.5 and 2 the bound is
             // absolute, 2^-21. Outside that range it is 3 ULPs.
             return a >= 0.5f && a <= 2.0f ? FloatRef{std::log2(a), 0, 1.0f / (1 << 21)}
                                           : FloatRef{std::log2(a), 3};
         },
         [](f32 a, f32, f32) { return a > 0.0f && std::isfinite(a); }},
        {"FPPow", [](Ir ir, G a, G b, G) { return ir.FPPow(a, b); },
         [](f32 a, f32 b, f32) { return FloatRef{std::pow(a, b), 64}; },
         [](f32 a, f32 b, f32) {
             // Negative and zero bases are left out, as are large exponents such as 1.0e10, for
             // which the power would overflow or vanish.
             return a > 0.0f && std::isfinite(a) && std::isfinite(b) && std::fabs(b) < 8.0f;
         }},
        {"FPLdexp by 3", [](Ir ir, G a, G, G) { return ir.FPLdexp(a, Imm(3)); },
         [](f32 a, f32, f32) { return FloatRef{std::ldexp(a, 3)}; }},
        {"FPLdexp by -2", [](Ir ir, G a, G, G) { return ir.FPLdexp(a, IREmitter::Imm32(-2)); },
         [](f32 a, f32, f32) { return FloatRef{std::ldexp(a, -2)}; }},
        {"FPSaturate32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPSaturate(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::clamp(a, 0.0f, 1.0f)}; },
         [](f32 a, f32, f32) { return !std::isnan(a) && a != 0.0f; }},
        {"FPClamp32",
         [](Ir ir, G a, G b, G c) {
             // The clamp's bounds are the ordered b and c, as in the integer case, so the lower
             // one never exceeds the upper.
             return IR::F32{ir.FPClamp(a, ir.FPMin(b, c), ir.FPMax(b, c))};
         },
         [](f32 a, f32 b, f32 c) { return FloatRef{std::clamp(a, std::min(b, c), std::max(b, c))}; },
         [](f32 a, f32 b, f32 c) { return MinMaxDefined(a, b, c); }},
        {"FPRoundEven32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPRoundEven(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::nearbyint(a)}; }},
        {"FPFloor32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPFloor(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::floor(a)}; }},
        {"FPCeil32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPCeil(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::ceil(a)}; }},
        {"FPTrunc32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPTrunc(a)}; },
         [](f32 a, f32, f32) { return FloatRef{std::trunc(a)}; }},
        {"FPFract32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPFract(a)}; },
         [](f32 a, f32, f32) { return FloatRef{a - std::floor(a), 1}; },
         [](f32 a, f32, f32) { return std::isfinite(a) && a != 0.0f; }},
        {"FPFrexpSig32", [](Ir ir, G a, G, G) { return IR::F32{ir.FPFrexpSig(a)}; },
         [](f32 a, f32, f32) {
             int e = 0;
             return FloatRef{std::frexp(a, &e)};
         },
         [](f32 a, f32, f32) { return std::isfinite(a); }},
        {"FPFrexpExp32",
         [](Ir ir, G a, G, G) { return ir.BitCast<IR::F32, IR::U32>(ir.FPFrexpExp(a)); },
         [](f32 a, f32, f32) {
             // The exponent is an integer carried through the float interface by its bits,
             // matching the BitCast on the device side. 8.0 is 0.5 * 2^4, so the reference holds
             // the bits of the integer 4, not the number 4.0.
             int e = 0;
             std::frexp(a, &e);
             return FloatRef{F(static_cast<u32>(e))};
         },
         [](f32 a, f32, f32) { return std::isfinite(a); }},
        {"comparisons, NaN and infinity tests 32",
         [](Ir ir, G a, G b, G) {
             IR::U32 bits{Imm(0)};
             u32 k = 0;
             const auto add = [&](const IR::U1& flag) {
                 // The counter advances while the program is recorded, so the order of the `add`
                 // calls fixes the bit numbers: six ordered comparisons in bits 0 to 5, the same
                 // six unordered in bits 6 to 11, then the NaN test and the infinity test.
                 bits = IR::U32{ir.BitwiseOr(bits, IR::U32{ir.Select(flag, Imm(1u << k++), Imm(0))})};
             };
             for (const bool ordered : {true, false}) {
                 add(ir.FPEqual(a, b, ordered));
                 add(ir.FPNotEqual(a, b, ordered));
                 add(ir.FPLessThan(a, b, ordered));
                 add(ir.FPGreaterThan(a, b, ordered));
                 add(ir.FPLessThanEqual(a, b, ordered));
                 add(ir.FPGreaterThanEqual(a, b, ordered));
             }
             add(ir.FPIsNan(a));
             add(ir.FPIsInf(a));
             // Only 14 bits are used, so the mask read as a float is a small finite number and
             // never a NaN, and the comparison with the reference stays exact.
             return ir.BitCast<IR::F32, IR::U32>(bits);
         },
         [](f32 a, f32 b, f32) {
             const bool un = std::isnan(a) || std::isnan(b);
             // The ordered comparisons are false if an operand is NaN. C++ behaves the same except
             // for !=, which is true for NaN, so that entry needs the explicit test.
             const bool ord[] = {a == b, !un && a != b, a < b, a > b, a <= b, a >= b};
             u32 bits = 0;
             for (u32 k = 0; k < 6; ++k) {
                 bits |= ord[k] ? 1u << k : 0;
                 // An unordered comparison is true when the ordered one is, or when an operand is
                 // NaN. For NaN and 1.0 the low six bits are clear and the next six set; with the
                 // NaN bit that makes 0x1FC0. For infinity and -infinity the mask is 0x2AAA.
                 bits |= (ord[k] || un || (k == 1 && a != b)) ? 1u << (6 + k) : 0;
             }
             bits |= std::isnan(a) ? 1u << 12 : 0;
             bits |= std::isinf(a) ? 1u << 13 : 0;
             return FloatRef{F(bits)};
         }},
    };
    const std::vector<u64> result = RunTable(
        *this, *instance, profile, *runner, rows, cases.size(),
        [&](IREmitter& ir, const IR::U32& a, const IR::U32& b, const IR::U32& c, u32 k) {
            // Conversion by BitCast happens here for all cases at once: the row's words become
            // floats, and the float result becomes a word again before it is widened to the slot.
            const IR::F32 r = cases[k].build(ir, ir.BitCast<IR::F32, IR::U32>(a),
                                             ir.BitCast<IR::F32, IR::U32>(b),
                                             ir.BitCast<IR::F32, IR::U32>(c));
            return Widen(ir, ir.BitCast<IR::U32, IR::F32>(r));
        });
    ASSERT_EQ(result.size(), cases.size() * rows.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto [a, b, c] = values[r];
            if (!cases[k].defined(a, b, c)) {
                continue;
            }
            const FloatRef ref = cases[k].host(a, b, c);
            // Only the low word is read, since Widen filled the high one with zeros.
            const f32 got = F(static_cast<u32>(result[k * rows.size() + r]));
            EXPECT_TRUE(Matches(ref, got))
                << cases[k].name << " of " << a << ", " << b << ", " << c << ": got " << got
                << " (" << std::hex << B(got) << "), want " << ref.value << " (" << B(ref.value)
                << ")";
        }
    }
}


// 64-bit floats. A row is a double a (its low and high words) and a float
// b, widened to double on the device. A reference is exact bits (any NaN
// for NaN) or one of two exact answers; divisions, reciprocals and square
// roots keep at least single precision. The table runs twice: with the
// rounding family on the bits, and with the device's own instructions,
// which must match too where device creation's probe found them right and
// must not where it found them wrong. The rows hold every input of the
// probe and the rounding family is judged as the probe judges it, so a
// wrong answer the probe found is a row that differs; the program carries
// the probe's mark of the device's settings, so that it is compiled under
// the settings the probe was, not taken from Mesa's cache of another run.

struct DoubleRef {
    // Kept as bits, not as a double, so that the same type can describe 32-bit results, integers
    // and masks.
    u64 bits;
    std::optional<u64> alternative{};
    // Relative to the expected value. Zero means that nothing but the exact bits, the alternative
    // or a NaN for a NaN is accepted.
    f64 relative_error = 0.0;
};
DoubleRef Exact(f64 value) {
    return {std::bit_cast<u64>(value)};
}
DoubleRef Near(f64 value, f64 relative_error) {
    return {std::bit_cast<u64>(value), {}, relative_error};
}
DoubleRef Bits(u64 bits) {
    return {bits};
}

// The tolerance is tried only after both exact answers have failed, and only for results that
// really are doubles.
bool MatchesDouble(const DoubleRef& ref, u64 got, bool is_double) {
    if (got == ref.bits || (ref.alternative && got == *ref.alternative)) {
        return true;
    }
    // A 32-bit result has an empty high word. Read as a double it would be a tiny number close to
    // any other such result, so a relative comparison would say nothing about it.
    if (!is_double) {
        return false;
    }
    const f64 want = std::bit_cast<f64>(ref.bits);
    const f64 value = std::bit_cast<f64>(got);
    if (std::isnan(want)) {
        return std::isnan(value);
    }
    // An infinite expected value is refused because its tolerance would be infinite too and let
    // anything finite through. For an expected zero the tolerance is 0, so only a zero passes,
    // though of either sign.
    return ref.relative_error > 0.0 && std::isfinite(want) &&
           std::fabs(value - want) <= ref.relative_error * std::fabs(want);
}

struct DoubleCase {
    const char* name;
    /// Whether the result is a double (else 32 bits, zero-extended).
    bool is_double;
    // Besides the two doubles it receives the row's third word as it is, which the integer
    // conversions use as an operand. The host callback gets the same three.
    std::function<IR::U64(IREmitter&, const IR::F64&, const IR::F64&, const IR::U32&)> build;
    std::function<DoubleRef(f64, f64, u32)> host;
    std::function<bool(f64, f64)> defined = [](f64, f64) { return true; };
};

IR::F64 Rounded(IREmitter& ir, Shader::Backend::SPIRV::RoundingOp op, const IR::F64& a) {
    using Shader::Backend::SPIRV::RoundingOp;
    // Each enumerator maps to the instruction under test. Fract leaves the switch and is handled
    // by the final return, so the function ends in a return on every path.
    switch (op) {
    case RoundingOp::Trunc:
        return IR::F64{ir.FPTrunc(a)};
    case RoundingOp::RoundEven:
        return IR::F64{ir.FPRoundEven(a)};
    case RoundingOp::Floor:
        return IR::F64{ir.FPFloor(a)};
    case RoundingOp::Ceil:
        return IR::F64{ir.FPCeil(a)};
    case RoundingOp::Fract:
        break;
    }
    return IR::F64{ir.FPFract(a)};
}

TEST_F(EmitterDevice, DoublePrecisionMatchesTheHost) {
    // Skipped, not failed, on devices without the feature. Such a run still exits with success, so
    // the tests that start this one in a child also look for the passed count in its output.
    if (profile.support_float64 == 0) {
        GTEST_SKIP() << "the device has no 64-bit floats";
    }
    constexpr f64 inf = std::numeric_limits<f64>::infinity();
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    // The double takes two of a row's three words, which leaves one for b. That is why b is only a
    // float, widened on the device; the widening is exact, so host and device start from the same
    // value.
    std::vector<std::pair<f64, f32>> values{
        {1.0, 2.0f},
        {-0.0, 0.0f},
        {0.0, -2.0f},
        {nan, 1.0f},
        {inf, -std::numeric_limits<f32>::infinity()},
        {-inf, 4.0f},
        {0.1, 0.25f},
        {1.0e300, 1.0e30f},
        {-2.5, 0.5f},
        {2.5, -0.5f},
        {-0.5, 1.5f},
        {3.0000000000000004, -3.0f},
        {9007199254740991.0, 1.0f},
        {1.5, -1.5f},
        {-1.0e-300, 1.0e-7f},
        {1.0e-300, -1.0e-7f},
        {0.5, -0.0f},
        {0.49999999999999994, 0.75f},
        {-1234567.875, 7.0f},
        {2147483647.75, 3.5f},
        {-2147483648.5, -3.5f},
        // 2^52 + 0.5 is no double: the last halves below 2^52 and 2^51 (one
        // fraction bit left) and the first odd integer past 2^52.
        {0x1p52 - 0.5, 8.0f},
        {-(0x1p52 - 0.5), -8.0f},
        {0x1p51 + 0.5, 0.125f},
        {0x1p52 + 1.0, 9.0f},
        {3.4028235677973366e38, 2.0f},
        {1.0000000000000002, 1.0f},
    };
    // The probe's inputs are appended to the fixed rows so that any input on which it found a
    // wrong answer is also judged here. Those not listed yet get 1.0 as their second operand.
    for (const f64 input : Vulkan::RoundingProbeInputs()) {
        // Duplicates are found by bits. With == the two zeros would count as one, and a NaN would
        // never equal itself and would be added again.
        const bool listed = std::any_of(values.begin(), values.end(), [&](const auto& row) {
            return std::bit_cast<u64>(row.first) == std::bit_cast<u64>(input);
        });
        if (!listed) {
            values.push_back({input, 1.0f});
        }
    }
    std::vector<std::array<u32, 3>> rows;
    for (const auto& [a, b] : values) {
        // The low word goes first, in the order in which PackDouble2x32 joins the two words on the
        // device.
        const u64 bits = std::bit_cast<u64>(a);
        rows.push_back({static_cast<u32>(bits), static_cast<u32>(bits >> 32), B(b)});
    }
    using D = const IR::F64&;
    using Ir = IREmitter&;
    // Moves a double into the 64-bit integer slot through its two words, changing no bit, so that
    // signed zeros and NaNs can be checked on the host.
    const auto bits_of = [](Ir ir, const IR::F64& value) {
        return ir.PackUint2x32(ir.UnpackDouble2x32(value));
    };
    const auto widen32 = [](Ir ir, const IR::Value& value) { return Widen(ir, value); };
    const auto no_nan = [](f64 a, f64 b) { return !std::isnan(a) && !std::isnan(b); };
    const auto fused_or_not = [](f64 a, f64 b, f64 c) {
        // As in the 32-bit case, the volatile product is rounded before the addition, which makes
        // the second answer the truly unfused one. Either result is accepted.
        volatile f64 product = a * b;
        DoubleRef ref = Exact(std::fma(a, b, c));
        ref.alternative = std::bit_cast<u64>(product + c);
        return ref;
    };
    std::vector<DoubleCase> cases{
        {"FPAdd64", true, [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPAdd(a, b)}); },
         [](f64 a, f64 b, u32) { return Exact(a + b); }},
        {"FPMul64", true, [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPMul(a, b)}); },
         [](f64 a, f64 b, u32) { return Exact(a * b); }},
        {"FPFma64", true,
         [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPFma(a, b, a)}); },
         [=](f64 a, f64 b, u32) { return fused_or_not(a, b, a); }},
        {"FPDiv64", true, [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPDiv(a, b)}); },
         [](f64 a, f64 b, u32) { return Near(a / b, 1.0 / (1 << 21)); }},
        {"FPRecip64", true, [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPRecip(a)}); },
         [](f64 a, f64, u32) { return Near(1.0 / a, 1.0 / (1 << 21)); },
         [](f64 a, f64) { return std::fabs(a) > 1.0e-300; }},
        {"FPRecipSqrt64", true,
         [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPRecipSqrt(a)}); },
         [](f64 a, f64, u32) { return Near(1.0 / std::sqrt(a), 1.0 / (1 << 21)); },
         [](f64 a, f64) { return a > 1.0e-300 && std::isfinite(a); }},
        {"FPNeg64", true, [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPNeg(a)}); },
         [](f64 a, f64, u32) { return Bits(std::bit_cast<u64>(a) ^ (u64{1} << 63)); },
         [](f64 a, f64) { return !std::isnan(a); }},
        {"FPAbs64", true, [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPAbs(a)}); },
         [](f64 a, f64, u32) { return Bits(std::bit_cast<u64>(a) & ~(u64{1} << 63)); },
         [](f64 a, f64) { return !std::isnan(a); }},
        {"FPMin64", true, [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPMin(a, b)}); },
         [](f64 a, f64 b, u32) { return Exact(std::min(a, b)); },
         [=](f64 a, f64 b) { return no_nan(a, b) && !(a == 0.0 && b == 0.0); }},
        {"FPMax64", true, [=](Ir ir, D a, D b, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPMax(a, b)}); },
         [](f64 a, f64 b, u32) { return Exact(std::max(a, b)); },
         [=](f64 a, f64 b) { return no_nan(a, b) && !(a == 0.0 && b == 0.0); }},
        {"FPClamp64 to [-1, 2]", true,
         [=](Ir ir, D a, D, const IR::U32&) {
             return bits_of(ir, IR::F64{ir.FPClamp(a, IREmitter::Imm64(-1.0), IREmitter::Imm64(2.0))});
         },
         [](f64 a, f64, u32) { return Exact(std::clamp(a, -1.0, 2.0)); },
         [](f64 a, f64) { return !std::isnan(a); }},
        {"FPSaturate64", true, [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPSaturate(a)}); },
         [](f64 a, f64, u32) { return Exact(std::clamp(a, 0.0, 1.0)); },
         [](f64 a, f64) { return !std::isnan(a) && a != 0.0; }},
        {"FPFrexpSig64", true, [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, IR::F64{ir.FPFrexpSig(a)}); },
         [](f64 a, f64, u32) {
             int e = 0;
             return Exact(std::frexp(a, &e));
         },
         [](f64 a, f64) { return std::isfinite(a); }},
        {"FPFrexpExp64", false, [=](Ir ir, D a, D, const IR::U32&) { return widen32(ir, ir.FPFrexpExp(a)); },
         [](f64 a, f64, u32) {
             int e = 0;
             std::frexp(a, &e);
             return Bits(static_cast<u32>(e));
         },
         [](f64 a, f64) { return std::isfinite(a); }},
        {"ConvertF32F64, to nearest or towards zero", false,
         [=](Ir ir, D a, D, const IR::U32&) {
             return widen32(ir, ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.FPConvert(32, a)}));
         },
         [](f64 a, f64, u32) {
             // The conversion may round to nearest or towards zero. If the nearest float lies
             // further from zero than a, the truncated answer is its neighbour towards zero;
             // otherwise the two agree. 3.4028235677973366e38 rounds to infinity, so the largest
             // finite float is accepted as well.
             const f32 nearest = static_cast<f32>(a);
             DoubleRef ref = Bits(B(nearest));
             const bool away = std::fabs(static_cast<f64>(nearest)) > std::fabs(a);
             ref.alternative = B(away ? std::nextafter(nearest, 0.0f) : nearest);
             return ref;
         },
         [](f64 a, f64) { return !std::isnan(a); }},
        {"ConvertS32F64", false, [=](Ir ir, D a, D, const IR::U32&) { return widen32(ir, ir.ConvertFToS(32, a)); },
         [](f64 a, f64, u32) { return Bits(static_cast<u32>(static_cast<s32>(a))); },
         [](f64 a, f64) { return std::isfinite(a) && a > -2147483649.0 && a < 2147483648.0; }},
        {"ConvertF64S32 of b's bits", true,
         [=](Ir ir, D, D, const IR::U32& w) { return bits_of(ir, IR::F64{ir.ConvertSToF(64, 32, w)}); },
         [](f64, f64, u32 w) { return Exact(static_cast<f64>(S(w))); }},
        {"ConvertF64U32 of b's bits", true,
         [=](Ir ir, D, D, const IR::U32& w) { return bits_of(ir, IR::F64{ir.ConvertUToF(64, 32, w)}); },
         [](f64, f64, u32 w) { return Exact(static_cast<f64>(w)); }},
        {"comparisons, NaN and infinity tests 64", false,
         [=](Ir ir, D a, D b, const IR::U32&) {
             // Works as in the 32-bit table with one more bit: 12 for a NaN in a, 13 and 14 for an
             // infinity in a and in b. The result is an integer mask, so the case is marked as not
             // a double and is compared exactly.
             IR::U32 bits{Imm(0)};
             u32 k = 0;
             const auto add = [&](const IR::U1& flag) {
                 bits = IR::U32{ir.BitwiseOr(bits, IR::U32{ir.Select(flag, Imm(1u << k++), Imm(0))})};
             };
             for (const bool ordered : {true, false}) {
                 add(ir.FPEqual(a, b, ordered));
                 add(ir.FPNotEqual(a, b, ordered));
                 add(ir.FPLessThan(a, b, ordered));
                 add(ir.FPGreaterThan(a, b, ordered));
                 add(ir.FPLessThanEqual(a, b, ordered));
                 add(ir.FPGreaterThanEqual(a, b, ordered));
             }
             add(ir.FPIsNan(a));
             add(ir.FPIsInf(a));
             add(ir.FPIsInf(b));
             return widen32(ir, bits);
         },
         [](f64 a, f64 b, u32) {
             const bool un = std::isnan(a) || std::isnan(b);
             // Ordered not-equal again needs the explicit NaN test. For infinity and -infinity,
             // bits 1, 3 and 5 are set, repeated six places higher, and both infinity bits follow,
             // which makes 0x6AAA.
             const bool ord[] = {a == b, !un && a != b, a < b, a > b, a <= b, a >= b};
             u32 bits = 0;
             for (u32 k = 0; k < 6; ++k) {
                 bits |= ord[k] ? 1u << k : 0;
                 bits |= (ord[k] || un || (k == 1 && a != b)) ? 1u << (6 + k) : 0;
             }
             bits |= std::isnan(a) ? 1u << 12 : 0;
             bits |= std::isinf(a) ? 1u << 13 : 0;
             bits |= std::isinf(b) ? 1u << 14 : 0;
             return Bits(bits);
         }},
    };
    // The rounding family, with the probe's references and domain.
    using Shader::Backend::SPIRV::RoundingOp;
    // Together with `rounding_end` this marks a half-open range of case indices, the only ones
    // allowed to differ in the second pass. Cases added between the two markers fall under that
    // exception, so other operations belong outside them.
    const size_t first_rounding = cases.size();
    const std::pair<const char*, RoundingOp> rounding[] = {
        {"FPFloor64", RoundingOp::Floor}, {"FPCeil64", RoundingOp::Ceil},
        {"FPTrunc64", RoundingOp::Trunc}, {"FPRoundEven64", RoundingOp::RoundEven},
        {"FPFract64", RoundingOp::Fract}};
    for (const auto& family : rounding) {
        // A copy that the callbacks below capture by value. They are called long after the loop
        // has moved on, so each must own its operation. Fract is compared for finite inputs only;
        // the other four take NaN and infinity as well.
        const RoundingOp op = family.second;
        cases.push_back(
            {family.first, true,
             [=](Ir ir, D a, D, const IR::U32&) { return bits_of(ir, Rounded(ir, op, a)); },
             [=](f64 a, f64, u32) { return Exact(Vulkan::HostRounding(op, a)); },
             [=](f64 a, f64) { return op != RoundingOp::Fract || std::isfinite(a); }});
    }
    const size_t rounding_end = cases.size();
    const u32 mark = Vulkan::CompileSettingsMark(instance->GetProperties(),
                                                 instance->GetVk12Properties());
    // The constant makes the program text depend on the device's settings. It is appended after
    // the rounding range has been closed, so its result has to match in both passes.
    cases.push_back({"the device's settings' mark", false,
                     [=](Ir, D, D, const IR::U32&) { return IREmitter::Imm64(u64{mark}); },
                     [=](f64, f64, u32) { return Bits(mark); }});
    const Vulkan::F64RoundingFact& probed = instance->F64Rounding();
    for (const u8 on_bits : {u8{1}, u8{0}}) {
        SCOPED_TRACE(on_bits != 0 ? "rounding on the bits" : "the device's own rounding");
        // The lowering is switched on a copy, so the fixture's profile stays as it was. Only this
        // one flag differs between the two passes; rows and cases are shared.
        Profile lowering = profile;
        lowering.needs_exact_f64_rounding = on_bits;
        const std::vector<u64> result = RunTable(
            *this, *instance, lowering, *runner, rows, cases.size(),
            [&](IREmitter& ir, const IR::U32& lo, const IR::U32& hi, const IR::U32& w, u32 k) {
                // Reassembles a from its two words and widens b, then passes the raw third word
                // along too, for the cases that read it as an integer.
                const IR::F64 a = ir.PackDouble2x32(ir.CompositeConstruct(lo, hi));
                const IR::F64 b{ir.FPConvert(64, ir.BitCast<IR::F32, IR::U32>(w))};
                return cases[k].build(ir, a, b, w);
            });
        ASSERT_EQ(result.size(), cases.size() * rows.size());
        // The device's own rounding, where the probe found it wrong: the
        // results that differ, of which there must be some.
        const bool may_differ = on_bits == 0 && !probed.device_right;
        u32 differing = 0;
        for (size_t k = 0; k < cases.size(); ++k) {
            for (size_t r = 0; r < rows.size(); ++r) {
                const f64 a = values[r].first;
                const f64 b = values[r].second;
                if (!cases[k].defined(a, b)) {
                    continue;
                }
                const DoubleRef ref = cases[k].host(a, b, rows[r][2]);
                const u64 got = result[k * rows.size() + r];
                const bool matches = MatchesDouble(ref, got, cases[k].is_double);
                // A mismatch in the rounding range is counted instead of reported. Any other case
                // still reaches the expectation below, so a wrong addition fails the test even on
                // a device that rounds wrongly.
                if (!matches && may_differ && k >= first_rounding && k < rounding_end) {
                    ++differing;
                    continue;
                }
                EXPECT_TRUE(matches)
                    << cases[k].name << " of " << a << ", " << b << ": got " << std::hex << got
                    << " (" << std::bit_cast<f64>(got) << "), want " << ref.bits << " ("
                    << std::bit_cast<f64>(ref.bits) << ")";
            }
        }
        if (may_differ) {
            // Checks the probe's verdict from the other side: if it called the device wrong, at
            // least one row must show it. Without this, a mistaken verdict would go unnoticed,
            // since the tolerated differences could then be none.
            EXPECT_GT(differing, 0u) << "the probe found the device's rounding wrong: "
                                     << probed.problem;
        }
    }
}

// The same table where the device's own rounding is wrong: lavapipe at 256
// bits without AVX-512 (hidden by Mesa's GALLIUM_OVERRIDE_CPU_CAPS=avx) rounds
// 64-bit floats on a float-sized shortcut on any x86-64. Device creation's
// probe finds it, the shaders round on the bits, and the device's own
// instructions give some wrong answers.
TEST(EmitterDeviceRounding, DoublePrecisionWhereTheDeviceRoundsWrong) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::ProcessOptions options;
    // Compiled afresh: Mesa's shader cache does not key lavapipe's machine
    // code by the vector width or CPU features it was compiled for, so a
    // cached program of another run would round as that run did.
    options.set_env = {{"GALLIUM_OVERRIDE_CPU_CAPS", "avx"},
                       {"LP_NATIVE_VECTOR_WIDTH", "256"},
                       {"MESA_SHADER_CACHE_DISABLE", "true"},
                       {"QM_GPU_LOG", "info"}};
    options.unset_env = {"QM_F64_ROUNDING", "QM_VK_VALIDATION"};
    // Runs this same executable again, found through Linux's /proc, with a filter for a single
    // test. The settings have to be in the environment before the child creates its device, so
    // they can't be changed within the running process.
    const auto child = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=EmitterDevice.DoublePrecisionMatchesTheHost"},
        options);
    const std::string out = Vulkan::DeviceTest::ChildOutput(child.out);
    EXPECT_EQ(child.exit_code, 0) << out << child.err;
    // A skipped test and a filter that matches nothing also exit with 0, so the summary must say
    // that one test passed.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // Shows that the child really met the wrong rounding. A pass alone could also come from a
    // device whose instructions are right, and would then not exercise the case this test is for.
    EXPECT_NE(child.err.find("64-bit rounding: the device's own instructions are wrong ("),
              std::string::npos)
        << child.err;
}

// Mesa keys lavapipe's disk cache by the number of CPUs the process may use,
// not by the vector width: a run at 128 bits after one at 256 with as many
// CPUs (and the same cache) gets back what that one compiled. The probe and
// the table still answer for the width they run at, as a run without the
// cache does.
TEST(EmitterDeviceRounding, TheProbeAnswersForItsOwnWidthWhateverTheCacheHolds) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // A private, initially empty directory shared by the cached runs of this test, so that they
    // see each other's programs and none from elsewhere.
    const QmTest::TempDir cache;
    // Runs the double-precision test in a child at the given vector width and returns the probe's
    // line from its log, so that two runs can be compared as text. A failing child is reported
    // here, with its width and cache mode.
    const auto run = [&](const char* width, bool cached) {
        QmTest::ProcessOptions options;
        options.set_env = {{"LP_NATIVE_VECTOR_WIDTH", width}, {"QM_GPU_LOG", "info"}};
        if (cached) {
            options.set_env["MESA_SHADER_CACHE_DIR"] = cache.path().string();
        } else {
            options.set_env["MESA_SHADER_CACHE_DISABLE"] = "true";
        }
        // Settings inherited from the parent's environment are removed, so the runs differ only in
        // width and cache.
        options.unset_env = {"QM_F64_ROUNDING", "QM_VK_VALIDATION", "GALLIUM_OVERRIDE_CPU_CAPS"};
        const auto child = QmTest::RunProcess(
            {std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=EmitterDevice.DoublePrecisionMatchesTheHost"},
            options);
        EXPECT_EQ(child.exit_code, 0) << width << (cached ? " cached\n" : " afresh\n")
                                      << Vulkan::DeviceTest::ChildOutput(child.out) << child.err;
        const size_t at = child.err.find("64-bit rounding: ");
        // Cuts the answer at the end of its line. If no newline follows, the length becomes larger
        // than what is left, and substr stops at the end of the string.
        return at == std::string::npos ? std::string{"no answer"}
                                       : child.err.substr(at, child.err.find('\n', at) - at);
    };
    (void)run("256", true);
    for (const char* width : {"128", "256"}) {
        SCOPED_TRACE(width);
        const std::string cached = run(width, true);
        EXPECT_EQ(cached, run(width, false));
        // Two runs that both log nothing would return the same placeholder and compare equal, so
        // the placeholder itself is ruled out.
        EXPECT_NE(cached, "no answer");
    }
}

// Packed formats and conversions. A row's first word is a packed value, its
// words as floats are the components of the packs from floats.

u16 HostHalf(f32 value) {
    return QmTest::HostHalf(value);
}
f32 FromHalf(u16 bits) {
    return QmTest::HostHalfValue(bits);
}
u32 Field(u32 word, u32 offset, u32 width) {
    return UExtract(word, offset, width);
}
s32 SignedField(u32 word, u32 offset, u32 width) {
    return S(SExtract(word, offset, width));
}
/// Round to nearest; the ties of GLSL's round are the device's, so no
/// reference here lands on one.
u32 RoundNorm(f32 value) {
    // The value passes through s32 because converting a negative float to an unsigned integer is
    // undefined. -127.0 becomes 0xFFFFFF81, so callers must mask signed results to the field's
    // width before joining them.
    return static_cast<u32>(static_cast<s32>(std::nearbyint(value)));
}

// A case fills in one of the two host callbacks: `host_bits` when the whole slot is known exactly,
// `host_floats` when the components are floats with a tolerance. The checking loop prefers the
// first if it is set, so a case with neither would fail when the empty second one is called.
struct PackCase {
    const char* name;
    std::function<IR::U64(IREmitter&, const IR::U32&, const IR::F32&, const IR::F32&)> build;
    /// The expected 64 bits, or the components expected as floats.
    std::function<u64(u32, f32, f32)> host_bits;
    std::function<std::vector<FloatRef>(u32)> host_floats;
    std::function<bool(u32, f32, f32)> defined = [](u32, f32, f32) { return true; };
};

/// Two f32 components from `first` on as the 64 bits of a result.
IR::U64 PairAt(IREmitter& ir, const IR::Value& vector, u32 first) {
    // Reads components `first` and `first + 1`, the earlier one into the low word. A slot holds
    // just two floats, so four-component formats are checked in two halves, from component 0 and
    // from component 2.
    return Wide(ir, ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(vector, first)}),
                ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(vector, first + 1)}));
}
IR::U64 Pair(IREmitter& ir, const IR::Value& vector) {
    return PairAt(ir, vector, 0);
}

TEST_F(EmitterDevice, PackedFormatsAndConversionsMatchTheHost) {
    using AmdGpu::NumberFormat;
    constexpr f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // The first word is read only as a packed value and the other two only as floats, so the
    // columns can be changed independently of each other.
    const std::vector<std::array<u32, 3>> rows{
        {0x00000000u, B(0.0f), B(-0.0f)},
        {0xFFFFFFFFu, B(inf), B(-inf)},
        {0x80007FFFu, B(nan), B(1.0f)},
        {0x7F80017Fu, B(65504.0f), B(65520.0f)},
        {0x12345678u, B(1.0e-7f), B(-2.0f)},
        {0xC00003FFu, B(0.3f), B(-0.7f)},
        {0x3C0F7BE0u, B(5.96e-8f), B(3.0e-8f)},
        {0x7BFFFFFFu, B(-1.0f), B(123.456f)},
        {0x40200401u, B(2.0f), B(-3.0f)},
        {0x000001FFu, B(0.25f), B(0.9999f)},
        {0xAAAA5555u, B(-0.0001f), B(100000.0f)},
    };
    using G = const IR::F32&;
    using Ir = IREmitter&;
    using V = const IR::U32&;
    const auto vec2 = [](Ir ir, G x, G y) { return ir.CompositeConstruct(x, y); };
    // The two floats are repeated to fill four components, and the host references of the
    // four-component packs repeat them in the same order.
    const auto vec4 = [](Ir ir, G x, G y) { return ir.CompositeConstruct(x, y, x, y); };
    const auto unpack2 = [](NumberFormat nf) {
        // The returned callback outlives this helper's parameter, so the format is captured by
        // value. The other two helpers do the same with the format and the half.
        return [nf](Ir ir, V w, G, G) { return Pair(ir, ir.Unpack2x16(nf, w)); };
    };
    const auto unpack4 = [](NumberFormat nf, u32 half) {
        return [nf, half](Ir ir, V w, G, G) {
            return PairAt(ir, ir.Unpack4x8(nf, w), 2 * half);
        };
    };
    const auto unpack1010102 = [](NumberFormat nf, u32 half) {
        return [nf, half](Ir ir, V w, G, G) {
            return PairAt(ir, ir.Unpack2_10_10_10(nf, w), 2 * half);
        };
    };
    const auto norms = [](u32 word, u32 width, u32 count, bool is_signed, f32 scale) {
        std::vector<FloatRef> out;
        for (u32 k = 0; k < count; ++k) {
            // The lowest signed code is one step beyond the scale, so -128 / 127 would fall just
            // below -1 and is clamped, as the Snorm conversion defines it. Fields are taken from
            // the low end of the word; for the upper two bytes the callers shift the word down
            // first.
            const f32 v = is_signed ? std::max(SignedField(word, k * width, width) / scale, -1.0f)
                                    : Field(word, k * width, width) / scale;
            out.push_back(FloatRef{v, 1});
        }
        return out;
    };
    const std::vector<PackCase> cases{
        {"PackHalf2x16 against the host's halves",
         [&](Ir ir, V, G x, G y) { return Widen(ir, ir.Pack2x16(NumberFormat::Float, vec2(ir, x, y))); },
         [](u32, f32 x, f32 y) {
             // x belongs in the low half and y in the high half. NaN rows are kept out here,
             // because their payload bits are not fixed, and have a case of their own.
             return u64{HostHalf(x) | (u32{HostHalf(y)} << 16)};
         },
         {},
         [](u32, f32 x, f32 y) { return !AnyNan(x, y); }},
        {"PackHalf2x16 of NaN is a NaN",
         [&](Ir ir, V, G x, G y) { return Widen(ir, ir.Pack2x16(NumberFormat::Float, vec2(ir, x, y))); },
         [](u32, f32, f32) { return u64{0}; }, {},
         [](u32, f32 x, f32) { return std::isnan(x); }},
        {"UnpackHalf2x16 against the host's halves", unpack2(NumberFormat::Float), {},
         [](u32 w) {
             return std::vector<FloatRef>{{FromHalf(static_cast<u16>(w))},
                                          {FromHalf(static_cast<u16>(w >> 16))}};
         }},
        {"UnpackUnorm2x16", unpack2(NumberFormat::Unorm), {},
         [&](u32 w) { return norms(w, 16, 2, false, 65535.0f); }},
        {"UnpackSnorm2x16", unpack2(NumberFormat::Snorm), {},
         [&](u32 w) { return norms(w, 16, 2, true, 32767.0f); }},
        {"UnpackUint2x16", unpack2(NumberFormat::Uint),
         [](u32 w, f32, f32) { return W(Field(w, 0, 16), Field(w, 16, 16)); }},
        {"UnpackSint2x16", unpack2(NumberFormat::Sint),
         [](u32 w, f32, f32) {
             return W(static_cast<u32>(SignedField(w, 0, 16)), static_cast<u32>(SignedField(w, 16, 16)));
         }},
        {"UnpackUnorm4x8 low", unpack4(NumberFormat::Unorm, 0), {},
         [&](u32 w) { return norms(w, 8, 2, false, 255.0f); }},
        {"UnpackUnorm4x8 high", unpack4(NumberFormat::Unorm, 1), {},
         [&](u32 w) { return norms(w >> 16, 8, 2, false, 255.0f); }},
        {"UnpackSnorm4x8 low", unpack4(NumberFormat::Snorm, 0), {},
         [&](u32 w) { return norms(w, 8, 2, true, 127.0f); }},
        {"UnpackSnorm4x8 high", unpack4(NumberFormat::Snorm, 1), {},
         [&](u32 w) { return norms(w >> 16, 8, 2, true, 127.0f); }},
        {"UnpackUint4x8 high", unpack4(NumberFormat::Uint, 1),
         [](u32 w, f32, f32) { return W(Field(w, 16, 8), Field(w, 24, 8)); }},
        {"UnpackSint4x8 low", unpack4(NumberFormat::Sint, 0),
         [](u32 w, f32, f32) {
             return W(static_cast<u32>(SignedField(w, 0, 8)), static_cast<u32>(SignedField(w, 8, 8)));
         }},
        {"UnpackUnorm2_10_10_10 high", unpack1010102(NumberFormat::Unorm, 1), {},
         [](u32 w) {
             // Components 2 and 3 sit at bits 20 and 30 and differ in width, so their maxima are
             // 1023 and 3.
             return std::vector<FloatRef>{{Field(w, 20, 10) / 1023.0f, 3}, {Field(w, 30, 2) / 3.0f, 3}};
         }},
        {"UnpackSnorm2_10_10_10 low", unpack1010102(NumberFormat::Snorm, 0), {},
         [](u32 w) {
             // No clamp: the most negative code is -512/511.
             return std::vector<FloatRef>{{SignedField(w, 0, 10) / 511.0f, 3},
                                          {SignedField(w, 10, 10) / 511.0f, 3}};
         }},
        {"UnpackSnorm2_10_10_10 high", unpack1010102(NumberFormat::Snorm, 1), {},
         [](u32 w) {
             // The largest signed 2-bit code is 1, so the last component is its integer value
             // undivided: the code -2 stays -2.0, again without a clamp.
             return std::vector<FloatRef>{{SignedField(w, 20, 10) / 511.0f, 3},
                                          {static_cast<f32>(SignedField(w, 30, 2)), 3}};
         }},
        {"UnpackUint2_10_10_10 high", unpack1010102(NumberFormat::Uint, 1),
         [](u32 w, f32, f32) { return W(Field(w, 20, 10), Field(w, 30, 2)); }},
        {"UnpackSint2_10_10_10 low", unpack1010102(NumberFormat::Sint, 0),
         [](u32 w, f32, f32) {
             return W(static_cast<u32>(SignedField(w, 0, 10)), static_cast<u32>(SignedField(w, 10, 10)));
         }},
        {"Unorm 2x16 and 4x8 round trips",
         [](Ir ir, V w, G, G) {
             return Wide(ir, ir.Pack2x16(NumberFormat::Unorm, ir.Unpack2x16(NumberFormat::Unorm, w)),
                         ir.Pack4x8(NumberFormat::Unorm, ir.Unpack4x8(NumberFormat::Unorm, w)));
         },
         [](u32 w, f32, f32) { return W(w, w); }},
        {"Snorm 2x16 and 4x8 round trips (the most negative code becomes -max)",
         [](Ir ir, V w, G, G) {
             return Wide(ir, ir.Pack2x16(NumberFormat::Snorm, ir.Unpack2x16(NumberFormat::Snorm, w)),
                         ir.Pack4x8(NumberFormat::Snorm, ir.Unpack4x8(NumberFormat::Snorm, w)));
         },
         [](u32 w, f32, f32) {
             // Each field is raised to the negative of the largest code before it is put back.
             // 0x80007FFF has -32768 in its upper half, which returns as 0x8001, so the 16-bit
             // answer is 0x80017FFF; read as bytes, only the top one changes, from 0x80 to 0x81,
             // and gives 0x81007FFF.
             u32 w16 = 0;
             u32 w8 = 0;
             for (u32 k = 0; k < 2; ++k) {
                 w16 |= static_cast<u32>(std::max(SignedField(w, 16 * k, 16), -32767) & 0xFFFF) << (16 * k);
             }
             for (u32 k = 0; k < 4; ++k) {
                 w8 |= static_cast<u32>(std::max(SignedField(w, 8 * k, 8), -127) & 0xFF) << (8 * k);
             }
             return W(w16, w8);
         }},
        {"Uint and Sint 2x16 and 4x8 round trips",
         [](Ir ir, V w, G, G) {
             // Signed and unsigned unpacking differ in the bits above the field, which packing
             // drops again. Both round trips must therefore return the same word, and their
             // exclusive or must be 0.
             const IR::U32 a{ir.Pack2x16(NumberFormat::Sint, ir.Unpack2x16(NumberFormat::Sint, w))};
             const IR::U32 b{ir.Pack4x8(NumberFormat::Uint, ir.Unpack4x8(NumberFormat::Uint, w))};
             return Wide(ir, ir.BitwiseXor(a, ir.Pack2x16(NumberFormat::Uint, ir.Unpack2x16(NumberFormat::Uint, w))),
                         ir.BitwiseXor(b, ir.Pack4x8(NumberFormat::Sint, ir.Unpack4x8(NumberFormat::Sint, w))));
         },
         [](u32, f32, f32) { return u64{0}; }},
        {"2_10_10_10 round trips of all four formats",
         [](Ir ir, V w, G, G) {
             IR::U32 diff{Imm(0)};
             for (const NumberFormat nf : {NumberFormat::Unorm, NumberFormat::Uint, NumberFormat::Sint}) {
                 // Each round trip should return w, so its exclusive or with w is zero, and a
                 // wrong bit from any of the three formats stays set in `diff`. Snorm is returned
                 // separately, because it does not reproduce every code.
                 diff = AsU32(ir.BitwiseOr(diff, ir.BitwiseXor(w, ir.Pack2_10_10_10(nf, ir.Unpack2_10_10_10(nf, w)))));
             }
             return Wide(ir, diff, ir.Pack2_10_10_10(NumberFormat::Snorm,
                                                     ir.Unpack2_10_10_10(NumberFormat::Snorm, w)));
         },
         [](u32 w, f32, f32) {
             // Snorm: -512 packs back as -511; the 2-bit -2 as -1.
             u32 snorm = 0;
             // The three 10-bit fields are handled alike and the 2-bit one on its own. -511 is
             // stored as 0x201, and a top field of binary 10 comes back as binary 11.
             for (u32 k = 0; k < 3; ++k) {
                 snorm |= static_cast<u32>(std::max(SignedField(w, 10 * k, 10), -511) & 0x3FF) << (10 * k);
             }
             snorm |= static_cast<u32>(std::max(SignedField(w, 30, 2), -1) & 3) << 30;
             return W(0, snorm);
         }},
        {"PackUnorm4x8 and PackSnorm4x8 of floats",
         [&](Ir ir, V, G x, G y) {
             return Wide(ir, ir.Pack4x8(NumberFormat::Unorm, vec4(ir, x, y)),
                         ir.Pack4x8(NumberFormat::Snorm, vec4(ir, x, y)));
         },
         [](u32, f32 x, f32 y) {
             // Clamping comes before scaling, so infinities and values out of range end at the
             // limits. The mask matters for the signed variant: -1 gives -127, whose upper bits
             // would otherwise spill over the other fields; masked it is 0x81.
             const auto u = [](f32 v) { return RoundNorm(std::clamp(v, 0.0f, 1.0f) * 255.0f) & 0xFF; };
             const auto s = [](f32 v) { return RoundNorm(std::clamp(v, -1.0f, 1.0f) * 127.0f) & 0xFF; };
             return W(u(x) | u(y) << 8 | u(x) << 16 | u(y) << 24,
                      s(x) | s(y) << 8 | s(x) << 16 | s(y) << 24);
         },
         {},
         [](u32, f32 x, f32 y) { return !AnyNan(x, y); }},
        {"PackUnorm2x16 and PackSnorm2x16 of floats",
         [&](Ir ir, V, G x, G y) {
             return Wide(ir, ir.Pack2x16(NumberFormat::Unorm, vec2(ir, x, y)),
                         ir.Pack2x16(NumberFormat::Snorm, vec2(ir, x, y)));
         },
         [](u32, f32 x, f32 y) {
             const auto u = [](f32 v) { return RoundNorm(std::clamp(v, 0.0f, 1.0f) * 65535.0f) & 0xFFFF; };
             const auto s = [](f32 v) { return RoundNorm(std::clamp(v, -1.0f, 1.0f) * 32767.0f) & 0xFFFF; };
             return W(u(x) | u(y) << 16, s(x) | s(y) << 16);
         },
         {},
         [](u32, f32 x, f32 y) { return !AnyNan(x, y); }},
        {"PackUnorm2_10_10_10 and PackSnorm2_10_10_10 of floats",
         [&](Ir ir, V, G x, G y) {
             return Wide(ir, ir.Pack2_10_10_10(NumberFormat::Unorm, vec4(ir, x, y)),
                         ir.Pack2_10_10_10(NumberFormat::Snorm, vec4(ir, x, y)));
         },
         [](u32, f32 x, f32 y) {
             // The maximum is a parameter because the fields differ in width: 1023 and 3 for the
             // unsigned layout, 511 and 1 for the signed one. Signed codes are masked where they
             // are joined, so -511 occupies its field as 0x201.
             const auto u = [](f32 v, f32 m) { return RoundNorm(std::clamp(v, 0.0f, 1.0f) * m); };
             const auto s = [](f32 v, f32 m) { return RoundNorm(std::clamp(v, -1.0f, 1.0f) * m); };
             const u32 unorm = u(x, 1023) | u(y, 1023) << 10 | u(x, 1023) << 20 | (u(y, 3) & 3) << 30;
             const u32 snorm = (s(x, 511) & 0x3FF) | (s(y, 511) & 0x3FF) << 10 |
                               (s(x, 511) & 0x3FF) << 20 | (s(y, 1) & 3) << 30;
             return W(unorm, snorm);
         },
         {},
         [](u32, f32 x, f32 y) { return !AnyNan(x, y); }},
        {"Ufloat 10_11_11 round trip",
         [](Ir ir, V w, G, G) {
             return Widen(ir, ir.Pack10_11_11(NumberFormat::Float, ir.Unpack10_11_11(NumberFormat::Float, w)));
         },
         [](u32 w, f32, f32) { return u64{w}; },
         {},
         [](u32 w, f32, f32) {
             // NaN codes come back as some NaN code.
             const auto nan_code = [](u32 code, u32 mantissa_bits) {
                 // A code with all exponent bits set and a non-zero mantissa is a NaN. The
                 // mantissa has 6 bits in the two 11-bit fields and 5 in the 10-bit field at bit
                 // 22, and a row with a NaN in any of them is left out of the exact comparison.
                 return (code >> mantissa_bits) == 31 && (code & ((1u << mantissa_bits) - 1)) != 0;
             };
             return !nan_code(Field(w, 0, 11), 6) && !nan_code(Field(w, 11, 11), 6) &&
                    !nan_code(Field(w, 22, 10), 5);
         }},
        {"Ufloat 10_11_11 unpack of the first two components", 
         [](Ir ir, V w, G, G) { return Pair(ir, ir.Unpack10_11_11(NumberFormat::Float, w)); }, {},
         [](u32 w) {
             // These small floats have no sign, a 5-bit exponent and the given number of mantissa
             // bits. Exponent 0 means a denormal, scaled by 2^-14 without the implicit one;
             // otherwise the bias is 15. The code 0x3C0 has exponent 15 and mantissa 0 and decodes
             // to 1.0.
             const auto decode = [](u32 code, u32 mantissa_bits) {
                 const u32 e = code >> mantissa_bits;
                 const u32 m = code & ((1u << mantissa_bits) - 1);
                 const f32 scale = static_cast<f32>(1u << mantissa_bits);
                 if (e == 31) {
                     return m == 0 ? std::numeric_limits<f32>::infinity()
                                   : std::numeric_limits<f32>::quiet_NaN();
                 }
                 return e == 0 ? std::ldexp(m / scale, -14) : std::ldexp(1.0f + m / scale, static_cast<int>(e) - 15);
             };
             return std::vector<FloatRef>{{decode(Field(w, 0, 11), 6)}, {decode(Field(w, 11, 11), 6)}};
         }},
        {"float, integer and half conversions",
         [](Ir ir, V w, G x, G) {
             const IR::U32 s{ir.ConvertFToS(32, x)};
             // The unsigned conversion gets the absolute value, because converting a negative
             // float to an unsigned integer is undefined. The case's range limit keeps the operand
             // within both integer types and below the largest half.
             const IR::U32 u{ir.ConvertFToU(32, ir.FPAbs(x))};
             // One word is converted as signed and as unsigned, and the two floats are added. If
             // its top bit is set the two values differ by about 2^32, so mixing up the
             // conversions would change the sum.
             const IR::F32 back{ir.FPAdd(ir.ConvertSToF(32, 32, w), ir.ConvertUToF(32, 32, w))};
             const IR::F32 half{ir.FPConvert(32, ir.FPConvert(16, x))};
             return Wide(ir, ir.BitwiseXor(s, ir.ShiftLeftLogical(u, Imm(1))),
                         ir.BitwiseXor(ir.BitCast<IR::U32, IR::F32>(back),
                                       ir.BitCast<IR::U32, IR::F32>(half)));
         },
         [](u32 w, f32 x, f32) {
             const u32 s = static_cast<u32>(static_cast<s32>(x));
             const u32 u = static_cast<u32>(std::fabs(x));
             const f32 back = static_cast<f32>(S(w)) + static_cast<f32>(w);
             const f32 half = FromHalf(HostHalf(x));
             return W(s ^ (u << 1), B(back) ^ B(half));
         },
         {},
         [](u32, f32 x, f32) { return std::isfinite(x) && std::fabs(x) < 2.0e9f && std::fabs(x) < 65504.0f; }},
        {"small integer conversions",
         [](Ir ir, V w, G, G) {
             // Narrowing keeps the low bits and the two widenings then differ: SConvert copies the
             // sign, UConvert fills with zeros. The zero-extended byte is shifted up by 8 so that
             // it doesn't cancel the low byte of the sign-extended one.
             const IR::U32 from8{ir.SConvert(32, ir.UConvert(8, w))};
             const IR::U32 from16{ir.SConvert(32, ir.UConvert(16, w))};
             const IR::U32 zero8{IR::U32{ir.UConvert(32, ir.UConvert(8, w))}};
             const IR::U32 zero16{IR::U32{ir.UConvert(32, ir.UConvert(16, w))}};
             const IR::F32 f16{ir.ConvertUToF(32, 16, ir.UConvert(16, w))};
             return Wide(ir, ir.BitwiseXor(from8, ir.ShiftLeftLogical(zero8, Imm(8))),
                         ir.BitwiseXor(ir.BitwiseXor(from16, zero16),
                                       ir.BitCast<IR::U32, IR::F32>(f16)));
         },
         [](u32 w, f32, f32) {
             const u32 from8 = static_cast<u32>(static_cast<s32>(static_cast<s8>(w)));
             const u32 from16 = static_cast<u32>(static_cast<s32>(static_cast<s16>(w)));
             const f32 f16 = static_cast<f32>(w & 0xFFFF);
             // For w = 0xFFFFFFFF the low word is 0xFFFFFFFF ^ 0xFF00 = 0xFFFF00FF. In the high
             // word the two extensions leave 0xFFFF0000, which is combined with the bits of
             // 65535.0.
             return W(from8 ^ ((w & 0xFF) << 8), from16 ^ (w & 0xFFFF) ^ B(f16));
         }},
        {"U64 from U32",
         [](Ir ir, V w, G, G) { return IR::U64{ir.UConvert(64, w)}; },
         [](u32 w, f32, f32) { return u64{w}; }},
    };
    const std::vector<u64> result = RunTable(
        *this, *instance, profile, *runner, rows, cases.size(),
        [&](IREmitter& ir, const IR::U32& a, const IR::U32& b, const IR::U32& c, u32 k) {
            return cases[k].build(ir, a, ir.BitCast<IR::F32, IR::U32>(b),
                                  ir.BitCast<IR::F32, IR::U32>(c));
        });
    ASSERT_EQ(result.size(), cases.size() * rows.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto [w, xb, yb] = rows[r];
            const f32 x = F(xb);
            const f32 y = F(yb);
            if (!cases[k].defined(w, x, y)) {
                continue;
            }
            const u64 got = result[k * rows.size() + r];
            const std::string what = std::string(cases[k].name) + " of row " + std::to_string(r);
            // This case is recognised by its name, so renaming it in the list means changing the
            // string here too. Its host value is a placeholder that is never compared: a half is a
            // NaN when its exponent bits are all set and its mantissa is not zero, and only the
            // half made from x is tested.
            if (std::string(cases[k].name) == "PackHalf2x16 of NaN is a NaN") {
                const u16 half = static_cast<u16>(got);
                EXPECT_TRUE((half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0) << what << std::hex << " " << got;
                continue;
            }
            // An empty std::function converts to false, which is how a case without an exact
            // 64-bit reference falls through to the float comparison.
            if (cases[k].host_bits) {
                EXPECT_EQ(got, cases[k].host_bits(w, x, y)) << what << std::hex << " word " << w;
                continue;
            }
            const std::vector<FloatRef> refs = cases[k].host_floats(w);
            for (size_t j = 0; j < refs.size(); ++j) {
                // Component j is taken from bit 32 * j of the slot. A slot has room for two, so a
                // reference list must not be longer, or the shift would reach 64.
                const f32 value = F(static_cast<u32>(got >> (32 * j)));
                EXPECT_TRUE(Matches(refs[j], value))
                    << what << " component " << j << ": got " << value << ", want " << refs[j].value;
            }
        }
    }
}


// Lane operations on the device's subgroups (in compute and fragment stages
// only). lavapipe's are as wide as its vectors, which follow the processor:
// 4 invocations at 128 bits, 8 at 256, 16 at 512. A ballot carries one bit
// per invocation of the subgroup, and the two subgroups of the workgroup
// answer on their own.

TEST_F(EmitterDevice, LaneOperationsOnTheDevicesSubgroups) {
    const u32 n = profile.subgroup_size;
    // The rest depends on each of these limits: lane 3 must exist, the ballot must fit one 32-bit
    // word, and the wrap-around of the shuffle index uses n - 1 as a mask, which needs a power of
    // two.
    ASSERT_TRUE(n >= 4 && n <= 32 && std::has_single_bit(n)) << n;
    const u32 kInvocations = 2 * n;
    constexpr u32 kSlots = 12;
    // A lane inside every subgroup of at least 4, and past the first quad
    // where the subgroup has more.
    const u32 read_lane = n - 3;
    // Bits 2 and 5 lie among the lanes, though lane 5 exists only from a subgroup size of 8 on.
    // Bit 40 lies beyond the largest size allowed here, so no invocation may see it.
    const u64 inverse = u64{0b100100} | (u64{1} << 40);
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
            const IR::U32 lane{ir.LaneId()};
            // The value is unique in the whole workgroup and differs from the lane number, so the
            // results tell which invocation, and which subgroup, a value was read from.
            const IR::U32 v{ir.IAdd(i, Imm(100))};
            const auto store = [&](u32 slot, const IR::U32& value) {
                // Each invocation owns kSlots consecutive words, and the host finds a result at i
                // * kSlots + slot.
                ir.StoreBufferU32(1, Imm(out), ir.IAdd(ir.IMul(i, Imm(kSlots)), Imm(slot)), value, {});
            };
            const auto as_u32 = [&](const IR::U1& flag) { return IR::U32{ir.Select(flag, Imm(1), Imm(0))}; };
            const auto low = [&](const IR::U64& mask) {
                return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), 0)};
            };
            const auto high = [&](const IR::U64& mask) {
                return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), 1)};
            };
            store(0, lane);
            const IR::U64 odd{ir.Ballot(ir.INotEqual(ir.BitwiseAnd(lane, Imm(1)), Imm(0)))};
            store(1, low(odd));
            store(2, high(ir.Ballot(IREmitter::Imm1(true))));
            store(3, low(ir.Ballot(IREmitter::Imm1(true))));
            store(4, ir.BallotFindLsb(ir.Ballot(ir.IGreaterThanEqual(lane, Imm(3), false))));
            store(5, as_u32(ir.InverseBallot(IREmitter::Imm64(inverse))));
            // Only the subgroup that contains invocation 6 may answer true: the second one when n
            // is 4, the first when n is 8 or more.
            store(6, as_u32(ir.GroupAny(ir.IEqual(i, Imm(6)))));
            store(7, ir.ReadFirstLane(v));
            store(8, ir.ReadLane(v, Imm(read_lane)));
            store(9, ir.WriteLane(v, Imm(999), Imm(3)));
            // Two reads share a slot. The shuffle takes the value of the next lane, the last lane
            // wrapping to lane 0, and is multiplied by 1000; the other takes the lane two away.
            // Values stay below 1000, so the sum separates cleanly: with n = 8, invocation 9 reads
            // 110 and 111 and stores 110111.
            store(10, AsU32(ir.IAdd(ir.IMul(ir.Shuffle(v, AsU32(ir.BitwiseAnd(AsU32(ir.IAdd(lane, Imm(1))), Imm(n - 1)))), Imm(1000)),
                              ir.ShuffleXor(v, Imm(2)))));
            store(11, ir.QuadBroadcast(v, Imm(1)));
        },
        {kInvocations, 1, 1});
    HostBuffer result{*instance, kInvocations * kSlots * 4};
    const Binding bindings[] = {StorageBuffer(0, result)};
    Run(b, bindings, PushData{});

    const auto r = result.As<u32>();
    // The full mask is written out for 32 lanes, since a shift of a 32-bit one by 32 is undefined.
    const u32 all = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    for (u32 i = 0; i < kInvocations; ++i) {
        // The references assume that subgroups take invocations in order, so that invocation i is
        // lane i % n of subgroup i / n. The first expectation in this loop checks the lane half of
        // that assumption.
        const u32 lane = i % n;
        const u32 first = i - lane;
        const auto at = [&](u32 slot) { return r[i * kSlots + slot]; };
        EXPECT_EQ(at(0), lane) << i;
        EXPECT_EQ(at(1), 0xAAAAAAAAu & all) << i;
        EXPECT_EQ(at(2), 0u) << "no bits above the host subgroup " << i;
        EXPECT_EQ(at(3), all) << i;
        EXPECT_EQ(at(4), 3u) << i;
        EXPECT_EQ(at(5), (inverse >> lane) & 1) << "each lane takes its own bit, 40 none " << i;
        EXPECT_EQ(at(6), i / n == 6 / n ? 1u : 0u) << i;
        EXPECT_EQ(at(7), 100 + first) << i;
        EXPECT_EQ(at(8), 100 + first + read_lane) << i;
        EXPECT_EQ(at(9), lane == 3 ? 999u : 100 + i) << "only lane 3 is written " << i;
        EXPECT_EQ(at(10), (100 + first + (lane + 1) % n) * 1000 + 100 + first + (lane ^ 2)) << i;
        // The broadcast comes from the second member of each group of four, so invocation 6
        // receives the value of invocation 5, which is 105.
        EXPECT_EQ(at(11), 100 + (i & ~3u) + 1) << i;
    }
}

// Shared memory in each of its views (lavapipe has no explicit workgroup
// layout, so one program uses one view) and the shared atomics.

TEST_F(EmitterDevice, SharedMemoryViewsAndAtomics) {
    ASSERT_EQ(profile.support_explicit_workgroup_layout, 0);
    constexpr u32 kInvocations = 32;
    for (const int bits : {16, 32, 64}) {
        SCOPED_TRACE(bits);
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        // Shared memory must be declared before the program is built. The widest view needs 32 * 8
        // = 256 bytes of it.
        b.runtime_info.hw_info.cs_info.shared_memory_size = 1024;
        const u32 out = b.AddBuffer(IR::Type::U64, true);
        const u32 bytes = static_cast<u32>(bits / 8);
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
                // The repeated byte gives every invocation a distinct value even when only the low
                // 16 bits are kept: invocation 1 writes 0x11010101, or 0x0101 in the 16-bit view.
                const IR::U32 value{ir.IAdd(ir.IMul(i, Imm(0x01010101u)), Imm(0x10000000u))};
                const IR::Value stored =
                    bits == 16   ? IR::Value{ir.UConvert(16, value)}
                    : bits == 32 ? IR::Value{value}
                                 : IR::Value{ir.UConvert(64, value)};
                ir.WriteShared(bits, stored, AsU32(ir.IMul(i, Imm(bytes))), false);
                // Every invocation reads an element that another one wrote, so all writes must be
                // finished first. Without the barrier a neighbour could still be on its way to
                // writing.
                ir.Barrier();
                // Read the neighbour's element at a byte offset inside it:
                // the low bits are dropped.
                const IR::U32 neighbour{ir.BitwiseAnd(ir.IAdd(i, Imm(1)), Imm(kInvocations - 1))};
                // The last invocation wraps to element 0. In the 32-bit view, neighbour 2 is
                // addressed as 2 * 4 + 3 = 11, and the load must return the element that starts at
                // byte 8.
                const IR::U32 address{ir.IAdd(ir.IMul(neighbour, Imm(bytes)), Imm(bytes - 1))};
                const IR::Value loaded = ir.LoadShared(bits, false, address, false);
                const IR::U64 wide = bits == 16   ? IR::U64{ir.UConvert(64, AsU32(ir.UConvert(32, IR::U16{loaded})))}
                                     : bits == 32 ? IR::U64{ir.UConvert(64, AsU32(loaded))}
                                                  : IR::U64{loaded};
                ir.StoreBufferU64(Imm(out), i, wide, {});
            },
            {kInvocations, 1, 1});
        HostBuffer result{*instance, kInvocations * 8};
        const Binding bindings[] = {StorageBuffer(0, result)};
        Run(b, bindings, PushData{});
        for (u32 i = 0; i < kInvocations; ++i) {
            const u32 n = (i + 1) % kInvocations;
            const u32 value = n * 0x01010101u + 0x10000000u;
            // The 16-bit view kept only the low half of the value, and the 64-bit view
            // zero-extended it, so the other two widths share one expectation.
            const u64 expected = bits == 16 ? (value & 0xFFFF) : value;
            EXPECT_EQ(result.As<u64>()[i], expected) << i;
        }
    }

    // Atomics: every invocation works on the same few words; the previous
    // contents each one gets back are a permutation, the final contents fixed.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        if (wide && !profile.support_shared_int64_atomics) {
            continue;
        }
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        // The final load below is emitted for all 32 invocations, also those past the ten words in
        // use. At 8 bytes each the last one ends at 31 * 8 + 8 = 256, exactly the size declared
        // here.
        b.runtime_info.hw_info.cs_info.shared_memory_size = 256;
        const u32 out = b.AddBuffer(IR::Type::U64, true);
        const u32 step = wide ? 8 : 4;
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
                const auto val = [&](const IR::U32& v) {
                    return wide ? IR::U32U64{ir.UConvert(64, v)} : IR::U32U64{v};
                };
                const auto at = [&](u32 word) { return Imm(word * step); };
                // Every invocation writes the same starting words.
                const IR::Value zero = wide ? IR::Value{IREmitter::Imm64(u64{0})} : IR::Value{Imm(0)};
                const IR::Value all_ones =
                    wide ? IR::Value{IREmitter::Imm64(~u64{0})} : IR::Value{Imm(~0u)};
                // Word 4 starts as all ones because the atomic and can only clear bits; the others
                // start at zero. Concurrent writes do no harm here, as they all store the same
                // value.
                for (u32 word = 0; word < 10; ++word) {
                    ir.WriteShared(wide ? 64 : 32, word == 4 ? all_ones : zero, at(word), false);
                }
                // Keeps a late starting write from overwriting a word that another invocation has
                // already updated.
                ir.Barrier();
                // Runs from -16 to 15, so the signed minimum is -16. As unsigned numbers the
                // negative ones would be very large and the minimum would be 0 instead.
                const IR::U32U64 signed_value =
                    wide ? IR::U32U64{ir.ISub(IR::U64{ir.UConvert(64, i)}, IREmitter::Imm64(u64{16}))}
                         : IR::U32U64{ir.ISub(i, Imm(16))};
                std::vector<IR::U32U64> old;
                old.push_back(ir.SharedAtomicIAdd(at(0), val(i), false));
                old.push_back(ir.SharedAtomicISub(at(1), val(i), false));
                old.push_back(ir.SharedAtomicIMin(at(2), signed_value, true, false));
                old.push_back(ir.SharedAtomicIMax(at(3), val(i), false, false));
                // Invocation i clears bit i, so together they clear the low 32. In the 64-bit run
                // the mask is zero-extended, so the upper half is cleared by whichever invocation
                // comes first, and the final word is 0 in both widths.
                old.push_back(ir.SharedAtomicAnd(at(4), val(AsU32(ir.BitwiseNot(AsU32(ir.ShiftLeftLogical(Imm(1), i))))), false));
                old.push_back(ir.SharedAtomicOr(at(5), val(AsU32(ir.ShiftLeftLogical(Imm(1), i))), false));
                // The same value is applied 32 times, an even number, so the word ends at 0 again.
                old.push_back(ir.SharedAtomicXor(at(6), val(Imm(3)), false));
                // The largest limit of the width: the plain steps.
                old.push_back(ir.SharedAtomicInc(at(7), IR::U32U64{all_ones}, false));
                old.push_back(ir.SharedAtomicDec(at(8), IR::U32U64{all_ones}, false));
                // (address, value, comparator): only the first invocation to
                // find 0 stores its index + 1.
                old.push_back(ir.SharedAtomicCmpSwap(at(9), val(AsU32(ir.IAdd(i, Imm(1)))), val(Imm(0)), false));
                // The final contents are meaningful only once all atomics are done, so the loads
                // wait here.
                ir.Barrier();
                for (u32 k = 0; k < old.size(); ++k) {
                    const IR::U64 previous{wide ? IR::U64{old[k]} : IR::U64{ir.UConvert(64, IR::U32{old[k]})}};
                    // Each invocation has 16 slots for the previous contents, of which ten are
                    // used; position k is the shared word the atomic worked on. The final contents
                    // follow after all of these, from slot 32 * 16 = 512 on.
                    ir.StoreBufferU64(Imm(out), ir.IAdd(ir.IMul(i, Imm(16)), Imm(k)), previous, {});
                }
                const IR::Value final_value = ir.LoadShared(wide ? 64 : 32, false, AsU32(ir.IMul(i, Imm(step))), false);
                const IR::U1 in_table{ir.ILessThan(i, Imm(10), false)};
                const IR::U64 stored{wide ? IR::U64{final_value} : IR::U64{ir.UConvert(64, AsU32(final_value))}};
                // Invocations 10 to 31 load words that were never written and store 0 in their
                // place, so their slots hold a known value.
                ir.StoreBufferU64(Imm(out), ir.IAdd(Imm(32 * 16), i),
                                  IR::U64{ir.Select(in_table, stored, IREmitter::Imm64(u64{0}))}, {});
            },
            {32, 1, 1});
        HostBuffer result{*instance, (32 * 16 + 32) * 8};
        const Binding bindings[] = {StorageBuffer(0, result)};
        Run(b, bindings, PushData{});
        const auto r = result.As<u64>();
        const u64 mask = wide ? ~u64{0} : 0xFFFFFFFFu;
        // The sum of 0 to 31 is 496, which word 0 gains and word 1 loses. The maximum is 31, the
        // or sets the low 32 bits in either width, and the increments and decrements count 32
        // steps up and down from 0. Negative results are wrapped to the width by the mask. The
        // last entry only fills its place, as word 9 is checked apart.
        const u64 expected_final[] = {
            496, (0 - u64{496}) & mask, static_cast<u64>(-16) & mask, 31,
            0, 0xFFFFFFFFu, 0, 32, (0 - u64{32}) & mask, 0,
        };
        for (u32 word = 0; word < 10; ++word) {
            if (word == 9) {
                // The first invocation to find 0 wrote its index + 1.
                EXPECT_GE(r[32 * 16 + word], 1u);
                EXPECT_LE(r[32 * 16 + word], 32u);
                continue;
            }
            EXPECT_EQ(r[32 * 16 + word], expected_final[word]) << "word " << word;
        }
        // The increments hand out 0 to 31 once each; exactly one swap saw 0.
        std::vector<u64> increments;
        // Counts how many swaps found the starting 0. The winner stores its index plus one, never
        // 0, so every later swap must see a non-zero word and the count has to be one.
        u32 swaps_seeing_zero = 0;
        for (u32 i = 0; i < 32; ++i) {
            increments.push_back(r[i * 16 + 7]);
            swaps_seeing_zero += r[i * 16 + 9] == 0 ? 1 : 0;
        }
        // The order in which invocations reach the counter is not fixed, so the previous values
        // are sorted before the check. After sorting, a value handed out twice or left out shows
        // up as an entry that differs from its position.
        std::sort(increments.begin(), increments.end());
        for (u32 k = 0; k < 32; ++k) {
            EXPECT_EQ(increments[k], k);
        }
        EXPECT_EQ(swaps_seeing_zero, 1u);
    }
}

} // namespace
