# Loaded through CMAKE_USER_MAKE_RULES_OVERRIDE, after CMake's own compiler
# defaults: the build-type flags set before project() only have CMake's
# "-O2 -g -DNDEBUG" appended, and the later -g would win.
if(QM_SANITIZER_TREE)
  # The sanitizer tree builds a few libraries and their tests only, without
  # optimisation or debug information: its tests run in a few minutes even
  # so, and code with the sanitizers' instrumentation compiles in about half
  # the time at -O0 that it takes at -O1 (a unity batch of the co-op rules:
  # 15 s of CPU against 29 s).
  set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O0 -g0 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O0 -g0 -DNDEBUG")
else()
  # Line tables and function names only: full debug information would more
  # than double the build folder (the test programs each link most of the
  # system).
  set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g1 -DNDEBUG")
endif()

# Test code (every folder under tests/, in both trees) is built without
# optimisation or debug information: the libraries it tests keep the flags
# above, and the test sources, which are mostly assertions and set-up, spend
# their compile time in the front end and the optimiser (a unity batch of
# the renderer's draw tests: 38 s of CPU at -O0, 64 s at -Og). Thread
# sanitizer copies keep -O1 for the library sources they compile. -DQM_TEST_COMPILE_OPTIONS= builds
# them like the rest; a Debug build keeps its own flags.
set(QM_TEST_COMPILE_OPTIONS_INIT -O0 -g0)
