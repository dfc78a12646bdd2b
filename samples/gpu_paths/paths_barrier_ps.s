// The flat quads' pixel program with an s_barrier in front of its export: a
// pixel program has no workgroup to wait for, so the recompiler fails it
// ("Shader translation has failed") and every draw that uses it is skipped.
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_mov_b32_e32 v5, 1.0
  s_barrier
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
