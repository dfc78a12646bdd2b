// An if whose EXEC comes back through s_or_b64 exec, exec, the mask saved
// by the save-exec, as compilers often write the join: lanes below s0 add
// s1, and after the join every lane runs again.
// stage: compute
// user_data: 20 0x111
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 exec
// reference: OrRestore
  s_mov_b32 vcc_hi, 0x0E7C0A11
  v_mov_b32 v1, 7
  v_cmp_gt_u32 vcc, s0, v0
  s_and_saveexec_b64 s[10:11], vcc
  v_add_i32 v1, vcc, s1, v0
  s_or_b64 exec, exec, s[10:11]
  v_add_i32 v2, vcc, v1, 1
  s_endpgm
