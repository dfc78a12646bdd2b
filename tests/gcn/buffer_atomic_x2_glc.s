// 64-bit buffer atomics with GLC give the old qword back, low word first;
// 64 lanes on each qword. Every lane adds 0x1_00000001 to a zero qword: it
// gets back k in both halves, k = 0..63 once each, and the qword ends
// 0x40_00000040. Every lane n swaps (n + 1, ~(n + 1)) into (0, ~0): the low
// words given back and the one left (read with an atomic add of zero after a
// barrier) are 0..64 once each, every high word the complement of its low
// word; the lane that got (0, ~0) swaps it back after a second barrier.
// Every lane's reverse subtraction of 0x7_00000007 from 0x5_00000005 gives
// back 0x5_00000005 or 0x2_00000002 (the first counted into word 6: 32
// lanes) and the qword ends 0x5_00000005.
// stage: compute
// array: q+8 0 0 0 0xFFFFFFFF 5 5 0 0
// array_expect: q 64 64 0 0xFFFFFFFF 5 5 32 0
// user_data: 0 0 0 0 @q @q.hi 32 0x27FAC
// workgroup: 64 1 1
// outputs: v2 v3 v6 v7 v10
// permutation: v2 v6
// reference: BufferAtomicX2Glc
  s_mov_b32 vcc_hi, 0x5CA1B0C5
  v_mov_b32 v2, 1
  v_mov_b32 v3, 1
  buffer_atomic_add_x2 v[2:3], off, s[4:7], 0 glc
  v_add_i32 v4, vcc, 1, v0
  v_not_b32 v5, v4
  buffer_atomic_swap_x2 v[4:5], off, s[4:7], 0 offset:8 glc
  v_mov_b32 v8, 7
  v_mov_b32 v9, 7
  .long 0xE1504010, 0x80010800 // buffer_atomic_rsub_x2 v[8:9], off, s[4:7], 0 offset:16 glc
  s_waitcnt vmcnt(0)
  v_xor_b32 v3, v3, v2
  v_xor_b32 v7, v5, v4
  v_cmp_eq_u32 vcc, 5, v8
  v_cndmask_b32_e64 v11, 0, 1, vcc
  buffer_atomic_add v11, off, s[4:7], 0 offset:24
  v_cmp_eq_u32 s[10:11], 2, v8
  s_or_b64 vcc, vcc, s[10:11]
  v_cmp_eq_u32 s[12:13], v8, v9
  s_and_b64 vcc, vcc, s[12:13]
  v_cndmask_b32_e64 v10, 0, 1, vcc
  s_barrier
  v_mov_b32 v12, 0
  v_mov_b32 v13, 0
  buffer_atomic_add_x2 v[12:13], off, s[4:7], 0 offset:8 glc
  s_waitcnt vmcnt(0)
  v_cmp_eq_u32 vcc, 0, v4
  v_cndmask_b32_e64 v6, v4, v12, vcc
  v_subrev_i32 v6, vcc, 1, v6
  s_barrier
  v_cmp_eq_u32 vcc, 0, v4
  s_and_saveexec_b64 s[8:9], vcc
  buffer_atomic_swap_x2 v[4:5], off, s[4:7], 0 offset:8
  s_mov_b64 exec, s[8:9]
  s_waitcnt vmcnt(0)
  s_endpgm
