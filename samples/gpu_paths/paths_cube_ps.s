// The pixel program of the cube places, coordinates as a game's shader makes
// them: the direction (parameter 0) through v_cubema, v_cubesc, v_cubetc and
// v_cubeid, face coordinates sc / |ma| + 1.5 in 1 to 2, and the face plus 8
// times the cube's index (parameter 1's x) as the third coordinate of an
// arrayed sample. The T# in s[0:7], the S# in s[8:11]; the primitive mask
// follows the twelve user registers.
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_interp_p1_f32 v5, v0, attr1.x
  v_interp_p2_f32 v5, v1, attr1.x
  v_cubema_f32 v6, v2, v3, v4
  v_rcp_f32_e64 v6, |v6|
  v_cubesc_f32 v7, v2, v3, v4
  v_cubetc_f32 v8, v2, v3, v4
  v_cubeid_f32 v9, v2, v3, v4
  v_madak_f32 v7, v7, v6, 0x3fc00000
  v_madak_f32 v8, v8, v6, 0x3fc00000
  v_madmk_f32 v9, v5, 0x41000000, v9
  image_sample v[10:13], v[7:9], s[0:7], s[8:11] dmask:0xf da
  s_waitcnt vmcnt(0)
  exp mrt0 v10, v11, v12, v13 done vm
  s_endpgm
