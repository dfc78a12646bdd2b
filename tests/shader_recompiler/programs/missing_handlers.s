// Opcodes that have no handler: every one is logged, then the shader fails.
  s_mov_b32 vcc_hi, 0x1234
  s_sethalt 0
  s_rfe_b64 s[0:1]
  s_endpgm
