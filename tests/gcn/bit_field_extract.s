// Bit-field extracts over every offset and width the instructions read, the
// fields past bit 31 among them: workgroup (x, y) extracts at offset x (0 to
// 31) with width y (0 to 63). The hardware shifts the value right by the
// offset (arithmetically for the signed forms), keeps the low `width` bits
// (all of them from 32 on) and sign-extends the signed forms from the top
// kept bit; width 0 gives 0. v_bfe_u32/v_bfe_i32 read bits 0-4 of their
// offset and width registers (which hold other bits above them here);
// s_bfe_u32/s_bfe_i32 read the offset from bits 0-4 of src1 and the width
// from bits 16-22, the other bits of src1 set; the second scalar sweep takes
// the width 127 - y (64 to 127). Each on 0xF0F0F0F0, 0x80000001 and
// 0x7F3CA5E1, with SCC (the result not zero) after each scalar one. Then
// constant offsets and widths: v_bfe_i32 of 0xF0F0F0F0 at 28 for 8 bits
// (0xFFFFFFFF), v_bfe_u32 at 40 (read as 8) for 8 bits, v_bfe_u32 with
// width 32 (read as 0), v_bfe_i32 of bit 31 alone, and s_bfe_i32/s_bfe_u32
// with a literal of width 32 at 28 and of width 127 at 4.
// stage: compute
// workgroup: 1 1 1
// groups: 32 64 1
// tgid_enable: 1 1 0
// outputs: v20 v21 v22 v23 v24 v25 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 v26 v27 v28 v29 s40 s41 s42 s43
// reference: BitFieldExtract
  s_mov_b32 vcc_hi, 0x5CA1E201
  s_or_b32 s2, s0, 0xABCD1240
  s_or_b32 s3, s1, 0x5A5A5A00
  v_mov_b32 v1, s2
  v_mov_b32 v2, s3
  // The values through a register of zeros, so that no constant folds.
  v_lshrrev_b32 v3, 16, v0
  v_or_b32 v10, 0xF0F0F0F0, v3
  v_or_b32 v11, 0x80000001, v3
  v_or_b32 v12, 0x7F3CA5E1, v3
  v_bfe_u32 v20, v10, v1, v2
  v_bfe_u32 v21, v11, v1, v2
  v_bfe_u32 v22, v12, v1, v2
  v_bfe_i32 v23, v10, v1, v2
  v_bfe_i32 v24, v11, v1, v2
  v_bfe_i32 v25, v12, v1, v2
  s_lshl_b32 s4, s1, 16
  s_or_b32 s4, s4, s0
  s_or_b32 s4, s4, 0xFF80FFE0
  s_sub_u32 s5, 0x7F, s1
  s_lshl_b32 s5, s5, 16
  s_or_b32 s5, s5, s0
  s_or_b32 s5, s5, 0xFF80FFE0
  s_lshr_b32 s9, s0, 16
  s_or_b32 s6, s9, 0xF0F0F0F0
  s_or_b32 s7, s9, 0x80000001
  s_or_b32 s8, s9, 0x7F3CA5E1
  s_bfe_u32 s10, s6, s4
  s_cselect_b32 s11, 1, 0
  s_bfe_u32 s12, s7, s4
  s_cselect_b32 s13, 1, 0
  s_bfe_u32 s14, s8, s4
  s_cselect_b32 s15, 1, 0
  s_bfe_i32 s16, s6, s4
  s_cselect_b32 s17, 1, 0
  s_bfe_i32 s18, s7, s4
  s_cselect_b32 s19, 1, 0
  s_bfe_i32 s20, s8, s4
  s_cselect_b32 s21, 1, 0
  s_bfe_u32 s22, s6, s5
  s_cselect_b32 s23, 1, 0
  s_bfe_u32 s24, s7, s5
  s_cselect_b32 s25, 1, 0
  s_bfe_u32 s26, s8, s5
  s_cselect_b32 s27, 1, 0
  s_bfe_i32 s28, s6, s5
  s_cselect_b32 s29, 1, 0
  s_bfe_i32 s30, s7, s5
  s_cselect_b32 s31, 1, 0
  s_bfe_i32 s32, s8, s5
  s_cselect_b32 s33, 1, 0
  v_bfe_i32 v26, v10, 28, 8
  v_bfe_u32 v27, v10, 40, 8
  v_bfe_u32 v28, v12, 0, 32
  v_bfe_i32 v29, v11, 31, 1
  s_bfe_i32 s40, s6, 0x20001C
  s_cselect_b32 s41, 1, 0
  s_bfe_u32 s42, s8, 0x7F0004
  s_cselect_b32 s43, 1, 0
  s_endpgm
