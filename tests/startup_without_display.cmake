# Without a display the toolkit cannot start: that is a start-up failure like
# any other, with its text and exit code 101, not an abort.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
          HOME=${HOME_DIR} XDG_DATA_HOME=${HOME_DIR}/data ${VORLAN}
  RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 60)
file(REMOVE_RECURSE ${HOME_DIR})
if(NOT code EQUAL 101)
  message(FATAL_ERROR "exit code ${code}, expected 101; stderr: ${err}")
endif()
string(FIND "${err}" "软件启动失败，请联系客服！: " at)
if(at EQUAL -1)
  message(FATAL_ERROR "no start-up failure text; stderr: ${err}")
endif()
