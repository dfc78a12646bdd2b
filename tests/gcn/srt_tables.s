// The shader resource table through two levels: user data s[0:1] point at a
// root table whose dwords 2-3 point at a table of V#s; s_load_dwordx4 reads
// one V# at an immediate offset and one at the byte offset user data s2
// holds, and buffer loads read through them. Root dwords 4-5 are a null
// pointer and 6-7 point into the never-mapped first page: the V#s read
// through them are zeros, and so are the loads through those.
// stage: compute
// array: data 0x11 0x22 0x33 0x44
// array: other 0xA1 0xA2 0xA3 0xA4
// array: leaf @data @data.hi 16 0x27FAC @other @other.hi 16 0x27FAC
// array: root 0x5 0x6 @leaf @leaf.hi 0 0 0x1000 0
// user_data: @root @root.hi 16
// workgroup: 1 1 1
// outputs: v1 v2 v3 v4 s20 s23 s24 s27 s15
// expect: 0x22 0xA4 0 0 0 0 0 0 0x27FAC
  s_mov_b32 vcc_hi, 0x5CA1B00C
  s_load_dwordx2 s[4:5], s[0:1], 0x2
  s_load_dwordx2 s[6:7], s[0:1], 0x4
  s_load_dwordx2 s[8:9], s[0:1], 0x6
  s_waitcnt lgkmcnt(0)
  s_load_dwordx4 s[12:15], s[4:5], 0x0
  s_load_dwordx4 s[16:19], s[4:5], s2
  s_load_dwordx4 s[20:23], s[6:7], 0x0
  s_load_dwordx4 s[24:27], s[8:9], 0x0
  s_waitcnt lgkmcnt(0)
  buffer_load_dword v1, off, s[12:15], 0 offset:4
  buffer_load_dword v2, off, s[16:19], 0 offset:12
  buffer_load_dword v3, off, s[20:23], 0
  buffer_load_dword v4, off, s[24:27], 0
  s_waitcnt vmcnt(0)
  s_endpgm
