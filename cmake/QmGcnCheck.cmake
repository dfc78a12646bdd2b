# cmake -DBUILT=new.bin -DCOMMITTED=a.bin -DUPDATE=ON|OFF -DSTAMP=file -P QmGcnCheck.cmake
# Fails when the committed program code differs from what the assembler made.
set(same FALSE)
if(EXISTS ${COMMITTED})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT} ${COMMITTED}
                  RESULT_VARIABLE differs)
  if(differs EQUAL 0)
    set(same TRUE)
  endif()
endif()
if(NOT same)
  if(UPDATE)
    file(COPY_FILE ${BUILT} ${COMMITTED})
    message(STATUS "Rewrote ${COMMITTED}")
  else()
    message(FATAL_ERROR "${COMMITTED} does not hold what the assembler makes of its .s file; "
                        "configure with -DQM_GCN_UPDATE=ON to rewrite it")
  endif()
endif()
file(TOUCH ${STAMP})
