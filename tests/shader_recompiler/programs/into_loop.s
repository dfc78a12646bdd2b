// A branch from outside into the middle of the loop 0x4-0xc.
  s_cbranch_scc0 2f    // 0x0
1:
  s_nop 0              // 0x4
2:
  s_nop 0              // 0x8
  s_cbranch_scc1 1b    // 0xc
  s_endpgm             // 0x10
