// Code that nothing ends: no block forms.
  s_nop 0
  v_mov_b32 v0, 0
