// A conditional branch (taken to 0x8, falling through to 0x4) and a
// conditional branch to the next instruction, which changes nothing.
  s_cbranch_vccz 1f      // 0x0
  s_cbranch_scc1 1f      // 0x4: target 0x8 is the next instruction
1:
  s_endpgm               // 0x8
