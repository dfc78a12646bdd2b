// Cube-map coordinates: v_cubeid_f32, v_cubesc_f32, v_cubetc_f32 and
// v_cubema_f32 of (x, y, z) = ((t0 - 1) s0, (t1 - 1) s1, (t2 - 1) s2), t0..t2
// the lane's three 2-bit fields, so every lane has its own direction: every
// major axis and sign, ties of magnitude (z wins over y, y over x), +0 and
// -0 (-0 is not below zero); then the unscaled fields (ties everywhere), and
// the same with negate and absolute-value modifiers on the sources.
// stage: compute
// user_data: 0x3FA00000 0xBF400000 0xBFC00000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18
// reference: VectorCube
  s_mov_b32 vcc_hi, 0x5CA1B002
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_bfe_u32 v3, v0, 4, 2
  v_cvt_f32_u32 v1, v1
  v_cvt_f32_u32 v2, v2
  v_cvt_f32_u32 v3, v3
  v_subrev_f32 v1, 1.0, v1
  v_subrev_f32 v2, 1.0, v2
  v_subrev_f32 v3, 1.0, v3
  v_mul_f32 v4, s0, v1
  v_mul_f32 v5, s1, v2
  v_mul_f32 v6, s2, v3
  v_cubeid_f32 v7, v4, v5, v6
  v_cubesc_f32 v8, v4, v5, v6
  v_cubetc_f32 v9, v4, v5, v6
  v_cubema_f32 v10, v4, v5, v6
  v_cubeid_f32 v11, v1, v2, v3
  v_cubesc_f32 v12, v1, v2, v3
  v_cubetc_f32 v13, v1, v2, v3
  v_cubema_f32 v14, v1, v2, v3
  v_cubeid_f32 v15, -v4, v5, |v6|
  v_cubesc_f32 v16, v4, -v5, |v6|
  v_cubetc_f32 v17, |v4|, -v5, -v6
  v_cubema_f32 v18, v4, |v5|, -v6
  s_endpgm
