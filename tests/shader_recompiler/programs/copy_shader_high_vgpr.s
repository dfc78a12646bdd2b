// A copy shader that loads a ring component into v64.
  s_mov_b32 vcc_hi, 0xC0FFEE04
  buffer_load_dword v64, off, s[0:3], 0 glc slc
  exp pos0 v64, off, off, off done
  s_endpgm
