// A branch to the end of the code, where no block begins.
  s_cbranch_scc0 1f
  s_endpgm
1:
