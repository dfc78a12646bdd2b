// A copy shader that exports one position component from one ring offset.
  s_mov_b32 vcc_hi, 0xC0FFEE02
  buffer_load_dword v4, off, s[0:3], 0 glc slc
  exp pos0 v4, off, off, off done
  s_endpgm
