// 0x4 has no predecessor and goes; 0x8, reached only from it, stays and
// follows the end of the program.
  s_endpgm             // 0x0
  s_branch 1f          // 0x4
1:
  s_endpgm             // 0x8
