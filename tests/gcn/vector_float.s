// Vector f32 arithmetic on x = lane * 0.37 - 5.5 (no denormals arise):
// correctly rounded operations, the unfused multiply-add, roundings,
// conversions that truncate and saturate, legacy multiply, and the
// transcendental ones within their ULP bounds. Fused multiply-adds are not
// here: Vulkan gives OpExtInst Fma the precision of a multiply and an add,
// and lavapipe rounds twice.
// stage: compute
// user_data: 0x3EBD70A4 0xC0B00000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20 v21 v22 v23 v24 v25 v26 v27 v28
// ulp: v16=1 v17=1 v18=1 v19=4 v20=4
// reference: VectorFloat
  s_mov_b32 vcc_hi, 0x5CA1A003
  v_cvt_f32_u32 v1, v0
  v_mul_f32 v2, s0, v1
  v_add_f32 v3, s1, v2
  v_sub_f32 v4, v3, v1
  v_mad_f32 v5, v3, v2, v1
  v_min3_f32 v6, v3, v1, v4
  v_min_f32 v7, v3, v1
  v_max_f32 v8, v3, v4
  v_floor_f32 v9, v3
  v_fract_f32 v10, v3
  v_trunc_f32 v11, v3
  v_ceil_f32 v12, v3
  v_rndne_f32 v13, v3
  v_cvt_i32_f32 v14, v3
  v_cvt_u32_f32 v15, v3
  v_rcp_f32 v16, v3
  v_sqrt_f32 v17, v1
  v_rsq_f32 v18, v1
  v_exp_f32 v19, v3
  v_log_f32 v20, v1
  v_ldexp_f32 v21, v3, v0
  v_mul_legacy_f32 v22, v3, v1
  v_med3_f32 v23, v3, v1, v4
  v_cvt_f32_i32 v24, v14
  v_subrev_f32 v25, v3, v2
  v_cmp_gt_f32 vcc, 0, v3
  v_cndmask_b32 v26, v1, v3, vcc
  v_frexp_mant_f32 v27, v3
  v_frexp_exp_i32_f32 v28, v3
  s_endpgm
