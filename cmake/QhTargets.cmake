# Shared compile settings and helpers for the project's targets.

add_library(qh_options INTERFACE)
target_compile_options(qh_options INTERFACE -Wall -Wextra)
if(QH_WERROR)
  target_compile_options(qh_options INTERFACE -Werror)
endif()
if(QH_SANITIZE)
  target_compile_options(qh_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
  target_link_options(qh_options INTERFACE -fsanitize=address,undefined)
endif()
if(QH_TSAN)
  # The two sanitizers cannot share one process.
  if(QH_SANITIZE)
    message(FATAL_ERROR "QH_TSAN and QH_SANITIZE exclude each other; use one build folder for each")
  endif()
  target_compile_options(qh_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qh_options INTERFACE -fsanitize=thread)
endif()
if(QH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QH_FUZZ needs clang (CC=clang CXX=clang++); GCC has no libFuzzer")
  endif()
  if(QH_SANITIZE OR QH_TSAN)
    message(FATAL_ERROR "QH_FUZZ brings its own sanitizers; use a build folder of its own")
  endif()
  # Every library is instrumented for coverage; only the targets in fuzz/ link the fuzzer's main.
  target_compile_options(qh_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
  target_link_options(qh_options INTERFACE -fsanitize=address,undefined)
endif()

# qh_add_library(<name> SOURCES ... [LIBS ...]): one library per source folder.
function(qh_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qh_options ${ARG_LIBS})
endfunction()

# qh_add_test(<name> [GUI] SOURCES ... [LIBS ...]): one GoogleTest executable, its suites registered with CTest.
# GUI suites run inside a QApplication on the offscreen platform.
function(qh_add_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_GUI)
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets GTest::gmock GTest::gtest)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main)
  endif()
  # Only suites that declare their own QObject classes need moc; the others skip the generated file, and none
  # waits for the libraries it links before its moc step runs.
  set(needs_moc OFF)
  foreach(source ${ARG_SOURCES})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} declarations REGEX "Q_OBJECT")
    if(declarations)
      set(needs_moc ON)
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES AUTOMOC ${needs_moc} AUTOGEN_ORIGIN_DEPENDS OFF)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE qh_options ${ARG_LIBS})
  qh_add_suite_tests(${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# One CTest test per GoogleTest suite of the executable rather than per case: a sanitised process costs far more
# to start than most cases take to run. The suites are listed when CTest runs (cmake/QhSuiteTests.cmake).
function(qh_add_suite_tests target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QH_EXECUTABLE \"$<TARGET_FILE:${target}>\")
set(QH_LIST_FILE \"$<TARGET_FILE:${target}>.suites\")
set(QH_ENVIRONMENT \"${ARG_ENVIRONMENT}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/QhSuiteTests.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# qh_add_existing_subdirectories(<dir>...): adds, in the order given, each folder that has a CMakeLists.txt.
# Folders named in QH_SKIP_FOLDERS (top-level names, e.g. "security;peers") are left out of a local build.
set(QH_SKIP_FOLDERS "" CACHE STRING "Top-level source folders to leave out of this build")
function(qh_add_existing_subdirectories)
  foreach(dir ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    string(REGEX REPLACE "^tests/" "" rel "${rel}")
    string(REGEX REPLACE "/.*$" "" top "${rel}")
    if(top IN_LIST QH_SKIP_FOLDERS)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
