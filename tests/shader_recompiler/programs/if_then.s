// An if-then: 0x0 skips 0x4 when SCC is set; 0x4 falls into the join.
  s_cbranch_scc1 1f    // 0x0
  s_nop 0              // 0x4
1:
  s_endpgm             // 0x8
