// The varied frame's first pixel program: its four user registers s[0:3]
// (floats) as the colour, (s0, s1, s2) with alpha 1.
  v_mov_b32_e32 v2, s0
  v_mov_b32_e32 v3, s1
  v_mov_b32_e32 v4, s2
  v_mov_b32_e32 v5, 1.0
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
