// A loop back to the first instruction, entered again through a block of two
// predecessors: the values the first block reads come from the start and from
// the back edge (an add of its own result was left behind, a module with an
// id 0), and the prologue (EXEC, the user data, the lanes' registers) runs
// once, not on every pass.
start:
  s_add_u32 s0, s0, 1
  s_cbranch_execz join
  s_cbranch_scc0 done
  s_nop 0
done:
  s_endpgm
inner:
  s_nop 0
join:
  s_cbranch_vccz inner
  s_nop 0
  s_branch start
