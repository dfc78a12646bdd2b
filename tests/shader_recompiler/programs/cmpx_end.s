// A block cut after a v_cmpx: its condition leads to one block only.
  s_cbranch_scc0 1f             // 0x0
  v_cmpx_lt_f32 vcc, 0, v0      // 0x4
1:
  s_endpgm                      // 0x8
