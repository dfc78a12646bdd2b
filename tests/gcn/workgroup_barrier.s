// One workgroup of four waves through the instructions that order work and
// carry no data of their own: s_barrier (at the top and inside a loop on a
// scalar counter, where every wave takes the same path), s_waitcnt,
// s_nop, s_setprio and s_sendmsg with the GS-done message, which a compute
// program may send and which has nothing to do here. The registers around
// them keep their values: v1 sums the lane id over s0 rounds, s5 counts the
// rounds.
// stage: compute
// user_data: 3 0x00000100
// workgroup: 256 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 s4 s5 scc
// reference: WorkgroupBarrier
  s_mov_b32 vcc_hi, 0x5CA1B007
  v_mov_b32 v1, 0
  s_mov_b32 s4, s0
  s_mov_b32 s5, 0
  s_waitcnt vmcnt(0) expcnt(0) lgkmcnt(0)
  s_barrier
  s_setprio 2
  s_nop 3
loop:
  v_add_i32 v1, vcc, v1, v0
  s_waitcnt lgkmcnt(0)
  s_barrier
  s_add_u32 s5, s5, 1
  s_sub_u32 s4, s4, 1
  s_cmp_lg_u32 s4, 0
  s_cbranch_scc1 loop
  s_setprio 0
  v_or_b32 v2, s1, v1
  s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
  s_waitcnt vmcnt(0)
  s_barrier
  s_endpgm
