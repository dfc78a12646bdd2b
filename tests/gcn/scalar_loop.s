// A loop on a scalar counter: s0 rounds, each adding the lane id to v1 and
// s1 to s5; SCC is clear when the loop ends.
// stage: compute
// user_data: 5 0x1001
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 s4 s5 scc
// reference: ScalarLoop
  s_mov_b32 vcc_hi, 0x5CA1A006
  s_mov_b32 s4, s0
  s_mov_b32 s5, 0
  v_mov_b32 v1, 0
loop:
  v_add_i32 v1, vcc, v1, v0
  s_add_u32 s5, s5, s1
  s_sub_u32 s4, s4, 1
  s_cmp_lg_u32 s4, 0
  s_cbranch_scc1 loop
  s_endpgm
