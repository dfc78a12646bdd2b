// Guest programs of the pipeline tests, each followed by its binary-info
// record ("OrbShdr", the code length in bytes shifted left by 8 at byte 8,
// the program hash at byte 16) and 256-byte aligned. Word 1 of the first move
// points at the record: its dword index is 2 * word 1 + 2.

// A compute program that ends at once (the translator has no buffer stores
// yet, so binding is checked on layouts of their own).
cs_store:
  .long 0xBEEB03FF, (cs_store_end - cs_store - 8) / 8
  v_mov_b32 v1, 0x1234
  s_endpgm
  .p2align 3
cs_store_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_store_end - cs_store) << 8) | 0x47, 0
  .quad 0x00000000000C5701
  .long 0

  .p2align 8
// The same code under another hash: a program of its own.
cs_store_copy:
  .long 0xBEEB03FF, (cs_store_copy_end - cs_store_copy - 8) / 8
  v_mov_b32 v1, 0x1234
  s_endpgm
  .p2align 3
cs_store_copy_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_store_copy_end - cs_store_copy) << 8) | 0x47, 0
  .quad 0x00000000000C5702
  .long 0

  .p2align 8
// Code the translator refuses.
cs_refused:
  .long 0xBEEB03FF, (cs_refused_end - cs_refused - 8) / 8
  s_orn2_b32 s0, s1, s2
  s_endpgm
  .p2align 3
cs_refused_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_refused_end - cs_refused) << 8) | 0x47, 0
  .quad 0x00000000000BAD01
  .long 0

  .p2align 8
// A vertex program and a fragment program that do nothing.
vs_empty:
  .long 0xBEEB03FF, (vs_empty_end - vs_empty - 8) / 8
  s_endpgm
  .p2align 3
vs_empty_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_empty_end - vs_empty) << 8) | 0x47, 0
  .quad 0x000000000000E501
  .long 0

  .p2align 8
ps_empty:
  .long 0xBEEB03FF, (ps_empty_end - ps_empty - 8) / 8
  s_endpgm
  .p2align 3
ps_empty_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_empty_end - ps_empty) << 8) | 0x47, 0
  .quad 0x000000000000F501
  .long 0

  .p2align 8
// A compute program that stores 0x1234 through the buffer of user data 0-3.
cs_buffer:
  .long 0xBEEB03FF, (cs_buffer_end - cs_buffer - 8) / 8
  v_mov_b32 v1, 0x1234
  buffer_store_dword v1, off, s[0:3], 0
  s_endpgm
  .p2align 3
cs_buffer_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_buffer_end - cs_buffer) << 8) | 0x47, 0
  .quad 0x00000000000C5703
  .long 0

  .p2align 8
// A vertex program that reads the buffer of user data 0-3 by vertex index.
vs_buffer:
  .long 0xBEEB03FF, (vs_buffer_end - vs_buffer - 8) / 8
  buffer_load_dword v1, v0, s[0:3], 0 idxen
  s_waitcnt vmcnt(0)
  s_endpgm
  .p2align 3
vs_buffer_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_buffer_end - vs_buffer) << 8) | 0x47, 0
  .quad 0x000000000000E502
  .long 0


  .p2align 8
// The copy shader the HLE recognises (its hash): reads its copy table through
// user data 0-3 and its source through 4-7, writes its destination through
// 8-11. The HLE carries it out; the code itself is never dispatched.
cs_copy:
  .long 0xBEEB03FF, (cs_copy_end - cs_copy - 8) / 8
  v_mov_b32 v1, 0
  buffer_load_dword v2, v1, s[0:3], 0 offen
  buffer_load_dword v3, v1, s[4:7], 0 offen
  s_waitcnt vmcnt(0)
  buffer_store_dword v3, v1, s[8:11], 0 offen
  s_endpgm
  .p2align 3
cs_copy_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_copy_end - cs_copy) << 8) | 0x47, 0
  .quad 0x00000000FEFEBF9F
  .long 0

  .p2align 8
