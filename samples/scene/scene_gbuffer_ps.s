// The G-buffer pass's pixel program: the colour parameter interpolated at
// the pixel centre (perspective I, J in v0, v1) into colour targets 0-4, the
// later ones darker, with alpha 1.
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_mov_b32_e32 v5, 1.0
  v_mul_f32_e32 v6, 0.5, v2
  v_mul_f32_e32 v7, 0.5, v3
  v_mul_f32_e32 v8, 0.5, v4
  exp mrt0 v2, v3, v4, v5
  exp mrt1 v6, v7, v8, v5
  exp mrt2 v4, v3, v2, v5
  exp mrt3 v3, v4, v2, v5
  exp mrt4 v6, v6, v6, v5 done vm
  s_endpgm
