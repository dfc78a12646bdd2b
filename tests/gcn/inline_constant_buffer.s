// A constant buffer in the program's own words: s_getpc_b64 gives the
// address behind itself (byte 12), s_add_u32 adds the distance to the data
// (32 bytes on, byte 44); the V# of that base reads the four words there.
// The data words are s_nop encodings, so that the whole code decodes.
// stage: compute
// workgroup: 1 1 1
// outputs: s8 s9 s10 s11
// expect: 0xBF800001 0xBF800002 0xBF800003 0xBF800004
  s_mov_b32 vcc_hi, 0x5CA1A026
  s_getpc_b64 s[0:1]
  s_add_u32 s0, s0, 0x20
  s_mov_b32 s1, 0
  s_mov_b32 s2, 64
  s_mov_b32 s3, 0x27FAC
  s_buffer_load_dwordx4 s[8:11], s[0:3], 0x0
  s_waitcnt lgkmcnt(0)
  s_endpgm
  .long 0xBF800001
  .long 0xBF800002
  .long 0xBF800003
  .long 0xBF800004
