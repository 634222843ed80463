# Windows-side GoogleTest executables, run by CTest through Wine (scripts/wine-run.sh, the
# cross build's CMAKE_CROSSCOMPILING_EMULATOR).
#
# Each executable is one CTest test: all of its tests run in one Wine process, because
# starting a Wine process that uses windows costs about a second, more than most tests take.
# Nothing runs under Wine while building: registering needs no list of the tests, and
# GoogleTest's own output (shown by `ctest --output-on-failure`) names every failed test and
# its assertion, and the test that was running when a timeout ended the process.

# quorvel_add_win_test(<name> SOURCES <files...> LIBS <targets...> [COM_PORTS] [TIMEOUT <s>]
#                      [HIGH_PORTS <n...>])
# Builds the test executable <name> and registers it (quorvel_register_win_test).
function(quorvel_add_win_test name)
  cmake_parse_arguments(ARG "COM_PORTS" "TIMEOUT" "SOURCES;LIBS;HIGH_PORTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_link_libraries(${name} PRIVATE quorvel_win_test_main)
  quorvel_target_settings(${name})
  set(options)
  if(ARG_COM_PORTS)
    list(APPEND options COM_PORTS)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND options TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_HIGH_PORTS)
    list(APPEND options HIGH_PORTS ${ARG_HIGH_PORTS})
  endif()
  quorvel_register_win_test(${name} ${options})
endfunction()

# quorvel_register_win_test(<target> [COM_PORTS] [TIMEOUT <seconds>] [HIGH_PORTS <n...>])
# One CTest test named <target> that runs every test of the GoogleTest executable <target> in
# one Wine process. TIMEOUT bounds the whole executable (default 120 s; every wait inside a
# test has its own, smaller bound). COM_PORTS: its tests attach simulated modules to the
# prefix's COM ports and expect the others to be absent, so no two such executables run at
# the same time (`ctest -j`). HIGH_PORTS: ports above COM9 its tests use; their numbers reach
# the tests as QUORVEL_HIGH_PORTS={n, ...}, and the tree's one server start-up maps them
# (quorvel_add_wine_server_start).
function(quorvel_register_win_test target)
  cmake_parse_arguments(ARG "COM_PORTS" "TIMEOUT" "HIGH_PORTS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS win
                       FIXTURES_REQUIRED quorvel_wine_server)
  if(ARG_COM_PORTS)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK quorvel_com_ports)
  endif()
  if(ARG_HIGH_PORTS)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_HIGH_PORTS ${ARG_HIGH_PORTS})
    string(REPLACE ";" "," port_list "${ARG_HIGH_PORTS}")
    target_compile_definitions(${target} PRIVATE "QUORVEL_HIGH_PORTS={${port_list}}")
  endif()
endfunction()

# quorvel_add_wine_server_start(): the tree's one start-up of the prefix's server, which every
# test that runs under Wine requires (FIXTURES_REQUIRED quorvel_wine_server), so that even
# `ctest -R one_test` starts it. Wine's mount manager reads the prefix's port map only when the
# server starts, so this start maps every high port the tree's tests use at once: a later start
# that changed the map would restart the server under a test running beside it (`ctest -j`).
# Called once, after every test of the tree is registered.
function(quorvel_add_wine_server_start)
  get_property(ports GLOBAL PROPERTY QUORVEL_HIGH_PORTS)
  if(ports)
    list(REMOVE_DUPLICATES ports)
    list(SORT ports COMPARE NATURAL)
  endif()
  add_test(NAME wine_server_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-server.sh start null ${ports})
  set_tests_properties(wine_server_start PROPERTIES TIMEOUT 300 LABELS win FIXTURES_SETUP quorvel_wine_server)
endfunction()
