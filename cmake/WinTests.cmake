# quorvel_add_win_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable for Windows, run by CTest through Wine (see scripts/wine-run.sh).
include(GoogleTest)
function(quorvel_add_win_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_link_libraries(${name} PRIVATE quorvel_win_test_main)
  quorvel_target_settings(${name})
  # The first Wine process of a prefix starts Wine's services: give discovery time.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endfunction()
