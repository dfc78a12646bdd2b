// A branch to 0x194, far past the end of the code.
  s_branch 100
  s_endpgm
