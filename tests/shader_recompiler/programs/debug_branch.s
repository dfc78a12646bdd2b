// A debug branch is no branch to the graph; its operation has no category.
  s_cbranch_cdbgsys 1f
1:
  s_endpgm
