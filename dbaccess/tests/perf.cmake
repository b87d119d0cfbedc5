# Tests of the performance-counter reader (label perf): fixture performance data, title maps
# and title files in each test process's scratch directory.
function(perf_gtest name)
  add_executable(${name} ${ARGN} ${CMAKE_CURRENT_LIST_DIR}/ntreg_support.cpp)
  target_link_libraries(${name} PRIVATE dbaccess jmb_test_main GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS perf TIMEOUT 120)
endfunction()

perf_gtest(ntreg_keys_test ${CMAKE_CURRENT_LIST_DIR}/ntreg_keys_test.cpp)
perf_gtest(ntreg_blocks_test ${CMAKE_CURRENT_LIST_DIR}/ntreg_blocks_test.cpp)
perf_gtest(ntreg_refresh_test ${CMAKE_CURRENT_LIST_DIR}/ntreg_refresh_test.cpp)
perf_gtest(ntreg_titlefile_test ${CMAKE_CURRENT_LIST_DIR}/ntreg_titlefile_test.cpp)
perf_gtest(ntreg_machine_test ${CMAKE_CURRENT_LIST_DIR}/ntreg_machine_test.cpp)
