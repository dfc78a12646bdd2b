// s_setpc_b64 of a pair that s_getpc_b64 did not write.
  s_getpc_b64 s[4:5]
  s_add_u32 s6, s6, 0x100
  s_addc_u32 s7, s7, 0
  s_setpc_b64 s[6:7]
  s_endpgm
