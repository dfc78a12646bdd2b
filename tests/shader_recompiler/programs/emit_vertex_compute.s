// A geometry-stage vertex emit (s_sendmsg GS emit), handed to the compute
// stage.
  v_mov_b32 v0, 1.0
  s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
  s_endpgm
