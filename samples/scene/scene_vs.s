// The scene's vertex program: a parallelogram drawn as a triangle strip from
// the vertex index in v0 alone, placed in the world and seen through the
// game's camera block.
// User data: s[0:3] the V# of the 864-byte camera block, s[4:7] the V# of
// the draw's own 96-byte constants: floats 0-2 a corner, 4-6 the first edge
// (vertices with bit 0 set), 8-10 the second edge (bit 1), 12-14 the
// object's own translation, 16-19 its colour, the one parameter.
// The camera block holds the view matrix (world to view, 3 rows of 4) at
// floats 8-19 and the projection at 52-67; depth = P22 + P23 / z.
  s_buffer_load_dwordx16 s[8:23], s[0:3], 8
  s_buffer_load_dwordx16 s[24:39], s[0:3], 52
  s_buffer_load_dwordx16 s[40:55], s[4:7], 0
  s_buffer_load_dwordx4 s[56:59], s[4:7], 16
  v_and_b32_e32 v1, 1, v0
  v_cvt_f32_u32_e32 v1, v1
  v_and_b32_e32 v2, 2, v0
  v_cvt_f32_u32_e32 v2, v2
  v_mul_f32_e32 v2, 0.5, v2
  s_waitcnt lgkmcnt(0)
  // The world position: corner + bit0 * edge 1 + bit1 * edge 2 + translation.
  v_mov_b32_e32 v5, s40
  v_mac_f32_e32 v5, s44, v1
  v_mac_f32_e32 v5, s48, v2
  v_add_f32_e32 v5, s52, v5
  v_mov_b32_e32 v6, s41
  v_mac_f32_e32 v6, s45, v1
  v_mac_f32_e32 v6, s49, v2
  v_add_f32_e32 v6, s53, v6
  v_mov_b32_e32 v7, s42
  v_mac_f32_e32 v7, s46, v1
  v_mac_f32_e32 v7, s50, v2
  v_add_f32_e32 v7, s54, v7
  // View space.
  v_mul_f32_e32 v8, s8, v5
  v_mac_f32_e32 v8, s9, v6
  v_mac_f32_e32 v8, s10, v7
  v_add_f32_e32 v8, s11, v8
  v_mul_f32_e32 v9, s12, v5
  v_mac_f32_e32 v9, s13, v6
  v_mac_f32_e32 v9, s14, v7
  v_add_f32_e32 v9, s15, v9
  v_mul_f32_e32 v10, s16, v5
  v_mac_f32_e32 v10, s17, v6
  v_mac_f32_e32 v10, s18, v7
  v_add_f32_e32 v10, s19, v10
  // Clip space: (P00 x, P11 y, P22 z + P23, z).
  v_mul_f32_e32 v11, s24, v8
  v_mul_f32_e32 v12, s29, v9
  v_mov_b32_e32 v13, s35
  v_mac_f32_e32 v13, s34, v10
  v_mov_b32_e32 v14, v10
  v_mov_b32_e32 v15, s56
  v_mov_b32_e32 v16, s57
  v_mov_b32_e32 v17, s58
  v_mov_b32_e32 v18, s59
  exp pos0 v11, v12, v13, v14 done
  exp param0 v15, v16, v17, v18
  s_endpgm
