// Straight-line code ending in s_endpgm: one block.
  s_mov_b32 vcc_hi, 0x1234
  v_mov_b32 v0, 1.0
  s_nop 0
  s_endpgm
