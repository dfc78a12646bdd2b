// A branch to 0x8, the literal of the instruction at 0x4.
  s_branch 1             // 0x0
  v_mov_b32 v0, 0x1234   // 0x4, 8 bytes
  s_endpgm               // 0xc
