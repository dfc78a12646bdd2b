// The else side of an if: s_andn2_b64 to EXEC closes the first scope and
// opens the second.
  s_and_saveexec_b64 s[0:1], vcc   // 0x0
  v_mov_b32 v0, 1.0                // 0x4
  s_andn2_b64 exec, s[0:1], exec   // 0x8
  v_mov_b32 v0, 2.0                // 0xc
  s_mov_b64 exec, s[0:1]           // 0x10
  s_endpgm                         // 0x14
