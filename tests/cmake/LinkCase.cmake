# One case of the checks over built libraries: configures and builds the stand-in project with the given break,
# runs one check and prints its verdict and what it reported.
#   cmake -DSOURCE_ROOT=... -DWORK=... -DGENERATOR=... -DMODE=symbols|includes -DBREAK=<-D option> -P LinkCase.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_ROOT}/tests/cmake/layers -B ${WORK} -G ${GENERATOR}
                        -DQH_SOURCE_ROOT=${SOURCE_ROOT} ${BREAK}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "the stand-in project does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "the stand-in project does not build")
endif()
execute_process(COMMAND bash ${SOURCE_ROOT}/cmake/QhLinkCheck.sh ${MODE} ${WORK}/qh_layers.txt ${WORK}/src
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed)
  message("check failed: ${output}")
else()
  message("check passed")
endif()
