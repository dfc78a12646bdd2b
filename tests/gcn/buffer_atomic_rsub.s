// Buffer reverse subtraction by 64 lanes on one word: it starts 5 and every
// lane's BUFFER_ATOMIC_RSUB of 7 with GLC makes it 7 - word, so each lane
// gets back 5 or 2, and after the 64 steps it is 5 again; each lane adds 1
// to the second word when it got 5 and to the third when it got 2 (32 each).
// Without GLC, lane 0 alone makes the fourth word 9 - 0x20 = 0xFFFFFFE9 and
// keeps its VDATA. The assembler has no name for the opcode (52): its two
// words are those of buffer_atomic_sub with the opcode field one higher.
// stage: compute
// array: cnt+8 5 0 0 0x20 0xDEADBEEF
// array_expect: cnt 5 32 32 0xFFFFFFE9 0xDEADBEEF
// user_data: 0 0 0 0 @cnt @cnt.hi 64 0x27FAC
// workgroup: 64 1 1
// outputs: v1 v4
// reference: BufferAtomicRsub
  s_mov_b32 vcc_hi, 0x5CA1B0C1
  v_mov_b32 v1, 7
  .long 0xE0D04000, 0x80010100 // buffer_atomic_rsub v1, off, s[4:7], 0 glc
  s_waitcnt vmcnt(0)
  v_cmp_eq_u32 vcc, 5, v1
  v_cndmask_b32_e64 v2, 0, 1, vcc
  v_cmp_eq_u32 vcc, 2, v1
  v_cndmask_b32_e64 v3, 0, 1, vcc
  buffer_atomic_add v2, off, s[4:7], 0 offset:4
  buffer_atomic_add v3, off, s[4:7], 0 offset:8
  v_or_b32 v1, v2, v3
  v_mov_b32 v4, 9
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  .long 0xE0D0000C, 0x80010400 // buffer_atomic_rsub v4, off, s[4:7], 0 offset:12
  s_mov_b64 exec, s[8:9]
  s_waitcnt vmcnt(0)
  s_endpgm
