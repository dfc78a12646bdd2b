// The pixel program of the flat squares: parameter 0 interpolated at the
// pixel centre (perspective I, J in v0, v1) with alpha 1 into colour target 0.
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_mov_b32_e32 v5, 1.0
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
