# With every bind refused (and with only IPv6 refused), start-up finds no
# port: it says so and ends with 101 before any window exists.
foreach(mode all v6)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${FAILBIND} FAILBIND=${mode} DISPLAY= ${VORLAN}
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 30)
  if(NOT code EQUAL 101)
    message(FATAL_ERROR "mode ${mode}: exit code ${code}, expected 101; stderr: ${err}")
  endif()
  if(NOT err STREQUAL "failed to find unused port\n")
    message(FATAL_ERROR "mode ${mode}: stderr was '${err}'")
  endif()
endforeach()
