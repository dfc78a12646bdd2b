// The varied frame's third pixel program: (1 - s0, 1 - s1, s2) of its user
// registers with alpha s3.
  v_mov_b32_e32 v6, s0
  v_sub_f32_e32 v2, 1.0, v6
  v_mov_b32_e32 v6, s1
  v_sub_f32_e32 v3, 1.0, v6
  v_mov_b32_e32 v4, s2
  v_mov_b32_e32 v5, s3
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
