// A loop back to the first instruction: the prologue (EXEC, s0 from the user
// data, the lane's id) runs once, before the first pass, so s0 counts from 5
// up to 9 across the passes. Run again on every pass, it would set s0 back to
// 5 each time and the loop would not end.
// stage: compute
// user_data: 5
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s0 v1 scc
// expect: 9 9 0
start:
  s_mov_b32 vcc_hi, 0x5CA1A0F7
  s_add_u32 s0, s0, 1
  v_mov_b32 v1, s0
  s_cmp_lt_u32 s0, 9
  s_cbranch_scc1 start
  s_endpgm
