// The vector integer forms vector_integer leaves out, on a = lane * s0 and
// b = a ^ s1: signed 24-bit multiplies (the low 24 bits sign-extended),
// v_mul_lo_i32, subtracts with a borrow in and out through VCC, three-way
// minimum, maximum and median signed and unsigned, v_max_i32 and v_min_u32,
// the shifts whose amount is the second source (v_lshl_b32, v_lshr_b32,
// v_ashr_i32), and v_ffbh_i32 (the first bit from the top that differs from
// the sign; 0 and -1 give -1) of b and of lane - 32.
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15 0x80000010
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20 v21 v23 v24
// reference: VectorIntegerFamily
  s_mov_b32 vcc_hi, 0x5CA1B009
  v_mul_lo_u32 v1, v0, s0
  v_xor_b32 v2, s1, v1
  v_mul_i32_i24 v3, v1, v2
  v_mad_i32_i24 v4, v1, v2, v0
  v_mul_lo_i32 v5, v1, v2
  v_cmp_gt_u32 vcc, v1, v2
  v_subb_u32 v6, vcc, v1, v2, vcc
  v_cndmask_b32 v7, 0, 1, vcc
  v_subbrev_u32 v8, vcc, v1, v2, vcc
  v_cndmask_b32 v9, 0, 1, vcc
  v_min3_i32 v10, v1, v2, v0
  v_min3_u32 v11, v1, v2, s2
  v_max3_i32 v12, v1, v2, s2
  v_max3_u32 v13, v1, v2, v0
  v_med3_u32 v14, v1, v2, s2
  v_max_i32 v15, v1, v2
  v_min_u32 v16, v1, v2
  v_lshl_b32 v17, v1, v0
  v_lshr_b32 v18, v1, v0
  v_ashr_i32 v19, v2, v0
  v_ffbh_i32 v20, v2
  v_subrev_i32 v22, vcc, 32, v0
  v_ffbh_i32 v21, v22
  v_mul_i32_i24 v23, -5, v22
  v_mad_i32_i24 v24, v22, s2, v2
  s_endpgm
