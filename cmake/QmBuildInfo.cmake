# Writes the source that gives qm-runner --version its line: the project's
# version, the commit the tree was built from (with "+changes" when the tree
# differs from it) and how it was built. Run at every build (cmake -P); the
# file is rewritten only when its text changes, so an unchanged tree
# compiles and links nothing again.
#   -DOUT=file -DSOURCE_DIR=dir -DVERSION=x.y.z -DBUILD_TYPE=type -DCOMPILER=text
set(commit "no commit (not a git checkout)")
find_program(git_program git)
if(git_program)
  execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_result EQUAL 0 AND NOT head STREQUAL "")
    set(commit "commit ${head}")
    execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} diff --quiet HEAD --
                    RESULT_VARIABLE diff_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT diff_result EQUAL 0)
      string(APPEND commit "+changes")
    endif()
  endif()
endif()
set(text "// Written by cmake/QmBuildInfo.cmake at build time.
#include \"runtime/startup/build_info.h\"

const char* Startup::VersionLine() {
    return \"qm-runner ${VERSION} (${commit}; ${BUILD_TYPE} build, ${COMPILER})\\n\";
}
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
