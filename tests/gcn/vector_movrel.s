// Moves relative to M0: v_movrels_b32 reads v[src + M0], v_movreld_b32
// writes v[dst + M0], v_movrelsd_b32 does both, with M0 from the user data
// and from a scalar sum, and M0 = 0. Every other register of the window
// keeps its value.
// stage: compute
// user_data: 2 5 0x00001234
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v6 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19
// reference: VectorMovRel
  s_mov_b32 vcc_hi, 0x5CA1B001
  v_mul_u32_u24 v1, 3, v0
  v_add_i32 v2, vcc, 1, v1
  v_add_i32 v3, vcc, 2, v1
  v_add_i32 v4, vcc, 3, v1
  v_xor_b32 v5, s2, v0
  v_or_b32 v10, 0xA00, v0
  v_or_b32 v11, 0xB00, v0
  v_or_b32 v12, 0xC00, v0
  v_or_b32 v13, 0xD00, v0
  v_mov_b32 v14, 0x140
  v_mov_b32 v15, 0x150
  v_mov_b32 v16, 0x160
  v_mov_b32 v17, 0x170
  v_mov_b32 v18, 0x180
  v_mov_b32 v19, 0x190
  s_mov_b32 m0, s0
  v_movrels_b32 v6, v2
  v_movreld_b32 v10, v1
  s_mov_b32 m0, s1
  v_movrelsd_b32 v14, v0
  s_mov_b32 m0, 0
  v_movrels_b32 v8, v5
  s_add_u32 m0, s0, -1
  v_movrels_b32 v9, v2
  v_movreld_b32 v17, v3
  s_endpgm
