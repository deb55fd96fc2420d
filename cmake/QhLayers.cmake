# The libraries' one-way stack. Each entry is one layer, lowest first, holding the libraries that sit on it (a
# name may be a regular expression such as "qh_ui_.*"); a library links only libraries of lower layers. Layers
# below the views never link Qt Widgets. A library of ours that no layer names fails the check, so that every new
# one is placed on purpose. A folder's libraries take consecutive layers with no other folder's library between
# them: the folder's floor.
#
# The check runs once every folder has been added (deferred to the end of the top-level folder). It also writes
# what the built libraries' check needs (qh_layers.txt in the build folder): cmake/QhLinkCheck.sh then finds, over
# the built static libraries and the sources, a library that needs symbols defined only outside its link closure
# and an include of a header whose owning target the includer does not link (the LayerCheck tests).

set(QH_LAYER_STACK
  # session core
  "qh_rorezavo"
  "qh_rorezavo_collection"
  "qh_clibmisc qh_sessionmanager_log"
  "qh_security"
  "qh_mlang"
  "qh_litexml"
  "qh_litejson"
  "qh_ix"
  "qh_clibmiscadv"
  "qh_plexsock qh_skepsock"
  # the formula evaluator of trading servers' programs (the loopback trading server writes them too)
  "qh_pwcalc"
  # the engine's interfaces (header-only): the client guard's runners hand out engine objects through them
  "qh_rudiv_interface"
  # the client's token and keep-alive record over that evaluator (the loopback trading server checks them)
  "qh_pwguard"
  # the transport's loopback servers (tests and benchmarks; plain POSIX)
  "qh_peers_transport"
  "qh_dediz"
  "qh_rudiv"
  # the engine's application layers, then the library that registers them all
  "qh_rudiv_applayer"
  "qh_rudiv_applayer_.*"
  "qh_rudiv_all"
  # the session core's interfaces (header-only), then its base
  "qh_sessionmanager_interface"
  "qh_sessionmanager_base"
  "qh_sessionmanager_localservices"
  # the quote services: records and the maintainer, then the translators that build those records
  "qh_sessionmanager_hqdatamaintain"
  "qh_sessionmanager_protocoltrans qh_sessionmanager_protocolszsdk2kiv"
  # the session manager and its sessions
  "qh_sessionmanager_session"
  # the utility data services (configuration service and their registration)
  "qh_sessionmanager_util"
  # the user-data services (self-selected stocks and their synchronisation)
  "qh_sessionmanager_dataservice_fw"
  # the quote services' registration, over every quote-service library
  "qh_sessionmanager_dataservice_hq"
  # the application core, top of the session core: it creates and registers everything below
  "qh_sessionmanager_appcore"
  # client half: what a key store is (header-only), the keyring module over it (loaded at run time, linked by
  # nothing), then the platform library
  "qh_platform_interfaces"
  "qh_platform_keyring"
  "qh_platform"
  "qh_ix_client"
  "qh_client_wire"
  "qh_client_records"
  "qh_client_trade"
  # what the socket clients and the quote client ask of those above them and what the client asks of the network
  # (header-only), the network module (loaded at run time, linked by nothing), then the protocol library
  "qh_client_protocol_interfaces qh_client_network_interfaces"
  "qh_client_network"
  "qh_client_protocol"
  "qh_client_trade_session"
  "qh_util"
  # the session bridge: the session core's process object and the one way the client reaches it
  "qh_sessionmgrbridge"
  "qh_ui_charts_indicators"
  "qh_peers"
  # the loopback market process of both roads, over the quote peers and the transport's servers
  "qh_peers_market"
  # the widget kit (ui/kit/): the views' interfaces and small helpers, then the base view and shared controls
  "qh_ui_kit_interfaces qh_ui_kit_base"
  "qh_ui_kit_views"
  # the screens; the charts are hosted by the quote screens
  "qh_ui_charts_interface"
  "qh_ui_charts"
  "qh_ui_(quotes|login|trade).*"
  # the shell (ui/shell/) that composes the screens: the web engine module (loaded at run time, linked by
  # nothing) over the framing of its proxy's messages and what the system tells of its connections, the web pages
  # over it (only what shows pages links them), then the windows and menu
  "qh_ui_shell_interfaces qh_ui_shell_http qh_ui_shell_socket_state"
  "qh_ui_shell_webengine"
  "qh_ui_shell_web"
  "qh_ui_shell_windows"
  "qh_app.*"
)
# The folder whose files the include check reads (the stand-in project of the check's own tests names another).
if(NOT QH_CHECK_ROOT)
  set(QH_CHECK_ROOT ${CMAKE_SOURCE_DIR})
