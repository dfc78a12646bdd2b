// 64-bit vector shifts and multiply-add on the pair {b, a} (a = lane * s0,
// b = a ^ s1) shifted by the lane, f64 arithmetic and conversions on
// lane + 0.5, f32 to f16 and back, byte conversions, floor and round-half-up
// conversions of f = (lane - 32) * 0.37, the 4-bit offset table (its
// source must be a constant), byte
// alignment and bit-field masks.
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15 0x3EBD70A4
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v6 v7 v8 v9 v10 v11 v12 v13 v16 v17 v18 v19 v22 v23 v25 v26 v27 v28 v29 v30 v31 v33 v34
// reference: VectorWide
  s_mov_b32 vcc_hi, 0x5CA1A00E
  v_mul_lo_u32 v4, v0, s0
  v_xor_b32 v5, s1, v4
  v_lshl_b64 v[6:7], v[4:5], v0
  v_lshr_b64 v[8:9], v[4:5], v0
  v_ashr_i64 v[10:11], v[4:5], v0
  v_mad_u64_u32 v[12:13], s[40:41], v4, v5, v[4:5]
  v_cvt_f64_i32 v[14:15], v0
  v_add_f64 v[14:15], v[14:15], 0.5
  v_mul_f64 v[16:17], v[14:15], v[14:15]
  v_cvt_i32_f64 v18, v[16:17]
  v_cvt_f32_f64 v19, v[16:17]
  v_subrev_i32 v20, vcc, 32, v0
  v_cvt_f32_i32 v20, v20
  v_mul_f32 v21, s2, v20
  v_cvt_f16_f32 v22, v21
  v_cvt_f32_f16 v23, v22
  v_cvt_f32_ubyte0 v25, v4
  v_cvt_f32_ubyte1 v26, v4
  v_cvt_f32_ubyte2 v27, v4
  v_cvt_f32_ubyte3 v28, v4
  v_cvt_flr_i32_f32 v29, v21
  v_cvt_rpi_i32_f32 v30, v21
  v_cvt_off_f32_i4 v31, 13
  v_alignbyte_b32 v33, v4, v5, 3
  v_and_b32 v35, 31, v0
  v_lshrrev_b32 v36, 1, v0
  v_bfm_b32 v34, v35, v36
  s_endpgm
