// Formatted buffer loads, by the V#'s formats and by the typed instruction's
// own, through the raw lowering. Words of the array: bytes 20 40 FF 80; halves
// 0.5 and 1.0; halves 5 and -5; 0x80000000. By the instruction set: uint
// components are the integers, sscaled their values as floats, 16-bit floats
// widened, 32-bit unorm n / 2^32; a select of 0 or 1 gives 0.0 or 1.0, and the
// alpha select of a one-component format reads red.
// stage: compute
// array: in 0x80FF4020 0x3C003800 0xFFFB0005 0x80000000
// user_data: @in @in.hi 16 0x54FAC @in @in.hi 16 0x53FAC @in @in.hi 16 0x2F22C @in @in.hi 16 0xC23C
// workgroup: 1 1 1
// outputs: v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20 v21 v22 v23 v24 v25 v26 v27 v28 v29
// expect: 0x20 0x40 0xFF 0x80 0x42000000 0x42800000 0xBF800000 0xC3000000 0x3F000000 0x3F800000 0 0x3F800000 0x20 0x20 0 0x3F800000 5 0xFFFFFFFB 0x3F000000 0x3F000000
  s_mov_b32 vcc_hi, 0x5CA1A0F0
  // 8_8_8_8 uint, selects x y z w
  buffer_load_format_xyzw v[10:13], off, s[0:3], 0
  // 8_8_8_8 sscaled
  buffer_load_format_xyzw v[14:17], off, s[4:7], 0
  // 16_16 float at byte 4, selects x y 0 1
  buffer_load_format_xyzw v[18:21], off, s[8:11], 0 offset:4
  // 8 uint, selects x w 0 1
  buffer_load_format_xyzw v[22:25], off, s[12:15], 0
  // typed: 16_16 sint at byte 8, 32 unorm at byte 12, 16 float at byte 4
  tbuffer_load_format_xy v[26:27], off, s[0:3], dfmt:5, nfmt:5, 0 offset:8
  tbuffer_load_format_x v28, off, s[0:3], dfmt:4, nfmt:0, 0 offset:12
  tbuffer_load_format_x v29, off, s[0:3], dfmt:2, nfmt:7, 0 offset:4
  s_waitcnt vmcnt(0)
  s_endpgm
