// The vertex program of the sample's squares: the vertex index plus the base
// vertex in s4, the vertex buffer's V# in s[0:3]. Each vertex is eight
// floats: x y u v r g b and one unused. The colour goes out as parameter 0
// and the texture coordinate as parameter 1.
  v_add_i32_e32 v0, vcc, s4, v0
  v_lshlrev_b32_e32 v1, 5, v0
  buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
  buffer_load_dwordx4 v[6:9], v1, s[0:3], 0 offen offset:16
  s_waitcnt vmcnt(0)
  v_mov_b32_e32 v10, 0
  v_mov_b32_e32 v11, 1.0
  exp pos0 v2, v3, v10, v11 done
  exp param0 v6, v7, v8, v11
  exp param1 v4, v5, v10, v11
  s_endpgm
