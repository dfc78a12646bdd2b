// A computed jump backwards: s_getpc_b64 at 0x104, less 0xfc, to 0xc.
  s_mov_b32 vcc_hi, 0x1234   // 0x0, 8 bytes
  s_branch 2f                // 0x8
1:
  s_endpgm                   // 0xc
  .rept 61                   // 0x10 to 0x104: nothing reaches this
  s_nop 0
  .endr
2:
  s_getpc_b64 s[4:5]         // 0x104
  s_sub_u32 s4, s4, 0xfc     // 0x108
  s_subb_u32 s5, s5, 0       // 0x110
  s_setpc_b64 s[4:5]         // 0x114
