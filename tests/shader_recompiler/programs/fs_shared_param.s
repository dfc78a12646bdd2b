// A pixel shader reading two inputs interpolated alike (smooth at the
// centre), which the input controls may point at one parameter; the values
// go to a buffer so that they stay.
  s_mov_b32 vcc_hi, 0x5CA1D511
  v_interp_p1_f32 v6, v0, attr0.x
  v_interp_p2_f32 v6, v1, attr0.x
  v_interp_p1_f32 v7, v0, attr1.y
  v_interp_p2_f32 v7, v1, attr1.y
  buffer_store_dword v6, off, s[0:3], 0
  buffer_store_dword v7, off, s[0:3], 0 offset:4
  s_endpgm
