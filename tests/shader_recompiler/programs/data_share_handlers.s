// Data-share, lane and interpolation instructions, one at a time, for the
// handler tests (data_share_handlers_test.cpp names them by position).
  ds_swizzle_b32 v2, v1 offset:0x041F
  ds_swizzle_b32 v2, v1 offset:0x80AA
  ds_swizzle_b32 v2, v1 offset:0x80E4
  ds_swizzle_b32 v2, v1 offset:0x00E0
  ds_swizzle_b32 v2, v1 offset:0x2C18
  ds_append v3 offset:8
  ds_consume v3
  ds_write_b32 v1, v2 offset:512
  ds_write_b32 v1, v2 offset:4
  ds_write2_b32 v1, v2, v3 offset0:0 offset1:2
  ds_read_b32 v4, v1 offset:512
  ds_min_rtn_i32 v4, v1, v2
  ds_min_i32 v1, v2
  ds_inc_u32 v1, v2
  ds_add_u32 v1, v2 offset:12 gds
  ds_write2st64_b64 v1, v[2:3], v[4:5] offset0:1 offset1:2
  ds_read2_b64 v[4:7], v1 offset0:1 offset1:2
  ds_read_u16 v4, v1
  ds_cmpst_rtn_b64 v[4:5], v1, v[2:3], v[6:7]
  v_interp_p1_f32 v2, v0, attr3.y
  v_interp_p2_f32 v2, v1, attr3.y
  v_interp_mov_f32 v3, p0, attr1.w
  v_interp_mov_f32 v3, p10, attr1.w
  v_interp_p2_f32 v2, v20, attr3.y
  v_interp_mov_f32 v3, p20, attr1.w
  ds_rsub_rtn_u64 v[4:5], v1, v[2:3]
  ds_mskor_b64 v1, v[2:3], v[6:7] offset:8
  ds_wrxchg2st64_rtn_b64 v[8:11], v1, v[2:3], v[6:7] offset0:1 offset1:2
  s_endpgm
