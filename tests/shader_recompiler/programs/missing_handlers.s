// Opcodes that have no handler: every one is logged, then the shader fails.
  s_mov_b32 vcc_hi, 0x1234
  s_orn2_b32 s0, s1, s2
  s_getreg_b32 s3, hwreg(HW_REG_MODE)
  s_endpgm
