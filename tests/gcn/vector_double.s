// f64 forms vector_wide leaves out, on d = (lane - 32) * s[0:1] and
// e = lane * 0.25 - 7 (exact, made in f32): v_floor_f64, v_fract_f64 (d - floor(d), below
// 1), the f64 mantissa and exponent, v_max_f64, the conversions from u32
// (a = lane * s2, above 2^31 in many lanes) and from f32, and v_rcp_f64 of
// powers of two (exact).
// stage: compute
// user_data: 0xD70A3D71 0x3FD7AE14 0x9E3779B9
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v2 v3 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v18 v19 v20 v21 v22 v26 v27 v28 v29
// reference: VectorDouble
  s_mov_b32 vcc_hi, 0x5CA1B00B
  v_subrev_i32 v1, vcc, 32, v0
  v_cvt_f64_i32 v[2:3], v1
  v_mul_f64 v[2:3], v[2:3], s[0:1]
  v_cvt_f32_u32 v4, v0
  v_mul_f32 v4, 0.25, v4
  v_add_f32 v4, -4.0, v4
  v_add_f32 v4, -2.0, v4
  v_add_f32 v4, -1.0, v4
  v_cvt_f64_f32 v[4:5], v4
  v_floor_f64 v[6:7], v[2:3]
  v_fract_f64 v[8:9], v[2:3]
  v_frexp_mant_f64 v[10:11], v[2:3]
  v_frexp_exp_i32_f64 v12, v[2:3]
  v_max_f64 v[13:14], v[2:3], v[4:5]
  v_mul_lo_u32 v17, v0, s2
  v_cvt_f64_u32 v[15:16], v17
  v_cvt_f32_i32 v17, v1
  v_mul_f32 v17, 0x3EBD70A4, v17
  v_cvt_f64_f32 v[18:19], v17
  v_and_b32 v24, 7, v0
  v_lshlrev_b32 v24, v24, 1
  v_cvt_f64_u32 v[24:25], v24
  v_rcp_f64 v[20:21], v[24:25]
  v_frexp_exp_i32_f64 v22, v[4:5]
  v_frexp_mant_f64 v[26:27], v[4:5]
  v_max_f64 v[28:29], v[4:5], 0
  s_endpgm
