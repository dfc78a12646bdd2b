// The compute program that paints a 16 x 16 texture yellow: the T# in
// s[0:7], s8 the group of 64 threads; thread i of the 256 stores texel
// (i & 15, i >> 4).
  s_lshl_b32 s9, s8, 6
  v_add_i32_e32 v0, vcc, s9, v0
  v_and_b32_e32 v1, 15, v0
  v_lshrrev_b32_e32 v2, 4, v0
  v_mov_b32_e32 v4, 1.0
  v_mov_b32_e32 v5, 1.0
  v_mov_b32_e32 v6, 0
  v_mov_b32_e32 v7, 1.0
  image_store v[4:7], v[1:2], s[0:7] dmask:0xf unorm glc
  s_endpgm
