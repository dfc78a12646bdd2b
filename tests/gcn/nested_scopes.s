// Nested divergence: an outer scope on bit 0 of the lane and, inside it, an
// inner scope on bit 1; each scope saves EXEC, narrows it and restores it.
// v1 counts the scopes a lane entered, v2 records which inner side ran.
// stage: compute
// user_data: 0
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 exec
// reference: NestedScopes
  s_mov_b32 vcc_hi, 0x5CA1A005
  v_mov_b32 v1, 0
  v_mov_b32 v2, 0
  v_and_b32 v4, 1, v0
  v_and_b32 v5, 2, v0
  v_cmp_ne_u32 vcc, 0, v4
  s_and_saveexec_b64 s[12:13], vcc
  s_cbranch_execz outer_end
  v_add_i32 v1, vcc, 1, v1
  v_cmp_ne_u32 vcc, 0, v5
  s_and_saveexec_b64 s[14:15], vcc
  s_cbranch_execz inner_else
  v_add_i32 v1, vcc, 1, v1
  v_mov_b32 v2, 0xAA
inner_else:
  s_andn2_b64 exec, s[14:15], exec
  v_mov_b32 v2, 0xBB
  s_mov_b64 exec, s[14:15]
outer_end:
  s_mov_b64 exec, s[12:13]
  s_endpgm
