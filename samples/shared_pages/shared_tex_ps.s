// The pixel program of the textured squares: the T# in s[0:7] and the S# in
// s[8:11]; parameter 1 is the texture coordinate; the primitive mask follows
// the twelve user registers.
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr1.x
  v_interp_p2_f32 v2, v1, attr1.x
  v_interp_p1_f32 v3, v0, attr1.y
  v_interp_p2_f32 v3, v1, attr1.y
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
