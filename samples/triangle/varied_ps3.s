// The varied frame's fourth pixel program: (s2, s0, s1 x s1) of its user
// registers with alpha s3.
  v_mov_b32_e32 v2, s2
  v_mov_b32_e32 v3, s0
  v_mov_b32_e32 v6, s1
  v_mul_f32_e32 v4, s1, v6
  v_mov_b32_e32 v5, s3
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
