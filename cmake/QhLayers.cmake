# The libraries' one-way stack. Each entry is one layer, lowest first, holding the libraries that sit on it (a
# name may be a regular expression such as "qh_ui_.*"); a library links only libraries of lower layers. Layers
# below the views never link Qt Widgets. A library of ours that no layer names fails the check, so that every new
# one is placed on purpose.
#
# The check runs once every folder has been added (deferred to the end of the top-level folder).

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
  # client half
  "qh_platform"
  "qh_ix_client"
  "qh_client_wire"
  "qh_client_records"
  "qh_client_trade"
  "qh_client_protocol"
  "qh_client_trade_session"
  "qh_util"
  # the session bridge: the session core's process object and the one way the client reaches it
  "qh_sessionmgrbridge"
  "qh_ui_charts_indicators"
  "qh_ui_shell_base qh_peers"
  # the loopback market process of both roads, over the quote peers and the transport's servers
  "qh_peers_market"
  # the base view and shared controls, then the screens, then the windows and menu above them, then the application
  "qh_ui_shell_views"
  # the web pages, over the web engine; only what shows pages links it
  "qh_ui_shell_web"
  # the charts are hosted by the quote screens
  "qh_ui_charts"
  "qh_ui_(quotes|charts|login|trade).*"
  "qh_ui_shell_windows"
  "qh_app.*"
)
# The lowest layer that may link Qt Widgets.
set(QH_WIDGETS_LAYER "qh_ui_shell_base")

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

# Checks every library of ours (static, shared or object, named qh_*) against the stack.
function(qh_check_layers)
  qh_layer_of(${QH_WIDGETS_LAYER} widgetsLayer)
  qh_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(problems "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT target MATCHES "^qh_" OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    qh_layer_of(${target} own)
    if(own EQUAL -1)
      string(APPEND problems "\n  ${target} is on no layer of QH_LAYER_STACK (cmake/QhLayers.cmake)")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(link STREQUAL "Qt6::Widgets" AND own LESS widgetsLayer)
        string(APPEND problems "\n  ${target} links Qt6::Widgets, but sits below the views")
      endif()
      if(NOT link MATCHES "^qh_" OR link STREQUAL "qh_options")
        continue()
      endif()
      qh_layer_of(${link} theirs)
      if(theirs EQUAL -1)
        string(APPEND problems "\n  ${target} links ${link}, which is on no layer")
      elseif(NOT theirs LESS own)
        string(APPEND problems "\n  ${target} links ${link}, which is not below it")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The libraries' stack is broken:${problems}")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qh_check_layers)
