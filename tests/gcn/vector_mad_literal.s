// Multiply-adds with a literal and the legacy ones, on x = (lane - 32) * s0
// and y = lane * s1 - 4: v_madmk_f32 (the literal multiplies), v_madak_f32
// (the literal adds), v_mac_f32 and v_mac_legacy_f32 into their destination,
// v_mad_legacy_f32; each rounds the product before the add. The legacy forms
// are translated as the plain ones, so 0 times infinity or NaN stays NaN
// (lane 32 has x = 0).
// stage: compute
// user_data: 0x3EBD70A4 0x3F9E0419 0x7F800000 0x7FC00000 0xFF800000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11
// ulp: v8=0 v9=0 v11=0
// reference: VectorMadLiteral
  s_mov_b32 vcc_hi, 0x5CA1B003
  v_subrev_i32 v1, vcc, 32, v0
  v_cvt_f32_i32 v1, v1
  v_mul_f32 v1, s0, v1
  v_cvt_f32_u32 v2, v0
  v_mad_f32 v2, v2, s1, -4.0
  v_madmk_f32 v3, v1, 0x3DCCCCCD, v2
  v_madak_f32 v4, v1, v2, 0x41200000
  v_mov_b32 v5, v2
  v_mac_f32 v5, v1, v1
  v_mov_b32 v6, v2
  v_mac_legacy_f32 v6, s2, v1
  v_mad_legacy_f32 v7, v1, s4, v2
  v_mad_legacy_f32 v8, s3, v1, v2
  v_mov_b32 v9, v2
  v_mac_legacy_f32 v9, s3, v1
  v_mad_legacy_f32 v10, v1, v2, 0.5
  v_mad_f32 v11, v1, s2, v2
  s_endpgm
