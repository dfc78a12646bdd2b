// The vector f32 forms vector_float leaves out, on f = (l & 15) - 8 and
// g = (l >> 4) - 2 (whole numbers, a quiet NaN where l & 15 is 15 or l >> 4 is
// 3): the legacy minimum and maximum (f < g ? f : g and f >= g ? f : g, so g
// whenever either is NaN), v_max3_f32 (of f, g and -1 before the NaNs), and, on the positive x = lane * s0 +
// 0.5, the reciprocal and reciprocal square root forms (flag, clamp and
// legacy) and the clamped logarithm (of x + 2, where the bound is relative),
// within their ULP bounds; their clamps
// of infinite results are not reached here.
// stage: compute
// user_data: 0x3EBD70A4 0x7FC00000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15
// ulp: v10=1 v11=1 v12=1 v13=1 v14=1 v15=4
// reference: VectorFloatFamily
  s_mov_b32 vcc_hi, 0x5CA1B00A
  v_mov_b32 v16, s1
  v_and_b32 v1, 15, v0
  v_subrev_i32 v3, vcc, 8, v1
  v_cvt_f32_i32 v3, v3
  v_mov_b32 v17, v3
  v_cmp_eq_u32 vcc, 15, v1
  v_cndmask_b32 v3, v3, v16, vcc
  v_lshrrev_b32 v2, 4, v0
  v_subrev_i32 v4, vcc, 2, v2
  v_cvt_f32_i32 v4, v4
  v_mov_b32 v18, v4
  v_cmp_eq_u32 vcc, 3, v2
  v_cndmask_b32 v4, v4, v16, vcc
  v_min_legacy_f32 v5, v3, v4
  v_max_legacy_f32 v6, v3, v4
  v_max3_f32 v7, v17, v18, -1.0
  v_cvt_f32_u32 v8, v0
  v_mad_f32 v9, v8, s0, 0.5
  v_rcp_iflag_f32 v10, v9
  v_rcp_clamp_f32 v11, v9
  v_rcp_legacy_f32 v12, v9
  v_rsq_clamp_f32 v13, v9
  v_rsq_legacy_f32 v14, v9
  v_add_f32 v19, 2.0, v9
  v_log_clamp_f32 v15, v19
  s_endpgm
