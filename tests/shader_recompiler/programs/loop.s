// A backward conditional branch: 0x4 repeats while SCC is clear.
  s_nop 0              // 0x0
1:
  s_nop 0              // 0x4
  s_cbranch_scc0 1b    // 0x8
  s_endpgm             // 0xc
