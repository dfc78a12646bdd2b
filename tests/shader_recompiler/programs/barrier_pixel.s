// A workgroup barrier, handed to the pixel stage.
  v_mov_b32 v0, 1.0
  s_barrier
  exp mrt0 v0, v0, v0, v0 done vm
  s_endpgm
