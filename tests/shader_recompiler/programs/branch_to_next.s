// An unconditional branch to the next instruction: two blocks in a row.
  s_branch 1f          // 0x0
1:
  s_endpgm             // 0x4
