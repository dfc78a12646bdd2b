// A computed jump: s_getpc_b64 at 0x20, plus 0x100, to 0x124.
  s_mov_b32 vcc_hi, 0x1234   // 0x0, 8 bytes
  .rept 6
  s_nop 0
  .endr
  s_getpc_b64 s[4:5]         // 0x20
  s_add_u32 s4, s4, 0x100    // 0x24, with its literal
  s_addc_u32 s5, s5, 0       // 0x2c
  s_setpc_b64 s[4:5]         // 0x30
  .rept 60                   // 0x34 to 0x124: nothing reaches this
  s_nop 0
  .endr
  s_endpgm                   // 0x124
