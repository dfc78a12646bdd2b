// The depth-only sample's pixel program: the colour parameter interpolated
// with the perspective I, J in v0, v1 into colour target 0. Which I, J the
// hardware puts there is the registers' choice: at the pixel centre
// (SPI_PS_INPUT_ENA bit 1) or at each sample (bit 0, sample-rate shading).
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_interp_p1_f32 v5, v0, attr0.w
  v_interp_p2_f32 v5, v1, attr0.w
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
