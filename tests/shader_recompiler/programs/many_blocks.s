// 81 blocks: forty skips over one instruction each, then the end.
  .rept 40
  s_cbranch_scc0 1f
  s_nop 0
1:
  .endr
  s_endpgm
