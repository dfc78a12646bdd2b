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
  s_sethalt 0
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
// 0x800: a pixel program that writes colour targets 0 and 1.
ps_two_targets:
  .long 0xBEEB03FF, (ps_two_targets_end - ps_two_targets - 8) / 8
  v_mov_b32 v0, 1.0
  exp mrt0 v0, v0, v0, v0 vm
  exp mrt1 v0, v0, v0, v0 done vm
  s_endpgm
  .p2align 3
ps_two_targets_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_two_targets_end - ps_two_targets) << 8) | 0x47, 0
  .quad 0x000000000000F502
  .long 0

  .p2align 8
// 0x900: a vertex program that exports user-data register s17 as its
// position: past the 16 user-data registers a stage has.
vs_user_data_17:
  .long 0xBEEB03FF, (vs_user_data_17_end - vs_user_data_17 - 8) / 8
  v_mov_b32 v1, s17
  exp pos0 v1, v1, v1, v1 done
  s_endpgm
  .p2align 3
vs_user_data_17_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_user_data_17_end - vs_user_data_17) << 8) | 0x47, 0
  .quad 0x000000000000E503
  .long 0

  .p2align 8
// 0xA00: a vertex program that reads the buffer whose V# lies in the table
// at s[0:1] by vertex index.
vs_table:
  .long 0xBEEB03FF, (vs_table_end - vs_table - 8) / 8
  s_load_dwordx4 s[4:7], s[0:1], 0x0
  s_waitcnt lgkmcnt(0)
  buffer_load_dword v1, v0, s[4:7], 0 idxen
  s_waitcnt vmcnt(0)
  exp pos0 v1, v1, v1, v1 done
  s_endpgm
  .p2align 3
vs_table_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_table_end - vs_table) << 8) | 0x47, 0
  .quad 0x000000000000E504
  .long 0

  .p2align 8
// 0xB00: a vertex program that calls the fetch shader at s[4:5] and exports
// the first attribute (v[4:7]) as its position.
vs_fetch:
  .long 0xBEEB03FF, (vs_fetch_end - vs_fetch - 8) / 8
  s_swappc_b64 s[0:1], s[4:5]
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  .p2align 3
vs_fetch_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_fetch_end - vs_fetch) << 8) | 0x47, 0
  .quad 0x000000000000E505
  .long 0

  .p2align 8
// 0xC00: a fetch shader of 33 attributes, one float each, all through the
// V# in user data s[8:11]: one more than a vertex stage takes.
fetch_33:
  .irp reg, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128, 132
  buffer_load_format_x v\reg, v0, s[8:11], 0 idxen
  .endr
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]

  .p2align 8
// 0xD00: a fetch shader of 2 attributes through the same V#.
fetch_2:
  buffer_load_format_x v4, v0, s[8:11], 0 idxen
  buffer_load_format_x v8, v0, s[8:11], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]

// Programs that end at once, for the other hardware stages, each under a
// hash of its own.
.macro empty_program name, hash
  .p2align 8
\name:
  .long 0xBEEB03FF, (\name\()_end - \name - 8) / 8
  s_endpgm
  .p2align 3
\name\()_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((\name\()_end - \name) << 8) | 0x47, 0
  .quad \hash
  .long 0
.endm

// 0xF00, 0x1000, 0x1100, 0x1200: export, geometry, hull and local programs.
  empty_program es_empty, 0x000000000000D501
  empty_program gs_empty, 0x000000000000D502
  empty_program hs_empty, 0x000000000000D503
  empty_program ls_empty, 0x000000000000D504

  .p2align 8
// 0x1300: a hull program with its tessellation constants' V# in s[0:3]: one
// patch constant at the output base (word 3).
hs_constants:
  .long 0xBEEB03FF, (hs_constants_end - hs_constants - 8) / 8
  s_buffer_load_dword s8, s[0:3], 0x3
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v2, s8
  v_mov_b32 v3, 1.0
  ds_write_b32 v2, v3
  s_endpgm
  .p2align 3
hs_constants_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((hs_constants_end - hs_constants) << 8) | 0x47, 0
  .quad 0x000000000000D505
  .long 0

  .p2align 8
// 0x1400: a domain program with the same constants: the patch constant as
// its position.
ds_constants:
  .long 0xBEEB03FF, (ds_constants_end - ds_constants - 8) / 8
  s_buffer_load_dword s8, s[0:3], 0x3
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v10, s8
  ds_read_b32 v11, v10
  s_waitcnt lgkmcnt(0)
  exp pos0 v11, v11, v11, v11 done
  s_endpgm
  .p2align 3
ds_constants_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ds_constants_end - ds_constants) << 8) | 0x47, 0
  .quad 0x000000000000D506
  .long 0

  .p2align 8
// 0x1500: a vertex program that exports user-data register s0 as its
// position.
vs_user_data_0:
  .long 0xBEEB03FF, (vs_user_data_0_end - vs_user_data_0 - 8) / 8
  v_mov_b32 v1, s0
  exp pos0 v1, v1, v1, v1 done
  s_endpgm
  .p2align 3
vs_user_data_0_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_user_data_0_end - vs_user_data_0) << 8) | 0x47, 0
  .quad 0x000000000000E506
  .long 0

  .p2align 8
// 0x1600: a pixel program that writes user-data registers s0 to s3 to
// colour target 0.
ps_user_data:
  .long 0xBEEB03FF, (ps_user_data_end - ps_user_data - 8) / 8
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  .p2align 3
ps_user_data_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_user_data_end - ps_user_data) << 8) | 0x47, 0
  .quad 0x000000000000F503
  .long 0

  .p2align 8
// 0x1700 and 0x1800: a vertex program and a fragment program that each read eight buffers and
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
  .quad 0x000000000000E507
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
  .quad 0x000000000000F504
  .long 0
