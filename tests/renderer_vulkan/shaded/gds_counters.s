// Compute programs of the GDS counter dispatches, each 256-byte aligned and
// followed by its binary-info record. s[0:3] is the V# of the result buffer,
// s4 the value of M0 (the counters' GDS byte base in its upper half), s5
// the group id; each thread of the 64-thread groups stores its slot at
// 4 * (64 * group + thread).

.macro record name, hash
  .p2align 3
\name\()_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((\name\()_end - \name) << 8) | 0x47, 0
  .quad \hash
  .long 0
  .p2align 8
.endm

.macro header name
  .long 0xBEEB03FF, (\name\()_end - \name - 8) / 8
.endm

// The lane's rank among the active lanes is counted high half first, as the
// console's compiler writes it.

// 0x000: the wave appends its active lanes to the counter at byte 16 past
// the base; each lane's slot is the value before plus its rank.
cs_append:
  header cs_append
  s_mov_b32 m0, s4
  ds_append v1 offset:16 gds
  v_mbcnt_hi_u32_b32 v2, exec_hi, 0
  v_mbcnt_lo_u32_b32 v2, exec_lo, v2
  s_waitcnt lgkmcnt(0)
  v_add_i32 v1, vcc, v1, v2
  s_lshl_b32 s6, s5, 6
  v_add_i32 v3, vcc, s6, v0
  v_lshlrev_b32 v3, 2, v3
  buffer_store_dword v1, v3, s[0:3], 0 offen
  s_endpgm
  record cs_append, 0xD001

// 0x100: the wave consumes its active lanes from the counter at byte 16 past
// the base; each lane's slot is the value before, less one, less its rank.
cs_consume:
  header cs_consume
  s_mov_b32 m0, s4
  ds_consume v1 offset:16 gds
  v_mbcnt_hi_u32_b32 v2, exec_hi, 0
  v_mbcnt_lo_u32_b32 v2, exec_lo, v2
  s_waitcnt lgkmcnt(0)
  v_add_i32 v1, vcc, -1, v1
  v_sub_i32 v1, vcc, v1, v2
  s_lshl_b32 s6, s5, 6
  v_add_i32 v3, vcc, s6, v0
  v_lshlrev_b32 v3, 2, v3
  buffer_store_dword v1, v3, s[0:3], 0 offen
  s_endpgm
  record cs_consume, 0xD002
