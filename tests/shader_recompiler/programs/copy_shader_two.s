// A copy shader of two output components, 256 bytes apart in the ring:
// the position's x and Param0's x.
  s_mov_b32 vcc_hi, 0xC0FFEE03
  s_movk_i32 s4, 0x100
  buffer_load_dword v4, off, s[0:3], 0 glc slc
  buffer_load_dword v5, off, s[0:3], s4 glc slc
  exp pos0 v4, off, off, off done
  exp param0 v5, off, off, off
  s_endpgm
