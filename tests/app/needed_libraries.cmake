# Fails when the program's dynamic section needs a library it must not load at start: the client reaches Qt
# Network (and the proxy and Kerberos libraries under it) only through its network module, at its first connection,
# and SQLite only once the session core opens its first database.
# cmake -DREADELF=<readelf> -DPROGRAM=<file> -DFORBIDDEN=<name;name...> -P needed_libraries.cmake
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
# A read that found no needed entry at all proves nothing.
if(NOT needed MATCHES "libQt6Core")
  message(FATAL_ERROR "no needed libraries read from ${PROGRAM}:\n${dynamic}")
endif()
foreach(name ${FORBIDDEN})
  if(needed MATCHES "${name}")
    message(FATAL_ERROR "${PROGRAM} needs ${name} at start (a library the client loads at the first call into it "
                        "needs every function the client calls listed in app/DelayLoadedLibraries.cpp):\n${needed}")
  endif()
endforeach()
