// Scalar 64-bit shifts of the user-data pair s[0:1], signed add and subtract
// with overflow in SCC, absolute values and differences, bit masks, bit sets,
// the 16-bit immediate forms (s_movk, s_addk, s_mulk, s_cmpk, s_cmovk) and
// 64-bit bit counts.
// stage: compute
// user_data: 0x89ABCDEF 0x81234567 13 0x7FFFFFF0
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 scc
// reference: ScalarWide
  s_mov_b32 vcc_hi, 0x5CA1A00F
  s_lshl_b64 s[4:5], s[0:1], s2
  s_ashr_i64 s[6:7], s[0:1], s2
  s_add_i32 s8, s3, 0x20
  s_cselect_b32 s9, 1, 0
  s_sub_i32 s10, s2, s3
  s_abs_i32 s11, s1
  s_absdiff_i32 s12, s2, s3
  s_bfm_b32 s13, 5, s2
  s_mov_b32 s14, s2
  s_bitset1_b32 s14, 20
  s_bitset0_b32 s14, 0
  s_movk_i32 s15, 0x8001
  s_mov_b32 s16, s2
  s_addk_i32 s16, 0x7FF0
  s_mov_b32 s17, s2
  s_mulk_i32 s17, 0xFFFD
  s_bcnt1_i32_b64 s18, s[0:1]
  s_ff1_i32_b64 s19, s[0:1]
  s_flbit_i32_b64 s20, s[0:1]
  s_cmpk_gt_i32 s2, 12
  s_mov_b32 s21, 0
  s_cmovk_i32 s21, 0x55
  s_not_b32 s22, s3
  s_cmpk_lt_u32 s3, 0x10
  s_endpgm
