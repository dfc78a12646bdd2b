// A scope that reaches the end of a block ending in v_cmpx, whose condition
// is not True: the graph cannot split it.
  s_cbranch_scc0 1f                // 0x0
  s_and_saveexec_b64 s[0:1], vcc   // 0x4
  v_cmpx_gt_f32 vcc, v0, v1        // 0x8
1:
  s_endpgm                         // 0xc
