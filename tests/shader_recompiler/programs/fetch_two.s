// A fetch shader that loads two attributes: a per-vertex one through a V#
// the user data's table holds, with the draw's base vertex added, and a
// per-instance typed one (step rate 0) through a V# in the user data.
  s_load_dwordx4 s[8:11], s[2:3], 0x4
  v_add_i32 v0, vcc, s6, v0
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
  tbuffer_load_format_xy v[8:9], v1, s[12:15], dfmt:10, nfmt:4, 0 idxen offset:8
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]
