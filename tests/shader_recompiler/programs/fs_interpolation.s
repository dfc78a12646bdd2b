// A pixel shader reading its parameters every way the interpolation
// handlers know: smooth at the centre (v0/v1), smooth at the centroid
// (v2/v3), linear at the centre (v4/v5), a flat parameter moved from P0 and
// a default one; the values go to a buffer so that they stay.
  s_mov_b32 vcc_hi, 0x5CA1D510
  v_interp_p1_f32 v6, v0, attr0.x
  v_interp_p2_f32 v6, v1, attr0.x
  v_interp_p1_f32 v7, v2, attr1.y
  v_interp_p2_f32 v7, v3, attr1.y
  v_interp_p1_f32 v8, v4, attr2.z
  v_interp_p2_f32 v8, v5, attr2.z
  v_interp_mov_f32 v9, p0, attr3.w
  v_interp_p1_f32 v10, v0, attr4.w
  v_interp_p2_f32 v10, v1, attr4.w
  buffer_store_dword v6, off, s[0:3], 0
  buffer_store_dword v7, off, s[0:3], 0 offset:4
  buffer_store_dword v8, off, s[0:3], 0 offset:8
  buffer_store_dword v9, off, s[0:3], 0 offset:12
  buffer_store_dword v10, off, s[0:3], 0 offset:16
  s_endpgm
