// Two loops that enter each other's bodies: neither has one header; the
// structurizer resolves them through goto variables into a valid module.
  v_cmp_eq_u32 vcc, 0, v0
  s_cbranch_vccz second
first:
  v_add_i32 v1, vcc, 1, v1
  v_cmp_gt_u32 vcc, 8, v1
  s_cbranch_vccz done
second:
  v_add_i32 v2, vcc, 1, v2
  v_cmp_gt_u32 vcc, 8, v2
  s_cbranch_vccnz first
done:
  s_endpgm
