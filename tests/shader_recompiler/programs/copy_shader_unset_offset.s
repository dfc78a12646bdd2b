// A copy shader whose ring load takes its offset from s9, never set.
  s_mov_b32 vcc_hi, 0xC0FFEE05
  buffer_load_dword v4, off, s[0:3], s9 glc slc
  exp pos0 v4, off, off, off done
  s_endpgm
