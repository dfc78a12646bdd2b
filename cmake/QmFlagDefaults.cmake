# Loaded through CMAKE_USER_MAKE_RULES_OVERRIDE, after CMake's own compiler
# defaults: the build-type flags set before project() only have CMake's
# "-O2 -g -DNDEBUG" appended, and the later -g would win.
if(QM_SANITIZER_TREE)
  # The sanitizer tree builds a few libraries and their tests only, at -O1
  # and without debug information.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O1 -g0 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O1 -g0 -DNDEBUG")
else()
  # Line tables and function names only: full debug information would more
  # than double the build folder (the test programs each link most of the
  # system).
  set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
endif()
