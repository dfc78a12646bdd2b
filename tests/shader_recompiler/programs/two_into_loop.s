// Two branches from outside into the middle of the loop 0x8-0x10.
  s_cbranch_scc0 2f    // 0x0
  s_cbranch_vccz 2f    // 0x4
1:
  s_nop 0              // 0x8
2:
  s_nop 0              // 0xc
  s_cbranch_scc1 1b    // 0x10
  s_endpgm             // 0x14
