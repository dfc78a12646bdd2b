// The varied frame's vertex program: vertex index v0 (the draw's
// VGT_INDX_OFFSET, three times its number, plus the corner) picks triangle
// t = v0 / 3 and its corner k = v0 mod 3. Triangle t lies in the 32 x 32
// cell (t mod 60, (t / 60) mod 33) of the 1920 x 1080 target, counted from
// the top left: corner 0 at the middle of the cell's top edge, 1 at its
// bottom left, 2 at its bottom right. Parameter 0 is red, green or blue by
// corner (the pixel programs compute their colours from their user data).
  v_cvt_f32_u32_e32 v1, v0
  v_add_f32_e32 v2, 0.5, v1
  v_mul_f32_e32 v2, 0x3eaaaaab, v2     // (v0 + 0.5) / 3
  v_floor_f32_e32 v2, v2               // t
  v_mul_f32_e32 v3, 0x40400000, v2     // 3 t
  v_sub_f32_e32 v3, v1, v3             // k
  v_add_f32_e32 v4, 0.5, v2
  v_mul_f32_e32 v4, 0x3c888889, v4     // (t + 0.5) / 60
  v_floor_f32_e32 v4, v4               // t / 60
  v_mul_f32_e32 v5, 0x42700000, v4     // 60 (t / 60)
  v_sub_f32_e32 v5, v2, v5             // column
  v_add_f32_e32 v6, 0.5, v4
  v_mul_f32_e32 v6, 0x3cf83e10, v6     // / 33
  v_floor_f32_e32 v6, v6
  v_mul_f32_e32 v6, 0x42040000, v6
  v_sub_f32_e32 v6, v4, v6             // row
  v_cmp_eq_f32_e32 vcc, 0, v3
  v_cndmask_b32_e64 v7, 0, 1.0, vcc    // red: corner 0
  v_cmp_eq_f32_e32 vcc, 1.0, v3
  v_cndmask_b32_e64 v8, 0, 1.0, vcc    // green: corner 1
  v_cmp_eq_f32_e32 vcc, 2.0, v3
  v_cndmask_b32_e64 v9, 0, 1.0, vcc    // blue: corner 2
  v_mul_f32_e32 v10, 0x3d088889, v5    // column x 32 / 960
  v_add_f32_e32 v10, -1.0, v10         // the cell's left edge
  v_mul_f32_e32 v11, 0x3c888889, v7    // + 16 / 960 at corner 0
  v_add_f32_e32 v10, v10, v11
  v_mul_f32_e32 v11, 0x3d088889, v9    // + 32 / 960 at corner 2
  v_add_f32_e32 v10, v10, v11
  v_mul_f32_e32 v12, 0x3d72b9d6, v6    // row x 32 / 540
  v_sub_f32_e32 v12, 1.0, v12          // the cell's top edge
  v_sub_f32_e32 v13, 1.0, v7
  v_mul_f32_e32 v13, 0x3d72b9d6, v13   // - 32 / 540 but at corner 0
  v_sub_f32_e32 v12, v12, v13
  v_mov_b32_e32 v14, 0
  v_mov_b32_e32 v15, 1.0
  exp pos0 v10, v12, v14, v15 done
  exp param0 v7, v8, v9, v15
  s_endpgm
