# Builds frontend/ with npm and compiles its dist/ into a C++ resource file.
# Inputs: FRONTEND_DIR, WORK_DIR, OUT, RCC.
if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  execute_process(COMMAND npm ci --no-audit --no-fund
    WORKING_DIRECTORY ${FRONTEND_DIR} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND npm run build
  WORKING_DIRECTORY ${FRONTEND_DIR} COMMAND_ERROR_IS_FATAL ANY)

set(DIST ${FRONTEND_DIR}/dist)
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
file(MAKE_DIRECTORY ${WORK_DIR})
set(qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/frontend\">\n")
foreach(f ${files})
  string(APPEND qrc "  <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND qrc "</qresource>\n</RCC>\n")
file(WRITE ${WORK_DIR}/frontend.qrc "${qrc}")
execute_process(COMMAND ${RCC} --name frontend --compress-algo zlib -o ${OUT} ${WORK_DIR}/frontend.qrc
  COMMAND_ERROR_IS_FATAL ANY)
