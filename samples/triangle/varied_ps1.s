// The varied frame's second pixel program: (s0, s1, s2) of its user
// registers scaled by s3, alpha 1.
  v_mov_b32_e32 v6, s3
  v_mul_f32_e32 v2, s0, v6
  v_mul_f32_e32 v3, s1, v6
  v_mul_f32_e32 v4, s2, v6
  v_mov_b32_e32 v5, 1.0
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
