// A branch before the start of the code.
  s_nop 0
  s_cbranch_scc0 -3
  s_endpgm
