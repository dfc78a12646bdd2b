// One texel loaded and stored through the format lowering, from the V#s'
// formats and by the typed instructions' own: the texel-format comparisons
// (texel_format_test.cpp) set both case by case. As it stands, 8_8_8_8 uint
// with the selects x y z w: by the instruction set the loads give the bytes
// 20 40 FF 80 as integers and the stores write them back, the V#'s store at
// byte 0 and the typed one at byte 16.
// stage: compute
// array: in 0x80FF4020 3*0
// array: out 8*0
// array_expect: out 0x80FF4020 3*0 0x80FF4020 3*0
// user_data: @in @in.hi 16 0x54FAC @out @out.hi 32 0x54FAC
// workgroup: 1 1 1
// outputs: v0 v1 v2 v3 v4 v5 v6 v7
// expect: 0x20 0x40 0xFF 0x80 0x20 0x40 0xFF 0x80
  s_mov_b32 vcc_hi, 0x5CA1A0F2
  buffer_load_format_xyzw v[0:3], off, s[0:3], 0
  tbuffer_load_format_xyzw v[4:7], off, s[0:3], dfmt:10, nfmt:4, 0
  s_waitcnt vmcnt(0)
  buffer_store_format_xyzw v[0:3], off, s[4:7], 0
  tbuffer_store_format_xyzw v[4:7], off, s[4:7], dfmt:10, nfmt:4, 0 offset:16
  s_waitcnt vmcnt(0)
  s_endpgm
