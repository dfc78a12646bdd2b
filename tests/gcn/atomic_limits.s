// The increments and decrements with a limit, 512 lanes on each word: the
// increment gives 0 from the limit (its data) up, else one more; the
// decrement gives the limit from 0 and from above it, else one less; each
// lane gets the word before its step back. Buffer words (cnt): the increment
// of 0 with limit 10 (it ends at 6, 512 being 46 rounds of 11 and 6), the
// decrement of 3 with limit 10 (8), both once more from 50, above the limit;
// the 64-bit forms from 0xFFFFFFF0 up to the limit 0x1_00000100 (across the
// words, then round from 0) and from 3 down through the limit 0x1_00000000.
// LDS words: ds_inc_rtn_u32 and ds_dec_rtn_u32 with limit 10 from 0 and 3,
// ds_inc_u32 with limit 10 from 0 and ds_dec_u32 with limit 6 from 0, read
// back after a barrier. The old values the lanes got are counted in the
// histograms (hist: twelve words each, values from 11 up in the last) of
// the 32-bit buffer and LDS steps from 0 and 3, and summed for the others
// (cnt words 8 to 13, the 64-bit sums in pairs).
// stage: compute
// array: cnt+8 0 3 50 50 0xFFFFFFF0 0 3 0 0 0 0 0 0 0
// array_reference: cnt AtomicLimitWords
// array: hist 48*0
// array_reference: hist AtomicLimitHistograms
// user_data: 0 0 0 0 @cnt @cnt.hi 64 0x27FAC @hist @hist.hi 192 0x27FAC
// workgroup: 512 1 1
// lds: 512
// outputs: v40 v41 v42 v43
// reference: AtomicLimitLds
  s_mov_b32 vcc_hi, 0x5CA1E204
  s_mov_b32 m0, -1
  v_mov_b32 v30, 1
  v_mov_b32 v31, 0
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[20:21], vcc
  v_mov_b32 v32, 3
  ds_write2_b32 v31, v31, v32 offset0:0 offset1:1
  ds_write2_b32 v31, v31, v31 offset0:2 offset1:3
  s_mov_b64 exec, s[20:21]
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_mov_b32 v1, 10
  buffer_atomic_inc v1, off, s[4:7], 0 glc
  v_mov_b32 v2, 10
  buffer_atomic_dec v2, off, s[4:7], 0 offset:4 glc
  v_mov_b32 v3, 10
  buffer_atomic_inc v3, off, s[4:7], 0 offset:8 glc
  v_mov_b32 v4, 10
  buffer_atomic_dec v4, off, s[4:7], 0 offset:12 glc
  v_mov_b32 v6, 0x100
  v_mov_b32 v7, 1
  buffer_atomic_inc_x2 v[6:7], off, s[4:7], 0 offset:16 glc
  v_mov_b32 v8, 0
  v_mov_b32 v9, 1
  buffer_atomic_dec_x2 v[8:9], off, s[4:7], 0 offset:24 glc
  v_mov_b32 v10, 10
  ds_inc_rtn_u32 v11, v31, v10
  ds_dec_rtn_u32 v12, v31, v10 offset:4
  ds_inc_u32 v31, v10 offset:8
  v_mov_b32 v13, 6
  ds_dec_u32 v31, v13 offset:12
  s_waitcnt vmcnt(0) lgkmcnt(0)
  v_min_u32 v20, 11, v1
  v_lshlrev_b32 v20, 2, v20
  buffer_atomic_add v30, v20, s[8:11], 0 offen
  v_min_u32 v20, 11, v2
  v_lshlrev_b32 v20, 2, v20
  buffer_atomic_add v30, v20, s[8:11], 0 offen offset:48
  v_min_u32 v20, 11, v11
  v_lshlrev_b32 v20, 2, v20
  buffer_atomic_add v30, v20, s[8:11], 0 offen offset:96
  v_min_u32 v20, 11, v12
  v_lshlrev_b32 v20, 2, v20
  buffer_atomic_add v30, v20, s[8:11], 0 offen offset:144
  buffer_atomic_add v3, off, s[4:7], 0 offset:32
  buffer_atomic_add v4, off, s[4:7], 0 offset:36
  buffer_atomic_add_x2 v[6:7], off, s[4:7], 0 offset:40
  buffer_atomic_add_x2 v[8:9], off, s[4:7], 0 offset:48
  s_waitcnt vmcnt(0)
  s_barrier
  ds_read2_b32 v[40:41], v31 offset0:0 offset1:1
  ds_read2_b32 v[42:43], v31 offset0:2 offset1:3
  s_waitcnt lgkmcnt(0)
  s_endpgm
