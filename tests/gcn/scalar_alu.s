// Scalar ALU on the user data: carries and borrows through SCC, shifts, bit
// fields, minimum and maximum, a select on a comparison, bit counts and scans,
// a multiply and a logic operation. Every lane sees the same words.
// stage: compute
// user_data: 0xFFFFFFF0 0x00000025 0x80000001 0x12345678
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 scc
// reference: ScalarAlu
  s_mov_b32 vcc_hi, 0x5CA1A001
  s_add_u32 s4, s0, s1
  s_addc_u32 s5, s1, 0
  s_sub_u32 s6, s1, s0
  s_subb_u32 s7, s1, 0
  s_lshl_b32 s8, s2, 4
  s_ashr_i32 s9, s2, 4
  s_bfe_u32 s10, s3, 0x80004
  s_bfe_i32 s11, s3, 0x30004
  s_min_i32 s12, s0, s1
  s_max_u32 s13, s0, s1
  s_cmp_gt_i32 s0, s1
  s_cselect_b32 s14, s2, s3
  s_brev_b32 s15, s3
  s_bcnt1_i32_b32 s16, s3
  s_ff1_i32_b32 s17, s1
  s_flbit_i32_b32 s18, s3
  s_mul_i32 s19, s0, s1
  s_xor_b32 s20, s2, s3
  s_cmp_lg_u32 s0, s1
  s_endpgm
