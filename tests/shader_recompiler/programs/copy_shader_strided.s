// A copy shader of six output components, 192 bytes apart in the ring (three
// vertices of 64 lanes a component): the position's x, y, z and w, then
// Param1's x and y.
  s_mov_b32 vcc_hi, 0xC0FFEE06
  s_movk_i32 s4, 0xC0
  s_movk_i32 s5, 0x180
  s_movk_i32 s6, 0x240
  s_movk_i32 s7, 0x300
  s_movk_i32 s8, 0x3C0
  buffer_load_dword v4, v0, s[0:3], 0 offen glc slc
  buffer_load_dword v5, v0, s[0:3], s4 offen glc slc
  buffer_load_dword v6, v0, s[0:3], s5 offen glc slc
  buffer_load_dword v7, v0, s[0:3], s6 offen glc slc
  buffer_load_dword v8, v0, s[0:3], s7 offen glc slc
  buffer_load_dword v9, v0, s[0:3], s8 offen glc slc
  s_waitcnt vmcnt(0)
  exp param1 v8, v9, off, off
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
