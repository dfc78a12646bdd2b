// A copy shader that shifts a register rather than an inline constant.
  s_mov_b32 vcc_hi, 0xC0FFEE06
  s_movk_i32 s4, 0x10
  s_lshl_b32 s6, s4, 2
  buffer_load_dword v4, off, s[0:3], s6 glc slc
  exp pos0 v4, off, off, off done
  s_endpgm
