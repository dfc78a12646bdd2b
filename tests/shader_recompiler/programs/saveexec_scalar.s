// A scope with only scalar instructions: nothing to skip, no split.
  s_and_saveexec_b64 s[0:1], vcc
  s_mov_b32 s2, 0
  s_add_u32 s3, s3, s2
  s_mov_b64 exec, s[0:1]
  s_endpgm
