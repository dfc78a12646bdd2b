// Extension words, assembled with llvm-mc -mcpu=gfx900. Only operations whose
// one-word opcode numbers are the same in both generations are used here
// (v_mov_b32, v_cvt_*, v_cndmask_b32); the compares at gfx900's VOPC 0x40-0x4F
// are this generation's V_CMPS compares of the same predicate.
v_mov_b32_sdwa v1, v2 dst_sel:WORD_1 dst_unused:UNUSED_PRESERVE src0_sel:BYTE_2
v_mov_b32_sdwa v1, s2 dst_sel:DWORD dst_unused:UNUSED_PAD src0_sel:WORD_0
v_cvt_f32_i32_sdwa v3, sext(v4) clamp dst_sel:BYTE_0 dst_unused:UNUSED_SEXT src0_sel:BYTE_1
v_cndmask_b32_sdwa v0, -v1, |v2|, vcc dst_sel:DWORD dst_unused:UNUSED_PAD src0_sel:WORD_1 src1_sel:BYTE_3
v_cmp_lt_f32_sdwa vcc, v1, v2 src0_sel:WORD_1 src1_sel:BYTE_0
v_cmp_eq_f32_sdwa s[4:5], v1, v2 src0_sel:DWORD src1_sel:DWORD
v_mov_b32_dpp v0, v1 quad_perm:[1,0,3,2] row_mask:0xf bank_mask:0xf
v_mov_b32_dpp v0, v1 row_shl:3 row_mask:0xa bank_mask:0x5 bound_ctrl:0
v_mov_b32_dpp v0, v1 row_shr:15 row_mask:0x1 bank_mask:0x2
v_mov_b32_dpp v0, v1 row_ror:7 row_mask:0xf bank_mask:0xf
v_mov_b32_dpp v0, v1 row_mirror row_mask:0xf bank_mask:0xf
v_mov_b32_dpp v0, v1 row_half_mirror row_mask:0xf bank_mask:0xf
v_cndmask_b32_dpp v0, v1, v2, vcc quad_perm:[0,1,2,3] row_mask:0xf bank_mask:0xf
// Packed math. gfx900 writes VOP3P under the prefix 0xD38 (bits 31-23); this
// generation's VOP3P prefix is 0xCC (bits 31-26). The test repacks the first
// word as (word & 0x007FFFFF) | 0xCC000000; the opcode (bits 16-22) and every
// other field keep their places.
v_pk_add_f16 v0, v1, v2
v_pk_mul_f16 v0, v1, v2 op_sel:[1,0] op_sel_hi:[0,1]
v_pk_fma_f16 v0, v1, v2, v3 neg_lo:[1,0,1] neg_hi:[0,1,1] clamp
v_pk_mad_u16 v0, v1, v2, v3 op_sel_hi:[1,1,0]
v_pk_ashrrev_i16 v0, v1, v2
v_mad_mix_f32 v0, v1, v2, v3
v_mad_mixlo_f16 v0, v1, v2, v3
