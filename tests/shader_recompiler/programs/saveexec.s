// A divergence scope: save-exec, two vector instructions, restore.
  s_and_saveexec_b64 s[0:1], vcc   // 0x0
  v_mov_b32 v0, 1.0                // 0x4
  v_add_f32 v1, v0, v0             // 0x8
  s_mov_b64 exec, s[0:1]           // 0xc
  s_endpgm                         // 0x10
