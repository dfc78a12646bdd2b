// s_setpc_b64 whose offset is a register: not a pattern the graph resolves.
  s_getpc_b64 s[4:5]
  s_add_u32 s4, s4, s6
  s_addc_u32 s5, s5, 0
  s_setpc_b64 s[4:5]
  s_endpgm
