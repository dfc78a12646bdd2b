// A loop left from two places and repeated from two: 0x0 and 0x8 leave for
// the end, 0x4 and 0xc go back to the start.
1:
  s_cbranch_scc1 2f    // 0x0
  s_cbranch_scc1 1b    // 0x4
  s_cbranch_scc0 2f    // 0x8
  s_cbranch_scc0 1b    // 0xc
2:
  s_endpgm             // 0x10
