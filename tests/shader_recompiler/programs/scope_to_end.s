// A scope that runs to the end of its block (a branch target follows it).
  s_and_saveexec_b64 s[0:1], vcc   // 0x0
  v_mov_b32 v0, 1.0                // 0x4
1:
  s_mov_b64 exec, s[0:1]           // 0x8
  s_cbranch_scc0 1b                // 0xc
  s_endpgm                         // 0x10