endif()
# The client half (its libraries sit from qh_platform's interfaces up) may link the session core's foundation
# directly; the engine, the sessions and the services it reaches only through the bridge.
set(QH_CLIENT_HALF "qh_platform.*|qh_ix_client|qh_client_.*|qh_ui_.*|qh_app.*")
set(QH_CORE_FOUNDATION "qh_rorezavo|qh_rorezavo_collection|qh_clibmisc|qh_sessionmanager_log|qh_security|qh_mlang|qh_litexml|qh_litejson|qh_ix")
# The lowest layer that may link Qt Widgets.
set(QH_WIDGETS_LAYER "qh_ui_kit_base")

# The layer index of a library name, or -1 when no layer names it.
function(qh_layer_of name out)
  set(index 0)
  foreach(layer ${QH_LAYER_STACK})
    string(REPLACE " " ";" members "${layer}")
    foreach(member ${members})
      if(name MATCHES "^${member}$")
        set(${out} ${index} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

function(qh_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qh_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets a target links directly: its own links and, for a library, what it hands to its users
# ($<LINK_ONLY:...> included, since a static library's private links are linked into every program that uses it).
function(qh_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND links ${own})
    endif()
  endif()
  get_target_property(handed ${target} INTERFACE_LINK_LIBRARIES)
  if(handed)
    list(APPEND links ${handed})
  endif()
  set(result "")
  foreach(link ${links})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(NOT link STREQUAL "qh_options" AND NOT link MATCHES "^-|^\\$<")
      list(APPEND result ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every target a target reaches through its links (itself excluded); remembered per target.
function(qh_link_closure target out)
  get_property(known GLOBAL PROPERTY QH_CLOSURE_${target} SET)
  if(known)
    get_property(closure GLOBAL PROPERTY QH_CLOSURE_${target})
    set(${out} ${closure} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY QH_CLOSURE_${target} "") # a cycle ends here instead of recursing for ever
  qh_direct_links(${target} direct)
  set(closure ${direct})
  foreach(link ${direct})
    if(TARGET ${link})
      qh_link_closure(${link} more)
      list(APPEND closure ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES closure)
  list(REMOVE_ITEM closure ${target})
  set_property(GLOBAL PROPERTY QH_CLOSURE_${target} "${closure}")
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# Checks every library of ours (static, shared, object or interface, named qh_*) against the stack, and writes the
# targets, their link closures and their files for cmake/QhLinkCheck.sh.
function(qh_check_layers)
  qh_layer_of(${QH_WIDGETS_LAYER} widgetsLayer)
  qh_layer_of(qh_platform_interfaces clientLayer)
  qh_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(problems "")
  set(table "")
  set(placed "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT|INTERFACE)_LIBRARY$|^EXECUTABLE$")
      continue()
    endif()
    if(target STREQUAL "qh_options")
      continue()
    endif()
    qh_table_row(${target} ${type} row)
    string(APPEND table "${row}")
    if(NOT target MATCHES "^qh_" OR type STREQUAL "EXECUTABLE")
      continue()
    endif()
    qh_layer_of(${target} own)
    if(own EQUAL -1)
      string(APPEND problems "\n  ${target} is on no layer of QH_LAYER_STACK (cmake/QhLayers.cmake)")
      continue()
    endif()
    list(APPEND placed ${target})
    qh_direct_links(${target} links)
    foreach(link ${links})
      if(link MATCHES "^Qt6?::Widgets$" AND own LESS widgetsLayer)
        string(APPEND problems "\n  ${target} links Qt6::Widgets, but sits below the views")
      endif()
      if(NOT link MATCHES "^qh_")
        continue()
      endif()
      qh_layer_of(${link} theirs)
      if(theirs EQUAL -1)
        string(APPEND problems "\n  ${target} links ${link}, which is on no layer")
      elseif(NOT theirs LESS own)
        string(APPEND problems "\n  ${target} links ${link}, which is not below it")
      elseif(target MATCHES "^(${QH_CLIENT_HALF})$" AND theirs LESS clientLayer
             AND NOT link MATCHES "^(${QH_CORE_FOUNDATION})$")
        string(APPEND problems "\n  ${target} links ${link}, which the client half reaches only through the bridge")
      endif()
    endforeach()
  endforeach()
  qh_check_folders("${placed}" folderProblems)
  string(APPEND problems "${folderProblems}")
  if(problems)
    message(FATAL_ERROR "The libraries' stack is broken:${problems}")
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qh_layers.txt CONTENT "${table}")
endfunction()

# A target's sources (none for an interface) and listed headers that lie in the checked tree, as absolute paths,
# in the order the target lists them.
function(qh_checked_files target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(type ${target} TYPE)
  set(files "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
    if(sources)
      list(APPEND files ${sources})
    endif()
  endif()
  get_target_property(headers ${target} HEADER_SET)
  if(headers)
    list(APPEND files ${headers})
  endif()
  set(checked "")
  foreach(file ${files})
    if(file MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${dir})
    string(FIND "${path}" "${QH_CHECK_ROOT}/" at)
    if(at EQUAL 0)
      list(APPEND checked ${path})
    endif()
  endforeach()
  set(${out} ${checked} PARENT_SCOPE)
endfunction()

# The folder of a library: where its first file of the checked tree sits (a library may take a few files from a
# subfolder, as the cryptography takes its SM ciphers), relative to that tree; remembered per target.
function(qh_folder_of target out)
  get_property(known GLOBAL PROPERTY QH_FOLDER_${target} SET)
  if(known)
    get_property(folder GLOBAL PROPERTY QH_FOLDER_${target})
    set(${out} ${folder} PARENT_SCOPE)
    return()
  endif()
  get_target_property(folder ${target} SOURCE_DIR)
  qh_checked_files(${target} files)
  if(files)
    list(GET files 0 first)
    get_filename_component(folder ${first} DIRECTORY)
  endif()
  file(RELATIVE_PATH folder ${QH_CHECK_ROOT} ${folder})
  set_property(GLOBAL PROPERTY QH_FOLDER_${target} "${folder}")
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# A folder holds libraries of one floor: its libraries take consecutive lines of the stack (an interface and the
# library that implements it, say), and no library of another folder sits on a line between two of them. When links
# force one there (client/trade -> client/protocol -> client/trade), the folders depend on each other and one of them
# must be split; otherwise the stack's order is to blame. The include check makes every include follow a link, so
# two folders that include each other show here as well.
function(qh_check_folders placed out)
  set(folders "")
  foreach(target ${placed})
    qh_folder_of(${target} folder)
    qh_layer_of(${target} line)
    set(folder_${target} ${folder})
    set(line_${target} ${line})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    list(APPEND folders ${folder})
    if(NOT DEFINED low_${id} OR line LESS low_${id})
      set(low_${id} ${line})
      set(lowest_${id} ${target})
    endif()
    if(NOT DEFINED high_${id} OR line GREATER high_${id})
      set(high_${id} ${line})
      set(highest_${id} ${target})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(problems "")
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(between "")
    foreach(target ${placed})
      set(line ${line_${target}})
      if(NOT folder_${target} STREQUAL folder AND line GREATER low_${id} AND line LESS high_${id})
        list(APPEND between "${target} (${folder_${target}})")
      endif()
    endforeach()
    if(between)
      list(JOIN between ", " between)
      string(APPEND problems "\n  ${folder} holds libraries of two floors: ${lowest_${id}} and ${highest_${id}}, "
                             "with ${between} between them")
    endif()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# One target's lines of qh_layers.txt: "T", name, type, built file (static libraries; "-" otherwise) and link
# closure (our targets only), then one "F" line per source or listed header with its absolute path.
function(qh_table_row target type out)
  qh_link_closure(${target} closure)
  set(ours "")
  foreach(link ${closure})
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND ours ${link})
      endif()
    endif()
  endforeach()
  string(REPLACE ";" " " ours "${ours}")
  set(file "-")
  if(type STREQUAL "STATIC_LIBRARY")
    set(file "$<TARGET_FILE:${target}>")
  endif()
  set(row "T\t${target}\t${type}\t${file}\t${ours}\n")
  qh_checked_files(${target} files)
  foreach(path ${files})
    string(APPEND row "F\t${target}\t${path}\n")
  endforeach()
  set(${out} "${row}" PARENT_SCOPE)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qh_check_layers)
