// The scene's vertex program: a parallelogram drawn as a triangle strip,
// its two corner weights per vertex read by the fetch shader, placed in the
// world and seen through the game's camera block.
// User data: s[2:3] the V# table of the fetch shader and s[4:5] its address
// (s[0:1] take the return address), s[8:11] the V# of the 864-byte camera
// block, s[12:15] the V# of the draw's own 96-byte constants: floats 0-2 a
// corner, 4-6 the first edge (times the first weight), 8-10 the second edge
// (times the second), 12-14 the object's own translation, 16-19 its colour,
// the one parameter.
// The camera block holds the view matrix (world to view, 3 rows of 4) at
// floats 8-19 and the projection at 52-67; depth = P22 + P23 / z.
  s_swappc_b64 s[0:1], s[4:5]
  s_buffer_load_dwordx16 s[16:31], s[8:11], 8
  s_buffer_load_dwordx16 s[32:47], s[8:11], 52
  s_buffer_load_dwordx16 s[48:63], s[12:15], 0
  s_buffer_load_dwordx4 s[64:67], s[12:15], 16
  s_waitcnt lgkmcnt(0)
  // The world position: corner + w0 * edge 1 + w1 * edge 2 + translation.
  v_mov_b32_e32 v6, s48
  v_mac_f32_e32 v6, s52, v4
  v_mac_f32_e32 v6, s56, v5
  v_add_f32_e32 v6, s60, v6
  v_mov_b32_e32 v7, s49
  v_mac_f32_e32 v7, s53, v4
  v_mac_f32_e32 v7, s57, v5
  v_add_f32_e32 v7, s61, v7
  v_mov_b32_e32 v3, s50
  v_mac_f32_e32 v3, s54, v4
  v_mac_f32_e32 v3, s58, v5
  v_add_f32_e32 v3, s62, v3
  // View space.
  v_mul_f32_e32 v8, s16, v6
  v_mac_f32_e32 v8, s17, v7
  v_mac_f32_e32 v8, s18, v3
  v_add_f32_e32 v8, s19, v8
  v_mul_f32_e32 v9, s20, v6
  v_mac_f32_e32 v9, s21, v7
  v_mac_f32_e32 v9, s22, v3
  v_add_f32_e32 v9, s23, v9
  v_mul_f32_e32 v10, s24, v6
  v_mac_f32_e32 v10, s25, v7
  v_mac_f32_e32 v10, s26, v3
  v_add_f32_e32 v10, s27, v10
  // Clip space: (P00 x, P11 y, P22 z + P23, z).
  v_mul_f32_e32 v11, s32, v8
  v_mul_f32_e32 v12, s37, v9
  v_mov_b32_e32 v13, s43
  v_mac_f32_e32 v13, s42, v10
  v_mov_b32_e32 v14, v10
  v_mov_b32_e32 v15, s64
  v_mov_b32_e32 v16, s65
  v_mov_b32_e32 v17, s66
  v_mov_b32_e32 v18, s67
  exp pos0 v11, v12, v13, v14 done
  exp param0 v15, v16, v17, v18
  s_endpgm
