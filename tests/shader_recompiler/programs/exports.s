// Exports, one each, for the export handler tests.
  exp mrt0 v0, v1, v2, v3
  exp mrt1 v0, v1, v2, v3
  exp mrt2 v0, v1, v2, v3
  exp mrt0 v4, v4, v5, v5 compr
  exp mrtz v0, v1, off, off
  exp mrtz v4, v4, v5, v5 compr
  exp pos0 v0, v1, v2, v3
  exp pos1 v0, v1, v2, v3
  exp param3 v0, v1, v2, v3
  exp null off, off, off, off done vm
  exp mrt0 v0, v1, v2, v3 vm
  exp pos0 v0, v0, v2, v2 compr
  exp mrtz v0, v1, v2, v3
  s_endpgm
