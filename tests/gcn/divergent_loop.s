// A loop whose trip count differs by lane: lane l runs (l & 3) + 1 rounds.
// Each round narrows EXEC to the lanes that go on; the loop repeats while any
// lane runs (s_cbranch_execnz) and EXEC is restored behind it.
// stage: compute
// user_data: 5
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 exec
// reference: DivergentLoop
  s_mov_b32 vcc_hi, 0x5CA1A007
  v_and_b32 v2, 3, v0
  v_add_i32 v2, vcc, 1, v2
  v_mov_b32 v1, 0
  s_mov_b64 s[10:11], exec
loop:
  v_add_i32 v1, vcc, s0, v1
  v_subrev_i32 v2, vcc, 1, v2
  v_cmp_ne_u32 vcc, 0, v2
  s_and_b64 exec, exec, vcc
  s_cbranch_execnz loop
  s_mov_b64 exec, s[10:11]
  s_endpgm
