# Run by CTest (through the include file that qh_add_test writes): lists the GoogleTest suites of one test
# executable and registers one test per suite, which runs all the suite's cases in one process; a failing test's
# output names each failed case. The list is kept beside the executable and made again only when the executable
# is newer than it.
#
# Variables: QH_EXECUTABLE, QH_LIST_FILE, QH_ENVIRONMENT (a list of NAME=VALUE for every test).

if(NOT EXISTS "${QH_EXECUTABLE}")
  add_test("${QH_EXECUTABLE}_NOT_BUILT" "${QH_EXECUTABLE}")
  return()
endif()

if(NOT EXISTS "${QH_LIST_FILE}" OR "${QH_EXECUTABLE}" IS_NEWER_THAN "${QH_LIST_FILE}")
  foreach(assignment ${QH_ENVIRONMENT})
    string(REGEX MATCH "^[^=]*" name "${assignment}")
    string(REGEX REPLACE "^[^=]*=" "" value "${assignment}")
    set(ENV{${name}} "${value}")
  endforeach()
  # A sanitised program on a busy machine can take minutes only to start; the bound is for one that hangs.
  execute_process(COMMAND "${QH_EXECUTABLE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 600)
  if(NOT result EQUAL 0)
    # A test that fails with the listing's output, so that the broken executable shows in the results.
    add_test("${QH_EXECUTABLE}_LISTING" "${QH_EXECUTABLE}" --gtest_list_tests)
    return()
  endif()
  set(suites "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    # Suite lines are flush left and end in '.', perhaps followed by a comment on the type parameter.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${QH_LIST_FILE}" "${suites}")
endif()

file(READ "${QH_LIST_FILE}" suites)
foreach(suite ${suites})
  add_test("${suite}" "${QH_EXECUTABLE}" "--gtest_filter=${suite}.*")
  if(QH_ENVIRONMENT)
    set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "${QH_ENVIRONMENT}")
  endif()
endforeach()
