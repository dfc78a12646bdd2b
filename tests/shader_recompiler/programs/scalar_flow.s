// Flow-control instructions for the translator tests; the tests refer to them by position.
  s_waitcnt vmcnt(0) lgkmcnt(0)          // 0
  s_nop 0                                // 1
  s_barrier                              // 2
  s_setprio 2                            // 3
  s_trap 0                               // 4
  s_wqm_b64 s[0:1], s[2:3]               // 5
  s_cbranch_execz 0                      // 6
  s_getpc_b64 s[4:5]                     // 7
  s_endpgm                               // 8