// A vertex program and a fragment program that each read eight buffers and
// eight images through the table that user data 0-1 points at: the V#s in
// its first 32 words, the T#s in the 64 after them. The vertex program reads
// its buffers by vertex index, the fragment program at index 0; both load
// texel (0, 0) of every image.
vs_resources:
  .long 0xBEEB03FF, (vs_resources_end - vs_resources - 8) / 8
  s_load_dwordx4 s[4:7], s[0:1], 0x0
  s_load_dwordx4 s[8:11], s[0:1], 0x4
  s_load_dwordx4 s[12:15], s[0:1], 0x8
  s_load_dwordx4 s[16:19], s[0:1], 0xc
  s_load_dwordx4 s[20:23], s[0:1], 0x10
  s_load_dwordx4 s[24:27], s[0:1], 0x14
  s_load_dwordx4 s[28:31], s[0:1], 0x18
  s_load_dwordx4 s[32:35], s[0:1], 0x1c
  s_load_dwordx8 s[36:43], s[0:1], 0x20
  s_load_dwordx8 s[44:51], s[0:1], 0x28
  s_load_dwordx8 s[52:59], s[0:1], 0x30
  s_load_dwordx8 s[60:67], s[0:1], 0x38
  s_load_dwordx8 s[68:75], s[0:1], 0x40
  s_load_dwordx8 s[76:83], s[0:1], 0x48
  s_load_dwordx8 s[84:91], s[0:1], 0x50
  s_load_dwordx8 s[92:99], s[0:1], 0x58
  v_mov_b32 v20, 0
  v_mov_b32 v21, 0
  s_waitcnt lgkmcnt(0)
  buffer_load_dword v1, v0, s[4:7], 0 idxen
  buffer_load_dword v2, v0, s[8:11], 0 idxen
  buffer_load_dword v3, v0, s[12:15], 0 idxen
  buffer_load_dword v4, v0, s[16:19], 0 idxen
  buffer_load_dword v5, v0, s[20:23], 0 idxen
  buffer_load_dword v6, v0, s[24:27], 0 idxen
  buffer_load_dword v7, v0, s[28:31], 0 idxen
  buffer_load_dword v8, v0, s[32:35], 0 idxen
  image_load v[24:27], v[20:21], s[36:43] dmask:0xf unorm
  image_load v[28:31], v[20:21], s[44:51] dmask:0xf unorm
  image_load v[32:35], v[20:21], s[52:59] dmask:0xf unorm
  image_load v[36:39], v[20:21], s[60:67] dmask:0xf unorm
  image_load v[40:43], v[20:21], s[68:75] dmask:0xf unorm
  image_load v[44:47], v[20:21], s[76:83] dmask:0xf unorm
  image_load v[48:51], v[20:21], s[84:91] dmask:0xf unorm
  image_load v[52:55], v[20:21], s[92:99] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm
  .p2align 3
vs_resources_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_resources_end - vs_resources) << 8) | 0x47, 0
  .quad 0x000000000000E503
  .long 0

  .p2align 8
ps_resources:
  .long 0xBEEB03FF, (ps_resources_end - ps_resources - 8) / 8
  s_load_dwordx4 s[4:7], s[0:1], 0x0
  s_load_dwordx4 s[8:11], s[0:1], 0x4
  s_load_dwordx4 s[12:15], s[0:1], 0x8
  s_load_dwordx4 s[16:19], s[0:1], 0xc
  s_load_dwordx4 s[20:23], s[0:1], 0x10
  s_load_dwordx4 s[24:27], s[0:1], 0x14
  s_load_dwordx4 s[28:31], s[0:1], 0x18
  s_load_dwordx4 s[32:35], s[0:1], 0x1c
  s_load_dwordx8 s[36:43], s[0:1], 0x20
  s_load_dwordx8 s[44:51], s[0:1], 0x28
  s_load_dwordx8 s[52:59], s[0:1], 0x30
  s_load_dwordx8 s[60:67], s[0:1], 0x38
  s_load_dwordx8 s[68:75], s[0:1], 0x40
  s_load_dwordx8 s[76:83], s[0:1], 0x48
  s_load_dwordx8 s[84:91], s[0:1], 0x50
  s_load_dwordx8 s[92:99], s[0:1], 0x58
  v_mov_b32 v20, 0
  v_mov_b32 v21, 0
  s_waitcnt lgkmcnt(0)
  buffer_load_dword v1, v20, s[4:7], 0 idxen
  buffer_load_dword v2, v20, s[8:11], 0 idxen
  buffer_load_dword v3, v20, s[12:15], 0 idxen
  buffer_load_dword v4, v20, s[16:19], 0 idxen
  buffer_load_dword v5, v20, s[20:23], 0 idxen
  buffer_load_dword v6, v20, s[24:27], 0 idxen
  buffer_load_dword v7, v20, s[28:31], 0 idxen
  buffer_load_dword v8, v20, s[32:35], 0 idxen
  image_load v[24:27], v[20:21], s[36:43] dmask:0xf unorm
  image_load v[28:31], v[20:21], s[44:51] dmask:0xf unorm
  image_load v[32:35], v[20:21], s[52:59] dmask:0xf unorm
  image_load v[36:39], v[20:21], s[60:67] dmask:0xf unorm
  image_load v[40:43], v[20:21], s[68:75] dmask:0xf unorm
  image_load v[44:47], v[20:21], s[76:83] dmask:0xf unorm
  image_load v[48:51], v[20:21], s[84:91] dmask:0xf unorm
  image_load v[52:55], v[20:21], s[92:99] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm
  .p2align 3
ps_resources_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_resources_end - ps_resources) << 8) | 0x47, 0
  .quad 0x000000000000F503
  .long 0
