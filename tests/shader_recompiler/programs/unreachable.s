// 0x4 has no predecessor and goes; 0x8 is reached only from it and stays.
  s_branch 3f          // 0x0
  s_cbranch_scc0 2f    // 0x4
  s_nop 0              // 0x8
2:
  s_nop 0              // 0xc
3:
  s_endpgm             // 0x10
