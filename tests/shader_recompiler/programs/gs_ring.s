// A geometry program that reads input vertex 2's Param0.y from the ES-to-GS
// ring (vector offset 8, scalar offset 1280) and writes it, and vertex 1's
// position x, to the GS-to-VS ring at the offsets copy_shader_two reads.
  s_mov_b32 vcc_hi, 0x65E5E501
  s_movk_i32 s20, 0x500
  v_mov_b32 v4, 8
  buffer_load_dword v5, v4, s[8:11], s20 offen glc slc
  s_waitcnt vmcnt(0)
  buffer_store_dword v5, off, s[12:15], 0 offset:24 glc slc
  buffer_store_dword v5, off, s[12:15], 0 offset:4 glc slc
  s_endpgm
