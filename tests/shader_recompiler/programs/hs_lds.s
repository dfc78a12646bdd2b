// A hull program that writes 2.0 to byte 20 of its output control point
// (point number * output stride + output base, the stride and base read from
// the tessellation constants whose V# is in s[0:3]) and 1.0 as the first
// tessellation factor.
  s_mov_b32 vcc_hi, 0x75E5E501
  s_buffer_load_dword s8, s[0:3], 0x1
  s_buffer_load_dword s9, s[0:3], 0x3
  s_waitcnt lgkmcnt(0)
  v_bfe_u32 v2, v1, 8, 5
  v_mov_b32 v7, s9
  v_mad_u32_u24 v3, v2, s8, v7
  v_mov_b32 v4, 2.0
  ds_write_b32 v3, v4 offset:20
  v_mov_b32 v5, 1.0
  buffer_store_dword v5, off, s[12:15], s4
  s_endpgm
