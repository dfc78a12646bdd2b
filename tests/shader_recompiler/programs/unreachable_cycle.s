// 0x8 and 0xc branch to each other and into 0x10; the entry reaches neither,
// and each has a predecessor. 0x10 reads SCC for its branch.
  s_cbranch_scc0 3f    // 0x0
  s_branch 3f          // 0x4
1:
  s_cbranch_scc1 3f    // 0x8
  s_branch 1b          // 0xc
3:
  s_cbranch_scc1 4f    // 0x10
  s_nop 0              // 0x14
4:
  s_endpgm             // 0x18
