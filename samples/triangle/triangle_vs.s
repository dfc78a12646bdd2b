// The triangle's vertex program: the vertex index in v0 alone picks the
// position and the colour. Vertex 0 is red at (0, 0.5), vertex 1 green at
// (-0.5, -0.5), vertex 2 blue at (0.5, -0.5); the colour is the one parameter.
  v_cmp_eq_u32_e32 vcc, 0, v0
  v_cndmask_b32_e64 v1, 0, 1.0, vcc
  v_cmp_eq_u32_e32 vcc, 1, v0
  v_cndmask_b32_e64 v2, 0, 1.0, vcc
  v_cmp_eq_u32_e32 vcc, 2, v0
  v_cndmask_b32_e64 v3, 0, 1.0, vcc
  v_sub_f32_e32 v5, v3, v2
  v_mul_f32_e32 v5, 0.5, v5
  v_add_f32_e32 v6, -0.5, v1
  v_mov_b32_e32 v7, 0
  v_mov_b32_e32 v8, 1.0
  exp pos0 v5, v6, v7, v8 done
  exp param0 v1, v2, v3, v8
  s_endpgm
