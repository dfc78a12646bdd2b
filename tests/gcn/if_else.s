// An EXEC-divergent if/else: lanes below s0 take the then side, the others
// the else side, each side skipped by s_cbranch_execz when no lane runs it;
// EXEC is whole again after the join. A lane keeps the value a side it did
// not run would have written.
// stage: compute
// user_data: 20 0x111 0x222
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 v3 exec
// reference: IfElse
  s_mov_b32 vcc_hi, 0x5CA1A004
  v_mov_b32 v1, 7
  v_mov_b32 v3, 0
  v_cmp_gt_u32 vcc, s0, v0
  s_and_saveexec_b64 s[10:11], vcc
  s_cbranch_execz else_side
  v_add_i32 v1, vcc, s1, v0
  v_mov_b32 v3, 1
else_side:
  s_andn2_b64 exec, s[10:11], exec
  s_cbranch_execz join
  v_add_i32 v1, vcc, s2, v0
  v_mov_b32 v3, 2
join:
  s_mov_b64 exec, s[10:11]
  v_add_i32 v2, vcc, v1, v3
  s_endpgm
