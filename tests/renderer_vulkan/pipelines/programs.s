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
