# Precompiled headers. Most of a unit's compile time goes to parsing the Qt and GoogleTest headers, so each target
# reuses one of a few shared precompiled headers instead of parsing them again in every unit.
#
# A precompiled header is only valid for units compiled with the flags it was made with (GCC rejects it, and with
# -Werror fails, when they differ; clang rejects a different position-independence). Each target therefore takes
# the header of its family, told by what it links: Qt (which makes the code position-independent) or not,
# GoogleTest (which defines GTEST_HAS_PTHREAD) or not. The headers' hosts carry only the settings that all of
# their family share; a unit's own definitions come after the header and must not change what it parses, which
# is why QtTest (it reads QT_WIDGETS_LIB and QT_GUI_LIB) stays out. Project headers stay out too, so that editing
# one recompiles only its own users.
#
# Through ccache the compiles run with the sloppiness it needs for precompiled headers. The header is not the
# same byte for byte in another build folder, so there its users miss the cache.
#
# Measured cold, clang's header makes a unit two to four times cheaper; GCC's (hundreds of megabytes with -g, read
# whole by every unit) costs more in loading than it saves in parsing, so it is off by default there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(qh_pch_default ON)
else()
  set(qh_pch_default OFF)
endif()
option(QH_PCH "Precompile the standard, Qt and GoogleTest headers once per family of targets" ${qh_pch_default})

set(qh_pch_std_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
  <memory> <mutex> <optional> <string> <utility> <vector>)
set(qh_pch_qt_headers
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap> <QObject> <QPointer> <QString>
  <QStringList> <QTimer> <QUrl> <QVariant> <QVariantMap> <QtEndian>
  <QColor> <QFont> <QImage> <QKeyEvent> <QMouseEvent> <QPainter> <QRect> <QRectF>
  <QApplication> <QComboBox> <QHeaderView> <QLabel> <QLineEdit> <QMenu> <QPushButton> <QTableView> <QWidget>)
set(qh_pch_gtest_headers <gtest/gtest.h> <filesystem> <thread>)

# qh_pch_host(<family> [QT] [GTEST]): the target whose precompiled header its family reuses, made when the first
# target of the family asks for it.
function(qh_pch_host family)
  cmake_parse_arguments(ARG "QT;GTEST" "" "" ${ARGN})
  set(host pch_${family})
  if(TARGET ${host})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/qh_pch_host.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Hosts a shared precompiled header.\n")
  add_library(${host} OBJECT ${source})
  target_link_libraries(${host} PRIVATE qh_options)
  set(headers ${qh_pch_std_headers})
  if(ARG_QT)
    # Qt's include folders but not its QT_*_LIB definitions: a user of Qt Core alone has no QT_WIDGETS_LIB.
    foreach(module Core Gui Widgets Network)
      target_include_directories(${host} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    list(APPEND headers ${qh_pch_qt_headers})
  endif()
  if(ARG_GTEST)
    target_link_libraries(${host} PRIVATE GTest::gtest)
    list(APPEND headers ${qh_pch_gtest_headers})
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
  set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# Whether <target> links, directly or through the libraries it links, a target whose name starts with <prefix>.
function(qh_pch_links target prefix result)
  set(seen ${target})
  set(queue ${target})
  set(found OFF)
  while(queue AND NOT found)
    list(POP_FRONT queue current)
    set(links "")
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> and the like still name x.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^${prefix}")
        set(found ON)
        break()
      endif()
      if(TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Gives each of the project's libraries and programs (those built with qh_options) the header of its family. Runs
# once every folder has been added, when what each target links is known.
function(qh_pch_assign dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^pch_")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links OR NOT qh_options IN_LIST links)
      continue()
    endif()
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(pic)
      continue()
    endif()
    qh_pch_links(${target} "Qt6::" qt)
    qh_pch_links(${target} "GTest::" gtest)
    set(family core)
    set(traits "")
    if(qt AND gtest)
      set(family qt_gtest)
      set(traits QT GTEST)
    elseif(qt)
      set(family qt)
      set(traits QT)
    elseif(gtest)
      set(family gtest)
      set(traits GTEST)
    endif()
    qh_pch_host(${family} ${traits})
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM pch_${family})
    # A source compiled with options of its own (an optimisation level, say) cannot use the shared header.
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      if(options OR definitions)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qh_pch_assign(${sub})
  endforeach()
endfunction()

if(QH_PCH)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qh_pch_assign ${CMAKE_SOURCE_DIR})
  # ccache caches units that use a precompiled header only with these allowances: it cannot see __TIME__ or the
  # definitions inside the header, and the header is newer than the units' start.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
    set(qh_ccache_pch ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${qh_ccache_pch} ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  # Without a time stamp in it, clang's header is the same for the same input.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(qh_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()
