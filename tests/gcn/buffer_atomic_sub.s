// Buffer subtraction by 64 lanes on one word: with GLC each lane gets the
// word before its own subtraction of 1, so 64 - old is 0..63 in some order,
// and the word ends at 0; without GLC the lanes take their ids from 2021
// (the sum of 0..63 is 2016) and VDATA keeps the lane id; the words after
// either stay as they were.
// stage: compute
// array: cnt+8 64 2021 0xDEADBEEF
// array_expect: cnt 0 5 0xDEADBEEF
// user_data: 0 0 0 0 @cnt @cnt.hi 64 0x27FAC
// workgroup: 64 1 1
// outputs: v1 v2
// permutation: v1
// reference: BufferAtomicSub
  s_mov_b32 vcc_hi, 0x5CA1B0B2
  v_mov_b32 v1, 1
  v_mov_b32 v2, v0
  buffer_atomic_sub v1, off, s[4:7], 0 glc
  buffer_atomic_sub v2, off, s[4:7], 0 offset:4
  s_waitcnt vmcnt(0)
  v_sub_i32 v1, vcc, 64, v1
  s_endpgm
