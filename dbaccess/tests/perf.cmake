# Tests of the performance-counter reader (label perf): fixture performance data, title maps
# and title files in each test process's scratch directory.
foreach(name ntreg_keys_test ntreg_blocks_test ntreg_refresh_test ntreg_titlefile_test
             ntreg_machine_test)
  jmb_add_gtest(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/ntreg_support.cpp
    LIBS dbaccess LABELS perf)
endforeach()

# SQL Server's counter view through FreeTDS against the recorded-answer server, whose state
# directory the tds label's fixture keeps.
jmb_add_gtest(NAME ntreg_recorded_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ntreg_recorded_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ntreg_host.cpp ${CMAKE_CURRENT_LIST_DIR}/ntreg_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/odbc_env.cpp
  LIBS dbaccess tds_recorded_server LABELS perf FIXTURES tds_state)
target_compile_definitions(ntreg_recorded_test PRIVATE
  JMB_TDS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tds")
