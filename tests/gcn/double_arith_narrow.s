// The double program on a device without 64-bit floats: every double is carried
// as a float, so the results are those of float arithmetic on the narrowed
// inputs, widened back: 1.0 stays exact, 1e300 becomes infinity and 1e-300
// zero (a = 1.0, b = 2.5, c = 1e300, d = 1e-300).
// stage: compute
// user_data: 0x00000000 0x3FF00000 0x00000000 0x40040000 0x8800759C 0x7E37E43C 0xC2F8F359 0x01A56E1F
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18
// reference: DoubleArithNarrow
// float64: off
  s_mov_b32 vcc_hi, 0xD0B1E065
  v_subrev_i32 v1, vcc, 32, v0
  v_cvt_f64_i32 v[20:21], v1
  v_add_f64 v[2:3], v[20:21], s[0:1]
  v_mul_f64 v[4:5], v[20:21], s[2:3]
  v_mov_b32 v22, s2
  v_mov_b32 v23, s3
  v_fma_f64 v[6:7], v[20:21], s[0:1], v[22:23]
  v_cvt_i32_f64 v8, v[6:7]
  v_cvt_f32_f64 v9, v[4:5]
  v_cvt_f64_f32 v[10:11], v9
  v_cmp_lt_f64 vcc, v[20:21], s[0:1]
  v_cndmask_b32 v12, 0, 1, vcc
  v_add_f64 v[13:14], s[4:5], 0
  v_mul_f64 v[15:16], s[6:7], 1.0
  v_mul_f64 v[17:18], s[0:1], 1.0
  s_endpgm
