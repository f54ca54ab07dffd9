# cmake -DCXX=<mingw g++> -DSRC=<src dir> -DPROBE=<probe.cpp> -DOUT=<dir> -P cross_compile_win32.cmake
if(NOT CXX OR NOT EXISTS "${CXX}")
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ not found: apt-get install g++-mingw-w64-x86-64")
endif()
file(MAKE_DIRECTORY "${OUT}")
set(flags -std=c++20 -Wall -Wextra -Werror -I${SRC})
set(objects)
foreach(source common/window.cpp common/window_win32.cpp)
  get_filename_component(name "${source}" NAME_WE)
  set(object "${OUT}/${name}.o")
  execute_process(COMMAND "${CXX}" ${flags} -c "${SRC}/${source}" -o "${object}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${source} does not compile for Windows:\n${out}${err}")
  endif()
  list(APPEND objects "${object}")
endforeach()
# Linking proves every system function it names exists in the import libraries.
execute_process(COMMAND "${CXX}" ${flags} "${PROBE}" ${objects} -ldwmapi -static
                        -o "${OUT}/win32_probe.exe"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Windows window style does not link:\n${out}${err}")
endif()
# The object must hold the Windows system, not an empty translation unit.
file(READ "${OUT}/window_win32.o" bytes HEX)
string(HEX "DwmExtendFrameIntoClientArea" wanted)
string(TOLOWER "${wanted}" wanted)
string(FIND "${bytes}" "${wanted}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "window_win32.o makes no DWM call: was _WIN32 not defined?")
endif()
message(STATUS "window style compiles and links for Windows")
