// Float-to-integer conversions that round first: v_cvt_flr_i32_f32 takes the
// floor, v_cvt_rpi_i32_f32 the floor of x + 0.5; then, as the plain
// conversion, saturated at the ends of the type and NaN to 0. Lane l converts
// (l - 32) * 1e8 + 0.5 (from about -3.2e9 to 3.1e9); the user data add -2.5,
// 2.5, a NaN, 2^31 and -2^31 - 256.
// stage: compute
// user_data: 0x4CBEBC20 0xC0200000 0x40200000 0x7FC00000 0x4F000000 0xCF000001
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14
// reference: FloatRoundToInteger
  s_mov_b32 vcc_hi, 0x5CA1A010
  v_subrev_i32 v1, vcc, 32, v0
  v_cvt_f32_i32 v1, v1
  v_mul_f32 v2, s0, v1
  v_add_f32 v2, 0.5, v2
  v_cvt_flr_i32_f32 v3, v2
  v_cvt_rpi_i32_f32 v4, v2
  v_cvt_flr_i32_f32 v5, s1
  v_cvt_rpi_i32_f32 v6, s1
  v_cvt_flr_i32_f32 v7, s2
  v_cvt_rpi_i32_f32 v8, s2
  v_cvt_flr_i32_f32 v9, s3
  v_cvt_rpi_i32_f32 v10, s3
  v_cvt_flr_i32_f32 v11, s4
  v_cvt_rpi_i32_f32 v12, s4
  v_cvt_flr_i32_f32 v13, s5
  v_cvt_rpi_i32_f32 v14, s5
  s_endpgm
