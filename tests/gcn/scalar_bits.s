// The scalar word operations of bits and signs over a table of inputs (zero,
// all ones, the sign edges 0x80, 0x8000 and INT_MIN, and values between):
// s_sext_i32_i8/_i16, s_ff0_i32_b32, s_flbit_i32, s_bcnt0_i32_b32, s_wqm_b32
// and s_quadmask_b32 on each; then s_orn2_b32, s_nor_b32 and s_xnor_b32 with
// their SCC taken through s_cselect, s_cmov_b32 with SCC set and clear, and
// the SCC of s_wqm_b32 and s_quadmask_b32.
// stage: compute
// user_data: 0xF0F0A5A5 0x0FF0C3C3 0 0xFFFFFFFF
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 s34 s35 s36 s37 s38 s39 s40 s41 s42 s43 s44 s45 s46 s47 s48 s49 s50 s51 s52 s53 s54 s55 s56 s57 s58 s59 s60 s61 s62 s63 s64 s65 s66 s67 s68 s69 s70 s71 s72 s73 s74 s75 s76 s77 s78 s79 s80 s81 s82 s83 s84 s85 s86 s87 s88 s89 s90 s91 s92 s93 s94
// reference: ScalarBits
  s_mov_b32 vcc_hi, 0x5CA1B0A1
  s_sext_i32_i8 s10, 0x0
  s_sext_i32_i16 s11, 0x0
  s_ff0_i32_b32 s12, 0x0
  s_flbit_i32 s13, 0x0
  s_bcnt0_i32_b32 s14, 0x0
  s_wqm_b32 s15, 0x0
  s_quadmask_b32 s16, 0x0
  s_sext_i32_i8 s17, -1
  s_sext_i32_i16 s18, -1
  s_ff0_i32_b32 s19, -1
  s_flbit_i32 s20, -1
  s_bcnt0_i32_b32 s21, -1
  s_wqm_b32 s22, -1
  s_quadmask_b32 s23, -1
  s_sext_i32_i8 s24, 0x80
  s_sext_i32_i16 s25, 0x80
  s_ff0_i32_b32 s26, 0x80
  s_flbit_i32 s27, 0x80
  s_bcnt0_i32_b32 s28, 0x80
  s_wqm_b32 s29, 0x80
  s_quadmask_b32 s30, 0x80
  s_sext_i32_i8 s31, 0x8000
  s_sext_i32_i16 s32, 0x8000
  s_ff0_i32_b32 s33, 0x8000
  s_flbit_i32 s34, 0x8000
  s_bcnt0_i32_b32 s35, 0x8000
  s_wqm_b32 s36, 0x8000
  s_quadmask_b32 s37, 0x8000
  s_sext_i32_i8 s38, 0x80000000
  s_sext_i32_i16 s39, 0x80000000
  s_ff0_i32_b32 s40, 0x80000000
  s_flbit_i32 s41, 0x80000000
  s_bcnt0_i32_b32 s42, 0x80000000
  s_wqm_b32 s43, 0x80000000
  s_quadmask_b32 s44, 0x80000000
  s_sext_i32_i8 s45, 0x7f
  s_sext_i32_i16 s46, 0x7f
  s_ff0_i32_b32 s47, 0x7f
  s_flbit_i32 s48, 0x7f
  s_bcnt0_i32_b32 s49, 0x7f
  s_wqm_b32 s50, 0x7f
  s_quadmask_b32 s51, 0x7f
  s_sext_i32_i8 s52, 0x12345
  s_sext_i32_i16 s53, 0x12345
  s_ff0_i32_b32 s54, 0x12345
  s_flbit_i32 s55, 0x12345
  s_bcnt0_i32_b32 s56, 0x12345
  s_wqm_b32 s57, 0x12345
  s_quadmask_b32 s58, 0x12345
  s_sext_i32_i8 s59, 0x40000000
  s_sext_i32_i16 s60, 0x40000000
  s_ff0_i32_b32 s61, 0x40000000
  s_flbit_i32 s62, 0x40000000
  s_bcnt0_i32_b32 s63, 0x40000000
  s_wqm_b32 s64, 0x40000000
  s_quadmask_b32 s65, 0x40000000
  s_sext_i32_i8 s66, 0xfffffffe
  s_sext_i32_i16 s67, 0xfffffffe
  s_ff0_i32_b32 s68, 0xfffffffe
  s_flbit_i32 s69, 0xfffffffe
  s_bcnt0_i32_b32 s70, 0xfffffffe
  s_wqm_b32 s71, 0xfffffffe
  s_quadmask_b32 s72, 0xfffffffe
  s_sext_i32_i8 s73, 0xff7f
  s_sext_i32_i16 s74, 0xff7f
  s_ff0_i32_b32 s75, 0xff7f
  s_flbit_i32 s76, 0xff7f
  s_bcnt0_i32_b32 s77, 0xff7f
  s_wqm_b32 s78, 0xff7f
  s_quadmask_b32 s79, 0xff7f
  s_orn2_b32 s80, s0, s1
  s_cselect_b32 s81, 1, 0
  s_nor_b32 s82, s0, s1
  s_cselect_b32 s83, 1, 0
  s_nor_b32 s84, s3, s0
  s_cselect_b32 s85, 1, 0
  s_xnor_b32 s86, s0, s1
  s_cselect_b32 s87, 1, 0
  s_xnor_b32 s88, s0, s0
  s_cmp_eq_u32 s2, 0
  s_mov_b32 s89, 7
  s_cmov_b32 s89, s0
  s_cmp_lg_u32 s2, 0
  s_mov_b32 s90, 7
  s_cmov_b32 s90, s0
  s_wqm_b32 s91, 0
  s_cselect_b32 s92, 1, 0
  s_quadmask_b32 s93, 0x10000
  s_cselect_b32 s94, 1, 0
  s_endpgm
