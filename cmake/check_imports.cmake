# Fails unless the program imports only KERNEL32.dll and msvcrt.dll, the two
# every Windows has and the README promises.
# Run as: cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
foreach(entry IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(TOUPPER "${dll}" dll_upper)
  if(NOT dll_upper MATCHES "^(KERNEL32|MSVCRT)\\.DLL$")
    message(FATAL_ERROR "${EXE} imports ${dll}, which is not a system DLL")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
