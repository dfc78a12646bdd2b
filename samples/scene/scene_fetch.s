// The scene's fetch shader: the two corner weights of a vertex (two floats)
// through the first V# of the table at s[2:3], into v[4:5].
  s_load_dwordx4 s[68:71], s[2:3], 0x0
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xy v[4:5], v0, s[68:71], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]
