// The vector tables of later generations' forms: packed 16-bit pairs,
// mixed precision, the 16-bit one-word operations and the SDWA and DPP words
// (assembled for gfx900), and the three-operand and 16-bit VOP3 operations
// past the classic range (assembled for gfx1010). Halves come from the host
// processor's F16C instructions; this file is built with -mf16c.

#include <bit>

#include <immintrin.h>

#include "../alu_table.h"

namespace QmTest {

namespace {

u64 F(f32 value) {
    return std::bit_cast<u32>(value);
}
// The half nearest to value, and the float of a half.
u32 H(f32 value) {
    return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}
f32 Float(u32 half) {
    return _cvtsh_ss(static_cast<u16>(half));
}
// Two halves as one word, lo in bits 0-15.
u32 Pair(u32 lo, u32 hi) {
    return (lo & 0xFFFF) | hi << 16;
}
u32 HalfPair(f32 lo, f32 hi) {
    return Pair(H(lo), H(hi));
}

AluCase Packed(std::string_view name, std::string_view line, u32 a, u32 b, u32 expected) {
    return VectorCase(name, line, {a, b}, expected);
}
AluCase Packed3(std::string_view name, std::string_view line, u32 a, u32 b, u32 c,
                u32 expected) {
    return VectorCase(name, line, {a, b, c}, expected);
}

} // namespace

std::span<const AluCase> VectorGfx9Cases() {
    const u32 one_two = HalfPair(1.0f, 2.0f);
    static const std::vector<AluCase> cases = {
        // Packed integer pairs: each half on its own, wrapping unless clamped.
        Packed("v_pk_add_u16 wraps each half", "v_pk_add_u16 v0, v1, v2", Pair(0xFFFF, 1),
               Pair(1, 2), Pair(0, 3)),
        Packed("v_pk_add_i16 wraps", "v_pk_add_i16 v0, v1, v2", Pair(0x7FFF, 0xFFFF),
               Pair(1, 0xFFFF), Pair(0x8000, 0xFFFE)),
        Packed("v_pk_add_i16 clamped", "v_pk_add_i16 v0, v1, v2 clamp", Pair(0x7FFF, 0x8000),
               Pair(1, 0xFFFF), Pair(0x7FFF, 0x8000)),
        Packed("v_pk_sub_u16", "v_pk_sub_u16 v0, v1, v2", Pair(0, 5), Pair(1, 3), Pair(0xFFFF, 2)),
        Packed("v_pk_sub_i16", "v_pk_sub_i16 v0, v1, v2", Pair(0xFFFE, 5), Pair(3, 7),
               Pair(0xFFFB, 0xFFFE)),
        Packed("v_pk_mul_lo_u16 keeps the low bits", "v_pk_mul_lo_u16 v0, v1, v2",
               Pair(0x100, 3), Pair(0x100, 5), Pair(0, 15)),
        Packed3("v_pk_mad_u16", "v_pk_mad_u16 v0, v1, v2, v3", Pair(3, 2), Pair(4, 3), Pair(5, 1),
                Pair(17, 7)),
        Packed("v_pk_max_u16 is unsigned", "v_pk_max_u16 v0, v1, v2", Pair(0xFFFF, 1),
               Pair(1, 2), Pair(0xFFFF, 2)),
        Packed("v_pk_min_u16 is unsigned", "v_pk_min_u16 v0, v1, v2", Pair(0xFFFF, 1),
               Pair(1, 2), Pair(1, 1)),
        // Shift amounts are the low four bits of each half.
        Packed("v_pk_lshlrev_b16 by 17 and 3", "v_pk_lshlrev_b16 v0, v1, v2", Pair(17, 3),
               Pair(1, 1), Pair(2, 8)),
        Packed("v_pk_lshrrev_b16 by 16 shifts by 0", "v_pk_lshrrev_b16 v0, v1, v2", Pair(16, 31),
               Pair(0x8000, 0x8000), Pair(0x8000, 1)),
        // op_sel picks the halves: src0's lo from its high half, its hi from its low half.
        Packed("v_pk_add_u16 with op_sel", "v_pk_add_u16 v0, v1, v2 op_sel:[1,0] op_sel_hi:[0,1]",
               Pair(10, 20), Pair(1, 2), Pair(21, 12)),
        // Packed halves.
        Packed("v_pk_add_f16", "v_pk_add_f16 v0, v1, v2", one_two, HalfPair(0.5f, 0.25f),
               HalfPair(1.5f, 2.25f)),
        Packed("v_pk_add_f16 with neg_hi", "v_pk_add_f16 v0, v1, v2 neg_hi:[0,1]", one_two,
               HalfPair(0.5f, 0.25f), HalfPair(1.5f, 1.75f)),
        Packed("v_pk_mul_f16 rounds each product", "v_pk_mul_f16 v0, v1, v2",
               HalfPair(0.1f, 3.0f), HalfPair(3.0f, -0.5f),
               Pair(H(Float(H(0.1f)) * 3.0f), H(-1.5f))),
        Packed("v_pk_min_f16", "v_pk_min_f16 v0, v1, v2", one_two, HalfPair(1.5f, -1.0f),
               HalfPair(1.0f, -1.0f)),
        Packed("v_pk_max_f16", "v_pk_max_f16 v0, v1, v2", one_two, HalfPair(1.5f, -1.0f),
               HalfPair(1.5f, 2.0f)),
        Packed3("v_pk_fma_f16", "v_pk_fma_f16 v0, v1, v2, v3", one_two, HalfPair(3.0f, 0.5f),
                HalfPair(0.25f, -4.0f), HalfPair(3.25f, -3.0f)),
        Packed3("v_pk_fma_f16 clamped", "v_pk_fma_f16 v0, v1, v2, v3 clamp", one_two,
                HalfPair(0.75f, -1.0f), HalfPair(0.5f, 1.0f), HalfPair(1.0f, 0.0f)),
        // Mixed precision: floats, or halves widened; one result, not fused.
        Packed3("v_mad_mix_f32 of floats", "v_mad_mix_f32 v0, v1, v2, v3", F(2.0f), F(3.0f),
                F(1.0f), F(7.0f)),
        Packed3("v_mad_mix_f32 of halves", "v_mad_mix_f32 v0, v1, v2, v3 op_sel_hi:[1,1,1]",
                HalfPair(2.0f, 9.0f), HalfPair(3.0f, 9.0f), HalfPair(1.0f, 9.0f), F(7.0f)),
        Packed3("v_mad_mix_f32 of a high half",
                "v_mad_mix_f32 v0, v1, v2, v3 op_sel:[1,0,0] op_sel_hi:[1,0,0]",
                HalfPair(9.0f, -2.0f), F(3.0f), F(1.0f), F(-5.0f)),
        Packed3("v_mad_mix_f32 of an absolute value", "v_mad_mix_f32 v0, |v1|, v2, v3", F(-2.0f),
                F(3.0f), F(1.0f), F(7.0f)),
        {"v_mad_mixlo_f16 keeps the high half", "v_mad_mixlo_f16 v0, v1, v2, v3",
         {Is(V(0), 0xABCD0000), Is(V(1), F(2.0f)), Is(V(2), F(3.0f)), Is(V(3), F(1.0f))},
         {Is(V(0), Pair(H(7.0f), 0xABCD))}},
        {"v_mad_mixhi_f16 keeps the low half", "v_mad_mixhi_f16 v0, v1, v2, v3",
         {Is(V(0), 0x0000ABCD), Is(V(1), F(2.0f)), Is(V(2), F(3.0f)), Is(V(3), F(0.1f))},
         {Is(V(0), Pair(0xABCD, H(2.0f * 3.0f + 0.1f)))}},
        // 16-bit one-word operations on the low halves.
        Packed("v_add_f16", "v_add_f16 v0, v1, v2", Pair(H(1.0f), 0xABCD), H(2.0f), H(3.0f)),
        Packed("v_sub_f16", "v_sub_f16 v0, v1, v2", H(1.0f), H(0.25f), H(0.75f)),
        Packed("v_mul_f16 rounds the product", "v_mul_f16 v0, v1, v2", H(0.1f), H(3.0f),
               H(Float(H(0.1f)) * 3.0f)),
        Packed("v_max_f16", "v_max_f16 v0, v1, v2", H(-1.0f), H(0.5f), H(0.5f)),
        Packed("v_min_f16", "v_min_f16 v0, v1, v2", H(-1.0f), H(0.5f), H(-1.0f)),
        // SDWA and DPP words that select whole words and every lane read the
        // same as the plain forms.
        {"v_mov_b32 with an SDWA word", "v_mov_b32_sdwa v0, v1 dst_sel:DWORD dst_unused:UNUSED_PAD "
                                        "src0_sel:DWORD",
         {Is(V(1), 0x12345678)}, {Is(V(0), 0x12345678)}},
        {"v_cvt_f32_i32 with an SDWA word",
         "v_cvt_f32_i32_sdwa v0, v1 dst_sel:DWORD dst_unused:UNUSED_PAD src0_sel:DWORD",
         {Is(V(1), 0xFFFFFFFE)}, {Is(V(0), F(-2.0f))}},
        {"v_cndmask_b32 with an SDWA word",
         "v_cndmask_b32_sdwa v0, v1, v2, vcc dst_sel:DWORD dst_unused:UNUSED_PAD "
         "src0_sel:DWORD src1_sel:DWORD",
         {Is(V(1), 1), Is(V(2), 2), Is(kVcc, 0x80)}, {ByLane(V(0), 0x80, 2, 1)},
         {0, 7}},
        {"v_cmp_lt_f32 with an SDWA word", "v_cmp_lt_f32_sdwa vcc, v1, v2 src0_sel:DWORD "
                                           "src1_sel:DWORD",
         {Is(V(1), F(1.0f)), Is(V(2), F(2.0f))}, {LaneBitOf(kVcc, ~u64{0})}, {0, 40}},
        {"v_cmp_eq_f32 with an SDWA word to a pair",
         "v_cmp_eq_f32_sdwa s[4:5], v1, v2 src0_sel:DWORD src1_sel:DWORD",
         {Is(V(1), F(1.0f)), Is(V(2), F(1.0f)), Is(kVcc, 0x1234)},
         {LaneBitOf(S64(4), ~u64{0}), Is(kVcc, 0x1234)}, {0, 40}},
        {"v_mov_b32 with an identity DPP word",
         "v_mov_b32_dpp v0, v1 quad_perm:[0,1,2,3] row_mask:0xf bank_mask:0xf",
         {Is(V(1), 0xCAFE)}, {Is(V(0), 0xCAFE)}},
    };
    return cases;
}

std::span<const AluCase> VectorGfx10Cases() {
    static const std::vector<AluCase> cases = {
        // 16-bit shifts: the amount's low four bits; the other half of v0 is kept.
        {"v_lshlrev_b16 by 17 shifts by 1", "v_lshlrev_b16 v0, v1, v2",
         {Is(V(0), 0xBEEF0000), Is(V(1), 17), Is(V(2), 3)}, {Is(V(0), 0xBEEF0006)}},
        {"v_lshrrev_b16", "v_lshrrev_b16 v0, v1, v2",
         {Is(V(0), 0), Is(V(1), 15), Is(V(2), 0xFFFF8000)}, {Is(V(0), 1)}},
        {"v_ashrrev_i16 sign-extends", "v_ashrrev_i16 v0, v1, v2",
         {Is(V(0), 0), Is(V(1), 4), Is(V(2), 0x8000)}, {Is(V(0), 0xF800)}},
        // Three-operand integer forms.
        Packed3("v_lshl_add_u32", "v_lshl_add_u32 v0, v1, v2, v3", 3, 33, 4, 10),
        Packed3("v_add_lshl_u32", "v_add_lshl_u32 v0, v1, v2, v3", 1, 2, 33, 6),
        Packed3("v_lshl_or_b32", "v_lshl_or_b32 v0, v1, v2, v3", 1, 4, 3, 0x13),
        Packed3("v_and_or_b32", "v_and_or_b32 v0, v1, v2, v3", 0xFF00, 0x0FF0, 1, 0x0F01),
        Packed3("v_or3_b32", "v_or3_b32 v0, v1, v2, v3", 1, 2, 4, 7),
        Packed3("v_add3_u32 wraps", "v_add3_u32 v0, v1, v2, v3", 0xFFFFFFFF, 1, 5, 5),
        // Three-operand halves, computed in single precision.
        Packed3("v_min3_f16", "v_min3_f16 v0, v1, v2, v3", H(3.0f), H(1.0f), H(2.0f), H(1.0f)),
        Packed3("v_max3_f16", "v_max3_f16 v0, v1, v2, v3", H(3.0f), H(1.0f), H(2.0f), H(3.0f)),
        Packed3("v_med3_f16", "v_med3_f16 v0, v1, v2, v3", H(3.0f), H(1.0f), H(2.0f), H(2.0f)),
        Packed3("v_min3_f16 clamped", "v_min3_f16 v0, v1, v2, v3 clamp", H(3.0f), H(1.5f),
                H(2.0f), H(1.0f)),
        {"v_add_nc_u16 has no handler", "v_add_nc_u16 v0, v1, v2", {}, {}, {}, kMissingHandler},
    };
    return cases;
}

} // namespace QmTest
