// An export to a parameter, handed to the compute stage.
  exp param0 v0, v1, v2, v3 done
  s_endpgm
