// A fetch shader whose scalar load writes past s103 (vcc).
  s_load_dwordx2 vcc, s[2:3], 0x0
  s_setpc_b64 s[0:1]
