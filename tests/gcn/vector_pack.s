// Packing conversions on x = (lane - 32) * s0 (about -1.19 to 1.15),
// y = x * s1 (about -1465 to 1420) and z = x * s2 (past the largest half):
// v_cvt_pkrtz_f16_f32 (two halves toward zero; beyond the largest finite
// half gives the largest, infinity stays), v_cvt_pk_u8_f32 (to nearest,
// clamped to 0..255, NaN to 0, into byte k of the third source),
// v_cvt_pknorm_i16_f32 and v_cvt_pknorm_u16_f32 (clamped to [-1, 1] and
// [0, 1], scaled by 32767 and 65535, to nearest), and v_cvt_pk_u16_u32 and
// v_cvt_pk_i16_i32 (saturated to 16 bits) of a = lane * s5 and a - s6;
// then v_cvt_pkrtz_f16_f32 of w = x * 2^-20, a half denormal.
// stage: compute
// user_data: 0x3D17F62B 0x449A5225 0x47889800 0x7F800000 0x7FC00000 0x00001235 0x00020000 0x55667788 0x35800000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20
// reference: VectorPack
  s_mov_b32 vcc_hi, 0x5CA1B004
  v_subrev_i32 v1, vcc, 32, v0
  v_cvt_f32_i32 v1, v1
  v_mul_f32 v1, s0, v1
  v_mul_f32 v2, s1, v1
  v_mul_f32 v3, s2, v1
  v_cvt_pkrtz_f16_f32 v4, v2, v1
  v_cvt_pkrtz_f16_f32 v5, v3, s3
  v_cvt_pkrtz_f16_f32 v6, -v3, v2
  v_mov_b32 v7, 0x11223344
  v_cvt_pk_u8_f32 v7, v2, v0, v7
  v_cvt_pk_u8_f32 v8, v2, 2, s7
  v_cvt_pk_u8_f32 v9, s4, v0, -1
  v_cvt_pk_u8_f32 v10, -v2, 3, 0
  v_cvt_pknorm_i16_f32 v11, v1, v2
  v_cvt_pknorm_u16_f32 v12, v1, v2
  v_cvt_pknorm_i16_f32 v13, s3, v1
  v_mul_lo_u32 v14, v0, s5
  v_subrev_i32 v15, vcc, s6, v14
  v_cvt_pk_u16_u32 v16, v14, v15
  v_cvt_pk_i16_i32 v17, v14, v15
  v_cvt_pk_i16_i32 v18, -16, v15
  v_mul_f32 v19, s8, v1
  v_cvt_pkrtz_f16_f32 v20, v19, -v19
  s_endpgm
