// A copy shader whose ring offsets come from every way of setting an offset
// register (s_movk_i32, s_mov_b32, s_lshl_b32, s_bfm_b32, s_addk_i32) and
// from a load without one; exports of a component never loaded are skipped,
// a second export of a ring offset replaces the first.
  s_mov_b32 vcc_hi, 0xC0FFEE01
  s_movk_i32 s4, 0x100
  s_mov_b32 s5, 0x800
  s_lshl_b32 s6, 1, 10
  s_bfm_b32 s7, 4, 8
  buffer_load_dword v4, off, s[0:3], 0 glc slc
  buffer_load_dword v5, off, s[0:3], s4 glc slc
  buffer_load_dword v6, off, s[0:3], s5 offset:16 glc slc
  buffer_load_dword v7, off, s[0:3], s6 glc slc
  s_addk_i32 s4, 0x100
  buffer_load_dword v8, off, s[0:3], s4 glc slc
  buffer_load_dword v9, off, s[0:3], s7 glc slc
  exp pos0 v4, v5, v6, v7 done
  exp param0 v8, v9, v10, off
  exp param3 v5, off, off, v4
  s_endpgm
