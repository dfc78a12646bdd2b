// The display pass's full-screen vertex program: a triangle strip over the
// whole frame from the vertex index in v0 alone, vertex i on the right when
// bit 0 is set and at the bottom when bit 1 is. Parameter 0 is the texture
// coordinate, (0, 0) at the top left corner and (1, 1) at the bottom right.
  v_and_b32_e32 v1, 1, v0
  v_cmp_ne_u32_e32 vcc, 0, v1
  v_mov_b32_e32 v3, -1.0
  v_mov_b32_e32 v4, 1.0
  v_cndmask_b32_e32 v5, v3, v4, vcc
  v_mov_b32_e32 v3, 0
  v_cndmask_b32_e32 v9, v3, v4, vcc
  v_and_b32_e32 v1, 2, v0
  v_cmp_ne_u32_e32 vcc, 0, v1
  v_mov_b32_e32 v3, 1.0
  v_mov_b32_e32 v4, -1.0
  v_cndmask_b32_e32 v6, v3, v4, vcc
  v_mov_b32_e32 v3, 0
  v_mov_b32_e32 v4, 1.0
  v_cndmask_b32_e32 v10, v3, v4, vcc
  v_mov_b32_e32 v7, 0
  v_mov_b32_e32 v8, 1.0
  exp pos0 v5, v6, v7, v8 done
  exp param0 v9, v10, v7, v8
  s_endpgm
