// s_cbranch_execz over a region no lane runs: the lanes below s0 (none, s0
// is 0) would run it. The skipped region's vector and scalar writes never
// happen; EXEC is whole again afterwards.
// stage: compute
// user_data: 0
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 s6 exec
// expect: 3 7 1
  s_mov_b32 vcc_hi, 0x5CA1A008
  v_mov_b32 v1, 3
  s_mov_b32 s6, 7
  v_cmp_gt_u32 vcc, s0, v0
  s_and_saveexec_b64 s[10:11], vcc
  s_cbranch_execz skip
  v_mov_b32 v1, 0xBAD
  s_mov_b32 s6, 0xBAD
skip:
  s_mov_b64 exec, s[10:11]
  s_endpgm
