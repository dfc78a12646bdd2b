// A fetch shader that offsets v2, neither the vertex nor the instance index.
  v_add_i32 v2, vcc, s6, v2
  s_setpc_b64 s[0:1]
