# The rooms hold: each probe is one line that includes a header into a room, compiled with
# only the include roots that room's library gives. A room that reaches what it does not link
# must fail to compile for want of the header; a header it does link must compile.
#   cmake -DBUILD_DIR=... -DPROBES="target:fail;target:pass;..." -P layers.cmake
foreach(probe ${PROBES})
  string(REPLACE ":" ";" parts ${probe})
  list(GET parts 0 target)
  list(GET parts 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "fail")
    if(code EQUAL 0)
      message(SEND_ERROR "${target} compiled: the room reaches a header its library does not link")
    elseif(NOT output MATCHES "No such file or directory|file not found")
      message(SEND_ERROR "${target} failed for another reason than the missing header:\n${output}")
    else()
      message(STATUS "${target}: refused, as it should be")
    endif()
  elseif(NOT code EQUAL 0)
    message(SEND_ERROR "${target} did not compile, though its room links the header:\n${output}")
  else()
    message(STATUS "${target}: compiles, as it should")
  endif()
endforeach()
