// The class comparisons on doubles and the EXEC-writing class forms:
// v_cmp_class_f64 of x = table[l & 15] (signed zeros, infinities, quiet and
// signalling NaNs, normals, denormals of either sign and the largest and
// smallest of each kind) against each single class bit, every bit, a mixed
// mask and none, with the mask in a register and as an inline constant
// source of the VOP3 form; v_cmpx_class_f32 and v_cmpx_class_f64 narrowing
// EXEC for one write each.
// stage: compute
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36 v37 v38 v39 v40 v41 v42 v43 v44
// reference: VectorCompareClass
  s_mov_b32 vcc_hi, 0x5CA1B0A9
  v_and_b32 v5, 15, v0
  v_mov_b32 v6, 0
  v_cmp_eq_u32 vcc, 0, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 1, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 2, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 3, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 4, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 5, v5
  v_mov_b32 v10, 0x1
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 6, v5
  v_mov_b32 v10, 0x5
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 7, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 8, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 9, v5
  v_mov_b32 v10, 0x1
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 10, v5
  v_mov_b32 v10, 0x1
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 11, v5
  v_mov_b32 v10, 0xffffffff
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 12, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 13, v5
  v_mov_b32 v10, 0xffffffff
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 14, v5
  v_mov_b32 v10, 0xffffffff
  v_cndmask_b32 v6, v6, v10, vcc
  v_cmp_eq_u32 vcc, 15, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v6, v6, v10, vcc
  v_mov_b32 v7, 0
  v_cmp_eq_u32 vcc, 0, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 1, v5
  v_mov_b32 v10, 0x80000000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 2, v5
  v_mov_b32 v10, 0x7ff00000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 3, v5
  v_mov_b32 v10, 0xfff00000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 4, v5
  v_mov_b32 v10, 0x7ff80000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 5, v5
  v_mov_b32 v10, 0x7ff00000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 6, v5
  v_mov_b32 v10, 0xfff80000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 7, v5
  v_mov_b32 v10, 0x3ff00000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 8, v5
  v_mov_b32 v10, 0xc0040000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 9, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 10, v5
  v_mov_b32 v10, 0x80000000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 11, v5
  v_mov_b32 v10, 0xfffff
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 12, v5
  v_mov_b32 v10, 0x100000
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 13, v5
  v_mov_b32 v10, 0xffefffff
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 14, v5
  v_mov_b32 v10, 0x7ff7ffff
  v_cndmask_b32 v7, v7, v10, vcc
  v_cmp_eq_u32 vcc, 15, v5
  v_mov_b32 v10, 0x80080000
  v_cndmask_b32 v7, v7, v10, vcc
  v_mov_b32 v3, 0
  v_cmp_eq_u32 vcc, 0, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 1, v5
  v_mov_b32 v10, 0x80000000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 2, v5
  v_mov_b32 v10, 0x7f800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 3, v5
  v_mov_b32 v10, 0xff800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 4, v5
  v_mov_b32 v10, 0x7fc00000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 5, v5
  v_mov_b32 v10, 0x7f800001
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 6, v5
  v_mov_b32 v10, 0xffc00005
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 7, v5
  v_mov_b32 v10, 0x3f800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 8, v5
  v_mov_b32 v10, 0xc0200000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 9, v5
  v_mov_b32 v10, 0x800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 10, v5
  v_mov_b32 v10, 0x80800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 11, v5
  v_mov_b32 v10, 0x7f7fffff
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 12, v5
  v_mov_b32 v10, 0xff7fffff
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 13, v5
  v_mov_b32 v10, 0x7fbfffff
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 14, v5
  v_mov_b32 v10, 0x40490fdb
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 15, v5
  v_mov_b32 v10, 0xbf000000
  v_cndmask_b32 v3, v3, v10, vcc
  v_mov_b32 v12, 0x1
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v20, 0, 1, vcc
  v_mov_b32 v12, 0x2
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v21, 0, 1, vcc
  v_mov_b32 v12, 0x4
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v22, 0, 1, vcc
  v_mov_b32 v12, 0x8
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v23, 0, 1, vcc
  v_mov_b32 v12, 0x10
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v24, 0, 1, vcc
  v_mov_b32 v12, 0x20
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v25, 0, 1, vcc
  v_mov_b32 v12, 0x40
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v26, 0, 1, vcc
  v_mov_b32 v12, 0x80
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v27, 0, 1, vcc
  v_mov_b32 v12, 0x100
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v28, 0, 1, vcc
  v_mov_b32 v12, 0x200
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v29, 0, 1, vcc
  v_mov_b32 v12, 0x3ff
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v30, 0, 1, vcc
  v_mov_b32 v12, 0xa5
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v31, 0, 1, vcc
  v_mov_b32 v12, 0x0
  v_cmp_class_f64 vcc, v[6:7], v12
  v_cndmask_b32 v32, 0, 1, vcc
  v_cmp_class_f64_e64 s[20:21], v[6:7], 0x3
  v_cndmask_b32_e64 v33, 0, 1, s[20:21]
  v_cmp_class_f64_e64 s[20:21], v[6:7], 0x40
  v_cndmask_b32_e64 v34, 0, 1, s[20:21]
  v_mov_b32 v35, 0
  v_mov_b32 v12, 0x1
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v35, 1
  s_mov_b64 exec, -1
  v_mov_b32 v36, 0
  v_mov_b32 v12, 0x2
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v36, 1
  s_mov_b64 exec, -1
  v_mov_b32 v37, 0
  v_mov_b32 v12, 0x3
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v37, 1
  s_mov_b64 exec, -1
  v_mov_b32 v38, 0
  v_mov_b32 v12, 0x204
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v38, 1
  s_mov_b64 exec, -1
  v_mov_b32 v39, 0
  v_mov_b32 v12, 0x60
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v39, 1
  s_mov_b64 exec, -1
  v_mov_b32 v40, 0
  v_mov_b32 v12, 0x108
  v_cmpx_class_f32 vcc, v3, v12
  v_mov_b32 v40, 1
  s_mov_b64 exec, -1
  v_mov_b32 v41, 0
  v_mov_b32 v12, 0x3
  v_cmpx_class_f64 vcc, v[6:7], v12
  v_mov_b32 v41, 1
  s_mov_b64 exec, -1
  v_mov_b32 v42, 0
  v_mov_b32 v12, 0x204
  v_cmpx_class_f64 vcc, v[6:7], v12
  v_mov_b32 v42, 1
  s_mov_b64 exec, -1
  v_mov_b32 v43, 0
  v_mov_b32 v12, 0x90
  v_cmpx_class_f64 vcc, v[6:7], v12
  v_mov_b32 v43, 1
  s_mov_b64 exec, -1
  v_mov_b32 v44, 0
  v_mov_b32 v12, 0x3ff
  v_cmpx_class_f64 vcc, v[6:7], v12
  v_mov_b32 v44, 1
  s_mov_b64 exec, -1
  s_endpgm
