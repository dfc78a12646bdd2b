// The display pass's vertex program: a rectangle drawn as a triangle strip
// from the vertex index in v0 alone. User data: s0 x0, s1 y0, s2 x1, s3 y1
// (clip space), s4 the depth at x0, s5 the depth at x1, s6-s9 the colour,
// which is the one parameter. Vertex i is at x1 when bit 0 is set and at y1
// when bit 1 is.
  v_and_b32_e32 v1, 1, v0
  v_cmp_ne_u32_e32 vcc, 0, v1
  v_mov_b32_e32 v3, s0
  v_mov_b32_e32 v4, s2
  v_cndmask_b32_e32 v5, v3, v4, vcc
  v_mov_b32_e32 v3, s4
  v_mov_b32_e32 v4, s5
  v_cndmask_b32_e32 v7, v3, v4, vcc
  v_and_b32_e32 v1, 2, v0
  v_cmp_ne_u32_e32 vcc, 0, v1
  v_mov_b32_e32 v3, s1
  v_mov_b32_e32 v4, s3
  v_cndmask_b32_e32 v6, v3, v4, vcc
  v_mov_b32_e32 v8, 1.0
  v_mov_b32_e32 v9, s6
  v_mov_b32_e32 v10, s7
  v_mov_b32_e32 v11, s8
  v_mov_b32_e32 v12, s9
  exp pos0 v5, v6, v7, v8 done
  exp param0 v9, v10, v11, v12
  s_endpgm
