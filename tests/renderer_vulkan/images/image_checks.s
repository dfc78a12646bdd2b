// Compute programs of the image checks, one in each 512-byte slot (the
// tests name them by slot). Every program reads its T# at s[0:7] and, where
// it samples, its S# at s[8:11]; v0 is the lane's index in the workgroup.
// The results stay in VGPRs, which the test harness stores after the program.

.macro slot n
  .org \n * 0x200
.endm

// 0: a 1D load at x = lane & 15.
slot 0
  v_and_b32 v1, 15, v0
  image_load v[4:7], v1, s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 1: a 1D array load with DA, x = lane & 15, layer = lane >> 4.
slot 1
  v_and_b32 v1, 15, v0
  v_lshrrev_b32 v2, 4, v0
  image_load v[4:7], v[1:2], s[0:7] dmask:0xf unorm da
  s_waitcnt vmcnt(0)
  s_endpgm

// 2: the same array read without DA: x only.
slot 2
  v_and_b32 v1, 15, v0
  v_lshrrev_b32 v2, 4, v0
  image_load v[4:7], v1, s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 3: a 2D load at (lane & 7, lane >> 3).
slot 3
  v_and_b32 v1, 7, v0
  v_lshrrev_b32 v2, 3, v0
  image_load v[4:7], v[1:2], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 4: a load of three coordinates (x, y, layer or z) = (lane & 3,
// (lane >> 2) & 3, lane >> 4) with DA: 2D arrays and cubes.
slot 4
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_lshrrev_b32 v3, 4, v0
  image_load v[4:7], v[1:3], s[0:7] dmask:0xf unorm da
  s_waitcnt vmcnt(0)
  s_endpgm

// 5: the same coordinates without DA (a 2D array read as its first layer).
slot 5
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_lshrrev_b32 v3, 4, v0
  image_load v[4:7], v[1:2], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 6: the three coordinates without DA: a 3D load.
slot 6
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_lshrrev_b32 v3, 4, v0
  image_load v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 7: the red channel of sample lane >> 4 at (lane & 3, (lane >> 2) & 3) of
// a multisampled image.
slot 7
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_lshrrev_b32 v3, 4, v0
  image_load v4, v[1:3], s[0:7] dmask:0x1 unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 8: a load with a level: (lane & 1, (lane >> 1) & 1) at level
// min((lane >> 2) & 3, 2).
slot 8
  v_and_b32 v1, 1, v0
  v_bfe_u32 v2, v0, 1, 1
  v_bfe_u32 v3, v0, 2, 2
  v_min_u32 v3, 2, v3
  image_load_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  s_endpgm

// 9: the same on a 2D array with DA, layer (lane >> 4) & 1.
slot 9
  v_and_b32 v1, 1, v0
  v_bfe_u32 v2, v0, 1, 1
  v_bfe_u32 v3, v0, 4, 1
  v_bfe_u32 v4, v0, 2, 2
  v_min_u32 v4, 2, v4
  image_load_mip v[4:7], v[1:4], s[0:7] dmask:0xf unorm da
  s_waitcnt vmcnt(0)
  s_endpgm

// 10: a store of (lane, lane + 0x100, lane + 0x200, lane + 0x300) at
// (lane & 7, lane >> 3).
slot 10
  v_and_b32 v1, 7, v0
  v_lshrrev_b32 v2, 3, v0
  v_mov_b32 v4, v0
  v_add_i32 v5, vcc, 0x100, v0
  v_add_i32 v6, vcc, 0x200, v0
  v_add_i32 v7, vcc, 0x300, v0
  image_store v[4:7], v[1:2], s[0:7] dmask:0xf unorm glc
  s_endpgm

// 11: a store of DMASK 0b0101: (lane + 1, -, lane + 2, -) at (lane & 7, lane >> 3).
slot 11
  v_and_b32 v1, 7, v0
  v_lshrrev_b32 v2, 3, v0
  v_add_i32 v4, vcc, 1, v0
  v_add_i32 v5, vcc, 2, v0
  image_store v[4:5], v[1:2], s[0:7] dmask:0x5 unorm
  s_endpgm

// 12: a store with a level computed at run time (s12, the same in every
// lane): 4 * level + lane + 1 at (lane & 1, (lane >> 1) & 1), four lanes.
slot 12
  v_and_b32 v1, 1, v0
  v_bfe_u32 v2, v0, 1, 1
  v_mov_b32 v3, s12
  v_lshlrev_b32 v4, 2, v3
  v_add_i32 v4, vcc, v4, v0
  v_add_i32 v4, vcc, 1, v4
  v_mov_b32 v5, v4
  v_mov_b32 v6, v4
  v_mov_b32 v7, v4
  image_store_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_endpgm

// 13: a store to the constant level 1: lane + 1 at (lane & 3, lane >> 2).
slot 13
  v_and_b32 v1, 3, v0
  v_lshrrev_b32 v2, 2, v0
  v_mov_b32 v3, 1
  v_add_i32 v4, vcc, 1, v0
  v_mov_b32 v5, v4
  v_mov_b32 v6, v4
  v_mov_b32 v7, v4
  image_store_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_endpgm

// 14-19: 32-bit atomics at (lane & 3, 0) with the data lane - 32; without
// GLC the data register keeps its value.
.macro atomic n, op
slot \n
  v_and_b32 v1, 3, v0
  v_mov_b32 v2, 0
  v_subrev_i32 v4, vcc, 32, v0
  \op v4, v[1:2], s[0:7] dmask:0x1 unorm
  s_waitcnt vmcnt(0)
  s_endpgm
.endm
atomic 14, image_atomic_add
atomic 15, image_atomic_smin
atomic 16, image_atomic_smax
atomic 17, image_atomic_umin
atomic 18, image_atomic_umax

// 19: an add of 1 with GLC: the old values come back.
slot 19
  v_and_b32 v1, 3, v0
  v_mov_b32 v2, 0
  v_mov_b32 v4, 1
  image_atomic_add v4, v[1:2], s[0:7] dmask:0x1 unorm glc
  s_waitcnt vmcnt(0)
  s_endpgm

// 20: CMPSWAP at (lane, 0) of lane + 100 where the compare value s12 + lane
// is right in the even lanes; the old value comes back.
slot 20
  v_mov_b32 v1, v0
  v_mov_b32 v2, 0
  v_add_i32 v4, vcc, 100, v0
  v_and_b32 v3, 1, v0
  v_add_i32 v5, vcc, s12, v0
  v_add_i32 v5, vcc, v5, v3
  image_atomic_cmpswap v[4:5], v[1:2], s[0:7] dmask:0x3 unorm glc
  s_waitcnt vmcnt(0)
  s_endpgm

// 21: SWAP of lane + 100 at (lane, 0) of layer 2 with DA; the old value
// comes back.
slot 21
  v_mov_b32 v1, v0
  v_mov_b32 v2, 0
  v_mov_b32 v3, 2
  v_add_i32 v4, vcc, 100, v0
  image_atomic_swap v4, v[1:3], s[0:7] dmask:0x1 unorm glc da
  s_waitcnt vmcnt(0)
  s_endpgm

// 22-23: float min and max of (lane - 32) / 4 at (lane & 3, 0).
.macro atomic_float n, op
slot \n
  v_and_b32 v1, 3, v0
  v_mov_b32 v2, 0
  v_subrev_i32 v4, vcc, 32, v0
  v_cvt_f32_i32 v4, v4
  v_mul_f32 v4, 0.25, v4
  \op v4, v[1:2], s[0:7] dmask:0x1 unorm
  s_waitcnt vmcnt(0)
  s_endpgm
.endm
atomic_float 22, image_atomic_fmin
atomic_float 23, image_atomic_fmax

// 24: the size and level count at level s12, and the level count alone
// (DMASK 0b1000) in v8.
slot 24
  v_mov_b32 v1, s12
  image_get_resinfo v[4:7], v1, s[0:7] dmask:0xf
  image_get_resinfo v8, v1, s[0:7] dmask:0x8
  s_waitcnt vmcnt(0)
  s_endpgm

// 25-30: samples at the coordinate (s, t) = ((lane & 7) + 0.3) / 8,
// ((lane >> 3) + 0.6) / 8) and the level (lane & 3) * 0.5 - 0.25 where a form
// takes one: L, LZ, D with the derivatives (s13, 0) and (0, s13), L with the
// offsets 0x3F3F, and C_LZ with the reference s12 (in w: DMASK 0xf); the
// texel results in v[4:7].
.macro coordinates
  v_and_b32 v20, 7, v0
  v_lshrrev_b32 v21, 3, v0
  v_cvt_f32_u32 v20, v20
  v_cvt_f32_u32 v21, v21
  v_add_f32 v20, 0x3e99999a, v20
  v_add_f32 v21, 0x3f19999a, v21
  v_mul_f32 v20, 0.125, v20
  v_mul_f32 v21, 0.125, v21
  v_and_b32 v22, 3, v0
  v_cvt_f32_u32 v22, v22
  v_mul_f32 v22, 0.5, v22
  v_add_f32 v22, 0xbe800000, v22
.endm
slot 25
  coordinates
  image_sample_l v[4:7], v[20:22], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
slot 26
  coordinates
  image_sample_lz v[4:7], v[20:21], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
slot 27
  coordinates
  v_mov_b32 v16, s13
  v_mov_b32 v17, 0
  v_mov_b32 v18, 0
  v_mov_b32 v19, s13
  image_sample_d v[4:7], v[16:21], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
slot 28
  coordinates
  v_mov_b32 v19, 0x3F3F
  image_sample_l_o v[4:7], v[19:22], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
slot 29
  coordinates
  v_mov_b32 v19, s12
  image_sample_c_lz v[4:7], v[19:21], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
// 30: LZ at the unnormalized coordinate (16, 8) from s[12:13].
slot 30
  v_mov_b32 v20, s12
  v_mov_b32 v21, s13
  image_sample_lz v[4:7], v[20:21], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
// 31: C_D_O: the offsets 0x3F3F, the reference s12, the derivatives (s13,
// 0) and (0, s13), then the coordinate: eight registers of the twelve the
// form reads.
slot 31
  coordinates
  v_mov_b32 v14, 0x3F3F
  v_mov_b32 v15, s12
  v_mov_b32 v16, s13
  v_mov_b32 v17, 0
  v_mov_b32 v18, 0
  v_mov_b32 v19, s13
  image_sample_c_d_o v[4:7], v[14:21], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  s_endpgm
// 32: a cube face sampled as the compiler addresses it: the direction
// ((lane & 3) - 1.5, (((lane >> 2) & 3) - 1.5) * 0.7, ((lane >> 4) - 1.5) *
// 0.45) through V_CUBEMA, V_CUBESC, V_CUBETC and V_CUBEID to face
// coordinates in 1.0 to 2.0 and the face, sampled at level 0 with DA.
slot 32
  v_and_b32 v1, 3, v0
  v_bfe_u32 v2, v0, 2, 2
  v_lshrrev_b32 v3, 4, v0
  v_cvt_f32_u32 v1, v1
  v_cvt_f32_u32 v2, v2
  v_cvt_f32_u32 v3, v3
  v_add_f32 v1, 0xbfc00000, v1
  v_add_f32 v2, 0xbfc00000, v2
  v_add_f32 v3, 0xbfc00000, v3
  v_mul_f32 v2, 0x3f333333, v2
  v_mul_f32 v3, 0x3ee66666, v3
  v_cubema_f32 v13, v1, v2, v3
  v_rcp_f32_e64 v13, |v13|
  v_cubesc_f32 v10, v1, v2, v3
  v_cubetc_f32 v11, v1, v2, v3
  v_cubeid_f32 v12, v1, v2, v3
  v_mul_f32 v10, v10, v13
  v_mul_f32 v11, v11, v13
  v_add_f32 v10, 0x3fc00000, v10
  v_add_f32 v11, 0x3fc00000, v11
  image_sample_lz v[4:7], v[10:12], s[0:7], s[8:11] dmask:0xf da
  s_waitcnt vmcnt(0)
  s_endpgm
// 33: LZ at the coordinate s[12:13] (the same in every lane).
slot 33
  v_mov_b32 v20, s12
  v_mov_b32 v21, s13
  image_sample_lz v4, v[20:21], s[0:7], s[8:11] dmask:0x1
  s_waitcnt vmcnt(0)
  s_endpgm
// 34: a load with the level s12 and a store of it plus 1 to the same place
// of the same image.
slot 34
  v_and_b32 v1, 1, v0
  v_bfe_u32 v2, v0, 1, 1
  v_mov_b32 v3, s12
  image_load_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  v_add_i32 v4, vcc, 1, v4
  image_store_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_endpgm
// 35: the same directions for lane & 63 in cube lane >> 6 of a cube
// array: the face id plus 8 * the cube in the third address register.
slot 35
  v_and_b32 v14, 63, v0
  v_lshrrev_b32 v15, 6, v0
  v_and_b32 v1, 3, v14
  v_bfe_u32 v2, v14, 2, 2
  v_lshrrev_b32 v3, 4, v14
  v_cvt_f32_u32 v1, v1
  v_cvt_f32_u32 v2, v2
  v_cvt_f32_u32 v3, v3
  v_cvt_f32_u32 v15, v15
  v_add_f32 v1, 0xbfc00000, v1
  v_add_f32 v2, 0xbfc00000, v2
  v_add_f32 v3, 0xbfc00000, v3
  v_mul_f32 v2, 0x3f333333, v2
  v_mul_f32 v3, 0x3ee66666, v3
  v_cubema_f32 v13, v1, v2, v3
  v_rcp_f32_e64 v13, |v13|
  v_cubesc_f32 v10, v1, v2, v3
  v_cubetc_f32 v11, v1, v2, v3
  v_cubeid_f32 v12, v1, v2, v3
  v_mul_f32 v10, v10, v13
  v_mul_f32 v11, v11, v13
  v_add_f32 v10, 0x3fc00000, v10
  v_add_f32 v11, 0x3fc00000, v11
  v_mul_f32 v15, 0x41000000, v15
  v_add_f32 v12, v12, v15
  image_sample_lz v[4:7], v[10:12], s[0:7], s[8:11] dmask:0xf da
  s_waitcnt vmcnt(0)
  s_endpgm
// 36: the subtraction, as the atomics of 14-18.
atomic 36, image_atomic_sub
// 37: a store whose level differs per lane: level lane & 3, texel
// ((lane >> 2) & 1, lane >> 3), value lane + 1, sixteen lanes.
slot 37
  v_bfe_u32 v1, v0, 2, 1
  v_lshrrev_b32 v2, 3, v0
  v_and_b32 v3, 3, v0
  v_add_i32 v4, vcc, 1, v0
  v_mov_b32 v5, v4
  v_mov_b32 v6, v4
  v_mov_b32 v7, v4
  image_store_mip v[4:7], v[1:3], s[0:7] dmask:0xf unorm
  s_endpgm
// 38-39: INC and DEC with GLC at (lane & 3, 0), their data the limit s12:
// the old values come back.
.macro atomic_limit n, op
slot \n
  v_and_b32 v1, 3, v0
  v_mov_b32 v2, 0
  v_mov_b32 v4, s12
  \op v4, v[1:2], s[0:7] dmask:0x1 unorm glc
  s_waitcnt vmcnt(0)
  s_endpgm
.endm
atomic_limit 38, image_atomic_inc
atomic_limit 39, image_atomic_dec
slot 40
  s_endpgm
